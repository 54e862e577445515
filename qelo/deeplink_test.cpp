/*
 * Checks which arguments count as URLs or documents and that deliverArgs turns them into events.
 * Registered schemes stay in a process-wide set, so a test registers the ones it needs and relies
 * on no others. File cases go through fileArgsWith with their own extension lists, because this
 * build declares none.
 */
#include "qelo/deeplink.h"

#include <gtest/gtest.h>

#include "base/fs.h"
#include "qelo/app.h"

namespace qelo {
namespace {

TEST(LaunchArgs, URLsOfHandledSchemes) {
  registerScheme("Notes");
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> want;
  } cases[] = {
      {{"C:\\file.txt", "notes:open", "x:y"}, {"notes:open"}},
      {{"9abc:x"}, {}},
      {{"NOTES://Open?id=1", "notes"}, {"NOTES://Open?id=1"}},
      {{"n:x", ":notes", "no-colon", ""}, {}},
      {{"notes+x:y", "notes:a", "notes:b"}, {"notes:a", "notes:b"}},
  };
  for (const Case& c : cases) EXPECT_EQ(urlArgs(c.args), c.want);
  EXPECT_TRUE(handlesScheme("nOtEs"));
  EXPECT_FALSE(handlesScheme("orvanta")) << "this program declares no schemes";
}

TEST(LaunchArgs, FilesWithDocumentExtensions) {
  base::Result<std::string> dir = base::fs::MkdirTemp("", "qelo-args-");
  ASSERT_TRUE(dir.ok());
  ASSERT_FALSE(base::fs::WriteFile(*dir + "/Report.TXT", "r", 0644));
  ASSERT_FALSE(base::fs::WriteFile(*dir + "/a b.txt", "a", 0644));
  ASSERT_FALSE(base::fs::WriteFile(*dir + "/notes.md", "n", 0644));
  ASSERT_FALSE(base::fs::Mkdir(*dir + "/folder.txt", 0755));
  // Stat follows links, so link.txt counts through its target notes.md: the extension is taken
  // from the link's name and the regular-file test from the target.
  ASSERT_FALSE(base::fs::Symlink(*dir + "/notes.md", *dir + "/link.txt"));
  ASSERT_FALSE(base::fs::Symlink(*dir + "/missing", *dir + "/dangling.txt"));

  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string extensions;
    std::vector<std::string> want;
  } cases[] = {
      {"relative names join the working folder; extensions ignore case", {"Report.TXT"}, "txt",
       {*dir + "/Report.TXT"}},
      {"file URLs give their path", {"file://" + *dir + "/a%20b.txt"}, "txt", {*dir + "/a b.txt"}},
      {"folders, missing files and dangling links are left out",
       {*dir + "/folder.txt", *dir + "/none.txt", *dir + "/dangling.txt"}, "txt", {}},
      {"links to regular files count", {"link.txt"}, "txt", {*dir + "/link.txt"}},
      {"other extensions", {"notes.md", "Report.TXT"}, "md,pdf", {*dir + "/notes.md"}},
      {"no dot in the last element", {"folder.txt/x"}, "txt", {}},
      {"no extensions declared", {"Report.TXT"}, "", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(fileArgsWith(c.args, *dir, c.extensions), c.want) << c.name;
  EXPECT_TRUE(fileArgs({"Report.TXT"}, *dir).empty()) << "this program declares no extensions";
  base::fs::RemoveAll(*dir);
}

TEST(LaunchArgs, DeliveredAsOpenURLEvents) {
  registerScheme("orvanta-test");
  std::vector<std::string> seen;
  Remover r1 = App.OnOpenURL([&](const std::string& u) { seen.push_back("url:" + u); });
  Remover r2 = App.OnOpenFile([&](const std::string& f) { seen.push_back("file:" + f); });
  // Two arguments yield no event: "--background" has no colon, and neither it nor "/etc/hostname"
  // can match an empty extension list.
  deliverArgs({"--background", "orvanta-test://open?x", "/etc/hostname", "orvanta-test:b"}, "/");
  // The listeners hold a reference to seen, so they are removed before it goes out of scope.
  r1();
  r2();
  EXPECT_EQ(seen, (std::vector<std::string>{"url:orvanta-test://open?x", "url:orvanta-test:b"}));
}

}  // namespace
}  // namespace qelo

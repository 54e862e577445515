#include "qelo/typescript.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "base/fs.h"
#include "base/strings.h"
#include "qelo/service.h"

namespace tstest {
struct Label {
  std::string Text;
  int Copies = 0;
};
QELO_RECORD(Label, (Text, "text"), (Copies, "copies"));

struct Printer {
  base::Error Print(const base::Context&, Label label) { return {}; }
  std::vector<std::string> Names() { return {}; }
};
}  // namespace tstest
QELO_SERVICE(tstest::Printer, Print, Names);

namespace qelo {
namespace {

struct timespec modified(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mtim;
}

TEST(TypeScript, TheFileIsRewrittenOnlyWhenItsTextChanges) {
  static tstest::Printer printer;
  static base::Error bound = Bind(&printer);
  ASSERT_FALSE(bound) << bound.Text();
  ASSERT_TRUE(bindsAnything());
  std::string dir = *base::fs::MkdirTemp("", "ts-*");
  std::string path = dir + "/web/src/qelo.ts";

  ASSERT_FALSE(WriteTypeScript(path));
  std::string text = *base::fs::ReadFile(path);
  EXPECT_TRUE(text.ends_with(";\n") && !text.ends_with("\n\n")) << "one final line feed";
  EXPECT_NE(text.find("export interface Label {\n  text: string;\n  copies: number;\n}\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  print(arg0: Label): Promise<void> {\n    return call(\"Printer.Print\", arg0);\n  },\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("  names(): Promise<string[]> {"), std::string::npos) << text;
  EXPECT_EQ(text.find("qelo:window"), std::string::npos) << "the framework's own services stay out";
  struct stat st {};
  ::stat((dir + "/web/src").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  ::stat(path.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0644u & ~[] { mode_t m = ::umask(0); ::umask(m); return m; }());

  // The same text leaves the file, and its time, alone.
  struct timespec before = {1, 0};
  struct timespec times[2] = {before, before};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  ASSERT_FALSE(WriteTypeScript(path));
  EXPECT_EQ(modified(path).tv_sec, 1);

  // A changed file is written again.
  ASSERT_FALSE(base::fs::WriteFile(path, "stale", 0644));
  ASSERT_FALSE(WriteTypeScript(path));
  EXPECT_EQ(*base::fs::ReadFile(path), text);

  // A folder that cannot be made is the error, and nothing is written.
  std::string blocked = dir + "/file";
  ASSERT_FALSE(base::fs::WriteFile(blocked, "x", 0644));
  EXPECT_TRUE(WriteTypeScript(blocked + "/qelo.ts"));
  EXPECT_EQ(*base::fs::ReadFile(blocked), "x");
  (void)base::fs::RemoveAll(dir);
}

}  // namespace
}  // namespace qelo

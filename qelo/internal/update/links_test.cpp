// Symbolic links of update archives and delta updates: a link must lead into
// the bundle from where it really stands, not only from where its name says.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/format.h"
#include "base/fs.h"
#include "qelo/internal/update/testkit/testkit.h"
#include "qelo/internal/update/update_internal.h"

namespace update {
namespace {

using testkit::TarEntry;

// Folders made first, then links in order. Every link text here is harmless
// read from the link's name alone.
struct LinkChain {
  const char* name;
  std::vector<std::string> dirs;
  std::vector<std::pair<std::string, std::string>> links;  // name, text
  std::string refused;  // the link that must be refused; empty when all are made
};

const LinkChain kChains[] = {
    {"a link makes its folder the bundle, the next climbs from there", {"a"},
     {{"a/b", ".."}, {"a/b/a/b/c", "../../../.."}}, "a/b/a/b/c"},
    {"two links to \"..\" in a row", {"a"}, {{"a/b", ".."}, {"a/b/c", ".."}}, "a/b/c"},
    {"a text that steps back out of a link to the bundle", {}, {{"l", "."}, {"m", "l/../evil"}}, "m"},
    {"a text that steps back out of a name not there yet", {"a"}, {{"a/x", "missing/../y"}}, "a/x"},
    {"\"..\" from a real folder reached through a link", {"real"}, {{"alias", "real"}, {"alias/up", ".."}}, ""},
    {"framework links", {"F/Versions/A/Resources"},
     {{"F/Versions/Current", "A"}, {"F/Resources", "Versions/Current/Resources"}}, ""},
    {"a text that steps back out of real folders", {"d/e"}, {{"d/l", "e/../.."}}, ""},
};

class LinkChains : public ::testing::Test {
 protected:
  void SetUp() override {
    base::Result<std::string> dir = base::fs::MkdirTemp("", "update-links-*");
    ASSERT_TRUE(dir.ok());
    top_ = *dir;
    old_ = base::fs::Join(top_, "old");
    ASSERT_FALSE(base::fs::Mkdir(old_, 0755));
  }
  void TearDown() override { base::fs::RemoveAll(top_); }

  // A fresh folder "stage" below top_, holding where the bundle is built.
  std::string freshStage() {
    std::string stage = base::fs::Join(top_, "stage");
    base::fs::RemoveAll(stage);
    EXPECT_FALSE(base::fs::Mkdir(stage, 0755));
    return stage;
  }
  // Everything beside the bundle's folder in stage, and beside stage and the
  // old bundle in top_.
  std::vector<std::string> besides(const std::string& stage, const std::string& bundle) {
    std::vector<std::string> found;
    for (const std::string& n : base::fs::ReadDir(stage).value_or({})) {
      if (n != bundle) found.push_back(n);
    }
    for (const std::string& n : base::fs::ReadDir(top_).value_or({})) {
      if (n != "stage" && n != "old") found.push_back("../" + n);
    }
    return found;
  }

  std::string top_, old_;  // old_: an empty installed bundle for delta updates
};

TEST_F(LinkChains, ArchiveLinksLeadIntoTheBundleFromWhereTheyReallyStand) {
  for (const LinkChain& c : kChains) {
    SCOPED_TRACE(c.name);
    std::vector<TarEntry> entries;
    for (const std::string& d : c.dirs) entries.push_back({.name = d + "/", .kind = TarEntry::Dir});
    for (const auto& [name, text] : c.links) entries.push_back({.name = name, .kind = TarEntry::Symlink, .body = text});
    std::string dest = base::fs::Join(freshStage(), "dest");
    auto body = base::http::StringBody(testkit::TarGz(entries));
    base::Error err = ExtractArchive(*body, dest);
    if (c.refused.empty()) {
      EXPECT_FALSE(err) << err.Text();
    } else {
      ASSERT_TRUE(err);
      EXPECT_EQ(err.Text(), base::Sprintf("update archive link %q points outside the app", c.refused));
    }
    EXPECT_TRUE(besides(base::fs::Dir(dest), "dest").empty());
  }
}

TEST_F(LinkChains, DeltaLinksLeadIntoTheBundleFromWhereTheyReallyStand) {
  for (const LinkChain& c : kChains) {
    SCOPED_TRACE(c.name);
    testkit::DeltaBuilder b("1.0.0", "2.0.0");
    for (const std::string& d : c.dirs) b.Dir(d);
    for (const auto& [name, text] : c.links) b.Link(name, text);
    std::string stage = freshStage();
    std::string file = b.Build();
    BytesReaderAt r(file);
    base::Error err = ApplyDelta(r, static_cast<int64_t>(file.size()), "1.0.0", "2.0.0", old_,
                                 base::fs::Join(stage, "new"));
    if (c.refused.empty()) {
      EXPECT_FALSE(err) << err.Text();
    } else {
      ASSERT_TRUE(err);
      EXPECT_EQ(err.Text(), base::Sprintf("delta update link %q points outside the app", c.refused));
    }
    EXPECT_TRUE(besides(stage, "new").empty());
  }
}

// A chain that would carry a file out is stopped at its first link that
// leads outside, before the file.
TEST_F(LinkChains, FilesCannotFollowAChainOutside) {
  std::string dest = base::fs::Join(freshStage(), "dest");
  auto body = base::http::StringBody(testkit::TarGz({
      {.name = "a/", .kind = TarEntry::Dir},
      {.name = "a/b", .kind = TarEntry::Symlink, .body = ".."},
      {.name = "a/b/c", .kind = TarEntry::Symlink, .body = ".."},
      {.name = "a/b/c/x", .body = "escaped"},
  }));
  base::Error err = ExtractArchive(*body, dest);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), R"(update archive link "a/b/c" points outside the app)");
  EXPECT_TRUE(besides(base::fs::Dir(dest), "dest").empty());
}

}  // namespace
}  // namespace update

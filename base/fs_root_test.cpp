/*
 * Checks that paths stay beneath a root, and that ordinary use and errors still work there. SetUp
 * builds a temporary folder holding inside, which becomes the root, and outside.txt next to it,
 * the file an escape would reach. It also sets the process-wide forceRootWalk from the test
 * parameter, so that each case runs with the flag off and on; TearDown clears the flag and removes
 * the tree.
 */
#include "base/fs_root.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <atomic>

#include "base/fs.h"

namespace base::fs {
namespace detail {
// The header does not declare this flag, so type and namespace must match the definition in
// fs_root.cpp.
extern std::atomic<bool> forceRootWalk;
}

namespace {

// Runs every case twice: through openat2 and through the element-by-element walk.
class RootTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    detail::forceRootWalk = GetParam();
    auto dir = MkdirTemp("", "root-test-*");
    ASSERT_TRUE(dir.ok());
    top_ = *dir;
    // An Error tests true when it holds a failure, so ASSERT_FALSE means success.
    ASSERT_FALSE(Mkdir(Join(top_, "inside"), 0755));
    ASSERT_FALSE(WriteFile(Join(top_, "outside.txt"), "secret", 0644));
    auto root = Root::Open(Join(top_, "inside"));
    ASSERT_TRUE(root.ok());
    // Root has no default constructor, hence the optional filled once Open has succeeded.
    root_.emplace(std::move(*root));
  }
  void TearDown() override {
    detail::forceRootWalk = false;
    RemoveAll(top_);
  }
  std::string inside(const std::string& p) { return Join(top_, "inside", p); }

  std::string top_;
  std::optional<Root> root_;
};

TEST_P(RootTest, WritesAndReadsInside) {
  ASSERT_FALSE(root_->MkdirAll("App.app/Contents/MacOS", 0755));
  ASSERT_FALSE(root_->MkdirAll("App.app/Contents/MacOS", 0755));  // again: nothing to do
  auto f = root_->OpenFile("App.app/Contents/Info.plist", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_TRUE(f.ok()) << f.error().Text();
  ASSERT_FALSE(f->Write("plist"));
  f->Close();
  EXPECT_EQ(*ReadFile(inside("App.app/Contents/Info.plist")), "plist");

  // Links that stay inside work, ".." included.
  ASSERT_FALSE(root_->Symlink("Contents", "App.app/Current"));
  ASSERT_FALSE(root_->Symlink("..", "App.app/Contents/up"));
  auto viaLink = root_->OpenFile("App.app/Current/Info.plist", O_RDONLY);
  ASSERT_TRUE(viaLink.ok()) << viaLink.error().Text();
  // up leads from Contents back to App.app, so this names App.app/Contents/Info.plist again.
  auto viaUp = root_->OpenFile("App.app/Contents/up/Contents/Info.plist", O_RDONLY);
  EXPECT_TRUE(viaUp.ok());
  auto info = root_->Lstat("App.app/Current");
  ASSERT_TRUE(info.ok());
  EXPECT_TRUE(info->is_symlink);
  ASSERT_FALSE(root_->Remove("App.app/Current"));
  EXPECT_FALSE(Exists(inside("App.app/Current")));
}

TEST_P(RootTest, RefusesEveryWayOut) {
  ASSERT_FALSE(root_->Mkdir("a", 0755));
  // A chain of links, each harmless alone: a/b -> "..", then a/b/c -> "..".
  ASSERT_FALSE(root_->Symlink("..", "a/b"));
  ASSERT_FALSE(root_->Symlink("..", "a/b/c"));  // lands in the root itself as "c"
  ASSERT_FALSE(root_->Symlink("/etc", "abs"));
  ASSERT_FALSE(root_->Symlink("../outside.txt", "out"));

  // In a/b/c/outside.txt, a/b is the root and c, made there above, points one folder higher. The
  // name out is itself a link, so the last element must be checked as well.
  struct Row {
    const char* name;
  } rows[] = {{"../outside.txt"}, {"a/../../outside.txt"}, {"/etc/passwd"},
              {"a/b/c/outside.txt"}, {"abs/passwd"}, {"out"}};
  for (const Row& r : rows) {
    auto f = root_->OpenFile(r.name, O_RDONLY);
    ASSERT_FALSE(f.ok()) << r.name;
    EXPECT_TRUE(Is(f.error(), ErrPathEscapes)) << r.name << ": " << f.error().Text();
    // O_TRUNC would empty outside.txt if an open got through; its contents are compared below.
    auto w = root_->OpenFile(r.name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_FALSE(w.ok()) << r.name;
  }
  // a and a/b exist and lead to folders inside; the open that checks the prefix a/b/c is what
  // fails.
  EXPECT_TRUE(Is(root_->MkdirAll("a/b/c/x", 0755), ErrPathEscapes));
  EXPECT_TRUE(Is(root_->Symlink("x", "a/b/c/x"), ErrPathEscapes));
  EXPECT_TRUE(Is(root_->Mkdir("../made", 0755), ErrPathEscapes));
  EXPECT_FALSE(Exists(Join(top_, "made")));
  EXPECT_FALSE(Exists(Join(top_, "x")));
  EXPECT_EQ(*ReadFile(Join(top_, "outside.txt")), "secret");
  EXPECT_EQ(root_->OpenFile("../x", O_RDONLY).error().Text(), "openat ../x: path escapes from parent");
}

TEST_P(RootTest, ReportsOrdinaryFailures) {
  auto missing = root_->OpenFile("nope/file", O_RDONLY);
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(Is(missing.error(), ErrNotExist));
  ASSERT_FALSE(root_->Symlink("target", "link"));
  EXPECT_TRUE(Is(root_->Symlink("target", "link"), ErrExist));
  auto file = root_->OpenFile("plain", O_WRONLY | O_CREAT, 0644);
  ASSERT_TRUE(file.ok());
  // Mkdir reports that plain exists, then opening it with O_DIRECTORY fails.
  EXPECT_TRUE(root_->MkdirAll("plain/sub", 0755));  // a file where a folder should be
}

// Resolve uses the walk whatever the parameter says; here the parameter only changes how the
// folders and links are made.
TEST_P(RootTest, ResolvesWhereAPathReallyIs) {
  ASSERT_FALSE(root_->MkdirAll("App.app/Contents/Versions/A", 0755));
  ASSERT_FALSE(root_->Symlink("A", "App.app/Contents/Versions/Current"));
  ASSERT_FALSE(root_->Symlink("..", "App.app/up"));
  ASSERT_FALSE(root_->Symlink(".", "self"));
  ASSERT_FALSE(root_->Symlink("../outside.txt", "out"));
  // App.app/up is the root, so App.app/up/.. is an escape although its text alone seems to end in
  // App.app. App.app/missing fails too, but must not be called an escape.
  struct Row {
    const char* name;
    const char* want;  // nullptr: fails
    bool escapes;
  } rows[] = {
      {"App.app/Contents", "App.app/Contents", false},
      {"App.app/Contents/Versions/Current", "App.app/Contents/Versions/A", false},
      {"App.app/up", ".", false},
      {"App.app/up/App.app/up", ".", false},
      {"self/self/App.app", "App.app", false},
      {"App.app/Contents/..", "App.app", false},
      {"", ".", false},
      {"App.app/up/..", nullptr, true},
      {"self/..", nullptr, true},
      {"out", nullptr, true},
      {"App.app/missing", nullptr, false},
  };
  for (const Row& r : rows) {
    auto got = root_->Resolve(r.name);
    if (r.want) {
      ASSERT_TRUE(got.ok()) << r.name << ": " << got.error().Text();
      EXPECT_EQ(*got, r.want) << r.name;
    } else {
      ASSERT_FALSE(got.ok()) << r.name << " gave " << *got;
      EXPECT_EQ(Is(got.error(), ErrPathEscapes), r.escapes) << r.name << ": " << got.error().Text();
    }
  }
}

// On a kernel without openat2 both variants take the walk.
INSTANTIATE_TEST_SUITE_P(Resolution, RootTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Walk" : "Openat2"; });

}  // namespace
}  // namespace base::fs

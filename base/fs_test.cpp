/*
 * Pins down the behaviour of the file helpers: path text functions, error wording and matching,
 * and operations on real files. The path tests are tables of input and expected output, while
 * FsTest gives each test its own temporary folder and a fixed umask, so that exact modes can be
 * compared. Since an Error tests true on failure, EXPECT_FALSE around a call that returns one
 * means that it succeeded. Umask and working directory belong to the whole process, so they are
 * saved and put back.
 */
#include "base/fs.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <set>
#include <string>

#include "base/format.h"
#include "testsupport/scoped_env.h"

namespace base::fs {
namespace {

using testsupport::ScopedEnv;

// A fresh folder per test, removed afterwards; the umask is 022 meanwhile.
class FsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without a fixed umask, modes such as 0644 for a file created with 0666 would depend on who
    // runs the tests.
    oldMask_ = ::umask(022);
    auto dir = MkdirTemp("", "fs-test-*");
    ASSERT_TRUE(dir.ok()) << dir.error().Text();
    dir_ = *dir;
  }
  void TearDown() override {
    // TearDown runs even when SetUp fails, and then there is no folder to remove.
    if (!dir_.empty()) {
      EXPECT_FALSE(RemoveAll(dir_)) << dir_;
    }
    ::umask(oldMask_);
  }
  std::string path(std::string_view name) const { return Join(dir_, name); }
  // Uses Lstat, so a link would give its own mode. After a failed lookup the result is 0, because
  // EXPECT_TRUE records the failure and goes on.
  static uint32_t modeOf(const std::string& p) {
    auto fi = Lstat(p);
    EXPECT_TRUE(fi.ok()) << fi.error().Text();
    return fi.ok() ? fi->mode : 0;
  }

  std::string dir_;
  mode_t oldMask_ = 0;
};

TEST(FsPathTest, Clean) {
  // A relative path keeps the ".." it cannot cancel, a rooted one drops them at "/". In
  // abc/def/../../../ghi/jkl/../../../mno two ".." cancel abc/def and one stays, then two cancel
  // ghi/jkl and another stays, giving ../../mno.
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", "."},
      {".", "."},
      {"..", ".."},
      {"/", "/"},
      {"//", "/"},
      {"abc", "abc"},
      {"abc/", "abc"},
      {"a/b/c/", "a/b/c"},
      {"../../abc", "../../abc"},
      {"/abc/", "/abc"},
      {"abc//def//ghi", "abc/def/ghi"},
      {"///abc", "/abc"},
      {"abc/./def", "abc/def"},
      {"/./abc/def", "/abc/def"},
      {"abc/.", "abc"},
      {"abc/def/ghi/../jkl", "abc/def/jkl"},
      {"abc/def/../ghi/../jkl", "abc/jkl"},
      {"abc/def/../..", "."},
      {"/abc/def/../..", "/"},
      {"abc/def/../../..", ".."},
      {"/abc/def/../../..", "/"},
      {"abc/def/../../../ghi/jkl/../../../mno", "../../mno"},
      {"/../abc", "/abc"},
      {"a/../../b", "../b"},
      {"./../x", "../x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Clean(c.in), c.want) << c.in;
    EXPECT_EQ(Clean(c.want), c.want) << "cleaning is idempotent: " << c.want;
  }
}

TEST(FsPathTest, Join) {
  // Nothing but empty elements gives "", where Clean("") gives ".".
  EXPECT_EQ(Join(), "");
  EXPECT_EQ(Join(""), "");
  EXPECT_EQ(Join("", ""), "");
  EXPECT_EQ(Join("a"), "a");
  EXPECT_EQ(Join("a", "b"), "a/b");
  EXPECT_EQ(Join("a", ""), "a");
  EXPECT_EQ(Join("", "b"), "b");
  EXPECT_EQ(Join("/", "a"), "/a");
  EXPECT_EQ(Join("/", "/a"), "/a");
  EXPECT_EQ(Join("a/", "b"), "a/b");
  EXPECT_EQ(Join("a", "", "b"), "a/b");
  // A later element with a leading slash does not start over at the root.
  EXPECT_EQ(Join("a", "/b"), "a/b");
  // The joined text is cleaned as a whole: a/b/../../.. cancels a and b and keeps the third "..".
  EXPECT_EQ(Join("a", "b/../../.."), "..");
  EXPECT_EQ(Join("/a", "../../b"), "/b");
  EXPECT_EQ(Join(std::string("/home/u"), std::string_view("Library"), "Caches"), "/home/u/Library/Caches");
}

TEST(FsPathTest, Rel) {
  // Elements are compared whole, so ab/cd and ab/cde share only ab and the answer is ../cde. An
  // error is expected when one path is rooted and the other is not, or when base climbs higher
  // than target: going from ../a to a needs the name of the current folder, which the text does
  // not give.
  struct Case {
    const char* base;
    const char* target;
    const char* want;  // nullptr: an error
  } cases[] = {
      {"a/b", "a/b", "."},
      {"a/b/.", "a/b", "."},
      {"./a/b", "a/b", "."},
      {"ab/cd", "ab/cde", "../cde"},
      {"ab/cd", "ab/c", "../c"},
      {"a/b", "a/b/c/d", "c/d"},
      {"a/b", "a/b/../c", "../c"},
      {"a/b/../c", "a/b", "../b"},
      {"a/b/c", "a/c/d", "../../c/d"},
      {"a/b", "c/d", "../../c/d"},
      {"a/b/c/d", "a/b/", "../.."},
      {"../../a/b", "../../a/b/c/d", "c/d"},
      {"/a/b/.", "/a/b", "."},
      {"/ab/cd", "/ab/cde", "../cde"},
      {"/a/b/c", "/a/c/d", "../../c/d"},
      {"/../../a/b", "/../../a/b/c/d", "c/d"},
      {".", "a/b", "a/b"},
      {".", "..", ".."},
      {"/", "/a", "a"},
      {"/", "/", "."},
      {"a/b", "/a/b", nullptr},
      {"/a/b", "a/b", nullptr},
      {"..", "a", nullptr},
      {"../a", "a", nullptr},
      {"../..", "..", nullptr},
  };
  for (const auto& c : cases) {
    auto r = Rel(c.base, c.target);
    if (!c.want) {
      ASSERT_FALSE(r.ok()) << c.base << " " << c.target;
      EXPECT_EQ(r.error().Text(), std::string("Rel: can't make ") + c.target + " relative to " + c.base);
      continue;
    }
    ASSERT_TRUE(r.ok()) << c.base << " " << c.target << ": " << r.error().Text();
    EXPECT_EQ(*r, c.want) << c.base << " " << c.target;
  }
}

TEST(FsPathTest, BaseDirExtSplit) {
  // Dir is cleaned but Split is not: for x//y Dir gives x and Split gives x// and y, and in each
  // row the two Split parts joined give the input back. Ext looks only at the last element, so
  // a.b/c has none, and takes the last dot there, so y.tar.gz gives .gz.
  struct Case {
    const char* in;
    const char* base;
    const char* dir;
    const char* ext;
    const char* splitDir;
    const char* splitFile;
  } cases[] = {
      {"", ".", ".", "", "", ""},
      {".", ".", ".", ".", "", "."},
      {"/.", ".", "/", ".", "/", "."},
      {"/", "/", "/", "", "/", ""},
      {"////", "/", "/", "", "////", ""},
      {"x/", "x", "x", "", "x/", ""},
      {"abc", "abc", ".", "", "", "abc"},
      {"abc/def", "def", "abc", "", "abc/", "def"},
      {"a/b/.x", ".x", "a/b", ".x", "a/b/", ".x"},
      {"a/b/c.", "c.", "a/b", ".", "a/b/", "c."},
      {"/x/y.tar.gz", "y.tar.gz", "/x", ".gz", "/x/", "y.tar.gz"},
      {"a.b/c", "c", "a.b", "", "a.b/", "c"},
      {"x//y", "y", "x", "", "x//", "y"},
      {"/x", "x", "/", "", "/", "x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Base(c.in), c.base) << c.in;
    EXPECT_EQ(Dir(c.in), c.dir) << c.in;
    EXPECT_EQ(Ext(c.in), c.ext) << c.in;
    EXPECT_EQ(Split(c.in), (std::pair<std::string, std::string>{c.splitDir, c.splitFile})) << c.in;
  }
  EXPECT_TRUE(IsAbs("/a"));
  EXPECT_FALSE(IsAbs("a/b"));
  EXPECT_FALSE(IsAbs(""));
}

TEST(FsErrorTest, ErrnoMatchesSentinels) {
  struct Case {
    int code;
    const Error* matches;  // nullptr: none of the three
    const char* text;
  } cases[] = {
      {ENOENT, &ErrNotExist, "no such file or directory"},
      {EEXIST, &ErrExist, "file exists"},
      {ENOTEMPTY, &ErrExist, "directory not empty"},
      {EACCES, &ErrPermission, "permission denied"},
      {EPERM, &ErrPermission, "operation not permitted"},
      {ENOTDIR, nullptr, "not a directory"},
      {EISDIR, nullptr, "is a directory"},
  };
  for (const auto& c : cases) {
    // Two layers, the Errorf text and the path error, lie around the errno, so Is and As have to
    // look through them.
    Error err = Errorf("saving: %w", MakePathError("open", "/x/y", c.code));
    EXPECT_EQ(err.Text(), std::string("saving: open /x/y: ") + c.text);
    // Each sentinel is tried, so a code that matched a second one would fail too; ENOTEMPTY counts
    // as ErrExist.
    for (const Error* sentinel : {&ErrNotExist, &ErrExist, &ErrPermission}) {
      EXPECT_EQ(Is(err, *sentinel), sentinel == c.matches) << c.text << " vs " << sentinel->Text();
    }
    auto* e = As<Errno>(err);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code(), c.code);
    ASSERT_NE(As<PathError>(err), nullptr);
    EXPECT_EQ(As<PathError>(err)->path, "/x/y");
  }
}

TEST_F(FsTest, ErrorsNameTheOperationAndPath) {
  ASSERT_FALSE(WriteFile(path("file"), "x", 0644));
  auto missing = ReadFile(path("missing/x"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Text(), "open " + path("missing/x") + ": no such file or directory");
  EXPECT_TRUE(Is(missing.error(), ErrNotExist));

  // A folder can be opened for reading, so the failure comes from the read and carries that name.
  auto dirRead = ReadFile(dir_);
  ASSERT_FALSE(dirRead.ok());
  EXPECT_EQ(dirRead.error().Text(), "read " + dir_ + ": is a directory");

  Error again = Mkdir(path("file"), 0755);
  EXPECT_EQ(again.Text(), "mkdir " + path("file") + ": file exists");
  EXPECT_TRUE(Is(again, ErrExist));

  // The error names the file in the way, not the deeper path asked for.
  EXPECT_EQ(MkdirAll(path("file/sub/deeper"), 0755).Text(), "mkdir " + path("file") + ": not a directory");
  // Unlike Mkdir above, MkdirAll on an existing file says that it is no folder, since an existing
  // folder would have been fine.
  EXPECT_EQ(MkdirAll(path("file"), 0755).Text(), "mkdir " + path("file") + ": not a directory");

  EXPECT_EQ(Remove(path("missing")).Text(), "remove " + path("missing") + ": no such file or directory");
  EXPECT_EQ(Rename(path("missing"), path("other")).Text(),
            "rename " + path("missing") + " " + path("other") + ": no such file or directory");
  EXPECT_EQ(Readlink(path("file")).error().Text(), "readlink " + path("file") + ": invalid argument");
  EXPECT_TRUE(Is(Stat(path("missing")).error(), ErrNotExist));
}

TEST_F(FsTest, ModesHonourTheUmaskOnlyWhenCreating) {
  ASSERT_FALSE(WriteFile(path("secret"), "s", 0600));
  EXPECT_EQ(modeOf(path("secret")), 0600u);
  ASSERT_FALSE(WriteFile(path("open"), "o", 0666));
  EXPECT_EQ(modeOf(path("open")), 0644u);

  // Rewriting keeps the old mode; Chmod changes it.
  ASSERT_FALSE(WriteFile(path("open"), "again", 0600));
  EXPECT_EQ(modeOf(path("open")), 0644u);
  EXPECT_EQ(*ReadFile(path("open")), "again");
  ASSERT_FALSE(Chmod(path("open"), 0600));
  EXPECT_EQ(modeOf(path("open")), 0600u);

  ASSERT_FALSE(MkdirAll(path("a/b/c"), 0755));
  for (const char* d : {"a", "a/b", "a/b/c"}) EXPECT_EQ(modeOf(path(d)), 0755u) << d;
  EXPECT_FALSE(MkdirAll(path("a/b/c"), 0700)) << "an existing folder is fine";
  EXPECT_FALSE(MkdirAll(path("a/b/c/"), 0755));
  EXPECT_FALSE(MkdirAll(path("a/b/."), 0755));

  auto f = OpenFile(path("log"), O_WRONLY | O_CREAT | O_APPEND, 0600);
  ASSERT_TRUE(f.ok()) << f.error().Text();
  ASSERT_FALSE(f->Write("one\n"));
  ASSERT_FALSE(f->Close());
  EXPECT_EQ(modeOf(path("log")), 0600u);
  // A second Close reports an error and does not pass silently.
  EXPECT_EQ(f->Close().Text(), "close " + path("log") + ": bad file descriptor");
}

TEST_F(FsTest, ReadWriteLargeAndEmptyFiles) {
  std::string big(1 << 20, 'x');
  // The step is one more than 4096, so the marks move by one byte from block to block: 0, 4097,
  // 8194 and so on. A block lost, repeated or swapped would then show in the comparison.
  for (size_t i = 0; i < big.size(); i += 4097) big[i] = static_cast<char>('a' + i % 26);
  ASSERT_FALSE(WriteFile(path("big"), big, 0644));
  EXPECT_EQ(*ReadFile(path("big")), big);
  ASSERT_FALSE(WriteFile(path("big"), "", 0644));
  EXPECT_EQ(*ReadFile(path("big")), "");
  EXPECT_EQ(Stat(path("big"))->size, 0);
}

TEST_F(FsTest, ReplaceFilePutsTheNewContentsInPlaceWhole) {
  ASSERT_FALSE(WriteFile(path("state"), "old", 0644));
  ASSERT_FALSE(ReplaceFile(path("state"), "new"));
  EXPECT_EQ(*ReadFile(path("state")), "new");
  // The file had 0644 and WriteFile would have kept that, so the mode shows that a new file took
  // its place.
  EXPECT_EQ(modeOf(path("state")), 0600u) << "the new file is its owner's alone";
  EXPECT_EQ(*ReadDir(dir_), std::vector<std::string>{"state"}) << "a temporary file was left";

  // A folder that is not there: nothing is made, and the error says why.
  base::Error err = ReplaceFile(path("gone/state"), "new");
  EXPECT_TRUE(base::Is(err, ErrNotExist)) << err.Text();
  EXPECT_FALSE(Exists(path("gone")));
}

TEST_F(FsTest, TempNamesFollowThePattern) {
  // The last star is where the random digits go, so a*b*c has prefix a*b and suffix c; without a
  // star they go at the end.
  struct Case {
    const char* pattern;
    std::string prefix, suffix;
  } cases[] = {
      {"qelo-*.pdf", "qelo-", ".pdf"},
      {"plain", "plain", ""},
      {"a*b*c", "a*b", "c"},
      {"*", "", ""},
      {"", "", ""},
  };
  // Shared by all patterns, so files and folders together must have distinct names.
  std::set<std::string> seen;
  for (const auto& c : cases) {
    auto f = CreateTemp(dir_, c.pattern);
    ASSERT_TRUE(f.ok()) << c.pattern << ": " << f.error().Text();
    auto d = MkdirTemp(dir_, c.pattern);
    ASSERT_TRUE(d.ok()) << c.pattern << ": " << d.error().Text();
    for (const std::string& name : {f->Name(), *d}) {
      ASSERT_EQ(Dir(name), dir_);
      std::string base = Base(name);
      // Strictly greater: the part between prefix and suffix must hold at least one character,
      // since the digit test below would also pass on an empty one.
      ASSERT_GT(base.size(), c.prefix.size() + c.suffix.size()) << base;
      EXPECT_EQ(base.substr(0, c.prefix.size()), c.prefix) << base;
      EXPECT_EQ(base.substr(base.size() - c.suffix.size()), c.suffix) << base;
      std::string middle = base.substr(c.prefix.size(), base.size() - c.prefix.size() - c.suffix.size());
      EXPECT_EQ(middle.find_first_not_of("0123456789"), std::string::npos) << base;
      EXPECT_TRUE(seen.insert(name).second) << "repeated name " << name;
    }
    EXPECT_EQ(modeOf(f->Name()), 0600u);
    EXPECT_EQ(modeOf(*d), 0700u);
    ASSERT_FALSE(f->Write("pdf"));
    EXPECT_EQ(*ReadFile(f->Name()), "pdf");
  }
  EXPECT_EQ(CreateTemp(dir_, "a/b*").error().Text(), "createtemp a/b*: pattern contains path separator");
  EXPECT_EQ(MkdirTemp(dir_, "a/b*").error().Text(), "mkdirtemp a/b*: pattern contains path separator");
  EXPECT_TRUE(Is(CreateTemp(path("missing"), "x*").error(), ErrNotExist));
}

TEST_F(FsTest, TempDirComesFromTMPDIR) {
  {
    ScopedEnv env("TMPDIR", dir_.c_str());
    EXPECT_EQ(TempDir(), dir_);
    auto f = CreateTemp("", "x-*");
    ASSERT_TRUE(f.ok());
    EXPECT_EQ(Dir(f->Name()), dir_);
    // A TMPDIR ending in a slash must not lead to a double slash in the name.
    ScopedEnv slash("TMPDIR", (dir_ + "/").c_str());
    auto d = MkdirTemp("", "y-*");
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(Dir(*d), dir_);
    EXPECT_EQ(d->find("//"), std::string::npos) << *d;
  }
  ScopedEnv env("TMPDIR", nullptr);
  EXPECT_EQ(TempDir(), "/tmp");
}

TEST_F(FsTest, RemoveAllLeavesLinkTargetsAlone) {
  ASSERT_FALSE(MkdirAll(path("outside"), 0755));
  ASSERT_FALSE(WriteFile(path("outside/keep"), "k", 0644));
  ASSERT_FALSE(MkdirAll(path("tree/a/b"), 0755));
  ASSERT_FALSE(WriteFile(path("tree/a/b/f"), "f", 0644));
  ASSERT_FALSE(WriteFile(path("tree/g"), "g", 0644));
  // An absolute link out of the tree: a removal that followed it would delete outside/keep.
  ASSERT_FALSE(Symlink(path("outside"), path("tree/a/link")));

  EXPECT_FALSE(RemoveAll(path("tree")));
  EXPECT_FALSE(Exists(path("tree")));
  EXPECT_TRUE(Exists(path("outside/keep")));
  EXPECT_FALSE(RemoveAll(path("tree"))) << "nothing there is fine";
  EXPECT_FALSE(RemoveAll(path("outside/keep")));
  EXPECT_FALSE(Exists(path("outside/keep")));
  // Built with + because path() goes through Join, which would clean the final "/." away before
  // RemoveAll could refuse it.
  EXPECT_EQ(RemoveAll(dir_ + "/outside/.").Text(), "RemoveAll " + dir_ + "/outside/.: invalid argument");
  EXPECT_TRUE(Exists(path("outside")));
  // An empty path counts as nothing to remove, not as the current folder.
  EXPECT_FALSE(RemoveAll(""));
}

TEST_F(FsTest, RemoveRenameAndListing) {
  ASSERT_FALSE(MkdirAll(path("d/sub"), 0755));
  // Each file holds its own name, so the contents show later which one was renamed.
  for (const char* n : {"d/b", "d/a", "d/C", "d/.hidden"}) ASSERT_FALSE(WriteFile(path(n), n, 0644));
  auto names = ReadDir(path("d"));
  ASSERT_TRUE(names.ok());
  // The order is by byte value: a dot before capitals, capitals before small letters. The entries
  // "." and ".." themselves are left out.
  EXPECT_EQ(*names, (std::vector<std::string>{".hidden", "C", "a", "b", "sub"}));
  EXPECT_EQ(ReadDir(path("none")).error().Text(), "open " + path("none") + ": no such file or directory");

  Error notEmpty = Remove(path("d"));
  EXPECT_EQ(notEmpty.Text(), "remove " + path("d") + ": directory not empty");
  EXPECT_TRUE(Is(notEmpty, ErrExist));
  EXPECT_FALSE(Remove(path("d/sub")));
  EXPECT_FALSE(Remove(path("d/a")));
  EXPECT_FALSE(Exists(path("d/a")));

  ASSERT_FALSE(Rename(path("d/b"), path("d/renamed")));
  EXPECT_EQ(*ReadFile(path("d/renamed")), "d/b");
  EXPECT_FALSE(Exists(path("d/b")));
}

TEST_F(FsTest, StatAndLstatOnLinks) {
  ASSERT_FALSE(WriteFile(path("target"), "12345", 0640));
  ASSERT_FALSE(Symlink("target", path("link")));
  EXPECT_EQ(*Readlink(path("link")), "target");

  auto st = Stat(path("link"));
  ASSERT_TRUE(st.ok());
  // The name is that of the path asked for, while size and mode are the target's.
  EXPECT_EQ(st->name, "link");
  EXPECT_EQ(st->size, 5);
  EXPECT_EQ(st->mode, 0640u);
  EXPECT_TRUE(st->is_regular);
  EXPECT_FALSE(st->is_symlink);
  EXPECT_FALSE(st->is_dir);
  EXPECT_LE(Since(st->mod_time), Hour) << st->mod_time.String();

  auto lst = Lstat(path("link"));
  ASSERT_TRUE(lst.ok());
  EXPECT_TRUE(lst->is_symlink);
  EXPECT_FALSE(lst->is_regular);
  EXPECT_TRUE(Stat(dir_)->is_dir);

  ASSERT_FALSE(Symlink("nowhere", path("dangling")));
  EXPECT_FALSE(Exists(path("dangling")));
  EXPECT_TRUE(Lstat(path("dangling")).ok());
  EXPECT_EQ(Symlink("x", path("target")).Text(), "symlink x " + path("target") + ": file exists");
}

// Runs a test inside dir and goes back afterwards.
class ScopedChdir {
 public:
  // Getwd runs in the initializer list, before the chdir in the body, so old_ is the previous
  // folder. EXPECT is used because gtest's ASSERT macros do not compile in constructors and
  // destructors.
  explicit ScopedChdir(const std::string& dir) : old_(*Getwd()) { EXPECT_EQ(::chdir(dir.c_str()), 0); }
  ~ScopedChdir() { EXPECT_EQ(::chdir(old_.c_str()), 0); }

 private:
  std::string old_;
};

TEST_F(FsTest, EvalSymlinksResolvesEveryLink) {
  // real/ holds the data; rel -> real; abs -> <dir>/real; chain -> rel/sub; up -> ../<dir name>/real
  ASSERT_FALSE(MkdirAll(path("real/sub"), 0755));
  ASSERT_FALSE(WriteFile(path("real/sub/file"), "f", 0644));
  ASSERT_FALSE(Symlink("real", path("rel")));
  ASSERT_FALSE(Symlink(path("real"), path("abs")));
  ASSERT_FALSE(Symlink("rel/sub", path("chain")));
  // Climbs out of the test folder and back in by name, so ".." inside a link's text is covered.
  ASSERT_FALSE(Symlink("../" + Base(dir_) + "/real", path("up")));
  ASSERT_FALSE(Symlink("loop", path("loop")));

  struct Case {
    std::string in, want;
  } cases[] = {
      {path("rel/sub/file"), path("real/sub/file")},
      {path("abs/sub/file"), path("real/sub/file")},
      {path("chain/file"), path("real/sub/file")},
      {path("up/sub"), path("real/sub")},
      {path("rel/sub/../sub/./file"), path("real/sub/file")},
      {path("real"), path("real")},
  };
  for (const auto& c : cases) {
    auto r = EvalSymlinks(c.in);
    ASSERT_TRUE(r.ok()) << c.in << ": " << r.error().Text();
    EXPECT_EQ(*r, c.want) << c.in;
  }
  {
    // A relative path stays relative, as chain/file becomes rel/sub/file and then real/sub/file;
    // but the link abs has absolute text, which makes its result absolute.
    ScopedChdir cd(dir_);
    EXPECT_EQ(*EvalSymlinks("chain/file"), "real/sub/file");
    EXPECT_EQ(*EvalSymlinks("rel/.."), ".");
    EXPECT_EQ(*EvalSymlinks("./abs"), path("real"));
    EXPECT_EQ(*Abs("rel/x"), path("rel/x"));
    // dir_ is resolved before comparing, because its own path may contain links.
    EXPECT_EQ(*Getwd(), *EvalSymlinks(dir_));
  }
  EXPECT_EQ(EvalSymlinks(path("missing/x")).error().Text(),
            "lstat " + path("missing") + ": no such file or directory");
  EXPECT_EQ(EvalSymlinks(path("real/sub/file/x")).error().Text(), "not a directory");
  EXPECT_EQ(EvalSymlinks(path("loop")).error().Text(), "EvalSymlinks: too many links");
  EXPECT_EQ(*Abs("/a/../b/"), "/b");
}

TEST(FsPlacesTest, UserFoldersFollowHome) {
  {
    ScopedEnv home("HOME", "/Users/test");
    EXPECT_EQ(*UserHomeDir(), "/Users/test");
    EXPECT_EQ(*UserConfigDir(), "/Users/test/Library/Application Support");
    EXPECT_EQ(*UserCacheDir(), "/Users/test/Library/Caches");
  }
  // A null and an empty HOME must give the same error. The cast is needed because the list's
  // element type cannot be deduced from nullptr and a string literal.
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    ScopedEnv home("HOME", value);
    EXPECT_EQ(UserHomeDir().error().Text(), "$HOME is not defined");
    EXPECT_EQ(UserConfigDir().error().Text(), "$HOME is not defined");
    EXPECT_EQ(UserCacheDir().error().Text(), "$HOME is not defined");
  }
}

TEST(FsPlacesTest, ExecutableIsThisTestProgram) {
  auto exe = Executable();
  ASSERT_TRUE(exe.ok()) << exe.error().Text();
  EXPECT_TRUE(IsAbs(*exe));
  // glibc sets this from argv[0], so the expected name does not come from Executable itself.
  EXPECT_EQ(Base(*exe), program_invocation_short_name);
  EXPECT_TRUE(Stat(*exe)->is_regular);
}

}  // namespace
}  // namespace base::fs

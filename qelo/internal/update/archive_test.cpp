/*
 * Runs ExtractArchive on small archives built in memory and checks what lands on disk. The fixture
 * gives each test a new temporary tree, top/stage/dest, and leaves dest itself unmade, so a test
 * can tell whether extraction made it. A test builds bytes with testkit, passes them to extract,
 * then looks into dest through read and perm, or around it through outside. Refused archives are
 * compared by exact error text, so the wording is part of what is tested.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "base/fs.h"
#include "base/fs_root.h"
#include "qelo/internal/update/testkit/testkit.h"
#include "qelo/internal/update/update_internal.h"

namespace update {
namespace {

using testkit::TarEntry;

// A fresh folder holding the staging folder "dest" and a place beside it
// where nothing may ever appear.
class Staging : public ::testing::Test {
 protected:
  void SetUp() override {
    base::Result<std::string> dir = base::fs::MkdirTemp("", "update-archive-*");
    ASSERT_TRUE(dir.ok());
    top = *dir;
    dest = base::fs::Join(top, "stage", "dest");
    ASSERT_FALSE(base::fs::MkdirAll(base::fs::Dir(dest), 0755));
  }
  void TearDown() override { base::fs::RemoveAll(top); }

  base::Error extract(const std::string& archive) {
    auto body = base::http::StringBody(archive);
    return ExtractArchive(*body, dest);
  }
  // Every path below the staging parent, outside dest.
  std::vector<std::string> outside() {
    std::vector<std::string> found;
    auto names = base::fs::ReadDir(base::fs::Dir(dest));
    for (const std::string& n : names.value_or({})) {
      if (n != "dest") found.push_back(n);
    }
    auto above = base::fs::ReadDir(top);
    for (const std::string& n : above.value_or({})) {
      if (n != "stage") found.push_back("../" + n);
    }
    return found;
  }
  std::string read(const std::string& rel) { return base::fs::ReadFile(base::fs::Join(dest, rel)).value_or("<missing>"); }
  // The mask keeps the set-user-ID, set-group-ID and sticky bits, so an expected 0755 also proves
  // that those are clear.
  uint32_t perm(const std::string& rel) {
    auto info = base::fs::Stat(base::fs::Join(dest, rel));
    return info.ok() ? info->mode & 07777 : 0;
  }

  std::string top, dest;
};

TEST_F(Staging, ExtractsFoldersFilesAndLinks) {
  ::umask(022);
  std::string archive = testkit::TarGz({
      {.name = "./app/", .kind = TarEntry::Dir, .mode = 0700},
      {.name = "./app/Contents/Info.plist", .body = testkit::InfoPlist("2.0.0")},
      {.name = "app/Contents/MacOS/run", .body = "#!/bin/sh\n", .mode = 0555},
      {.name = "app/Contents/Frameworks/A/lib", .body = "library", .mode = 04755},
      {.name = "app/Contents/Frameworks/Current", .kind = TarEntry::Symlink, .body = "A"},
      {.name = "app/up", .kind = TarEntry::Symlink, .body = ".."},
      {.name = "a/../b", .body = "b"},
      {.name = "dup", .body = "first, longer"},
      {.name = "dup", .body = "second"},
  });
  ASSERT_FALSE(extract(archive));
  EXPECT_EQ(read("app/Contents/Info.plist"), testkit::InfoPlist("2.0.0"));
  EXPECT_EQ(read("app/Contents/Frameworks/Current/lib"), "library");
  EXPECT_EQ(base::fs::Readlink(base::fs::Join(dest, "app/up")).value_or(""), "..");
  EXPECT_EQ(read("b"), "b");
  // The second body is shorter, so the tail of "first, longer" would show here if extractFile did
  // not truncate on opening.
  EXPECT_EQ(read("dup"), "second");
  EXPECT_EQ(perm("app"), 0755u);                    // a folder's own mode is not used
  EXPECT_EQ(perm("app/Contents/MacOS/run"), 0755u);  // the owner may always write
  EXPECT_EQ(perm("app/Contents/Frameworks/A/lib"), 0755u);  // no set-user-ID
  EXPECT_EQ(perm("app/Contents/Info.plist"), 0644u);
  EXPECT_TRUE(outside().empty());
}

TEST_F(Staging, LongNamesOfEveryTarFlavour) {
  // The path has 4 + 120 + 1 + 90 = 215 bytes, more than the 100-byte name field of a tar header.
  // Ustar can still hold it, split at a slash: 124 bytes go into its 155-byte prefix field and 90
  // into the name.
  const std::string deep = "app/" + std::string(120, 'd') + "/" + std::string(90, 'f');
  const std::string target = std::string(150, 't');
  for (testkit::TarFormat format : {testkit::TarFormat::Pax, testkit::TarFormat::Gnu, testkit::TarFormat::Ustar}) {
    SCOPED_TRACE(static_cast<int>(format));
    base::fs::RemoveAll(dest);
    std::vector<TarEntry> entries = {{.name = deep, .body = "deep"}};
    // Ustar has no prefix field for link targets, so 150 bytes do not fit and the entry is left
    // out. The target does not exist, which is allowed: linkLeadsInside looks up the names of a
    // target only when a ".." follows them.
    if (format != testkit::TarFormat::Ustar) entries.push_back({.name = "app/l", .kind = TarEntry::Symlink, .body = target});
    ASSERT_FALSE(extract(testkit::TarGz(entries, format)));
    EXPECT_EQ(read(deep), "deep");
    if (format != testkit::TarFormat::Ustar) {
      EXPECT_EQ(base::fs::Readlink(base::fs::Join(dest, "app/l")).value_or(""), target);
    }
  }
}

TEST_F(Staging, ConcatenatedGzipMembersAreOneStream) {
  std::string tar = testkit::RawTarEntry("one", '0', "1") + testkit::RawTarEntry("two", '0', "22") + testkit::TarEnd();
  // A tar header takes 512 bytes, so byte 700 lies in the data block of "one". The second gzip
  // member starts in the middle of an entry, and the inflater has to carry on into it without a
  // break.
  std::string split = testkit::Gzip(tar.substr(0, 700)) + testkit::Gzip(tar.substr(700));
  ASSERT_FALSE(extract(split));
  EXPECT_EQ(read("one"), "1");
  EXPECT_EQ(read("two"), "22");
}

// ExtractArchive makes dest only once an entry has passed its checks, so an archive holding just
// the end marker succeeds and leaves no folder.
TEST_F(Staging, EmptyArchiveWritesNothing) {
  ASSERT_FALSE(extract(testkit::Gzip(testkit::TarEnd())));
  EXPECT_FALSE(base::fs::Exists(dest));
}

TEST_F(Staging, RefusedEntries) {
  struct Case {
    const char* name;
    std::string archive;
    std::string err;
  };
  auto raw = [](std::string_view name, char type, std::string_view link = "") {
    return testkit::Gzip(testkit::RawTarEntry(name, type, "", 0644, link) + testkit::TarEnd());
  };
  // Names are checked after cleaning but quoted as they stood in the archive: "a/../../x" cleans
  // to "../x" and is reported in its first spelling. A link is read from its own folder, so
  // "../../x" in app/link also comes to "../x".
  const Case cases[] = {
      {"an absolute name", raw("/etc/x", '0'), R"(invalid path in update archive: "/etc/x")"},
      {"a name above the folder", raw("../x", '0'), R"(invalid path in update archive: "../x")"},
      {"a name that cleans to one above", raw("a/../../x", '0'), R"(invalid path in update archive: "a/../../x")"},
      {"a name that cleans to the folder", raw("./", '5'), R"(invalid path in update archive: "./")"},
      {"a name of invalid UTF-8", raw("a\xff", '0'), R"(invalid path in update archive: "a\xff")"},
      {"an escaped quote in the message", raw("../\"q\"", '0'), R"(invalid path in update archive: "../\"q\"")"},
      {"a link leading above", raw("app/link", '2', "../../x"), R"(update archive link "app/link" points outside the app)"},
      {"an absolute link", raw("app/link", '2', "/tmp"), R"(update archive link "app/link" points outside the app)"},
      {"a hard link", testkit::TarGz({{.name = "a", .body = "x"}, {.name = "b", .kind = TarEntry::Hardlink, .body = "a"}}),
       R"(unsupported entry in update archive: "b")"},
      {"a named pipe", testkit::TarGz({{.name = "fifo", .kind = TarEntry::Fifo}}),
       R"(unsupported entry in update archive: "fifo")"},
      {"a global PAX header", raw("pax_global_header", 'g'), R"(unsupported entry in update archive: "pax_global_header")"},
      {"not gzip", testkit::RawTarEntry("a", '0') + testkit::TarEnd(), "gzip: invalid header"},
      {"a damaged checksum", [] {
         // Changing the first byte of the name after the header was summed leaves the stored
         // checksum one short of the real sum.
         std::string tar = testkit::RawTarEntry("a", '0', "x") + testkit::TarEnd();
         tar[0] = 'b';
         return testkit::Gzip(tar);
       }(),
       "archive/tar: invalid tar header"},
      {"a cut stream", testkit::TarGz({{.name = "a", .body = std::string(5000, 'x')}}).substr(0, 40), "unexpected EOF"},
  };
  // Entries before the bad one stay on disk, such as "a" in the hard link case, so the loop checks
  // the error and the surroundings of dest, not that dest is empty.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Error err = extract(c.archive);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Text(), c.err);
    EXPECT_TRUE(outside().empty());
  }
}

TEST_F(Staging, OldZeroTypeFlag) {
  // With a zero type flag the slash at the end of the name decides: "dir/" is taken as type '5',
  // "dir/file" as type '0'. The raw name is asked, because cleaning drops that slash.
  std::string tar = testkit::RawTarEntry("dir/", '\0') + testkit::RawTarEntry("dir/file", '\0', "data") + testkit::TarEnd();
  ASSERT_FALSE(extract(testkit::Gzip(tar)));
  EXPECT_TRUE(base::fs::Stat(base::fs::Join(dest, "dir")).value_or({}).is_dir);
  EXPECT_EQ(read("dir/file"), "data");
}

TEST_F(Staging, FilesThroughLinksInsideAreWritten) {
  std::string archive = testkit::TarGz({
      {.name = "real/", .kind = TarEntry::Dir},
      {.name = "alias", .kind = TarEntry::Symlink, .body = "real"},
      {.name = "alias/file", .body = "through the link"},
  });
  ASSERT_FALSE(extract(archive));
  EXPECT_EQ(read("real/file"), "through the link");
}

}  // namespace
}  // namespace update

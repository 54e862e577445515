/*
 * Tests delta updates from whole bundles down to single varints. The Delta fixture lays out an
 * installed bundle "old" and names a folder "neu" that does not exist yet; tests build a delta
 * file with DeltaBuilder, hand it to apply and inspect neu, the error or both. Its refusal tests
 * come in two groups: faults found before neu is made, and faults that show only while a file is
 * built. The tests after them call Patch, limitWriter, uvarints and BundleVersion directly, with
 * tables of small inputs and exact results.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>
#include <string>
#include <vector>

#include "base/crypto.h"
#include "base/fs.h"
#include "base/fs_root.h"
#include "qelo/internal/update/testkit/testkit.h"
#include "qelo/internal/update/update_internal.h"

namespace update {
namespace {

using testkit::DeltaBuilder;

// The C++ standard fixes the output of mt19937 for a given seed, so the bytes are the same in
// every run and a failure can be repeated. Each call to gen gives one byte, the low eight bits of
// its result.
std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

const std::string kOldRun = "#!/bin/sh\necho one\n";
// At 100000 bytes this is longer than three 32 KiB copy buffers, so work on it has to cross buffer
// borders.
const std::string kOldLib = randomBytes(100000, 1);

// An installed bundle "old" (X.app) and the path of the bundle to build.
class Delta : public ::testing::Test {
 protected:
  void SetUp() override {
    base::Result<std::string> dir = base::fs::MkdirTemp("", "update-delta-*");
    ASSERT_TRUE(dir.ok());
    top = *dir;
    old = base::fs::Join(top, "old");
    neu = base::fs::Join(top, "staging", "new");
    // Only the parent of neu is made. ApplyDelta makes neu itself and treats an existing one as an
    // error.
    ASSERT_FALSE(base::fs::MkdirAll(base::fs::Dir(neu), 0755));
    testkit::WriteTree(old, "X.app/Contents/Info.plist", testkit::InfoPlist("1.0.0"));
    testkit::WriteTree(old, "X.app/Contents/MacOS/run", kOldRun, 0755);
    testkit::WriteTree(old, "X.app/Contents/Frameworks/lib", kOldLib);
    testkit::WriteTree(old, "X.app/Contents/Resources/gone", "removed by the update");
    // From Resources the four steps up lead to Contents, X.app, old and then top, one folder above
    // the installed bundle. A source path through this link must be refused.
    ASSERT_FALSE(base::fs::Symlink("../../../..", base::fs::Join(old, "X.app/Contents/Resources/outside")));
  }
  void TearDown() override { base::fs::RemoveAll(top); }

  // Runs file against the installed bundle. The defaults match the versions most deltas here are
  // built for; a test of the version check passes another from.
  base::Error apply(const std::string& file, std::string_view from = "1.0.0", std::string_view to = "2.0.0") {
    BytesReaderAt r(file);
    return ApplyDelta(r, static_cast<int64_t>(file.size()), from, to, old, neu);
  }
  std::string read(const std::string& rel) { return base::fs::ReadFile(base::fs::Join(neu, rel)).value_or("<missing>"); }

  std::string top, old, neu;
};

TEST_F(Delta, BuildsTheNewBundle) {
  ::umask(022);
  // The new library differs from the old in four bytes at offset 500 and in its longer tail, so
  // the patch has to both add to old bytes and copy new ones.
  std::string newLib = kOldLib;
  newLib.replace(500, 4, "NEW!");
  newLib += randomBytes(40000, 2);  // grows past one work buffer of extra bytes
  DeltaBuilder b("1.0.0", "2.0.0");
  b.Dir("X.app/Contents/MacOS");
  b.NewFile("X.app/Contents/Info.plist", testkit::InfoPlist("2.0.0"));
  // The unchanged file has no data block and is copied from the old bundle. Its mode 0555 gains
  // the owner's write bit, which is why 0755 is expected below.
  b.Unchanged("X.app/Contents/MacOS/run", "X.app/Contents/MacOS/run", kOldRun, 0555);
  b.Patched("X.app/Contents/Frameworks/lib", "X.app/Contents/Frameworks/lib", kOldLib, newLib);
  // A second file made from the same source, far shorter than it: the output length comes from the
  // entry, not from the old file.
  b.Patched("X.app/Contents/Frameworks/small", "X.app/Contents/Frameworks/lib", kOldLib, "tiny");
  b.NewFile("X.app/Contents/Resources/deep/new.txt", "made from nothing");  // parents made on the way
  b.Link("X.app/Contents/Frameworks/Current", "lib");
  b.Link("X.app/Contents/x", "../..");  // the bundle's own folder
  b.Dir("X.app/Contents/Empty");
  ASSERT_FALSE(apply(b.Build()));

  EXPECT_EQ(read("X.app/Contents/Info.plist"), testkit::InfoPlist("2.0.0"));
  EXPECT_EQ(read("X.app/Contents/MacOS/run"), kOldRun);
  EXPECT_EQ(read("X.app/Contents/Frameworks/lib"), newLib);
  // Read through the link Current, which proves that its target "lib" is found from the link's own
  // folder.
  EXPECT_EQ(read("X.app/Contents/Frameworks/Current"), newLib);
  EXPECT_EQ(read("X.app/Contents/Frameworks/small"), "tiny");
  EXPECT_EQ(read("X.app/Contents/Resources/deep/new.txt"), "made from nothing");
  EXPECT_EQ(base::fs::Readlink(base::fs::Join(neu, "X.app/Contents/x")).value_or(""), "../..");
  // The new bundle holds just what the index lists. Nothing has to say that "gone" is removed;
  // leaving it out is enough.
  EXPECT_FALSE(base::fs::Exists(base::fs::Join(neu, "X.app/Contents/Resources/gone")));
  EXPECT_EQ(base::fs::Stat(base::fs::Join(neu, "X.app/Contents/MacOS/run")).value_or({}).mode & 0777, 0755u);
  // The old bundle is a source only and must come through the update unchanged.
  EXPECT_EQ(base::fs::ReadFile(base::fs::Join(old, "X.app/Contents/Frameworks/lib")).value_or(""), kOldLib);
}

// Every fault found by the validation leaves the new folder uncreated.
TEST_F(Delta, RefusedBeforeAnythingIsWritten) {
  auto index = [](std::vector<deltaEntry> entries, std::string from = "1.0.0") {
    DeltaBuilder b(std::move(from), "2.0.0");
    for (auto& e : entries) b.Add(std::move(e));
    return b;
  };
  // An entry that claims one byte of size and one of data, which satisfies the length rules, so a
  // case built on it fails for its path or for the data section around it.
  auto file = [](std::string path) { return deltaEntry{.Path = std::move(path), .Size = 1, .Data = 1}; };
  // Puts the entries' index before a data section chosen by the case. The lengths the entries
  // declare and the bytes that follow can then disagree.
  auto withData = [](DeltaBuilder b, std::string data) {
    base::Result<std::string> json = base::json::Marshal(b.index);
    return DeltaBuilder::BuildRaw(*json, data);
  };
  const std::string damaged = "damaged delta update";
  const std::string header(kDeltaHeader);
  struct Case {
    const char* name;
    std::string file;
    std::string err;
    std::string from = "1.0.0";  // the running version
  };
  // Most cases break one rule and keep the others. In "an index length past the end" the index
  // starts at byte 14 of a 15-byte file, so a length of 2 exceeds the 1 byte left. In "data past
  // the end" an entry asks for 2 bytes where 1 follows. The case with "From" and "Version" names
  // the very versions asked for, so it would be accepted if key case were ignored; instead both
  // fields stay empty, as the message shows.
  const Case cases[] = {
      {"shorter than the header", header.substr(0, 12), "not a delta update"},
      {"another header", "qelo delta 2\n" + testkit::Uvarint(0), "not a delta update"},
      {"an index length past the end", header + testkit::Uvarint(2) + "x", damaged},
      {"an index length cut short", header + "\x80", damaged},
      {"an index length over 64 bits", header + std::string(10, '\xff'), damaged},
      {"an index that is not DEFLATE", header + testkit::Uvarint(3) + "abc", damaged},
      {"an index that is not JSON", DeltaBuilder::BuildRaw("{from:", ""), damaged},
      {"an index of two values", DeltaBuilder::BuildRaw(R"({"from":"1.0.0","version":"2.0.0"} {})", ""), damaged},
      {"an index over 16 MiB",
       DeltaBuilder::BuildRaw(R"({"from":"1.0.0","version":"2.0.0"})" + std::string(16 << 20, ' '), ""), damaged},
      {"an index for another start", index({}, "1.0.0").Build(), "the delta updates 1.0.0 to 2.0.0, not 1.0.1 to 2.0.0",
       "1.0.1"},
      {"keys of another letter case", DeltaBuilder::BuildRaw(R"({"From":"1.0.1","Version":"2.0.0"})", ""),
       "the delta updates  to , not 1.0.1 to 2.0.0", "1.0.1"},
      {"two entries with one path", withData(index({file("a"), file("a")}), "xx"), damaged},
      {"an empty element", withData(index({file("a//b")}), "x"), damaged},
      {"a dot element", withData(index({file("./a")}), "x"), damaged},
      {"a trailing slash", withData(index({file("a/")}), "x"), damaged},
      {"the folder itself", index({{.Path = ".", .Dir = true}}).Build(), damaged},
      {"no path", index({{.Dir = true}}).Build(), damaged},
      {"an absolute path", withData(index({file("/a")}), "x"), damaged},
      {"a path above", withData(index({file("a/../../b")}), "x"), damaged},
      {"a negative size", withData(index({{.Path = "a", .Size = -1, .Data = 1}}), "x"), damaged},
      {"a negative data length", index({{.Path = "a", .From = "a", .Data = -1}}).Build(), damaged},
      {"data past the end", withData(index({{.Path = "a", .Size = 1, .Data = 2}}), "x"), damaged},
      {"a folder with data", withData(index({{.Path = "d", .Dir = true, .Data = 1}}), "x"), damaged},
      {"a folder with a size", index({{.Path = "d", .Dir = true, .Size = 1}}).Build(), damaged},
      {"a folder with a link", index({{.Path = "d", .Dir = true, .Link = "x"}}).Build(), damaged},
      {"a folder with a source", index({{.Path = "d", .Dir = true, .From = "x"}}).Build(), damaged},
      {"a link with a size", index({{.Path = "l", .Link = "x", .Size = 1}}).Build(), damaged},
      {"a link with data", withData(index({{.Path = "l", .Link = "x", .Data = 1}}), "x"), damaged},
      {"a link with a source", index({{.Path = "l", .Link = "x", .From = "x"}}).Build(), damaged},
      {"a source above the bundle", index({{.Path = "a", .From = "../x"}}).Build(), damaged},
      {"a file from nothing", index({{.Path = "a", .Size = 0}}).Build(), damaged},
      {"data blocks short of the section", withData(index({file("a")}), "xx"), damaged},
      {"a link leading above the bundle", index({{.Path = "app/Contents/x", .Link = "../../.."}}).Build(),
       R"(delta update link "app/Contents/x" points outside the app)"},
      {"an absolute link", index({{.Path = "app/x", .Link = "/etc"}}).Build(),
       R"(delta update link "app/x" points outside the app)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Error err = apply(c.file, c.from);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Text(), c.err);
    // Since neu must be missing after each case, the next one starts clean without removing
    // anything.
    EXPECT_FALSE(base::fs::Exists(neu));
  }
}

// The largest index still accepted. Spaces after the value are valid JSON, so they fill it up
// without changing its meaning. It lists no entries, and the result is an empty folder.
TEST_F(Delta, IndexOfExactlySixteenMiB) {
  std::string json = R"({"from":"1.0.0","version":"2.0.0"})";
  json.resize(16 << 20, ' ');
  ASSERT_FALSE(apply(DeltaBuilder::BuildRaw(json, "")));
  EXPECT_TRUE(base::fs::Stat(neu).value_or({}).is_dir);
}

// The delta itself is valid, so the refusal comes from making the folder. The file already there
// must survive and no entry may be built beside it.
TEST_F(Delta, ExistingNewFolderIsLeftAlone) {
  ASSERT_FALSE(base::fs::Mkdir(neu, 0755));
  testkit::WriteTree(neu, "keep", "mine");
  DeltaBuilder b("1.0.0", "2.0.0");
  b.NewFile("X.app/a", "a");
  base::Error err = apply(b.Build());
  ASSERT_TRUE(err);
  EXPECT_TRUE(base::Is(err, base::fs::ErrExist)) << err.Text();
  EXPECT_EQ(read("keep"), "mine");
  EXPECT_FALSE(base::fs::Exists(base::fs::Join(neu, "X.app")));
}

// Faults that only building finds; what was written before stays for the caller to remove.
TEST_F(Delta, FilesThatComeOutWrong) {
  // Takes size and digest apart from the content, so either can be made wrong alone. Data follows
  // the real length of the block, which lets the file pass validation and reach applyFile.
  auto newFile = [](std::string_view content, int64_t size, std::string sha) {
    DeltaBuilder b("1.0.0", "2.0.0");
    std::string block = testkit::Deflate(content);
    deltaEntry e{.Path = "X.app/f", .Size = size, .SHA256 = std::move(sha), .Data = static_cast<int64_t>(block.size())};
    b.Add(std::move(e), block);
    return b.Build();
  };
  // Without a block the entry is a plain copy of its source; with one, the block is a patch
  // against it.
  auto fromOld = [](std::string from, int64_t size, std::string sha, std::string block = "") {
    DeltaBuilder b("1.0.0", "2.0.0");
    deltaEntry e{.Path = "X.app/f", .Size = size, .SHA256 = std::move(sha), .From = std::move(from),
                 .Data = static_cast<int64_t>(block.size())};
    b.Add(std::move(e), block);
    return b.Build();
  };
  const std::string sha = base::Sha256Hex("hello");
  std::string upper = sha;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string wrong = "the delta update made X.app/f wrong";
  struct Case {
    const char* name;
    std::string file;
    std::string err;  // empty: builds
  };
  // Where a length is at fault, the digest fits the content, so the digest cannot be what fails.
  // "hello!" overruns the limit of 5 and "hell" leaves 1 byte remaining. The 19-byte script copied
  // with size 3 is stopped by the limit as well. Damaged patches and wrong lengths share one
  // message, while a missing source, a folder as source or bad DEFLATE data keep their own errors.
  const Case cases[] = {
      {"a new file one byte longer than its size", newFile("hello!", 5, base::Sha256Hex("hello!")), wrong},
      {"a new file one byte shorter", newFile("hell", 5, base::Sha256Hex("hell")), wrong},
      {"a new file with another digest", newFile("hellp", 5, sha), wrong},
      {"a digest in upper case", newFile("hello", 5, upper), wrong},
      {"a new file that is not DEFLATE", [] {
         DeltaBuilder b("1.0.0", "2.0.0");
         // The low three bits of 0xff announce a last block of type 3, which DEFLATE does not
         // allow, so inflating fails before any output.
         b.Add({.Path = "X.app/f", .Size = 1, .Data = 3}, "\xff\xff\xff");
         return b.Build();
       }(),
       "flate: corrupt input: invalid block type"},
      {"a source that is a folder", fromOld("X.app/Contents", 0, base::Sha256Hex("")), "X.app/Contents is not a file"},
      {"a source that is missing", fromOld("X.app/none", 0, base::Sha256Hex("")),
       "openat X.app/none: no such file or directory"},
      {"a source through a link out of the bundle", fromOld("X.app/Contents/Resources/outside/etc", 0, ""),
       "openat X.app/Contents/Resources/outside/etc: path escapes from parent"},
      {"an empty patch for an empty file", fromOld("X.app/Contents/MacOS/run", 0, base::Sha256Hex(""),
                                                    testkit::PatchBlock({}, "", "")),
       ""},
      {"an empty patch for five bytes", fromOld("X.app/Contents/MacOS/run", 5, sha, testkit::PatchBlock({}, "", "")),
       wrong},
      {"a damaged patch", fromOld("X.app/Contents/MacOS/run", 5, sha, "\x80"), wrong},
      {"a copy of the wrong size", fromOld("X.app/Contents/MacOS/run", 3, base::Sha256Hex(kOldRun)), wrong},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A build that fails halfway leaves neu behind, and the next case would then stop at the
    // existing folder instead of its own fault.
    base::fs::RemoveAll(neu);
    base::Error err = apply(c.file);
    if (c.err.empty()) {
      EXPECT_FALSE(err) << err.Text();
    } else {
      ASSERT_TRUE(err);
      EXPECT_EQ(err.Text(), c.err);
    }
  }
}

// Collects what Patch writes and never fails, so an error in these tests comes from Patch or from
// a limitWriter put in front.
class StringWriter final : public Writer {
 public:
  base::Error Write(std::string_view p) override {
    out.append(p);
    return {};
  }
  std::string out;
};

// A triple holds a count of bytes to add to old ones, a count to copy from the extra bytes and a
// seek in the old file. A block starts with three varints, the number of triples, the length of
// the control stream and the length of the diff stream; the streams follow.
TEST(UpdatePatch, EdgeCases) {
  const std::string old = "abcdef";
  using testkit::PatchBlock;
  using testkit::Triple;
  using testkit::Uvarint;
  // A diff of zeros leaves old bytes as they are, so the output shows directly which part of
  // "abcdef" was read.
  const std::string zeros(4, '\0');
  struct Case {
    const char* name;
    std::string patch;
    int64_t newSize;
    std::string want;  // the output, when it applies
    bool damaged;
  };
  // For {3, 2, 0} with a diff of ones, "abc" becomes "bcd" and "XY" is copied behind it. A seek of
  // -2 puts the next add before the start, giving two zeros and then "ab". A seek counts from the
  // end of the add: after {1, 0, 2} the old position is 1 + 2 = 3, so the next byte is "d".
  // Replacing the first byte of a block with 2 claims a second triple that the control stream does
  // not hold.
  const Case cases[] = {
      {"no triples and nothing to make", PatchBlock({}, "", ""), 0, "", false},
      {"no triples for five bytes", PatchBlock({}, "", ""), 5, "", true},
      {"add and copy", PatchBlock({{3, 2, 0}}, std::string("\x01\x01\x01", 3), "XY"), 5, "bcdXY", false},
      {"a seek below the start reads zeros", PatchBlock({{0, 0, -2}, {4, 0, 0}}, zeros, ""), 4,
       std::string("\0\0ab", 4), false},
      {"adds past the old end read zeros", PatchBlock({{0, 0, 4}, {4, 0, 0}}, std::string("\x01\x01\x01\x01", 4), ""),
       4, std::string("fg\x01\x01", 4), false},
      {"seek, then add from the new place", PatchBlock({{1, 0, 2}, {1, 0, 0}}, std::string("\0\0", 2), ""), 2, "ad",
       false},
      {"bytes left over in the streams", PatchBlock({{1, 1, 0}}, std::string("\0\0\0", 3), "XYZ"), 2, "aX", false},
      {"more triples than bytes allow", PatchBlock({{0, 0, 0}, {0, 0, 0}}, "", ""), 0, "", true},
      {"an add past the new size", PatchBlock({{3, 0, 0}}, zeros, ""), 2, "", true},
      {"a copy past the new size", PatchBlock({{1, 2, 0}}, zeros, "XY"), 2, "", true},
      {"fewer bytes than the new size", PatchBlock({{2, 0, 0}}, zeros, ""), 3, "", true},
      {"the control stream ends early", PatchBlock({{2, 0, 0}}, zeros, "").replace(0, 1, Uvarint(2)), 3, "", true},
      {"the diff stream ends early", PatchBlock({{3, 0, 0}}, "\0", ""), 3, "", true},
      {"the extra stream ends early", PatchBlock({{0, 3, 0}}, "", "XY"), 3, "", true},
      {"a seek beyond 2^40", PatchBlock({{0, 0, (int64_t{1} << 40) + 1}}, "", ""), 0, "", true},
      {"a seek to 2^40", PatchBlock({{0, 0, int64_t{1} << 40}}, "", ""), 0, "", false},
      {"a seek below -2^40", PatchBlock({{0, 0, -(int64_t{1} << 40) - 1}}, "", ""), 0, "", true},
      {"a cut header", "\x80", 0, "", true},
      {"a control length past the end", Uvarint(0) + Uvarint(5) + Uvarint(0), 0, "", true},
      {"a diff length past the end", Uvarint(0) + Uvarint(0) + Uvarint(1), 0, "", true},
      {"a negative new size", PatchBlock({}, "", ""), -1, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StringWriter out;
    BytesReaderAt oldR(old), patchR(c.patch);
    base::Error err = Patch(out, c.newSize, oldR, static_cast<int64_t>(old.size()), patchR,
                            static_cast<int64_t>(c.patch.size()));
    if (c.damaged) {
      // Patch may have written some output before it met the fault, so out is not looked at for
      // damaged cases.
      EXPECT_TRUE(base::Is(err, errDamagedPatch)) << (err ? err.Text() : "applied");
      continue;
    }
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(out.out, c.want);
  }
}

TEST(UpdatePatch, LargeFilesAcrossWorkBuffers) {
  std::string old = randomBytes(300000, 3);
  std::string neu = old;
  // Changes 31 bytes, at offsets 0 to 299190, so there are differences in many work buffers, not
  // just the first.
  for (size_t i = 0; i < neu.size(); i += 9973) neu[i] ^= 0x5a;
  neu += randomBytes(70000, 4);
  std::string patch = testkit::MakePatch(old, neu);
  StringWriter out;
  BytesReaderAt oldR(old), patchR(patch);
  ASSERT_FALSE(Patch(out, static_cast<int64_t>(neu.size()), oldR, static_cast<int64_t>(old.size()), patchR,
                     static_cast<int64_t>(patch.size())));
  // Comparing inside EXPECT_TRUE keeps a failure from printing both strings of 370000 bytes.
  EXPECT_TRUE(out.out == neu);
}

TEST(UpdatePatch, OutputLimit) {
  StringWriter sink;
  limitWriter w(sink, 3);
  EXPECT_FALSE(w.Write("ab"));
  // One byte of room is left here. The write is refused whole instead of storing "c", which is why
  // the single "c" on the next line still fits.
  EXPECT_EQ(w.Write("cd"), errTooLong);  // nothing of it is written
  EXPECT_FALSE(w.Write("c"));
  EXPECT_EQ(sink.out, "abc");
  EXPECT_EQ(w.remaining(), 0);

  // A patch whose output outruns its writer stops with the writer's error.
  StringWriter out;
  limitWriter small(out, 2);
  std::string patch = testkit::PatchBlock({{0, 3, 0}}, "", "XYZ");
  BytesReaderAt oldR(""), patchR(patch);
  // The patch is valid for its size of 3, so the error must be the writer's own and not
  // errDamagedPatch. applyFile depends on telling these two from other errors.
  EXPECT_EQ(Patch(small, 3, oldR, 0, patchR, static_cast<int64_t>(patch.size())), errTooLong);
}

TEST(UpdatePatch, Varints) {
  struct Case {
    std::string bytes;
    size_t count;
    int want;             // bytes read, or -1
    uint64_t first = 0;
  };
  // Each byte carries seven bits, lowest first, and its top bit says that another follows: 0x80
  // 0x01 is 0 + (1 << 7) = 128. Nine bytes of 0xff fill 63 bits, so a tenth may add only the value
  // 1; with 2 the number needs a 65th bit and is refused. Ten bytes of 0x80 run past the longest
  // form allowed.
  const Case cases[] = {
      {std::string("\0", 1), 1, 1, 0},
      {"\x7f", 1, 1, 127},
      {"\x80\x01", 1, 2, 128},
      {std::string(9, '\xff') + "\x01", 1, 10, ~uint64_t{0}},
      {std::string(9, '\xff') + "\x02", 1, -1},
      {std::string(10, '\x80') + "\x01", 1, -1},
      {"\x80", 1, -1},
      {"", 1, -1},
      {"\x01\x02\x03", 3, 3, 1},
      {"\x01\x02", 3, -1},
  };
  for (const Case& c : cases) {
    uint64_t v[3] = {};
    uint64_t* dst[] = {&v[0], &v[1], &v[2]};
    // The span's length tells uvarints how many numbers to read. Two bytes for three numbers give
    // -1, not a partial count.
    int got = uvarints(c.bytes, std::span<uint64_t* const>(dst, c.count));
    EXPECT_EQ(got, c.want);
    if (got > 0) {
      EXPECT_EQ(v[0], c.first);
    }
  }
}

TEST(UpdateBundle, VersionFromInfoPlist) {
  base::Result<std::string> dir = base::fs::MkdirTemp("", "update-plist-*");
  ASSERT_TRUE(dir.ok());
  struct Case {
    const char* name;
    std::string plist;  // empty: no file
    std::string want;
    bool ok;
  };
  auto wrap = [](std::string body) {
    return "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict>" + body + "</dict></plist>";
  };
  // Text, character references and CDATA sections join into one value: "1.", "2" from &#50;, ".3"
  // and "&" give "1.2.3&". The key counts only in the outermost dict, so the 9 nested under Other
  // is passed over. A value that is not a string is an error, not converted.
  const Case cases[] = {
      {"the usual file", testkit::InfoPlist("2.0.0"), "2.0.0", true},
      {"escapes and sections",
       wrap("<!-- c --><key>CFBundleShortVersionString</key><string>1.&#50;<![CDATA[.3]]>&amp;</string>"), "1.2.3&",
       true},
      {"a nested key does not count",
       wrap("<key>Other</key><dict><key>CFBundleShortVersionString</key><string>9</string></dict>"
            "<key>CFBundleShortVersionString</key><string>3.0</string>"),
       "3.0", true},
      {"a value of another type", wrap("<key>CFBundleShortVersionString</key><integer>3</integer>"), "", false},
      {"no such key", wrap("<key>CFBundleVersion</key><string>3</string>"), "", false},
      {"not XML", "bplist00\x01\x02", "", false},
      {"no file", "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bundle = base::fs::Join(*dir, "X.app");
    // Without this the "no file" case would read the plist the case before it wrote.
    base::fs::RemoveAll(bundle);
    if (!c.plist.empty()) testkit::WriteTree(bundle, "Contents/Info.plist", c.plist);
    base::Result<std::string> got = BundleVersion(bundle);
    EXPECT_EQ(got.ok(), c.ok) << (got.ok() ? *got : got.error().Text());
    // got is read only when it holds a value, so a wrong outcome fails the check above instead of
    // reaching into an error.
    if (c.ok && got.ok()) {
      EXPECT_EQ(*got, c.want);
    }
  }
  base::fs::RemoveAll(*dir);
}

}  // namespace
}  // namespace update

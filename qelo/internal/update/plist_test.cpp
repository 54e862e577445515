// The bundle version from a binary property list, with the files built here
// byte by byte: "bplist00", the objects, the offset table, the trailer.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/fs.h"
#include "qelo/internal/update/testkit/testkit.h"
#include "qelo/internal/update/update_internal.h"

namespace update {
namespace {

constexpr std::string_view kKey = "CFBundleShortVersionString";

// Keeps the low size bytes: 258 in two bytes is 01 02. A size of 0 gives an empty string, which
// the case with references of no size relies on.
std::string bigEndian(uint64_t v, int size) {
  std::string out(static_cast<size_t>(size), '\0');
  for (int i = size - 1; i >= 0; i--, v >>= 8) out[static_cast<size_t>(i)] = static_cast<char>(v & 0xFF);
  return out;
}

// An object's first byte with its count; a count of 15 or more follows as an
// integer object of one byte.
std::string marker(uint8_t kind, size_t count) {
  // A low half of 15 is the sign that the count follows, so 15 itself already needs the long form.
  // The 26-character version key starts 5F 10 1A.
  if (count < 15) return std::string(1, static_cast<char>(kind << 4 | count));
  return std::string(1, static_cast<char>(kind << 4 | 0xF)) + "\x10" + bigEndian(count, 1);
}

std::string ascii(std::string_view s) { return marker(0x5, s.size()) + std::string(s); }

// The count is in 16-bit units, not bytes, as the reader expects.
std::string utf16(std::u16string_view s) {
  std::string out = marker(0x6, s.size());
  for (char16_t u : s) out += bigEndian(u, 2);
  return out;
}

std::string integer(uint8_t v) { return std::string("\x10", 1) + static_cast<char>(v); }

// A dictionary of (key, value) object numbers.
std::string dict(const std::vector<std::pair<int, int>>& entries, int refSize = 1) {
  std::string out = marker(0xD, entries.size());
  // All key references come before all value references: {1, 2}, {3, 4} is stored as 1 3 2 4.
  for (const auto& e : entries) out += bigEndian(static_cast<uint64_t>(e.first), refSize);
  for (const auto& e : entries) out += bigEndian(static_cast<uint64_t>(e.second), refSize);
  return out;
}

// The defaults describe a well-formed file; a case overrides just the field it is about.
struct Layout {
  int offsetSize = 1;
  int refSize = 1;
  uint64_t top = 0;
  int64_t tableShift = 0;  // moves the offset table's recorded place, to damage it
  int64_t countShift = 0;  // changes the recorded number of objects
};

std::string bplist(const std::vector<std::string>& objects, Layout l = {}) {
  std::string out = "bplist00";
  std::vector<uint64_t> offsets;
  for (const std::string& o : objects) {
    // Offsets count from the start of the file, so the first object is at 8, right after the
    // header.
    offsets.push_back(out.size());
    out += o;
  }
  uint64_t table = out.size();
  for (uint64_t off : offsets) out += bigEndian(off, l.offsetSize);
  // The trailer is 32 bytes: six zeros, the two sizes, then three eight-byte numbers for object
  // count, top object and table offset.
  out += std::string(6, '\0');
  out += static_cast<char>(l.offsetSize);
  out += static_cast<char>(l.refSize);
  out += bigEndian(static_cast<uint64_t>(static_cast<int64_t>(objects.size()) + l.countShift), 8);
  out += bigEndian(l.top, 8);
  out += bigEndian(static_cast<uint64_t>(static_cast<int64_t>(table) + l.tableShift), 8);
  return out;
}

// The usual file: object 0 the top dictionary, 1 the key, 2 the value.
std::string versionPlist(std::string value) {
  return bplist({dict({{1, 2}}), ascii(kKey), std::move(value)});
}

TEST(UpdateBundle, VersionFromBinaryInfoPlist) {
  base::Result<std::string> dir = base::fs::MkdirTemp("", "update-bplist-*");
  ASSERT_TRUE(dir.ok());
  const std::string bundle = base::fs::Join(*dir, "X.app");
  // BundleVersion puts the path before the binary reader's error. A file that is well formed but
  // has no text under the key gets the other message, holdsNone.
  const std::string damaged = base::fs::Join(bundle, "Contents/Info.plist") + ": damaged binary property list";
  const std::string holdsNone = base::fs::Join(bundle, "Contents/Info.plist") + " holds no " + std::string(kKey);
  std::vector<std::pair<int, int>> many;  // 16 entries: a count that needs its own integer
  std::vector<std::string> manyObjects = {""};
  for (int i = 0; i < 16; i++) {
    // Entry i uses objects 1 + 2i and 2 + 2i, so the wanted pair is 31 and 32, and the reader must
    // pass fifteen other keys first. The objects end at byte 188, so one-byte offsets still reach
    // them.
    many.push_back({1 + 2 * i, 2 + 2 * i});
    manyObjects.push_back(i == 15 ? ascii(kKey) : ascii("Key" + std::to_string(i)));
    manyObjects.push_back(ascii(i == 15 ? "4.5.6" : "x"));
  }
  // Object 0 was held open by an empty string until the entries were known.
  manyObjects[0] = dict(many);
  // The reference size is given twice, to dict for the stored references and to the layout for the
  // trailer, and the two must agree.
  std::string wideRefs = bplist({dict({{1, 2}}, 2), ascii(kKey), ascii("7.0")}, {.offsetSize = 2, .refSize = 2});
  std::string asciiByteAbove = versionPlist(ascii("2.0\xC3\xA9"));
  std::string pastTheObjects = versionPlist(ascii("2.0.0"));
  // The value, the last object before the three-byte offset table: 14
  // characters said, which run into the table.
  pastTheObjects[pastTheObjects.size() - 32 - 3 - 6] = '\x5E';

  struct Case {
    const char* name;
    std::string plist;
    std::string want;  // the version, or the error text
    bool ok;
  };
  // In the nested case, object 3 is the key of both dictionaries: the inner one, stored under
  // "Other", gives "9", the top one "3.0". A search that went down into values would return the
  // wrong text. The damage cases break one recorded number each where they use a shift: 40 puts
  // the table past the trailer, and 50 claims 53 objects where the table holds 3.
  const Case cases[] = {
      {"a text of ASCII", versionPlist(ascii("2.0.0")), "2.0.0", true},
      {"a text of UTF-16", versionPlist(utf16(u"2.0 \u03b2")), "2.0 \xce\xb2", true},
      {"a key of UTF-16", bplist({dict({{1, 2}}), utf16(u"CFBundleShortVersionString"), ascii("3.1")}), "3.1", true},
      {"a long text", versionPlist(ascii("1.2.3-beta.45+build.6789")), "1.2.3-beta.45+build.6789", true},
      {"sixteen entries", bplist(manyObjects), "4.5.6", true},
      {"two-byte offsets and references", wideRefs, "7.0", true},
      {"the top object last", bplist({ascii(kKey), ascii("8.0"), dict({{0, 1}})}, {.top = 2}), "8.0", true},
      {"a nested key does not count",
       bplist({dict({{1, 2}, {3, 4}}), ascii("Other"), dict({{3, 5}}), ascii(kKey), ascii("3.0"), ascii("9")}),
       "3.0", true},
      {"a value of another type", versionPlist(integer(3)), holdsNone, false},
      {"no such key", bplist({dict({{1, 2}}), ascii("CFBundleVersion"), ascii("3")}), holdsNone, false},
      {"a top object that is no dictionary", bplist({ascii(kKey)}), holdsNone, false},
      {"only the header", "bplist00", damaged, false},
      {"references of no size", bplist({dict({{1, 2}}), ascii(kKey), ascii("1")}, {.refSize = 0}), damaged, false},
      {"an offset table past the trailer", bplist({dict({{1, 2}}), ascii(kKey), ascii("1")}, {.tableShift = 40}),
       damaged, false},
      {"more objects than the table holds", bplist({dict({{1, 2}}), ascii(kKey), ascii("1")}, {.countShift = 50}),
       damaged, false},
      {"a top object past the last", bplist({dict({{1, 2}}), ascii(kKey), ascii("1")}, {.top = 3}), damaged, false},
      {"a reference past the last object", bplist({dict({{1, 7}}), ascii(kKey), ascii("1")}), damaged, false},
      {"a text running past the objects", pastTheObjects, damaged, false},
      {"a byte above ASCII in an ASCII text", asciiByteAbove, damaged, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without the bundle of the one before.
    base::fs::RemoveAll(bundle);
    testkit::WriteTree(bundle, "Contents/Info.plist", c.plist);
    base::Result<std::string> got = BundleVersion(bundle);
    // This must stop the test on a mismatch, because the next line takes the value or the error
    // according to c.ok.
    ASSERT_EQ(got.ok(), c.ok) << (got.ok() ? *got : got.error().Text());
    EXPECT_EQ(c.ok ? *got : got.error().Text(), c.want);
  }
  base::fs::RemoveAll(*dir);
}

}  // namespace
}  // namespace update

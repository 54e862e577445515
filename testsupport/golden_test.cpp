/*
 * Checks that a picture is compared with a stored PNG as promised: what counts as a match, what
 * the failure text says and which files a failure leaves. The GoldenFiles tests mostly call
 * matchGolden with paths in a temporary folder, where goldens can be written and replaced freely.
 * The Golden tests use MatchesGolden and MatchesPicture, which choose their folders themselves.
 * Expected positions and colours follow from the formulas in pattern().
 */
#include "testsupport/golden.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "base/fs.h"
#include "base/random.h"
#include "testsupport/golden_internal.h"
#include "testsupport/png.h"
#include "testsupport/scoped_env.h"
#include "testsupport/source_file.h"

namespace testsupport {
namespace {

using ::testing::HasSubstr;

// A 16 × 8 picture with every kind of pixel a golden meets: opaque colours,
// translucent ones, and fully transparent ones that still carry colour.
RGBAImage pattern() {
  RGBAImage img{16, 8, std::vector<uint8_t>(16 * 8 * 4)};
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 16; ++x) {
      // Pixel i lies at (i % 16, i / 16), and its bytes start at i * 4. Pixel 70 is thus (6, 4),
      // with the bytes 96, 128, 207 and alpha 102.
      uint8_t* p = &img.Pix[(y * 16 + x) * 4];
      p[0] = uint8_t(x * 16), p[1] = uint8_t(y * 32), p[2] = uint8_t(255 - x * 8), p[3] = uint8_t(y < 4 ? 255 : x * 17);
    }
  }
  return img;
}

class GoldenFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    base::Result<std::string> dir = base::fs::MkdirTemp(base::fs::TempDir(), "golden-*");
    ASSERT_TRUE(dir.ok()) << dir.error().Text();
    dir_ = *dir;
  }
  void TearDown() override { base::fs::RemoveAll(dir_); }

  std::string path(const std::string& name) const { return base::fs::Join(dir_, name); }

  std::string dir_;
};

TEST_F(GoldenFiles, PNGRoundTripKeepsEveryByte) {
  // The fixed seed repeats the same bytes on every run. Random colours under low alpha would come
  // back changed if either direction premultiplied them.
  base::Rand rnd(5);
  RGBAImage img{7, 5, std::vector<uint8_t>(7 * 5 * 4)};
  for (uint8_t& b : img.Pix) b = uint8_t(rnd.Intn(256));
  for (RGBAImage want : {img, pattern()}) {
    ASSERT_FALSE(WritePNG(path("a.png"), want));
    base::Result<RGBAImage> got = ReadPNG(path("a.png"));
    ASSERT_TRUE(got.ok()) << got.error().Text();
    EXPECT_EQ(got->W, want.W);
    EXPECT_EQ(got->H, want.H);
    EXPECT_EQ(got->Pix, want.Pix);
  }
}

// Read errors are checked by their prefix, since the rest is not worded here. The 0x3 image is
// refused even though its empty buffer agrees with 0 × 3 × 4 bytes.
TEST_F(GoldenFiles, PNGErrors) {
  ASSERT_FALSE(base::fs::WriteFile(path("text.png"), "not a picture", 0644));
  EXPECT_THAT(ReadPNG(path("text.png")).error().Text(), HasSubstr("read " + path("text.png") + ": "));
  EXPECT_THAT(ReadPNG(path("missing.png")).error().Text(), HasSubstr("read " + path("missing.png") + ": "));
  EXPECT_EQ(WritePNG(path("short.png"), {2, 2, std::vector<uint8_t>(15)}).Text(),
            "write " + path("short.png") + ": a 2x2 image needs 16 bytes, not 15");
  EXPECT_EQ(WritePNG(path("empty.png"), {0, 3, {}}).Text(), "write " + path("empty.png") + ": a 0x3 image needs 0 bytes, not 0");
}

// MaxDiff is inclusive: at 2, a change of 2 passes and one of 3 counts. Pixels then counts how
// many such pixels may remain. Of two equal differences, as at pixels 70 and 71, the message names
// the first, (6, 4).
TEST_F(GoldenFiles, Tolerance) {
  // Changes to the pattern: (pixel index, channel, amount added).
  struct Change {
    int pixel, channel, by;
  };
  struct Case {
    std::string name;
    std::vector<Change> changes;
    GoldenTolerance tolerance;
    std::string failure;  // empty: matches
  } cases[] = {
      {"identical", {}, {}, ""},
      {"within the channel difference", {{3, 0, 2}, {40, 3, -2}}, {.MaxDiff = 2}, ""},
      {"one pixel beyond", {{3, 0, 3}}, {.MaxDiff = 2}, "1 pixels differ from golden " "G by more than 2 (0 allowed); the largest difference is 3 at (3, 0)"},
      {"one pixel beyond, one allowed", {{3, 0, 3}}, {.MaxDiff = 2, .Pixels = 1}, ""},
      {"alpha counts too", {{70, 3, 1}, {71, 3, 1}}, {.MaxDiff = 0, .Pixels = 1},
       "2 pixels differ from golden G by more than 0 (1 allowed); the largest difference is 1 at (6, 4)"},
  };
  for (const auto& c : cases) {
    std::string golden = path("g.png"), failures = path("out");
    ASSERT_FALSE(WritePNG(golden, pattern()));
    RGBAImage actual = pattern();
    // The sums must stay within a byte, as these do: 48 + 3 = 51 and 255 - 2 = 253. A wrap from
    // 255 to 0 would be a difference of 255.
    for (const Change& ch : c.changes) actual.Pix[ch.pixel * 4 + ch.channel] += ch.by;
    ::testing::AssertionResult r = matchGolden(actual, golden, failures, c.tolerance, false);
    if (c.failure.empty()) {
      EXPECT_TRUE(r) << c.name << ": " << r.message();
      EXPECT_FALSE(base::fs::Exists(base::fs::Join(failures, "g-actual.png"))) << c.name;
      continue;
    }
    std::string want = c.failure;
    // This replaces the first capital G, so no case may have one before the placeholder.
    want.replace(want.find("G"), 1, golden);
    EXPECT_FALSE(r) << c.name;
    EXPECT_EQ(r.message(), want + "; actual: " + failures + "/g-actual.png, diff: " + failures + "/g-diff.png") << c.name;
    base::Result<RGBAImage> kept = ReadPNG(base::fs::Join(failures, "g-actual.png"));
    ASSERT_TRUE(kept.ok()) << c.name;
    EXPECT_EQ(kept->Pix, actual.Pix) << c.name;
    // The next case may match, and then it expects no g-actual.png in this same folder.
    base::fs::RemoveAll(failures);
  }
}

// The failure folder is dir_ itself, so the diff lands beside g.png. Red marks a pixel beyond the
// tolerance and yellow one within it; an unchanged pixel is darkened to a third, so (112, 0, 199)
// becomes (37, 0, 66).
TEST_F(GoldenFiles, DiffMarksPixelsBeyondAndWithinTheTolerance) {
  ASSERT_FALSE(WritePNG(path("g.png"), pattern()));
  RGBAImage actual = pattern();
  actual.Pix[5 * 4 + 1] += 9;   // beyond
  actual.Pix[6 * 4 + 2] += 1;   // within
  EXPECT_FALSE(matchGolden(actual, path("g.png"), dir_, {.MaxDiff = 1}, false));
  base::Result<RGBAImage> diff = ReadPNG(path("g-diff.png"));
  ASSERT_TRUE(diff.ok()) << diff.error().Text();
  auto at = [&](int i) { return std::vector<uint8_t>(diff->Pix.begin() + i * 4, diff->Pix.begin() + i * 4 + 4); };
  EXPECT_EQ(at(5), (std::vector<uint8_t>{255, 0, 0, 255}));
  EXPECT_EQ(at(6), (std::vector<uint8_t>{255, 255, 0, 255}));
  EXPECT_EQ(at(7), (std::vector<uint8_t>{112 / 3, 0, 199 / 3, 255}));
}

// These failures come from the golden's absence or from sizes, not from pixel differences. With
// update false, the absent golden must stay absent.
TEST_F(GoldenFiles, MissingOrResizedGolden) {
  RGBAImage small{2, 2, std::vector<uint8_t>(16, 7)};
  ::testing::AssertionResult missing = matchGolden(pattern(), path("g.png"), path("out"), {}, false);
  EXPECT_FALSE(missing);
  EXPECT_THAT(missing.message(), HasSubstr("no golden: read " + path("g.png")));
  EXPECT_THAT(missing.message(), HasSubstr("; set ORVANTA_UPDATE_GOLDENS=1 to write it; actual: " + path("out/g-actual.png")));
  EXPECT_FALSE(base::fs::Exists(path("g.png")));

  ASSERT_FALSE(WritePNG(path("g.png"), small));
  ::testing::AssertionResult resized = matchGolden(pattern(), path("g.png"), path("out"), {}, false);
  EXPECT_EQ(std::string(resized.message()),
            "the image is 16x8, golden " + path("g.png") + " is 2x2; actual: " + path("out/g-actual.png"));

  ::testing::AssertionResult broken = matchGolden({2, 2, std::vector<uint8_t>(3)}, path("g.png"), path("out"), {}, false);
  EXPECT_EQ(std::string(broken.message()), "the actual 2x2 image holds 3 bytes instead of 16");
}

TEST_F(GoldenFiles, UpdateWritesOnlyWhatDoesNotMatch) {
  std::string golden = path("testdata/sub/g.png");
  EXPECT_TRUE(matchGolden(pattern(), golden, path("out"), {}, true));
  base::Result<RGBAImage> written = ReadPNG(golden);
  ASSERT_TRUE(written.ok()) << written.error().Text();
  EXPECT_EQ(written->Pix, pattern().Pix);

  // The first byte starts at 0. At 1 it is within MaxDiff, so the file stays as it is; at 6 it is
  // beyond, so the golden is rewritten and the check still passes.
  RGBAImage near = pattern();
  near.Pix[0] += 1;
  EXPECT_TRUE(matchGolden(near, golden, path("out"), {.MaxDiff = 1}, true));
  EXPECT_EQ(ReadPNG(golden)->Pix, pattern().Pix) << "a match within the tolerance is left alone";

  near.Pix[0] += 5;
  EXPECT_TRUE(matchGolden(near, golden, path("out"), {.MaxDiff = 1}, true));
  EXPECT_EQ(ReadPNG(golden)->Pix, near.Pix);
  EXPECT_FALSE(base::fs::Exists(path("out")));
}

// This needs golden_pattern.png stored in testdata, so a change to pattern() means renewing that
// file. The variable is overridden because an updating run would write no_such_golden.png instead
// of failing.
TEST(Golden, FindsTheCallersTestdata) {
  ScopedEnv env("ORVANTA_UPDATE_GOLDENS", nullptr);
  EXPECT_TRUE(MatchesGolden(pattern(), "golden_pattern.png", {}));
  ::testing::AssertionResult missing = MatchesGolden(pattern(), "no_such_golden.png", {});
  EXPECT_FALSE(missing);
  EXPECT_THAT(missing.message(), HasSubstr("testsupport/testdata/no_such_golden.png"));
  EXPECT_THAT(missing.message(), HasSubstr("golden-failures/testsupport/no_such_golden-actual.png"));
  EXPECT_FALSE(base::fs::Exists(base::fs::Join(base::fs::Dir(SourceFile(__FILE__)), "testdata/no_such_golden.png")));
}

// The picture is dumped whether or not the check passes, so the name without a golden must be
// readable too.
TEST_F(GoldenFiles, ADumpFolderGetsEveryCheckedScreen) {
  ScopedEnv update("ORVANTA_UPDATE_GOLDENS", nullptr);
  ScopedEnv dump("QELO_STANDIN_DUMP", dir_.c_str());
  EXPECT_TRUE(MatchesGolden(pattern(), "golden_pattern.png", {}));
  EXPECT_FALSE(MatchesGolden(pattern(), "no_such_golden.png", {}));
  for (const char* name : {"golden_pattern.png", "no_such_golden.png"}) {
    base::Result<RGBAImage> got = ReadPNG(path(name));
    ASSERT_TRUE(got.ok()) << name;
    EXPECT_EQ(got->Pix, pattern().Pix) << name;
  }
}

// Red of pixel 9 is off by 7, which MaxDiff 7 accepts and MaxDiff 2 does not. The slash in
// pictures/far makes a subfolder, leaving far as the stem.
TEST(Golden, PicturesKeepAllThreeOnFailure) {
  RGBAImage other = pattern();
  other.Pix[9 * 4] += 7;
  EXPECT_TRUE(MatchesPicture(pattern(), pattern(), "same", {}));
  EXPECT_TRUE(MatchesPicture(other, pattern(), "near", {.MaxDiff = 7}));
  EXPECT_FALSE(MatchesPicture(RGBAImage{2, 2, std::vector<uint8_t>(16)}, pattern(), "sizes", {}));

  ::testing::AssertionResult r = MatchesPicture(other, pattern(), "pictures/far", {.MaxDiff = 2});
  ASSERT_FALSE(r);
  std::string message = r.message();
  EXPECT_THAT(message, HasSubstr("1 pixels of pictures/far differ by more than 2 (0 allowed); the largest "
                                 "difference is 7 at (9, 0)"));
  // "...; actual: A, diff: D, expected: E"
  auto kept = [&](const std::string& key) {
    // The colon in the search keeps the key diff from matching the word "difference" earlier in
    // the text. A value ends at the next comma or, for the last key, at the end of the message.
    size_t at = message.find(key + ": ");
    if (at == std::string::npos) return std::string();
    std::string rest = message.substr(at + key.size() + 2);
    return rest.substr(0, rest.find(','));
  };
  for (auto [key, file] : {std::pair{"actual", "far-actual.png"}, {"diff", "far-diff.png"}, {"expected", "far-expected.png"}}) {
    std::string path = kept(key);
    EXPECT_THAT(path, ::testing::EndsWith("golden-failures/testsupport/pictures/" + std::string(file)));
    EXPECT_TRUE(base::fs::Exists(path)) << path;
  }
  EXPECT_EQ(ReadPNG(kept("expected"))->Pix, pattern().Pix);
  EXPECT_EQ(ReadPNG(kept("actual"))->Pix, other.Pix);
}

}  // namespace
}  // namespace testsupport

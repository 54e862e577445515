/*
 * Checks a rendered picture against a stored PNG or against a second picture. Both ways count the
 * pixels beyond the tolerance with compare, pass if the count is within the allowance, and
 * otherwise leave PNG files behind and name them in the failure message. MatchesGolden derives its
 * paths from the calling source file and leaves the work to matchGolden, which may also write the
 * golden; MatchesPicture works on two pictures in memory and writes only failure files. Sizes are
 * checked first, since the pixel loops index both buffers by the actual picture's layout.
 */
#include "testsupport/golden.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/format.h"
#include "base/fs.h"
#include "testsupport/golden_internal.h"
#include "testsupport/source_file.h"

namespace testsupport {

namespace {

// The largest difference of the four channels, alpha included: (10, 20, 30, 255) against (12, 20,
// 25, 255) gives 5.
int channelDiff(const uint8_t* a, const uint8_t* b) {
  int d = 0;
  for (int c = 0; c < 4; ++c) d = std::max(d, std::abs(int(a[c]) - int(b[c])));
  return d;
}

struct Comparison {
  int64_t over = 0;  // pixels beyond the tolerance
  int worst = 0;
  int worstX = 0, worstY = 0;
};

// Both pictures must have the same size, with rows packed at four bytes a pixel.
Comparison compare(const RGBAImage& actual, const RGBAImage& golden, int maxDiff) {
  Comparison c;
  for (int y = 0; y < actual.H; ++y) {
    for (int x = 0; x < actual.W; ++x) {
      // In a picture 10 wide, pixel (3, 2) starts at (2 * 10 + 3) * 4 = 92. The cast keeps the
      // product out of int.
      size_t i = (size_t(y) * actual.W + x) * 4;
      int d = channelDiff(&actual.Pix[i], &golden.Pix[i]);
      if (d > maxDiff) ++c.over;
      // Tracked for pixels within the tolerance too; on a tie the first in reading order is kept.
      if (d > c.worst) c.worst = d, c.worstX = x, c.worstY = y;
    }
  }
  return c;
}

// Red where a pixel is beyond the tolerance, yellow where it differs within
// it, and elsewhere the golden dimmed to a third, for orientation.
RGBAImage diffImage(const RGBAImage& actual, const RGBAImage& golden, int maxDiff) {
  RGBAImage out{actual.W, actual.H, std::vector<uint8_t>(actual.Pix.size())};
  for (size_t i = 0; i < out.Pix.size(); i += 4) {
    int d = channelDiff(&actual.Pix[i], &golden.Pix[i]);
    uint8_t* p = &out.Pix[i];
    if (d > maxDiff) {
      p[0] = 255, p[1] = 0, p[2] = 0;
    } else if (d > 0) {
      p[0] = 255, p[1] = 255, p[2] = 0;
    } else {
      // The colour is weighted by the golden's alpha because the output is opaque: 200 at alpha
      // 255 becomes 66, and a fully transparent pixel becomes black.
      for (int c = 0; c < 3; ++c) p[c] = uint8_t(golden.Pix[i + c] * golden.Pix[i + 3] / 255 / 3);
    }
    p[3] = 255;
  }
  return out;
}

std::string stemOf(const std::string& goldenPath) {
  std::string base = base::fs::Base(goldenPath);
  // "icons/badge.png" gives "badge"; another extension stays in the stem.
  return base::fs::Ext(base) == ".png" ? base.substr(0, base.size() - 4) : base;
}

// Writes the pictures a failure leaves behind and names them for the message.
std::string keep(const std::string& dir, const std::string& stem, const RGBAImage& actual, const RGBAImage* diff) {
  // A failed write becomes part of the returned text instead of replacing the mismatch being
  // reported. diff is null when there is no golden of equal size to compare with.
  if (base::Error err = base::fs::MkdirAll(dir, 0755)) return base::Sprintf("; keeping the actual image failed: %v", err);
  std::string actualPath = base::fs::Join(dir, stem + "-actual.png");
  if (base::Error err = WritePNG(actualPath, actual)) return base::Sprintf("; keeping the actual image failed: %v", err);
  std::string note = "; actual: " + actualPath;
  if (diff) {
    std::string diffPath = base::fs::Join(dir, stem + "-diff.png");
    if (base::Error err = WritePNG(diffPath, *diff)) return note + base::Sprintf("; writing the diff failed: %v", err);
    note += ", diff: " + diffPath;
  }
  return note;
}

::testing::AssertionResult writeGolden(const std::string& goldenPath, const RGBAImage& actual) {
  // The first golden of a package may need its folder created.
  base::Error err = base::fs::MkdirAll(base::fs::Dir(goldenPath), 0755);
  if (!err) err = WritePNG(goldenPath, actual);
  if (err) return ::testing::AssertionFailure() << "updating golden failed: " << err.Text();
  std::fprintf(stderr, "golden: wrote %s\n", goldenPath.c_str());
  return ::testing::AssertionSuccess();
}

}  // namespace

::testing::AssertionResult matchGolden(const RGBAImage& actual, const std::string& goldenPath,
                                       const std::string& failureDir, GoldenTolerance tolerance, bool update) {
  // Widened before multiplying so large sizes do not overflow; a side of zero or less gives 0 and
  // is rejected. This comes before any update, so a malformed picture is not written as a golden.
  uint64_t want = actual.W > 0 && actual.H > 0 ? uint64_t(actual.W) * uint64_t(actual.H) * 4 : 0;
  if (want == 0 || actual.Pix.size() != want) {
    return ::testing::AssertionFailure() << base::Sprintf("the actual %dx%d image holds %d bytes instead of %d",
                                                          actual.W, actual.H, actual.Pix.size(), want);
  }
  std::string stem = stemOf(goldenPath);
  base::Result<RGBAImage> golden = ReadPNG(goldenPath);
  // Any read error lands here, so an update also replaces a golden that exists but cannot be read.
  if (!golden.ok()) {
    if (update) return writeGolden(goldenPath, actual);
    return ::testing::AssertionFailure() << "no golden: " << golden.error().Text()
                                         << "; set ORVANTA_UPDATE_GOLDENS=1 to write it"
                                         << keep(failureDir, stem, actual, nullptr);
  }
  // Has to precede compare, which would index the golden with the wrong width; no diff picture can
  // be made here.
  if (golden->W != actual.W || golden->H != actual.H) {
    if (update) return writeGolden(goldenPath, actual);
    return ::testing::AssertionFailure() << base::Sprintf("the image is %dx%d, golden %s is %dx%d", actual.W,
                                                          actual.H, goldenPath, golden->W, golden->H)
                                         << keep(failureDir, stem, actual, nullptr);
  }
  Comparison c = compare(actual, *golden, tolerance.MaxDiff);
  // The allowance is inclusive: with Pixels at 3, three pixels over pass and four fail. A golden
  // that still matches within tolerance is left untouched even when updating.
  if (c.over <= tolerance.Pixels) return ::testing::AssertionSuccess();
  if (update) return writeGolden(goldenPath, actual);
  RGBAImage diff = diffImage(actual, *golden, tolerance.MaxDiff);
  return ::testing::AssertionFailure()
         << base::Sprintf("%d pixels differ from golden %s by more than %d (%d allowed); the largest difference is %d "
                          "at (%d, %d)",
                          c.over, goldenPath, tolerance.MaxDiff, tolerance.Pixels, c.worst, c.worstX, c.worstY)
         << keep(failureDir, stem, actual, &diff);
}

namespace {

std::string failuresOf(const std::source_location& caller, std::string_view name) {
  std::string package = base::fs::Dir(SourceFile(caller.file_name()));
  base::Result<std::string> rel = base::fs::Rel(ORVANTA_SOURCE_DIR, package);
  // Repeats the package's place in the source tree and the folder part of the name, so equal names
  // do not overwrite each other: "dark/badge" checked from ui/ goes to golden-failures/ui/dark. If
  // no relative path can be formed, the package's last folder name stands in.
  return base::fs::Join(ORVANTA_BINARY_DIR, "golden-failures", rel.ok() ? *rel : base::fs::Base(package),
                        base::fs::Dir(name));
}

}  // namespace

::testing::AssertionResult MatchesPicture(const RGBAImage& actual, const RGBAImage& expected, std::string_view name,
                                          GoldenTolerance tolerance, std::source_location caller) {
  // A size mismatch returns before any picture is written.
  if (actual.W != expected.W || actual.H != expected.H || actual.Pix.size() != expected.Pix.size()) {
    return ::testing::AssertionFailure() << base::Sprintf("the image is %dx%d, the expected one %dx%d", actual.W,
                                                          actual.H, expected.W, expected.H);
  }
  Comparison c = compare(actual, expected, tolerance.MaxDiff);
  if (c.over <= tolerance.Pixels) return ::testing::AssertionSuccess();
  // The name is used as given, without the extension removal of stemOf, so "badge" leads to
  // badge-actual.png.
  std::string dir = failuresOf(caller, name), stem = base::fs::Base(std::string(name));
  RGBAImage diff = diffImage(actual, expected, tolerance.MaxDiff);
  std::string note = keep(dir, stem, actual, &diff);
  std::string expectedPath = base::fs::Join(dir, stem + "-expected.png");
  // Written after keep, which creates the folder. A failure here only adds to the note.
  if (base::Error err = WritePNG(expectedPath, expected)) {
    note += base::Sprintf("; keeping the expected image failed: %v", err);
  } else {
    note += ", expected: " + expectedPath;
  }
  return ::testing::AssertionFailure()
         << base::Sprintf("%d pixels of %s differ by more than %d (%d allowed); the largest difference is %d at (%d, %d)",
                          c.over, std::string(name), tolerance.MaxDiff, tolerance.Pixels, c.worst, c.worstX, c.worstY)
         << note;
}

::testing::AssertionResult MatchesGolden(const RGBAImage& actual, std::string_view name, GoldenTolerance tolerance,
                                         std::source_location caller) {
  std::string package = base::fs::Dir(SourceFile(caller.file_name()));
  std::string failureDir = failuresOf(caller, name);
  // Screens drawn on the headless host go where the stand-in writes its
  // windows' frames, so that one variable gathers every screen of a run.
  const char* dump = std::getenv("QELO_STANDIN_DUMP");
  // Happens before the comparison, so passing screens are gathered too. Names with a folder part
  // are skipped, and a failed write does not affect the check.
  if (dump && *dump && name.find('/') == std::string_view::npos) {
    (void)WritePNG(base::fs::Join(dump, std::string(name)), actual);
  }
  const char* update = std::getenv("ORVANTA_UPDATE_GOLDENS");
  // The null test comes first because a string_view must not be built from an unset variable. Only
  // the exact value "1" turns updating on.
  return matchGolden(actual, base::fs::Join(package, "testdata", name), failureDir, tolerance,
                     update && std::string_view(update) == "1");
}

}  // namespace testsupport

// Golden-image checks: a rendered picture is compared with a PNG kept in the
// testdata/ folder beside the calling test file.
//
//   testsupport::RGBAImage img = renderBadge();   // un-premultiplied RGBA
//   EXPECT_TRUE(testsupport::MatchesGolden(img, "badge.png", {.MaxDiff = 2, .Pixels = 0}));
//
// A failure tells how many pixels are off and by how much, and writes the
// actual picture and a diff picture (red: beyond the tolerance, yellow: within
// it) under golden-failures/ in the build folder, naming both files.
// Golden files are written only when the environment has
// ORVANTA_UPDATE_GOLDENS=1: then a missing or mismatching golden is written
// from the actual picture and the check passes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <source_location>
#include <string_view>

#include "testsupport/png.h"

namespace testsupport {

struct GoldenTolerance {
  // The largest difference of any channel at which a pixel still matches.
  int MaxDiff = 0;
  // How many pixels may differ by more than MaxDiff.
  int64_t Pixels = 0;
};

::testing::AssertionResult MatchesGolden(const RGBAImage& actual, std::string_view name, GoldenTolerance tolerance,
                                         std::source_location caller = std::source_location::current());

// The same check between two pictures made by the test, such as one scene
// drawn by two renderers. A failure writes <name>-actual.png,
// <name>-expected.png and <name>-diff.png under golden-failures/.
::testing::AssertionResult MatchesPicture(const RGBAImage& actual, const RGBAImage& expected, std::string_view name,
                                          GoldenTolerance tolerance,
                                          std::source_location caller = std::source_location::current());

}  // namespace testsupport

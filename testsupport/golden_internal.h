// The golden check with its paths and update switch spelled out, for its tests.
#pragma once

#include <string>

#include "testsupport/golden.h"

namespace testsupport {

// Compares with the PNG at goldenPath; failures leave <stem>-actual.png and
// <stem>-diff.png in failureDir, stem being the golden's file name without ".png".
::testing::AssertionResult matchGolden(const RGBAImage& actual, const std::string& goldenPath,
                                       const std::string& failureDir, GoldenTolerance tolerance, bool update);

}  // namespace testsupport

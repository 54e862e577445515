// Death tests that re-run the test binary for their child instead of forking
// a process whose other threads (the loop's tasks, the system's workers, a
// sanitizer's) may hold locks the child would then wait on for ever.
//
//   const bool threadsafe = testsupport::UseThreadsafeDeathTests();   // at namespace scope
#pragma once

#include <gtest/gtest.h>

namespace testsupport {

// gtest gives its flags their defaults after the statics of the test files
// have run, so setting the style there does nothing: it is set as the tests
// start instead.
inline bool UseThreadsafeDeathTests() {
  struct threadsafe final : testing::Environment {
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
  };
  static const bool added = (testing::AddGlobalTestEnvironment(new threadsafe), true);
  return added;
}

}  // namespace testsupport

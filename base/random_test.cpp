/*
 * Checks that Rand repeats a seeded sequence, keeps its ranges, panics on bad bounds and can be
 * shared by several tasks.
 */
#include "base/random.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/task.h"

namespace base {
namespace {

TEST(RandTest, TheSameSeedGivesTheSameSequence) {
  Rand a(42), b(42), c(43);
  bool differs = false;
  for (int i = 0; i < 100; i++) {
    int64_t va = a.Int63();
    EXPECT_EQ(va, b.Int63());
    // One differing draw is enough, since two sequences may agree at some position.
    differs |= va != c.Int63();
  }
  EXPECT_TRUE(differs);
}

TEST(RandTest, ValuesStayInTheirRangesAndCoverThem) {
  Rand r(7);
  std::vector<int> hits(10, 0);
  double lowest = 1, highest = 0;
  for (int i = 0; i < 10000; i++) {
    double f = r.Float64();
    ASSERT_GE(f, 0.0);
    ASSERT_LT(f, 1.0);
    lowest = std::min(lowest, f);
    highest = std::max(highest, f);
    int n = r.Intn(10);
    ASSERT_GE(n, 0);
    ASSERT_LT(n, 10);
    hits[n]++;
    ASSERT_GE(r.Int63(), 0);
    ASSERT_EQ(r.Int63n(1), 0);
  }
  // The spread around 1000 is about 30, so 800 leaves ample room, and the fixed seed repeats the
  // same counts every run.
  for (int h : hits) EXPECT_GT(h, 800);  // about 1000 each
  EXPECT_LT(lowest, 0.01);
  EXPECT_GT(highest, 0.99);
}

TEST(RandTest, NonPositiveBoundsPanic) {
  Rand r(1);
  EXPECT_THROW(r.Intn(0), PanicError);
  EXPECT_THROW(r.Int63n(-5), PanicError);
}

TEST(RandTest, ASourceIsSafeToShareBetweenTasks) {
  Rand& r = GlobalRand();
  WaitGroup wg;
  for (int t = 0; t < 4; t++) {
    wg.Go([&r] {
      for (int i = 0; i < 1000; i++) r.Float64();
    });
  }
  // The bound turns a deadlock into a failed test.
  EXPECT_TRUE(wg.WaitFor(10 * Second));
}

}  // namespace
}  // namespace base

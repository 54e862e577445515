/*
 * Pins the default timings field by field and checks that a scoped override ends with its scope.
 * The first test reads a default-constructed Timings directly, while the second goes through
 * timings(), the record the running code consults, and so needs that record to hold the defaults
 * when it starts.
 */
#include "pkg/agentcore/timings.h"

#include <gtest/gtest.h>

namespace agentcore {
namespace {

TEST(Timings, DefaultsAreTheAgentsRealValues) {
  const Timings t;
  struct Case {
    const char* name;
    base::Duration got;
    base::Duration want;
  } cases[] = {
      {"backoff start", t.backoffInitial, 2 * base::Second},
      {"backoff maximum", t.reconnectDelayMax, 180 * base::Second},
      {"printer refresh", t.printerRefresh, 60 * base::Second},
      {"log rounding", t.delayLogRounding, base::Second},
      {"cloud API request", t.cloudAPITimeout, 30 * base::Second},
      {"dial", t.wsDialTimeout, 10 * base::Second},
      {"read window", t.wsReadWindow, 75 * base::Second},
      {"write", t.wsWriteTimeout, 10 * base::Second},
      {"ping frames", t.wsPingInterval, 25 * base::Second},
      {"agent pings", t.wsAppPingInterval, 30 * base::Second},
      {"token refresh margin", t.tokenRefreshMargin, 5 * base::Minute},
      {"probe interval", t.networkProbeInterval, 15 * base::Second},
      {"probe limit", t.networkProbeTimeout, 5 * base::Second},
      {"probe connect", t.networkConnectTimeout, 3 * base::Second},
      {"label printer probe", t.zebraProbeTimeout, 600 * base::Millisecond},
      {"label printer connect", t.zebraConnectTimeout, 1500 * base::Millisecond},
      {"label printer exchange", t.zebraExchangeDeadline, 2 * base::Second},
  };
  // All rows share this one expectation, so the streamed name is what tells which timing differs.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(Timings, ScopedTimingsRestoreThePreviousRecord) {
  Timings fast;
  fast.wsReadWindow = base::Millisecond;
  {
    // The inner block exists to end this object's lifetime before the last check. Reads of
    // timings() inside it see 1 ms, reads after it the 75 s default again.
    ScopedTimings shrink(fast);
    EXPECT_EQ(timings().wsReadWindow, base::Millisecond);
  }
  EXPECT_EQ(timings().wsReadWindow, 75 * base::Second);
}

}  // namespace
}  // namespace agentcore

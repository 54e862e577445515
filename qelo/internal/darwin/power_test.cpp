#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "qelo/internal/darwin/cf.h"
#include "qelo/internal/darwin/harness_test.h"
#include "qelo/internal/darwin/services.h"
#include "standin/control/app.h"
#include "standin/control/clock.h"
#include "standin/control/system.h"
#include "standin/control/world.h"
#include "testsupport/scoped_env.h"

namespace darwin {
namespace {

class Power : public QuietBackend {
 protected:
  std::shared_ptr<platform::Power> power = backend().Power();
};

TEST_F(Power, KeepAwakeAsksForIdleSleepAndOptionallyDisplaySleep) {
  long live = standin::world::LiveObjects();
  std::function<void()> system = power->KeepAwake(false, "printing job 42");
  std::function<void()> display = power->KeepAwake(true, "showing a preview");
  std::vector<standin::system::Activity> a = standin::system::Activities();
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0].Options, 0x100000u);
  EXPECT_EQ(a[0].Reason, "printing job 42");
  EXPECT_EQ(a[1].Options, 0x100000u | (uint64_t{1} << 40));

  system();
  system();  // once ended, the function does nothing: the token is released once
  EXPECT_EQ(standin::system::Activities()[0].Ends, 1);
  EXPECT_EQ(standin::system::Activities()[1].Ends, 0) << "each activity ends by its own function";
  display();
  EXPECT_EQ(standin::system::Activities()[1].Ends, 1);
  EXPECT_EQ(standin::world::LiveObjects(), live) << "both tokens released";
}

TEST_F(Power, IdleTimeCountsFromTheLastInput) {
  double now = standin::clock::Now();
  standin::clock::Advance(std::ceil(now) - now);  // a whole second, so that 1.5 s stays exact
  standin::system::InjectInput();
  EXPECT_EQ(power->IdleTime().Nanoseconds(), 0);
  standin::clock::Advance(1.5);
  EXPECT_EQ(power->IdleTime().Nanoseconds(), 1'500'000'000);
}

TEST_F(Power, OnBatteryOnlyWhenBatteryPowerProvides) {
  using standin::system::PowerSource;
  long live = standin::world::LiveObjects();
  struct Row {
    PowerSource source;
    bool battery;
  } rows[] = {{PowerSource::Battery, true}, {PowerSource::AC, false}, {PowerSource::None, false}};
  for (const Row& row : rows) {
    standin::system::SetPowerSource(row.source);
    EXPECT_EQ(power->OnBattery(), row.battery) << int(row.source);
  }
  EXPECT_EQ(standin::world::LiveObjects(), live) << "the power-source information is released";
}

// Without IOKit the two functions stay unbound; each case is a process of its own.
TEST(PowerDeathTest, WithoutIOKitTheMachineIsNotOnBattery) {
  testsupport::ScopedEnv env("QELO_STANDIN_MAP", "IOKit=-");
  EXPECT_EXIT(
      {
        load();
        standin::system::SetPowerSource(standin::system::PowerSource::Battery);
        std::fprintf(stderr, "bound=%d battery=%d\n", cf.iopsCopyPowerSourcesInfo != nullptr,
                     power(nullptr).OnBattery());
        std::exit(0);
      },
      testing::ExitedWithCode(0), "bound=0 battery=0");
}

// The watch is installed once per process, so this runs in a fresh one.
TEST(PowerDeathTest, WatchReportsEachPowerEventOnce) {
  EXPECT_EXIT(
      {
        std::shared_ptr<platform::Power> p = backend().Power();
        p->Watch();
        p->Watch();
        recorder().take();
        standin::app::PostNotification("workspace", "NSWorkspaceWillSleepNotification");
        standin::app::PostNotification("workspace", "NSWorkspaceDidWakeNotification");
        standin::app::PostNotification("distributed", "com.apple.screenIsLocked");
        standin::app::PostNotification("distributed", "com.apple.screenIsUnlocked");
        standin::app::PostNotification("workspace", "NSWorkspaceScreensDidSleepNotification");
        standin::app::PostNotification("app", "com.apple.screenIsLocked");  // only the distributed centre's counts
        stepUntil([] { return standin::app::Idle(); });
        std::fprintf(stderr, "heard: %s\n", recorder().take().c_str());
        std::exit(0);
      },
      testing::ExitedWithCode(0),
      "heard: PowerEvent\\(suspend\\) PowerEvent\\(resume\\) PowerEvent\\(lock-screen\\) "
      "PowerEvent\\(unlock-screen\\)\n");
}

}  // namespace
}  // namespace darwin

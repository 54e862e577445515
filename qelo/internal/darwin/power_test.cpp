/*
 * Checks the power service and the global hot keys against a simulated system whose clock, input,
 * power source and notifications the tests control. Calls go in through the backend; results come
 * back as recorded activities, registered keys and the events the recorder heard. Whatever is set
 * up once per process, such as the power observers, the hot key handler and the library bindings,
 * is tested in a child process through EXPECT_EXIT, which matches the child's stderr against a
 * regular expression.
 */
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
  // The baseline for the last check: an activity token that was never released would leave the
  // count higher.
  long live = standin::world::LiveObjects();
  std::function<void()> system = power->KeepAwake(false, "printing job 42");
  std::function<void()> display = power->KeepAwake(true, "showing a preview");
  std::vector<standin::system::Activity> a = standin::system::Activities();
  ASSERT_EQ(a.size(), 2u);
  // Bit 20 stops idle system sleep. The second activity adds bit 40, which also keeps the display
  // on.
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
  // IdleTime multiplies seconds by 1e9 and truncates, so an inexact difference just under 1.5
  // would come out a nanosecond or more short.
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
  // Set before load() runs in the child, since that is where the functions are bound. The source
  // is then set to Battery, so a false answer can come only from the missing binding. The null
  // backend does no harm because OnBattery never uses it.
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
  // The second Watch must add no observers, or each event would be heard twice. Taking the record
  // after it drops anything reported during setup. The last two posts must stay unheard: one has a
  // name nobody observes, the other goes to the wrong centre.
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

// ---- global hot keys
class Hotkeys : public QuietBackend {
 protected:
  void TearDown() override {
    // These are the ids the tests in this fixture use. A test that registers another id has to add
    // it here, or its key stays registered for the next test.
    for (int id : {1, 2, 3, 7}) backend().UnregisterHotkey(id);
    QuietBackend::TearDown();
  }
};

TEST_F(Hotkeys, AcceleratorsBecomeKeyCodesAndCarbonModifiers) {
  // Command is 0x100, Shift 0x200, Option 0x800 and Control 0x1000, so all four make 0x1B00. Plus
  // is the shifted = key, which is why Cmd+Plus and Cmd+Shift+= both give key 24 with 0x300.
  struct Row {
    const char* accel;
    uint32_t keyCode;
    uint32_t mods;
  } rows[] = {
      {"Cmd+Plus", 24, 0x300},       {"Cmd+Ctrl+Alt+Shift+A", 0, 0x1B00}, {"Ctrl+Space", 49, 0x1000},
      {"Alt+F20", 90, 0x800},        {"Cmd+Shift+=", 24, 0x300},          {"Cmd+Num5", 87, 0x100},
  };
  for (const Row& row : rows) {
    // An error converts to true, so ASSERT_FALSE here means that the registration succeeded.
    ASSERT_FALSE(backend().RegisterHotkey(7, row.accel)) << row.accel;
    std::vector<standin::system::HotKey> keys = standin::system::HotKeys();
    ASSERT_EQ(keys.size(), 1u) << row.accel << ": registering id 7 again replaces its hot key";
    EXPECT_EQ(keys[0].KeyCode, row.keyCode) << row.accel;
    EXPECT_EQ(keys[0].Modifiers, row.mods) << row.accel;
    EXPECT_EQ(keys[0].Signature, 0x51656c6fu) << row.accel;
    EXPECT_EQ(keys[0].ID, 7u) << row.accel;
  }
}

TEST_F(Hotkeys, RefusalsKeepTheirTexts) {
  // Occupies the combination that Cmd+Plus turns into, so that row is refused by the system and
  // not by the key lookup.
  standin::system::HoldHotKey(24, 0x300);
  // The rows fail at different stages: PrintScreen and F24 are known names without a usable key
  // code, Cmd+Plus is already taken, and F25 is not a name the accelerator parser knows.
  struct Row {
    const char* accel;
    std::string err;
  } rows[] = {
      {"Cmd+PrintScreen", "qelo: key \"PrintScreen\" cannot be used in a global shortcut"},
      {"Shift+F24", "qelo: key \"F24\" cannot be used in a global shortcut"},
      {"Cmd+Plus", "qelo: cannot register shortcut Cmd+Plus, it may be used by another application (-9878)"},
      {"F25", "accelerator: unknown key \"F25\" in \"F25\""},
  };
  for (const Row& row : rows) EXPECT_EQ(backend().RegisterHotkey(1, row.accel).Text(), row.err) << row.accel;
  // A refused registration must leave nothing behind.
  EXPECT_TRUE(standin::system::HotKeys().empty());
}

TEST_F(Hotkeys, APressDeliversItsIdOnTheMainThreadAndUnregisteringEndsIt) {
  ASSERT_FALSE(backend().RegisterHotkey(7, "Cmd+Shift+K"));
  ASSERT_FALSE(backend().RegisterHotkey(2, "Ctrl+F5"));
  // Key 40 with 0x300 is Cmd+Shift+K, and key 96 with 0x1000 is Ctrl+F5. Modifiers have to match
  // exactly, so the third press reaches no one.
  standin::system::PressHotKey(40, 0x300);
  standin::system::PressHotKey(96, 0x1000);
  standin::system::PressHotKey(40, 0x100);  // not registered: shift missing
  settle();
  EXPECT_EQ(recorder().take(), "HotkeyPressed(7) HotkeyPressed(2)");

  // Re-registering an id lets its old key go: the old press reaches nobody.
  ASSERT_FALSE(backend().RegisterHotkey(7, "Cmd+Shift+L"));
  standin::system::PressHotKey(40, 0x300);
  // Key 37 is L. Of these two presses only this one is heard, under the same id 7 as before.
  standin::system::PressHotKey(37, 0x300);
  settle();
  EXPECT_EQ(recorder().take(), "HotkeyPressed(7)");

  backend().UnregisterHotkey(7);
  backend().UnregisterHotkey(7);  // a second time, and an id never registered, do nothing
  backend().UnregisterHotkey(3);
  standin::system::PressHotKey(37, 0x300);
  settle();
  EXPECT_EQ(recorder().take(), "");
  // Id 2 is still registered, so unregistering 7 and the unknown 3 did not disturb other keys.
  ASSERT_EQ(standin::system::HotKeys().size(), 1u);
  EXPECT_EQ(standin::system::HotKeys()[0].ID, 2u);
}

// The handler is installed once per process, so this runs in a fresh one.
TEST(HotkeysDeathTest, TheHandlerIsInstalledOnceAfterTheKeyLookup) {
  // PrintScreen fails in the key lookup, so no handler is installed for it. The scripted -50 then
  // makes the installation fail, and no key may be registered without a handler. That failure is
  // not remembered: the next call installs the handler, and the two after it reuse it, which
  // leaves the count at 1. The text <nil> stands for no error.
  EXPECT_EXIT(
      {
        Backend& b = backend();
        std::string log;
        log += b.RegisterHotkey(1, "Cmd+PrintScreen") ? "refused " : "registered ";
        log += "handlers=" + std::to_string(standin::system::InstalledHandlers()) + " ";
        standin::system::ScriptHandlerInstallStatus(-50);
        log += b.RegisterHotkey(1, "Cmd+K").Text() + " ";
        log += "keys=" + std::to_string(standin::system::HotKeys().size()) + " ";
        for (const char* accel : {"Cmd+K", "Cmd+J", "Cmd+H"}) log += b.RegisterHotkey(2, accel).Text() + " ";
        log += "handlers=" + std::to_string(standin::system::InstalledHandlers());
        std::fprintf(stderr, "%s\n", log.c_str());
        std::exit(0);
      },
      testing::ExitedWithCode(0),
      "refused handlers=0 qelo: cannot install hot key handler \\(-50\\) keys=0 <nil> <nil> <nil> handlers=1\n");
}

}  // namespace
}  // namespace darwin

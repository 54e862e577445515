// Power as the system reports it: NSProcessInfo's activities, IOKit's power
// sources and CoreGraphics' idle time (seconds since the last input on the
// stand-in's clock).
#include <memory>
#include <mutex>

#include "standin/cf/clock.h"
#include "standin/control/system.h"
#include "standin/foundation/foundation.h"
#include "standin/system/services.h"

namespace standin {
namespace {

// The token given to the application. It shares its record with the list in powerState, so ending
// the activity shows up in Activities.
struct ActivityObj : Object {
  std::shared_ptr<system::Activity> record;  // outlives a reset of the records
  static Class klass;
};
Class ActivityObj::klass = nullptr;

// Holds the source as it was when the information was copied, apart from the current one in
// powerState.
struct PowerInfoObj : Object {
  system::PowerSource source = system::PowerSource::AC;
  static Class klass;
};
Class PowerInfoObj::klass = nullptr;

// mu guards the other fields, including the counters inside the shared activity records.
struct powerState {
  std::mutex mu;
  system::PowerSource source = system::PowerSource::AC;
  // A reading of clockSeconds, not a duration; idle time is the difference from the current
  // reading.
  double lastInput = 0;
  std::vector<std::shared_ptr<system::Activity>> activities;
};

powerState& power() {
  static auto* p = new powerState;
  return *p;
}

id processInfo(id cls, SEL) {
  static id const info = makeImmortal(allocInstance(reinterpret_cast<Class>(cls)));
  return info;
}

// Each call makes a new record, even for the same reason, and returns an autoreleased token that
// the caller must retain to end it later.
id beginActivity(id, SEL, uint64_t options, id reason) {
  id token = allocInstance(ActivityObj::klass);
  auto record = std::make_shared<system::Activity>(system::Activity{options, stringOf(reason), 0});
  static_cast<ActivityObj*>(token)->record = record;
  std::lock_guard lock(power().mu);
  power().activities.push_back(record);
  return autoreleaseObj(token);
}

// Counts the end instead of removing the record, so an activity still open shows 0 and one ended
// twice shows 2. For a token from before a reset, the count rises on a record that Activities no
// longer lists.
void endActivity(id, SEL, id token) {
  auto* a = stateOf<ActivityObj>(token);
  if (!a) {
    violation("-[NSProcessInfo endActivity:] of something that is not an activity");
    return;
  }
  std::lock_guard lock(power().mu);
  a->record->Ends++;
}

void resetRecords() {
  std::lock_guard lock(power().mu);
  power().source = system::PowerSource::AC;
  // Counts the reset as input, so idle time starts again from zero.
  power().lastInput = clockSeconds();
  power().activities.clear();
}

}  // namespace

void declarePower() {
  declare("NSProcessInfo", "NSObject", Framework::Foundation)
      .classMethod<&processInfo>("processInfo")
      .method<&beginActivity>("beginActivityWithOptions:reason:")
      .method<&endActivity>("endActivity:");
  declare<ActivityObj>("_NSActivityAssertion", "NSObject", Framework::Foundation);
  declare<PowerInfoObj>("_IOPSPowerSourcesInfo", "NSObject", Framework::Foundation);
  // Without this, lastInput would stay 0 and the idle time would be the whole clock reading: 500
  // seconds instead of 0 if the clock stood at 500.
  power().lastInput = clockSeconds();
  onWorldReset(resetRecords);
}

namespace system {

void SetPowerSource(PowerSource source) {
  std::lock_guard lock(power().mu);
  power().source = source;
}

void InjectInput() {
  std::lock_guard lock(power().mu);
  power().lastInput = clockSeconds();
}

// Copies the records themselves, not the shared pointers, so a result already returned does not
// change when an activity ends later.
std::vector<Activity> Activities() {
  std::lock_guard lock(power().mu);
  std::vector<Activity> out;
  for (const auto& a : power().activities) out.push_back(*a);
  return out;
}

}  // namespace system
}  // namespace standin

using namespace standin;

extern "C" {

// Owned by the caller (CFRelease); NULL when the machine reports no sources.
const void* IOPSCopyPowerSourcesInfo() {
  std::lock_guard lock(power().mu);
  if (power().source == system::PowerSource::None) return nullptr;
  id info = allocInstance(PowerInfoObj::klass);
  // A copy, so a later SetPowerSource does not alter information already handed out.
  static_cast<PowerInfoObj*>(info)->source = power().source;
  return info;
}

// Not owned: a constant string, as the system's answer lives as long as the info.
const void* IOPSGetProvidingPowerSourceType(const void* blob) {
  auto* info = stateOf<PowerInfoObj>(static_cast<id>(const_cast<void*>(blob)));
  if (!info) {
    violation("IOPSGetProvidingPowerSourceType of something that is not power-source information");
    return nullptr;
  }
  // Both strings are made once and kept, so callers must not release them.
  static id const ac = makeImmortal(newString("AC Power"));
  static id const battery = makeImmortal(newString("Battery Power"));
  // Everything but Battery answers as AC; None does not get this far, since no information object
  // is created for it.
  return info->source == system::PowerSource::Battery ? battery : ac;
}

// Ignores both arguments, so every event type shares one idle time: input at 100 and a clock at
// 160 give 60.
double CGEventSourceSecondsSinceLastEventType(int32_t, uint32_t) {
  std::lock_guard lock(power().mu);
  return clockSeconds() - power().lastInput;
}

}  // extern "C"

// Power: sleep, wake and screen-lock notifications reported as power events,
// activities that keep the machine awake, the power source, and idle time.
#include <memory>

#include "qelo/internal/darwin/cf.h"
#include "qelo/internal/darwin/services.h"

namespace darwin {

namespace {

constexpr uint64_t kIdleSystemSleepDisabled = uint64_t{1} << 20;
constexpr uint64_t kIdleDisplaySleepDisabled = uint64_t{1} << 40;
constexpr int32_t kCombinedSessionState = 0;
constexpr uint32_t kAnyInputEventType = 0xFFFFFFFF;

void observe(objc::ID center, objc::ID observer, const char* name) {
  send(center, "addObserver:selector:name:object:", observer, sel("qeloPowerNotification:"), nsString(name),
       objc::ID{});
}

}  // namespace

std::shared_ptr<platform::Power> Backend::Power() { return std::make_shared<power>(this); }

// Installed once: a second set of observers would report every event twice.
void power::Watch() {
  if (b->powerWatched) return;
  b->powerWatched = true;
  withPool([&] {
    objc::ID ws = sendID(workspace(), "notificationCenter");
    observe(ws, b->delegate, "NSWorkspaceWillSleepNotification");
    observe(ws, b->delegate, "NSWorkspaceDidWakeNotification");
    objc::ID distributed = sendID(class_("NSDistributedNotificationCenter"), "defaultCenter");
    observe(distributed, b->delegate, "com.apple.screenIsLocked");
    observe(distributed, b->delegate, "com.apple.screenIsUnlocked");
  });
}

// The returned function ends the activity and releases its token once; a
// second release would free the token twice.
std::function<void()> power::KeepAwake(bool display, const std::string& reason) {
  uint64_t options = kIdleSystemSleepDisabled | (display ? kIdleDisplaySleepDisabled : 0);
  auto token = std::make_shared<objc::ID>();
  withPool([&] {
    objc::ID info = sendID(class_("NSProcessInfo"), "processInfo");
    *token = retain(sendID(info, "beginActivityWithOptions:reason:", options, nsString(reason)));
  });
  auto ended = std::make_shared<bool>(false);
  return [token, ended] {
    if (*ended) return;
    *ended = true;
    send(sendID(class_("NSProcessInfo"), "processInfo"), "endActivity:", *token);
    release(*token);
  };
}

bool power::OnBattery() {
  if (!cf.iopsCopyPowerSourcesInfo) return false;
  objc::ID info = cf.iopsCopyPowerSourcesInfo();
  if (!info) return false;
  bool battery = fromNSString(cf.iopsGetProvidingPowerSourceType(info)) == "Battery Power";
  cf.release(info);
  return battery;
}

base::Duration power::IdleTime() {
  double seconds = cf.cgEventSourceSecondsSinceLastEventType(kCombinedSessionState, kAnyInputEventType);
  return base::Duration(static_cast<int64_t>(seconds * 1e9));
}

}  // namespace darwin

// Carbon's global hot keys: the application event target, its installed
// handlers, the registry of hot keys (a combination another application
// holds, or one already registered, is refused as Carbon refuses it), and
// the presses that reach the handlers.
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "standin/appkit/appkit.h"
#include "standin/control/system.h"
#include "standin/foundation/system.h"

namespace standin {
namespace {

constexpr int32_t kEventHotKeyExistsErr = -9878;
constexpr int32_t kEventHotKeyInvalidErr = -9879;
constexpr int32_t kEventParameterNotFoundErr = -9870;
constexpr int32_t kParamErr = -50;
constexpr uint32_t kEventClassKeyboard = fourCC("keyb");
constexpr uint32_t kEventHotKeyPressed = 5;
constexpr uint32_t kEventParamDirectObject = fourCC("----");
constexpr uint32_t kTypeEventHotKeyID = fourCC("hkid");

using handlerFn = int32_t (*)(void* callRef, void* event, void* user);

// InstallEventHandler reads the caller's array straight into this type, so its layout must stay
// two adjacent 32-bit fields, class first.
struct typeSpec {
  uint32_t cls;
  uint32_t kind;
};

// Small enough to copy: deliverPress takes copies of the matching entries so that it can call them
// without the lock.
struct installed {
  handlerFn fn;
  std::vector<typeSpec> types;
  void* user;
};

// The address of a record is the reference RegisterEventHotKey hands out, and
// UnregisterEventHotKey finds the record by that address alone.
struct hotKeyRec {
  uint32_t keyCode;
  uint32_t modifiers;
  uint64_t hotKeyID;  // EventHotKeyID {signature, id} as it sits in one register
};

// What a hot-key press event carries.
struct pressEvent {
  uint32_t cls;
  uint32_t kind;
  uint64_t hotKeyID;
};

// mu guards every other field. It is not recursive, so a function that holds it must not call
// another one here that locks it.
struct carbonState {
  std::mutex mu;
  // Held by pointer, as hotKeys is, because callers keep the addresses: a growing vector moves its
  // elements but not the objects they point to.
  std::vector<std::unique_ptr<installed>> handlers;
  std::vector<std::unique_ptr<hotKeyRec>> hotKeys;
  // Pairs of key code and modifiers. They block a registration just as an existing hot key does,
  // but have no record and so receive no presses.
  std::set<std::pair<uint32_t, uint32_t>> heldByOthers;
  // Answer for the next valid InstallEventHandler call only; that call clears it.
  std::optional<int32_t> installStatus;
};

// Allocated once and not destroyed, so the state stays usable while other statics are torn down at
// exit.
carbonState& carbon() {
  static auto* c = new carbonState;
  return *c;
}

// Only the addresses of these two integers matter: the first identifies the one accepted target,
// the second gives handlers a non-null call reference.
int applicationTarget;
int callRef;

// The caller must already hold mu. Both parts must match: key 12 with modifiers 256 does not clash
// with key 12 with modifiers 512.
bool taken(uint32_t keyCode, uint32_t modifiers) {
  if (carbon().heldByOthers.count({keyCode, modifiers})) return true;
  return std::any_of(carbon().hotKeys.begin(), carbon().hotKeys.end(),
                     [&](const auto& h) { return h->keyCode == keyCode && h->modifiers == modifiers; });
}

// Finds the hot key and the handlers that asked for this class and kind of event under the lock,
// then calls them in the order they were installed. A press with no registered record is only
// traced.
void deliverPress(uint32_t keyCode, uint32_t modifiers) {
  std::vector<installed> targets;
  pressEvent event{kEventClassKeyboard, kEventHotKeyPressed, 0};
  {
    std::lock_guard lock(carbon().mu);
    auto it = std::find_if(carbon().hotKeys.begin(), carbon().hotKeys.end(),
                           [&](const auto& h) { return h->keyCode == keyCode && h->modifiers == modifiers; });
    if (it == carbon().hotKeys.end()) {
      trace("hot key press " + std::to_string(keyCode) + "/" + std::to_string(modifiers) + " not registered");
      return;
    }
    event.hotKeyID = (*it)->hotKeyID;
    for (const auto& h : carbon().handlers) {
      if (std::any_of(h->types.begin(), h->types.end(),
                      [&](const typeSpec& t) { return t.cls == event.cls && t.kind == event.kind; })) {
        targets.push_back(*h);
      }
    }
  }
  // The lock is released by now, so a handler may register or unregister hot keys without
  // deadlocking. The event lives on this stack frame and is valid only during the call; the
  // handler's result is ignored.
  for (const installed& h : targets) h.fn(&callRef, &event, h.user);
}

// Handlers and hot keys stay, so the references already given to the application remain valid
// across a reset; only the scripted conditions go.
void resetRecords() {
  std::lock_guard lock(carbon().mu);
  carbon().heldByOthers.clear();
  carbon().installStatus.reset();
}

}  // namespace

void declareHotKeys() { onWorldReset(resetRecords); }

namespace system {

void HoldHotKey(uint32_t keyCode, uint32_t modifiers) {
  std::lock_guard lock(carbon().mu);
  carbon().heldByOthers.insert({keyCode, modifiers});
}

void ScriptHandlerInstallStatus(int32_t status) {
  std::lock_guard lock(carbon().mu);
  carbon().installStatus = status;
}

int InstalledHandlers() {
  std::lock_guard lock(carbon().mu);
  return static_cast<int>(carbon().handlers.size());
}

std::vector<HotKey> HotKeys() {
  std::lock_guard lock(carbon().mu);
  std::vector<HotKey> out;
  for (const auto& h : carbon().hotKeys) {
    // The first field of the identifier sits in the low half and the second in the high half:
    // 0x0000000700000041 yields 0x41, then 7.
    out.push_back({h->keyCode, h->modifiers, static_cast<uint32_t>(h->hotKeyID),
                   static_cast<uint32_t>(h->hotKeyID >> 32)});
  }
  return out;
}

void PressHotKey(uint32_t keyCode, uint32_t modifiers) {
  systemAction([keyCode, modifiers] { deliverPress(keyCode, modifiers); });
}

}  // namespace system
}  // namespace standin

using namespace standin;

extern "C" {

void* GetApplicationEventTarget() { return &applicationTarget; }

// A count of zero is accepted with null types, but such a handler matches no press. Arguments are
// checked first, so a rejected call does not use up a scripted status.
int32_t InstallEventHandler(void* target, void* handler, uint64_t count, const void* types, void* user, void** out) {
  if (target != &applicationTarget || !handler || (count && !types)) return kParamErr;
  std::lock_guard lock(carbon().mu);
  if (auto status = carbon().installStatus) {
    carbon().installStatus.reset();
    return *status;
  }
  auto h = std::make_unique<installed>();
  h->fn = reinterpret_cast<handlerFn>(handler);
  const auto* spec = static_cast<const typeSpec*>(types);
  // Copies the list, so the caller may free or reuse its array after the call.
  h->types.assign(spec, spec + count);
  h->user = user;
  // Must come before the move below, which leaves h null.
  if (out) *out = h.get();
  carbon().handlers.push_back(std::move(h));
  return 0;
}

// On either error *out is left untouched. The checks and the insertion share one lock, so two
// threads cannot both register the same combination.
int32_t RegisterEventHotKey(uint32_t keyCode, uint32_t modifiers, uint64_t hotKeyID, void* target, uint32_t,
                            void** out) {
  if (target != &applicationTarget || !out) return kParamErr;
  std::lock_guard lock(carbon().mu);
  if (taken(keyCode, modifiers)) return kEventHotKeyExistsErr;
  auto rec = std::make_unique<hotKeyRec>(hotKeyRec{keyCode, modifiers, hotKeyID});
  *out = rec.get();
  carbon().hotKeys.push_back(std::move(rec));
  return 0;
}

// Compares addresses without dereferencing ref, so null or an unknown pointer gets the invalid
// error. After success the reference dangles.
int32_t UnregisterEventHotKey(void* ref) {
  std::lock_guard lock(carbon().mu);
  auto& keys = carbon().hotKeys;
  auto it = std::find_if(keys.begin(), keys.end(), [&](const auto& h) { return h.get() == ref; });
  if (it == keys.end()) return kEventHotKeyInvalidErr;
  keys.erase(it);
  return 0;
}

// event must be null or the pointer a handler received from deliverPress, since its fields are
// read directly.
int32_t GetEventParameter(void* event, uint32_t name, uint32_t type, uint32_t* actualType, uint64_t size,
                          uint64_t* actualSize, void* data) {
  auto* e = static_cast<pressEvent*>(event);
  if (!e || e->cls != kEventClassKeyboard || name != kEventParamDirectObject || type != kTypeEventHotKeyID) {
    return kEventParameterNotFoundErr;
  }
  // The identifier takes 8 bytes: a buffer of 4 is refused and nothing is written, while one of 16
  // gets 8 bytes and an actual size of 8.
  if (size < sizeof e->hotKeyID || !data) return kParamErr;
  std::memcpy(data, &e->hotKeyID, sizeof e->hotKeyID);
  if (actualType) *actualType = kTypeEventHotKeyID;
  if (actualSize) *actualSize = sizeof e->hotKeyID;
  return 0;
}

}  // extern "C"

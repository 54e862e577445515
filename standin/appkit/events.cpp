// The routing of the application's events: local monitors first (each may
// swallow the event or change it), then transient popovers that a press
// outside closes, then the main menu's key equivalents for a key-down, then
// the window. Global monitors only see events of other applications. Also the
// application's current event, key and main windows.
#include "standin/appkit/events.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "standin/appkit/dragging.h"
#include "standin/appkit/windows.h"
#include "standin/foundation/foundation.h"
#include "standin/objc/blocks.h"

namespace standin {
namespace {

// Carries one event at a time to whoever should handle it, and keeps the monitor blocks that see
// it on the way. dispatchEvent makes the event current, hands it to route and then puts the former
// current event back; events of other applications go through dispatchOtherApplicationEvent, which
// reaches global monitors and popovers but no menu or window. A MonitorObj is both the list entry
// and the token that removeMonitor: takes, and it owns its copied block. The pointer has a mutex
// of its own, while the monitors and the current event rely on staying on the main thread.
struct MonitorObj : Object {
  uint64_t mask = 0;
  bool local = false;
  id handler = nullptr;  // copied block
  ~MonitorObj() { releaseObj(handler); }
  static Class klass;
};
Class MonitorObj::klass = nullptr;

// Main thread only.
// Retained, in the order they were added; installed until removed, for the
// life of the process, so never destroyed at its exit.
std::vector<id>& monitors = *new std::vector<id>;
id current = nullptr;      // retained while dispatched

// The pointer: tests move it from their own thread.
std::mutex pointerMu;
PointD pointer{720, 450};

// Bit n of the mask stands for event type n, so 0x400 watches type 10, a key-down. Types from 64
// up are turned away first, because shifting a 64-bit value that far is undefined.
bool watches(id monitor, uint64_t type) {
  return type < 64 && (static_cast<MonitorObj*>(monitor)->mask & (uint64_t{1} << type));
}

// The result is a retained snapshot, so a handler may add or remove monitors while the caller
// walks it. The caller must release each entry.
std::vector<id> monitorsOf(bool local, uint64_t type) {
  std::vector<id> out;
  for (id m : monitors) {
    if (static_cast<MonitorObj*>(m)->local == local && watches(m, type)) out.push_back(retainObj(m));
  }
  return out;
}

// Local monitors in turn; nil when one swallowed the event.
id runLocalMonitors(id event) {
  std::vector<id> list = monitorsOf(true, static_cast<EventObj*>(event)->type);
  // After a handler returns nil the remaining ones are skipped, but the loop still runs to its end
  // to release every entry. A handler may also return another event, which the next handler then
  // gets; the list was chosen by the first event's type and is not filtered again.
  for (id m : list) {
    if (event) event = invokeBlock<id, id>(static_cast<MonitorObj*>(m)->handler, event);
    releaseObj(m);
  }
  return event;
}

// False means that a local monitor swallowed the event. A mouse event whose window is not found,
// or a key event without a key window, still counts as delivered.
bool route(id event) {
  // This comes before the monitors, so they do not see an Escape that ends a drag.
  if (escapeEndsDrag(event)) return true;
  event = runLocalMonitors(event);
  if (!event) return false;
  auto* ev = static_cast<EventObj*>(event);
  if (isMousePress(ev->type)) closeTransientPopovers(event);
  if (isMouseEvent(ev->type)) {
    if (id window = windowWithNumber(ev->windowNumber)) send<void>(window, "sendEvent:", event);
    return true;
  }
  if (ev->type == kKeyDown && mainMenuKeyEquivalent(event)) return true;
  // Keys go to the current key window, not to the window number in the event. A key-down gets this
  // far only when no menu item took it.
  if (ev->type == kKeyDown || ev->type == kKeyUp) {
    if (id key = currentKeyWindow()) send<void>(key, "sendEvent:", event);
  }
  return true;
}

id addMonitor(uint64_t mask, id handler, bool local) {
  if (!handler) return nullptr;
  id m = allocInstance(MonitorObj::klass);
  auto* s = static_cast<MonitorObj*>(m);
  s->mask = mask;
  s->local = local;
  // The block must be copied, since one that lives on the caller's stack would be gone by the time
  // an event arrives. The destructor releases the copy.
  s->handler = static_cast<id>(_Block_copy(handler));
  monitors.push_back(m);
  return m;
}
id addLocal(id, SEL, uint64_t mask, id handler) { return addMonitor(mask, handler, true); }
id addGlobal(id, SEL, uint64_t mask, id handler) { return addMonitor(mask, handler, false); }
// The monitor is looked up by pointer before it is touched, so removing it a second time does
// nothing while the pointer is not in the list.
void removeMonitor(id, SEL, id monitor) {
  auto it = std::find(monitors.begin(), monitors.end(), monitor);
  if (it == monitors.end()) return;
  monitors.erase(it);
  releaseObj(monitor);
}
PointD classMouseLocation(id, SEL) { return mouseLocation(); }

// ---- NSApplication
id appCurrentEvent(id, SEL) { return current; }
id appKeyWindow(id, SEL) { return currentKeyWindow(); }
id appMainWindow(id, SEL) { return currentMainWindow(); }
bool appSendAction(id, SEL, SEL action, id target, id sender) { return sendAction(action, target, sender); }

// ---- NSWindow
PointD mouseOutsideStream(id self, SEL) {
  // Only the frame's origin is subtracted: a pointer at (720, 450) over a frame at (100, 50) gives
  // (620, 400).
  RectD f = windowOf(self)->frame;
  PointD p = mouseLocation();
  return {p.x - f.origin.x, p.y - f.origin.y};
}

}  // namespace

// The event is retained because handlers may drop the last other reference to it. Restoring the
// former event instead of nil keeps currentEvent right for an outer dispatch when a handler starts
// another one.
bool dispatchEvent(id event) {
  retainObj(event);
  id before = std::exchange(current, event);
  bool delivered = route(event);
  current = before;
  releaseObj(event);
  return delivered;
}

id newMouseEvent(uint64_t type, id window, PointD inWindow, uint64_t flags, int64_t clicks) {
  id e = allocInstance(EventObj::klass);
  auto* s = static_cast<EventObj*>(e);
  s->type = type;
  s->location = inWindow;
  s->modifierFlags = flags;
  s->windowNumber = window ? windowOf(window)->number : 0;
  s->clickCount = clicks;
  return autoreleaseObj(e);
}

id newKeyEvent(uint64_t type, id window, const std::string& characters, uint16_t keyCode, uint64_t flags) {
  id e = allocInstance(EventObj::klass);
  auto* s = static_cast<EventObj*>(e);
  s->type = type;
  s->modifierFlags = flags;
  s->windowNumber = window ? windowOf(window)->number : 0;
  s->characters = characters;
  s->keyCode = keyCode;
  return autoreleaseObj(e);
}

id currentEvent() { return current; }
// Only the current event changes here: no monitor, menu or window sees it unless fn passes it on.
void withCurrentEvent(id event, const std::function<void()>& fn) {
  retainObj(event);
  id before = std::exchange(current, event);
  fn();
  current = before;
  releaseObj(event);
}
PointD mouseLocation() {
  std::lock_guard lock(pointerMu);
  return pointer;
}
void setMouseLocation(PointD p) {
  std::lock_guard lock(pointerMu);
  pointer = p;
}

void dispatchOtherApplicationEvent(id event) {
  retainObj(event);
  id before = std::exchange(current, event);
  std::vector<id> list = monitorsOf(false, static_cast<EventObj*>(event)->type);
  for (id m : list) {
    // The block's type returns nothing, so a global monitor can neither swallow nor replace the
    // event.
    invokeBlock<void, id>(static_cast<MonitorObj*>(m)->handler, event);
    releaseObj(m);
  }
  if (isMousePress(static_cast<EventObj*>(event)->type)) closeTransientPopovers(event);
  current = before;
  releaseObj(event);
}


void declareEventExtras() {
  ClassBuilder event(classNamed("NSEvent"));
  event.classMethod<&addLocal>("addLocalMonitorForEventsMatchingMask:handler:")
      .classMethod<&addGlobal>("addGlobalMonitorForEventsMatchingMask:handler:")
      .classMethod<&removeMonitor>("removeMonitor:")
      .classMethod<&classMouseLocation>("mouseLocation");
  declare<MonitorObj>("_NSEventMonitor", "NSObject", Framework::AppKit);
  ClassBuilder(classNamed("NSApplication"))
      .method<&appCurrentEvent>("currentEvent")
      .method<&appKeyWindow>("keyWindow")
      .method<&appMainWindow>("mainWindow")
      .method<&appSendAction>("sendAction:to:from:");
  ClassBuilder(classNamed("NSWindow")).method<&mouseOutsideStream>("mouseLocationOutsideOfEventStream");
}

}  // namespace standin

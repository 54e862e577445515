// NSScreen and the CoreGraphics display functions over the test's screen
// list, and the pointer's location.
#include "standin/control/screens.h"

#include <mutex>

#include "standin/appkit/appkit.h"
#include "standin/appkit/events.h"
#include "standin/appkit/windows.h"
#include "standin/foundation/foundation.h"
#include "standin/foundation/notifications.h"

namespace standin {
namespace {

// Screens live in one mutex-guarded list that tests replace through Set and world resets restore
// to a single built-in display. Asking for screens copies that list and wraps every entry in a new
// NSScreen object, so an object keeps the values it was made with even after the list changes. The
// first entry is the primary screen, behind mainScreen, screenFrame and screenVisibleFrame, while
// the CoreGraphics functions look entries up by display number in the current list.
struct ScreenObj : Object {
  screens::Screen screen;
  static Class klass;
};
Class ScreenObj::klass = nullptr;

std::vector<screens::Screen> defaults() {
  screens::Screen builtIn;
  builtIn.Number = 1;
  builtIn.Frame = {0, 0, 1440, 900};
  builtIn.Visible = {0, 0, 1440, 875};
  builtIn.BuiltIn = true;
  builtIn.Name = "Built-in Retina Display";
  return {builtIn};
}

struct screenState {
  std::mutex mu;
  std::vector<screens::Screen> list = defaults();
};

// Allocated once and never deleted, so the mutex and the list stay usable for code that still runs
// while the process exits.
screenState& state() {
  static auto* s = new screenState;
  return *s;
}

// Returns a copy, because a reference into the list could dangle once the lock is released and Set
// replaces the entries. An unknown number gives nullopt.
std::optional<screens::Screen> byNumber(uint32_t number) {
  std::lock_guard lock(state().mu);
  for (const auto& s : state().list) {
    if (s.Number == number) return s;
  }
  return std::nullopt;
}

RectD rect(const screens::Rect& r) { return rectOf(r.X, r.Y, r.W, r.H); }
const screens::Screen& of(id self) { return static_cast<ScreenObj*>(self)->screen; }

id screensList(id, SEL) {
  // Only the copy is made under the lock; the objects are allocated after it is released.
  std::vector<screens::Screen> list;
  {
    std::lock_guard lock(state().mu);
    list = state().list;
  }
  std::vector<id> items;
  for (const auto& s : list) {
    id o = autoreleaseObj(allocInstance(ScreenObj::klass));
    static_cast<ScreenObj*>(o)->screen = s;
    items.push_back(o);
  }
  return autoreleaseObj(newArray(items));
}

// Builds the full array and takes its first item, so repeated calls return different objects for
// the same screen. An empty list gives null.
id mainScreen(id cls, SEL s) {
  auto* a = static_cast<ArrayObj*>(screensList(cls, s));
  return a->items.empty() ? nullptr : a->items[0];
}

RectD frame(id self, SEL) { return rect(of(self).Frame); }
// A visible area without positive width and height counts as unset and the whole frame stands in:
// 1440 × 0 yields the frame, 1440 × 875 is used as it is.
RectD visibleOf(const screens::Screen& s) { return s.Visible.W > 0 && s.Visible.H > 0 ? rect(s.Visible) : rect(s.Frame); }
RectD visibleFrame(id self, SEL) { return visibleOf(of(self)); }
double backingScaleFactor(id self, SEL) { return of(self).Scale; }
int64_t maximumFramesPerSecond(id self, SEL) { return of(self).FramesPerSecond; }
id localizedName(id self, SEL) { return of(self).Name ? string(*of(self).Name) : nullptr; }
id deviceDescription(id self, SEL) {
  // The number stored here is the one byNumber searches for, so it links an NSScreen to the
  // CGDisplay functions.
  return autoreleaseObj(newDictionary({{string("NSScreenNumber"), numberWithInteger(of(self).Number)}}));
}

// With an empty list the callers measure a default-constructed Screen instead of reading front()
// of an empty vector.
screens::Screen primary() {
  std::lock_guard lock(state().mu);
  return state().list.empty() ? screens::Screen{} : state().list.front();
}

}  // namespace

RectD screenFrame() { return rect(primary().Frame); }
RectD screenVisibleFrame() { return visibleOf(primary()); }

void declareScreens() {
  declare<ScreenObj>("NSScreen", "NSObject", Framework::AppKit)
      .classMethod<&screensList>("screens")
      .classMethod<&mainScreen>("mainScreen")
      .method<&frame>("frame")
      .method<&visibleFrame>("visibleFrame")
      .method<&backingScaleFactor>("backingScaleFactor")
      .method<&maximumFramesPerSecond>("maximumFramesPerSecond")
      .method<&localizedName>("localizedName")
      .method<&deviceDescription>("deviceDescription");
  onWorldReset(screens::Reset);
}

namespace screens {

void Set(const std::vector<Screen>& list) {
  {
    std::lock_guard lock(state().mu);
    state().list = list;
  }
  // Queued after the new list is in place, so observers that ask for the screens see the new ones.
  // The application is looked up when the action runs, and without one nothing is posted.
  systemAction([] {
    if (ApplicationObj* a = sharedApp()) {
      postNotification(defaultCenter(), "NSApplicationDidChangeScreenParametersNotification", a);
    }
  });
}

// Restores the default list without queueing the notification that Set sends.
void Reset() {
  std::lock_guard lock(state().mu);
  state().list = defaults();
}

void SetMouseLocation(double x, double y) { setMouseLocation(PointD{x, y}); }

}  // namespace screens
}  // namespace standin

extern "C" {

double CGDisplayRotation(uint32_t display) {
  auto s = standin::byNumber(display);
  return s ? s->Rotation : 0;
}

uint32_t CGDisplayIsBuiltin(uint32_t display) {
  auto s = standin::byNumber(display);
  return s && s->BuiltIn ? 1 : 0;
}

}  // extern "C"

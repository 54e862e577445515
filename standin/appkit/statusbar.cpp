// NSStatusBar, NSStatusItem and NSStatusBarButton.
//
// The status bar is the top 24 points of the primary screen. Items are placed
// from its right edge leftwards in the order they were made; each lives in a
// window of its own whose content view is its button. A variable-length item
// is as wide as its image and title with 4 points of padding on each side
// (7 points per character of title, 4 between image and title).
//
// A press on a button takes key status from the key window (the menu bar
// takes the keyboard). With a menu attached, the press opens the menu instead
// of sending the action, and the release that ends it reaches nobody;
// otherwise the button sends its action on the releases its mask names.
#include <algorithm>
#include <utility>

#include "standin/appkit/events.h"
#include "standin/appkit/menus.h"
#include "standin/appkit/images.h"
#include "standin/appkit/values.h"
#include "standin/appkit/views.h"
#include "standin/appkit/windows.h"
#include "standin/control/menus.h"
#include "standin/foundation/foundation.h"

namespace standin {
namespace {

// The vector of items drives everything here: creating an item appends to it, removing one erases
// it, and layout recomputes the window frames from it whenever a width may have changed. Buttons
// hold no link to their item and find it by searching that vector. Mouse events reach the window
// first, which settles key status, and then go through the common routing to the button's
// handlers. The test functions at the end read the same vector and feed presses and releases into
// the normal event dispatch.
constexpr double kBarThickness = 24;
constexpr double kVariableLength = -1;

struct StatusItemObj : Object {
  double length = kVariableLength;
  id button = nullptr;  // retained
  id window = nullptr;  // retained while in the bar
  id menu = nullptr;    // retained
  // Carries one fact from a press to its release: the press opened a menu, so the release must not
  // send the action.
  bool menuTookPress = false;
  ~StatusItemObj();
  static Class klass;
};
Class StatusItemObj::klass = nullptr;

// Main thread only.
std::vector<id> items;  // in the bar, oldest first; not retained
// While set, new items are refused with null; those already in the bar stay.
bool refused = false;
// Filled in by declareStatusBar, which has to run before the first item is made.
Class buttonClass = nullptr;

StatusItemObj* si(id self) { return static_cast<StatusItemObj*>(self); }

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so "é", stored as C3 A9,
// counts as one character.
size_t utf8Chars(const std::string& s) {
  return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// Any negative length means variable, not just -1, and a length of 0 gives a window of no width. A
// 16-point image with the title "Hi" takes 8 + 16 + 14 + 4 = 42 points; the title alone takes 22,
// and an empty button 8.
double widthOf(StatusItemObj* s) {
  if (s->length >= 0) return s->length;
  auto* b = static_cast<ButtonObj*>(s->button);
  ImageObj* image = stateOf<ImageObj>(b->image);
  double w = 8;
  if (image) w += image->size.width;
  if (!b->text.empty()) w += 7 * static_cast<double>(utf8Chars(b->text));
  if (image && !b->text.empty()) w += 4;
  return w;
}

// Walks from the right edge, oldest item first. On a 1440 × 900 screen, widths of 30 and 42 put
// the first window at x = 1410 and the second at 1368, both at y = 876. Every item in the vector
// must have a window and a button when this runs.
void layout() {
  RectD screen = screenFrame();
  double right = screen.maxX();
  for (id item : items) {
    StatusItemObj* s = si(item);
    double w = widthOf(s);
    right -= w;
    setWindowFrame(s->window, rectOf(right, screen.maxY() - kBarThickness, w, kBarThickness));
  }
}

// Gives null for a button whose item has left the bar, which can happen while someone still
// retains the button; callers have to check.
id itemOfButton(id button) {
  for (id item : items) {
    if (si(item)->button == button) return item;
  }
  return nullptr;
}

int indexOf(id item) {
  auto at = std::find(items.begin(), items.end(), item);
  return at == items.end() ? -1 : static_cast<int>(at - items.begin());
}

void removeFromBar(id item) {
  auto at = std::find(items.begin(), items.end(), item);
  if (at == items.end()) return;
  // Erased before the window is given up, since layout and the lookups expect a window on every
  // listed item. A second removal finds nothing and returns above.
  items.erase(at);
  StatusItemObj* s = si(item);
  orderWindowOut(s->window);
  send<void>(s->window, "setContentView:", static_cast<id>(nullptr));
  releaseObj(std::exchange(s->window, nullptr));
  layout();
}

// Opens the item's menu under its button; true when it had one.
bool openMenu(id item) {
  StatusItemObj* s = si(item);
  if (!s->menu) return false;
  // Held for the duration of tracking, because a setMenu: call made meanwhile releases the item's
  // own reference.
  id menu = retainObj(s->menu);
  trackMenu(menu, {0, 0}, s->button, indexOf(item));
  releaseObj(menu);
  return true;
}

// ---- NSStatusBar
id systemStatusBar(id cls, SEL) {
  static id const bar = makeImmortal(allocInstance(reinterpret_cast<Class>(cls)));
  return bar;
}
// The vector does not retain the item and the result is autoreleased, so the caller must retain
// it; otherwise the destructor takes it out of the bar when the pool drains.
id statusItemWithLength(id, SEL, double length) {
  if (refused) return nullptr;
  id item = allocInstance(StatusItemObj::klass);
  StatusItemObj* s = si(item);
  s->length = length;
  // Button and window start with empty frames; the layout call below gives the window its place,
  // once the item is in the vector.
  s->button = newView(buttonClass, rectOf(0, 0, 0, 0));
  s->window = newWindow(classNamed("NSStatusBarWindow"), rectOf(0, 0, 0, 0), 0);
  send<void>(s->window, "setContentView:", s->button);
  windowOf(s->window)->level = 25;
  orderWindowFront(s->window);
  items.push_back(item);
  layout();
  return autoreleaseObj(item);
}
void removeStatusItem(id, SEL, id item) {
  if (stateOf<StatusItemObj>(item)) removeFromBar(item);
}
double thickness(id, SEL) { return kBarThickness; }

// ---- NSStatusItem
id itemButton(id self, SEL) { return si(self)->button; }
id itemMenu(id self, SEL) { return si(self)->menu; }
void setItemMenu(id self, SEL, id menu) {
  // Retaining first keeps the menu alive when the one already set is passed in again.
  retainObj(menu);
  releaseObj(std::exchange(si(self)->menu, menu));
}
double itemLength(id self, SEL) { return si(self)->length; }
void setItemLength(id self, SEL, double length) {
  si(self)->length = length;
  layout();
}

// ---- NSStatusBarButton
void buttonSetImage(id self, SEL, id image) {
  retainObj(image);
  releaseObj(std::exchange(static_cast<ButtonObj*>(self)->image, image));
  // An image can change the width of a variable-length item, which also shifts the items to its
  // left.
  layout();
}
void buttonSetTitle(id self, SEL, id title) {
  static_cast<ButtonObj*>(self)->text = stringOf(title);
  layout();
}
void buttonPress(id self, SEL, id) {
  id item = itemOfButton(self);
  // The flag is set only after openMenu returns, and only if there was a menu; a button without
  // one does nothing on a press.
  if (item && openMenu(item)) si(item)->menuTookPress = true;
}
void buttonRelease(id self, SEL, id event) {
  id item = itemOfButton(self);
  // Reads and clears the flag in one step, so a press that opened a menu swallows just one
  // release.
  if (item && std::exchange(si(item)->menuTookPress, false)) return;
  auto* b = static_cast<ButtonObj*>(self);
  uint64_t type = static_cast<EventObj*>(event)->type;
  // The mask has one bit per event type: type 2 tests the value 4. The bound of 64 comes first
  // because a wider shift of a 64-bit value is undefined.
  if (b->enabled && type < 64 && (b->sendActionMask & (uint64_t{1} << type))) sendAction(b->action, b->target, self);
}
// Unlike a release, this ignores the action mask, and it leaves menuTookPress alone because no
// release follows that would clear it.
void buttonPerformClick(id self, SEL, id) {
  id item = itemOfButton(self);
  if (item && openMenu(item)) return;
  auto* b = static_cast<ButtonObj*>(self);
  if (b->enabled) sendAction(b->action, b->target, self);
}

// ---- NSStatusBarWindow
void barWindowSendEvent(id self, SEL, id event) {
  // Key status goes before the event is routed, so a menu or action started by the press already
  // finds the old key window resigned.
  if (isMousePress(static_cast<EventObj*>(event)->type)) {
    if (id key = currentKeyWindow(); key && key != self) resignKey(key);
  }
  routeWindowEvent(self, event);
}

}  // namespace

// An item still in the bar must leave it first, while its window and button exist; otherwise the
// vector would keep a pointer to a freed object. That step also clears window, so the release
// below does not drop it twice.
StatusItemObj::~StatusItemObj() {
  if (std::find(items.begin(), items.end(), static_cast<id>(this)) != items.end()) removeFromBar(this);
  releaseObj(window);
  releaseObj(button);
  releaseObj(menu);
}

void declareStatusBar() {
  declare("NSStatusBar", "NSObject", Framework::AppKit)
      .classMethod<&systemStatusBar>("systemStatusBar")
      .method<&statusItemWithLength>("statusItemWithLength:")
      .method<&removeStatusItem>("removeStatusItem:")
      .method<&thickness>("thickness");
  declare<StatusItemObj>("NSStatusItem", "NSObject", Framework::AppKit)
      .method<&itemButton>("button")
      .method<&itemMenu>("menu")
      .method<&setItemMenu>("setMenu:")
      .method<&itemLength>("length")
      .method<&setItemLength>("setLength:");
  buttonClass = declare("NSStatusBarButton", "NSButton", Framework::AppKit)
                    .method<&buttonSetImage>("setImage:")
                    .method<&buttonSetTitle>("setTitle:")
                    .method<&buttonPress>("mouseDown:")
                    .method<&buttonPress>("rightMouseDown:")
                    .method<&buttonRelease>("mouseUp:")
                    .method<&buttonRelease>("rightMouseUp:")
                    .method<&buttonPerformClick>("performClick:")
                    .cls();
  // Adds the handler to a class looked up by name, so NSStatusBarWindow must already be declared.
  ClassBuilder(classNamed("NSStatusBarWindow")).method<&barWindowSendEvent>("sendEvent:");
}

}  // namespace standin

// ---- test control
namespace standin::menus {

std::vector<StatusItem> StatusItems() {
  std::vector<StatusItem> out;
  for (id item : items) {
    StatusItemObj* s = si(item);
    auto* b = static_cast<ButtonObj*>(s->button);
    StatusItem d;
    // Plain addresses that identify the objects; they retain nothing.
    d.item = reinterpret_cast<uintptr_t>(item);
    d.button = reinterpret_cast<uintptr_t>(s->button);
    d.title = b->text;
    d.toolTip = b->toolTip;
    if (ImageObj* image = stateOf<ImageObj>(b->image)) {
      d.hasImage = true;
      d.imageWidth = image->size.width;
      d.imageHeight = image->size.height;
      d.imageTemplate = image->isTemplate;
    }
    RectD f = windowOf(s->window)->frame;
    d.frame = {f.origin.x, f.origin.y, f.size.width, f.size.height};
    d.hasMenu = s->menu != nullptr;
    d.menu = describeMenu(s->menu);
    d.action = b->action ? selName(b->action) : "";
    d.target = b->target ? className(b->target->isa) : "";
    d.sendActionOn = b->sendActionMask;
    out.push_back(std::move(d));
  }
  return out;
}

void RefuseStatusItems(bool refuse) { refused = refuse; }

namespace {

// Aims at the centre of the item's window, in window coordinates for the event and screen
// coordinates for the pointer. A 42 × 24 window at (1368, 876) gets (21, 12) and (1389, 888). An
// index past the end is ignored.
void mouse(size_t index, Button button, uint64_t flags, bool press) {
  if (index >= items.size()) return;
  id window = si(items[index])->window;
  RectD f = windowOf(window)->frame;
  PointD at{f.size.width / 2, f.size.height / 2};
  setMouseLocation({f.origin.x + at.x, f.origin.y + at.y});
  uint64_t type = button == Button::Left ? (press ? kLeftMouseDown : kLeftMouseUp)
                                         : (press ? kRightMouseDown : kRightMouseUp);
  withPool([&] { dispatchEvent(newMouseEvent(type, window, at, flags, 1)); });
}

}  // namespace

void PressStatusItem(size_t index, Button button, uint64_t flags) { mouse(index, button, flags, true); }
void ReleaseStatusItem(size_t index, Button button, uint64_t flags) { mouse(index, button, flags, false); }
void ClickStatusItem(size_t index, Button button, uint64_t flags) {
  // The press is dispatched in full before the release looks up its index, so the release acts on
  // the items as the press left them.
  PressStatusItem(index, button, flags);
  ReleaseStatusItem(index, button, flags);
}

}  // namespace standin::menus

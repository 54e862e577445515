// NSPopover: shown, it gets a window of its own whose content view is its
// controller's view, placed against the positioning rectangle on the
// preferred edge, and made key. A transient popover (behaviour 1) closes on a
// press outside its window, in this application or another, and on Escape,
// each time asking popoverShouldClose: first; close never asks. Its delegate
// hears popoverDidClose: through the default centre.
#include <algorithm>
#include <utility>

#include "standin/appkit/events.h"
#include "standin/appkit/views.h"
#include "standin/appkit/windows.h"
#include "standin/control/menus.h"
#include "standin/foundation/foundation.h"
#include "standin/foundation/notifications.h"

namespace standin {
namespace {

// Runs a popover from showing to closing: show builds a window and places it, closePopover takes
// it down and posts the notification, and performClose puts the delegate's question in front of
// that. Escape and outside presses both go through performClose, for transient popovers only. The
// list of live popovers is how a window, a press or the test control finds them. The shown flag
// and the window change together, and setters that affect placement move the window while it is
// up.
constexpr int64_t kTransient = 1;
constexpr const char* kDidClose = "NSPopoverDidCloseNotification";

struct PopoverObj : Object {
  id controller = nullptr;  // retained
  SizeD contentSize;
  int64_t behavior = 0;
  id delegate = nullptr;  // not retained
  bool animates = true;
  bool shown = false;
  id window = nullptr;  // retained while shown
  RectD positioningRect;
  id positioningView = nullptr;  // not retained
  uint64_t edge = 0;
  ~PopoverObj();
  static Class klass;
};
Class PopoverObj::klass = nullptr;

// Filled by init and emptied by the destructor. Being listed does not keep a popover alive, and
// one that never went through init is not found by Escape, outside presses or Popovers.
std::vector<id> live;  // main thread; not retained

PopoverObj* p(id self) { return static_cast<PopoverObj*>(self); }

// Computes the window's frame from the anchor rectangle, the content size and the edge. The result
// is not fitted to any screen.
RectD frameFor(PopoverObj* s) {
  RectD anchor = s->positioningRect;
  if (ViewObj* view = viewOf(s->positioningView)) {
    anchor = rectToWindow(s->positioningView, anchor);
    // Moves the anchor from window to screen coordinates: a rectangle at (10, 20) in a window at
    // (100, 200) ends up at (110, 220).
    if (WindowObj* w = windowOf(view->window)) anchor.origin = {anchor.origin.x + w->frame.origin.x, anchor.origin.y + w->frame.origin.y};
  }
  double w = s->contentSize.width;
  double h = s->contentSize.height;
  double midX = anchor.origin.x + anchor.size.width / 2;
  double midY = anchor.origin.y + anchor.size.height / 2;
  // The popover touches the chosen edge and is centred along it. For an anchor at (100, 100) of 40
  // by 20 and a content of 200 by 100, edge 1 gives the origin (20, 0), edge 3 (20, 120), edge 2
  // (140, 60) and any other value (-100, 60).
  switch (s->edge) {
    case 1: return rectOf(midX - w / 2, anchor.minY() - h, w, h);
    case 3: return rectOf(midX - w / 2, anchor.maxY(), w, h);
    case 2: return rectOf(anchor.maxX(), midY - h / 2, w, h);
    default: return rectOf(anchor.minX() - w, midY - h / 2, w, h);
  }
}

void show(id self, SEL, RectD rect, id view, uint64_t edge) {
  PopoverObj* s = p(self);
  if (!view) return;
  s->positioningRect = rect;
  s->positioningView = view;
  s->edge = edge;
  // Showing again only moves the existing window to the new anchor; no second window is made and
  // the content is not set again.
  if (s->shown) {
    setWindowFrame(s->window, frameFor(s));
    return;
  }
  s->shown = true;
  s->window = newWindow(classNamed("_NSPopoverWindow"), frameFor(s), 0);
  if (id content = s->controller ? send(s->controller, "view") : nullptr) {
    send<void>(s->window, "setContentView:", content);
  }
  orderWindowFront(s->window);
  makeKeyWindow(s->window);
}

void closePopover(id self, SEL) {
  PopoverObj* s = p(self);
  if (!s->shown) return;
  // The state is reset before anything is called, so a second close made from within these calls
  // returns at the check above.
  s->shown = false;
  id window = std::exchange(s->window, nullptr);
  orderWindowOut(window);
  // Takes the controller's view out of the old window, since the next show puts it into a new one.
  send<void>(window, "setContentView:", static_cast<id>(nullptr));
  releaseObj(window);
  // Posted last, so observers find the popover already closed and without a window.
  postNotification(defaultCenter(), kDidClose, self);
}

void performClose(id self, SEL, id) {
  PopoverObj* s = p(self);
  if (!s->shown) return;
  // A delegate that lacks the method, or no delegate at all, counts as consent. A refusal leaves
  // the popover shown and nothing is posted.
  if (s->delegate && responds(s->delegate, sel("popoverShouldClose:")) &&
      !callOut<bool>(s->delegate, "popoverShouldClose:", "c@:@", self)) {
    return;
  }
  closePopover(self, nullptr);
}

bool isShown(id self, SEL) { return p(self)->shown; }
void setController(id self, SEL, id c) {
  // Retained before the old one is released, so setting the same controller again cannot drop its
  // last reference.
  retainObj(c);
  releaseObj(std::exchange(p(self)->controller, c));
}
id controller(id self, SEL) { return p(self)->controller; }
void setContentSize(id self, SEL, SizeD size) {
  PopoverObj* s = p(self);
  s->contentSize = size;
  // The origin depends on the size as well, so the whole frame is worked out again from the stored
  // anchor.
  if (s->shown) setWindowFrame(s->window, frameFor(s));
}
SizeD contentSize(id self, SEL) { return p(self)->contentSize; }
void setBehavior(id self, SEL, int64_t b) { p(self)->behavior = b; }
int64_t behavior(id self, SEL) { return p(self)->behavior; }
void setDelegate(id self, SEL, id delegate) {
  PopoverObj* s = p(self);
  id center = defaultCenter();
  // The old delegate must stop observing first, or it would go on hearing of closes after being
  // replaced.
  if (s->delegate) send<void>(center, "removeObserver:name:object:", s->delegate, string(kDidClose), self);
  s->delegate = delegate;
  // Whether the delegate has this method is decided here, once, while popoverShouldClose: is
  // looked up at each close. Passing self as the object limits the notice to this popover.
  if (delegate && responds(delegate, sel("popoverDidClose:"))) {
    send<void>(center, "addObserver:selector:name:object:", delegate, sel("popoverDidClose:"), string(kDidClose), self);
  }
}
id delegate(id self, SEL) { return p(self)->delegate; }
void setAnimates(id self, SEL, signed char on) { p(self)->animates = on != 0; }
bool animates(id self, SEL) { return p(self)->animates; }
void setPositioningRect(id self, SEL, RectD r) {
  PopoverObj* s = p(self);
  s->positioningRect = r;
  if (s->shown) setWindowFrame(s->window, frameFor(s));
}
RectD positioningRect(id self, SEL) { return p(self)->positioningRect; }
id init(id self, SEL) {
  live.push_back(self);
  return self;
}

// The window must not be nil: closed popovers have a null window, so nil would match the first of
// them.
id popoverOfWindow(id window) {
  for (id o : live) {
    if (p(o)->window == window) return o;
  }
  return nullptr;
}

// Escape in a transient popover's window.
void popoverWindowCancel(id self, SEL, id) {
  id popover = popoverOfWindow(self);
  if (popover && p(popover)->behavior == kTransient) performClose(popover, nullptr, nullptr);
}

}  // namespace

// Takes a window that is still up off the screen, without asking the delegate or posting the close
// notification.
PopoverObj::~PopoverObj() {
  std::erase(live, static_cast<id>(this));
  if (window) {
    orderWindowOut(window);
    send<void>(window, "setContentView:", static_cast<id>(nullptr));
    releaseObj(window);
  }
  releaseObj(controller);
}

void closeTransientPopovers(id pressEvent) {
  id inWindow = windowWithNumber(static_cast<EventObj*>(pressEvent)->windowNumber);
  std::vector<id> outside;
  for (id o : live) {
    // Collected and retained before any is closed, because the delegate's code may create or free
    // popovers and so change the live list during the walk. The popover that was itself pressed is
    // left out.
    if (p(o)->shown && p(o)->behavior == kTransient && p(o)->window != inWindow) outside.push_back(retainObj(o));
  }
  for (id o : outside) {
    // Checks the shown flag again, so a popover closed meanwhile by another one's delegate is
    // passed over.
    performClose(o, nullptr, nullptr);
    releaseObj(o);
  }
}

void declarePopovers() {
  declare<PopoverObj>("NSPopover", "NSResponder", Framework::AppKit)
      .method<&init>("init")
      .method<&show>("showRelativeToRect:ofView:preferredEdge:")
      .method<&closePopover>("close")
      .method<&performClose>("performClose:")
      .method<&isShown>("isShown")
      .method<&setController>("setContentViewController:")
      .method<&controller>("contentViewController")
      .method<&setContentSize>("setContentSize:")
      .method<&contentSize>("contentSize")
      .method<&setBehavior>("setBehavior:")
      .method<&behavior>("behavior")
      .method<&setDelegate>("setDelegate:")
      .method<&delegate>("delegate")
      .method<&setAnimates>("setAnimates:")
      .method<&animates>("animates")
      .method<&setPositioningRect>("setPositioningRect:")
      .method<&positioningRect>("positioningRect");
  ClassBuilder(classNamed("_NSPopoverWindow")).method<&popoverWindowCancel>("cancelOperation:");
}

}  // namespace standin

// ---- test control
namespace standin::menus {

// Reports closed popovers too, with a window of 0. The handles are plain addresses and keep
// nothing alive.
std::vector<Popover> Popovers() {
  std::vector<Popover> out;
  for (id o : live) {
    PopoverObj* s = p(o);
    RectD r = s->positioningRect;
    out.push_back({reinterpret_cast<uintptr_t>(o), reinterpret_cast<uintptr_t>(s->window), s->shown, s->behavior,
                   s->edge, {r.origin.x, r.origin.y, r.size.width, r.size.height},
                   reinterpret_cast<uintptr_t>(s->positioningView), s->contentSize.width, s->contentSize.height,
                   s->animates});
  }
  return out;
}

}  // namespace standin::menus

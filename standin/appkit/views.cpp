// NSResponder's defaults, NSView, NSControl with NSTextField and NSButton,
// NSImageView, NSBox, NSVisualEffectView and NSViewController.
//
// A view's frame is in its superview's coordinates; its bounds start at
// (0, 0). A flipped view counts y downwards from its top edge. The root of a
// window's tree sits at the window's origin, unflipped.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "standin/appkit/views.h"
#include "standin/appkit/display.h"
#include "standin/appkit/dragging.h"
#include "standin/appkit/images.h"
#include "standin/appkit/values.h"
#include "standin/appkit/windows.h"
#include "standin/foundation/foundation.h"

namespace standin {

// Keeps a tree of views in state structs and answers AppKit's messages on it. declareResponder and
// then declareViews bind selectors to the small functions below, which cast self to its struct and
// read or change it. A parent holds a reference to each of its subviews while superview and window
// are plain back pointers, so attaching and detaching go through addSubviewPositioned and
// removeFromSuperview, which keep all three in step. Size changes run down the tree through
// setFrameSize:, points are converted one superview at a time, and events nobody handles climb
// nextResponder to the window.
Class ViewObj::klass = nullptr;
Class ControlObj::klass = nullptr;
Class ButtonObj::klass = nullptr;
Class ImageViewObj::klass = nullptr;
Class BoxObj::klass = nullptr;
Class EffectViewObj::klass = nullptr;
Class ViewControllerObj::klass = nullptr;

// Runs when the last reference goes. Live windows hold their first responder and mouse target
// without a reference, so forgetResponder has to clear those before the memory is gone.
ViewObj::~ViewObj() {
  forgetResponder(this);
  forgetDraggedTypes(this);
  forgetInputContext(this);
  releaseObj(layer);
  for (id area : trackingAreas) releaseObj(area);
  for (id sub : subviews) {
    // A subview that someone else still retains outlives its parent, so its unretained back
    // pointer is cleared before the parent's reference is dropped.
    viewOf(sub)->superview = nullptr;
    releaseObj(sub);
  }
}

ButtonObj::~ButtonObj() { releaseObj(image); }
ImageViewObj::~ImageViewObj() { releaseObj(image); }
BoxObj::~BoxObj() {
  releaseObj(fill);
  releaseObj(border);
}
ViewControllerObj::~ViewControllerObj() { releaseObj(view); }

// The checked way from an object to its view state: callers test the result for null when the
// object may not be a view. The one-letter helper below casts without a check and is for objects
// already known to be views.
ViewObj* viewOf(id o) { return stateOf<ViewObj>(o); }

namespace {

ViewObj* v(id self) { return static_cast<ViewObj*>(self); }

// ---- NSResponder: events nobody handles travel up the chain.
id noResponder(id, SEL) { return nullptr; }
bool no(id, SEL) { return false; }
bool yes(id, SEL) { return true; }
// One function serves many selectors: it forwards under the cmd it was called with, so mouseDown:
// stays mouseDown: all the way up. The event is dropped where nextResponder gives nil, which is
// what NSResponder itself answers.
void passOn(id self, SEL cmd, id event) {
  if (id next = sendSel<id>(self, sel("nextResponder"))) sendSel<void>(next, cmd, event);
}
bool noKeyEquivalent(id, SEL, id) { return false; }

// ---- geometry
PointD toSuper(id view, PointD p) {
  // The y axis is mirrored only when the view and its superview disagree about flipping; a view
  // without a superview is compared with an unflipped window. For a flipped view with frame y 20
  // and height 100 in an unflipped parent, local y 10 becomes 20 + 100 - 10 = 110.
  ViewObj* s = v(view);
  bool same = isFlipped(view) == (s->superview ? isFlipped(s->superview) : false);
  return {s->frame.origin.x + p.x, same ? s->frame.origin.y + p.y : s->frame.origin.y + s->frame.size.height - p.y};
}

// The exact inverse of toSuper, with the same flip test. With frame y 20, height 100 and differing
// flips, 110 comes back as 20 + 100 - 110 = 10. Change the two together, or hit testing and point
// conversion drift apart.
PointD fromSuper(id view, PointD p) {
  ViewObj* s = v(view);
  bool same = isFlipped(view) == (s->superview ? isFlipped(s->superview) : false);
  return {p.x - s->frame.origin.x, same ? p.y - s->frame.origin.y : s->frame.origin.y + s->frame.size.height - p.y};
}

// One axis of AppKit's autoresizing: the flexible parts share the change in
// proportion to their sizes (equally when they are all empty).
void resizeAxis(double& pos, double& len, double oldTotal, double delta, bool minFlex, bool lenFlex, bool maxFlex) {
  // The three parts are the leading margin, the length and the trailing margin. With pos 10, len
  // 30 and oldTotal 100 they are 10, 30 and 60; if the length and trailing margin are flexible and
  // delta is 90, the length gains 90 * 30 / 90 = 30 and the margin gains 60.
  double parts[3] = {pos, len, oldTotal - pos - len};
  bool flex[3] = {minFlex, lenFlex, maxFlex};
  double sum = 0;
  int n = 0;
  for (int i = 0; i < 3; i++) {
    if (flex[i]) {
      // A part is negative when the subview sticks out of its parent; it counts as empty so that
      // it cannot turn a share round.
      sum += std::max(parts[i], 0.0);
      n++;
    }
  }
  // With nothing flexible on this axis the position and length stay as they are, which also keeps
  // delta / n below from dividing by zero.
  if (n == 0) return;
  double share[3] = {};
  for (int i = 0; i < 3; i++) {
    if (flex[i]) share[i] = sum > 0 ? delta * std::max(parts[i], 0.0) / sum : delta / n;
  }
  // The trailing margin's share is not stored, since that margin follows from the new total,
  // position and length.
  pos += share[0];
  len += share[1];
}

// Expects the view's frame to hold the new size already, with the former size passed in as old.
// Subviews with an empty mask are left alone.
void resizeSubviews(id self, SizeD old) {
  SizeD now = v(self)->frame.size;
  // Works on a copy of the list, because the messages sent below can run overriding methods that
  // add or remove subviews.
  std::vector<id> subs = v(self)->subviews;
  for (id sub : subs) {
    ViewObj* s = v(sub);
    uint64_t m = s->autoresizingMask;
    if (!m) continue;
    RectD f = s->frame;
    resizeAxis(f.origin.x, f.size.width, old.width, now.width - old.width, m & kMinXMargin, m & kWidthSizable,
               m & kMaxXMargin);
    resizeAxis(f.origin.y, f.size.height, old.height, now.height - old.height, m & kMinYMargin, m & kHeightSizable,
               m & kMaxYMargin);
    // Messages go out only for what really changed. They are messages and not plain stores so that
    // overriding classes take part, and the default setFrameSize: then carries the change on to
    // the next level down.
    if (!(f.origin.x == s->frame.origin.x && f.origin.y == s->frame.origin.y)) {
      callOut<void>(sub, "setFrameOrigin:", "v@:{NSPoint=dd}", f.origin);
    }
    if (!(f.size == s->frame.size)) callOut<void>(sub, "setFrameSize:", "v@:{NSSize=dd}", f.size);
  }
}

// ---- NSView
id initWithFrame(id self, SEL, RectD frame) {
  // Stores the frame directly, without the setFrame messages, so no subview is resized here.
  v(self)->frame = frame;
  return self;
}
RectD frame(id self, SEL) { return v(self)->frame; }
// Derived from the frame on each call and not stored, so bounds cannot get out of step with the
// frame; the origin is (0, 0).
RectD bounds(id self, SEL) { return RectD{{0, 0}, v(self)->frame.size}; }
void setFrameOrigin(id self, SEL, PointD p) { v(self)->frame.origin = p; }
// The new size must be stored before resizeSubviews runs, because that reads it from the frame. An
// unchanged size does not touch the subviews.
void setFrameSize(id self, SEL, SizeD size) {
  SizeD old = v(self)->frame.size;
  v(self)->frame.size = size;
  if (!(old == size)) resizeSubviews(self, old);
}
// Split into two messages so that a class overriding only setFrameOrigin: or setFrameSize: also
// sees changes made through setFrame:.
void setFrame(id self, SEL, RectD f) {
  callOut<void>(self, "setFrameOrigin:", "v@:{NSPoint=dd}", f.origin);
  callOut<void>(self, "setFrameSize:", "v@:{NSSize=dd}", f.size);
}
id superview(id self, SEL) { return v(self)->superview; }
id subviews(id self, SEL) { return autoreleaseObj(newArray(v(self)->subviews)); }
id window(id self, SEL) { return v(self)->window; }
// Shared by both addSubview messages and the C++ addSubview, which passes a null cmd; the
// violation text then names addSubview:. A negative place means below relative and a positive one
// above it, and without a usable relative they mean the very back and the very front.
void addSubviewPositioned(id self, SEL cmd, id child, int64_t place, id relative) {
  if (!viewOf(child)) {
    violation(describe(self, cmd ? cmd : sel("addSubview:")) + " of something that is not a view");
    return;
  }
  if (child == self) return;
  // This reference becomes the tree's own. It is taken before the child leaves its old parent,
  // since removeFromSuperview drops the old parent's reference, which may be the last one.
  retainObj(child);
  removeFromSuperview(child);
  auto& subs = v(self)->subviews;
  // Looked up after the removal, because moving a child within the same parent shifts the list and
  // would invalidate an earlier iterator. If relative is the child itself it is no longer found,
  // and the child goes to the back or front.
  auto at = std::find(subs.begin(), subs.end(), relative);
  if (!relative || at == subs.end()) {
    at = place < 0 ? subs.begin() : subs.end();
  } else if (place > 0) {
    // insert places the child before the iterator, so going above relative means stepping past it.
    // In back-to-front order A, B, adding C above A gives A, C, B.
    ++at;
  }
  subs.insert(at, child);
  v(child)->superview = self;
  // The whole branch under the child has to learn the new window, or null when this parent is not
  // in a window.
  setViewWindow(child, v(self)->window);
}
void addSubviewMsg(id self, SEL cmd, id child) { addSubviewPositioned(self, cmd, child, 1, nullptr); }
void removeFromSuperviewMsg(id self, SEL) { removeFromSuperview(self); }
void setHidden(id self, SEL, signed char hidden) { v(self)->hidden = hidden != 0; }
bool isHidden(id self, SEL) { return v(self)->hidden; }
void setAutoresizingMask(id self, SEL, uint64_t mask) { v(self)->autoresizingMask = mask; }
uint64_t autoresizingMask(id self, SEL) { return v(self)->autoresizingMask; }
// Both conversions go through window coordinates, and a nil other stands for the window itself.
PointD convertFromView(id self, SEL, PointD p, id other) { return fromWindow(self, other ? toWindow(other, p) : p); }
PointD convertToView(id self, SEL, PointD p, id other) {
  PointD inWindow = toWindow(self, p);
  return other ? fromWindow(other, inWindow) : inWindow;
}
// The point arrives in the superview's coordinates and is made local first. A hidden view hides
// its whole branch, and a point outside this view is not offered to its subviews even if one of
// them sticks out.
id hitTest(id self, SEL, PointD p) {
  if (v(self)->hidden) return nullptr;
  PointD local = fromSuper(self, p);
  if (!RectD{{0, 0}, v(self)->frame.size}.contains(local)) return nullptr;
  std::vector<id> subs = v(self)->subviews;
  // Subviews are stored back to front, so the walk runs backwards to ask the frontmost first. One
  // that answers nil lets the point through to its siblings behind, and then to this view.
  for (auto it = subs.rbegin(); it != subs.rend(); ++it) {
    if (id hit = callOut<id>(*it, "hitTest:", "@@:{NSPoint=dd}", local)) return hit;
  }
  return self;
}
// The climb goes through the superviews, and the root of the tree hands over to the window; a view
// in no window ends it with nil.
id viewNextResponder(id self, SEL) { return v(self)->superview ? v(self)->superview : v(self)->window; }
id nextKeyView(id self, SEL) { return v(self)->nextKeyView; }
id previousKeyView(id self, SEL) { return v(self)->previousKeyView; }
// Sets the back link on the next view too, so that the loop can be walked in both directions.
void setNextKeyView(id self, SEL, id next) {
  v(self)->nextKeyView = next;
  if (ViewObj* n = viewOf(next)) n->previousKeyView = self;
}
// A layer-backed view marks its layer too, which the display pass redraws.
void setNeedsDisplay(id self, SEL, signed char on) {
  v(self)->needsDisplay = on != 0;
  if (on && v(self)->layer) send<void>(v(self)->layer, "setNeedsDisplay");
}
bool needsDisplay(id self, SEL) { return v(self)->needsDisplay; }

// ---- NSControl, NSTextField, NSButton
ControlObj* c(id self) { return static_cast<ControlObj*>(self); }
void setText(id self, SEL, id text) { c(self)->text = stringOf(text); }
id text(id self, SEL) { return string(c(self)->text); }
void setControlState(id self, SEL, int64_t s) { c(self)->state = s; }
int64_t controlState(id self, SEL) { return c(self)->state; }
void setKeyEquivalent(id self, SEL, id key) { c(self)->keyEquivalent = stringOf(key); }
id keyEquivalent(id self, SEL) { return string(c(self)->keyEquivalent); }
void setEnabled(id self, SEL, signed char on) { c(self)->enabled = on != 0; }
bool isEnabled(id self, SEL) { return c(self)->enabled; }
void setTarget(id self, SEL, id target) { c(self)->target = target; }
id target(id self, SEL) { return c(self)->target; }
void setAction(id self, SEL, SEL action) { c(self)->action = action; }
SEL action(id self, SEL) { return c(self)->action; }

ButtonObj* b(id self) { return static_cast<ButtonObj*>(self); }
// Gives back the mask that was in force before, so a caller can restore it.
uint64_t sendActionOn(id self, SEL, uint64_t mask) { return std::exchange(b(self)->sendActionMask, mask); }
void setImage(id self, SEL, id image) {
  // Retained before the old one is released, so that setting the image already held cannot free it
  // in between.
  retainObj(image);
  releaseObj(std::exchange(b(self)->image, image));
}
id image(id self, SEL) { return b(self)->image; }
void setToolTip(id self, SEL, id tip) { b(self)->toolTip = stringOf(tip); }
id toolTip(id self, SEL) { return string(b(self)->toolTip); }

// ---- NSImageView
void setViewImage(id self, SEL, id image) {
  auto* iv = static_cast<ImageViewObj*>(self);
  retainObj(image);
  releaseObj(std::exchange(iv->image, image));
}
id viewImage(id self, SEL) { return static_cast<ImageViewObj*>(self)->image; }

// ---- NSBox
BoxObj* box(id self) { return static_cast<BoxObj*>(self); }
void setBoxType(id self, SEL, int64_t t) { box(self)->boxType = t; }
int64_t boxType(id self, SEL) { return box(self)->boxType; }
void setTitlePosition(id self, SEL, int64_t p) { box(self)->titlePosition = p; }
// The shared setter for the box's two retained colours. It takes the slot by reference and retains
// first, so passing the colour already in the slot is harmless.
void keepColor(id& slot, id color) {
  retainObj(color);
  releaseObj(std::exchange(slot, color));
}
void setFillColor(id self, SEL, id color) { keepColor(box(self)->fill, color); }
id fillColor(id self, SEL) { return box(self)->fill; }
void setBorderColor(id self, SEL, id color) { keepColor(box(self)->border, color); }
void setBorderWidth(id self, SEL, double w) { box(self)->borderWidth = w; }
void setCornerRadius(id self, SEL, double r) { box(self)->cornerRadius = r; }

// The %g form keeps descriptions short: 1 gives "1" and 0.5 gives "0.5", where std::to_string
// would give "1.000000".
std::string number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

// A box's colours in its description: "none" where there is none.
std::string colorText(id color) {
  std::string text = describeColor(color);
  return text.empty() ? "none" : text;
}

// ---- NSVisualEffectView
EffectViewObj* e(id self) { return static_cast<EffectViewObj*>(self); }
void setMaterial(id self, SEL, int64_t m) { e(self)->material = m; }
int64_t material(id self, SEL) { return e(self)->material; }
void setBlendingMode(id self, SEL, int64_t m) { e(self)->blendingMode = m; }
int64_t blendingMode(id self, SEL) { return e(self)->blendingMode; }
void setState(id self, SEL, int64_t s) { e(self)->state = s; }
int64_t state(id self, SEL) { return e(self)->state; }

// ---- NSViewController
void setView(id self, SEL, id view) {
  // The controller owns its view, so the new one is retained before the old one is let go, in case
  // they are the same object.
  retainObj(view);
  releaseObj(std::exchange(static_cast<ViewControllerObj*>(self)->view, view));
}
id controllerView(id self, SEL) { return static_cast<ViewControllerObj*>(self)->view; }

}  // namespace

// Writes the frame straight into the new object without sending initWithFrame:, so an overriding
// initialiser does not run.
id newView(Class cls, RectD f) {
  id view = allocInstance(cls);
  v(view)->frame = f;
  return view;
}

void addSubview(id parent, id child, bool below) {
  addSubviewPositioned(parent, nullptr, child, below ? -1 : 1, nullptr);
}

// Undoes what addSubviewPositioned did. Something that is not a view, or has no superview, is left
// alone, so it can be called before a view is put anywhere.
void removeFromSuperview(id view) {
  ViewObj* s = viewOf(view);
  if (!s || !s->superview) return;
  auto& subs = v(s->superview)->subviews;
  subs.erase(std::remove(subs.begin(), subs.end(), view), subs.end());
  s->superview = nullptr;
  setViewWindow(view, nullptr);
  // Last on purpose: this drops the tree's reference and may destroy the view, so nothing may
  // touch it afterwards.
  releaseObj(view);
}

void setViewWindow(id view, id window) {
  v(view)->window = window;
  for (id sub : v(view)->subviews) setViewWindow(sub, window);
}

bool isFlipped(id view) { return callOut<bool>(view, "isFlipped", "c@:"); }

// Climbs to the root, applying each frame on the way, the root's included. The result is in window
// coordinates because the root's frame starts at (0, 0).
PointD toWindow(id view, PointD p) {
  for (id at = view; at; at = v(at)->superview) p = toSuper(at, p);
  return p;
}

// Collects the views from the inside out and then converts from the root inwards, since fromSuper
// needs a point already in the superview's coordinates.
PointD fromWindow(id view, PointD p) {
  std::vector<id> chain;
  for (id at = view; at; at = v(at)->superview) chain.push_back(at);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) p = fromSuper(*it, p);
  return p;
}

// Converts two opposite corners and sorts them afterwards, because a flip swaps top and bottom. In
// a flipped view with frame y 20 and height 100, a rectangle at y 10 with height 30 has corners at
// 110 and 80, which gives y 80 and height 30.
RectD rectToWindow(id view, RectD r) {
  PointD a = toWindow(view, r.origin);
  PointD c = toWindow(view, {r.maxX(), r.maxY()});
  return rectOf(std::min(a.x, c.x), std::min(a.y, c.y), std::fabs(c.x - a.x), std::fabs(c.y - a.y));
}

// Gives an empty record for anything that is not a view. Otherwise it recurses through the
// subviews in their stored order, back to front, with frames left in their superviews'
// coordinates.
system::View describeView(id view) {
  system::View out;
  ViewObj* o = viewOf(view);
  if (!o) return out;
  out.Class = className(view->isa);
  out.X = o->frame.origin.x;
  out.Y = o->frame.origin.y;
  out.W = o->frame.size.width;
  out.H = o->frame.size.height;
  out.Hidden = o->hidden;
  // Only boxes and image views fill in Detail. A box with its default values reads "type=0 title=2
  // fill=none border=none width=1 radius=0".
  if (auto* bx = stateOf<BoxObj>(view)) {
    out.Detail = "type=" + std::to_string(bx->boxType) + " title=" + std::to_string(bx->titlePosition) +
                 " fill=" + colorText(bx->fill) + " border=" + colorText(bx->border) +
                 " width=" + number(bx->borderWidth) + " radius=" + number(bx->cornerRadius);
  } else if (auto* iv = stateOf<ImageViewObj>(view)) {
    out.Detail = "image=" + describeImage(iv->image);
  }
  for (id child : o->subviews) out.Subviews.push_back(describeView(child));
  return out;
}

// hitTest: takes superview coordinates; the root has no superview, so a point in window
// coordinates is what it expects.
id hitTestWindow(id root, PointD p) { return callOut<id>(root, "hitTest:", "@@:{NSPoint=dd}", p); }

// Has to run before declareViews and declareWindows, whose NSView and NSWindow name NSResponder as
// their superclass.
void declareResponder() {
  ClassBuilder r = declare("NSResponder", "NSObject", Framework::AppKit)
                       .method<&noResponder>("nextResponder")
                       .method<&no>("acceptsFirstResponder")
                       .method<&yes>("becomeFirstResponder")
                       .method<&yes>("resignFirstResponder")
                       .method<&noKeyEquivalent>("performKeyEquivalent:");
  for (const char* event : {"mouseDown:", "mouseUp:", "mouseDragged:", "rightMouseDown:", "rightMouseUp:",
                            "rightMouseDragged:", "otherMouseDown:", "otherMouseUp:", "otherMouseDragged:", "keyDown:",
                            "keyUp:"}) {
    r.method<&passOn>(event);
  }
}

// Superclasses come before the classes that name them. NSView replaces NSResponder's nextResponder
// here, which is what links views into the chain that passOn climbs.
void declareViews() {
  declare<ViewObj>("NSView", "NSResponder", Framework::AppKit)
      .method<&initWithFrame>("initWithFrame:")
      .method<&frame>("frame")
      .method<&bounds>("bounds")
      .method<&setFrame>("setFrame:")
      .method<&setFrameOrigin>("setFrameOrigin:")
      .method<&setFrameSize>("setFrameSize:")
      .method<&superview>("superview")
      .method<&subviews>("subviews")
      .method<&window>("window")
      .method<&addSubviewMsg>("addSubview:")
      .method<&addSubviewPositioned>("addSubview:positioned:relativeTo:")
      .method<&removeFromSuperviewMsg>("removeFromSuperview")
      .method<&setHidden>("setHidden:")
      .method<&isHidden>("isHidden")
      .method<&setAutoresizingMask>("setAutoresizingMask:")
      .method<&autoresizingMask>("autoresizingMask")
      .method<&no>("isFlipped")
      .method<&convertFromView>("convertPoint:fromView:")
      .method<&convertToView>("convertPoint:toView:")
      .method<&hitTest>("hitTest:")
      .method<&viewNextResponder>("nextResponder")
      .method<&nextKeyView>("nextKeyView")
      .method<&previousKeyView>("previousKeyView")
      .method<&setNextKeyView>("setNextKeyView:")
      .method<&setNeedsDisplay>("setNeedsDisplay:")
      .method<&needsDisplay>("needsDisplay");
  declare<ControlObj>("NSControl", "NSView", Framework::AppKit)
      .method<&setText>("setStringValue:")
      .method<&text>("stringValue")
      .method<&setEnabled>("setEnabled:")
      .method<&isEnabled>("isEnabled")
      .method<&setTarget>("setTarget:")
      .method<&target>("target")
      .method<&setAction>("setAction:")
      .method<&action>("action");
  declare("NSTextField", "NSControl", Framework::AppKit);
  // A button's title and its stringValue are the same stored text, so setting one changes the
  // other.
  declare<ButtonObj>("NSButton", "NSControl", Framework::AppKit)
      .method<&sendActionOn>("sendActionOn:")
      .method<&setImage>("setImage:")
      .method<&image>("image")
      .method<&setText>("setTitle:")
      .method<&text>("title")
      .method<&setControlState>("setState:")
      .method<&controlState>("state")
      .method<&setKeyEquivalent>("setKeyEquivalent:")
      .method<&keyEquivalent>("keyEquivalent")
      .method<&setToolTip>("setToolTip:")
      .method<&toolTip>("toolTip");
  declare<ImageViewObj>("NSImageView", "NSView", Framework::AppKit)
      .method<&setViewImage>("setImage:")
      .method<&viewImage>("image");
  declare<BoxObj>("NSBox", "NSView", Framework::AppKit)
      .method<&setBoxType>("setBoxType:")
      .method<&boxType>("boxType")
      .method<&setTitlePosition>("setTitlePosition:")
      .method<&setFillColor>("setFillColor:")
      .method<&fillColor>("fillColor")
      .method<&setBorderColor>("setBorderColor:")
      .method<&setBorderWidth>("setBorderWidth:")
      .method<&setCornerRadius>("setCornerRadius:");
  declare<EffectViewObj>("NSVisualEffectView", "NSView", Framework::AppKit)
      .method<&setMaterial>("setMaterial:")
      .method<&material>("material")
      .method<&setBlendingMode>("setBlendingMode:")
      .method<&blendingMode>("blendingMode")
      .method<&setState>("setState:")
      .method<&state>("state");
  declare<ViewControllerObj>("NSViewController", "NSResponder", Framework::AppKit)
      .method<&setView>("setView:")
      .method<&controllerView>("view");
}

}  // namespace standin

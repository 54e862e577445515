/*
 * Lets a test look at the application's windows and act on them as the user would. A window handle
 * is the window object's address, and asWindow looks it up among the live windows before its state
 * is read or a message is sent. Describe copies that state into a plain value, so a result already
 * taken does not follow later changes. The title-bar actions send the window a selector, while
 * mouse and key input is built as an event and dispatched, after the pointer has moved if it is a
 * mouse event.
 */
#include "standin/control/windows.h"

#include "standin/appkit/events.h"
#include "standin/appkit/values.h"
#include "standin/appkit/views.h"
#include "standin/appkit/windows.h"
#include "standin/control/defaults.h"
#include "standin/foundation/foundation.h"

namespace standin::windows {
namespace {

// Compares addresses without dereferencing the handle, so a window that has left the list gives
// null rather than a read of freed memory.
id asWindow(uintptr_t handle) {
  id o = reinterpret_cast<id>(handle);
  for (id w : allWindows()) {
    if (w == o) return o;
  }
  return nullptr;
}

Rect rect(const RectD& r) { return {r.origin.x, r.origin.y, r.size.width, r.size.height}; }

// Null becomes 0, which the results use for "none".
uintptr_t handleOf(id o) { return reinterpret_cast<uintptr_t>(o); }

// Writes a view before its subviews and indents each level by two more spaces. The view must have
// a ViewObj, since v is used unchecked; Views tests the root. %g drops trailing zeros, so a width
// of 800.0 prints as 800.
void describeView(id view, const std::string& indent, std::string& out) {
  ViewObj* v = viewOf(view);
  char buf[160];
  std::snprintf(buf, sizeof buf, " {%g, %g, %g, %g}", v->frame.origin.x, v->frame.origin.y, v->frame.size.width,
                v->frame.size.height);
  out += indent + className(view->isa) + buf + (v->hidden ? " hidden" : "") + "\n";
  for (id sub : v->subviews) describeView(sub, indent + "  ", out);
}

// The action's sender is nil. An unknown handle does nothing.
void act(uintptr_t handle, const char* selector) {
  if (id w = asWindow(handle)) withPool([&] { send<void>(w, selector, static_cast<id>(nullptr)); });
}

}  // namespace

std::vector<uintptr_t> All() {
  std::vector<uintptr_t> out;
  for (id w : allWindows()) out.push_back(handleOf(w));
  return out;
}

Window Describe(uintptr_t handle) {
  Window d;
  id o = asWindow(handle);
  // An unknown handle gives a default Window, recognisable by its handle of 0.
  if (!o) return d;
  WindowObj* s = windowOf(o);
  d.handle = handle;
  d.className = className(o->isa);
  d.title = s->title;
  d.styleMask = s->styleMask;
  d.frame = rect(s->frame);
  if (ViewObj* content = viewOf(s->contentView)) d.content = rect(content->frame);
  // A miniaturised window counts as not visible, whatever its own visible flag says.
  d.visible = s->visible && !s->miniaturized;
  d.key = currentKeyWindow() == o;
  d.main = currentMainWindow() == o;
  d.miniaturized = s->miniaturized;
  // Asked of the window by message, unlike the neighbouring fields, which are read from its state.
  withPool([&] { d.zoomed = send<bool>(o, "isZoomed"); });
  d.fullScreen = (s->styleMask & kStyleFullScreen) != 0;
  d.closed = s->closed;
  d.level = s->level;
  d.collectionBehavior = s->collectionBehavior;
  d.alpha = s->alpha;
  d.hasShadow = s->hasShadow;
  d.opaque = s->opaque;
  d.background = describeColor(s->background);
  d.movable = s->movable;
  d.minWidth = s->minSize.width;
  d.minHeight = s->minSize.height;
  d.maxWidth = s->maxSize.width;
  d.maxHeight = s->maxSize.height;
  d.sharingType = s->sharingType;
  d.ignoresMouseEvents = s->ignoresMouseEvents;
  d.titlebarTransparent = s->titlebarTransparent;
  d.titleVisibility = s->titleVisibility;
  d.tabbingMode = s->tabbingMode;
  if (ToolbarObj* t = stateOf<ToolbarObj>(s->toolbar)) {
    d.toolbar = t->identifier;
    d.toolbarBaselineSeparator = t->showsBaselineSeparator;
  }
  d.presentationOptions = s->presentationOptions;
  d.parent = handleOf(s->parent);
  d.sheetParent = handleOf(s->sheetParent);
  d.attachedSheet = handleOf(s->attachedSheet);
  for (id c : s->children) d.children.push_back(handleOf(c));
  d.occlusionState = s->occlusion;
  d.releasedWhenClosed = s->releasedWhenClosed;
  d.windowDrags = s->windowDrags;
  d.firstResponder = handleOf(s->firstResponder);
  d.contentView = handleOf(s->contentView);
  if (ViewObj* c = viewOf(s->container)) d.titleBar = rect(c->frame);
  // A missing button is skipped in all three lists, which keeps them parallel but moves later
  // buttons down: without the first, index 0 is the second button.
  for (id b : s->buttons) {
    if (!b) continue;
    auto* bs = static_cast<ButtonObj*>(b);
    d.buttons.push_back(rect(bs->frame));
    d.buttonsHidden.push_back(bs->hidden);
    d.buttonsEnabled.push_back(bs->enabled);
  }
  return d;
}

uintptr_t KeyWindow() { return handleOf(currentKeyWindow()); }
uintptr_t MainWindow() { return handleOf(currentMainWindow()); }

// The address is not looked up among the windows as a window handle is; if viewOf finds no view
// state, the text is empty.
std::string Views(uintptr_t view) {
  std::string out;
  if (viewOf(reinterpret_cast<id>(view))) describeView(reinterpret_cast<id>(view), "", out);
  return out;
}

void ClickCloseButton(uintptr_t window) { act(window, "performClose:"); }
void ClickMiniaturizeButton(uintptr_t window) { act(window, "performMiniaturize:"); }
void ClickZoomButton(uintptr_t window) { act(window, "performZoom:"); }
void Deminiaturize(uintptr_t window) { act(window, "deminiaturize:"); }
void ToggleFullScreen(uintptr_t window) { act(window, "toggleFullScreen:"); }

void SetOccluded(uintptr_t handle, bool occluded) {
  id w = asWindow(handle);
  if (!w) return;
  // Set before updateOcclusion, so that the update runs with the new value in place.
  windowOf(w)->occludedByTest = occluded;
  updateOcclusion(w);
}

bool Mouse(uintptr_t handle, Button button, Phase phase, double x, double y, uint64_t flags) {
  id w = asWindow(handle);
  if (!w) return false;
  // Rows follow the order of Button and columns that of Phase, so a change to either enum must be
  // matched here. Right with Drag is types[1][1], kRightMouseDragged.
  static constexpr uint64_t types[3][3] = {
      {kLeftMouseDown, kLeftMouseDragged, kLeftMouseUp},
      {kRightMouseDown, kRightMouseDragged, kRightMouseUp},
      {kOtherMouseDown, kOtherMouseDragged, kOtherMouseUp},
  };
  uint64_t type = types[static_cast<int>(button)][static_cast<int>(phase)];
  RectD f = windowOf(w)->frame;
  // The pointer is kept in screen coordinates and the event in window coordinates. For a window at
  // (100, 250), the point (10, 380) puts the pointer at (110, 630). It moves first, so code
  // handling the event finds it already there.
  setMouseLocation({f.origin.x + x, f.origin.y + y});
  bool reached = false;
  withPool([&] { reached = dispatchEvent(newMouseEvent(type, w, {x, y}, flags, 1)); });
  return reached;
}

void Key(const std::string& characters, uint64_t flags, uint16_t keyCode) {
  withPool([&] { dispatchEvent(newKeyEvent(kKeyDown, currentKeyWindow(), characters, keyCode, flags)); });
}

// The event belongs to no window, so its point is the same screen point the pointer moves to. Only
// a press is sent, with no release after it.
void ClickInAnotherApplication(double x, double y, Button button) {
  static constexpr uint64_t types[3] = {kLeftMouseDown, kRightMouseDown, kOtherMouseDown};
  setMouseLocation({x, y});
  withPool([&] {
    dispatchOtherApplicationEvent(newMouseEvent(types[static_cast<int>(button)], nullptr, {x, y}, 0, 1));
  });
}

void SetUserDefault(const std::string& key, const std::string& value) {
  // An empty string therefore cannot be stored as a value through this call.
  if (value.empty()) {
    defaults::Remove(key);
  } else {
    defaults::SetString(key, value);
  }
}

void RefuseWindows(bool refuse) { refuseWindows(refuse); }

std::vector<int64_t> AttentionRequests() { return attentionRequests(); }

}  // namespace standin::windows

// The states a window passes through: miniaturised, zoomed, full screen,
// closed, shown as a sheet, attached as a child, occluded.
//
// Zoom toggles between the screen's visible frame and the frame the window
// had before; a window counts as zoomed when its frame is the visible frame,
// or while it is in full screen (it fills the screen). Full screen saves the
// windowed frame, sets the full-screen style bit and fills the screen, with
// the delegate notifications in AppKit's order (will, resize, did). A window
// whose collection behaviour says full-screen none (0x200) does not enter.
#include <algorithm>
#include <utility>

#include "standin/appkit/views.h"
#include "standin/appkit/windows.h"
#include "standin/foundation/foundation.h"
#include "standin/objc/blocks.h"

namespace standin {
namespace {

// Moves a window between its states by changing flags and links in its WindowObj and then telling
// observers. declareWindowStates adds these functions to NSWindow; they lean on the shared helpers
// for frames, ordering, key status and notifications. The perform... variants are what the title
// bar's buttons send, and they check whether the action is allowed before doing it. State is
// changed before the notification that reports it as done, since observers may read the window or
// call back into it. Visibility as observers see it is worked out in one place, updateOcclusion,
// which has to be called after a flag it reads has changed.
constexpr uint64_t kFullScreenNone = 0x200;
// What AppKit proposes for full screen: full screen with the menu bar and Dock hidden.
constexpr uint64_t kProposedPresentation = 0x400 | 0x4 | 0x2;
// The code a sheet's handler receives when the sheet is ended through endSheet:, which carries
// none of its own.
constexpr int64_t kModalResponseStop = -1000;

WindowObj* w(id self) { return static_cast<WindowObj*>(self); }

// A refused action leaves a line in the trace, with why as the selector that was refused.
void beep(id self, const char* why) { trace(describe(self, sel(why)) + " beeps"); }

// ---- miniaturise
void miniaturize(id self, SEL, id) {
  WindowObj* s = w(self);
  if (s->miniaturized) return;
  // Key and main status go first, so their resign notifications come before the occlusion change
  // and the miniaturise notification. The visible flag stays set, which lets deminiaturize bring
  // the window back without ordering it again.
  resignKeyAndMain(self);
  s->miniaturized = true;
  updateOcclusion(self);
  postWindowNote(self, "NSWindowDidMiniaturizeNotification");
}
void deminiaturize(id self, SEL, id) {
  WindowObj* s = w(self);
  if (!s->miniaturized) return;
  s->miniaturized = false;
  updateOcclusion(self);
  postWindowNote(self, "NSWindowDidDeminiaturizeNotification");
}
void performMiniaturize(id self, SEL cmd, id sender) {
  if (!(w(self)->styleMask & kStyleMiniaturizable)) return beep(self, "performMiniaturize:");
  miniaturize(self, cmd, sender);
}
bool isMiniaturized(id self, SEL) { return w(self)->miniaturized; }

// ---- zoom
bool isZoomed(id self, SEL) {
  // Worked out from the style and frame with no flag of its own, so moving a zoomed window makes
  // it count as not zoomed.
  return (w(self)->styleMask & kStyleFullScreen) || w(self)->frame == screenVisibleFrame();
}
// A window at (50, 60) sized 400 by 300 is remembered and grown to the visible frame; the next
// call puts it back. One that fills the visible frame without a remembered frame stays as it is.
void zoom(id self, SEL, id) {
  WindowObj* s = w(self);
  if (!isZoomed(self, nullptr)) {
    s->userFrame = s->frame;
    setWindowFrame(self, screenVisibleFrame());
  } else if (s->userFrame) {
    RectD back = *s->userFrame;
    // Cleared before the frame is set, because setWindowFrame posts notifications whose observers
    // may zoom again.
    s->userFrame.reset();
    setWindowFrame(self, back);
  }
}
void performZoom(id self, SEL cmd, id sender) {
  // The third title-bar button is the zoom one. A window made without a title bar has none and is
  // refused, as is one whose button is disabled.
  id button = w(self)->buttons[2];
  if (!button || !static_cast<ButtonObj*>(button)->enabled) return beep(self, "performZoom:");
  zoom(self, cmd, sender);
}

// ---- full screen
void toggleFullScreen(id self, SEL, id) {
  WindowObj* s = w(self);
  bool entering = !(s->styleMask & kStyleFullScreen);
  // Only entering can be refused; a window already in full screen can always leave.
  if (entering && (s->collectionBehavior & kFullScreenNone)) return beep(self, "toggleFullScreen:");
  if (entering) {
    postWindowNote(self, "NSWindowWillEnterFullScreenNotification");
    s->presentationOptions = kProposedPresentation;
    const char* ask = "window:willUseFullScreenPresentationOptions:";
    // The proposal stands when the delegate does not implement the question; otherwise its answer
    // replaces it.
    if (s->delegate && responds(s->delegate, sel(ask))) {
      s->presentationOptions = callOut<uint64_t>(s->delegate, ask, "Q@:@Q", self, kProposedPresentation);
    }
    // Has to be saved before the frame is changed, since leaving full screen restores from it. The
    // style bit is set before the resize, so the content view is already laid out without room for
    // a title bar.
    s->windowedFrame = s->frame;
    send<void>(self, "setStyleMask:", s->styleMask | kStyleFullScreen);
    setWindowFrame(self, screenFrame());
    postWindowNote(self, "NSWindowDidEnterFullScreenNotification");
    return;
  }
  postWindowNote(self, "NSWindowWillExitFullScreenNotification");
  send<void>(self, "setStyleMask:", s->styleMask & ~kStyleFullScreen);
  // The bit is cleared first, so the title bar's room is back when the old frame returns. The
  // exchange empties the saved frame before observers of the resize run.
  if (s->windowedFrame) setWindowFrame(self, *std::exchange(s->windowedFrame, std::nullopt));
  s->presentationOptions = 0;
  postWindowNote(self, "NSWindowDidExitFullScreenNotification");
}

// ---- closing
void close(id self, SEL) {
  WindowObj* s = w(self);
  // The flag is set before anything is posted, so a close called again from an observer returns
  // here.
  if (s->closed) return;
  s->closed = true;
  // Keeps the window alive through the notification and the ordering out, where observers may drop
  // their references; the release at the end matches it.
  retainObj(self);
  postWindowNote(self, "NSWindowWillCloseNotification");
  orderWindowOut(self);
  if (id parent = std::exchange(s->parent, nullptr)) std::erase(w(parent)->children, self);
  // Gives up the reference the window's creator held, but only when the autorelease pool drains,
  // so the caller can still use the window after this returns.
  if (s->releasedWhenClosed) autoreleaseObj(self);
  releaseObj(self);
}
// The polite close: it needs the closable style and a delegate that does not object. The close
// itself is sent as a message, so an overriding class is reached, and that one does not ask the
// delegate.
void performClose(id self, SEL, id) {
  WindowObj* s = w(self);
  if (!(s->styleMask & kStyleClosable)) return beep(self, "performClose:");
  if (s->delegate && responds(s->delegate, sel("windowShouldClose:")) &&
      !callOut<bool>(s->delegate, "windowShouldClose:", "c@:@", self)) {
    return;
  }
  send<void>(self, "close");
}

// ---- sheets
void beginSheet(id self, SEL, id sheet, id handler) {
  // A window carries one sheet at a time; a second one, or something that is not a window, is
  // ignored. The links between the two windows hold no references and are cleared when either is
  // destroyed.
  WindowObj* s = w(self);
  WindowObj* sh = windowOf(sheet);
  if (!sh || s->attachedSheet) return;
  s->attachedSheet = sheet;
  sh->sheetParent = self;
  // The handler is copied because it must outlive this call, and any handler left from before is
  // released.
  releaseObj(std::exchange(sh->sheetHandler, handler ? static_cast<id>(_Block_copy(handler)) : nullptr));
  RectD f = sh->frame;
  // Centres the sheet and puts its top edge at the top of the content. For a parent at (100, 50)
  // with content 800 by 500, a 400 by 300 sheet goes to x 100 + 200 = 300 and y 50 + 500 - 300 =
  // 250.
  f.origin = {s->frame.origin.x + (s->frame.size.width - f.size.width) / 2,
              s->frame.origin.y + contentRectFor(s->frame, s->styleMask).size.height - f.size.height};
  setWindowFrame(sheet, f);
  orderWindowFront(sheet);
  makeKeyWindow(sheet);
}
void endSheetWithCode(id self, SEL, id sheet, int64_t code) {
  WindowObj* s = w(self);
  WindowObj* sh = windowOf(sheet);
  if (!sh || s->attachedSheet != sheet) return;
  // Noted before orderWindowOut, which takes key status away from the sheet.
  bool wasKey = currentKeyWindow() == sheet;
  s->attachedSheet = nullptr;
  sh->sheetParent = nullptr;
  orderWindowOut(sheet);
  if (wasKey) makeKeyWindow(self);
  // The handler runs last, with the links already cleared, so it can begin another sheet on the
  // same window. Taking it out first means it runs once even if it ends the sheet again.
  if (id handler = std::exchange(sh->sheetHandler, nullptr)) {
    invokeBlock<void, int64_t>(handler, code);
    releaseObj(handler);
  }
}
void endSheet(id self, SEL s, id sheet) { endSheetWithCode(self, s, sheet, kModalResponseStop); }
id attachedSheet(id self, SEL) { return w(self)->attachedSheet; }
id sheetParent(id self, SEL) { return w(self)->sheetParent; }
bool isSheet(id self, SEL) { return w(self)->sheetParent != nullptr; }

// ---- children
void addChildWindow(id self, SEL, id child, int64_t) {
  WindowObj* c = windowOf(child);
  if (!c || child == self) return;
  // A child has one parent, so it leaves the old one first. The check below keeps it from being
  // listed twice under the same parent.
  if (c->parent && c->parent != self) std::erase(w(c->parent)->children, child);
  c->parent = self;
  if (std::find(w(self)->children.begin(), w(self)->children.end(), child) == w(self)->children.end()) {
    w(self)->children.push_back(child);
  }
  orderWindowFront(child);
}
void removeChildWindow(id self, SEL, id child) {
  WindowObj* c = windowOf(child);
  if (!c || c->parent != self) return;
  c->parent = nullptr;
  std::erase(w(self)->children, child);
}
id childWindows(id self, SEL) { return autoreleaseObj(newArray(w(self)->children)); }
id parentWindow(id self, SEL) { return w(self)->parent; }

uint64_t occlusionState(id self, SEL) { return w(self)->occlusion; }

}  // namespace

// Called whenever a flag it reads has changed. It posts only if the outcome differs, so ordering
// out a miniaturised window, which is already not visible, posts nothing.
void updateOcclusion(id window) {
  WindowObj* s = w(window);
  uint64_t now = s->visible && !s->miniaturized && !s->occludedByTest ? kOcclusionVisible : 0;
  if (now == s->occlusion) return;
  s->occlusion = now;
  postWindowNote(window, "NSWindowDidChangeOcclusionStateNotification");
}

void declareWindowStates(ClassBuilder window) {
  window.method<&miniaturize>("miniaturize:")
      .method<&deminiaturize>("deminiaturize:")
      .method<&performMiniaturize>("performMiniaturize:")
      .method<&isMiniaturized>("isMiniaturized")
      .method<&zoom>("zoom:")
      .method<&performZoom>("performZoom:")
      .method<&isZoomed>("isZoomed")
      .method<&toggleFullScreen>("toggleFullScreen:")
      .method<&close>("close")
      .method<&performClose>("performClose:")
      .method<&beginSheet>("beginSheet:completionHandler:")
      .method<&endSheet>("endSheet:")
      .method<&endSheetWithCode>("endSheet:returnCode:")
      .method<&attachedSheet>("attachedSheet")
      .method<&sheetParent>("sheetParent")
      .method<&isSheet>("isSheet")
      .method<&addChildWindow>("addChildWindow:ordered:")
      .method<&removeChildWindow>("removeChildWindow:")
      .method<&childWindows>("childWindows")
      .method<&parentWindow>("parentWindow")
      .method<&occlusionState>("occlusionState");
}

}  // namespace standin

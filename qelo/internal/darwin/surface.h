// The drawing surface of a drawn window: a layer-backed QeloSurfaceView and
// this record, which keeps its state. The content asks for frames with
// RequestFrame and hears them as kind-0 events, paced by the view's display
// link (or one-shot timers where the system offers none) and by a run-loop
// pass counter that allows one frame per pass; software frames come back
// through PresentPixels as the layer's contents.
//
//   w->createSurface(rect);                 // during window creation
//   auto s = w->Surface();                  // platform::Surface
//   s->RequestFrame();                      // ... handler->SurfaceEvent(kind 0)
//   s->PresentPixels(bgra, width, height, stride);
//
// Everything here runs on the main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "qelo/internal/darwin/access.h"
#include "qelo/internal/darwin/window.h"
#include "qelo/internal/platform/surface.h"

namespace darwin {

struct macDataSource;

struct surface final : platform::Surface,
                       platform::OccludableSurface,
                       platform::WideGamutSurface,
                       platform::MaterialSurface,
                       std::enable_shared_from_this<surface> {
  // ---- the record
  window* w = nullptr;  // not owning: the window owns the surface
  objc::ID view;
  objc::ID tracking;
  objc::ID link;
  bool linkRunning = false;
  bool due = false;
  bool timing = false;
  bool resized = false;
  double lastFrame = 0;  // seconds of host time; 0 before the first frame
  uint64_t framePass = 0;
  platform::Cursor cursor = platform::CursorArrow;
  bool inside = false;
  bool ctrlClick = false;
  platform::TextInputState input;
  std::string marked;
  nsRange markedSel;
  bool keyDown = false;
  std::vector<platform::WebViewPlacement> placed;
  // Accessibility (access_tree.cpp). The nodes of the last snapshot live in
  // its elements; the surface keeps their order and the focus.
  bool accessOn = false;
  std::vector<uint64_t> accessOrder;
  uint64_t accessFocus = 0;
  std::unordered_map<uint64_t, std::shared_ptr<accessElement>> elements;
  objc::ID topLevel;
  bool updating = false;
  uint64_t accessPass = 0;
  std::shared_ptr<macDataSource> dataDrag;  // the outgoing data drag, none when none runs
  transfer::Operation dragOperation = 0;     // the content's choice at the last accepted drag-over

  // ---- internal operations
  double scale();
  // The frame interval in nanoseconds.
  int64_t refresh();
  bool presentsWithTransaction();
  void applyCursor();
  // Sends one event to the window's handler; false for a closed window.
  bool send(const platform::SurfaceEvent& ev);
  bool send(platform::SurfaceEventKind kind);
  void sendFrame();
  void destroy();
  // Input (surface_input.cpp).
  std::pair<double, double> location(objc::ID event);
  void mouse(platform::SurfaceEventKind kind, objc::ID event, int button);
  void sideButton(platform::SurfaceEventKind kind, bool first, platform::Modifiers mods);
  bool hasMarkedText();
  // Text input (surface_input.cpp): the protocol's answers and actions.
  nsRange markedRange();
  nsRange selectedRange();
  void setMarkedText(const std::string& text, nsRange sel, nsRange rep);
  void unmarkText();
  void insertText(const std::string& text, nsRange rep);
  std::string substring(nsRange r, nsRange* actual);
  // Embedded web views (webview_embedded.cpp): the top-most placed one that
  // shows at a point of the surface, and the stacking of the shown ones.
  std::shared_ptr<window> webViewAt(double x, double y);
  void stackWebViews(const std::vector<window*>& shown);
  // Accessibility (access_tree.cpp): the first request of an assistive
  // client, the teardown, and a rectangle of the view on the screen.
  void accessRequested();
  void destroyAccess();
  NSRect screenRect(const platform::RectF& r);
  // Data drag and drop (surface_drag.cpp): an AppKit dragging callback as
  // surface events, the answer to a drag-over, and where the drag is.
  bool nativeDataEvent(objc::ID info, platform::SurfaceEventKind kind);
  uint64_t nativeDataOperation(objc::ID info);
  std::pair<double, double> dragPoint(objc::ID info);
  // A protocol range as code-point indexes into the field's text.
  std::pair<int, int> textRange(nsRange r);

  // ---- platform::Surface
  void CancelDataDrag() override;
  platform::SurfaceNative Native() override;
  base::Result<std::shared_ptr<platform::WebView>> NewWebView(const platform::WindowOptions* options,
                                                              std::shared_ptr<platform::WindowHandler> handler) override;
  void PlaceWebViews(const std::vector<platform::WebViewPlacement>& list) override;
  void PresentPixels(std::span<const uint8_t> pixels, int width, int height, int stride) override;
  double RefreshRate() override;
  void RequestFrame() override;
  void SetCursor(platform::Cursor c) override;
  void SetDropFormats(const std::vector<transfer::Format>& formats) override;
  void SetTextInput(platform::TextInputState state) override;
  std::tuple<double, double, double> Size() override;
  void StartDataDrag(platform::DragRequest request) override;
  void UpdateAccessibility(const platform::AccessTree* tree) override;
  bool Occluded() override;
  bool WideGamut() override;
  bool ShowsMaterial() override;
};

// The live surface of a view: none once its window is closed or it is destroyed.
std::shared_ptr<surface> surfaceOf(objc::ID view);
// The run-loop pass counter; advanced before the main loop waits and on exit.
uint64_t surfaceRunLoopPass();
// The NSCursor for a cursor value (the hidden cursor for CursorNone).
objc::ID nsCursor(platform::Cursor c);

// The pointer, key and focus methods of the view (surface_input.cpp).
std::vector<MethodDef> surfaceInputMethods();
std::vector<MethodDef> surfaceTextMethods();
std::vector<MethodDef> surfaceViewMethods();
// The text of an NSString or attributed string; empty for nil.
std::string stringOf(objc::ID o);
NSRect msgRectIDGetRect(objc::ID o, objc::SEL s, NSRect r, objc::ID a);
// The drop-target methods of the view, and those of QeloDragSource and
// QeloDragProvider (surface_drag.cpp).
std::vector<MethodDef> surfaceDragMethods();
std::vector<MethodDef> dragSourceMethods();
std::vector<MethodDef> dragProviderMethods();
// Code points of text before UTF-16 offset n (clamped to the text).
int runesBefore(const std::string& text, uint64_t n);

platform::Modifiers eventMods(objc::ID event);
// The key by the character on the current layout, and by position on a US keyboard.
platform::Key eventKey(objc::ID event);
platform::Key physicalKey(objc::ID event);

}  // namespace darwin

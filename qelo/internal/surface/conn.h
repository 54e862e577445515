// The seam between a window and the native content that draws it (the widget
// toolkit): one connection per window, shared by both for the window's life.
//
// The window fills its twenty fields and calls Content::AttachContent with the
// connection on the main thread; the content fills its seven (Changed, Event,
// ThemeChanged, TitleBarChanged, Capture, ToggleDevTools, Detach) there and may
// start drawing at once:
//
//   void MyContent::AttachContent(std::shared_ptr<surface::Conn> c) {
//     c->Event = [this](const platform::SurfaceEvent& ev) { return handle(ev); };
//     c->Changed = [c] { c->Surface->RequestFrame(); };
//     c->Surface->RequestFrame();   // the first frame; Ready follows it through Post
//   }
//
// Invalidate and Post may be called from any thread; everything else on the
// main thread. A content field left empty is skipped wherever it would be called.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "base/errors.h"
#include "qelo/internal/platform/backend.h"
#include "qelo/internal/platform/surface.h"
#include "qelo/internal/platform/window.h"
#include "qelo/transfer/transfer.h"

namespace surface {

struct Conn {
  // ---- filled by the window
  std::shared_ptr<platform::Surface> Surface;
  // The framework window itself: a std::shared_ptr<qelo::Window>.
  std::any Window;
  std::shared_ptr<platform::Clipboard> Clipboard;
  // Moves the window with the pointer of the press being handled.
  std::function<void()> StartDrag;
  std::function<void()> TitleBarDoubleClicked;
  // Escape in a flyout closes it (through its close listeners).
  std::function<void()> Escape;
  // Starts a drag of data out of the window from a pointer gesture at x, y
  // (points); the in-process value goes to drop targets of this process.
  std::function<base::Error(transfer::Data data, std::any local, transfer::DragOptions options, double x, double y)>
      StartDataDrag;
  std::function<void()> CancelDataDrag;
  std::function<bool()> IsDark;
  std::function<platform::Preferences()> Preferences;
  std::function<std::string()> UIFont;
  std::function<platform::FontRendering()> FontRendering;
  // The hidden title bar's height and button insets; all zero when it shows.
  std::function<platform::TitleBar()> TitleBar;
  // Opens the URL with the system from a background task; done, when given,
  // runs on the main thread with the outcome while the window is open.
  std::function<void(std::string url, std::function<void(base::Error)> done)> OpenURL;
  // Developer tools are allowed.
  bool DevTools = false;
  // Any thread: asks for one rebuild, coalescing calls until it has run.
  std::function<void()> Invalidate;
  // ---- filled by the content: the window's data changed, rebuild and draw.
  std::function<void()> Changed;
  // ---- filled by the window. Any thread: runs fn on the main thread later,
  // in posting order, unless the window has closed meanwhile.
  std::function<void(std::function<void()> fn)> Post;
  // The content has drawn its first frame.
  std::function<void()> Ready;
  // Pops the menu up at x, y in the content (points); chosen is called with the
  // identifier of the item picked, and not at all when none is.
  std::function<void(const platform::Menu* menu, double x, double y, std::function<void(int)> chosen)> PopupMenu;
  std::function<void(std::vector<platform::WebViewPlacement> placements)> PlaceWebViews;
  // ---- filled by the content
  // One surface event; true when the content consumed it.
  std::function<bool(const platform::SurfaceEvent& event)> Event;
  std::function<void()> ThemeChanged;
  std::function<void()> TitleBarChanged;
  // Renders the content: width, height and 4 × width × height bytes of
  // premultiplied R, G, B, A pixels.
  std::function<std::tuple<int, int, std::vector<uint8_t>>()> Capture;
  std::function<void()> ToggleDevTools;
  // The window is closing: let go of everything that belongs to it.
  std::function<void()> Detach;
};

// A child web view that the content may embed: an element holds one so that
// the content can place the native view over itself.
class WebView {
 public:
  virtual ~WebView() = default;
  // The platform web view when it belongs to conn's window; none for a web view
  // of another window, or one that has been destroyed.
  virtual std::shared_ptr<platform::WebView> SurfaceWebView(const std::shared_ptr<Conn>& conn) = 0;
};

}  // namespace surface

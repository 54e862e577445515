// Web views embedded in a drawn window: each lives in a clipping view below
// the surface view; the drawn content places them on every layout pass, the
// surface view's hit test lets clicks through where they show, movement
// under drawn covers is kept from them, and Tab hands focus across. Main
// thread only.
#include <algorithm>

#include "qelo/internal/darwin/surface.h"

namespace darwin {
namespace {

constexpr uint64_t kFlexibleBottomMargin = 8;
constexpr int64_t kBelow = -1;
constexpr uint64_t kMouseExited = 9;

// The right and bottom edges are exclusive, so a point on the border of two adjoining rectangles
// belongs to one of them: X 10 and W 20 take in 10 but not 30. A rectangle of zero width or height
// holds no point.
bool within(const platform::RectF& r, double x, double y) {
  return x >= r.X && x < r.X + r.W && y >= r.Y && y < r.Y + r.H;
}

using enterExitFn = objc::ID (*)(objc::ID, objc::SEL, uint64_t, NSPoint, uint64_t, double, int64_t, objc::ID, int64_t,
                                 int64_t, objc::Ptr);

}  // namespace

base::Result<std::shared_ptr<platform::WebView>> surface::NewWebView(const platform::WindowOptions* options,
                                                                     std::shared_ptr<platform::WindowHandler> handler) {
  window* host = w;
  auto e = std::make_shared<window>();
  e->b = host->b;
  e->h = std::move(handler);
  e->opts = *options;
  e->win = host->win;
  // The host is a plain pointer while the host's webViews list shares ownership of this record;
  // closeWebView takes the record out of that list.
  e->host = host;
  withPool([&] {
    e->delegate = alloc("QeloWindowDelegate");
    e->createWebView(NSRect{});
    // With no autoresizing the page keeps the frame PlaceWebViews gave it when its clip changes
    // size.
    darwin::send(e->web, "setAutoresizingMask:", uint64_t{0});
    e->clip = msgRectGetID(sendID(class_("QeloClipView"), "alloc"), sel("initWithFrame:"), NSRect{});
    darwin::send(e->clip, "setWantsLayer:", boolArg(true));
    darwin::send(sendID(e->clip, "layer"), "setMasksToBounds:", boolArg(true));
    // In the host's bottom-up coordinates this keeps the clip's distance from the top edge while
    // the window is resized between two layout passes.
    darwin::send(e->clip, "setAutoresizingMask:", kFlexibleBottomMargin);
    // The clip has no size or position yet; the first placement shows it.
    darwin::send(e->clip, "setHidden:", boolArg(true));
    if (options->BackgroundColor && !options->Transparent) e->clipBackground(*options->BackgroundColor);
    darwin::send(e->clip, "addSubview:", e->web);
    darwin::send(host->view, "addSubview:positioned:relativeTo:", e->clip, kBelow, view);
  });
  // Delegate callbacks find the record through the first table and the web view's overridden
  // methods through the second. closeWebView must clear both.
  e->b->byDelegate[e->delegate] = e;
  e->b->byWebView[e->web] = e;
  host->webViews.push_back(e);
  return std::shared_ptr<platform::WebView>(e);
}

void surface::PlaceWebViews(const std::vector<platform::WebViewPlacement>& list) {
  if (!w || w->closed) return;
  placed = list;
  double height = msgGetRect(w->view, sel("bounds")).Size.Height;
  std::vector<window*> shown;
  withPool([&] {
    for (const auto& p : placed) {
      auto e = std::dynamic_pointer_cast<window>(p.WebView);
      if (!e || e->host != w || e->closed) continue;
      // Placements count down from the top and the host view counts up from the bottom: in a view
      // 600 high, a clip at Y 100 with H 200 gets its origin at 300. The clip view itself is
      // flipped, so the page's offset needs no such turn: Frame.Y 80 in Clip.Y 100 gives -20, and
      // the page's top 20 points are cut off.
      msgSetRect(e->clip, sel("setFrame:"), NSRect{{p.Clip.X, height - p.Clip.Y - p.Clip.H}, {p.Clip.W, p.Clip.H}});
      msgSetRect(e->web, sel("setFrame:"),
                 NSRect{{p.Frame.X - p.Clip.X, p.Frame.Y - p.Clip.Y}, {p.Frame.W, p.Frame.H}});
      if (sendBool(e->clip, "isHidden")) darwin::send(e->clip, "setHidden:", boolArg(false));
      shown.push_back(e.get());
    }
    for (const auto& e : w->webViews) {
      if (std::find(shown.begin(), shown.end(), e.get()) != shown.end() || sendBool(e->clip, "isHidden")) continue;
      // Focus moves to the drawn content before the clip is hidden, rather than to whichever view
      // AppKit would pick.
      if (e->hasKeyboard()) darwin::send(w->win, "makeFirstResponder:", view);
      darwin::send(e->clip, "setHidden:", boolArg(true));
    }
    stackWebViews(shown);
  });
}

// Re-inserting views costs a layout and may drop focus: only when the
// order on screen disagrees with the placements.
void surface::stackWebViews(const std::vector<window*>& shown) {
  if (shown.size() < 2) return;
  // Subviews are listed back to front, and the clips in view need only appear among them in
  // placement order; other views between them don't matter. For shown A, B and subviews B, A the
  // count stops at 1, so the clips are stacked again.
  size_t next = 0;
  for (objc::ID v : arrayItems(sendID(w->view, "subviews"))) {
    if (next < shown.size() && v == shown[next]->clip) next++;
  }
  if (next == shown.size()) return;
  objc::ID first = sendID(w->win, "firstResponder");
  for (window* e : shown) {
    retain(e->clip);
    darwin::send(e->clip, "removeFromSuperview");
    // Each clip goes directly below the surface view and so above those inserted before it, which
    // leaves the last placement on top, as webViewAt assumes.
    darwin::send(w->view, "addSubview:positioned:relativeTo:", e->clip, kBelow, view);
    release(e->clip);
  }
  if (first && sendID(w->win, "firstResponder") != first) darwin::send(w->win, "makeFirstResponder:", first);
}

// Searches from the topmost placement down. A point under one of a placement's covers falls
// through to the placements beneath; null means that the drawn content has the point.
std::shared_ptr<window> surface::webViewAt(double x, double y) {
  for (auto it = placed.rbegin(); it != placed.rend(); ++it) {
    if (!within(it->Clip, x, y)) continue;
    if (std::any_of(it->Covers.begin(), it->Covers.end(), [&](const platform::RectF& c) { return within(c, x, y); })) {
      continue;
    }
    auto e = std::dynamic_pointer_cast<window>(it->WebView);
    if (e && e->b == theBackend && !e->closed) return e;
  }
  return nullptr;
}

bool window::covered(objc::ID event) {
  if (!host || !host->surface) return false;
  auto [x, y] = host->surface->location(event);
  // Also true where another web view lies on top, or where the point is outside this view's clip.
  return host->surface->webViewAt(x, y).get() != this;
}

bool window::hasKeyboard() {
  objc::ID first = sendID(win, "firstResponder");
  // The first responder can be the window itself, which has no isDescendantOf:, hence the class
  // check. A view counts as its own descendant, so focus on the web view or on a view inside it
  // both qualify.
  return first && sendBool(first, "isKindOfClass:", class_("NSView")) && sendBool(first, "isDescendantOf:", web);
}

void window::pressed(objc::ID event, int button) {
  if (!host || !host->surface || host->closed) return;
  auto [x, y] = host->surface->location(event);
  platform::SurfaceEvent ev{};
  ev.Kind = platform::EventWebViewPress;
  ev.X = x;
  ev.Y = y;
  ev.Button = button;
  ev.Mods = eventMods(event);
  ev.WebView = std::static_pointer_cast<platform::WebView>(shared_from_this());
  // The press is reported to the host's handler, not the page's own; the calling mouse override
  // then passes the event on to WebKit.
  host->h->SurfaceEvent(ev);
}

// The page drops its hover state and cursor as if the pointer had left.
void window::leave(objc::ID event) {
  static objc::SEL const s =
      sel("enterExitEventWithType:location:modifierFlags:timestamp:windowNumber:context:eventNumber:trackingNumber:"
          "userData:");
  // objc_msgSend has to be called with the method's exact signature, as floating-point and integer
  // arguments travel separately. The location is far outside any view, so the page can't take the
  // pointer to be still over it.
  objc::ID exit = reinterpret_cast<enterExitFn>(rt.msgSend)(
      class_("NSEvent"), s, kMouseExited, NSPoint{-100000, -100000}, 0, msgGetFloat(event, sel("timestamp")),
      sendInt(win, "windowNumber"), objc::ID{}, 0, 0, objc::Ptr{});
  // Goes straight to WebKit's method, past the webExited override; webMovement has already cleared
  // pointerIn.
  sendSuper(web, "QeloWebView", sel("mouseExited:"), exit);
}

void window::TabInto(bool backward) {
  if (closed || !host || !host->surface) return;
  objc::ID surfaceView = host->surface->view;
  withPool([&] {
    if (backward) {
      // For the surface view's predecessor to be the web view, the link is made from the web
      // view's side; going forward it is made from the surface view's.
      send(web, "setNextKeyView:", surfaceView);
      send(win, "selectKeyViewPrecedingView:", surfaceView);
    } else {
      send(surfaceView, "setNextKeyView:", web);
      send(win, "selectKeyViewFollowingView:", surfaceView);
    }
  });
}

void window::tabOut(bool backward) {
  if (!host || !host->surface || host->closed) return;
  // Focus is back on the surface view before the host's handler hears of the Tab, so the handler
  // can move it on from there.
  send(win, "makeFirstResponder:", host->surface->view);
  platform::SurfaceEvent ev{};
  ev.Kind = platform::EventWebViewTabOut;
  ev.Key = platform::KeyTab;
  ev.Mods = backward ? platform::ModShift : 0;
  ev.WebView = std::static_pointer_cast<platform::WebView>(shared_from_this());
  host->h->SurfaceEvent(ev);
}

void window::clipBackground(platform::Color c) {
  withPool([&] { send(sendID(clip, "layer"), "setBackgroundColor:", sendID(nsColor(c), "CGColor")); });
}

void window::closeWebView() {
  if (closed) return;
  // Set before any teardown, so a callback or second close arriving meanwhile finds the record
  // closed and does nothing.
  closed = true;
  // The element it hung under may go with the host's accessibility.
  accessParent = {};
  // Keeps the record alive while the tables, the host's list and the placements below drop their
  // references.
  auto self = shared_from_this();
  withPool([&] {
    if (hasKeyboard() && host->surface) send(win, "makeFirstResponder:", host->surface->view);
    // The title observer has to go before the web view and the delegate are released.
    send(web, "removeObserver:forKeyPath:", delegate, nsString("title"));
    detachUserContent();
    send(web, "stopLoading");
    send(web, "setNavigationDelegate:", objc::ID{});
    send(web, "setUIDelegate:", objc::ID{});
    send(clip, "removeFromSuperview");
    b->byDelegate.erase(delegate);
    b->byWebView.erase(web);
    release(lastMouseDown);
    lastMouseDown = {};
    failPendingPrintJobs();
    // A download holds its delegate weakly, so those in flight are given the keeper delegate
    // before this one is released.
    keepDownloads();
    release(ucc);
    release(web);
    release(clip);
    autorelease(delegate);
  });
  auto& list = host->webViews;
  list.erase(std::remove(list.begin(), list.end(), self), list.end());
  if (host->surface) {
    // The last placement list also shares ownership of the record, and would hold it until the
    // next layout pass.
    auto& placed = host->surface->placed;
    placed.erase(std::remove_if(placed.begin(), placed.end(),
                                [&](const platform::WebViewPlacement& p) {
                                  return std::dynamic_pointer_cast<window>(p.WebView) == self;
                                }),
                 placed.end());
  }
}

}  // namespace darwin

// The window host's side of embedded web views: handing each frame's
// placements to the window, only when they changed, and the keyboard-focus
// hand-overs into and out of web content.
#include "qelo/ui/engine.h"
#include "qelo/ui/placed.h"
#include "qelo/ui/window_host.h"

namespace ui {

namespace {

// Exact comparison on purpose: a NaN coordinate never compares equal, so
// such a placement is sent again every frame rather than going stale.
bool sameRect(const platform::RectF& a, const platform::RectF& b) {
  return a.X == b.X && a.Y == b.Y && a.W == b.W && a.H == b.H;
}

bool samePlacements(const std::vector<platform::WebViewPlacement>& a,
                    const std::vector<platform::WebViewPlacement>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].WebView != b[i].WebView || !sameRect(a[i].Frame, b[i].Frame) || !sameRect(a[i].Clip, b[i].Clip) ||
        a[i].Covers.size() != b[i].Covers.size()) {
      return false;
    }
    for (size_t j = 0; j < a[i].Covers.size(); ++j) {
      if (!sameRect(a[i].Covers[j], b[i].Covers[j])) return false;
    }
  }
  return true;
}

}  // namespace

void windowHost::placeWebViews(const std::vector<placedWebView*>& ps) {
  auto c = conn();
  if (!c) return;
  std::vector<platform::WebViewPlacement> out;
  std::vector<surface::WebView*> vs;
  out.reserve(ps.size());
  vs.reserve(ps.size());
  for (const placedWebView* p : ps) {
    if (!p->v) continue;
    std::shared_ptr<platform::WebView> pw = p->v->SurfaceWebView(c);
    if (!pw) continue;
    out.push_back({pw, p->frame, p->clip, p->covers});
    vs.push_back(p->v);
  }
  if (samePlacements(out, placed_)) return;
  placed_ = out;
  views_ = std::move(vs);
  if (c->PlaceWebViews) {
    c->PlaceWebViews(std::move(out));
  } else {
    c->Surface->PlaceWebViews(out);
  }
}

std::shared_ptr<platform::WebView> windowHost::platformWebView(void* webView) {
  auto c = conn();
  if (!c || !webView) return nullptr;
  return static_cast<surface::WebView*>(webView)->SurfaceWebView(c);
}

void windowHost::tabIntoWebView(void* webView, bool backward) {
  auto c = conn();
  if (!c || !webView) return;
  if (auto pw = static_cast<surface::WebView*>(webView)->SurfaceWebView(c)) pw->TabInto(backward);
}

void windowHost::tabOut(const platform::SurfaceEvent& ev) {
  if (!rt_ || !ev.WebView) return;
  for (size_t i = 0; i < placed_.size(); ++i) {
    if (placed_[i].WebView == ev.WebView) {
      rt_->webViewTabOut(views_[i], (ev.Mods & platform::ModShift) != 0);
      return;
    }
  }
}

}  // namespace ui

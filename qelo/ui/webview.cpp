// Embedded web views: the commit notes where each goes, the paint punches a
// hole where it shows, and after presenting the frame the placements go to
// the host with the rectangles where toolkit elements lie above each view.
#include <algorithm>
#include <cmath>

#include "qelo/ui/engine.h"
#include "qelo/ui/paint.h"
#include "qelo/ui/webview.h"

namespace ui {

namespace {

// a ∩ b; crossing edges give an empty rectangle at a's corner.
Rect meet(Rect a, Rect b) {
  float x0 = std::max(a.X, b.X), y0 = std::max(a.Y, b.Y);
  float x1 = std::min(a.X + a.W, b.X + b.W), y1 = std::min(a.Y + a.H, b.Y + b.H);
  if (x0 >= x1 || y0 >= y1) return Rect{x0, y0, 0, 0};
  return Rect{x0, y0, x1 - x0, y1 - y0};
}

bool empty(Rect r) { return !(r.W > 0) || !(r.H > 0); }

platform::RectF wide(Rect r) { return platform::RectF{double(r.X), double(r.Y), double(r.W), double(r.H)}; }

bool contains(const platform::RectF& a, const platform::RectF& b) {
  return a.X <= b.X && a.Y <= b.Y && a.X + a.W >= b.X + b.W && a.Y + a.H >= b.Y + b.H;
}

}  // namespace

void engine::noteWebView(node* n, Rect c, bool inert) {
  if (n->has(flagInvisible)) return;
  Rect r = transformRect(n->world, contentBox(n));
  Rect frame = r;
  if (float s = painted[2]; s > 0) {
    float x0 = std::round(r.X * s) / s, y0 = std::round(r.Y * s) / s;
    float x1 = std::round((r.X + r.W) * s) / s, y1 = std::round((r.Y + r.H) * s) / s;
    frame = Rect{x0, y0, x1 - x0, y1 - y0};
  }
  Rect clip = meet(frame, c);
  if (empty(frame) || empty(clip)) return;
  webPlace p;
  p.v = static_cast<surface::WebView*>(n->webView);
  p.frame = frame;
  p.clip = clip;
  p.hit = hits.size();
  p.inert = inert || n->leaving != 0;
  p.id = n->id;
  webPlaces.push_back(p);
}

void webPlace::covers(const std::vector<ui::hit>& hits, bool inertNow, std::vector<platform::RectF>& out) const {
  out.clear();
  if (inertNow) {
    out.push_back(wide(clip));
    return;
  }
  size_t start = hit;
  if (start < hits.size() && hits[start].st && hits[start].st->webView == v) ++start;
  for (size_t i = start; i < hits.size(); ++i) {
    const ui::hit& e = hits[i];
    // What the element covers is where it is painted and left visible, not
    // its laid-out box: a posed popover covers where it shows, a scrolled-away
    // row nowhere.
    Rect r = meet(transformRect(e.st->world, e.r), clip);
    r = meet(r, Rect{e.st->vx, e.st->vy, e.st->vw, e.st->vh});
    if (empty(r)) continue;
    platform::RectF f = wide(r);
    if (std::any_of(out.begin(), out.end(), [&](const platform::RectF& o) { return contains(o, f); })) continue;
    out.push_back(f);
  }
}

const std::vector<placedWebView*>& engine::webViewPlacements() {
  // A placement is live only when its element punched a hole in the last
  // paint; a faded one shows nothing of the page and must not take clicks.
  auto inertNow = [&](const webPlace& p) { return p.inert || p.holeAt != paints; };
  for (size_t i = 0; i < webPlaces.size(); ++i) {
    webPlace& p = webPlaces[i];
    p.picked = false;
    auto q = std::find_if(webPlaces.begin(), webPlaces.begin() + ptrdiff_t(i),
                          [&](const webPlace& o) { return o.v == p.v; });
    if (q == webPlaces.begin() + ptrdiff_t(i)) {
      p.picked = true;
    } else if (!inertNow(p) && inertNow(*q)) {
      for (size_t j = 0; j < i; ++j) {
        if (webPlaces[j].v == p.v) webPlaces[j].picked = false;
      }
      p.picked = true;
    }
  }
  webOut.clear();
  for (const webPlace& p : webPlaces) {
    if (!p.picked) continue;
    if (webOut.size() == webStore.size()) webStore.push_back(std::make_unique<placedWebView>());
    placedWebView& out = *webStore[webOut.size()];
    out.v = p.v;
    out.frame = wide(p.frame);
    out.clip = wide(p.clip);
    p.covers(hits, inertNow(p), out.covers);
    webOut.push_back(&out);
  }
  return webOut;
}

void engine::placeWebViews() {
  bool any = !webPlaces.empty();
  if (!any && !webShown) return;
  webShown = any;
  host->placeWebViews(webViewPlacements());
}

// A press inside a web view: elements under it count as hovered and as
// pressed for the press-outside checks of popovers, menus and tooltips, and a
// primary press hands the keyboard to the page.
void engine::webViewPress(float x, float y, int64_t button) {
  chain.clear();
  appendHitChain(x, y, chain);
  pointerX = x;
  pointerY = y;
  pointerIn = true;
  setHover(chain);
  downs.push_back(hover.empty() ? 0 : hover.front());
  if (button == 0 && focused != 0) {
    focused = 0;
    focusVisible = false;
  }
  requestFrame();
}

node* node::WebView(surface::WebView* view) {
  webView = view;
  return this;
}

void Painter::hole(node* n) {
  Rect box = contentBox(n);
  if (empty(box)) return;
  const std::array<float, 4>&pad = n->pad, &bw = n->border;
  std::array<float, 4> insets{};
  for (int i = 0; i < 4; ++i) insets[i] = (pad[i] + bw[i]) * scale;
  scene::Rect outer = snap(Rect{n->x, n->y, n->w, n->h});
  scene::Radii radii{};
  for (int i = 0; i < 4; ++i) radii[i] = n->radius[i] * scale;
  radii = scene::FitRadii(outer, radii);
  for (float& r : radii) r = -r;
  radii = scene::InnerRadii(outer, radii, insets).second;
  scene::Op op;
  op.Kind = scene::KindHole;
  op.Rect = snap(box);
  for (int i = 0; i < 4; ++i) op.Radii[i] = std::abs(radii[i]);
  op.Continuous = true;
  op.Opacity = opacity;
  add(op);
  Rect h = meet(transformRect(transform, box), clip);
  if (!empty(h)) holes.push_back(h);
  if (!rt) return;
  for (webPlace& p : rt->webPlaces) {
    if (p.id == n->id) p.holeAt = rt->paints;
  }
}

}  // namespace ui

// Small helpers for layout tests: trees built through the runtime's context
// on a headless window, and lengths in points and percent.
#pragma once

#include <functional>

#include "qelo/ui/engine.h"
#include "qelo/ui/layout.h"
#include "qelo/ui/testkit/window.h"

namespace ui::layouttest {

inline length pt(float v) { return {v, unit::points}; }
inline length pc(float v) { return {v, unit::percent}; }

// A new element of kind k under the current insertion parent, set up by set
// and filled by kids.
inline node* el(context& c, kind k, const std::function<void(node*)>& set = {},
                const std::function<void()>& kids = {}) {
  node* n = c.newElement(k);
  if (set) set(n);
  if (kids) n->Children([&] { kids(); });
  return n;
}
inline node* box(context& c, const std::function<void(node*)>& set = {}, const std::function<void()>& kids = {}) {
  return el(c, kindBox, set, kids);
}
inline node* sized(context& c, float w, float h) {
  return box(c, [&](node* n) {
    n->width = pt(w);
    n->height = pt(h);
  });
}
inline void makeRow(node* n) {
  n->row = true;
  n->grid = false;
  if (n->align == alignUnset) n->align = AlignCenter;
}
inline void makeGrow(node* n, float g) {
  n->grow = g;
  if (!n->basis.set()) n->basis = pc(0);
}

// A window of w x h points whose view is build; frame() lays it out. Nodes
// stay readable until the next frame starts.
struct Tree {
  testkit::Window win;
  explicit Tree(float w = 300, float h = 200) {
    win.host->w = w;
    win.host->h = h;
  }
  void frame(std::function<void(context&)> build) {
    win.view = std::move(build);
    win.frame();
  }
  engine& rt() { return *win.rt; }
};

}  // namespace ui::layouttest

// The match step of element transitions: an element built with a Match value
// that another element showed in the previous frame starts at that element's
// box, and its colours, and glides to its own.
#include <algorithm>

#include "qelo/ui/engine.h"
#include "qelo/ui/layout.h"
#include "qelo/ui/transition.h"

namespace ui {

namespace {

bool bothZero(const std::array<Color, 2>& c) { return c[0] == Color{} && c[1] == Color{}; }

}  // namespace

namespace layoutHooks {

void animateMatches(engine& e) {
  std::erase_if(e.matched, [&](const auto& m) { return m.second->frame + 1 < e.frame; });
  context& c = e.c;
  if (c.transitions.empty()) return;
  int64_t now = motionTicks(c.now);
  // A resize does not stop a match; only the frame's own instant flag does.
  bool stop = e.preferences().ReduceMotion || instantFrame(e);
  for (transitionUse* u : c.transitions) {
    node* n = u->e;
    if (!n->st || !n->st->trec) continue;
    transition& r = *n->st->trec;
    if (r.elem != n || r.built != e.frame || r.t.Match.IsNull()) continue;
    Rect box{n->x, n->y, n->w, n->h};
    auto it = e.matched.find(r.t.Match);
    matchRec* m = it == e.matched.end() ? nullptr : it->second.get();
    if (stop) {
      r.matching = false;
    } else if (r.fresh && m && m->id != n->id && m->frame + 1 == e.frame) {
      const float from[4] = {m->box.X, m->box.Y, m->box.W, m->box.H};
      for (int i = 0; i < 4; ++i) r.match[i] = restingAt(from[i], now);
      r.matching = true;
      if (!bothZero(m->colors)) {
        // The colour step of this frame then sees the element's own colours
        // as a change from the other element's and fades from them.
        r.colorSet = true;
        r.colorTarget = m->colors;
        r.colorShown = m->colors;
        r.colorFrame = e.frame - 1;
      }
    }
    if (r.matching) {
      Animation a = r.animation();
      const float to[4] = {box.X, box.Y, box.W, box.H};
      float shown[4];
      bool moving = false;
      for (int i = 0; i < 4; ++i) {
        headFor(r.match[i], double(to[i]), a, now);
        r.match[i].advance(now);
        moving = moving || r.match[i].busy();
        shown[i] = float(r.match[i].value);
      }
      if (!moving) {
        r.matching = false;
      } else {
        box = Rect{shown[0], shown[1], std::max(shown[2], 0.0f), std::max(shown[3], 0.0f)};
        showAt(n, box.X, box.Y, box.W, box.H);
        e.animating = true;
      }
    }
    if (!m) {
      auto rec = std::make_shared<matchRec>();
      m = rec.get();
      e.matched.emplace(r.t.Match, std::move(rec));
    }
    if (m->id != n->id) m->colors = {};
    m->frame = e.frame;
    m->id = n->id;
    m->box = box;
  }
}

}  // namespace layoutHooks

}  // namespace ui

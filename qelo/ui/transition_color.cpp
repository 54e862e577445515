// The colour step of element transitions: an element's background and
// border fade from the colours painted last to new ones.
#include <algorithm>

#include "qelo/ui/engine.h"
#include "qelo/ui/paint.h"
#include "qelo/ui/transition.h"

namespace ui {

namespace {

bool colorsAllowed(const ElementTransition& t) { return t.Colors || !(t.Position || t.Size); }

void stepColors(engine& e, node* n, transition& r) {
  if (!colorsAllowed(r.t)) return;
  if (r.colorFrame != e.frame) {
    int64_t now = motionTicks(e.c.now);
    std::array<Color, 2> cur{n->bg, n->borderC};
    if (r.colorSet && r.colorFrame + 1 == e.frame) {
      if (cur != r.colorTarget) {
        if (instantFrame(e)) {
          r.colorMoving = false;
        } else {
          // A change in the middle of a fade starts from what was painted last.
          r.colorFrom = r.colorShown;
          r.colorMoving = true;
          r.colorK = restingAt(0, now);
          headFor(r.colorK, 1, r.animation(), now);
        }
      }
    } else {
      r.colorMoving = false;
    }
    r.colorTarget = cur;
    r.colorSet = true;
    r.colorFrame = e.frame;
    r.colorShown = cur;
    if (r.colorMoving) {
      r.colorK.advance(now);
      if (r.colorK.busy()) {
        float p = std::clamp(float(r.colorK.value), 0.0f, 1.0f);
        r.colorShown = {mixPremultiplied(r.colorFrom[0], cur[0], p), mixPremultiplied(r.colorFrom[1], cur[1], p)};
        e.animating = true;
      } else {
        r.colorMoving = false;
      }
    }
    // The element holding a Match value hands its colours on to the next
    // element to take that value.
    if (!r.t.Match.IsNull()) {
      auto it = e.matched.find(r.t.Match);
      if (it != e.matched.end() && it->second->id == n->id) it->second->colors = r.colorShown;
    }
  }
  n->bg = r.colorShown[0];
  n->borderC = r.colorShown[1];
}

}  // namespace

void Painter::animateColors(node* n) {
  state* st = n->st;
  if (!st || !st->trec) return;
  transition& r = *st->trec;
  if (r.elem != n || r.built != rt->frame) return;
  stepColors(*rt, n, r);
}

}  // namespace ui

// When the next frame is wanted, and the two wake-up timers. The timers'
// callbacks run on a timer thread and reach the window only through the
// services link, never through the engine, which may be closing or gone.
#include <algorithm>

#include "qelo/ui/engine.h"

namespace ui {

namespace {

constexpr base::Duration minDelay = base::Millisecond;

// A time that is already past, or less than 1 ms away, gives 1 ms, so no timer is set with a zero
// or negative delay.
base::Duration until(base::Time at, base::Time now) { return std::max(at.Sub(now), minDelay); }

}  // namespace

base::Time engine::now() { return clk->Now(); }

// Picks one follow-up to the frame: an occluded window is held, then animation wins over an
// immediate repaint, and that over a later one. Every branch but the last-named stops the repaint
// timer, so an old wake-up does not linger.
void engine::next() {
  redraw = false;
  repaintDue = base::Time();
  held = false;
  bool wanted = animating || repainting || !repaintAt.IsZero();
  auto stopRepaint = [&] {
    if (repaintTimer) repaintTimer->Stop();
  };
  if (wanted && host->occluded()) {
    held = true;
    stopRepaint();
    return;
  }
  if (animating) {
    host->requestFrame();
    stopRepaint();
  } else if (repainting) {
    redraw = true;
    host->requestFrame();
    stopRepaint();
  } else if (!repaintAt.IsZero()) {
    redraw = true;
    repaintDue = repaintAt;
    base::Duration d = until(repaintAt, now());
    if (repaintTimer) {
      repaintTimer->Reset(d);
    } else {
      std::weak_ptr<servicesLink> w = link;
      repaintTimer = clk->AfterFunc(d, [w] {
        auto l = w.lock();
        if (!l || !l->h || l->closed.load()) return;
        l->h->post([w] {
          if (auto l = w.lock(); l && l->rt) l->rt->repaintNow();
        });
      });
    }
  } else {
    stopRepaint();
  }
}

void engine::scheduleAt(base::Time t) {
  std::lock_guard l(wakeMu);
  if (wakeAt.IsZero() || t.Before(wakeAt)) wakeAt = t;
}

void engine::armTimer() {
  base::Time at;
  {
    // Taking and clearing wakeAt under one lock keeps a request from another thread from being
    // lost in between; a later one waits for the next arming.
    std::lock_guard l(wakeMu);
    at = wakeAt;
    wakeAt = base::Time();
  }
  if (at.IsZero()) {
    if (timer) timer->Stop();
    return;
  }
  base::Duration d = until(at, clk->Now());
  if (timer) {
    timer->Reset(d);
    return;
  }
  std::weak_ptr<servicesLink> w = link;
  timer = clk->AfterFunc(d, [w] {
    if (auto l = w.lock(); l && l->h) l->h->invalidate();
  });
}

void engine::requestFrame() {
  if (inFrame) return;
  redraw = false;
  // Makes a paint-only wake-up that is already posted find nothing due.
  repaintDue = base::Time();
  host->requestFrame();
}

void engine::repaintNow() {
  if (closed || repaintDue.IsZero()) return;
  // Accepts a wake-up up to 1 ms early. One that comes sooner belongs to an older deadline and
  // leaves repaintDue for the timer set since.
  if (now().Before(repaintDue.Add(-minDelay))) return;
  repaintDue = base::Time();
  host->requestFrame();
}

}  // namespace ui

// Fixtures of the motion tests: a headless window whose view builds one
// box and hands it to the step under test, frames at chosen times on the
// manual clock, and the message of a usage error.
#pragma once

#include <functional>
#include <string>

#include "base/errors.h"
#include "qelo/ui/engine.h"
#include "qelo/ui/motion.h"
#include "qelo/ui/testkit/window.h"

namespace ui::motiontest {

inline std::string panicOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const base::PanicError& p) {
    return p.message();
  }
  return "";
}

inline base::Duration ms(double v) { return base::Duration(int64_t(v * 1e6)); }

// One box per frame, built under the same identity, so its state and the
// channels in it carry over from frame to frame.
struct Scene {
  testkit::Window win;
  base::Time t0 = win.clk.Now();
  std::function<void(node*)> body = [](node*) {};
  uint64_t id = 0;
  int views = 0;

  Scene() {
    win.view = [this](context& c) {
      ++views;
      c.newElement(kindBox)->Children([&] {
        node* n = c.newElement(kindBox);
        n->Size(40, 20);
        id = n->id;
        body(n);
      });
    };
  }
  // Runs a full frame at t0 + at, with the view handing the box to b.
  void frameAt(base::Duration at, std::function<void(node*)> b) {
    base::Duration d = t0.Add(at).Sub(win.clk.Now());
    if (d > base::Duration(0)) win.clk.Advance(d);
    body = std::move(b);
    win.frame();
  }
  // A frame at t0 + at that may be paint-only, as the host's tick runs it.
  void tickAt(base::Duration at) {
    base::Duration d = t0.Add(at).Sub(win.clk.Now());
    if (d > base::Duration(0)) win.clk.Advance(d);
    win.rt->surfaceFrame();
  }
  engine& rt() { return *win.rt; }
  state* st() { return rt().states.at(id).get(); }
  void reduceMotion(bool on) {
    win.host->prefs.ReduceMotion = on;
    rt().prefsKnown = false;
  }
};

}  // namespace ui::motiontest

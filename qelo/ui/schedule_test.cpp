/*
 * Drives the engine's wake-ups through a headless window, whose clock moves only when a test
 * advances it and whose host counts the calls it receives. A view stands in for application code
 * and sets the engine's wishes during a frame; the test then checks which timer is due or what the
 * host was asked. Rebuild wake-ups invalidate the window straight from the timer, while paint-only
 * ones are posted first and request a frame only when runPosted runs them.
 */
#include <gtest/gtest.h>

#include "qelo/ui/engine.h"
#include "qelo/ui/testkit/window.h"

namespace ui {
namespace {

using base::Millisecond;
using testkit::HeadlessHost;
using testkit::Window;

TEST(Schedule, RebuildWakeUps) {
  struct row {
    const char* name;
    std::vector<std::vector<base::Duration>> asks;  // per pass
    bool armed;
    base::Duration due;
  };
  for (const row& r : {
           row{"raised to 1 ms", {{Millisecond / 5}}, true, Millisecond},
           row{"earliest in a pass", {{50 * Millisecond, 20 * Millisecond}}, true, 20 * Millisecond},
           row{"earliest across passes", {{20 * Millisecond}, {50 * Millisecond}}, true, 20 * Millisecond},
           row{"nothing asked", {{}}, false, {}},
       }) {
    Window w;
    w.view = [&](context& c) {
      // The pass number picks the list of requests, so each row decides what every pass of one
      // frame asks for.
      for (auto d : r.asks[size_t(c.rt->pass)]) c.rt->scheduleAt(c.now.Add(d));
      // Setting consumed brings another pass; it is left alone on the last list, so the passes end
      // there. Asking for 20 ms and then 50 ms in a later pass must still leave 20 ms.
      if (size_t(c.rt->pass) + 1 < r.asks.size()) c.rt->consumed = true;
    };
    w.frame();
    base::Duration due{};
    EXPECT_EQ(w.clk.NextDue(&due), r.armed) << r.name;
    if (r.armed) EXPECT_EQ(due, r.due) << r.name;
  }
}

TEST(Schedule, AFrameThatAsksNothingStopsTheRebuildTimer) {
  Window w;
  bool ask = true;
  w.view = [&](context& c) {
    if (ask) c.rt->scheduleAt(c.now.Add(10 * Millisecond));
  };
  w.frame();
  ask = false;
  // This frame asks for nothing, so arming finds no wake-up time and stops the timer left by the
  // first.
  w.frame();
  base::Duration due{};
  EXPECT_FALSE(w.clk.NextDue(&due));
  int before = w.host->calls(HeadlessHost::Invalidate);
  w.clk.Advance(20 * Millisecond);
  EXPECT_EQ(w.host->calls(HeadlessHost::Invalidate), before);
}

TEST(Schedule, RebuildTimerInvalidatesTheWindow) {
  Window w;
  w.view = [&](context& c) { c.rt->scheduleAt(c.now.Add(10 * Millisecond)); };
  w.frame();
  // One millisecond short of the deadline nothing has happened; the next step reaches it exactly.
  w.clk.Advance(9 * Millisecond);
  EXPECT_EQ(w.host->calls(HeadlessHost::Invalidate), 0);
  w.clk.Advance(Millisecond);
  EXPECT_EQ(w.host->calls(HeadlessHost::Invalidate), 1);
}

TEST(Schedule, NextFrame) {
  struct row {
    const char* name;
    bool animating, repainting, repaintIn10ms, occluded;
    int requests;
    bool redraw, paintTimer;
  };
  // An occluded window requests nothing and arms no timer, even with both wishes set. Only the
  // later repaint leaves a timer, since the other wishes are met by a frame request at once.
  for (row r : {
           row{"animating", true, false, false, false, 1, false, false},
           row{"repainting", false, true, false, false, 1, true, false},
           row{"repaint later", false, false, true, false, 0, true, true},
           row{"animating wins over repaint later", true, false, true, false, 1, false, false},
           row{"occluded", true, false, true, true, 0, false, false},
           row{"nothing", false, false, false, false, 0, false, false},
       }) {
    Window w;
    w.host->occludedNow = r.occluded;
    w.view = [&](context& c) {
      c.rt->animating = r.animating;
      c.rt->repainting = r.repainting;
      if (r.repaintIn10ms) c.rt->repaintAt = c.now.Add(10 * Millisecond);
    };
    w.frame();
    EXPECT_EQ(w.host->calls(HeadlessHost::RequestFrame), r.requests) << r.name;
    EXPECT_EQ(w.rt->redraw, r.redraw) << r.name;
    EXPECT_EQ(w.rt->held, r.occluded) << r.name;
    base::Duration due{};
    // No row asks for a rebuild, so a timer that is due can only be the repaint timer.
    EXPECT_EQ(w.clk.NextDue(&due), r.paintTimer) << r.name;
  }
}

TEST(Schedule, PaintOnlyWakeUpPostsThenRequestsAFrame) {
  Window w;
  w.view = [&](context& c) { c.rt->repaintAt = c.now.Add(10 * Millisecond); };
  w.frame();
  w.clk.Advance(10 * Millisecond);
  EXPECT_EQ(w.host->calls(HeadlessHost::Post), 1);
  EXPECT_EQ(w.host->calls(HeadlessHost::RequestFrame), 0) << "the timer thread touches no engine";
  // Stands for the window's own thread taking up the posted work, which is where repaintNow runs.
  w.host->runPosted();
  EXPECT_EQ(w.host->calls(HeadlessHost::RequestFrame), 1);
}

TEST(Schedule, StalePaintOnlyWakeUpDoesNothing) {
  Window w;
  bool later = true;
  w.view = [&](context& c) {
    if (later) c.rt->repaintAt = c.now.Add(10 * Millisecond);
  };
  w.frame();
  // Keeps the second frame from setting a new repaint time, which would give the posted work a
  // deadline to check again.
  later = false;
  w.clk.Advance(10 * Millisecond);  // fires and posts
  w.frame();                          // a full frame clears repaintDue first
  w.host->runPosted();
  EXPECT_EQ(w.host->calls(HeadlessHost::RequestFrame), 0);
}

TEST(Schedule, PaintOnlyWakeUpAfterCloseDoesNothing) {
  Window w;
  w.view = [&](context& c) { c.rt->repaintAt = c.now.Add(10 * Millisecond); };
  w.frame();
  w.clk.Advance(10 * Millisecond);  // posted before the close
  w.rt->close();
  w.host->runPosted();
  EXPECT_EQ(w.host->calls(HeadlessHost::RequestFrame), 0);

  Window gone;
  // The view uses nothing but its context, so a copy of it serves a second window.
  gone.view = w.view;
  gone.frame();
  gone.clk.Advance(10 * Millisecond);
  // Destroys the engine rather than closing it, so the posted work has to notice through the link
  // that there is no engine to call.
  gone.rt.reset();
  gone.host->runPosted();  // the engine is gone: the posted work finds nothing
  EXPECT_EQ(gone.host->calls(HeadlessHost::RequestFrame), 0);
}

TEST(Schedule, RequestFrameInsideAFrameDoesNothing) {
  Window w;
  // The engine ignores requests while it is inside a frame; what the frame needs next is settled
  // at its end.
  w.view = [&](context& c) { c.rt->requestFrame(); };
  w.frame();
  EXPECT_EQ(w.host->calls(HeadlessHost::RequestFrame), 0);
  // The same call outside a frame goes straight to the host.
  w.rt->requestFrame();
  EXPECT_EQ(w.host->calls(HeadlessHost::RequestFrame), 1);
}

}  // namespace
}  // namespace ui

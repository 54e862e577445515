/*
 * Drives the frame engine on a headless window and checks how many passes a frame takes, when it
 * only repaints, how closing and a throwing view end it, and when handles and pictures expire. The
 * tests set a view where they need one, run frames, and then read the engine's fields or the
 * host's presents and pixels. The view runs once a pass, so counting its calls counts passes.
 * Where a case needs a certain state, the test writes the engine's fields directly before the next
 * frame.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "qelo/ui/engine.h"
#include "qelo/ui/testkit/window.h"

namespace ui {
namespace {

using testkit::HeadlessHost;
using testkit::Window;

// The view asks for another pass by setting consumed. With consumeUntil 9 each view asks again and
// the limit of three ends the frame; one present follows in all three rows.
TEST(Frame, PassesRunWhileAPassConsumes) {
  struct row {
    const char* name;
    int consumeUntil;  // passes that consume: 0 none, 1 the first, 9 all
    int passes;
  };
  for (row r : {row{"nothing consumed", 0, 1}, row{"one consumption", 1, 2}, row{"always consumed", 9, 3}}) {
    Window w;
    int views = 0;
    w.view = [&](context& c) {
      ++views;
      if (views <= r.consumeUntil) c.rt->consumed = true;
    };
    w.frame();
    EXPECT_EQ(views, r.passes) << r.name;
    EXPECT_EQ(w.rt->pass, r.passes - 1) << r.name;
    EXPECT_EQ(w.host->calls(HeadlessHost::Present), 1) << r.name;
  }
}

TEST(Frame, HandlesOfAnEarlierPassAreDead) {
  Window w;
  Element first;
  bool checked = false;
  w.view = [&](context& c) {
    node* n = c.newElement(kindBox);
    if (c.rt->pass == 0) {
      first = elementOf(n);
      EXPECT_TRUE(first.Valid());
      c.rt->consumed = true;
    } else {
      EXPECT_FALSE(first.Valid());
      checked = true;
    }
  };
  w.frame();
  EXPECT_TRUE(checked);
  EXPECT_FALSE(first.Valid()) << "no frame is running";
}

// A close called in the view only sets closing. The frame then stops before presenting and
// frameExit does the real close, after which the handle and the public context are dead.
TEST(Frame, CloseInTheViewPresentsNothingAndKillsHandles) {
  Window w;
  Element e;
  Context* pub = nullptr;
  w.view = [&](context& c) {
    e = elementOf(c.newElement(kindBox));
    pub = makeContext(&c);
    EXPECT_TRUE(pub->Valid());
    c.rt->close();
    EXPECT_FALSE(c.rt->closed) << "closing waits for the frame's end";
  };
  w.frame();
  EXPECT_TRUE(w.rt->closed);
  EXPECT_EQ(w.host->calls(HeadlessHost::Present), 0);
  EXPECT_FALSE(e.Valid());
  EXPECT_FALSE(pub->Valid());
  int views = 0;
  w.view = [&](context&) { ++views; };
  w.frame();
  EXPECT_EQ(views, 0) << "a closed engine runs no frame";
}

// Without endFrame, inFrame would stay true and the second frame would return at its start,
// leaving views at 0.
TEST(Frame, EndFrameRunsWhenTheViewThrows) {
  Window w;
  w.view = [](context&) { throw std::runtime_error("view failed"); };
  EXPECT_THROW(w.frame(), std::runtime_error);
  EXPECT_FALSE(w.rt->inFrame);
  int views = 0;
  w.view = [&](context&) { ++views; };
  w.frame();
  EXPECT_EQ(views, 1);
}

TEST(Frame, FullOrPaintOnly) {
  struct row {
    const char* name;
    bool redraw;
    bool firstFrame;  // no tree yet
    float w, scale;
    bool paintOnly;
  };
  for (row r : {
           row{"repaint asked, same window", true, false, 200, 1, true},
           row{"nothing asked", false, false, 200, 1, false},
           row{"size changed", true, false, 300, 1, false},
           row{"scale changed", true, false, 200, 2, false},
           row{"NaN size", true, false, NAN, 1, false},
           row{"no tree yet", true, true, 200, 1, false},
       }) {
    Window w;
    if (!r.firstFrame) w.rt->surfaceFrame();
    uint64_t frames = w.rt->frame;
    int views = 0;
    w.view = [&](context&) { ++views; };
    // This frame stores NaN as the painted width. The next one gets the same NaN from the host,
    // yet the comparison fails and the frame is full. The counts restart in between to look at
    // that second frame alone.
    if (std::isnan(r.w)) {
      w.host->w = NAN;
      w.rt->surfaceFrame();  // the full frame that records the NaN size
      frames = w.rt->frame;
      views = 0;
    }
    w.host->w = r.w;
    w.host->scale = r.scale;
    w.rt->redraw = r.redraw;
    w.rt->surfaceFrame();
    EXPECT_EQ(w.rt->frame == frames, r.paintOnly) << r.name;
    EXPECT_EQ(views == 0, r.paintOnly) << r.name;
  }
}

TEST(Frame, PaintOnlyWhenTheTextGenerationChangedRunsFull) {
  Window w;
  w.rt->surfaceFrame();
  w.rt->redraw = true;
  w.rt->gen += 1;  // as if the text caches were flushed since
  uint64_t frames = w.rt->frame;
  w.rt->surfaceFrame();
  EXPECT_EQ(w.rt->frame, frames + 1);
}

TEST(Frame, PicturesDroppedThirtyOneFramesAfterLastUse) {
  Window w;
  w.frame();
  w.rt->svgs.pictures[7] = std::make_shared<int>(1);
  w.rt->svgs.used[7] = w.rt->frame;
  for (int i = 0; i < 30; ++i) w.frame();
  EXPECT_EQ(w.rt->svgs.pictures.count(7), 1u) << "30 frames after its last use";
  w.frame();
  EXPECT_EQ(w.rt->svgs.pictures.count(7), 0u) << "31 frames after its last use";
}

TEST(Frame, HandlesDieAtThePassCounterWrap) {
  Window w;
  Element old;
  w.view = [&](context& c) { old = elementOf(c.newElement(kindBox)); };
  w.frame();
  uint32_t gen = old.gen;
  w.rt->epoch = (uint64_t(1) << 32) - 1;  // the next pass wraps the low 32 bits
  w.frame();
  w.rt->epoch = (uint64_t(1) << 32) + gen - 1;  // the next pass has old's generation again
  bool checked = false;
  w.view = [&](context& c) {
    EXPECT_EQ(c.rt->arena->generation, gen);
    EXPECT_FALSE(old.Valid());
    checked = true;
  };
  w.frame();
  EXPECT_TRUE(checked);
}

// frame starts at 0 and goes up before the view runs, so the first full frame is number 1.
TEST(Frame, CreationDefaults) {
  Window w;
  EXPECT_TRUE(w.rt->windowFocused);
  EXPECT_EQ(w.rt->cursor, 255);
  EXPECT_NE(w.rt->text, nullptr);
  EXPECT_EQ(w.rt->frame, 0u);
}

TEST(Frame, PresentsTheFinalPassesSolidFills) {
  Window w;
  w.host->w = 40;
  w.host->h = 20;
  w.view = [&](context& c) {
    node* n = c.newElement(kindBox);
    // The window is 20 high and the box 10, so the pixel at y 5 falls in the box and the one at y
    // 15 on the root below it.
    n->height = {10, unit::points};
    n->bg = c.rt->pass == 0 ? Color{255, 0, 0, 255} : Color{0, 0, 255, 255};
    if (c.rt->pass == 0) c.rt->consumed = true;
  };
  w.frame();
  auto px = w.host->pixel(5, 5);
  EXPECT_EQ(px[2], 255);  // blue: the second pass's tree
  EXPECT_EQ(px[0], 0);
  auto below = w.host->pixel(5, 15);
  EXPECT_EQ(below[0], 255);  // the root's white background
}

}  // namespace
}  // namespace ui

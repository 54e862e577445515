#include <gtest/gtest.h>

#include <any>
#include <array>
#include <optional>

#include "qelo/internal/platform/surface.h"
#include "qelo/transfer/transfer.h"
#include "qelo/ui/draggable.h"
#include "qelo/ui/dragdrop.h"
#include "qelo/ui/input_fixture_test.h"

namespace ui {
namespace {

using inputtest::appWindow;
using inputtest::Box;
using testkit::HeadlessHost;

// Makes e a drop target for values accept takes; what it received in this
// pass goes to *got.
void dropTarget(const Element& e, std::function<bool(int)> accept, std::optional<int>* got) {
  node* n = e.resolve();
  if (!n || !n->st) return;
  n->flags |= flagReorder;
  n->st->accepts = [accept](const std::any& v) {
    const int* i = std::any_cast<int>(&v);
    return i && accept(*i);
  };
  if (n->st->hasDropped) *got = std::any_cast<int>(n->st->droppedValue);
}

// A 400 × 300 window: a source of value at (0, 0, 100, 100) and, over the
// right half, an outer target taking any int with an inner one at
// (250, 0, 100, 100) taking only even ones.
struct dragWindow : appWindow {
  int value = 2;
  bool showSource = true;
  int clicks = 0, buttonClicks = 0;
  std::optional<int> outer, inner;

  dragWindow() {
    host->w = 400;
    host->h = 300;
    app = [this](Context& c) {
      if (showSource) {
        Element src = Box(c, 0, 0, 100, 100).Drag(value);
        if (src.Clicked()) ++clicks;
      }
      Element button = Box(c, 0, 200, 100, 100);
      if (button.Clicked()) ++buttonClicks;
      Element o = Box(c, 200, 0, 200, 300);
      dropTarget(o, [](int) { return true; }, &outer);
      o.Children([&] {
        Element i = Box(c, 50, 0, 100, 100);
        dropTarget(i, [](int v) { return v % 2 == 0; }, &inner);
      });
    };
    frame();
  }
};

TEST(ValueDrag, StartsAtFourPointsFromThePress) {
  struct {
    float dx;
    bool drags;
  } cases[] = {{3.9f, false}, {4, true}};
  for (const auto& tc : cases) {
    dragWindow w;
    w.press(50, 50);
    w.move(50 + tc.dx, 50);
    EXPECT_EQ(w.rt->drag != nullptr, tc.drags) << tc.dx;
    w.release(50 + tc.dx, 50);
    w.frame();
    // A release that ended a drag is no click.
    EXPECT_EQ(w.clicks, tc.drags ? 0 : 1) << tc.dx;
    EXPECT_EQ(w.rt->drag, nullptr);
  }
}

TEST(ValueDrag, DropsOnTheInnermostAcceptingTarget) {
  struct {
    int value;
    float x, y;
    std::optional<int> outer, inner;
  } cases[] = {
      {2, 300, 50, {}, 2},   // both take it: the inner one wins
      {3, 300, 50, 3, {}},   // the inner one refuses: the outer one takes it
      {3, 220, 200, 3, {}},  // only the outer one is under the pointer
      {2, 50, 250, {}, {}},  // no target under the pointer
  };
  for (const auto& tc : cases) {
    dragWindow w;
    w.value = tc.value;
    w.frame();
    w.press(50, 50);
    w.move(tc.x, tc.y);
    w.frame();
    ASSERT_NE(w.rt->drag, nullptr);
    EXPECT_EQ(w.rt->drag->over != 0, tc.outer || tc.inner) << tc.x << "," << tc.y;
    w.release(tc.x, tc.y);
    w.frame();
    EXPECT_EQ(w.outer, tc.outer) << tc.value << " at " << tc.x << "," << tc.y;
    EXPECT_EQ(w.inner, tc.inner) << tc.value << " at " << tc.x << "," << tc.y;
    // The drop is seen for one pass only.
    w.outer.reset();
    w.inner.reset();
    w.frame();
    EXPECT_FALSE(w.outer || w.inner);
  }
}

TEST(ValueDrag, EscapeCancelsUntilTheRelease) {
  dragWindow w;
  w.press(50, 50);
  w.move(300, 50);
  w.frame();
  EXPECT_TRUE(w.key(platform::KeyEscape));
  ASSERT_NE(w.rt->drag, nullptr);
  EXPECT_TRUE(w.rt->drag->canceled);
  EXPECT_EQ(w.rt->drag->over, 0u);
  EXPECT_FALSE(w.key(platform::KeyEscape)) << "a second Escape goes its usual way";
  w.release(300, 50);
  w.frame();
  EXPECT_FALSE(w.inner || w.outer);
  EXPECT_EQ(w.clicks, 0);
  EXPECT_EQ(w.rt->drag, nullptr);
}

// The source goes away mid-drag, taking its press with it: the drag must
// not take the next press's release for its drop.
TEST(ValueDrag, SourceGoneEndsTheDragAndTheNextClickArrives) {
  dragWindow w;
  w.press(50, 50);
  w.move(300, 50);
  w.frame();
  w.showSource = false;
  w.frame();
  w.click(50, 250);
  w.frame();
  EXPECT_EQ(w.buttonClicks, 1);
  EXPECT_EQ(w.rt->drag, nullptr);
  EXPECT_FALSE(w.inner || w.outer);
}

// The source goes away while its press still holds the drag: the preview
// shows nothing in its place, in that full frame and in a paint-only frame
// after it. (The drag kept the source's node of the last frame: the element
// built next in its slot was previewed, and when the view shrank, the
// repaint read the arena chunk the frame had freed, as the address
// sanitizer or valgrind shows.)
TEST(ValueDrag, APreviewGoesWithItsSource) {
  struct {
    const char* name;
    int before;  // small boxes built before the source while it is shown
  } cases[] = {{"another element takes its slot", 0}, {"the view shrinks by chunks of its arena", 100}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    appWindow w;
    w.host->w = 400;
    w.host->h = 300;
    bool source = true;
    w.app = [&](Context& c) {
      if (source) {
        for (int i = 0; i < tc.before; ++i) Box(c, 300, 0, 1, 1);
        Box(c, 0, 0, 40, 40).Background(RGBA(255, 0, 0, 1)).Drag(1);
      } else {
        Box(c, 0, 0, 40, 40).Background(RGBA(0, 255, 0, 1));
      }
    };
    w.frame();
    std::array<uint8_t, 4> ground = w.host->pixel(210, 160);
    w.press(20, 20);
    w.move(200, 150);
    w.frame();
    ASSERT_GT(w.host->pixel(210, 160)[0], 200) << "the source is previewed under the pointer";
    source = false;
    w.frame();
    EXPECT_EQ(w.host->pixel(210, 160), ground) << "a full frame without the source";
    w.rt->redraw = true;
    w.rt->surfaceFrame();
    EXPECT_EQ(w.host->pixel(210, 160), ground) << "a paint-only frame after it";
  }
}

// Only a drag handed to the system is the system's to cancel: when its
// source goes (at the end of the frame that no longer builds it) and when
// the window closes. An in-window value drag never asks the system.
TEST(ValueDrag, OnlyASystemDragIsCancelledWithTheSystem) {
  struct {
    const char* name;
    bool system;  // the source offers data, not a value
    bool close;   // the window closes, rather than the source going
    int cancels;
  } cases[] = {
      {"system drag, source gone", true, false, 1},
      {"system drag, window closed", true, true, 1},
      {"value drag, source gone", false, false, 0},
      {"value drag, window closed", false, true, 0},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    appWindow w;
    bool source = true;
    w.app = [&](Context& c) {
      if (!source) return;
      Element e = Box(c, 0, 0, 40, 40);
      if (tc.system) {
        e.DragData(transfer::TextData("label 17"));
      } else {
        e.Drag(17);
      }
    };
    w.frame();
    w.press(20, 20);
    w.move(60, 20);
    ASSERT_NE(w.rt->drag, nullptr);
    ASSERT_EQ(w.rt->drag->native, tc.system);
    w.frame();
    ASSERT_EQ(w.host->calls(HeadlessHost::CancelDataDrag), 0);
    if (tc.close) {
      w.rt->close();
    } else {
      source = false;
      w.frame();
    }
    EXPECT_EQ(w.host->calls(HeadlessHost::CancelDataDrag), tc.cancels);
  }
}

// A value source dragged into a 300-point scroll box holding 1000 points.
struct scrollWindow : appWindow {
  scrollWindow() {
    host->w = 400;
    host->h = 400;
    app = [](Context& c) {
      Box(c, 0, 0, 100, 50).Drag(1);
      Box(c, 0, 50, 400, 300).Children([&] {
        Scroll(c).Size(400, 300).Children([&] { Column(c).Size(400, 1000); });
      });
    };
    frame();
  }
  state* box() {
    for (auto& [id, st] : rt->states) {
      if (st->flags & flagScrollY) return st.get();
    }
    return nullptr;
  }
};

TEST(ValueDrag, AutoScrollsNearTheEdges) {
  struct {
    float fromBottom;
    double perFrame;
  } cases[] = {{32, 0}, {24, 4}, {0.5, 15.75}};
  for (const auto& tc : cases) {
    scrollWindow w;
    w.press(50, 25);
    w.move(200, 350 - tc.fromBottom);
    ASSERT_NE(w.rt->drag, nullptr);
    w.frame();
    state* b = w.box();
    ASSERT_NE(b, nullptr);
    double before = b->scrollY;
    w.frame();
    EXPECT_NEAR(b->scrollY - before, tc.perFrame, 1e-3) << tc.fromBottom;
  }
}

TEST(ValueDrag, AutoScrollStopsAtTheEndOfTheContent) {
  scrollWindow w;
  w.press(50, 25);
  w.move(200, 349);
  for (int i = 0; i < 100; ++i) w.frame();
  EXPECT_NEAR(w.box()->scrollY, 700, 1e-3);
  w.frame();
  EXPECT_FALSE(w.rt->animating) << "frames stop once nothing moves";
}


// A red 40-point source inside a clipping 50-point box, grabbed 10 points
// in from its corner and dragged to (200, 150).
struct previewWindow : appWindow {
  float turn = 0;
  previewWindow(float degrees) : turn(degrees) {
    host->w = 400;
    host->h = 300;
    app = [this](Context& c) {
      Box(c, 0, 0, 50, 50).Clip().Children([&] {
        Element src = Box(c, 0, 0, 40, 40).Background(RGBA(255, 0, 0, 1)).Drag(1);
        if (turn != 0) src.Rotate(turn);
      });
    };
    frame();
  }
};

TEST(ValueDrag, PreviewFollowsThePointerOverEverything) {
  for (float degrees : {0.0f, 30.0f}) {
    previewWindow w(degrees);
    std::array<uint8_t, 4> ground = w.host->pixel(390, 290);
    std::vector<scene::Affine> worlds;
    for (auto& [id, st] : w.rt->states) worlds.push_back(st->world);
    w.press(20, 20);
    w.move(200, 150);
    w.frame();
    // The grabbed point sits under the pointer, painted at 0.75 outside
    // the box that clips the source.
    std::array<uint8_t, 4> p = w.host->pixel(200, 150);
    EXPECT_GT(p[0], 200) << degrees;
    EXPECT_NEAR(p[1], ground[1] * 0.25, 8) << degrees;
    EXPECT_EQ(w.host->pixel(200, 250), ground) << degrees;
    // The move is undone: the states keep their laid-out transforms.
    std::vector<scene::Affine> after;
    for (auto& [id, st] : w.rt->states) after.push_back(st->world);
    ASSERT_EQ(after.size(), worlds.size());
    for (size_t i = 0; i < after.size(); ++i) {
      EXPECT_EQ(after[i].Set, worlds[i].Set) << degrees;
      EXPECT_FLOAT_EQ(after[i].X, worlds[i].X) << degrees;
      EXPECT_FLOAT_EQ(after[i].A, worlds[i].A) << degrees;
    }
    w.key(platform::KeyEscape);
    w.frame();
    EXPECT_EQ(w.host->pixel(200, 150), ground) << "a cancelled drag shows no preview";
  }
}


// Dragging answers for a draggable element once its press moved past the
// slop with the primary button, and for the source of a value drag.
TEST(ValueDrag, DraggingAnswersForDraggablesAndSources) {
  struct {
    const char* name;
    float dx;
    int button;
    bool disabled, value, want;
  } cases[] = {
      {"within the slop", 3, 0, false, false, false},
      {"past the slop", 6, 0, false, false, true},
      {"secondary button", 6, 1, false, false, false},
      {"disabled", 6, 0, true, false, false},
      {"value drag source", 6, 0, false, true, true},
  };
  for (const auto& tc : cases) {
    appWindow w;
    Point at;
    bool dragging = false;
    w.app = [&](Context& c) {
      Element e = Box(c, 0, 0, 100, 100);
      if (tc.value) {
        e.Drag(1);
      } else {
        e.Draggable(&at, {});
      }
      if (tc.disabled) e.Disabled(true);
      dragging = e.Dragging();
    };
    w.frame();
    w.press(50, 50, tc.button);
    w.move(50 + tc.dx, 50);
    w.frame();
    EXPECT_EQ(dragging, tc.want) << tc.name;
    w.release(50 + tc.dx, 50, tc.button);
    w.frame();
    EXPECT_FALSE(dragging) << tc.name << ": after the release";
  }
}

}  // namespace
}  // namespace ui

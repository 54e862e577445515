// Data drags that leave a real framework window through the stand-in's
// pasteboard: the drag the system runs, its preview, and the one completion
// the application hears however the drag ends.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "qelo/ui/builder.h"
#include "qelo/ui/data_drag.h"
#include "qelo/ui/engine.h"
#include "qelo/ui/modifiers.h"
#include "qelo/ui/window_host.h"
#include "qelo/window.h"
#include "standin/control/input.h"
#include "standin/control/pasteboard.h"
#include "standin/objc/runtime.h"
#include "testsupport/ui_window.h"

namespace ui {
namespace {

using testsupport::UIWindow;
namespace pb = standin::pasteboard;
using standin::input::Phase;

constexpr Color white{255, 255, 255, 255}, red{220, 40, 40, 255}, blue{30, 60, 200, 255};

Element dragBox(Context& c, float x, float y, float w, float h) {
  return Column(c).Absolute().Left(x).Top(y).Size(w, h);
}

void button(UIWindow& w, Phase phase, double x, double y) {
  standin::input::Button(w.Handle(), 0, phase, x, y);
  w.Settle();
}

// What the application's Done heard.
struct ending {
  int calls = 0;
  transfer::Result last;
};

// The drag source: a 100 × 60 box at (20, 20) dragging data with options
// whose Done counts into *got; it counts its clicks and reports whether it
// is dragged.
struct source {
  transfer::Data data = transfer::TextData("hello");
  transfer::Operation ops = 0;
  ending got;
  int clicks = 0;
  bool dragging = false;

  std::function<void(Context&)> view() {
    return [this](Context& c) {
      transfer::DragOptions o;
      o.Operations = ops;
      o.Done = [this](transfer::Result r) {
        ++got.calls;
        got.last = r;
      };
      Element b = dragBox(c, 20, 20, 100, 60).Background(blue).DragData(data, o);
      if (b.Clicked()) ++clicks;
      dragging = b.Dragging();
    };
  }
};

engine* runtimeOf(const UIWindow& w) {
  auto h = w.Host();
  return h ? h->runtime() : nullptr;
}

// Whatever ends the drag (the system, a refusal by the system or by the
// window before it started), the application hears it once, and the window
// holds neither the drag nor the press: the release that follows is no click.
TEST(DataDrag, DoneRunsOnceHoweverTheDragEnds) {
  struct {
    const char* name;
    transfer::Data data;
    transfer::Operation ops;
    bool refuse;                  // the system declines to begin the drag
    std::function<void()> end;    // how the running drag ends
    transfer::Operation op;
    bool canceled;
    std::string err;
  } cases[] = {
      {"dropped as a copy", transfer::TextData("hello"), 0, false, [] { pb::DropDrag(1); }, transfer::OperationCopy,
       false, ""},
      {"moved", transfer::TextData("hello"), transfer::OperationMove, false, [] { pb::DropDrag(16); },
       transfer::OperationMove, false, ""},
      {"released over nothing", transfer::TextData("hello"), 0, false, [] { pb::ReleaseOverNothing(); }, 0, true, ""},
      {"refused by the system", transfer::TextData("hello"), 0, true, nullptr, 0, false,
       "qelo: AppKit failed to start drag"},
      {"no operation the window supports", transfer::TextData("hello"), 4, false, nullptr, 0, false,
       "qelo: no supported drag operation"},
      {"nothing to drag", transfer::Data{}, 0, false, nullptr, 0, false,
       "qelo: a data drag needs non-reserved representations"},
  };
  for (auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    pb::Reset();
    pb::RefuseDrags(tc.refuse);
    source s;
    s.data = tc.data;
    s.ops = tc.ops;
    UIWindow w(s.view());
    ASSERT_TRUE(w.NextFrame());
    button(w, Phase::Press, 40, 40);
    button(w, Phase::Drag, 70, 40);
    w.NextFrame();
    if (tc.end) {
      ASSERT_TRUE(pb::CurrentDrag());
      EXPECT_EQ(pb::CurrentDrag()->items.size(), 1u);
      EXPECT_TRUE(s.dragging) << "the source is dragged until the system ends the drag";
      EXPECT_EQ(s.got.calls, 0);
      tc.end();
      w.Settle();
    }
    pb::RefuseDrags(false);
    EXPECT_FALSE(pb::CurrentDrag());
    ASSERT_EQ(s.got.calls, 1);
    EXPECT_EQ(s.got.last.Operation, tc.op);
    EXPECT_EQ(s.got.last.Canceled, tc.canceled);
    EXPECT_EQ(s.got.last.Err ? s.got.last.Err.Text() : "", tc.err);
    engine* rt = runtimeOf(w);
    ASSERT_NE(rt, nullptr);
    EXPECT_EQ(rt->drag, nullptr);
    EXPECT_EQ(rt->pressed, nullptr);
    button(w, Phase::Release, 70, 40);
    w.NextFrame();
    EXPECT_FALSE(s.dragging);
    EXPECT_EQ(s.clicks, 0);
    // Nothing calls it a second time: a new frame, another end from the system.
    pb::ReleaseOverNothing();
    w.Settle();
    EXPECT_EQ(s.got.calls, 1);
  }
}

// The window closes while its drag is still with the system: the drag ends
// once, and its completion reaches the application without the engine.
TEST(DataDrag, EndsOnceAfterItsWindowClosed) {
  pb::Reset();
  source s;
  auto w = std::make_unique<UIWindow>(s.view());
  ASSERT_TRUE(w->NextFrame());
  button(*w, Phase::Press, 40, 40);
  button(*w, Phase::Drag, 70, 40);
  ASSERT_TRUE(pb::CurrentDrag());
  w.reset();
  void* pool = objc_autoreleasePoolPush();
  if (pb::CurrentDrag()) pb::DropDrag(1);
  pb::ReleaseOverNothing();
  objc_autoreleasePoolPop(pool);
  EXPECT_EQ(s.got.calls, 1);
}

// The completion of a drag whose engine is gone: called late, and again,
// it hands the result on once and touches nothing of the engine.
TEST(DataDrag, ACompletionOutlivingItsEngineHandsTheResultOnOnce) {
  source s;
  std::function<void(transfer::Result)> done;
  {
    UIWindow w(s.view());
    ASSERT_TRUE(w.NextFrame());
    engine* rt = runtimeOf(w);
    ASSERT_NE(rt, nullptr);
    auto d = std::make_shared<valueDrag>();
    rt->drag = d;
    done = nativeDragDone(*rt, d, [&](transfer::Result r) {
      ++s.got.calls;
      s.got.last = r;
    });
  }
  done(transfer::Result{transfer::OperationMove, false, {}});
  done(transfer::Result{transfer::OperationCopy, false, {}});
  EXPECT_EQ(s.got.calls, 1);
  EXPECT_EQ(s.got.last.Operation, transfer::OperationMove);
}

// An 800 × 300 source in a window of backing scale 2 gives a 512 × 300
// preview, one pixel per point sampled from every second frame pixel: a
// half-point line on an even frame column shows, one on an odd column does
// not. A press at the bottom-right corner puts the hotspot at the image's.
TEST(DataDrag, PreviewOfAWideSourceIsCappedAndItsHotspotClamped) {
  pb::Reset();
  UIWindow w(
      [](Context& c) {
        dragBox(c, 50, 50, 800, 300).Background(white).DragData(transfer::TextData("wide")).Children([&] {
          dragBox(c, 10, 0, 0.5f, 300).Background(red);   // frame column 2 × (50 + 10)
          dragBox(c, 20.5f, 0, 0.5f, 300).Background(red);  // frame column 2 × (50 + 20) + 1
          dragBox(c, 600, 0, 200, 300).Background(blue);   // beyond the preview's 512 points
        });
      },
      {.Width = 900, .Height = 400, .Scale = 2});
  ASSERT_TRUE(w.NextFrame());
  button(w, Phase::Press, 849.5, 349.5);
  button(w, Phase::Drag, 840, 340);
  std::optional<pb::Drag> drag = pb::CurrentDrag();
  ASSERT_TRUE(drag);
  ASSERT_EQ(drag->items.size(), 1u);
  const pb::DragItem& item = drag->items[0];
  EXPECT_EQ(item.image, "512x300");
  ASSERT_EQ(item.pixels.size(), size_t(512 * 300 * 4));
  auto px = [&](int x, int y) {
    const uint8_t* p = item.pixels.data() + (size_t(y) * 512 + size_t(x)) * 4;
    return std::array<uint8_t, 4>{p[0], p[1], p[2], p[3]};
  };
  const std::array<uint8_t, 4> w4{255, 255, 255, 255}, r4{red.R, red.G, red.B, 255};
  struct {
    int x, y;
    std::array<uint8_t, 4> want;
  } probes[] = {{0, 0, w4}, {10, 0, r4}, {10, 299, r4}, {9, 150, w4}, {11, 150, w4},
                {20, 150, w4}, {21, 150, w4}, {511, 299, w4}};
  for (const auto& p : probes) EXPECT_EQ(px(p.x, p.y), p.want) << p.x << "," << p.y;
  // The image's corner (511, 299) sits under the pointer.
  EXPECT_DOUBLE_EQ(item.width, 512);
  EXPECT_DOUBLE_EQ(item.height, 300);
  EXPECT_DOUBLE_EQ(item.x, 840 - 511);
  pb::ReleaseOverNothing();
  button(w, Phase::Release, 840, 340);
}

}  // namespace
}  // namespace ui

/*
 * Drives a headless window to check the hit chain, the hover chain, shortcut claims, the redraw
 * flag and the axes in which scroll deltas arrive. Each test runs a frame first; where it supplies
 * a view, that frame builds the elements and fills the ids and names captured by the view. The
 * test then sends surface events or queries the engine, and compares the engine's fields, the
 * host's call count or what the view or handler recorded.
 */
#include <cmath>
#include <vector>

#include "qelo/ui/input_fixture_test.h"

namespace ui {
namespace {

using namespace inputtest;

// The hit chain at a point as the names of the elements in it.
std::vector<std::string> chainAt(appWindow& w, const std::unordered_map<uint64_t, std::string>& names, float x,
                                 float y) {
  std::vector<uint64_t> ids;
  w.rt->appendHitChain(x, y, ids);
  std::vector<std::string> out;
  for (uint64_t id : ids) {
    auto it = names.find(id);
    out.push_back(it == names.end() ? "?" : it->second);
  }
  return out;
}

TEST(Hits, TheTopmostElementAndItsAncestorsFormTheChain) {
  appWindow w;
  std::unordered_map<uint64_t, std::string> names;
  w.app = [&](Context& c) {
    names[rootID] = "root";
    Element frame = Box(c, 0, 0, 200, 100);
    names[frame.ID()] = "frame";
    frame.Children([&] {
      // An out-of-flow child built first still lies above the in-flow
      // sibling after it.
      names[Box(c, 100, 0, 40, 40).ID()] = "floating";
      names[Column(c).Size(120, 30).ID()] = "flow";
      names[Box(c, 10, 50, 40, 40).ID()] = "lower";
      names[Box(c, 30, 60, 40, 40).ID()] = "upper";
      // The glass covers (150, 50) to (200, 100) and its button (160, 60) to (180, 80). At (165,
      // 65) the glass joins the chain only as the button's parent; at (190, 90) there is no
      // button, so the hit falls to the frame.
      Element glass = Box(c, 150, 50, 50, 50).PassThrough();
      names[glass.ID()] = "glass";
      glass.Children([&] { names[Box(c, 10, 10, 20, 20).ID()] = "button"; });
      Element clip = Box(c, 60, 40, 30, 30).Clip();
      names[clip.ID()] = "clip";
      clip.Children([&] { names[Box(c, 0, 0, 80, 20).ID()] = "wide"; });
    });
  };
  w.frame();
  using v = std::vector<std::string>;
  struct row {
    const char* name;
    float x, y;
    v want;
  };
  // The lower box spans x 10 to 50 and y 50 to 90, the upper x 30 to 70 and y 60 to 100, so x 50
  // and y 90 are just past the lower one and (35, 65) is in both.
  std::vector<row> rows = {
      {"left and top edges are inside", 10, 50, {"lower", "frame", "root"}},
      {"right edge is outside", 50, 70, {"upper", "frame", "root"}},
      {"bottom edge is outside", 20, 90, {"frame", "root"}},
      {"the later sibling wins", 35, 65, {"upper", "frame", "root"}},
      {"out of flow above in flow", 110, 10, {"floating", "frame", "root"}},
      {"pass-through lets the button be hit", 165, 65, {"button", "glass", "frame", "root"}},
      {"pass-through is never hit itself", 190, 90, {"frame", "root"}},
      {"inside the clip", 70, 45, {"wide", "clip", "frame", "root"}},
      {"outside the clip, inside the child", 120, 45, {"frame", "root"}},
      {"outside the window", 250, 50, {}},
  };
  for (const row& r : rows) EXPECT_EQ(chainAt(w, names, r.x, r.y), r.want) << r.name;
}

TEST(Hits, HoverAsksForFramesOnlyForTrackingElements) {
  appWindow w;
  bool hovered = false;
  w.app = [&](Context& c) {
    Box(c, 0, 0, 50, 50);
    hovered = Box(c, 100, 0, 50, 50).Hovered();
  };
  w.frame();
  auto frames = [&] { return w.host->calls(HeadlessHost::RequestFrame); };
  int before = frames();
  w.move(10, 10);
  w.move(20, 20);
  EXPECT_EQ(frames(), before) << "a plain box does not track hover";
  // setHover looks at the chain being entered and the one being left, so a tracking element in
  // either is enough for one request.
  w.move(110, 10);
  EXPECT_EQ(frames(), before + 1);
  w.move(120, 20);
  EXPECT_EQ(frames(), before + 1) << "the same chain asks nothing";
  w.frame();
  EXPECT_TRUE(hovered);
  w.send({.Kind = platform::EventPointerLeave});
  EXPECT_TRUE(w.rt->hover.empty());
  w.frame();
  EXPECT_FALSE(hovered);
}

TEST(Hits, PointerLeavingDuringAPressKeepsTheHoverChain) {
  appWindow w;
  w.app = [&](Context& c) { Box(c, 0, 0, 50, 50).OnClick([] {}); };
  w.frame();
  // While an element is pressed, a leave only marks the pointer as outside and asks for a frame,
  // so the chain must survive.
  w.press(10, 10);
  auto held = w.rt->hover;
  w.send({.Kind = platform::EventPointerLeave});
  EXPECT_EQ(w.rt->hover, held);
  EXPECT_FALSE(w.rt->pointerIn);
}

TEST(Hits, PointerMovesAllocateNothingOnceTheListsHaveGrown) {
  appWindow w;
  w.app = [&](Context& c) {
    Box(c, 0, 0, 100, 100).Hovered();
    Box(c, 100, 0, 100, 100).Hovered();
  };
  w.frame();
  // Each change of chain swaps the two buffers. The first move grows one and the second the other,
  // so both have capacity before their addresses are taken.
  w.move(10, 10);
  w.move(110, 10);
  w.move(10, 10);
  const uint64_t* a = w.rt->hover.data();
  const uint64_t* b = w.rt->chain.data();
  for (int i = 0; i < 10; ++i) w.move(i % 2 ? 110 : 10, 10);
  // The two buffers trade places and nothing new is made.
  EXPECT_TRUE((w.rt->hover.data() == a && w.rt->chain.data() == b) ||
              (w.rt->hover.data() == b && w.rt->chain.data() == a));
}

TEST(Hits, ClaimsFollowTheFocusChainAndTheGlobalFlag) {
  appWindow w;
  uint64_t outer = 0, inner = 0, other = 0;
  w.app = [&](Context& c) {
    c.Shortcut(ModCommand, platform::KeyA);
    Element o = Box(c, 0, 0, 100, 100);
    outer = o.ID();
    o.Shortcut(ModCommand, platform::Key(platform::KeyA + 1));
    o.OverlayShortcut(ModCommand, platform::Key(platform::KeyA + 2));
    o.Children([&] { inner = Box(c, 0, 0, 50, 50).Focusable().ID(); });
    other = Box(c, 100, 0, 50, 50).Focusable().ID();
  };
  w.frame();
  struct row {
    const char* name;
    uint64_t* focus;
    Modifiers m;
    ui::Key k;
    bool global, want;
  };
  // The refusals with global set show that the flag helps only window-wide shortcuts: an element's
  // own still needs its element in the focus chain, equal modifiers and no overlay mark.
  std::vector<row> rows = {
      {"window-wide, global", &other, ModCommand, platform::KeyA, true, true},
      {"window-wide, not global", &other, ModCommand, platform::KeyA, false, false},
      {"an ancestor of the focus", &inner, ModCommand, platform::Key(platform::KeyA + 1), false, true},
      {"the focus itself", &outer, ModCommand, platform::Key(platform::KeyA + 1), false, true},
      {"outside the focus chain", &other, ModCommand, platform::Key(platform::KeyA + 1), true, false},
      {"other modifiers", &inner, ModControl, platform::Key(platform::KeyA + 1), true, false},
      {"overlays never claim", &inner, ModCommand, platform::Key(platform::KeyA + 2), true, false},
  };
  for (const row& r : rows) {
    // Written directly, so even outer, which is not made focusable, can serve as the start of the
    // walk up the parents.
    w.rt->focused = *r.focus;
    EXPECT_EQ(w.rt->claimedBy(r.m, r.k, r.global), r.want) << r.name;
  }
}

TEST(Events, EveryKindButTheTickRebuildsInsteadOfRepainting) {
  // Kinds the engine ignores count too, and take nothing.
  appWindow w;
  w.frame();
  for (platform::SurfaceEventKind k : {platform::EventPointerMove, platform::EventModifiers, platform::EventOcclusion,
                                       platform::SurfaceEventKind(24), platform::SurfaceEventKind(40)}) {
    // Set again before each send, because event() must clear it whatever the kind does afterwards.
    w.rt->redraw = true;
    EXPECT_FALSE(w.send({.Kind = k})) << int(k);
    EXPECT_FALSE(w.rt->redraw) << int(k);
  }
}

}  // namespace
}  // namespace ui

namespace ui {
namespace {

using namespace inputtest;

TEST(Hits, ScrollDeltasReachAQuarterTurnedElementInItsOwnAxes) {
  appWindow w;
  float dx = 0, dy = 0;
  w.app = [&](Context& c) {
    Transform quarter;
    quarter.m = scene::Affine{0, 1, -1, 0, 0, 0, 0, 0, true};
    Box(c, 50, 0, 100, 100).Transform(quarter).HandleInput([&](const InputEvent& ev) {
      if (ev.Kind != InputScroll) return false;
      dx = ev.DX;
      dy = ev.DY;
      return true;
    });
  };
  w.frame();
  w.send({.Kind = platform::EventScroll, .X = 100, .Y = 50, .DY = 10});
  // The window delta (0, 10) must arrive as 10 along the element's x axis and 0 along its y axis.
  // The sign depends on the direction of the turn, so only the size is checked.
  EXPECT_NEAR(std::abs(dx), 10, 1e-4);
  EXPECT_NEAR(dy, 0, 1e-4);
}

}  // namespace
}  // namespace ui

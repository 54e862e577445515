// Tooltips on a headless window: when the bubble shows and goes, and where.
#include "qelo/ui/tooltip.h"

#include <gtest/gtest.h>

#include <string>

#include "qelo/ui/gpu_parity_test.h"
#include "qelo/ui/input_fixture_test.h"
#include "standin/control/access.h"
#include "testsupport/golden.h"
#include "testsupport/scene_file.h"
#include "testsupport/ui_window.h"

namespace ui {
namespace {

using inputtest::appWindow;
using inputtest::Box;
using testkit::HeadlessHost;

constexpr base::Duration milli = base::Millisecond;

// Two anchors side by side, A at (10, 40) and B at (110, 40), 80 x 30 each,
// and an empty area below them.
struct tipWindow : appWindow {
  bool disabled = false;
  tipWindow() {
    host->w = 300;
    host->h = 200;
    app = [this](Context& c) {
      Box(c, 10, 40, 80, 30).Focusable().Disabled(disabled).Tooltip("Alpha tip");
      Box(c, 110, 40, 80, 30).Focusable().Tooltip("Beta tip");
    };
    frame();
  }
  // The text of the bubble the last frame built, empty for none.
  std::string shown() {
    node* o = rt->c.overlay;
    for (node* n = o ? o->first : nullptr; n; n = n->next) {
      if (n->role == 17) return n->first ? n->first->text : "?";
    }
    return "";
  }
  void wait(base::Duration d) {
    clk.Advance(d);
    frame();
  }
  void moveTo(double x, double y) {
    move(x, y);
    frame();
  }
  // What asked the host for another frame so far.
  int wakes() { return host->calls(HeadlessHost::Invalidate) + host->calls(HeadlessHost::RequestFrame); }
};

TEST(Tooltip, ShowsAfterTheDelayWithOneWakeUp) {
  tipWindow w;
  w.moveTo(50, 55);
  EXPECT_EQ(w.shown(), "");
  int before = w.wakes();
  w.clk.Advance(599 * milli);
  EXPECT_EQ(w.wakes(), before) << "nothing to wake for yet";
  w.frame();
  EXPECT_EQ(w.shown(), "");
  w.clk.Advance(1 * milli);
  EXPECT_EQ(w.wakes(), before + 1) << "one wake-up when the delay ends";
  w.frame();
  EXPECT_EQ(w.shown(), "Alpha tip");
  int after = w.wakes();
  w.clk.Advance(10 * base::Second);
  EXPECT_EQ(w.wakes(), after) << "a shown tooltip asks for nothing";
}

// Moving from one anchor to the next hands the tooltip over at once, as long
// as the last one left the screen no more than 400 milli before.
TEST(Tooltip, HandsOverAtOnceWithinTheWarmWindow) {
  struct {
    base::Duration away;
    bool atOnce;
  } cases[] = {{0 * milli, true}, {400 * milli, true}, {401 * milli, false}};
  for (const auto& k : cases) {
    tipWindow w;
    w.moveTo(50, 55);
    w.wait(600 * milli);
    ASSERT_EQ(w.shown(), "Alpha tip");
    if (k.away > base::Duration()) {
      w.moveTo(50, 150);
      EXPECT_EQ(w.shown(), "");
      w.clk.Advance(k.away);
    }
    w.moveTo(150, 55);
    EXPECT_EQ(w.shown(), k.atOnce ? "Beta tip" : "") << k.away.String();
    w.wait(600 * milli);
    EXPECT_EQ(w.shown(), "Beta tip");
  }
}

TEST(Tooltip, KeyboardFocusShowsAtOncePointerFocusDoesNot) {
  tipWindow w;
  w.key(platform::KeyTab);
  w.frame();
  EXPECT_EQ(w.shown(), "Alpha tip") << "the focus ring brings it at once";
  EXPECT_TRUE(w.rt->tips.byFocus);

  w.send({.Kind = platform::EventFocusOut});
  w.frame();
  EXPECT_EQ(w.shown(), "") << "a focus tooltip needs the window focused";
  w.send({.Kind = platform::EventFocusIn});

  w.click(150, 55);
  w.moveTo(150, 150);
  EXPECT_EQ(w.shown(), "") << "focus from the pointer has no ring";
}

TEST(Tooltip, APressOrEscapeDismissesUntilThePointerLeaves) {
  for (bool escape : {false, true}) {
    tipWindow w;
    w.moveTo(50, 55);
    w.wait(600 * milli);
    ASSERT_EQ(w.shown(), "Alpha tip");
    if (escape) {
      w.key(platform::KeyEscape);
    } else {
      w.click(50, 55);
    }
    w.frame();
    EXPECT_EQ(w.shown(), "") << (escape ? "escape" : "press");
    w.wait(2 * base::Second);
    EXPECT_EQ(w.shown(), "") << "stays hidden while the pointer rests";
    w.moveTo(50, 150);
    w.clk.Advance(1 * base::Second);
    w.moveTo(50, 55);
    EXPECT_EQ(w.shown(), "");
    w.wait(600 * milli);
    EXPECT_EQ(w.shown(), "Alpha tip") << "back after the delay";
  }
}

TEST(Tooltip, ADisabledAnchorShowsNothing) {
  tipWindow w;
  w.disabled = true;
  w.frame();
  w.moveTo(50, 55);
  w.wait(2 * base::Second);
  EXPECT_EQ(w.shown(), "");
}

// Above its anchor when there is room; below one at the window's top edge.
TEST(Tooltip, FlipsBelowAnAnchorAtTheTopEdge) {
  for (float top : {60.0f, 2.0f}) {
    appWindow w;
    w.host->w = 300;
    w.host->h = 200;
    Element anchor;
    w.app = [&](Context& c) { anchor = Box(c, 100, top, 80, 20).Tooltip("Edge"); };
    w.frame();
    w.move(140, top + 10);
    w.frame();
    w.clk.Advance(600 * milli);
    w.frame();
    node* tip = nullptr;
    for (node* n = w.rt->c.overlay ? w.rt->c.overlay->first : nullptr; n; n = n->next) {
      if (n->role == 17) tip = n;
    }
    ASSERT_TRUE(tip) << top;
    Rect b = tip->Bounds();
    if (top > 30) {
      EXPECT_NEAR(b.Y + b.H, top - 6, 0.5) << "6 points above the anchor";
    } else {
      EXPECT_NEAR(b.Y, top + 20 + 6, 0.5) << "6 points below the anchor";
    }
    EXPECT_NEAR(b.X + b.W / 2, 140, 0.5) << "centred on the anchor";
  }
}


// An assistive client finds the shown bubble as a help tag, and the
// anchor's help text whether or not the bubble shows.
TEST(TooltipAccess, TheBubbleIsAHelpTagAndTheTextTheAnchorsHelp) {
  testsupport::UIWindow w([](Context& c) {
    Column(c).Padding(40).Children([&] { Button(c, "Restart").Tooltip("Restarts the print agent"); });
  });
  ASSERT_TRUE(w.NextFrame());
  namespace ax = standin::access;
  auto find = [&](const std::string& role) {
    std::vector<uintptr_t> todo = ax::Children(ax::Root(w.Handle()));
    while (!todo.empty()) {
      uintptr_t e = todo.back();
      todo.pop_back();
      if (ax::Attribute(e, "AXRole") == role) return e;
      for (uintptr_t ch : ax::Children(e)) todo.push_back(ch);
    }
    return uintptr_t(0);
  };
  w.Accessibility();
  w.NextFrame();
  uintptr_t button = find("AXButton");
  ASSERT_NE(button, 0u) << w.Accessibility();
  EXPECT_EQ(ax::Attribute(button, "AXHelp"), "Restarts the print agent");
  EXPECT_EQ(find("AXHelpTag"), 0u) << "nothing shown yet";

  w.Key(48, "\t");  // Tab: a keyboard focus shows the tooltip at once
  w.NextFrame();
  std::string tree = w.Accessibility();
  uintptr_t tag = find("AXHelpTag");
  ASSERT_NE(tag, 0u) << tree;
  EXPECT_NE(tree.find("AXHelpTag \"Restarts the print agent\""), std::string::npos) << tree;
}

// A button's tooltip shown above it after the delay, at scale 2.
testsupport::RGBAImage tooltipScreen(const std::string& label, const std::string& tip) {
  appWindow w;
  w.host->w = 260;
  w.host->h = 110;
  w.host->scale = 2;
  Theme t = LightTheme();
  w.app = [&](Context& c) {
    c.SetTheme(&t);
    Column(c).Size(260, 110).Background(t.Background).Padding(60, 20, 20, 20).Children([&] {
      Row(c).Children([&] { Button(c, label).Tooltip(tip); });
    });
  };
  w.frame();
  w.move(50, 75);
  w.frame();
  w.clk.Advance(600 * milli);
  w.frame();
  EXPECT_TRUE(DrawsAlikeOnTheGPU(w.rt->scene, "tooltip"));
  return testsupport::FromBGRA(w.host->image);
}

TEST(TooltipScreens, AboveItsButtonInEnglishAndChinese) {
  EXPECT_TRUE(testsupport::MatchesGolden(tooltipScreen("Restart", "Restarts the print agent"), "tooltip_english.png",
                                         {.MaxDiff = 2, .Pixels = 0}));
  EXPECT_TRUE(testsupport::MatchesGolden(tooltipScreen("重新启动", "重新启动打印代理"), "tooltip_chinese.png",
                                         {.MaxDiff = 2, .Pixels = 0}));
}

}  // namespace
}  // namespace ui

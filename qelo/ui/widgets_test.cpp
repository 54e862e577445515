/*
 * Most tests set up a window fixture of their own, give it a closure that builds the widgets, run
 * a frame and then compare node fields, laid-out sizes or pixels with what the theme should give.
 * The closure captures the theme, flags and result pointers by reference, so a test reads what the
 * last build left in them and can move the pointer or the clock between frames. The switch is also
 * driven through the accessibility interface of a UIWindow. The last tests draw whole screens at
 * scale 2 and compare them with stored images, once for each label language.
 */
#include "qelo/ui/widgets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "qelo/ui/base.h"
#include "qelo/ui/input_fixture_test.h"
#include "standin/control/access.h"
#include "testsupport/golden.h"
#include "testsupport/scene_file.h"
#include "testsupport/ui_window.h"

namespace ui {
namespace {

using inputtest::appWindow;
using inputtest::Box;
using namespace std::chrono_literals;

// The rows with spacing 0 expect the same padding and gap as those with spacing 4, so a theme that
// leaves Spacing at zero must not collapse its buttons. Segments are tighter: 4 by 12 instead of 6
// by 14, and a corner of 6 from the theme's 8.
TEST(Buttons, LooksFollowThePrimaryFlagTheContextAndTheTheme) {
  enum look { plain, primary, segment };
  struct row {
    look l;
    float spacing;
    bool clearBorder;
    float padY, padX, radius, gap;
    bool bordered;
  } rows[] = {
      {plain, 4, false, 6, 14, 8, 6, true},
      {plain, 0, false, 6, 14, 8, 6, true},
      {plain, 4, true, 6, 14, 8, 6, false},
      {primary, 4, false, 6, 14, 8, 6, false},
      {primary, 0, true, 6, 14, 8, 6, false},
      {segment, 4, false, 4, 12, 6, 6, false},
      {segment, 0, true, 4, 12, 6, 6, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << "look " << r.l << ", spacing " << r.spacing << ", border alpha 0 "
                                    << r.clearBorder);
    appWindow w;
    Theme t = LightTheme();
    t.Spacing = r.spacing;
    t.Radius = 8;
    // A border colour with alpha 0 must take away the border width too, not just its colour; only
    // the plain look has a border to lose.
    if (r.clearBorder) t.Border.A = 0;
    node *b = nullptr, *primaryInSegments = nullptr;
    w.app = [&](Context& c) {
      c.SetTheme(&t);
      context& bc = *c.resolve();
      // The look is a field of the context, not an argument, so it holds for the buttons built
      // after this line until it is set again. The primary flag wins over it, which the second
      // button checks.
      if (r.l == segment) bc.buttons.look = buttonsSegment;
      b = button(bc, "Print", r.l == primary);
      primaryInSegments = button(bc, "", true);
      bc.buttons.look = buttonsPlain;
    };
    w.frame();
    EXPECT_EQ(b->pad, (std::array<float, 4>{r.padY, r.padX, r.padY, r.padX}));
    EXPECT_EQ(b->gapX, r.gap);
    EXPECT_EQ(b->gapY, r.gap);
    EXPECT_EQ(b->radius, (std::array<float, 4>{r.radius, r.radius, r.radius, r.radius}));
    EXPECT_EQ(b->border, r.bordered ? (std::array<float, 4>{1, 1, 1, 1}) : (std::array<float, 4>{}));
    EXPECT_EQ(b->segment, r.l == segment);
    // A segment has the zero colour as its own background but keeps the theme's ordinary text
    // colour; only the primary look changes the text.
    Color bg = r.l == primary ? t.Accent : r.l == segment ? Color{} : t.Surface;
    Color text = r.l == primary ? t.AccentText : t.Text;
    EXPECT_TRUE(b->bg == bg);
    EXPECT_TRUE(b->ts.color == text);
    // Fatal on failure, because the next lines go through the first child.
    ASSERT_EQ(b->nchild, 1);
    EXPECT_EQ(b->first->text, "Print");
    EXPECT_TRUE(b->first->single);
    EXPECT_TRUE(primaryInSegments->bg == t.Accent) << "a primary button keeps its look among segments";
    EXPECT_EQ(primaryInSegments->nchild, 0) << "an empty label adds no child";
  }
}

// Segment corners are two less than the theme's radius, as 8 gives 6 in the table above. A radius
// of 1 would come out as -1, so the result has to stop at 0.
TEST(Buttons, SegmentCornersNeverGoNegative) {
  appWindow w;
  Theme t = LightTheme();
  t.Spacing = 4;
  t.Radius = 1;
  node* b = nullptr;
  w.app = [&](Context& c) {
    c.SetTheme(&t);
    c.resolve()->buttons.look = buttonsSegment;
    b = button(*c.resolve(), "A", false);
    c.resolve()->buttons.look = buttonsPlain;
  };
  w.frame();
  EXPECT_EQ(b->radius[0], 0);
}

// A plain 100 × 40 button at (10, 10); its centre pixel shows the colour
// the style callback chose for the frame.
TEST(Buttons, HoverAndPressColoursGiveWayToTheApplication) {
  struct row {
    const char* name;
    bool ownBackground, disabled, disabledParent;
    bool hover, press;
    // Names a theme field rather than a colour, since the theme is built anew for each row and its
    // greys are replaced before the lookup.
    Color Theme::*want;
  } rows[] = {
      {"at rest", false, false, false, false, false, &Theme::Surface},
      {"hovered", false, false, false, true, false, &Theme::SurfaceHover},
      {"pressed", false, false, false, true, true, &Theme::SurfacePressed},
      {"own background, hovered", true, false, false, true, false, &Theme::Danger},
      {"disabled, pressed", false, true, false, true, true, &Theme::Surface},
      {"in a disabled container, hovered", false, false, true, true, false, &Theme::Surface},
  };
  for (const row& r : rows) {
    appWindow w;
    Theme t = LightTheme();
    // The greys lie 50 apart, so the tolerance of 2 used below cannot take one state for another.
    t.Surface = Color{200, 200, 200, 255};
    t.SurfaceHover = Color{150, 150, 150, 255};
    t.SurfacePressed = Color{100, 100, 100, 255};
    t.Danger = Color{220, 40, 40, 255};
    w.app = [&](Context& c) {
      c.SetTheme(&t);
      Box(c, 10, 10, 100, 40).Disabled(r.disabledParent).Children([&] {
        Element b = Button(c, "").Size(100, 40).Disabled(r.disabled);
        // Set by the application after the button has been built; hovering must not replace it
        // with the theme's hover colour.
        if (r.ownBackground) b.Background(t.Danger);
      });
    };
    // This frame comes before any pointer input and gives the resting pixel that the disabled rows
    // are compared with.
    w.frame();
    auto rest = w.host->pixel(60, 30);
    if (r.hover) w.move(60, 30);
    if (r.press) w.press(60, 30);
    w.frame();
    auto px = w.host->pixel(60, 30);
    if (r.disabled || r.disabledParent) {
      // The painter fades a disabled element; the look itself stays put.
      EXPECT_EQ(px, rest) << r.name;
      continue;
    }
    Color want = t.*r.want;
    EXPECT_NEAR(px[0], want.R, 2) << r.name;
    EXPECT_NEAR(px[1], want.G, 2) << r.name;
    EXPECT_NEAR(px[2], want.B, 2) << r.name;
  }
}

// A switch at (0, 0) on a white window: with spacing 4 the track is 36 × 20
// and the 16-point knob travels 16 points in 140 ms, easing out.
TEST(Switch, KnobAndTrackFollowTheValueOverTheEasedMotion) {
  // The track's 36 points are a 2-point inset, the 16-point knob, 16 points of travel and another
  // 2-point inset.
  appWindow w;
  Theme t = LightTheme();
  t.Spacing = 4;
  bool on = false;
  Color track;
  w.app = [&](Context& c) {
    c.SetTheme(&t);
    Box(c, 0, 0, 100, 40).Children([&] { track = Switch(c, &on).resolve()->bg; });
  };
  w.frame();
  // The off colour is the border colour moved 15 % towards the text colour. It is also the start
  // of the blend to the accent checked in each step.
  Color off = t.Border.Mix(t.Text, 0.15f);
  EXPECT_TRUE(track == off) << "a switch shown off starts at rest";
  w.click(10, 10);
  // The clock has not moved since the click, so the first step below, at time 0, must still show
  // the off colour and the knob at its left end.
  w.frame();
  ASSERT_TRUE(on);
  struct step {
    base::Duration at;
    float k;
  } steps[] = {{base::Duration(0), 0}, {70 * base::Millisecond, EaseOut(0.5f)}, {140 * base::Millisecond, 1}};
  base::Duration passed(0);
  for (const step& s : steps) {
    // Steps hold times since the click while the clock takes differences, so it moves by 0, 70 and
    // 70 ms.
    w.clk.Advance(s.at - passed);
    passed = s.at;
    w.frame();
    Color want = off.Mix(t.Accent, s.k);
    EXPECT_NEAR(track.R, want.R, 1) << s.at.String();
    EXPECT_NEAR(track.G, want.G, 1) << s.at.String();
    EXPECT_NEAR(track.B, want.B, 1) << s.at.String();
    // Inset, travel so far and half a knob: the centre is column 10 at k = 0 and column 26 at k =
    // 1. Row 10 is half-way down the 20-point track.
    int centre = int(std::lround(2 + s.k * 16 + 8));
    auto px = w.host->pixel(centre, 10);
    EXPECT_EQ(px[0], 255) << "the knob's centre at " << s.at.String();
    EXPECT_EQ(px[1], 255);
  }
}

// The motion belongs to a change of value. A switch first built with a true value has nothing to
// move from, so it shows the accent in its first frame and leaves no animation running.
TEST(Switch, ShownOnFirstIsAtItsEndAtOnce) {
  appWindow w;
  bool on = true;
  Color track;
  Theme t = LightTheme();
  w.app = [&](Context& c) {
    c.SetTheme(&t);
    track = Switch(c, &on).resolve()->bg;
  };
  w.frame();
  EXPECT_TRUE(track == t.Accent);
  EXPECT_FALSE(w.rt->animating);
}

// A 200 × 6 bar at (0, 0): which columns show the accent.
TEST(Progress, DeterminateFillsAndIndeterminateOnlyRepaints) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct row {
    double value;
    bool reversed;
    // Values are cut to the 200 columns: 0.5 fills 100 and 1.5 fills 200, not 300. A negative
    // value and NaN both mean that progress is unknown.
    int filledUpTo;  // columns [0, filledUpTo) filled; negative: indeterminate
  } rows[] = {
      {0, false, 0}, {0.5, false, 100}, {1.5, false, 200}, {0.25, true, 50}, {-1, false, -1}, {nan, false, -1},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << "progress " << r.value << (r.reversed ? " reversed" : ""));
    appWindow w;
    Theme t = LightTheme();
    t.Spacing = 4;
    int builds = 0;
    node* bar = nullptr;
    w.app = [&](Context& c) {
      c.SetTheme(&t);
      builds++;
      Box(c, 0, 0, 200, 6).Children([&] {
        Element p = Progress(c, r.value).Width(200);
        if (r.reversed) p.Reverse();
        bar = p.resolve();
      });
    };
    w.frame();
    EXPECT_EQ(w.rt->stateOf(bar->id)->h, 6);
    EXPECT_EQ(bar->role, 10);
    EXPECT_TRUE(bar->hasRange);
    EXPECT_EQ(bar->accRange[0], 0);
    EXPECT_EQ(bar->accRange[1], 1);
    if (r.filledUpTo < 0) {
      EXPECT_TRUE(w.rt->repainting) << "the sliding segment asks for paint-only frames";
      EXPECT_FALSE(w.rt->animating) << "and no rebuilds";
      // The count goes up with each run of the closure. If it stays the same after 100 ms, the
      // movement was painted from the tree already built, without running application code.
      int before = builds;
      w.clk.Advance(100 * base::Millisecond);
      w.rt->repaintFrame(200, 100, 1);
      EXPECT_EQ(builds, before) << "a repaint builds nothing";
      EXPECT_TRUE(w.rt->repainting);
      continue;
    }
    EXPECT_FALSE(w.rt->repainting);
    // For 1.5 the fill stops at the bar's end, yet the reported value stays 1.5 beside a range of
    // 0 to 1.
    EXPECT_EQ(bar->accRange[2], r.value) << "the accessible value is not clamped";
    // The columns lie on both sides of the edges: 96 and 104 around the half-way mark, 49 and 51
    // around column 50. A reversed 0.25 starts at 200 - 50 = 150, so only column 197 is filled.
    for (int x : {2, 49, 51, 96, 104, 197}) {
      bool filled = r.reversed ? x >= 200 - r.filledUpTo : x < r.filledUpTo;
      auto px = w.host->pixel(x, 3);
      Color want = filled ? t.Accent : t.Border;
      EXPECT_NEAR(px[0], want.R, 3) << "column " << x;
      EXPECT_NEAR(px[1], want.G, 3) << "column " << x;
      EXPECT_NEAR(px[2], want.B, 3) << "column " << x;
    }
  }
}

// The same call gives a vertical or a horizontal line depending on its parent. The ids are kept
// during the build because sizes are read from the runtime's state after the frame.
TEST(Divider, OnePointAcrossAColumnOrDownARow) {
  appWindow w;
  uint64_t inRow = 0, inColumn = 0;
  w.app = [&](Context& c) {
    Box(c, 0, 0, 100, 50).Children([&] {
      Row(c).Size(100, 20).Children([&] { inRow = Divider(c).ID(); });
      Column(c).Size(100, 20).Children([&] { inColumn = Divider(c).ID(); });
    });
  };
  w.frame();
  EXPECT_EQ(w.rt->stateOf(inRow)->w, 1);
  EXPECT_EQ(w.rt->stateOf(inRow)->h, 20);
  EXPECT_EQ(w.rt->stateOf(inColumn)->w, 100);
  EXPECT_EQ(w.rt->stateOf(inColumn)->h, 1);
}

TEST(SwitchAccess, AnAssistiveClientReadsAndFlipsTheSwitch) {
  bool on = false;
  testsupport::UIWindow w([&](Context& c) {
    Column(c).Padding(10).Children([&] { Switch(c, &on); });
  });
  ASSERT_TRUE(w.NextFrame());
  // Walks the accessibility tree with an explicit stack and returns the first check box. The
  // tree's text is taken first so that a failed search can print it.
  auto find = [&] {
    std::string tree = w.Accessibility();
    std::vector<uintptr_t> todo = standin::access::Children(standin::access::Root(w.Handle()));
    while (!todo.empty()) {
      uintptr_t e = todo.back();
      todo.pop_back();
      if (standin::access::Attribute(e, "AXRole") == "AXCheckBox") return e;
      for (uintptr_t ch : standin::access::Children(e)) todo.push_back(ch);
    }
    ADD_FAILURE() << "no switch in\n" << tree;
    // The cast is needed: a lambda's return statements must agree on one type, and a plain 0 would
    // be an int.
    return uintptr_t(0);
  };
  uintptr_t sw = find();
  ASSERT_NE(sw, 0u);
  EXPECT_EQ(standin::access::Attribute(sw, "AXSubrole"), "AXSwitch");
  EXPECT_EQ(standin::access::Attribute(sw, "AXValue"), "0");
  EXPECT_TRUE(standin::access::Perform(sw, "AXPress"));
  EXPECT_TRUE(w.NextFrame());
  EXPECT_TRUE(on);
  // The result is ignored; what counts is the value read afterwards.
  w.NextFrame();
  // Searched again, so that the check does not rest on a handle obtained before the flip.
  sw = find();
  ASSERT_NE(sw, 0u);
  EXPECT_EQ(standin::access::Attribute(sw, "AXValue"), "1");
}

// A button with a popover of two rows opened under it, on a window at
// scale 2, once with English and once with Simplified Chinese labels.
testsupport::RGBAImage popoverScreen(const std::string& label, const std::vector<std::string>& items) {
  appWindow w;
  w.host->w = 240;
  w.host->h = 160;
  w.host->scale = 2;
  // Open from the start, so one frame shows the popover without a click.
  bool open = true;
  Theme t = LightTheme();
  w.app = [&](Context& c) {
    c.SetTheme(&t);
    Column(c).Size(240, 160).Background(t.Background).Padding(16).Children([&] {
      Row(c).Children([&] {
        // The button comes first because the popover takes its node as the anchor.
        Element anchor = Button(c, label);
        context& bc = *c.resolve();
        popover(bc, anchor.resolve(), &open, false, [&](node* panel) {
          stylePanel(bc, panel);
          panel->MinWidth(140);
          for (const std::string& item : items) {
            Row(c).Padding(6, 8).Children([&] { Text(c, item); });
          }
        });
      });
    });
  };
  w.frame();
  return testsupport::FromBGRA(w.host->image);
}

TEST(WidgetScreens, PopoverUnderItsAnchor) {
  EXPECT_TRUE(testsupport::MatchesGolden(popoverScreen("打印机", {"前台打印机", "仓库"}), "popover_chinese.png",
                                         {.MaxDiff = 2, .Pixels = 0}));
}

}  // namespace
}  // namespace ui

namespace ui {
namespace {

// The three button looks, a switch off and on, and a determinate progress
// bar, at scale 2.
struct widgetLabels {
  // Filled by position in the calls below: the primary label, the plain label, then the two
  // segments.
  std::string primary, plain, segments[2];
};

testsupport::RGBAImage widgetScreen(const widgetLabels& l) {
  inputtest::appWindow w;
  w.host->w = 360;
  w.host->h = 140;
  w.host->scale = 2;
  bool off = false, on = true;
  Theme t = LightTheme();
  w.app = [&](Context& c) {
    c.SetTheme(&t);
    Column(c).Size(360, 140).Background(t.Background).Padding(12).Gap(10).Children([&] {
      Row(c).Gap(8).Children([&] {
        PrimaryButton(c, l.primary);
        Button(c, l.plain);
        context& bc = *c.resolve();
        // Set after the first two buttons and before the inner row, so only the buttons in that
        // row are built as segments.
        bc.buttons.look = buttonsSegment;
        Row(c).Padding(2).Background(t.Surface).Radius(t.Radius).Children([&] {
          for (const std::string& s : l.segments) Button(c, s);
        });
        bc.buttons.look = buttonsPlain;
      });
      Row(c).Gap(8).Children([&] {
        Switch(c, &off);
        Switch(c, &on);
      });
      // Fills 120 of the 200 points.
      Progress(c, 0.6).Width(200);
    });
  };
  w.frame();
  return testsupport::FromBGRA(w.host->image);
}

TEST(WidgetScreens, ButtonLooksSwitchesAndProgress) {
  EXPECT_TRUE(testsupport::MatchesGolden(widgetScreen({"保存", "取消", {"概览", "打印机"}}), "widgets_chinese.png",
                                         {.MaxDiff = 2, .Pixels = 0}));
}

}  // namespace
}  // namespace ui

namespace ui {
namespace {

// Builds the same two screens as the Chinese tests with only the labels changed, each against an
// image of its own.
TEST(WidgetScreens, EnglishLabels) {
  EXPECT_TRUE(testsupport::MatchesGolden(popoverScreen("Printers", {"Front desk", "Warehouse"}),
                                         "popover_english.png", {.MaxDiff = 2, .Pixels = 0}));
  EXPECT_TRUE(testsupport::MatchesGolden(widgetScreen({"Save", "Cancel", {"Overview", "Printers"}}),
                                         "widgets_english.png", {.MaxDiff = 2, .Pixels = 0}));
}

}  // namespace
}  // namespace ui

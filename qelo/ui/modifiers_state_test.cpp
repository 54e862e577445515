/*
 * Checks what the selection, message, menu and range modifiers write to an element's node, and for
 * selection also the painted pixels. Nodes belong to a pass, so the views copy the interesting
 * fields out with of(), and the expectations run on the copy after the frame. Tests that depend on
 * exact colours use a window that installs its own theme before the view runs, because Selected
 * reads the theme at the moment it is called.
 */
#include <functional>
#include <string>
#include <vector>

#include "qelo/ui/input_fixture_test.h"
#include "qelo/ui/theme.h"

namespace ui {
namespace {

using namespace inputtest;

constexpr Color stateRed{255, 0, 0, 255}, stateBlue{0, 0, 255, 255}, stateBlack{0, 0, 0, 255};

// What these modifiers write, copied out of a node of the pass.
struct written {
  // Selected(false) writes 1 and Selected(true) writes 2; 0 is only the start value here.
  int8_t checked = 0;
  Color bg;
  textStyle ts;
  std::string description;
  bool invalid = false;
  uint32_t flags = 0;
  ui::Role role = 0;
  double accStep = 0;
  bool vertical = false;
};
// Call it during the pass with a live element, since the node is used without a null check. The
// values are listed in the order the fields of written are declared; a new field must take the
// same place in both.
written of(const Element& e) {
  const node* n = e.resolve();
  return {n->checked, n->bg, n->ts, n->description, n->invalid, n->flags, n->role, n->accStep, n->vertical};
}

// A window whose pass theme has a green accent with near-black accent text.
struct themedWindow : appWindow {
  // The context is given this member's address in each pass, so the theme must live as long as the
  // window does.
  Theme theme = LightTheme();
  themedWindow() {
    theme.Accent = Color{0, 160, 0, 255};
    theme.AccentText = Color{1, 2, 3, 255};
  }
  void build(const std::function<void(Context&)>& view) {
    // Holds its own copy of view, which lets the window run further passes after build has
    // returned. It also holds this, so the window must stay where it is.
    app = [this, view](Context& c) {
      c.SetTheme(&theme);
      view(c);
    };
    frame();
  }
  // Compares with the exact accent set in the constructor; the two must change together.
  bool green(int x, int y) {
    auto p = host->pixel(x, y);
    return p[0] == 0 && p[1] == 160 && p[2] == 0;
  }
};

TEST(SelectedModifier, PaintsThePassAccentOverGradientsAndBetweenStripes) {
  themedWindow w;
  w.build([](Context& c) {
    Box(c, 0, 0, 40, 40).Gradient(stateRed, stateBlue, 90).Selected(true);
    Box(c, 50, 0, 40, 40).Stripes(stateBlack, 4, 4, 0).Selected(true);
  });
  EXPECT_TRUE(w.green(20, 20)) << "the gradient gives way to the accent";
  int green = 0, dark = 0;
  // Scans 40 pixels of one row across the second box. Blended edge pixels count as neither green
  // nor black, so the limits of 8 stay well below an even split of 20 each.
  for (int x = 50; x < 90; ++x) {
    if (w.green(x, 20)) ++green;
    auto p = w.host->pixel(x, 20);
    if (p[0] == 0 && p[1] == 0 && p[2] == 0) ++dark;
  }
  EXPECT_GT(green, 8) << "the accent shows between the stripes";
  EXPECT_GT(dark, 8) << "the stripes stay";
}

// Selected writes its colours at once, so the order of calls decides. With true and then false,
// checked goes from 2 to 1, but the accent background and text colour remain, as the false branch
// returns before touching them.
TEST(SelectedModifier, StylesInTheSameCallAndFalseOnlyMarks) {
  themedWindow w;
  struct row {
    const char* name;
    std::function<Element(Element)> apply;
    int8_t checked;
    Color bg;
    bool accentText;
  };
  const Color accent = w.theme.Accent;
  std::vector<row> rows = {
      {"selected", [](Element e) { return e.Selected(true); }, 2, accent, true},
      {"an earlier background gives way", [](Element e) { return e.Background(stateRed).Selected(true); }, 2, accent, true},
      {"a later background wins", [](Element e) { return e.Selected(true).Background(stateRed); }, 2, stateRed, true},
      {"not selected, on a fresh element", [](Element e) { return e.Selected(false); }, 1, Color{}, false},
      {"false does not restore colours", [](Element e) { return e.Selected(true).Selected(false); }, 1, accent, true},
  };
  for (const row& r : rows) {
    written got;
    w.build([&](Context& c) { got = of(r.apply(Box(c, 0, 0, 40, 40))); });
    EXPECT_EQ(got.checked, r.checked) << r.name;
    EXPECT_EQ(got.bg, r.bg) << r.name;
    EXPECT_EQ((got.ts.set & textStyle::bitColor) != 0, r.accentText) << r.name;
    // Without the colour bit no particular text colour is expected, so only the bit itself is
    // checked.
    if (r.accentText) {
      EXPECT_EQ(got.ts.color, w.theme.AccentText) << r.name << ": what its texts inherit";
    }
  }
}

TEST(SelectedModifier, UsesThePassThemeNotTheDefault) {
  appWindow w;
  Color got, want;
  w.app = [&](Context& c) {
    want = c.Theme()->Accent;
    got = Box(c, 0, 0, 40, 40).Selected(true).resolve()->bg;
  };
  w.frame();
  EXPECT_EQ(got, want);
  // Two empty colours would also compare equal, for instance if the view had not run; a nonzero
  // alpha rules that out.
  EXPECT_NE(got.A, 0) << "the default theme has an accent";
}

// Texts are joined with a newline in call order. Empty texts add nothing, an empty error does not
// make the element invalid, and a tooltip becomes the description only where there is none yet.
TEST(FormMessages, DescriptionsAndErrorsJoinByLinesAndTooltipsOnlyFillAGap) {
  appWindow w;
  struct row {
    const char* name;
    std::function<void(Element)> apply;
    std::string description;
    bool invalid;
  };
  std::vector<row> rows = {
      {"a description", [](Element e) { e.Description("Used for labels"); }, "Used for labels", false},
      {"an empty description", [](Element e) { e.Description(""); }, "", false},
      {"two errors", [](Element e) { e.Error("Required").Error("Too long"); }, "Required\nToo long", true},
      {"a description then an error", [](Element e) { e.Description("Name").Error("Required"); }, "Name\nRequired",
       true},
      {"an empty error", [](Element e) { e.Error(""); }, "", false},
      {"a tooltip describes", [](Element e) { e.Tooltip("Print a test page"); }, "Print a test page", false},
      {"a tooltip keeps a description", [](Element e) { e.Description("Printer").Tooltip("Print"); }, "Printer",
       false},
  };
  for (const row& r : rows) {
    written got;
    w.app = [&](Context& c) {
      // The rows drop the element their calls return. That is fine because the modifiers change
      // the node, and e still refers to it.
      Element e = Box(c, 0, 0, 40, 40);
      r.apply(e);
      got = of(e);
    };
    w.frame();
    EXPECT_EQ(got.description, r.description) << r.name;
    EXPECT_EQ(got.invalid, r.invalid) << r.name;
  }
}

TEST(MenuModifiers, MarkTheElementAndRunNoCallbackWhileNoMenuIsAsked) {
  appWindow w;
  int built = 0;
  auto fill = [&](ui::Menu&) { ++built; };
  struct row {
    const char* name;
    // Written straight to the node before the modifier runs. Menu replaces roles 0 and 4 with 30
    // but leaves 7 as it is.
    ui::Role before;
    bool button;
    uint32_t flags;
    ui::Role role;
  };
  std::vector<row> rows = {
      {"a menu button", 0, true, flagClicks | flagFocusable | flagMenu, 30},
      {"a button becomes a menu button", 4, true, flagClicks | flagFocusable | flagMenu, 30},
      {"another role stays", 7, true, flagClicks | flagFocusable | flagMenu, 7},
      {"a context menu", 0, false, flagContextMenu, 0},
  };
  for (const row& r : rows) {
    written got;
    w.app = [&](Context& c) {
      Element e = Box(c, 0, 0, 40, 40);
      e.resolve()->role = r.before;
      got = of(r.button ? e.Menu(fill) : e.ContextMenu(fill));
    };
    w.frame();
    // The mask limits the comparison to these four bits, so a context menu must also show that it
    // did not make the element clickable or focusable.
    EXPECT_EQ(got.flags & (flagClicks | flagFocusable | flagMenu | flagContextMenu), r.flags) << r.name;
    EXPECT_EQ(got.role, r.role) << r.name;
  }
  EXPECT_EQ(built, 0);
}

TEST(RangedModifiers, StepNeedsAPositiveStepAndVerticalASlider) {
  appWindow w;
  written a, b, c0, d;
  w.app = [&](Context& c) {
    a = of(Box(c, 0, 0, 40, 40).Step(0.5));
    // The 0 and the -1 must leave the 0.5 from the first call in place.
    b = of(Box(c, 0, 0, 40, 40).Step(0.5).Step(0).Step(-1));
    c0 = of(Box(c, 0, 0, 40, 40).Vertical());
    Element slider = Box(c, 0, 0, 40, 40);
    // Vertical goes by the widget name, so setting it by hand is enough to make a plain box count
    // as a slider. It has to come before the call.
    slider.resolve()->widget = "SliderBase";
    d = of(slider.Vertical());
  };
  w.frame();
  EXPECT_EQ(a.accStep, 0.5);
  EXPECT_EQ(b.accStep, 0.5) << "steps of 0 and below are ignored";
  EXPECT_FALSE(c0.vertical) << "not a slider";
  EXPECT_TRUE(d.vertical);
}

TEST(StateModifiers, StaleHandlesChangeNothingAndRunNothing) {
  appWindow w;
  Element stale;
  int built = 0;
  w.app = [&](Context& c) { stale = Box(c, 0, 0, 40, 40); };
  w.frame();
  w.app = [&](Context&) {
    auto fill = [&](ui::Menu&) { ++built; };
    // Both menu calls get a callback that counts, so built would show it if one ran on the
    // outdated handle.
    std::vector<Element> results = {
        stale.ContextMenu(fill), stale.Menu(fill), stale.Tooltip("t"), stale.Description("d"),
        stale.Error("e"),        stale.Selected(true), stale.Step(1), stale.Vertical(),
    };
    for (const Element& e : results) EXPECT_EQ(e.ID(), 0u);
    EXPECT_FALSE(stale.Highlighted());
  };
  w.frame();
  EXPECT_EQ(built, 0);
}

TEST(StateModifiers, NothingMarksAnElementHighlighted) {
  appWindow w;
  // Starts true, so the false must come from the view. Selected changes checked and the colours,
  // not the highlighted field.
  bool highlighted = true;
  w.app = [&](Context& c) { highlighted = Box(c, 0, 0, 40, 40).Selected(true).Highlighted(); };
  w.frame();
  EXPECT_FALSE(highlighted);
}

}  // namespace
}  // namespace ui

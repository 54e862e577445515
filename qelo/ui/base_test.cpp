/*
 * Drives popovers, toggles and the shared widget cores through whole window frames and checks what
 * comes out. Each test installs an app callback that builds its elements and copies IDs, node
 * pointers or flags into variables outside the callback. A call to frame() then runs a build pass,
 * after which the test checks those copies or the runtime's state. Input and changed bools are
 * followed by another frame() before their effect is checked, so the order of these calls matters.
 */
#include "qelo/ui/base.h"

#include <gtest/gtest.h>

#include "qelo/internal/platform/surface.h"
#include "qelo/ui/input_fixture_test.h"

namespace ui {
namespace {

using inputtest::appWindow;
using inputtest::Box;

// A 100 × 30 anchor at (20, 20) with a popover whose panel holds a
// 120 × 60 box, so the panel spans (20, 50)-(140, 110) under the anchor.
struct popoverWindow : appWindow {
  // popover gets the address of open and clears it on dismissal; tests also write it directly to
  // open or close the panel between frames.
  bool open = true, modal = false;
  bool dismissed = false;
  // Counts the passes that built a panel, so an open popover adds one per pass.
  int panels = 0;
  uint64_t anchorID = 0, panelID = 0, fieldID = 0;

  explicit popoverWindow(bool isModal) : modal(isModal) {
    host->w = 400;
    host->h = 300;
    // The callback captures this, so the window has to stay where it was constructed.
    app = [this](Context& c) {
      Element anchor = Box(c, 20, 20, 100, 30).Focusable().OnClick([] {});
      anchorID = anchor.ID();
      node* panel = popover(*c.resolve(), anchor.resolve(), &open, modal, [&](node*) {
        fieldID = Column(c).Size(120, 60).Focusable().ID();
      });
      // While closed there is no panel, and panelID and fieldID keep their last values, which lets
      // a test look up the opener entry after closing.
      if (!panel) return;
      panels++;
      panelID = panel->id;
      dismissed = dismissed || panel->dismissed;
    };
    frame();
  }
};

TEST(Popover, ClosesOnEscapeOutsidePressOrBackdropButNotInside) {
  enum action { inside, onAnchor, outside, escape };
  struct row {
    const char* name;
    bool modal;
    action act;
    bool closes;
  } rows[] = {
      {"a click inside a popover", false, inside, false},
      {"a click inside a modal popover", true, inside, false},
      {"a press on the anchor", false, onAnchor, false},
      {"a press outside a popover", false, outside, true},
      {"a click on the backdrop of a modal popover", true, outside, true},
      {"Escape in a popover", false, escape, true},
      {"Escape in a modal popover", true, escape, true},
  };
  for (const row& r : rows) {
    popoverWindow w(r.modal);
    ASSERT_EQ(w.panels, 1) << r.name;
    // The points follow from the layout: (60, 80) is in the panel, (30, 30) is in the anchor,
    // which ends at (120, 50), and (300, 250) misses both but is still within the 400 × 300
    // window.
    switch (r.act) {
      case inside:
        w.click(60, 80);
        break;
      case onAnchor:
        w.click(30, 30);
        break;
      case outside:
        w.click(300, 250);
        break;
      case escape:
        w.key(platform::KeyEscape);
        break;
    }
    w.frame();
    EXPECT_EQ(!w.open, r.closes) << r.name;
    EXPECT_EQ(w.dismissed, r.closes) << r.name << ": the closing pass marks its panel dismissed";
    // Counted after the closing pass, since that pass still yields a panel, the one marked
    // dismissed.
    int before = w.panels;
    w.frame();
    EXPECT_EQ(w.panels - before, r.closes ? 0 : 1) << r.name << ": a closed popover is built no more";
  }
}

TEST(Popover, PanelHangsBelowItsAnchorWithTheLeftEdgesAligned) {
  popoverWindow w(false);
  w.frame();
  state* panel = w.rt->stateOf(w.panelID);
  ASSERT_NE(panel, nullptr);
  EXPECT_FLOAT_EQ(panel->x, 20);
  // The anchor's top plus its height: 20 + 30.
  EXPECT_FLOAT_EQ(panel->y, 50);
}

TEST(Popover, FocusReturnsToTheOpenerRecordedWhenItAppeared) {
  popoverWindow w(false);
  // The constructor has already shown the panel once, so it is closed first; reopening with the
  // anchor focused then counts as a new appearance.
  w.open = false;
  w.frame();
  w.rt->focused = w.anchorID;
  w.open = true;
  w.frame();
  // Checked before indexing, because operator[] on a map would add a missing entry.
  ASSERT_EQ(w.rt->openers.count(w.panelID), 1u);
  EXPECT_EQ(w.rt->openers[w.panelID], w.anchorID);
  // Focus moving into the panel leaves the recorded opener alone.
  w.rt->focused = w.fieldID;
  w.frame();
  EXPECT_EQ(w.rt->openers[w.panelID], w.anchorID);
  w.open = false;
  w.frame();
  EXPECT_EQ(w.rt->focused, w.anchorID) << "closing the popover hands focus back to its opener";
  EXPECT_EQ(w.rt->openers.count(w.panelID), 0u);
}

TEST(Popover, ClosedBuildsNothing) {
  appWindow w;
  bool open = false;
  // A non-null marker that is never dereferenced: only a null returned by popover can clear it.
  // The -1 below likewise proves that the callback ran.
  node* got = reinterpret_cast<node*>(1);
  int64_t overlayChildren = -1;
  w.app = [&](Context& c) {
    got = popover(*c.resolve(), nullptr, &open, true, [](node*) {});
    overlayChildren = c.resolve()->overlay ? c.resolve()->overlay->nchild : 0;
  };
  w.frame();
  EXPECT_EQ(got, nullptr);
  EXPECT_EQ(overlayChildren, 0);
}

TEST(Toggle, ClickFlipsTheBoolOfTheLatestPass) {
  appWindow w;
  bool a = false, b = true;
  bool* bound = &a;
  node* last = nullptr;
  // 1 stands for off and 2 for on, so the initial 0 matches neither.
  int8_t checked = 0;
  bool changed = false;
  w.app = [&](Context& c) {
    last = toggle(*c.resolve(), bound, 8, "Switch");
    // At 40 × 40 points the switch covers the click at (10, 10).
    last->width = last->height = length{40, unit::points};
    checked = last->checked;
    // Accumulated over passes, so a change reported in just one of them is still seen at the end.
    changed = changed || elementOf(last).Changed();
  };
  w.frame();
  EXPECT_EQ(checked, 1);
  EXPECT_EQ(last->widget, "Switch");
  EXPECT_EQ(last->role, 8);
  bound = &b;
  w.frame();
  EXPECT_EQ(checked, 2) << "the checked state follows the new bool";
  w.click(10, 10);
  w.frame();
  EXPECT_FALSE(b) << "the click flips the bool handed in last";
  EXPECT_FALSE(a) << "the earlier bool is left alone";
  EXPECT_EQ(checked, 1);
  EXPECT_TRUE(changed) << "the flip is reported as a change";
}

TEST(WidgetCores, ButtonBaseCentresAndToggleOnlyCentresTheCrossAxis) {
  appWindow w;
  node *base = nullptr, *sw = nullptr;
  bool on = false;
  w.app = [&](Context& c) {
    base = coreButtonBase(*c.resolve());
    sw = toggle(*c.resolve(), &on, 8, "Switch");
  };
  w.frame();
  for (node* n : {base, sw}) {
    EXPECT_TRUE(n->row);
    EXPECT_EQ(n->align, AlignCenter);
    EXPECT_EQ(n->shrink, 0);
    // Masking first ignores other flags while requiring all three of these.
    EXPECT_EQ(n->flags & (flagClicks | flagFocusable | flagHover), flagClicks | flagFocusable | flagHover);
  }
  EXPECT_EQ(base->justify, AlignCenter);
  EXPECT_EQ(sw->justify, alignUnset);
  EXPECT_FALSE(base->flags & flagToggle);
  EXPECT_TRUE(sw->flags & flagToggle) << "a window's Enter shortcut goes before flipping the switch";
}

// A negative step ends up as 0, "Slider" stays horizontal even when asked to be vertical, and a
// "Stepper" records its step for accessibility but leaves the slider settings untouched.
TEST(WidgetCores, SliderStepAndOrientation) {
  struct row {
    const char* widget;
    double step;
    bool vertical;
    double accStep, settingsStep;
    bool nodeVertical, settingsVertical;
  } rows[] = {
      {"Slider", 0.5, true, 0.5, 0.5, false, false},
      {"SliderBase", 2, true, 2, 2, true, true},
      {"SliderBase", 0, false, 0, 0, false, false},
      {"SliderBase", -1, false, 0, 0, false, false},
      {"Stepper", 3, true, 3, 0, false, false},
  };
  for (const row& r : rows) {
    appWindow w;
    node* n = nullptr;
    w.app = [&](Context& c) {
      n = c.resolve()->newElement(kindBox);
      // Named before Step and Vertical are called, as their results differ by widget.
      n->widget = r.widget;
      n->Step(r.step);
      if (r.vertical) n->Vertical();
    };
    w.frame();
    EXPECT_EQ(n->accStep, r.accStep) << r.widget << " step " << r.step;
    EXPECT_EQ(n->vertical, r.nodeVertical) << r.widget;
    sliderSettings* s = sliderSettingsOf(n);
    EXPECT_EQ(s->step, r.settingsStep) << r.widget << " step " << r.step;
    EXPECT_EQ(s->vertical, r.settingsVertical) << r.widget;
  }
}

}  // namespace
}  // namespace ui

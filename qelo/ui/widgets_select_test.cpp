// The select and radio controls on a headless window: opening, the
// highlight under keys and pointer, choosing and closing.
#include "qelo/ui/widgets_select.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "qelo/ui/gpu_parity_test.h"
#include "qelo/ui/input_fixture_test.h"
#include "qelo/ui/widgets.h"
#include "standin/control/access.h"
#include "testsupport/scene_file.h"
#include "testsupport/ui_window.h"

namespace ui {
namespace {

using inputtest::appWindow;
using inputtest::Box;

// The tests refer to these by position, 0 for Overview to 4 for Settings.
const std::vector<std::string> fiveOptions = {"Overview", "Printers", "Jobs", "Logs", "Settings"};

// A select at (10, 10) over options bound to value; changes counts the
// change notices the application saw.
struct selectWindow : appWindow {
  std::string value;
  std::vector<std::string> options;
  Theme theme = LightTheme();
  int changes = 0;
  node* trigger = nullptr;  // of the last pass

  // Spacing and radius are fixed because the tests check sizes worked out from them, such as 35 *
  // 4 = 140. The app closure captures this, so the window must stay where it was built. The first
  // frame runs here so that trigger is set before a test uses it.
  explicit selectWindow(std::string v, std::vector<std::string> opts = fiveOptions)
      : value(std::move(v)), options(std::move(opts)) {
    host->w = 400;
    host->h = 300;
    theme.Spacing = 4;
    theme.Radius = 8;
    app = [this](Context& c) {
      c.SetTheme(&theme);
      Box(c, 10, 10, 300, 40).Children([&] {
        // Each pass stores the node it has just built, so a test should read trigger again after a
        // frame instead of keeping an old pointer.
        trigger = Select(c, &value, options).OnChange([this] { ++changes; }).resolve();
      });
    };
    frame();
  }
  // Finds the pop-up by its role among the overlay's direct children, and gives null while the
  // select is closed or no overlay exists.
  node* panel() {
    for (node* n = rt->c.overlay ? rt->c.overlay->first : nullptr; n; n = n->next) {
      if (n->role == 16) return n;
    }
    return nullptr;
  }
  // The panel's children in display order, thus the same positions as in options; empty when
  // closed.
  std::vector<node*> items() {
    std::vector<node*> out;
    for (node* n = panel() ? panel()->first : nullptr; n; n = n->next) out.push_back(n);
    return out;
  }
  // The highlighted item's position, -1 for none, -2 when closed.
  int highlighted() {
    if (!panel()) return -2;
    std::vector<node*> all = items();
    for (size_t i = 0; i < all.size(); ++i) {
      if (all[i]->highlighted) return int(i);
    }
    return -1;
  }
  // The frame after the key lets the select rebuild, so the checks that follow see the new state.
  void press(platform::Key k) {
    key(k);
    frame();
  }
  // A failed assertion here leaves only this helper; the calling test goes on.
  void focusTrigger() {
    press(platform::KeyTab);
    ASSERT_TRUE(rt->focused == trigger->id);
  }
  // The select must be open: with no items, at() throws.
  Rect itemBox(int i) { return items().at(size_t(i))->Bounds(); }
};

// The first arrow key only opens the pop-up, where Item puts the highlight on the selected option,
// so Jobs starts at 2. Later arrows stop at the ends: Down on 4 gives min(5, 4) = 4, Up on 0 gives
// max(-1, 0) = 0. For a value that is not among the options the highlight stays -1, Enter then
// does nothing, and either arrow leads to 0. After Escape the next opening starts at the selected
// option again, not where the highlight was.
TEST(Select, KeysMoveTheHighlightAndChoose) {
  struct step {
    platform::Key key;
    // -1 stands for open with nothing highlighted.
    int highlight;  // -2: closed
    const char* value;
    // Counted from the scenario's start, not per step. Enter on the current value closes the
    // pop-up but leaves this at 0.
    int changes;
  };
  struct scenario {
    const char* name;
    std::string value;
    std::vector<step> steps;
  } scenarios[] = {
      {"from the third of five",
       "Jobs",
       {{platform::KeyDown, 2, "Jobs", 0},
        {platform::KeyDown, 3, "Jobs", 0},
        {platform::KeyEnd, 4, "Jobs", 0},
        {platform::KeyDown, 4, "Jobs", 0},
        {platform::KeyHome, 0, "Jobs", 0},
        {platform::KeyUp, 0, "Jobs", 0},
        {platform::KeyEnter, -2, "Overview", 1}}},
      {"enter on the current value", "Logs", {{platform::KeyUp, 3, "Logs", 0}, {platform::KeyEnter, -2, "Logs", 0}}},
      {"space chooses too", "Logs", {{platform::KeySpace, 3, "Logs", 0}, {platform::KeyDown, 4, "Logs", 0},
                                      {platform::KeySpace, -2, "Settings", 1}}},
      {"no highlight, then down", "Elsewhere", {{platform::KeyDown, -1, "Elsewhere", 0},
                                                {platform::KeyEnter, -1, "Elsewhere", 0},
                                                {platform::KeyDown, 0, "Elsewhere", 0}}},
      {"no highlight, then up", "Elsewhere",
       {{platform::KeyUp, -1, "Elsewhere", 0}, {platform::KeyUp, 0, "Elsewhere", 0}}},
      {"escape keeps the value", "Jobs", {{platform::KeyDown, 2, "Jobs", 0}, {platform::KeyDown, 3, "Jobs", 0},
                                          {platform::KeyEscape, -2, "Jobs", 0}, {platform::KeyUp, 2, "Jobs", 0}}},
  };
  for (const scenario& s : scenarios) {
    // A new window for each scenario, so no open state or highlight carries over.
    selectWindow w(s.value);
    w.focusTrigger();
    ASSERT_EQ(w.highlighted(), -2) << s.name;
    int n = 0;
    for (const step& st : s.steps) {
      w.press(st.key);
      // Declared inside the loop so that the label covers just this step's expectations.
      SCOPED_TRACE(testing::Message() << s.name << ", step " << n++);
      EXPECT_EQ(w.highlighted(), st.highlight);
      EXPECT_EQ(w.value, st.value);
      EXPECT_EQ(w.changes, st.changes);
      EXPECT_EQ(w.rt->focused, w.trigger->id) << "the trigger keeps the focus";
    }
  }
}

// Opening records where the pointer is, and an item takes the highlight only if it is hovered and
// the pointer has left the recorded place. The test checks this for a pointer that was there
// before the opening and for one that rests after a move.
TEST(Select, ARestingPointerLeavesTheHighlightToTheKeyboard) {
  selectWindow w("Jobs");
  w.focusTrigger();
  w.press(platform::KeyDown);
  // The box can be read only while the pop-up is open, so it is opened once for measuring and
  // closed again.
  Rect second = w.itemBox(1);
  w.press(platform::KeyEscape);
  ASSERT_EQ(w.highlighted(), -2);

  // The pointer waits where the second item will appear.
  w.move(second.X + 10, second.Y + second.H / 2);
  w.frame();
  w.press(platform::KeyDown);
  EXPECT_EQ(w.highlighted(), 2) << "the selected item, not the one under the resting pointer";
  // Another pass with an unmoved pointer must not hand the highlight to the hovered item either.
  w.frame();
  EXPECT_EQ(w.highlighted(), 2);

  // One point is enough, as the recorded and current positions are compared for equality.
  w.move(second.X + 11, second.Y + second.H / 2);
  w.frame();
  EXPECT_EQ(w.highlighted(), 1) << "moving inside the item takes the highlight";

  // The move above put the highlight on 1, so Down leads to 2 while the pointer still rests on
  // item 1.
  w.press(platform::KeyDown);
  EXPECT_EQ(w.highlighted(), 2);
  w.frame();
  w.frame();
  EXPECT_EQ(w.highlighted(), 2) << "the keyboard's highlight stays under a resting pointer";
}

// Runs through a whole mouse session: open, close by clicking the trigger's place, open again,
// choose the last option.
TEST(Select, PointerOpensChoosesAndClosesOnTheTrigger) {
  selectWindow w("Jobs");
  Rect t = w.trigger->Bounds();
  EXPECT_GE(t.W, 140) << "35 spacing units at least";
  w.click(t.X + 5, t.Y + 5);
  w.frame();
  ASSERT_EQ(w.highlighted(), 2);
  EXPECT_GE(w.panel()->Bounds().W, t.W) << "the panel is never narrower than the trigger";
  // The 4 is the top margin that stylePanel gives the panel.
  EXPECT_NEAR(w.panel()->Bounds().Y, t.Y + t.H + 4, 0.5) << "one spacing unit under the trigger";

  // A click on the trigger while open lands on the backdrop: closed, and
  // not opened again by the same click.
  w.click(t.X + 5, t.Y + 5);
  w.frame();
  EXPECT_EQ(w.highlighted(), -2);
  // A further frame would show a reopening that came one pass late.
  w.frame();
  EXPECT_EQ(w.highlighted(), -2);

  w.click(t.X + 5, t.Y + 5);
  w.frame();
  Rect last = w.itemBox(4);
  w.click(last.X + 5, last.Y + last.H / 2);
  w.frame();
  EXPECT_EQ(w.value, "Settings");
  // Opening and closing without a choice reported nothing, so the one notice comes from choosing
  // Settings.
  EXPECT_EQ(w.changes, 1);
  EXPECT_EQ(w.highlighted(), -2);
}

// The value Jobs matches positions 0 and 2. Item moves an unset highlight to the first match, and
// the second match then finds it already set. Highlighting goes by position, so only one twin gets
// the accent, while checked goes by value and marks both.
TEST(Select, LooksOfItemsAndTwinOptions) {
  selectWindow w("Jobs", {"Jobs", "Logs", "Jobs"});
  w.focusTrigger();
  w.press(platform::KeyDown);
  std::vector<node*> items = w.items();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(w.highlighted(), 0) << "the first twin takes the highlight";
  EXPECT_TRUE(items[0]->bg == w.theme.Accent);
  EXPECT_TRUE(items[0]->ts.color == w.theme.AccentText);
  EXPECT_TRUE(items[1]->bg == Color{}) << "neither highlighted nor selected";
  EXPECT_TRUE(items[2]->bg == w.theme.Surface) << "the second twin shows selected";
  EXPECT_EQ(items[2]->checked, 2);
  EXPECT_EQ(items[1]->checked, 1);
  // Spacing 4 gives 1.5 * 4 = 6 above and below and 2.5 * 4 = 10 at the sides.
  EXPECT_EQ(items[0]->pad, (std::array<float, 4>{6, 10, 6, 10}));
  EXPECT_FALSE(items[0]->has(flagFocusable)) << "items never take the focus";
  node* trig = w.trigger;
  EXPECT_EQ(trig->role, 18);
  EXPECT_TRUE(trig->expanded);
  EXPECT_EQ(trig->accValue, "Jobs");
}

TEST(Select, TakesTheSegmentLookAmongSegments) {
  appWindow w;
  std::string v = "A";
  node *plain = nullptr, *segment = nullptr;
  w.app = [&](Context& c) {
    context& bc = *c.resolve();
    plain = coreSelect(bc, &v, {"A", "B"});
    // styleButton reads the look while the trigger is being built, so it must be set before the
    // second coreSelect. It is put back afterwards so that it affects nothing built later.
    bc.buttons.look = buttonsSegment;
    segment = coreSelect(bc, &v, {"A", "B"});
    bc.buttons.look = buttonsPlain;
  };
  w.frame();
  EXPECT_FALSE(plain->segment);
  EXPECT_TRUE(segment->segment);
  EXPECT_EQ(segment->justify, AlignSpaceBetween) << "label at the start, chevron at the end";
  // The label and the chevron; the options are not children of the trigger.
  ASSERT_EQ(segment->nchild, 2);
  EXPECT_EQ(segment->first->text, "A");
  EXPECT_EQ(segment->last->width.v, 10) << "a chevron of 2.5 spacing units";
}

// Uses the select core without the string select's looks, so the caller supplies the trigger's
// content and the items' height. The accessible value comes from the number itself, not from the
// text child.
TEST(Select, CoreOverIntegers) {
  appWindow w;
  w.host->w = 300;
  w.host->h = 200;
  int port = 9100;
  int changed = 0;
  node* trigger = nullptr;
  w.app = [&](Context& c) {
    context& bc = *c.resolve();
    Box(c, 10, 10, 200, 30).Children([&] {
      selectParts<int> p = coreSelectBase(bc, &port);
      p.Trigger->Children([&] { Textf(c, "%d", port); });
      elementOf(p.Trigger).OnChange([&] { ++changed; });
      trigger = p.Trigger;
      p.Popup([&](node*) {
        for (int v : {515, 631, 9100}) p.Item(v)->Height(20);
        // Highlight searches the values stored by the previous pop-up build, since Popup stores
        // the new list only after this callback returns. On the first build it therefore finds
        // nothing and the highlight stays on 9100 at position 2; a later pass finds 515 and moves
        // it to 0, which is what Enter then chooses.
        p.Highlight(515);
      });
    });
  };
  w.frame();
  EXPECT_EQ(trigger->accValue, "9100");
  w.key(platform::KeyTab);
  w.frame();
  w.key(platform::KeyUp);
  w.frame();
  w.key(platform::KeyEnter);
  w.frame();
  EXPECT_EQ(port, 515) << "the application's highlight won";
  EXPECT_EQ(changed, 1);
}

// Three radios over one int in a radio group.
TEST(Radio, AClickMovesTheSelectionAndNotifiesOnlyOnChange) {
  // The steps cover a click on the radio that is already selected, once at the start and once
  // after a change. Neither adds a notice, because choosing the present value is no change.
  appWindow w;
  w.host->w = 300;
  w.host->h = 100;
  int choice = 0;
  std::vector<int> notices(3);
  std::vector<node*> radios(3);
  w.app = [&](Context& c) {
    context& bc = *c.resolve();
    Box(c, 0, 0, 300, 40).Row().Children([&] {
      for (int i = 0; i < 3; ++i) {
        radios[size_t(i)] = coreRadioBase(bc, &choice, i);
        radios[size_t(i)]->Size(60, 30);
        // The index is captured by value, as the closure outlives the loop's i; the counters live
        // outside the app closure and add up over all steps.
        elementOf(radios[size_t(i)]).OnChange([&notices, i] { ++notices[size_t(i)]; });
      }
    });
  };
  w.frame();
  struct step {
    int click;
    int choice;
    std::vector<int> notices;
  } steps[] = {{0, 0, {0, 0, 0}}, {1, 1, {0, 1, 0}}, {1, 1, {0, 1, 0}}, {2, 2, {0, 1, 1}}};
  for (const step& s : steps) {
    // The radios are 60 wide and start at x = 0, so the clicks hit their centres at 30, 90 and
    // 150.
    w.click(s.click * 60 + 30, 15);
    w.frame();
    EXPECT_EQ(choice, s.choice) << "click on " << s.click;
    EXPECT_EQ(notices, s.notices) << "click on " << s.click;
    // All three are checked, which also shows that the previous radio has lost its mark.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(radios[size_t(i)]->checked, i == s.choice ? 2 : 1);
  }
  EXPECT_EQ(radios[0]->role, 7);
  EXPECT_EQ(radios[0]->widget, "Radio");
  EXPECT_EQ(radios[0]->flags & (flagToggle | flagFocusable), flagToggle | flagFocusable);
}

}  // namespace
}  // namespace ui

namespace ui {
namespace {

// The first element with the role in the window's accessibility tree, depth
// first; 0 when there is none.
uintptr_t findRole(testsupport::UIWindow& w, const std::string& role) {
  std::vector<uintptr_t> todo = standin::access::Children(standin::access::Root(w.Handle()));
  // The next element is taken from the back, so siblings are stored in reverse to be visited in
  // order. With A and B at the top, A is taken first, and its children then go on top of B. The
  // root itself is not compared.
  std::reverse(todo.begin(), todo.end());
  while (!todo.empty()) {
    uintptr_t e = todo.back();
    todo.pop_back();
    if (standin::access::Attribute(e, "AXRole") == role) return e;
    std::vector<uintptr_t> kids = standin::access::Children(e);
    todo.insert(todo.end(), kids.rbegin(), kids.rend());
  }
  return 0;
}

TEST(SelectAccess, AnAssistiveClientSeesThePopUpButtonAndTheRadioGroup) {
  std::string language = "English";
  int paper = 0;
  testsupport::UIWindow w([&](Context& c) {
    Column(c).Padding(10).Gap(10).Children([&] {
      Select(c, &language, {"English", "简体中文"}).Label("Language");
      context& bc = *c.resolve();
      // coreRadioBase makes no group of its own: the role 32 set on this row is what the tree
      // shows as AXRadioGroup.
      Row(c).Label("Paper").Children([&] {
        for (int i = 0; i < 2; ++i) {
          elementOf(coreRadioBase(bc, &paper, i)).Children([&] { Text(c, i == 0 ? "A4" : "Letter"); });
        }
      }).resolve()->Role(32);
    });
  });
  ASSERT_TRUE(w.NextFrame());
  std::string tree = w.Accessibility();
  w.NextFrame();
  tree = w.Accessibility();
  // Every failure from here on prints the tree, which shows what the client saw.
  SCOPED_TRACE(tree);

  uintptr_t popup = findRole(w, "AXPopUpButton");
  ASSERT_NE(popup, 0u);
  EXPECT_EQ(standin::access::Attribute(popup, "AXValue"), "English");
  // Compared with "1" only, so a missing attribute passes as closed too.
  EXPECT_NE(standin::access::Attribute(popup, "AXExpanded"), "1");
  EXPECT_TRUE(standin::access::Perform(popup, "AXPress"));
  w.NextFrame();
  w.Accessibility();
  // The element is looked up again after the press, so the check does not depend on the earlier
  // handle still standing for the button.
  popup = findRole(w, "AXPopUpButton");
  EXPECT_EQ(standin::access::Attribute(popup, "AXExpanded"), "1") << "open after a press";

  uintptr_t group = findRole(w, "AXRadioGroup");
  ASSERT_NE(group, 0u);
  std::vector<uintptr_t> radios = standin::access::Children(group);
  // The radios' own texts must not show up as further children of the group.
  ASSERT_EQ(radios.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(standin::access::Attribute(radios[i], "AXRole"), "AXRadioButton");
    EXPECT_EQ(standin::access::Attribute(radios[i], "AXValue"), i == 0 ? "1" : "0");
  }
}

}  // namespace
}  // namespace ui

namespace ui {
namespace {

// A select open under its trigger at scale 2, the pointer on the second
// option, with the agent's page names as options; checked against the golden
// and drawn again on the GPU.
void openSelectScreen(const std::vector<std::string>& options, const std::string& golden) {
  // The first option is the value, so options must not be empty. Opening highlights that option,
  // and the pointer's move then takes the highlight to the second, which puts both item looks into
  // one picture: Surface on the first, accent on the second.
  appWindow w;
  w.host->w = 260;
  w.host->h = 220;
  w.host->scale = 2;
  std::string value = options[0];
  Theme t = LightTheme();
  t.Spacing = 4;
  t.Radius = 8;
  node* trigger = nullptr;
  w.app = [&](Context& c) {
    c.SetTheme(&t);
    Column(c).Size(260, 220).Background(t.Background).Padding(16).Children([&] {
      Row(c).Children([&] { trigger = Select(c, &value, options).resolve(); });
    });
  };
  w.frame();
  Rect b = trigger->Bounds();
  w.click(b.X + 10, b.Y + b.H / 2);
  w.frame();
  // Down from the trigger's lower edge: 4 for the panel's margin, 4 for its padding, 30 to pass
  // the first item and 15 to land inside the second.
  w.move(b.X + 20, b.Y + b.H + 4 + 4 + 30 + 15);
  w.frame();
  w.frame();
  EXPECT_TRUE(testsupport::MatchesGolden(testsupport::FromBGRA(w.host->image), golden, {.MaxDiff = 2, .Pixels = 0}));
  EXPECT_TRUE(DrawsAlikeOnTheGPU(w.rt->scene, golden));
}

// Latin and Chinese labels each have their own golden, as their glyphs and text widths differ.
TEST(SelectScreens, AnOpenSelect) {
  struct row {
    std::vector<std::string> options;
    const char* golden;
  } rows[] = {
      {{"Overview", "Printers", "Jobs", "Settings"}, "select_open_english.png"},
      {{"概览", "打印机", "任务", "设置"}, "select_open_chinese.png"},
  };
  for (const row& r : rows) openSelectScreen(r.options, r.golden);
}

}  // namespace
}  // namespace ui

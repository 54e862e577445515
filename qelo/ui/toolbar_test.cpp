// Toolbar overflow: which controls a narrow toolbar hides, what its overflow
// list offers, and a pick from the overflow menu reaching the hidden control.
#include "qelo/ui/toolbar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "qelo/ui/builder.h"
#include "qelo/ui/engine.h"
#include "qelo/ui/layout_testing.h"
#include "qelo/ui/modifiers.h"
#include "standin/control/menus.h"
#include "testsupport/ui_window.h"

namespace ui {
namespace {

using namespace layouttest;

// A clickable control of a fixed width, named by its label.
node* control(context& c, float w, const std::string& label) {
  return box(c, [&](node* n) {
    n->width = pt(w);
    n->height = pt(20);
    n->flags |= flagClicks | flagFocusable;
    n->label = label;
  });
}

struct bar {
  node* n = nullptr;
  std::vector<node*> controls;
  node* more() const { return n->last; }
  std::vector<bool> hidden() const {
    std::vector<bool> out;
    for (node* c : controls) out.push_back(c->collapsed && c->has(flagInvisible) && c->has(flagAbsolute));
    return out;
  }
};

// Three 50-point controls 10 points apart: 170 points in all.
bar threeControls(context& c, float width) {
  bar b;
  b.n = coreToolbar(c, [&] {
    for (const char* l : {"A", "B", "C"}) b.controls.push_back(control(c, 50, l));
  });
  b.n->Gap(10);
  b.n->width = pt(width);
  return b;
}

TEST(ToolbarLayout, HalfAPointOfSlackDecidesWhatFits) {
  struct {
    float width;
    std::vector<bool> hidden;
    bool moreHidden;
  } cases[] = {
      {300, {false, false, false}, true},
      {169.5f, {false, false, false}, true},
      {169.4f, {false, false, true}, false},
      {0, {true, true, true}, false},
  };
  for (const auto& k : cases) {
    Tree t(400, 100);
    bar b;
    t.frame([&](context& c) { b = threeControls(c, k.width); });
    EXPECT_EQ(b.hidden(), k.hidden) << k.width;
    EXPECT_EQ(b.more()->collapsed, k.moreHidden) << k.width;
    EXPECT_EQ(b.n->overflow->size(), size_t(std::count(k.hidden.begin(), k.hidden.end(), true))) << k.width;
  }
}

// The width left for controls once the overflow button shows: a control is
// hidden when it needs more, and so is every control after it.
TEST(ToolbarLayout, HidesFromTheFirstControlThatDoesNotFitAndBringsThemBack) {
  Tree t(400, 100);
  bar b;
  float moreW = 0;
  t.frame([&](context& c) {
    b.n = coreToolbar(c, [&] {
      b.controls.push_back(control(c, 50, "A"));
      b.controls.push_back(control(c, 80, "B"));
      b.controls.push_back(control(c, 60, "C"));  // would fit after A, but B is the cut
    });
    b.n->Gap(10);
    b.n->width = pt(175);
  });
  moreW = intrinsic(b.more(), true);
  // C and its gap are wider than the overflow button, so that A and B
  // beside the button leave C out.
  ASSERT_GT(moreW, 0.5f);
  ASSERT_LT(moreW, 60.0f);
  EXPECT_EQ(b.hidden(), (std::vector<bool>{false, true, true}));

  // Laid out again within the pass, wider: the controls come back in order
  // as soon as they fit beside the overflow button (A and B take 140).
  layoutToolbar(b.n, 140 + 10 - 0.5f + moreW);
  EXPECT_EQ(b.hidden(), (std::vector<bool>{false, false, true}));
  layoutToolbar(b.n, 250);
  EXPECT_EQ(b.hidden(), (std::vector<bool>{false, false, false}));
  EXPECT_TRUE(b.more()->collapsed);
  EXPECT_FALSE(b.controls[2]->has(flagAbsolute) || b.controls[2]->has(flagInvisible));
  EXPECT_TRUE(b.n->overflow->empty());
}

TEST(ToolbarLayout, ATooNarrowToolbarListsWhatItHidesWithGroupMarks) {
  Tree t(400, 100);
  bar b;
  node* floating = nullptr;
  t.frame([&](context& c) {
    b.n = coreToolbar(c, [&] {
      control(c, 40, "Single");
      box(c, [](node* n) { n->row = true; }, [&] {
        control(c, 20, "One");
        control(c, 20, "Two");
        control(c, 20, "Three");
      });
      control(c, 40, "After group");
      box(c, {}, [&] { c.newElement(kindText)->text = "plain"; });
      control(c, 40, "Next");
      node* d = box(c, [](node* n) {
        n->width = pt(40);
        n->flags |= flagClicks | flagDisabled;
      }, [&] { c.newElement(kindText)->text = "Unnamed"; });
      (void)d;
      box(c, [](node* n) {
        n->width = pt(40);
        n->flags |= flagClicks | flagToggle;
        n->checked = 2;
        n->label = "Switch";
      });
      floating = box(c, [](node* n) {
        n->flags |= flagAbsolute | flagClicks;
        n->label = "Floating";
      });
    });
    b.n->width = pt(0);
  });
  struct want {
    std::string label;
    bool startsGroup, disabled, toggle, checked;
  };
  std::vector<want> wants = {
      {"Single", false, false, false, false},     {"One", true, false, false, false},
      {"Two", false, false, false, false},        {"Three", false, false, false, false},
      {"After group", true, false, false, false}, {"Next", false, false, false, false},
      {"Unnamed", false, true, false, false},     {"Switch", false, false, true, true},
  };
  const std::vector<toolbarItem>& got = *b.n->overflow;
  ASSERT_EQ(got.size(), wants.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].label, wants[i].label);
    EXPECT_EQ(got[i].startsGroup, wants[i].startsGroup) << wants[i].label;
    EXPECT_EQ(got[i].disabled, wants[i].disabled) << wants[i].label;
    EXPECT_EQ(got[i].toggle, wants[i].toggle) << wants[i].label;
    EXPECT_EQ(got[i].checked, wants[i].checked) << wants[i].label;
  }
  EXPECT_FALSE(floating->collapsed) << "absolutely placed children stay as they are";
  EXPECT_FALSE(floating->has(flagInvisible));
}

TEST(ToolbarLayout, AToolbarOfOnlyTheOverflowButtonHidesIt) {
  Tree t(400, 100);
  node* n = nullptr;
  t.frame([&](context& c) { n = coreToolbar(c, [] {}); });
  ASSERT_TRUE(n->last);
  EXPECT_TRUE(n->last->collapsed);
  EXPECT_TRUE(n->overflow->empty());
}

// End to end: the overflow button's menu lists the hidden controls, and a
// pick clicks the picked one where the application reads its click.
TEST(ToolbarWindow, PickingAHiddenControlClicksIt) {
  std::vector<std::string> clicked;
  Rect barBox;
  testsupport::UIWindow w([&](Context& c) {
    Element t = Toolbar(c, [&] {
      for (const char* l : {"Alpha", "Beta", "Gamma"}) {
        if (Button(c, l).Width(50).Clicked()) clicked.push_back(l);
      }
    });
    t.Gap(10).Absolute().Left(0).Top(0).Width(120);
    barBox = t.Bounds();
  });
  ASSERT_TRUE(w.NextFrame());
  w.NextFrame();
  standin::menus::ChooseNext("Gamma");
  size_t before = standin::menus::PopUps().size();
  w.Click(50 + 10 + 3, barBox.Y + barBox.H / 2);  // the overflow button, right after Alpha
  w.NextFrame();
  w.Settle();
  ASSERT_EQ(standin::menus::PopUps().size(), before + 1);
  std::vector<std::string> titles;
  standin::menus::PopUp shown = standin::menus::PopUps().back();
  for (const auto& it : shown.items) titles.push_back(it.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"Beta", "Gamma"}));
  w.NextFrame();
  EXPECT_EQ(clicked, (std::vector<std::string>{"Gamma"}));
}

}  // namespace
}  // namespace ui

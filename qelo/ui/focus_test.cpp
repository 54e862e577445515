/*
 * Checks how popovers and modals shape the tab order, the focused element and what counts as a
 * press outside. The first test feeds hand-made lists straight to placePopovers; the others build
 * small pages in a window and read the result after a frame. The page closures run again whenever
 * the page is built, so the ids and flags they leave in locals are refreshed or latched there.
 * Popovers are built by pointing the context's parent at the overlay root for a while and then
 * restoring it.
 */
#include <vector>

#include "qelo/ui/input_fixture_test.h"

namespace ui {
namespace {

using namespace inputtest;

TEST(FocusScopes, PopoverContentFollowsItsAnchorInTabOrder) {
  struct row {
    const char* name;
    std::vector<uint64_t> order;
    std::vector<uint64_t> anchors;  // the anchor of each entry's scope
    std::vector<uint64_t> want;
  };
  // Followers come out depth first: in the nested row 1 brings 10, 10 brings 20, then comes 11,
  // and 2 is last. Anchor 99 is not in the order, so its entries stay put. In the circle neither
  // 10 nor 11 is free to start, so a second sweep emits them.
  std::vector<row> rows = {
      {"a popover opened from a button mid-form", {1, 2, 3, 10, 11}, {0, 0, 0, 2, 2}, {1, 2, 10, 11, 3}},
      {"an anchor that is not focusable", {1, 2, 10, 11}, {0, 0, 99, 99}, {1, 2, 10, 11}},
      {"a popover from a popover", {1, 2, 10, 20, 11}, {0, 0, 1, 10, 1}, {1, 10, 20, 11, 2}},
      {"anchors in a circle keep their place", {1, 10, 11}, {0, 11, 10}, {1, 10, 11}},
      {"no anchors", {3, 1, 2}, {0, 0, 0}, {3, 1, 2}},
  };
  appWindow w;
  for (const row& r : rows) {
    std::vector<uint64_t> order = r.order;
    std::vector<focusScope> scopes;
    for (uint64_t a : r.anchors) scopes.push_back(focusScope{0, a, 0});
    w.rt->placePopovers(order, scopes);
    EXPECT_EQ(order, r.want) << r.name;
    ASSERT_EQ(scopes.size(), order.size()) << r.name;
    for (size_t i = 0; i < order.size(); ++i) {
      size_t from = std::find(r.order.begin(), r.order.end(), order[i]) - r.order.begin();
      EXPECT_EQ(scopes[i].anchor, r.anchors[from]) << r.name << ": scopes move with their entries";
    }
  }
}

// A page with a field, a button opening a popover with two fields, and a
// last field; the popover lives under the overlay root.
TEST(FocusScopes, TabGoesThroughAPopoverRightAfterItsAnchor) {
  appWindow w;
  std::vector<uint64_t> ids;
  w.app = [&](Context& c) {
    // Cleared on each build, so the indices stay fixed: 0 to 2 are the page's elements, 3 and 4
    // the popover's fields.
    ids.clear();
    ids.push_back(Box(c, 0, 0, 20, 20).Focusable().ID());
    Element anchor = Box(c, 30, 0, 20, 20).Focusable();
    ids.push_back(anchor.ID());
    ids.push_back(Box(c, 60, 0, 20, 20).Focusable().ID());
    node* pop = c.resolve()->overlayRoot();
    context& bc = *c.resolve();
    node* saved = bc.parent;
    bc.parent = pop;
    Element p = Box(c, 0, 50, 80, 40);
    p.resolve()->popover = anchor.resolve();
    p.Children([&] {
      ids.push_back(Box(c, 0, 0, 20, 20).Focusable().ID());
      ids.push_back(Box(c, 30, 0, 20, 20).Focusable().ID());
    });
    bc.parent = saved;
  };
  w.frame();
  EXPECT_EQ(w.rt->focusOrder, (std::vector<uint64_t>{ids[0], ids[1], ids[3], ids[4], ids[2]}));
}

TEST(FocusScopes, AModalTakesFocusFromThePageBehindIt) {
  struct row {
    const char* name;
    int fieldsInDialog;
    bool focusMoves;
  };
  for (const row& r : std::vector<row>{{"dialog with a field", 1, true}, {"dialog without fields", 0, false}}) {
    appWindow w;
    uint64_t page = 0, dialogField = 0;
    bool open = false;
    w.app = [&](Context& c) {
      page = Box(c, 0, 0, 20, 20).Focusable().ID();
      if (!open) return;
      Box(c, 50, 0, 100, 100).Modal().Children([&] {
        // Without this field no entry of the tab order belongs to the modal, so arrangeFocus finds
        // nothing to move to and focus stays on the page.
        if (r.fieldsInDialog) dialogField = Box(c, 0, 0, 20, 20).Focusable().ID();
      });
    };
    w.frame();
    w.click(5, 5);
    ASSERT_EQ(w.rt->focused, page) << r.name;
    open = true;
    w.frame();
    EXPECT_EQ(w.rt->focused, r.focusMoves ? dialogField : page) << r.name;
    open = false;
    w.frame();
    EXPECT_EQ(w.rt->modal, 0u) << r.name << ": the modal ends when it is no longer built";
  }
}

TEST(FocusScopes, PressedOutsideFollowsAnchors) {
  appWindow w;
  bool firstOutside = false, secondOutside = false;
  w.app = [&](Context& c) {
    Element anchor = Box(c, 0, 0, 20, 20).OnClick([] {});
    Box(c, 100, 0, 20, 20).OnClick([] {});
    context& bc = *c.resolve();
    node* saved = bc.parent;
    bc.parent = bc.overlayRoot();
    Element first = Box(c, 0, 50, 40, 40).OnClick([] {});
    first.resolve()->popover = anchor.resolve();
    Element second = Box(c, 100, 50, 40, 40).OnClick([] {});
    second.resolve()->popover = first.resolve();
    bc.parent = saved;
    // Each press is reported in one pass only; later passes read false.
    if (first.PressedOutside()) firstOutside = true;
    if (second.PressedOutside()) secondOutside = true;
  };
  w.frame();
  struct row {
    const char* name;
    double x, y;
    bool first, second;
  };
  // Insideness follows the chain of anchors: a press in the nested popover also counts as inside
  // the first one, whose box anchors it. The first one's anchor is not the nested one's, so a
  // press there is outside the nested popover only.
  std::vector<row> rows = {
      {"on the anchor", 5, 5, false, true},
      {"inside the nested popover", 110, 60, false, false},
      {"inside the first popover, the nested one's anchor", 10, 60, false, false},
      {"on an unrelated element", 110, 10, true, true},
  };
  for (const row& r : rows) {
    firstOutside = secondOutside = false;
    w.click(r.x, r.y);
    w.frame();
    EXPECT_EQ(firstOutside, r.first) << r.name;
    EXPECT_EQ(secondOutside, r.second) << r.name;
  }
}

}  // namespace
}  // namespace ui

/*
 * Drives focus groups through a window with a field, three buttons in a group and a last field.
 * Tests set the window's flags, run a frame to rebuild it, send keys and compare the focus as an
 * index into ids: 0 and 4 are the fields, 1 to 3 the buttons. Focus and the remembered members are
 * also set or read directly in the runtime.
 */
#include <vector>

#include "qelo/ui/input_fixture_test.h"

namespace ui {
namespace {

using namespace inputtest;

// A field, a horizontal toolbar of three buttons and a last field.
struct toolbarWindow : appWindow {
  std::vector<uint64_t> ids;  // field, three buttons, field
  std::vector<int> clicks = std::vector<int>(3);
  bool selects = false, nested = false, built = true;
  uint64_t checked = 0;  // button index + 1 built as a checked radio
  toolbarWindow() {
    // Runs again in each frame and reads the flags then, so a changed flag takes effect at the
    // next frame().
    app = [this](Context& c) {
      // Refilled in each pass; with built false it holds the two fields only.
      ids.clear();
      ids.push_back(Box(c, 0, 0, 20, 20).Focusable().ID());
      auto buttons = [&] {
        for (int i = 0; i < 3; ++i) {
          Element b = Box(c, 30 + 30 * i, 0, 20, 20).Focusable().OnClick([this, i] { ++clicks[i]; });
          if (checked == uint64_t(i + 1)) {
            b.resolve()->role = 7;
            b.resolve()->checked = 2;
          }
          ids.push_back(b.ID());
        }
      };
      if (built) {
        Element bar = Box(c, 0, 30, 200, 30).FocusGroup(OrientationHorizontal);
        bar.resolve()->groupSelects = selects;
        bar.Children([&] {
          if (nested) {
            Box(c, 0, 0, 200, 30).FocusGroup(OrientationVertical).Children(buttons);
          } else {
            buttons();
          }
        });
      }
      ids.push_back(Box(c, 0, 70, 20, 20).Focusable().ID());
    };
    // The first frame fills ids, so a test can use them right after construction.
    frame();
  }
  int at() {
    auto it = std::find(ids.begin(), ids.end(), rt->focused);
    return it == ids.end() ? -1 : int(it - ids.begin());
  }
  // The focus after each key, as an index into ids.
  std::vector<int> keys(std::vector<std::pair<platform::Key, platform::Modifiers>> ks) {
    std::vector<int> out;
    for (auto [k, m] : ks) {
      key(k, m);
      // A frame after each key lets the window rebuild before the next one.
      frame();
      out.push_back(at());
    }
    return out;
  }
};

TEST(FocusGroups, ArrowsMoveAndWrapAlongTheGroupsAxisOnly) {
  toolbarWindow w;
  // Starts on the last button, so the first Right must wrap to 1 and the later Left from 1 must
  // wrap back to 3.
  w.rt->focused = w.ids[3];
  w.frame();
  EXPECT_EQ(w.keys({{platform::KeyRight, 0},
                    {platform::KeyUp, 0},
                    {platform::KeyDown, 0},
                    {platform::KeyRight, platform::ModShift},
                    {platform::KeyLeft, 0},
                    {platform::KeyEnd, 0},
                    {platform::KeyHome, 0}}),
            (std::vector<int>{1, 1, 1, 1, 3, 3, 1}));
  EXPECT_EQ(w.clicks, (std::vector<int>{0, 0, 0})) << "a group that does not select clicks nothing";
}

TEST(FocusGroups, TabStopsOnceAtTheRovingMember) {
  struct row {
    const char* name;
    uint64_t checked;
    int lastFocused;  // index into ids, -1 for none
    std::vector<int> want;
  };
  // Four Tabs from no focus visit the first field, the group once, the last field and the first
  // field again. In the last row button 3 is checked, but button 2 was focused last and wins.
  std::vector<row> rows = {
      {"first member", 0, -1, {0, 1, 4, 0}},
      {"the checked radio", 3, -1, {0, 3, 4, 0}},
      {"the member focused last", 3, 2, {0, 2, 4, 0}},
  };
  for (const row& r : rows) {
    toolbarWindow w;
    w.checked = r.checked;
    // Set before the frame, so that the frame records this member as the group's last.
    if (r.lastFocused >= 0) w.rt->focused = w.ids[r.lastFocused];
    w.frame();
    // Clears the focus but not the remembered member, so Tab starts from the beginning.
    w.rt->focused = 0;
    std::vector<int> got;
    for (int i = 0; i < 4; ++i) {
      w.key(platform::KeyTab);
      w.frame();
      got.push_back(w.at());
    }
    EXPECT_EQ(got, r.want) << r.name;
  }
}

TEST(FocusGroups, ASelectingGroupClicksWhatItFocuses) {
  toolbarWindow w;
  w.selects = true;
  w.rt->focused = w.ids[1];
  w.frame();
  // Right clicks the second button, the first Home the first button, and the second Home the first
  // button again.
  w.keys({{platform::KeyRight, 0}, {platform::KeyHome, 0}, {platform::KeyHome, 0}});
  EXPECT_EQ(w.clicks, (std::vector<int>{2, 1, 0})) << "Home on the first member clicks it again";
}

TEST(FocusGroups, ANestedGroupMovesWithTheOuterGroupsKeys) {
  toolbarWindow w;
  w.nested = true;
  w.frame();
  // Set after the frame, because the nested build refills ids.
  w.rt->focused = w.ids[1];
  w.frame();
  // Down, the inner group's axis, does nothing; Right, the outer group's axis, moves on.
  EXPECT_EQ(w.keys({{platform::KeyDown, 0}, {platform::KeyRight, 0}}), (std::vector<int>{1, 2}));
}

TEST(FocusGroups, AGroupNoLongerBuiltForgetsItsMember) {
  toolbarWindow w;
  w.rt->focused = w.ids[2];
  w.frame();
  // Looked up while the group is built, since its members leave memberOf afterwards.
  uint64_t group = w.rt->memberOf.at(w.ids[2]);
  EXPECT_EQ(w.rt->groupLast.at(group), w.ids[2]);
  w.built = false;
  w.frame();
  EXPECT_EQ(w.rt->groupLast.count(group), 0u);
}

}  // namespace
}  // namespace ui

// What only the fake shows of menus: each native update in order, items
// never added, the pop-up's point and the application menu's installs.
// qelo_test only; menus on either backend are in menu_test.cpp.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "base/strings.h"
#include "base/task.h"
#include "qelo/harness_test.h"
#include "qelo/loop.h"
#include "qelo/menu.h"
#include "qelo/menu_internal.h"

namespace qelo {
namespace {

// Each test changes a menu through the public calls and compares what the fake backend recorded
// with what it expects. The setters post their native updates to the main queue, so the queue has
// to be drained before the record is read. Records carry over from step to step, so a test notes
// the current count first and looks at the entries after it. Pop-ups and refreshes go through the
// fake's own steps instead, which the test drives in a bounded loop.
std::shared_ptr<MenuItem> fakeItem(MenuItem fields) { return NewMenuItem(std::move(fields)); }

// One line per item, its label; the items of one menu only.
std::string renderLabels(const std::shared_ptr<Menu>& menu) {
  std::string out;
  auto snap = menuSnapshot(menu);
  for (const auto& it : snap->Items) out += it->Label + "\n";
  return out;
}

// The native updates posted since `from`, run now on this (the main) thread.
std::vector<platform::MenuItem> updatesSince(size_t from) {
  // Setters merely queue their update, so without this the newest ones would be missing from the
  // list.
  mainQueue().drain();
  std::vector<platform::MenuItem> all = fake()->MenuItemUpdates();
  // The clamp keeps the start within the list; a start equal to the size gives an empty result.
  return {all.begin() + static_cast<ptrdiff_t>(std::min(from, all.size())), all.end()};
}

std::string describe(const std::vector<platform::MenuItem>& updates, const std::vector<std::shared_ptr<MenuItem>>& names) {
  std::vector<std::string> parts;
  for (const auto& u : updates) {
    // An update whose number fits none of the given items stays "?", so a stray one fails the
    // comparison instead of vanishing.
    std::string name = "?";
    for (const auto& n : names) {
      if (menuItemUID(n) == u.ID) name = n->ID;
    }
    // With b checked and labelled "B" this gives "b+:B".
    parts.push_back(name + (u.Checked ? "+" : "-") + ":" + u.Label);
  }
  return base::Join(parts, " ");
}

TEST(MenuRadio, CheckingUpdatesTheItemFirstThenItsGroup) {
  auto a = fakeItem({.ID = "a", .Label = "A", .Type = "radio", .Checked = true});
  auto b = fakeItem({.ID = "b", .Label = "B", .Type = "radio"});
  // A second checked item in the group, so that checking b has two neighbours to clear.
  auto c = fakeItem({.ID = "c", .Label = "C", .Type = "radio", .Checked = true});
  auto x = fakeItem({.ID = "x", .Label = "X", .Type = "radio", .Checked = true});
  auto y = fakeItem({.ID = "y", .Label = "Y", .Type = "radio"});
  auto menu = NewMenu({a, b, c, fakeItem({.Type = "separator"}), x, y});
  std::vector<std::shared_ptr<MenuItem>> all{a, b, c, x, y};
  mainQueue().drain();

  struct Step {
    const char* name;
    std::function<void()> act;
    std::string updates;  // "id(+ checked / - not):label" per native update, in order
    std::string checked;  // ids of checked items afterwards
  } steps[] = {
      {"checking the middle one unchecks both neighbours", [&] { b->SetChecked(true); }, "b+:B a-:A c-:C", "bx"},
      {"the separator starts another group", [&] { y->SetChecked(true); }, "y+:Y x-:X", "by"},
      {"clearing a radio item clears only it", [&] { b->SetChecked(false); }, "b-:B a-:A c-:C", "y"},
      {"a label change re-sends the group", [&] { c->SetLabel("C2"); }, "c-:C2 a-:A b-:B", "y"},
  };
  // The steps build on each other: y, checked in the second, is still the checked item in the
  // third and fourth.
  for (const Step& s : steps) {
    size_t from = fake()->MenuItemUpdates().size();
    s.act();
    EXPECT_EQ(describe(updatesSince(from), all), s.updates) << s.name;
    std::string checked;
    for (const auto& it : all) {
      if (it->IsChecked()) checked += it->ID;
    }
    EXPECT_EQ(checked, s.checked) << s.name;
  }
}

TEST(MenuItem, SettersChangeTheRecordAndUpdateOnlyAddedItems) {
  auto loose = fakeItem({.ID = "loose", .Label = "Loose"});
  size_t from = fake()->MenuItemUpdates().size();
  loose->SetLabel("Changed");
  loose->SetEnabled(false);
  EXPECT_EQ(loose->Label, "Changed");
  EXPECT_FALSE(loose->IsEnabled());
  EXPECT_TRUE(updatesSince(from).empty()) << "an item never added to a menu has no native side";

  auto added = fakeItem({.ID = "added", .Label = "Added"});
  auto menu = NewMenu({added});
  from = fake()->MenuItemUpdates().size();
  added->SetEnabled(false);
  added->SetVisible(false);
  added->SetAccelerator("Cmd+K");
  // Read before updatesSince drains the queue, so the answer can't come from the native side.
  EXPECT_FALSE(added->IsVisible()) << "reads see the change before the native side does";
  std::vector<platform::MenuItem> got = updatesSince(from);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_FALSE(got[0].Enabled);
  // The item was already hidden when this update ran, so an update carries the state from the
  // moment of its setter.
  EXPECT_TRUE(got[0].Visible);
  EXPECT_FALSE(got[1].Visible);
  EXPECT_EQ(got[2].Accelerator, "Cmd+K");
  EXPECT_EQ(got[2].ID, menuItemUID(added));
}

TEST(MenuPopup, FromAnotherThreadWaitsForTheMainThread) {
  auto menu = NewMenu({fakeItem({.Label = "One"}), fakeItem({.Label = "Two"})});
  size_t from = fake()->Popups().size();
  std::atomic<int> done = 0;
  // Both calls block until the main thread has shown the menu, so they run in a task while this
  // thread steps the fake.
  base::Go([&] {
    menu->Popup(nullptr);
    menu->PopupAt(nullptr, 10, 20);
    done = 1;
  });
  // The limit turns a pop-up that hangs into a failed assertion.
  for (int i = 0; i < 100 && done == 0; i++) fake()->Step();
  ASSERT_EQ(done, 1);
  std::vector<testsupport::FakePopup> shown = fake()->Popups();
  ASSERT_EQ(shown.size(), from + 2);
  EXPECT_EQ(shown[from].menu.Items.size(), 2u);
  EXPECT_EQ(shown[from].menu.Items[1]->Label, "Two");
  EXPECT_FALSE(shown[from].point.has_value()) << "Popup: at the pointer";
  ASSERT_TRUE(shown[from + 1].point.has_value());
  EXPECT_EQ(*shown[from + 1].point, (platform::Point{10, 20}));
  EXPECT_EQ(shown[from + 1].window, nullptr);
}

TEST(MenuRefresh, NothingReachesTheBackendBeforeReadiness) {
  auto menu = NewMenu({fakeItem({.Label = "a"})});
  int sets = fake()->ApplicationMenuSets();
  menu->Append({fakeItem({.Label = "b"})});
  mainQueue().drain();
  // Gives posted work a chance to run, so an unchanged count doesn't just mean the refresh was
  // still waiting.
  for (int i = 0; i < 20 && !fake()->Idle(); i++) fake()->Step();
  EXPECT_EQ(fake()->ApplicationMenuSets(), sets);
  EXPECT_EQ(renderLabels(menu), "a\nb\n");
}

}  // namespace
}  // namespace qelo

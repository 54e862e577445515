/*
 * Drives the engine's key handling through a window with a manual clock and a host that counts its
 * calls. A test assigns a build function, runs frames so that focus and shortcuts are in place,
 * presses keys and checks what ran. Clicks and shortcuts reach their callbacks only in the frame
 * after the press, so a frame stands between the press and those checks. Focus moves and
 * type-ahead happen within the press itself. Several tests write the engine's state directly to
 * reach a situation without the input that would lead there.
 */
#include <string>
#include <vector>

#include "qelo/internal/surface/conn.h"
#include "qelo/ui/input_fixture_test.h"
#include "qelo/ui/router.h"

namespace ui {
namespace {

using namespace inputtest;

// Letter keys are numbered in sequence from KeyA: 'k' - 'a' is 10, so this is KeyA + 10, and keyS
// is KeyA + 18.
constexpr platform::Key keyK = platform::KeyA + ('k' - 'a');
constexpr platform::Key keyS = platform::KeyA + ('s' - 'a');

TEST(Keys, AClaimedCombinationPassesAGreedyHandler) {
  appWindow w;
  std::vector<ui::Key> handled;
  int saved = 0;
  w.app = [&](Context& c) {
    c.OnShortcut(ModCommand, keyS, [&] { ++saved; });
    Box(c, 0, 0, 50, 50).Focusable().Focus().HandleInput([&](const InputEvent& ev) {
      if (ev.Kind == InputKeyDown) handled.push_back(ev.Key);
      return true;
    });
  };
  w.frame();
  w.frame();  // the shortcut is registered by the last completed frame
  // False here means that nothing consumed the press on the spot: the claim keeps it from the
  // handler and it joins the queue for the next frame. Nobody registered Command-K, so the handler
  // gets that one and its true ends the routing.
  EXPECT_FALSE(w.key(keyS, platform::ModCommand));
  EXPECT_TRUE(w.key(keyK, platform::ModCommand));
  w.frame();
  EXPECT_EQ(saved, 1);
  EXPECT_EQ(handled, std::vector<ui::Key>{keyK});
}

TEST(Keys, ShortcutsRouteToTheFocusChainThenOverlaysThenTheWindow) {
  appWindow w;
  std::vector<std::string> fired;
  bool overlays = false;
  w.app = [&](Context& c) {
    c.OnShortcut(ModCommand, keyK, [&] { fired.push_back("window"); });
    c.OnShortcut(0, platform::KeyEscape, [&] { fired.push_back("window escape"); });
    Box(c, 0, 0, 100, 100).Children([&] {
      // Registered inside the container, so it applies only while the container is on the focus
      // chain.
      c.OnShortcut(ModCommand, keyK, [&] { fired.push_back("container"); });
      Box(c, 0, 0, 50, 50).Focusable().AutoFocus();
    });
    if (overlays) {
      if (Box(c, 100, 0, 20, 20).OverlayShortcut(0, platform::KeyEscape)) fired.push_back("first overlay");
      if (Box(c, 120, 0, 20, 20).OverlayShortcut(0, platform::KeyEscape)) fired.push_back("later overlay");
    }
  };
  w.frame();
  w.frame();
  w.key(keyK, platform::ModCommand);
  w.frame();
  EXPECT_EQ(fired, std::vector<std::string>{"container"}) << "the ancestor of the focus wins over the window";
  fired.clear();
  // With no focus the container is off the chain, which leaves the window-wide registration as the
  // only match for the same keys.
  w.rt->focused = 0;
  w.key(keyK, platform::ModCommand);
  w.frame();
  EXPECT_EQ(fired, std::vector<std::string>{"window"});
  fired.clear();
  overlays = true;
  // The overlays' shortcuts must be registered by a completed frame before Escape is pressed.
  w.frame();
  w.key(platform::KeyEscape);
  w.frame();
  // Both overlays and the window registered Escape; among overlays the highest serial wins, and
  // the window's comes last. The host's own escape is called only when no registration matches.
  EXPECT_EQ(fired, std::vector<std::string>{"later overlay"});
  EXPECT_EQ(w.host->calls(HeadlessHost::Escape), 0);
}

TEST(Keys, UnclaimedEscapeReachesTheWindowsEscape) {
  appWindow w;
  w.frame();
  w.key(platform::KeyEscape);
  EXPECT_EQ(w.host->calls(HeadlessHost::Escape), 0) << "delivered at the next frame";
  w.frame();
  EXPECT_EQ(w.host->calls(HeadlessHost::Escape), 1);
  w.key(platform::KeyEscape, platform::ModShift);
  w.frame();
  EXPECT_EQ(w.host->calls(HeadlessHost::Escape), 1) << "only Escape without modifiers";
}

// For Enter on a toggle the engine also asks whether a window-wide shortcut claims the key, and if
// so it does not click. For a button it ignores window-wide claims, so the click uses up the key
// and the shortcut never sees it.
TEST(Keys, EnterOnAToggleLeavesItToTheWindowButAButtonTakesIt) {
  struct row {
    const char* name;
    bool toggle;
    int clicks, shortcuts;
  };
  for (const row& r : std::vector<row>{{"toggle", true, 0, 1}, {"button", false, 1, 0}}) {
    appWindow w;
    int clicks = 0, shortcuts = 0;
    w.app = [&](Context& c) {
      c.OnShortcut(0, platform::KeyEnter, [&] { ++shortcuts; });
      Element b = Box(c, 0, 0, 50, 50).Focusable().AutoFocus().OnClick([&] { ++clicks; });
      if (r.toggle) b.resolve()->flags |= flagToggle;
    };
    w.frame();
    w.frame();
    w.key(platform::KeyEnter);
    w.frame();
    EXPECT_EQ(clicks, r.clicks) << r.name;
    EXPECT_EQ(shortcuts, r.shortcuts) << r.name;
  }
}

TEST(Keys, CommandWithALetterOnALayoutWithoutKeyCodesUsesThePosition) {
  appWindow w;
  int saved = 0;
  std::vector<std::pair<InputKind, ui::Key>> got;
  w.app = [&](Context& c) {
    c.OnShortcut(ModCommand, keyS, [&] { ++saved; });
    Box(c, 0, 0, 50, 50).Focusable().AutoFocus().HandleInput([&](const InputEvent& ev) {
      got.emplace_back(ev.Kind, ev.Key);
      return false;
    });
  };
  w.frame();
  w.frame();
  // Key 0 with a command modifier makes the engine take the physical key instead and remember it
  // in byPosition. The release also carries Key 0 and is translated through that entry, which it
  // then erases.
  w.send({.Kind = platform::EventKeyDown, .Key = 0, .PhysicalKey = keyS, .Mods = platform::ModCommand});
  w.send({.Kind = platform::EventKeyUp, .Key = 0, .PhysicalKey = keyS, .Mods = platform::ModCommand});
  w.frame();
  EXPECT_EQ(saved, 1);
  ASSERT_EQ(got.size(), 1u) << "the claimed press skips the handler; the release reaches it";
  EXPECT_EQ(got[0], std::make_pair(InputKeyUp, ui::Key(keyS)));
  EXPECT_TRUE(w.rt->byPosition.empty());
}

// Three focusable boxes, the middle two inside a modal when asked.
struct tabWindow : appWindow {
  // Rebuilt by each build in box order, so an index here is the box's number.
  std::vector<uint64_t> ids;
  bool modal = false;
  tabWindow() {
    app = [this](Context& c) {
      ids.clear();
      for (int i = 0; i < 4; ++i) {
        Element b = Box(c, 40 * i, 0, 30, 30).Focusable();
        if (modal && (i == 1 || i == 2)) b.Modal();
        ids.push_back(b.ID());
      }
    };
    // Fills ids and the Tab order before a test uses them.
    frame();
  }
  // Where focus goes after each Tab (or Shift-Tab) press, by box index.
  std::vector<int> tabs(int n, bool back) {
    std::vector<int> out;
    for (int i = 0; i < n; ++i) {
      key(platform::KeyTab, back ? platform::ModShift : 0);
      frame();
      auto it = std::find(ids.begin(), ids.end(), rt->focused);
      // -1 stands for a focus that is on none of the boxes.
      out.push_back(it == ids.end() ? -1 : int(it - ids.begin()));
    }
    return out;
  }
};

TEST(Keys, TabWrapsAndShiftTabFromNothingStartsAtTheLast) {
  tabWindow w;
  // Without a focus, Tab starts at index 0 and Shift-Tab at the last, 4 - 1 = 3. From box 3, Tab
  // goes to (3 + 1) % 4 = 0.
  EXPECT_EQ(w.tabs(5, false), (std::vector<int>{0, 1, 2, 3, 0}));
  EXPECT_TRUE(w.rt->focusVisible);
  w.rt->focused = 0;
  EXPECT_EQ(w.tabs(2, true), (std::vector<int>{3, 2}));
}

TEST(Keys, TabStaysInsideAModal) {
  tabWindow w;
  w.rt->focused = w.ids[3];
  w.modal = true;
  w.frame();
  // Each box is its own modal: the one committed last holds focus.
  EXPECT_EQ(w.rt->focused, w.ids[2]);
  // Only box 2 belongs to the active modal, so it is the single candidate and each Tab comes back
  // to it.
  EXPECT_EQ(w.tabs(3, false), (std::vector<int>{2, 2, 2}));
}

TEST(Keys, LeavingAWebViewMovesOnFromItsHost) {
  tabWindow w;
  int page = 0;
  w.rt->stateOf(w.ids[1])->webView = &page;
  w.rt->webViewTabOut(&page, false);
  EXPECT_EQ(w.rt->focused, w.ids[2]);
  // Focus is on box 2 by now, but the call first returns it to the host, box 1, so going backwards
  // ends on box 0 and not on box 1.
  w.rt->webViewTabOut(&page, true);
  EXPECT_EQ(w.rt->focused, w.ids[0]) << "Shift goes on backwards";
}

// A web view of no window: it only has to be told apart from others.
struct unplacedView final : surface::WebView {
  std::shared_ptr<platform::WebView> SurfaceWebView(const std::shared_ptr<surface::Conn>&) override { return nullptr; }
};

// One web view shown on every page the router visits: the pages around the
// one shown are kept, and their hosts' states still hold the view; going
// back shows a page older than those ahead of it.
TEST(Keys, LeavingAWebViewMovesOnFromTheHostInTabOrder) {
  appWindow w;
  unplacedView view;
  Router nav;
  nav.Transition = TransitionNone;
  std::vector<uint64_t> ids;  // the shown page's boxes, the host in the middle
  w.app = [&](Context& c) {
    nav.View(c, [&](Route&) {
      ids.clear();
      for (int i = 0; i < 3; ++i) {
        Element b = Box(c, 40 * i, 0, 30, 30).Focusable();
        if (i == 1) b.WebView(&view);
        ids.push_back(b.ID());
      }
    });
  };
  w.frame();
  for (const char* to : {"/a", "/b", "/c", "/d", "/e", "/f"}) {
    nav.Push(to);
    w.frame();
  }
  // Three back from /f shows /c, with /d, /e and /f still ahead of it.
  nav.Go(-3);
  w.frame();
  size_t holding = 0;
  for (const auto& [id, st] : w.rt->states) holding += st->webView == &view;
  // With a single holder, a search over all states would find the right host too, and the checks
  // below would prove nothing about the Tab order.
  ASSERT_GT(holding, 1u) << "kept pages hold the view too";
  for (bool back : {false, true}) {
    w.rt->webViewTabOut(&view, back);
    EXPECT_EQ(w.rt->focused, ids[back ? 0 : 2]) << (back ? "Shift-Tab" : "Tab");
  }
}

TEST(Keys, TypeAheadGathersWithinOneSecond) {
  appWindow w;
  std::string typed;
  w.app = [&](Context& c) {
    Element l = Box(c, 0, 0, 50, 50).Focusable().AutoFocus();
    l.resolve()->flags |= flagList;
  };
  w.frame();
  w.frame();
  state* st = w.rt->stateOf(w.rt->focused);
  ASSERT_NE(st, nullptr);
  struct step {
    // The time since the previous step, not since the start.
    base::Duration after;
    platform::Key k;
    const char* want;
  };
  // The pause counts from the last character typed: the second space still joins "ab" 1800 ms
  // after the "a", being only 900 ms after the "b". A gap of exactly 1000 ms already clears the
  // text, so "7" stands alone.
  std::vector<step> steps = {
      {0ms, platform::KeySpace, ""},  // a leading space activates rather than types
      {0ms, platform::KeyA, "a"},
      {900ms, platform::KeyA + 1, "ab"},
      {900ms, platform::KeySpace, "ab "},
      {1000ms, platform::Key0 + 7, "7"},
  };
  for (const step& s : steps) {
    w.clk.Advance(s.after);
    w.key(s.k);
    EXPECT_EQ(st->typed, s.want);
  }
  w.key(platform::KeyA + 2, platform::ModCommand);
  EXPECT_EQ(st->typed, "7") << "a command key types nothing";
}

// A shortcut on the control itself claims the key in every case, and being on the focus chain it
// also beats the window's. A window-wide one holds back only Enter on a toggle, so Space on a
// toggle still clicks.
TEST(Keys, EnterAndSpaceActivateTheFocusedControlUnlessAShortcutClaimsThem) {
  struct row {
    const char* name;
    platform::Key key;
    bool toggle, windowShortcut, ownShortcut;
    int clicks, windowRuns, ownRuns;
  };
  std::vector<row> rows = {
      {"Enter on a button", platform::KeyEnter, false, false, false, 1, 0, 0},
      {"Space on a button", platform::KeySpace, false, false, false, 1, 0, 0},
      {"Space on a toggle is not left to the window", platform::KeySpace, true, true, false, 1, 0, 0},
      {"the control's own Enter shortcut", platform::KeyEnter, false, false, true, 0, 0, 1},
      {"the own shortcut also on a toggle", platform::KeyEnter, true, true, true, 0, 0, 1},
  };
  for (const row& r : rows) {
    appWindow w;
    int clicks = 0, windowRuns = 0, ownRuns = 0;
    w.app = [&](Context& c) {
      if (r.windowShortcut) c.OnShortcut(0, r.key, [&] { ++windowRuns; });
      Element b = Box(c, 0, 0, 50, 50).Focusable().AutoFocus().OnClick([&] { ++clicks; });
      if (r.ownShortcut) b.OnShortcut(0, r.key, [&] { ++ownRuns; });
      if (r.toggle) b.resolve()->flags |= flagToggle;
    };
    w.frame();
    w.frame();
    // Cleared so that the last check sees only this press: activation sets it, while a press left
    // to a shortcut does not.
    w.rt->focusVisible = false;
    w.key(r.key);
    w.frame();
    EXPECT_EQ(clicks, r.clicks) << r.name;
    EXPECT_EQ(windowRuns, r.windowRuns) << r.name;
    EXPECT_EQ(ownRuns, r.ownRuns) << r.name;
    EXPECT_EQ(w.rt->focusVisible, r.clicks > 0) << r.name << ": a key activation shows the focus ring";
  }
}

}  // namespace
}  // namespace ui

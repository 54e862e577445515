/*
 * Checks deferred actions through whole frames: a view registers callbacks, input or a hand-set
 * state makes them due, and counters show how often they ran. A callback that runs consumes the
 * pass and so causes another, which is why several tests count passes too.
 */
#include <string>
#include <vector>

#include "qelo/ui/input_fixture_test.h"

namespace ui {
namespace {

using namespace inputtest;

// Raises a change notice on n's element as the text editor does.
void raiseChange(node* n) {
  // The steps keep the fields consistent: noticeQueued stops the state from entering notices
  // twice, and context::reset clears all of these flags when the next pass starts.
  state* st = n->st;
  st->changed = true;
  st->changeDelivered = false;
  if (!st->noticeQueued) {
    n->c->rt->notices.push_back(st);
    st->noticeQueued = true;
  }
  n->c->rt->consumed = true;
}

TEST(Actions, TwoChangeCallbacksRunOnceForOneChange) {
  appWindow w;
  std::vector<std::string> ran;
  bool raise = false;
  int passes = 0;
  w.app = [&](Context& c) {
    ++passes;
    Element e = Box(c, 0, 0, 50, 50);
    e.OnChange([&] { ran.push_back("first"); }).OnChange([&] { ran.push_back("second"); });
    if (raise) {
      // Cleared before raising, so the second pass builds without a new change.
      raise = false;
      raiseChange(e.resolve());
    }
  };
  w.frame();
  raise = true;
  passes = 0;
  w.frame();
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(passes, 2) << "running the callbacks consumed the pass; the next pass ran none";
}

TEST(Actions, AClickRunsItsActionOnceAcrossPasses) {
  appWindow w;
  int clicks = 0, passes = 0;
  w.app = [&](Context& c) {
    ++passes;
    Box(c, 0, 0, 50, 50).OnClick([&] { ++clicks; });
  };
  w.frame();
  // Counts only the clicked frame: one pass runs the callback, and the pass after it finds no
  // click left.
  passes = 0;
  w.click(10, 10);
  w.frame();
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(passes, 2);
  w.frame();
  EXPECT_EQ(clicks, 1);
}

TEST(Actions, DisabledElementsRunNoActions) {
  struct row {
    const char* name;
    bool parentDisabled, lastFrameDisabled;
  };
  for (const row& r : std::vector<row>{{"a parent disables it", true, false}, {"disabled in the last frame", false, true}}) {
    appWindow w;
    int clicks = 0;
    bool disabledNow = r.lastFrameDisabled;
    w.app = [&](Context& c) {
      Box(c, 0, 0, 100, 100).Disabled(r.parentDisabled).Children([&] {
        Box(c, 0, 0, 50, 50).OnClick([&] { ++clicks; }).Disabled(disabledNow);
      });
    };
    w.frame();
    // Set directly in the state, past any hit testing, so only the check before running can stop
    // the callback.
    w.rt->hits.back().st->clicks = 1;  // the child, clicked however it was
    disabledNow = false;
    w.frame();
    EXPECT_EQ(clicks, 0) << r.name;
  }
}

TEST(Actions, ContextShortcutsInsideChildrenBelongToTheContainer) {
  appWindow w;
  std::vector<std::string> fired;
  uint64_t inside = 0, outside = 0;
  w.app = [&](Context& c) {
    Box(c, 0, 0, 100, 100).Children([&] {
      // Called while the box is the current parent, so the shortcut is tied to the box and not to
      // the window.
      c.OnShortcut(ModCommand, platform::KeyA, [&] { fired.push_back("container"); });
      inside = Box(c, 0, 0, 50, 50).Focusable().ID();
    });
    outside = Box(c, 100, 0, 50, 50).Focusable().ID();
  };
  w.frame();
  w.frame();
  w.rt->focused = outside;
  w.key(platform::KeyA, platform::ModCommand);
  w.frame();
  EXPECT_TRUE(fired.empty()) << "the container is not on the focus chain";
  w.rt->focused = inside;
  w.key(platform::KeyA, platform::ModCommand);
  w.frame();
  EXPECT_EQ(fired, std::vector<std::string>{"container"});
}

TEST(Actions, NullCallbacksAndStaleElementsAreIgnored) {
  appWindow w;
  Element kept;
  w.app = [&](Context& c) {
    Element e = Box(c, 0, 0, 50, 50).OnClick(nullptr);
    EXPECT_FALSE(e.resolve()->has(flagClicks));
    kept = e;
  };
  w.frame();
  // Outside the build the kept handle resolves to nothing, so on() returns before it registers.
  EXPECT_FALSE(kept.OnClick([] {}).Valid());
  EXPECT_TRUE(w.rt->actions.empty());
}

}  // namespace
}  // namespace ui

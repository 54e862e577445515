/*
 * Checks the window properties by calling the public methods and comparing the results with what
 * the fake native window recorded. Most tests run on the main thread, where calls take effect at
 * once; one calls from a worker and has to turn the loop meanwhile. Together they pin down the
 * clamping, the events, the zero answers of closed windows and the list of window menus.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "base/format.h"
#include "base/task.h"
#include "qelo/app_services.h"
#include "qelo/window.h"
#include "qelo/window_harness_test.h"

namespace qelo {
namespace {

using WindowProps = wintest::WindowTest;

TEST_F(WindowProps, ProgressBarAndOpacityAreClamped) {
  auto w = make();
  auto n = fakeOf(w);
  struct Progress {
    const char* state;
    double value;
    const char* sentState;
    double sentValue;
  } bars[] = {
      {"", 0.5, "normal", 0.5},
      {"", 0, "", 0},
      {"", 3, "normal", 1},
      {"indeterminate", -1, "indeterminate", 0},
      {"paused", 0.25, "paused", 0.25},
  };
  for (const Progress& p : bars) {
    w->SetProgressBar({p.state, p.value});
    EXPECT_EQ(n->progressState, p.sentState) << p.state << " " << p.value;
    EXPECT_EQ(n->progressValue, p.sentValue) << p.state << " " << p.value;
  }
  struct Opacity {
    double in, want;
  } opacities[] = {{1.5, 1}, {-0.2, 0}, {0.4, 0.4}};
  for (const Opacity& o : opacities) {
    w->SetOpacity(o.in);
    EXPECT_EQ(w->Opacity(), o.want) << o.in;
  }
}

TEST_F(WindowProps, ShowAndHideFireOnlyOnChanges) {
  // Starts hidden so that the first step can show that hiding again does nothing.
  auto w = make({.Hidden = true});
  auto n = fakeOf(w);
  std::string events;
  w->OnShow([&] { events += "show "; });
  w->OnHide([&] { events += "hide "; });
  struct Step {
    std::function<void()> op;
    std::string events;
    int shows, hides;
  } steps[] = {
      {[&] { w->Hide(); }, "", 0, 0},  // hidden already: no native call
      {[&] { w->Show(); }, "show ", 1, 0},
      {[&] { w->Show(); }, "show ", 2, 0},  // brought forward, no event
      {[&] { w->Hide(); }, "show hide ", 2, 1},
      {[&] { w->ShowInactive(); }, "show hide show ", 3, 1},
  };
  // The steps depend on their order: events and both counters accumulate, so each row holds the
  // totals since the start. The second Show raises the native count to 2 while the event text
  // stays the same.
  for (size_t i = 0; i < std::size(steps); i++) {
    steps[i].op();
    EXPECT_EQ(events, steps[i].events) << "step " << i;
    EXPECT_EQ(n->shows, steps[i].shows) << "step " << i;
    EXPECT_EQ(n->hides, steps[i].hides) << "step " << i;
  }
}

TEST_F(WindowProps, FromAnotherThreadTheWorkRunsOnTheMainThread) {
  auto w = make();
  std::atomic<bool> done = false;
  std::pair<int, int> size;
  base::Go([&] {
    w->SetBounds({10, 20, 300, 200});
    w->SetPosition(40, 50);
    size = w->Size();
    w->SetTitle("from a worker");
    // Set last, so once the main thread sees true, the size written before it is complete and can
    // be read without a lock.
    done = true;
  });
  // The worker's calls wait for the main thread, so it must keep turning the loop here; merely
  // blocking until the worker ended would leave both waiting.
  ASSERT_TRUE(pumpUntil([&] { return done.load(); }));
  EXPECT_EQ(size, (std::pair{300, 200}));
  EXPECT_EQ(w->Bounds(), (Rectangle{40, 50, 300, 200})) << "SetPosition keeps the size it finds";
  EXPECT_EQ(w->Title(), "from a worker");
}

TEST_F(WindowProps, PlainForwardersAndToggles) {
  auto w = make();
  auto n = fakeOf(w);
  w->ToggleMaximize();
  EXPECT_TRUE(w->IsMaximized());
  w->ToggleMaximize();
  EXPECT_FALSE(w->IsMaximized());
  w->ToggleFullScreen();
  EXPECT_TRUE(w->IsFullScreen());
  w->SetResizable(false);
  EXPECT_FALSE(w->IsResizable());
  w->SetAlwaysOnTop(true);
  EXPECT_TRUE(w->IsAlwaysOnTop());
  w->SetSize(0, 0);
  EXPECT_EQ(w->Size(), (std::pair{0, 0})) << "an ordinary window passes a zero size on";
  w->SetMaximumSize(0, 400);
  EXPECT_EQ(n->options.MaxSize, (platform::Size{0, 400}));
  w->SetVibrancy("sidebar");
  EXPECT_EQ(n->options.Vibrancy, "sidebar");
  EXPECT_EQ(w->NativeHandle(), n->Handle());
}

TEST_F(WindowProps, AClosedWindowAnswersZeroValues) {
  auto w = make({.Title = "gone"});
  w->Destroy();
  auto n = fakeOf(w);
  // Taken after Destroy, so reads made while closing don't count. SetPosition would normally read
  // the bounds first, which makes this counter a check on setters as well as getters.
  int bounds = n->boundsReads;
  w->SetBounds({1, 2, 3, 4});
  w->SetPosition(5, 6);
  w->Show();
  w->Maximize();
  EXPECT_EQ(w->Title(), "");
  EXPECT_EQ(w->Bounds(), Rectangle{});
  EXPECT_EQ(w->Size(), (std::pair{0, 0}));
  EXPECT_EQ(w->Opacity(), 0);
  EXPECT_EQ(w->NativeHandle(), 0u);
  EXPECT_FALSE(w->IsVisible());
  // An error converts to false when there is none, so this expects success without an icon being
  // set.
  EXPECT_FALSE(w->SetIcon({1, 2, 3}));
  EXPECT_EQ(n->boundsReads, bounds) << "the backend is not asked";
  EXPECT_FALSE(n->maximized);
}

TEST_F(WindowProps, MenuRefreshesReachOnlyOpenWindowsWithAMenu) {
  auto with = make();
  auto without = make();
  auto menu = NewMenu({NewMenuItem({.Label = "File"})});
  with->SetMenu(menu);
  auto listed = windowMenus();
  // Must stop the test on failure, since the next lines index the first entry.
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].first, fakeOf(with));
  EXPECT_EQ(listed[0].second, menu);
  with->Destroy();
  // Expected straight after Destroy, without a drain: the closed window must leave the list at
  // once.
  EXPECT_TRUE(windowMenus().empty());
}

}  // namespace
}  // namespace qelo

/*
 * Checks the window's start-up and closing rules at two levels. The first tests drive the
 * activator, the restore helper, the argument search and the close rule directly, with counters
 * and a recording window in place of a real one. The last runs a whole application in a child
 * process: it clicks the close button, quits in one of four ways and notes what happens in order.
 * The child prints those notes as a single trace line, which the parent compares along with the
 * exit code.
 */
#include "agent-client/window_lifecycle.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "base/chan.h"
#include "base/strings.h"
#include "base/task.h"
#include "qelo/app.h"
#include "qelo/window.h"
#include "standin/control/windows.h"
#include "standin/control/world.h"
#include "testsupport/death_tests.h"
#include "testsupport/system_driver.h"

namespace agentclient {
namespace {

// Initialising this constant makes the call before any test in the file runs.
const bool threadsafeDeaths = testsupport::UseThreadsafeDeathTests();

TEST(WindowActivator, EarlyShowsCollapseIntoOneAndLaterOnesShowEachTime) {
  struct row {
    int before;  // Shows before Set
    int after;   // Shows after Set
    int want;
  };
  // In the last row three early shows set pending_ once, Set runs the function for them, and two
  // later shows run it directly: 1 + 2 = 3.
  for (row r : {row{0, 0, 0}, row{1, 0, 1}, row{3, 0, 1}, row{0, 2, 2}, row{3, 2, 3}}) {
    mainWindowActivator activator;
    int shows = 0;
    for (int i = 0; i < r.before; i++) activator.Show();
    activator.Set([&] { shows++; });
    for (int i = 0; i < r.after; i++) activator.Show();
    EXPECT_EQ(shows, r.want) << r.before << " before, " << r.after << " after";
  }
}

// Whatever the interleaving, no request is lost: at least one show happens,
// none beyond the requests, and a show after the race shows once more.
TEST(WindowActivator, ShowsRacingSetOnFourThreads) {
  constexpr int kThreads = 4;
  constexpr int kShowsEach = 100;
  for (int round = 0; round < 20; round++) {
    mainWindowActivator activator;
    // Atomic because the activator calls the function outside its lock, so several threads can be
    // counting at once.
    std::atomic<int> shows{0};
    std::atomic<int> started{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
      threads.emplace_back([&] {
        started++;
        for (int i = 0; i < kShowsEach; i++) activator.Show();
      });
    }
    while (started.load() < kThreads / 2) std::this_thread::yield();
    // At least two of the four threads have started by now, so Set tends to land among their
    // shows.
    activator.Set([&] { shows++; });
    for (auto& t : threads) t.join();

    int raced = shows.load();
    // A Show that locks before Set leaves pending_ for Set to serve, and one that locks after it
    // runs the function itself. Set's single run stands for at least one early request, so the
    // total cannot pass 4 * 100 = 400.
    EXPECT_GE(raced, 1);
    EXPECT_LE(raced, kThreads * kShowsEach);
    activator.Show();
    EXPECT_EQ(shows.load(), raced + 1);
  }
}

// A window that records what was asked of it.
struct recordingWindow {
  bool minimized = false;
  std::vector<std::string> calls;

  void Focus() { calls.push_back("Focus"); }
  bool IsMinimized() { return minimized; }
  void Restore() {
    calls.push_back("Restore");
    minimized = false;
  }
  void Show() { calls.push_back("Show"); }
};
static_assert(agentWindow<recordingWindow>);
// Holds the real window to the same concept as the recording one, at compile time.
static_assert(agentWindow<qelo::Window>);

TEST(RestoreAgentWindow, RestoresAMinimisedWindowBeforeShowingAndFocusing) {
  for (bool minimized : {false, true}) {
    recordingWindow w{.minimized = minimized};
    restoreAgentWindow(w);
    EXPECT_EQ(base::Join(w.calls, " "), minimized ? "Restore Show Focus" : "Show Focus");
  }
}

TEST(HasArgument, MatchesATrimmedArgumentInAnyCase) {
  struct row {
    std::vector<std::string> args;
    const char* name;
    bool want;
  };
  const row rows[] = {
      {{"--background"}, "--background", true},
      {{" --BACKGROUND "}, "--background", true},
      {{"-psn_0_1234", "\t--Preview\n"}, "--preview", true},
      {{}, "--background", false},
      {{"--backgrounds"}, "--background", false},
      {{"background"}, "--background", false},
      {{"--background=1"}, "--background", false},
      {{"--back ground"}, "--background", false},
      {{"--preview"}, "--background", false},
      // The program's own path is never an argument: the caller drops it, as
      // a bundle can sit in a folder of any name.
      {{"/Users/me/--preview/Orvanta.app/Contents/MacOS/Orvanta"}, "--preview", false},
  };
  for (const row& r : rows) {
    EXPECT_EQ(hasArgument(r.args, r.name), r.want) << base::Join(r.args, "|") << " for " << r.name;
  }
}

TEST(WindowCloseRule, HidesInsteadOfClosingUntilTheApplicationQuits) {
  windowCloseRule rule;
  int hides = 0;
  auto onClose = rule.listener([&] { hides++; });

  qelo::CloseEvent running;
  onClose(running);
  EXPECT_TRUE(running.DefaultPrevented());
  EXPECT_EQ(hides, 1);

  windowCloseRule copy = rule;  // the before-quit listener holds a copy
  copy.markQuitting();
  EXPECT_TRUE(rule.quitting());
  qelo::CloseEvent quitting;
  // The listener was made before the copy was marked, yet it sees the flag because both reach the
  // same atomic. The close now goes ahead and hides stays at 1.
  onClose(quitting);
  EXPECT_FALSE(quitting.DefaultPrevented());
  EXPECT_EQ(hides, 1);
}

// ---- the rule on a framework window over the stand-in, with the application
// running in a child process (the application runs once per process).

std::vector<std::string>& closeNotes() {
  static auto* n = new std::vector<std::string>;
  return *n;
}
void closeNote(const std::string& word) { closeNotes().push_back(word); }  // main thread only

std::string closeState(const std::shared_ptr<qelo::Window>& w) {
  if (w->IsDestroyed()) return "destroyed";
  return w->IsVisible() ? "visible" : "hidden";
}

// Clicks the window's close button, then quits the way quit() does; prints
// the trace and ends the process.
[[noreturn]] void closeThenQuit(void (*quit)(testsupport::SystemDriver&)) {
  standin::world::Reset(15);
  auto driver = testsupport::NewStandinSystemDriver();
  base::Signal ended;
  // A watchdog: a quit that hangs ends the child with code 1 after 30 seconds, which fails the
  // expected exit code instead of blocking the test run.
  base::Go([ended] {
    if (ended.WaitFor(30 * base::Second)) return;
    std::fprintf(stderr, "trace: the application did not end\n");
    std::_Exit(1);
  });

  windowCloseRule closing;
  std::shared_ptr<qelo::Window> window;
  qelo::App.OnWindowAllClosed([] {});
  qelo::App.OnBeforeQuit([closing](qelo::QuitEvent&) {
    closing.markQuitting();
    closeNote("quitting");
  });
  qelo::App.WhenReady([&] {
    window = qelo::NewWindow({.Title = "Orvanta", .Width = 1040, .Height = 760, .MinWidth = 760, .MinHeight = 560});
    // The listener takes a weak pointer so that it does not itself keep the window alive.
    std::weak_ptr<qelo::Window> weak = window;
    window->OnClose(closing.listener([weak] {
      if (auto w = weak.lock()) w->Hide();
    }));
    window->OnClosed([] { closeNote("closed"); });
    driver->Post([&] {
      closeNote(closeState(window));
      standin::windows::ClickCloseButton(window->NativeHandle());
      // The state is read in a second posted step, after the click, and the quit starts only then,
      // which puts "hidden" ahead of "quitting" in the trace.
      driver->Post([&] {
        closeNote(closeState(window));
        quit(*driver);
      });
    });
  });
  base::Error err = qelo::App.Run();
  closeNote(err ? "run-error" : "run-ended");
  // The local shared pointer still holds the window object after Run returns, so its state can be
  // asked for.
  closeNote(closeState(window));
  // Signal keeps one notification, so the watchdog stands down even if it was not yet waiting.
  ended.Notify();
  std::fprintf(stderr, "trace: %s\n", base::Join(closeNotes(), " ").c_str());
  std::fflush(stderr);
  // Ends the process without running static destructors or exit handlers, so the trace is flushed
  // beforehand.
  std::_Exit(0);
}

TEST(WindowCloseRuleDeathTest, CloseButtonHidesAndEveryQuitStillClosesTheWindow) {
  struct row {
    const char* name;
    void (*quit)(testsupport::SystemDriver&);
  };
  const row rows[] = {
      {"Quit", [](testsupport::SystemDriver&) { qelo::App.Quit(); }},
      {"a terminate request of the system", [](testsupport::SystemDriver& d) { d.RequestQuit(); }},
      {"the application menu's Quit", [](testsupport::SystemDriver& d) { d.Terminate(); }},
      {"SIGTERM", [](testsupport::SystemDriver&) { ::kill(::getpid(), SIGTERM); }},
  };
  for (const row& r : rows) {
    // Each row gets its own child. The click leaves the window hidden rather than closed;
    // "quitting" must precede "closed", since the listener lets a close through only once the flag
    // is set.
    EXPECT_EXIT(closeThenQuit(r.quit), testing::ExitedWithCode(0),
                "trace: visible hidden quitting closed run-ended destroyed\n")
        << r.name;
  }
}

}  // namespace
}  // namespace agentclient

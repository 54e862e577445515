// The application's life on a backend: readiness, quitting and its vetoes,
// what the system asks of the application, and termination signals. Built
// into qelo_test over the fake backend and into qelo_darwin_test over the
// macOS backend on the stand-in; the system is reached through driver().
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <string>

#include "base/chan.h"
#include "base/errors.h"
#include "base/task.h"
#include "qelo/app.h"
#include "qelo/app_internal.h"
#include "qelo/harness_test.h"
#include "qelo/loop.h"
#include "qelo/power.h"
#include "qelo/scenario_test.h"

namespace qelo {
namespace {

using scenario::note;

// After the run: whether the main-thread queue still takes work.
void noteQueue() { note(postMain([] {}) ? "post-accepted" : "post-refused"); }

void quitOrder() {
  App.OnBeforeQuit([](QuitEvent&) { note("before"); });
  App.OnWillQuit([](QuitEvent&) { note("will"); });
  App.OnQuit([] { note("quit"); });
  App.WhenReady([] { App.Quit(); });
}

void beforeQuitVeto() {
  static int asked = 0;
  App.OnBeforeQuit([](QuitEvent& ev) {
    if (asked++ == 0) {
      ev.PreventDefault();
      note("before-refused");
      App.Quit();  // asks again; this one goes through
      return;
    }
    note("before");
  });
  App.OnBeforeQuit([](QuitEvent& ev) { note(ev.DefaultPrevented() ? "second-saw-veto" : "second"); });
  App.OnWillQuit([](QuitEvent&) { note("will"); });
  App.OnQuit([] { note("quit"); });
  App.WhenReady([] { App.Quit(); });
}

void willQuitVeto() {
  static int asked = 0;
  App.OnBeforeQuit([](QuitEvent&) { note("before"); });
  App.OnWillQuit([](QuitEvent& ev) {
    // A quit is under way: a nested request is refused.
    note(appInternal::prepareQuit() ? "nested-yes" : "nested-no");
    if (asked++ == 0) {
      ev.PreventDefault();
      note("will-refused");
      App.Quit();
      return;
    }
    note("will");
  });
  App.OnQuit([] { note("quit"); });
  App.WhenReady([] { App.Quit(); });
}

void systemQuitRefusedThenAccepted() {
  static int asked = 0;
  App.OnBeforeQuit([](QuitEvent& ev) {
    if (asked++ == 0) {
      ev.PreventDefault();
      note("refused");
      driver().RequestQuit();
      return;
    }
    note("accepted");
  });
  App.OnQuit([] { note("quit"); });
  App.WhenReady([] { driver().RequestQuit(); });
}

void terminationAsksAndFinishesOnce() {
  App.OnBeforeQuit([](QuitEvent&) { note("before"); });
  App.OnQuit([] { note("quit"); });
  App.WhenReady([] { driver().Terminate(); });
}

void readyOrder() {
  App.WhenReady([] { note("pending1"); });
  App.OnReady([] {
    note("ready-listener");
    App.WhenReady([] {
      note("after-ready");
      App.Quit();
    });
  });
  App.WhenReady([] { note(App.IsReady() ? "pending2" : "pending2-not-ready"); });
}

void lastWindowWithListener() {
  App.OnWindowAllClosed([] { note("all-closed"); });
  App.OnQuit([] { note("quit"); });
  App.WhenReady([] {
    appInternal::lastWindowClosed();
    postMain([] {
      note("still-running");
      App.Quit();
    });
  });
}

void lastWindowWithoutListener() {
  App.OnQuit([] { note("quit"); });
  App.WhenReady([] { appInternal::lastWindowClosed(); });
}

void openAndReopen() {
  App.OnOpenURL([](const std::string& u) { note("url:" + u); });
  App.OnActivate([](bool visible) { note(visible ? "activate:visible" : "activate:hidden"); });
  App.WhenReady([] {
    driver().OpenURLs({"orvanta://a", "orvanta://b"});
    driver().Reopen(false);
    driver().Post([] { App.Quit(); });  // after the system's actions, which arrive in order
  });
}

void relaunchRefused() {
  App.OnBeforeQuit([](QuitEvent& ev) {
    static int asked = 0;
    if (asked++ == 0) {
      ev.PreventDefault();
      note("relaunch-refused");
      App.Quit();
      return;
    }
    note("before");
  });
  App.OnQuit([] { note("quit"); });
  App.WhenReady([] { App.Relaunch(); });
}

// Nothing in the framework starts the backend's power watch; an application
// that wants the events does.
void powerEvents() {
  Power.OnResume([] { note("resume"); });
  Power.OnSuspend([] { note("suspend"); });
  Power.OnLockScreen([] { note("lock"); });
  App.WhenReady([] {
    backend()->Power()->Watch();
    driver().PowerEvent("thermal");
    driver().PowerEvent("resume");
    driver().PowerEvent("lock-screen");
    driver().Post([] { App.Quit(); });
  });
}

TEST(LifecycleDeathTest, Scenarios) {
  scenario::expectEach({
      {"quit runs its phases in order, then the queue closes", quitOrder, noteQueue,
       "before will quit post-refused"},
      {"a before-quit veto stops the quit; every listener still hears the event", beforeQuitVeto, noteQueue,
       "before-refused second-saw-veto before second will quit post-refused"},
      {"a will-quit veto stops the quit; a quit under way refuses another", willQuitVeto, noteQueue,
       "before nested-no will-refused before nested-no will quit post-refused"},
      {"a refused system quit keeps running; the next one ends the loop", systemQuitRefusedThenAccepted, noteQueue,
       "refused accepted quit post-refused"},
      {"termination asks like a quit, and it and the loop's end finish once", terminationAsksAndFinishesOnce,
       noteQueue, "before quit post-refused"},
      {"ready work runs after the ready listeners, later work through the queue", readyOrder, noteQueue,
       "ready-listener pending1 pending2 after-ready post-refused"},
      {"a window-all-closed listener keeps the application running", lastWindowWithListener, noteQueue,
       "all-closed still-running quit post-refused"},
      {"without one, closing the last window quits", lastWindowWithoutListener, noteQueue, "quit post-refused"},
      {"opened URLs and a Dock click reach the listeners", openAndReopen, noteQueue,
       "url:orvanta://a url:orvanta://b activate:hidden post-refused"},
      {"a refused relaunch is forgotten by the next quit", relaunchRefused, noteQueue,
       "relaunch-refused before quit post-refused"},
      {"power events reach their listeners; unknown ones are dropped", powerEvents, noteQueue,
       "resume lock post-refused"},
  });
}

TEST(LifecycleDeathTest, RunChecksItsCaller) {
  EXPECT_EXIT(scenario::run(
                  [] {
                    base::Chan<base::Error> off(1);
                    base::Go([off] { off.Send(App.Run()); });
                    note("off-main:" + off.Recv()->Text());
                    App.WhenReady([] { App.Quit(); });  // the refused call did not count
                  },
                  [] {
                    note("again:" + App.Run().Text());
                    noteQueue();
                  }),
              testing::ExitedWithCode(0),
              scenario::trace("off-main:qelo: App.Run must be called from the main thread "
                              "again:qelo: App.Run called twice post-refused"));
}

// The signals as a terminal leaves them. A shell that runs the tests as a
// background job starts them with SIGINT ignored, which the program rightly
// keeps (the last row); the other rows are about signals that are handled.
void defaultTerminationSignals() {
  ::signal(SIGINT, SIG_DFL);
  ::signal(SIGTERM, SIG_DFL);
}

// A real SIGINT or SIGTERM, as a terminal or a service manager sends it.
TEST(LifecycleDeathTest, TerminationSignals) {
  EXPECT_EXIT(scenario::run(
                  [] {
                    defaultTerminationSignals();
                    App.OnBeforeQuit([](QuitEvent&) { note("before"); });
                    App.OnQuit([] { note("quit"); });
                    App.WhenReady([] { base::Go([] { ::kill(::getpid(), SIGINT); }); });
                  },
                  noteQueue),
              testing::ExitedWithCode(0), scenario::trace("before quit post-refused"));

  EXPECT_EXIT(scenario::run([] {
                defaultTerminationSignals();
                App.OnBeforeQuit([](QuitEvent& ev) {
                  ev.PreventDefault();  // refuses: the second signal ends the process
                  std::fprintf(stderr, "refused\n");
                  ::kill(::getpid(), SIGINT);
                });
                App.WhenReady([] { ::kill(::getpid(), SIGTERM); });
              }),
              testing::ExitedWithCode(130), "refused");

  EXPECT_EXIT(scenario::run(
                  [] {
                    ::signal(SIGINT, SIG_IGN);  // started with SIGINT ignored: it stays ignored
                    App.OnQuit([] { note("quit"); });
                    App.WhenReady([] {
                      ::kill(::getpid(), SIGINT);
                      base::Go([] { ::kill(::getpid(), SIGTERM); });
                    });
                  },
                  noteQueue),
              testing::ExitedWithCode(0), scenario::trace("quit post-refused"));
}

}  // namespace
}  // namespace qelo

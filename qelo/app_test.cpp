#include "qelo/app.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <string>

#include "base/errors.h"
#include "base/fs.h"
#include "base/task.h"
#include "qelo/app_internal.h"
#include "qelo/harness_test.h"
#include "qelo/loop.h"
#include "qelo/power.h"
#include "testsupport/scoped_env.h"

namespace qelo {
namespace {

// The application runs once per process, so every lifecycle scenario runs in a
// child process that prints what happened and exits.
std::string trace;
void note(const std::string& what) { trace += what + " "; }

[[noreturn]] void report(base::Error runErr) {
  if (runErr) note("run-error(" + runErr.Text() + ")");
  note(postMain([] {}) ? "post-accepted" : "post-refused");
  std::fprintf(stderr, "trace: %s\n", trace.c_str());
  std::_Exit(0);
}

struct LifecycleCase {
  const char* name;
  void (*setup)();
  const char* want;  // a regular expression over the trace
};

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
      fake()->RequestQuit();
      return;
    }
    note("accepted");
  });
  App.OnQuit([] { note("quit"); });
  App.WhenReady([] { fake()->RequestQuit(); });
}

void terminationFinishesOnce() {
  App.OnBeforeQuit([](QuitEvent&) { note("before"); });
  App.OnQuit([] { note("quit"); });
  App.WhenReady([] { fake()->Terminate(); });  // Terminating, then the loop also ends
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

void backendEvents() {
  App.OnOpenURL([](const std::string& u) { note("url:" + u); });
  App.OnActivate([](bool visible) { note(visible ? "activate:visible" : "activate:hidden"); });
  Power.OnResume([] { note("resume"); });
  Power.OnSuspend([] { note("suspend"); });
  App.WhenReady([] {
    fake()->OpenURLs({"orvanta://a", "orvanta://b"});
    fake()->FireActivated(false);
    fake()->FirePowerEvent("thermal");
    fake()->FirePowerEvent("resume");
    fake()->Post([] { App.Quit(); });  // after the system's events, which the fake queues in order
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

TEST(ApplicationDeathTest, Lifecycle) {
  const LifecycleCase cases[] = {
      {"quit runs its phases in order, then the queue closes", quitOrder,
       "trace: before will quit post-refused \n"},
      {"a before-quit veto stops the quit; every listener still hears the event", beforeQuitVeto,
       "trace: before-refused second-saw-veto before second will quit post-refused \n"},
      {"a will-quit veto stops the quit; a quit under way refuses another", willQuitVeto,
       "trace: before nested-no will-refused before nested-no will quit post-refused \n"},
      {"a refused system quit keeps running; the next one ends the loop", systemQuitRefusedThenAccepted,
       "trace: refused accepted quit post-refused \n"},
      {"termination and the loop's end finish once", terminationFinishesOnce, "trace: quit post-refused \n"},
      {"ready work runs after the ready listeners, later work through the queue", readyOrder,
       "trace: ready-listener pending1 pending2 after-ready post-refused \n"},
      {"a window-all-closed listener keeps the application running", lastWindowWithListener,
       "trace: all-closed still-running quit post-refused \n"},
      {"without one, closing the last window quits", lastWindowWithoutListener, "trace: quit post-refused \n"},
      {"backend callbacks reach the listeners", backendEvents,
       "trace: url:orvanta://a url:orvanta://b activate:hidden resume post-refused \n"},
      {"a refused relaunch is forgotten by the next quit", relaunchRefused,
       "trace: relaunch-refused before quit post-refused \n"},
  };
  for (const LifecycleCase& c : cases) {
    EXPECT_EXIT(
        {
          c.setup();
          report(App.Run());
        },
        testing::ExitedWithCode(0), c.want)
        << c.name;
  }
}

TEST(ApplicationDeathTest, RunChecksItsCaller) {
  EXPECT_EXIT(
      {
        base::Chan<base::Error> off(1);
        base::Go([off] { off.Send(App.Run()); });
        note("off-main:" + off.Recv()->Text());
        App.WhenReady([] { App.Quit(); });
        base::Error first = App.Run();  // the refused call did not count
        note(first ? "first:" + first.Text() : "first:ok");
        note("again:" + App.Run().Text());
        report({});
      },
      testing::ExitedWithCode(0),
      "trace: off-main:qelo: App.Run must be called from the main thread first:ok "
      "again:qelo: App.Run called twice post-refused");
}

TEST(ApplicationDeathTest, ActivationPolicyAndShow) {
  EXPECT_EXIT(
      {
        App.SetName("Orvanta");
        App.SetActivationPolicy("accessory");  // before Run: only stored, Init applies it
        App.WhenReady([] {
          base::Go([] {
            App.SetActivationPolicy("regular");  // waits until applied
            note("policy:" + fake()->ActivationPolicy());
            App.Show();
            note("unhides:" + std::to_string(fake()->Unhides()));
            App.Quit();
          });
        });
        base::Error err = App.Run();
        note("init:" + fake()->InitOptions().Name + "/" + fake()->InitOptions().ActivationPolicy);
        report(err);
      },
      testing::ExitedWithCode(0), "trace: policy:regular unhides:1 init:Orvanta/accessory post-refused");
}

// A real SIGINT or SIGTERM, as a terminal or a service manager sends it.
TEST(ApplicationDeathTest, TerminationSignals) {
  EXPECT_EXIT(
      {
        App.OnBeforeQuit([](QuitEvent&) { note("before"); });
        App.OnQuit([] { note("quit"); });
        App.WhenReady([] { base::Go([] { ::kill(::getpid(), SIGINT); }); });
        report(App.Run());
      },
      testing::ExitedWithCode(0), "trace: before quit post-refused");

  EXPECT_EXIT(
      {
        App.OnBeforeQuit([](QuitEvent& ev) {
          ev.PreventDefault();  // refuses: the second signal ends the process
          std::fprintf(stderr, "refused\n");
          ::kill(::getpid(), SIGINT);
        });
        App.WhenReady([] { ::kill(::getpid(), SIGTERM); });
        report(App.Run());
      },
      testing::ExitedWithCode(130), "refused");

  EXPECT_EXIT(
      {
        ::signal(SIGINT, SIG_IGN);  // started with SIGINT ignored: it stays ignored
        App.OnQuit([] { note("quit"); });
        App.WhenReady([] {
          ::kill(::getpid(), SIGINT);
          base::Go([] { ::kill(::getpid(), SIGTERM); });
        });
        report(App.Run());
      },
      testing::ExitedWithCode(0), "trace: quit post-refused");
}

TEST(Application, ShowBeforeRunOnTheMainThreadStops) {
  try {
    App.Show();
    FAIL() << "Show returned";
  } catch (const base::PanicError& e) {
    EXPECT_EQ(e.message(),
              "qelo: App.Show called before App.Run; call it once the application is ready (App.WhenReady)");
  }
}

TEST(Application, AGenerationRunWithNothingBoundWritesNothingAndSucceeds) {
  base::Result<std::string> dir = base::fs::MkdirTemp("", "qelo-gen-*");
  ASSERT_TRUE(dir.ok());
  const std::string out = *dir + "/types/qelo.d.ts";
  {
    testsupport::ScopedEnv gen("QELO_GENERATE", out.c_str());
    base::Error err = App.Run();
    EXPECT_FALSE(err) << err.Text();
  }
  EXPECT_FALSE(base::fs::Exists(out));
  EXPECT_FALSE(base::fs::Exists(base::fs::Dir(out)));
  base::fs::RemoveAll(*dir);
}

TEST(Application, EffectiveName) {
  platform::PackageInfo named{"Orvanta", "1.2.0", "com.orvanta.agent"};
  platform::PackageInfo unnamed{"", "1.2.0", "com.orvanta.agent"};
  base::Result<std::string> noExe = base::NewError("cannot find executable path");
  struct Case {
    std::string configured;
    std::optional<platform::PackageInfo> pkg;
    base::Result<std::string> exe;
    std::string want;
  } cases[] = {
      {"Custom", named, std::string("/opt/tools/agent"), "Custom"},
      {"", named, std::string("/opt/tools/agent"), "Orvanta"},
      {"", unnamed, std::string("/opt/tools/agent.exe"), "agent"},
      {"", std::nullopt, std::string("/opt/tools/agent"), "agent"},
      {"", std::nullopt, noExe, "Qelo"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(effectiveName(c.configured, c.pkg, c.exe), c.want);
  }
}

}  // namespace
}  // namespace qelo

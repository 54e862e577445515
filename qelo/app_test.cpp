#include "qelo/app.h"
#include "qelo/typescript.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "base/errors.h"
#include "base/fs.h"
#include "base/task.h"
#include "qelo/app_internal.h"
#include "qelo/harness_test.h"
#include "qelo/loop.h"
#include "qelo/modules.h"
#include "testsupport/scoped_env.h"

namespace qelo {
namespace {

// The application runs once per process, so every lifecycle scenario runs in a
// child process that prints what happened and exits.
std::string trace;
void traceNote(const std::string& what) { trace += what + " "; }

[[noreturn]] void report(base::Error runErr) {
  if (runErr) traceNote("run-error(" + runErr.Text() + ")");
  traceNote(postMain([] {}) ? "post-accepted" : "post-refused");
  std::fprintf(stderr, "trace: %s\n", trace.c_str());
  std::_Exit(0);
}

struct LifecycleCase {
  const char* name;
  void (*setup)();
  const char* want;  // a regular expression over the trace
};

// The fake ends its loop on a termination without asking, which macOS never does.
void terminationWithoutAsking() {
  App.OnBeforeQuit([](QuitEvent&) { traceNote("before"); });
  App.OnQuit([] { traceNote("quit"); });
  App.WhenReady([] { fake()->Terminate(); });  // Terminating, then the loop also ends
}

// The fake reports clicks of any id; the system only of notifications it still shows.
void notificationClicksOfIdsNotHeld() {
  App.OnNotificationClick([](const std::string& id) { traceNote("app-click(" + id + ")"); });
  App.WhenReady([] {
    fake()->SetNotificationsSupported(true);
    auto n = NewNotification({.ID = "job-42", .Title = "Job printed"});
    n->OnClick([] { traceNote("own-click"); });
    n->Show();
    fake()->ClickNotification("n0");  // never shown: only the application hears of it
    fake()->Post([n] {
      n->Close();
      fake()->ClickNotification("job-42");  // closed: likewise
      fake()->Post([] { App.Quit(); });
    });
  });
}

// The lifecycle on any backend is in lifecycle_test.cpp; these rows need the fake.
TEST(ApplicationDeathTest, Lifecycle) {
  const LifecycleCase cases[] = {
      {"termination and the loop's end finish once", terminationWithoutAsking, "trace: quit post-refused \n"},
      {"clicks of notifications not held reach only the application", notificationClicksOfIdsNotHeld,
       "trace: app-click\\(n0\\) app-click\\(job-42\\) post-refused \n"},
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

TEST(ApplicationDeathTest, ActivationPolicyAndShow) {
  EXPECT_EXIT(
      {
        App.SetName("Orvanta");
        App.SetActivationPolicy("accessory");  // before Run: only stored, Init applies it
        App.WhenReady([] {
          base::Go([] {
            App.SetActivationPolicy("regular");  // waits until applied
            traceNote("policy:" + fake()->ActivationPolicy());
            App.Show();
            traceNote("unhides:" + std::to_string(fake()->Unhides()));
            App.Quit();
          });
        });
        base::Error err = App.Run();
        traceNote("init:" + fake()->InitOptions().Name + "/" + fake()->InitOptions().ActivationPolicy);
        report(err);
      },
      testing::ExitedWithCode(0), "trace: policy:regular unhides:1 init:Orvanta/accessory post-refused");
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
  if (bindsAnything()) GTEST_SKIP() << "another test of this process bound a service";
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

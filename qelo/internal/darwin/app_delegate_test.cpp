/*
 * Checks how the application delegate turns AppKit's events into handler calls and what it answers
 * to the system. Some tests send the delegate a message directly; others raise a simulated system
 * event and call settle() so that it is delivered. The recorder notes the handler calls, and
 * take() returns and empties them, so each check sees only what came since the last one. Native
 * calls that the handler never sees are checked through the world's trace. The login-item test
 * needs a launch of its own and runs in child processes.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "qelo/internal/darwin/app.h"
#include "qelo/internal/darwin/harness_test.h"
#include "standin/control/app.h"
#include "standin/control/clock.h"
#include "standin/control/world.h"

namespace darwin {
namespace {

class Delegate : public QuietBackend {
 protected:
  objc::ID d() { return backend().delegate; }
};

// Ready must arrive under all three policies, while activation is requested only for policy 0.
TEST_F(Delegate, LaunchActivatesOnlyARegularApplication) {
  struct Row {
    int64_t policy;
    bool activates;
  } rows[] = {{0, true}, {1, false}, {2, false}};
  for (const Row& row : rows) {
    send(backend().app, "setActivationPolicy:", row.policy);
    // The trace accumulates, so without this the activation of the first row would still be found
    // in the next two.
    standin::world::ClearTrace();
    send(d(), "applicationDidFinishLaunching:", objc::ID{});
    EXPECT_EQ(standin::world::Traced("activateIgnoringOtherApps:"), row.activates) << row.policy;
    EXPECT_EQ(recorder().take(), "Ready") << row.policy;
    // Activation can lead to further events. They are delivered and thrown away here, so the next
    // row's take() holds Ready alone.
    settle();
    recorder().take();
  }
  // Leaves the shared application regular again for whatever runs after this test.
  send(backend().app, "setActivationPolicy:", 0);
}

// Sends the event once with a reply and once without. Both count as handled, but only the first
// has a place for -128.
TEST_F(Delegate, ARefusedQuitEventAnswersUserCanceled) {
  recorder().answerQuit(false);
  auto withReply = standin::app::SendQuitEvent();
  auto withoutReply = standin::app::SendQuitEvent(false);
  settle();
  EXPECT_TRUE(withReply->Handled());
  EXPECT_EQ(withReply->ErrorNumber(), -128);
  EXPECT_TRUE(withoutReply->Handled());
  EXPECT_EQ(withoutReply->ErrorNumber(), std::nullopt);
  EXPECT_EQ(recorder().take(), "QuitRequested QuitRequested");
  EXPECT_FALSE(standin::world::Traced("stop:")) << "the application keeps running";
}

// The two ways to quit, an Apple event and terminate:, must both ask the handler once and end in
// stop:.
TEST_F(Delegate, AnAcceptedQuitEventOrTerminateEndsRun) {
  for (bool appleEvent : {true, false}) {
    standin::world::ClearTrace();
    std::shared_ptr<const standin::app::Reply> reply;
    // The request is queued before Run, which blocks, so that it is carried out from inside the
    // loop.
    standin::app::Perform([&] {
      if (appleEvent) {
        reply = standin::app::SendQuitEvent();
      } else {
        standin::app::Terminate();
      }
    });
    EXPECT_FALSE(backend().Run());
    EXPECT_EQ(recorder().take(), "QuitRequested");
    EXPECT_TRUE(standin::world::Traced("-[NSApplication stop:]"));
    if (appleEvent) {
      // No error number in the reply means that the quit was not refused.
      EXPECT_EQ(reply->ErrorNumber(), std::nullopt);
    } else {
      EXPECT_TRUE(standin::world::Traced("terminate: answered 0")) << "AppKit never terminates by itself";
    }
  }
}

TEST_F(Delegate, OpenedURLsAreSplitIntoFilesAndURLs) {
  standin::app::OpenURLs({"/tmp/a.pdf", "https://example.com/job?id=1", "/tmp/b c.pdf"});
  // The empty request must leave no trace: the expected text goes straight from the first
  // request's calls to the third's.
  standin::app::OpenURLs({});
  standin::app::OpenURLs({"orvanta://print"});
  settle();
  EXPECT_EQ(recorder().take(), "OpenFiles(/tmp/a.pdf,/tmp/b c.pdf) OpenURLs(https://example.com/job?id=1) "
                               "OpenURLs(orvanta://print)");
}

TEST_F(Delegate, ReopenReportsVisibleWindowsAndIsHandled) {
  standin::app::Reopen(false);
  standin::app::Reopen(true);
  settle();
  EXPECT_EQ(recorder().take(), "Activated(false) Activated(true)");
  EXPECT_TRUE(standin::world::Traced("applicationShouldHandleReopen: answered YES"));
}

// The first three rows are notifications the delegate listens to after Init; the last two must
// stay unheard.
TEST_F(Delegate, SystemNotificationsAndAppearance) {
  struct Row {
    const char* center;
    const char* name;
    const char* heard;
  } rows[] = {
      {"app", "NSApplicationDidChangeScreenParametersNotification", "DisplaysChanged"},
      {"app", "NSSystemColorsDidChangeNotification", "ThemeChanged"},
      {"workspace", "NSWorkspaceAccessibilityDisplayOptionsDidChangeNotification", "ThemeChanged"},
      {"app", "NSApplicationDidBecomeActiveNotification", ""},  // only from the application itself
      {"workspace", "NSWorkspaceDidWakeNotification", ""},       // the power watcher subscribes
  };
  for (const Row& row : rows) {
    standin::app::PostNotification(row.center, row.name);
    settle();
    EXPECT_EQ(recorder().take(), row.heard) << row.name;
  }
  standin::app::SetAppearance(true);
  standin::app::SetAppearance(false);
  settle();
  EXPECT_EQ(recorder().take(), "ThemeChanged ThemeChanged");
  // A change of another key path reaches the same method and must not be taken for a theme change.
  send(d(), "observeValueForKeyPath:ofObject:change:context:", nsString("title"), objc::ID{}, objc::ID{}, objc::Ptr{});
  EXPECT_EQ(recorder().take(), "");
}

// Names are matched whole: the last row lacks the "Notification" ending and yields nothing.
TEST_F(Delegate, PowerNotificationsByName) {
  struct Row {
    const char* name;
    const char* heard;
  } rows[] = {
      {"NSWorkspaceWillSleepNotification", "PowerEvent(suspend)"},
      {"NSWorkspaceDidWakeNotification", "PowerEvent(resume)"},
      {"com.apple.screenIsLocked", "PowerEvent(lock-screen)"},
      {"com.apple.screenIsUnlocked", "PowerEvent(unlock-screen)"},
      {"NSWorkspaceDidWake", ""},
  };
  for (const Row& row : rows) {
    objc::ID note = sendID(class_("NSNotification"), "notificationWithName:object:", nsString(row.name), objc::ID{});
    // No settle() is needed, because on the main thread runOnMain calls the handler before the
    // send returns.
    send(d(), "qeloPowerNotification:", note);
    EXPECT_EQ(recorder().take(), row.heard) << row.name;
  }
}

TEST_F(Delegate, FixedAnswers) {
  EXPECT_TRUE(sendBool(d(), "applicationSupportsSecureRestorableState:", backend().app));
  EXPECT_FALSE(sendBool(d(), "applicationShouldTerminateAfterLastWindowClosed:", backend().app));
  EXPECT_FALSE(sendID(d(), "applicationDockMenu:", backend().app)) << "no Dock menu yet";
  // The delegate only passes the pointer through, so any object will do to compare identities.
  objc::ID menu = nsString("a menu stand-in");
  backend().dockMenu = menu;
  EXPECT_EQ(sendID(d(), "applicationDockMenu:", backend().app), menu);
  // Cleared so that nothing later takes the string for a menu.
  backend().dockMenu = objc::ID{};
  send(d(), "applicationWillTerminate:", objc::ID{});
  send(d(), "applicationDidResignActive:", objc::ID{});
  EXPECT_EQ(recorder().take(), "Terminating DidResignActive");
}

// Key 7 has no job, the first 42 runs done with true, and the second 42 finds its entry gone. So
// done is "ok " and never gains "failed ".
TEST_F(Delegate, PrintCompletionsRunOnceForAKnownKey) {
  std::string done;
  printJobs()[42] = printJob{nullptr, nullptr, [&](bool ok) { done += ok ? "ok " : "failed "; }};
  auto complete = [&](uintptr_t key, bool ok) {
    send(d(), "qeloPrintOperationDidRun:success:contextInfo:", objc::ID{}, boolArg(ok), objc::Ptr{key});
  };
  complete(7, true);
  complete(42, true);
  complete(42, false);
  EXPECT_EQ(done, "ok ");
  EXPECT_TRUE(printJobs().empty());
}

// The launch happens once per process, so each runs in a child process with
// a backend of its own.
TEST(DelegateDeathTest, ALaunchByALoginItemIsRemembered) {
  for (bool atLogin : {true, false}) {
    // The child reports the flag on stderr, where the parent matches it, along with exit code 0.
    // Quit is queued before Run so that the child's loop ends.
    EXPECT_EXIT(
        {
          standin::app::SetLaunchedAtLogin(atLogin);
          load();
          Backend b;
          b.Init(std::make_shared<Recorder>(), {});
          standin::app::Perform([&] { b.Quit(); });
          b.Run();
          std::fprintf(stderr, "openedAtLogin=%d\n", b.openedAtLogin);
          std::exit(0);
        },
        testing::ExitedWithCode(0), std::string("openedAtLogin=") + (atLogin ? "1" : "0"));
  }
}

}  // namespace
}  // namespace darwin

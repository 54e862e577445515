/*
 * Exercises the backend's life on the main thread: Init, Run, Step, waking, posted work and
 * quitting, with and without a modal panel. Work that has to happen inside a loop is queued with
 * Perform first, because Run, Step and a modal run only return once their loop turn or loop is
 * over. Nested Perform calls place work inside an inner loop. Order is checked through the
 * recorder or a local string, and native effects through the trace.
 */
#include "qelo/internal/darwin/app.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/chan.h"
#include "base/task.h"
#include "qelo/internal/darwin/harness_test.h"
#include "standin/control/app.h"
#include "standin/control/clock.h"
#include "standin/control/world.h"

namespace darwin {
namespace {

class Lifecycle : public QuietBackend {};

TEST(ActivationPolicy, NamesMapExactly) {
  struct Row {
    const char* name;
    int64_t policy;
  } rows[] = {{"accessory", 1}, {"prohibited", 2}, {"Accessory", 0}, {"", 0}, {"regular", 0}};
  // The match is case-sensitive: "Accessory" falls through to 0 just as the empty name does.
  for (const Row& row : rows) EXPECT_EQ(activationPolicyFor(row.name), row.policy) << row.name;
}

TEST_F(Lifecycle, InitWiresTheApplicationToItsDelegate) {
  Backend& b = backend();
  EXPECT_EQ(b.Name(), "darwin/wkwebview");
  EXPECT_EQ(standin::app::ActivationPolicy(), 0) << "the empty policy is regular";
  EXPECT_EQ(sendID(b.delegate, "class"), class_("QeloAppDelegate"));
  EXPECT_EQ(sendID(b.app, "delegate"), b.delegate);
  EXPECT_EQ(sendID(b.menuTarget, "class"), class_("QeloMenuTarget"));
  // A second observer would report each appearance change twice.
  EXPECT_EQ(standin::app::AppearanceObservers(), 1);
  EXPECT_EQ(theBackend, &b);
  registerClasses();  // a second call declares nothing (a redeclaration would stop the process)
}

TEST_F(Lifecycle, QuitWithoutAModalWindowStopsAndNudgesTheLoop) {
  standin::app::Perform([] { backend().Quit(); });
  EXPECT_FALSE(backend().Run());
  EXPECT_TRUE(standin::world::Traced("-[NSApplication stop:]"));
  // stop: only sets a flag that AppKit checks after handling an event. The application-defined
  // event (type 15), placed at the head of the queue, makes an idle loop notice it.
  EXPECT_TRUE(standin::world::Traced("postEvent:atStart: type=15 subtype=0 atStart=1"));
  EXPECT_TRUE(standin::world::Traced("sendEvent: type=15 subtype=0")) << "the nudge is dispatched";
}

// During a modal run Quit must not stop the application yet. It aborts the panel and sets
// quitAfterModal, leaving the real stop to the code that ran the panel.
TEST_F(Lifecycle, QuitDuringAModalRunAbortsItFirst) {
  Backend& b = backend();
  std::string seen;
  standin::app::Perform([&] {
    withPool([&] {
      objc::ID panel = autorelease(alloc("NSPanel"));
      // Queued before the panel starts, so it is the modal loop that runs it.
      standin::app::Perform([&] { b.Quit(); });  // comes while the panel runs
      int64_t response = sendInt(b.app, "runModalForWindow:", panel);
      seen = "response=" + std::to_string(response) + " quitAfterModal=" + (b.quitAfterModal ? "1" : "0") +
             " stopped=" + (standin::world::Traced("-[NSApplication stop:]") ? "1" : "0");
      // What the panel code does once its modal loop has ended.
      b.quitAfterModal = false;
      // With the modal loop over, this second Quit takes the ordinary path to stop:. The snapshot
      // in seen was taken before it, hence stopped=0 there.
      b.Quit();
    });
  });
  EXPECT_FALSE(b.Run());
  EXPECT_EQ(seen, "response=-1001 quitAfterModal=1 stopped=0");
  EXPECT_TRUE(standin::world::Traced("-[NSApplication abortModal]"));
  EXPECT_TRUE(standin::world::Traced("-[NSApplication stop:]"));
}

TEST_F(Lifecycle, WakeEndsAWaitingStepWithoutDispatchingTheEvent) {
  // On the Manual clock a step would jump to its deadline at once; a wake
  // already queued is found first, and the clock stays.
  double start = standin::clock::Now();
  backend().Wake();
  backend().Step();
  // An unchanged clock shows that Step returned because of the wake and not by reaching its
  // deadline.
  EXPECT_EQ(standin::clock::Now(), start);
  EXPECT_TRUE(standin::world::Traced("nextEventMatchingMask: -> type=15 subtype=29036"));

  // In real time, from another thread while the main thread waits in Step.
  standin::clock::SetMode(standin::clock::Mode::Realtime);
  standin::world::ClearTrace();
  // The count before the worker starts; a change tells the worker that the main thread has begun
  // to wait.
  int waits = standin::app::EventWaits();
  base::Go([waits] {
    // Polls about once a millisecond, at most 5000 times, so a missed wait delays the test by some
    // seconds but cannot hang it.
    for (int i = 0; i < 5000 && standin::app::EventWaits() == waits; i++) base::Signal().WaitFor(base::Millisecond);
    backend().Wake();
  });
  // A step may end for another reason before the wake arrives, so up to 20 are tried.
  for (int i = 0; i < 20 && !standin::world::Traced("-> type=15 subtype=29036"); i++) backend().Step();
  EXPECT_TRUE(standin::world::Traced("-> type=15 subtype=29036"));
  // Unlike the nudge sent by Quit, the wake event is taken off the queue and dropped without being
  // dispatched.
  EXPECT_FALSE(standin::world::Traced("sendEvent:"));
  EXPECT_TRUE(standin::app::Idle()) << "the wake event was consumed";
}

TEST_F(Lifecycle, PostedWorkRunsInPostingOrderInOneCallback) {
  Backend& b = backend();
  // Three threads, one after the other, each posts one function.
  std::thread first([&] {
    b.post([&] {
      // A posts D while the queue is being drained. D must wait for the next callback, or work
      // that keeps posting could hold up the framework's queue forever.
      recorder().note("A");
      b.post([] { recorder().note("D"); });  // runs in the next callback
    });
    std::thread second([&] {
      b.post([] { recorder().note("B"); });
      // Each thread starts only after the previous post has returned, which fixes the order A, B,
      // C without any timing.
      std::thread third([&] { b.post([] { recorder().note("C"); }); });
      third.join();
    });
    second.join();
  });
  first.join();
  backend().Step();
  // Dispatch marks the end of each callback: the first runs A, B and C, the second only D.
  EXPECT_EQ(recorder().take(), "A B C Dispatch D Dispatch");
}

TEST_F(Lifecycle, RunOnMainRunsAtOnceOnlyOnTheMainThread) {
  Backend& b = backend();
  std::string order;
  b.runOnMain([&] { order += "now "; });
  order += "after ";
  std::atomic<bool> returned{false};
  std::thread worker([&] {
    b.runOnMain([&] { order += "posted "; });
    returned = true;
  });
  // The join would never finish if runOnMain waited for the main thread, which is blocked here. It
  // also makes reading order safe afterwards.
  worker.join();
  EXPECT_TRUE(returned);
  EXPECT_EQ(order, "now after ");
  backend().Step();
  EXPECT_EQ(order, "now after posted ");
}

// Until Init has finished there is no source or application to signal, so both calls must return
// without posting an event.
TEST_F(Lifecycle, SignalAndWakeBeforeInitDoNothing) {
  Backend fresh;
  fresh.Signal();
  fresh.Wake();
  EXPECT_TRUE(standin::app::Idle());
  EXPECT_FALSE(standin::world::Traced("postEvent:atStart:"));
}

TEST_F(Lifecycle, SignalledWorkAlsoRunsWhileAModalPanelRuns) {
  Backend& b = backend();
  standin::app::Perform([&] {
    withPool([&] {
      standin::app::Perform([&] {
        b.Signal();
        // stopModal is queued from within the work that signals, so the signal is already pending
        // when the panel is told to end.
        standin::app::Perform([&] { send(b.app, "stopModal"); });
      });
      sendInt(b.app, "runModalForWindow:", autorelease(alloc("NSPanel")));
      recorder().note("modal-ended");
    });
  });
  backend().Step();
  // Dispatch comes before modal-ended, so the signalled work ran inside the panel's loop and did
  // not wait for the outer one.
  EXPECT_EQ(recorder().take(), "Dispatch modal-ended");
}

// The failure must not unwind through AppKit's frames: the loop is stopped first, and Run then
// raises the error to its caller with the message intact.
TEST_F(Lifecycle, AFailingCallbackEndsRunAndIsRaisedFromIt) {
  standin::app::Perform([] { backend().post([] { base::Panic("posted work broke"); }); });
  try {
    backend().Run();
    FAIL() << "Run returned";
  } catch (const base::PanicError& e) {
    EXPECT_EQ(e.message(), "posted work broke");
  }
  EXPECT_TRUE(standin::world::Traced("-[NSApplication stop:]"));
}

}  // namespace
}  // namespace darwin

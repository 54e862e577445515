#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "standin/appkit/appkit.h"
#include "standin/cf/runloop.h"
#include "standin/control/app.h"
#include "standin/control/clock.h"
#include "standin/control/world.h"
#include "standin/foundation/foundation.h"

namespace standin {
namespace {

std::vector<std::string> heard;
// SetUp does not reset this, so a test sets it before it asks the application to terminate. By
// AppKit's numbering 0 cancels the termination and 1 lets it go ahead.
uint64_t terminateAnswer = 0;

void willFinish(id, SEL, id) { heard.push_back("will-finish"); }
void didFinish(id, SEL, id) { heard.push_back("did-finish"); }
void becameActive(id, SEL, id) { heard.push_back("active"); }
uint64_t shouldTerminate(id, SEL, id) {
  heard.push_back("should-terminate");
  return terminateAnswer;
}
// Logs the key path with the name of the new value, for example
// "effectiveAppearance=NSAppearanceNameAqua". The "new" entry is there because the observer
// registers with option 1, NSKeyValueObservingOptionNew.
void observed(id, SEL, id keyPath, id, id change, void*) {
  heard.push_back(stringOf(keyPath) + "=" + stringOf(send(dictionaryGet(change, "new"), "name")));
}

// The static makes the class and its single instance on the first call. A second
// objc_allocateClassPair with the same name would return Nil, so the registration must not run
// again.
id delegateObject() {
  static id d = [] {
    Class c = objc_allocateClassPair(objc_getClass("NSObject"), "StandinTestAppDelegate", 0);
    class_addMethod(c, sel("applicationWillFinishLaunching:"), reinterpret_cast<IMP>(&willFinish), "v@:@");
    class_addMethod(c, sel("applicationDidFinishLaunching:"), reinterpret_cast<IMP>(&didFinish), "v@:@");
    class_addMethod(c, sel("applicationDidBecomeActive:"), reinterpret_cast<IMP>(&becameActive), "v@:@");
    class_addMethod(c, sel("applicationShouldTerminate:"), reinterpret_cast<IMP>(&shouldTerminate), "Q@:@");
    class_addMethod(c, sel("observeValueForKeyPath:ofObject:change:context:"), reinterpret_cast<IMP>(&observed),
                    "v@:@@@^");
    objc_registerClassPair(c);
    return send(reinterpret_cast<id>(c), "new");
  }();
  return d;
}

id application() { return send(reinterpret_cast<id>(objc_getClass("NSApplication")), "sharedApplication"); }

// The subtype is the event's tag: tests tell events apart by it, and every other field is zero or
// nil.
id appEvent(int16_t subtype) {
  return send(reinterpret_cast<id>(objc_getClass("NSEvent")),
              "otherEventWithType:location:modifierFlags:timestamp:windowNumber:context:subtype:data1:data2:",
              kEventTypeApplicationDefined, PointD{}, uint64_t{0}, 0.0, int64_t{0}, static_cast<id>(nullptr), subtype,
              int64_t{0}, int64_t{0});
}

void post(id ev, bool atStart) { send<void>(application(), "postEvent:atStart:", ev, static_cast<signed char>(atStart)); }

class Application : public testing::Test {
 protected:
  void SetUp() override {
    world::Reset(15);
    pool_ = objc_autoreleasePoolPush();
    send<void>(application(), "setDelegate:", delegateObject());
    // Cleared after the delegate is set, so that a test starts from an empty log.
    heard.clear();
  }
  void TearDown() override {
    objc_autoreleasePoolPop(pool_);
    // Undoes the manual clock that a test may have chosen, so later tests wait in real time again.
    clock::SetMode(clock::Mode::Realtime);
  }
  // The application as it runs after its launch, whichever test came first.
  static void launched() {
    send<void>(application(), "finishLaunching");
    heard.clear();
  }
  void* pool_ = nullptr;
};

// Launching happens once per process: this runs in a child process of its own.
TEST_F(Application, RunLaunchesOnceAndStopsAfterOneMoreEvent) {
  // The child has its own copy of heard, so the result travels back as a line on stderr that the
  // parent matches. In each round the stop is queued ahead of the event: the trace of subtype 7
  // shows that run still handled one event after stop:. The second run must add nothing to the
  // log, hence "again:0".
  EXPECT_EXIT(
      {
        app::Perform([] { send<void>(application(), "stop:", static_cast<id>(nullptr)); });
        app::Perform([] { post(appEvent(7), false); });
        send<void>(application(), "run");
        std::string first = world::Traced("sendEvent: type=15 subtype=7") ? "stopped-after-event" : "stopped-early";
        for (auto& h : heard) first += " " + h;
        heard.clear();
        app::Perform([] { send<void>(application(), "stop:", static_cast<id>(nullptr)); });
        app::Perform([] { post(appEvent(8), false); });
        send<void>(application(), "run");
        std::fprintf(stderr, "%s | again:%zu\n", first.c_str(), heard.size());
        std::exit(0);
      },
      testing::ExitedWithCode(0), "stopped-after-event will-finish did-finish \\| again:0");
}

// Posting 1 and 2 at the end gives 1, 2; posting 3 at the start gives 3, 1, 2, the order in which
// the events must come out.
TEST_F(Application, PostedEventsQueueAtEitherEnd) {
  post(appEvent(1), false);
  post(appEvent(2), false);
  post(appEvent(3), true);
  std::vector<int> order;
  for (int i = 0; i < 3; i++) {
    // A date in the distant past means no waiting, so a missing event shows up as nil instead of
    // blocking the test. The last argument removes the event from the queue, which lets the next
    // pass see the following one.
    id ev = send(application(), "nextEventMatchingMask:untilDate:inMode:dequeue:", UINT64_MAX,
                 send(reinterpret_cast<id>(objc_getClass("NSDate")), "distantPast"), string(kDefaultMode),
                 static_cast<signed char>(1));
    ASSERT_NE(ev, nullptr);
    order.push_back(send<int16_t>(ev, "subtype"));
  }
  EXPECT_EQ(order, (std::vector<int>{3, 1, 2}));
}

TEST_F(Application, WaitingForAnEventEndsAtItsDateOnTheManualClock) {
  clock::SetMode(clock::Mode::Manual);
  double start = clock::Now();
  id ev = send(application(), "nextEventMatchingMask:untilDate:inMode:dequeue:", UINT64_MAX,
               send(reinterpret_cast<id>(objc_getClass("NSDate")), "dateWithTimeIntervalSinceNow:", 0.5),
               string(kDefaultMode), static_cast<signed char>(1));
  EXPECT_EQ(ev, nullptr);
  // The comparison can be exact because on the manual clock the wait itself moves the time: it
  // goes forward by the 0.5 seconds asked for, with no scheduling delay added.
  EXPECT_EQ(clock::Now() - start, 0.5);
}

TEST_F(Application, ModalSessionsEndByStopOrAbort) {
  id window = send(send(reinterpret_cast<id>(objc_getClass("NSWindow")), "alloc"), "init");
  struct Row {
    const char* ending;
    int64_t response;
  } rows[] = {{"abortModal", -1001}, {"stopModal", -1000}, {"stop:", -1000}};
  for (const Row& row : rows) {
    id seen = nullptr;
    // Queued before the session starts, since runModalForWindow: returns only after something has
    // ended it. The lambda therefore runs inside the session, while the locals it refers to still
    // exist.
    app::Perform([&] {
      seen = send(application(), "modalWindow");
      if (std::string(row.ending) == "stop:") {
        send<void>(application(), "stop:", static_cast<id>(nullptr));
      } else {
        send<void>(application(), row.ending);
      }
    });
    EXPECT_EQ(send<int64_t>(application(), "runModalForWindow:", window), row.response) << row.ending;
    EXPECT_EQ(seen, window) << row.ending;
    // The session must be gone before the next row starts its own with the same window.
    EXPECT_EQ(send(application(), "modalWindow"), nullptr) << row.ending;
  }
  releaseObj(window);
}

TEST_F(Application, TerminateAsksTheDelegateAndACancelKeepsItRunning) {
  launched();
  terminateAnswer = 0;
  app::Terminate();
  // After the cancelled terminate the loop still runs, so it needs its own way out: a stop and
  // then an event that lets the stop take effect.
  app::Perform([] {
    send<void>(application(), "stop:", static_cast<id>(nullptr));
    post(appEvent(9), false);
  });
  send<void>(application(), "run");
  // Comparing the whole log also proves that run did not repeat the launch messages, since
  // launched() had already used them up.
  EXPECT_EQ(heard, std::vector<std::string>{"should-terminate"});
  EXPECT_TRUE(world::Traced("terminate: answered 0"));

  // A terminate that goes ahead ends the process, as AppKit does.
  terminateAnswer = 1;
  // If run came back instead of ending the process, the child would reach the end of the block
  // without exiting and the check would fail.
  EXPECT_EXIT(
      {
        app::Terminate();
        send<void>(application(), "run");
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(Application, AppearanceChangesReachItsObservers) {
  launched();
  send<void>(application(), "addObserver:forKeyPath:options:context:", delegateObject(), string("effectiveAppearance"),
             uint64_t{1}, static_cast<void*>(nullptr));
  EXPECT_EQ(app::AppearanceObservers(), 1);
  app::SetAppearance(true);
  app::SetAppearance(true);  // no change, no word
  app::SetAppearance(false);
  // Queued after the appearance changes, so the loop gets to them before it is stopped.
  app::Perform([] {
    send<void>(application(), "stop:", static_cast<id>(nullptr));
    post(appEvent(9), false);
  });
  send<void>(application(), "run");
  EXPECT_EQ(heard, (std::vector<std::string>{"effectiveAppearance=NSAppearanceNameDarkAqua",
                                             "effectiveAppearance=NSAppearanceNameAqua"}));
  // The delegate is shared by the tests in this process, so an observation left in place would
  // write into the logs of later ones.
  send<void>(application(), "removeObserver:forKeyPath:", delegateObject(), string("effectiveAppearance"));
  EXPECT_EQ(app::AppearanceObservers(), 0);
}

}  // namespace
}  // namespace standin

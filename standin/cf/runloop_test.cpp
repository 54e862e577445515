/*
 * Drives the main run loop through its CF calls and checks which sources, observers and timers
 * run, in what order and at what clock reading. Three of the callbacks get a Tagged through their
 * context's info pointer and append to its Log, whose joined text is compared; the cross-thread
 * test fills an Inbox instead. These are locals of the test held by bare pointer, so the loop must
 * not turn between the end of a test body and the fixture's removal of the kept items.
 */
#include "standin/cf/runloop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "standin/cf/functions.h"
#include "standin/control/clock.h"
#include "standin/control/world.h"
#include "standin/foundation/foundation.h"

namespace standin {
namespace {

const void* mode(const char* name) { return string(name); }

// What callbacks saw, in order.
struct Log {
  std::mutex mu;
  std::vector<std::string> lines;
  void add(std::string l) {
    std::lock_guard lock(mu);
    lines.push_back(std::move(l));
  }
  std::string joined() {
    std::lock_guard lock(mu);
    std::string out;
    for (auto& l : lines) out += (out.empty() ? "" : " ") + l;
    return out;
  }
};

struct Tagged {
  Log* log;
  std::string tag;
  double start = 0;
};

void performTagged(void* info) {
  auto* t = static_cast<Tagged*>(info);
  t->log->add(t->tag);
}

void* newSource(Tagged* t, long order = 0) {
  CFSourceContext ctx{0, t, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &performTagged};
  return CFRunLoopSourceCreate(nullptr, order, &ctx);
}

class RunLoop : public testing::Test {
 protected:
  void SetUp() override {
    world::Reset(15);
    pool_ = objc_autoreleasePoolPush();
  }
  void TearDown() override {
    // Kept items are of mixed kinds, so each goes through all three removals; the reference from
    // its creation is given up only after the last.
    for (void* item : added_) CFRunLoopRemoveSource(CFRunLoopGetMain(), item, kCFRunLoopCommonModes);
    for (void* item : added_) {
      CFRunLoopRemoveObserver(CFRunLoopGetMain(), item, kCFRunLoopCommonModes);
      CFRunLoopRemoveTimer(CFRunLoopGetMain(), item, kCFRunLoopCommonModes);
      CFRelease(item);
    }
    objc_autoreleasePoolPop(pool_);
    clock::SetMode(clock::Mode::Realtime);
  }
  // Adds to the main run loop; removed and released after the test.
  void* keep(void* item) {
    // Only notes the item, and the reference it came with, for TearDown; the caller attaches it to
    // the loop.
    added_.push_back(item);
    return item;
  }

  std::vector<void*> added_;
  void* pool_ = nullptr;
};

TEST_F(RunLoop, ModesDecideWhichSourcesPerform) {
  Log log;
  Tagged inDefault{&log, "default"}, inCommon{&log, "common"}, inModal{&log, "modal"};
  void* a = keep(newSource(&inDefault, 1));
  void* b = keep(newSource(&inCommon, 2));
  void* c = keep(newSource(&inModal, 3));
  CFRunLoopAddSource(CFRunLoopGetMain(), a, kCFRunLoopDefaultMode);
  CFRunLoopAddSource(CFRunLoopGetMain(), b, kCFRunLoopCommonModes);
  CFRunLoopAddSource(CFRunLoopGetMain(), c, mode(kModalPanelMode));
  struct Row {
    const char* mode;
    const char* performed;
  } rows[] = {
      {kDefaultMode, "default common"},
      {kModalPanelMode, "common modal"},
      {kEventTrackingMode, "common"},
      {"SomeOtherMode", ""},
  };
  for (const Row& row : rows) {
    log.lines.clear();
    // Signals do not add up: c is left signalled by the first row, signalled again for the second,
    // and performs once there.
    for (void* s : {a, b, c}) CFRunLoopSourceSignal(s);
    // Zero seconds means one pass without waiting, and false lets that pass perform every ready
    // source, not just the first.
    CFRunLoopRunInMode(mode(row.mode), 0, false);
    EXPECT_EQ(log.joined(), row.performed) << row.mode;
  }
}

void observe(id, uint64_t activity, void* info) {
  auto* t = static_cast<Tagged*>(info);
  t->log->add(t->tag + (activity == kBeforeWaiting ? "" : "-exit"));
}

TEST_F(RunLoop, ObserversRunByOrderBeforeTheLoopWaits) {
  clock::SetMode(clock::Mode::Manual);
  long before = world::LiveObjects();
  Log log;
  Tagged o30{&log, "30"}, o10{&log, "10"}, o20{&log, "20"};
  std::vector<void*> made;
  // Created as 30, 10, 20, so the expected 10 20 30 can only come from sorting by order.
  for (auto [t, order] : {std::pair{&o30, 30}, std::pair{&o10, 10}, std::pair{&o20, 20}}) {
    CFPlainContext ctx{0, t, nullptr, nullptr, nullptr};
    made.push_back(CFRunLoopObserverCreate(nullptr, kBeforeWaiting | (order == 20 ? kExit : 0), true, order,
                                           &observe, &ctx));
    CFRunLoopAddObserver(CFRunLoopGetMain(), made.back(), kCFRunLoopCommonModes);
  }
  // Only the deadline is left to wait for: the observers run once before that wait, the manual
  // clock jumps one second and the run exits.
  CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1.0, false);
  EXPECT_EQ(log.joined(), "10 20 30 20-exit");
  // Released here, not through keep, because the live count is compared before TearDown runs.
  for (void* o : made) {
    CFRunLoopRemoveObserver(CFRunLoopGetMain(), o, kCFRunLoopCommonModes);
    CFRelease(o);
  }
  EXPECT_EQ(world::LiveObjects(), before) << "activities an observer does not watch keep no hold on it";
}

void fire(id, void* info) {
  auto* t = static_cast<Tagged*>(info);
  char at[32];
  std::snprintf(at, sizeof at, "@%g", clock::Now() - t->start);
  t->log->add(t->tag + at);
}

TEST_F(RunLoop, TimersFireByDateThenOrderAtTheirDueTime) {
  clock::SetMode(clock::Mode::Manual);
  double start = clock::Now();
  Log log;
  Tagged two{&log, "two", start}, oneLate{&log, "one-o9", start}, oneEarly{&log, "one-o1", start},
      every{&log, "every", start};
  // Times are offsets from start. An interval of 0 fires once; the timer at 0.5 with interval 1 is
  // due at 0.5, 1.5 and 2.5. Of the two due at 1, the one with order 9 is created first, so only
  // order can put one-o1 ahead.
  struct Timer {
    Tagged* tag;
    double at, interval;
    long order;
  } timers[] = {{&two, 2, 0, 5}, {&oneLate, 1, 0, 9}, {&oneEarly, 1, 0, 1}, {&every, 0.5, 1, 0}};
  for (const Timer& t : timers) {
    CFPlainContext ctx{0, t.tag, nullptr, nullptr, nullptr};
    void* timer = keep(CFRunLoopTimerCreate(nullptr, start + t.at, t.interval, 0, t.order, &fire, &ctx));
    CFRunLoopAddTimer(CFRunLoopGetMain(), timer, kCFRunLoopCommonModes);
  }
  // The deadline equals the repeating timer's third date, which must still fire before the run
  // times out.
  EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 2.5, false), kRunTimedOut);
  EXPECT_EQ(log.joined(), "every@0.5 one-o1@1 one-o9@1 every@1.5 two@2 every@2.5");
  EXPECT_EQ(clock::Now() - start, 2.5);
}

TEST_F(RunLoop, ManualClockMovesOnlyWhenTheLoopWouldWait) {
  clock::SetMode(clock::Mode::Manual);
  double start = clock::Now();
  clock::Advance(3);
  EXPECT_EQ(clock::Now() - start, 3);
  EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 10, false), kRunTimedOut);
  EXPECT_EQ(clock::Now() - start, 13);

  // With no deadline the wait lasts until another thread signals, and the
  // clock stays where it was.
  Log log;
  Tagged posted{&log, "posted"};
  void* source = keep(newSource(&posted));
  CFRunLoopAddSource(CFRunLoopGetMain(), source, kCFRunLoopDefaultMode);
  // The signal may land before or after the loop starts to wait. Signalling only marks the source;
  // the wake-up is what ends a wait already begun.
  std::thread poster([&] {
    CFRunLoopSourceSignal(source);
    CFRunLoopWakeUp(CFRunLoopGetMain());
  });
  EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1e12, true), kRunHandledSource);
  poster.join();
  EXPECT_EQ(log.joined(), "posted");
  EXPECT_EQ(clock::Now() - start, 13);
}

struct Inbox {
  std::mutex mu;
  std::vector<std::pair<int, int>> posted;  // (thread, sequence)
  std::vector<std::pair<int, int>> taken;
};

// Takes everything posted so far, because several signals may collapse into one perform.
void drainInbox(void* info) {
  auto* in = static_cast<Inbox*>(info);
  std::lock_guard lock(in->mu);
  in->taken.insert(in->taken.end(), in->posted.begin(), in->posted.end());
  in->posted.clear();
}

TEST_F(RunLoop, SignalsFromOtherThreadsWakeTheMainLoop) {
  Inbox inbox;
  CFSourceContext ctx{0, &inbox, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &drainInbox};
  void* source = keep(CFRunLoopSourceCreate(nullptr, 0, &ctx));
  CFRunLoopAddSource(CFRunLoopGetMain(), source, kCFRunLoopCommonModes);
  constexpr int kThreads = 3;
  constexpr int kEach = 200;
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; t++) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kEach; i++) {
        {
          std::lock_guard lock(inbox.mu);
          inbox.posted.push_back({t, i});
        }
        CFRunLoopSourceSignal(source);
        CFRunLoopWakeUp(CFRunLoopGetMain());
      }
    });
  }
  auto takenCount = [&] {
    std::lock_guard lock(inbox.mu);
    return inbox.taken.size();
  };
  for (int turns = 0; turns < 10000 && takenCount() < kThreads * kEach; turns++) {
    CFRunLoopRunInMode(mode(kModalPanelMode), 0.05, true);
  }
  // Joined before the ASSERT, which returns on failure: destroying a joinable thread ends the
  // process.
  for (auto& p : posters) p.join();
  ASSERT_EQ(takenCount(), size_t{kThreads * kEach});
  std::vector<int> next(kThreads, 0);
  // The threads may interleave freely, but the numbers of each must come out as 0, 1, 2 and so on
  // up to 199.
  for (auto [t, i] : inbox.taken) EXPECT_EQ(i, next[t]++) << "thread " << t;
}

}  // namespace
}  // namespace standin

/*
 * Builds small trees of contexts, ends them by cancel function or deadline, and checks what other
 * contexts in the tree then report. State is read straight after a cancel where the effect must be
 * synchronous, while results that depend on a timer or another task are awaited with kBound.
 * Checks that something does not happen wait only kBrief, because a passing run uses up that whole
 * time. Timed contexts are cancelled once their errors have been read, since an earlier cancel
 * could decide the error instead of the deadline.
 */
#include "base/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/task.h"
#include "base/testing_waits.h"

namespace base {
namespace {

using testwait::kBound;
using testwait::kBrief;

TEST(ContextTest, CancelReachesEveryDescendantButNotDetachedOnes) {
  static const ContextKey<int> kKey{"k"};
  // The chain is root, child, valued, grandchild, timed, with detached branching off child and
  // underDetached below it. Cancellation therefore has to pass through a value context and a
  // deadline context, and has to stop at detached.
  auto [root, cancelRoot] = WithCancel(Background());
  auto [child, cancelChild] = WithCancel(root);
  Context valued = WithValue(child, kKey, 1);
  auto [grandchild, cancelGrandchild] = WithCancel(valued);
  auto [timed, cancelTimed] = WithTimeout(grandchild, Hour);
  Context detached = WithoutCancel(child);
  auto [underDetached, cancelUnderDetached] = WithCancel(detached);

  // No other cancel function runs before the checks, so a row below root that has ended can only
  // have been reached from root.
  cancelRoot();

  struct Row {
    const char* name;
    Context ctx;
    bool ended;
  };
  const Row rows[] = {
      {"root", root, true},
      {"child", child, true},
      {"value under child", valued, true},
      {"grandchild through a value", grandchild, true},
      {"deadline under grandchild", timed, true},
      {"without cancel", detached, false},
      {"under without cancel", underDetached, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Cancelling is synchronous for descendants: no wait needed.
    EXPECT_EQ(row.ctx.Done().Closed(), row.ended);
    if (row.ended) {
      EXPECT_TRUE(Is(row.ctx.Err(), Canceled));
      EXPECT_TRUE(row.ctx.Done().WaitFor(kBound));
    } else {
      EXPECT_TRUE(row.ctx.Err().ok());
    }
  }
  // For the contexts below root that have already ended these are repeat calls; underDetached is
  // still running and ends only here.
  for (auto& cancel : {cancelChild, cancelGrandchild, cancelTimed, cancelUnderDetached}) cancel();
}

TEST(ContextTest, CancellingAChildLeavesItsParentRunning) {
  auto [parent, cancelParent] = WithCancel(Background());
  auto [child, cancelChild] = WithCancel(parent);
  cancelChild();
  EXPECT_TRUE(Is(child.Err(), Canceled));
  EXPECT_TRUE(parent.Err().ok());
  EXPECT_FALSE(parent.Done().WaitFor(kBrief));
  cancelParent();
}

TEST(ContextTest, ErrorsNameHowTheContextEnded) {
  struct Row {
    const char* name;
    std::function<Context()> make;  // returns an ended context
    Error want;
    const char* text;
  };
  // Holds the cancel functions of timed contexts until the rows have been checked. Calling one
  // inside make() could end its context with Canceled before the deadline is seen to pass.
  auto keep = std::make_shared<std::vector<CancelFunc>>();
  const Row rows[] = {
      {"cancelled",
       [&] {
         auto [ctx, cancel] = WithCancel(Background());
         cancel();
         return ctx;
       },
       Canceled, "context canceled"},
      {"time-out passed",
       [&] {
         auto [ctx, cancel] = WithTimeout(Background(), Millisecond);
         keep->push_back(cancel);
         ctx.Done().WaitFor(kBound);
         return ctx;
       },
       DeadlineExceeded, "context deadline exceeded"},
      {"deadline already past",
       [&] {
         // No wait follows, unlike in the time-out rows: the Closed() check after make() requires
         // a context with a past deadline to be ended already when WithDeadline returns.
         auto [ctx, cancel] = WithDeadline(Background(), std::chrono::steady_clock::now() - std::chrono::seconds(1));
         keep->push_back(cancel);
         return ctx;
       },
       DeadlineExceeded, "context deadline exceeded"},
      {"wall-clock deadline already past",
       [&] {
         auto [ctx, cancel] = WithDeadline(Background(), Now().Add(-Second));
         keep->push_back(cancel);
         return ctx;
       },
       DeadlineExceeded, "context deadline exceeded"},
      {"child of a timed-out parent",
       [&] {
         auto [parent, cancelParent] = WithTimeout(Background(), Millisecond);
         // This context has no time-out of its own, so DeadlineExceeded can only come down from
         // the parent; a child that reported Canceled here would hide the real cause.
         auto [ctx, cancel] = WithCancel(parent);
         keep->push_back(cancelParent);
         keep->push_back(cancel);
         ctx.Done().WaitFor(kBound);
         return ctx;
       },
       DeadlineExceeded, "context deadline exceeded"},
      {"cancel after the deadline keeps the first error",
       [&] {
         auto [ctx, cancel] = WithTimeout(Background(), Millisecond);
         // The wait must come before cancel(), so that the deadline is certain to have ended the
         // context first and the later call has an error it could wrongly overwrite.
         ctx.Done().WaitFor(kBound);
         cancel();
         return ctx;
       },
       DeadlineExceeded, "context deadline exceeded"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Context ctx = row.make();
    ASSERT_TRUE(ctx.Done().Closed());
    EXPECT_TRUE(Is(ctx.Err(), row.want));
    EXPECT_EQ(ctx.Err().Text(), row.text);
  }
  for (auto& cancel : *keep) cancel();
}

TEST(ContextTest, DeadlineIsTheEarlierOfOwnAndInherited) {
  using std::chrono::steady_clock;
  auto [parent, cancelParent] = WithTimeout(Background(), Hour);
  auto parentDeadline = parent.Deadline();
  ASSERT_TRUE(parentDeadline.has_value());

  // The parent ends about one hour from now. Asking for two hours is cut back to the parent's time
  // point, while asking for one minute keeps the minute.
  auto [later, cancelLater] = WithTimeout(parent, 2 * Hour);
  auto [sooner, cancelSooner] = WithTimeout(parent, Minute);
  auto [plain, cancelPlain] = WithCancel(parent);

  // Exact equality is possible because the inherited time point is handed down unchanged. The
  // deadline of sooner counts from an instant the test never sees, so that one is only compared
  // for order.
  EXPECT_EQ(later.Deadline(), parentDeadline);
  ASSERT_TRUE(sooner.Deadline().has_value());
  EXPECT_LT(*sooner.Deadline(), *parentDeadline);
  EXPECT_EQ(plain.Deadline(), parentDeadline);
  static const ContextKey<int> kKey{"k"};
  EXPECT_EQ(WithValue(parent, kKey, 1).Deadline(), parentDeadline);
  // Leaving the parent's cancellation behind also drops its deadline, although its values stay
  // visible.
  EXPECT_EQ(WithoutCancel(parent).Deadline(), std::nullopt);
  EXPECT_EQ(Background().Deadline(), std::nullopt);
  for (auto& cancel : {cancelParent, cancelLater, cancelSooner, cancelPlain}) cancel();
}

TEST(ContextTest, ABackgroundContextNeverEnds) {
  for (const Context& ctx : {Background(), TODO(), Context()}) {
    EXPECT_TRUE(ctx.Err().ok());
    EXPECT_FALSE(ctx.Done().Closed());
    EXPECT_FALSE(ctx.Done().WaitFor(kBrief));
  }
}

TEST(ContextTest, ValuesAreFoundByKeyIdentityNearestFirst) {
  // Two keys share a name and a type, so only their addresses tell them apart. They are static so
  // that these addresses stay valid and distinct for as long as a context refers to them.
  static const ContextKey<int> kNumber{"same name"};
  static const ContextKey<int> kOtherNumber{"same name"};
  static const ContextKey<std::string> kText{"text"};
  Context a = WithValue(Background(), kNumber, 1);
  auto [b, cancel] = WithCancel(a);
  Context c = WithValue(b, kText, "x");
  // From d upwards the chain holds number 2, the text, a cancel context and number 1. A lookup of
  // kNumber from d stops at 2, while one from c climbs to 1.
  Context d = WithValue(c, kNumber, 2);

  EXPECT_EQ(a.Value(kNumber), 1);
  EXPECT_EQ(c.Value(kNumber), 1);  // through a cancel context
  EXPECT_EQ(d.Value(kNumber), 2);  // the nearest wins
  EXPECT_EQ(d.Value(kText), "x");
  EXPECT_EQ(a.Value(kText), std::nullopt);
  EXPECT_EQ(d.Value(kOtherNumber), std::nullopt);
  EXPECT_EQ(WithoutCancel(d).Value(kNumber), 2);
  cancel();
  EXPECT_EQ(d.Value(kNumber), 2);  // values outlive cancellation
}

TEST(ContextTest, EndedChildrenLeaveTheirParent) {
  auto [parent, cancelParent] = WithCancel(Background());
  // The parent keeps running through the loop, so a count of zero afterwards means that each child
  // removed itself when it was cancelled.
  for (int i = 0; i < 1000; i++) {
    auto [child, cancel] = WithCancel(parent);
    cancel();
  }
  EXPECT_EQ(detail::contextChildren(parent), 0u);

  // This child ends by its deadline with cancelTimed not yet called. The count is read right after
  // the wait, so detaching has to be complete by the time a waiter sees Done() closed.
  auto [timed, cancelTimed] = WithTimeout(parent, Millisecond);
  ASSERT_TRUE(timed.Done().WaitFor(kBound));
  EXPECT_EQ(detail::contextChildren(parent), 0u);

  static const ContextKey<int> kKey{"k"};
  // The direct parent here is a value context, yet the child must be counted on the cancellable
  // context above it; otherwise cancelParent() would not reach it.
  auto [running, cancelRunning] = WithCancel(WithValue(parent, kKey, 1));
  EXPECT_EQ(detail::contextChildren(parent), 1u);
  cancelParent();
  EXPECT_TRUE(running.Done().Closed());
  EXPECT_EQ(detail::contextChildren(parent), 0u);
  cancelTimed();
  cancelRunning();
}

TEST(ContextTest, CancelIsIdempotentFromManyTasks) {
  auto [ctx, cancel] = WithCancel(Background());
  std::atomic<int> runs{0};
  WaitGroup ran;
  // Added before AfterFunc so that the wait below cannot find the count at zero before fn has run.
  ran.Add(1);
  AfterFunc(ctx, [&] {
    // Counted before Done(), so that the test reads the finished count once its wait returns.
    runs++;
    ran.Done();
  });
  WaitGroup cancellers;
  // Eight tasks race to end the same context, and one more call follows after it has ended; fn
  // must still run once.
  for (int i = 0; i < 8; i++) cancellers.Go([cancel] { cancel(); });
  ASSERT_TRUE(cancellers.WaitFor(kBound));
  cancel();
  ASSERT_TRUE(ran.WaitFor(kBound));
  EXPECT_EQ(runs.load(), 1);
  EXPECT_TRUE(Is(ctx.Err(), Canceled));
}

// fn of AfterFunc must run on a new task, never inside cancel or AfterFunc:
// here it blocks until the caller has returned, which it could not if it ran
// on the caller's own stack.
TEST(ContextTest, AfterFuncRunsOnANewTaskEvenWhenAlreadyEnded) {
  for (bool endFirst : {false, true}) {
    SCOPED_TRACE(endFirst ? "already ended" : "ended later");
    auto [ctx, cancel] = WithCancel(Background());
    // With endFirst set, AfterFunc meets a context that has already ended, and the cancel()
    // further down is merely a repeat call.
    if (endFirst) cancel();
    Signal callerReturned;
    Chan<std::thread::id> ranOn(1);
    std::atomic<bool> sawReturn{false};
    // The signal and the channel are captured by copy; only sawReturn is shared by reference, so
    // the test has to wait for fn before that variable goes away.
    AfterFunc(ctx, [=, &sawReturn] {
      sawReturn = callerReturned.WaitFor(kBound);
      ranOn.Send(std::this_thread::get_id());
    });
    cancel();
    callerReturned.Notify();
    std::optional<std::thread::id> id;
    // Allows twice kBound because fn may itself spend up to kBound waiting for the signal. A
    // failed wait is then reported through sawReturn rather than as a time-out here.
    ASSERT_EQ(Select({Recv(ranOn, &id), After(2 * kBound)}), 0);
    EXPECT_NE(*id, std::this_thread::get_id());
    EXPECT_TRUE(sawReturn);
  }
}

TEST(ContextTest, AfterFuncStopReportsWhetherItKeptFnFromStarting) {
  struct Row {
    const char* name;
    bool stopBeforeEnd;
    bool neverEnds;
    bool wantFirstStop;
    bool wantRun;
  };
  const Row rows[] = {
      {"stopped before the end", true, false, true, false},
      {"stopped after fn started", false, false, false, true},
      {"on a context that never ends", true, true, true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto [cancellable, cancel] = WithCancel(Background());
    // On the background context fn has nothing to wait for, so cancel() below ends an unrelated
    // context and must not start it.
    Context ctx = row.neverEnds ? Background() : cancellable;
    Signal ran;
    auto stop = AfterFunc(ctx, [ran] { ran.Notify(); });
    bool first;
    if (row.stopBeforeEnd) {
      first = stop();
      cancel();
    } else {
      cancel();
      // Without this wait stop() could still win the race against the new task and return true. It
      // also consumes the one notification, which the TryConsume() check below relies on.
      ASSERT_TRUE(ran.WaitFor(kBound));
      first = stop();
    }
    EXPECT_EQ(first, row.wantFirstStop);
    // A second stop() returns false in each row: either fn has started or the first call has
    // already stopped it.
    EXPECT_FALSE(stop());
    if (row.wantRun) {
      EXPECT_FALSE(ran.TryConsume());  // ran exactly once, consumed above
    } else {
      EXPECT_FALSE(ran.WaitFor(kBrief));
    }
  }
}

TEST(ContextTest, SleepEndsEarlyWithTheContext) {
  auto [ctx, cancel] = WithCancel(Background());
  Chan<Error> result(1);
  Go([ctx, result] { result.Send(Sleep(ctx, Hour)); });
  // This may happen before or after the task enters Sleep; both orders must give Canceled long
  // before the hour is over.
  cancel();
  std::optional<Error> err;
  ASSERT_EQ(Select({Recv(result, &err), After(kBound)}), 0);
  EXPECT_TRUE(Is(*err, Canceled));

  // The context's state takes precedence over the duration: even a zero sleep reports the error,
  // whereas on a running context a negative one returns success.
  EXPECT_TRUE(Is(Sleep(ctx, Duration()), Canceled));  // ended before it starts
  EXPECT_TRUE(Sleep(Background(), Millisecond).ok());
  EXPECT_TRUE(Sleep(Background(), -Second).ok());
}

}  // namespace
}  // namespace base

/*
 * Exercises channels, signals and Select through their public handles, using real tasks wherever
 * something has to block. Tasks mostly capture handles by value, because copies share one channel;
 * results captured by reference are read only after a channel or a WaitGroup shows that the
 * writing is over. Tests whose outcome depends on scheduling accept either order, and those that
 * depend on the random pick repeat many trials. kBound limits waits that should succeed, while
 * kBrief is how long a test watches for something that must not happen.
 */
#include "base/chan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <numeric>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/task.h"
#include "base/testing_waits.h"

namespace base {
namespace {

using testwait::kBound;
using testwait::kBrief;

TEST(ChanTest, BufferHoldsUpToCapacityInOrder) {
  for (size_t cap : {0, 1, 3}) {
    SCOPED_TRACE(cap);
    Chan<int> ch(cap);
    // With capacity 3 the sends of 0, 1 and 2 succeed and the fourth is refused, so sent ends at
    // 3. With capacity 0 even the first is refused, as no receiver waits. The limit of 10 ends the
    // loop should TrySend never refuse.
    size_t sent = 0;
    while (sent < 10 && ch.TrySend(static_cast<int>(sent))) sent++;
    EXPECT_EQ(sent, cap);
    EXPECT_EQ(ch.Len(), cap);
    for (size_t i = 0; i < cap; i++) EXPECT_EQ(ch.TryRecv(), static_cast<int>(i));
    EXPECT_EQ(ch.TryRecv(), std::nullopt);
  }
}

TEST(ChanTest, CloseDrainsBufferedValuesThenGivesNullopt) {
  Chan<std::string> ch(3);
  ch.Send("a");
  ch.Send("b");
  ch.Close();
  EXPECT_EQ(ch.Recv(), "a");
  EXPECT_EQ(ch.TryRecv(), "b");
  // On an open, empty channel Recv would block. Two calls in a row show that the closed state
  // lasts and is not used up by one receiver.
  EXPECT_EQ(ch.Recv(), std::nullopt);
  EXPECT_EQ(ch.Recv(), std::nullopt);
  EXPECT_EQ(ch.Len(), 0u);
}

TEST(ChanTest, CloseWakesEveryBlockedReceiver) {
  Chan<int> ch;
  // Room for all three results lets each task finish even if a failed ASSERT ends the test early.
  Chan<bool> gotNullopt(3);
  for (int i = 0; i < 3; i++) {
    Go([ch, gotNullopt] { gotNullopt.Send(!ch.Recv().has_value()); });
  }
  // Nothing makes the tasks reach Recv before this line; one that comes later finds the channel
  // closed and must report nullopt just the same.
  ch.Close();
  for (int i = 0; i < 3; i++) {
    std::optional<bool> v;
    ASSERT_EQ(Select({Recv(gotNullopt, &v), After(kBound)}), 0);
    EXPECT_EQ(v, true);
  }
}

TEST(ChanTest, MisuseOfAClosedChannelPanics) {
  struct Row {
    const char* name;
    std::function<void(const Chan<int>&)> op;
    const char* message;
  };
  // In the select row Default must not hide the misuse: a send on a closed channel has to panic
  // rather than count as not ready.
  const Row rows[] = {
      {"Send", [](const Chan<int>& ch) { ch.Send(1); }, "send on closed channel"},
      {"TrySend", [](const Chan<int>& ch) { ch.TrySend(1); }, "send on closed channel"},
      {"Select send", [](const Chan<int>& ch) { Select({Send(ch, 1), Default()}); },
       "send on closed channel"},
      {"Close", [](const Chan<int>& ch) { ch.Close(); }, "close of closed channel"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Capacity 1 leaves room for a value, so the sends can fail only because of the close, not for
    // want of a receiver.
    Chan<int> ch(1);
    ch.Close();
    try {
      row.op(ch);
      ADD_FAILURE() << "no panic";
    } catch (const PanicError& e) {
      EXPECT_EQ(e.message(), row.message);
    }
  }
}

TEST(ChanTest, SenderBlockedWhenTheChannelClosesPanics) {
  Chan<int> ch;
  // Whether Close comes before or during the Send, the Send must panic.
  Go([ch] { ch.Close(); });
  EXPECT_THROW(ch.Send(1), PanicError);
}

TEST(ChanTest, UnbufferedSendWaitsForAReceiver) {
  Chan<int> ch;
  Signal sent;
  Go([ch, sent] {
    ch.Send(7);
    sent.Notify();
  });
  // The Send cannot finish before the Recv below, so a task that is slow to start cannot make this
  // check fail.
  EXPECT_FALSE(sent.WaitFor(kBrief));
  EXPECT_EQ(ch.Recv(), 7);
  EXPECT_TRUE(sent.WaitFor(kBound));
}

TEST(ChanTest, ManyProducersAndConsumersLoseAndRepeatNothing) {
  constexpr int kProducers = 4, kConsumers = 4, kEach = 2000;
  for (size_t cap : {0, 1, 16}) {
    SCOPED_TRACE(cap);
    Chan<int> ch(cap);
    std::mutex mu;
    std::vector<int> got;
    WaitGroup producers, consumers;
    for (int p = 0; p < kProducers; p++) {
      producers.Go([ch, p] {
        // Producer p sends p * 2000 up to p * 2000 + 1999, so the ranges do not overlap and
        // together cover 0 to 7999. A lost or repeated value therefore shows in the sorted
        // comparison.
        for (int i = 0; i < kEach; i++) ch.Send(p * kEach + i);
      });
    }
    for (int c = 0; c < kConsumers; c++) {
      consumers.Go([ch, &mu, &got] {
        std::vector<int> mine;
        while (auto v = ch.Recv()) mine.push_back(*v);
        std::lock_guard lk(mu);
        got.insert(got.end(), mine.begin(), mine.end());
      });
    }
    ASSERT_TRUE(producers.WaitFor(6 * kBound));
    // Close must wait for the producers, since a Send after it would panic. It is also what ends
    // the consumers' loops; once they have finished, got is read without mu.
    ch.Close();
    ASSERT_TRUE(consumers.WaitFor(kBound));
    std::sort(got.begin(), got.end());
    std::vector<int> want(kProducers * kEach);
    std::iota(want.begin(), want.end(), 0);
    EXPECT_EQ(got, want);
  }
}

TEST(SignalTest, NotificationsWhilePendingCollapseIntoOne) {
  Signal s;
  s.Notify();
  s.Notify();
  s.Notify();
  EXPECT_TRUE(s.TryConsume());
  EXPECT_FALSE(s.TryConsume());
  EXPECT_FALSE(s.WaitFor(kBrief));
}

TEST(SignalTest, NotifyWakesAWaiter) {
  Signal s, woke;
  Go([s, woke] {
    s.Wait();
    woke.Notify();
  });
  // If this runs before the task reaches Wait, the notification stays pending and Wait takes it at
  // once, so neither order loses the wake-up.
  s.Notify();
  EXPECT_TRUE(woke.WaitFor(kBound));
}

TEST(SelectTest, OfASignalAndAnEndedContextOnlyTheChosenOneIsConsumed) {
  int chose[2] = {0, 0};
  for (int trial = 0; trial < 200; trial++) {
    Signal s;
    s.Notify();
    auto [ctx, cancel] = WithCancel(Background());
    cancel();
    int i = Select({Recv(s), Recv(ctx.Done())});
    ASSERT_TRUE(i == 0 || i == 1);
    chose[i]++;
    // The signal is gone exactly when its case was chosen.
    EXPECT_EQ(s.TryConsume(), i == 1);
    EXPECT_TRUE(ctx.Done().Closed());
  }
  // With an even pick, the chance that one of the cases is never chosen in 200 trials is 2 *
  // 2^-200.
  EXPECT_GT(chose[0], 0);
  EXPECT_GT(chose[1], 0);
}

TEST(SelectTest, ChoosesAmongReadyCasesAtRandom) {
  Chan<int> a(1), b(1);
  Signal s;
  int chose[3] = {0, 0, 0};
  for (int trial = 0; trial < 300; trial++) {
    // Only the channel drained by the previous trial accepts a new value; a full one refuses it.
    // Each trial thus starts with one value in a, one in b and one pending notification.
    a.TrySend(1);
    b.TrySend(2);
    s.Notify();
    std::optional<int> va, vb;
    int i = Select({Recv(a, &va), Recv(b, &vb), Recv(s)});
    ASSERT_GE(i, 0);
    ASSERT_LT(i, 3);
    chose[i]++;
    // The losing receives consumed nothing and wrote nothing.
    EXPECT_EQ(va.has_value(), i == 0);
    EXPECT_EQ(vb.has_value(), i == 1);
    EXPECT_EQ(a.Len(), i == 0 ? 0u : 1u);
    EXPECT_EQ(b.Len(), i == 1 ? 0u : 1u);
  }
  for (int n : chose) EXPECT_GT(n, 0);
}

TEST(SelectTest, SendAndReceiveCasesTakeEffectOnlyWhenChosen) {
  struct Row {
    const char* name;
    size_t outCap;     // room for the send case when > 0
    bool inHasValue;   // the receive case is ready
    bool withDefault;
    std::vector<int> allowed;
  };
  const Row rows[] = {
      {"only the send is ready", 1, false, false, {0}},
      {"only the receive is ready", 0, true, false, {1}},
      {"both are ready", 1, true, false, {0, 1}},
      {"neither is ready", 0, false, true, {2}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (int trial = 0; trial < 50; trial++) {
      // With outCap 0 nobody receives from out, so its send case cannot become ready.
      Chan<int> out(row.outCap), in(1);
      if (row.inHasValue) in.Send(9);
      std::optional<int> got;
      std::vector<Case> cases = {Send(out, 5), Recv(in, &got)};
      if (row.withDefault) cases.push_back(Default());
      int i = Select(cases);
      ASSERT_NE(std::find(row.allowed.begin(), row.allowed.end(), i), row.allowed.end()) << i;
      EXPECT_EQ(out.TryRecv(), i == 0 ? std::optional<int>(5) : std::nullopt);
      EXPECT_EQ(got, i == 1 ? std::optional<int>(9) : std::nullopt);
      EXPECT_EQ(in.Len(), row.inHasValue && i != 1 ? 1u : 0u);
    }
  }
}

TEST(SelectTest, BlockedSelectTakesOneOfTwoSendersAndLeavesTheOtherWaiting) {
  for (int trial = 0; trial < 50; trial++) {
    Chan<int> a, b;
    Chan<int> which(1);
    std::optional<int> va, vb;
    // The select writes va or vb before which.Send, and the test reads them only after receiving
    // from which, so the accesses are ordered.
    Go([=, &va, &vb] { which.Send(Select({Recv(a, &va), Recv(b, &vb)})); });
    WaitGroup senders;
    senders.Go([a] { a.Send(1); });
    senders.Go([b] { b.Send(2); });
    std::optional<int> i;
    ASSERT_EQ(Select({Recv(which, &i), After(kBound)}), 0);
    // The sender that lost is still blocked: its value is still there to take.
    std::optional<int> rest;
    if (*i == 0) {
      EXPECT_EQ(va, 1);
      EXPECT_EQ(vb, std::nullopt);
      ASSERT_EQ(Select({Recv(b, &rest), After(kBound)}), 0);
      EXPECT_EQ(rest, 2);
    } else {
      EXPECT_EQ(vb, 2);
      EXPECT_EQ(va, std::nullopt);
      ASSERT_EQ(Select({Recv(a, &rest), After(kBound)}), 0);
      EXPECT_EQ(rest, 1);
    }
    EXPECT_TRUE(senders.WaitFor(kBound));
  }
}

TEST(SelectTest, BlockedSendCaseDeliversToALateReceiver) {
  Chan<int> out, in;
  Chan<int> which(1);
  // Nobody sends on in while this select waits, so only the send case can complete it and which
  // must deliver 0.
  Go([=] { which.Send(Select({Send(out, 5), Recv(in)})); });
  std::optional<int> got;
  ASSERT_EQ(Select({Recv(out, &got), After(kBound)}), 0);
  EXPECT_EQ(got, 5);
  EXPECT_EQ(which.Recv(), 0);
  // An unbuffered TrySend succeeds only if a receiver is waiting, so success here would mean that
  // the losing receive case was still queued.
  EXPECT_FALSE(in.TrySend(1));  // the select no longer waits on in
}

TEST(SelectTest, WaitsForTheFirstReadyCase) {
  struct Row {
    const char* name;
    std::function<int()> select;
    int want;
  };
  Chan<int> empty;
  Chan<int> closed;
  closed.Close();
  // The row with Default listed first shows that its position gives it no priority: the closed
  // channel at index 1 wins.
  const Row rows[] = {
      {"time-out when nothing is ready", [&] { return Select({Recv(empty), After(Millisecond)}); }, 1},
      {"default when nothing is ready", [&] { return Select({Recv(empty), Default()}); }, 1},
      {"a ready case beats default", [&] { return Select({Default(), Recv(closed)}); }, 1},
      {"the earliest of two time-outs",
       [&] { return Select({After(kBound), Recv(empty), After(Millisecond)}); }, 2},
      {"a never-ending context only times out",
       [&] { return Select({Recv(Background().Done()), After(Millisecond)}); }, 1},
      {"a closed channel is ready", [&] { return Select({Recv(closed), After(kBound)}); }, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.select(), row.want);
  }
}

TEST(SelectTest, ReceiveFromAClosedChannelResetsTheOutput) {
  Chan<int> ch;
  ch.Close();
  // Starting with a value proves that the receive clears the output instead of leaving it alone.
  std::optional<int> out = 3;
  EXPECT_EQ(Select({Recv(ch, &out)}), 0);
  EXPECT_EQ(out, std::nullopt);
}

}  // namespace
}  // namespace base

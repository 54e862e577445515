/*
 * Tests of page channels, from a page's messages to what a bound method sees and what the page
 * gets back. The fixture binds one streaming service per process, makes a window on a fake host
 * and commits a navigation. Each of its tests then posts JSON as the page would and reads the
 * answer from the batches the fake collected. The streaming method leaves its result in a global
 * record, which tests read once it has finished. The last two tests need no window: they check
 * binding and an unattached channel.
 */
#include "qelo/channel.h"

#include <gtest/gtest.h>

#include <atomic>

#include "base/strings.h"
#include "base/task.h"
#include "qelo/channel_internal.h"
#include "qelo/loop.h"
#include "qelo/service.h"
#include "qelo/window_harness_test.h"

namespace chantest {

struct Outcome {
  std::string sendErr;
  bool ctxEnded = false;
  int sent = 0;
};

// What the last call of the streamer saw, read by the tests.
struct Seen {
  // Count blocks in Send while the test goes on turning the loop, so the two run on different
  // threads and share the outcome under this lock.
  std::mutex mu;
  Outcome last;
  void set(Outcome o) {
    std::lock_guard lock(mu);
    last = std::move(o);
  }
  Outcome get() {
    std::lock_guard lock(mu);
    return last;
  }
};
Seen seen;

struct Streamer {
  // Sends 1..n, stopping at the first failure.
  void Count(const base::Context& ctx, qelo::Channel<int>& out, int n) {
    // Filled locally and published once at the end, so a reader gets either the blank outcome or a
    // finished one.
    Outcome o;
    for (int i = 1; i <= n; ++i) {
      if (base::Error err = out.Send(i)) {
        o.sendErr = err.Text();
        break;
      }
      // Set after Send succeeds, so a refused value is not counted: if value 257 fails, sent stays
      // 256.
      o.sent = i;
    }
    // Read after the loop: channel::close cancels the call before it marks a page-closed channel
    // closed, so a sender that fails for that reason already finds its context ended.
    o.ctxEnded = static_cast<bool>(ctx.Err());
    seen.set(o);
  }
  // Sends one value on each channel and returns with both open.
  void Two(qelo::Channel<std::string>& a, qelo::Channel<std::string>& b) {
    (void)a.Send("a");
    (void)b.Send("b");
  }
  // Closes the channel itself, then tries once more.
  std::string CloseFirst(qelo::Channel<int>& out) {
    out.Close();
    return out.Send(1).Text();
  }
};

struct HoldsChannels {
  std::vector<qelo::Channel<int>> Streams;
};
QELO_RECORD(HoldsChannels, (Streams, ""));
// The same vector as in HoldsChannels under a lower-case name, which makes the field unexported,
// so Bind accepts it.
struct HidesChannels {
  int Visible = 0;
  std::vector<qelo::Channel<int>> streams;
};
QELO_RECORD(HidesChannels, (Visible, ""), (streams, ""));

struct BadReceiver {
  void Take(HoldsChannels) {}
};
struct NestedChannel {
  void Take(qelo::Channel<qelo::Channel<int>>&) {}
};
struct FineReceiver {
  void Take(HidesChannels) {}
};

}  // namespace chantest
QELO_SERVICE(chantest::Streamer, Count, Two, CloseFirst);
QELO_SERVICE(chantest::BadReceiver, Take);
QELO_SERVICE(chantest::NestedChannel, Take);
QELO_SERVICE(chantest::FineReceiver, Take);

namespace qelo {
namespace {

using wintest::WindowTest;

// Binds the streaming service once per process, whichever test comes first.
base::Error bindStreamer() {
  // Both statics live as long as the process, so Bind gets a pointer that stays valid and later
  // calls return the first result.
  static chantest::Streamer streamer;
  static base::Error bound = Bind(&streamer);
  return bound;
}

class ChannelTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    base::Error bound = bindStreamer();
    ASSERT_FALSE(bound) << bound.Text();
    // The record is global and outlives a test. A leftover error would end the navigation test's
    // wait at once.
    chantest::seen.set({});
    w_ = make();
    fakeOf(w_)->handler->NavigationCommitted("qelo://localhost/");
  }
  void post(const std::string& text) { fakeOf(w_)->handler->Message(windowAccess::secret(*w_) + text); }
  // Every message the page got so far, in order.
  std::vector<std::string> messages() {
    // Each batch loses its outer characters, is cut at "},{" and gets the lost braces back:
    // {"x":1},{"y":2} splits into {"x":1 and "y":2}, then the first regains its closing brace and
    // the second its opening one. A value containing "},{" would be cut too, so tests must not
    // send one.
    std::vector<std::string> out;
    for (std::string batch : fakeOf(w_)->batches) {
      batch = batch.substr(1, batch.size() - 2);
      std::vector<std::string> parts = base::Split(batch, "},{");
      for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) parts[i].insert(0, "{");
        if (i + 1 < parts.size()) parts[i].push_back('}');
        out.push_back(parts[i]);
      }
    }
    return out;
  }
  size_t countOf(std::string_view prefix) {
    size_t n = 0;
    for (const std::string& m : messages()) n += m.starts_with(prefix);
    return n;
  }
  bool replied() { return countOf("{\"t\":\"reply\"") > 0; }
  // Value messages of channel 1, with or without a request to acknowledge.
  size_t values() {
    // The prefixes cannot both match, since "a":1 stands between the key and the value in one of
    // them. The end message matches neither.
    return countOf(R"({"t":"chan","c":1,"k":"K","p":)") + countOf(R"({"t":"chan","c":1,"k":"K","a":1,"p":)");
  }
  // Turns the loop until the count of value messages stays at n for a while.
  void expectValuesStopAt(size_t n) {
    // Reaching n is not enough: the second pump has a condition that is never true, so it runs its
    // full 100 ms and lets surplus values show up before the exact check. A failed ASSERT here
    // leaves only this helper, not the calling test.
    ASSERT_TRUE(pumpUntil([&] { return values() >= n; }));
    pumpUntil([] { return false; }, 100 * base::Millisecond);
    EXPECT_EQ(values(), n);
  }
  std::shared_ptr<Window> w_;
};

TEST_F(ChannelTest, ValuesAskForAcknowledgementsAndTheSenderWaitsFor256) {
  // The first argument is the page's channel id, the second the count n.
  post(R"({"t":"call","id":1,"k":"K","m":"Streamer.Count","a":[1,300]})");
  expectValuesStopAt(256);
  std::vector<std::string> m = messages();
  EXPECT_EQ(m[0], R"({"t":"chan","c":1,"k":"K","p":1})");
  EXPECT_EQ(m[63], R"({"t":"chan","c":1,"k":"K","a":1,"p":64})");
  EXPECT_EQ(countOf(R"({"t":"chan","c":1,"k":"K","a":1,)"), 4u) << "values 64, 128, 192 and 256 ask";

  // None of these may free the sender: a foreign key, an unused id, and 63, which lies below the
  // first request at 64 and so retires nothing.
  post(R"({"t":"chan-ack","c":1,"k":"other document","n":256})");
  post(R"({"t":"chan-ack","c":9,"k":"K","n":256})");
  post(R"({"t":"chan-ack","c":1,"k":"K","n":63})");
  expectValuesStopAt(256);

  // Two requests retired by one acknowledgement: the sender may run 128 ahead.
  post(R"({"t":"chan-ack","c":1,"k":"K","n":128})");
  // Taken is now 128, so sent may grow to 384 and the remaining 44 values go out without another
  // wait.
  expectValuesStopAt(300);
  ASSERT_TRUE(pumpUntil([&] { return replied(); }));
  m = messages();
  EXPECT_EQ(m[m.size() - 2], R"({"t":"chan","c":1,"k":"K","end":true})");
  EXPECT_EQ(m.back(), R"({"t":"reply","id":1,"k":"K","ok":true,"v":null})");
  EXPECT_EQ(chantest::seen.get().sent, 300);
}

TEST_F(ChannelTest, APageCloseReleasesABlockedSenderAndCancelsTheCall) {
  post(R"({"t":"call","id":1,"k":"K","m":"Streamer.Count","a":[1,1000]})");
  expectValuesStopAt(256);
  // The id matches but the key does not, so pageClosedChannel leaves the channel open and the
  // sender blocked.
  post(R"({"t":"chan-close","c":1,"k":"wrong"})");
  expectValuesStopAt(256);
  post(R"({"t":"chan-close","c":1,"k":"K"})");
  ASSERT_TRUE(pumpUntil([&] { return replied(); }));
  chantest::Outcome o = chantest::seen.get();
  EXPECT_EQ(o.sendErr, "qelo: the page channel is closed");
  EXPECT_TRUE(o.ctxEnded);
  EXPECT_EQ(o.sent, 256);
  EXPECT_EQ(countOf(R"({"t":"chan","c":1,"k":"K","end":true})"), 0u) << "the page knows already";
}

TEST_F(ChannelTest, ANavigationEndsTheOldDocumentsChannels) {
  post(R"({"t":"call","id":1,"k":"K","m":"Streamer.Count","a":[1,1000]})");
  expectValuesStopAt(256);
  fakeOf(w_)->handler->NavigationCommitted("qelo://localhost/next");
  // Waits for the outcome Count leaves instead of a reply, with a deadline so the loop ends even
  // if the sender stays blocked.
  base::Time until = base::Now().Add(10 * base::Second);
  while (chantest::seen.get().sendErr.empty() && base::Now().Before(until)) {
    pumpUntil([] { return false; }, 10 * base::Millisecond);
  }
  chantest::Outcome o = chantest::seen.get();
  EXPECT_EQ(o.sendErr, "qelo: the page channel is closed");
  EXPECT_TRUE(o.ctxEnded);
}

TEST_F(ChannelTest, APageThatClosedTheChannelFirstGivesTheCallAClosedChannel) {
  // No channel 1 exists yet, so the id and key are kept in closedEarly. The call then finds them,
  // and its channel is closed before the first value.
  post(R"({"t":"chan-close","c":1,"k":"K"})");
  post(R"({"t":"call","id":1,"k":"K","m":"Streamer.Count","a":[1,5]})");
  ASSERT_TRUE(pumpUntil([&] { return replied(); }));
  chantest::Outcome o = chantest::seen.get();
  EXPECT_EQ(o.sendErr, "qelo: the page channel is closed");
  EXPECT_EQ(o.sent, 0);
  EXPECT_TRUE(o.ctxEnded);
}

TEST_F(ChannelTest, AnEarlyCloseOfTheOldDocumentSparesTheNewOnesChannel) {
  post(R"({"t":"chan-close","c":1,"k":"K"})");
  fakeOf(w_)->handler->NavigationCommitted("qelo://localhost/next");
  // Stored under the same id as the new channel; only the key comparison in newChannel keeps it
  // from closing that channel.
  post(R"({"t":"chan-close","c":1,"k":"OLD"})");
  post(R"({"t":"call","id":1,"k":"K","m":"Streamer.Count","a":[1,5]})");
  ASSERT_TRUE(pumpUntil([&] { return replied(); }));
  EXPECT_EQ(chantest::seen.get().sent, 5) << "the table was emptied by the navigation, and OLD is not K";
  EXPECT_EQ(chantest::seen.get().sendErr, "");
}

TEST_F(ChannelTest, ReturningEndsEveryOpenChannelBeforeTheReply) {
  post(R"({"t":"call","id":3,"k":"K","m":"Streamer.Two","a":[1,2]})");
  ASSERT_TRUE(pumpUntil([&] { return replied(); }));
  EXPECT_EQ(messages(), (std::vector<std::string>{R"({"t":"chan","c":1,"k":"K","p":"a"})",
                                                  R"({"t":"chan","c":2,"k":"K","p":"b"})",
                                                  R"({"t":"chan","c":1,"k":"K","end":true})",
                                                  R"({"t":"chan","c":2,"k":"K","end":true})",
                                                  R"({"t":"reply","id":3,"k":"K","ok":true,"v":null})"}));
}

// Close queues the end message, and a further close returns early because the channel is already
// closed. The error text is the method's return value, so the reply is still ok.
TEST_F(ChannelTest, ASendAfterCloseFailsAndTheEndGoesOnce) {
  post(R"({"t":"call","id":1,"k":"K","m":"Streamer.CloseFirst","a":[4]})");
  ASSERT_TRUE(pumpUntil([&] { return replied(); }));
  EXPECT_EQ(messages(), (std::vector<std::string>{R"({"t":"chan","c":4,"k":"K","end":true})",
                                                  R"({"t":"reply","id":1,"k":"K","ok":true,"v":"qelo: the page channel is closed"})"}));
}

// Zero, a negative id, a quoted number and a missing argument are all refused. The context
// parameter is not counted, so the channel is argument 1.
TEST_F(ChannelTest, ArgumentsThatAreNoChannel) {
  struct Case {
    std::string args;
    std::string error;
  };
  const Case cases[] = {
      {"[0,1]", "invalid argument 1: not a Channel"},
      {"[-3,1]", "invalid argument 1: not a Channel"},
      {"[\"1\",1]", "invalid argument 1: not a Channel"},
      {"[]", "invalid argument 1: not a Channel"},
  };
  int id = 0;
  for (const Case& c : cases) {
    // messages() keeps everything since the window was made, so a fresh id ties each reply to its
    // case.
    ++id;
    post(R"({"t":"call","id":)" + std::to_string(id) + R"(,"k":"K","m":"Streamer.Count","a":)" + c.args + "}");
    std::string want = R"({"t":"reply","id":)" + std::to_string(id) + R"(,"k":"K","ok":false,"e":")" + c.error + "\"}";
    EXPECT_TRUE(pumpUntil([&] { return countOf(want) == 1; })) << c.args;
  }
}

TEST(ChannelBinding, AChannelIsAllowedOnlyDirectlyAsAParameter) {
  static chantest::BadReceiver bad;
  static chantest::NestedChannel nested;
  static chantest::FineReceiver fine;
  EXPECT_EQ(Bind(&bad).Text(),
            "qelo: chantest::BadReceiver::Take: parameter 1: type qelo.HoldsChannels holds a Channel, which can "
            "only be a parameter");
  EXPECT_EQ(Bind(&nested).Text(),
            "qelo: chantest::NestedChannel::Take: parameter 1: type qelo.Channel[int32] holds a Channel, which can "
            "only be a parameter");
  EXPECT_FALSE(Bind(&fine)) << "an unexported field does not count";
  // This test has no fixture and may run first, so it binds the service itself before the lookup.
  ASSERT_FALSE(bindStreamer());
  const Method* m = lookupMethod("Streamer.Two");
  ASSERT_NE(m, nullptr);
  EXPECT_TRUE(m->streams);
  EXPECT_EQ(m->chans, (std::vector<bool>{true, true}));
  // Compares addresses: the parameter must refer to the very type object TypeOf returns.
  EXPECT_EQ(m->params[0]->channelValue(), &tsgen::TypeOf<std::string>());
}

// With no host record attached, Send reports closed and Context falls back to the background
// context, which has not ended.
TEST(ChannelSending, AChannelWithoutAPageIsClosed) {
  Channel<int> empty;
  EXPECT_EQ(empty.Send(1).Text(), "qelo: the page channel is closed");
  EXPECT_FALSE(empty.Context().Err());
}

}  // namespace
}  // namespace qelo

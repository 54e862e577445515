/*
 * Plays the page's side of the script bridge against fake native windows: text goes in through the
 * fake's handler, and what the host sends back is read from the batches the fake records. Trusted
 * calls run in background tasks and refusals on the main thread, but both kinds of answer leave
 * through the window's outbox, which a flush posted to the main thread empties. A test therefore
 * pumps or drains that thread before it reads the batches. Bound services are static and carry a
 * different name in each test that binds one.
 */
#include "qelo/bridge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <dirent.h>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

#include "base/log.h"
#include "base/strings.h"
#include "base/task.h"
#include "qelo/loop.h"
#include "qelo/protocol.h"
#include "qelo/service.h"
#include "qelo/window_harness_test.h"
#include "qelo/startup.h"
#include "testsupport/scoped_env.h"

namespace bridgetest {
// Returns its argument, so the "v" of a reply shows both that the argument reached the method and
// that the result came back.
struct Parrot {
  std::string Say(std::string text) { return text; }
};

// A method that holds every caller until the test opens it, counting how many
// are inside at once and in which order they came in.
struct Gate {
  // Guards open, inside, most and entered. Tests that read inside or entered directly while
  // runners may still be active take it themselves.
  std::mutex mu;
  std::condition_variable cv;
  // Nothing sets it back to false, so calls that arrive after release go straight through. That is
  // how the rest of a flood finishes once the gate has opened.
  bool open = false;
  int inside = 0;
  // The highest value inside has reached. Calls that enter after release count too, so at the end
  // it covers the concurrency of the whole run.
  int most = 0;
  std::vector<int> entered;

  void Pass(int n) {
    std::unique_lock lock(mu);
    // Recorded before the wait, so that count() includes the callers still being held.
    entered.push_back(n);
    most = std::max(most, ++inside);
    // The predicate covers a release that came before the wait as well as spurious wakeups. The 20
    // second bound lets held tasks end when a failed assertion leaves a test before it calls
    // release; a caller that times out goes on as if the gate had opened.
    cv.wait_for(lock, std::chrono::seconds(20), [&] { return open; });
    --inside;
  }
  int count() {
    std::lock_guard lock(mu);
    return static_cast<int>(entered.size());
  }
  void release() {
    std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
};

// Counts its calls: a refused message never runs it.
struct Tally {
  // Atomic because trusted calls run in background tasks while the test reads the count from the
  // main thread.
  std::atomic<int> calls = 0;
  int Note(std::string) { return ++calls; }
};
}  // namespace bridgetest
// Makes Say callable from a page. Bind puts the type's own name in front, giving Parrot.Say, while
// BindAs takes the prefix from its caller, giving for example Burst.Say.
QELO_SERVICE(bridgetest::Parrot, Say);
QELO_SERVICE(bridgetest::Gate, Pass);
QELO_SERVICE(bridgetest::Tally, Note);

namespace qelo {
namespace {

using wintest::WindowTest;

class BridgeTest : public WindowTest {
 protected:
  // A page window whose document has committed url.
  std::shared_ptr<Window> page(const std::string& url = "qelo://localhost/", WindowOptions o = {}) {
    auto w = make(std::move(o));
    // The commit decides whether the page is trusted and starts a new page generation. It leaves
    // the document not yet ready, so held messages wait until a test posts "dom-ready", while
    // replies go out without it.
    fakeOf(w)->handler->NavigationCommitted(url);
    return w;
  }
  void post(const std::shared_ptr<Window>& w, const std::string& text) {
    // handleMessage compares the first bytes of the body with the window's secret and reads what
    // follows, so the two are joined without a separator.
    fakeOf(w)->handler->Message(windowAccess::secret(*w) + text);
  }
  // n calls of method from w's page, numbered from 0, each with the one
  // argument arg gives for its number (by default "x").
  void postCalls(const std::shared_ptr<Window>& w, const std::string& method, int n,
                 const std::function<std::string(int)>& arg = [](int) { return R"("x")"; }) {
    for (int i = 0; i < n; i++) {
      // The key order matters: "t" first matches the call prefix, and "id" and "k" next form the
      // head that can be read without parsing the rest. Call 0 of Burst.Say is
      // {"t":"call","id":0,"k":"K","m":"Burst.Say","a":["x"]}.
      post(w, R"({"t":"call","id":)" + std::to_string(i) + R"(,"k":"K","m":")" + method + R"(","a":[)" + arg(i) + "]}");
    }
  }
  // How many replies the page was given that hold mark.
  static int replies(const std::vector<std::string>& batches, std::string_view mark) {
    int n = 0;
    // One batch can carry many replies, so occurrences are added up rather than batches: batches
    // with 3 and 2 marks give 5.
    for (const std::string& e : batches) n += static_cast<int>(base::Count(e, mark));
    return n;
  }
  // The parts are the head, value and tail that flush writes one after the other, so msg("7")
  // reaches the page as {"t":"event","n":7}. No page generation is given, so the check for answers
  // to a document that has been left does not apply.
  static message msg(const std::string& text) { return message{"{\"t\":\"event\",\"n\":", text, "}"}; }
};

TEST_F(BridgeTest, OnlyMessagesBehindTheSecretInTheirExactFormAreActedOn) {
  struct Case {
    std::string name;
    bool withSecret;
    std::string text;
    int drags;
    bool replied;
  };
  // A text that misses the exact call prefix falls through to controlMessage. The call with a
  // space after its brace parses there, but its kind "call" matches none of the control kinds, so
  // it is dropped without a reply. The secret alone and the bare prefix are not complete JSON and
  // end at the parser.
  const Case cases[] = {
      {"the secret alone", true, "", 0, false},
      {"an empty object", true, "{}", 0, false},
      {"the call prefix alone", true, R"({"t":"call",)", 0, false},
      {"a call with a space after the brace", true, R"({ "t":"call","id":1,"k":"K","m":"Parrot.Say","a":["x"]})", 0, false},
      {"a call with its keys in another order", true, R"({"id":1,"t":"call","k":"K","m":"Parrot.Say","a":["x"]})", 0, false},
      {"a drag without the secret", false, R"({"t":"drag"})", 0, false},
      {"a drag", true, R"({"t":"drag"})", 1, false},
      {"a kind the host does not know", true, R"({"t":"wave"})", 0, false},
      {"text that is no JSON", true, R"({"t":"drag")", 0, false},
      {"a call", true, R"({"t":"call","id":1,"k":"K","m":"Parrot.Say","a":["x"]})", 0, true},
  };
  // Static, so that the pointer given to Bind stays valid after the test body returns, and so that
  // binding happens once even if the test runs again in the same process.
  static bridgetest::Parrot echo;
  static base::Error bound = Bind(&echo);
  ASSERT_FALSE(bound) << bound.Text();
  for (const Case& c : cases) {
    auto w = page();
    auto fw = fakeOf(w);
    std::string secret = windowAccess::secret(*w);
    // The lowercased secret has the right length, so it is the comparison and not the length check
    // that must reject it. This relies on the secret holding at least one capital letter.
    fw->handler->Message((c.withSecret ? secret : base::ToLower(secret)) + c.text);
    // Silence can only be observed by waiting, so cases without a reply spend 50 ms. The others
    // stop at the first batch and use the 10 seconds only as an upper bound.
    bool replied = pumpUntil([&] { return !fw->batches.empty(); }, c.replied ? 10 * base::Second : 50 * base::Millisecond);
    EXPECT_EQ(fw->drags, c.drags) << c.name;
    EXPECT_EQ(replied, c.replied) << c.name;
    if (c.replied) {
      EXPECT_EQ(fw->batches[0], R"([{"t":"reply","id":1,"k":"K","ok":true,"v":"x"}])") << c.name;
    }
    w->Destroy();
  }
}

TEST_F(BridgeTest, ABurstOfCallsIsAnsweredWhole) {
  static bridgetest::Parrot echo;
  static base::Error bound = BindAs("Burst", &echo);
  ASSERT_FALSE(bound) << bound.Text();
  auto w = page();
  auto fw = fakeOf(w);
  constexpr int kCalls = 600;
  // Calls beyond the runner limit wait in the window's queue, and each runner takes the next one
  // until the queue is empty. A runner that stopped early would leave the count below short of
  // 600.
  postCalls(w, "Burst.Say", kCalls);
  ASSERT_TRUE(pumpUntil([&] { return replies(fw->batches, R"("ok":true)") == kCalls; }))
      << replies(fw->batches, R"("ok":true)");
}

// The process's threads now.
int threads() {
  int n = 0;
  DIR* dir = ::opendir("/proc/self/task");
  // Where /proc is absent the result is -1 both before and after, and the thread limits in the
  // tests then hold without measuring anything.
  if (dir == nullptr) return -1;
  while (dirent* e = ::readdir(dir)) n += e->d_name[0] != '.';
  ::closedir(dir);
  return n;
}

TEST_F(BridgeTest, AFloodOfCallsRunsAFewAtATimeInOrderOfArrivalAndIsAnsweredWhole) {
  static bridgetest::Gate gate;
  static base::Error bound = BindAs("Gate", &gate);
  ASSERT_FALSE(bound) << bound.Text();
  auto w = page();
  auto fw = fakeOf(w);
  // Taken after the window exists, so that threads started while making it are not charged to the
  // calls.
  const int before = threads();
  constexpr int kCalls = 2000;
  postCalls(w, "Gate.Pass", kCalls, [](int i) { return std::to_string(i); });
  ASSERT_TRUE(pumpUntil([&] { return gate.count() >= kPageCallRunners; })) << gate.count();
  // Give more runners every chance to start, were there any.
  pumpUntil([&] { return gate.count() > kPageCallRunners; }, 200 * base::Millisecond);
  EXPECT_EQ(gate.count(), kPageCallRunners);
  // The 4 is slack for threads that start for other reasons. One thread per call would exceed the
  // bound by far, with 2000 calls posted.
  EXPECT_LE(threads(), before + kPageCallRunners + 4);
  {
    // Runners take calls in order but may reach the gate in another: two of them can record 1, 0.
    // Once sorted, the list must be 0, 1, 2 and so on without a gap, which shows that no later
    // call overtook an earlier one into the first group.
    std::lock_guard lock(gate.mu);
    std::vector<int> first = gate.entered;
    std::sort(first.begin(), first.end());
    for (int i = 0; i < static_cast<int>(first.size()); i++) EXPECT_EQ(first[i], i) << "the earliest calls start first";
  }
  gate.release();
  ASSERT_TRUE(pumpUntil([&] { return replies(fw->batches, R"("ok":true)") == kCalls; }, 60 * base::Second))
      << replies(fw->batches, R"("ok":true)");
  // Equality checks both directions: the limit held through the whole flood, and all the runners
  // were in use at once.
  EXPECT_EQ(gate.most, kPageCallRunners);
}

TEST_F(BridgeTest, CallsWaitingWhenTheirPageGoesAreAnsweredWithoutRunning) {
  static bridgetest::Gate gate;
  static base::Error bound = BindAs("Gate2", &gate);
  ASSERT_FALSE(bound) << bound.Text();
  auto w = page();
  const int waiting = 10;
  postCalls(w, "Gate2.Pass", kPageCallRunners + waiting, [](int i) { return std::to_string(i); });
  ASSERT_TRUE(pumpUntil([&] { return gate.count() == kPageCallRunners; }));
  // Destroy must come before release. The page's context has then ended by the time the freed
  // runners reach the ten waiting calls; in the other order those calls would pass the open gate
  // and raise the count.
  w->Destroy();
  gate.release();
  // The runners finish what they hold and then find only ended calls.
  ASSERT_TRUE(pumpUntil([&] {
    std::lock_guard lock(gate.mu);
    return gate.inside == 0;
  }));
  // A runner whose Pass has returned may still be about to take its next call, so inside at 0 does
  // not prove that the queue is done. The extra 200 ms give a wrongly started call time to show.
  pumpUntil([&] { return gate.count() > kPageCallRunners; }, 200 * base::Millisecond);
  EXPECT_EQ(gate.count(), kPageCallRunners) << "the calls that had not started never run";
}

TEST_F(BridgeTest, AnUntrustedPagesCallsAreRefusedOnTheMainThreadWithoutTasks) {
  auto w = page("https://example.com/");
  auto fw = fakeOf(w);
  const int before = threads();
  constexpr int kCalls = 20000;
  postCalls(w, "Parrot.Say", kCalls);
  EXPECT_LE(threads(), before + 2);
  // Every refusal is queued by the time the messages have been handled: one
  // turn of the main thread delivers them all.
  drain();
  EXPECT_EQ(replies(fw->batches, "this page is not allowed"), kCalls);
  // The first refusal posts a flush and sets flushing, and the later ones find it set and just
  // join the outbox. That is why 20000 refusals arrive as a single batch.
  EXPECT_EQ(fw->batches.size(), 1u);
}

TEST_F(BridgeTest, ControlMessagesReachTheNativeWindow) {
  auto w = page();
  auto fw = fakeOf(w);
  fw->droppedFiles = {"/tmp/a.txt", "/tmp/b.png"};
  std::vector<FileDropEvent> drops;
  w->OnFileDrop([&](const FileDropEvent& ev) { drops.push_back(ev); });
  post(w, R"({"t":"drop","x":10.9,"y":-3.7})");
  post(w, R"({"t":"dblclick"})");
  ASSERT_EQ(drops.size(), 1u);
  EXPECT_EQ(drops[0].Paths, fw->droppedFiles);
  EXPECT_EQ(drops[0].X, 10);
  // The fraction is cut off toward zero, so -3.7 becomes -3, where rounding down would give -4.
  EXPECT_EQ(drops[0].Y, -3);
  EXPECT_TRUE(fw->maximized);
}

TEST_F(BridgeTest, DropPositionsBeyondTheIntegersAreHeldAtTheirEnds) {
  // 2147483647.9 is cut to the largest int, while 2147483648 lies one past it, where a plain cast
  // to int would be undefined behaviour. The limits are therefore compared as doubles before the
  // cast. -0.5 is cut to negative zero, which converts to 0.
  struct Case {
    std::string x, y;
    int wantX, wantY;
  } cases[] = {
      {"1e300", "-1e300", std::numeric_limits<int>::max(), std::numeric_limits<int>::min()},
      {"2147483647.9", "-2147483648.9", std::numeric_limits<int>::max(), std::numeric_limits<int>::min()},
      {"2147483648", "-2147483649", std::numeric_limits<int>::max(), std::numeric_limits<int>::min()},
      {"-0.5", "12.99", 0, 12},
  };
  auto w = page();
  auto fw = fakeOf(w);
  fw->droppedFiles = {"/tmp/a.txt"};
  std::vector<FileDropEvent> drops;
  w->OnFileDrop([&](const FileDropEvent& ev) { drops.push_back(ev); });
  for (const Case& c : cases) {
    // The cases share one window and its callback, so the drop of the previous case has to go
    // before the size is checked.
    drops.clear();
    post(w, R"({"t":"drop","x":)" + c.x + R"(,"y":)" + c.y + "}");
    ASSERT_EQ(drops.size(), 1u) << c.x;
    EXPECT_EQ(drops[0].X, c.wantX) << c.x;
    EXPECT_EQ(drops[0].Y, c.wantY) << c.y;
  }
}

TEST_F(BridgeTest, AChangedTitleBarReachesThePage) {
  auto w = page("qelo://localhost/", {.TitleBarStyle = "hidden"});
  auto fw = fakeOf(w);
  fw->titleBar = {28, 78, 0};
  post(w, R"({"t":"dom-ready"})");
  // Getting ready already sent a title bar event with left at 78. Dropping that batch leaves only
  // what the change causes.
  fw->batches.clear();
  // Full screen: the window buttons leave the title bar.
  fw->ChangeTitleBar({28, 0, 0});
  drain();
  ASSERT_EQ(fw->batches.size(), 1u);
  EXPECT_EQ(fw->batches[0], R"([{"t":"event","n":"qelo:title-bar","p":{"height":28,"left":0,"right":0}}])");
}

TEST_F(BridgeTest, AnUntrustedPageGetsAnErrorInsteadOfTheMethod) {
  static bridgetest::Parrot echo;
  // Binding the method rules out another reason for the error: the call would succeed from a
  // trusted page.
  BindAs("Parrot2", &echo);
  auto w = page("https://example.com/");
  post(w, R"({"t":"call","id":4,"k":"K","m":"Parrot2.Say","a":["x"]})");
  auto fw = fakeOf(w);
  ASSERT_TRUE(pumpUntil([&] { return !fw->batches.empty(); }));
  EXPECT_EQ(fw->batches[0],
            R"js([{"t":"reply","id":4,"k":"K","ok":false,"e":"this page is not allowed to call host methods (see PageOptions.TrustedOrigins)"}])js");
}

// A call of Sized.Note (a Tally) whose whole message, secret included, is size bytes long.
std::string noteCallOfSize(size_t size, const std::string& head = R"({"t":"call","id":7,"k":"K",)") {
  std::string start = head + R"("m":"Sized.Note","a":[")";
  std::string end = R"("]})";
  // The secret that post puts in front counts as 26 bytes. With the default head, start has 50 and
  // end 3, so 79 bytes are used, and a message of 1048576 bytes needs 1048497 times "x".
  size_t used = 26 + start.size() + end.size();
  // A size below the fixed parts gets no padding; without the comparison the unsigned subtraction
  // would wrap to a huge length.
  return start + std::string(size > used ? size - used : 0, 'x') + end;
}

TEST_F(BridgeTest, AMessageOverTheLimitIsRefusedBeforeAnythingReadsIt) {
  static bridgetest::Tally tally;
  static base::Error bound = BindAs("Sized", &tally);
  ASSERT_FALSE(bound) << bound.Text();
  // The size quoted in the answer includes the secret: 1048577 bytes against the limit of 1048576.
  const std::string over = "message of " + std::to_string(kMaxPageMessage + 1) + " bytes is over the limit of " +
                           std::to_string(kMaxPageMessage) + " bytes";
  struct Case {
    std::string name;
    std::string url;
    std::string text;  // after the secret
    std::string reply;  // the reply's "ok" and what follows, or "" for none
    int runs;
  };
  // The limit itself is allowed, since only a larger size is refused: 1048576 bytes run the method
  // and 1048577 do not. An oversized call is answered from its head alone, so with "k" ahead of
  // "id" there is no head to answer, and the oversized drag has none either.
  const Case cases[] = {
      {"a trusted call one byte over", "qelo://localhost/", noteCallOfSize(kMaxPageMessage + 1),
       R"("ok":false,"e":")" + over + '"', 0},
      {"a call from a page that may not call", "https://example.com/", noteCallOfSize(kMaxPageMessage + 1),
       R"j("ok":false,"e":"this page is not allowed to call host methods (see PageOptions.TrustedOrigins)")j", 0},
      {"a trusted call of exactly the limit", "qelo://localhost/", noteCallOfSize(kMaxPageMessage), R"("ok":true)", 1},
      {"a call over the limit without the runtime's head", "qelo://localhost/",
       noteCallOfSize(kMaxPageMessage + 1, R"({"t":"call","k":"K","id":7,)"), "", 0},
      {"a control message over the limit", "qelo://localhost/",
       R"({"t":"drag")" + std::string(kMaxPageMessage, ' ') + "}", "", 0},
  };
  for (const Case& c : cases) {
    auto w = page(c.url);
    auto fw = fakeOf(w);
    // The tally is shared by all the cases, so each one measures from its own starting count.
    int before = tally.calls;
    post(w, c.text);
    bool replied = pumpUntil([&] { return !fw->batches.empty(); },
                             c.reply.empty() ? 50 * base::Millisecond : 10 * base::Second);
    ASSERT_EQ(replied, !c.reply.empty()) << c.name;
    if (replied) {
      std::string want = R"({"t":"reply","id":7,"k":"K",)" + c.reply;
      EXPECT_NE(fw->batches[0].find(want), std::string::npos) << c.name << ": " << fw->batches[0].substr(0, 300);
    }
    EXPECT_EQ(tally.calls - before, c.runs) << c.name;
    EXPECT_EQ(fw->drags, 0) << c.name;
    w->Destroy();
  }
}

TEST_F(BridgeTest, RefusalsForSizeAreLoggedAtTheFirstTenthAndHundredth) {
  std::mutex mu;
  std::vector<std::string> lines;
  base::Logger::SinkId sink = base::StdLogger().AddSink([&](std::string_view line) {
    std::lock_guard lock(mu);
    // Other messages may pass through the standard logger during the test, so only the size
    // refusals are kept.
    if (line.find("over the limit") != std::string_view::npos) lines.emplace_back(line);
    return base::Error();
  });
  auto w = page();
  std::string big = R"({"t":"drag")" + std::string(kMaxPageMessage, ' ') + "}";
  // Among the refusals 1 to 12 only the 1st and the 10th are powers of ten, hence the two lines
  // expected below.
  for (int i = 0; i < 12; i++) post(w, big);
  // The sink refers to mu and lines on this stack frame, so it must be gone before the test
  // returns.
  base::StdLogger().RemoveSink(sink);
  std::lock_guard lock(mu);
  ASSERT_EQ(lines.size(), 2u);
  std::string size = std::to_string(26 + big.size());
  EXPECT_NE(lines[0].find("qelo: refused a message of " + size + " bytes from window " + std::to_string(w->ID()) +
                          ", over the limit of " + std::to_string(kMaxPageMessage) + " bytes (1 so far)"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find("(10 so far)"), std::string::npos) << lines[1];
}

TEST_F(BridgeTest, AnUntrustedCallIsReadNoFurtherThanItsHead) {
  struct Case {
    std::string name;
    std::string text;
    // Whether a refusal comes back. The last case gets none: its head is not in the runtime's
    // order, and at over 64 KiB it is past the 4096 bytes up to which such a call is still parsed
    // whole.
    bool refused;
  };
  const Case cases[] = {
      // Its head is enough: what follows is never read, however broken.
      {"a long call that is no JSON after its head", R"({"t":"call","id":7,"k":"K",)" + std::string(64 << 10, '{'), true},
      // Without the runtime's head a short call is read whole, as before.
      {"a short call with its keys in another order", R"({"t":"call","k":"K","id":7,"m":"Sized.Note","a":[]})", true},
      {"a long call with its keys in another order", R"({"t":"call","k":"K","id":7,"a":[")" + std::string(64 << 10, 'x') + R"("]})", false},
  };
  for (const Case& c : cases) {
    auto w = page("https://example.com/");
    auto fw = fakeOf(w);
    post(w, c.text);
    // Refusals are queued while the message is being handled, so draining once is enough and the
    // silent case needs no waiting time.
    drain();
    EXPECT_EQ(replies(fw->batches, R"({"t":"reply","id":7,"k":"K","ok":false,"e":"this page is not allowed)"),
              c.refused ? 1 : 0)
        << c.name;
    w->Destroy();
  }
}

TEST_F(BridgeTest, AControlMessageLongerThanAnyTheRuntimeSendsIsNotRead) {
  auto w = page();
  auto fw = fakeOf(w);
  // Spaces before the closing brace are valid JSON, so the two messages differ in length alone.
  // This one stays under the 4096 byte limit and starts a drag; the next has 8192 spaces and is
  // dropped unread.
  post(w, R"({"t":"drag")" + std::string(100, ' ') + "}");
  post(w, R"({"t":"drag")" + std::string(8 << 10, ' ') + "}");
  EXPECT_EQ(fw->drags, 1);
}

TEST_F(BridgeTest, HeldEventsWaitForDomReadyWhileRepliesGoAtOnce) {
  auto w = page("qelo://localhost/", {.TitleBarStyle = "hidden"});
  auto fw = fakeOf(w);
  fw->titleBar = {28, 78, 0};
  int ready = 0;
  windowAccess::onDOMReady(*w, [&] { ready++; });
  windowAccess::enqueue(*w, msg("\"a\""), true);
  windowAccess::enqueue(*w, message{"{\"t\":\"reply\"}", "", ""}, false);
  windowAccess::enqueue(*w, msg("\"b\""), true);
  drain();
  ASSERT_EQ(fw->batches.size(), 1u);
  // The reply was queued between "a" and "b" yet goes out alone, because held messages stay in a
  // queue of their own until the document is ready.
  EXPECT_EQ(fw->batches[0], R"([{"t":"reply"}])");
  post(w, R"({"t":"dom-ready"})");
  // No drain is needed here: pageReady flushes before it returns. It moves the held messages to
  // the outbox first and adds the title bar after them, which gives the order a, b, title bar.
  ASSERT_EQ(fw->batches.size(), 2u);
  EXPECT_EQ(fw->batches[1],
            R"([{"t":"event","n":"a"},{"t":"event","n":"b"},)"
            R"({"t":"event","n":"qelo:title-bar","p":{"height":28,"left":78,"right":0}}])");
  EXPECT_EQ(ready, 1);
  // Once the document is ready nothing more is held.
  windowAccess::enqueue(*w, msg("\"c\""), true);
  drain();
  // Two flushes are waiting by now, one posted for the title bar event and one for "c". Whichever
  // runs first takes "c" and the other finds an empty outbox, so exactly one batch is added.
  ASSERT_EQ(fw->batches.size(), 3u);
  EXPECT_EQ(fw->batches[2], R"([{"t":"event","n":"c"}])");
}

TEST_F(BridgeTest, TheHeldQueueKeepsTheNewest1024) {
  auto w = page();
  // Numbers 0 to 1029 are queued, and each one past the limit pushes out the oldest. 1030 - 1024 =
  // 6 are lost, so the batch begins with 6 and ends with 1029.
  for (int i = 0; i < 1030; i++) windowAccess::enqueue(*w, msg(std::to_string(i)), true);
  post(w, R"({"t":"dom-ready"})");
  auto fw = fakeOf(w);
  ASSERT_EQ(fw->batches.size(), 1u);
  std::string batch = fw->batches[0];
  EXPECT_TRUE(batch.starts_with(R"([{"t":"event","n":6},)")) << batch.substr(0, 60);
  EXPECT_TRUE(batch.ends_with(R"({"t":"event","n":1029}])"));
  EXPECT_EQ(base::Split(batch, "},{").size(), 1024u);
}

TEST_F(BridgeTest, NothingQueuedForADocumentReachesTheNextOne) {
  auto w = page();
  windowAccess::enqueue(*w, msg("\"held\""), true);
  windowAccess::enqueue(*w, msg("\"queued\""), false);
  // Nothing has been drained, so "queued" still sits in the outbox with its flush posted. The
  // commit empties both queues, the held one because the new page is untrusted and of another
  // site, and the posted flush then has nothing to send.
  fakeOf(w)->handler->NavigationCommitted("https://example.com/");
  post(w, R"({"t":"dom-ready"})");
  drain();
  EXPECT_TRUE(fakeOf(w)->batches.empty()) << fakeOf(w)->batches[0];
}

// A batch may reach the page after it has moved on to its next document,
// perhaps another site's, whose script could read it: what answers a
// document the window has left is never sent.
TEST_F(BridgeTest, AnswersForADocumentTheWindowHasLeftAreNeverSent) {
  static bridgetest::Gate gate;
  static base::Error bound = BindAs("Gate3", &gate);
  ASSERT_FALSE(bound) << bound.Text();
  static bridgetest::Parrot echo;
  BindAs("Parrot3", &echo);
  auto w = page();
  auto fw = fakeOf(w);
  post(w, R"({"t":"call","id":1,"k":"first","m":"Gate3.Pass","a":[1]})");
  // The method must be running when the commit comes. A call still waiting in the queue would be
  // cancelled before it starts, which is a different path.
  ASSERT_TRUE(pumpUntil([&] { return gate.count() == 1; }));
  fw->handler->NavigationCommitted("https://example.com/");
  gate.release();
  // A runner leaves only after it has queued its last answer and found no further call, so at 0
  // the late answer has already been offered to the outbox.
  ASSERT_TRUE(pumpUntil([&] { return windowAccess::callRunners(*w) == 0; }));
  // Nor does anything else queued for an earlier document; the current
  // document's answers go.
  windowAccess::enqueue(*w, message{R"({"t":"reply","k":"first, late"})", "", "", 1}, false);
  post(w, R"({"t":"call","id":2,"k":"second","m":"Parrot3.Say","a":["x"]})");
  ASSERT_TRUE(pumpUntil([&] { return !fw->batches.empty(); }));
  drain();
  EXPECT_EQ(base::Join(fw->batches, "|"),
            R"js([{"t":"reply","id":2,"k":"second","ok":false,"e":"this page is not allowed to call host methods (see PageOptions.TrustedOrigins)"}])js");
}

TEST_F(BridgeTest, EmittedEventsReachOnlyTrustedPagesOnceReady) {
  auto own = page();
  auto other = page();
  auto foreign = page("https://example.com/");
  // Without this the events would be held, and an empty batch list would not tell a refused page
  // from one that is not ready.
  for (const auto& w : {own, other, foreign}) post(w, R"({"t":"dom-ready"})");
  drain();
  for (const auto& w : {own, other, foreign}) fakeOf(w)->batches.clear();

  ASSERT_FALSE(Emit(own, "job", std::map<std::string, int>{{"n", 1}}));
  ASSERT_FALSE(EmitAll("all", 2));
  base::WaitGroup wg;
  wg.Add(1);
  base::Go([&] {
    EXPECT_FALSE(Emit(other, "worker", 3));
    wg.Done();
  });
  // The main thread blocks here instead of running its queue, so the worker's event is in the
  // outbox before the flush and shares a batch with the earlier one.
  wg.Wait();
  drain();
  auto events = [&](const std::shared_ptr<Window>& w) { return base::Join(fakeOf(w)->batches, "|"); };
  EXPECT_EQ(events(own), R"([{"t":"event","n":"job","p":{"n":1}},{"t":"event","n":"all","p":2}])");
  // Events from any thread within one turn are one batch.
  EXPECT_EQ(events(other), R"([{"t":"event","n":"all","p":2},{"t":"event","n":"worker","p":3}])");
  EXPECT_EQ(events(foreign), "");

  // A page that is not ready yet gets it at its ready; one that is gone, never.
  fakeOf(own)->handler->NavigationCommitted("qelo://localhost/next");
  // The commit has made the document not ready again, so the event is held and the drain below
  // must not deliver it.
  ASSERT_FALSE(Emit(own, "early", true));
  drain();
  fakeOf(own)->batches.clear();
  post(own, R"({"t":"dom-ready"})");
  drain();
  EXPECT_EQ(events(own), R"([{"t":"event","n":"early","p":true}])");
  other->Destroy();
  // Emitting to a destroyed window is not an error: the event is encoded and then dropped when the
  // outbox is reached.
  EXPECT_FALSE(Emit(other, "late", 1));
  drain();
}

TEST_F(BridgeTest, AnEventThatCannotBeEncodedIsAnError) {
  auto w = page();
  // JSON has no form for NaN, so encoding fails and the caller gets the error.
  base::Error err = Emit(w, "bad", std::numeric_limits<double>::quiet_NaN());
  ASSERT_TRUE(err);
  EXPECT_NE(err.Text().find("cannot encode event \"bad\""), std::string::npos) << err.Text();
}

TEST_F(BridgeTest, ABurstFromManyThreadsIsOneEvaluationInQueueOrderPerThread) {
  auto w = page();
  constexpr int kThreads = 8, kEach = 100;
  base::WaitGroup wg;
  for (int t = 0; t < kThreads; t++) {
    wg.Add(1);
    base::Go([&, t] {
      // The number carries its sender: thread 3's message 42 is 3042, which the check below splits
      // into 3042 / 1000 = 3 and 3042 % 1000 = 42. This works while kEach stays at or below 1000.
      for (int i = 0; i < kEach; i++) windowAccess::enqueue(*w, msg(std::to_string(t * 1000 + i)), false);
      wg.Done();
    });
  }
  wg.Wait();
  drain();
  auto fw = fakeOf(w);
  ASSERT_EQ(fw->batches.size(), 1u);
  std::vector<std::string> parts = base::Split(fw->batches[0], "},{");
  ASSERT_EQ(parts.size(), size_t(kThreads * kEach));
  std::vector<int> last(kThreads, -1);
  for (const std::string& p : parts) {
    // The number follows the last colon of a part. In the final part "}]" still trails it, and
    // stoi stops there.
    int n = std::stoi(p.substr(p.rfind(':') + 1));
    // Threads may interleave in any way; what must hold is that each thread's own numbers rise.
    // The start value -1 lets its message 0 pass.
    EXPECT_GT(n % 1000, last[n / 1000]);
    last[n / 1000] = n % 1000;
  }
}

TEST_F(BridgeTest, ContentWindowsHaveNoPage) {
  auto [w, content] = makeWithContent();
  windowAccess::enqueue(*w, msg("1"), false);
  drain();
  EXPECT_TRUE(fakeOf(w)->batches.empty());
  base::Result<std::string> r = windowAccess::eval(*w, base::Background(), "1");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "qelo: the window shows Content, not a web page");
}

TEST_F(BridgeTest, EvalTriesTheExpressionThenTheStatementForm) {
  struct Case {
    std::string name;
    std::string script;
    std::vector<std::pair<std::string, std::string>> answers;  // text, error text per call
    std::string value;
    std::string err;
  };
  // The answers are scripted and no JavaScript runs. Only an error text starting with
  // "SyntaxError" leads to the second form, so "unsupported" ends after one call. A result of
  // undefined has no "v" in its JSON and counts as success with an empty value. "nope" does not
  // parse, and as the parser's own words follow, errors are compared by their beginning.
  const Case cases[] = {
      {"an expression", "1 + 1;  \n", {{R"({"ok":true,"v":2})", ""}}, "2", ""},
      {"statements", "const a = 3; return a", {{"", "SyntaxError: Unexpected token"}, {R"({"ok":true,"v":3})", ""}}, "3", ""},
      {"a throw", "throw new Error('x')", {{R"({"ok":false,"e":"x"})", ""}}, "", "qelo: javascript error: x"},
      {"undefined", "undefined", {{R"({"ok":true})", ""}}, "", ""},
      {"a platform failure", "1", {{"", "unsupported"}}, "", "unsupported"},
      {"no reply", "1", {{"nope", ""}}, "", "qelo: unexpected eval result \"nope\": "},
  };
  for (const Case& c : cases) {
    auto w = page();
    auto fw = fakeOf(w);
    std::vector<std::string> bodies;
    fw->asyncFunction = [&](const std::string& body, platform::TextCallback done) {
      // The body is added after this, so the size is still the index of the current call: 0 for
      // the expression form, 1 for the statement form.
      auto [text, err] = c.answers[bodies.size()];
      bodies.push_back(body);
      done(text, err.empty() ? base::Error() : base::NewError(err));
    };
    base::Result<std::string> r = windowAccess::eval(*w, base::Background(), c.script);
    EXPECT_EQ(r.ok() ? *r : "", c.value) << c.name;
    EXPECT_TRUE(r.ok() ? c.err.empty() : r.error().Text().starts_with(c.err)) << c.name << ": " << r.error().Text();
    EXPECT_EQ(bodies.size(), c.answers.size()) << c.name;
    // The expression form needs the trailing semicolons and blanks removed, since "1 + 1;" inside
    // await( ) would not parse. The statement form below gets the script unchanged.
    EXPECT_NE(bodies[0].find("await(\n" + c.script.substr(0, c.script.find_last_not_of(" \n;") + 1) + "\n)"),
              std::string::npos)
        << c.name << ": " << bodies[0];
    if (bodies.size() == 2) {
      EXPECT_NE(bodies[1].find("(async()=>{\n" + c.script + "\n})()"), std::string::npos);
    }
    if (c.name == "a throw") {
      ASSERT_NE(base::As<EvalError>(r.error()), nullptr);
      EXPECT_EQ(base::As<EvalError>(r.error())->Message, "x");
    }
    w->Destroy();
  }
}

TEST_F(BridgeTest, AnEvalWithoutAnswerEndsWithItsContextOrTheWindow) {
  struct Case {
    std::string name;
    // eval waits in two ways: on the main thread it keeps the loop running, off it the task blocks
    // while the test pumps.
    bool offMain;
    std::function<void(const std::shared_ptr<Window>&, base::CancelFunc)> end;
    std::string err;
  };
  const Case cases[] = {
      {"cancelled, on the main thread", false, [](auto, auto cancel) { cancel(); }, "context canceled"},
      {"cancelled, off it", true, [](auto, auto cancel) { cancel(); }, "context canceled"},
      {"window closed, on the main thread", false, [](auto w, auto) { w->Destroy(); }, "qelo: window has been destroyed"},
      {"window closed, off it", true, [](auto w, auto) { w->Destroy(); }, "qelo: window has been destroyed"},
      {"content process ended", true,
       [this](auto w, auto) { fakeOf(w)->handler->RenderProcessGone("crashed"); }, "qelo: the page's content process ended"},
  };
  for (const Case& c : cases) {
    auto w = page();
    auto fw = fakeOf(w);
    auto [ctx, cancel] = base::WithCancel(base::Background());
    std::atomic<bool> done = false;
    std::string got;
    auto run = [&, ctx = ctx] {
      base::Result<std::string> r = windowAccess::eval(*w, ctx, "1");
      got = r.ok() ? "ok" : r.error().Text();
      // Set after got, and atomic, so that the main thread sees the finished text once it reads
      // true.
      done = true;
    };
    if (c.offMain) {
      base::Go(run);
      // The script has to be with the native window before the end comes, so that eval is ended
      // while it waits for an answer.
      ASSERT_TRUE(pumpUntil([&] { return !fw->asyncCalls.empty(); })) << c.name;
      c.end(w, cancel);
      ASSERT_TRUE(pumpUntil([&] { return done.load(); })) << c.name;
    } else {
      // The end comes from the main-thread queue while eval pumps the loop.
      postMain([&, w, cancel = cancel] { c.end(w, cancel); });
      run();
    }
    EXPECT_EQ(got, c.err) << c.name;
    w->Destroy();
    // In the cases ended by the window or its content process nothing has cancelled the context
    // yet.
    cancel();
  }
}

// The script's result, the end of the context and the window's end all come
// in one main-thread turn while eval waits on the main thread: none of them
// holds the thread, and the result, delivered first, is what eval returns.
TEST(BridgeDeathTest, AnEvalsThreeEndingsInOneTurnHoldNoThread) {
  // The body runs in a child process, because a delivery that blocked would hang the main thread
  // and the whole test run with it. The watchdog turns such a hang into exit code 1, which fails
  // the expected 0.
  auto body = [] {
    wintest::runInApp([] {
      // A delivery that blocks holds the main thread for good: end the child.
      base::Signal returned;
      base::Go([returned] {
        if (returned.WaitFor(30 * base::Second)) return;
        std::fprintf(stderr, "eval never returned: a delivery holds the main thread\n");
        std::_Exit(1);
      });
      auto w = NewWindow({});
      std::shared_ptr<testsupport::FakeWindow> fw = fake()->Windows().back();
      auto [ctx, cancel] = base::WithCancel(base::Background());
      // The closure runs once eval pumps the loop, so the script's call is already recorded when
      // at(0) reads it. Until the closure returns eval cannot take anything from its channel,
      // which must therefore have room for the result, the cancellation and the window's release
      // together.
      postMain([fw, w, cancel = cancel] {
        fw->asyncCalls.at(0).second(R"({"ok":true,"v":2})", {});
        // Read before cancel, so that a higher count means a wake that came after this point.
        int before = fake()->Wakes();
        cancel();
        // The context's end is delivered from a task of its own; it is in once it woke the loop.
        auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (fake()->Wakes() == before && std::chrono::steady_clock::now() < bound) std::this_thread::yield();
        EXPECT_GT(fake()->Wakes(), before);
        w->Destroy();
      });
      base::Result<std::string> r = windowAccess::eval(*w, ctx, "1");
      returned.Notify();
      EXPECT_EQ(r.ok() ? *r : r.error().Text(), "2");
    });
  };
  EXPECT_EXIT(body(), testing::ExitedWithCode(0), "");
}

TEST_F(BridgeTest, FindScriptWritesTheTextAndOptionsAsJSON) {
  // The parameters are matchCase, backward, next, while the script writes backward first. The two
  // have different values here, so swapping them would show.
  EXPECT_EQ(findScript("say \"hi\"", true, false, true),
            R"(window.__qelo.find("say \"hi\"", {"backward":false,"matchCase":true,"next":true}))");
}

TEST_F(BridgeTest, TrustFollowsTheCommittedURLAndProductionMode) {
  struct Case {
    std::string url;
    bool dev;
    bool production;
  };
  const Case cases[] = {
      {"qelo://localhost/", true, true},
      {"file:///tmp/a.html", true, true},
      {"about:blank", false, false},
      {"http://localhost:5173/", true, false},
      {"https://127.0.0.1/", true, false},
      {"http://[::1]:8080/x", true, false},
      {"http://LOCALHOST/", false, false},
      {"https://app.example.com:8443/deep/page", true, true},
      {"https://app.example.com/", false, false},
      {"https://example.com/", false, false},
      {"not a url\x7f", false, false},
      // The application's own scheme serves its own pages.
      {"bundle://app/index.html", true, true},
      {"BUNDLE://app/", true, true},
      {"unserved://app/", false, false},
      // So does its development server, outside production, wherever it runs.
      {"http://192.168.1.20:5173/src/main.ts", true, false},
      {"HTTP://192.168.1.20:5173", true, false},
      {"http://192.168.1.20:5174/", false, false},
      {"https://192.168.1.20:5173/", false, false},
  };
  Protocol.Handle("bundle", [](base::http::ResponseWriter&, base::http::Request&) {});
  testsupport::ScopedEnv devServer("QELO_DEV_URL", "http://192.168.1.20:5173/");
  WindowOptions o;
  o.Page.TrustedOrigins = {"HTTPS://App.Example.com:8443/", "https://example.com/path"};
  auto w = make(o);
  // Production mode comes from the build's flag or from the environment.
  struct Mode {
    const char* flag;
    const char* env;
    bool production;
  };
  for (Mode m : {Mode{"", nullptr, false}, Mode{"", "production", true}, Mode{"1", nullptr, true},
                 Mode{"", "development", false}}) {
    // One window serves all the modes because isTrusted looks up the mode on each call instead of
    // fixing it when the window is made.
    setProductionBuildFlag(m.flag);
    testsupport::ScopedEnv env("QELO_ENV", m.env);
    for (const Case& c : cases) {
      EXPECT_EQ(windowAccess::isTrusted(*w, c.url), m.production ? c.production : c.dev)
          << c.url << " flag=" << m.flag << " env=" << (m.env ? m.env : "unset");
    }
  }
  setProductionBuildFlag(nullptr);
  // Removing the handler also withdraws trust from the scheme, which the next check confirms on
  // the same window.
  Protocol.Handle("bundle", nullptr);
  EXPECT_FALSE(windowAccess::isTrusted(*w, "bundle://app/")) << "no longer served";
  WindowOptions all;
  all.Page.TrustedOrigins = {"*"};
  // The entry "*" trusts even a data: URL, which has no host to compare.
  EXPECT_TRUE(windowAccess::isTrusted(*make(all), "data:text/html,x"));
}

TEST_F(BridgeTest, ACommitCancelsThePreviousPageContext) {
  auto w = page();
  base::Context before = windowAccess::pageContext(*w);
  EXPECT_FALSE(before.Err());
  fakeOf(w)->handler->NavigationCommitted("qelo://localhost/next");
  // The copy taken earlier shares its cancellation with the window's old context, so work begun
  // for the previous document sees the end, while the window already hands out a fresh context.
  EXPECT_TRUE(before.Err());
  EXPECT_FALSE(windowAccess::pageContext(*w).Err());
}

TEST_F(BridgeTest, PageWindowsGetTheBridgeFirstThenThePreload) {
  WindowOptions o;
  o.Page.PreloadScript = "window.x = 1";
  auto w = make(o);
  const auto& scripts = fakeOf(w)->options.UserScripts;
  ASSERT_EQ(scripts.size(), 2u);
  EXPECT_TRUE(scripts[0].Source.starts_with("(function(__QELO_CONFIG__){\n"));
  EXPECT_NE(scripts[0].Source.find("\"secret\":\"" + windowAccess::secret(*w) + "\""), std::string::npos);
  EXPECT_EQ(scripts[1].Source, "window.x = 1");
  EXPECT_TRUE(makeWithContent().first != nullptr);
  // This reads the Content window made on the line above, as the newest in the list. It has no
  // page, so it gets neither the bridge nor a preload.
  EXPECT_TRUE(fake()->Windows().back()->options.UserScripts.empty());
}

}  // namespace
}  // namespace qelo

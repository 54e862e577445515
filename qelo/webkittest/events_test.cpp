// Application events on the real engine: for a window whose page has not
// loaded yet, the application's own page gets them once it is ready, a
// foreign one never; and events meant for one page never reach the page that
// replaces it.
#include <gtest/gtest.h>

#include <malloc.h>

#include <atomic>
#include <memory>

#include "base/chan.h"
#include "base/task.h"
#include "qelo/page.h"
#include "qelo/service.h"
#include "qelo/webkittest/pages.h"
#include "qelo/webkittest/services.h"

namespace webkittest {
namespace {

// Emits "job:done" with 1, 2, 3 ... to the window from a task of its own, one
// every 300 microseconds, until it goes.
class Stream {
 public:
  explicit Stream(std::shared_ptr<qelo::Window> w) {
    base::Go([w, emitted = emitted_, stop = stop_, stopped = stopped_] {
      auto [ctx, cancel] = base::WithCancel(base::Background());
      while (!stop->load()) {
        (void)qelo::Emit(w, "job:done", emitted->load() + 1);
        (*emitted)++;
        (void)base::Sleep(ctx, 300 * base::Microsecond);
      }
      cancel();
      stopped.Notify();
    });
  }
  ~Stream() {
    *stop_ = true;
    if (!stopped_.WaitFor(kPageBound)) ADD_FAILURE() << "the stream did not stop";
  }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  // How many it has emitted.
  int64_t emitted() const { return emitted_->load(); }

 private:
  std::shared_ptr<std::atomic<int64_t>> emitted_ = std::make_shared<std::atomic<int64_t>>(0);
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  base::Signal stopped_;
};

TEST(WebKitEvents, EventsEmittedBeforeTheFirstPageReachItOnceReadyWhenItIsTheApplications) {
  struct Case {
    std::string name;
    std::string url;
    std::string got;
  };
  const Case cases[] = {
      {"the application's page", "events.html", "[1,2,3]"},
      // Another loopback address is another site, not the development server.
      {"a foreign page", ServeOn("127.0.0.2") + "events.html", "[]"},
  };
  for (const Case& c : cases) {
    std::shared_ptr<qelo::Window> w;
    base::Signal ready;
    // The window and the three events in one turn of the main thread: the
    // page cannot have committed before they are sent.
    OnMain([&] {
      qelo::WindowOptions o;
      o.URL = c.url;
      o.Width = 640;
      o.Height = 480;
      w = qelo::NewWindow(o);
      w->Page()->OnDOMReady([ready] { ready.Notify(); });
      for (int i = 1; i <= 3; i++) EXPECT_FALSE(qelo::Emit(w, "job:done", i)) << c.name;
    });
    ASSERT_TRUE(ready.WaitFor(kPageBound)) << c.name;
    // Held events are flushed before the ready listeners run, so the page has them now.
    EXPECT_EQ(Value(w, "got"), c.got) << c.name;
    w->Destroy();
  }
}

// The application emits a stream of events to its page while the page
// leaves for a page of another site that listens for the same name in its
// first script, and before that replaces every built-in a runtime could
// touch while it takes the host's messages: none of them sees any part of
// the batches meant for the page it replaced.
TEST(WebKitEvents, EventsForAPageNeverReachThePageThatReplacesIt) {
  constexpr int kRounds = 20;
  std::string foreign = ServeOn("127.0.0.2") + "snoop.html";
  auto opened = OpenPage("events.html");
  ASSERT_TRUE(opened.ok()) << opened.error().Text();
  std::shared_ptr<qelo::Window> w = *opened;
  Stream stream(w);
  for (int round = 0; round < kRounds; round++) {
    ASSERT_TRUE(Eventually([&] { return Value(w, "got.length > 0") == "true"; })) << round;
    // Everything emitted before the page leaves was flushed to it before the
    // script that makes it leave: it has all of it, in order, none missing.
    int64_t before = stream.emitted();
    base::Signal ready;
    qelo::Remover off = w->Page()->OnDOMReady([ready] { ready.Notify(); });
    std::string own = Value(w, "const seen = got.slice(); location.href = " + *base::json::Marshal(foreign) +
                                   "; return [seen.every((v, i) => i === 0 || v === seen[i - 1] + 1),"
                                   " seen[seen.length - 1] >= " + std::to_string(before) + "]");
    EXPECT_EQ(own, "[true,true]") << round;
    ASSERT_TRUE(ready.WaitFor(kPageBound)) << round;
    off();
    ASSERT_EQ(w->Page()->URL(), foreign) << round;
    EXPECT_EQ(Value(w, "got.length"), "0") << "the page of another site heard the stream in round " << round;
    EXPECT_EQ(Value(w, "seen.slice(0, 3)"), "[]") << "the page of another site saw the stream in round " << round;
    ASSERT_FALSE(Navigate(w, "events.html")) << round;
  }
  w->Destroy();
}

// The engine keeps the pages a window leaves in its back-forward cache, as
// the system's web view does. The application streams events while its page
// leaves for another and is shown again by Back, and the other by Forward: a
// document shown again is ready again and gets every event emitted after its
// commit, in order (those held for it until it is ready, too, which may reach
// the view before the document's word), and the calls it had pending when it
// left end with an error; a page of another site shown again gets none.
TEST(WebKitEvents, APageShownAgainByBackOrForwardGetsItsEventsInOrder) {
  struct Case {
    std::string name;
    std::string next;
    bool nextIsOwn;
  };
  const Case cases[] = {
      {"to another page of the application", "events.html?next", true},
      {"to a page of another site", ServeOn("127.0.0.2") + "events.html", false},
  };
  const std::string inOrder = "got.every((v, i) => i === 0 || v > got[i - 1])";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto opened = OpenPage("events.html");
    ASSERT_TRUE(opened.ok()) << opened.error().Text();
    std::shared_ptr<qelo::Window> w = *opened;
    Stream stream(w);
    std::atomic<int64_t> atCommit = 0;
    struct listening {
      qelo::Remover off;
      ~listening() { off(); }
    } noted{w->Page()->OnDidNavigate([&](const std::string&) { atCommit = stream.emitted(); })};
    ASSERT_TRUE(Eventually([&] { return Value(w, "got.length > 0") == "true"; }));
    ASSERT_EQ(Value(w, "window.left = qelo.call('Echo.Nap', 60000).then(String, e => e.message);"
                       "window.kept = true; return 1"),
              "1");
    ASSERT_FALSE(Navigate(w, c.next));
    ASSERT_EQ(Value(w, "window.kept = true; return 1"), "1");
    for (bool back : {true, false}) {
      base::Signal ready;
      qelo::Remover off = w->Page()->OnDOMReady([ready] { ready.Notify(); });
      back ? w->Page()->GoBack() : w->Page()->GoForward();
      ASSERT_TRUE(ready.WaitFor(kPageBound)) << (back ? "back" : "forward");
      off();
      EXPECT_EQ(Value(w, "window.kept"), "true") << "not shown again from the cache";
      if (back) EXPECT_EQ(Value(w, "await left"), "\"qelo: the page was left before the call was answered\"");
      if (back || c.nextIsOwn) {
        // Every event the stream began after the commit was the document's.
        std::string first = std::to_string(atCommit + 2);
        int64_t now = stream.emitted();
        EXPECT_TRUE(Eventually([&] { return Value(w, "got[got.length - 1] > " + std::to_string(now)) == "true"; }));
        EXPECT_EQ(Value(w, "const tail = got.filter(v => v >= " + first + "); return " + inOrder + " && tail[0] === " +
                               first + " && tail.every((v, i) => v === tail[0] + i)"),
                  "true");
      } else {
        EXPECT_EQ(Value(w, "got.length"), "0");
      }
    }
    w->Destroy();
  }
}

// A page says that every page transition is a restore from the cache, its
// own load's showing too: the runtime reads the event as the engine made it,
// so the document is ready once, and the call it made just before its
// showing is answered.
TEST(WebKitEvents, APageThatCallsItsOwnShowingARestoreIsReadyOnce) {
  qelo::WindowOptions o;
  o.Width = 640;
  o.Height = 480;
  std::shared_ptr<qelo::Window> w = qelo::NewWindow(o);
  auto ready = std::make_shared<std::atomic<int>>(0);
  w->Page()->OnDOMReady([ready] { (*ready)++; });
  EXPECT_FALSE(Navigate(w, "restored.html"));
  EXPECT_TRUE(Eventually([&] { return Value(w, "window.shown === true") == "true"; }));
  EXPECT_EQ(Value(w, "await answer"), "\"hello after load\"");
  EXPECT_EQ(ready->load(), 1);
  w->Destroy();
}

// What the application sent a page is not kept once the page has it: 3,000
// events of 32 KiB (96 MiB in all) leave the application's heap about where
// it was.
TEST(WebKitEvents, WhatAPageWasSentIsNotKept) {
  constexpr int kEvents = 3000;
  constexpr size_t kSize = 32 << 10;
  auto heap = [] {
    struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
  };
  auto opened = OpenPage("events.html");
  ASSERT_TRUE(opened.ok()) << opened.error().Text();
  std::shared_ptr<qelo::Window> w = *opened;
  ASSERT_EQ(Value(w, "window.n = 0; qelo.on('job:big', () => { n++; }); return 1"), "1");
  const std::string payload(kSize, 'x');
  auto send = [&](int count, int total) {
    for (int i = 0; i < count; i++) ASSERT_FALSE(qelo::Emit(w, "job:big", payload));
    ASSERT_TRUE(Eventually([&] { return Value(w, "n") == std::to_string(total); })) << Value(w, "n");
  };
  send(100, 100);
  size_t before = heap();
  send(kEvents, 100 + kEvents);
  size_t after = heap();
  EXPECT_LT(after, before + kEvents * kSize / 8) << "the heap grew by " << (after - before) / 1024 << " KiB";
  w->Destroy();
}

}  // namespace
}  // namespace webkittest

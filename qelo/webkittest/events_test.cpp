// Application events on the real engine: for a window whose page has not
// loaded yet, the application's own page gets them once it is ready, a
// foreign one never; and events meant for one page never reach the page that
// replaces it.
#include <gtest/gtest.h>

#include <malloc.h>

#include <atomic>

#include "base/chan.h"
#include "base/task.h"
#include "qelo/page.h"
#include "qelo/service.h"
#include "qelo/webkittest/pages.h"
#include "qelo/webkittest/services.h"

namespace webkittest {
namespace {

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
  std::atomic<int64_t> emitted = 0;
  std::atomic<bool> stop = false;
  base::Signal stopped;
  base::Go([w, &emitted, &stop, stopped] {
    auto [ctx, cancel] = base::WithCancel(base::Background());
    while (!stop.load()) {
      (void)qelo::Emit(w, "job:done", emitted.load() + 1);
      emitted++;
      (void)base::Sleep(ctx, 300 * base::Microsecond);
    }
    cancel();
    stopped.Notify();
  });
  for (int round = 0; round < kRounds; round++) {
    ASSERT_TRUE(Eventually([&] { return Value(w, "got.length > 0") == "true"; })) << round;
    // Everything emitted before the page leaves was flushed to it before the
    // script that makes it leave: it has all of it, in order, none missing.
    int64_t before = emitted.load();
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
  stop = true;
  ASSERT_TRUE(stopped.WaitFor(kPageBound));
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

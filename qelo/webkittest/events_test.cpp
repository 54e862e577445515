// Application events on the real engine for a window whose page has not
// loaded yet: the application's own page gets them once it is ready, a
// foreign one never.
#include <gtest/gtest.h>

#include "base/chan.h"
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

}  // namespace
}  // namespace webkittest

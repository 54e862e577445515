// Whom the host credits with what a page does on the real engine: a message
// belongs to the view and the frame that posted it, a navigation to the frame
// it loads, and a window that a page opens has a bridge of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "base/chan.h"
#include "base/url.h"
#include "qelo/page.h"
#include "qelo/webkittest/pages.h"
#include "qelo/webkittest/services.h"
#include "qelo/window_internal.h"
#include "standin/control/web.h"

namespace webkittest {
namespace {

bool marked(const std::string& tag) {
  std::vector<std::string> m = Marks();
  return std::find(m.begin(), m.end(), tag) != m.end();
}

// The window other than opener whose page shows url, once there is one.
std::shared_ptr<qelo::Window> windowAt(const std::shared_ptr<qelo::Window>& opener, const std::string& url) {
  std::shared_ptr<qelo::Window> found;
  Eventually([&] {
    for (const auto& other : qelo::Windows()) {
      if (other != opener && other->Page() && other->Page()->URL() == url) found = other;
    }
    return found != nullptr;
  });
  return found;
}

// An application page, titled by its document, that lets its page open windows.
std::shared_ptr<qelo::Window> opener() {
  auto w = OpenPage("page.html");
  if (!w.ok() || !Eventually([&] { return (*w)->Title() == "Fixture"; })) return nullptr;
  (*w)->Page()->SetWindowOpenHandler([](const qelo::WindowOpenRequest&) -> std::optional<qelo::WindowOptions> {
    return qelo::WindowOptions{.Title = "Opened", .Width = 320, .Height = 240};
  });
  return *w;
}

// ---- windows a page opens

TEST(WebKitPopup, APageOfAnotherSiteInAWindowThePageOpenedIsRefusedLikeAnyOther) {
  std::shared_ptr<qelo::Window> win = opener();
  ASSERT_TRUE(win);
  std::string elsewhere = ServeOn("127.0.0.2") + "elsewhere.html";
  ASSERT_EQ(Value(win, "return window.open(" + *base::json::Marshal(elsewhere) + ") !== null"), "true");
  std::shared_ptr<qelo::Window> popup = windowAt(win, elsewhere);
  ASSERT_TRUE(popup);
  // The page's three attempts are answered in the page that made them.
  std::string outcome;
  EXPECT_TRUE(Eventually([&] {
    outcome = Value(popup, "window.outcome");
    return !outcome.empty() && outcome != "null";
  })) << outcome;
  std::string refused =
      R"j({"error":"this page is not allowed to call host methods (see PageOptions.TrustedOrigins)"})j";
  EXPECT_EQ(outcome, "[" + refused + "," + refused + "," + refused + "]");
  EXPECT_EQ(Value(popup, "qelo.windowId"), std::to_string(popup->ID()));
  EXPECT_FALSE(marked("pwned"));
  EXPECT_EQ(win->Title(), "Fixture");
  EXPECT_FALSE(win->IsMinimized());
  EXPECT_FALSE(popup->IsMinimized());
  popup->Destroy();
  win->Destroy();
}

TEST(WebKitPopup, AnApplicationPageInAWindowThePageOpenedHasABridgeOfItsOwn) {
  std::shared_ptr<qelo::Window> win = opener();
  ASSERT_TRUE(win);
  ASSERT_EQ(Value(win, "return window.open('page.html?opened') !== null"), "true");
  std::shared_ptr<qelo::Window> popup = windowAt(win, "qelo://localhost/page.html?opened");
  ASSERT_TRUE(popup);
  ASSERT_NE(popup->ID(), win->ID());
  EXPECT_EQ(Value(popup, "qelo.windowId"), std::to_string(popup->ID()));
  EXPECT_EQ(Value(win, "qelo.windowId"), std::to_string(win->ID()));
  EXPECT_EQ(Value(popup, "await qelo.call('Echo.Hello', 'opened')"), "\"hello opened\"");
  EXPECT_EQ(Value(popup, "await qelo.window.setTitle('Set in the opened window'); return 1"), "1");
  EXPECT_EQ(popup->Title(), "Set in the opened window");
  EXPECT_EQ(win->Title(), "Fixture");
  EXPECT_EQ(Value(popup, "await qelo.window.minimize(); return 1"), "1");
  EXPECT_TRUE(popup->IsMinimized());
  EXPECT_FALSE(win->IsMinimized());
  // The opener's own bridge is still its own.
  EXPECT_EQ(Value(win, "await qelo.call('Echo.Hello', 'opener')"), "\"hello opener\"");
  popup->Destroy();
  win->Destroy();
}

// ---- documents: what a page keeps from a document works only while the
// window shows that document

// The window, once its own page has answered a call: a post made earlier
// through the same engine has reached the host before it.
void answered(const std::shared_ptr<qelo::Window>& w, const std::string& tag) {
  EXPECT_EQ(Value(w, "await qelo.call('Echo.Mark', " + *base::json::Marshal(tag) + ")"), *base::json::Marshal(tag));
}

TEST(WebKitDocuments, WhatAPageKeptFromItsOpenersEarlierDocumentRunsNothing) {
  // The page of another site brings its opener to its own origin, keeps the
  // runtime it finds there, sends the opener back and calls what it kept.
  for (const std::string back : {"history", "qelo://localhost/page.html"}) {
    std::shared_ptr<qelo::Window> win = opener();
    ASSERT_TRUE(win);
    std::string keeper = ServeOn("127.0.0.2") + "keeper.html?keep=opener&back=" + base::QueryEscape(back);
    ASSERT_EQ(Value(win, "return window.open(" + *base::json::Marshal(keeper) + ") !== null"), "true");
    std::shared_ptr<qelo::Window> popup = windowAt(win, keeper);
    ASSERT_TRUE(popup) << back;
    EXPECT_TRUE(Eventually([&] { return Value(popup, "window.outcome") == "\"called\""; })) << back;
    EXPECT_EQ(win->Page()->URL(), "qelo://localhost/page.html") << back;
    answered(win, "the opener's own page after " + back);
    EXPECT_TRUE(marked("the opener's own page after " + back));
    EXPECT_FALSE(marked("kept by another site")) << back;
    EXPECT_NE(win->Title(), "pwned") << back;
    EXPECT_FALSE(win->IsMinimized()) << back;
    popup->Destroy();
    win->Destroy();
  }
}

TEST(WebKitDocuments, WhatAPageKeptFromItsPopupsEarlierDocumentRunsNothing) {
  // The page of another site opens a page of its own origin, keeps the
  // runtime there, sends the opened window to the application's page and
  // calls what it kept.
  std::string to = base::QueryEscape("qelo://localhost/page.html");
  auto w = OpenPage(ServeOn("127.0.0.2") + "keeper.html?keep=opened&to=" + to);
  ASSERT_TRUE(w.ok()) << w.error().Text();
  std::shared_ptr<qelo::Window> win = *w;
  win->Page()->SetWindowOpenHandler([](const qelo::WindowOpenRequest&) -> std::optional<qelo::WindowOptions> {
    return qelo::WindowOptions{.Title = "Opened", .Width = 320, .Height = 240};
  });
  ASSERT_EQ(Value(win, "go(); return 1"), "1");
  EXPECT_TRUE(Eventually([&] { return Value(win, "window.outcome") == "\"called\""; }));
  std::shared_ptr<qelo::Window> popup = windowAt(win, "qelo://localhost/page.html");
  ASSERT_TRUE(popup);
  answered(popup, "the pop-up's own page");
  EXPECT_TRUE(marked("the pop-up's own page"));
  EXPECT_FALSE(marked("kept from a pop-up"));
  EXPECT_NE(popup->Title(), "pwned");
  EXPECT_FALSE(popup->IsMinimized());
  popup->Destroy();
  win->Destroy();
}

TEST(WebKitDocuments, AnApplicationPageCallsAfterItsWindowWentAwayAndBack) {
  auto w = OpenPage("page.html");
  ASSERT_TRUE(w.ok()) << w.error().Text();
  std::shared_ptr<qelo::Window> win = *w;
  std::string elsewhere = ServeOn("127.0.0.2") + "blank.html";
  // Away and back by the page's own doing, then by the application's.
  for (const std::string& step : {"location.href = " + *base::json::Marshal(elsewhere), std::string("history.back()"),
                                  std::string("history.forward()"), std::string("history.back()")}) {
    base::Signal ready;
    qelo::Remover off = win->Page()->OnDOMReady([ready] { ready.Notify(); });
    ASSERT_EQ(Value(win, step + "; return 1"), "1") << step;
    ASSERT_TRUE(ready.WaitFor(kPageBound)) << step;
    off();
  }
  ASSERT_FALSE(Navigate(win, "page.html?second"));
  base::Signal ready;
  qelo::Remover off = win->Page()->OnDOMReady([ready] { ready.Notify(); });
  win->Page()->GoBack();
  ASSERT_TRUE(ready.WaitFor(kPageBound));
  off();
  EXPECT_EQ(win->Page()->URL(), "qelo://localhost/page.html");
  EXPECT_EQ(Value(win, "await qelo.call('Echo.Hello', 'again')"), "\"hello again\"");
  EXPECT_EQ(Value(win, "await qelo.window.setTitle('Back again'); return 1"), "1");
  EXPECT_EQ(win->Title(), "Back again");
  win->Destroy();
}

// An application page served sandboxed is in an origin of its own, not the
// application's, though its URL is the application's: the window takes none
// of its calls and has only the heads of its messages, as of a page of
// another site. Served plainly, the same page calls.
TEST(WebKitDocuments, AnApplicationPageInAnOpaqueOriginIsNotTheApplications) {
  auto w = OpenPage("page.html");
  ASSERT_TRUE(w.ok()) << w.error().Text();
  std::shared_ptr<qelo::Window> own = *w;
  constexpr size_t kText = (size_t{1} << 20) - 256, kHead = size_t{8} << 10;
  struct {
    std::string url;
    bool taken;
  } rows[] = {{"app://localhost/page.html", true}, {"app://localhost/page.html?sandboxed", false}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.url);
    std::shared_ptr<qelo::Window> win = qelo::NewWindow({.Width = 640, .Height = 480});
    ASSERT_FALSE(win->Page()->LoadURL(r.url));
    ASSERT_TRUE(Eventually([&] {
      return Value(win, "document.readyState === 'complete' ? location.href : ''") == *base::json::Marshal(r.url);
    }));
    OnMain([] { (void)standin::web::TakeMessagePeaks(); });
    const char* posts = R"(
      qelo.call('Echo.Mark', tag).catch(() => {});
      window.webkit.messageHandlers.qelo.postMessage('x'.repeat(text));
      return 1;)";
    EXPECT_EQ(Value(win, "const text = " + std::to_string(kText) + ", tag = " + *base::json::Marshal(r.url) + ";" +
                             posts),
              "1");
    // The long message, or its head, reaches the application after the call;
    // a call there is answered before a later one elsewhere.
    size_t longest = 0;
    EXPECT_TRUE(Eventually([&] {
      OnMain([&] { longest = std::max(longest, standin::web::TakeMessagePeaks().longest); });
      return longest >= kHead;
    }));
    answered(own, "after " + r.url);
    EXPECT_EQ(marked(r.url), r.taken);
    if (r.taken) {
      EXPECT_GE(longest, kText);
    } else {
      EXPECT_LE(longest, kHead);
    }
    win->Destroy();
  }
  own->Destroy();
}

// ---- frames

// Appends frames of the given URLs to the page and waits until each has loaded.
constexpr const char* kAddFrames = R"(
  const loaded = new Set();
  window.addEventListener("message", (ev) => { if (ev.data && ev.data.loaded) loaded.add(ev.data.loaded); });
  for (const url of urls) {
    const f = document.createElement("iframe");
    f.src = url;
    document.body.append(f);
  }
  while (urls.some((u) => !loaded.has(new URL(u, location.href).href))) await new Promise((r) => setTimeout(r, 10));
  return loaded.size;
)";

// Appends a frame with the given attributes and waits until it has loaded.
constexpr const char* kAddMadeFrame = R"(
  const f = document.createElement("iframe");
  for (const [name, value] of Object.entries(attributes)) f.setAttribute(name, value);
  const loaded = new Promise((r) => f.addEventListener("load", r, { once: true }));
  document.body.append(f);
  await loaded;
  return 1;
)";

std::string addFrames(const std::shared_ptr<qelo::Window>& w, const std::vector<std::string>& urls) {
  return Value(w, "const urls = " + *base::json::Marshal(urls) + ";" + kAddFrames);
}

TEST(WebKitFrames, AFrameThatHoldsTheSecretStillCannotCall) {
  auto w = OpenPage("page.html");
  ASSERT_TRUE(w.ok()) << w.error().Text();
  std::shared_ptr<qelo::Window> win = *w;
  std::string cross = ServeOn("127.0.0.2") + "frame.html";
  ASSERT_EQ(addFrames(win, {cross, "frame.html"}), "2");
  // Each frame is handed the window's secret and posts a call with it; once
  // both have, the page itself calls. Messages reach the host in the order
  // they were posted, so the frames' calls would have been taken first.
  std::string secret = qelo::windowAccess::secret(*win);
  const char* handOver = R"(
    const posted = new Set();
    window.addEventListener("message", (ev) => { if (ev.data && ev.data.posted) posted.add(ev.data.posted); });
    frames[0].postMessage({ secret, tag: "from another origin's frame" }, "*");
    frames[1].postMessage({ secret, tag: "from a frame of the page's origin" }, "*");
    while (posted.size < 2) await new Promise((r) => setTimeout(r, 10));
    return await qelo.call("Echo.Mark", "from the page");
  )";
  EXPECT_EQ(Value(win, "const secret = " + *base::json::Marshal(secret) + ";" + handOver), "\"from the page\"");
  EXPECT_TRUE(marked("from the page"));
  EXPECT_FALSE(marked("from another origin's frame"));
  EXPECT_FALSE(marked("from a frame of the page's origin"));
  win->Destroy();
}

TEST(WebKitNavigation, AFramesLoadIsNotTheWindowsNavigation) {
  auto w = OpenPage("page.html");
  ASSERT_TRUE(w.ok()) << w.error().Text();
  std::shared_ptr<qelo::Window> win = *w;
  // The application keeps its window on its own pages.
  base::Chan<std::string> asked(16);
  win->Page()->OnWillNavigate([asked](qelo::NavigateEvent& ev) {
    ev.PreventDefault();
    asked.TrySend(ev.URL);
  });
  std::string cross = ServeOn("127.0.0.2") + "frame.html";
  EXPECT_EQ(addFrames(win, {cross, "frame.html?same-origin"}), "2");
  std::optional<std::string> first = asked.TryRecv();
  EXPECT_FALSE(first) << "a frame's load reached the listener: " << *first;
  // Nor is the first load of a frame made of its own markup, or one whose
  // document is sandboxed in an origin of its own, which its page cannot see.
  struct {
    std::string how;
    std::map<std::string, std::string> attributes;
  } made[] = {
      {"srcdoc", {{"srcdoc", "<p>inline</p>"}}},
      {"sandboxed srcdoc", {{"sandbox", ""}, {"srcdoc", "<p>inline</p>"}}},
      {"sandboxed, of the page's origin", {{"sandbox", ""}, {"src", "frame.html?sandboxed"}}},
      {"sandboxed, of another origin", {{"sandbox", ""}, {"src", cross + "?sandboxed"}}},
  };
  for (const auto& frame : made) {
    EXPECT_EQ(Value(win, "const attributes = " + *base::json::Marshal(frame.attributes) + ";" + kAddMadeFrame), "1")
        << frame.how;
    std::optional<std::string> url = asked.TryRecv();
    EXPECT_FALSE(url) << frame.how << ": the frame's load reached the listener: " << *url;
  }
  // The window's own navigation still does.
  EXPECT_EQ(Value(win, "location.href = 'https://outside.invalid/away'; return 1"), "1");
  std::optional<std::string> url;
  ASSERT_EQ(base::Select({base::Recv(asked, &url), base::After(kPageBound)}), 0);
  EXPECT_EQ(*url, "https://outside.invalid/away");
  win->Destroy();
}

}  // namespace
}  // namespace webkittest

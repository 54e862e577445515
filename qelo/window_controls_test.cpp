/*
 * Sends the page runtime's window controls as raw messages, the way a page does, and checks both
 * the reply and the effect on the fake window. page() makes a window with a committed trusted
 * page, call() posts a message prefixed with that page's secret and pumps the loop until a new
 * batch of scripts arrives, and ok() builds the batch expected for a success. Further tests cover
 * a refused close, a child web view acting on its host, an untrusted page and calls with no page
 * behind them.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/strings.h"
#include "qelo/service.h"
#include "qelo/webview.h"
#include "qelo/window_harness_test.h"
#include "testsupport/fake_backend.h"

namespace qelo {
namespace {

using wintest::WindowTest;

// The page runtime's window controls ("qelo:window.*") called from pages.
class WindowControlsTest : public WindowTest {
 protected:
  // A window whose trusted page has committed.
  std::shared_ptr<Window> page() {
    // A page counts as trusted only once a navigation to the app's own origin has been committed,
    // so a call made before this would be refused.
    auto w = make();
    fakeOf(w)->handler->NavigationCommitted("qelo://localhost/");
    return w;
  }

  // Posts a call of the control from a page (its handler, secret and the
  // scripts it is given) and waits for the reply; "" when none came.
  std::string call(platform::WindowHandler& handler, const std::string& secret, const std::vector<std::string>& batches,
                   const std::string& method, const std::string& args = "[]") {
    // The size is taken before the message is posted, so a reply that comes during Message()
    // itself is noticed too.
    size_t before = batches.size();
    // The secret goes directly before the JSON. For Minimize the text after it is
    // {"t":"call","id":7,"k":"K","m":"qelo:window.Minimize","a":[]}; id and k must match the ones
    // ok() expects back.
    handler.Message(secret + R"({"t":"call","id":7,"k":"K","m":"qelo:window.)" + method + R"(","a":)" + args + "}");
    if (!pumpUntil([&] { return batches.size() > before; })) return "";
    return batches.back();
  }
  std::string call(const std::shared_ptr<Window>& w, const std::string& method, const std::string& args = "[]") {
    return call(*fakeOf(w)->handler, windowAccess::secret(*w), fakeOf(w)->batches, method, args);
  }
  static std::string ok(const std::string& value) {
    // ok("true") gives [{"t":"reply","id":7,"k":"K","ok":true,"v":true}]. The comparison is on the
    // exact text, so the batch may hold nothing besides this reply.
    return R"([{"t":"reply","id":7,"k":"K","ok":true,"v":)" + value + "}]";
  }
};

TEST_F(WindowControlsTest, EachControlActsOnThePagesWindow) {
  using Fake = testsupport::FakeWindow;
  struct Case {
    std::string method;
    std::string args;
    // Puts the fake in the state the call starts from, so that a toggle can be tested in both
    // directions.
    std::function<void(Fake&)> before;
    // Checks the effect on the fake; IsMaximized has none, so its rows return true and rely on the
    // reply value.
    std::function<bool(Fake&)> done;
    std::string value;
  } cases[] = {
      {"Minimize", "[]", [](Fake&) {}, [](Fake& f) { return f.minimized; }, "null"},
      {"Maximize", "[]", [](Fake&) {}, [](Fake& f) { return f.maximized; }, "null"},
      {"Unmaximize", "[]", [](Fake& f) { f.maximized = true; }, [](Fake& f) { return !f.maximized; }, "null"},
      {"ToggleMaximize", "[]", [](Fake&) {}, [](Fake& f) { return f.maximized; }, "null"},
      {"ToggleMaximize", "[]", [](Fake& f) { f.maximized = true; }, [](Fake& f) { return !f.maximized; }, "null"},
      {"IsMaximized", "[]", [](Fake& f) { f.maximized = true; }, [](Fake&) { return true; }, "true"},
      {"IsMaximized", "[]", [](Fake&) {}, [](Fake&) { return true; }, "false"},
      {"ToggleFullScreen", "[]", [](Fake&) {}, [](Fake& f) { return f.fullScreen; }, "null"},
      {"SetTitle", R"(["Inbox"])", [](Fake&) {}, [](Fake& f) { return f.title == "Inbox"; }, "null"},
  };
  for (const Case& c : cases) {
    // A new window for each row keeps one control's state, such as maximized, out of the next.
    auto w = page();
    auto fw = fakeOf(w);
    c.before(*fw);
    EXPECT_EQ(call(w, c.method, c.args), ok(c.value)) << c.method;
    EXPECT_TRUE(c.done(*fw)) << c.method;
    w->Destroy();
  }
}

TEST_F(WindowControlsTest, CloseRunsTheCloseFlowWhichListenersMayRefuse) {
  auto kept = page();
  int asked = 0;
  kept->OnClose([&](CloseEvent& ev) {
    asked++;
    ev.PreventDefault();
  });
  // The reply is null even though the close was refused: Close returns nothing, so the page is not
  // told of the refusal.
  EXPECT_EQ(call(kept, "Close"), ok("null"));
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(kept->IsDestroyed());

  auto closing = page();
  bool closed = false;
  closing->OnClosed([&] { closed = true; });
  // Posted without call(), because the window goes down together with the page that would receive
  // the reply; the closed listener is what the test waits for.
  fakeOf(closing)->handler->Message(windowAccess::secret(*closing) +
                                    R"({"t":"call","id":1,"k":"K","m":"qelo:window.Close","a":[]})");
  ASSERT_TRUE(pumpUntil([&] { return closed; }));
  EXPECT_TRUE(closing->IsDestroyed());
}

TEST_F(WindowControlsTest, AChildWebViewsPageControlsItsHostWindow) {
  auto [host, content] = makeWithContent();
  auto wv = host->NewWebView({});
  ASSERT_TRUE(wv.ok()) << wv.error().Text();
  auto web = fakeOf(host)->surface->webViews.at(0);
  // The web view's page has a window object of its own, with its own secret, which is why the
  // calls below use the child's secret and batches but check the host's state.
  Window& child = *pageAccess::window(*(*wv)->Page());
  web->handler->NavigationCommitted("qelo://localhost/panel");
  std::string secret = windowAccess::secret(child);

  EXPECT_EQ(call(*web->handler, secret, web->batches, "Maximize"), ok("null"));
  EXPECT_TRUE(fakeOf(host)->maximized);
  EXPECT_EQ(call(*web->handler, secret, web->batches, "IsMaximized"), ok("true"));
  EXPECT_EQ(call(*web->handler, secret, web->batches, "SetTitle", R"(["From the panel"])"), ok("null"));
  EXPECT_EQ(fakeOf(host)->title, "From the panel");

  // The child's page context names the host as the window to act on, and the
  // child's own page as the caller.
  base::Context ctx = windowAccess::pageContext(child);
  EXPECT_EQ(callerWindow(ctx), host);
  EXPECT_EQ(callerPage(ctx), (*wv)->Page());
  EXPECT_EQ(callerWindow(windowAccess::pageContext(*host)), host);
  EXPECT_EQ(callerPage(windowAccess::pageContext(*host)), nullptr) << "a window with native content has no page";
}

TEST_F(WindowControlsTest, AnUntrustedPageMayNotUseThem) {
  auto w = make();
  fakeOf(w)->handler->NavigationCommitted("https://example.com/");
  // The message carries the right secret, so it is the page's origin alone that gets it refused,
  // and the reply has ok false with the reason in e.
  EXPECT_EQ(call(w, "Minimize"),
            R"js([{"t":"reply","id":7,"k":"K","ok":false,"e":"this page is not allowed to call host methods (see PageOptions.TrustedOrigins)"}])js");
  EXPECT_FALSE(fakeOf(w)->minimized);
}

TEST_F(WindowControlsTest, WithoutAPageTheyDoNothing) {
  for (const char* name : {"Close", "IsMaximized", "Maximize", "Minimize", "SetTitle", "ToggleFullScreen",
                           "ToggleMaximize", "Unmaximize"}) {
    const Method* m = lookupMethod(std::string("qelo:window.") + name);
    ASSERT_NE(m, nullptr) << name << " is bound from the start";
    // A background context names no calling page, so callerWindow finds no window. All the methods
    // get the same single argument: SetTitle needs it, and the others must accept it without an
    // error.
    CallOutcome out = callMethod(*m, base::Background(), {R"("title")"});
    EXPECT_FALSE(out.err) << name << ": " << out.err.Text();
    // IsMaximized turns the missing window into false, while the methods without a result reply
    // null.
    EXPECT_EQ(out.value, std::string(name) == "IsMaximized" ? "false" : "null") << name;
  }
}

}  // namespace
}  // namespace qelo

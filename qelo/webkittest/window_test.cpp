// What a page may do to its window and the system on the real engine: the
// window controls, which documents are trusted, where navigations go, and
// the page's JavaScript dialogs.
#include <gtest/gtest.h>

#include "base/chan.h"
#include "base/fs.h"
#include "qelo/page.h"
#include "qelo/startup.h"
#include "qelo/webkittest/pages.h"
#include "qelo/webkittest/services.h"
#include "standin/control/dialogs.h"
#include "standin/control/pasteboard.h"
#include "standin/control/system.h"
#include "testsupport/scoped_env.h"

namespace webkittest {
namespace {

// ---- window controls

TEST(WebKitWindow, APagesWindowControlsChangeItsNativeWindow) {
  auto w = OpenPage("page.html", {.Title = "Controls"});
  ASSERT_TRUE(w.ok()) << w.error().Text();
  std::shared_ptr<qelo::Window> win = *w;
  // Value gives a script's result as JSON text, so the number 1 reads back as 1 and a string would
  // carry its quotes. Where a control has state, it is checked from both sides: what the page is
  // told and what the host's Window object reports.
  EXPECT_EQ(Value(win, "await qelo.window.setTitle('Set by the page'); return 1"), "1");
  EXPECT_EQ(win->Title(), "Set by the page");
  EXPECT_EQ(Value(win, "await qelo.window.maximize(); return await qelo.window.isMaximized()"), "true");
  EXPECT_TRUE(win->IsMaximized());
  EXPECT_EQ(Value(win, "await qelo.window.unmaximize(); return await qelo.window.isMaximized()"), "false");
  EXPECT_FALSE(win->IsMaximized());
  EXPECT_EQ(Value(win, "await qelo.window.minimize(); return 1"), "1");
  EXPECT_TRUE(win->IsMinimized());
  // The window is still minimized from the step before, so it is brought back before the close is
  // tried.
  win->Restore();
  base::Signal closed;
  // The listener is in place before the script runs, so the close cannot slip past it. It holds a
  // copy of the signal, and copies share one state: notifying the copy wakes the wait on closed
  // below. The script's own result is dropped because its page goes away with the window.
  win->OnClosed([closed] { closed.Notify(); });
  (void)Script(win, "qelo.window.close()");
  EXPECT_TRUE(closed.WaitFor(kPageBound));
  EXPECT_TRUE(win->IsDestroyed());
}

// ---- trust

// A page at url; what its calls get and whether it hears of a file dropped on it.
struct trustSeen {
  // The JSON text of the answer or of the refusal's message, or "open: " and the error when the
  // page did not open.
  std::string call;
  // Stays false as well when the host's own listener heard no drop within kPageBound.
  bool dropHeard = false;
};

// Opens url, calls a host method from the page, drops a file on the window and reads back what the
// page recorded. A page that fails to open is reported through call instead of ending the test, so
// the caller's comparison fails and prints the reason.
trustSeen trustOf(const std::string& url, const qelo::WindowOptions& options = {}) {
  trustSeen out;
  auto w = OpenPage(url, options);
  if (!w.ok()) {
    out.call = "open: " + w.error().Text();
    return out;
  }
  std::shared_ptr<qelo::Window> win = *w;
  // Catching the rejection turns both outcomes into a string: "hello trust" when the call is
  // answered, the error's message when it is refused.
  out.call = Value(win, "try { return await qelo.call('Echo.Hello', 'trust'); } catch (e) { return e.message; }");
  (void)Value(win, "window.drops = []; qelo.on('qelo:file-drop', p => drops.push(p.paths)); return 1");
  std::string file = base::fs::Join(base::fs::TempDir(), "orvanta-dropped.txt");
  (void)base::fs::WriteFile(file, "label", 0644);
  // This signal tells of the host's listener, not of the page's. Waiting for it first means an
  // empty drops list in the page is read after the drop has happened, not before.
  base::Signal dropped;
  win->OnFileDrop([dropped](const qelo::FileDropEvent&) { dropped.Notify(); });
  // OnMain returns once the function has run, which is what allows capturing file and win by
  // reference here and reading results right after it elsewhere in these tests.
  OnMain([&] {
    std::string uri = "file://" + file;
    standin::pasteboard::IncomingDrag in(win->NativeHandle(), {{{"public.file-url", {uri.begin(), uri.end()}}}}, 1);
    in.Move(100, 100);
    in.Drop();
  });
  // The host's listeners hear of the drop on the main thread, which then
  // decides whether the page hears of it too: once that step is over, a
  // script queued after it sees what the page was sent.
  if (dropped.WaitFor(kPageBound)) {
    OnMain([] {});
    out.dropHeard = Value(win, "drops.length") == "1";
  }
  win->Destroy();
  return out;
}

// The application's own page goes through the same steps as the foreign one. Its heard drop shows
// that the drag itself works, so the foreign page's silence comes from the trust decision.
TEST(WebKitTrust, AForeignOriginIsRefusedEveryCallAndHearsOfNoDrop) {
  std::string refused = "\"this page is not allowed to call host methods (see PageOptions.TrustedOrigins)\"";
  trustSeen foreign = trustOf(ServeOn("127.0.0.2") + "page.html");
  EXPECT_EQ(foreign.call, refused);
  EXPECT_FALSE(foreign.dropHeard);
  trustSeen own = trustOf("page.html");
  EXPECT_EQ(own.call, "\"hello trust\"");
  EXPECT_TRUE(own.dropHeard);
}

// The address is the one refused in the test above. Here QELO_DEV_URL names it, and that alone
// turns the refusal into an answer.
TEST(WebKitTrust, TheDevelopmentServerAndARegisteredSchemeAreTrusted) {
  std::string dev = ServeOn("127.0.0.2");
  testsupport::ScopedEnv env("QELO_DEV_URL", dev.c_str());
  // Both elements have to be std::string, since a braced list in a range-for needs a single
  // element type; a bare literal beside dev + "page.html" would not compile.
  for (const std::string& url : {dev + "page.html", std::string("app://localhost/page.html")}) {
    trustSeen seen = trustOf(url);
    EXPECT_EQ(seen.call, "\"hello trust\"") << url;
    EXPECT_TRUE(seen.dropHeard) << url;
  }
}

// A page of the IPv6 loopback, whose origin WebKit writes with the address
// in brackets, is the application's outside production, and in production
// when TrustedOrigins lists it.
TEST(WebKitTrust, AnIPv6LoopbackPageIsTrustedAsALoopbackPageIs) {
  std::string site = ServeOn("[::1]");
  if (site.empty()) GTEST_SKIP() << "this machine cannot listen on the IPv6 loopback address ::1";
  std::string refused = "\"this page is not allowed to call host methods (see PageOptions.TrustedOrigins)\"";
  qelo::WindowOptions listed;
  // ServeOn's result ends in a slash, as the plain appending of page.html shows, so the listed
  // origin carries that slash too.
  listed.Page.TrustedOrigins = {site};
  struct {
    const char* mode;
    const char* productionFlag;
    qelo::WindowOptions options;
    bool trusted;
  } cases[] = {
      {"outside production", "0", {}, true},
      {"in production, listed", "1", listed, true},
      {"in production, not listed", "1", {}, false},
  };
  for (const auto& c : cases) {
    // The flag is set before the window opens and outlives the loop. The checks are EXPECTs for
    // that reason: an ASSERT would return at the first failure, skip the reset below and leave
    // later tests in production mode.
    qelo::setProductionBuildFlag(c.productionFlag);
    trustSeen seen = trustOf(site + "page.html", c.options);
    EXPECT_EQ(seen.call, c.trusted ? "\"hello trust\"" : refused) << c.mode;
    EXPECT_EQ(seen.dropHeard, c.trusted) << c.mode;
  }
  qelo::setProductionBuildFlag("0");
}

// ---- navigation

TEST(WebKitNavigation, AnOutsideLinkIsRefusedInTheWindowAndHandedToTheShell) {
  auto w = OpenPage("page.html");
  ASSERT_TRUE(w.ok()) << w.error().Text();
  std::shared_ptr<qelo::Window> win = *w;
  size_t before = qelo::Windows().size();
  std::vector<std::string> opened;
  // The list of opened addresses carries over from earlier tests, so its length now marks where
  // this test's entries begin. With 3 entries before, the wait below ends at 5 and entries 3 and 4
  // are compared.
  OnMain([&] { opened = standin::system::Opened(); });
  // A link to another site that would open a window of its own, and a page's window.open.
  EXPECT_EQ(Value(win, "const a = document.createElement('a'); a.href = 'https://outside.invalid/help';"
                     "a.target = '_blank'; document.body.append(a); a.click(); return 1"),
            "1");
  EXPECT_EQ(Value(win, "return window.open('https://outside.invalid/news') === null"), "true");
  std::vector<std::string> now;
  EXPECT_TRUE(Eventually([&] {
    OnMain([&] { now = standin::system::Opened(); });
    return now.size() >= opened.size() + 2;
  }));
  EXPECT_EQ(std::vector<std::string>(now.begin() + static_cast<long>(opened.size()), now.end()),
            (std::vector<std::string>{"https://outside.invalid/help", "https://outside.invalid/news"}));
  // Checked after both addresses have reached the shell, when a window opened by either request
  // would already count.
  EXPECT_EQ(qelo::Windows().size(), before);
  // A link in the window itself: the application's listener refuses it.
  base::Chan<qelo::NavigateEvent> asked(4);
  // The event is copied into the channel after PreventDefault. TrySend does not wait for room, so
  // the listener cannot stall the navigation it is deciding on.
  win->Page()->OnWillNavigate([asked](qelo::NavigateEvent& ev) {
    ev.PreventDefault();
    asked.TrySend(ev);
  });
  std::string at = win->Page()->URL();
  EXPECT_EQ(Value(win, "const b = document.createElement('a'); b.href = 'https://outside.invalid/away';"
                     "document.body.append(b); b.click(); return 1"),
            "1");
  std::optional<qelo::NavigateEvent> ev;
  // Select returns the index of the case that fired: 0 is the event, 1 the time limit. It has to
  // be an ASSERT, because ev is empty after a timeout and is dereferenced below.
  ASSERT_EQ(base::Select({base::Recv(asked, &ev), base::After(kPageBound)}), 0);
  EXPECT_EQ(ev->URL, "https://outside.invalid/away");
  EXPECT_TRUE(ev->UserInitiated);
  EXPECT_EQ(Value(win, "location.href"), "\"" + at + "\"");
  win->Destroy();
}

// ---- dialogs

TEST(WebKitDialogs, AlertConfirmAndPromptReachTheWindowsDialogs) {
  auto w = OpenPage("page.html");
  ASSERT_TRUE(w.ok()) << w.error().Text();
  std::shared_ptr<qelo::Window> win = *w;
  size_t before = 0;
  OnMain([&] {
    before = standin::dialogs::Shown().size();
    // Answers are queued ahead of the dialogs and used in order: one for the alert, two for the
    // confirms, two for the prompts. Button 0 accepts and button 1 cancels, so the last text is
    // given but the page still gets null.
    standin::dialogs::Script({.Button = 0});
    standin::dialogs::Script({.Button = 0});
    standin::dialogs::Script({.Button = 1});
    standin::dialogs::Script({.Button = 0, .Text = "Zebra"});
    standin::dialogs::Script({.Button = 1, .Text = "ignored"});
  });
  EXPECT_EQ(Value(win, "alert('Printed'); return 'after'"), "\"after\"");
  EXPECT_EQ(Value(win, "return [confirm('Print again?'), confirm('Print again?')]"), "[true,false]");
  EXPECT_EQ(Value(win, "return [prompt('Printer', 'Office'), prompt('Printer', 'Office')]"), R"(["Zebra",null])");
  std::vector<standin::dialogs::Dialog> shown;
  OnMain([&] { shown = standin::dialogs::Shown(); });
  // The count is asserted first because the lines below index up to before + 4.
  ASSERT_EQ(shown.size(), before + 5);
  std::vector<std::string> messages;
  for (size_t i = before; i < shown.size(); i++) messages.push_back(shown[i].Message);
  EXPECT_EQ(messages, (std::vector<std::string>{"Printed", "Print again?", "Print again?", "Printer", "Printer"}));
  // Index before + 3 is the first prompt, after one alert and two confirms; its field starts with
  // the default the page passed.
  EXPECT_EQ(shown[before + 3].FieldText, "Office");
  EXPECT_TRUE(shown[before].Sheet) << "a shown window's dialog is its sheet";
  win->Destroy();
}

}  // namespace
}  // namespace webkittest

namespace webkittest {
namespace {

TEST(WebKitPage, HistoryReloadUserAgentAndZoomActOnThePage) {
  auto w = OpenPage("page.html");
  ASSERT_TRUE(w.ok()) << w.error().Text();
  std::shared_ptr<qelo::Window> win = *w;
  std::shared_ptr<qelo::Page> page = win->Page();
  ASSERT_FALSE(Navigate(win, "page.html?second"));
  EXPECT_TRUE(page->CanGoBack());
  base::Signal ready;
  // Subscribed after the second page has loaded and before GoBack, so the load that GoBack causes
  // is the one waited for.
  qelo::Remover off = page->OnDOMReady([ready] { ready.Notify(); });
  page->GoBack();
  ASSERT_TRUE(ready.WaitFor(kPageBound));
  EXPECT_EQ(page->URL(), "qelo://localhost/page.html");
  EXPECT_TRUE(page->CanGoForward());
  // The mark lives on the document's window object, so it disappears only if Reload really builds
  // a new document.
  ASSERT_EQ(Value(win, "window.marked = 1; return 1"), "1");
  page->Reload();
  ASSERT_TRUE(ready.WaitFor(kPageBound));
  EXPECT_EQ(Value(win, "typeof window.marked"), "\"undefined\"") << "a reload is a new document";
  off();
  page->SetUserAgent("OrvantaTest/1.0");
  EXPECT_EQ(page->UserAgent(), "OrvantaTest/1.0");
  EXPECT_EQ(Value(win, "navigator.userAgent"), "\"OrvantaTest/1.0\"");
  // An empty string goes back to the engine's own user agent, not to an empty one.
  page->SetUserAgent("");
  EXPECT_NE(page->UserAgent().find("AppleWebKit"), std::string::npos) << page->UserAgent();
  page->SetZoomFactor(2);
  EXPECT_EQ(page->ZoomFactor(), 2);
  // At zoom 2 a CSS pixel spans two units of the window, so content 800 wide gives an innerWidth
  // of 400.
  EXPECT_EQ(Value(win, "Math.round(innerWidth)"), std::to_string(win->ContentSize().first / 2));
  win->Destroy();
}

TEST(WebKitPage, AWindowThePageOpensShowsItsDocument) {
  auto w = OpenPage("page.html");
  ASSERT_TRUE(w.ok()) << w.error().Text();
  std::shared_ptr<qelo::Window> win = *w;
  base::Chan<qelo::WindowOpenRequest> asked(2);
  // Returning options lets the window open with them; the page then gets a window object instead
  // of null. The request carries the address already resolved against the opener's.
  win->Page()->SetWindowOpenHandler([asked](const qelo::WindowOpenRequest& r) -> std::optional<qelo::WindowOptions> {
    asked.TrySend(r);
    return qelo::WindowOptions{.Title = "Opened", .Width = 300, .Height = 200};
  });
  EXPECT_EQ(Value(win, "window.opened = window.open('page.html?opened'); return window.opened !== null"), "true");
  std::optional<qelo::WindowOpenRequest> r;
  ASSERT_EQ(base::Select({base::Recv(asked, &r), base::After(kPageBound)}), 0);
  EXPECT_EQ(r->URL, "qelo://localhost/page.html?opened");
  std::shared_ptr<qelo::Window> opened;
  // The new window is found by its address in the list of windows, polled because it may be listed
  // before its page reports that address.
  ASSERT_TRUE(Eventually([&] {
    for (const auto& other : qelo::Windows()) {
      if (other != win && other->Page() && other->Page()->URL() == "qelo://localhost/page.html?opened") opened = other;
    }
    return opened != nullptr;
  }));
  // The opener reaches the document it opened, as pages of one browsing context do.
  EXPECT_TRUE(Eventually([&] { return Value(win, "window.opened.document.readyState") == "\"complete\""; }));
  EXPECT_EQ(Value(opened, "document.querySelector('h1').textContent"), "\"Orvanta fixture page\"");
  opened->Destroy();
  win->Destroy();
}

}  // namespace
}  // namespace webkittest

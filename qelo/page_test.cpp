/*
 * Tests a page from both sides: public calls go in through the Page object, and platform events go
 * in through the window's handler, with a fake native window between them. The fake records loads,
 * reloads, evaluations and waiting capture or PDF requests, and tests can replace its answers with
 * their own functions. Work posted to the main loop shows up only after drain() or pumpUntil(), so
 * these stand before the expectations that depend on it. Some tests change process-wide state,
 * such as the working folder, the production flag or a registered scheme, and set it back before
 * they end.
 */
#include "qelo/page.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>

#include "base/fs.h"
#include "base/task.h"
#include "qelo/app.h"
#include "qelo/loop.h"
#include "qelo/protocol.h"
#include "qelo/startup.h"
#include "qelo/window_harness_test.h"
#include "testsupport/scoped_env.h"

namespace qelo {
namespace {

using wintest::WindowTest;

// The fixture adds short ways to reach the page, the platform-side handler and a navigation value.
// A call on handler(w) stands for the native window reporting something, so it enters the same
// code as a real event would.
class PageTest : public WindowTest {
 protected:
  std::shared_ptr<Page> pageOf(const std::shared_ptr<Window>& w) { return w->Page(); }
  platform::WindowHandler& handler(const std::shared_ptr<Window>& w) { return *fakeOf(w)->handler; }
  // With the defaults this is a main-frame navigation that a script on the page asked for. Each
  // flag that is set moves the case away from that.
  static platform::Navigation nav(std::string url, bool reload = false, bool unasked = false, bool main = true,
                                  bool user = false) {
    // The struct's order differs from the parameter order: main and user come before unasked and
    // reload. All four are bool, so a swap would compile without a word.
    return platform::Navigation{std::move(url), main, user, unasked, reload};
  }
};

// An Error tests true when it is set, so EXPECT_FALSE here means that the load was accepted.
TEST_F(PageTest, LoadURLResolvesAgainstTheAppsOwnBaseAndRefusesContent) {
  auto w = make();
  auto p = pageOf(w);
  ASSERT_NE(p, nullptr);
  EXPECT_FALSE(p->LoadURL("index.html"));
  EXPECT_FALSE(p->LoadURL("/deep/page.html?q=1"));
  EXPECT_FALSE(p->LoadURL("https://example.com/x"));
  EXPECT_FALSE(p->LoadURL("about:blank"));
  // The bracket of the IPv6 host is never closed, so the URL cannot be parsed. The call must
  // return an error and must not reach the web view, which is why the list below has four loads
  // for five calls.
  EXPECT_TRUE(p->LoadURL("http://[::1"));
  EXPECT_EQ(fakeOf(w)->loads, (std::vector<std::string>{"url qelo://localhost/index.html",
                                                         "url qelo://localhost/deep/page.html?q=1",
                                                         "url https://example.com/x", "url about:blank"}));
  auto [cw, content] = makeWithContent();
  EXPECT_EQ(cw->Page(), nullptr);
  // A closed window loads nothing and reports nothing.
  w->Destroy();
  // The page object outlives its window here because the test still holds p. The call returns no
  // error, the count stays at four, and the URL reads as empty.
  EXPECT_FALSE(p->LoadURL("index.html"));
  EXPECT_EQ(fakeOf(w)->loads.size(), 4u);
  EXPECT_EQ(p->URL(), "");
}

TEST_F(PageTest, WindowOptionsURLIsLoadedAfterCreation) {
  auto w = make({.URL = "app.html"});
  EXPECT_EQ(fakeOf(w)->loads, std::vector<std::string>{"url qelo://localhost/app.html"});
}

// The test moves into a temporary folder that holds one file and asks for it by relative and
// absolute names, with the production flag off and on.
TEST_F(PageTest, LoadFileFindsNamesAndTheWorkingFolderCountsOnlyOutsideProduction) {
  auto dir = base::fs::MkdirTemp("", "page-files-*");
  ASSERT_TRUE(dir.ok());
  // The process id makes the name unlikely to exist beside the program or in its resources, so
  // only the working folder can supply it.
  std::string name = "qelo-page-test-" + std::to_string(::getpid()) + ".html";
  ASSERT_FALSE(base::fs::WriteFile(base::fs::Join(*dir, name), "<p>x</p>", 0644));
  // With a null buffer getcwd allocates the result itself, so it has to be freed at the end.
  char* before = ::getcwd(nullptr, 0);
  ASSERT_EQ(::chdir(dir->c_str()), 0);
  auto w = make();
  auto p = pageOf(w);

  struct Case {
    const char* flag;
    std::string name;
    std::string want;  // the load, or the error
  };
  const std::string abs = base::fs::Join(*dir, name);
  // A found file is recorded as its path followed by its folder. The same relative name succeeds
  // with flag "" and fails with "1", while the absolute path works under both.
  const Case cases[] = {
      {"", name, "file " + abs + " " + *dir},
      {"", abs, "file " + abs + " " + *dir},
      {"", *dir, "file " + *dir + " " + base::fs::Dir(*dir)},  // a folder counts as found
      {"1", name, "qelo: file \"" + name + "\" not found"},
      {"1", abs, "file " + abs + " " + *dir},
      {"", "missing.html", "qelo: file \"missing.html\" not found"},
      {"", *dir + "/missing.html", "no such file or directory"},
  };
  for (const Case& c : cases) {
    setProductionBuildFlag(c.flag);
    // Without this, loads[0] below would still be the load of an earlier case.
    fakeOf(w)->loads.clear();
    base::Error err = p->LoadFile(c.name);
    // Error text and recorded load are folded into one string, so one search covers both outcomes.
    // It is a substring search because the system's "no such file or directory" comes with other
    // text around it.
    std::string got = err ? err.Text() : (fakeOf(w)->loads.empty() ? "" : fakeOf(w)->loads[0]);
    EXPECT_NE(got.find(c.want), std::string::npos) << c.name << " flag=" << c.flag << ": " << got;
  }
  setProductionBuildFlag(nullptr);
  // The process has to leave the temporary folder before it is removed, and later tests expect the
  // old working folder.
  ASSERT_EQ(::chdir(before), 0);
  std::free(before);
  (void)base::fs::RemoveAll(*dir);
}

// WillNavigate returns true to let the web view go on and false to stop it. For a reload of a
// shown HTML document it returns false and posts a fresh load of the kept text, which drain() then
// runs.
TEST_F(PageTest, AReloadOfAShownHTMLDocumentLoadsTheSameTextAgain) {
  auto w = make();
  auto fw = fakeOf(w);
  auto p = pageOf(w);
  p->LoadHTML("<p>one</p>", "");
  // Not shown yet: a reload is the web view's own.
  EXPECT_TRUE(handler(w).WillNavigate(nav("about:blank", true, true)));
  handler(w).NavigationCommitted("about:blank");
  // The commit just above marks the document as shown, so the same question now gets the opposite
  // answer.
  EXPECT_FALSE(handler(w).WillNavigate(nav("about:blank", true, true)));
  drain();
  // Each entry ends in a space because the base URL after it is empty. The first is the original
  // LoadHTML, the second the replay.
  EXPECT_EQ(fw->loads, (std::vector<std::string>{"html <p>one</p> ", "html <p>one</p> "}));
  // The replayed document is shown by its own commit, and then replays again.
  handler(w).NavigationCommitted("about:blank");
  // This reload is only posted. The LoadURL that follows replaces the document before drain() runs
  // it, so the posted work finds itself out of date.
  EXPECT_FALSE(handler(w).WillNavigate(nav("about:blank", true, true)));
  // A reload posted for a document that a later load replaced does nothing.
  p->LoadURL("https://example.com/");
  drain();
  // Three loads: the original HTML, one replay and the https URL. A fourth would mean that the
  // outdated reload had run after all.
  EXPECT_EQ(fw->loads.size(), 3u);

  // A base URL with a final "/" is also at the same place without it and with a fragment.
  p->LoadHTML("<p>two</p>", "https://app.example/base/");
  // The commit has neither the final "/" nor the same ending as the base URL, yet it must still be
  // recognised as the shown document.
  handler(w).NavigationCommitted("https://app.example/base#top");
  EXPECT_FALSE(handler(w).WillNavigate(nav("https://app.example/base#top", true, true)));
  drain();
  EXPECT_EQ(fw->loads.back(), "html <p>two</p> https://app.example/base/");
  // Following a link forgets the document: reloads are ordinary again.
  handler(w).NavigationCommitted("https://app.example/base/");
  // A commit at a different address drops the kept text, so the reload after it is left to the web
  // view.
  handler(w).NavigationCommitted("https://app.example/other");
  EXPECT_TRUE(handler(w).WillNavigate(nav("https://app.example/other", true, true)));
}

// The address about:blank says nothing about who wrote the document, so trust depends on whether a
// LoadHTML was waiting for that commit.
TEST_F(PageTest, AboutIsTrustedOnlyAsTheHostsOwnHTMLDocument) {
  auto w = make();
  auto p = pageOf(w);
  // A page's about:blank pop-up or frame navigation: no bridge.
  handler(w).NavigationCommitted("about:blank");
  EXPECT_FALSE(windowAccess::trusted(*w));
  p->LoadHTML("<p>mine</p>", "");
  handler(w).NavigationCommitted("about:blank");
  EXPECT_TRUE(windowAccess::trusted(*w));
  // The page moves on to about:blank by itself: no longer the host's document.
  handler(w).NavigationCommitted("about:blank");
  // One LoadHTML accounts for one commit. The second about:blank has no load of the host behind it
  // and loses the trust.
  EXPECT_FALSE(windowAccess::trusted(*w));
  handler(w).NavigationCommitted("qelo://localhost/");
  EXPECT_TRUE(windowAccess::trusted(*w));
}

// The engine asks about a document before its first message; that document
// need not be the one whose commit the window heard last.
TEST_F(PageTest, TheTrustAnswerIsForTheDocumentThatAsks) {
  // Each row pairs the last committed address with the address of the document that asks. The last
  // row matters most: a foreign page was committed, but the asking document is the app's own and
  // is trusted.
  struct Row {
    std::string committed;  // "" for none yet
    std::string asking;
    bool trusted;
  } rows[] = {
      {"", "qelo://localhost/", true},
      {"", "https://elsewhere.example/", false},
      {"qelo://localhost/", "qelo://localhost/other#part", true},
      {"qelo://localhost/", "https://elsewhere.example/", false},
      {"qelo://localhost/", "about:blank", false},
      {"https://elsewhere.example/a", "https://elsewhere.example/b", false},
      {"https://elsewhere.example/a", "qelo://localhost/", true},
  };
  for (const Row& r : rows) {
    // A new window for each row keeps the commit of one row from influencing the next.
    auto w = make();
    if (!r.committed.empty()) handler(w).NavigationCommitted(r.committed);
    EXPECT_EQ(handler(w).TrustsPage(r.asking), r.trusted) << r.asking << " after " << r.committed;
  }
  // Only the commit of the host's own HTML document tells that an about: document is the host's.
  auto w = make();
  pageOf(w)->LoadHTML("<p>mine</p>", "");
  // LoadHTML alone is not enough. Until its commit arrives, an about: document that asks could
  // still be a different one.
  EXPECT_FALSE(handler(w).TrustsPage("about:blank"));
  handler(w).NavigationCommitted("about:blank");
  EXPECT_TRUE(handler(w).TrustsPage("about:blank#part"));
}

// The first three cases, a frame, a step the page did not ask for and a reload, are allowed
// without a listener hearing of them.
TEST_F(PageTest, WillNavigateAsksListenersOnlyForMainFrameNavigationsThePageAskedFor) {
  auto w = make();
  auto p = pageOf(w);
  std::vector<std::string> seen;
  p->OnWillNavigate([&](NavigateEvent& ev) {
    seen.push_back(ev.URL + (ev.UserInitiated ? " user" : " script"));
    // Only addresses containing "blocked" are prevented, so a false answer in the table can come
    // only from this listener.
    if (ev.URL.find("blocked") != std::string::npos) ev.PreventDefault();
  });
  struct Case {
    platform::Navigation nav;
    bool allowed;
  };
  const Case cases[] = {
      {nav("https://a/frame", false, false, false), true},
      {nav("https://a/back", false, true), true},
      {nav("https://a/reload", true, true), true},
      {nav("https://a/link", false, false, true, true), true},
      {nav("https://a/blocked", false, false, true, true), false},
      {nav("https://a/script"), true},
  };
  for (const Case& c : cases) EXPECT_EQ(handler(w).WillNavigate(c.nav), c.allowed) << c.nav.URL;
  // The blocked link is in the list too, since a listener has to see a navigation before it can
  // stop it. Frame, back and reload are missing.
  EXPECT_EQ(seen, (std::vector<std::string>{"https://a/link user", "https://a/blocked user", "https://a/script script"}));
}

// Every listener writes to one log, so the final comparison checks the order between different
// kinds of event as well as their content.
TEST_F(PageTest, PageCallbacksBecomeListenerEvents) {
  auto w = make();
  auto fw = fakeOf(w);
  auto p = pageOf(w);
  std::vector<std::string> log;
  p->OnDidNavigate([&](const std::string& url) { log.push_back("navigated " + url); });
  p->OnDidFinishLoad([&] { log.push_back("finished"); });
  w->OnReadyToShow([&] { log.push_back("ready"); });
  p->OnDidFailLoad([&](LoadError& e) { log.push_back(e.Text()); });
  p->OnRenderProcessGone([&](const std::string& why) { log.push_back("gone " + why); });
  auto offTitle = p->OnPageTitleUpdated([&](TitleEvent& ev) {
    log.push_back("title " + ev.Title);
    if (ev.Title == "keep") ev.PreventDefault();
  });
  fw->title = "before";
  handler(w).NavigationCommitted("qelo://localhost/");
  handler(w).LoadFinished();
  // The load finishes twice on purpose: "finished" is logged both times, but "ready" only after
  // the first.
  handler(w).LoadFinished();
  handler(w).LoadFailed("https://x/", -1003, "host not found");
  // An empty title reaches no listener, and so leaves no "title " entry in the log.
  handler(w).TitleChanged("");
  handler(w).TitleChanged("keep");
  // The listener prevented the default for "keep", so the native title is still the one set by
  // hand above. "Inbox" goes through and replaces it.
  EXPECT_EQ(fw->title, "before");
  handler(w).TitleChanged("Inbox");
  EXPECT_EQ(fw->title, "Inbox");
  handler(w).RenderProcessGone("crashed");
  EXPECT_EQ(log, (std::vector<std::string>{"navigated qelo://localhost/", "finished", "ready", "finished",
                                           "qelo: failed to load https://x/: host not found (-1003)", "title keep",
                                           "title Inbox", "gone crashed"}));
  EXPECT_TRUE(fw->reloads.empty());  // nothing reloads after the content process ended
}

// When the page closes itself, the window's close listeners are still asked. The first request is
// prevented and leaves the window open; the second is let through.
TEST_F(PageTest, ClosedByPageRunsTheCloseFlow) {
  auto w = make();
  int asked = 0;
  w->OnClose([&](CloseEvent& ev) {
    if (++asked == 1) ev.PreventDefault();
  });
  handler(w).ClosedByPage();
  EXPECT_FALSE(w->IsDestroyed());
  handler(w).ClosedByPage();
  // The window is checked as destroyed only after the loop has run its posted work.
  drain();
  EXPECT_TRUE(w->IsDestroyed());
}

TEST_F(PageTest, PlainOperationsReachTheWebViewAndZoomIgnoresNonPositiveFactors) {
  auto w = make();
  auto fw = fakeOf(w);
  auto p = pageOf(w);
  p->Reload();
  p->ReloadIgnoringCache();
  // The recorded bool tells whether the cache was ignored: false for the plain reload, true for
  // the other.
  EXPECT_EQ(fw->reloads, (std::vector<bool>{false, true}));
  p->SetZoomFactor(1.5);
  p->SetZoomFactor(0);
  p->SetZoomFactor(-1);
  // Zero and -1 came after 1.5 and left it in place, so such factors are neither stored nor
  // clamped.
  EXPECT_EQ(p->ZoomFactor(), 1.5);
  p->SetUserAgent("Orvanta/1");
  EXPECT_EQ(p->UserAgent(), "Orvanta/1");
  p->ToggleDevTools();
  EXPECT_TRUE(p->IsDevToolsOpened());
  p->ToggleDevTools();
  EXPECT_FALSE(p->IsDevToolsOpened());
  EXPECT_EQ(p->Window(), w);
  EXPECT_EQ(p->WebView(), nullptr);
}

// The fake answers with the envelope that a script's result travels in: "ok", with "v" for the
// value. An answer without "v" stands for undefined.
TEST_F(PageTest, EvalDecodesTheValueAndEvalAsFillsARecord) {
  auto w = make();
  auto fw = fakeOf(w);
  std::string answer;
  // The lambda holds answer by reference, so each assignment below sets the reply to the next
  // evaluation. It calls done before returning, so no loop has to run.
  fw->asyncFunction = [&](const std::string&, platform::TextCallback done) { done(answer, {}); };
  auto p = pageOf(w);
  answer = R"({"ok":true})";
  auto undef = p->Eval("undefined");
  ASSERT_TRUE(undef.ok());
  // Undefined is a success without a value, not an error.
  EXPECT_FALSE(undef->has_value());
  answer = R"({"ok":true,"v":2})";
  auto two = p->Eval("1+1");
  ASSERT_TRUE(two.ok() && two->has_value());
  EXPECT_EQ((*two)->AsDouble(), 2.0);
  answer = R"({"ok":true,"v":{"matches":3,"active":1}})";
  auto found = EvalAs<FindResult>(p, "x");
  ASSERT_TRUE(found.ok()) << found.error().Text();
  EXPECT_EQ(found->Matches, 3);
  EXPECT_EQ(found->Active, 1);
  answer = R"({"ok":true,"v":"text"})";
  // A JSON string cannot fill a record, so the evaluation succeeds but the decoding fails.
  EXPECT_FALSE(EvalAs<FindResult>(p, "x").ok());
  // The null page is what a window with Content gives. It is turned into an error before any
  // script is sent.
  EXPECT_EQ(EvalAs<int>(nullptr, "1").error().Text(), "qelo: the window shows Content, not a web page");
}

// Without a handler no window is ever made, so each call returns null. Only the https address is
// passed on to the browser; about:blank and mailto: are dropped.
TEST_F(PageTest, WindowOpenWithoutHandlerSendsWebLinksToTheBrowser) {
  auto w = make();
  size_t windows = fake()->Windows().size();
  size_t opened = fake()->OpenedExternally().size();
  EXPECT_EQ(handler(w).NewWindow({.URL = "https://example.com/help"}), nullptr);
  EXPECT_EQ(handler(w).NewWindow({.URL = "about:blank"}), nullptr);
  EXPECT_EQ(handler(w).NewWindow({.URL = "mailto:a@b"}), nullptr);
  // The browser is opened some time after NewWindow returns. The drain() that follows gives any
  // unwanted second opening time to appear before the list is compared.
  EXPECT_TRUE(pumpUntil([&] { return fake()->OpenedExternally().size() > opened; }));
  drain();
  std::vector<std::string> now = fake()->OpenedExternally();
  // The fake may already hold openings from before, so only the entries past the old count are
  // compared.
  EXPECT_EQ(std::vector<std::string>(now.begin() + opened, now.end()), std::vector<std::string>{"https://example.com/help"});
  EXPECT_EQ(fake()->Windows().size(), windows);
}

// The handler's options are combined with what the platform passed: its native value is always
// handed on, and its size is used where the handler names none.
TEST_F(PageTest, WindowOpenHandlerMakesTheWindowOnTheGivenConfiguration) {
  auto w = make();
  std::vector<WindowOpenRequest> asked;
  pageOf(w)->SetWindowOpenHandler([&](const WindowOpenRequest& r) -> std::optional<WindowOptions> {
    asked.push_back(r);
    if (r.URL.ends_with("refuse")) return std::nullopt;
    // Neither the URL nor the unreadable colour may get in the way: the URL is not loaded, and the
    // window is made despite the colour.
    WindowOptions o{.Title = "Popup", .URL = "ignored.html", .BackgroundColor = "not a colour"};
    if (r.URL.ends_with("sized")) o.Width = 300, o.Height = 200;
    return o;
  });
  EXPECT_EQ(handler(w).NewWindow({.URL = "https://a/refuse"}), nullptr);
  auto opened = handler(w).NewWindow({.URL = "https://a/open", .FrameName = "f", .X = 5, .Width = 640, .Height = 480, .Native = 77});
  ASSERT_NE(opened, nullptr);
  auto fw = std::static_pointer_cast<testsupport::FakeWindow>(opened);
  EXPECT_EQ(fw->options.Native, 77u);
  // The options left the size unset for this address, so the 640 by 480 of the request applies.
  EXPECT_EQ(fw->options.Width, 640);
  EXPECT_EQ(fw->options.Height, 480);
  EXPECT_TRUE(fw->loads.empty());  // the platform shows the opened document itself
  auto sized = std::static_pointer_cast<testsupport::FakeWindow>(
      handler(w).NewWindow({.URL = "https://a/sized", .Width = 640, .Height = 480}));
  // Here the handler asked for 300 by 200, which wins over the requested 640 by 480.
  EXPECT_EQ(sized->options.Width, 300);
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[1].FrameName, "f");
  EXPECT_EQ(asked[1].Width, 640);
  // Clearing the handler brings back the refusal, which shows that the old function is no longer
  // called.
  pageOf(w)->SetWindowOpenHandler(nullptr);
  EXPECT_EQ(handler(w).NewWindow({.URL = "about:blank"}), nullptr);
  for (auto& other : Windows()) other->Destroy();
}

// ---- the page tools

TEST_F(PageTest, FindInPageRunsTheRuntimesFindAndWrapsErrors) {
  auto w = make();
  auto fw = fakeOf(w);
  std::vector<std::string> bodies;
  std::string answer = R"({"ok":true,"v":{"matches":3,"active":2}})";
  // Keeps each script body for the check below and replies at once with whatever answer holds at
  // that moment.
  fw->asyncFunction = [&](const std::string& body, platform::TextCallback done) {
    bodies.push_back(body);
    done(answer, {});
  };
  auto p = pageOf(w);
  auto r = p->FindInPage("foo", {.Backward = true, .FindNext = true});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->Matches, 3);
  EXPECT_EQ(r->Active, 2);
  // Fixes the exact call made to the page's runtime: the text as a JSON string, then all three
  // options by name, including matchCase, which the caller left at its default.
  EXPECT_NE(bodies[0].find(R"(window.__qelo.find("foo", {"backward":true,"matchCase":false,"next":true}))"),
            std::string::npos);
  answer = R"({"ok":false,"e":"window.__qelo is undefined"})";
  r = p->FindInPage("foo", {});
  ASSERT_FALSE(r.ok());
  // Two layers show in the text: the evaluation's own "javascript error" message, wrapped by the
  // one that names the find operation.
  EXPECT_EQ(r.error().Text(), "qelo: finding in the page: qelo: javascript error: window.__qelo is undefined");
  p->StopFindInPage();
  EXPECT_EQ(fw->evals.back(), "window.__qelo && window.__qelo.stopFind()");
}

// Checks the values that reach the platform after the defaults are filled in, in the order
// landscape, width, height, the four margins from the top clockwise, background.
TEST_F(PageTest, PrintToPDFFillsTheDefaults) {
  struct Case {
    PDFOptions in;
    platform::PDFOptions want;
  };
  // In the second case one side is 0, so the whole size is replaced: 8.27 by 0 becomes 8.5 by 11,
  // not 8.27 by 11. In the third a top margin of 0 stays 0, because margins were given.
  const Case cases[] = {
      {{}, {false, 8.5, 11, 0.4, 0.4, 0.4, 0.4, false}},
      {{.PageSize = {8.27, 0}}, {false, 8.5, 11, 0.4, 0.4, 0.4, 0.4, false}},
      {{.PageSize = {8.27, 11.69}, .Landscape = true, .Margins = Margins{0, 1, 2, 3}, .Background = true},
       {true, 8.27, 11.69, 0, 1, 2, 3, true}},
  };
  auto w = make();
  auto fw = fakeOf(w);
  platform::PDFOptions got;
  fw->pdf = [&](platform::PDFOptions o, platform::BytesCallback done) {
    got = o;
    done({'%', 'P', 'D', 'F'}, {});
  };
  for (const Case& c : cases) {
    auto r = pageOf(w)->PrintToPDF(c.in);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->size(), 4u);
    EXPECT_EQ(std::tie(got.Landscape, got.PageWidth, got.PageHeight, got.MarginTop, got.MarginRight, got.MarginBottom,
                       got.MarginLeft, got.Background),
              std::tie(c.want.Landscape, c.want.PageWidth, c.want.PageHeight, c.want.MarginTop, c.want.MarginRight,
                       c.want.MarginBottom, c.want.MarginLeft, c.want.Background));
  }
  fw->pdf = [](platform::PDFOptions, platform::BytesCallback done) {
    done({}, base::NewError("qelo: printing to PDF needs macOS 11 or later"));
  };
  // The platform's error comes back word for word, without a prefix.
  EXPECT_EQ(pageOf(w)->PrintToPDF({}).error().Text(), "qelo: printing to PDF needs macOS 11 or later");
}

// Capture and PDF wait for an answer that may never come: the window's end or
// its content process's end releases every wait, on and off the main thread.
TEST_F(PageTest, CaptureAndPDFWaitsEndWithTheWindowOrItsContentProcess) {
  // The four cases cross the two operations with the two ways a wait can end, and place the caller
  // on or off the main thread.
  struct Case {
    std::string name;
    bool pdf;
    bool offMain;
    bool processEnds;
    std::string err;
  };
  const Case cases[] = {
      {"capture, window closed, off main", false, true, false, "qelo: window has been destroyed"},
      {"capture, process ended, off main", false, true, true, "qelo: the page's content process ended"},
      {"pdf, window closed, on main", true, false, false, "qelo: window has been destroyed"},
      {"pdf, process ended, on main", true, false, true, "qelo: the page's content process ended"},
  };
  for (const Case& c : cases) {
    auto w = make();
    auto fw = fakeOf(w);
    // Atomic because the main thread polls it while run works on another one. It is set after got,
    // so a reader that sees true also sees the finished text.
    std::atomic<bool> done = false;
    std::string got;
    auto run = [&] {
      auto r = c.pdf ? pageOf(w)->PrintToPDF({}) : w->CapturePage();
      got = r.ok() ? "ok" : r.error().Text();
      done = true;
    };
    auto end = [&, w] {
      if (c.processEnds) {
        fakeOf(w)->handler->RenderProcessGone("killed");
      } else {
        w->Destroy();
      }
    };
    if (c.offMain) {
      base::Go(run);
      // The window may end only once the request has reached the fake. Ending it earlier would
      // test a call on a closed window instead of the release of a wait.
      ASSERT_TRUE(pumpUntil([&] { return !fw->captureCalls.empty() || !fw->pdfCalls.empty(); })) << c.name;
      end();
      ASSERT_TRUE(pumpUntil([&] { return done.load(); })) << c.name;
    } else {
      // run() blocks this thread, so the end has to be queued first. The test finishes only
      // because waiting on the main thread keeps running posted work.
      postMain(end);
      run();
    }
    EXPECT_EQ(got, c.err) << c.name;
    // The answer that comes after all goes nowhere.
    for (auto& cb : fw->captureCalls) cb({1}, {});
    // The kept callbacks are called after their waiters have gone. They must neither block nor
    // touch a result that was already returned.
    for (auto& [o, cb] : fw->pdfCalls) cb({1}, {});
    // In the cases where only the content process ended, the window is still open at this point.
    w->Destroy();
  }
  auto closed = make();
  // With the window already closed no request starts, and the error comes back at once without a
  // wait.
  closed->Destroy();
  EXPECT_EQ(closed->CapturePage().error().Text(), "qelo: window has been destroyed");
}

// The listener runs on the main thread and waits there while the answer arrives from another one,
// so the wait must not depend on the listener returning.
TEST_F(PageTest, CaptureFromAMainThreadListenerGetsTheAnswerThatComesLater) {
  auto w = make();
  auto fw = fakeOf(w);
  fw->capture = [](platform::BytesCallback done) {
    base::Go([done] { done({0x89, 'P', 'N', 'G'}, {}); });
  };
  std::vector<uint8_t> png;
  pageOf(w)->OnDidFinishLoad([&] {
    auto r = w->CapturePage();
    if (r.ok()) png = *r;
  });
  handler(w).LoadFinished();
  // The bytes are there as soon as LoadFinished returns, since the listener did not return before
  // the capture was complete.
  EXPECT_EQ(png, (std::vector<uint8_t>{0x89, 'P', 'N', 'G'}));
}

// Goes through the default rule first, which follows the trust in an origin, and then through a
// handler that replaces it.
TEST_F(PageTest, PermissionsGoToTrustedOriginsUnlessAHandlerDecides) {
  auto w = make();
  std::vector<std::string> perms = {"camera", "microphone"};
  EXPECT_TRUE(handler(w).PermissionRequested(perms, "qelo://localhost"));
  EXPECT_TRUE(handler(w).PermissionRequested({"camera"}, "file://"));
  EXPECT_FALSE(handler(w).PermissionRequested(perms, "https://evil.example"));
  EXPECT_FALSE(handler(w).PermissionRequested(perms, "bundle://app"));
  // Registering a handler for the scheme is what changes the answer for the same origin; the null
  // handler below takes the registration back for later tests.
  Protocol.Handle("bundle", [](base::http::ResponseWriter&, base::http::Request&) {});
  EXPECT_TRUE(handler(w).PermissionRequested(perms, "bundle://app")) << "the application's own scheme";
  Protocol.Handle("bundle", nullptr);
  // In a production build the origin on localhost's port is refused.
  setProductionBuildFlag("1");
  EXPECT_FALSE(handler(w).PermissionRequested(perms, "http://localhost:5173"));
  setProductionBuildFlag(nullptr);
  std::vector<PermissionRequest> asked;
  pageOf(w)->SetPermissionHandler([&](const PermissionRequest& r) {
    asked.push_back(r);
    return r.Origin == "https://meet.example:8443";
  });
  EXPECT_TRUE(handler(w).PermissionRequested(perms, "https://meet.example:8443"));
  EXPECT_FALSE(handler(w).PermissionRequested(perms, "qelo://localhost"));
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].Permissions, perms);
  pageOf(w)->SetPermissionHandler(nullptr);
  EXPECT_TRUE(handler(w).PermissionRequested(perms, "qelo://localhost"));
}

// Covers a taken number, a double extension, a name without an extension, a link to nowhere and a
// free name.
TEST_F(PageTest, UniquePathCountsUpBeforeTheExtension) {
  auto dir = base::fs::MkdirTemp("", "unique-*");
  ASSERT_TRUE(dir.ok());
  auto at = [&](const std::string& name) { return base::fs::Join(*dir, name); };
  for (const char* name : {"report.pdf", "report (2).pdf", "archive.tar.gz", "download"}) {
    ASSERT_FALSE(base::fs::WriteFile(at(name), "x", 0644));
  }
  // A dangling link takes its name too.
  ASSERT_EQ(::symlink("/nonexistent/target", at("link.txt").c_str()), 0);
  // Both "report.pdf" and "report (2).pdf" exist, so the count goes on to 3.
  EXPECT_EQ(uniquePath(at("report.pdf")), at("report (3).pdf"));
  // Only the last extension is split off, so the number lands between ".tar" and ".gz".
  EXPECT_EQ(uniquePath(at("archive.tar.gz")), at("archive.tar (2).gz"));
  EXPECT_EQ(uniquePath(at("download")), at("download (2)"));
  EXPECT_EQ(uniquePath(at("link.txt")), at("link (2).txt"));
  EXPECT_EQ(uniquePath(at("fresh.txt")), at("fresh.txt"));
  (void)base::fs::RemoveAll(*dir);
}

TEST_F(PageTest, DownloadsGoToTheDownloadsFolderUnderACleanName) {
  auto dir = base::fs::MkdirTemp("", "downloads-*");
  ASSERT_TRUE(dir.ok());
  // The downloads folder is made when it is missing.
  std::string folder = base::fs::Join(*dir, "Downloads");
  std::optional<testsupport::ScopedEnv> home;
  // The downloads folder is expected below HOME, so this keeps the test out of the user's real
  // one.
  home.emplace("HOME", dir->c_str());
  auto w = make();
  auto p = pageOf(w);
  std::vector<std::string> names;
  p->OnWillDownload([&](DownloadEvent& ev) { names.push_back(ev.SuggestedName); });
  struct Case {
    std::string suggested;
    std::string name;
  };
  // Backslashes count as separators on every platform, and "." and ".." are resolved before the
  // last part is taken: "a/./b/.." comes down to "a". Where nothing is left, the name is
  // "download".
  const Case cases[] = {
      {"../../etc/passwd", "passwd"}, {"..\\..\\win.ini", "win.ini"}, {"dir\\sub\\report.pdf", "report.pdf"},
      {"", "download"},              {"..", "download"},              {"/", "download"},
      {"a/./b/..", "a"},
  };
  for (const Case& c : cases) {
    std::string path = handler(w).DownloadStarted("https://x/f", c.suggested);
    // No file is written by these calls, so the three cases that end as "download" all get the
    // plain name without a number.
    EXPECT_EQ(path, base::fs::Join(folder, c.name)) << c.suggested;
    EXPECT_EQ(names.back(), c.name) << c.suggested;
  }
  EXPECT_TRUE(base::fs::Exists(folder));

  // A listener may choose the path, also when there is no downloads folder, or cancel.
  home.reset();
  home.emplace("HOME", "/proc/no-home-here");
  // No folder can be made under this HOME, so the path stays empty, and an empty path cancels the
  // download.
  EXPECT_EQ(handler(w).DownloadStarted("https://x/f", "a.txt"), "");
  auto choose = p->OnWillDownload([](DownloadEvent& ev) { ev.Path = "/tmp/chosen.txt"; });
  EXPECT_EQ(handler(w).DownloadStarted("https://x/f", "a.txt"), "/tmp/chosen.txt");
  p->OnWillDownload([](DownloadEvent& ev) { ev.PreventDefault(); });
  // The listener that chooses a path is still registered and runs as well, but preventing the
  // event outweighs any path.
  EXPECT_EQ(handler(w).DownloadStarted("https://x/f", "a.txt"), "");

  std::vector<std::string> done;
  p->OnDownloadDone([&](Download& d) { done.push_back(d.URL + " " + d.Path + " " + (d.Err ? d.Err.Text() : "ok")); });
  handler(w).DownloadFinished("https://x/f", "/tmp/chosen.txt", {});
  handler(w).DownloadFinished("https://x/g", "/tmp/g", base::NewError("network lost"));
  EXPECT_EQ(done, (std::vector<std::string>{"https://x/f /tmp/chosen.txt ok", "https://x/g /tmp/g network lost"}));
  (void)base::fs::RemoveAll(*dir);
}

}  // namespace
}  // namespace qelo

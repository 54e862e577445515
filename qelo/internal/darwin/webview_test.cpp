#include <gtest/gtest.h>

#include "base/fs.h"
#include "qelo/internal/darwin/harness_test.h"
#include "qelo/internal/darwin/surface.h"
#include "qelo/internal/darwin/window.h"
#include "standin/control/dialogs.h"
#include "standin/control/web.h"
#include "standin/control/world.h"

namespace darwin {
namespace {

namespace web = standin::web;

// Records the page-facing callbacks as text, in order.
class PageRecorder final : public platform::WindowHandler {
 public:
  void Blurred() override {}
  void Closed() override { note("Closed"); }
  void ClosedByPage() override { note("ClosedByPage"); }
  // An error that tests true is written out as its text and success as "ok", so one string
  // comparison covers URL, path and outcome.
  void DownloadFinished(const std::string& url, const std::string& path, base::Error err) override {
    note("DownloadFinished(" + url + "," + path + "," + (err ? err.Text() : "ok") + ")");
  }
  // The returned path decides where the download ends up; an empty one, the default, cancels it.
  std::string DownloadStarted(const std::string& url, const std::string& name) override {
    note("DownloadStarted(" + url + "," + name + ")");
    return downloadPath;
  }
  void EnteredFullScreen() override {}
  void Focused() override {}
  void LeftFullScreen() override {}
  void LoadFailed(const std::string& url, int code, const std::string& text) override {
    note("LoadFailed(" + url + "," + std::to_string(code) + "," + text + ")");
  }
  void LoadFinished() override { note("LoadFinished"); }
  void Maximized() override {}
  void MenuItemClicked(int) override {}
  void Message(const std::string& body) override { note("Message(" + body + ")"); }
  void Minimized() override {}
  void Moved() override {}
  void NavigationCommitted(const std::string& url) override { note("Committed(" + url + ")"); }
  void NavigationStarted(const std::string& url) override { note("Started(" + url + ")"); }
  // Requests are kept whole instead of noted, since tests compare their fields. Without a
  // newWindow callback the answer is null, which refuses the popup.
  std::shared_ptr<platform::Window> NewWindow(platform::NewWindowRequest r) override {
    newWindows.push_back(r);
    return newWindow ? newWindow(r) : nullptr;
  }
  // The kinds are joined with a plus sign, as in "camera+microphone". An empty list leaves nothing
  // before the comma.
  bool PermissionRequested(const std::vector<std::string>& what, const std::string& origin) override {
    std::string list;
    for (const auto& p : what) list += (list.empty() ? "" : "+") + p;
    note("Permission(" + list + "," + origin + ")");
    return grant;
  }
  void RenderProcessGone(const std::string& why) override { note("Gone(" + why + ")"); }
  void Resized() override {}
  void Restored() override {}
  void SchemeDownload(const std::string& url) override { note("SchemeDownload(" + url + ")"); }
  void SchemeRequest(std::shared_ptr<platform::SchemeRequest>) override {}
  bool ShouldClose() override { return true; }
  bool SurfaceEvent(const platform::SurfaceEvent&) override { return false; }
  void TitleBarChanged() override {}
  void TitleChanged(const std::string& title) override { note("Title(" + title + ")"); }
  // Kept apart from calls so that a test can also show for which pages the question was never put.
  bool TrustsPage(const std::string& url) override {
    asked.push_back(url);
    return trustsPage;
  }
  void Unmaximized() override {}
  // Navigations go to their own list and not into the text log, so the strings take() returns
  // start at "Started" and a refused navigation leaves them empty.
  bool WillNavigate(platform::Navigation n) override {
    navigations.push_back(n);
    return allowNavigation;
  }

  void note(const std::string& s) { calls.push_back(s); }
  // Joins the calls with single spaces and empties the log, so each result covers just what
  // happened since the previous take(). It leaves navigations, newWindows and asked alone; those
  // grow for the whole test.
  std::string take() {
    std::string out;
    for (const auto& c : calls) out += (out.empty() ? "" : " ") + c;
    calls.clear();
    return out;
  }

  std::vector<std::string> calls;
  std::vector<platform::Navigation> navigations;
  std::vector<platform::NewWindowRequest> newWindows;
  std::function<std::shared_ptr<platform::Window>(const platform::NewWindowRequest&)> newWindow;
  std::string downloadPath;
  // Navigation is allowed by default while media access and page trust are refused, so a test has
  // to turn on the permission it is about.
  bool allowNavigation = true;
  bool grant = false;
  bool trustsPage = false;
  std::vector<std::string> asked;  // the URLs TrustsPage was asked about
};

// The user scripts of the view that run in the page's own world.
std::vector<web::UserScript> pageScripts(uintptr_t view) {
  std::vector<web::UserScript> out;
  for (const web::UserScript& s : web::ConfigurationOf(view).scripts) {
    // A script in a named world belongs to the bridge, whose own script is installed on windows
    // even when the options list none. An empty world name means the page's world.
    if (s.world.empty()) out.push_back(s);
  }
  return out;
}

// Baseline options for a plain window. Zoom, developer tools, schemes and scripts stay at their
// defaults so that a test sets just what it examines.
platform::WindowOptions page() {
  platform::WindowOptions o;
  o.Title = "Page";
  o.Width = 640;
  o.Height = 480;
  o.Closable = true;
  o.Resizable = true;
  o.Movable = true;
  o.HasShadow = true;
  o.Opacity = 1.0;
  return o;
}

// Fixture that remembers the windows it opens and closes them at the end, so tests may return
// early from a failed ASSERT without cleaning up.
class WebViews : public QuietBackend {
 protected:
  struct opened {
    std::shared_ptr<window> w;
    std::shared_ptr<PageRecorder> h;
    // The handle is read from the window at each call. Tests that look at the view after Close()
    // save it first and retain the view.
    uintptr_t view() const { return w->WebViewHandle(); }
  };

  // The recorder is shared with the caller, so its log can still be read after the window has
  // closed.
  opened open(const platform::WindowOptions& o = page()) {
    auto h = std::make_shared<PageRecorder>();
    auto made = backend().NewWindow(&o, h);
    EXPECT_TRUE(made.ok()) << made.error().Text();
    opened out{asWindow(*made), h};
    all_.push_back(out);
    return out;
  }

  // Some tests have closed their window already, so this relies on a second Close() being
  // harmless. settle() then runs what the closes left pending before the base fixture goes down.
  void TearDown() override {
    for (auto& o : all_) o.w->Close();
    all_.clear();
    settle();
    QuietBackend::TearDown();
  }

  // A fresh directory for each call lets tests count its entries exactly to find partial files
  // left behind. The caller removes it.
  std::string tempDir() {
    auto d = base::fs::MkdirTemp("", "qelo-web-*");
    EXPECT_TRUE(d.ok());
    return *d;
  }

 private:
  std::vector<opened> all_;
};

// ---- creation

TEST_F(WebViews, CreationConfiguresTheView) {
  platform::WindowOptions o = page();
  o.DevTools = true;
  o.UserAgent = "Orvanta/1";
  o.Zoom = 1.25;
  o.Schemes = {"app", "orvanta"};
  // The first flag of a script moves it from the start of the document to its end, and the second
  // extends it from the main frame to all frames. So start() must come out with injection time 0
  // and main frame only, and end() with time 1 and all frames.
  o.UserScripts = {{"start()", false, false}, {"end()", true, true}};
  o.BackgroundColor = platform::Color{10, 20, 30, 255};
  auto p = open(o);

  web::Configuration c = web::ConfigurationOf(p.view());
  EXPECT_EQ(c.preferences["developerExtrasEnabled"], "1");
  EXPECT_EQ(c.preferences["allowFileAccessFromFileURLs"], "1");
  EXPECT_TRUE(c.elementFullscreen);
  EXPECT_EQ(c.handlers, std::vector<std::string>{"qelo"});
  // The bridge's own world has a handler and a script of its own, at the
  // start of each main-frame document, before the page's.
  EXPECT_EQ(c.worldHandlers, (std::vector<std::pair<std::string, std::string>>{{"qelo", "qeloDocument"}}));
  // One script is the bridge's and two come from the options. The positions matter: the bridge's
  // is first, and the others keep the order in which they were given.
  ASSERT_EQ(c.scripts.size(), 3u);
  EXPECT_EQ(c.scripts[0].world, "qelo");
  EXPECT_EQ(c.scripts[0].injectionTime, 0);
  EXPECT_TRUE(c.scripts[0].mainFrameOnly);
  EXPECT_EQ(c.scripts[1].source, "start()");
  EXPECT_EQ(c.scripts[1].world, "");
  EXPECT_EQ(c.scripts[1].injectionTime, 0);
  EXPECT_TRUE(c.scripts[1].mainFrameOnly);
  EXPECT_EQ(c.scripts[2].injectionTime, 1);
  EXPECT_FALSE(c.scripts[2].mainFrameOnly);
  EXPECT_EQ(c.schemes, (std::vector<std::string>{"app", "orvanta"}));

  web::ViewState s = web::State(p.view());
  EXPECT_EQ(s.pageZoom, 1.25);
  EXPECT_EQ(s.customUserAgent, "Orvanta/1");
  EXPECT_TRUE(s.inspectable);
  // The view stops drawing its own background so that the requested colour can show behind the
  // page, and the area beyond the page gets a colour too.
  EXPECT_FALSE(s.drawsBackground);
  EXPECT_TRUE(s.underPageColor);
  EXPECT_EQ(s.titleObservers, 1u);
  EXPECT_TRUE(s.hasNavigationDelegate && s.hasUIDelegate);

  // One scheme handler for every web view of the process.
  platform::WindowOptions other = page();
  other.Schemes = {"app"};
  EXPECT_EQ(web::ConfigurationOf(open(other).view()).schemeHandler, c.schemeHandler);
}

// A zoom that is not positive is ignored and leaves WebKit's 1. A title bar script is added just
// for the two hidden styles, and only on a window that has a frame, because a frameless one has no
// title bar to tell the page about.
TEST_F(WebViews, CreationZoomAndTitleBarScriptRows) {
  struct Row {
    const char* name;
    double zoom;
    bool frameless;
    std::string style;
    double wantZoom;
    bool titleBarScript;
  } rows[] = {
      {"zoom 0 untouched", 0, false, "", 1, false},
      {"negative zoom untouched", -2, false, "", 1, false},
      {"zoom of exactly 1", 1.0, false, "", 1, false},
      {"zoom applied", 0.8, false, "", 0.8, false},
      {"hidden title bar tells the page", 0, false, "hidden", 1, true},
      {"hidden inset tells the page", 0, false, "hiddenInset", 1, true},
      {"frameless hidden inset does not", 0, true, "hiddenInset", 1, false},
      {"default style does not", 0, false, "default", 1, false},
  };
  for (const Row& r : rows) {
    platform::WindowOptions o = page();
    o.Zoom = r.zoom;
    o.Frameless = r.frameless;
    o.TitleBarStyle = r.style;
    auto p = open(o);
    EXPECT_EQ(web::State(p.view()).pageZoom, r.wantZoom) << r.name;
    auto scripts = pageScripts(p.view());
    EXPECT_EQ(scripts.size(), r.titleBarScript ? 1u : 0u) << r.name;
    // EXPECT_EQ does not stop the test, so the emptiness check keeps a failed count from indexing
    // into an empty vector.
    if (r.titleBarScript && !scripts.empty()) {
      EXPECT_EQ(scripts[0].injectionTime, 0) << r.name;
      EXPECT_TRUE(scripts[0].mainFrameOnly) << r.name;
    }
  }
}

// ---- navigation

TEST_F(WebViews, ProgrammaticLoadsAreUnaskedOnceOnTheMainFrame) {
  auto p = open();
  // Loading from the host marks the next main-frame navigation as unasked. web::Navigate with no
  // URL then carries out the load the view was last asked for, which is when the decision reaches
  // the handler.
  p.w->LoadURL("https://a.example/");
  web::Navigate(p.view(), {.url = "https://ads.example/frame", .type = 0, .mainFrame = false});
  web::Navigate(p.view(), {});
  // Types 0 and 1, a followed link and a submitted form, count as started by the user. Neither is
  // unasked, because the mark was used up by the main-frame load before them.
  web::Navigate(p.view(), {.url = "https://a.example/next", .type = 0});
  web::Navigate(p.view(), {.url = "https://a.example/form", .type = 1});
  p.w->Reload(false);
  web::Navigate(p.view(), {});
  // The history now holds the first page, /next and /form, as reloading adds no entry. Going back
  // therefore lands on /next, and the host's request marks that navigation unasked again.
  p.w->GoBack();
  web::Navigate(p.view(), {});

  // The ad frame comes first although LoadURL was called before it, since the host's load is
  // decided only at the second web::Navigate.
  struct Want {
    std::string url;
    bool main, user, unasked, reload;
  } want[] = {
      {"https://ads.example/frame", false, true, false, false},  // a frame does not take the flag
      {"https://a.example/", true, false, true, false},
      {"https://a.example/next", true, true, false, false},
      {"https://a.example/form", true, true, false, false},
      {"https://a.example/form", true, false, true, true},
      {"https://a.example/next", true, false, true, false},
  };
  ASSERT_EQ(p.h->navigations.size(), std::size(want));
  for (size_t i = 0; i < std::size(want); i++) {
    const auto& n = p.h->navigations[i];
    EXPECT_EQ(n.URL, want[i].url) << i;
    EXPECT_EQ(n.IsMainFrame, want[i].main) << i;
    EXPECT_EQ(n.UserInitiated, want[i].user) << i;
    EXPECT_EQ(n.Unasked, want[i].unasked) << i;
    EXPECT_EQ(n.Reload, want[i].reload) << i;
  }
}

TEST_F(WebViews, RefusedNavigationIsCancelledAndDownloadsAreDownloads) {
  auto p = open();
  p.h->allowNavigation = false;
  // Action 0 cancels the navigation. The empty log after it shows that a refusal produces neither
  // a start nor a failure report.
  EXPECT_EQ(web::Navigate(p.view(), {.url = "https://b.example/"}).action, 0);
  EXPECT_EQ(p.h->take(), "");
  // WebKit asks to download: decided before the handler is asked.
  EXPECT_EQ(web::Navigate(p.view(), {.url = "https://b.example/f.zip", .shouldDownload = true}).action, 2);
  EXPECT_EQ(p.h->navigations.size(), 1u);
}

TEST_F(WebViews, LoadSequenceAndFailures) {
  auto p = open();
  p.w->LoadURL("https://a.example/");
  web::Navigate(p.view(), {});
  EXPECT_EQ(p.h->take(), "Started(https://a.example/) Committed(https://a.example/) LoadFinished");
  EXPECT_EQ(p.w->URL(), "https://a.example/");

  // Codes -999 and 102 end a load without a failure report, because a cancelled load or one turned
  // into something else by policy is not an error to show. A provisional failure comes before the
  // commit, so "Committed" is absent from its sequence; a later failure has it.
  struct Row {
    const char* name;
    std::string end;
    int64_t code;
    std::string want;
  } rows[] = {
      {"cancelled is no failure", "fail-provisional", -999, "Started(https://c.example/)"},
      {"interrupted by policy is no failure", "fail", 102,
       "Started(https://c.example/) Committed(https://c.example/)"},
      {"provisional failure", "fail-provisional", -1003,
       "Started(https://c.example/) LoadFailed(https://c.example/,-1003,no host)"},
      {"failure after commit", "fail", -1001,
       "Started(https://c.example/) Committed(https://c.example/) LoadFailed(https://c.example/,-1001,no host)"},
  };
  for (const Row& r : rows) {
    web::Navigate(p.view(), {.url = "https://c.example/", .type = 0, .end = r.end, .errorCode = r.code,
                             .errorText = "no host"});
    EXPECT_EQ(p.h->take(), r.want) << r.name;
  }
}

TEST_F(WebViews, ResponseDecisionsFollowTheDisposition) {
  auto p = open();
  // Responses of the custom schemes take their disposition from this table by URL, while web
  // responses carry it in a header.
  schemeDispositions()["app://x/report.pdf"] = "attachment; filename=report.pdf";
  schemeDispositions()["app://x/inline"] = "inline";
  // A wanted value of 1 shows the response, 2 turns it into a download, and 0 cancels it. The
  // header " Attachment; x" has a leading space and a capital, so matching must tolerate both. An
  // attachment from an app scheme is cancelled in WebKit and handed to the handler as
  // SchemeDownload instead.
  struct Row {
    const char* name;
    std::string url;
    web::Response response;
    int64_t want;
    std::string calls;
  } rows[] = {
      {"a page is shown", "https://a.example/", {}, 1, ""},
      {"an attachment header downloads", "https://a.example/f", {.headers = {{"Content-Disposition", " Attachment; x"}}}, 2, ""},
      {"a type WebKit cannot show downloads", "https://a.example/g", {.mimeType = "application/x-thing", .canShow = false}, 2, ""},
      {"a plain URL response without headers is shown", "file:///tmp/a.html", {.http = false}, 1, ""},
      {"a scheme attachment goes to the framework", "app://x/report.pdf", {}, 0, "SchemeDownload(app://x/report.pdf)"},
      {"a scheme response shown inline", "app://x/inline", {}, 1, ""},
  };
  for (const Row& r : rows) {
    web::Decisions d = web::Navigate(p.view(), {.url = r.url, .type = 0, .response = r.response});
    EXPECT_EQ(d.response, r.want) << r.name;
    // Only the SchemeDownload entries are compared, because the start, commit and end reports
    // around them differ with the decision. take() then discards the rest before the next row.
    std::string calls;
    for (const auto& c : p.h->calls) {
      if (c.rfind("SchemeDownload", 0) == 0) calls += c;
    }
    p.h->take();
    EXPECT_EQ(calls, r.calls) << r.name;
  }
  // The table is not part of the fixture, so it is emptied here to keep these entries from
  // reaching other tests.
  schemeDispositions().clear();
}

TEST_F(WebViews, TitleChangesAreReportedUntilClose) {
  auto p = open();
  web::SetTitle(p.view(), "Inbox");
  EXPECT_EQ(p.h->take(), "Title(Inbox)");
  uintptr_t view = p.view();
  // Closing lets go of the view, so the test holds its own reference to inspect the view and
  // change its title afterwards. The observer has to be gone by then: a title change after Close()
  // must add nothing behind "Closed".
  objc::ID keep = retain(objc::ID{view});
  p.w->Close();
  EXPECT_EQ(web::State(view).titleObservers, 0u);
  web::SetTitle(view, "Later");
  EXPECT_EQ(p.h->take(), "Closed");
  release(keep);
}

// ---- operations

TEST_F(WebViews, OperationsReachWebKit) {
  auto p = open();
  p.w->LoadURL("https://a.example/");
  // An empty base URL has to reach WebKit as nil, seen below as "<nil>", and not as an empty URL.
  p.w->LoadHTML("<p>hi</p>", "");
  p.w->LoadHTML("<p>hi</p>", "https://base.example/");
  p.w->LoadFile("/tmp/site/index.html", "/tmp/site");
  p.w->Reload(false);
  p.w->Reload(true);
  p.w->StopLoading();
  p.w->GoForward();
  // The whole list is compared, so a call that WebKit should not have received would fail the test
  // as surely as a missing one. Reload(true) maps to a reload from the origin server.
  EXPECT_EQ(web::Asked(p.view()),
            (std::vector<std::string>{"load https://a.example/", "html <nil> <p>hi</p>",
                                      "html https://base.example/ <p>hi</p>",
                                      "file file:///tmp/site/index.html file:///tmp/site", "reload",
                                      "reloadFromOrigin", "stop", "forward"}));

  web::Navigate(p.view(), {.url = "https://a.example/1"});
  // The loads requested above were never carried out by web::Navigate, so /1 is the first history
  // entry and there is nothing to go back to.
  EXPECT_FALSE(p.w->CanGoBack());
  web::Navigate(p.view(), {.url = "https://a.example/2"});
  EXPECT_TRUE(p.w->CanGoBack());
  EXPECT_FALSE(p.w->CanGoForward());
  EXPECT_FALSE(p.w->IsLoading());

  p.w->SetZoom(3.5);
  EXPECT_EQ(p.w->Zoom(), 3.5);
  p.w->SetUserAgent("Custom/2");
  EXPECT_EQ(p.w->UserAgent(), "Custom/2");
  // An empty string takes the override away and does not send an empty user agent.
  p.w->SetUserAgent("");
  EXPECT_EQ(p.w->UserAgent(), web::kDefaultUserAgent);

  p.w->Eval("document.title");
  EXPECT_EQ(web::Evaluated(p.view()), std::vector<std::string>{"document.title"});
}

TEST_F(WebViews, DevToolsOnlyWhenAskedFor) {
  auto without = open();
  without.w->OpenDevTools();
  EXPECT_FALSE(without.w->IsDevToolsOpened());
  EXPECT_FALSE(web::State(without.view()).inspectorVisible);

  platform::WindowOptions o = page();
  o.DevTools = true;
  auto with = open(o);
  with.w->OpenDevTools();
  EXPECT_TRUE(with.w->IsDevToolsOpened());
  with.w->CloseDevTools();
  EXPECT_FALSE(with.w->IsDevToolsOpened());
}

TEST_F(WebViews, DroppedFilesAreTakenOnce) {
  auto p = open();
  p.w->dropped = {"/tmp/a.txt", "/tmp/b.txt"};
  // Reading the list empties it, so files from one drop cannot be attributed to a later one.
  EXPECT_EQ(p.w->DroppedFiles(), (std::vector<std::string>{"/tmp/a.txt", "/tmp/b.txt"}));
  EXPECT_EQ(p.w->DroppedFiles(), std::vector<std::string>{});
}

TEST_F(WebViews, CallAsyncFunctionAnswersLater) {
  auto p = open();
  // Stands in for the script engine. A result without a value or error means the function returned
  // nothing, which the callback receives as an empty string and no error.
  web::SetEvaluator([](const std::string& script) -> web::Result {
    if (script == "return 'ok'") return {"\"ok\""};
    if (script == "throw") return {std::nullopt, "TypeError: boom"};
    return {};
  });
  struct Row {
    const char* name;
    std::string body;
    std::string value;
    std::string err;
  } rows[] = {
      {"a string", "return 'ok'", "\"ok\"", ""},
      {"nothing", "return", "", ""},
      {"an exception", "throw", "", "TypeError: boom"},
  };
  for (const Row& r : rows) {
    int calls = 0;
    // Starts with a marker because an empty string is a legitimate answer and must be told apart
    // from a callback that never set it.
    std::string value = "<unset>", err;
    p.w->CallAsyncFunction(r.body, [&](std::string v, base::Error e) {
      calls++;
      value = v;
      err = e ? e.Text() : "";
    });
    EXPECT_EQ(calls, 0) << r.name << ": WebKit answers later";
    settle();
    EXPECT_EQ(calls, 1) << r.name;
    EXPECT_EQ(value, r.value) << r.name;
    EXPECT_EQ(err, r.err) << r.name;
  }
}

TEST_F(WebViews, CapturePageGivesPNG) {
  auto p = open();
  // The first snapshot is 2 by 1 pixels with four bytes each, hence eight bytes. The second has no
  // bitmap and no error text, and the callback must report just that.
  struct Row {
    const char* name;
    web::Snapshot shot;
    bool png;
    std::string err;
  } rows[] = {
      {"an image", {2, 1, {255, 0, 0, 255, 0, 0, 255, 128}, ""}, true, ""},
      {"no bitmap: no bytes and no error", {0, 0, {}, ""}, false, ""},
      {"an error", {0, 0, {}, "view not visible"}, false, "view not visible"},
  };
  for (const Row& r : rows) {
    web::SetSnapshot(p.view(), r.shot);
    // Seeded with one byte so that an empty result proves the callback replaced it.
    std::vector<uint8_t> got{1};
    std::string err = "<unset>";
    p.w->CapturePage([&](std::vector<uint8_t> b, base::Error e) {
      got = std::move(b);
      err = e ? e.Text() : "";
    });
    settle();
    EXPECT_EQ(err, r.err) << r.name;
    if (r.png) {
      // A PNG keeps its width in bytes 16 to 19 and its height in 20 to 23, high byte first. For a
      // 2 by 1 image the low bytes, 19 and 23, are therefore 2 and 1. The size is asserted first
      // because these bytes are indexed directly.
      ASSERT_GE(got.size(), 24u) << r.name;
      EXPECT_EQ(std::string(got.begin() + 1, got.begin() + 4), "PNG") << r.name;
      EXPECT_EQ(got[19], 2) << r.name << ": width";
      EXPECT_EQ(got[23], 1) << r.name << ": height";
    } else {
      EXPECT_TRUE(got.empty()) << r.name;
    }
  }
}

// ---- PDF

struct PDFResult {
  int calls = 0;
  std::string bytes;
  std::string err;
};

// The callback holds r by reference, so the result must outlive the job. The bytes are kept as a
// string to make the "%PDF-" prefix easy to test.
platform::BytesCallback into(PDFResult& r) {
  return [&r](std::vector<uint8_t> b, base::Error e) {
    r.calls++;
    r.bytes.assign(b.begin(), b.end());
    r.err = e ? e.Text() : "";
  };
}

TEST_F(WebViews, TwoPDFJobsInFlightKeepTheirOwnFiles) {
  auto p = open();
  PDFResult first, second;
  p.w->PrintToPDF({.Landscape = true, .PageWidth = 8.5, .PageHeight = 11, .MarginTop = 1, .MarginRight = 0.5,
                   .MarginBottom = 0.25, .MarginLeft = 2, .Background = true},
                  into(first));
  p.w->PrintToPDF({.PageWidth = 4, .PageHeight = 6}, into(second));
  // Jobs are addressed by their position in this list, in the order they were started, which is
  // what the index given to EndPrint means.
  auto jobs = web::Prints();
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_NE(jobs[0].path, jobs[1].path);
  EXPECT_TRUE(jobs[0].toFile && jobs[1].toFile);
  EXPECT_EQ(base::fs::Base(jobs[0].path).rfind("qelo-", 0), 0u);
  EXPECT_EQ(base::fs::Ext(jobs[0].path), ".pdf");
  // Sizes are given in inches and set in points, 72 to the inch. A page of 8.5 by 11 becomes 612
  // by 792, and landscape swaps the two. The margins follow the same rule: 1, 0.5, 0.25 and 2
  // inches give 72, 36, 18 and 144 points.
  EXPECT_EQ(jobs[0].paperWidth, 792);
  EXPECT_EQ(jobs[0].paperHeight, 612);
  EXPECT_EQ(jobs[0].orientation, 1);
  EXPECT_EQ(jobs[0].top, 72);
  EXPECT_EQ(jobs[0].right, 36);
  EXPECT_EQ(jobs[0].bottom, 18);
  EXPECT_EQ(jobs[0].left, 144);
  EXPECT_EQ(jobs[0].horizontalPagination, 1);
  EXPECT_EQ(jobs[0].verticalPagination, 0);
  EXPECT_FALSE(jobs[0].horizontallyCentred || jobs[0].verticallyCentred);
  EXPECT_FALSE(jobs[0].printPanel || jobs[0].progressPanel);
  EXPECT_TRUE(jobs[0].hasDelegate);
  EXPECT_EQ(jobs[1].paperWidth, 288);
  EXPECT_EQ(jobs[1].orientation, 0);
  EXPECT_FALSE(jobs[1].backgrounds) << "the later job set its own preference";

  // The later job ends first, so a mix-up of files or callbacks would show here. Its file is read
  // into the answer and then deleted, while the first job must still be unanswered.
  web::EndPrint(1, true);
  settle();
  EXPECT_EQ(second.calls, 1);
  EXPECT_EQ(second.err, "");
  EXPECT_EQ(second.bytes.rfind("%PDF-", 0), 0u);
  EXPECT_FALSE(base::fs::Exists(jobs[1].path));
  EXPECT_EQ(first.calls, 0);

  // A failed operation gives an error in place of bytes, and its temporary file has to go as well.
  web::EndPrint(0, false);
  settle();
  EXPECT_EQ(first.calls, 1);
  EXPECT_EQ(first.err, "qelo: printing to PDF failed");
  EXPECT_FALSE(base::fs::Exists(jobs[0].path));
  EXPECT_FALSE(web::State(p.view()).printBackgrounds) << "restored to the value before the first job";
}

TEST_F(WebViews, ClosingAWindowAnswersItsPendingJobOnce) {
  auto p = open();
  PDFResult r;
  p.w->PrintToPDF({.PageWidth = 8.5, .PageHeight = 11}, into(r));
  std::string path = web::Prints().at(0).path;
  // Closing answers the pending callback with an error at once instead of waiting for the print
  // operation, which is still running.
  p.w->Close();
  settle();
  EXPECT_EQ(r.calls, 1);
  EXPECT_EQ(r.err, "qelo: window has been destroyed");
  // The operation ends after its window is gone. It must not answer a second time, but it still
  // has to clean up its file.
  web::EndPrint(0, true);
  settle();
  EXPECT_EQ(r.calls, 1);
  EXPECT_FALSE(base::fs::Exists(path));
}

TEST_F(WebViews, PrintingThroughThePanelLetsItsOperationGoWhenItEnds) {
  auto p = open();
  // The first print makes the process's shared print settings, which stay.
  p.w->Print();
  web::EndPrint(0, true);
  settle();
  // The baseline is taken after a complete first print, so that the shared settings it created do
  // not look like a leak from the second.
  long before = standin::world::LiveObjects();
  p.w->Print();
  auto jobs = web::Prints();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_FALSE(jobs[0].toFile);
  EXPECT_TRUE(jobs[0].printPanel && jobs[0].progressPanel);
  web::EndPrint(0, true);
  settle();
  EXPECT_EQ(standin::world::LiveObjects(), before);
}

// ---- downloads

TEST_F(WebViews, ADownloadReplacesTheFileOnlyWhenItFinishes) {
  auto p = open();
  std::string dir = tempDir();
  std::string path = base::fs::Join(dir, "report.pdf");
  // An existing file at the chosen path makes it visible whether a failed transfer damages it.
  ASSERT_FALSE(base::fs::WriteFile(path, "the user's file", 0644));
  p.h->downloadPath = path;

  // The transfer writes to a temporary name in the same directory. On failure that file is removed
  // and the old content stays, though the handler is told the path it chose and not the temporary
  // one.
  web::DownloadOutcome failed = web::RunDownload(
      p.view(), {.url = "https://a.example/r", .suggestedName = "r.pdf", .bytes = {'n', 'e', 'w', '!'}, .failure = "network lost"});
  EXPECT_FALSE(failed.destination.empty());
  EXPECT_NE(failed.destination, path);
  EXPECT_EQ(base::fs::Dir(failed.destination), dir) << "written beside the chosen path";
  EXPECT_EQ(p.h->take(), "DownloadStarted(https://a.example/r,r.pdf) DownloadFinished(https://a.example/r," + path +
                             ",network lost)");
  EXPECT_EQ(*base::fs::ReadFile(path), "the user's file");
  EXPECT_EQ(base::fs::ReadDir(dir)->size(), 1u) << "the partial file is gone";

  // The same download without a failure replaces the old content. Exactly one directory entry
  // afterwards means that no temporary file remains beside it.
  web::DownloadOutcome done = web::RunDownload(
      p.view(), {.url = "https://a.example/r", .suggestedName = "r.pdf", .bytes = {'n', 'e', 'w', '!'}, .fromAction = true});
  EXPECT_TRUE(done.finished) << done.error;
  EXPECT_EQ(p.h->take(), "DownloadStarted(https://a.example/r,r.pdf) DownloadFinished(https://a.example/r," + path + ",ok)");
  EXPECT_EQ(*base::fs::ReadFile(path), "new!");
  EXPECT_EQ(base::fs::ReadDir(dir)->size(), 1u);

  p.h->downloadPath = "";
  EXPECT_EQ(web::RunDownload(p.view(), {.url = "https://a.example/r"}).destination, "") << "cancelled";
  base::fs::RemoveAll(dir);
}

// Closing a window does not abandon its download: the bytes still end up at the chosen path, but
// the handler hears nothing more. This must hold for a page window and for a web view embedded in
// a surface alike.
TEST_F(WebViews, ADownloadInFlightEndsAtTheChosenPathWhetherOrNotItsWindowStays) {
  std::string dir = tempDir();
  platform::WindowOptions drawn = page();
  drawn.Surface = true;
  auto host = open(drawn);
  struct Row {
    const char* name;
    bool embedded;
    bool closeFirst;
    std::optional<std::string> failure;
    std::string heard;  // after the transfer ends
  } rows[] = {
      {"stays", false, false, {}, "DownloadFinished(https://a.example/r,<path>,ok)"},
      {"closed", false, true, {}, ""},
      {"closed-failing", false, true, "network lost", ""},
      {"embedded-closed", true, true, {}, ""},
  };
  for (const Row& r : rows) {
    std::shared_ptr<window> w;
    auto h = std::make_shared<PageRecorder>();
    if (r.embedded) {
      // Embedded views are not remembered by open(), so the fixture would not close this one; its
      // row does so itself.
      w = std::dynamic_pointer_cast<window>(*host.w->surface->NewWebView(&drawn, h));
    } else {
      auto p = open();
      w = p.w;
      h = p.h;
    }
    std::string path = base::fs::Join(dir, std::string(r.name) + ".pdf");
    h->downloadPath = path;
    // A held transfer stops midway and returns a token, non-zero once the download has started.
    // That leaves room to close the window before ResumeDownload lets it finish.
    web::DownloadOutcome started =
        web::RunDownload(w->WebViewHandle(), {.url = "https://a.example/r", .bytes = {'n', 'e', 'w', '!'},
                                              .failure = r.failure, .held = true});
    ASSERT_NE(started.held, 0u) << r.name;
    if (r.closeFirst) {
      w->Close();
      settle();
    }
    // Drops the start of the download and, where the window was closed, the reports of the
    // closing, so that the next take() holds only what followed the end of the transfer.
    h->take();
    web::DownloadOutcome ended = web::ResumeDownload(started.held);
    settle();
    std::string heard = r.heard;
    // The path is known only at run time, so the table carries a six-character placeholder that is
    // replaced here.
    if (auto at = heard.find("<path>"); at != std::string::npos) heard.replace(at, 6, path);
    EXPECT_EQ(h->take(), heard) << r.name;
    if (r.failure) {
      EXPECT_EQ(ended.error, *r.failure) << r.name;
      EXPECT_FALSE(base::fs::Exists(path)) << r.name;
    } else {
      EXPECT_TRUE(ended.finished) << r.name;
      EXPECT_EQ(base::fs::ReadFile(path).value_or(""), "new!") << r.name;
    }
    EXPECT_FALSE(base::fs::Exists(started.destination)) << r.name << ": the partial file is gone";
  }
  // Three names are left for four rows because the failed transfer must leave no file at all.
  auto left = base::fs::ReadDir(dir);
  ASSERT_TRUE(left.ok());
  EXPECT_EQ(*left, (std::vector<std::string>{"closed.pdf", "embedded-closed.pdf", "stays.pdf"}))
      << "no staging file is left behind";
  base::fs::RemoveAll(dir);
}

// ---- messages and page requests

TEST_F(WebViews, ScriptMessagesSpeakForTheCurrentDocumentOnly) {
  auto p = open();
  web::Navigate(p.view(), {.url = "https://app.example:8443/inbox"});
  p.h->take();
  // Each refused row departs in one respect from a message that would be delivered: frame, host,
  // port, scheme or type of body. A message without an explicit origin speaks as the current
  // document.
  struct Row {
    const char* name;
    web::Message m;
    bool delivered;
  } rows[] = {
      {"the main frame's document", {.body = "hi"}, true},
      {"an explicit matching origin", {.body = "hi", .origin = web::Origin{"https", "app.example", 8443}}, true},
      {"another frame", {.body = "hi", .mainFrame = false}, false},
      {"another origin", {.body = "hi", .origin = web::Origin{"https", "evil.example", 8443}}, false},
      {"another port", {.body = "hi", .origin = web::Origin{"https", "app.example", 443}}, false},
      {"another scheme", {.body = "hi", .origin = web::Origin{"http", "app.example", 8443}}, false},
      {"a body that is no string", {.body = std::nullopt}, false},
  };
  for (const Row& r : rows) {
    // The result says that a handler of that name exists. Asserting it shows that an empty log
    // means the message was dropped on arrival and not that nobody was listening.
    ASSERT_TRUE(web::PostMessage(p.view(), r.m)) << r.name;
    EXPECT_EQ(p.h->take(), r.delivered ? "Message(hi)" : "") << r.name;
  }

  web::Navigate(p.view(), {.url = "https://plain.example/"});
  p.h->take();
  // The page's URL names no port while the origin says 443. The two must count as equal, as 443 is
  // the default for https.
  EXPECT_TRUE(web::PostMessage(p.view(), {.body = "x", .origin = web::Origin{"https", "plain.example", 443}}));
  EXPECT_EQ(p.h->take(), "Message(x)") << "the default port is no port";

  // While a navigation to another origin is under way the view's URL is
  // already its address, but the document last committed still shows.
  web::Navigate(p.view(), {.url = "https://elsewhere.example/", .end = "pending"});
  p.h->take();
  ASSERT_EQ(p.w->URL(), "https://elsewhere.example/");
  EXPECT_TRUE(web::PostMessage(p.view(), {.body = "w", .origin = web::Origin{"https", "plain.example", 443}}));
  EXPECT_TRUE(web::PostMessage(p.view(), {.body = "v", .origin = web::Origin{"https", "elsewhere.example", 443}}));
  EXPECT_EQ(p.h->take(), "Message(w)") << "the shown document speaks until the next commit";

  // HTML loaded without a base URL has a document with no host. The origin of the page before it,
  // plain.example, must no longer be accepted even though that was the last one with a host.
  p.w->LoadHTML("<p>", "");
  web::Navigate(p.view(), {});
  p.h->take();
  EXPECT_TRUE(web::PostMessage(p.view(), {.body = "y", .origin = web::Origin{"about", "", 0}}));
  EXPECT_TRUE(web::PostMessage(p.view(), {.body = "z", .origin = web::Origin{"https", "plain.example", 0}}));
  EXPECT_EQ(p.h->take(), "Message(y)") << "a document without host hears only hostless origins";
}

// The host's batches reach a page only through the bridge's own script
// world, stamped with the word the main frame's document gave there since
// the last commit, which that world checks before the page's runtime sees
// anything: nothing of a batch runs in the page's world, and without such a
// word (none given yet, one from a frame or in no word's form, or a commit
// since) a batch waits for the document's word.
TEST_F(WebViews, BatchesGoOnlyThroughTheBridgeWorldUnderTheDocumentsWord) {
  auto p = open();
  web::Navigate(p.view(), {.url = "https://app.example/"});
  // Both words are 32 lowercase hexadecimal digits. Of the attempts below, the first has this form
  // but comes from a frame, the second has neither the length nor the digits, and the third is in
  // capitals.
  const std::string first(32, 'a'), second = "0123456789abcdef0123456789abcdef";
  // Speaks as the bridge's own world. The result tells whether the handler exists, not whether the
  // word was accepted, so refused words return true as well.
  auto said = [&](web::Message m) {
    m.name = "qeloDocument";
    m.world = "qelo";
    return web::PostMessage(p.view(), m);
  };
  p.w->DeliverBatch("[0]");
  EXPECT_TRUE(said({.body = first, .mainFrame = false}));
  EXPECT_TRUE(said({.body = "not a word"}));
  EXPECT_TRUE(said({.body = std::string(32, 'A')}));
  EXPECT_FALSE(web::PostMessage(p.view(), {.body = first, .name = "qeloDocument"})) << "the page's world has no such handler";
  p.w->DeliverBatch("[1]");
  EXPECT_TRUE(web::Evaluated(p.view(), "qelo").empty());

  // Accepting a word sends the batches held so far, [0] and then [1], before anything newer. Later
  // batches go out directly.
  EXPECT_TRUE(said({.body = first}));
  // The batch travels inside a single-quoted script literal. The apostrophe must become \', each
  // backslash two, and the newline \x0a; otherwise the quote would end the literal early and the
  // raw line break would make the script invalid.
  p.w->DeliverBatch(R"([{"t":"event","n":"it's","p":"a\\b"}])" "\n");
  EXPECT_EQ(web::Evaluated(p.view(), "qelo"),
            (std::vector<std::string>{"__qeloDeliver('" + first + "','[0]')", "__qeloDeliver('" + first + "','[1]')",
                                      "__qeloDeliver('" + first + R"(','[{"t":"event","n":"it\'s","p":"a\\\\b"}]\x0a'))"}));
  EXPECT_TRUE(web::Evaluated(p.view()).empty()) << "nothing of a batch runs in the page's world";
  EXPECT_EQ(p.h->take().find("Message("), std::string::npos) << "a word is no page message";

  // The commit voids the first word. Had [2] been sent under it, the count of three evaluated
  // scripts would have grown.
  web::Navigate(p.view(), {.url = "https://elsewhere.example/"});
  p.w->DeliverBatch("[2]");
  EXPECT_EQ(web::Evaluated(p.view(), "qelo").size(), 3u) << "the next document has given no word yet";
  EXPECT_TRUE(said({.body = second}));
  p.w->DeliverBatch("[3]");
  std::vector<std::string> all = web::Evaluated(p.view(), "qelo");
  // The log keeps growing for the whole test, so the three scripts checked earlier are skipped.
  EXPECT_EQ(std::vector<std::string>(all.begin() + 3, all.end()),
            (std::vector<std::string>{"__qeloDeliver('" + second + "','[2]')", "__qeloDeliver('" + second + "','[3]')"}));
}

// The worlds' document-start scripts run in no promised order: the page's
// first call may be answered before its document's word reaches the view.
// What is flushed meanwhile waits for the word, in order and bounded (the
// newest 1024 batches, of those the newest that fit in 16 MiB); the next
// commit drops it, as it was for the document committed before.
TEST_F(WebViews, WhatIsFlushedBeforeTheDocumentsWordWaitsForItUntilTheNextCommit) {
  auto p = open();
  const std::string word(32, 'b');
  auto said = [&] { return web::PostMessage(p.view(), {.body = word, .name = "qeloDocument", .world = "qelo"}); };
  auto delivered = [&](const std::string& batch) { return "__qeloDeliver('" + word + "','" + batch + "')"; };

  web::Navigate(p.view(), {.url = "https://app.example/"});
  p.h->take();
  // The page's own call arrives before its document has given a word. It is delivered as usual;
  // only the reply to it has to wait.
  EXPECT_TRUE(web::PostMessage(p.view(), {.body = "call"}));
  EXPECT_EQ(p.h->take(), "Message(call)");
  p.w->DeliverBatch("[\"reply\"]");
  EXPECT_TRUE(web::Evaluated(p.view(), "qelo").empty());
  EXPECT_TRUE(said());
  EXPECT_EQ(web::Evaluated(p.view(), "qelo"), std::vector<std::string>{delivered("[\"reply\"]")});

  web::Navigate(p.view(), {.url = "https://app.example/second"});
  // No word is given for this document, so its batch is still held when the next commit comes and
  // is discarded there. Sent later, it would reach a page it was not meant for.
  p.w->DeliverBatch("[\"second\"]");
  web::Navigate(p.view(), {.url = "https://app.example/third"});
  p.w->DeliverBatch("[\"third\"]");
  EXPECT_TRUE(said());
  std::vector<std::string> want = {delivered("[\"reply\"]"), delivered("[\"third\"]")};
  EXPECT_EQ(web::Evaluated(p.view(), "qelo"), want) << "the second document's batch went with it";

  web::Navigate(p.view(), {.url = "https://app.example/fourth"});
  // With 1030 batches and room for 1024, the six oldest, 0 to 5, are dropped. The expected list
  // therefore starts at 6.
  for (int i = 0; i < 1030; i++) {
    p.w->DeliverBatch("[" + std::to_string(i) + "]");
    if (i >= 6) want.push_back(delivered("[" + std::to_string(i) + "]"));
  }
  EXPECT_TRUE(said());
  EXPECT_EQ(web::Evaluated(p.view(), "qelo"), want);

  web::Navigate(p.view(), {.url = "https://app.example/fifth"});
  // Each batch is 6 MiB and one byte. Three come to more than 18 MiB and exceed the 16 MiB bound,
  // while two take about 12, so the one starting with 1 is dropped.
  const std::string big(6 << 20, 'x');
  for (char c : {'1', '2', '3'}) p.w->DeliverBatch(c + big);
  EXPECT_TRUE(said());
  std::vector<std::string> all = web::Evaluated(p.view(), "qelo");
  ASSERT_EQ(all.size(), want.size() + 2);
  EXPECT_EQ(all[all.size() - 2], delivered('2' + big));
  EXPECT_EQ(all.back(), delivered('3' + big));
}

// The engine asks before a document's first message whether the page may
// send it whole: only the main frame's document, only when it is in its
// URL's origin, and only when the window trusts that document, named by its
// URL.
TEST_F(WebViews, OnlyATrustedMainFramesDocumentSendsWholeMessages) {
  auto p = open();
  web::Navigate(p.view(), {.url = "https://app.example/"});
  // The last row passes an empty origin, as a sandboxed document has. It belongs to no URL, so
  // trust in the window's page does not extend to it.
  struct Row {
    const char* name;
    bool trusted;
    bool mainFrame;
    std::optional<web::Origin> origin;
    bool whole;
  } rows[] = {
      {"a trusted page's main frame", true, true, std::nullopt, true},
      {"a trusted page's other frame", true, false, std::nullopt, false},
      {"an untrusted page's main frame", false, true, std::nullopt, false},
      {"a trusted page sandboxed in an opaque origin", true, true, web::Origin{}, false},
  };
  for (const Row& r : rows) {
    p.h->trustsPage = r.trusted;
    // The answer is optional, and comparing it with a filled optional makes a handler that gives
    // no answer fail the row instead of passing as a refusal.
    EXPECT_EQ(web::HandlerTrusts(p.view(), {.body = "x", .mainFrame = r.mainFrame, .origin = r.origin}),
              std::optional<bool>(r.whole))
        << r.name;
  }
  // Four rows lead to only two questions. The frame and the opaque origin are turned down before
  // the window is asked, so its decision is only sought for a document that may speak for the
  // page.
  EXPECT_EQ(p.h->asked, (std::vector<std::string>{"https://app.example/", "https://app.example/"}));
}

// WebKit writes an IPv6 host of a security origin in brackets, as a URL
// does, while a URL's host name has none: a page of such an address speaks,
// is trusted whole and gives its word as its own, and an origin of another
// address or port still does not speak for it.
TEST_F(WebViews, APageOfAnIPv6AddressSpeaksForItself) {
  auto p = open();
  p.h->trustsPage = true;
  // Hosts are compared as addresses and not as text: "[0:0:0:0:0:0:0:1]" equals "[::1]", and case
  // does not matter. Different addresses stay different, including the mapped IPv4 loopback. The
  // last origin has a zero byte inside its brackets and is built with its length of 7, since a
  // reader stopping at that byte would take it for "::1".
  struct Row {
    const char* name;
    std::string url;
    std::optional<web::Origin> origin;
    bool its;
  } rows[] = {
      {"the loopback", "http://[::1]:8080/app", std::nullopt, true},
      {"the loopback written out", "http://[::1]:8080/app", web::Origin{"http", "[0:0:0:0:0:0:0:1]", 8080}, true},
      {"an address in capitals", "https://[FD00::A:1]/", web::Origin{"https", "[fd00::a:1]", 0}, true},
      {"another address", "http://[::1]:8080/app", web::Origin{"http", "[::2]", 8080}, false},
      {"another port", "http://[::1]:8080/app", web::Origin{"http", "[::1]", 8081}, false},
      {"the IPv4 loopback", "http://[::1]:8080/app", web::Origin{"http", "127.0.0.1", 8080}, false},
      {"the IPv4 loopback mapped", "http://[::1]:8080/app", web::Origin{"http", "[::ffff:127.0.0.1]", 8080}, false},
      {"brackets round no address", "http://localhost:8080/", web::Origin{"http", "[localhost]", 8080}, false},
      {"an address and more", "http://[::1]:8080/app", web::Origin{"http", std::string("[::1\0x]", 7), 8080}, false},
  };
  const std::string word(32, 'a');
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    web::Navigate(p.view(), {.url = r.url});
    p.h->take();
    ASSERT_TRUE(web::PostMessage(p.view(), {.body = "hi", .origin = r.origin}));
    EXPECT_EQ(p.h->take(), r.its ? "Message(hi)" : "");
    EXPECT_EQ(web::HandlerTrusts(p.view(), {.body = "x", .origin = r.origin}), std::optional<bool>(r.its));
    // Scripts accumulate over the rows, so growth is measured from here. In a refused row the
    // batch stays held and the next row's navigation discards it.
    size_t delivered = web::Evaluated(p.view(), "qelo").size();
    ASSERT_TRUE(web::PostMessage(p.view(), {.body = word, .origin = r.origin, .name = "qeloDocument", .world = "qelo"}));
    p.w->DeliverBatch("[0]");
    EXPECT_EQ(web::Evaluated(p.view(), "qelo").size(), delivered + (r.its ? 1 : 0));
  }
}

TEST_F(WebViews, MediaPermissionRows) {
  auto p = open();
  // Types 0, 1 and 2 stand for the camera, the microphone and both. The unknown type 7 still asks
  // the handler, with an empty list. A decision of 1 grants and 2 denies, and the origin keeps its
  // port because 444 is not the default.
  struct Row {
    int64_t type;
    bool grant;
    int64_t decision;
    std::string call;
  } rows[] = {
      {0, true, 1, "Permission(camera,https://m.example:444)"},
      {1, false, 2, "Permission(microphone,https://m.example:444)"},
      {2, true, 1, "Permission(camera+microphone,https://m.example:444)"},
      {7, false, 2, "Permission(,https://m.example:444)"},
  };
  for (const Row& r : rows) {
    p.h->grant = r.grant;
    EXPECT_EQ(web::RequestMedia(p.view(), {"https", "m.example", 444}, r.type), r.decision) << r.type;
    EXPECT_EQ(p.h->take(), r.call);
  }
}

TEST_F(WebViews, APagesDialogsAreSheetsOnlyOnAVisibleWindow) {
  auto p = open();
  platform::WindowOptions drawn = page();
  drawn.Surface = true;
  auto host = open(drawn);
  auto made = host.w->surface->NewWebView(&drawn, std::make_shared<PageRecorder>());
  ASSERT_TRUE(made.ok());
  auto embedded = std::dynamic_pointer_cast<window>(*made);
  using Dialog = std::function<std::shared_ptr<const web::DialogAnswer>(uintptr_t)>;
  const std::pair<const char*, Dialog> dialogs[] = {
      {"alert", [](uintptr_t v) { return web::Alert(v, "Saved"); }},
      {"confirm", [](uintptr_t v) { return web::Confirm(v, "Leave?"); }},
      {"prompt", [](uintptr_t v) { return web::Prompt(v, "Name", "guest"); }},
      {"file input", [](uintptr_t v) { return web::OpenPanel(v, false, false); }},
  };
  // A sheet needs a visible window to hang from, so a hidden one gets a free-standing dialog. For
  // an embedded web view it is the host's visibility that counts.
  struct Row {
    const char* name;
    std::function<void()> before;
    uintptr_t view;
    bool sheet;
  } rows[] = {
      {"a shown page window", [&] { p.w->Show(); }, p.view(), true},
      {"a hidden page window", [&] { p.w->Hide(); }, p.view(), false},
      {"a web view in a shown window", [&] { host.w->Show(); }, embedded->WebViewHandle(), true},
      {"a web view in a hidden window", [&] { host.w->Hide(); }, embedded->WebViewHandle(), false},
  };
  for (const Row& r : rows) {
    r.before();
    for (const auto& [kind, show] : dialogs) {
      // The answer is scripted before each dialog is shown. Even a cancelled one must call the
      // page's completion handler, because WebKit requires that call.
      standin::dialogs::Script({.Cancel = true});
      auto answer = show(r.view);
      settle();
      EXPECT_TRUE(answer->called) << r.name << ", " << kind;
      ASSERT_FALSE(standin::dialogs::Shown().empty());
      EXPECT_EQ(standin::dialogs::Shown().back().Sheet, r.sheet) << r.name << ", " << kind;
    }
  }
  // This web view was not made by open(), so the fixture does not know it.
  embedded->Close();
}

TEST_F(WebViews, NewWindowsAreBuiltOnWebKitsConfiguration) {
  platform::WindowOptions o = page();
  o.Schemes = {"app"};
  o.UserScripts = {{"bridge()", false, false}};
  auto opener = open(o);
  std::shared_ptr<window> child;
  opener.h->newWindow = [&](const platform::NewWindowRequest& r) {
    platform::WindowOptions co = page();
    // WebKit insists that a popup's view use the configuration it supplied, so that object is
    // passed on through Native. The child sets no schemes of its own: "app" below can only come
    // from that configuration.
    co.Native = r.Native;
    co.UserScripts = {{"bridge()", false, false}};
    child = open(co).w;
    return child;
  };
  web::NewWindow got = web::RequestWindow(opener.view(), "https://a.example/popup", {.x = 10, .width = 300});
  ASSERT_EQ(opener.h->newWindows.size(), 1u);
  const auto& r = opener.h->newWindows[0];
  EXPECT_EQ(r.URL, "https://a.example/popup");
  // Only x and width were given; the missing y and height arrive as 0.
  EXPECT_EQ(r.X, 10);
  EXPECT_EQ(r.Y, 0);
  EXPECT_EQ(r.Width, 300);
  EXPECT_EQ(r.Height, 0);
  EXPECT_EQ(r.Native, got.configuration);
  ASSERT_TRUE(child);
  EXPECT_EQ(got.view, child->WebViewHandle());
  EXPECT_EQ(web::ConfigurationObject(got.view), got.configuration);
  EXPECT_FALSE(standin::world::Traced("misuse"));
  web::Configuration c = web::ConfigurationOf(got.view);
  EXPECT_EQ(c.schemes, std::vector<std::string>{"app"}) << "WebKit's own, no second handler";
  EXPECT_EQ(c.handlers, std::vector<std::string>{"qelo"});
  // The child asks for bridge() and WebKit's configuration comes from an opener that has it too,
  // yet the script must be present once, or it would run twice in each document.
  ASSERT_EQ(pageScripts(got.view).size(), 1u);

  // Without the callback the recorder returns null, and WebKit must then be given no view at all.
  opener.h->newWindow = nullptr;
  EXPECT_EQ(web::RequestWindow(opener.view(), "https://a.example/refused", {}).view, 0u);
}

TEST_F(WebViews, PageAndProcessEndsReachTheHandler) {
  auto p = open();
  web::ClosePage(p.view());
  web::TerminateProcess(p.view());
  // A page that closes itself is only reported. "Closed" is absent because the window stays open
  // until the host decides to close it.
  EXPECT_EQ(p.h->take(), "ClosedByPage Gone(terminated)");
}

TEST_F(WebViews, TeardownUndoesTheConfiguration) {
  auto p = open();
  uintptr_t view = p.view();
  // Keeps the view alive past Close() so that its configuration can be examined afterwards.
  objc::ID keep = retain(objc::ID{view});
  p.w->LoadURL("https://a.example/");
  p.w->Close();
  web::Configuration c = web::ConfigurationOf(view);
  // WebKit's content controller holds its message handlers strongly, so one that stays registered
  // would be kept alive together with the view.
  EXPECT_TRUE(c.handlers.empty());
  EXPECT_TRUE(c.scripts.empty());
  web::ViewState s = web::State(view);
  EXPECT_FALSE(s.hasNavigationDelegate || s.hasUIDelegate);
  // Loading is stopped as part of closing, and nothing is asked of the view after that.
  EXPECT_EQ(web::Asked(view).back(), "stop");
  release(keep);
}

}  // namespace
}  // namespace darwin

// Pages: which documents are trusted with the host's methods, loading, the
// navigation callbacks and what a committed navigation renews, evaluation and
// the windows that pages open.
#include "qelo/page.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "base/fs.h"
#include "base/log.h"
#include "base/strings.h"
#include "base/task.h"
#include "base/url.h"
#include "qelo/color.h"
#include "qelo/frontend.h"
#include "qelo/loop.h"
#include "qelo/modules.h"
#include "qelo/protocol.h"
#include "qelo/startup.h"
#include "qelo/window_internal.h"

namespace qelo {

const base::Error errContentProcessEnded = base::NewError("qelo: the page's content process ended");

std::string LoadError::Text() const { return base::Sprintf("qelo: failed to load %s: %s (%d)", URL, Description, Code); }

namespace {

bool originMatches(std::string entry, const std::string& origin) {
  if (entry.ends_with('/')) entry.pop_back();
  return base::EqualFold(entry, origin);
}

std::string withoutFragmentAndSlash(std::string url) {
  if (size_t hash = url.find('#'); hash != std::string::npos) url.resize(hash);
  if (url.ends_with('/')) url.pop_back();
  return url;
}

// A URL with a scheme as it is; any other against the app's own base.
}  // namespace

// Tells whether a committed address belongs to this document; a document without a base URL is
// expected at about:blank.
bool htmlDocument::isAt(const std::string& url) const {
  return withoutFragmentAndSlash(url) == withoutFragmentAndSlash(baseURL.empty() ? "about:blank" : baseURL);
}

// Decides by the address alone, from the application's own schemes through the listed origins to
// the development hosts; the first match wins, and an address that does not parse is refused.
bool Window::isTrusted(const std::string& url) const {
  base::Result<base::Url> u = base::ParseUrl(url);
  if (!u.ok()) return false;
  const std::string scheme = base::ToLower(u->Scheme);
  // An about: document is the host's own only when the host loaded its HTML
  // (navigationCommitted); a page-opened about:blank pop-up is not.
  if (scheme == "file" || scheme == "qelo") return true;
  // A scheme the application serves itself brings the application's own pages.
  if (Protocol.IsHandled(scheme)) return true;
  const std::string origin = scheme + "://" + base::ToLower(u->Host);
  // The development server (QELO_DEV_URL) serves the application's pages
  // outside production, wherever it runs.
  if (isDevOrigin(origin)) return true;
  for (const std::string& entry : trustedOrigins) {
    // The entry \"*\" admits whatever origin gets this far; other entries must match scheme and
    // host.
    if (entry == "*" || originMatches(entry, origin)) return true;
  }
  // In production the listed origins are the last word; loopback hosts count in development only,
  // and only over http or https.
  if (!IsDev()) return false;
  if (scheme != "http" && scheme != "https") return false;
  const std::string host = u->Hostname();
  return host == "localhost" || host == "127.0.0.1" || host == "::1";
}

// A window record that has a host answers with that host, any other with itself; shared_from_this
// needs the record to be owned by a shared_ptr.
std::shared_ptr<Window> Window::top() { return host ? host : shared_from_this(); }

// A page handle keeps its window record alive, so that a page kept by the
// application never outlives the record it acts on.
std::shared_ptr<qelo::Page> Window::Page() {
  if (content || !pg) return nullptr;
  // This shared_ptr points at the page but shares ownership of the window record.
  return std::shared_ptr<qelo::Page>(shared_from_this(), pg.get());
}

void Window::loadHTML(const std::string& text, const std::string& baseURL) {
  // A new record for each load, not yet shown: NavigationCommitted marks it, and a pending reload
  // compares the pointer to see whether it was replaced. Without a native window the document is
  // only remembered.
  html = std::make_shared<htmlDocument>(htmlDocument{text, baseURL, false});
  if (native) native->LoadHTML(text, baseURL);
}

// ---- loading

std::shared_ptr<Window> Page::Window() { return w->top(); }
std::shared_ptr<qelo::WebView> Page::WebView() { return w->webViewHandle(); }

base::Error Page::LoadURL(const std::string& url) {
  if (w->content) return errNoWebPage;
  // Resolved before anything changes, so a bad address returns its error and leaves the current
  // page alone. An empty error means that the load was requested; a failure while loading is
  // reported through OnDidFailLoad.
  base::Result<std::string> resolved = resolveURL(url);
  if (!resolved.ok()) return resolved.error();
  w->page([&](platform::Window& nw) {
    // Cleared before the load starts, so that neither its commit nor a later reload is taken for
    // the earlier HTML text.
    w->html = nullptr;
    nw.LoadURL(*resolved);
  });
  return {};
}

base::Error Page::LoadFile(const std::string& name) {
  if (w->content) return errNoWebPage;
  base::Result<std::string> path = resolveFile(name);
  if (!path.ok()) return path.error();
  w->page([&](platform::Window& nw) {
    w->html = nullptr;
    // The file's directory goes along with it: \"/app/ui/index.html\" is passed with \"/app/ui\".
    nw.LoadFile(*path, base::fs::Dir(*path));
  });
  return {};
}

void Page::LoadHTML(const std::string& html, const std::string& baseURL) {
  w->page([&](platform::Window&) { w->loadHTML(html, baseURL); });
}

// ---- plain operations

void Page::Reload() { w->page([](platform::Window& nw) { nw.Reload(false); }); }
void Page::ReloadIgnoringCache() { w->page([](platform::Window& nw) { nw.Reload(true); }); }
void Page::Stop() { w->page([](platform::Window& nw) { nw.StopLoading(); }); }
void Page::GoBack() { w->page([](platform::Window& nw) { nw.GoBack(); }); }
void Page::GoForward() { w->page([](platform::Window& nw) { nw.GoForward(); }); }
bool Page::CanGoBack() { return pageGet<bool>(*w, [](platform::Window& nw) { return nw.CanGoBack(); }); }
bool Page::CanGoForward() { return pageGet<bool>(*w, [](platform::Window& nw) { return nw.CanGoForward(); }); }
std::string Page::URL() { return pageGet<std::string>(*w, [](platform::Window& nw) { return nw.URL(); }); }
bool Page::IsLoading() { return pageGet<bool>(*w, [](platform::Window& nw) { return nw.IsLoading(); }); }

void Page::SetZoomFactor(double factor) {
  // A zero or negative factor is ignored and the current zoom stays.
  if (factor <= 0) return;
  w->page([&](platform::Window& nw) {
    nw.SetZoom(factor);
    w->sendTitleBar();
  });
}

double Page::ZoomFactor() { return pageGet<double>(*w, [](platform::Window& nw) { return nw.Zoom(); }); }
void Page::SetUserAgent(const std::string& ua) { w->page([&](platform::Window& nw) { nw.SetUserAgent(ua); }); }
std::string Page::UserAgent() { return pageGet<std::string>(*w, [](platform::Window& nw) { return nw.UserAgent(); }); }
void Page::OpenDevTools() { w->page([](platform::Window& nw) { nw.OpenDevTools(); }); }
void Page::CloseDevTools() { w->page([](platform::Window& nw) { nw.CloseDevTools(); }); }
bool Page::IsDevToolsOpened() {
  return pageGet<bool>(*w, [](platform::Window& nw) { return nw.IsDevToolsOpened(); });
}

void Page::ToggleDevTools() {
  // The state is read and changed within one page() callback, so the choice rests on the state at
  // that moment.
  w->page([](platform::Window& nw) {
    if (nw.IsDevToolsOpened()) {
      nw.CloseDevTools();
    } else {
      nw.OpenDevTools();
    }
  });
}

void Page::Print() { w->page([](platform::Window& nw) { nw.Print(); }); }

// ---- evaluation

base::Result<std::string> evalRawJSON(Page& page, const base::Context& ctx, const std::string& script) {
  // Returns the result as JSON text, without the decoding that EvalContext adds.
  return windowAccess::eval(*pageAccess::window(page), ctx, script);
}

base::Result<std::optional<base::json::Value>> Page::EvalContext(const base::Context& ctx, const std::string& script) {
  base::Result<std::string> raw = w->eval(ctx, script);
  if (!raw.ok()) return raw.error();
  // Empty text means that the script gave no value, which differs from a JSON null: that one is
  // decoded into a value. Text that does not decode is returned as an error.
  if (raw->empty()) return std::optional<base::json::Value>();
  base::json::Value v;
  if (base::Error err = base::json::Unmarshal(*raw, v)) return err;
  return std::optional<base::json::Value>(std::move(v));
}

base::Result<std::optional<base::json::Value>> Page::Eval(const std::string& script) {
  // The background context brings no deadline or cancellation; a caller that needs a limit uses
  // EvalContext.
  return EvalContext(base::Background(), script);
}

// ---- listeners

void Page::SetWindowOpenHandler(std::function<std::optional<WindowOptions>(const WindowOpenRequest&)> handler) {
  // NewWindow reads the handler under the same lock. Setting an empty function brings back the
  // default treatment of new windows.
  std::lock_guard lock(w->mu);
  w->openHandler = std::move(handler);
}

Remover Page::OnPageTitleUpdated(std::function<void(TitleEvent&)> fn) { return w->onPageTitleUpdated.add(std::move(fn)); }
Remover Page::OnWillNavigate(std::function<void(NavigateEvent&)> fn) { return w->onWillNavigate.add(std::move(fn)); }
Remover Page::OnDidNavigate(std::function<void(const std::string&)> fn) { return w->onDidNavigate.add(std::move(fn)); }
Remover Page::OnDOMReady(std::function<void()> fn) { return w->onDOMReady.add(std::move(fn)); }
Remover Page::OnDidFinishLoad(std::function<void()> fn) { return w->onDidFinishLoad.add(std::move(fn)); }
Remover Page::OnDidFailLoad(std::function<void(LoadError&)> fn) { return w->onDidFailLoad.add(std::move(fn)); }
Remover Page::OnRenderProcessGone(std::function<void(const std::string&)> fn) {
  return w->onRenderGone.add(std::move(fn));
}

// ---- the page's callbacks

void windowHandler::Message(const std::string& body) { w->handleMessage(body); }

bool windowHandler::TrustsPage(const std::string& url) { return w->trustsDocument(url); }
void windowHandler::NavigationStarted(const std::string&) {}

bool windowHandler::WillNavigate(platform::Navigation nav) {
  // Frames inside the page navigate freely, and listeners do not hear of them.
  if (!nav.IsMainFrame) return true;
  if (nav.Reload && w->html && w->html->shown) {
    // The web view cannot reload a text it was given; the host loads it again,
    // once the web view has had its answer, unless the page moved on meanwhile.
    std::shared_ptr<htmlDocument> doc = w->html;
    std::shared_ptr<Window> self = w;
    postMain([self, doc] {
      // Comparing pointers tells whether another load replaced the document in the meantime.
      // loadHTML then makes a fresh record, so the reloaded text counts as the host's own again
      // when it commits.
      if (self->html != doc || !self->native) return;
      self->loadHTML(doc->html, doc->baseURL);
    });
    return false;
  }
  // Navigations marked Unasked go ahead without an event, so listeners cannot stop them.
  if (nav.Unasked) return true;
  NavigateEvent ev;
  ev.URL = nav.URL;
  ev.UserInitiated = nav.UserInitiated;
  fire1(w->onWillNavigate, ev);
  // The listeners have all run by now; one that prevented the default cancels the navigation.
  return !ev.DefaultPrevented();
}

void windowHandler::NavigationCommitted(const std::string& url) {
  bool own = false;
  if (w->html) {
    if (w->html->shown) {
      w->html = nullptr;
    } else if (w->html->isAt(url)) {
      w->html->shown = true;
      own = true;
    }
  }
  // Runs ahead of the listeners, so they find the window's state already renewed for the new
  // document.
  w->navigationCommitted(url, own);
  fire1(w->onDidNavigate, url);
}

void windowHandler::LoadFinished() {
  fire(w->onDidFinishLoad);
  w->readyToShow();
}

void windowHandler::LoadFailed(const std::string& url, int code, const std::string& description) {
  LoadError err(url, code, description);
  fire1(w->onDidFailLoad, err);
}

void windowHandler::TitleChanged(const std::string& title) {
  // An empty title raises no event and leaves the window's title as it was.
  if (title.empty()) return;
  TitleEvent ev;
  ev.Title = title;
  fire1(w->onPageTitleUpdated, ev);
  if (!ev.DefaultPrevented() && w->native) w->native->SetTitle(title);
}

void windowHandler::ClosedByPage() {
  // A page inside a host window cannot close anything by itself; only a window without a host
  // closes at its page's request.
  if (w->host) return;
  w->close();
}

void windowHandler::RenderProcessGone(const std::string& reason) {
  fire1(w->onRenderGone, reason);
  // The ended process can no longer answer, so whatever still waits on it gets this error instead.
  w->releaseWaits(errContentProcessEnded);
}

// Answers a page's request for a window with the native window to use, or null for none. The
// handler decides when one is set; otherwise web addresses go to the system's default application.
std::shared_ptr<platform::Window> windowHandler::NewWindow(platform::NewWindowRequest request) {
  std::function<std::optional<WindowOptions>(const WindowOpenRequest&)> handler;
  {
    std::lock_guard lock(w->mu);
    // Copied so that it runs without the lock and may itself call SetWindowOpenHandler.
    handler = w->openHandler;
  }
  if (!handler) {
    base::Result<base::Url> u = base::ParseUrl(request.URL);
    if (u.ok()) {
      std::string scheme = base::ToLower(u->Scheme);
      if (scheme == "http" || scheme == "https") {
        // OpenExternal waits for its result, so it runs as a separate task and the web view gets
        // its answer at once. The URL is copied because the request ends with this call. Other
        // schemes, such as mailto, open nothing.
        base::Go([url = request.URL] { (void)Shell.OpenExternal(url); });
      }
    }
    return nullptr;
  }
  std::optional<WindowOptions> options =
      handler(WindowOpenRequest{request.URL, request.FrameName, request.Width, request.Height});
  if (!options) return nullptr;
  WindowOptions o = *options;
  // Width alone decides: a handler that leaves it at 0 gets a requested 640 by 480 in full, while
  // one that sets 800 keeps its own width and height.
  if (o.Width == 0 && request.Width > 0) {
    o.Width = request.Width;
    o.Height = request.Height;
  }
  // The opened window shows what the page asked for through request.Native, so an address set by
  // the handler is not loaded.
  o.URL.clear();
  base::Result<std::shared_ptr<background>> bg = backgroundOption(o.BackgroundColor);
  if (!bg.ok()) {
    base::Logf("qelo: window open handler: %v", bg.error());
    // An unusable colour does not stop the window from opening; it is logged and the window opens
    // without a background option.
    bg = std::shared_ptr<background>();
  }
  std::shared_ptr<Window> opened = newWindow(o, *bg, request.Native, nullptr);
  return windowAccess::native(*opened);
}

}  // namespace qelo

// The web side of QeloWindowDelegate and the methods of QeloWebView:
// WebKit's navigation, UI, download and script-message callbacks turned into
// calls of the record's platform::WindowHandler. A callback for a record that
// is gone or closed does nothing beyond answering WebKit's handler.
#include <arpa/inet.h>

#include "base/fs.h"
#include "base/random.h"
#include "base/strconv.h"
#include "base/strings.h"
#include "base/url.h"
#include "qelo/internal/darwin/window.h"

namespace darwin {

namespace {

constexpr int64_t kCancel = 0;
constexpr int64_t kAllow = 1;
constexpr int64_t kDownload = 2;
constexpr int64_t kGrant = 1;
constexpr int64_t kDeny = 2;

std::shared_ptr<window> live(objc::ID delegate) {
  auto w = windowByDelegate(delegate);
  return w && !w->closed ? w : nullptr;
}

objc::ID sheetWindow(objc::ID delegate) {
  auto w = live(delegate);
  return w ? sheetWindowFor(*w) : objc::ID{};
}

std::string urlOf(objc::ID request) { return fromNSString(sendID(sendID(request, "URL"), "absoluteString")); }

// ---- navigation

void decideAction(objc::ID self, objc::SEL, objc::ID, objc::ID action, objc::ID decision) {
  if (respondsTo(action, "shouldPerformDownload") && sendBool(action, "shouldPerformDownload")) {
    callBlock(decision, kDownload);
    return;
  }
  auto w = live(self);
  if (!w) {
    callBlock(decision, kAllow);
    return;
  }
  platform::Navigation n;
  n.URL = urlOf(sendID(action, "request"));
  objc::ID target = sendID(action, "targetFrame");
  n.IsMainFrame = target && sendBool(target, "isMainFrame");
  int64_t type = sendInt(action, "navigationType");
  n.UserInitiated = type == 0 || type == 1;
  n.Unasked = type == 2 || type == 3;
  n.Reload = type == 3;
  if (n.IsMainFrame && w->programmatic) {
    w->programmatic = false;
    n.Unasked = true;
  }
  callBlock(decision, w->h->WillNavigate(n) ? kAllow : kCancel);
}

bool isAttachment(const std::string& disposition) {
  return base::ToLower(base::TrimSpace(disposition)).rfind("attachment", 0) == 0;
}

void decideResponse(objc::ID self, objc::SEL, objc::ID, objc::ID navResponse, objc::ID decision) {
  objc::ID response = sendID(navResponse, "response");
  std::string url = fromNSString(sendID(sendID(response, "URL"), "absoluteString"));
  auto& table = schemeDispositions();
  auto found = table.find(url);
  std::string disposition;
  if (found != table.end()) {
    disposition = found->second;
  } else if (respondsTo(response, "allHeaderFields")) {
    disposition = fromNSString(sendID(sendID(response, "allHeaderFields"), "objectForKey:", nsString("Content-Disposition")));
  }
  if (!isAttachment(disposition) && sendBool(navResponse, "canShowMIMEType")) {
    callBlock(decision, kAllow);
    return;
  }
  if (found != table.end()) {
    callBlock(decision, kCancel);
    if (auto w = live(self)) w->h->SchemeDownload(url);
    return;
  }
  callBlock(decision, rt.getClass("WKDownload") ? kDownload : kCancel);
}

void didStart(objc::ID self, objc::SEL, objc::ID, objc::ID) {
  if (auto w = live(self)) w->h->NavigationStarted(w->URL());
}

void didCommit(objc::ID self, objc::SEL, objc::ID, objc::ID) {
  auto w = live(self);
  if (!w) return;
  w->committedURL = w->URL();
  // Batches wait for the new document's own word.
  w->documentCommitted();
  w->h->NavigationCommitted(*w->committedURL);
}

void didFinish(objc::ID self, objc::SEL, objc::ID, objc::ID) {
  if (auto w = live(self)) w->h->LoadFinished();
}

void didFail(objc::ID self, objc::SEL, objc::ID, objc::ID, objc::ID error) {
  if (auto w = live(self)) w->loadFailed(error);
}

void processEnded(objc::ID self, objc::SEL, objc::ID) {
  if (auto w = live(self)) w->h->RenderProcessGone("terminated");
}

void closedByPage(objc::ID self, objc::SEL, objc::ID) {
  if (auto w = live(self)) w->h->ClosedByPage();
}

// ---- script messages

int64_t defaultPort(const std::string& scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  return 0;
}

// A host in the one form both sides are compared in: lower case, and an IPv6
// address as its shortest text without brackets. A security origin gives an
// IPv6 host in brackets ("[::1]"), a URL's host name without them; text in
// brackets that is no IPv6 address stays as it is, and so matches no host
// name.
std::string hostForm(const std::string& host) {
  std::string lower = base::ToLower(host);
  if (lower.find(':') == std::string::npos) return lower;
  std::string bare = lower;
  if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
  in6_addr address{};
  char text[INET6_ADDRSTRLEN];
  // The address parser reads up to the first NUL, which must be the end.
  if (bare.find('\0') != std::string::npos || ::inet_pton(AF_INET6, bare.c_str(), &address) != 1 ||
      !::inet_ntop(AF_INET6, &address, text, sizeof text)) {
    return lower;
  }
  return text;
}

// Whether the frame's security origin is the origin of urlText: not so for
// a document in an opaque origin (a sandboxed one) of any URL with a host.
bool originIs(objc::ID frame, const std::string& urlText) {
  auto url = base::ParseUrl(urlText);
  if (!url.ok()) return false;
  objc::ID origin = sendID(frame, "securityOrigin");
  std::string protocol = base::ToLower(fromNSString(sendID(origin, "protocol")));
  std::string host = fromNSString(sendID(origin, "host"));
  int64_t port = sendInt(origin, "port");
  if (url->Hostname().empty()) return host.empty();
  int64_t urlPort = 0;
  if (!url->Port().empty()) urlPort = [&] {
    auto p = base::ParseInt(url->Port(), 10, 64);
    return p.ok() ? *p : int64_t{0};
  }();
  if (urlPort == defaultPort(url->Scheme)) urlPort = 0;
  if (port == defaultPort(protocol)) port = 0;
  return protocol == url->Scheme && hostForm(host) == hostForm(url->Hostname()) && port == urlPort;
}

// A message speaks for the document the view shows now: its frame's origin
// must be that of the URL the view last committed, so a page that was
// navigated away from cannot post as the one that replaced it. The view's
// URL is no guide: it becomes the address of a navigation as soon as that
// starts, while the document that started it still shows (and may go on
// showing, when the navigation never commits) and still calls.
bool fromCurrentDocument(window& w, objc::ID frame) {
  return originIs(frame, w.committedURL ? *w.committedURL : w.URL());
}

// Whether the handler takes the messages of the frame's document whole.
// WebKit never asks; an engine that keeps the bodies of an untrusted
// document's messages away from the main thread asks before the document's
// first message, and hands over only what the refusal needs of the others.
// The answer is for the document that asks, named by its frame's request:
// its question may come before the window hears of its commit, or after
// the window has committed another document. A document that is not in its
// URL's origin (a sandboxed one) is not that URL's page, and the window
// refuses its messages.
bool trustsFrame(objc::ID self, objc::SEL, objc::ID, objc::ID frame) {
  auto w = live(self);
  if (!w || !frame || !sendBool(frame, "isMainFrame")) return false;
  std::string url = fromNSString(sendID(sendID(sendID(frame, "request"), "URL"), "absoluteString"));
  return originIs(frame, url) && w->h->TrustsPage(url);
}

void scriptMessage(objc::ID self, objc::SEL, objc::ID, objc::ID message) {
  auto w = live(self);
  if (!w) return;
  objc::ID frame = sendID(message, "frameInfo");
  if (!frame || !sendBool(frame, "isMainFrame")) return;
  if (!fromCurrentDocument(*w, frame)) return;
  objc::ID body = sendID(message, "body");
  if (!body || !sendBool(body, "isKindOfClass:", class_("NSString"))) return;
  // The bridge world's handler hears only that world's scripts: a word from
  // it is the document's own.
  if (fromNSString(sendID(message, "name")) == kWordHandler) {
    objc::ID world = sendID(message, "world");
    if (world && fromNSString(sendID(world, "name")) == kBridgeWorld) w->documentSpoke(fromNSString(body));
    return;
  }
  w->h->Message(fromNSString(body));
}

// ---- UI

objc::ID createWebView(objc::ID self, objc::SEL, objc::ID, objc::ID configuration, objc::ID action,
                       objc::ID features) {
  auto w = live(self);
  if (!w) return {};
  platform::NewWindowRequest r;
  r.URL = urlOf(sendID(action, "request"));
  auto number = [&](const char* name) {
    objc::ID n = sendID(features, name);
    return n ? static_cast<int>(sendInt(n, "integerValue")) : 0;
  };
  r.X = number("x");
  r.Y = number("y");
  r.Width = number("width");
  r.Height = number("height");
  r.Native = configuration.v;
  auto made = asWindow(w->h->NewWindow(r));
  return made && made->b == w->b ? made->web : objc::ID{};
}

void mediaPermission(objc::ID self, objc::SEL, objc::ID, objc::ID origin, objc::ID, int64_t type,
                     objc::ID decision) {
  auto w = live(self);
  if (!w) {
    callBlock(decision, kDeny);
    return;
  }
  std::vector<std::string> wanted;
  if (type == 0) wanted = {"camera"};
  if (type == 1) wanted = {"microphone"};
  if (type == 2) wanted = {"camera", "microphone"};
  callBlock(decision, w->h->PermissionRequested(wanted, securityOrigin(origin)) ? kGrant : kDeny);
}

void alertPanel(objc::ID self, objc::SEL, objc::ID, objc::ID message, objc::ID, objc::ID done) {
  jsAlert(sheetWindow(self), fromNSString(message), done);
}

void confirmPanel(objc::ID self, objc::SEL, objc::ID, objc::ID message, objc::ID, objc::ID done) {
  jsConfirm(sheetWindow(self), fromNSString(message), done);
}

void promptPanel(objc::ID self, objc::SEL, objc::ID, objc::ID prompt, objc::ID defaultText, objc::ID, objc::ID done) {
  jsPrompt(sheetWindow(self), fromNSString(prompt), fromNSString(defaultText), done);
}

void openPanel(objc::ID self, objc::SEL, objc::ID, objc::ID parameters, objc::ID, objc::ID done) {
  jsFileInput(sheetWindow(self), parameters, done);
}

// ---- downloads

void becameDownload(objc::ID self, objc::SEL, objc::ID, objc::ID, objc::ID download) {
  send(download, "setDelegate:", self);
}

// WebKit will not write over an existing file, and the user's file must
// survive a download that fails: WebKit writes to a fresh name beside the
// chosen path, which replaces the file only once the download has finished.
std::string stagingPath(const std::string& path) {
  std::string dir = base::fs::Dir(path), name = base::fs::Base(path);
  for (;;) {
    std::string candidate =
        base::fs::Join(dir, "." + name + "." + base::FormatInt(base::GlobalRand().Int63n(1LL << 40), 36) + ".download");
    if (!base::fs::Exists(candidate)) return candidate;
  }
}

// A download goes on when its web view goes, as WebKit's do: a window's
// teardown hands the ones in flight to this delegate of the process, which
// finishes them into the chosen path (or clears their staging file) and tells
// nobody, the window being gone.
objc::ID keeperDelegate() {
  static objc::ID const keeper = alloc("QeloWindowDelegate");
  return keeper;
}
std::map<objc::ID, window::download>& keptDownloads() {
  static auto* kept = new std::map<objc::ID, window::download>;
  return *kept;
}

// The record of a download that has ended, taken out of its window's table,
// or out of the kept ones when the window has gone (w stays empty then).
std::optional<window::download> takeDownload(objc::ID self, objc::ID download, std::shared_ptr<window>& w) {
  w = live(self);
  if (w) {
    auto it = w->downloads.find(download);
    if (it == w->downloads.end()) return std::nullopt;
    window::download d = it->second;
    w->downloads.erase(it);
    return d;
  }
  auto& kept = keptDownloads();
  auto it = kept.find(download);
  if (it == kept.end()) return std::nullopt;
  window::download d = it->second;
  kept.erase(it);
  release(download);
  return d;
}

void decideDestination(objc::ID self, objc::SEL, objc::ID download, objc::ID, objc::ID suggested, objc::ID done) {
  auto w = live(self);
  if (!w) {
    callBlock(done, objc::ID{});
    return;
  }
  std::string url = urlOf(sendID(download, "originalRequest"));
  std::string path = w->h->DownloadStarted(url, fromNSString(suggested));
  if (path.empty()) {
    callBlock(done, objc::ID{});
    return;
  }
  std::string staging = stagingPath(path);
  w->downloads[download] = {url, path, staging};
  withPool([&] { callBlock(done, fileURL(staging)); });
}

void downloadFailed(objc::ID self, objc::SEL, objc::ID download, objc::ID error, objc::ID) {
  std::shared_ptr<window> w;
  std::optional<window::download> d = takeDownload(self, download, w);
  if (!d) return;
  base::fs::Remove(d->staging);
  if (!w) return;
  std::string text;
  withPool([&] { text = fromNSString(sendID(error, "localizedDescription")); });
  w->h->DownloadFinished(d->url, d->path, base::NewError(text));
}

void downloadFinished(objc::ID self, objc::SEL, objc::ID download) {
  std::shared_ptr<window> w;
  std::optional<window::download> d = takeDownload(self, download, w);
  if (!d) return;
  base::Error err = base::fs::Rename(d->staging, d->path);
  if (err) base::fs::Remove(d->staging);
  if (w) w->h->DownloadFinished(d->url, d->path, err);
}

// ---- QeloWebView

std::shared_ptr<window> recordOf(objc::ID webView) {
  if (!theBackend) return nullptr;
  auto it = theBackend->byWebView.find(webView);
  return it == theBackend->byWebView.end() ? nullptr : it->second;
}

std::shared_ptr<window> embedded(objc::ID webView) {
  auto w = recordOf(webView);
  return w && w->host ? w : nullptr;
}

void webMouseDown(objc::ID self, objc::SEL cmd, objc::ID event) {
  if (auto w = recordOf(self)) {
    if (w->host) w->pressed(event, 0);
    window* shown = w->host ? w->host : w.get();
    release(shown->lastMouseDown);
    shown->lastMouseDown = retain(event);
  }
  sendSuper(self, "QeloWebView", cmd, event);
}

template <int Button>
void webOtherPress(objc::ID self, objc::SEL cmd, objc::ID event) {
  if (auto w = embedded(self)) w->pressed(event, Button);
  sendSuper(self, "QeloWebView", cmd, event);
}

// Movement under drawn content that covers the web view stays with the
// drawn content; the page hears once that the pointer left.
void webMovement(objc::ID self, objc::SEL cmd, objc::ID event) {
  if (auto w = embedded(self)) {
    if (w->covered(event)) {
      if (w->pointerIn) {
        w->pointerIn = false;
        w->leave(event);
      }
      return;
    }
    w->pointerIn = true;
  }
  sendSuper(self, "QeloWebView", cmd, event);
}

void webExited(objc::ID self, objc::SEL cmd, objc::ID event) {
  if (auto w = recordOf(self)) w->pointerIn = false;
  sendSuper(self, "QeloWebView", cmd, event);
}

// Placements size an embedded web view; WebKit's live-resize handling would fight them.
void webLiveResize(objc::ID self, objc::SEL cmd) {
  if (!embedded(self)) sendSuper(self, "QeloWebView", cmd);
}

objc::ID webAccessParent(objc::ID self, objc::SEL cmd) {
  if (auto w = recordOf(self); w && w->accessParent) return w->accessParent;
  return objc::ID{sendSuper(self, "QeloWebView", cmd)};
}

bool clipFlipped(objc::ID, objc::SEL) { return true; }
objc::ID clipAccessChildren(objc::ID, objc::SEL) { return sendID(class_("NSArray"), "array"); }

bool webPerformDrag(objc::ID self, objc::SEL cmd, objc::ID info) {
  if (auto w = recordOf(self)) w->dropped = draggedFiles(info);
  return (sendSuper(self, "QeloWebView", cmd, info) & 0xff) != 0;
}

}  // namespace

void window::keepDownloads() {
  for (const auto& [download, d] : downloads) {
    keptDownloads()[retain(download)] = d;
    send(download, "setDelegate:", keeperDelegate());
  }
  downloads.clear();
}

std::vector<MethodDef> webDelegateMethods() {
  return {
      method<&decideAction>("webView:decidePolicyForNavigationAction:decisionHandler:"),
      method<&decideResponse>("webView:decidePolicyForNavigationResponse:decisionHandler:"),
      method<&didStart>("webView:didStartProvisionalNavigation:"),
      method<&didCommit>("webView:didCommitNavigation:"),
      method<&didFinish>("webView:didFinishNavigation:"),
      method<&didFail>("webView:didFailProvisionalNavigation:withError:"),
      method<&didFail>("webView:didFailNavigation:withError:"),
      method<&processEnded>("webViewWebContentProcessDidTerminate:"),
      method<&closedByPage>("webViewDidClose:"),
      method<&scriptMessage>("userContentController:didReceiveScriptMessage:"),
      method<&trustsFrame>("qeloUserContentController:trustsFrame:"),
      method<&createWebView>("webView:createWebViewWithConfiguration:forNavigationAction:windowFeatures:"),
      method<&mediaPermission>(
          "webView:requestMediaCapturePermissionForOrigin:initiatedByFrame:type:decisionHandler:"),
      method<&alertPanel>("webView:runJavaScriptAlertPanelWithMessage:initiatedByFrame:completionHandler:"),
      method<&confirmPanel>("webView:runJavaScriptConfirmPanelWithMessage:initiatedByFrame:completionHandler:"),
      method<&promptPanel>(
          "webView:runJavaScriptTextInputPanelWithPrompt:defaultText:initiatedByFrame:completionHandler:"),
      method<&openPanel>("webView:runOpenPanelWithParameters:initiatedByFrame:completionHandler:"),
      method<&becameDownload>("webView:navigationAction:didBecomeDownload:"),
      method<&becameDownload>("webView:navigationResponse:didBecomeDownload:"),
      method<&decideDestination>("download:decideDestinationUsingResponse:suggestedFilename:completionHandler:"),
      method<&downloadFailed>("download:didFailWithError:resumeData:"),
      method<&downloadFinished>("downloadDidFinish:"),
  };
}

std::vector<MethodDef> webViewMethods() {
  return {
      method<&webMouseDown>("mouseDown:"),
      method<&webPerformDrag>("performDragOperation:"),
      method<&webOtherPress<1>>("rightMouseDown:"),
      method<&webOtherPress<2>>("otherMouseDown:"),
      method<&webMovement>("mouseMoved:"),
      method<&webMovement>("mouseEntered:"),
      method<&webMovement>("cursorUpdate:"),
      method<&webExited>("mouseExited:"),
      method<&webLiveResize>("viewWillStartLiveResize"),
      method<&webLiveResize>("viewDidEndLiveResize"),
      method<&webAccessParent>("accessibilityParent"),
  };
}

std::vector<MethodDef> clipViewMethods() {
  return {
      method<&clipFlipped>("isFlipped"),
      method<&clipAccessChildren>("accessibilityChildren"),
  };
}

}  // namespace darwin

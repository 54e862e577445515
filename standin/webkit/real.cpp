// The stand-in's side of the real page engine: loading the engine library
// when QELO_STANDIN_WEB_ENGINE asks for it, making each web view's page from
// its configuration, and the host that turns what a page does into the
// delegate calls WebKit makes on macOS, with the same objects the scripted
// engine hands over.
#include <dlfcn.h>
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "standin/appkit/appkit.h"
#include "standin/appkit/views.h"
#include "standin/appkit/windows.h"
#include "standin/cf/functions.h"
#include "standin/cf/runloop.h"
#include "standin/foundation/foundation.h"
#include "standin/objc/blocks.h"
#include "standin/objc/objects.h"
#include "standin/webkit/webkit.h"

namespace standin {
namespace {

// The engine library lies beside the stand-in's own.
std::string engineLibraryPath() {
  Dl_info info{};
  // Asks the dynamic loader which library holds startRealPage, which gives the path of the library
  // this code was linked into.
  if (!::dladdr(reinterpret_cast<void*>(&startRealPage), &info) || !info.dli_fname) return "";
  std::string self = info.dli_fname;
  // Keeps the folder with its slash: "/opt/lib/a.so" gives "/opt/lib/". A path without a slash
  // gives the bare library name, which the loader then searches for in its usual places.
  size_t slash = self.rfind('/');
  return (slash == std::string::npos ? std::string() : self.substr(0, slash + 1)) + "libqelo_standin_webkitgtk.so";
}

// What kept the engine asked for from starting.
std::string& engineProblem() {
  static std::string problem;
  return problem;
}

engine::Engine* loadEngine() {
  // Each way of failing leaves its reason in engineProblem() and returns null. The library is
  // never closed, because the engine and its pages run code from it until the process ends.
  std::string path = engineLibraryPath();
  // RTLD_NOW makes an unresolved symbol fail here, where it can be reported, and not at some later
  // call. RTLD_LOCAL keeps the engine's symbols out of the lookups of other libraries.
  void* lib = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    engineProblem() = std::string("the WebKitGTK page engine cannot be loaded: ") + ::dlerror();
    return nullptr;
  }
  auto start = reinterpret_cast<engine::Engine* (*)()>(::dlsym(lib, "qeloStandinWebKitGTK"));
  // Looked up together with the start function but called only after that has returned null, since
  // only then is there a problem to tell.
  auto problem = reinterpret_cast<const char* (*)()>(::dlsym(lib, "qeloStandinWebKitGTKProblem"));
  engine::Engine* e = start ? start() : nullptr;
  if (!e) engineProblem() = problem ? problem() : "the WebKitGTK page engine cannot start";
  return e;
}

bool realEngineAsked() {
  // The value must match exactly, case included; unset or anything else means the scripted engine.
  const char* e = std::getenv(engine::kEngineVariable);
  return e && std::string(e) == engine::kWebKitGTK;
}

id webID(WebViewObj* v) { return static_cast<id>(v); }

// The view's pages, to follow their views' sizes.
std::vector<WebViewObj*>& realViews() {
  // Plain pointers that keep nothing alive: startRealPage adds a view and retireRealPage must take
  // it out before the view is destroyed, because followSizes reads through each of them.
  static std::vector<WebViewObj*> views;
  return views;
}

// Before the main run loop waits, every page takes its view's size (a
// window's resize moves its views without a message to each).
void followSizes(id, uint64_t, void*) {
  for (WebViewObj* v : realViews()) {
    // Sent at each pass even if nothing changed, with fractions cut off: a width of 300.7 becomes
    // 300.
    if (v->page) v->page->resize(static_cast<int>(v->frame.size.width), static_cast<int>(v->frame.size.height));
  }
}

void watchSizes() {
  // One observer serves all the pages, so only the first page installs it.
  static bool done = false;
  if (done) return;
  done = true;
  void* o = CFRunLoopObserverCreate(nullptr, kBeforeWaiting | kAfterWaiting, 1, 0, &followSizes, nullptr);
  // The common modes keep the pages following their views while a modal or tracking loop runs. The
  // run loop holds the observer from here on, so the reference from its creation is released next.
  CFRunLoopAddObserver(mainRunLoop(), o, kCFRunLoopCommonModes);
  CFRelease(o);
}

}  // namespace

id valueObject(const engine::Value& v) {
  // The None kind gives a null object, and a boolean is true for any number other than 0.
  switch (v.kind) {
    case engine::Value::String: return string(v.text);
    case engine::Value::Number:
      return send(reinterpret_cast<id>(classNamed("NSNumber")), "numberWithDouble:", v.number);
    case engine::Value::Boolean:
      return send(reinterpret_cast<id>(classNamed("NSNumber")), "numberWithBool:", static_cast<signed char>(v.number != 0));
    default: return nullptr;
  }
}

namespace {

web::Origin webOrigin(const engine::Origin& o) { return web::Origin{o.protocol, o.host, o.port}; }

// A completion block WebKit calls once, with one word.
id once(std::function<void(uint64_t)> fn) { return newSystemBlock(std::move(fn)); }

// Belongs to one web view, which it points to without retaining. Each report follows the same
// course: check that the view is there and its delegate implements the method, build the argument
// objects inside a pool, then call out. Once forget has run, v_ is null, so a method must test it
// before reading the view.
class host final : public engine::Host {
 public:
  explicit host(WebViewObj* v) : v_(v) {}
  ~host() override {
    // Only the downloads are released: the scheme tasks in tasks_ were not retained.
    for (auto& [_, d] : downloads_) releaseObj(d);
  }
  // The view is gone: questions get neutral answers, reports go nowhere.
  void forget() { v_ = nullptr; }

  void decideAction(const engine::Action& a, std::function<void(int64_t)> done) override {
    const char* name = "webView:decidePolicyForNavigationAction:decisionHandler:";
    // With no delegate method the navigation is allowed (1); with the view gone it is cancelled
    // (0).
    if (!v_ || !delegateCan(v_->navigationDelegate, name)) return done(v_ ? 1 : 0);
    withPool([&] {
      // A navigation that opens a new window has a nil target frame, which is how a delegate on
      // macOS tells it from the others.
      id target = a.hasTargetFrame ? frameRecord(a.mainFrame, originOf(a.url), a.url) : nullptr;
      id action = makeRecord("WKNavigationAction",
                             {{"request", newRequestFor(a.url)},
                              {"targetFrame", target},
                              {"sourceFrame", frameRecord(true, originOf(a.sourceURL), a.sourceURL)}},
                             {{"navigationType", a.type}});
      // The delegate's number goes to the engine as it is: 0 cancels, 1 allows and 2 downloads.
      // The block holds its own copy of done, so a delegate that keeps the block can decide after
      // this method has returned.
      id block = once([done](uint64_t d) { done(static_cast<int64_t>(d)); });
      callOut<void>(v_->navigationDelegate, name, "v@:@@@", webID(v_), action, block);
      _Block_release(block);
    });
  }

  void decideResponse(const engine::Response& r, std::function<void(int64_t)> done) override {
    const char* name = "webView:decidePolicyForNavigationResponse:decisionHandler:";
    // The same neutral answers as for an action: allow without a delegate method, cancel without a
    // view.
    if (!v_ || !delegateCan(v_->navigationDelegate, name)) return done(v_ ? 1 : 0);
    withPool([&] {
      id response = responseRecord(r.url, web::Response{r.mimeType, r.canShow, true, r.headers}, r.status);
      id navResponse = makeRecord("WKNavigationResponse", {{"response", response}},
                                  {{"canShowMIMEType", r.canShow}, {"isForMainFrame", r.mainFrame}});
      id block = once([done](uint64_t d) { done(static_cast<int64_t>(d)); });
      callOut<void>(v_->navigationDelegate, name, "v@:@@@", webID(v_), navResponse, block);
      _Block_release(block);
    });
  }

  void started() override {
    if (!v_) return;
    // Set before the delegate hears of the start, so that a delegate that asks the view from its
    // callback finds it loading.
    v_->loading = true;
    navigation("webView:didStartProvisionalNavigation:");
  }
  void committed() override { navigation("webView:didCommitNavigation:"); }
  void finished() override {
    if (!v_) return;
    // Asks the page and does not assume false, since another load may already be under way when
    // this one ends.
    v_->loading = v_->page->isLoading();
    navigation("webView:didFinishNavigation:");
  }

  void failed(bool provisional, int64_t code, const std::string& description, const std::string& url) override {
    if (!v_) return;
    v_->loading = v_->page->isLoading();
    const char* name = provisional ? "webView:didFailProvisionalNavigation:withError:"
                                   : "webView:didFailNavigation:withError:";
    if (!delegateCan(v_->navigationDelegate, name)) return;
    withPool([&] {
      // Code -999, the URL loading system's number for a cancelled load, is reported in
      // NSURLErrorDomain, where delegates look for it; every other code is given as WebKit's own.
      callOut<void>(v_->navigationDelegate, name, "v@:@@@", webID(v_), makeRecord("WKNavigation", {}),
                    errorRecord(code == -999 ? "NSURLErrorDomain" : "WebKitErrorDomain", code, description, url));
    });
  }

  void processEnded() override {
    if (v_ && delegateCan(v_->navigationDelegate, "webViewWebContentProcessDidTerminate:")) {
      callOut<void>(v_->navigationDelegate, "webViewWebContentProcessDidTerminate:", "v@:@", webID(v_));
    }
  }

  void closedByPage() override {
    if (v_ && delegateCan(v_->uiDelegate, "webViewDidClose:")) {
      callOut<void>(v_->uiDelegate, "webViewDidClose:", "v@:@", webID(v_));
    }
  }

  void titleChanged(const std::string& title) override {
    // An unchanged title is not announced, so observers hear only of real changes.
    if (!v_ || v_->title == title) return;
    withPool([&] {
      // The old title has to be read before the assignment, because observers are given both
      // values.
      id old = string(v_->title);
      v_->title = title;
      didChangeValue(webID(v_), "title", string(title), old);
    });
  }

  void message(const engine::MessageHandler& named, engine::Value body, bool mainFrame,
               const engine::Origin& origin, const std::string& frameURL) override {
    id handler = messageHandlerNamed(v_, named.name, named.world);
    // A message for a name and world with no handler, such as one removed while the message was on
    // its way, is dropped.
    if (!handler) return;
    auto* config = stateOf<WebConfigObj>(v_->configuration);
    withPool([&] {
      // A long body is copied once on its way to the handler, not twice.
      id b = body.kind == engine::Value::String ? adoptString(std::move(body.text)) : valueObject(body);
      // A string body has been moved out by now, so body.text must not be read from here on.
      id message = makeRecord("WKScriptMessage", {{"body", b},
                                                  {"frameInfo", frameRecord(mainFrame, webOrigin(origin), frameURL)},
                                                  {"name", string(named.name)},
                                                  {"webView", webID(v_)},
                                                  {"world", contentWorldNamed(named.world)}});
      callOut<void>(handler, "userContentController:didReceiveScriptMessage:", "v@:@@", config->contentController,
                    message);
    });
  }

  // WebKit hands a handler every message whole; a handler that answers
  // kTrustsFrame says whether it trusts the frame's document, so that the
  // engine can keep the bodies of an untrusted document's messages out of
  // this process.
  bool trusts(const engine::MessageHandler& named, bool mainFrame, const engine::Origin& origin,
              const std::string& frameURL) override {
    id handler = messageHandlerNamed(v_, named.name, named.world);
    // No handler gives false. A handler that has no answer of its own gives true, so it goes on
    // getting whole messages as it would from WebKit.
    if (!handler) return false;
    return handlerTrustsFrame(v_, handler, mainFrame, webOrigin(origin), frameURL).value_or(true);
  }

  engine::Page* createWindow(const engine::Action& a, const engine::Features& f) override {
    const char* name = "webView:createWebViewWithConfiguration:forNavigationAction:windowFeatures:";
    // Null tells the engine that no window was opened.
    if (!v_ || !delegateCan(v_->uiDelegate, name)) return nullptr;
    engine::Page* made = nullptr;
    withPool([&] {
      // The delegate gets a copy of the configuration, so the opener set on it does not stay
      // behind in this view's own. When the delegate makes a web view from the copy, startRealPage
      // passes that opener to the engine as the related page.
      id config = autoreleaseObj(send(v_->configuration, "copy"));
      stateOf<WebConfigObj>(config)->opener = v_->page.get();
      // A feature the page did not give becomes nil, which a delegate can tell from 0.
      auto number = [](const std::optional<int64_t>& n) { return n ? numberWithInteger(*n) : nullptr; };
      id features = makeRecord("WKWindowFeatures",
                               {{"x", number(f.x)}, {"y", number(f.y)}, {"width", number(f.width)}, {"height", number(f.height)}});
      std::string source = v_->page->url();
      id action = makeRecord("WKNavigationAction",
                             {{"request", newRequestFor(a.url)}, {"sourceFrame", frameRecord(true, originOf(source), source)}},
                             {{"navigationType", a.type}});
      id view = callOut<id>(v_->uiDelegate, name, "@@:@@@@", webID(v_), config, action, features);
      // The new page is accepted only if its view was made with the very configuration handed
      // over, because only that one carries the opener. A nil result or a view made from another
      // configuration counts as no window.
      if (auto* w = stateOf<WebViewObj>(view); w && w->configuration == config) made = w->page.get();
    });
    return made;
  }

  void alert(const std::string& message, std::function<void()> done) override {
    // The second function may capture by reference because dialog calls it before returning, and
    // only while v_ is set. The answer function may run later, so it holds its own copy of done.
    dialog("webView:runJavaScriptAlertPanelWithMessage:initiatedByFrame:completionHandler:", "v@:@@@@",
           [done](uint64_t) { done(); }, [&](id self, id frame, id block) {
             callOut<void>(v_->uiDelegate, "webView:runJavaScriptAlertPanelWithMessage:initiatedByFrame:completionHandler:",
                           "v@:@@@@", self, string(message), frame, block);
           });
  }

  void confirm(const std::string& message, std::function<void(bool)> done) override {
    // The block's argument is a boolean that arrives in a whole word, of which only the low byte
    // is meaningful: 0x100 counts as false and 0x101 as true.
    dialog("webView:runJavaScriptConfirmPanelWithMessage:initiatedByFrame:completionHandler:", "v@:@@@@",
           [done](uint64_t w) { done((w & 0xff) != 0); }, [&](id self, id frame, id block) {
             callOut<void>(v_->uiDelegate, "webView:runJavaScriptConfirmPanelWithMessage:initiatedByFrame:completionHandler:",
                           "v@:@@@@", self, string(message), frame, block);
           });
  }

  void prompt(const std::string& message, const std::string& defaultText,
              std::function<void(std::optional<std::string>)> done) override {
    const char* name = "webView:runJavaScriptTextInputPanelWithPrompt:defaultText:initiatedByFrame:completionHandler:";
    // A null string means the prompt was cancelled and gives no value; an empty string is an
    // answer and is passed on as one.
    dialog(name, "v@:@@@@@",
           [done](uint64_t w) {
             done(w ? std::optional<std::string>(stringOf(reinterpret_cast<id>(w))) : std::nullopt);
           },
           [&](id self, id frame, id block) {
             callOut<void>(v_->uiDelegate, name, "v@:@@@@@", self, string(message), string(defaultText), frame, block);
           });
  }

  void openPanel(bool multiple, bool directories,
                 std::function<void(std::optional<std::vector<std::string>>)> done) override {
    const char* name = "webView:runOpenPanelWithParameters:initiatedByFrame:completionHandler:";
    // The answer is an array of file URLs, turned into paths. Nil means the panel was dismissed
    // and gives no value, while an empty array gives an empty list.
    dialog(name, "v@:@@@@",
           [done](uint64_t w) {
             auto* list = stateOf<ArrayObj>(reinterpret_cast<id>(w));
             if (!list) return done(std::nullopt);
             std::vector<std::string> paths;
             for (id u : list->items) paths.push_back(stringOf(send(u, "path")));
             done(paths);
           },
           [&](id self, id frame, id block) {
             id params = makeRecord("WKOpenPanelParameters", {},
                                    {{"allowsMultipleSelection", multiple}, {"allowsDirectories", directories}});
             callOut<void>(v_->uiDelegate, name, "v@:@@@@", self, params, frame, block);
           });
  }

  void media(bool camera, bool microphone, const engine::Origin& origin, std::function<void(bool)> done) override {
    const char* name = "webView:requestMediaCapturePermissionForOrigin:initiatedByFrame:type:decisionHandler:";
    // Camera and microphone together are 2, the camera alone 0 and the microphone alone 1. A
    // request for neither gives -1 and is refused on the next line.
    int64_t type = camera && microphone ? 2 : camera ? 0 : microphone ? 1 : -1;
    if (!v_ || type < 0 || !delegateCan(v_->uiDelegate, name)) return done(false);
    withPool([&] {
      // Only the decision 1 grants. Any other number refuses, including the one by which a
      // delegate leaves the question to the system, as nobody is there to be asked.
      id block = once([done](uint64_t d) { done(d == 1); });
      std::string url = v_->page->url();
      callOut<void>(v_->uiDelegate, name, "v@:@@@q@", webID(v_), originRecord(webOrigin(origin)),
                    frameRecord(true, webOrigin(origin), url), type, block);
      _Block_release(block);
    });
  }

  void downloadBegan(engine::Download* d, const std::string& url, bool fromAction) override {
    // With the view gone nobody can choose a file, so the download is cancelled at once.
    if (!v_) return d->destination(std::nullopt);
    withPool([&] {
      // Retained beyond the pool, because the later reports on this download must reach the same
      // object the delegate was given. downloadEnded releases it, or the destructor if the end
      // never comes.
      id download = retainObj(makeRecord("WKDownload", {{"originalRequest", newRequestFor(url)}, {"webView", webID(v_)}}));
      downloads_[d] = download;
      id nav = v_->navigationDelegate;
      // The two cases tell the navigation delegate of the new download by different methods. This
      // is its chance to set the download's own delegate, which downloadDestination and
      // downloadEnded ask for later.
      if (fromAction) {
        id action = makeRecord("WKNavigationAction", {{"request", newRequestFor(url)}}, {{"navigationType", 0}});
        if (delegateCan(nav, "webView:navigationAction:didBecomeDownload:")) {
          callOut<void>(nav, "webView:navigationAction:didBecomeDownload:", "v@:@@@", webID(v_), action, download);
        }
      } else {
        id resp = makeRecord("WKNavigationResponse",
                             {{"response", responseRecord(url, web::Response{"application/octet-stream", false})}});
        if (delegateCan(nav, "webView:navigationResponse:didBecomeDownload:")) {
          callOut<void>(nav, "webView:navigationResponse:didBecomeDownload:", "v@:@@@", webID(v_), resp, download);
        }
      }
    });
  }

  void downloadDestination(engine::Download* d, const std::string& url, const std::string& suggested) override {
    const char* name = "download:decideDestinationUsingResponse:suggestedFilename:completionHandler:";
    auto it = downloads_.find(d);
    // These questions go to the delegate of the download and not to that of the view. An unknown
    // download or one without a delegate has no destination and is cancelled.
    id delegate = it == downloads_.end() ? nullptr : send(it->second, "delegate");
    if (!v_ || !delegateCan(delegate, name)) return d->destination(std::nullopt);
    withPool([&] {
      // A nil URL from the delegate cancels the download; any other gives the path to write to.
      id block = once([d](uint64_t file) {
        id u = reinterpret_cast<id>(file);
        d->destination(u ? std::optional<std::string>(stringOf(send(u, "path"))) : std::nullopt);
      });
      callOut<void>(delegate, name, "v@:@@@@", it->second,
                    responseRecord(url, web::Response{"application/octet-stream"}), string(suggested), block);
      _Block_release(block);
    });
  }

  void downloadEnded(engine::Download* d, const std::optional<std::string>& error) override {
    auto it = downloads_.find(d);
    // The entry is erased on the first report, so a second end of the same download does nothing.
    if (it == downloads_.end()) return;
    id download = it->second;
    // Erased before the delegate is called; the reference the map held stays with the local
    // variable until the release at the end, so the record lives through the callback.
    downloads_.erase(it);
    id delegate = send(download, "delegate");
    withPool([&] {
      // A failed download is reported with code -1, the URL it was first asked for and nil resume
      // data, so a delegate has nothing to resume from.
      if (error) {
        if (delegateCan(delegate, "download:didFailWithError:resumeData:")) {
          std::string url = stringOf(send(send(send(download, "originalRequest"), "URL"), "absoluteString"));
          callOut<void>(delegate, "download:didFailWithError:resumeData:", "v@:@@@", download,
                        errorRecord("NSURLErrorDomain", -1, *error, url), static_cast<id>(nullptr));
        }
      } else if (delegateCan(delegate, "downloadDidFinish:")) {
        callOut<void>(delegate, "downloadDidFinish:", "v@:@", download);
      }
    });
    releaseObj(download);
  }

  void schemeStart(engine::SchemeTask* real, const engine::Request& r) override {
    id handler = v_ ? schemeHandler(r.url) : nullptr;
    // A scheme nobody serves is answered at once with a 404 and no body, so that the page's
    // request ends and does not hang.
    if (!handler) {
      real->respond(404, "", {});
      real->finish();
      return;
    }
    id t = newSchemeTask(r.url, r.method, r.headers, r.body);
    // The link to the engine's task and the entry in tasks_ must be in place before the handler is
    // called, because it may respond and finish within that call.
    static_cast<TaskObj*>(t)->real = real;
    tasks_[real] = t;
    withPool([&] { callOut<void>(handler, "webView:startURLSchemeTask:", "v@:@@", webID(v_), t); });
  }

  void schemeStop(engine::SchemeTask* real) override {
    auto it = tasks_.find(real);
    // Nothing to stop if the request never reached a handler or was stopped before.
    if (it == tasks_.end()) return;
    id t = it->second;
    tasks_.erase(it);
    auto* task = static_cast<TaskObj*>(t);
    // A task the handler has already finished or failed is not stopped as well, so the handler
    // hears no stop after its own end.
    if (task->ended) return;
    withPool([&] {
      std::string url = stringOf(send(send(task->request, "URL"), "absoluteString"));
      task->record->stopped = true;
      // The engine's task is gone once this method returns, so the link is cut before the handler
      // runs and later answers cannot reach it.
      task->real = nullptr;
      if (id handler = v_ ? schemeHandler(url) : nullptr) {
        callOut<void>(handler, "webView:stopURLSchemeTask:", "v@:@@", webID(v_), t);
      }
      // Ended only after the handler has heard of the stop, and also when no handler is left to
      // hear it.
      endTask(t);
    });
  }

 private:
  void navigation(const char* name) {
    // A delegate without the method, or a view that is gone, makes the report go nowhere. Each
    // report carries a navigation object made for it.
    if (!v_ || !delegateCan(v_->navigationDelegate, name)) return;
    withPool([&] { callOut<void>(v_->navigationDelegate, name, "v@:@@", webID(v_), makeRecord("WKNavigation", {})); });
  }

  void dialog(const char* name, const char*, std::function<void(uint64_t)> answer,
              const std::function<void(id self, id frame, id block)>& call) {
    // The course all four page dialogs share. The answer is wrapped in a block that goes to the
    // delegate, and a delegate that wants to answer later keeps its own reference to it. Without a
    // delegate method the block gets 0, which the callers read as an alert closed, a confirm
    // refused, and a prompt or file panel cancelled.
    withPool([&] {
      id block = once(std::move(answer));
      if (v_ && delegateCan(v_->uiDelegate, name)) {
        // The asking frame is reported as the main frame with the page's current URL, since the
        // engine does not say which frame asked.
        std::string url = v_->page->url();
        call(webID(v_), frameRecord(true, originOf(url), url), block);
      } else {
        // Without the delegate method WebKit answers at once, as a dismissed dialog.
        invokeBlock<void, uint64_t>(block, 0);
      }
      _Block_release(block);
    });
  }

  id schemeHandler(const std::string& url) {
    // Needs v_ to be set; both callers test it first.
    auto* config = stateOf<WebConfigObj>(v_->configuration);
    if (!config) return nullptr;
    std::string scheme = url.substr(0, url.find(':'));
    for (auto& [s, h] : config->schemeHandlers) {
      if (strcasecmp(s.c_str(), scheme.c_str()) == 0) return h;
    }
    return nullptr;
  }

  // Not retained, and null once retireRealPage has called forget.
  WebViewObj* v_;
  std::map<engine::Download*, id> downloads_;          // WKDownload records, retained
  std::map<engine::SchemeTask*, id> tasks_;            // WKURLSchemeTask objects, not retained
};

// The page of a web view whose engine cannot start: each load fails, as
// WebKit reports a load it cannot make, with what kept the engine from
// starting; a script gets that as its error; nothing is shown.
class unstartedPage final : public engine::Page {
 public:
  unstartedPage(engine::Host* host, std::string problem) : host_(host), problem_(std::move(problem)) {}
  // The reports still queued share this flag, which outlives the page, and see from it that they
  // must not touch the page any more.
  ~unstartedPage() override { *alive_ = false; }

  void loadURL(const std::string& url) override { fail(url); }
  void loadHTML(const std::string&, const std::string& baseURL) override {
    // HTML without a base URL is reported under about:blank, so the error still names a URL.
    fail(baseURL.empty() ? "about:blank" : baseURL);
  }
  void loadFile(const std::string& fileURL, const std::string&) override { fail(fileURL); }
  void reload(bool) override {}
  void stop() override {}
  void goBack() override {}
  void goForward() override {}
  bool canGoBack() override { return false; }
  bool canGoForward() override { return false; }
  bool isLoading() override { return false; }
  std::string url() override { return ""; }
  std::string title() override { return ""; }
  // Zoom and user agent are only remembered, so that reading them back gives what was set.
  void setZoom(double zoom) override { zoom_ = zoom; }
  double zoom() override { return zoom_; }
  void setUserAgent(const std::string& ua) override { userAgent_ = ua; }
  std::string userAgent() override { return userAgent_.empty() ? web::kDefaultUserAgent : userAgent_; }
  void setInspector(bool) override {}
  bool inspectorShown() override { return false; }
  void addMessageHandler(const std::string&, const std::string&) override {}
  void removeMessageHandler(const std::string&, const std::string&) override {}
  void addUserScript(const engine::UserScript&) override {}
  void removeUserScripts() override {}
  void evaluate(const std::string&, const std::string&,
                std::function<void(engine::Value, std::optional<std::string>)> done) override {
    // evaluate may be called without a completion, and then there is nothing to do.
    if (!done) return;
    // The action carries its own copy of the problem, so the answer arrives even if the page has
    // gone by then.
    systemAction([done = std::move(done), problem = problem_] { done(engine::Value{}, problem); });
  }
  void callAsync(const std::string& body, std::function<void(engine::Value, std::optional<std::string>)> done) override {
    evaluate(body, "", std::move(done));
  }
  void snapshot(std::function<void(engine::Picture, std::string)> done) override {
    systemAction([done = std::move(done), problem = problem_] { done(engine::Picture{}, problem); });
  }
  engine::Picture picture() override { return {}; }
  void printToPDF(const engine::PrintSetup&, std::function<void(bool)> done) override {
    systemAction([done = std::move(done)] { done(false); });
  }
  void resize(int, int) override {}

 private:
  // Answers and reports come later, as the engine's do; reports not once
  // the page is gone.
  void fail(const std::string& url) {
    // Captures this, so the flag must be tested before any member is touched. The load is reported
    // as started and then as failed while still provisional, the order a delegate expects; it is
    // never reported as committed.
    systemAction([this, alive = alive_, url] {
      if (!*alive) return;
      host_->started();
      host_->failed(true, kCannotStart, problem_, url);
    });
  }

  // The code of the failure: WebKit's when no content process is there to make a load.
  static constexpr int64_t kCannotStart = 2;
  // Owned by the web view next to this page, and destroyed after it.
  engine::Host* host_;
  std::string problem_;
  double zoom_ = 1;
  std::string userAgent_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace

engine::Engine* engine::realEngine() {
  // The variable is read at each call, but the engine is started only on the first call that finds
  // it set.
  if (!realEngineAsked()) return nullptr;
  // A failure is remembered as well: later calls get the same null without another attempt, and
  // the message is printed once.
  static engine::Engine* const e = [] {
    engine::Engine* started = loadEngine();
    if (!started) {
      std::fprintf(stderr, "standin: %s=%s asks for a page engine that cannot start: %s\n", kEngineVariable,
                   kWebKitGTK, engineProblem().c_str());
    }
    return started;
  }();
  return e;
}

void startRealPage(id webView) {
  engine::Engine* e = engine::realEngine();
  auto* v = stateOf<WebViewObj>(webView);
  auto* config = v ? stateOf<WebConfigObj>(v->configuration) : nullptr;
  // Goes on in two cases: the engine is running, or it was asked for and could not start, when the
  // view gets an unstartedPage. Otherwise the view keeps the scripted engine and v->page stays
  // null.
  if ((!e && !realEngineAsked()) || !config) return;
  engine::Config c;
  // The configuration is read once, here; a scheme handler added to it later is not in the list
  // the page is made with.
  for (auto& [scheme, _] : config->schemeHandlers) c.schemes.push_back(scheme);
  if (auto* u = stateOf<ContentControllerObj>(config->contentController)) {
    for (const ContentControllerObj::handler& h : u->handlers) c.handlers.push_back({h.name, h.world});
    for (id s : u->scripts) {
      auto* us = static_cast<UserScriptObj*>(s);
      // An injection time of 1 means the end of the document; any other runs the script at its
      // start.
      c.scripts.push_back({us->source, us->injectionTime == 1, us->mainFrameOnly, us->world});
    }
  }
  withPool([&] {
    auto flag = [&](const char* key) {
      // Read by key, as these preferences have no field here. A missing value counts as off.
      id value = send(config->preferences, "valueForKey:", string(key));
      return value && send<bool>(value, "boolValue");
    };
    c.developerExtras = flag("developerExtrasEnabled");
    c.allowFileAccessFromFileURLs = flag("allowFileAccessFromFileURLs");
  });
  c.userAgent = v->customUserAgent;
  c.zoom = v->pageZoom;
  c.width = static_cast<int>(v->frame.size.width);
  c.height = static_cast<int>(v->frame.size.height);
  c.related = config->opener;
  // The host comes first because the page is given a plain pointer to it, and so the host must
  // also outlive the page.
  v->host = std::make_unique<host>(v);
  v->page = e ? e->newPage(v->host.get(), c) : std::make_unique<unstartedPage>(v->host.get(), engineProblem());
  // The content controller lists the pages made from it by plain pointer; retireRealPage has to
  // take this one out again.
  if (auto* u = stateOf<ContentControllerObj>(config->contentController)) u->pages.push_back(v->page.get());
  realViews().push_back(v);
  watchSizes();
  // A page takes the files dragged onto it, as WebKit registers its views for.
  withPool([&] {
    send<void>(webView, "registerForDraggedTypes:", autoreleaseObj(newArray({string("public.file-url")})));
  });
}

engine::Page* realPage(id webView) {
  auto* v = stateOf<WebViewObj>(webView);
  // Null for a web view on the scripted engine, for one already retired and for a null object, so
  // callers use it to tell whether a real page is there.
  return v ? v->page.get() : nullptr;
}

void retireRealPage(WebViewObj* v) {
  // A view with no page, or one retired before, needs nothing: the moves below leave v->page
  // empty.
  if (!v->page) return;
  // The order matters. The view first leaves the lists that followSizes and the content controller
  // go through, then the host forgets it, and only then are page and host handed over, so nothing
  // that still runs in between can reach a view about to be destroyed.
  std::erase(realViews(), v);
  if (auto* config = stateOf<WebConfigObj>(v->configuration)) {
    if (auto* u = stateOf<ContentControllerObj>(config->contentController)) std::erase(u->pages, v->page.get());
  }
  static_cast<host*>(v->host.get())->forget();
  // The page may be in the middle of a report when its view goes, so neither object is destroyed
  // here. The engine takes both; without an engine, the action below holds them until it has run,
  // in shared pointers because a std::function must be copyable.
  if (engine::Engine* e = engine::realEngine()) return e->retire(std::move(v->page), std::move(v->host));
  // After what is under way now, as the engine retires its pages.
  systemAction([page = std::shared_ptr<engine::Page>(std::move(v->page)),
                host = std::shared_ptr<engine::Host>(std::move(v->host))] {});
}

bool realPicture(id webView, engine::Picture& out) {
  engine::Page* p = realPage(webView);
  if (!p) return false;
  // Written even when the result is false, so the caller must not use the picture without testing
  // the result.
  out = p->picture();
  return out.width > 0 && out.height > 0;
}

void dropOnRealPage(id webView, id info) {
  // Collects the dropped files' names from the pasteboard, finds the place of the drop in the
  // page's coordinates, and has a script send the drag events there. Does nothing on the scripted
  // engine.
  engine::Page* p = realPage(webView);
  if (!p) return;
  std::string names;
  withPool([&] {
    id board = send(info, "draggingPasteboard");
    // Limits the reading to file URLs, so that a dragged web link does not count as a file.
    id keys[] = {string("NSPasteboardURLReadingFileURLsOnlyKey")};
    id values[] = {send(reinterpret_cast<id>(classNamed("NSNumber")), "numberWithBool:", static_cast<signed char>(1))};
    id opts = send(reinterpret_cast<id>(classNamed("NSDictionary")), "dictionaryWithObjects:forKeys:count:", values, keys,
                   uint64_t{1});
    id urls = send(board, "readObjectsForClasses:options:",
                   autoreleaseObj(newArray({reinterpret_cast<id>(classNamed("NSURL"))})), opts);
    if (auto* list = stateOf<ArrayObj>(urls)) {
      for (id u : list->items) {
        std::string path = stringOf(send(u, "path"));
        // Only the last part of the path goes on. Without a slash rfind gives npos, and adding 1
        // wraps to 0, which keeps the whole text.
        std::string base = path.substr(path.rfind('/') + 1);
        std::string quoted = "\"";
        for (char c : base) {
          // The name becomes a string literal in the script: quotes and backslashes are escaped
          // and control characters left out, as either could break the literal. The name a"b
          // becomes "a\"b".
          if (c == '"' || c == '\\') quoted += '\\';
          if (static_cast<unsigned char>(c) >= 0x20) quoted += c;
        }
        // Gives a comma-separated list such as "a.txt","b.txt", which the script puts between
        // square brackets.
        names += (names.empty() ? "" : ",") + quoted + "\"";
      }
    }
  });
  // A drag without files sends the page no events.
  if (names.empty()) return;
  ViewObj* view = viewOf(webView);
  PointD at = fromWindow(webView, send<PointD>(info, "draggingLocation"));
  // The page measures y from its top. In a view that is not flipped, 600 high, a drop at 150 from
  // the bottom is at 450 in the page.
  double x = at.x, y = isFlipped(webView) ? at.y : view->frame.size.height - at.y;
  char where[64];
  std::snprintf(where, sizeof where, "%g,%g", x, y);
  // The files' names reach the page, not their contents.
  p->evaluate("(function(names,x,y){const dt=new DataTransfer();for(const n of names)dt.items.add(new File([],n));"
              "const t=document.elementFromPoint(x,y)||document.body||document.documentElement;"
              "for(const k of [\"dragenter\",\"dragover\",\"drop\"])t.dispatchEvent(new DragEvent(k,{bubbles:true,"
              "cancelable:true,clientX:x,clientY:y,dataTransfer:dt}));})([" +
                  names + "]," + where + ")",
              "", [](engine::Value, std::optional<std::string>) {});
}

}  // namespace standin

namespace standin {
namespace {

// The last composed frame of each window, by the window's address: composeWithPages writes it and
// LastPicture reads it.
std::map<uintptr_t, web::Picture>& lastPictures() {
  static std::map<uintptr_t, web::Picture> pictures;
  return pictures;
}

// The view whose layer this is, in the window that holds it.
id viewOfLayer(id layer, id view) {
  ViewObj* v = viewOf(view);
  if (!v) return nullptr;
  // The view itself is tried before its subviews, and the search goes down each branch in turn
  // until the layer is found.
  if (v->layer == layer) return view;
  for (id sub : v->subviews) {
    if (id found = viewOfLayer(layer, sub)) return found;
  }
  return nullptr;
}

// The shown web views below view with a real page, back to front.
void shownPages(id view, std::vector<id>& out) {
  ViewObj* v = viewOf(view);
  // A hidden view leaves out everything below it too. A parent is listed before its subviews and
  // these in their order, so pages painted in list order cover one another as the views do.
  if (!v || v->hidden) return;
  if (auto* w = stateOf<WebViewObj>(view); w && w->page) out.push_back(view);
  for (id sub : v->subviews) shownPages(sub, out);
}

RectD intersect(RectD a, RectD b) {
  double x0 = std::max(a.origin.x, b.origin.x), y0 = std::max(a.origin.y, b.origin.y);
  double x1 = std::min(a.maxX(), b.maxX()), y1 = std::min(a.maxY(), b.maxY());
  // Without an overlap the size is held at 0 and does not turn negative: spans 0 to 10 and 20 to
  // 30 give a start of 20, an end of 10 and a width of 0.
  return RectD{{x0, y0}, {std::max(0.0, x1 - x0), std::max(0.0, y1 - y0)}};
}

// A window rectangle in a view's own coordinates.
RectD inView(id view, RectD r) {
  // Converts two opposite corners. If the view is flipped against the window, the lower corner
  // comes out with the larger y, so the smaller values are taken for the origin and the distances
  // for the size.
  PointD a = fromWindow(view, r.origin), c = fromWindow(view, {r.maxX(), r.maxY()});
  return RectD{{std::min(a.x, c.x), std::min(a.y, c.y)}, {std::fabs(c.x - a.x), std::fabs(c.y - a.y)}};
}

// Paints a page's picture, premultiplied, into the frame's pixels that its
// view shows through its clipping ancestors.
void paintPage(id drawn, id web, double scale, std::vector<uint8_t>& bgra, int width, int height) {
  engine::Picture pic;
  if (!realPicture(web, pic)) return;
  ViewObj* w = viewOf(web);
  // full is where the whole page lies and sets the scaling; shown is the part its ancestors leave
  // visible and sets which pixels are painted. Both are gathered in window coordinates, the one
  // system that views in different branches share.
  RectD full = rectToWindow(web, RectD{{0, 0}, w->frame.size});
  RectD shown = full;
  for (id at = w->superview; at && at != drawn; at = viewOf(at)->superview) {
    shown = intersect(shown, rectToWindow(at, RectD{{0, 0}, viewOf(at)->frame.size}));
  }
  RectD f = inView(drawn, full), s = inView(drawn, shown);
  // The frame's size is a divisor below.
  if (f.size.width <= 0 || f.size.height <= 0) return;
  // The edges are rounded outwards, so a partly covered pixel is painted too, and then held within
  // the buffer. A page scrolled out of sight gives an empty range, and the loops do not run.
  int x0 = std::max(0, static_cast<int>(std::floor(s.origin.x * scale)));
  int y0 = std::max(0, static_cast<int>(std::floor(s.origin.y * scale)));
  int x1 = std::min(width, static_cast<int>(std::ceil(s.maxX() * scale)));
  int y1 = std::min(height, static_cast<int>(std::ceil(s.maxY() * scale)));
  for (int y = y0; y < y1; y++) {
    // Takes the centre of the target pixel back to a row of the picture. At scale 2, row 3 has its
    // centre at 1.75 points; with the frame at 0, 50 points high, and a picture of 100 rows, that
    // is 3.5, so row 3.
    double py = ((y + 0.5) / scale - f.origin.y) * pic.height / f.size.height;
    // Rounding the edges outwards can put a centre just outside the frame, so the row is held
    // within the picture.
    int sy = std::clamp(static_cast<int>(py), 0, pic.height - 1);
    for (int x = x0; x < x1; x++) {
      double px = ((x + 0.5) / scale - f.origin.x) * pic.width / f.size.width;
      int sx = std::clamp(static_cast<int>(px), 0, pic.width - 1);
      const uint8_t* src = &pic.rgba[(static_cast<size_t>(sy) * pic.width + sx) * 4];
      uint8_t* dst = &bgra[(static_cast<size_t>(y) * width + x) * 4];
      uint32_t a = src[3];
      // Swaps red and blue, as the picture is RGBA and the frame BGRA, and multiplies each colour
      // by alpha. Adding 127 rounds to the nearest: 200 at alpha 128 gives 25727 / 255, so 100.
      // The pixel is replaced and not blended, so a later page covers an earlier one.
      dst[0] = static_cast<uint8_t>((src[2] * a + 127) / 255);
      dst[1] = static_cast<uint8_t>((src[1] * a + 127) / 255);
      dst[2] = static_cast<uint8_t>((src[0] * a + 127) / 255);
      dst[3] = static_cast<uint8_t>(a);
    }
  }
}

}  // namespace

}  // namespace standin

namespace standin::web {

Picture LastPicture(uintptr_t window) {
  auto it = lastPictures().find(window);
  // A window that was never composed with pages gives an empty picture.
  return it == lastPictures().end() ? Picture{} : it->second;
}

SchemePeaks TakeSchemePeaks() {
  engine::Engine* e = engine::realEngine();
  // All counts are 0 without a real engine. Asking may itself start the engine, and reading the
  // counts sets them back.
  if (!e) return {};
  engine::Engine::SchemePeaks p = e->takeSchemePeaks();
  return SchemePeaks{p.body, p.unread};
}

MessagePeaks TakeMessagePeaks() {
  engine::Engine* e = engine::realEngine();
  if (!e) return {};
  engine::Engine::MessagePeaks p = e->takeMessagePeaks();
  return MessagePeaks{p.longest, p.total, p.count, p.urls, p.navigations};
}

}  // namespace standin::web

namespace standin {

bool composeWithPages(id layer, const uint8_t* bytes, int width, int height, int stride, double scale,
                      std::vector<uint8_t>& out) {
  // The view that draws into the layer: its own, or one whose layer holds it
  // (a Metal layer inside the view's).
  id drawn = nullptr;
  // Climbs from the layer towards the root and searches every window's view tree for each one. The
  // break leaves only the inner loop; the outer one ends because drawn is then set.
  for (id l = layer; l && !drawn; l = send(l, "superlayer")) {
    for (id window : allWindows()) {
      WindowObj* wo = windowOf(window);
      if (wo && wo->frameView && (drawn = viewOfLayer(l, wo->frameView))) break;
    }
  }
  // Here and when there are no pages, false is returned before out is touched, so the caller goes
  // on with its own frame.
  if (!drawn) return false;
  std::vector<id> pages;
  // Starts from the window's frame view, so pages that are siblings of the drawn view are found as
  // well as those inside it.
  shownPages(windowOf(viewOf(drawn)->window)->frameView, pages);
  if (pages.empty()) return false;
  // The pages below, the drawn frame above them: its holes show them.
  id window = viewOf(drawn)->window;
  // Starts fully transparent, so places without a page stay clear. The result is packed at 4 bytes
  // a pixel, whatever the stride of the source.
  out.assign(static_cast<size_t>(width) * height * 4, 0);
  // A scale of 0 or less is taken as 1, since paintPage divides by it.
  for (id web : pages) paintPage(drawn, web, scale > 0 ? scale : 1, out, width, height);
  for (int y = 0; y < height; y++) {
    // Source rows are stride bytes apart, which may be more than width * 4, so each row's start is
    // worked out anew.
    const uint8_t* src = bytes + static_cast<size_t>(y) * stride;
    uint8_t* dst = &out[static_cast<size_t>(y) * width * 4];
    for (int x = 0; x < width * 4; x += 4) {
      // The drawn pixel is already multiplied by its alpha, so only the page below is weakened, by
      // what that alpha leaves. A drawn 100 at alpha 128 over 200 keeps 127 / 255 of the page,
      // 100, and gives 200. Alpha 0 leaves the page as it is and 255 hides it.
      uint32_t keep = 255 - src[x + 3];
      for (int c = 0; c < 4; c++) dst[x + c] = static_cast<uint8_t>(src[x + c] + (dst[x + c] * keep + 127) / 255);
    }
  }
  // Each composed frame takes the place of the window's last one, as a copy that does not depend
  // on what the caller does with out.
  lastPictures()[reinterpret_cast<uintptr_t>(window)] = web::Picture{width, height, out};
  return true;
}

}  // namespace standin

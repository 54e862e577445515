// What pages do, turned into the delegate calls WebKit makes, and the small
// objects WebKit hands over with them (navigation actions and responses,
// frames and their origins, script messages, downloads, scheme tasks).
#include <strings.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "standin/foundation/foundation.h"
#include "standin/objc/blocks.h"
#include "standin/objc/objects.h"
#include "standin/webkit/webkit.h"

namespace standin {

// Plays WebKit's side towards the application: it turns a test's description of a navigation,
// download, dialog, message or scheme request into delegate calls in sequence, and collects the
// application's answers through completion blocks. The arguments of those calls are mostly small
// record objects built by makeRecord, whose classes declareWebKitObjects has to declare first.
// Views arrive as plain integers, and one that resolves to no web view gives an empty result.
// Navigation progress and history live in the view object, while two process-wide tables keep
// scheme task records and half-finished downloads until the world is reset. Records are
// autoreleased, so the work runs inside withPool and whatever must outlast it is retained.
web::Evaluator& evaluator();

namespace {

// The plain record objects WebKit hands to delegates: each getter answers
// the field stored under its selector's name.
struct RecordObj : Object {
  std::map<std::string, id> objects;  // retained
  std::map<std::string, int64_t> numbers;
  id delegate = nullptr;  // weak, as a WKDownload's is
  // The weak slot lies inside this object, so it is cleared through storeWeak before the memory
  // goes. A stored object can be null, such as the targetFrame of a navigation outside the main
  // frame.
  ~RecordObj() {
    storeWeak(&delegate, nullptr);
    for (auto& [_, o] : objects) releaseObj(o);
  }
};

// One function serves all object getters: the selector that was sent is itself the key. A field
// that was not given reads as nil, for example sourceFrame on the actions Navigate builds. The
// result is borrowed; the record keeps the reference.
id recordObject(id self, SEL s) {
  auto& m = static_cast<RecordObj*>(self)->objects;
  auto it = m.find(selName(s));
  return it == m.end() ? nullptr : it->second;
}
// A missing number reads as 0, so makeRecord callers may leave out fields whose value is 0 or
// false.
int64_t recordNumber(id self, SEL s) {
  auto& m = static_cast<RecordObj*>(self)->numbers;
  auto it = m.find(selName(s));
  return it == m.end() ? 0 : it->second;
}
// Booleans share the numbers map and are stored as 0 or 1; the separate function exists because
// the getter must return a bool rather than a 64-bit integer.
bool recordBool(id self, SEL s) { return recordNumber(self, s) != 0; }
void downloadSetDelegate(id self, SEL, id d) { storeWeak(&static_cast<RecordObj*>(self)->delegate, d); }
id downloadDelegate(id self, SEL) { return loadWeak(&static_cast<RecordObj*>(self)->delegate); }

// ---- scheme tasks
TaskObj* task(id self) { return static_cast<TaskObj*>(self); }
// The MIME type of a response head: its Content-Type without parameters.
std::string mimeTypeOf(const std::vector<std::pair<std::string, std::string>>& headers) {
  for (const auto& [name, value] : headers) {
    // Header names compare without regard to case, and the first match wins.
    if (strcasecmp(name.c_str(), "Content-Type") != 0) continue;
    // Without a semicolon find gives npos and substr keeps the whole value. "text/html ;
    // charset=utf-8" is cut to "text/html " and the loop below then drops the trailing space.
    std::string type = value.substr(0, value.find(';'));
    while (!type.empty() && type.back() == ' ') type.pop_back();
    return type;
  }
  return "";
}
// The gate in front of the four task callbacks: a call that comes too late is noted as misuse in
// the record and otherwise ignored. Stop is tested first because StopSchemeTask also ends the
// task; in the other order a call after a stop would be reported as one after the end.
bool refused(id self, const std::string& call) {
  TaskObj* t = task(self);
  if (t->record->stopped) {
    t->record->misuse.push_back(call + " after stop");
    return true;
  }
  if (t->ended) {
    t->record->misuse.push_back(call + " after the end");
    return true;
  }
  return false;
}
id taskRequest(id self, SEL) { return task(self)->request; }
void taskResponse(id self, SEL, id response) {
  if (refused(self, "didReceiveResponse:")) return;
  auto& r = *task(self)->record;
  // A second response is noted but changes nothing, so the status and headers of the first one
  // stay in the record.
  if (r.responded) {
    r.misuse.push_back("second didReceiveResponse:");
    return;
  }
  r.responded = true;
  // A response object of another kind still counts as the response, but leaves the record's status
  // and headers as they were.
  if (auto* resp = stateOf<URLResponseObj>(response)) {
    r.status = resp->status;
    r.httpVersion = resp->httpVersion;
    r.headers = resp->headers;
  }
  if (engine::SchemeTask* real = task(self)->real) {
    real->respond(r.status, mimeTypeOf(r.headers), r.headers);
  }
}
void taskData(id self, SEL, id data) {
  if (refused(self, "didReceiveData:")) return;
  auto& r = *task(self)->record;
  // Unlike a second response, data without a response is noted and then still processed.
  if (!r.responded) r.misuse.push_back("didReceiveData: before a response");
  // Counts calls rather than bytes, and counts before the type check, so an object that is not
  // data adds a piece without adding content.
  r.pieces++;
  auto* d = stateOf<DataObj>(data);
  if (!d) return;
  // The page reads what the real engine is given; only the scripted engine keeps it.
  if (engine::SchemeTask* real = task(self)->real) {
    real->data(d->bytes.data(), d->bytes.size());
  } else {
    r.data.insert(r.data.end(), d->bytes.begin(), d->bytes.end());
  }
}
// Finishing without a response is noted as misuse, yet the task still ends. endTask comes last
// because it gives up the reference made at creation, after which the object may be gone.
void taskFinish(id self, SEL) {
  if (refused(self, "didFinish")) return;
  auto& r = *task(self)->record;
  if (!r.responded) r.misuse.push_back("didFinish before a response");
  r.finished = true;
  if (engine::SchemeTask* real = task(self)->real) real->finish();
  endTask(self);
}
void taskFail(id self, SEL, id error) {
  if (refused(self, "didFailWithError:")) return;
  auto& r = *task(self)->record;
  // The error is read through messages rather than its stored fields. Setting failure is also what
  // marks the record as failed for StopSchemeTask, and it must precede the forwarding below, which
  // dereferences it. Failing before any response is not counted as misuse.
  r.failure = stringOf(send(error, "localizedDescription"));
  r.failureDomain = stringOf(send(error, "domain"));
  r.failureCode = send<int64_t>(error, "code");
  if (engine::SchemeTask* real = task(self)->real) real->fail(*r.failure);
  endTask(self);
}

}  // namespace

Class TaskObj::klass = nullptr;
TaskObj::~TaskObj() { releaseObj(request); }

// Returns an owned reference that stands for the running task; endTask releases it when the task
// finishes, fails or is stopped. The caller therefore neither autoreleases nor releases the
// result.
id newSchemeTask(const std::string& url, const std::string& method,
                 const std::vector<std::pair<std::string, std::string>>& headers,
                 const std::optional<std::vector<uint8_t>>& body) {
  id t = allocInstance(TaskObj::klass);
  withPool([&] {
    // Retained before the pool drains; the task takes over this reference and its destructor
    // releases it.
    id request = retainObj(newRequestFor(url));
    auto* req = static_cast<URLRequestObj*>(request);
    req->method = method;
    req->headers = headers;
    req->body = body;
    static_cast<TaskObj*>(t)->request = request;
  });
  return t;
}

// Marks the task so that refused turns later calls away, forgets the real engine's task, then
// drops the creation reference. The release has to be the last step, since it may destroy the
// object. It must run once per task.
void endTask(id self) {
  TaskObj* t = static_cast<TaskObj*>(self);
  t->ended = true;
  t->real = nullptr;
  releaseObj(self);
}

// The class must be one made by declareRecord, because the new object is cast to RecordObj
// unchecked. Values are retained, so autoreleased arguments may be passed straight in. The result
// is autoreleased: call this inside a pool, and retain the record to keep it longer, as a held
// download is.
id makeRecord(const char* cls, std::map<std::string, id> objects, std::map<std::string, int64_t> numbers) {
  id o = allocInstance(classNamed(cls));
  auto* r = static_cast<RecordObj*>(o);
  for (auto& [k, v] : objects) r->objects[k] = retainObj(v);
  r->numbers = std::move(numbers);
  return autoreleaseObj(o);
}

// Delegate methods are optional, so callers ask here before callOut and choose what happens
// without the method. A null target answers false.
bool delegateCan(id target, const char* s) { return target && responds(target, sel(s)); }

// Both name and world must match, so the same name may be registered in several worlds. An empty
// world stands for a handler registered without one, as ConfigurationOf shows. The result is
// borrowed from the content controller.
id messageHandlerNamed(WebViewObj* v, const std::string& name, const std::string& world) {
  auto* config = v ? stateOf<WebConfigObj>(v->configuration) : nullptr;
  auto* u = config ? stateOf<ContentControllerObj>(config->contentController) : nullptr;
  if (!u) return nullptr;
  for (const ContentControllerObj::handler& h : u->handlers) {
    if (h.name == name && h.world == world) return h.object;
  }
  return nullptr;
}

// No value means the handler does not implement the question, which a caller can thus tell apart
// from an answer of false. The view must have a configuration, as it has when the handler came
// from messageHandlerNamed.
std::optional<bool> handlerTrustsFrame(WebViewObj* v, id handler, bool mainFrame, const web::Origin& origin,
                                       const std::string& url) {
  if (!delegateCan(handler, kTrustsFrame)) return std::nullopt;
  bool trusted = false;
  withPool([&] {
    auto* config = stateOf<WebConfigObj>(v->configuration);
    trusted = callOut<bool>(handler, kTrustsFrame, "B@:@@", config->contentController,
                            frameRecord(mainFrame, origin, url));
  });
  return trusted;
}

id originRecord(const web::Origin& o) {
  return makeRecord("WKSecurityOrigin", {{"protocol", string(o.protocol)}, {"host", string(o.host)}}, {{"port", o.port}});
}

// The inner origin and request are autoreleased, but the frame record retains them and so keeps
// them alive for as long as it lives itself.
id frameRecord(bool main, const web::Origin& origin, const std::string& url) {
  return makeRecord("WKFrameInfo", {{"securityOrigin", originRecord(origin)}, {"request", newRequestFor(url)}},
                    {{"isMainFrame", main}});
}

id errorRecord(const std::string& domain, int64_t code, const std::string& text, const std::string& url) {
  std::vector<std::pair<id, id>> info = {{string("NSLocalizedDescription"), string(text)}};
  // The failing URL is put into userInfo only when there is one, so its absence can be seen by
  // looking up the key.
  if (!url.empty()) info.push_back({string("NSErrorFailingURLStringKey"), string(url)});
  return send(reinterpret_cast<id>(classNamed("NSError")), "errorWithDomain:code:userInfo:", string(domain), code,
              autoreleaseObj(newDictionary(info)));
}

id responseRecord(const std::string& url, const web::Response& r, int64_t status) {
  id u = send(reinterpret_cast<id>(classNamed("NSURL")), "URLWithString:", string(url));
  id resp;
  // An HTTP response goes through the class's own initializer with its status and header fields.
  // Any other gets a bare NSURLResponse with just the URL filled in, and the status argument is
  // then not used.
  if (r.http) {
    std::vector<std::pair<id, id>> fields;
    for (auto& [k, v] : r.headers) fields.push_back({string(k), string(v)});
    resp = send(send(reinterpret_cast<id>(classNamed("NSHTTPURLResponse")), "alloc"),
                "initWithURL:statusCode:HTTPVersion:headerFields:", u, status, string("HTTP/1.1"),
                autoreleaseObj(newDictionary(fields)));
  } else {
    resp = allocInstance(classNamed("NSURLResponse"));
    static_cast<URLResponseObj*>(resp)->url = retainObj(u);
  }
  // Set after construction for both kinds, so the MIME type the test gave holds even when the
  // headers name another.
  static_cast<URLResponseObj*>(resp)->mimeType = r.mimeType;
  return autoreleaseObj(resp);
}

namespace {

// Keyed by the address of the task object. The records are shared with the tasks, so a result can
// still be read after the object itself has been released.
std::map<uintptr_t, std::shared_ptr<web::SchemeTask>>& tasks() {
  static std::map<uintptr_t, std::shared_ptr<web::SchemeTask>> m;
  return m;
}

// The three lists decide the return type of each getter. The names must equal the keys given to
// makeRecord, since the getters look up the selector's name; a field stored under a name not
// listed here gets no getter.
void declareRecord(const char* name, std::vector<const char*> objects, std::vector<const char*> numbers,
                   std::vector<const char*> bools) {
  ClassBuilder b = declare(name, "NSObject", Framework::WebKit, [] { return static_cast<Object*>(new RecordObj); },
                           [](Object* o) { delete static_cast<RecordObj*>(o); });
  for (const char* s : objects) b.method<&recordObject>(s);
  for (const char* s : numbers) b.method<&recordNumber>(s);
  for (const char* s : bools) b.method<&recordBool>(s);
}

}  // namespace

void declareWebKitObjects() {
  declareRecord("WKNavigation", {}, {}, {});
  declareRecord("WKSecurityOrigin", {"protocol", "host"}, {"port"}, {});
  declareRecord("WKFrameInfo", {"securityOrigin", "request"}, {}, {"isMainFrame"});
  declareRecord("WKNavigationAction", {"request", "targetFrame", "sourceFrame"}, {"navigationType"},
                {"shouldPerformDownload"});
  declareRecord("WKNavigationResponse", {"response"}, {}, {"canShowMIMEType", "isForMainFrame"});
  declareRecord("WKScriptMessage", {"body", "frameInfo", "name", "webView", "world"}, {}, {});
  declareRecord("WKWindowFeatures", {"x", "y", "width", "height"}, {}, {});
  declareRecord("WKOpenPanelParameters", {}, {}, {"allowsMultipleSelection", "allowsDirectories"});
  declareRecord("WKDownload", {"originalRequest", "webView"}, {}, {});
  // The class is reopened because the delegate can be set by the application and is held weakly,
  // which the read-only record getters do not cover.
  ClassBuilder(classNamed("WKDownload"))
      .method<&downloadSetDelegate>("setDelegate:")
      .method<&downloadDelegate>("delegate");
  declare<TaskObj>("WKURLSchemeTask", "NSObject", Framework::WebKit)
      .method<&taskRequest>("request")
      .method<&taskResponse>("didReceiveResponse:")
      .method<&taskData>("didReceiveData:")
      .method<&taskFinish>("didFinish")
      .method<&taskFail>("didFailWithError:");
  onWorldReset([] { tasks().clear(); });
}

// Splits a URL without checking it. With "user@host:8443" between the slashes and the path, the
// host is "host" and the port 8443. "about:blank" yields just the protocol "about", and text
// without a colon yields an empty origin.
web::Origin originOf(const std::string& url) {
  web::Origin o;
  size_t colon = url.find(':');
  if (colon == std::string::npos) return o;
  o.protocol = url.substr(0, colon);
  if (url.compare(colon, 3, "://") != 0) return o;
  size_t start = colon + 3;
  size_t stop = url.find_first_of("/?#", start);
  std::string authority = url.substr(start, stop == std::string::npos ? std::string::npos : stop - start);
  // The last @ is taken, so user information that itself contains one is dropped whole.
  if (size_t at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
  // A colon with a closing bracket after it belongs to an IPv6 address: "[::1]" stays whole as the
  // host, while "[::1]:80" splits into "[::1]" and 80.
  if (size_t p = authority.rfind(':'); p != std::string::npos && authority.find(']', p) == std::string::npos) {
    // The leading zero gives stoll a digit to read when nothing follows the colon, so "host:"
    // yields port 0 instead of an exception.
    o.port = std::stoll("0" + authority.substr(p + 1));
    authority = authority.substr(0, p);
  }
  o.host = authority;
  return o;
}

}  // namespace standin

namespace standin::web {
namespace {

WebViewObj* viewAt(uintptr_t v) { return stateOf<WebViewObj>(reinterpret_cast<id>(v)); }
id obj(uintptr_t v) { return reinterpret_cast<id>(v); }

// Calls a delegate method with a decision handler and returns the decision.
template <class... A>
int64_t decide(id delegate, const char* name, const char* types, A... a) {
  // Stays -1 when the delegate returns without having called its handler. Navigate treats that
  // like any decision other than 1 and goes no further.
  int64_t got = -1;
  id block = newSystemBlock([&got](uint64_t d) { got = static_cast<int64_t>(d); });
  callOut<void>(delegate, name, types, a..., block);
  _Block_release(block);
  return got;
}

// A reload stays on its entry and back or forward moves along the list;
// anything else starts a new entry after the current one.
void commit(WebViewObj* v, const std::string& url, int64_t type, std::optional<size_t> at) {
  // v->at counts the entries up to and including the current one, so 0 means there is no entry
  // yet. A reload in that state falls through and creates the first entry.
  if (type == 3 && v->at > 0) return;
  if (type == 2 && at) {
    v->at = *at;
    return;
  }
  // Cuts off the forward entries before adding. With history a, b, c and at 2 (the page is b),
  // going to d keeps a and b, appends d and sets at to 3.
  v->history.resize(v->at);
  v->history.push_back(url);
  v->at = v->history.size();
}

}  // namespace

// An empty n.url carries out the load waiting on the view, with its type and history position, or
// about:blank when none waits; a given URL leaves a waiting load alone. The steps are action
// policy, provisional start, response policy, commit and finish, and n.end can stop them early. A
// step whose delegate method is missing is passed over, and a missing policy method counts as 1,
// allow.
Decisions Navigate(uintptr_t viewID, const Navigation& n) {
  Decisions d;
  WebViewObj* v = viewAt(viewID);
  if (!v) return d;
  withPool([&] {
    id self = obj(viewID);
    std::string url = n.url.empty() ? v->pending.value_or("about:blank") : n.url;
    int64_t type = n.type >= 0 ? n.type : (n.url.empty() ? v->pendingType : 5);
    std::optional<size_t> at = n.url.empty() ? v->pendingAt : std::nullopt;
    // Cleared after the values are read and before the first delegate call, so a load that becomes
    // pending during a callback is kept for the next Navigate.
    if (n.url.empty()) {
      v->pending.reset();
      v->pendingAt.reset();
    }
    id nav = v->navigationDelegate;
    id target = n.mainFrame ? frameRecord(true, originOf(url), url) : nullptr;
    id action = makeRecord("WKNavigationAction", {{"request", newRequestFor(url)}, {"targetFrame", target}},
                     {{"navigationType", type}, {"shouldPerformDownload", n.shouldDownload}});
    d.action = delegateCan(nav, "webView:decidePolicyForNavigationAction:decisionHandler:")
                   ? decide(nav, "webView:decidePolicyForNavigationAction:decisionHandler:", "v@:@@@", self, action)
                   : 1;
    // A navigation outside the main frame ends with the policy question; the view's URL, loading
    // flag and history describe the main frame alone.
    if (d.action != 1 || !n.mainFrame) return;
    id navigation = makeRecord("WKNavigation", {});
    v->loading = true;
    // The view shows the new URL from the provisional start on. The old one is kept so that a
    // failure or refusal before the commit can put it back.
    std::string previous = v->url;
    v->url = url;
    if (delegateCan(nav, "webView:didStartProvisionalNavigation:")) {
      callOut<void>(nav, "webView:didStartProvisionalNavigation:", "v@:@@", self, navigation);
    }
    // Shared by the provisional and the later failure, whose methods take the same arguments.
    // Loading is switched off first, so the delegate already sees a view at rest.
    auto fail = [&](const char* name) {
      v->loading = false;
      if (delegateCan(nav, name)) {
        callOut<void>(nav, name, "v@:@@@", self, navigation, errorRecord("WebKitErrorDomain", n.errorCode, n.errorText, url));
      }
    };
    // Leaves the view in mid-load: loading stays true, the new URL stays visible and the history
    // is unchanged.
    if (n.end == "pending") return;
    if (n.end == "fail-provisional") {
      // Restored before the callback, so a delegate that reads the URL while handling the failure
      // gets the previous page.
      v->url = previous;
      fail("webView:didFailProvisionalNavigation:withError:");
      return;
    }
    id resp = makeRecord("WKNavigationResponse", {{"response", responseRecord(url, n.response)}},
                   {{"canShowMIMEType", n.response.canShow}, {"isForMainFrame", true}});
    d.response = delegateCan(nav, "webView:decidePolicyForNavigationResponse:decisionHandler:")
                     ? decide(nav, "webView:decidePolicyForNavigationResponse:decisionHandler:", "v@:@@@", self, resp)
                     : 1;
    // A refused response rolls the view back without calling a failure method; the caller learns
    // of it from d.response.
    if (d.response != 1) {
      v->url = previous;
      v->loading = false;
      return;
    }
    // The history changes here and not earlier, so refused loads and provisional failures leave no
    // entry. A failure after this point keeps both the new entry and the new URL.
    commit(v, url, type, at);
    if (delegateCan(nav, "webView:didCommitNavigation:")) {
      callOut<void>(nav, "webView:didCommitNavigation:", "v@:@@", self, navigation);
    }
    if (n.end == "fail") {
      fail("webView:didFailNavigation:withError:");
      return;
    }
    v->loading = false;
    if (delegateCan(nav, "webView:didFinishNavigation:")) {
      callOut<void>(nav, "webView:didFinishNavigation:", "v@:@@", self, navigation);
    }
  });
  return d;
}

std::vector<std::string> Asked(uintptr_t view) {
  WebViewObj* v = viewAt(view);
  return v ? v->asked : std::vector<std::string>{};
}

std::vector<std::string> Pointer(uintptr_t view) {
  WebViewObj* v = viewAt(view);
  return v ? v->pointer : std::vector<std::string>{};
}

void SetTitle(uintptr_t view, const std::string& title) {
  WebViewObj* v = viewAt(view);
  if (!v) return;
  withPool([&] {
    // The old title is captured before the assignment because observers are told afterwards and
    // receive both values.
    id old = string(v->title);
    v->title = title;
    didChangeValue(obj(view), "title", string(title), old);
  });
}

void SetEvaluator(Evaluator e) { evaluator() = std::move(e); }

std::vector<std::string> Evaluated(uintptr_t view, const std::string& world) {
  std::vector<std::string> out;
  WebViewObj* v = viewAt(view);
  if (!v) return out;
  for (const auto& [in, script] : v->evaluated) {
    if (in == world) out.push_back(script);
  }
  return out;
}

Configuration ConfigurationOf(uintptr_t view) {
  Configuration c;
  WebViewObj* v = viewAt(view);
  auto* config = v ? stateOf<WebConfigObj>(v->configuration) : nullptr;
  if (!config) return c;
  withPool([&] {
    // Read by key, as an application sets them. A key that answers nil is left out of the map,
    // which keeps "not set" apart from a value of 0.
    for (const char* key : {"developerExtrasEnabled", "allowFileAccessFromFileURLs"}) {
      id value = send(config->preferences, "valueForKey:", string(key));
      if (value) c.preferences[key] = stringOf(send(value, "description"));
    }
  });
  c.elementFullscreen = static_cast<PreferencesObj*>(config->preferences)->elementFullscreen;
  if (auto* u = stateOf<ContentControllerObj>(config->contentController)) {
    for (const ContentControllerObj::handler& h : u->handlers) {
      if (h.world.empty()) {
        c.handlers.push_back(h.name);
      } else {
        c.worldHandlers.emplace_back(h.world, h.name);
      }
    }
    for (id s : u->scripts) {
      auto* us = static_cast<UserScriptObj*>(s);
      c.scripts.push_back({us->source, us->injectionTime, us->mainFrameOnly, us->world});
    }
  }
  for (auto& [scheme, h] : config->schemeHandlers) {
    c.schemes.push_back(scheme);
    // Every scheme is listed, but just the first non-null handler in the map's order is reported.
    if (!c.schemeHandler) c.schemeHandler = reinterpret_cast<uintptr_t>(h);
  }
  return c;
}

uintptr_t ConfigurationObject(uintptr_t view) {
  WebViewObj* v = viewAt(view);
  return v ? reinterpret_cast<uintptr_t>(v->configuration) : 0;
}

ViewState State(uintptr_t view) {
  ViewState s;
  WebViewObj* v = viewAt(view);
  if (!v) return s;
  s.url = v->url;
  s.pageZoom = v->pageZoom;
  s.customUserAgent = v->customUserAgent;
  s.inspectable = v->inspectable;
  s.inspectorVisible = send<bool>(v->inspector, "isVisible");
  withPool([&] {
    id draws = send(obj(view), "valueForKey:", string("drawsBackground"));
    // No answer for the key counts as drawing the background; an explicit false is needed to
    // report otherwise.
    s.drawsBackground = !draws || send<bool>(draws, "boolValue");
  });
  s.underPageColor = v->underPageColor != nullptr;
  s.loading = v->loading;
  s.titleObservers = observerCount(obj(view), "title");
  s.hasNavigationDelegate = v->navigationDelegate != nullptr;
  s.hasUIDelegate = v->uiDelegate != nullptr;
  if (auto* config = stateOf<WebConfigObj>(v->configuration)) {
    s.printBackgrounds = static_cast<PreferencesObj*>(config->preferences)->printBackgrounds;
  }
  return s;
}

void SetSnapshot(uintptr_t view, Snapshot s) {
  if (WebViewObj* v = viewAt(view)) {
    v->snapshot = std::move(s);
    v->hasSnapshot = true;
  }
}

namespace {

// A download that stopped half way until ResumeDownload; the WKDownload retained.
struct heldDownload {
  id download;
  Download d;
  DownloadOutcome out;
};
// Created on first use together with its reset hook, so the hook is registered once. The map is
// never destroyed, which keeps the pointer in the hook valid. A reset releases the waiting
// downloads without telling their delegates.
std::map<uintptr_t, heldDownload>& heldDownloads() {
  static auto* m = [] {
    auto* held = new std::map<uintptr_t, heldDownload>;
    onWorldReset([held] {
      for (auto& [_, h] : *held) releaseObj(h.download);
      held->clear();
    });
    return held;
  }();
  return *m;
}

// The rest of a transfer whose first half is written: its failure, or the
// remaining bytes and the finish. The delegate is whoever holds it now.
void endTransfer(id download, const Download& d, DownloadOutcome& out) {
  id delegate = send(download, "delegate");
  if (d.failure) {
    out.error = *d.failure;
    if (delegateCan(delegate, "download:didFailWithError:resumeData:")) {
      callOut<void>(delegate, "download:didFailWithError:resumeData:", "v@:@@@", download,
                    errorRecord("NSCocoaErrorDomain", 516, *d.failure, d.url), static_cast<id>(nullptr));
    }
    return;
  }
  // Appends to what RunDownload wrote, and both must split at size / 2. Of 5 bytes, the first part
  // holds 2 and this one the remaining 3; a single byte is written entirely here.
  std::ofstream f(out.destination, std::ios::binary | std::ios::app);
  size_t half = d.bytes.size() / 2;
  f.write(reinterpret_cast<const char*>(d.bytes.data() + half), static_cast<std::streamsize>(d.bytes.size() - half));
  f.close();
  out.finished = true;
  if (delegateCan(delegate, "downloadDidFinish:")) callOut<void>(delegate, "downloadDidFinish:", "v@:@", download);
}

}  // namespace

// Announces the download to the navigation delegate, asks the download's own delegate for a
// destination, writes the first half of the bytes, then ends or holds the transfer. An empty
// destination in the result means that no delegate could be asked or that it chose none.
DownloadOutcome RunDownload(uintptr_t view, const Download& d) {
  DownloadOutcome out;
  WebViewObj* v = viewAt(view);
  if (!v) return out;
  withPool([&] {
    id self = obj(view);
    id download = makeRecord("WKDownload", {{"originalRequest", newRequestFor(d.url)}, {"webView", self}});
    id nav = v->navigationDelegate;
    if (d.fromAction) {
      id action = makeRecord("WKNavigationAction", {{"request", newRequestFor(d.url)}}, {{"navigationType", 0}});
      if (delegateCan(nav, "webView:navigationAction:didBecomeDownload:")) {
        callOut<void>(nav, "webView:navigationAction:didBecomeDownload:", "v@:@@@", self, action, download);
      }
    } else {
      id resp = makeRecord("WKNavigationResponse", {{"response", responseRecord(d.url, Response{"application/octet-stream", false})}});
      if (delegateCan(nav, "webView:navigationResponse:didBecomeDownload:")) {
        callOut<void>(nav, "webView:navigationResponse:didBecomeDownload:", "v@:@@@", self, resp, download);
      }
    }
    // Read after the announcement because the application sets the download's delegate in that
    // callback.
    id delegate = send(download, "delegate");
    const char* decideName = "download:decideDestinationUsingResponse:suggestedFilename:completionHandler:";
    if (!delegateCan(delegate, decideName)) return;
    id chosen = nullptr;
    // The chosen URL is retained inside the handler, since it is read only after the delegate has
    // returned; the reference is dropped once the path is taken.
    id block = newSystemBlock([&chosen](uint64_t url) { chosen = retainObj(reinterpret_cast<id>(url)); });
    callOut<void>(delegate, decideName, "v@:@@@@", download, responseRecord(d.url, Response{"application/octet-stream"}),
                  string(d.suggestedName), block);
    _Block_release(block);
    if (!chosen) return;
    out.destination = stringOf(send(chosen, "path"));
    releaseObj(chosen);
    std::error_code ec;
    if (std::filesystem::exists(out.destination, ec)) {
      endTransfer(download, Download{.url = d.url, .failure = "The file exists"}, out);
      return;
    }
    std::ofstream f(out.destination, std::ios::binary);
    f.write(reinterpret_cast<const char*>(d.bytes.data()), static_cast<std::streamsize>(d.bytes.size() / 2));
    f.close();
    if (d.held) {
      // The download's address serves as the handle for ResumeDownload. The record is
      // autoreleased, so the table takes its own reference, and it also keeps copies of the bytes
      // and of the outcome so far.
      out.held = reinterpret_cast<uintptr_t>(download);
      heldDownloads()[out.held] = {retainObj(download), d, out};
      return;
    }
    endTransfer(download, d, out);
  });
  return out;
}

DownloadOutcome ResumeDownload(uintptr_t download) {
  auto it = heldDownloads().find(download);
  if (it == heldDownloads().end()) return {};
  // The entry is moved out and erased before the delegate runs, so a second resume of the same
  // handle, even from within a callback, finds nothing and returns an empty outcome. The table's
  // reference now belongs to this function and is released after the transfer ends.
  heldDownload h = std::move(it->second);
  heldDownloads().erase(it);
  h.out.held = 0;
  withPool([&] { endTransfer(h.download, h.d, h.out); });
  releaseObj(h.download);
  return h.out;
}

bool PostMessage(uintptr_t view, const Message& m) {
  WebViewObj* v = viewAt(view);
  id handler = messageHandlerNamed(v, m.name, m.world);
  // Finding a handler also proves that the view and its configuration exist, which the lines below
  // rely on.
  if (!handler) return false;
  auto* config = stateOf<WebConfigObj>(v->configuration);
  std::string url = m.url.value_or(v->url);
  withPool([&] {
    // A message without a text body carries the number 42, which lets a test see how a handler
    // treats a body that is not a string.
    id body = m.body ? string(*m.body) : numberWithInteger(42);
    id message = makeRecord("WKScriptMessage", {{"body", body},
                                          {"frameInfo", frameRecord(m.mainFrame, m.origin.value_or(originOf(url)), url)},
                                          {"name", string(m.name)},
                                          {"webView", obj(view)},
                                          {"world", contentWorldNamed(m.world)}});
    callOut<void>(handler, "userContentController:didReceiveScriptMessage:", "v@:@@", config->contentController,
                  message);
  });
  return true;
}

// Finds the handler and fills in defaults as PostMessage does, but only asks the question and
// delivers nothing. No value can mean either no such handler or a handler without the method.
std::optional<bool> HandlerTrusts(uintptr_t view, const Message& m) {
  WebViewObj* v = viewAt(view);
  id handler = messageHandlerNamed(v, m.name, m.world);
  if (!handler) return std::nullopt;
  std::string url = m.url.value_or(v->url);
  return handlerTrustsFrame(v, handler, m.mainFrame, m.origin.value_or(originOf(url)), url);
}

namespace {

// Shared by the four dialogs. The block holds the answer by shared pointer, so the application may
// reply long after this returns, and the caller watches called. The handler's argument arrives as
// one machine word, which the answer function reads as a flag, a string or a list. Without a view,
// called stays false.
std::shared_ptr<DialogAnswer> dialog(uintptr_t view, const char* name, const char* types,
                                     const std::function<void(id self, id frame, id block)>& call,
                                     std::function<void(DialogAnswer&, uint64_t)> answer) {
  auto out = std::make_shared<DialogAnswer>();
  WebViewObj* v = viewAt(view);
  if (!v) return out;
  withPool([&] {
    id block = newSystemBlock([out, answer](uint64_t word) {
      out->called = true;
      answer(*out, word);
    });
    if (delegateCan(v->uiDelegate, name)) {
      (void)types;
      call(obj(view), frameRecord(true, originOf(v->url), v->url), block);
    } else {
      // Without the delegate method WebKit answers at once, as a dismissed dialog.
      invokeBlock<void, uint64_t>(block, 0);
    }
    // Gives up this function's reference; an application that wants to answer later keeps the
    // block alive with its own copy.
    _Block_release(block);
  });
  return out;
}

}  // namespace

// The alert's handler takes no argument, so the word is ignored and called is the whole answer.
std::shared_ptr<const DialogAnswer> Alert(uintptr_t view, const std::string& message) {
  const char* name = "webView:runJavaScriptAlertPanelWithMessage:initiatedByFrame:completionHandler:";
  return dialog(
      view, name, "v@:@@@@",
      [&](id self, id f, id block) { callOut<void>(viewAt(view)->uiDelegate, name, "v@:@@@@", self, string(message), f, block); },
      [](DialogAnswer&, uint64_t) {});
}

// A BOOL fills just the low byte of the word and the bits above it are not defined, hence the
// mask: 0x1201 reads as confirmed and 0x1200 as not.
std::shared_ptr<const DialogAnswer> Confirm(uintptr_t view, const std::string& message) {
  const char* name = "webView:runJavaScriptConfirmPanelWithMessage:initiatedByFrame:completionHandler:";
  return dialog(
      view, name, "v@:@@@@",
      [&](id self, id f, id block) { callOut<void>(viewAt(view)->uiDelegate, name, "v@:@@@@", self, string(message), f, block); },
      [](DialogAnswer& a, uint64_t w) { a.confirmed = (w & 0xff) != 0; });
}

std::shared_ptr<const DialogAnswer> Prompt(uintptr_t view, const std::string& prompt, const std::string& defaultText) {
  const char* name = "webView:runJavaScriptTextInputPanelWithPrompt:defaultText:initiatedByFrame:completionHandler:";
  return dialog(
      view, name, "v@:@@@@@",
      [&](id self, id f, id block) {
        callOut<void>(viewAt(view)->uiDelegate, name, "v@:@@@@@", self, string(prompt), string(defaultText), f, block);
      },
      [](DialogAnswer& a, uint64_t w) {
        // Nil means the user cancelled and leaves text unset, whereas confirming an empty field
        // gives an empty string.
        if (w) a.text = stringOf(reinterpret_cast<id>(w));
      });
}

std::shared_ptr<const DialogAnswer> OpenPanel(uintptr_t view, bool multiple, bool directories) {
  const char* name = "webView:runOpenPanelWithParameters:initiatedByFrame:completionHandler:";
  return dialog(
      view, name, "v@:@@@@",
      [&](id self, id f, id block) {
        id params = makeRecord("WKOpenPanelParameters", {}, {{"allowsMultipleSelection", multiple}, {"allowsDirectories", directories}});
        callOut<void>(viewAt(view)->uiDelegate, name, "v@:@@@@", self, params, f, block);
      },
      [](DialogAnswer& a, uint64_t w) {
        // A nil list leaves paths unset, as for a cancelled panel; an empty array sets paths to an
        // empty list.
        if (auto* list = stateOf<ArrayObj>(reinterpret_cast<id>(w))) {
          a.paths.emplace();
          for (id u : list->items) a.paths->push_back(stringOf(send(u, "path")));
        }
      });
}

NewWindow RequestWindow(uintptr_t view, const std::string& url, const WindowFeatures& f) {
  NewWindow out;
  WebViewObj* v = viewAt(view);
  if (!v) return out;
  const char* name = "webView:createWebViewWithConfiguration:forNavigationAction:windowFeatures:";
  withPool([&] {
    // The copy is autoreleased, so after the call the number in the result names a live object
    // only if the application kept it. It is filled in even when the delegate has no method to
    // create a window.
    id config = autoreleaseObj(send(v->configuration, "copy"));
    out.configuration = reinterpret_cast<uintptr_t>(config);
    if (!delegateCan(v->uiDelegate, name)) return;
    // A feature the page did not specify becomes nil rather than 0, so the delegate can tell the
    // two apart.
    auto number = [](const std::optional<int64_t>& n) { return n ? numberWithInteger(*n) : nullptr; };
    id features = makeRecord("WKWindowFeatures",
                       {{"x", number(f.x)}, {"y", number(f.y)}, {"width", number(f.width)}, {"height", number(f.height)}});
    id action = makeRecord("WKNavigationAction", {{"request", newRequestFor(url)}, {"sourceFrame", frameRecord(true, originOf(v->url), v->url)}},
                     {{"navigationType", 0}});
    id made = callOut<id>(v->uiDelegate, name, "@@:@@@@", obj(view), config, action, features);
    out.view = reinterpret_cast<uintptr_t>(made);
    // WebKit refuses a view built on another configuration.
    if (auto* mv = stateOf<WebViewObj>(made); mv && mv->configuration != config) {
      trace("misuse: new window's view does not use the given configuration");
    }
  });
  return out;
}

// Returns -1 both when the delegate has no such method and when it returns without deciding.
int64_t RequestMedia(uintptr_t view, const Origin& origin, int64_t type) {
  WebViewObj* v = viewAt(view);
  const char* name = "webView:requestMediaCapturePermissionForOrigin:initiatedByFrame:type:decisionHandler:";
  if (!v || !delegateCan(v->uiDelegate, name)) return -1;
  int64_t got = -1;
  withPool([&] {
    got = decide(v->uiDelegate, name, "v@:@@@q@", obj(view), originRecord(origin), frameRecord(true, origin, v->url), type);
  });
  return got;
}

// Only tells the delegate; the view's URL, loading flag and history stay as they were.
void TerminateProcess(uintptr_t view) {
  WebViewObj* v = viewAt(view);
  if (v && delegateCan(v->navigationDelegate, "webViewWebContentProcessDidTerminate:")) {
    callOut<void>(v->navigationDelegate, "webViewWebContentProcessDidTerminate:", "v@:@", obj(view));
  }
}

void ClosePage(uintptr_t view) {
  WebViewObj* v = viewAt(view);
  if (v && delegateCan(v->uiDelegate, "webViewDidClose:")) callOut<void>(v->uiDelegate, "webViewDidClose:", "v@:@", obj(view));
}

uintptr_t StartSchemeTask(uintptr_t view, const SchemeRequest& r) {
  WebViewObj* v = viewAt(view);
  auto* config = v ? stateOf<WebConfigObj>(v->configuration) : nullptr;
  if (!config) return 0;
  // Takes the text before the first colon. A URL without one is used whole as the scheme name, and
  // with no handler of that name the call returns 0.
  std::string scheme = r.url.substr(0, r.url.find(':'));
  id handler = nullptr;
  for (auto& [s, h] : config->schemeHandlers) {
    if (s == scheme) handler = h;
  }
  if (!handler) return 0;
  id t = newSchemeTask(r.url, r.method, r.headers, r.body);
  withPool([&] {
    auto* req = static_cast<URLRequestObj*>(task(t)->request);
    // A streamed body is attached as an input stream next to r.body. The new stream's reference
    // passes to the request without a further retain, and the record gets the stream's read log so
    // the test can follow it.
    if (r.stream) {
      id s = allocInstance(InputStreamObj::klass);
      auto* st = static_cast<InputStreamObj*>(s);
      st->bytes = *r.stream;
      st->failAfter = r.streamFailAfter;
      task(t)->record->stream = st->reads;
      req->stream = s;
    }
    // Registered before the handler is called, because the handler may finish the task inside that
    // call and release the object. From then on the returned number may be no more than a key into
    // this table.
    tasks()[reinterpret_cast<uintptr_t>(t)] = task(t)->record;
    callOut<void>(handler, "webView:startURLSchemeTask:", "v@:@@", obj(view), t);
  });
  return reinterpret_cast<uintptr_t>(t);
}

void StopSchemeTask(uintptr_t view, uintptr_t taskID) {
  auto it = tasks().find(taskID);
  // The record is checked before the task object is touched: after a finish, failure or stop the
  // object may already be freed, so the address must not be used then.
  if (it == tasks().end() || it->second->stopped || it->second->finished || it->second->failure) return;
  WebViewObj* v = viewAt(view);
  auto* config = v ? stateOf<WebConfigObj>(v->configuration) : nullptr;
  id t = obj(taskID);
  withPool([&] {
    std::string url = stringOf(send(send(task(t)->request, "URL"), "absoluteString"));
    id handler = config ? send(reinterpret_cast<id>(config), "urlSchemeHandlerForURLScheme:",
                               string(url.substr(0, url.find(':'))))
                        : nullptr;
    if (handler) callOut<void>(handler, "webView:stopURLSchemeTask:", "v@:@@", obj(view), t);
    it->second->stopped = true;
    endTask(t);
  });
}

SchemeTask Task(uintptr_t taskID) {
  auto it = tasks().find(taskID);
  // Returns a copy, so a test has to ask again to see later progress. An unknown number gives an
  // empty record.
  return it == tasks().end() ? SchemeTask{} : *it->second;
}

}  // namespace standin::web

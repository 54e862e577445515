// WKWebView and its configuration: preferences, the user content
// controller with its handlers and scripts, scheme handlers, history, zoom,
// user agent, the inspector, evaluation through the test's evaluator,
// snapshots of the test's image and printing.
#include <cstdio>
#include <mutex>

#include "standin/appkit/appkit.h"
#include "standin/appkit/images.h"
#include "standin/foundation/foundation.h"
#include "standin/objc/blocks.h"
#include "standin/objc/objects.h"
#include "standin/webkit/webkit.h"

namespace standin {

// These class pointers start out null and are filled when declareWebKit registers the classes.
// Code here that allocates through them, such as configInit, must run after it.
Class WebConfigObj::klass = nullptr;
Class PreferencesObj::klass = nullptr;
Class ContentControllerObj::klass = nullptr;
Class UserScriptObj::klass = nullptr;
Class WebViewObj::klass = nullptr;
Class ContentWorldObj::klass = nullptr;

// printOperation passes this result on unchanged, so whatever ownership it returns is what the
// caller of printOperationWithPrintInfo: gets.
id newPrintOperation(id webView, id printInfo);

// Gives back the one reference held per field and per scheme handler, whether configInit, a setter
// or copyConfig took it. A new retained field needs its release here too.
WebConfigObj::~WebConfigObj() {
  releaseObj(preferences);
  releaseObj(contentController);
  for (auto& [_, h] : schemeHandlers) releaseObj(h);
}

// Balances the retains of addHandlerIn and addUserScript, one for each entry still listed; removed
// entries were released on removal.
ContentControllerObj::~ContentControllerObj() {
  for (handler& h : handlers) releaseObj(h.object);
  for (id s : scripts) releaseObj(s);
}

// Null and the page's world both come out as "", so a handler added without a world and one added
// in pageWorld share the same key and count as duplicates of each other.
std::string worldName(id world) {
  auto* w = stateOf<ContentWorldObj>(world);
  return w ? w->name : "";
}

// WebKit keeps one world per name for the life of the process.
id contentWorldNamed(const std::string& name) {
  // The map is allocated and never deleted, so no destructor at process exit can pull the worlds
  // away from code still running.
  static std::map<std::string, id>* const worlds = new std::map<std::string, id>;
  // operator[] inserts a null entry on the first request for a name, and that null tells the next
  // line to make the world. The reference writes the new object straight into the map, so later
  // calls return the same pointer.
  id& w = (*worlds)[name];
  if (!w) {
    // Being immortal, a world can be handed out without a retain and compared by pointer.
    w = makeImmortal(allocInstance(ContentWorldObj::klass));
    static_cast<ContentWorldObj*>(w)->name = name;
  }
  return w;
}

// The page is retired first, while the configuration and the other fields are still intact. The
// two delegates are not released, because their setters take no reference.
WebViewObj::~WebViewObj() {
  retireRealPage(this);
  releaseObj(configuration);
  releaseObj(inspector);
  releaseObj(underPageColor);
}

// Returned by reference so that a caller can install a function by assignment. It is shared by all
// web views, and it is empty until set and again after a world reset.
web::Evaluator& evaluator() {
  static web::Evaluator e;
  return e;
}

namespace {

// Each web view gets one of these in initWebView. A retain of the view from here would form a
// cycle in which neither object could go.
struct InspectorObj : Object {
  bool visible = false;
  id view = nullptr;  // not retained: the view owns its inspector
  static Class klass;
};
Class InspectorObj::klass = nullptr;

// ---- WKWebViewConfiguration
WebConfigObj* config(id self) { return static_cast<WebConfigObj*>(self); }
// Both objects come from alloc and init with one reference, which the fields keep without a
// further retain and the destructor gives back.
id configInit(id self, SEL) {
  config(self)->preferences = send(send(reinterpret_cast<id>(PreferencesObj::klass), "alloc"), "init");
  config(self)->contentController = send(send(reinterpret_cast<id>(ContentControllerObj::klass), "alloc"), "init");
  return self;
}
id configPreferences(id self, SEL) { return config(self)->preferences; }
id configController(id self, SEL) { return config(self)->contentController; }
void setConfigController(id self, SEL, id c) {
  // The new controller is retained before the old one is released, so setting the controller
  // already held cannot free it in between.
  retainObj(c);
  releaseObj(config(self)->contentController);
  config(self)->contentController = c;
}
// The first handler of a scheme stays: a second one is traced and dropped without being retained.
// Names are compared exactly, with no folding of case.
void setSchemeHandler(id self, SEL, id handler, id scheme) {
  std::string name = stringOf(scheme);
  for (auto& [s, h] : config(self)->schemeHandlers) {
    // WebKit raises for a scheme that already has a handler.
    if (s == name) {
      trace("misuse: second handler for scheme " + name);
      return;
    }
  }
  config(self)->schemeHandlers.push_back({name, retainObj(handler)});
}
// The handler is returned without a retain, so it is borrowed from the configuration. A scheme
// without a handler gives nil.
id schemeHandlerFor(id self, SEL, id scheme) {
  for (auto& [s, h] : config(self)->schemeHandlers) {
    if (s == stringOf(scheme)) return h;
  }
  return nullptr;
}
// A copy shares the preferences and content controller, as WebKit's shallow copy does.
id copyConfig(id self, SEL, void*) {
  // Allocated without init, because configInit would create a new preferences object and
  // controller that the next two lines would overwrite and leak.
  id o = allocInstance(self->isa);
  config(o)->preferences = retainObj(config(self)->preferences);
  config(o)->contentController = retainObj(config(self)->contentController);
  // The list itself is duplicated, so a scheme handler set later on the original or the copy does
  // not show in the other. A message handler added to the shared controller shows in both.
  for (auto& [s, h] : config(self)->schemeHandlers) config(o)->schemeHandlers.push_back({s, retainObj(h)});
  return o;
}

// ---- WKPreferences
void setElementFullscreen(id self, SEL, bool on) { static_cast<PreferencesObj*>(self)->elementFullscreen = on; }
bool printBackgrounds(id self, SEL) { return static_cast<PreferencesObj*>(self)->printBackgrounds; }
void setPrintBackgrounds(id self, SEL, bool on) { static_cast<PreferencesObj*>(self)->printBackgrounds = on; }

// ---- WKUserContentController: handlers by name within each world
ContentControllerObj* ucc(id self) { return static_cast<ContentControllerObj*>(self); }
// The key is name plus world: "log" may be registered once in the page's world and once in a world
// "app", but a second "log" in either is traced and ignored.
void addHandlerIn(id self, SEL, id handler, id world, id name) {
  std::string n = stringOf(name), w = worldName(world);
  for (const ContentControllerObj::handler& h : ucc(self)->handlers) {
    if (h.name == n && h.world == w) {
      trace("misuse: second script message handler " + n);
      return;
    }
  }
  ucc(self)->handlers.push_back({n, w, retainObj(handler)});
  // Pages are told after the handler is in the list, so a lookup by name already finds it if a
  // message arrives. They get only the name and world, not the object.
  for (engine::Page* p : ucc(self)->pages) p->addMessageHandler(n, w);
}
void addHandler(id self, SEL, id handler, id name) { addHandlerIn(self, nullptr, handler, nullptr, name); }
// Takes the same name and world pair that addHandlerIn stored. A pair that is not registered is
// silently ignored.
void removeHandlerIn(id self, SEL, id name, id world) {
  std::string n = stringOf(name), w = worldName(world);
  auto& hs = ucc(self)->handlers;
  for (auto it = hs.begin(); it != hs.end(); ++it) {
    if (it->name == n && it->world == w) {
      // Pages stop listening before the handler loses its reference, which may be the last one.
      for (engine::Page* p : ucc(self)->pages) p->removeMessageHandler(n, w);
      releaseObj(it->object);
      // Erasing invalidates the iterator, so the loop must end here. Nothing is missed, as
      // addHandlerIn admits a pair only once.
      hs.erase(it);
      return;
    }
  }
}
void removeHandler(id self, SEL, id name) { removeHandlerIn(self, nullptr, name, nullptr); }
// Scripts are not checked for duplicates: adding the same one twice lists it twice, and each
// listing holds its own reference.
void addUserScript(id self, SEL, id script) {
  ucc(self)->scripts.push_back(retainObj(script));
  auto* s = static_cast<UserScriptObj*>(script);
  for (engine::Page* p : ucc(self)->pages) {
    // Each page gets the script's values, not the object. Injection time 1 is WebKit's document
    // end, so 1 passes true and 0, document start, passes false.
    p->addUserScript({s->source, s->injectionTime == 1, s->mainFrameOnly, s->world});
  }
}
// Clears the scripts of every world at once and leaves the message handlers registered.
void removeAllUserScripts(id self, SEL) {
  for (id s : ucc(self)->scripts) releaseObj(s);
  ucc(self)->scripts.clear();
  for (engine::Page* p : ucc(self)->pages) p->removeUserScripts();
}

// ---- WKUserScript
id initUserScriptIn(id self, SEL, id source, int64_t injection, bool mainFrameOnly, id world) {
  auto* s = static_cast<UserScriptObj*>(self);
  s->source = stringOf(source);
  s->injectionTime = injection;
  s->mainFrameOnly = mainFrameOnly;
  // The world is kept as its name rather than as an object, so there is nothing to release; nil
  // gives "", the page's world.
  s->world = worldName(world);
  return self;
}
id initUserScript(id self, SEL, id source, int64_t injection, bool mainFrameOnly) {
  return initUserScriptIn(self, nullptr, source, injection, mainFrameOnly, nullptr);
}

// ---- WKWebView
WebViewObj* view(id self) { return static_cast<WebViewObj*>(self); }

id initWebView(id self, SEL, RectD frame, id configuration) {
  // NSView's initializer sets up the view part first, since adding a tracking area below already
  // needs a working view.
  sendSel<id>(self, sel("initWithFrame:"), frame);
  // The configuration is retained, not copied, so changes made to that same object later are
  // visible through the view.
  view(self)->configuration = retainObj(configuration);
  view(self)->inspector = allocInstance(InspectorObj::klass);
  static_cast<InspectorObj*>(view(self)->inspector)->view = self;
  // As WebKit does: the page hears the pointer wherever the view shows.
  constexpr uint64_t kEnteredExited = 1, kMoved = 2, kCursor = 4, kAlways = 0x80, kVisibleRect = 0x200;
  // The options add up to 0x287. With the visible-rect option AppKit follows the view's visible
  // part and ignores the given rectangle, which is why an empty one will do. The owner is the view
  // itself, so the events arrive at pagePointer.
  id area = send(send(reinterpret_cast<id>(classNamed("NSTrackingArea")), "alloc"),
                 "initWithRect:options:owner:userInfo:", RectD{}, kEnteredExited | kMoved | kCursor | kAlways | kVisibleRect,
                 self, static_cast<id>(nullptr));
  send<void>(self, "addTrackingArea:", area);
  // Gives up the reference from alloc, leaving the view's list of tracking areas to hold the
  // object.
  releaseObj(area);
  // Comes last, so that starting the page finds the configuration and inspector in place.
  startRealPage(self);
  return self;
}
id webConfiguration(id self, SEL) { return view(self)->configuration; }
// Only the pointer is stored, so the delegate must outlive the view or be replaced before it goes.
// The same holds for the UI delegate.
void setNavigationDelegate(id self, SEL, id d) { view(self)->navigationDelegate = d; }
id navigationDelegate(id self, SEL) { return view(self)->navigationDelegate; }
void setUIDelegate(id self, SEL, id d) { view(self)->uiDelegate = d; }
id uiDelegate(id self, SEL) { return view(self)->uiDelegate; }

void ask(id self, const std::string& what, std::optional<std::string> url, int64_t type = 5,
         std::optional<size_t> at = std::nullopt) {
  // The request is recorded even when it has no URL to go to. In that case an earlier pending
  // navigation stays as it was; otherwise URL, type and history index are replaced together, so an
  // index left by a back step cannot stick to a later load.
  view(self)->asked.push_back(what);
  if (url) {
    view(self)->pending = url;
    view(self)->pendingType = type;
    view(self)->pendingAt = at;
  }
}
// On the real engine every load, step and question goes to the page; the
// record of what the program asked is kept on both engines.
id loadRequest(id self, SEL, id request) {
  // Sent as messages, so the URL text comes from the request's own getters.
  std::string url = stringOf(send(send(request, "URL"), "absoluteString"));
  ask(self, "load " + url, url);
  if (engine::Page* p = view(self)->page.get()) p->loadURL(url);
  return nullptr;
}
id loadHTML(id self, SEL, id html, id base) {
  // Without a base URL the record reads "html <nil> ...", the pending navigation goes to
  // about:blank, and a real page is given an empty base.
  std::string b = base ? stringOf(send(base, "absoluteString")) : "<nil>";
  ask(self, "html " + b + " " + stringOf(html), base ? b : "about:blank");
  if (engine::Page* p = view(self)->page.get()) p->loadHTML(stringOf(html), base ? b : "");
  return nullptr;
}
// The record names both URLs, but only the file becomes the pending navigation; the read access
// URL matters to a real page alone.
id loadFile(id self, SEL, id file, id readAccess) {
  std::string f = stringOf(send(file, "absoluteString"));
  std::string r = stringOf(send(readAccess, "absoluteString"));
  ask(self, "file " + f + " " + r, f);
  if (engine::Page* p = view(self)->page.get()) p->loadFile(f, r);
  return nullptr;
}
id reload(id self, SEL) {
  // Goes to the URL the view holds now with navigation type 3. No history index is passed, so ask
  // clears any pending one.
  ask(self, "reload", view(self)->url, 3);
  if (engine::Page* p = view(self)->page.get()) p->reload(false);
  return nullptr;
}
id reloadFromOrigin(id self, SEL) {
  // Recorded under its own word, though the pending navigation is the same as for reload. A real
  // page learns the difference from the argument true.
  ask(self, "reloadFromOrigin", view(self)->url, 3);
  if (engine::Page* p = view(self)->page.get()) p->reload(true);
  return nullptr;
}
void stopLoading(id self, SEL) {
  view(self)->asked.push_back("stop");
  // Cleared at once for views without a real page; with one, isLoading asks the page instead.
  view(self)->loading = false;
  if (engine::Page* p = view(self)->page.get()) p->stop();
}
id goBack(id self, SEL) {
  WebViewObj* v = view(self);
  // With history a, b, c and at 3, the current entry is c, the target is history[1], which is b,
  // and at becomes 2 on landing. With at 0 or 1 there is no target; at - 1 wraps around for 0, but
  // ask ignores the index when there is no URL.
  ask(self, "back", v->at >= 2 ? std::optional(v->history[v->at - 2]) : std::nullopt, 2, v->at - 1);
  if (engine::Page* p = v->page.get()) p->goBack();
  return nullptr;
}
id goForward(id self, SEL) {
  WebViewObj* v = view(self);
  // With history a, b, c and at 2, the current entry is b, the target is history[2], which is c,
  // and at becomes 3 on landing. At the newest entry at equals the size, so only the request is
  // recorded.
  ask(self, "forward", v->at < v->history.size() ? std::optional(v->history[v->at]) : std::nullopt, 2, v->at + 1);
  if (engine::Page* p = v->page.get()) p->goForward();
  return nullptr;
}
bool canGoBack(id self, SEL) {
  if (engine::Page* p = view(self)->page.get()) return p->canGoBack();
  // at is one past the current entry, so 1 means the first entry is showing and 2 is the least
  // that leaves one behind it.
  return view(self)->at >= 2;
}
bool canGoForward(id self, SEL) {
  if (engine::Page* p = view(self)->page.get()) return p->canGoForward();
  return view(self)->at < view(self)->history.size();
}
bool isLoading(id self, SEL) {
  if (engine::Page* p = view(self)->page.get()) return p->isLoading();
  return view(self)->loading;
}
id webURL(id self, SEL) {
  // A real page answers for itself, even with an empty URL; the view's own field counts only
  // without one.
  std::string url = view(self)->page ? view(self)->page->url() : view(self)->url;
  // No URL yet is reported as nil rather than as an NSURL of empty text.
  if (url.empty()) return nullptr;
  return send(reinterpret_cast<id>(classNamed("NSURL")), "URLWithString:", string(url));
}
id webTitle(id self, SEL) { return string(view(self)->title); }
void setPageZoom(id self, SEL, double z) {
  // Kept on the view too, so pageZoom answers the same way with or without a real page.
  view(self)->pageZoom = z;
  if (engine::Page* p = view(self)->page.get()) p->setZoom(z);
}
double pageZoom(id self, SEL) { return view(self)->pageZoom; }
void setCustomUserAgent(id self, SEL, id ua) {
  view(self)->customUserAgent = stringOf(ua);
  if (engine::Page* p = view(self)->page.get()) p->setUserAgent(view(self)->customUserAgent);
}
id customUserAgent(id self, SEL) { return string(view(self)->customUserAgent); }
id privateUserAgent(id self, SEL) {
  if (engine::Page* p = view(self)->page.get()) {
    // The engine's own string is given only while no custom user agent is set; in all other cases
    // the answer is the fixed default.
    if (view(self)->customUserAgent.empty()) return string(p->userAgent());
  }
  return string(web::kDefaultUserAgent);
}
id privateInspector(id self, SEL) { return view(self)->inspector; }
void setInspectable(id self, SEL, bool on) { view(self)->inspectable = on; }
void setUnderPageColor(id self, SEL, id c) {
  // Retain before release, so that setting the same color again cannot free it.
  retainObj(c);
  releaseObj(view(self)->underPageColor);
  view(self)->underPageColor = c;
}

id errorWith(const std::string& domain, int64_t code, std::vector<std::pair<id, id>> info) {
  // newDictionary returns an owned reference, so it is handed to the autorelease pool; callers
  // therefore need a pool around them.
  id dict = autoreleaseObj(newDictionary(info));
  return send(reinterpret_cast<id>(classNamed("NSError")), "errorWithDomain:code:userInfo:", string(domain), code,
              dict);
}

// Completions run later on the main thread, as WebKit's do.
void later(id handler, std::function<void(id)> fn) {
  if (!handler) return;
  // The caller's block may still live on its stack, which is gone by the time the action runs. The
  // copy keeps it alive until the matching release below.
  id block = static_cast<id>(_Block_copy(handler));
  systemAction([block, fn = std::move(fn)] {
    // The handler's arguments are autoreleased objects made inside fn, and this pool frees them as
    // soon as the handler returns.
    withPool([&] { fn(block); });
    _Block_release(block);
  });
}

// The script is evaluated at once, during the call; only the completion is delayed. The evaluator
// sees the script but not its world, which goes into the record alone. Without an evaluator the
// result is empty and the handler gets nil for both value and error.
web::Result evaluate(id self, const std::string& script, const std::string& world = "") {
  view(self)->evaluated.emplace_back(world, script);
  return evaluator() ? evaluator()(script) : web::Result{};
}

// The description is a fixed sentence; the exception's own message is found only under
// WKJavaScriptExceptionMessage.
id exceptionError(const std::string& message) {
  return errorWith("WKErrorDomain", 4,
                   {{string("WKJavaScriptExceptionMessage"), string(message)},
                    {string("NSLocalizedDescription"), string("A JavaScript exception occurred")}});
}

// A real page's answer: its value, or an error carrying the exception's
// message; none is waited for without a handler.
std::function<void(engine::Value, std::optional<std::string>)> answerLater(id handler) {
  // An empty function tells the page that nobody waits for the answer.
  if (!handler) return nullptr;
  id block = static_cast<id>(_Block_copy(handler));
  // The block is captured as a bare pointer with one reference, which the call releases. The
  // function must therefore run exactly once: a second call would use a released block, and none
  // would leak it. Copies of the function share that one reference.
  return [block](engine::Value v, std::optional<std::string> error) {
    withPool([&] {
      id value = valueObject(v);
      // An error takes precedence: the handler then gets nil as its value.
      invokeBlock<void, id, id>(block, error ? nullptr : value, error ? exceptionError(*error) : nullptr);
    });
    _Block_release(block);
  };
}

void evaluateIn(id self, const std::string& script, const std::string& world, id handler) {
  // A real page evaluates by itself, and nothing is added to the evaluated record on this path.
  if (engine::Page* p = view(self)->page.get()) {
    p->evaluate(script, world, answerLater(handler));
    return;
  }
  web::Result r = evaluate(self, script, world);
  // The result is captured by value, since the local is gone when the completion runs.
  later(handler, [r](id block) {
    id value = r.value ? string(*r.value) : nullptr;
    id error = r.exception ? exceptionError(*r.exception) : nullptr;
    invokeBlock<void, id, id>(block, r.exception ? nullptr : value, error);
  });
}

void evaluateJavaScript(id self, SEL, id script, id handler) { evaluateIn(self, stringOf(script), "", handler); }

// In the main frame only: a frame of the page's is not emulated.
void evaluateJavaScriptIn(id self, SEL, id script, id frame, id world, id handler) {
  // The frame is only traced; the script still runs, in the main frame.
  if (frame) trace("evaluateJavaScript in a frame other than the main frame");
  evaluateIn(self, stringOf(script), worldName(world), handler);
}

void callAsyncJavaScript(id self, SEL, id body, id arguments, id frame, id world, id handler) {
  // These arguments are traced and then dropped: the body runs in the page's world without them.
  if (arguments || frame || worldName(world) != "") {
    trace("callAsyncJavaScript with arguments, a frame or a world other than the page's");
  }
  if (engine::Page* p = view(self)->page.get()) {
    p->callAsync(stringOf(body), answerLater(handler));
    return;
  }
  // Without a real page the body goes to the same evaluator as a plain script and is recorded
  // under the page's world.
  web::Result r = evaluate(self, stringOf(body));
  later(handler, [r](id block) {
    id value = r.value ? string(*r.value) : nullptr;
    id error = r.exception ? exceptionError(*r.exception) : nullptr;
    invokeBlock<void, id, id>(block, r.exception ? nullptr : value, error);
  });
}

id snapshotImage(int width, int height, std::vector<uint8_t> rgba) {
  id image = allocInstance(ImageObj::klass);
  auto* img = static_cast<ImageObj*>(image);
  img->pixels = Pixels{width, height, std::move(rgba), "png"};
  // The size in points equals the pixel count, so an 800 by 600 picture measures 800 by 600
  // points, a scale of 1.
  img->size = SizeD{double(width), double(height)};
  return autoreleaseObj(image);
}

// The snapshot configuration is ignored; the whole picture is delivered as it comes.
void takeSnapshot(id self, SEL, id, id handler) {
  if (engine::Page* p = view(self)->page.get()) {
    // Without a handler the page is still asked for the picture, and the callback then drops it.
    id block = handler ? static_cast<id>(_Block_copy(handler)) : nullptr;
    p->snapshot([block](engine::Picture pic, std::string error) {
      if (!block) return;
      withPool([&] {
        if (!error.empty()) {
          invokeBlock<void, id, id>(block, nullptr,
                                    errorWith("WKErrorDomain", 1, {{string("NSLocalizedDescription"), string(error)}}));
        } else {
          invokeBlock<void, id, id>(block, snapshotImage(pic.width, pic.height, std::move(pic.rgba)), nullptr);
        }
      });
      // Balances the copy above, so the page must call back exactly once.
      _Block_release(block);
    });
    return;
  }
  // A copy taken now, so an image set before the completion runs does not change this answer.
  web::Snapshot s = view(self)->snapshot;
  // Until a snapshot has been provided, the request fails with this error instead of delivering an
  // empty image.
  if (!view(self)->hasSnapshot) s.error = "The snapshot could not be taken";
  later(handler, [s](id block) {
    if (!s.error.empty()) {
      invokeBlock<void, id, id>(block, nullptr,
                                errorWith("WKErrorDomain", 1, {{string("NSLocalizedDescription"), string(s.error)}}));
      return;
    }
    invokeBlock<void, id, id>(block, snapshotImage(s.width, s.height, s.rgba), nullptr);
  });
}

id printOperation(id self, SEL, id printInfo) { return newPrintOperation(self, printInfo); }
// The page hears the pointer: "<selector> <x>,<y>" in window coordinates.
void pagePointer(id self, SEL cmd, id event) {
  // One function serves seven selectors and tells them apart by cmd: a press at 12.5, 40 is
  // recorded as "mouseDown: 12.5,40". A null event is recorded at 0,0. %g keeps six significant
  // digits, so 1234.5678 becomes 1234.57.
  auto* e = static_cast<EventObj*>(event);
  char at[64];
  std::snprintf(at, sizeof at, " %g,%g", e ? e->location.x : 0, e ? e->location.y : 0);
  view(self)->pointer.push_back(selName(cmd) + std::string(at));
}
// A page takes every drop it is offered, and the keyboard.
bool acceptDrop(id self, SEL, id info) {
  // The drop is reported as taken whether or not a real page is there to receive it.
  dropOnRealPage(self, info);
  return true;
}
bool acceptsFirstResponder(id, SEL) { return true; }
// Files dragged over a page are copied into it.
uint64_t dragCopies(id, SEL, id) { return 1; }
// AppKit goes on to performDragOperation: only if this answers true.
bool prepareDrop(id, SEL, id) { return true; }

// ---- _WKInspector and WKContentWorld
engine::Page* inspected(id self) {
  auto* i = static_cast<InspectorObj*>(self);
  // Null when the view has no real page; the inspector then relies on its visible flag alone.
  return i->view ? view(i->view)->page.get() : nullptr;
}
void inspectorShow(id self, SEL) {
  static_cast<InspectorObj*>(self)->visible = true;
  if (engine::Page* p = inspected(self)) p->setInspector(true);
}
void inspectorClose(id self, SEL) {
  static_cast<InspectorObj*>(self)->visible = false;
  if (engine::Page* p = inspected(self)) p->setInspector(false);
}
bool inspectorVisible(id self, SEL) {
  // The page's answer wins over the flag, which follows nothing but the show and close messages.
  if (engine::Page* p = inspected(self)) return p->inspectorShown();
  return static_cast<InspectorObj*>(self)->visible;
}
id pageWorld(id, SEL) { return contentWorldNamed(""); }
id worldWithName(id, SEL, id name) {
  std::string n = stringOf(name);
  // An empty name is no world of the application's.
  if (n.empty()) return nullptr;
  return contentWorldNamed(n);
}
id contentWorldName(id self, SEL) {
  const std::string& n = static_cast<ContentWorldObj*>(self)->name;
  // The page's world is stored under an empty name, and its name is reported as nil.
  return n.empty() ? nullptr : string(n);
}

// ---- NSImage's TIFF form, which turns a snapshot into a bitmap
id imageTIFF(id self, SEL) {
  const Pixels& px = static_cast<ImageObj*>(self)->pixels;
  // An image without pixels has no TIFF form and gives nil.
  if (px.w <= 0 || px.h <= 0) return nullptr;
  std::vector<uint8_t> bytes = tiffOfRGBA(px.w, px.h, px.rgba);
  // NSData copies the bytes, which it must, because the vector ends with this function.
  return send(reinterpret_cast<id>(DataObj::klass), "dataWithBytes:length:", static_cast<const void*>(bytes.data()),
              static_cast<uint64_t>(bytes.size()));
}

}  // namespace

// Registers each class with the C++ type that holds its state and ties selectors to the functions
// above. A function's parameters after self and the selector must match the arguments callers
// send, in order and type.
void declareWebKit() {
  declare<WebConfigObj>("WKWebViewConfiguration", "NSObject", Framework::WebKit)
      .method<&configInit>("init")
      .method<&configPreferences>("preferences")
      .method<&configController>("userContentController")
      .method<&setConfigController>("setUserContentController:")
      .method<&setSchemeHandler>("setURLSchemeHandler:forURLScheme:")
      .method<&schemeHandlerFor>("urlSchemeHandlerForURLScheme:")
      .method<&copyConfig>("copyWithZone:");
  declare<PreferencesObj>("WKPreferences", "NSObject", Framework::WebKit)
      .method<&setElementFullscreen>("setElementFullscreenEnabled:")
      .method<&printBackgrounds>("shouldPrintBackgrounds")
      .method<&setPrintBackgrounds>("setShouldPrintBackgrounds:");
  declare<ContentControllerObj>("WKUserContentController", "NSObject", Framework::WebKit)
      .method<&addHandler>("addScriptMessageHandler:name:")
      .method<&addHandlerIn>("addScriptMessageHandler:contentWorld:name:")
      .method<&removeHandler>("removeScriptMessageHandlerForName:")
      .method<&removeHandlerIn>("removeScriptMessageHandlerForName:contentWorld:")
      .method<&addUserScript>("addUserScript:")
      .method<&removeAllUserScripts>("removeAllUserScripts");
  declare<UserScriptObj>("WKUserScript", "NSObject", Framework::WebKit)
      .method<&initUserScript>("initWithSource:injectionTime:forMainFrameOnly:")
      .method<&initUserScriptIn>("initWithSource:injectionTime:forMainFrameOnly:inContentWorld:");
  // Derives from NSView, matching WebViewObj's base ViewObj, so initWebView can pass the frame on
  // to initWithFrame:.
  declare<WebViewObj>("WKWebView", "NSView", Framework::WebKit)
      .method<&initWebView>("initWithFrame:configuration:")
      .method<&webConfiguration>("configuration")
      .method<&setNavigationDelegate>("setNavigationDelegate:")
      .method<&navigationDelegate>("navigationDelegate")
      .method<&setUIDelegate>("setUIDelegate:")
      .method<&uiDelegate>("UIDelegate")
      .method<&loadRequest>("loadRequest:")
      .method<&loadHTML>("loadHTMLString:baseURL:")
      .method<&loadFile>("loadFileURL:allowingReadAccessToURL:")
      .method<&reload>("reload")
      .method<&reloadFromOrigin>("reloadFromOrigin")
      .method<&stopLoading>("stopLoading")
      .method<&goBack>("goBack")
      .method<&goForward>("goForward")
      .method<&canGoBack>("canGoBack")
      .method<&canGoForward>("canGoForward")
      .method<&isLoading>("isLoading")
      .method<&webURL>("URL")
      .method<&webTitle>("title")
      .method<&setPageZoom>("setPageZoom:")
      .method<&pageZoom>("pageZoom")
      .method<&setCustomUserAgent>("setCustomUserAgent:")
      .method<&customUserAgent>("customUserAgent")
      .method<&privateUserAgent>("_userAgent")
      .method<&privateInspector>("_inspector")
      .method<&setInspectable>("setInspectable:")
      .method<&setUnderPageColor>("setUnderPageBackgroundColor:")
      .method<&evaluateJavaScript>("evaluateJavaScript:completionHandler:")
      .method<&evaluateJavaScriptIn>("evaluateJavaScript:inFrame:inContentWorld:completionHandler:")
      .method<&callAsyncJavaScript>("callAsyncJavaScript:arguments:inFrame:inContentWorld:completionHandler:")
      .method<&takeSnapshot>("takeSnapshotWithConfiguration:completionHandler:")
      .method<&printOperation>("printOperationWithPrintInfo:")
      .method<&acceptDrop>("performDragOperation:")
      .method<&dragCopies>("draggingEntered:")
      .method<&dragCopies>("draggingUpdated:")
      .method<&prepareDrop>("prepareForDragOperation:")
      .method<&acceptsFirstResponder>("acceptsFirstResponder")
      .method<&pagePointer>("mouseDown:")
      .method<&pagePointer>("rightMouseDown:")
      .method<&pagePointer>("otherMouseDown:")
      .method<&pagePointer>("mouseMoved:")
      .method<&pagePointer>("mouseEntered:")
      .method<&pagePointer>("mouseExited:")
      .method<&pagePointer>("cursorUpdate:");
  // Has no initializer of its own: instances come from initWebView, which allocates them and sets
  // their view.
  declare<InspectorObj>("_WKInspector", "NSObject", Framework::WebKit)
      .method<&inspectorShow>("show")
      .method<&inspectorClose>("close")
      .method<&inspectorVisible>("isVisible");
  declare<ContentWorldObj>("WKContentWorld", "NSObject", Framework::WebKit)
      .classMethod<&pageWorld>("pageWorld")
      .classMethod<&worldWithName>("worldWithName:")
      .method<&contentWorldName>("name");
  // Adds a method to a class that is declared elsewhere, so the image class must already be
  // registered when this runs.
  ClassBuilder(ImageObj::klass).anyThread<&imageTIFF>("TIFFRepresentation");
  // Drops the evaluator on each reset, so that one test's function does not answer scripts in the
  // next.
  onWorldReset([] { evaluator() = nullptr; });
}

}  // namespace standin

// The stand-in's module inside WebKitGTK's web process. WebKitGTK's user
// content belongs to a family of views: a view that a page opens with
// window.open shares its opener's scripts and message handlers, and a
// message reaches the application's process without the view or the frame
// that posted it. Here, where pages and frames are known, each document
// learns which view it belongs to before any of its scripts run, and each
// message handler is a function bound to its frame and its document, which
// page script cannot forge.
#include <webkit2/webkit-web-extension.h>

#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "standin/webkitgtk/webprocess/outbox.h"
#include "standin/webkitgtk/webprocess/protocol.h"

namespace {

using namespace standin::engine::webprocess;

// A frame and its page, held weakly: a function that a page keeps after its
// frame has gone does nothing. A handler's post function also holds the
// outbox of its document's posts to that handler.
//
// A frame outlives its documents, and a function made for one document can
// be kept and called by another page long after the frame has moved on (a
// page that once shared the document's origin, through a window it can still
// reach). Such a call must not speak for whatever the frame shows now: each
// function works only while the frame still shows the document of the world
// the function was made in (current below).
struct navigationWords;

struct frameRef {
  GWeakRef page;
  GWeakRef frame;
  std::shared_ptr<Outbox> outbox;
  WebKitScriptWorld* postWorld = nullptr;  // a post function's world; null the page's
  std::shared_ptr<navigationWords> words;  // of the navigation watcher's note function
};

frameRef* newFrameRef(WebKitWebPage* page, WebKitFrame* frame) {
  auto* f = new frameRef{};
  g_weak_ref_init(&f->page, page);
  g_weak_ref_init(&f->frame, frame);
  return f;
}

void freeFrameRef(gpointer data) {
  auto* f = static_cast<frameRef*>(data);
  g_weak_ref_clear(&f->page);
  g_weak_ref_clear(&f->frame);
  delete f;
}

// Runs fn with the frame and its page, when both still exist.
template <typename Fn>
void withFrame(frameRef* f, Fn fn) {
  auto* page = static_cast<WebKitWebPage*>(g_weak_ref_get(&f->page));
  auto* frame = static_cast<WebKitFrame*>(g_weak_ref_get(&f->frame));
  if (page && frame) fn(page, frame);
  if (page) g_object_unref(page);
  if (frame) g_object_unref(frame);
}

// The stand-in's world, made once when the module starts.
WebKitScriptWorld* standinWorld = nullptr;

// The content world of that name, made on first use and kept as long as the
// process; null for "", the page's own.
WebKitScriptWorld* contentWorld(const std::string& name) {
  if (name.empty()) return nullptr;
  static std::map<std::string, WebKitScriptWorld*> worlds;
  WebKitScriptWorld*& w = worlds[name];
  if (!w) w = webkit_script_world_new_with_name((kContentWorldPrefix + name).c_str());
  return w;
}

// The name a script gave as a world's, "" when it gave none.
std::string worldArgument(JSCValue* world) {
  if (!jsc_value_is_string(world)) return "";
  char* text = jsc_value_to_string(world);
  std::string name = text;
  g_free(text);
  return name;
}

// The frame's JavaScript context in the world (null the page's); a new reference.
JSCContext* contextIn(WebKitFrame* frame, WebKitScriptWorld* world) {
  return world ? webkit_frame_get_js_context_for_script_world(frame, world) : webkit_frame_get_js_context(frame);
}

// Whether the frame still shows the document in whose stand-in world arg
// was handed over.
bool current(JSCValue* arg, WebKitFrame* frame) { return frameShows(frame, arg, standinWorld); }

// A post goes on its way only while the frame shows the document that made
// the function; one that finds too much of its document's waiting fails in
// the page.
void postMessage(JSCValue* body, frameRef* p) {
  withFrame(p, [&](WebKitWebPage*, WebKitFrame* frame) {
    if (!frameShows(frame, body, p->postWorld)) return;
    if (!queuePost(p->outbox, body)) {
      jsc_context_throw(jsc_value_get_context(body), "too many messages of this page are waiting for the application");
    }
  });
}

// Runs fn with the frame's page and its context in the world, when both still exist.
template <typename Fn>
void inWorld(frameRef* f, WebKitScriptWorld* world, Fn fn) {
  withFrame(f, [&](WebKitWebPage* page, WebKitFrame* frame) {
    JSCContext* js = contextIn(frame, world);
    fn(page, frame, js);
    g_object_unref(js);
  });
}

// A user script in its content world, with a user script's reach: global
// declarations, no content security policy of the page, and an exception
// that goes nowhere.
void run(JSCValue* source, JSCValue* world, frameRef* f) {
  if (!jsc_value_is_string(source)) return;
  char* text = jsc_value_to_string(source);
  inWorld(f, contentWorld(worldArgument(world)), [text, source](WebKitWebPage*, WebKitFrame* frame, JSCContext* js) {
    if (!current(source, frame)) return;
    if (JSCValue* v = jsc_context_evaluate(js, text, -1)) g_object_unref(v);
    jsc_context_clear_exception(js);
  });
  g_free(text);
}

// window.webkit.messageHandlers of a content world, as WebKit makes it for
// the handlers its view registered in that world.
void handlers(JSCValue* names, JSCValue* world, frameRef* f) {
  std::vector<std::string> list;
  if (jsc_value_is_array(names)) {
    JSCValue* length = jsc_value_object_get_property(names, "length");
    int n = jsc_value_to_int32(length);
    g_object_unref(length);
    for (int i = 0; i < n; i++) {
      JSCValue* name = jsc_value_object_get_property_at_index(names, static_cast<guint>(i));
      if (jsc_value_is_string(name)) {
        char* s = jsc_value_to_string(name);
        list.emplace_back(s);
        g_free(s);
      }
      g_object_unref(name);
    }
  }
  std::string worldName = worldArgument(world);
  WebKitScriptWorld* posting = contentWorld(worldName);
  inWorld(f, posting, [&](WebKitWebPage* page, WebKitFrame* frame, JSCContext* js) {
    if (!current(names, frame)) return;
    JSCValue* table = jsc_value_new_object(js, nullptr, nullptr);
    for (const std::string& name : list) {
      JSCValue* handler = jsc_value_new_object(js, nullptr, nullptr);
      frameRef* ref = newFrameRef(page, frame);
      ref->postWorld = posting;
      ref->outbox = newOutbox(page, frame, standinWorld, name, worldName);
      JSCValue* fn = jsc_value_new_function(js, "postMessage", G_CALLBACK(postMessage), ref, freeFrameRef,
                                            G_TYPE_NONE, 1, JSC_TYPE_VALUE);
      setPostFunction(*ref->outbox, fn, posting);
      jsc_value_object_set_property(handler, "postMessage", fn);
      jsc_value_object_set_property(table, name.c_str(), handler);
      g_object_unref(fn);
      g_object_unref(handler);
    }
    JSCValue* webkit = jsc_value_new_object(js, nullptr, nullptr);
    jsc_value_object_set_property(webkit, "messageHandlers", table);
    jsc_context_set_value(js, "webkit", webkit);
    g_object_unref(webkit);
    g_object_unref(table);
  });
}

// A document's words of the navigations it starts: one on its way to the
// view at a time. WebKit asks the view about a navigation to another
// document without waiting for it, so a page that clicks links in a loop
// starts them as fast as its process runs; of those it starts while a word
// is on its way, only the newest is told when the word has been taken (the
// others are superseded by it, and the view asks the application about a
// navigation it has no word of as the main frame's).
struct navigationWords {
  bool onItsWay = false;
  std::optional<std::pair<bool, std::string>> next;
};

void sendWord(WebKitWebPage* page, const std::shared_ptr<navigationWords>& words, bool mainFrame, const char* url);

void wordTaken(GObject* source, GAsyncResult* res, gpointer data) {
  std::unique_ptr<std::shared_ptr<navigationWords>> held(static_cast<std::shared_ptr<navigationWords>*>(data));
  std::shared_ptr<navigationWords> words = *held;
  // An error (the view has gone) ends the wait as well as an answer does.
  if (WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), res, nullptr)) {
    g_object_unref(reply);
  }
  words->onItsWay = false;
  if (!words->next) return;
  std::pair<bool, std::string> next = std::move(*words->next);
  words->next.reset();
  sendWord(WEBKIT_WEB_PAGE(source), words, next.first, next.second.c_str());
}

void sendWord(WebKitWebPage* page, const std::shared_ptr<navigationWords>& words, bool mainFrame, const char* url) {
  words->onItsWay = true;
  GVariant* params = g_variant_new(kNavigateSignature, mainFrame, url);
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(kNavigateMessage, params), nullptr, wordTaken,
                                       new std::shared_ptr<navigationWords>(words));
}

// Tells the view that the frame (the main frame, or one below it) is about to
// navigate to url, before WebKit asks the view about it (protocol.h,
// kNavigateMessage).
void tellNavigation(WebKitWebPage* page, const std::shared_ptr<navigationWords>& words, bool mainFrame,
                    const char* url) {
  size_t size = std::strlen(url);
  if (size > kMaxNavigateURL || !g_utf8_validate(url, static_cast<gssize>(size), nullptr)) return;
  if (words->onItsWay) {
    words->next.emplace(mainFrame, url);
    return;
  }
  sendWord(page, words, mainFrame, url);
}

// The words of moves that a view's documents together have on their way to
// it (protocol.h, kMoveMessage).
size_t& movesOnTheirWay(WebKitWebPage* page) {
  constexpr const char* kKey = "qelo-standin-moves";
  auto* n = static_cast<size_t*>(g_object_get_data(G_OBJECT(page), kKey));
  if (!n) {
    n = new size_t(0);
    g_object_set_data_full(G_OBJECT(page), kKey, n, [](gpointer p) { delete static_cast<size_t*>(p); });
  }
  return *n;
}

void moveTaken(GObject* source, GAsyncResult* res, gpointer) {
  // An error (the view has gone) ends the wait as well as an answer does.
  if (WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), res, nullptr)) {
    g_object_unref(reply);
  }
  movesOnTheirWay(WEBKIT_WEB_PAGE(source))--;
}

// Tells the view that a document of a frame below the main one moves within
// itself to url, unless the view has as many such words on their way as it
// may (protocol.h, kMoveMessage).
void tellMove(WebKitWebPage* page, const char* url) {
  size_t& onTheirWay = movesOnTheirWay(page);
  if (onTheirWay >= kMovesOnTheirWay) return;
  onTheirWay++;
  std::string digest = MoveDigest(url);
  webkit_web_page_send_message_to_view(
      page, webkit_user_message_new(kMoveMessage, g_variant_new(kMoveSignature, digest.c_str())), nullptr, moveTaken,
      nullptr);
}

// A document's word of a navigation it starts: of its own frame ("self"),
// of the main frame ("main"), or of a frame below the main one ("frame"); or
// of its move within itself to a fragment ("moved"), which only a frame
// below the main one tells. A listener of a document the frame no longer
// shows tells nothing.
void navigating(JSCValue* url, JSCValue* whose, frameRef* f) {
  if (!jsc_value_is_string(url) || !jsc_value_is_string(whose)) return;
  char* text = jsc_value_to_string(url);
  char* who = jsc_value_to_string(whose);
  withFrame(f, [&](WebKitWebPage* page, WebKitFrame* frame) {
    if (!current(url, frame)) return;
    if (std::strcmp(who, "moved") == 0) {
      if (!webkit_frame_is_main_frame(frame)) tellMove(page, text);
      return;
    }
    bool self = std::strcmp(who, "self") == 0;
    if (self || std::strcmp(who, "main") == 0 || std::strcmp(who, "frame") == 0) {
      tellNavigation(page, f->words, self ? webkit_frame_is_main_frame(frame) : std::strcmp(who, "main") == 0,
                     text);
    }
  });
  g_free(who);
  g_free(text);
}

// The engine fires a document's navigate event as the document starts a
// navigation of its frame, before the frame loader asks the view to decide
// on it; this world's listeners are added before any of the page's (but
// see kWatchDocument), cannot be reached by them, and an event page script
// makes is not trusted. A step in history fires it only after the question,
// so it is left out. A navigation within the document, which a page can
// make on every turn of a loop, is told as a move when it goes to a fragment
// and a frame below the main one makes it (the view tells the main frame's
// apart by itself), or at its popstate event where the engine fires no
// navigate event; a history entry the page pushes or replaces is never
// asked about. A navigation to a URL outside the fetch schemes (the
// application's own scheme), or one that a document of another origin
// starts, fires no navigate event. So a link followed is seen as its click
// goes by, before the link's own navigation starts, with the frame its
// target names when that is certain; a click whose navigation a page
// listener then prevents is told of all the same, which the view allows for
// (navigations.h); so is a form's submission, as it makes its entries.
//
// The listeners are the window's, added once for each window: a document
// that replaces its frame's first, empty one keeps that one's window,
// listeners and all. The script's value adds them again (kWatchDocument).
constexpr const char* kWatchWindow = R"((function (note) {
  const listeners = [];
  const listen = (target, type, fn, capture) => {
    listeners.push([target, type, fn, capture]);
    target.addEventListener(type, fn, capture);
  };
  // The URL of the last move that a navigate event told, which its popstate
  // event does not tell again.
  let told = null;
  if (typeof navigation === "object" && navigation !== null) {
    listen(navigation, "navigate", (e) => {
      if (!e.isTrusted || e.navigationType === "traverse") return;
      if (!e.destination.sameDocument) {
        note(e.destination.url, "self");
      } else if (e.hashChange) {
        told = e.destination.url;
        note(told, "moved");
      }
    }, false);
  }
  // Every move within a document that happens fires its popstate event, with
  // the document already at its new URL, also where no navigate event was
  // fired: in a frame's first, empty document, one its element's source
  // "about:blank" made, or one of an opaque origin.
  listen(window, "popstate", (e) => {
    if (!e.isTrusted) return;
    const url = location.href;
    if (url !== told) note(url, "moved");
    told = null;
  }, false);
  // Whose navigation a target names, when that is certain. A name is looked
  // for below the document's frame first, then from the main frame down:
  // from the main frame's document it names a frame (or a new window), and
  // from a frame's, a frame unless the main frame has that name.
  const whose = (target) => {
    const t = target.toLowerCase();
    if (t === "" || t === "_self") return "self";
    if (t === "_top") return "main";
    if (t === "_parent") return parent === window ? "self" : parent === top ? "main" : "frame";
    if (t === "_blank") return null;
    if (target === window.name) return "self";
    if (top === window) return "frame";
    try {
      return top.name === target ? "main" : "frame";
    } catch (e) {
      return null;
    }
  };
  listen(window, "click", (e) => {
    if (e.button !== 0 || e.ctrlKey || e.metaKey || e.shiftKey || e.altKey) return;
    const link = e.composedPath().find((n) => n instanceof Element && n.matches("a[href],area[href]"));
    if (!link || link.hasAttribute("download")) return;
    const base = link.ownerDocument.querySelector("base[target]");
    const w = whose(link.getAttribute("target") || (base ? base.getAttribute("target") : ""));
    if (w) note(link.href, w);
  }, true);
  // A form's submission makes its entries just before it navigates: the URL
  // is its action, for "get" with its entries in place of the query.
  let submitter = null;
  listen(window, "submit", (e) => { submitter = e.submitter; }, true);
  listen(window, "formdata", (e) => {
    const form = e.target;
    const by = submitter && submitter.form === form ? submitter : null;
    submitter = null;
    const of = (attribute, property, own) => (by && by.hasAttribute(attribute) ? by[property] : own);
    const method = of("formmethod", "formMethod", form.method).toLowerCase();
    const base = form.ownerDocument.querySelector("base[target]");
    const own = form.getAttribute("target") || (base ? base.getAttribute("target") : "");
    const w = whose(of("formtarget", "formTarget", own));
    if (!w || method === "dialog") return;
    try {
      const url = new URL(of("formaction", "formAction", form.action));
      if (method === "get") url.search = "?" + new URLSearchParams(e.formData).toString();
      note(url.href, w);
    } catch (err) {}
  }, true);
  return () => {
    for (const [target, type, fn, capture] of listeners) target.addEventListener(type, fn, capture);
  };
}))";

// What the watcher observes of each document, given the function that adds
// the window's listeners again. A frame element whose source is set (again)
// is about to load it, which the frame probe of the view asks about
// (page.cpp). document.open() erases every listener of the window and the
// document while the window stays; it also takes the document's children
// away, which an observer of them hears of (an observer is no listener, and
// stays): the listeners are added again then, and adding one that is there
// does nothing. Whatever a page can click or submit comes in under the
// document's children, which the observer hears of too. Until the observer
// is called (a microtask later), and where a listener the page added
// meanwhile stops an event before them, a navigation has no word, and counts
// as the main frame's.
constexpr const char* kWatchDocument = R"((function (listenAgain) {
  const sourcesSet = new WeakMap();
  globalThis.__qeloSourcesSet = sourcesSet;
  new MutationObserver((records) => {
    for (const r of records) {
      const el = r.target;
      if (!(el instanceof HTMLIFrameElement || el instanceof HTMLFrameElement)) continue;
      const list = sourcesSet.get(el) || [];
      list.push(el.hasAttribute("srcdoc") ? "about:srcdoc" : (el.src || "about:blank"));
      if (list.length > 4) list.shift();
      sourcesSet.set(el, list);
    }
  }).observe(document, { subtree: true, attributes: true, attributeFilter: ["src", "srcdoc"] });
  if (typeof listenAgain === "function") {
    new MutationObserver(() => listenAgain()).observe(document, { childList: true });
  }
}))";

// The name, in the stand-in's world of a window, of the function that adds
// the watcher's listeners to the window again; set once they are added.
constexpr const char* kListenAgain = "__qeloListenAgain";

// The value of the function that source evaluates to, called with arg (a
// new reference; null when there is none); an exception goes nowhere.
JSCValue* callScript(JSCContext* js, const char* source, JSCValue* arg) {
  JSCValue* fn = jsc_context_evaluate(js, source, -1);
  JSCValue* value = nullptr;
  if (fn && jsc_value_is_function(fn)) value = jsc_value_function_call(fn, JSC_TYPE_VALUE, arg, G_TYPE_NONE);
  jsc_context_clear_exception(js);
  if (fn) g_object_unref(fn);
  return value;
}

// Adds the watcher's listeners to the window; the function that adds them
// again (a new reference).
JSCValue* watchWindow(JSCContext* js, WebKitWebPage* page, WebKitFrame* frame) {
  frameRef* ref = newFrameRef(page, frame);
  ref->words = std::make_shared<navigationWords>();
  JSCValue* note = jsc_value_new_function(js, "note", G_CALLBACK(navigating), ref, freeFrameRef, G_TYPE_NONE, 2,
                                          JSC_TYPE_VALUE, JSC_TYPE_VALUE);
  JSCValue* again = callScript(js, kWatchWindow, note);
  g_object_unref(note);
  if (!again) return jsc_value_new_undefined(js);
  jsc_context_set_value(js, kListenAgain, again);
  return again;
}

void watchNavigations(JSCContext* js, WebKitWebPage* page, WebKitFrame* frame) {
  JSCValue* again = jsc_context_get_value(js, kListenAgain);
  if (!jsc_value_is_function(again)) {
    g_object_unref(again);
    again = watchWindow(js, page, frame);
  }
  if (JSCValue* v = callScript(js, kWatchDocument, again)) g_object_unref(v);
  g_object_unref(again);
}

void cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  JSCContext* js = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* standin = jsc_value_new_object(js, nullptr, nullptr);
  JSCValue* view = jsc_value_new_number(js, static_cast<double>(webkit_web_page_get_id(page)));
  JSCValue* runFn = jsc_value_new_function(js, "run", G_CALLBACK(run), newFrameRef(page, frame), freeFrameRef,
                                           G_TYPE_NONE, 2, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
  JSCValue* handlersFn = jsc_value_new_function(js, "handlers", G_CALLBACK(handlers), newFrameRef(page, frame),
                                                freeFrameRef, G_TYPE_NONE, 2, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
  jsc_value_object_set_property(standin, "view", view);
  jsc_value_object_set_property(standin, "run", runFn);
  jsc_value_object_set_property(standin, "handlers", handlersFn);
  jsc_context_set_value(js, "__qeloStandin", standin);
  for (JSCValue* v : {view, runFn, handlersFn, standin}) g_object_unref(v);
  static const std::string urlSource = "(() => { const u = document.URL; return u.length > " +
                                        std::to_string(kMaxFrameURL) + " ? '' : u; })";
  if (JSCValue* url = jsc_context_evaluate(js, urlSource.c_str(), static_cast<gssize>(urlSource.size()))) {
    jsc_context_set_value(js, kDocumentURLFunction, url);
    g_object_unref(url);
  }
  jsc_context_clear_exception(js);
  watchNavigations(js, page, frame);
  g_object_unref(js);
}

// A script the view runs in a content world of the main frame's document
// (protocol.h, kEvaluateMessage), answered with its value or its exception,
// as WebKit answers an evaluation.
GVariant* evaluateIn(WebKitWebPage* page, const char* world, const char* script, gsize size) {
  WebKitFrame* frame = webkit_web_page_get_main_frame(page);
  JSCContext* js = contextIn(frame, contentWorld(world));
  JSCValue* v = jsc_context_evaluate(js, script, static_cast<gssize>(size));
  GVariant* reply = nullptr;
  if (JSCException* e = jsc_context_get_exception(js)) {
    const char* name = jsc_exception_get_name(e);
    const char* message = jsc_exception_get_message(e);
    std::string text = std::string(name ? name : "Error") + ": " + (message ? message : "");
    reply = g_variant_new(kEvaluateReplySignature, TRUE, static_cast<guchar>(kOther), text.c_str(), 0.0);
    jsc_context_clear_exception(js);
  } else if (v && jsc_value_is_string(v)) {
    char* text = jsc_value_to_string(v);
    reply = g_variant_new(kEvaluateReplySignature, FALSE, static_cast<guchar>(kString), text, 0.0);
    g_free(text);
  } else if (v && jsc_value_is_number(v)) {
    reply = g_variant_new(kEvaluateReplySignature, FALSE, static_cast<guchar>(kNumber), "", jsc_value_to_double(v));
  } else if (v && jsc_value_is_boolean(v)) {
    reply = g_variant_new(kEvaluateReplySignature, FALSE, static_cast<guchar>(kBoolean), "",
                          jsc_value_to_boolean(v) ? 1.0 : 0.0);
  } else {
    reply = g_variant_new(kEvaluateReplySignature, FALSE, static_cast<guchar>(kOther), "", 0.0);
  }
  if (v) g_object_unref(v);
  g_object_unref(js);
  return reply;
}

gboolean received(WebKitWebPage* page, WebKitUserMessage* m, gpointer) {
  if (std::strcmp(webkit_user_message_get_name(m), kEvaluateMessage) != 0) return FALSE;
  GVariant* params = webkit_user_message_get_parameters(m);
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE(kEvaluateSignature))) {
    GVariant* reply = g_variant_new(kEvaluateReplySignature, TRUE, static_cast<guchar>(kOther), "no script", 0.0);
    webkit_user_message_send_reply(m, webkit_user_message_new(kEvaluateMessage, reply));
    return TRUE;
  }
  const char* world = nullptr;
  GVariant* text = nullptr;
  gboolean waited = FALSE;
  g_variant_get(params, "(&s@ayb)", &world, &text, &waited);
  gsize size = 0;
  const auto* script = static_cast<const char*>(g_variant_get_fixed_array(text, &size, 1));
  GVariant* reply = evaluateIn(page, world, script ? script : "", size);
  g_variant_unref(text);
  if (waited) {
    webkit_user_message_send_reply(m, webkit_user_message_new(kEvaluateMessage, reply));
  } else {
    g_variant_unref(g_variant_ref_sink(reply));
  }
  return TRUE;
}

void pageCreated(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(received), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  // The world lives as long as the process.
  standinWorld = webkit_script_world_new_with_name(kWorld);
  g_signal_connect(standinWorld, "window-object-cleared", G_CALLBACK(cleared), nullptr);
  g_signal_connect(extension, "page-created", G_CALLBACK(pageCreated), nullptr);
}

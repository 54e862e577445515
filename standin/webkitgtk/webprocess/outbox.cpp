#include "standin/webkitgtk/webprocess/outbox.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <optional>

#include "standin/webkitgtk/webprocess/protocol.h"

namespace standin::engine::webprocess {
namespace {

// On their way to the view at a time, for all its documents together: as
// many small messages as the application's main thread handles in a short
// turn, or one of the largest. A trust question counts as a message.
constexpr int kInFlightMessages = 64;
constexpr size_t kInFlightBytes = kBodyCut;
// What may wait in the page's process, for all the view's documents
// together however many frames post, and for all the process's views
// together however many windows a page opens; a post beyond it throws in
// the page, which learns that the application is not keeping up.
constexpr size_t kWaitingBytes = size_t{64} << 20;
constexpr size_t kProcessWaitingBytes = size_t{256} << 20;
// What a waiting message counts for at least, so that a flood of empty posts
// is bounded too.
constexpr size_t kEntryCost = 64;

}  // namespace

// What one view's documents have on their way to it, shared by their outboxes.
struct View {
  int inFlight = 0;
  size_t inFlightBytes = 0;
  // Outboxes with something to send, each waiting for its turn.
  std::deque<std::weak_ptr<Outbox>> turns;
  // What the view's documents have waiting, counted as their messages are.
  size_t waitingCost = 0;
};

namespace {

constexpr const char* kViewKey = "qelo-standin-view";

// What all the process's views have waiting.
size_t processWaiting = 0;

std::shared_ptr<View> viewOf(WebKitWebPage* page) {
  auto* held = static_cast<std::shared_ptr<View>*>(g_object_get_data(G_OBJECT(page), kViewKey));
  if (!held) {
    held = new std::shared_ptr<View>(std::make_shared<View>());
    g_object_set_data_full(G_OBJECT(page), kViewKey, held,
                           [](gpointer p) { delete static_cast<std::shared_ptr<View>*>(p); });
  }
  return *held;
}

}  // namespace

struct Outbox {
  struct message {
    BodyKind kind = kOther;
    double number = 0;
    GBytes* text = nullptr;  // owned
    size_t cost = 0;         // what it counts for while it waits
    size_t size() const { return g_bytes_get_size(text); }
  };

  std::shared_ptr<View> view;
  GWeakRef page;
  GWeakRef frame;
  WebKitScriptWorld* world = nullptr;  // the stand-in's, which lives as long as the process
  std::string handler;
  std::string handlerWorld;  // the content world of the handler, by name; "" the page's
  bool mainFrame = false;
  JSCWeakValue* post = nullptr;  // the handler's post function, made in its world of the document
  WebKitScriptWorld* postWorld = nullptr;  // that world, null the page's; lives as long as the process
  enum class Verdict { unknown, asking, trusted, untrusted } verdict = Verdict::unknown;
  std::string origin;  // the document's, once read
  std::deque<message> waiting;
  size_t waitingCost = 0;
  bool inTurns = false;  // in the view's turns

  ~Outbox() {
    dropWaiting();
    g_weak_ref_clear(&page);
    g_weak_ref_clear(&frame);
    if (post) g_object_unref(post);
  }
  void dropWaiting() {
    for (message& m : waiting) g_bytes_unref(m.text);
    waiting.clear();
    release(waitingCost);
  }
  // What waits here counts for the view's documents and the process's views too.
  void hold(size_t cost) {
    waitingCost += cost;
    view->waitingCost += cost;
    processWaiting += cost;
  }
  void release(size_t cost) {
    waitingCost -= cost;
    view->waitingCost -= cost;
    processWaiting -= cost;
  }
};

namespace {

using message = Outbox::message;

// text (taken) cut to max bytes or, when the max-th byte is inside a
// character, just after that character: a message cut to one byte over a
// limit stays over it.
GBytes* cut(GBytes* text, size_t max) {
  gsize size = 0;
  const auto* bytes = static_cast<const unsigned char*>(g_bytes_get_data(text, &size));
  if (size <= max) return text;
  gsize at = max;
  while (at < size && (bytes[at] & 0xc0) == 0x80) at++;
  if (at == size) return text;
  GBytes* head = g_bytes_new_from_bytes(text, 0, at);
  g_bytes_unref(text);
  return head;
}

message encode(JSCValue* body) {
  message m;
  if (jsc_value_is_string(body)) {
    m.kind = kString;
    m.text = jsc_value_to_string_as_bytes(body);
  } else if (jsc_value_is_number(body)) {
    m.kind = kNumber;
    m.number = jsc_value_to_double(body);
  } else if (jsc_value_is_boolean(body)) {
    m.kind = kBoolean;
    m.number = jsc_value_to_boolean(body) ? 1 : 0;
  }
  if (!m.text) m.text = g_bytes_new(nullptr, 0);
  return m;
}

// Whether the frame still shows the document: the one in whose world the
// post function was made, while the page still holds that function.
bool showsDocument(Outbox& o, WebKitFrame* frame) {
  JSCValue* post = o.post ? jsc_weak_value_get_value(o.post) : nullptr;
  if (!post) return false;
  bool same = frameShows(frame, post, o.postWorld);
  g_object_unref(post);
  return same;
}

void pump(const std::shared_ptr<Outbox>& o);

// A post's or a question's reply names the outbox it is for.
struct sent {
  std::shared_ptr<Outbox> outbox;
  size_t size = 0;
};

void landed(sent& s) {
  s.outbox->view->inFlight--;
  s.outbox->view->inFlightBytes -= s.size;
}

void taken(GObject* source, GAsyncResult* res, gpointer data) {
  std::unique_ptr<sent> s(static_cast<sent*>(data));
  // An error (the view has gone) ends the wait as well as an answer does.
  if (WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), res, nullptr)) {
    g_object_unref(reply);
  }
  landed(*s);
  pump(s->outbox);
}

void answered(GObject* source, GAsyncResult* res, gpointer data) {
  std::unique_ptr<sent> s(static_cast<sent*>(data));
  WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), res, nullptr);
  GVariant* params = reply ? webkit_user_message_get_parameters(reply) : nullptr;
  // No answer is no trust: the heads still go, and the handler still answers them.
  bool trusted = params && g_variant_is_of_type(params, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(params);
  if (reply) g_object_unref(reply);
  s->outbox->verdict = trusted ? Outbox::Verdict::trusted : Outbox::Verdict::untrusted;
  landed(*s);
  pump(s->outbox);
}

void sendToView(const std::shared_ptr<Outbox>& o, WebKitWebPage* page, WebKitUserMessage* m, size_t size,
                GAsyncReadyCallback done) {
  o->view->inFlight++;
  o->view->inFlightBytes += size;
  webkit_web_page_send_message_to_view(page, m, nullptr, done, new sent{o, size});
}

// What goes with a document's question or message (factsOf).
struct documentFacts {
  std::string origin;
  std::string url;
};

// The string v holds, else otherwise; takes v.
std::string textOf(JSCValue* v, const char* otherwise) {
  std::string out = otherwise;
  if (v && jsc_value_is_string(v)) {
    char* text = jsc_value_to_string(v);
    out = text;
    g_free(text);
  }
  if (v) g_object_unref(v);
  return out;
}

// What goes with each question and each message of the document the frame
// shows: its origin and its URL (outbox.h, kDocumentURLFunction), read in
// the stand-in's world where page script cannot change what it reads. The
// document's own origin, which a sandboxed document has opaque ("null")
// whatever its URL. Not the frame's URL: while a navigation of the frame
// is under way WebKit gives the frame the address it goes to, and the
// document that still shows would speak with the origin of one that may
// never replace it. The URL counts towards what is on its way as a body does.
// A document's origin never changes: it is read once for each outbox.
documentFacts factsOf(Outbox& o, WebKitFrame* frame) {
  JSCContext* js = webkit_frame_get_js_context_for_script_world(frame, o.world);
  if (o.origin.empty()) {
    std::string origin = textOf(jsc_context_evaluate(js, "self.origin", -1), "null");
    o.origin = origin.size() > 1024 ? "null" : origin;
  }
  JSCValue* read = jsc_context_get_value(js, kDocumentURLFunction);
  JSCValue* url = jsc_value_is_function(read) ? jsc_value_function_call(read, G_TYPE_NONE) : nullptr;
  documentFacts facts{o.origin, textOf(url, "")};
  g_object_unref(read);
  jsc_context_clear_exception(js);
  g_object_unref(js);
  return facts;
}

void ask(const std::shared_ptr<Outbox>& o, WebKitWebPage* page, const documentFacts& facts) {
  o->verdict = Outbox::Verdict::asking;
  GVariant* params = g_variant_new(kTrustSignature, o->handler.c_str(), o->handlerWorld.c_str(), o->mainFrame,
                                   facts.url.c_str(), facts.origin.c_str());
  sendToView(o, page, webkit_user_message_new(kTrustQuery, params), facts.url.size(), answered);
}

void send(const std::shared_ptr<Outbox>& o, WebKitWebPage* page, const documentFacts& facts, message m) {
  size_t size = m.size() + facts.url.size();
  GVariant* params = g_variant_new("(ssbssy@ayd)", o->handler.c_str(), o->handlerWorld.c_str(), o->mainFrame,
                                   facts.url.c_str(), facts.origin.c_str(), static_cast<guchar>(m.kind),
                                   g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, m.text, TRUE), m.number);
  g_bytes_unref(m.text);
  sendToView(o, page, webkit_user_message_new(kPostMessage, params), size, taken);
}

// Whether the view may take one more message of size now: always when it
// has none on their way, so that the largest still goes.
bool fits(const View& v, size_t size) {
  return v.inFlight == 0 || (v.inFlight < kInFlightMessages && v.inFlightBytes + size <= kInFlightBytes);
}

// What the outbox sends next: its question while its document's trust is
// unknown, else its oldest message (of an untrusted document the head);
// its size with the document's URL (of uri bytes), or none when it has
// nothing to send now.
std::optional<size_t> nextSize(Outbox& o, size_t uri) {
  if (o.waiting.empty() || o.verdict == Outbox::Verdict::asking) return std::nullopt;
  if (o.verdict == Outbox::Verdict::unknown) return uri;
  message& next = o.waiting.front();
  if (o.verdict == Outbox::Verdict::untrusted) next.text = cut(next.text, kHeadCut);
  return next.size() + uri;
}

// Sends for the outbox at the head of the view's turns what it sends next,
// when the view may take it: false when it may not.
bool serveFirst(View& v) {
  std::shared_ptr<Outbox> o = v.turns.front().lock();
  auto* page = o ? static_cast<WebKitWebPage*>(g_weak_ref_get(&o->page)) : nullptr;
  auto* frame = o ? static_cast<WebKitFrame*>(g_weak_ref_get(&o->frame)) : nullptr;
  bool served = true;
  // What a document posted goes nowhere once the frame has moved on: it
  // would be taken as the next document's.
  if (o && (!page || !frame || !showsDocument(*o, frame))) o->dropWaiting();
  documentFacts facts = o && page && frame && !o->waiting.empty() ? factsOf(*o, frame) : documentFacts{};
  std::optional<size_t> size = o && page && frame ? nextSize(*o, facts.url.size()) : std::nullopt;
  if (size && !fits(v, *size)) {
    served = false;
  } else {
    v.turns.pop_front();
    if (size) {
      if (o->verdict == Outbox::Verdict::unknown) {
        ask(o, page, facts);
      } else {
        message m = o->waiting.front();
        o->waiting.pop_front();
        o->release(m.cost);
        send(o, page, facts, m);
      }
    }
    // Each document with more to send goes to the back of the line.
    if (o) {
      o->inTurns = size && nextSize(*o, facts.url.size()).has_value();
      if (o->inTurns) v.turns.push_back(o);
    }
  }
  if (page) g_object_unref(page);
  if (frame) g_object_unref(frame);
  return served;
}

void pump(const std::shared_ptr<Outbox>& o) {
  View& v = *o->view;
  if (!o->inTurns && !o->waiting.empty() && o->verdict != Outbox::Verdict::asking) {
    o->inTurns = true;
    v.turns.push_back(o);
  }
  while (!v.turns.empty() && serveFirst(v)) {
  }
}

}  // namespace

bool frameShows(WebKitFrame* frame, JSCValue* value, WebKitScriptWorld* world) {
  JSCContext* now = world ? webkit_frame_get_js_context_for_script_world(frame, world)
                          : webkit_frame_get_js_context(frame);
  bool same = now == jsc_value_get_context(value);
  g_object_unref(now);
  return same;
}

std::shared_ptr<Outbox> newOutbox(WebKitWebPage* page, WebKitFrame* frame, WebKitScriptWorld* standin,
                                  const std::string& handler, const std::string& world) {
  auto o = std::make_shared<Outbox>();
  o->world = standin;
  o->view = viewOf(page);
  g_weak_ref_init(&o->page, page);
  g_weak_ref_init(&o->frame, frame);
  o->handler = handler;
  o->handlerWorld = world;
  o->mainFrame = webkit_frame_is_main_frame(frame);
  return o;
}

void setPostFunction(Outbox& o, JSCValue* post, WebKitScriptWorld* world) {
  if (o.post) g_object_unref(o.post);
  o.post = jsc_weak_value_new(post);
  o.postWorld = world;
}

bool queuePost(const std::shared_ptr<Outbox>& o, JSCValue* body) {
  message m = encode(body);
  m.text = cut(m.text, o->verdict == Outbox::Verdict::untrusted ? kHeadCut : kBodyCut);
  m.cost = std::max(m.size(), kEntryCost);
  if (o->view->waitingCost + m.cost > kWaitingBytes || processWaiting + m.cost > kProcessWaitingBytes) {
    g_bytes_unref(m.text);
    return false;
  }
  o->hold(m.cost);
  o->waiting.push_back(m);
  pump(o);
  return true;
}

}  // namespace standin::engine::webprocess

// The host half of the script bridge: messages from the page, the outbox that
// carries messages to it in batches, and evaluating a script with a result.
#include "qelo/bridge.h"

#include <cmath>
#include <limits>
#include <utility>

#include "base/format.h"
#include "base/log.h"
#include "base/strings.h"
#include "base/task.h"
#include "base/url.h"
#include "qelo/channel_internal.h"
#include "qelo/internal/bridge/json.h"
#include "qelo/internal/bridge/script.h"
#include "qelo/loop.h"
#include "qelo/service.h"
#include "qelo/window_internal.h"

namespace qelo {

const base::Error errNoWebPage = base::NewError("qelo: the window shows Content, not a web page");

std::string EvalError::Text() const { return "qelo: javascript error: " + Message; }

// A non-call message from the page; absent keys leave zero values.
struct controlRecord {
  std::string T;
  double X = 0;
  double Y = 0;
  int64_t C = 0;
  std::string K;
  int64_t N = 0;
};
QELO_RECORD(controlRecord, (T, "t"), (X, "x"), (Y, "y"), (C, "c"), (K, "k"), (N, "n"));

// What the page's evaluation wrapper answers.
struct evalReply {
  bool Ok = false;
  base::json::RawMessage V;
  std::string E;
};
QELO_RECORD(evalReply, (Ok, "ok"), (V, "v"), (E, "e"));

namespace {

constexpr std::string_view kCallPrefix = "{\"t\":\"call\",";
// What waits for a document's "dom-ready": the newest 1024 messages, and of
// those only as many of the newest as fit in 16 MiB, so that an application
// that emits to a page that never gets ready holds a bounded amount.
constexpr size_t kHeldLimit = 1024;
constexpr size_t kHeldBytes = 16 << 20;
// Control messages are a few dozen bytes: a longer one is none, and is not read.
constexpr size_t kControlLimit = 4096;
// A call of an untrusted page is read no further than its head, unless the
// head is not the runtime's and the call is this short.
constexpr size_t kSmallCall = 4096;

bool powerOfTen(uint64_t n) {
  while (n >= 10 && n % 10 == 0) n /= 10;
  return n == 1;
}

constexpr const char* kExpressionForm =
    "try{return JSON.stringify({ok:true,v:await(\n%s\n)})}catch(e){return "
    "JSON.stringify({ok:false,e:String(e&&e.message||e)})}";
constexpr const char* kStatementForm =
    "try{return JSON.stringify({ok:true,v:await(async()=>{\n%s\n})()})}catch(e){return "
    "JSON.stringify({ok:false,e:String(e&&e.message||e)})}";

struct evalResult {
  std::string raw;
  base::Error err;
};

// A drop position the page reports, truncated toward zero. The page may send
// any number: what lies outside the integers is held at their ends, and what
// is no number at all is 0.
int dropCoordinate(double v) {
  if (std::isnan(v)) return 0;
  v = std::trunc(v);
  if (v <= std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  if (v >= std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  return static_cast<int>(v);
}

std::string trimScriptEnd(const std::string& script) {
  size_t end = script.find_last_not_of(" \t\r\n;");
  return end == std::string::npos ? std::string() : script.substr(0, end + 1);
}

}  // namespace

std::string findScript(const std::string& text, bool matchCase, bool backward, bool next) {
  return base::Sprintf("window.__qelo.find(%s, {\"backward\":%t,\"matchCase\":%t,\"next\":%t})",
                       *bridge::Marshal(text), backward, matchCase, next);
}

std::string Window::bridgeScript() const {
  // A child web view's page belongs to its host's window, whose identifier
  // the page sees; the secret stays the child's own.
  int64_t windowID = host ? host->id : id;
  return bridge::Script({"darwin", windowID, "0.4.5", secret});
}

void Window::handleMessage(const std::string& body) {
  if (body.size() < secret.size() || body.compare(0, secret.size(), secret) != 0) return;
  std::string_view rest = std::string_view(body).substr(secret.size());
  if (body.size() > kMaxPageMessage) return refuseOversized(rest, body.size());
  if (rest.size() > kCallPrefix.size() && rest.starts_with(kCallPrefix)) {
    // Judged as the page stands now: a navigation that commits while the call
    // runs neither grants nor withdraws trust, and it cancels the call.
    uint64_t generation = 0;
    base::Context ctx = pageContext(&generation);
    if (!trusted) {
      // The refusal needs no method, no task and no more of the call than
      // its head: a page that is not allowed to call costs the main thread
      // one small answer per call, however many it sends and however long.
      std::optional<std::string> reply;
      if (std::optional<callHead> head = readCallHead(rest)) {
        reply = encodeReply(head->id, head->key, CallOutcome{"", notAllowed()});
      } else if (rest.size() <= kSmallCall) {
        reply = handleCall(id, ctx, rest, false);
      }
      if (reply) enqueue(message{std::move(*reply), {}, {}, generation}, false);
      return;
    }
    bool start = false;
    {
      std::lock_guard lock(callMu);
      calls.push_back(pendingCall{std::move(ctx), generation, std::string(rest)});
      if (callRunners < kPageCallRunners) {
        callRunners++;
        start = true;
      }
    }
    if (start) {
      auto self = shared_from_this();
      base::Go([self] { self->runCalls(); });
    }
    return;
  }
  if (rest.size() <= kControlLimit) controlMessage(rest);
}

void Window::refuseOversized(std::string_view rest, size_t size) {
  if (powerOfTen(++oversized)) {
    base::Logf("qelo: refused a message of %d bytes from window %d, over the limit of %d bytes (%d so far)",
               static_cast<int64_t>(size), id, static_cast<int64_t>(kMaxPageMessage), oversized);
  }
  std::optional<callHead> head = readCallHead(rest);
  if (!head) return;
  base::Error why = trusted ? base::Errorf("message of %d bytes is over the limit of %d bytes",
                                           static_cast<int64_t>(size), static_cast<int64_t>(kMaxPageMessage))
                            : notAllowed();
  enqueue(message{encodeReply(head->id, head->key, CallOutcome{"", why}), {}, {}}, false);
}

void Window::runCalls() {
  for (;;) {
    pendingCall c;
    {
      std::lock_guard lock(callMu);
      if (calls.empty()) {
        callRunners--;
        return;
      }
      c = std::move(calls.front());
      calls.pop_front();
    }
    std::optional<std::string> reply =
        handleCall(id, c.ctx, c.text, true, callSite{shared_from_this(), c.ctx, c.generation, ""});
    if (reply) enqueue(message{std::move(*reply), {}, {}, c.generation}, false);
  }
}

void Window::controlMessage(std::string_view text) {
  controlRecord m;
  if (bridge::Unmarshal(text, m)) return;
  if (m.T == "dom-ready") {
    pageReady();
  } else if (m.T == "escape") {
    escape();
  } else if (m.T == "drag") {
    if (native) native->StartDrag();
  } else if (m.T == "dblclick") {
    if (native) native->TitleBarDoubleClicked();
  } else if (m.T == "chan-ack") {
    if (std::shared_ptr<channel> c = findChannel(m.C, m.K)) c->ack(m.N);
  } else if (m.T == "chan-close") {
    pageClosedChannel(m.C, m.K);
  } else if (m.T == "drop") {
    if (native) filesDropped(native->DroppedFiles(), dropCoordinate(m.X), dropCoordinate(m.Y));
  }
}

void Window::pageReady() {
  {
    std::lock_guard lock(outMu);
    domReady = true;
    for (message& m : held) outbox.push_back(std::move(m));
    held.clear();
    heldBytes = 0;
  }
  sendTitleBar();
  flush();
  fire(onDOMReady);
  readyToShow();
}

void Window::enqueue(message m, bool hold) { queue(std::move(m), hold, false); }

void Window::emit(message m) { queue(std::move(m), true, true); }

void Window::queue(message m, bool hold, bool appEvent) {
  if (content) return;
  bool pending = false;
  {
    std::lock_guard lock(outMu);
    // The application's events go to trusted documents only. Before the
    // window's first commit there is no document to judge yet: they wait, and
    // that commit keeps them only when it is trusted.
    if (appEvent && (destroyed || (pageSite && !pageTrusted))) return;
    // An answer for a document the window has left goes nowhere: the page
    // that replaced it could read whatever reaches it.
    if (m.page != 0 && m.page != outPage) return;
    if (hold && !domReady) {
      holdLocked(std::move(m));
      return;
    }
    outbox.push_back(std::move(m));
    pending = std::exchange(flushing, true);
  }
  if (!pending) {
    auto self = shared_from_this();
    postMain([self] { self->flush(); });
  }
}

void Window::holdLocked(message m) {
  heldBytes += m.len();
  held.push_back(std::move(m));
  // The newest message stays whatever its size: it is in memory already.
  while (held.size() > kHeldLimit || (heldBytes > kHeldBytes && held.size() > 1)) {
    heldBytes -= held.front().len();
    held.pop_front();
  }
}

void Window::flush() {
  // A burst of replies is one batch. The batch's storage and its text's
  // buffer are kept from flush to flush, so a steady stream of replies costs
  // no growing and freeing of large blocks; a rare huge burst's buffer is let go.
  constexpr size_t kKeptText = 1 << 20;
  constexpr size_t kKeptMessages = 4096;
  std::vector<message> batch;
  {
    std::lock_guard lock(outMu);
    batch.swap(outbox);
    outbox.swap(outSpare);
    flushing = false;
  }
  if (native && !batch.empty()) {
    // The batch may arrive when the page shows the next document, perhaps
    // another site's: the native window hands it over only to the document
    // it was made for, where no other document's script can read it.
    size_t size = 64;
    for (const message& m : batch) size += m.len() + 1;
    std::string& text = flushText;
    text.clear();
    text.reserve(size);
    text.push_back('[');
    for (size_t i = 0; i < batch.size(); ++i) {
      if (i > 0) text.push_back(',');
      text.append(batch[i].head).append(batch[i].value).append(batch[i].tail);
    }
    text.push_back(']');
    native->DeliverBatch(text);
    if (text.capacity() > kKeptText) std::string().swap(text);
  }
  batch.clear();
  std::lock_guard lock(outMu);
  if (batch.capacity() <= kKeptMessages && outSpare.capacity() < batch.capacity()) outSpare.swap(batch);
}

void Window::sendTitleBar() {
  if (content || !hiddenTitleBar || !native) return;
  platform::TitleBar bar = native->TitleBar();
  double zoom = native->Zoom();
  if (zoom <= 0) zoom = 1;
  bridge::TitleBar payload{bar.Height / zoom, bar.Left / zoom, bar.Right / zoom};
  base::Result<std::string> event = EncodeEvent("qelo:title-bar", payload);
  if (!event.ok()) return;
  enqueue(message{std::move(*event), {}, {}}, true);
}

base::Result<std::string> Window::eval(const base::Context& ctx, const std::string& script) {
  if (content) return errNoWebPage;
  // Room for every writer: the script's result, the end of ctx and the
  // window's release of its waits. All three can come in one main-thread turn
  // while the caller waits on the main thread; none may block.
  base::Chan<evalResult> slot(3);
  std::function<bool()> stopAfter = base::AfterFunc(ctx, [slot, ctx] { deliver(slot, evalResult{"", ctx.Err()}); });
  uint64_t wait = addWait([slot](base::Error err) { deliver(slot, evalResult{"", err}); });
  auto self = shared_from_this();
  bool started = false;
  do_([&](platform::Window& nw) {
    started = true;
    nw.CallAsyncFunction(base::Sprintf(kExpressionForm, trimScriptEnd(script)), [self, slot, script](std::string text,
                                                                                                     base::Error err) {
      if (!err) return deliver(slot, evalResult{std::move(text), {}});
      if (!err.Text().starts_with("SyntaxError")) return deliver(slot, evalResult{"", err});
      onMain([self, slot, script] {
        if (!self->native) return deliver(slot, evalResult{"", errWindowDestroyed});
        self->native->CallAsyncFunction(base::Sprintf(kStatementForm, script), [slot](std::string text, base::Error err) {
          deliver(slot, evalResult{std::move(text), err});
        });
      });
    });
  });
  evalResult r = started ? await(slot) : evalResult{"", errWindowDestroyed};
  stopAfter();
  removeWait(wait);
  if (r.err) return r.err;
  evalReply reply;
  if (base::Error err = bridge::Unmarshal(r.raw, reply)) {
    return base::Errorf("qelo: unexpected eval result %q: %w", r.raw, err);
  }
  if (!reply.Ok) return base::MakeError<EvalError>(reply.E);
  return std::move(reply.V.Text);
}

uint64_t Window::addWait(std::function<void(base::Error)> fail) {
  std::lock_guard lock(mu);
  waits.emplace(++lastWait, std::move(fail));
  return lastWait;
}

void Window::removeWait(uint64_t wait) {
  std::lock_guard lock(mu);
  waits.erase(wait);
}

void Window::releaseWaits(const base::Error& err) {
  std::map<uint64_t, std::function<void(base::Error)>> all;
  {
    std::lock_guard lock(mu);
    all.swap(waits);
  }
  for (auto& [id, fail] : all) fail(err);
}

namespace {

// The values of a page context: the page's top-level window (the host of a
// child web view), which the window controls act on, and the page's own
// window record. Both are held weakly, so that a window's own page context
// does not keep the window alive.
const base::ContextKey<std::weak_ptr<Window>> callerKey{"qelo caller"};
const base::ContextKey<std::weak_ptr<Window>> pageKey{"qelo page"};

}  // namespace

std::shared_ptr<Window> callerWindow(const base::Context& ctx) {
  std::optional<std::weak_ptr<Window>> w = ctx.Value(callerKey);
  return w ? w->lock() : nullptr;
}

std::shared_ptr<Page> callerPage(const base::Context& ctx) {
  std::optional<std::weak_ptr<Window>> w = ctx.Value(pageKey);
  std::shared_ptr<Window> record = w ? w->lock() : nullptr;
  return record ? record->Page() : nullptr;
}

void Window::resetPage() {
  base::Context values = base::WithValue(base::Background(), callerKey, std::weak_ptr<Window>(top()));
  values = base::WithValue(values, pageKey, weak_from_this());
  auto [ctx, cancel] = base::WithCancel(values);
  std::function<void()> old;
  uint64_t generation = 0;
  {
    std::lock_guard lock(mu);
    old = std::exchange(pageCancel, cancel);
    pageCtx = ctx;
    generation = ++pageGen;
    // The old document's channels close as its context ends.
    channels.clear();
    closedEarly.clear();
  }
  {
    std::lock_guard lock(outMu);
    outPage = generation;
  }
  if (old) old();
}

base::Context Window::pageContext() {
  std::lock_guard lock(mu);
  return pageCtx;
}

base::Context Window::pageContext(uint64_t* generation) {
  std::lock_guard lock(mu);
  *generation = pageGen;
  return pageCtx;
}

void emitEvent(const std::shared_ptr<Window>& w, std::string event) {
  // Each window judges under its outbox's lock, which the commit of a new
  // document also takes: an event goes to the document it finds there, or
  // waits for the first one, and no emitter costs the main thread a turn.
  std::vector<std::shared_ptr<Window>> targets = w ? std::vector{w} : pageWindows();
  for (const auto& t : targets) windowAccess::emit(*t, message{event, {}, {}});
}

namespace {

// The scheme, host and port of a URL in lower case; "" when it does not parse.
std::string siteOf(const std::string& url) {
  base::Result<base::Url> u = base::ParseUrl(url);
  return u.ok() ? base::ToLower(u->Scheme) + "://" + base::ToLower(u->Host) : "";
}

}  // namespace

bool Window::trustsDocument(const std::string& url) {
  std::optional<std::string> site;
  {
    std::lock_guard lock(outMu);
    site = pageSite;
  }
  // A document of the committed document's site is judged as that commit
  // judged (its URL may have moved within the site since). A document of
  // another site is not the committed one, whatever came first: it is judged
  // by its own URL, and never as the host's own HTML, which only its commit
  // can tell.
  if (site && *site == siteOf(url)) return trusted;
  return isTrusted(url);
}

void Window::navigationCommitted(const std::string& url, bool ownHTML) {
  // The host's own LoadHTML document at about:blank is the app's content; any
  // other about: document (a page's pop-up) is not.
  trusted = isTrusted(url) || (ownHTML && base::ToLower(url).starts_with("about:"));
  resetPage();
  std::string site = siteOf(url);
  std::lock_guard lock(outMu);
  // What is held waits for this document only when it is trusted and of the
  // site it was held for (any, before the window's first commit): nothing
  // queued crosses to another site. Replies and channel messages belong to
  // the old document alone.
  if (!trusted || (pageSite && *pageSite != site)) {
    held.clear();
    heldBytes = 0;
  }
  pageSite = std::move(site);
  pageTrusted = trusted;
  domReady = false;
  outbox.clear();
  outSpare.clear();
}

}  // namespace qelo

// Custom-scheme requests on WebKitGTK. A request's body is read in pieces on
// the main loop, up to a limit, before the host hears of the request. The
// response streams: its head goes to WebKit at once, and its body is a GIO
// input stream that WebKit reads (on GIO's worker threads) while the host is
// still writing it. A reader that closes the stream before its end is the
// page going away: the host hears that WebKit stopped the task.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>

#include "standin/webkitgtk/gtkpage.h"

namespace standin::engine {
namespace {

// How far the host may write ahead of WebKit's reading of a response. The
// host hands its chunks over on the main thread, and WebKit's reads finish on
// the main loop too, a few KiB per turn; past this many unread bytes the main
// thread serves WebKit's reads before it takes the next chunk, so that the
// host's writer waits instead of the response piling up here.
constexpr size_t kFeedAhead = 1 << 20;

// The most bytes one request's body and one response's unread part have
// held since the test control last asked.
std::atomic<size_t> bodyPeak = 0;
std::atomic<size_t> feedPeak = 0;

void notePeak(std::atomic<size_t>& peak, size_t n) {
  size_t seen = peak.load();
  while (n > seen && !peak.compare_exchange_weak(seen, n)) {
  }
}

// The body between the main thread, which writes it, and the reader.
struct feed {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::vector<uint8_t>> chunks;
  size_t offset = 0;  // into the first chunk
  size_t unread = 0;  // bytes in chunks from offset on
  bool end = false;
  std::optional<std::string> error;
  bool closed = false;
  std::function<void()> readerGone;  // main thread: set before reading starts
};

// Tells the host, on the main thread and later, that WebKit no longer wants
// the response: the reader may be on any thread, or inside WebKit's own call
// on the main thread. f.mu held.
void readerGoneLocked(feed& f) {
  if (!f.readerGone) return;
  auto* gone = new std::function<void()>(std::move(f.readerGone));
  f.readerGone = nullptr;
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      gone, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace
}  // namespace standin::engine

extern "C" {

struct QeloFeedStream {
  GInputStream parent;
  std::shared_ptr<standin::engine::feed>* feed;
};
struct QeloFeedStreamClass {
  GInputStreamClass parent;
};

}  // extern "C"

G_DEFINE_TYPE(QeloFeedStream, qelo_feed_stream, G_TYPE_INPUT_STREAM)

namespace {

using standin::engine::feed;

constexpr auto kCancelPoll = std::chrono::milliseconds(50);

gssize feedRead(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable, GError** error) {
  feed& f = **reinterpret_cast<QeloFeedStream*>(stream)->feed;
  std::unique_lock lock(f.mu);
  while (f.chunks.empty() && !f.end && !f.error) {
    if (g_cancellable_set_error_if_cancelled(cancellable, error)) return -1;
    f.cv.wait_for(lock, kCancelPoll);
  }
  if (!f.chunks.empty()) {
    std::vector<uint8_t>& first = f.chunks.front();
    size_t n = std::min(count, first.size() - f.offset);
    std::memcpy(buffer, first.data() + f.offset, n);
    f.offset += n;
    f.unread -= n;
    if (f.offset == first.size()) {
      f.chunks.pop_front();
      f.offset = 0;
    }
    return static_cast<gssize>(n);
  }
  if (f.error) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_FAILED, f.error->c_str());
    return -1;
  }
  return 0;
}

gboolean feedClose(GInputStream* stream, GCancellable*, GError**) {
  std::shared_ptr<feed> f = *reinterpret_cast<QeloFeedStream*>(stream)->feed;
  std::lock_guard lock(f->mu);
  if (f->closed) return TRUE;
  f->closed = true;
  if (f->end || f->error) return TRUE;
  standin::engine::readerGoneLocked(*f);
  return TRUE;
}

void feedFinalize(GObject* object) {
  delete reinterpret_cast<QeloFeedStream*>(object)->feed;
  G_OBJECT_CLASS(qelo_feed_stream_parent_class)->finalize(object);
}

}  // namespace

static void qelo_feed_stream_init(QeloFeedStream* self) { self->feed = nullptr; }

static void qelo_feed_stream_class_init(QeloFeedStreamClass* klass) {
  G_INPUT_STREAM_CLASS(klass)->read_fn = feedRead;
  G_INPUT_STREAM_CLASS(klass)->close_fn = feedClose;
  G_OBJECT_CLASS(klass)->finalize = feedFinalize;
}

namespace standin::engine {
namespace {

class gtkTask;
void waitForReader(const std::shared_ptr<feed>& f);
// Tasks the host may still answer, owned here until they end.
std::map<gtkTask*, std::unique_ptr<gtkTask>>& tasks() {
  static std::map<gtkTask*, std::unique_ptr<gtkTask>> live;
  return live;
}

class gtkTask final : public SchemeTask {
 public:
  gtkTask(WebKitURISchemeRequest* request, GtkPage* page)
      : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))), page_(page), alive_(page->alive()) {}
  ~gtkTask() override { g_object_unref(request_); }

  void respond(int64_t status, const std::string& mimeType,
               const std::vector<std::pair<std::string, std::string>>& headers) override {
    if (responded_) return;
    responded_ = true;
    feed_ = std::make_shared<feed>();
    feed_->readerGone = [this, alive = alive_] { stopped(alive); };
    auto* stream = static_cast<QeloFeedStream*>(g_object_new(qelo_feed_stream_get_type(), nullptr));
    stream->feed = new std::shared_ptr<feed>(feed_);
    WebKitURISchemeResponse* r = webkit_uri_scheme_response_new(G_INPUT_STREAM(stream), -1);
    webkit_uri_scheme_response_set_status(r, static_cast<guint>(status), nullptr);
    if (!mimeType.empty()) webkit_uri_scheme_response_set_content_type(r, mimeType.c_str());
    SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : headers) soup_message_headers_append(h, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(r, h);
    webkit_uri_scheme_request_finish_with_response(request_, r);
    g_object_unref(r);
    g_object_unref(stream);
  }

  void data(const uint8_t* bytes, size_t n) override {
    if (!feed_ || n == 0) return;
    std::shared_ptr<feed> f = feed_;
    {
      std::lock_guard lock(f->mu);
      // Nobody will read what comes after the reader has gone or the response was cut off.
      if (f->closed || f->error) return;
      f->chunks.emplace_back(bytes, bytes + n);
      f->unread += n;
      notePeak(feedPeak, f->unread);
      f->cv.notify_all();
    }
    // The loop may end this task, and this object with it: only f from here on.
    waitForReader(f);
  }

  void finish() override {
    if (!responded_) respond(200, "", {});
    {
      std::lock_guard lock(feed_->mu);
      feed_->end = true;
      feed_->cv.notify_all();
    }
    end();
  }

  void fail(const std::string& description) override {
    if (!responded_) {
      GError* e = g_error_new_literal(g_quark_from_static_string("qelo"), -1, description.c_str());
      webkit_uri_scheme_request_finish_error(request_, e);
      g_error_free(e);
    } else {
      std::lock_guard lock(feed_->mu);
      feed_->error = description;
      feed_->cv.notify_all();
    }
    end();
  }

 private:
  // The reader went away before the end: WebKit no longer wants the task.
  void stopped(const std::shared_ptr<bool>& alive) {
    if (!tasks().count(this)) return;
    if (*alive) page_->host()->schemeStop(this);
    end();
  }
  // The host never calls again; the stream, if any, keeps the body.
  void end() {
    if (feed_) {
      std::lock_guard lock(feed_->mu);
      feed_->readerGone = nullptr;
    }
    tasks().erase(this);
  }

  WebKitURISchemeRequest* request_;
  GtkPage* page_;
  std::shared_ptr<bool> alive_;
  std::shared_ptr<feed> feed_;
  bool responded_ = false;
};

// Main thread: serves the main loop until WebKit has read the feed down to
// kFeedAhead, or the reader is gone. WebKit reads for as long as it wants a
// response, a few KiB a turn; one that takes nothing for kReaderStall is
// taken as gone, so that the main thread never waits without end.
void waitForReader(const std::shared_ptr<feed>& f) {
  constexpr gint64 kReaderStall = 5 * G_USEC_PER_SEC;
  GSource* tick = nullptr;
  size_t last = SIZE_MAX;
  gint64 moved = g_get_monotonic_time();
  for (;;) {
    {
      std::lock_guard lock(f->mu);
      if (f->unread <= kFeedAhead || f->closed || f->error) break;
      gint64 now = g_get_monotonic_time();
      if (f->unread < last) {
        last = f->unread;
        moved = now;
      } else if (now - moved >= kReaderStall) {
        f->error = "the page stopped reading the response";
        f->cv.notify_all();
        readerGoneLocked(*f);
        break;
      }
    }
    if (!tick) {
      // Wakes the loop now and then to look at the clock when nothing else does.
      tick = g_timeout_source_new(250);
      g_source_set_callback(tick, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
      g_source_attach(tick, nullptr);
    }
    g_main_context_iteration(nullptr, TRUE);
  }
  if (tick) {
    g_source_destroy(tick);
    g_source_unref(tick);
  }
}

// The most a request's body may hold, as much as the backend takes at most:
// a larger one is refused, as a failed load, before the host hears of it.
constexpr size_t kBodyLimit = 64 << 20;
constexpr gsize kBodyPiece = 1 << 20;

// A request whose body is being read, piece by piece on the main loop, so
// that a large body neither holds the main thread nor grows past the limit.
struct bodyRead {
  WebKitURISchemeRequest* request;
  GInputStream* body;
  GtkPage* page;
  std::shared_ptr<bool> alive;  // the page's
  Request r;
  ~bodyRead() {
    g_object_unref(body);
    g_object_unref(request);
  }
};

void refuse(WebKitURISchemeRequest* request, GQuark domain, int code, const char* description) {
  GError* e = g_error_new_literal(domain, code, description);
  webkit_uri_scheme_request_finish_error(request, e);
  g_error_free(e);
}

void startTask(WebKitURISchemeRequest* request, GtkPage* page, const Request& r) {
  auto task = std::make_unique<gtkTask>(request, page);
  gtkTask* t = task.get();
  tasks()[t] = std::move(task);
  page->host()->schemeStart(t, r);
}

void readBody(std::unique_ptr<bodyRead> b) {
  GInputStream* body = b->body;
  g_input_stream_read_bytes_async(
      body, kBodyPiece, G_PRIORITY_DEFAULT, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<bodyRead> b(static_cast<bodyRead*>(data));
        GBytes* piece = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, nullptr);
        gsize n = 0;
        const auto* bytes = piece ? static_cast<const uint8_t*>(g_bytes_get_data(piece, &n)) : nullptr;
        notePeak(bodyPeak, b->r.body->size() + n);
        if (n > 0 && b->r.body->size() + n > kBodyLimit) {
          g_bytes_unref(piece);
          refuse(b->request, g_quark_from_static_string("qelo"), -1, "the request body is too large");
          return;
        }
        if (n > 0) {
          b->r.body->insert(b->r.body->end(), bytes, bytes + n);
          g_bytes_unref(piece);
          return readBody(std::move(b));
        }
        // The end, or a read error, which ends the body where it stands.
        if (piece) g_bytes_unref(piece);
        if (!*b->alive) {
          refuse(b->request, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED, "the page has gone");
          return;
        }
        startTask(b->request, b->page, b->r);
      },
      b.release());
}

}  // namespace

Engine::SchemePeaks takeSchemePeaksNow() { return {bodyPeak.exchange(0), feedPeak.exchange(0)}; }

void startSchemeTask(WebKitURISchemeRequest* request) {
  GtkPage* page = pageOf(webkit_uri_scheme_request_get_web_view(request));
  const char* scheme = webkit_uri_scheme_request_get_scheme(request);
  if (!page || !scheme || !page->serves(scheme)) {
    // The scheme is served for another view: this one has no handler for it.
    refuse(request, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL, "unsupported URL");
    return;
  }
  Request r;
  r.url = webkit_uri_scheme_request_get_uri(request);
  if (const char* m = webkit_uri_scheme_request_get_http_method(request)) r.method = m;
  SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request);
  if (h) {
    soup_message_headers_foreach(
        h,
        [](const char* name, const char* value, gpointer data) {
          static_cast<Request*>(data)->headers.push_back({name, value});
        },
        &r);
  }
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  if (!body) return startTask(request, page, r);
  r.body.emplace();
  readBody(std::unique_ptr<bodyRead>(new bodyRead{WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), body, page,
                                                  page->alive(), std::move(r)}));
}

}  // namespace standin::engine

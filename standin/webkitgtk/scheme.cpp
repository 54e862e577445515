// Custom-scheme requests on WebKitGTK. The response streams: its head goes to
// WebKit at once, and its body is a GIO input stream that WebKit reads (on
// GIO's worker threads) while the host is still writing it. A reader that
// closes the stream before its end is the page going away: the host hears
// that WebKit stopped the task.
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>

#include "standin/webkitgtk/gtkpage.h"

namespace standin::engine {
namespace {

// The body between the main thread, which writes it, and the reader.
struct feed {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::vector<uint8_t>> chunks;
  size_t offset = 0;  // into the first chunk
  bool end = false;
  std::optional<std::string> error;
  bool closed = false;
  std::function<void()> readerGone;  // main thread: set before reading starts
};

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
  if (f->end || f->error || !f->readerGone) return TRUE;
  // Told on the main thread, later: the reader may be on any thread, or
  // inside WebKit's own call on the main thread.
  auto* gone = new std::function<void()>(std::move(f->readerGone));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      gone, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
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
    std::lock_guard lock(feed_->mu);
    feed_->chunks.emplace_back(bytes, bytes + n);
    feed_->cv.notify_all();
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
    if (feed_) feed_->readerGone = nullptr;
    tasks().erase(this);
  }

  WebKitURISchemeRequest* request_;
  GtkPage* page_;
  std::shared_ptr<bool> alive_;
  std::shared_ptr<feed> feed_;
  bool responded_ = false;
};

std::optional<std::vector<uint8_t>> bodyOf(WebKitURISchemeRequest* r) {
  GInputStream* body = webkit_uri_scheme_request_get_http_body(r);
  if (!body) return std::nullopt;
  std::vector<uint8_t> out;
  uint8_t piece[65536];
  for (;;) {
    gssize n = g_input_stream_read(body, piece, sizeof piece, nullptr, nullptr);
    if (n <= 0) break;
    out.insert(out.end(), piece, piece + n);
  }
  g_object_unref(body);
  return out;
}

}  // namespace

void startSchemeTask(WebKitURISchemeRequest* request) {
  GtkPage* page = pageOf(webkit_uri_scheme_request_get_web_view(request));
  const char* scheme = webkit_uri_scheme_request_get_scheme(request);
  if (!page || !scheme || !page->serves(scheme)) {
    // The scheme is served for another view: this one has no handler for it.
    GError* e = g_error_new_literal(WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL, "unsupported URL");
    webkit_uri_scheme_request_finish_error(request, e);
    g_error_free(e);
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
  r.body = bodyOf(request);
  auto task = std::make_unique<gtkTask>(request, page);
  gtkTask* t = task.get();
  tasks()[t] = std::move(task);
  page->host()->schemeStart(t, r);
}

}  // namespace standin::engine

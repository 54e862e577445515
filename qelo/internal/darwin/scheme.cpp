// QeloSchemeHandler: WebKit's custom-scheme requests handed to the window's
// handler, and the responder through which the answer streams back. Main
// thread only: WebKit calls the handler there, and the framework's scheme
// writer posts every responder call there, in order.
#include "base/http.h"
#include "qelo/internal/darwin/window.h"

namespace darwin {

// Maps a request's absolute URL to the Content-Disposition of its latest response, or to an empty
// string when that response carried none. Respond fills it. It belongs to the whole process, not
// to one window.
std::map<std::string, std::string>& schemeDispositions() {
  static std::map<std::string, std::string> table;
  return table;
}

namespace {

constexpr int kUnavailable = 503;
constexpr int kTooLarge = 413;
constexpr size_t kStreamPiece = 65536;
constexpr size_t kMaxDispositions = 64;

struct schemeTask;
// Keyed by WebKit's task object, which is how stopTask finds the record again. An entry lives from
// startTask until schemeTask::release. The request given to the handler shares ownership, so a
// responder may outlive its entry.
std::map<objc::ID, std::shared_ptr<schemeTask>>& schemeTasks() {
  static std::map<objc::ID, std::shared_ptr<schemeTask>> table;
  return table;
}

// One WebKit task and how far its answer has got. WebKit raises an exception when a task is
// messaged after it was stopped or has ended, so each responder call tests stopped and done first
// and returns silently.
struct schemeTask final : platform::SchemeResponder {
  objc::ID task;
  base::CancelFunc cancel;
  bool stopped = false;
  bool responded = false;
  bool done = false;

  void Respond(int status, const std::map<std::string, std::vector<std::string>>& header) override {
    // The first head wins. A second Respond is dropped, also when the first was the implied 200
    // sent by Write or Finish.
    if (stopped || done || responded) return;
    responded = true;
    withPool([&] {
      objc::ID url = sendID(sendID(task, "request"), "URL");
      auto& dispositions = schemeDispositions();
      // Tested before the insert and with >, so the table grows to 65 entries. The next response
      // finds 65 > 64, empties it and is then alone in it.
      if (dispositions.size() > kMaxDispositions) dispositions.clear();
      std::string disposition;
      for (const auto& [name, values] : header) {
        if (base::http::Header::CanonicalKey(name) == "Content-Disposition" && !values.empty()) {
          disposition = values[0];
          break;
        }
      }
      // Stored even when empty, so a URL answered a second time without the header loses its
      // earlier value.
      dispositions[fromNSString(sendID(url, "absoluteString"))] = disposition;
      objc::ID fields = sendID(class_("NSMutableDictionary"), "dictionaryWithCapacity:", uint64_t{header.size()});
      for (const auto& [name, values] : header) {
        std::string joined;
        // Several values become one field: {"a=1", "b=2"} gives "a=1, b=2".
        for (const auto& v : values) joined += (joined.empty() ? "" : ", ") + v;
        send(fields, "setObject:forKey:", nsString(joined), nsString(name));
      }
      objc::ID response = sendID(sendID(class_("NSHTTPURLResponse"), "alloc"),
                                 "initWithURL:statusCode:HTTPVersion:headerFields:", url, int64_t{status},
                                 nsString("HTTP/1.1"), fields);
      send(task, "didReceiveResponse:", response);
      // The qualifier is needed: inside this struct a plain release would name the member below,
      // which ends the whole task.
      darwin::release(response);
    });
  }

  void Write(const std::vector<uint8_t>& chunk) override {
    // An empty chunk is dropped before the implied head, so Write({}) leaves Respond free to set
    // the status.
    if (stopped || done || chunk.empty()) return;
    if (!responded) Respond(200, {});
    withPool([&] { send(task, "didReceiveData:", nsData(chunk)); });
  }

  void Finish() override {
    if (stopped || done) return;
    if (!responded) Respond(200, {});
    // Sent before release(), which gives up the reference that keeps the task alive.
    send(task, "didFinish");
    release();
  }

  void Fail(base::Error err) override {
    if (stopped || done) return;
    // No head is implied here: a failure before Respond reaches WebKit as an error without a
    // response.
    withPool([&] {
      objc::ID keys[] = {nsString("NSLocalizedDescription")};
      objc::ID values[] = {nsString(err.Text())};
      objc::ID info = sendID(class_("NSDictionary"), "dictionaryWithObjects:forKeys:count:", values, keys, uint64_t{1});
      send(task, "didFailWithError:",
           sendID(class_("NSError"), "errorWithDomain:code:userInfo:", nsString("qelo"), int64_t{-1}, info));
    });
    release();
  }

  void release() {
    if (done) return;
    done = true;
    // Copied out because the erase may destroy this record, after which its members can't be read.
    objc::ID t = task;
    schemeTasks().erase(t);  // may drop the last owner of this record
    darwin::release(t);
  }
};

// The body of a stream, read in pieces; nothing once it passes the limit,
// so a page cannot make the backend hold more than that.
std::optional<std::vector<uint8_t>> readStream(objc::ID stream) {
  std::vector<uint8_t> body;
  std::vector<uint8_t> piece(kStreamPiece);
  send(stream, "open");
  bool tooLarge = false;
  for (;;) {
    int64_t n = sendInt(stream, "read:maxLength:", piece.data(), uint64_t{kStreamPiece});
    // Zero is the end of the stream and a negative count an error. Both end the loop, so a stream
    // that fails midway yields the bytes read so far.
    if (n <= 0) break;
    // Tested before the append, so body never grows past kMaxData. A stream of exactly 67108864
    // bytes passes; one more byte gives nothing.
    if (body.size() + static_cast<size_t>(n) > kMaxData) {
      tooLarge = true;
      break;
    }
    body.insert(body.end(), piece.begin(), piece.begin() + n);
  }
  send(stream, "close");
  if (tooLarge) return std::nullopt;
  return body;
}

struct bytesBody final : base::http::BodyReader {
  explicit bytesBody(std::vector<uint8_t> b) : bytes(std::move(b)) {}
  base::Result<size_t> Read(char* buf, size_t n) override {
    // Returns what is left when that is less than n, and 0 once at has reached the end.
    size_t k = std::min(n, bytes.size() - at);
    std::copy_n(bytes.data() + at, k, buf);
    at += k;
    return k;
  }
  std::vector<uint8_t> bytes;
  size_t at = 0;
};

// The request as the handler sees it; nothing when its body is over the limit.
std::optional<platform::SchemeRequest> readRequest(objc::ID task) {
  // Filled by the last step of the block alone. Each early return leaves it empty, which startTask
  // answers with 413.
  std::optional<platform::SchemeRequest> out;
  withPool([&] {
    objc::ID request = sendID(task, "request");
    platform::SchemeRequest r;
    r.URL = fromNSString(sendID(sendID(request, "URL"), "absoluteString"));
    r.Method = fromNSString(sendID(request, "HTTPMethod"));
    if (r.Method.empty()) r.Method = "GET";
    objc::ID fields = sendID(request, "allHTTPHeaderFields");
    for (objc::ID key : arrayItems(sendID(fields, "allKeys"))) {
      // Names that differ only in case meet under one canonical key, their values side by side.
      r.Header[base::http::Header::CanonicalKey(fromNSString(key))].push_back(
          fromNSString(sendID(fields, "objectForKey:", key)));
    }
    if (objc::ID data = sendID(request, "HTTPBody")) {
      // The length is asked first, so an oversized body is refused before it is copied.
      if (static_cast<uint64_t>(send(data, "length")) > kMaxData) return;
      auto bytes = fromNSData(data);
      if (!bytes) return;
      r.Body = std::make_unique<bytesBody>(std::move(*bytes));
    } else if (objc::ID stream = sendID(request, "HTTPBodyStream")) {
      auto bytes = readStream(stream);
      if (!bytes) return;
      r.Body = std::make_unique<bytesBody>(std::move(*bytes));
    }
    out = std::move(r);
  });
  return out;
}

// Finish takes the record out of the table; the caller's own shared pointer keeps t valid until
// this returns.
void answerAtOnce(schemeTask& t, int status) {
  t.Respond(status, {});
  t.Finish();
}

void startTask(objc::ID, objc::SEL, objc::ID webView, objc::ID task) {
  std::shared_ptr<window> w;
  if (theBackend) {
    auto it = theBackend->byWebView.find(webView);
    if (it != theBackend->byWebView.end()) w = it->second;
  }
  auto [ctx, cancel] = base::WithCancel(base::Background());
  auto t = std::make_shared<schemeTask>();
  t->task = retain(task);
  t->cancel = cancel;
  // Registered before anything can answer: the handler may finish inside the SchemeRequest call
  // below, and release() must then find the entry to erase.
  schemeTasks()[task] = t;
  if (!w || w->closed) {
    answerAtOnce(*t, kUnavailable);
    return;
  }
  auto request = readRequest(task);
  if (!request) {
    answerAtOnce(*t, kTooLarge);
    return;
  }
  auto shared = std::make_shared<platform::SchemeRequest>(std::move(*request));
  shared->Context = ctx;
  shared->Responder = t;
  w->h->SchemeRequest(std::move(shared));
}

void stopTask(objc::ID, objc::SEL, objc::ID, objc::ID task) {
  auto it = schemeTasks().find(task);
  if (it == schemeTasks().end()) return;
  // A copy, since release() erases the entry the iterator points to.
  std::shared_ptr<schemeTask> t = it->second;
  // Set before the cancel, so whatever the handler still sends in reply to the cancellation is
  // dropped.
  t->stopped = true;
  t->cancel();
  t->release();
}

}  // namespace

std::vector<MethodDef> schemeHandlerMethods() {
  return {
      method<&startTask>("webView:startURLSchemeTask:"),
      method<&stopTask>("webView:stopURLSchemeTask:"),
  };
}

}  // namespace darwin

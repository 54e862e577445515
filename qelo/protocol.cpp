// Serving custom-scheme requests of web views: dispatch to the scheme's
// handler on a task of its own, and the response writer that hands the
// answer to the web view on the main thread, buffered and then streamed.
#include "qelo/protocol.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include "base/chan.h"
#include "base/format.h"
#include "base/log.h"
#include "base/mime.h"
#include "base/strconv.h"
#include "base/strings.h"
#include "base/task.h"
#include "qelo/frontend.h"
#include "qelo/loop.h"
#include "qelo/protocol_internal.h"
#include "qelo/window_internal.h"

namespace qelo {

ProtocolModule Protocol;

namespace {

std::string schemeOf(std::string_view url) {
  size_t colon = url.find(':');
  return base::ToLower(colon == std::string_view::npos ? url : url.substr(0, colon));
}

bool validMethod(std::string_view m) {
  if (m.empty()) return false;
  for (char c : m) {
    // Bytes from 0x80 up fail whether char is signed or not: as negative values in the first test,
    // as large ones in the second.
    if (c <= 0x20 || c >= 0x7f || std::string_view("()<>@,;:\\\"/[]?={}").find(c) != std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// Each request is served on a task of its own. A task that has served one
// lingers a while for the next: a page loads its files in bursts, and
// starting a task costs more than serving a small file.
class schemeTasks {
 public:
  void run(std::function<void()> job) {
    {
      std::lock_guard lock(mu_);
      // A task that was notified but has not woken yet still counts in idle_, so the jobs already
      // queued are set against it. With two idle and one queued, the job joins the queue; with two
      // queued, a new task starts, so no job waits behind a running handler.
      if (static_cast<size_t>(idle_) > ready_.size()) {
        ready_.push_back(std::move(job));
        cv_.notify_one();
        return;
      }
    }
    base::Go([this, job = std::move(job)] {
      job();
      linger();
    });
  }

 private:
  static constexpr int kMaxIdle = 8;
  static constexpr auto kLinger = std::chrono::seconds(5);

  void linger() {
    std::unique_lock lock(mu_);
    while (idle_ < kMaxIdle) {
      ++idle_;
      // The predicate is tested again at the timeout, so a task leaves only when ready_ is empty,
      // and a job queued at the last moment is still taken. This keeps idle_ from falling below
      // the number of queued jobs.
      bool woken = cv_.wait_for(lock, kLinger, [this] { return !ready_.empty(); });
      --idle_;
      if (!woken) return;
      std::function<void()> job = std::move(ready_.front());
      ready_.pop_front();
      lock.unlock();
      job();
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> ready_;
  int idle_ = 0;
};

schemeTasks& tasks() {
  static auto* t = new schemeTasks();  // lingering tasks may outlive static destruction
  return *t;
}

}  // namespace

void ProtocolModule::Handle(std::string_view scheme, base::http::Handler handler) {
  std::unique_lock lock(mu_);
  if (handler) {
    handlers_[base::ToLower(scheme)] = std::move(handler);
  } else {
    handlers_.erase(base::ToLower(scheme));
  }
}

bool ProtocolModule::IsHandled(std::string_view scheme) {
  std::shared_lock lock(mu_);
  return handlers_.contains(base::ToLower(scheme));
}

std::vector<std::string> ProtocolModule::schemes() {
  std::shared_lock lock(mu_);
  std::vector<std::string> out;
  for (const auto& [name, h] : handlers_) out.push_back(name);
  if (!handlers_.contains(std::string(kBuiltinScheme))) out.emplace_back(kBuiltinScheme);
  return out;
}

// Returns a copy of the handler taken under the lock, so Handle may replace or remove the entry
// while a request is still being served. A handler registered for the built-in scheme goes before
// the frontend.
base::http::Handler ProtocolModule::handlerFor(std::string_view url) {
  std::string scheme = schemeOf(url);
  base::http::Handler h;
  {
    std::shared_lock lock(mu_);
    if (auto it = handlers_.find(scheme); it != handlers_.end()) h = it->second;
  }
  if (!h && scheme == kBuiltinScheme) h = frontendHandler();
  return h;
}

void ProtocolModule::serve(std::shared_ptr<Window> w, std::shared_ptr<platform::SchemeRequest> req) {
  // Looked up before the task starts, so the request keeps the handler registered at this moment.
  // The task gets only the window's id, 0 without a window, and does not keep the window alive.
  base::http::Handler h = handlerFor(req->URL);
  int64_t id = w ? w->ID() : 0;
  tasks().run([id, h = std::move(h), req = std::move(req)] { serveScheme(id, h, req); });
}

base::Result<base::http::Request> requestRecord(const base::Context& ctx, const std::string& method,
                                                 const std::string& url) {
  if (!validMethod(method)) return base::Errorf("net/http: invalid method %q", method);
  base::Result<base::Url> u = base::ParseUrl(url);
  if (!u.ok()) return u.error();
  base::http::Request r;
  r.Method = method;
  r.URL = std::move(*u);
  r.Proto = "HTTP/1.1";
  r.Host = r.URL.Host;
  r.Ctx = ctx;
  r.ContentLength = 0;
  r.Body = base::http::StringBody("");
  return r;
}

// ---- the response writer

schemeWriter::schemeWriter(std::shared_ptr<platform::SchemeRequest> req) : req_(std::move(req)) {}

void schemeWriter::WriteHeader(int code) {
  if (wroteHeader_) return;
  wroteHeader_ = true;
  status_ = code;
}

base::Error schemeWriter::writeErr() const {
  if (err_) return err_;
  return req_->Context.Err();
}

base::Result<size_t> schemeWriter::Write(std::string_view data) {
  if (base::Error err = writeErr()) return err;
  if (!wroteHeader_) WriteHeader(200);
  // An announced 1000 reserves 1000 bytes and 1 MiB reserves 256 KiB; a missing, unreadable or
  // non-positive length reserves nothing, and the buffer grows as data comes.
  if (buf_.capacity() == 0 && !chunked_) {
    // The length the handler announced sizes the buffer once.
    base::Result<int64_t> announced = base::ParseInt(header_.Get("Content-Length"), 10, 64);
    if (announced.ok() && *announced > 0) buf_.reserve(std::min<size_t>(kChunk, static_cast<size_t>(*announced)));
  }
  size_t done = 0;
  // Cuts the data at chunk borders: 600 KiB into an empty buffer flushes two chunks of 256 KiB and
  // keeps 88 KiB. A full buffer is flushed at once, so there is room at the top of each round and
  // piece is never 0.
  while (done < data.size()) {
    if (chunked_ && buf_.capacity() == 0) buf_.reserve(kChunk);
    size_t piece = std::min(data.size() - done, kChunk - buf_.size());
    buf_.insert(buf_.end(), data.begin() + static_cast<ptrdiff_t>(done),
                data.begin() + static_cast<ptrdiff_t>(done + piece));
    done += piece;
    if (buf_.size() == kChunk) {
      chunked_ = true;
      Flush();
      if (base::Error err = writeErr()) return err;
    }
  }
  return data.size();
}

std::map<std::string, std::vector<std::string>> schemeWriter::headerMap() const {
  std::map<std::string, std::vector<std::string>> out;
  for (const auto& [name, value] : header_.Entries()) out[name].push_back(value);
  return out;
}

// Fixes the status and header: the fields are copied here, so what a handler sets later does not
// reach the page. A missing Content-Type is detected from the first 512 bytes buffered, except for
// 204 and 304, which carry no body.
void schemeWriter::sendHead() {
  sentHeader_ = true;
  if (header_.Get("Content-Type").empty() && status_ != 204 && status_ != 304) {
    size_t n = std::min<size_t>(buf_.size(), 512);
    header_.Set("Content-Type",
                base::mime::DetectContentType(std::string_view(reinterpret_cast<const char*>(buf_.data()), n)));
  }
  auto head = headerMap();
  std::shared_ptr<platform::SchemeResponder> responder = req_->Responder;
  int status = status_;
  // A body writer is fed from this task, so Respond has to be over before the first WriteBody:
  // onMain waits, and its lambda may borrow the locals. The posted lambda owns its copies, as it
  // can run after this function has returned.
  if (auto bw = std::dynamic_pointer_cast<platform::SchemeBodyWriter>(responder)) {
    onMain([&] { responder->Respond(status, head); });
    body_ = std::move(bw);
  } else {
    postMain([responder, status, head = std::move(head)] { responder->Respond(status, head); });
  }
}

void schemeWriter::Flush() {
  if (!wroteHeader_) WriteHeader(200);
  if (!sentHeader_) sendHead();
  if (buf_.empty()) return;
  if (body_) {
    // After the first failure further chunks are dropped and err_ is kept, which makes the next
    // Write fail.
    if (!err_) err_ = body_->WriteBody(buf_);
    buf_.clear();
    return;
  }
  auto chunk = std::make_shared<const std::vector<uint8_t>>(std::move(buf_));
  // A fresh vector has capacity 0, which is what makes Write reserve a whole chunk again.
  buf_ = std::vector<uint8_t>();
  if (!queued_) queued_.emplace(kQueuedChunks);
  base::Chan<bool> queued = *queued_;
  // Each waiting chunk holds one token; with four in the channel, Send blocks the handler's task
  // until the main thread has written one. The token is given back after the write, or below when
  // postMain does not take the lambda.
  queued.Send(true);
  std::shared_ptr<platform::SchemeResponder> responder = req_->Responder;
  if (!postMain([responder, chunk, queued] {
        responder->Write(*chunk);
        queued.TryRecv();
      })) {
    queued.TryRecv();
  }
}

void schemeWriter::finish() {
  if (finished_) return;
  finished_ = true;
  // Sets status 200 and sends the head even when the handler wrote nothing, so the page has a
  // response before Finish.
  Flush();
  std::shared_ptr<platform::SchemeResponder> responder = req_->Responder;
  postMain([responder] { responder->Finish(); });
}

void schemeWriter::failed() {
  // With no status set nothing is buffered either, since Write sets it first, so replacing the
  // header is enough for a plain 500. Once set, the answer keeps its status and ends early.
  if (wroteHeader_) return;
  header_ = base::http::Header();
  WriteHeader(500);
}

// ---- serving one request

void serveScheme(int64_t windowID, const base::http::Handler& h, std::shared_ptr<platform::SchemeRequest> req) {
  schemeWriter w(req);
  auto panicked = [&](std::string_view what, std::string_view stack) {
    base::Logf("qelo: panic serving %s: %v\n%s", req->URL, what, stack);
    w.failed();
  };
  // Handler exceptions stop here, so the answer is still finished below and the task can go on to
  // its next job.
  try {
    if (!h) {
      w.WriteHeader(404);
    } else if (base::Result<base::http::Request> r = requestRecord(req->Context, req->Method, req->URL); !r.ok()) {
      w.WriteHeader(400);
    } else {
      for (const auto& [name, values] : req->Header) {
        for (const std::string& v : values) r->Header.Add(name, v);
      }
      if (req->Body) r->Body = std::move(req->Body);
      r->RequestURI = r->URL.RequestURI();
      r->RemoteAddr = "qelo:" + std::to_string(windowID);
      // A length that does not parse becomes 0 and does not fail the request.
      if (std::string cl = r->Header.Get("Content-Length"); !cl.empty()) {
        base::Result<int64_t> n = base::ParseInt(cl, 10, 64);
        r->ContentLength = n.ok() ? *n : 0;
      }
      h(w, *r);
    }
  } catch (const base::PanicError& e) {
    panicked(e.message(), e.stack());
  } catch (const std::exception& e) {
    panicked(e.what(), base::CurrentStack());
  } catch (...) {
    panicked("unknown exception", base::CurrentStack());
  }
  w.finish();
}

// ---- the window handler's part

void windowHandler::SchemeRequest(std::shared_ptr<platform::SchemeRequest> request) {
  Protocol.serve(w, std::move(request));
}

void windowHandler::SchemeDownload(const std::string& url) {
  // The hooks reach the window through a handler of their own, which lives as
  // long as the download, whatever becomes of the backend's.
  auto handler = std::make_shared<windowHandler>(w);
  downloadHooks hooks{
      [handler](const std::string& u, const std::string& name) { return handler->DownloadStarted(u, name); },
      [handler](const std::string& u, const std::string& path, base::Error err) {
        handler->DownloadFinished(u, path, std::move(err));
      }};
  // The download has a task of its own because it waits for the main thread to pick the
  // destination.
  base::Go([hooks = std::move(hooks), url] { downloadScheme(hooks, url); });
}

}  // namespace qelo

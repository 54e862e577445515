// One connection of the HTTP server: serving a request that has arrived
// whole, framing its answer, hijacking.
#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <algorithm>

#include "base/format.h"
#include "base/http_server_internal.h"
#include "base/strconv.h"
#include "base/strings.h"
#include "base/task.h"
#include "base/url.h"

namespace base::http {
namespace detail {

std::string lowerFirst(std::string s) {
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

std::string endpointText(const tcp::endpoint& ep) {
  return JoinHostPort(ep.address().to_string(), std::to_string(ep.port()));
}

bool isHttpError(const error_code& ec) {
  return ec.category() == make_error_code(bhttp::error::end_of_stream).category();
}

std::string errorReply(int code) {
  std::string text = StatusText(code);
  return Sprintf("HTTP/1.1 %d %s\r\nContent-Type: text/plain; charset=utf-8\r\n"
                 "Connection: close\r\n\r\n%d %s",
                 code, text, code, text);
}

namespace {

// Small responses go out in one piece with a Content-Length.
constexpr size_t kResponseBuffer = 4096;

const Error errBodyClosed = NewError("http: invalid Read on closed Body");

bool bodyAllowed(int status) {
  return !(status >= 100 && status <= 199) && status != 204 && status != 304;
}

bool isToken(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char ch : name) {
    if (ch <= ' ' || ch >= 0x7f || std::string_view("\"(),/:;<=>?@[\\]{}").find(ch) != std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// Header values never carry a line break onto the wire.
std::string fieldValue(std::string_view v) {
  std::string out(v);
  std::replace_if(out.begin(), out.end(), [](char ch) { return ch == '\r' || ch == '\n'; }, ' ');
  return out;
}

}  // namespace

Conn::Conn(std::shared_ptr<ServerImpl> s, tcp::socket sk)
    : srv(std::move(s)), sock(std::move(sk)), timer_(sock.get_executor()) {
  error_code ec;
  auto r = sock.remote_endpoint(ec);
  if (!ec) remote = endpointText(r);
  auto l = sock.local_endpoint(ec);
  if (!ec) local = endpointText(l);
  sock.set_option(tcp::no_delay(true), ec);
  // Reads take what the socket has and never wait.
  sock.non_blocking(true, ec);
}

Conn::~Conn() { srv->budget.releaseAll(*this); }

Error Conn::ioError(std::string_view op, const error_code& ec) const {
  std::string why = ec == beast::error::timeout ? "i/o timeout" : lowerFirst(ec.message());
  return NewError(Sprintf("%s tcp %s->%s: %s", op, local, remote, why));
}

void Conn::armAt(Deadline deadline, Expiry how) {
  timedOut_ = false;
  uint64_t gen = ++timerGen_;
  if (deadline == Deadline::max()) return;
  timer_.expires_at(deadline);
  timer_.async_wait([self = shared_from_this(), gen, how](error_code ec) {
    if (ec || gen != self->timerGen_) return;
    if (how == Expiry::kWrite && self->peerTookMore()) {
      self->armAt(Clock::now() + self->srv->opts.WriteStallTimeout.chrono(), how);
      return;
    }
    self->timedOut_ = true;
    error_code ignored;
    if (how == Expiry::kWrite) {
      self->sock.set_option(net::socket_base::linger(true, 0), ignored);
    } else {
      self->sock.shutdown(tcp::socket::shutdown_both, ignored);
    }
    self->sock.close(ignored);
  });
}

bool Conn::disarm() {
  ++timerGen_;
  timer_.cancel();
  return timedOut_;
}

void Conn::closeAsync() {
  net::post(sock.get_executor(), [self = shared_from_this()] {
    error_code ec;
    self->sock.shutdown(tcp::socket::shutdown_both, ec);
    self->sock.close(ec);
    self->disarm();
  });
}

void Conn::startBackgroundRead() {
  if (bgPending) return;
  bgPending = true;
  bgDone = std::make_shared<std::promise<void>>();
  net::post(sock.get_executor(), [self = shared_from_this(), done = bgDone] {
    self->watchActive_ = true;
    self->watchPeer(done);
  });
}

// Watches the socket without reading it: its end means the peer has gone
// and the request's context ends; bytes (a pipelined request) end the watch
// and wait for the handler.
void Conn::watchPeer(std::shared_ptr<std::promise<void>> done) {
  Pending now = pending();
  if (now == Pending::kNothing) {
    sock.async_wait(tcp::socket::wait_read, [self = shared_from_this(), done](error_code ec) {
      if (!ec) {
        self->watchPeer(done);
      } else {
        self->endWatch(done, ec != net::error::operation_aborted);
      }
    });
    return;
  }
  endWatch(done, now == Pending::kEnd);
}

void Conn::endWatch(const std::shared_ptr<std::promise<void>>& done, bool gone) {
  watchActive_ = false;
  if (gone) markBroken();
  done->set_value();
  if (resumeAfterWatch_) {
    resumeAfterWatch_ = false;
    afterRequest();
  }
}

void Conn::stopBackgroundRead() {
  if (!bgPending) return;
  bgPending = false;
  net::post(sock.get_executor(), [self = shared_from_this()] {
    error_code ec;
    self->sock.cancel(ec);
  });
  bgDone->get_future().wait();
}

void Conn::markBroken() {
  CancelFunc cancel;
  {
    std::lock_guard lk(srv->mu);
    broken = true;
    cancel = cancelRequest;
  }
  if (cancel) cancel();
}

void Conn::writeAll(std::string_view bytes, Clock::time_point progress, std::function<void(error_code)> done) {
  error_code ec;
  size_t n = sock.write_some(net::buffer(bytes.data(), bytes.size()), ec);
  if (ec == net::error::would_block) ec = {};
  if (ec) {
    done(ec);
    return;
  }
  if (n > 0) progress = Clock::now();
  bytes.remove_prefix(n);
  if (bytes.empty()) {
    done({});
    return;
  }
  // The buffers are full: the peer reads slower than the answer comes, or not at all.
  const Duration stall = srv->opts.WriteStallTimeout;
  peerTookMore();
  armAt(stall > Duration() ? progress + stall.chrono() : Deadline::max(), Expiry::kWrite);
  sock.async_wait(tcp::socket::wait_write,
                  [self = shared_from_this(), bytes, progress, done = std::move(done)](error_code ec) mutable {
                    if (self->disarm()) ec = beast::error::timeout;
                    if (ec) {
                      done(ec);
                      return;
                    }
                    self->writeAll(bytes, progress, std::move(done));
                  });
}

bool Conn::peerTookMore() {
  int unsent = 0;
  if (::ioctl(sock.native_handle(), SIOCOUTQ, &unsent) != 0) return false;
  return std::exchange(unsent_, unsent) > unsent;
}

Error Conn::writeRaw(std::string_view bytes) {
  auto done = std::make_shared<std::promise<error_code>>();
  auto fut = done->get_future();
  net::post(sock.get_executor(), [self = shared_from_this(), bytes, done] {
    self->writeAll(bytes, Clock::now(), [done](error_code ec) { done->set_value(ec); });
  });
  if (error_code ec = fut.get()) {
    // Nothing more reaches the client: the handler's work for it may stop.
    markBroken();
    return ioError("write", ec);
  }
  return {};
}

namespace {

// The body as the server took it in, or the news that it was too long to.
class ServerBody final : public BodyReader {
 public:
  ServerBody(std::unique_ptr<BodyBuffer> body, std::shared_ptr<BodyState> st)
      : body_(std::move(body)), st_(std::move(st)) {}
  Result<size_t> Read(char* buf, size_t n) override {
    if (st_->closed) return errBodyClosed;
    if (st_->hijacked) return ErrHijacked;
    if (st_->tooLarge) return ErrBodyTooLarge;
    return body_->read(buf, n);
  }

 private:
  std::unique_ptr<BodyBuffer> body_;
  std::shared_ptr<BodyState> st_;
};

class ServerResponse final : public ResponseWriter {
 public:
  ServerResponse(std::shared_ptr<Conn> c, std::shared_ptr<BodyState> st, bool head, bool http10,
                 bool keepAlive)
      : c_(std::move(c)), st_(std::move(st)), head_(head), http10_(http10),
        closeAfter_(!keepAlive) {}

  class Header& Header() override { return header_; }

  void WriteHeader(int code) override {
    if (hijacked_ || wroteHeader_) return;
    if (code < 100 || code > 999) Panic(Sprintf("invalid WriteHeader code %d", code));
    wroteHeader_ = true;
    status_ = code;
    sent_ = header_;
    if (sent_.Has("Content-Length")) {
      auto n = ParseInt(TrimSpace(sent_.Get("Content-Length")), 10, 64);
      if (n && *n >= 0) {
        declared_ = *n;
      } else {
        sent_.Del("Content-Length");
      }
    }
  }

  Result<size_t> Write(std::string_view data) override {
    if (hijacked_) return ErrHijacked;
    if (!wroteHeader_) WriteHeader(200);
    if (!bodyAllowed(status_)) return ErrBodyNotAllowed;
    if (writeErr_) return writeErr_;
    if (declared_ >= 0 && written_ + static_cast<int64_t>(data.size()) > declared_) {
      return ErrContentLength;
    }
    written_ += static_cast<int64_t>(data.size());
    if (head_) {
      // As with a body too large to buffer, a HEAD answer then goes without a length.
      if (!headerSent_ && written_ >= static_cast<int64_t>(kResponseBuffer)) flush();
      return data.size();
    }
    pending_.append(data);
    if (pending_.size() >= kResponseBuffer) {
      if (Error err = flush()) return err;
    }
    return data.size();
  }

  Result<Hijacked> hijack();

  // After the handler: ends the body and hands over what is still to be
  // sent, with whether the connection may carry another request after it.
  Rest finish() {
    if (hijacked_) return {};
    if (!wroteHeader_) WriteHeader(200);
    // A body too long to take in is still on its way.
    if (st_->tooLarge) closeAfter_ = true;
    std::string rest = writeErr_ ? std::string() : frame(true);
    if (declared_ >= 0 && written_ != declared_ && !head_ && bodyAllowed(status_)) closeAfter_ = true;
    return {std::move(rest), !closeAfter_ && !writeErr_};
  }

  bool hijacked() const { return hijacked_; }

 private:
  // What is buffered, framed for the wire, the header first if it has not gone.
  std::string frame(bool final) {
    std::string out;
    if (!headerSent_) out = head(final);
    if (chunked_) {
      if (!pending_.empty()) {
        out += FormatInt(static_cast<int64_t>(pending_.size()), 16);
        out += "\r\n";
        out += pending_;
        out += "\r\n";
      }
      if (final) out += "0\r\n\r\n";
    } else {
      out += pending_;
    }
    pending_.clear();
    return out;
  }

  Error flush() {
    std::string out = frame(false);
    if (out.empty()) return {};
    if (Error err = c_->writeRaw(out)) {
      writeErr_ = err;
      closeAfter_ = true;
      return err;
    }
    return {};
  }

  std::string head(bool final) {
    headerSent_ = true;
    if (!bodyAllowed(status_)) {
      sent_.Del("Content-Length");
      sent_.Del("Transfer-Encoding");
    } else if (declared_ >= 0) {
      // as the handler set it
    } else if (final) {
      if (!head_ || written_ > 0) sent_.Set("Content-Length", std::to_string(written_));
    } else if (head_) {
      // no body follows a HEAD answer
    } else if (!http10_) {
      chunked_ = true;
      sent_.Set("Transfer-Encoding", "chunked");
    } else {
      closeAfter_ = true;  // the end of the body is the end of the connection
    }
    if (EqualFold(TrimSpace(sent_.Get("Connection")), "close")) closeAfter_ = true;
    {
      std::lock_guard lk(c_->srv->mu);
      if (c_->srv->closing) closeAfter_ = true;
    }
    if (closeAfter_) {
      sent_.Set("Connection", "close");
    } else if (http10_) {
      sent_.Set("Connection", "keep-alive");
    }
    if (!sent_.Has("Date")) {
      sent_.Set("Date", Now().UTC().Format("Mon, 02 Jan 2006 15:04:05 GMT"));
    }
    std::string text = StatusText(status_);
    if (text.empty()) text = "status code " + std::to_string(status_);
    std::string out = Sprintf("HTTP/1.1 %03d %s\r\n", status_, text);
    for (const auto& [name, value] : sent_.Entries()) {
      if (!isToken(name)) continue;
      out += name;
      out += ": ";
      out += fieldValue(value);
      out += "\r\n";
    }
    out += "\r\n";
    return out;
  }

  std::shared_ptr<Conn> c_;
  std::shared_ptr<BodyState> st_;
  const bool head_;
  const bool http10_;
  class Header header_;
  class Header sent_;  // the header as frozen by WriteHeader
  int status_ = 200;
  bool wroteHeader_ = false;
  bool headerSent_ = false;
  bool chunked_ = false;
  bool closeAfter_;
  bool hijacked_ = false;
  int64_t declared_ = -1;
  int64_t written_ = 0;
  std::string pending_;
  Error writeErr_;
};

Result<Hijacked> ServerResponse::hijack() {
  if (hijacked_) return ErrHijacked;
  if (headerSent_) return NewError("http: Hijack after the response was sent");
  c_->stopBackgroundRead();
  int fd = -1;
  error_code releaseErr;
  runOn(c_->sock.get_executor(), [&] { fd = c_->sock.release(releaseErr); });
  if (releaseErr) return NewError("http: hijack: " + releaseErr.message());
  Hijacked h;
  h.Fd = fd;
  h.Buffered = beast::buffers_to_string(c_->buf.data());
  c_->buf.consume(c_->buf.size());
  hijacked_ = true;
  st_->hijacked = true;
  c_->srv->setPhase(*c_, Phase::kHijacked);
  return h;
}

// Serves the request that has arrived whole, and hands over what is left of
// its answer. The watch for the peer going away may still run.
Rest serveRequest(const std::shared_ptr<Conn>& c) {
  ServerImpl& srv = *c->srv;
  Request& req = *c->req;
  auto st = std::make_shared<BodyState>();
  st->tooLarge = c->bodyTooLarge;
  req.Body = std::make_unique<ServerBody>(std::move(c->body), st);
  auto [ctx, cancel] = WithCancel(Background());
  req.Ctx = ctx;
  {
    std::lock_guard lk(srv.mu);
    c->cancelRequest = cancel;
  }
  c->startBackgroundRead();

  ServerResponse w(c, st, req.Method == "HEAD", req.Proto == "HTTP/1.0", c->keepAlive);
  srv.handler(w, req);

  Rest rest = w.finish();
  st->closed = true;
  cancel();
  // The handler is done with the body and whatever it made of it.
  c->req.reset();
  srv.budget.release(*c, std::exchange(c->requestDrawn, 0));
  return rest;
}

}  // namespace

// The request's task: serves it, then hands the connection back to its I/O
// thread without waiting for the watch on the peer to end. The I/O thread
// sends the rest of the answer (all of a small one), so that a client that
// does not read holds no task; what it holds counts against the budget, and
// when that has no room the task sends it itself.
void Conn::serve() {
  Rest rest = serveRequest(shared_from_this());
  if (!rest.bytes.empty() && !srv->budget.draw(*this, rest.bytes.size(), MemoryBudget::Use::kBody)) {
    if (writeRaw(rest.bytes)) rest.keep = false;
    rest.bytes.clear();
  }
  bgPending = false;
  net::post(sock.get_executor(), [self = shared_from_this(), rest = std::move(rest)]() mutable {
    self->keep_ = rest.keep;
    self->rest_ = std::move(rest.bytes);
    if (self->watchActive_) {
      self->resumeAfterWatch_ = true;
      error_code ec;
      self->sock.cancel(ec);
      return;
    }
    self->afterRequest();
  });
}

void Conn::afterRequest() {
  if (!rest_.empty()) {
    writeAll(rest_, Clock::now(), [self = shared_from_this()](error_code ec) {
      self->srv->budget.release(*self, self->rest_.size());
      std::string().swap(self->rest_);
      if (ec) self->keep_ = false;
      self->afterRequest();
    });
    return;
  }
  bool broke;
  {
    std::lock_guard lk(srv->mu);
    cancelRequest = nullptr;
    broke = broken;
  }
  if (!keep_ || broke) {
    end();
    return;
  }
  parser.reset();
  releaseBuf();
  waitRequest();
}

}  // namespace detail

Result<Hijacked> Hijack(ResponseWriter& w) {
  auto* sr = dynamic_cast<detail::ServerResponse*>(&w);
  if (!sr) return NewError("http: this ResponseWriter does not support Hijack");
  return sr->hijack();
}

}  // namespace base::http

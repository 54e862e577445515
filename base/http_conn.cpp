// One connection of the HTTP server: reading requests, streaming their
// bodies, framing responses, hijacking.
#include <algorithm>
#include <limits>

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

namespace {

// Small responses go out in one piece with a Content-Length.
constexpr size_t kResponseBuffer = 4096;
// What the server reads of a body the handler left unread before it gives up
// on the connection instead.
constexpr size_t kMaxPostHandlerRead = 256 << 10;

const Error errBodyClosed = NewError("http: invalid Read on closed Body");
const Error errUnexpectedEOF = NewError("unexpected EOF");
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

bool isHttpError(const error_code& ec) {
  return ec.category() == make_error_code(bhttp::error::end_of_stream).category();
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
}

Error Conn::ioError(std::string_view op, const error_code& ec) const {
  std::string why = ec == beast::error::timeout ? "i/o timeout" : lowerFirst(ec.message());
  return NewError(Sprintf("%s tcp %s->%s: %s", op, local, remote, why));
}

void Conn::arm(Duration d, Clock::time_point from) {
  timedOut_ = false;
  uint64_t gen = ++timerGen_;
  if (d <= Duration()) return;
  timer_.expires_at(from + d.chrono());
  timer_.async_wait([self = shared_from_this(), gen](error_code ec) {
    if (ec || gen != self->timerGen_) return;
    self->timedOut_ = true;
    error_code ignored;
    self->sock.shutdown(tcp::socket::shutdown_both, ignored);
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
    self->sock.async_read_some(self->buf.prepare(4096), [self, done](error_code ec, size_t n) {
      self->buf.commit(n);
      self->watchActive_ = false;
      if (ec && ec != net::error::operation_aborted) {
        CancelFunc cancel;
        {
          std::lock_guard lk(self->srv->mu);
          self->broken = true;
          cancel = self->cancelRequest;
        }
        if (cancel) cancel();
      }
      done->set_value();
      if (self->resumeAfterWatch_) {
        self->resumeAfterWatch_ = false;
        self->afterRequest();
      }
    });
  });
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

Error Conn::writeRaw(std::string_view bytes) {
  OpResult r = await(Duration(), [&](auto done) {
    net::async_write(sock, net::buffer(bytes.data(), bytes.size()), done);
  });
  if (r.ec) return ioError("write", r.ec);
  return {};
}

Result<size_t> Conn::readBody(BodyState& st, char* data, size_t n) {
  if (st.closed) return errBodyClosed;
  if (st.hijacked) return ErrHijacked;
  if (st.err) return st.err;
  if (st.eof || n == 0) return size_t{0};
  if (st.continuePending) {
    st.continuePending = false;
    if (Error err = writeRaw("HTTP/1.1 100 Continue\r\n\r\n")) {
      st.err = err;
      return err;
    }
  }
  for (;;) {
    if (parser->is_done()) {
      st.eof = true;
      startBackgroundRead();
      return size_t{0};
    }
    auto& body = parser->get().body();
    body.data = data;
    body.size = n;
    body.more = true;
    OpResult r = await(srv->opts.BodyStallTimeout,
                       [&](auto done) { bhttp::async_read_some(sock, buf, *parser, done); });
    size_t got = n - body.size;
    if (r.ec == bhttp::error::need_buffer) r.ec = {};
    if (r.ec) {
      if (r.ec == bhttp::error::partial_message || r.ec == bhttp::error::end_of_stream ||
          r.ec == net::error::eof) {
        st.err = errUnexpectedEOF;
      } else if (isHttpError(r.ec)) {
        st.err = NewError("http: " + r.ec.message());
      } else {
        st.err = ioError("read", r.ec);
      }
      return st.err;
    }
    if (parser->is_done()) {
      st.eof = true;
      startBackgroundRead();
    }
    if (got > 0) return got;
  }
}

namespace {

class ServerBody final : public BodyReader {
 public:
  ServerBody(std::shared_ptr<Conn> c, std::shared_ptr<BodyState> st)
      : c_(std::move(c)), st_(std::move(st)) {}
  Result<size_t> Read(char* buf, size_t n) override { return c_->readBody(*st_, buf, n); }

 private:
  std::shared_ptr<Conn> c_;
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
      if (!headerSent_ && written_ >= static_cast<int64_t>(kResponseBuffer)) flush(false);
      return data.size();
    }
    pending_.append(data);
    if (pending_.size() >= kResponseBuffer) {
      if (Error err = flush(false)) return err;
    }
    return data.size();
  }

  Result<Hijacked> hijack();

  // After the handler: reads what is left of a small body, sends what is
  // buffered and ends the body. False when the connection cannot carry
  // another request.
  bool finish() {
    if (hijacked_) return false;
    if (!wroteHeader_) WriteHeader(200);
    discardBody();
    if (!writeErr_) flush(true);
    if (declared_ >= 0 && written_ != declared_ && !head_ && bodyAllowed(status_)) closeAfter_ = true;
    return !closeAfter_ && !writeErr_;
  }

  bool hijacked() const { return hijacked_; }

 private:
  void discardBody() {
    if (st_->eof) return;
    if (st_->continuePending || st_->err) {
      // The client waits for our answer before it sends the body.
      closeAfter_ = true;
      return;
    }
    char scratch[16 << 10];
    size_t total = 0;
    while (total <= kMaxPostHandlerRead) {
      auto n = c_->readBody(*st_, scratch, sizeof scratch);
      if (!n || *n == 0) break;
      total += *n;
    }
    if (!st_->eof) closeAfter_ = true;
  }

  Error flush(bool final) {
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

// The bare answer to a request that could not be read, before the connection closes.
std::string errorReply(int code) {
  std::string text = StatusText(code);
  return Sprintf("HTTP/1.1 %d %s\r\nContent-Type: text/plain; charset=utf-8\r\n"
                 "Connection: close\r\n\r\n%d %s",
                 code, text, code, text);
}

void replyAndClose(Conn& c, int code) { c.writeRaw(errorReply(code)); }

// Serves one request whose header has been read. False when the connection
// must not carry another. The watch for the peer going away may still run.
bool serveRequest(const std::shared_ptr<Conn>& c) {
  ServerImpl& srv = *c->srv;
  auto& msg = c->parser->get();
  unsigned version = msg.version();
  if (version != 10 && version != 11) {
    replyAndClose(*c, 505);
    return false;
  }
  Request req;
  req.Method = std::string(msg.method_string());
  req.RequestURI = std::string(msg.target());
  req.Proto = version == 10 ? "HTTP/1.0" : "HTTP/1.1";
  for (const auto& field : msg) {
    req.Header.Add(std::string(field.name_string()), std::string(field.value()));
  }
  auto hosts = req.Header.Values("Host");
  if (hosts.size() > 1 || (hosts.empty() && version == 11)) {
    replyAndClose(*c, 400);
    return false;
  }
  auto url = ParseRequestURI(req.RequestURI);
  if (!url) {
    replyAndClose(*c, 400);
    return false;
  }
  req.URL = std::move(*url);
  req.Host = hosts.empty() ? req.URL.Host : hosts[0];
  req.Header.Del("Host");
  if (c->parser->chunked()) {
    req.ContentLength = -1;
    req.Header.Del("Transfer-Encoding");
  } else if (auto n = c->parser->content_length()) {
    req.ContentLength = static_cast<int64_t>(*n);
  } else {
    req.ContentLength = 0;
  }
  req.RemoteAddr = c->remote;

  auto st = std::make_shared<BodyState>();
  st->continuePending = version == 11 && EqualFold(TrimSpace(req.Header.Get("Expect")), "100-continue") &&
                        !c->parser->is_done();
  req.Body = std::make_unique<ServerBody>(c, st);
  auto [ctx, cancel] = WithCancel(Background());
  req.Ctx = ctx;
  {
    std::lock_guard lk(srv.mu);
    c->cancelRequest = cancel;
  }
  if (c->parser->is_done()) {
    st->eof = true;
    c->startBackgroundRead();
  }

  ServerResponse w(c, st, req.Method == "HEAD", version == 10, c->parser->keep_alive());
  srv.handler(w, req);

  if (w.hijacked()) {
    st->closed = true;
    cancel();
    return false;
  }
  bool keep = w.finish();
  st->closed = true;
  cancel();
  return keep;
}

}  // namespace

// Waiting for a request, on the connection's I/O thread. The wait for the first
// byte reads nothing, so an idle connection holds no buffer.
void Conn::waitRequest() {
  bool closed;
  {
    std::lock_guard lk(srv->mu);
    closed = srv->closing || phase == Phase::kClosed;
    if (!closed) phase = Phase::kIdle;
  }
  if (closed) {
    end();
    return;
  }
  srv->changed.Notify();
  if (buf.size() > 0) {  // a pipelined request is already here
    readHeader();
    return;
  }
  if (first_) {
    arm(srv->opts.ReadHeaderTimeout, accepted_);
  } else {
    arm(srv->opts.IdleTimeout, Clock::now());
  }
  sock.async_wait(tcp::socket::wait_read, [self = shared_from_this()](error_code ec) {
    bool late = self->disarm();
    if (ec || late) {
      self->end();
      return;
    }
    self->readHeader();
  });
}

void Conn::readHeader() {
  bool closed;
  {
    std::lock_guard lk(srv->mu);
    // A shutdown may have closed the connection while it was idle.
    closed = phase == Phase::kClosed;
    if (!closed) phase = Phase::kActive;
  }
  if (closed) {
    end();
    return;
  }
  parser.emplace();
  parser->header_limit(static_cast<uint32_t>(std::min<size_t>(srv->opts.MaxHeaderBytes, UINT32_MAX)));
  // The handler bounds the body. (boost::none would trip Beast's own
  // comparison of a length against an empty limit.)
  parser->body_limit(std::numeric_limits<std::uint64_t>::max());
  arm(srv->opts.ReadHeaderTimeout, first_ ? accepted_ : Clock::now());
  bhttp::async_read_header(sock, buf, *parser, [self = shared_from_this()](error_code ec, size_t) {
    bool late = self->disarm();
    if (late) {
      self->end();
    } else if (ec) {
      self->refuse(ec);
    } else {
      self->first_ = false;
      self->srv->serveOnTask(self);
    }
  });
}

// A header that cannot be read gets a bare answer where there is someone to read it.
void Conn::refuse(const error_code& ec) {
  int code = 0;
  if (ec == bhttp::error::header_limit) {
    code = 431;
  } else if (isHttpError(ec) && ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message) {
    code = 400;
  }
  if (code == 0) {
    end();
    return;
  }
  auto reply = std::make_shared<std::string>(errorReply(code));
  // A few bytes on a connection that has sent nothing back yet: they fit the
  // socket's buffer, so the write needs no bound.
  net::async_write(sock, net::buffer(*reply), [self = shared_from_this(), reply](error_code, size_t) {
    self->end();
  });
}

// The request's task: serves it, then hands the connection back to its I/O
// thread without waiting for the watch on the peer to end.
void Conn::serve() {
  bool keep = serveRequest(shared_from_this());
  bgPending = false;
  net::post(sock.get_executor(), [self = shared_from_this(), keep] {
    self->keep_ = keep;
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
  if (buf.size() == 0) buf.shrink_to_fit();
  waitRequest();
}

void Conn::end() { srv->connDone(shared_from_this()); }

}  // namespace detail

Result<Hijacked> Hijack(ResponseWriter& w) {
  auto* sr = dynamic_cast<detail::ServerResponse*>(&w);
  if (!sr) return NewError("http: this ResponseWriter does not support Hijack");
  return sr->hijack();
}

}  // namespace base::http

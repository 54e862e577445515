#include "base/http_server.h"

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <future>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "base/chan.h"
#include "base/format.h"
#include "base/strconv.h"
#include "base/strings.h"
#include "base/task.h"
#include "base/url.h"

namespace base::http {

const Error ErrServerClosed = NewError("http: Server closed");
const Error ErrBodyNotAllowed =
    NewError("http: request method or response status code does not allow body");
const Error ErrContentLength = NewError("http: wrote more than the declared Content-Length");
const Error ErrHijacked = NewError("http: connection has been hijacked");

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = net::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

// Small responses go out in one piece with a Content-Length.
constexpr size_t kResponseBuffer = 4096;
// What the server reads of a body the handler left unread before it gives up
// on the connection instead.
constexpr size_t kMaxPostHandlerRead = 256 << 10;

const Error errBodyClosed = NewError("http: invalid Read on closed Body");
const Error errUnexpectedEOF = NewError("unexpected EOF");

std::string lowerFirst(std::string s) {
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

std::string endpointText(const tcp::endpoint& ep) {
  return JoinHostPort(ep.address().to_string(), std::to_string(ep.port()));
}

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

struct OpResult {
  error_code ec;
  size_t n = 0;
};

struct ServerImpl;

enum class Phase { kIdle, kActive, kHijacked, kClosed };

// What a request's body reader and the server share.
struct BodyState {
  bool eof = false;
  bool closed = false;  // the handler has returned
  bool hijacked = false;
  bool continuePending = false;  // "Expect: 100-continue" not yet answered
  Error err;
};

// One accepted connection. Its socket, buffer and parser are touched on the
// server's I/O thread while an operation runs and by the connection's task
// between operations, never by both at once.
struct Conn : std::enable_shared_from_this<Conn> {
  Conn(std::shared_ptr<ServerImpl> s, tcp::socket sock);

  // Starts an operation on the I/O thread and waits for its completion.
  template <class Start>
  OpResult await(Start start);
  void closeAsync();
  void startBackgroundRead();
  void stopBackgroundRead();
  Result<size_t> readBody(BodyState& st, char* data, size_t n);
  Error writeRaw(std::string_view bytes);
  Error ioError(std::string_view op, const error_code& ec) const {
    return NewError(Sprintf("%s tcp %s->%s: %s", op, local, remote, lowerFirst(ec.message())));
  }

  std::shared_ptr<ServerImpl> srv;
  beast::tcp_stream stream;
  beast::flat_buffer buf;
  std::optional<bhttp::request_parser<bhttp::buffer_body>> parser;
  std::string local, remote;

  // Guarded by the server's mutex.
  Phase phase = Phase::kIdle;
  CancelFunc cancelRequest;
  bool broken = false;

  // The watch for the peer going away while a handler runs (task side only).
  bool bgPending = false;
  std::shared_ptr<std::promise<void>> bgDone;
};

struct Registry {
  std::mutex mu;
  std::map<std::string, std::weak_ptr<ServerImpl>> listeners;
};

Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

struct ServerImpl : std::enable_shared_from_this<ServerImpl> {
  ServerImpl(Handler h, ServerOptions o) : handler(std::move(h)), opts(o) {}

  Error listen(std::string_view addr);
  Error serve(const Context& ctx);
  Error shutdown(const Context& ctx);
  void close();
  void closeListener();
  bool ending();
  void beginClosing();
  void forceClose();
  void doAccept();
  void startConn(tcp::socket sock);
  void maybeStopIOLocked();
  void connDone(const std::shared_ptr<Conn>& c);
  void setPhase(Conn& c, Phase p);

  const Handler handler;
  const ServerOptions opts;
  net::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  net::steady_timer acceptRetry{ioc};
  Duration acceptDelay;

  std::mutex mu;
  std::optional<net::executor_work_guard<net::io_context::executor_type>> work;
  std::string addr;
  bool listening = false;
  bool serving = false;
  bool closing = false;
  int calls = 0;  // callers waiting on the I/O thread outside any connection
  std::optional<Context> serveCtx;
  std::shared_future<void> listenerGone;
  std::optional<std::promise<void>> listenerGoneSet;
  Error acceptErr;
  std::set<std::shared_ptr<Conn>> conns;
  int tasks = 0;
  Signal stopped;  // closing began, or accepting failed
  Signal changed;  // a connection went idle, away or was hijacked
};

Conn::Conn(std::shared_ptr<ServerImpl> s, tcp::socket sock)
    : srv(std::move(s)), stream(std::move(sock)) {
  error_code ec;
  auto r = stream.socket().remote_endpoint(ec);
  if (!ec) remote = endpointText(r);
  auto l = stream.socket().local_endpoint(ec);
  if (!ec) local = endpointText(l);
  stream.socket().set_option(tcp::no_delay(true), ec);
}

template <class Start>
OpResult Conn::await(Start start) {
  auto done = std::make_shared<std::promise<OpResult>>();
  auto fut = done->get_future();
  net::post(srv->ioc, [&start, done] {
    start([done](error_code ec, size_t n) { done->set_value(OpResult{ec, n}); });
  });
  return fut.get();
}

template <class Fn>
void runOn(net::io_context& ioc, Fn fn) {
  auto done = std::make_shared<std::promise<void>>();
  auto fut = done->get_future();
  net::post(ioc, [&fn, done] {
    fn();
    done->set_value();
  });
  fut.wait();
}

void Conn::closeAsync() {
  net::post(srv->ioc, [self = shared_from_this()] {
    error_code ec;
    self->stream.socket().shutdown(tcp::socket::shutdown_both, ec);
    self->stream.close();
  });
}

void Conn::startBackgroundRead() {
  if (bgPending) return;
  bgPending = true;
  bgDone = std::make_shared<std::promise<void>>();
  net::post(srv->ioc, [self = shared_from_this(), done = bgDone] {
    self->stream.expires_never();
    self->stream.async_read_some(self->buf.prepare(4096), [self, done](error_code ec, size_t n) {
      self->buf.commit(n);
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
    });
  });
}

void Conn::stopBackgroundRead() {
  if (!bgPending) return;
  bgPending = false;
  net::post(srv->ioc, [self = shared_from_this()] { self->stream.cancel(); });
  bgDone->get_future().wait();
}

Error Conn::writeRaw(std::string_view bytes) {
  OpResult r = await([&](auto done) {
    stream.expires_never();
    net::async_write(stream, net::buffer(bytes.data(), bytes.size()), done);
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
    OpResult r = await([&](auto done) {
      stream.expires_never();
      bhttp::async_read_some(stream, buf, *parser, done);
    });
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
  runOn(c_->srv->ioc, [&] {
    tcp::socket sock = c_->stream.release_socket();
    fd = sock.release(releaseErr);
  });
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

// Writes a bare error answer for a request that could not be read, as the
// connection closes.
void replyAndClose(Conn& c, int code) {
  std::string text = StatusText(code);
  c.writeRaw(Sprintf("HTTP/1.1 %d %s\r\nContent-Type: text/plain; charset=utf-8\r\n"
                     "Connection: close\r\n\r\n%d %s",
                     code, text, code, text));
}

// Waits for the next request's header. False when the connection ends instead.
bool readHead(const std::shared_ptr<Conn>& c, bool first) {
  ServerImpl& srv = *c->srv;
  auto start = Clock::now();
  {
    std::lock_guard lk(srv.mu);
    if (srv.closing) return false;
  }
  srv.setPhase(*c, Phase::kIdle);
  auto expiry = [&](Duration d, Clock::time_point from) {
    if (d > Duration()) {
      c->stream.expires_at(from + d.chrono());
    } else {
      c->stream.expires_never();
    }
  };
  if (c->buf.size() == 0) {
    OpResult r = c->await([&](auto done) {
      if (first) {
        expiry(srv.opts.ReadHeaderTimeout, start);
      } else {
        expiry(srv.opts.IdleTimeout, Clock::now());
      }
      c->stream.async_read_some(c->buf.prepare(4096), done);
    });
    c->buf.commit(r.n);
    if (r.ec) return false;
  }
  srv.setPhase(*c, Phase::kActive);
  {
    std::lock_guard lk(srv.mu);
    if (c->phase != Phase::kActive) return false;  // closed by a shutdown meanwhile
  }
  c->parser.emplace();
  c->parser->header_limit(static_cast<uint32_t>(std::min<size_t>(srv.opts.MaxHeaderBytes, UINT32_MAX)));
  // The handler bounds the body. (boost::none would trip Beast's own
  // comparison of a length against an empty limit.)
  c->parser->body_limit(std::numeric_limits<std::uint64_t>::max());
  OpResult r = c->await([&](auto done) {
    expiry(srv.opts.ReadHeaderTimeout, first ? start : Clock::now());
    bhttp::async_read_header(c->stream, c->buf, *c->parser, done);
  });
  if (!r.ec) return true;
  if (r.ec == bhttp::error::header_limit) {
    replyAndClose(*c, 431);
  } else if (isHttpError(r.ec) && r.ec != bhttp::error::end_of_stream &&
             r.ec != bhttp::error::partial_message) {
    replyAndClose(*c, 400);
  }
  return false;
}

// Serves one request whose header has been read. False when the connection
// must not carry another.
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
  c->stopBackgroundRead();
  {
    std::lock_guard lk(srv.mu);
    c->cancelRequest = nullptr;
    if (c->broken) keep = false;
  }
  return keep;
}

void serveConn(const std::shared_ptr<Conn>& c) {
  for (bool first = true;; first = false) {
    if (!readHead(c, first)) break;
    if (!serveRequest(c)) break;
  }
  c->srv->connDone(c);
}

void ServerImpl::setPhase(Conn& c, Phase p) {
  {
    std::lock_guard lk(mu);
    if (c.phase == Phase::kClosed) return;
    c.phase = p;
  }
  changed.Notify();
}

void ServerImpl::connDone(const std::shared_ptr<Conn>& c) {
  c->closeAsync();  // posted while this task still keeps the I/O thread
  {
    std::lock_guard lk(mu);
    c->phase = Phase::kClosed;
    c->cancelRequest = nullptr;
    conns.erase(c);
    --tasks;
    maybeStopIOLocked();
  }
  changed.Notify();
}

void ServerImpl::maybeStopIOLocked() {
  if (work && closing && !listening && tasks == 0 && calls == 0) work.reset();
}

bool ServerImpl::ending() {
  std::lock_guard lk(mu);
  return closing || (serveCtx && serveCtx->Err());
}

Error ServerImpl::listen(std::string_view addrText) {
  auto hp = SplitHostPort(addrText);
  if (!hp) return Errorf("listen tcp: %w", hp.error());
  auto [host, portText] = *hp;
  auto port = ParseUint(portText.empty() ? "0" : portText, 10, 16);
  if (!port) return NewError(Sprintf("listen tcp: address %s: invalid port", addrText));
  error_code ec;
  net::ip::address ip;
  if (EqualFold(host, "localhost")) {
    ip = net::ip::address_v4::loopback();
  } else {
    ip = net::ip::make_address(host, ec);
    if (ec) return NewError(Sprintf("listen tcp %s: host is not an IP address", addrText));
  }
  tcp::endpoint ep(ip, static_cast<unsigned short>(*port));
  {
    std::lock_guard lk(mu);
    if (closing) return ErrServerClosed;
    if (listening) return NewError("http: Server is already listening");
  }
  auto bind = [&]() -> std::pair<const char*, error_code> {
    error_code e;
    acceptor.open(ep.protocol(), e);
    if (e) return {"socket", e};
    acceptor.set_option(tcp::acceptor::reuse_address(true), e);
    if (!e) acceptor.bind(ep, e);
    if (e) {
      error_code ignored;
      acceptor.close(ignored);
      return {"bind", e};
    }
    acceptor.listen(net::socket_base::max_listen_connections, e);
    if (e) {
      error_code ignored;
      acceptor.close(ignored);
      return {"listen", e};
    }
    return {"", e};
  };
  auto [op, err] = bind();
  if (err == net::error::address_in_use && ep.port() != 0) {
    // A server of ours whose context has ended may not have closed its
    // listener yet; the port is ours to take over.
    std::shared_ptr<ServerImpl> holder;
    {
      std::lock_guard lk(registry().mu);
      auto it = registry().listeners.find(endpointText(ep));
      if (it != registry().listeners.end()) holder = it->second.lock();
    }
    if (holder && holder.get() != this && holder->ending()) {
      holder->closeListener();
      std::tie(op, err) = bind();
    }
  }
  if (err) return NewError(Sprintf("listen tcp %s: %s: %s", addrText, op, lowerFirst(err.message())));
  std::string bound = endpointText(acceptor.local_endpoint(ec));
  {
    std::lock_guard lk(mu);
    addr = bound;
    listening = true;
    std::promise<void> gone;
    listenerGone = gone.get_future().share();
    listenerGoneSet = std::move(gone);
    work.emplace(ioc.get_executor());
  }
  {
    std::lock_guard lk(registry().mu);
    registry().listeners[bound] = weak_from_this();
  }
  Go([self = shared_from_this()] { self->ioc.run(); });
  return {};
}

void ServerImpl::closeListener() {
  std::unique_lock lk(mu);
  if (!listenerGoneSet) {
    auto gone = listenerGone;
    lk.unlock();
    if (gone.valid()) gone.wait();
    return;
  }
  auto gone = std::move(*listenerGoneSet);
  listenerGoneSet.reset();
  ++calls;
  lk.unlock();
  runOn(ioc, [this] {
    error_code ec;
    acceptor.close(ec);
    acceptRetry.cancel();
  });
  {
    std::lock_guard rk(registry().mu);
    auto it = registry().listeners.find(addr);
    if (it != registry().listeners.end() && it->second.lock().get() == this) {
      registry().listeners.erase(it);
    }
  }
  lk.lock();
  listening = false;
  --calls;
  maybeStopIOLocked();
  lk.unlock();
  gone.set_value();
}

void ServerImpl::doAccept() {
  acceptor.async_accept([self = shared_from_this()](error_code ec, tcp::socket sock) {
    if (ec == net::error::operation_aborted || !self->acceptor.is_open()) return;
    if (!ec) {
      self->acceptDelay = Duration();
      self->startConn(std::move(sock));
      self->doAccept();
      return;
    }
    int e = ec.value();
    bool temporary = ec.category() == boost::system::system_category() &&
                     (e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM || e == ECONNABORTED ||
                      e == EAGAIN || e == EINTR || e == EPROTO);
    if (temporary) {
      // Out of descriptors or memory for a moment: wait and accept again.
      self->acceptDelay = self->acceptDelay == Duration() ? 5 * Millisecond
                                                          : std::min(2 * self->acceptDelay, Duration(Second));
      self->acceptRetry.expires_after(self->acceptDelay.chrono());
      self->acceptRetry.async_wait([self](error_code wec) {
        if (!wec && self->acceptor.is_open()) self->doAccept();
      });
      return;
    }
    {
      std::lock_guard lk(self->mu);
      self->acceptErr = NewError(Sprintf("accept tcp %s: %s", self->addr, lowerFirst(ec.message())));
    }
    self->stopped.Notify();
  });
}

void ServerImpl::startConn(tcp::socket sock) {
  auto c = std::make_shared<Conn>(shared_from_this(), std::move(sock));
  {
    std::lock_guard lk(mu);
    if (closing) {
      error_code ec;
      c->stream.socket().close(ec);
      return;
    }
    conns.insert(c);
    ++tasks;
  }
  Go([c] { serveConn(c); });
}

Error ServerImpl::serve(const Context& ctx) {
  {
    std::lock_guard lk(mu);
    if (closing) return ErrServerClosed;
    if (!listening) return NewError("http: Serve called before Listen");
    if (serving) return NewError("http: Server is already serving");
    serving = true;
    serveCtx = ctx;
    net::post(ioc, [self = shared_from_this()] { self->doAccept(); });
  }
  if (Select({Recv(ctx.Done()), Recv(stopped)}) == 0) {
    closeListener();
    auto [sctx, cancel] = WithTimeout(Background(), opts.ShutdownTimeout);
    shutdown(sctx);
    cancel();
    return {};
  }
  Error err;
  {
    std::lock_guard lk(mu);
    if (!closing) err = acceptErr;
  }
  if (err) {
    close();
    return err;
  }
  return ErrServerClosed;
}

void ServerImpl::beginClosing() {
  {
    std::lock_guard lk(mu);
    closing = true;
  }
  stopped.Notify();
}

void ServerImpl::forceClose() {
  std::vector<CancelFunc> cancels;
  {
    std::lock_guard lk(mu);
    for (const auto& c : conns) {
      if (c->phase != Phase::kHijacked) c->closeAsync();
      if (c->cancelRequest) cancels.push_back(c->cancelRequest);
    }
  }
  for (auto& cancel : cancels) cancel();
}

Error ServerImpl::shutdown(const Context& ctx) {
  beginClosing();
  closeListener();
  for (;;) {
    bool active = false;
    std::vector<CancelFunc> cancels;
    {
      std::lock_guard lk(mu);
      for (const auto& c : conns) {
        switch (c->phase) {
          case Phase::kIdle:
            c->phase = Phase::kClosed;
            c->closeAsync();
            break;
          case Phase::kHijacked:
            if (c->cancelRequest) cancels.push_back(c->cancelRequest);
            break;
          case Phase::kActive:
            active = true;
            break;
          case Phase::kClosed:
            break;
        }
      }
    }
    for (auto& cancel : cancels) cancel();
    if (!active) break;
    // The signal wakes us on every change; the poll covers a second waiter
    // having taken it.
    if (Select({Recv(ctx.Done()), Recv(changed), After(100 * Millisecond)}) == 0) {
      forceClose();
      return ctx.Err();
    }
  }
  std::lock_guard lk(mu);
  maybeStopIOLocked();
  return {};
}

void ServerImpl::close() {
  beginClosing();
  closeListener();
  forceClose();
  std::lock_guard lk(mu);
  maybeStopIOLocked();
}

}  // namespace

Result<Hijacked> Hijack(ResponseWriter& w) {
  auto* sr = dynamic_cast<ServerResponse*>(&w);
  if (!sr) return NewError("http: this ResponseWriter does not support Hijack");
  return sr->hijack();
}

struct Server::Owner {
  explicit Owner(std::shared_ptr<ServerImpl> i) : impl(std::move(i)) {}
  Owner(const Owner&) = delete;
  Owner& operator=(const Owner&) = delete;
  ~Owner() { impl->close(); }
  const std::shared_ptr<ServerImpl> impl;
};

Server::Server(Handler handler, ServerOptions opts)
    : owner_(std::make_shared<Owner>(std::make_shared<ServerImpl>(std::move(handler), opts))) {}

Error Server::Listen(std::string_view addr) { return owner_->impl->listen(addr); }

std::string Server::Addr() const {
  std::lock_guard lk(owner_->impl->mu);
  return owner_->impl->addr;
}

Error Server::Serve(const Context& ctx) { return owner_->impl->serve(ctx); }

Error Server::ListenAndServe(const Context& ctx, std::string_view addr) {
  if (Error err = Listen(addr)) return err;
  return Serve(ctx);
}

Error Server::Shutdown(const Context& ctx) { return owner_->impl->shutdown(ctx); }

void Server::Close() { owner_->impl->close(); }

}  // namespace base::http

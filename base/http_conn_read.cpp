// Reading requests on the HTTP server's I/O threads. A request's header and
// body arrive whole, within their time bounds and the memory budget, before a
// task serves it; until then the connection holds only what it has sent.
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "base/http_server_internal.h"
#include "base/strings.h"
#include "base/url.h"

namespace base::http::detail {
namespace {

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
// A bare error answer goes to a client that may not read it; past this bound
// the connection just closes.
constexpr Duration kReplyBound = 2 * Second;
// buf grows by doubling from this, so that a header arriving in small pieces
// is not copied over and over.
constexpr size_t kMinBuf = 512;
// Body pieces start small, so that a body that trickles in holds little, and
// then grow with what has come, up to kMaxPiece.
constexpr size_t kMinPiece = 512;
constexpr size_t kMaxPiece = 1 << 20;
// A chunked body passes through buf on its way to the pieces, this much at a time at most.
constexpr size_t kChunkedRead = 64 << 10;
// One read takes no more than this, so that a connection's turn on its I/O
// thread stays short when many have much to send.
constexpr size_t kMaxRead = 256 << 10;

}  // namespace

size_t budgetLimit(const ServerOptions& o) {
  // What the largest request holds at most, header and body.
  size_t largest = o.MaxHeaderBytes + static_cast<size_t>(std::max<int64_t>(o.MaxBodyBytes, 0)) + kChunkedRead + 1;
  return std::max(o.MemoryBudget, largest);
}

size_t headerShare(const ServerOptions& o) { return std::max(budgetLimit(o) / 4, o.MaxHeaderBytes); }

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
  if (buf.size() > 0 || pending() != Pending::kNothing) {  // the next request is already here
    readHeader();
    return;
  }
  if (!first_) {
    // A kept-alive connection that waits with nothing pending may give way to a new one.
    std::lock_guard lk(srv->mu);
    if (phase == Phase::kIdle) idleAt = srv->idle.insert(srv->idle.end(), this);
  }
  const Duration bound = first_ ? srv->opts.ReadHeaderTimeout : srv->opts.IdleTimeout;
  const Clock::time_point from = first_ ? accepted_ : Clock::now();
  whenReadable(bound > Duration() ? from + bound.chrono() : Deadline::max(), [this] { readHeader(); });
}

void Conn::readHeader() {
  requestStart_ = first_ ? accepted_ : Clock::now();
  requestBytes_ = 0;
  bool closed;
  {
    std::lock_guard lk(srv->mu);
    // A shutdown, or a new connection at the cap, may have closed it while it was idle.
    closed = phase == Phase::kClosed;
    if (!closed) {
      phase = Phase::kActive;
      srv->leaveIdleLocked(*this);
      srv->rankLocked(*this, requestStart_);
    }
  }
  if (closed) {
    end();
    return;
  }
  headerBytes_ = 0;
  parser.emplace();
  parser->header_limit(static_cast<uint32_t>(std::min<size_t>(srv->opts.MaxHeaderBytes, UINT32_MAX)));
  // The body is counted here, not by the parser. (boost::none would trip
  // Beast's own comparison of a length against an empty limit.)
  parser->body_limit(std::numeric_limits<std::uint64_t>::max());
  srv->budget.readingHeader(*this, true);
  parseHeader();
}

void Conn::parseHeader() {
  if (buf.size() > 0) {
    error_code ec;
    size_t used = parser->put(buf.data(), ec);
    buf.consume(used);
    headerBytes_ += used;
    if (ec && ec != bhttp::error::need_more) {
      refuse(ec);
      return;
    }
    if (parser->is_header_done()) {
      headerDone();
      return;
    }
  }
  whenReadable(headerDeadline(), [this] {
    // The parser fails once it holds MaxHeaderBytes without the header's end.
    size_t limit = std::max<size_t>(srv->opts.MaxHeaderBytes, 1);
    if (readIntoBuf(limit - std::min(limit - 1, buf.size()), MemoryBudget::Use::kHeader)) parseHeader();
  });
}

// The header is in: the request is checked and built, then its body read.
void Conn::headerDone() {
  srv->budget.readingHeader(*this, false);
  if (srv->budget.shed(*this)) {
    replyAndEnd(503);
    return;
  }
  first_ = false;
  auto& msg = parser->get();
  unsigned version = msg.version();
  if (version != 10 && version != 11) {
    replyAndEnd(505);
    return;
  }
  auto r = std::make_unique<Request>();
  r->Method = std::string(msg.method_string());
  r->RequestURI = std::string(msg.target());
  r->Proto = version == 10 ? "HTTP/1.0" : "HTTP/1.1";
  for (const auto& field : msg) {
    r->Header.Add(std::string(field.name_string()), std::string(field.value()));
  }
  auto hosts = r->Header.Values("Host");
  auto url = ParseRequestURI(r->RequestURI);
  if (hosts.size() > 1 || (hosts.empty() && version == 11) || !url) {
    replyAndEnd(400);
    return;
  }
  r->URL = std::move(*url);
  r->Host = hosts.empty() ? r->URL.Host : hosts[0];
  r->Header.Del("Host");
  const bool chunked = parser->chunked();
  if (chunked) {
    r->ContentLength = -1;
    r->Header.Del("Transfer-Encoding");
  } else if (auto n = parser->content_length()) {
    r->ContentLength = static_cast<int64_t>(*n);
  } else {
    r->ContentLength = 0;
  }
  r->RemoteAddr = remote;
  keepAlive = parser->keep_alive();
  body = std::make_unique<BodyBuffer>();
  bodyTooLarge = !chunked && r->ContentLength > srv->opts.MaxBodyBytes;
  bodyLeft_ = chunked || bodyTooLarge ? 0 : r->ContentLength;
  const bool reading = chunked || bodyLeft_ > 0;
  const bool expect = reading && version == 11 && EqualFold(TrimSpace(r->Header.Get("Expect")), "100-continue");
  req = std::move(r);
  if (!reading) {
    dispatch();
  } else if (!expect) {
    chunked ? readChunkedBody() : readBody();
  } else {
    armAt(bodyDeadline());
    net::async_write(sock, net::buffer(kContinue.data(), kContinue.size()),
                     [self = shared_from_this(), chunked](error_code ec, size_t) {
                       bool late = self->disarm();
                       if (ec || late) {
                         self->end();
                       } else {
                         chunked ? self->readChunkedBody() : self->readBody();
                       }
                     });
  }
}

// A body of known length goes straight from the socket into its pieces.
void Conn::readBody() {
  while (bodyLeft_ > 0 && buf.size() > 0) {  // what came with the header
    size_t n = std::min<size_t>(buf.size(), static_cast<size_t>(bodyLeft_));
    if (!bodyRoom(n, static_cast<size_t>(bodyLeft_))) return;
    auto [p, room] = body->room();
    n = std::min(n, room);
    std::memcpy(p, buf.data().data(), n);
    body->commit(n);
    buf.consume(n);
    bodyLeft_ -= static_cast<int64_t>(n);
  }
  if (buf.size() == 0) shrinkBuf();
  if (bodyLeft_ == 0) {
    dispatch();
    return;
  }
  whenReadable(bodyDeadline(), [this] {
    error_code ec;
    size_t want = std::clamp<size_t>(sock.available(ec), 1, static_cast<size_t>(bodyLeft_));
    if (!bodyRoom(want, static_cast<size_t>(bodyLeft_))) return;
    auto [p, room] = body->room();
    size_t n = sock.read_some(net::buffer(p, std::min({room, static_cast<size_t>(bodyLeft_), kMaxRead})), ec);
    if (ec && ec != net::error::would_block) {
      end();  // gone before its body was in: nobody to answer
      return;
    }
    body->commit(n);
    bodyLeft_ -= static_cast<int64_t>(n);
    advance(n);
    readBody();
  });
}

// A chunked body is decoded by the parser from buf into the pieces.
void Conn::readChunkedBody() {
  const size_t limit = static_cast<size_t>(std::max<int64_t>(srv->opts.MaxBodyBytes, 0));
  // Only the body counts, not the chunks' framing and extensions, which are
  // not kept: they would let a request look busy for nothing.
  const size_t had = body->size();
  while (buf.size() > 0 && !parser->is_done() && body->size() <= limit) {
    if (!bodyRoom(buf.size(), limit + 1 - body->size())) return;
    auto [p, room] = body->room();
    auto& b = parser->get().body();
    b.data = p;
    b.size = room;
    b.more = true;
    error_code ec;
    size_t used = parser->put(buf.data(), ec);
    buf.consume(used);
    body->commit(room - b.size);
    if (ec == bhttp::error::need_more) break;
    if (ec && ec != bhttp::error::need_buffer) {
      replyAndEnd(400);
      return;
    }
  }
  advance(body->size() - had);
  if (body->size() > limit) {
    // Too long to take in: the handler learns so from its first read.
    bodyTooLarge = true;
    dispatch();
    return;
  }
  if (parser->is_done()) {
    dispatch();
    return;
  }
  whenReadable(bodyDeadline(), [this] {
    if (readIntoBuf(kChunkedRead, MemoryBudget::Use::kBody)) readChunkedBody();
  });
}

void Conn::advance(size_t n) {
  if (n == 0) return;
  requestBytes_ += n;
  const Clock::time_point rank = ServerImpl::rankOf(requestStart_, requestBytes_);
  std::lock_guard lk(srv->mu);
  if (unfinishedAt) srv->rankLocked(*this, rank);
}

void Conn::dispatch() {
  bool closed;
  {
    std::lock_guard lk(srv->mu);
    // A new connection at the cap may have taken its place while it was read.
    closed = phase == Phase::kClosed;
    srv->leaveUnfinishedLocked(*this);
  }
  if (closed) {
    end();
    return;
  }
  if (bodyTooLarge) {
    body = std::make_unique<BodyBuffer>();
    srv->budget.release(*this, std::exchange(bodyDrawn_, 0));
  }
  if (buf.size() == 0) shrinkBuf();
  requestDrawn = std::exchange(headerKept_, 0) + std::exchange(bodyDrawn_, 0);
  srv->serveOnTask(shared_from_this());
}

Conn::Pending Conn::pending() {
  char b;
  ssize_t n = ::recv(sock.native_handle(), &b, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n > 0) return Pending::kBytes;
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return Pending::kNothing;
  return Pending::kEnd;
}

void Conn::whenReadable(Deadline deadline, std::function<void()> next) {
  if (pending() != Pending::kNothing) {
    // The reactor is edge-triggered: a wait would sleep through what has
    // already come. Posted, so that a fast client takes its turn with the others.
    net::post(sock.get_executor(), [self = shared_from_this(), deadline, next = std::move(next)] {
      if (self->srv->budget.shed(*self)) {
        self->replyAndEnd(503);
      } else if (Clock::now() > deadline) {
        self->end();
      } else {
        next();
      }
    });
    return;
  }
  armAt(deadline);
  sock.async_wait(tcp::socket::wait_read, [self = shared_from_this(), next = std::move(next)](error_code ec) {
    bool late = self->disarm();
    if (self->srv->budget.shed(*self)) {
      self->replyAndEnd(503);
    } else if (ec || late) {
      self->end();
    } else {
      next();
    }
  });
}

bool Conn::readIntoBuf(size_t max, MemoryBudget::Use use) {
  error_code ec;
  size_t want = std::clamp<size_t>(sock.available(ec), 1, std::clamp<size_t>(max, 1, kMaxRead));
  if (!reserveBuf(want, srv->opts.MaxHeaderBytes, use)) {
    replyAndEnd(503);
    return false;
  }
  size_t n = sock.read_some(buf.prepare(want), ec);
  if (ec && ec != net::error::would_block) {
    end();
    return false;
  }
  buf.commit(n);
  // A chunked body counts as it is decoded.
  if (use == MemoryBudget::Use::kHeader) advance(n);
  return true;
}

bool Conn::reserveBuf(size_t n, size_t capLimit, MemoryBudget::Use use) {
  const size_t need = buf.size() + n;
  if (need <= buf.capacity()) return true;
  const size_t cap = std::max(need, std::min(std::max(2 * buf.capacity(), kMinBuf), capLimit));
  if (cap > bufDrawn_) {
    if (!srv->budget.draw(*this, cap - bufDrawn_, use)) return false;
    bufDrawn_ = cap;
  }
  buf.max_size(cap);
  buf.reserve(cap);
  return true;
}

void Conn::shrinkBuf() {
  buf.shrink_to_fit();
  if (bufDrawn_ <= buf.capacity()) return;
  const size_t freed = bufDrawn_ - buf.capacity();
  bufDrawn_ = buf.capacity();
  // The header lives on in the parser and the request; the rest was body, now in its pieces.
  const size_t keep = std::min(freed, std::exchange(headerBytes_, 0));
  headerKept_ += keep;
  srv->budget.release(*this, freed - keep);
}

void Conn::releaseBuf() {
  buf.shrink_to_fit();
  if (bufDrawn_ > buf.capacity()) {
    srv->budget.release(*this, bufDrawn_ - buf.capacity());
    bufDrawn_ = buf.capacity();
  }
}

bool Conn::bodyRoom(size_t want, size_t left) {
  if (body->room().second > 0) return true;
  const size_t cap = std::min(left, std::clamp(std::max(want, body->size()), kMinPiece, kMaxPiece));
  if (!srv->budget.draw(*this, cap, MemoryBudget::Use::kBody)) {
    replyAndEnd(503);
    return false;
  }
  bodyDrawn_ += cap;
  body->addPiece(cap);
  return true;
}

Conn::Deadline Conn::headerDeadline() const {
  Deadline d = Deadline::max();
  const ServerOptions& o = srv->opts;
  if (o.ReadHeaderTimeout > Duration()) d = std::min(d, requestStart_ + o.ReadHeaderTimeout.chrono());
  if (o.ReadTimeout > Duration()) d = std::min(d, requestStart_ + o.ReadTimeout.chrono());
  return d;
}

Conn::Deadline Conn::bodyDeadline() const {
  Deadline d = Deadline::max();
  const ServerOptions& o = srv->opts;
  if (o.BodyStallTimeout > Duration()) d = std::min(d, Clock::now() + o.BodyStallTimeout.chrono());
  if (o.ReadTimeout > Duration()) d = std::min(d, requestStart_ + o.ReadTimeout.chrono());
  return d;
}

// A header that cannot be read gets a bare answer where there is someone to read it.
void Conn::refuse(const error_code& ec) {
  if (ec == bhttp::error::header_limit) {
    replyAndEnd(431);
  } else if (isHttpError(ec) && ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message) {
    replyAndEnd(400);
  } else {
    end();
  }
}

void Conn::replyAndEnd(int code) {
  dropRequest();
  auto reply = std::make_shared<std::string>(errorReply(code));
  armAt(Clock::now() + kReplyBound.chrono());
  net::async_write(sock, net::buffer(*reply), [self = shared_from_this(), reply](error_code, size_t) {
    self->disarm();
    self->end();
  });
}

// Frees what the request being read holds, and its share of the budget.
void Conn::dropRequest() {
  parser.reset();
  req.reset();
  body.reset();
  buf.clear();
  buf.shrink_to_fit();
  bufDrawn_ = 0;
  headerKept_ = 0;
  bodyDrawn_ = 0;
  requestDrawn = 0;
  srv->budget.releaseAll(*this);
}

void Conn::end() {
  dropRequest();
  srv->connDone(shared_from_this());
}

}  // namespace base::http::detail

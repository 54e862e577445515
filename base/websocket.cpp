/*
 * Implements websocket connections on Boost.Beast behind a blocking interface. Dial and Upgrade
 * each build a ConnCore, start its I/O task, post the handshake to it and wait in awaitSetup for
 * the result or the end of the context. After that, callers' threads post stream operations to the
 * I/O thread and sleep on the core's condition variable until a completion handler records the
 * outcome under mu. Incoming pings and pongs are queued by the I/O thread but handled by the
 * thread that is in read(), so handlers run only while somebody reads. A read failure or a missed
 * deadline closes the connection for good, and the last copy of a Conn closes it too.
 */
#include "base/websocket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <utility>  // before Asio: its coroutine support needs std::exchange
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
// wss needs libssl linked into base; the build defines this when it is.
#if ORVANTA_WEBSOCKET_TLS
#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>
#endif
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "base/chan.h"
#include "base/crypto.h"
#include "base/encoding.h"
#include "base/format.h"
#include "base/http_client.h"
#include "base/http_server.h"
#include "base/http_server_internal.h"
#include "base/strings.h"
#include "base/task.h"
#include "base/url.h"

namespace base::websocket {

// opError wraps these two with %w, adding the operation and both addresses to the text while
// keeping the sentinel as the cause.
const Error& ErrTimeout = NewSentinel("i/o timeout");
const Error& ErrClosed = NewSentinel("use of closed network connection");

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace ws = boost::beast::websocket;
using tcp = net::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

using IoHandler = std::function<void(error_code, size_t)>;
using DoneHandler = std::function<void(error_code)>;

using http::detail::endpointText;
using http::detail::lowerFirst;

// What a connection needs of its stream, plain or TLS. Every call but
// construction happens on the connection's I/O thread.
struct Transport {
  virtual ~Transport() = default;
  virtual void read(beast::flat_buffer& buf, IoHandler h) = 0;
  virtual bool gotText() const = 0;
  virtual void write(bool text, net::const_buffer data, IoHandler h) = 0;
  virtual void ping(const ws::ping_data& payload, DoneHandler h) = 0;
  virtual void pong(const ws::ping_data& payload, DoneHandler h) = 0;
  virtual void close(const ws::close_reason& cr, DoneHandler h) = 0;
  virtual ws::close_reason reason() const = 0;
  // Drops the TCP connection; pending operations fail.
  virtual void drop() = 0;
  virtual void onControl(std::function<void(ws::frame_type, std::string_view)> cb) = 0;
  virtual tcp::socket& socket() = 0;
};

// Adapts a Beast websocket stream to Transport, with Stream being a TCP stream or a TLS stream
// over one. get_lowest_layer reaches the TCP layer in both cases, so drop() and socket() need no
// TLS variant.
template <class Stream>
struct StreamTransport final : Transport {
  template <class... Args>
  explicit StreamTransport(Args&&... args) : s(std::forward<Args>(args)...) {
    // Turns off Beast's handshake timeout, idle timeout and keep-alive pings. Deadlines are
    // enforced by the waiting callers in ConnCore and by the context in awaitSetup, so the stream
    // must not end a quiet connection by itself.
    s.set_option(ws::stream_base::timeout{ws::stream_base::none(), ws::stream_base::none(), false});
  }
  void read(beast::flat_buffer& buf, IoHandler h) override { s.async_read(buf, std::move(h)); }
  bool gotText() const override { return s.got_text(); }
  void write(bool text, net::const_buffer data, IoHandler h) override {
    // The text flag is state of the stream and applies to the message started next, so it is set
    // right before the write. That works because writeMu admits one message write at a time.
    s.text(text);
    s.async_write(data, std::move(h));
  }
  void ping(const ws::ping_data& p, DoneHandler h) override { s.async_ping(p, std::move(h)); }
  void pong(const ws::ping_data& p, DoneHandler h) override { s.async_pong(p, std::move(h)); }
  void close(const ws::close_reason& cr, DoneHandler h) override { s.async_close(cr, std::move(h)); }
  ws::close_reason reason() const override { return s.reason(); }
  // Shutdown errors are ignored because the peer may have gone already. Closing the socket makes
  // outstanding operations complete with an error, which is what wakes the callers waiting in
  // read() and runOp().
  void drop() override {
    error_code ec;
    socket().shutdown(tcp::socket::shutdown_both, ec);
    beast::get_lowest_layer(s).close();
  }
  void onControl(std::function<void(ws::frame_type, std::string_view)> cb) override {
    s.control_callback([cb = std::move(cb)](ws::frame_type kind, beast::string_view payload) {
      cb(kind, std::string_view(payload.data(), payload.size()));
    });
  }
  tcp::socket& socket() override { return beast::get_lowest_layer(s).socket(); }

  ws::stream<Stream> s;
  std::shared_ptr<void> tls;  // the TLS context, which outlives the stream that uses it
};

using PlainTransport = StreamTransport<beast::tcp_stream>;
#if ORVANTA_WEBSOCKET_TLS
namespace ssl = boost::asio::ssl;
using TlsTransport = StreamTransport<beast::ssl_stream<beast::tcp_stream>>;
#endif

struct ConnCore;

// A ping the reading task is handling: the stream has answered it already,
// so a handler that writes that pong itself sends nothing more.
struct PingInHandler {
  const ConnCore* core;
  std::string_view payload;
  bool answered;
};
// Set only while a ping handler runs, on the thread that runs it. Being thread-local, it lets
// control() tell a pong sent from inside the handler from one that another thread sends at the
// same moment.
thread_local PingInHandler* currentPing = nullptr;

// State shared between callers' threads and one I/O thread. mu guards the flags, the deadlines,
// the handlers and the control queue, while the stream behind t is touched only from handlers
// running on ioc once the connection is started. Posted handlers hold a shared_ptr to the core, so
// it outlives operations still under way.
struct ConnCore : std::enable_shared_from_this<ConnCore> {
  // The work guard keeps run() from returning while nothing is pending. The task owns a reference
  // to the core, so the core cannot be freed until closeLocked() resets the guard and the
  // remaining handlers have finished.
  void start() {
    work.emplace(ioc.get_executor());
    Go([self = shared_from_this()] { self->ioc.run(); });
  }

  // Callers hold mu. Further operations fail; pending ones end at once.
  void closeLocked() {
    // Only the first call drops the transport and releases the guard; later calls merely wake the
    // waiters again.
    if (!closed) {
      closed = true;
      // The handlers may hold copies of the Conn; they go on the I/O thread,
      // where no lock is held that their last copy's Close would take.
      net::post(ioc, [self = shared_from_this(), ping = std::move(onPing), pong = std::move(onPong)] {
        if (self->t) self->t->drop();
      });
      // A moved-from std::function has an unspecified value, so both are cleared explicitly.
      // read() then finds no handler and discards control frames that are still queued.
      onPing = nullptr;
      onPong = nullptr;
      // Lets run() return once the handlers already posted, the drop among them, are done. Nothing
      // may be posted after this and expected to run, which is why read() and runOp() test closed
      // under mu before they post.
      work.reset();
    }
    cv.notify_all();
  }
  bool isClosed() {
    std::lock_guard lk(mu);
    return closed;
  }
  void close() {
    std::lock_guard lk(mu);
    closeLocked();
  }

  Error opError(std::string_view op, const Error& cause) const {
    return Errorf("%s tcp %s->%s: %w", op, local, remote, cause);
  }

  Result<Message> read();
  // Makes the failure permanent: later reads return this same error without touching the stream.
  // It also closes the connection, so writes fail from here on as well.
  Error failRead(const Error& err) {  // mu held
    readErr = err;
    closeLocked();
    return err;
  }
  Error readError(const error_code& ec);
  template <class Start>
  Error runOp(std::string_view op, std::optional<Clock::time_point> deadline, Start start);
  Error control(MessageType type, std::string_view data, Time deadline);

  // Translates a wall-clock time to the monotonic clock, so later changes of the system clock do
  // not move the deadline. The zero time means no deadline. A time already past gives a point
  // before now, so the operation fails at once: a deadline 2 seconds ago becomes now minus 2
  // seconds.
  static std::optional<Clock::time_point> deadlineOf(Time t) {
    if (t.IsZero()) return std::nullopt;
    return MonoNow() + Until(t).chrono();
  }

  // Declared before work and t, so it is destroyed after them; both refer to it. A single thread
  // runs it, so its handlers do not overlap and the stream needs no lock of its own.
  net::io_context ioc{1};
  std::optional<net::executor_work_guard<net::io_context::executor_type>> work;  // mu
  std::unique_ptr<Transport> t;
  // Written during setup, before Dial or Upgrade hands out the Conn, and unchanged afterwards.
  // That is why LocalAddr, RemoteAddr and the error texts read them without a lock.
  std::string local, remote;

  std::mutex mu;
  std::condition_variable cv;
  bool closed = false;
  // True from the moment a stream read is posted until a reader collects its result. It keeps a
  // second read from being started on the same buffer.
  bool readInFlight = false;
  bool readDone = false;
  error_code readEc;
  bool readText = false;
  ws::close_reason closeReason;
  // Filled by the I/O thread while a read is in flight and touched by the reader only after
  // readDone is seen under mu, so the two do not use it at the same time.
  beast::flat_buffer rbuf;
  std::deque<std::pair<ws::frame_type, std::string>> controls;
  std::optional<Clock::time_point> readDeadline;
  std::optional<Clock::time_point> writeDeadline;
  Error readErr;
  std::function<Error(std::string_view)> onPing;
  std::function<Error(std::string_view)> onPong;

  // Both of these mutexes are taken before mu, not while holding it. Keeping them apart lets a
  // ping or pong go out while a long message is still being written.
  std::mutex writeMu;    // one message write at a time
  std::mutex controlMu;  // one ping, pong or close at a time
};

void installControl(const std::shared_ptr<ConnCore>& core) {
  // The callback is stored in the transport, which the core owns. A shared_ptr here would form a
  // cycle and the core would never be freed.
  std::weak_ptr<ConnCore> weak = core;
  core->t->onControl([weak](ws::frame_type kind, std::string_view payload) {
    if (kind == ws::frame_type::close) return;  // the read ends with the close
    auto core = weak.lock();
    if (!core) return;
    std::lock_guard lk(core->mu);
    // The payload is copied because the view is good only during the callback. Handlers are left
    // to the reading thread, as one that writes from here would wait for the very I/O thread it is
    // blocking.
    core->controls.emplace_back(kind, std::string(payload));
    core->cv.notify_all();
  });
}

// Called with mu held. The order matters: the peer's close frame comes first, then failures caused
// by our own close, then a stream that ended without a close frame, and only then the generic
// texts.
Error ConnCore::readError(const error_code& ec) {
  if (ec == ws::error::closed) {
    return MakeError<CloseError>(closeReason.code, std::string(closeReason.reason.c_str()));
  }
  if (closed && (ec == net::error::operation_aborted || ec == net::error::bad_descriptor)) {
    return opError("read", ErrClosed);
  }
  if (ec == net::error::eof || ec == beast::http::error::end_of_stream
#if ORVANTA_WEBSOCKET_TLS
      || ec == net::ssl::error::stream_truncated
#endif
  ) {
    // 1006 is the code reserved for a connection lost without a close frame; it is not sent on the
    // wire. CloseError::Text renders this as "websocket: close 1006 (abnormal closure): unexpected
    // EOF".
    return MakeError<CloseError>(1006, "unexpected EOF");
  }
  if (ec.category() == make_error_code(ws::error::closed).category()) {
    return NewError("websocket: " + ec.message());
  }
  return NewError(Sprintf("read tcp %s->%s: %s", local, remote, lowerFirst(ec.message())));
}

// Starts a stream read if none is in flight, then loops: queued control frames are handled first,
// then a finished read is collected, then closure and the deadline are checked before sleeping.
// Frames that arrived ahead of a message therefore reach their handler before that message is
// returned.
Result<Message> ConnCore::read() {
  std::unique_lock lk(mu);
  if (readErr) return readErr;
  if (closed) return failRead(opError("read", ErrClosed));
  if (readDeadline && Clock::now() >= *readDeadline) return failRead(opError("read", ErrTimeout));
  if (!readInFlight) {
    readInFlight = true;
    readDone = false;
    net::post(ioc, [self = shared_from_this()] {
      self->t->read(self->rbuf, [self](error_code ec, size_t) {
        std::lock_guard lk(self->mu);
        self->readDone = true;
        self->readEc = ec;
        // The text flag and the close reason are copied here, on the I/O thread, since the reader
        // must not query the stream from its own thread.
        self->readText = self->t->gotText();
        if (ec == ws::error::closed) self->closeReason = self->t->reason();
        self->cv.notify_all();
      });
    });
  }
  for (;;) {
    if (!controls.empty()) {
      auto [kind, payload] = std::move(controls.front());
      controls.pop_front();
      // The handler is copied while mu is held, so SetPingHandler or Close may replace the stored
      // one during the call. mu is released for the call because a handler may well use the
      // connection, for instance to write or to move the read deadline.
      auto handler = kind == ws::frame_type::ping ? onPing : onPong;
      if (!handler) continue;
      lk.unlock();
      PingInHandler ping{this, payload, false};
      if (kind == ws::frame_type::ping) currentPing = &ping;
      Error err = handler(payload);
      currentPing = nullptr;
      lk.lock();
      // An error returned by a handler ends the connection and becomes the result of this and
      // later reads.
      if (err) return failRead(err);
      continue;
    }
    if (readDone) {
      // Cleared before the result is examined, so the next call to read() posts a fresh stream
      // read.
      readInFlight = false;
      if (readEc) return failRead(readError(readEc));
      Message m{readText ? MessageType::Text : MessageType::Binary, beast::buffers_to_string(rbuf.data())};
      // Empties the buffer for the next message; the stream appends to it, so leftover bytes would
      // end up in front of that message.
      rbuf.consume(rbuf.size());
      return m;
    }
    if (closed) return failRead(opError("read", ErrClosed));
    if (!readDeadline) {
      cv.wait(lk);
    } else if (Clock::now() >= *readDeadline) {
      // Returns without waiting for the stream read. Its handler still holds the core, so the
      // buffer stays valid until closing the socket aborts the read, and the stored error prevents
      // another read from starting.
      return failRead(opError("read", ErrTimeout));
    } else {
      cv.wait_until(lk, *readDeadline);
    }
  }
}

// Runs one write-side operation on the I/O thread and waits for it; past the
// deadline the connection is dropped, as the stream cannot resume a
// half-written frame.
template <class Start>
Error ConnCore::runOp(std::string_view op, std::optional<Clock::time_point> deadline, Start start) {
  struct State {
    bool done = false;
    error_code ec;
  };
  // Shared with the completion handler and guarded by mu, like the connection's own flags.
  auto st = std::make_shared<State>();
  std::unique_lock lk(mu);
  if (closed) return opError(op, ErrClosed);
  if (deadline && Clock::now() >= *deadline) return opError(op, ErrTimeout);
  // start is captured by reference and itself refers to the caller's locals and data. This is
  // sound only because the function does not return, after posting, before the completion handler
  // has set done.
  net::post(ioc, [self = shared_from_this(), st, &start] {
    start([self, st](error_code ec) {
      std::lock_guard lk(self->mu);
      st->done = true;
      st->ec = ec;
      self->cv.notify_all();
    });
  });
  bool timedOut = false;
  while (!st->done) {
    if (!deadline) {
      cv.wait(lk);
    } else if (Clock::now() >= *deadline) {
      timedOut = true;
      closeLocked();
      // The wait goes on after the drop, without a limit, because the I/O thread may still be
      // using start and the caller's data. Closing the socket makes the operation complete.
      cv.wait(lk, [&] { return st->done; });
    } else {
      cv.wait_until(lk, *deadline);
    }
  }
  // Checked first, so a missed deadline is reported as a timeout even though the error from the
  // stream is only the abort caused by the drop.
  if (timedOut) return opError(op, ErrTimeout);
  if (!st->ec) return {};
  if (closed) return opError(op, ErrClosed);
  if (st->ec.category() == make_error_code(ws::error::closed).category()) {
    return NewError("websocket: " + st->ec.message());
  }
  return NewError(Sprintf("%s tcp %s->%s: %s", op, local, remote, lowerFirst(st->ec.message())));
}

// Sends a ping, pong or close frame and waits for it through runOp. The lock is taken before the
// deadline is converted, but the deadline is an absolute time, so waiting for another control
// frame uses it up.
Error ConnCore::control(MessageType type, std::string_view data, Time deadline) {
  if (type != MessageType::Ping && type != MessageType::Pong && type != MessageType::Close) {
    return NewError("websocket: bad write message type");
  }
  // The websocket protocol limits a control payload to 125 bytes, and Beast's fixed-size payload
  // types hold no more. A close frame spends two of them on the code, leaving 123 for the reason.
  if (data.size() > 125) return NewError("websocket: invalid control frame");
  // Beast has already answered the ping, so the first pong with the same payload sent from its
  // handler reports success without writing. A second one, or one with different data, goes out as
  // a normal frame.
  if (type == MessageType::Pong && currentPing && currentPing->core == this && !currentPing->answered &&
      currentPing->payload == data) {
    currentPing->answered = true;
    return {};
  }
  std::lock_guard lk(controlMu);
  auto when = deadlineOf(deadline);
  if (type == MessageType::Close) {
    ws::close_reason cr;
    // The code is the first two bytes, high byte first: 0x03 0xE8 gives 3 * 256 + 232 = 1000. With
    // fewer than two bytes cr keeps its default, which sends a close frame without code or reason.
    if (data.size() >= 2) {
      cr.code = static_cast<uint16_t>((static_cast<unsigned char>(data[0]) << 8) | static_cast<unsigned char>(data[1]));
      cr.reason = std::string(data.substr(2));
    }
    // Beast completes a close only when the closing handshake has ended, so without a deadline
    // this can wait as long as the peer takes to answer.
    return runOp("write", when, [&](DoneHandler done) { t->close(cr, std::move(done)); });
  }
  ws::ping_data payload(data.data(), data.size());
  if (type == MessageType::Ping) {
    return runOp("write", when, [&](DoneHandler done) { t->ping(payload, std::move(done)); });
  }
  return runOp("write", when, [&](DoneHandler done) { t->pong(payload, std::move(done)); });
}

// Waits for the first of: the result of an operation started on a
// connection's I/O thread, the end of ctx.
Error awaitSetup(const Context& ctx, const Chan<Error>& result, const std::shared_ptr<ConnCore>& core) {
  std::optional<Error> err;
  // Index 0 means the context ended first. Closing the core then aborts the handshake. Its late
  // result still fits in the channel's one free slot, so the I/O thread is not blocked by sending
  // it.
  if (Select({Recv(ctx.Done()), Recv(result, &err)}) == 0) {
    core->close();
    return ctx.Err();
  }
  if (err && *err) {
    core->close();
    return *err;
  }
  return {};
}

http::Header headerOf(const bhttp::fields& fields) {
  http::Header h;
  // Add rather than Set, so that fields that occur more than once, such as Set-Cookie, keep their
  // separate values.
  for (const auto& f : fields) h.Add(std::string(f.name_string()), std::string(f.value()));
  return h;
}

// The steps of a client handshake, one after another on the I/O thread.
template <class T>
struct DialSteps : std::enable_shared_from_this<DialSteps<T>> {
  // The chain is resolve, connect, an optional proxy tunnel, an optional TLS handshake and the
  // websocket handshake. Each pending handler holds a shared_ptr to this object, which keeps the
  // buffers and requests below alive. The transport is only referenced; it lives as long as core,
  // which is held here too.
  DialSteps(std::shared_ptr<ConnCore> c, T& tr, std::string h, std::string p, std::string hostHeader,
            std::string t, Chan<Error> r)
      : core(std::move(c)), transport(tr), resolver(core->ioc), host(std::move(h)), port(std::move(p)),
        hostField(std::move(hostHeader)), target(std::move(t)), result(std::move(r)) {}

  // Ends the chain, also on success, where it is given an empty Error. It must be reached once per
  // dial, as awaitSetup takes a single result.
  void fail(Error err) { result.Send(std::move(err)); }

  void run() {
    // With a proxy the TCP connection goes to the proxy, which is asked for a tunnel.
    std::string dialHost = proxy ? proxy->Hostname() : host;
    std::string dialPort = proxy ? (proxy->Port().empty() ? "80" : proxy->Port()) : port;
    resolver.async_resolve(dialHost, dialPort,
                           [self = this->shared_from_this(), dialHost, dialPort](error_code ec,
                                                                                 tcp::resolver::results_type rs) {
                             if (ec) {
                               return self->fail(NewError(
                                   Sprintf("dial tcp: lookup %s: %s", dialHost, lowerFirst(ec.message()))));
                             }
                             self->connect(rs, JoinHostPort(dialHost, dialPort));
                           });
  }

  void connect(const tcp::resolver::results_type& rs, std::string addr) {
    // Closing the core does not cancel a name lookup, so one may finish after the socket was
    // closed. Connecting then would open the socket again with nobody left to use it.
    if (core->isClosed()) return fail(ErrClosed);  // the dial was given up
    beast::get_lowest_layer(transport.s).async_connect(
        rs, [self = this->shared_from_this(), addr](error_code ec, const tcp::endpoint& ep) {
          if (ec) return self->fail(NewError(Sprintf("dial tcp %s: connect: %s", addr, lowerFirst(ec.message()))));
          error_code ignored;
          self->core->remote = endpointText(ep);
          self->core->local = endpointText(self->transport.socket().local_endpoint(ignored));
          self->transport.socket().set_option(tcp::no_delay(true), ignored);
          if (self->proxy) return self->tunnel();
          self->secure();
        });
  }

  void tunnel() {
    std::string authority = JoinHostPort(host, port);
    // Kept in a member because the asynchronous write refers to the string until it completes. The
    // target is the websocket host and not the proxy, for example "CONNECT example.com:443
    // HTTP/1.1".
    connectRequest = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
    if (proxy->User) {
      connectRequest += "Proxy-Authorization: Basic " +
                        Base64Encode(proxy->User->Username + ":" + proxy->User->Password) + "\r\n";
    }
    connectRequest += "\r\n";
    auto& stream = beast::get_lowest_layer(transport.s);
    net::async_write(stream, net::buffer(connectRequest), [self = this->shared_from_this()](error_code ec, size_t) {
      if (ec) return self->fail(NewError("proxyconnect tcp: " + lowerFirst(ec.message())));
      self->proxyAnswer.skip(true);  // an answer to CONNECT has no body
      bhttp::async_read_header(beast::get_lowest_layer(self->transport.s), self->proxyBuf, self->proxyAnswer,
                               [self](error_code ec, size_t) {
                                 if (ec) return self->fail(NewError("proxyconnect tcp: " + lowerFirst(ec.message())));
                                 const auto& res = self->proxyAnswer.get();
                                 if (res.result_int() != 200) {
                                   return self->fail(NewError(Sprintf("proxyconnect tcp: %d %s", res.result_int(),
                                                                      std::string(res.reason()))));
                                 }
                                 // Bytes read past the header would stay in proxyBuf, where the
                                 // TLS or websocket layer does not look. Going on would lose the
                                 // start of the peer's data, so the dial fails instead.
                                 if (self->proxyBuf.size() != 0) {
                                   return self->fail(NewError("proxyconnect tcp: data after the proxy's answer"));
                                 }
                                 self->secure();
                               });
    });
  }

  void secure() {
#if ORVANTA_WEBSOCKET_TLS
    // Decided at compile time, since only the TLS stream has this handshake. A plain transport
    // goes straight on to the websocket handshake.
    if constexpr (std::is_same_v<T, TlsTransport>) {
      transport.s.next_layer().async_handshake(ssl::stream_base::client,
                                               [self = this->shared_from_this()](error_code ec) {
                                                 if (ec) return self->fail(NewError("tls: " + ec.message()));
                                                 self->handshake();
                                               });
      return;
    }
#endif
    handshake();
  }

  void handshake() {
    // A fresh response reads 200; start from 0 so that a peer that answers
    // nothing is not mistaken for one that answered 200.
    res.result(0u);
    transport.s.async_handshake(res, hostField, target, [self = this->shared_from_this()](error_code ec) {
      if (!ec) return self->fail(Error());
      // The peer answered with an ordinary HTTP response, such as 404. The caller gets its status,
      // headers and body instead of a bare handshake failure.
      if (self->res.result_int() != 0 && self->res.result_int() != 101) {
        return self->fail(MakeError<HandshakeError>(static_cast<int>(self->res.result_int()),
                                                    headerOf(self->res.base()), self->res.body()));
      }
      // Covers an answer that Beast itself rejected under its websocket rules, for example a 101
      // with a wrong Sec-WebSocket-Accept. Transport errors fall through to the plain text below.
      if (ec.category() == make_error_code(ws::error::closed).category()) {
        return self->fail(MakeError<HandshakeError>(static_cast<int>(self->res.result_int()),
                                                    headerOf(self->res.base()), self->res.body()));
      }
      self->fail(NewError(Sprintf("websocket: handshake with %s: %s", self->core->remote, lowerFirst(ec.message()))));
    });
  }

  std::shared_ptr<ConnCore> core;
  T& transport;
  tcp::resolver resolver;
  std::string host, port, hostField, target;
  ws::response_type res;
  Chan<Error> result;
  std::optional<Url> proxy;
  std::string connectRequest;
  beast::flat_buffer proxyBuf;
  bhttp::response_parser<bhttp::empty_body> proxyAnswer;
};

// Header values may be repeated and may hold comma-separated lists. "Connection: keep-alive,
// Upgrade" splits into two parts, and the trimmed "Upgrade" matches "upgrade" because case is
// ignored.
bool tokenListContains(const http::Header& h, std::string_view name, std::string_view token) {
  for (const auto& value : h.Values(name)) {
    for (const auto& part : Split(value, ",")) {
      if (EqualFold(TrimSpace(part), token)) return true;
    }
  }
  return false;
}

// The default check when no CheckOrigin is given. A request without Origin passes, as clients
// other than browsers usually send none. Otherwise the host of the origin must equal the request's
// Host, ignoring case; the scheme is not compared.
bool sameOrigin(const http::Request& r) {
  std::string origin = r.Header.Get("Origin");
  if (origin.empty()) return true;
  auto u = ParseUrl(origin);
  return u && EqualFold(u->Host, r.Host);
}

// Answers the client over HTTP and hands the reason back to the caller as an error. It is usable
// only before Hijack, while the response writer still owns the connection.
Error refuse(http::ResponseWriter& w, int status, std::string reason) {
  w.Header().Set("Content-Type", "text/plain; charset=utf-8");
  w.Header().Set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(status);
  (void)w.Write(http::StatusText(status) + "\n");
  return NewError(std::move(reason));
}

}  // namespace

// Gives "websocket: close 1001 (going away): bye" for code 1001 with reason "bye". A code missing
// from the table is printed as a bare number, and an empty reason adds nothing.
std::string CloseError::Text() const {
  static const std::pair<int, const char*> names[] = {
      {1000, "(normal)"}, {1001, "(going away)"}, {1002, "(protocol error)"}, {1003, "(unsupported data)"},
      {1005, "(no status)"}, {1006, "(abnormal closure)"}, {1007, "(invalid payload data)"},
      {1008, "(policy violation)"}, {1009, "(message too big)"}, {1010, "(mandatory extension missing)"},
      {1011, "(internal server error)"}, {1015, "(TLS handshake error)"},
  };
  std::string s = "websocket: close " + std::to_string(Code);
  for (const auto& [code, name] : names) {
    if (code == Code) s += std::string(" ") + name;
  }
  if (!Reason.empty()) s += ": " + Reason;
  return s;
}

// Builds the payload that control() takes apart for a Close: 1000 with "bye" becomes the bytes
// 0x03 0xE8 followed by "bye". Only the low 16 bits of the code are kept.
std::string FormatCloseMessage(int code, std::string_view text) {
  std::string out;
  out += static_cast<char>((code >> 8) & 0xff);
  out += static_cast<char>(code & 0xff);
  out += text;
  return out;
}

// Shared by the copies of a Conn, so its destructor runs when the last one goes. The I/O task
// holds the core itself, so without this close an abandoned connection would keep its thread and
// socket.
struct Conn::Owner {
  explicit Owner(std::shared_ptr<ConnCore> c) : core(std::move(c)) {}
  Owner(const Owner&) = delete;
  Owner& operator=(const Owner&) = delete;
  ~Owner() { core->close(); }
  const std::shared_ptr<ConnCore> core;
};

struct ConnAccess {
  static Conn make(std::shared_ptr<ConnCore> core) {
    Conn c;
    c.owner_ = std::make_shared<Conn::Owner>(std::move(core));
    return c;
  }
  static ConnCore& core(const Conn& c) { return *c.owner_->core; }
};

Result<Message> Conn::ReadMessage() const { return owner_->core->read(); }

Error Conn::WriteMessage(MessageType type, std::string_view data) const {
  if (type != MessageType::Text && type != MessageType::Binary) {
    return NewError("websocket: bad write message type");
  }
  ConnCore& c = *owner_->core;
  // Held until the write has finished, so messages from several threads go out whole, one after
  // another. The deadline is read only after the lock is obtained, so a writer that had to queue
  // sees its latest value.
  std::lock_guard lk(c.writeMu);
  std::optional<Clock::time_point> deadline;
  {
    std::lock_guard mk(c.mu);
    deadline = c.writeDeadline;
  }
  return c.runOp("write", deadline, [&](DoneHandler done) {
    // The data is not copied. The view stays valid because runOp blocks until the stream has
    // finished with it.
    c.t->write(type == MessageType::Text, net::buffer(data.data(), data.size()),
               [done = std::move(done)](error_code ec, size_t) { done(ec); });
  });
}

Error Conn::WriteControl(MessageType type, std::string_view data, Time deadline) const {
  return owner_->core->control(type, data, deadline);
}

void Conn::SetReadDeadline(Time t) const {
  ConnCore& c = *owner_->core;
  std::lock_guard lk(c.mu);
  c.readDeadline = ConnCore::deadlineOf(t);
  // Wakes a reader that is already waiting, so it goes by the new deadline. A write deadline, in
  // contrast, is picked up only when the next message write begins.
  c.cv.notify_all();
}

void Conn::SetWriteDeadline(Time t) const {
  ConnCore& c = *owner_->core;
  std::lock_guard lk(c.mu);
  c.writeDeadline = ConnCore::deadlineOf(t);
}

void Conn::SetPingHandler(std::function<Error(std::string_view)> h) const {
  ConnCore& c = *owner_->core;
  std::lock_guard lk(c.mu);
  c.onPing = std::move(h);
}

void Conn::SetPongHandler(std::function<Error(std::string_view)> h) const {
  ConnCore& c = *owner_->core;
  std::lock_guard lk(c.mu);
  c.onPong = std::move(h);
}

// Drops the TCP connection without sending a close frame. A caller that wants the closing
// handshake sends a Close with WriteControl first.
void Conn::Close() const { owner_->core->close(); }

std::string Conn::LocalAddr() const { return owner_->core->local; }
std::string Conn::RemoteAddr() const { return owner_->core->remote; }

// An error from the lookup and an empty result, meaning no proxy, pass through unchanged. Only
// plain http proxies are accepted, because DialSteps sends its CONNECT request unencrypted.
Result<std::optional<Url>> ProxyFromEnvironment(const Url& target) {
  auto proxy = http::ProxyFromEnvironment(target);
  if (proxy && *proxy && (*proxy)->Scheme != "http") {
    return NewError(Sprintf("websocket: proxy scheme %q is not supported", (*proxy)->Scheme));
  }
  return proxy;
}

// Validates the URL and finds the proxy before creating anything, then builds the transport,
// starts the I/O task and waits for DialSteps to report. Failures before core->start() need no
// cleanup, since no task is running yet; later ones are closed by awaitSetup.
Result<Conn> Dial(const Context& ctx, std::string_view urlText, const DialOptions& opts) {
  auto u = ParseUrl(urlText);
  if (!u) return u.error();
  bool secure = u->Scheme == "wss";
  if ((!secure && u->Scheme != "ws") || u->Hostname().empty()) {
    return NewError("malformed ws or wss URL");
  }
  std::string host = u->Hostname();
  std::string port = u->Port().empty() ? (secure ? "443" : "80") : u->Port();
  std::string target = u->RequestURI();
  if (target.empty()) target = "/";

  std::optional<Url> proxy;
  if (opts.ProxyFromEnvironment) {
    auto p = ProxyFromEnvironment(*u);
    if (!p) return p.error();
    proxy = *p;
  }

  Context dctx = ctx;
  CancelFunc stop = [] {};
  if (opts.HandshakeTimeout > Duration()) {
    auto [c, s] = WithTimeout(ctx, opts.HandshakeTimeout);
    dctx = c;
    stop = s;
  }
  // Cancels the timeout context on whichever path Dial returns, so its timer does not linger.
  // Without a timeout, stop does nothing.
  struct StopOnExit {
    CancelFunc& f;
    ~StopOnExit() { f(); }
  } stopOnExit{stop};
  if (Error err = dctx.Err()) return err;

  auto core = std::make_shared<ConnCore>();
  auto decorate = [hdr = opts.Header](ws::request_type& req) {
    for (const auto& [name, value] : hdr.Entries()) req.insert(name, value);
  };
  Chan<Error> result(1);
  if (secure) {
#if !ORVANTA_WEBSOCKET_TLS
    return NewError("websocket: wss is not available in this build");
#else
    detail::initOpenSSL();
    auto tls = std::make_shared<ssl::context>(ssl::context::tls_client);
    error_code ec;
    tls->set_default_verify_paths(ec);
    if (!opts.CAFile.empty()) {
      tls->load_verify_file(opts.CAFile, ec);
      if (ec) return NewError(Sprintf("tls: loading %s: %s", opts.CAFile, ec.message()));
    }
    tls->set_verify_mode(ssl::verify_peer);
    auto tr = std::make_unique<TlsTransport>(core->ioc, *tls);
    tr->tls = tls;
    error_code addrErr;
    net::ip::make_address(host, addrErr);
    if (addrErr) SSL_set_tlsext_host_name(tr->s.next_layer().native_handle(), host.c_str());
    tr->s.next_layer().set_verify_callback(ssl::host_name_verification(host));
    tr->s.set_option(ws::stream_base::decorator(decorate));
    // Taken before the move. The object stays at the same heap address under core->t, so DialSteps
    // can go on using its concrete type.
    auto& ref = *tr;
    core->t = std::move(tr);
    installControl(core);
    core->start();
    auto steps = std::make_shared<DialSteps<TlsTransport>>(core, ref, host, port, u->Host, target, result);
    steps->proxy = proxy;
    net::post(core->ioc, [steps] { steps->run(); });
#endif
  } else {
    auto tr = std::make_unique<PlainTransport>(core->ioc);
    tr->s.set_option(ws::stream_base::decorator(decorate));
    auto& ref = *tr;
    core->t = std::move(tr);
    installControl(core);
    core->start();
    auto steps = std::make_shared<DialSteps<PlainTransport>>(core, ref, host, port, u->Host, target, result);
    // Must be set before the post, because run() reads it on the I/O thread.
    steps->proxy = proxy;
    net::post(core->ioc, [steps] { steps->run(); });
  }
  if (Error err = awaitSetup(dctx, result, core)) return err;
  return ConnAccess::make(core);
}

// Checks the request while it can still be refused over HTTP, then takes over the socket and lets
// Beast write the 101 response. From the hijack on, failures reach only the caller and the client
// just sees the connection end.
Result<Conn> Upgrade(http::ResponseWriter& w, http::Request& r, const UpgradeOptions& opts) {
  const std::string notWebSocket = "websocket: the client is not using the websocket protocol: ";
  if (!tokenListContains(r.Header, "Connection", "upgrade")) {
    return refuse(w, 400, notWebSocket + "'upgrade' token not found in 'Connection' header");
  }
  if (!tokenListContains(r.Header, "Upgrade", "websocket")) {
    return refuse(w, 400, notWebSocket + "'websocket' token not found in 'Upgrade' header");
  }
  if (r.Method != "GET") return refuse(w, 405, notWebSocket + "request method is not GET");
  if (!tokenListContains(r.Header, "Sec-Websocket-Version", "13")) {
    w.Header().Set("Sec-Websocket-Version", "13");
    return refuse(w, 400, "websocket: unsupported version: 13 not found in 'Sec-Websocket-Version' header");
  }
  if (!(opts.CheckOrigin ? opts.CheckOrigin(r) : sameOrigin(r))) {
    return refuse(w, 403, "websocket: request origin not allowed by Upgrader.CheckOrigin");
  }
  auto key = Base64Decode(r.Header.Get("Sec-Websocket-Key"));
  // The key must decode to exactly 16 bytes, which makes 24 Base64 characters including the
  // padding.
  if (!key || key->size() != 16) {
    return refuse(w, 400,
                  "websocket: not a websocket handshake: 'Sec-WebSocket-Key' header must be Base64 encoded "
                  "value of 16-byte in length");
  }
  // From here on this function owns the descriptor and closes it by hand on failure, until
  // sock.assign has succeeded and the socket object takes over.
  auto hijacked = http::Hijack(w);
  if (!hijacked) return hijacked.error();
  // A client must wait for the 101 before sending frames. Bytes the HTTP server has already read
  // would also be invisible to the new stream.
  if (!hijacked->Buffered.empty()) {
    ::close(hijacked->Fd);
    return NewError("websocket: client sent data before handshake is complete");
  }
  sockaddr_storage sa{};
  socklen_t len = sizeof sa;
  ::getsockname(hijacked->Fd, reinterpret_cast<sockaddr*>(&sa), &len);
  auto core = std::make_shared<ConnCore>();
  tcp::socket sock(core->ioc);
  error_code ec;
  // Asio has to be told the address family of an existing descriptor, which is why getsockname is
  // asked first.
  sock.assign(sa.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), hijacked->Fd, ec);
  if (ec) {
    ::close(hijacked->Fd);
    return NewError("websocket: " + ec.message());
  }
  core->remote = r.RemoteAddr;
  core->local = endpointText(sock.local_endpoint(ec));
  auto tr = std::make_unique<PlainTransport>(std::move(sock));
  tr->s.set_option(ws::stream_base::decorator([hdr = opts.Header](ws::response_type& res) {
    for (const auto& [name, value] : hdr.Entries()) res.insert(name, value);
  }));
  // The HTTP server has already consumed the request, so it is rebuilt in Beast's form for the
  // handshake. The completion handler holds it too, keeping it alive until the accept is done.
  auto req = std::make_shared<bhttp::request<bhttp::empty_body>>();
  req->method_string(r.Method);
  req->target(r.RequestURI);
  req->version(11);
  for (const auto& [name, value] : r.Header.Entries()) req->insert(name, value);
  // set replaces a Host field that the loop may have copied, whereas insert would add a second
  // one.
  req->set(bhttp::field::host, r.Host);
  auto& ref = *tr;
  core->t = std::move(tr);
  installControl(core);
  core->start();
  Chan<Error> result(1);
  // ref points into core->t, and the captured core keeps that transport alive even if this
  // function has returned early on a timeout.
  net::post(core->ioc, [&ref, req, result, core] {
    ref.s.async_accept(*req, [req, result, core](error_code ec) {
      result.Send(ec ? NewError("websocket: handshake: " + ec.message()) : Error());
    });
  });
  auto [ctx, cancel] = WithTimeout(r.Ctx, opts.HandshakeTimeout);
  Error err = awaitSetup(ctx, result, core);
  cancel();
  if (err) return err;
  return ConnAccess::make(core);
}

}  // namespace base::websocket

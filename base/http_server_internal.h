// Internals of the HTTP server shared by its listener (http_server.cpp) and
// its connections (http_conn.cpp). Beast types live here, never in a public header.
#pragma once

#include <utility>  // before Asio: its coroutine support needs std::exchange
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "base/chan.h"
#include "base/context.h"
#include "base/http_server.h"

namespace base::http::detail {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = net::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

std::string lowerFirst(std::string s);
std::string endpointText(const tcp::endpoint& ep);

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

// Serves the requests of one accepted connection, then hands it back.
void serveConn(const std::shared_ptr<Conn>& c);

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

}  // namespace base::http::detail

// Internals of the HTTP server shared by its listener (http_server.cpp) and
// its connections (http_conn.cpp). Beast types live here, never in a public header.
//
// A connection lives on the server's I/O threads while it waits for a
// request, so an idle connection costs a socket and a few hundred bytes, no
// thread. Once a request's header is in, the request is served on a task of
// its own (handlers may block); the task reads the body and writes the answer
// through operations it starts on the I/O threads and waits for, then hands
// the connection back to wait for the next request.
#pragma once

#include <utility>  // before Asio: its coroutine support needs std::exchange
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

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

// One accepted connection. Its socket, timer, buffer and parser are touched on
// the connection's I/O thread while it waits for a request or an operation
// runs, and by the request's task between operations, never by both at once.
struct Conn : std::enable_shared_from_this<Conn> {
  Conn(std::shared_ptr<ServerImpl> s, tcp::socket sock);

  // On the I/O thread: waits for the next request's header, then serves it on a task.
  void waitRequest();
  // From the request's task: starts an operation on the I/O thread and waits for
  // its completion; an operation that has not completed within bound (0: no
  // bound) closes the socket and fails with beast::error::timeout.
  template <class Start>
  OpResult await(Duration bound, Start start);
  void closeAsync();
  void startBackgroundRead();
  void stopBackgroundRead();
  Result<size_t> readBody(BodyState& st, char* data, size_t n);
  Error writeRaw(std::string_view bytes);
  Error ioError(std::string_view op, const error_code& ec) const;

  std::shared_ptr<ServerImpl> srv;
  tcp::socket sock;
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

 private:
  friend struct ServerImpl;
  void readHeader();
  void refuse(const error_code& ec);
  void serve();
  void afterRequest();
  void end();
  // The bound of the operation about to start (I/O thread only).
  void arm(Duration d, Clock::time_point from);
  // Ends the bound; true when it had passed and closed the socket.
  bool disarm();

  net::steady_timer timer_;
  uint64_t timerGen_ = 0;
  bool timedOut_ = false;
  bool first_ = true;  // no request served yet
  // The request's outcome as handed back, and the watch on the peer that
  // must end before the connection goes on (I/O thread only).
  bool keep_ = false;
  bool watchActive_ = false;
  bool resumeAfterWatch_ = false;
  const Clock::time_point accepted_ = Clock::now();
};

struct ServerImpl : std::enable_shared_from_this<ServerImpl> {
  // Threads waiting on the connections. Handlers run on tasks of their own,
  // so these only move bytes and a pair of them is plenty. Each runs a
  // context of its own and keeps its connections: a connection's handlers
  // then never run at once, and no work bounces between the threads, which
  // costs a wake-up each time.
  static constexpr int kIOThreads = 2;
  // A task that has served a request waits this long for the next one before
  // it ends, as long as no more than kMaxIdleTasks others wait: on a busy
  // machine starting a thread costs milliseconds, far more than a small request.
  static constexpr Duration kTaskLinger = 10 * Second;
  static constexpr int kMaxIdleTasks = 16;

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
  // Serves the request whose header c has read on a task of its own: an
  // idle one, or a new one.
  void serveOnTask(std::shared_ptr<Conn> c);
  void taskLoop();
  void endIdleTasks();

  const Handler handler;
  const ServerOptions opts;
  struct IOThread {
    net::io_context ioc{1};
  };
  IOThread io[kIOThreads];
  tcp::acceptor acceptor{io[0].ioc};
  net::steady_timer acceptRetry{io[0].ioc};
  Duration acceptDelay;
  int nextIO = 0;  // the I/O thread of the next connection (acceptor's thread only)

  std::mutex mu;
  std::vector<net::executor_work_guard<net::io_context::executor_type>> work;
  std::string addr;
  size_t maxConns = 0;  // the cap in force, set by listen
  bool listening = false;
  bool serving = false;
  bool closing = false;
  int calls = 0;  // callers waiting on the I/O threads outside any connection
  std::optional<Context> serveCtx;
  std::shared_future<void> listenerGone;
  std::optional<std::promise<void>> listenerGoneSet;
  Error acceptErr;
  std::set<std::shared_ptr<Conn>> conns;
  Signal stopped;  // closing began, or accepting failed
  Signal changed;  // a connection went idle, away or was hijacked

  // The tasks waiting for a request to serve; taken after mu, never before.
  std::mutex tasksMu;
  std::condition_variable tasksCv;
  std::deque<std::shared_ptr<Conn>> ready;
  int idleTasks = 0;
  bool tasksEnded = false;
};

template <class Start>
OpResult Conn::await(Duration bound, Start start) {
  auto done = std::make_shared<std::promise<OpResult>>();
  auto fut = done->get_future();
  net::post(sock.get_executor(), [this, &start, bound, done] {
    arm(bound, Clock::now());
    start([self = shared_from_this(), done](error_code ec, size_t n) {
      if (self->disarm()) ec = beast::error::timeout;
      done->set_value(OpResult{ec, n});
    });
  });
  return fut.get();
}

template <class Executor, class Fn>
void runOn(const Executor& ex, Fn fn) {
  auto done = std::make_shared<std::promise<void>>();
  auto fut = done->get_future();
  net::post(ex, [&fn, done] {
    fn();
    done->set_value();
  });
  fut.wait();
}

}  // namespace base::http::detail

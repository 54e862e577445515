// Internals of the HTTP server shared by its listener (http_server.cpp), its
// memory budget (http_budget.cpp), the reading of requests on the I/O threads
// (http_conn_read.cpp) and the serving of them (http_conn.cpp). Beast types
// live here, never in a public header.
//
// A connection lives on the server's I/O threads until a request has arrived
// whole, body included, so an idle or slow connection costs a socket and the
// bytes it sent, no thread. Only then is the request served on a task of its
// own (handlers may block); the task writes what the handler streams through
// operations it starts on the I/O threads and waits for, then hands the
// connection back with the rest of the answer, which the I/O thread sends
// before it waits for the next request.
#pragma once

#include <utility>  // before Asio: its coroutine support needs std::exchange
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <list>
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
bool isHttpError(const error_code& ec);
// The bare answer to a request that cannot be served, before the connection closes.
std::string errorReply(int code);
// The budget in force for the options, and the share of it unfinished headers may hold.
size_t budgetLimit(const ServerOptions& o);
size_t headerShare(const ServerOptions& o);

struct ServerImpl;
struct Conn;

enum class Phase { kIdle, kActive, kHijacked, kClosed };

// What a request's body reader and the server share.
struct BodyState {
  bool closed = false;  // the handler has returned
  bool hijacked = false;
  bool tooLarge = false;  // longer than MaxBodyBytes: not read
};

// A request body as it arrived, in pieces that never move once written, so
// that a large body is not copied as it grows. Pieces are freed as the
// handler reads them.
class BodyBuffer {
 public:
  // The free end of the last piece; empty when it is full (or there is none).
  std::pair<char*, size_t> room() const;
  void addPiece(size_t cap);
  void commit(size_t n);
  size_t size() const { return size_; }
  // Copies up to n bytes out; 0 at the end.
  size_t read(char* out, size_t n);

 private:
  struct Piece {
    std::unique_ptr<char[]> data;
    size_t cap = 0;
    size_t len = 0;
  };
  std::deque<Piece> pieces_;
  size_t readPos_ = 0;  // in the first piece
  size_t size_ = 0;
};

// What all connections together hold of request headers and bodies. Every
// byte a connection allocates for them is drawn first and released once freed.
// Unfinished headers have a share of their own, so that a flood of them
// leaves room for bodies.
class MemoryBudget {
 public:
  // Unfinished headers above this may be shed for others: ordinary headers,
  // cookies included, stay well below it.
  static constexpr size_t kSheddableHeader = 64 << 10;

  MemoryBudget(size_t limit, size_t headerLimit) : limit_(limit), headerLimit_(headerLimit) {}

  enum class Use { kHeader, kBody };
  // Draws n bytes for c. When they do not fit (a header's also in the share
  // of headers), and c reads a body or a header
  // that stays within kSheddableHeader, unfinished headers of more than that
  // are shed, the largest first: their bytes count as freed at once and their
  // connections are told to answer 503 and close. False when that does not
  // make room, or when c has itself been shed.
  bool draw(Conn& c, size_t n, Use use);
  void release(Conn& c, size_t n);
  // Releases all c holds; c can no longer be shed.
  void releaseAll(Conn& c);
  // Marks c as reading a header (which may be shed) or not.
  void readingHeader(Conn& c, bool reading);
  bool shed(const Conn& c);
  size_t limit() const { return limit_; }

 private:
  void indexLocked(Conn& c, bool add);

  const size_t limit_;
  const size_t headerLimit_;
  std::mutex mu_;
  size_t used_ = 0;
  size_t headerUsed_ = 0;  // by connections reading a header
  // The connections reading a header, largest holding first.
  std::set<std::pair<size_t, Conn*>, std::greater<>> headers_;
};

// What is left to send of an answer once its handler has returned, and
// whether the connection may carry another request after it.
struct Rest {
  std::string bytes;
  bool keep = false;
};

// One accepted connection. Its socket, timer, buffer and parser are touched on
// the connection's I/O thread while it waits for a request or an operation
// runs, and by the request's task between operations, never by both at once.
struct Conn : std::enable_shared_from_this<Conn> {
  Conn(std::shared_ptr<ServerImpl> s, tcp::socket sock);
  ~Conn();

  // On the I/O thread: waits for the next request, reads it whole, then
  // serves it on a task.
  void waitRequest();
  void closeAsync();
  void startBackgroundRead();
  void stopBackgroundRead();
  // From the request's task: writes bytes on the I/O thread and waits until
  // they are out, or the write has stalled (writeAll) and the connection ended.
  Error writeRaw(std::string_view bytes);
  Error ioError(std::string_view op, const error_code& ec) const;

  std::shared_ptr<ServerImpl> srv;
  tcp::socket sock;
  beast::flat_buffer buf;
  std::optional<bhttp::request_parser<bhttp::buffer_body>> parser;
  std::string local, remote;

  // The request read whole, handed from the I/O thread to its task.
  std::unique_ptr<Request> req;
  std::unique_ptr<BodyBuffer> body;
  bool bodyTooLarge = false;
  bool keepAlive = false;
  // Drawn for the request being served, its header and body, released once
  // its handler returns: the handler holds both until then.
  size_t requestDrawn = 0;

  // Guarded by the server's mutex.
  Phase phase = Phase::kIdle;
  CancelFunc cancelRequest;
  bool broken = false;
  // In the server's list of kept-alive connections waiting for a request.
  std::optional<std::list<Conn*>::iterator> idleAt;
  // In the server's ranking of requests that have not arrived whole.
  std::optional<std::set<std::pair<Clock::time_point, Conn*>>::iterator> unfinishedAt;

  // Guarded by the budget's mutex.
  size_t held = 0;
  bool shedMark = false;
  bool headerMark = false;

  // The watch for the peer going away while a handler runs (task side only).
  bool bgPending = false;
  std::shared_ptr<std::promise<void>> bgDone;

 private:
  friend struct ServerImpl;
  using Deadline = Clock::time_point;

  void readHeader();
  void parseHeader();
  void headerDone();
  void readBody();
  void readChunkedBody();
  // The request has n more bytes: its rank among the unfinished ones moves on.
  void advance(size_t n);
  void dispatch();
  enum class Pending { kBytes, kEnd, kNothing };
  // What the socket holds now: bytes, its end (or an error), or nothing yet.
  Pending pending();
  // Waits until the socket has something to read (bytes, its end or an
  // error) within deadline, then calls next; a passed deadline ends the
  // connection, a shed one answers 503.
  void whenReadable(Deadline deadline, std::function<void()> next);
  // Reads what the socket has into buf, at most max bytes; false when the
  // connection has ended (the peer went, or the budget refused).
  bool readIntoBuf(size_t max, MemoryBudget::Use use);
  // Grows buf for n more bytes, drawn from the budget.
  bool reserveBuf(size_t n, size_t capLimit, MemoryBudget::Use use);
  void releaseBuf();
  // Frees what buf no longer needs, keeping its draw for the request.
  void shrinkBuf();
  // Room for at least one more byte of body, drawn from the budget; want is
  // how much is waiting, left how much the body may still grow.
  bool bodyRoom(size_t want, size_t left);
  Deadline headerDeadline() const;
  Deadline bodyDeadline() const;
  void replyAndEnd(int code);
  void refuse(const error_code& ec);
  void dropRequest();
  void watchPeer(std::shared_ptr<std::promise<void>> done);
  void endWatch(const std::shared_ptr<std::promise<void>>& done, bool gone);
  // The connection carries nothing more: the request's context ends.
  void markBroken();
  // On the I/O thread: writes what the socket takes and waits for it to take
  // the rest. When for WriteStallTimeout neither the socket took more nor the
  // peer took any of what the socket holds, the connection is reset and the
  // write fails with beast::error::timeout.
  void writeAll(std::string_view bytes, Clock::time_point progress, std::function<void(error_code)> done);
  // True when the peer has taken some of what the socket holds since the last look.
  bool peerTookMore();
  void serve();
  void afterRequest();
  void end();
  // What a passed bound does to the socket: close it; or, for a write, reset
  // it unless the peer has taken more of the answer meanwhile (then the
  // bound starts again). The socket takes the answer in steps of a large
  // part of its buffer, far coarser than the peer reads it: only the peer's
  // progress tells a slow reader from one that does not read. The reset
  // frees at once what the kernel holds unsent, and the peer cannot take a
  // cut answer for a whole one.
  enum class Expiry { kClose, kWrite };
  // The bound of the operation about to start (I/O thread only).
  void armAt(Deadline deadline, Expiry how = Expiry::kClose);
  // Ends the bound; true when it had passed and closed the socket.
  bool disarm();

  net::steady_timer timer_;
  uint64_t timerGen_ = 0;
  bool timedOut_ = false;
  int unsent_ = 0;  // what the socket held at the last look, during a write
  bool first_ = true;  // no request served yet
  size_t bufDrawn_ = 0;   // drawn for buf's capacity (I/O thread)
  size_t headerBytes_ = 0; // of the request's header, as the parser took them
  size_t headerKept_ = 0;  // drawn for the header once buf let it go
  size_t bodyDrawn_ = 0;   // drawn for the body's pieces
  int64_t bodyLeft_ = 0;  // of a body of known length, still to come
  Clock::time_point requestStart_;
  uint64_t requestBytes_ = 0;  // of the request being read, as it came in
  // The request's outcome as handed back, and the watch on the peer that
  // must end before the connection goes on (I/O thread only).
  bool keep_ = false;
  std::string rest_;  // of the answer, drawn from the budget until sent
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
  // The pace, in bytes a second, below which a request loses its place at
  // the connection cap to a connection just opened. Programs on this
  // computer send far faster; only bytes the server holds count, and what it
  // holds has a budget, so no flood of connections can buy itself ranks
  // ahead of newcomers for long.
  static constexpr uint64_t kPace = 1 << 20;

  ServerImpl(Handler h, ServerOptions o);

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
  // Makes room for a connection accepted at now by closing another: the
  // kept-alive one that has waited longest for its next request or, with
  // none waiting, the request furthest behind (see rankOf) when it is behind
  // the newcomer too. False when no connection gives way.
  bool makeRoomLocked(Clock::time_point now);
  // Where a request that started at start and has brought bytes stands: the
  // time a client sending at kPace would have taken to send them, counted
  // from start. The newest connection with nothing sent stands at now, so a
  // request ranked before now has come slower than kPace on the whole,
  // whatever it sent at its start.
  static Clock::time_point rankOf(Clock::time_point start, uint64_t bytes);
  // Enters c's request into the ranking at rank, or moves it there.
  void rankLocked(Conn& c, Clock::time_point rank);
  void leaveIdleLocked(Conn& c);
  void leaveUnfinishedLocked(Conn& c);
  void maybeStopIOLocked();
  void connDone(const std::shared_ptr<Conn>& c);
  void setPhase(Conn& c, Phase p);
  // Serves the request c has read on a task of its own: an idle one, or a new one.
  void serveOnTask(std::shared_ptr<Conn> c);
  void taskLoop();
  void endIdleTasks();

  const Handler handler;
  const ServerOptions opts;
  MemoryBudget budget;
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
  std::list<Conn*> idle;  // kept-alive connections waiting, longest first
  // Connections whose request has not arrived whole (a new one's first
  // request included), by rankOf, furthest behind first.
  std::set<std::pair<Clock::time_point, Conn*>> unfinished;
  Signal stopped;  // closing began, or accepting failed
  Signal changed;  // a connection went idle, away or was hijacked

  // The tasks waiting for a request to serve; taken after mu, never before.
  std::mutex tasksMu;
  std::condition_variable tasksCv;
  std::deque<std::shared_ptr<Conn>> ready;
  int idleTasks = 0;
  bool tasksEnded = false;
};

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

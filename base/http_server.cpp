/*
 * Binds the port, admits connections under a cap, hands requests to tasks and winds everything
 * down in order. listen opens the acceptor and starts the I/O threads; serve starts the accept
 * loop and blocks until its context ends or stopped is notified; startConn puts each admitted
 * socket into conns. mu guards the connection sets, the phases and the closing state, while
 * tasksMu guards the queue between I/O threads and tasks. The I/O threads are let go only when the
 * server is closing, its listener is gone and no connection or pending call needs them.
 */
#include "base/http_server.h"

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

#include "base/format.h"
#include "base/http_server_internal.h"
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

namespace detail {
namespace {

// The listening servers of this process by bound address, so that a new
// server can take over the port of one whose context has already ended.
struct Registry {
  std::mutex mu;
  std::map<std::string, std::weak_ptr<ServerImpl>> listeners;
};

// Allocated once and never destroyed, so a server closed during static destruction can still use
// it.
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

// The connection cap in force: the configured one, within three quarters of
// the process's open-file limit.
size_t connCap(int configured) {
  size_t cap = configured > 0 ? static_cast<size_t>(configured) : SIZE_MAX;
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) {
    // Dividing first keeps a huge limit from overflowing: 1024 gives 768. The inner max leaves
    // room for one connection where the division yields 0.
    cap = std::min<size_t>(cap, std::max<size_t>(1, rl.rlim_cur / 4 * 3));
  }
  return cap;
}

}  // namespace

ServerImpl::ServerImpl(Handler h, ServerOptions o)
    : handler(std::move(h)), opts(o), budget(budgetLimit(o), headerShare(o)) {}

void ServerImpl::setPhase(Conn& c, Phase p) {
  {
    std::lock_guard lk(mu);
    // kClosed is final: makeRoomLocked or shutdown may have closed the connection while its
    // request was being read, and a late change must not revive it.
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
    // idle and unfinished hold plain pointers, so the connection leaves both before conns drops
    // its reference.
    leaveIdleLocked(*c);
    leaveUnfinishedLocked(*c);
    conns.erase(c);
    maybeStopIOLocked();
  }
  changed.Notify();
}

// Frees one place under the cap, or returns false when no connection may be closed for it. The
// caller holds mu.
bool ServerImpl::makeRoomLocked(Clock::time_point now) {
  Conn* gives = nullptr;
  if (!idle.empty()) {
    // Idle connections go first. Otherwise the lowest rank goes, and only if it lies in the past:
    // a rank still ahead of now means the client has kept up with kPace.
    gives = idle.front();
  } else if (!unfinished.empty() && unfinished.begin()->first < now) {
    gives = unfinished.begin()->second;
  }
  if (!gives) return false;
  // Closed on its I/O thread; a request read meanwhile meets the phase
  // before it would be served, and ends there.
  leaveIdleLocked(*gives);
  leaveUnfinishedLocked(*gives);
  gives->phase = Phase::kClosed;
  // Taken before the erase, which may drop the last other reference.
  auto c = gives->shared_from_this();
  conns.erase(c);
  c->closeAsync();
  return true;
}

// The moment by which a client sending at kPace would have delivered these bytes: five times kPace
// bytes rank five seconds after start. More bytes mean a later rank and a better standing in
// makeRoomLocked.
Clock::time_point ServerImpl::rankOf(Clock::time_point start, uint64_t bytes) {
  // Capped far beyond any request the budget takes, so that the product stays in range.
  bytes = std::min<uint64_t>(bytes, uint64_t{1} << 33);
  return start + std::chrono::nanoseconds(static_cast<int64_t>(bytes * 1000000000 / kPace));
}

void ServerImpl::rankLocked(Conn& c, Clock::time_point rank) {
  if (!c.unfinishedAt) {
    // The entry includes the connection's address, so two connections with equal ranks keep
    // separate entries.
    c.unfinishedAt = unfinished.emplace(rank, &c).first;
    return;
  }
  // The node moves without being allocated again.
  auto node = unfinished.extract(*c.unfinishedAt);
  node.value().first = rank;
  c.unfinishedAt = unfinished.insert(std::move(node)).position;
}

// The empty optional marks a connection that is not in the list, so calling this twice does no
// harm.
void ServerImpl::leaveIdleLocked(Conn& c) {
  if (!c.idleAt) return;
  idle.erase(*c.idleAt);
  c.idleAt.reset();
}

void ServerImpl::leaveUnfinishedLocked(Conn& c) {
  if (!c.unfinishedAt) return;
  unfinished.erase(*c.unfinishedAt);
  c.unfinishedAt.reset();
}

// Clearing the work guards lets each run() return once its handlers are done. The test on work
// makes this happen once. endIdleTasks takes tasksMu while mu is held, so code that holds tasksMu
// must not take mu.
void ServerImpl::maybeStopIOLocked() {
  if (!work.empty() && closing && !listening && conns.empty() && calls == 0) {
    work.clear();
    endIdleTasks();
  }
}

void ServerImpl::serveOnTask(std::shared_ptr<Conn> c) {
  {
    std::lock_guard lk(tasksMu);
    // More idle tasks than requests waiting for one: one of them takes it.
    if (static_cast<size_t>(idleTasks) > ready.size()) {
      ready.push_back(std::move(c));
      tasksCv.notify_one();
      return;
    }
  }
  Go([self = shared_from_this(), c = std::move(c)]() mutable {
    c->serve();
    c.reset();  // the connection is not the lingering task's to keep
    self->taskLoop();
  });
}

// Lets a finished task wait for another request instead of ending. It ends when kTaskLinger passes
// without work, when kMaxIdleTasks others already wait, or after endIdleTasks.
void ServerImpl::taskLoop() {
  std::unique_lock lk(tasksMu);
  while (!tasksEnded && idleTasks < kMaxIdleTasks) {
    ++idleTasks;
    bool woken = tasksCv.wait_for(lk, kTaskLinger.chrono(), [this] { return !ready.empty() || tasksEnded; });
    --idleTasks;
    if (!woken || ready.empty()) return;
    auto c = std::move(ready.front());
    ready.pop_front();
    // Released while serving, since a handler may block for long.
    lk.unlock();
    c->serve();
    c.reset();
    lk.lock();
  }
}

void ServerImpl::endIdleTasks() {
  std::lock_guard lk(tasksMu);
  tasksEnded = true;
  tasksCv.notify_all();
}

// Asked by another server's listen to learn whether this one's port may be taken.
bool ServerImpl::ending() {
  std::lock_guard lk(mu);
  return closing || (serveCtx && serveCtx->Err());
}

Error ServerImpl::listen(std::string_view addrText) {
  auto hp = SplitHostPort(addrText);
  if (!hp) return Errorf("listen tcp: %w", hp.error());
  auto [host, portText] = *hp;
  // An empty port counts as 0, which lets the system pick one.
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
  // Returns the name of the step that failed, for the error text. Each failure closes the acceptor
  // again, so that a second call can open it.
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
      // Released before closeListener is called, as that locks the same mutex and would deadlock.
      std::lock_guard lk(registry().mu);
      auto it = registry().listeners.find(endpointText(ep));
      if (it != registry().listeners.end()) holder = it->second.lock();
    }
    // A holder that is still serving keeps its port, and the caller gets the bind error.
    if (holder && holder.get() != this && holder->ending()) holder->closeListener();
    // Binding again also covers a listener that closed between the failed
    // bind and the look-up.
    std::tie(op, err) = bind();
  }
  if (err) return NewError(Sprintf("listen tcp %s: %s: %s", addrText, op, lowerFirst(err.message())));
  std::string bound = endpointText(acceptor.local_endpoint(ec));
  {
    std::lock_guard lk(mu);
    addr = bound;
    maxConns = connCap(opts.MaxConns);
    listening = true;
    // closeListener fulfils this promise once the port is free; listenerGone is shared so that
    // several callers can wait for it.
    std::promise<void> gone;
    listenerGone = gone.get_future().share();
    listenerGoneSet = std::move(gone);
    // Without a guard, run() would return at once, as no accept has been posted yet.
    for (auto& t : io) work.push_back(net::make_work_guard(t.ioc));
  }
  {
    std::lock_guard lk(registry().mu);
    // A weak pointer, so that the registry does not keep a server alive.
    registry().listeners[bound] = weak_from_this();
  }
  for (auto& t : io) Go([self = shared_from_this(), &ioc = t.ioc] { ioc.run(); });
  return {};
}

// The first caller takes the promise and closes the listener; later callers wait until it is done.
// If listen never succeeded there is no future to wait for, and the call returns at once.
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
  // Counted so that maybeStopIOLocked does not let the I/O threads go while the posted close still
  // needs one.
  ++calls;
  lk.unlock();
  // Run on the acceptor's own executor, where doAccept uses it too.
  runOn(acceptor.get_executor(), [this] {
    error_code ec;
    acceptor.close(ec);
    acceptRetry.cancel();
  });
  {
    std::lock_guard rk(registry().mu);
    auto it = registry().listeners.find(addr);
    // The entry may already belong to another server that bound the same address.
    if (it != registry().listeners.end() && it->second.lock().get() == this) {
      registry().listeners.erase(it);
    }
  }
  lk.lock();
  listening = false;
  --calls;
  maybeStopIOLocked();
  lk.unlock();
  // Comes last, so whoever waits finds the port free and the registry entry gone.
  gone.set_value();
}

void ServerImpl::doAccept() {
  // Connections are dealt to the I/O threads in turn; each socket stays with the io_context it was
  // accepted on.
  nextIO = (nextIO + 1) % kIOThreads;
  acceptor.async_accept(io[nextIO].ioc, [self = shared_from_this()](error_code ec, tcp::socket sock) {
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
      // Any other error ends the accept loop: serve wakes on stopped, closes the server and
      // returns this.
      self->acceptErr = NewError(Sprintf("accept tcp %s: %s", self->addr, lowerFirst(ec.message())));
    }
    self->stopped.Notify();
  });
}

void ServerImpl::startConn(tcp::socket sock) {
  std::shared_ptr<Conn> c;
  {
    std::lock_guard lk(mu);
    // The cap is checked and the connection added under one lock, so the count cannot change in
    // between.
    if (!closing && (conns.size() < maxConns || makeRoomLocked(Clock::now()))) {
      c = std::make_shared<Conn>(shared_from_this(), std::move(sock));
      conns.insert(c);
      // Its first request, not yet begun, is counted from now.
      rankLocked(*c, c->accepted_);
    }
  }
  if (!c) {
    // Over the cap with no connection to give way, or shutting down:
    // refused at once rather than left to wait.
    error_code ec;
    sock.close(ec);
    return;
  }
  net::post(c->sock.get_executor(), [c] { c->waitRequest(); });
}

Error ServerImpl::serve(const Context& ctx) {
  {
    std::lock_guard lk(mu);
    if (closing) return ErrServerClosed;
    if (!listening) return NewError("http: Serve called before Listen");
    if (serving) return NewError("http: Server is already serving");
    serving = true;
    serveCtx = ctx;
    net::post(acceptor.get_executor(), [self = shared_from_this()] { self->doAccept(); });
  }
  // Select gives the index of the case that fired; 0 is the context's end.
  if (Select({Recv(ctx.Done()), Recv(stopped)}) == 0) {
    closeListener();
    // Built on Background because ctx has already ended and would leave the handlers no time to
    // finish.
    auto [sctx, cancel] = WithTimeout(Background(), opts.ShutdownTimeout);
    shutdown(sctx);
    cancel();
    return {};
  }
  Error err;
  {
    std::lock_guard lk(mu);
    // An accept error counts only if Shutdown or Close has not begun; otherwise the result is
    // ErrServerClosed.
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
    // Set before the signal, so that serve sees it when it wakes. From here on startConn refuses
    // new sockets.
    closing = true;
  }
  stopped.Notify();
}

void ServerImpl::forceClose() {
  std::vector<CancelFunc> cancels;
  {
    std::lock_guard lk(mu);
    for (const auto& c : conns) {
      // A hijacked socket belongs to its new owner, so only the request's context is ended.
      if (c->phase != Phase::kHijacked) c->closeAsync();
      if (c->cancelRequest) cancels.push_back(c->cancelRequest);
    }
  }
  // Called after mu is released, so a cancellation that leads back into the server cannot
  // deadlock.
  for (auto& cancel : cancels) cancel();
}

Error ServerImpl::shutdown(const Context& ctx) {
  beginClosing();
  closeListener();
  for (;;) {
    // Every pass looks at all connections afresh, since one that was active may have turned idle
    // or been hijacked meanwhile.
    bool active = false;
    std::vector<CancelFunc> cancels;
    {
      std::lock_guard lk(mu);
      for (const auto& c : conns) {
        switch (c->phase) {
          case Phase::kIdle:
            leaveIdleLocked(*c);
            leaveUnfinishedLocked(*c);
            // Marked under the lock, so that setPhase can no longer make the connection active.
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

}  // namespace detail

using detail::ServerImpl;

// Server copies share this rather than the ServerImpl, which its own tasks and callbacks also keep
// alive. The last copy to go therefore runs close(), even while those references remain.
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

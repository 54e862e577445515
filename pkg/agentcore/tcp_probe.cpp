/*
 * Makes TCP connections, and reads and writes on them, by polling non-blocking sockets against a
 * deadline. dialTCP fixes that deadline, has resolveForDial turn the host into socket addresses,
 * and tries them in order with connectOne; the first descriptor to connect goes to a tcpConn,
 * which closes it. A host that is not a numeric literal passes through systemResolveHost, where a
 * task runs the blocking lookup. The running lookups and the lookup function in force are
 * process-wide, each behind its own mutex.
 */
#include "pkg/agentcore/tcp_probe.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "base/chan.h"
#include "base/format.h"
#include "base/fs.h"
#include "base/task.h"
#include "base/url.h"

namespace agentcore {

const base::Error& errIOTimeout = base::NewSentinel("i/o timeout");
const base::Error& errEOF = base::NewSentinel("EOF");

namespace {

using steadyClock = std::chrono::steady_clock;

// Milliseconds left until when, rounded up so that a wait never ends early;
// 0 once it has passed.
int millisecondsLeft(steadyClock::time_point when) {
  auto left = when - steadyClock::now();
  if (left <= steadyClock::duration::zero()) return 0;
  // 0.2 ms left becomes 1, because callers take 0 as expired.
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > 1 << 30 ? 1 << 30 : static_cast<int>(ms);
}

// poll on one descriptor: 1 when ready, 0 when the time ran out.
int pollOne(int fd, short events, int timeoutMs) {
  pollfd p{fd, events, 0};
  int ready;
  do {
    ready = ::poll(&p, 1, timeoutMs);
  } while (ready < 0 && errno == EINTR);
  return ready;
}

// One non-blocking connection attempt to one resolved address: the socket,
// or -1 with the cause.
int connectOne(const addrinfo* ai, steadyClock::time_point deadline, base::Error* cause) {
  // Non-blocking makes connect return at once with EINPROGRESS, so the wait below can keep to the
  // deadline; close-on-exec keeps the descriptor out of programs the process starts.
  int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
  if (fd < 0) {
    *cause = base::Errorf("socket: %w", base::fs::ErrnoError(errno));
    return -1;
  }
  if (::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) return fd;
  if (errno != EINPROGRESS) {
    *cause = base::Errorf("connect: %w", base::fs::ErrnoError(errno));
    ::close(fd);
    return -1;
  }
  int left = millisecondsLeft(deadline);
  if (left == 0 || pollOne(fd, POLLOUT, left) != 1) {
    *cause = errIOTimeout;
    ::close(fd);
    return -1;
  }
  // Writable means only that the attempt has ended. SO_ERROR holds how: 0 when connected, or a
  // code such as ECONNREFUSED.
  int soErr = 0;
  socklen_t len = sizeof soErr;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soErr, &len) != 0) soErr = errno;
  if (soErr != 0) {
    *cause = base::Errorf("connect: %w", base::fs::ErrnoError(soErr));
    ::close(fd);
    return -1;
  }
  return fd;
}

using lookupAnswer = base::Result<std::vector<std::string>>;

// One getaddrinfo under way; every caller looking the same name up waits for
// it. done is closed once answer is set.
struct lookupFlight {
  base::Chan<bool> done{0};
  // Guarded by the mu of lookupFlights and set before done closes, so a caller woken by done can
  // dereference it.
  std::optional<lookupAnswer> answer;
};

struct lookupFlights {
  std::mutex mu;
  // An entry lasts only while its lookup runs, so answers are not cached; callers still waiting
  // hold the flight through their own pointers.
  std::map<std::string, std::shared_ptr<lookupFlight>> byHost;
};
// Never destroyed: a lookup's task may still be finishing while the process exits.
lookupFlights& flights() {
  static auto* f = new lookupFlights;
  return *f;
}

lookupAnswer getaddrinfoAddresses(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &res);
  if (rc != 0) return base::Errorf("lookup %s: %s", host, gai_strerror(rc));
  std::vector<std::string> addrs;
  for (addrinfo* ai = res; ai; ai = ai->ai_next) {
    if (ai->ai_family != AF_INET && ai->ai_family != AF_INET6) continue;
    std::string a = ipText(ai->ai_addr);
    if (std::find(addrs.begin(), addrs.end(), a) == addrs.end()) addrs.push_back(std::move(a));
  }
  ::freeaddrinfo(res);
  if (addrs.empty()) return base::Errorf("lookup %s: no such host", host);
  return addrs;
}

std::mutex& lookupMu() {
  static std::mutex mu;
  return mu;
}
// Never destroyed, as the flights above.
blockingLookup& lookupInForce() {
  static auto* lookup = new blockingLookup(getaddrinfoAddresses);
  return *lookup;
}

// The socket addresses of host (a name or an IP literal) at port, each a
// numeric address; names are looked up within deadline.
base::Result<std::vector<addrinfo*>> resolveForDial(const std::string& host, const std::string& port,
                                                    steadyClock::time_point deadline,
                                                    std::vector<addrinfo*>* owned) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  // Numeric-only flags keep getaddrinfo from asking a name server, so this call does not wait for
  // one; a name makes it fail and falls through to the lookup below.
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* literal = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &literal) == 0) {
    owned->push_back(literal);
    return std::vector<addrinfo*>{literal};
  }
  auto [ctx, cancel] = base::WithDeadline(base::Background(), deadline);
  auto found = systemResolveHost(ctx, host);
  cancel();
  if (!found.ok()) return found.error();
  std::vector<addrinfo*> out;
  for (const std::string& a : *found) {
    addrinfo* ai = nullptr;
    int rc = ::getaddrinfo(a.c_str(), port.c_str(), &hints, &ai);
    // A port that is not a number fails here for every address, which ends in the error below.
    if (rc != 0) continue;
    owned->push_back(ai);
    out.push_back(ai);
  }
  if (out.empty()) return base::Errorf("lookup %s: no usable address", host);
  return out;
}

}  // namespace

std::string ipText(const sockaddr* addr) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (addr->sa_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(addr)->sin_addr, buf, sizeof(buf));
  } else if (addr->sa_family == AF_INET6) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(addr)->sin6_addr, buf, sizeof(buf));
  }
  return buf;
}

base::Result<std::vector<std::string>> systemResolveHost(const base::Context& ctx,
                                                         const std::string& host) {
  std::shared_ptr<lookupFlight> flight;
  {
    lookupFlights& all = flights();
    std::lock_guard lock(all.mu);
    // A new name gets an empty slot here, which this caller fills; others who arrive before the
    // erase find it filled and start nothing.
    auto& slot = all.byHost[host];
    if (!slot) {
      slot = std::make_shared<lookupFlight>();
      blockingLookup lookup;
      {
        std::lock_guard lookupLock(lookupMu());
        // Copied under lookupMu, so a scopedHostLookup that comes or goes later does not change a
        // lookup already started. Both mutexes are held here, flights first; keep that order.
        lookup = lookupInForce();
      }
      // The task holds its own reference to the flight, so it can finish after every caller has
      // given up.
      base::Go([host, lookup = std::move(lookup), flight = slot] {
        lookupAnswer answer = lookup(host);
        lookupFlights& all = flights();
        {
          std::lock_guard lock(all.mu);
          flight->answer = std::move(answer);
          // Erased under the same lock that sets the answer, so the next caller starts a fresh
          // lookup.
          all.byHost.erase(host);
        }
        flight->done.Close();
      });
    }
    flight = slot;
  }
  if (base::Select({base::Recv(ctx.Done()), base::Recv(flight->done)}) == 0) {
    return base::Errorf("lookup %s: %w", host, ctx.Err());
  }
  std::lock_guard lock(flights().mu);
  return *flight->answer;
}

// Keeps the replaced lookup for the destructor to put back, so nested objects must end in reverse
// order.
scopedHostLookup::scopedHostLookup(blockingLookup lookup) {
  std::lock_guard lock(lookupMu());
  previous_ = std::exchange(lookupInForce(), std::move(lookup));
}

scopedHostLookup::~scopedHostLookup() {
  std::lock_guard lock(lookupMu());
  lookupInForce() = std::move(previous_);
}

tcpConn::~tcpConn() { close(); }

tcpConn::tcpConn(tcpConn&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), addr_(std::move(other.addr_)), deadline_(other.deadline_) {}

tcpConn& tcpConn::operator=(tcpConn&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    addr_ = std::move(other.addr_);
    deadline_ = other.deadline_;
  }
  return *this;
}

void tcpConn::close() {
  if (fd_ >= 0) ::close(fd_);
  // Cleared so that a second close cannot hit a number the kernel has since given to another file.
  fd_ = -1;
}

base::Error tcpConn::waitReady(short events, std::string_view op) {
  if (fd_ < 0) return base::Errorf("%s tcp %s: use of closed network connection", op, addr_);
  // With no deadline set, -1 makes poll wait without limit; a deadline already past fails even if
  // the socket is ready.
  int timeoutMs = deadline_ ? millisecondsLeft(*deadline_) : -1;
  if (timeoutMs == 0 || pollOne(fd_, events, timeoutMs) == 0) {
    return base::Errorf("%s tcp %s: %w", op, addr_, errIOTimeout);
  }
  return {};
}

base::Error tcpConn::write(std::string_view data) {
  while (!data.empty()) {
    if (base::Error err = waitReady(POLLOUT, "write")) return err;
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE, which
    // by default ends the process.
    ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return base::Errorf("write tcp %s: %w", addr_, base::fs::ErrnoError(errno));
    }
    // send may take only part: of 5000 bytes with 2000 taken, 3000 go round again under the same
    // deadline.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

base::Result<std::string> tcpConn::read(size_t max) {
  // recv into an empty buffer returns 0, which would look like the peer closing, so max 0 reads up
  // to one byte.
  std::string buf(max == 0 ? 1 : max, '\0');
  for (;;) {
    if (base::Error err = waitReady(POLLIN, "read")) return err;
    ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
    if (n > 0) {
      buf.resize(static_cast<size_t>(n));
      return buf;
    }
    if (n == 0) return errEOF;
    if (errno == EINTR || errno == EAGAIN) continue;
    return base::Errorf("read tcp %s: %w", addr_, base::fs::ErrnoError(errno));
  }
}

base::Result<tcpConn> dialTCP(const std::string& addr, base::Duration timeout) {
  // Fixed before the lookup, so with 1500 ms and a lookup of 400 ms all the addresses together
  // have 1100 ms.
  auto deadline = steadyClock::now() + timeout.chrono();
  auto hostPort = base::SplitHostPort(addr);
  if (!hostPort.ok()) return base::Errorf("dial tcp %s: %w", addr, hostPort.error());
  std::vector<addrinfo*> owned;
  // Frees the address lists on every return; the targets point into them, so they must last until
  // the loop below is done.
  struct freeOnExit {
    std::vector<addrinfo*>& list;
    ~freeOnExit() {
      for (addrinfo* ai : list) ::freeaddrinfo(ai);
    }
  } release{owned};
  auto targets = resolveForDial(hostPort->first, hostPort->second, deadline, &owned);
  if (!targets.ok()) return base::Errorf("dial tcp %s: %w", addr, targets.error());
  base::Error cause = base::NewError("no addresses");
  int fd = -1;
  for (const addrinfo* ai : *targets) {
    if (millisecondsLeft(deadline) == 0) {
      cause = errIOTimeout;
      break;
    }
    fd = connectOne(ai, deadline, &cause);
    if (fd >= 0) break;
  }
  if (fd < 0) return base::Errorf("dial tcp %s: %w", addr, cause);
  // The object owns fd from here and has no deadline until setDeadline is called.
  return tcpConn(fd, addr);
}

bool tcpReachable(const std::string& addr, base::Duration timeout) { return dialTCP(addr, timeout).ok(); }

}  // namespace agentcore

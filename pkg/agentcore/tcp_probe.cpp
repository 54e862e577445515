#include "pkg/agentcore/tcp_probe.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/format.h"
#include "base/fs.h"
#include "base/url.h"

namespace agentcore {

const base::Error errIOTimeout = base::NewError("i/o timeout");
const base::Error errEOF = base::NewError("EOF");

namespace {

using steadyClock = std::chrono::steady_clock;

// Milliseconds left until when, rounded up so that a wait never ends early;
// 0 once it has passed.
int millisecondsLeft(steadyClock::time_point when) {
  auto left = when - steadyClock::now();
  if (left <= steadyClock::duration::zero()) return 0;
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

}  // namespace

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
  fd_ = -1;
}

base::Error tcpConn::waitReady(short events, std::string_view op) {
  if (fd_ < 0) return base::Errorf("%s tcp %s: use of closed network connection", op, addr_);
  int timeoutMs = deadline_ ? millisecondsLeft(*deadline_) : -1;
  if (timeoutMs == 0 || pollOne(fd_, events, timeoutMs) == 0) {
    return base::Errorf("%s tcp %s: %w", op, addr_, errIOTimeout);
  }
  return {};
}

base::Error tcpConn::write(std::string_view data) {
  while (!data.empty()) {
    if (base::Error err = waitReady(POLLOUT, "write")) return err;
    ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return base::Errorf("write tcp %s: %w", addr_, base::fs::ErrnoError(errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

base::Result<std::string> tcpConn::read(size_t max) {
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
  auto deadline = steadyClock::now() + timeout.chrono();
  auto hostPort = base::SplitHostPort(addr);
  if (!hostPort.ok()) return base::Errorf("dial tcp %s: %w", addr, hostPort.error());
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int rc = ::getaddrinfo(hostPort->first.c_str(), hostPort->second.c_str(), &hints, &found);
  if (rc != 0) {
    return base::Errorf("dial tcp %s: lookup %s: %s", addr, hostPort->first, gai_strerror(rc));
  }
  base::Error cause = base::NewError("no addresses");
  int fd = -1;
  for (const addrinfo* ai = found; ai && fd < 0; ai = ai->ai_next) {
    if (millisecondsLeft(deadline) == 0) {
      cause = errIOTimeout;
      break;
    }
    fd = connectOne(ai, deadline, &cause);
  }
  ::freeaddrinfo(found);
  if (fd < 0) return base::Errorf("dial tcp %s: %w", addr, cause);
  return tcpConn(fd, addr);
}

bool tcpReachable(const std::string& addr, base::Duration timeout) { return dialTCP(addr, timeout).ok(); }

}  // namespace agentcore

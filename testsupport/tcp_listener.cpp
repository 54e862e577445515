/*
 * Accepts connections on one task and runs the handler for each on another, all tied to one
 * eventfd. Start opens the sockets and launches the accept loop, which counts a connection under
 * mu_ before its handler starts. Stop writes to the eventfd once and nothing reads it back, so it
 * stays readable and ends later polls as well as those now waiting.
 */
#include "testsupport/tcp_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <utility>

#include "base/format.h"
#include "base/fs.h"

namespace testsupport {

TcpListener::TcpListener(std::string name) : name_(std::move(name)) {}

TcpListener::~TcpListener() {
  Shutdown();
  // Still open only when Start failed after making the socket; otherwise the accept loop has
  // closed it and set -1.
  if (listenFd_ >= 0) ::close(listenFd_);
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

base::Error TcpListener::Start(const std::string& ip, int port, Handler serve) {
  ip_ = ip;
  serve_ = std::move(serve);
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd_ < 0) return base::Errorf("%s: eventfd: %w", name_, base::fs::ErrnoError(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::inet_pton(AF_INET, ip.c_str(), &addr.sin_addr) != 1 || (ntohl(addr.sin_addr.s_addr) >> 24) != 127) {
    return base::Errorf("%s: %q is no loopback address", name_, ip);
  }
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) return base::Errorf("%s: socket: %w", name_, base::fs::ErrnoError(errno));
  socklen_t len = sizeof addr;
  // getsockname writes the bound address back into addr, so port_ is the real port when 0 was
  // asked for.
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listenFd_, 16) != 0 ||
      ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return base::Errorf("%s: listen on %s: %w", name_, ip, base::fs::ErrnoError(errno));
  }
  port_ = ntohs(addr.sin_port);
  // Set before the task runs, so that a Stop right after Start waits for the loop.
  accepting_ = true;
  tasks_.Go([this] { acceptLoop(); });
  return {};
}

void TcpListener::Stop() {
  std::unique_lock lock(mu_);
  if (stopped_) return;
  stopped_ = true;
  if (wakeFd_ < 0) return;
  uint64_t one = 1;
  (void)!::write(wakeFd_, &one, sizeof one);
  // Waiting releases mu_, which the accept loop needs to clear accepting_. Handlers are not waited
  // for, so one may call Stop without blocking on itself.
  changed_.wait_for(lock, std::chrono::seconds(10), [&] { return !accepting_; });
}

void TcpListener::Shutdown() {
  Stop();
  tasks_.Wait();
}

size_t TcpListener::Connections() const {
  std::lock_guard lock(mu_);
  return connections_;
}

bool TcpListener::WaitForConnections(size_t n, base::Duration timeout) const {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, std::chrono::nanoseconds(timeout.Nanoseconds()),
                           [&] { return connections_ >= n; });
}

ssize_t TcpListener::Read(int fd, char* buf, size_t size) {
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (fds[1].revents) return -1;
    ssize_t n = ::read(fd, buf, size);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return n;
  }
}

bool TcpListener::Pause(base::Duration d) {
  pollfd wake{wakeFd_, POLLIN, 0};
  // poll gives 0 when the time runs out (true) and 1 when the eventfd is readable (false).
  return ::poll(&wake, 1, static_cast<int>(d.Milliseconds())) <= 0;
}

void TcpListener::acceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents) break;
    if (!fds[0].revents) continue;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    {
      std::lock_guard lock(mu_);
      ++connections_;
      changed_.notify_all();
    }
    tasks_.Go([this, fd] { serve_(fd); });
  }
  // Closed here, so that a stopped device refuses connections.
  std::lock_guard lock(mu_);
  ::close(listenFd_);
  listenFd_ = -1;
  accepting_ = false;
  changed_.notify_all();
}

bool SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // send may take only part: of 10 bytes with 4 taken, the loop goes on with the last 6.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace testsupport

#include "testsupport/print_sink.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "base/format.h"
#include "base/fs.h"

namespace testsupport {

PrintSink::~PrintSink() {
  Stop();
  tasks_.Wait();
  if (listenFd_ >= 0) ::close(listenFd_);
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

base::Error PrintSink::Start() {
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd_ < 0) return base::Errorf("print sink: eventfd: %w", base::fs::ErrnoError(errno));
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) return base::Errorf("print sink: socket: %w", base::fs::ErrnoError(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listenFd_, 16) != 0 ||
      ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return base::Errorf("print sink: listen: %w", base::fs::ErrnoError(errno));
  }
  port_ = ntohs(addr.sin_port);
  tasks_.Go([this] { acceptLoop(); });
  return {};
}

void PrintSink::Stop() {
  {
    std::lock_guard lock(mu_);
    if (stopped_) return;
    stopped_ = true;
  }
  if (wakeFd_ >= 0) {
    uint64_t one = 1;
    (void)!::write(wakeFd_, &one, sizeof one);
  }
}

std::string PrintSink::DeviceURI() const { return base::Sprintf("socket://127.0.0.1:%d", port_); }

std::vector<std::string> PrintSink::Jobs() const {
  std::lock_guard lock(mu_);
  return jobs_;
}

bool PrintSink::WaitForJobs(size_t n, base::Duration timeout) const {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, std::chrono::nanoseconds(timeout.Nanoseconds()),
                           [&] { return jobs_.size() >= n; });
}

bool PrintSink::WaitForConnections(size_t n, base::Duration timeout) const {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, std::chrono::nanoseconds(timeout.Nanoseconds()),
                           [&] { return connections_ >= n; });
}

size_t PrintSink::Connections() const {
  std::lock_guard lock(mu_);
  return connections_;
}

void PrintSink::acceptLoop() {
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
    tasks_.Go([this, fd] { serve(fd); });
  }
  // Closed here, so that a stopped printer refuses connections.
  ::close(listenFd_);
  listenFd_ = -1;
}

void PrintSink::serve(int fd) {
  std::string job;
  char buf[65536];
  bool finished = false;
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents) break;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      job.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    finished = n == 0;
    break;
  }
  // A connection that ends without a byte is a probe of the port, not a job.
  if (finished && !job.empty()) {
    std::lock_guard lock(mu_);
    jobs_.push_back(std::move(job));
    changed_.notify_all();
  }
  // Closing our side tells the sender that the printer has taken the job; the
  // job is kept first, so it is there by the time CUPS calls it completed.
  ::close(fd);
}

}  // namespace testsupport

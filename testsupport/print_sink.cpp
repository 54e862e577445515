#include "testsupport/print_sink.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "base/format.h"
#include "base/fs.h"
#include "base/strconv.h"
#include "base/strings.h"

namespace testsupport {

PrintSink::~PrintSink() { listener_.Shutdown(); }

base::Error PrintSink::Start() {
  return listener_.Start("127.0.0.1", 0, [this](int fd) { serve(fd); });
}

void PrintSink::Stop() { listener_.Stop(); }

std::string PrintSink::DeviceURI() const { return base::Sprintf("socket://127.0.0.1:%d", Port()); }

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
  return listener_.WaitForConnections(n, timeout);
}

size_t PrintSink::Connections() const { return listener_.Connections(); }

size_t PrintSink::BytesReceived() const {
  std::lock_guard lock(mu_);
  return received_;
}

bool PrintSink::WaitForBytes(size_t n, base::Duration timeout) const {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, std::chrono::nanoseconds(timeout.Nanoseconds()),
                           [&] { return received_ >= n; });
}

void PrintSink::keep(std::string job) {
  std::lock_guard lock(mu_);
  jobs_.push_back(std::move(job));
  changed_.notify_all();
}

size_t PrintSink::SenderBufferLimit() {
  // The sender's kernel may grow its send buffer up to the third figure of
  // tcp_wmem; the sink's own buffer and what is in flight stay within a MiB.
  int64_t sendMax = 4 << 20;
  if (auto wmem = base::fs::ReadFile("/proc/sys/net/ipv4/tcp_wmem"); wmem.ok()) {
    auto fields = base::Fields(*wmem);
    if (fields.size() == 3) {
      if (auto v = base::ParseInt(fields[2], 10, 64); v.ok() && *v > 0) sendMax = *v;
    }
  }
  return static_cast<size_t>(sendMax) + (1 << 20);
}

void PrintSink::serve(int fd) {
  if (script_.resetAfter > 0) {
    // A fixed, small receive buffer, so that what the sender could hand to
    // the kernel at once stays small: the reset then reaches a sender that
    // is still writing, however late this thread gets to read.
    int size = 64 << 10;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  }
  std::string job;
  char buf[65536];
  ssize_t n;
  for (;;) {
    size_t want = sizeof buf;
    if (script_.resetAfter > 0) want = std::min(want, script_.resetAfter - job.size());
    if ((n = listener_.Read(fd, buf, want)) <= 0) break;
    job.append(buf, static_cast<size_t>(n));
    {
      std::lock_guard lock(mu_);
      received_ += static_cast<size_t>(n);
      changed_.notify_all();
    }
    if (job.size() == script_.resetAfter) {
      // Closing with a zero linger time sends a reset, not an orderly end.
      linger reset{.l_onoff = 1, .l_linger = 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
      keep(std::move(job));
      ::close(fd);
      return;
    }
  }
  // A connection that ends without a byte is a probe of the port, not a job.
  if (n == 0 && !job.empty()) {
    keep(std::move(job));
    if (script_.holdOpen) {
      while (listener_.Pause(base::Hour)) {
      }
    }
  }
  // Closing our side tells the sender that the printer has taken the job; the
  // job is kept first, so it is there by the time CUPS calls it completed.
  ::close(fd);
}

}  // namespace testsupport

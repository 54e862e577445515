#include "testsupport/print_sink.h"

#include <unistd.h>

#include <chrono>

#include "base/format.h"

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

void PrintSink::serve(int fd) {
  std::string job;
  char buf[65536];
  ssize_t n;
  while ((n = listener_.Read(fd, buf, sizeof buf)) > 0) job.append(buf, static_cast<size_t>(n));
  // A connection that ends without a byte is a probe of the port, not a job.
  if (n == 0 && !job.empty()) {
    std::lock_guard lock(mu_);
    jobs_.push_back(std::move(job));
    changed_.notify_all();
  }
  // Closing our side tells the sender that the printer has taken the job; the
  // job is kept first, so it is there by the time CUPS calls it completed.
  ::close(fd);
}

}  // namespace testsupport

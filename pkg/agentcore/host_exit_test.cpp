// A program that embeds the agent core may return from main while the core's
// tasks still download job content; exit must then go through without a
// crash, whatever those tasks are doing.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/format.h"
#include "base/process.h"
#include "base/strings.h"
#include "testsupport/tcp_listener.h"

namespace agentcore {
namespace {

// Job content that ends every way a download can end, chosen by the job's
// number: a small document, a 503 with a message, a body that is no JSON, a
// cut-off body, and a body that trickles in for ever. A TLS handshake is read and the connection
// closed, so that a client keeps starting handshakes. GET /ready is answered
// once the number of downloads its query names have begun.
class contentServer {
 public:
  contentServer() { EXPECT_FALSE(listener_.Start("127.0.0.1", 0, [this](int fd) { serve(fd); })); }
  ~contentServer() { listener_.Shutdown(); }
  std::string address(const std::string& scheme) const {
    return base::Sprintf("%s://127.0.0.1:%d", scheme, listener_.Port());
  }
  void expect(int downloads) {
    std::lock_guard lock(mu_);
    begun_ = 0;
    wanted_ = downloads;
  }

 private:
  void begin() {
    {
      std::lock_guard lock(mu_);
      begun_++;
    }
    changed_.notify_all();
  }
  void serve(int fd) {
    respond(fd);
    ::close(fd);
  }
  void respond(int fd) {
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = listener_.Read(fd, buf, sizeof buf);
      if (n <= 0) return;
      head.append(buf, static_cast<size_t>(n));
      if (head[0] == '\x16') {  // a TLS handshake record
        begin();
        return;
      }
    }
    if (base::HasPrefix(head, "GET /ready")) {
      std::unique_lock lock(mu_);
      bool begun = changed_.wait_for(lock, std::chrono::seconds(20), [&] { return begun_ >= wanted_; });
      lock.unlock();
      testsupport::SendAll(fd, begun
                                   ? "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"
                                   : "HTTP/1.1 504 Gateway Timeout\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }
    begin();
    size_t at = head.find("/jobs/");
    switch (at == std::string::npos ? 0 : (head[at + 6] - '0') % 5) {
      case 0:
        testsupport::SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 39\r\n\r\n"
                                 R"({"content":"QUJD","content_type":"raw"})");
        break;
      case 1:
        testsupport::SendAll(fd, "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 18\r\n\r\n"
                                 R"({"message":"busy"})");
        break;
      case 2:
        testsupport::SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n{\"con");
        break;
      case 3:
        testsupport::SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 40\r\n\r\n{\"con");
        break;
      default:
        if (!testsupport::SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\n{\"content\":\"")) return;
        while (testsupport::SendAll(fd, "QUJD") && listener_.Pause(base::Millisecond)) {
        }
    }
  }

  testsupport::TcpListener listener_{"content server"};
  std::mutex mu_;
  std::condition_variable changed_;
  int begun_ = 0;
  int wanted_ = 0;
};

// Our environment and a malloc without its per-thread cache: that cache keeps
// a random key where a freed shared value kept its counts, so that a task
// that uses a destroyed one crashes only now and then; without it, at once.
std::vector<std::string> helperEnvironment() {
  std::vector<std::string> env{"GLIBC_TUNABLES=glibc.malloc.tcache_count=0"};
  for (char** e = environ; *e; ++e) {
    if (!base::HasPrefix(*e, "GLIBC_TUNABLES=")) env.emplace_back(*e);
  }
  return env;
}

TEST(HostExit, ReturningFromMainWhileDownloadsRunEndsCleanly) {
  contentServer server;
  constexpr int kDownloads = 8;
  // Without care, more than half of the runs crashed in either case.
  constexpr int kRuns = 12;
  for (const char* scheme : {"http", "https"}) {
    SCOPED_TRACE(scheme);
    int crashes = 0;
    std::string first;
    for (int i = 0; i < kRuns; ++i) {
      server.expect(kDownloads);
      base::CommandOutput out = base::RunCommand(
          base::Background(),
          {.Path = AGENTCORE_EXIT_HELPER,
           .Args = {server.address(scheme), server.address("http") + "/ready", std::to_string(kDownloads)},
           .Env = helperEnvironment(),
           .Timeout = 30 * base::Second});
      if (!out.Err) continue;
      crashes++;
      if (first.empty()) first = out.Err.Text() + ": " + out.Output;
    }
    EXPECT_EQ(crashes, 0) << "of " << kRuns << " runs; the first: " << first;
  }
}

}  // namespace
}  // namespace agentcore

// The local print endpoint's connections: any local program may open them, so
// none is held for longer than the endpoint's bounds.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>

#include "base/testing_server.h"
#include "pkg/agentcore/local_print.h"
#include "pkg/agentcore/local_print_test_util.h"
#include "pkg/agentcore/timings.h"

namespace agentcore {
namespace {

using localprinttest::freeLoopbackPort;
using localprinttest::kBound;
using localprinttest::RunningEndpoint;

// What arrives on fd until the peer hangs up; nullopt when it did not within bound.
std::optional<std::string> readUntilClosed(int fd, base::Duration bound) {
  std::string got;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(bound.Milliseconds())) != 1) return std::nullopt;
    char buf[4096];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return got;
    got.append(buf, static_cast<size_t>(n));
  }
}

// The endpoint on a free port with a shrunk bound in force, and a raw
// connection to it once it answers.
class ShrunkEndpoint {
 public:
  explicit ShrunkEndpoint(const Timings& t)
      : shrink_(t), addr_("127.0.0.1:" + std::to_string(freeLoopbackPort())), endpoint_({.Addr = addr_}) {}
  const std::string& addr() const { return addr_; }
  bool healthy() const { return RunningEndpoint::waitHealthy("http://" + addr_); }
  // -1 when the endpoint did not answer or refused the connection.
  int connect() const { return healthy() ? base::testserver::ConnectTo(addr_) : -1; }

 private:
  ScopedTimings shrink_;
  std::string addr_;
  RunningEndpoint endpoint_;
};

// A connection to addr that has sent text; -1 when none could be made.
int sendOn(const std::string& addr, const std::string& text) {
  int fd = base::testserver::ConnectTo(addr);
  if (fd < 0) return -1;
  if (::send(fd, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size())) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The whole answer to one "/health" request on a connection that the
// endpoint closes after it; nullopt when none came within kBound.
std::optional<std::string> healthOnce(const std::string& addr) {
  auto [ctx, cancel] = base::WithTimeout(base::Background(), kBound);
  std::optional<std::string> got;
  while (!ctx.Err()) {
    int fd = sendOn(addr, "GET /health HTTP/1.1\r\nHost: " + addr + "\r\nConnection: close\r\n\r\n");
    if (fd >= 0) {
      got = readUntilClosed(fd, kBound);
      ::close(fd);
      if (got && !got->empty()) break;
    }
    base::Sleep(ctx, 20 * base::Millisecond);
  }
  cancel();
  return got;
}

TEST(LocalPrintServerBounds, AKeptAliveConnectionIsClosedOnceItHasIdledItsBound) {
  Timings t;
  t.localPrintIdleTimeout = 200 * base::Millisecond;
  ShrunkEndpoint endpoint(t);
  const std::string& addr = endpoint.addr();
  ASSERT_TRUE(healthOnce(addr).has_value());

  int fd = sendOn(addr, "GET /health HTTP/1.1\r\nHost: " + addr + "\r\n\r\n");
  ASSERT_GE(fd, 0);
  // The header bound (5 s) and the default idle bound (30 s) are further
  // away than this wait: only the idle bound set above ends the connection.
  auto got = readUntilClosed(fd, 3 * base::Second);
  ::close(fd);
  ASSERT_TRUE(got.has_value()) << "the idle connection is still open";
  EXPECT_TRUE(got->starts_with("HTTP/1.1 200 ")) << *got;
  EXPECT_NE(got->find(R"("status":"ok")"), std::string::npos) << *got;
}

// Requests that trickle in, or stall, fill the cap: a new client is served
// all the same, in the place of the one that has come least far for its time.
TEST(LocalPrintServerBounds, AtTheCapANewClientTakesThePlaceOfTheRequestFurthestBehind) {
  Timings t;
  t.localPrintMaxConns = 3;
  ShrunkEndpoint endpoint(t);
  const std::string& addr = endpoint.addr();
  ASSERT_TRUE(healthOnce(addr).has_value());

  // Requests whose header never ends hold their connections (for the 5 s of
  // the header bound, longer than this test waits); the first is the oldest.
  const std::string unfinished = "GET /health HTTP/1.1\r\nHost: " + addr + "\r\n";
  int held[3];
  for (int& fd : held) {
    fd = sendOn(addr, unfinished);
    ASSERT_GE(fd, 0);
  }
  for (int fd : held) {
    pollfd p{fd, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 100), 0) << "a connection within the cap was answered or closed";
  }

  // Asked once, not again and again: the header bound would free places meanwhile.
  int fresh = sendOn(addr, "GET /health HTTP/1.1\r\nHost: " + addr + "\r\nConnection: close\r\n\r\n");
  ASSERT_GE(fresh, 0);
  auto answer = readUntilClosed(fresh, 2 * base::Second);
  ::close(fresh);
  ASSERT_TRUE(answer.has_value()) << "the new client was neither answered nor closed";
  EXPECT_TRUE(answer->starts_with("HTTP/1.1 200 ")) << "the new client was refused: " << *answer;

  auto oldest = readUntilClosed(held[0], 2 * base::Second);
  EXPECT_EQ(oldest, std::optional<std::string>("")) << "the request furthest behind did not give way";
  for (int fd : {held[1], held[2]}) {
    pollfd p{fd, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 100), 0) << "a request that was not the furthest behind was closed";
  }
  for (int fd : held) ::close(fd);
}

TEST(LocalPrintServerBounds, AStalledBodyNoLongerHoldsTheEndpoint) {
  Timings t;
  t.localPrintBodyStallTimeout = 200 * base::Millisecond;
  ShrunkEndpoint endpoint(t);
  const std::string& addr = endpoint.addr();

  // A print request whose body stops after its first bytes.
  int fd = endpoint.connect();
  ASSERT_GE(fd, 0);
  std::string head = "POST /v1/print-jobs HTTP/1.1\r\nHost: " + addr +
                     "\r\nContent-Type: application/json\r\nContent-Length: 1000\r\n\r\n{\"printer_id\":";
  ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
  // Header and idle bounds are seconds away: the endpoint hangs up on the
  // stalled body by itself, with no answer: its reader has gone quiet.
  auto got = readUntilClosed(fd, kBound);
  ::close(fd);
  ASSERT_TRUE(got.has_value()) << "the stalled request still holds its connection";
  EXPECT_EQ(*got, "");
  EXPECT_TRUE(endpoint.healthy());
}

TEST(LocalPrintServerBounds, AClientThatNeverReadsNoLongerHoldsTheEndpoint) {
  Timings t;
  t.localPrintWriteStallTimeout = 200 * base::Millisecond;
  ShrunkEndpoint endpoint(t);

  // "/health" asked again and again, its answers never read: they fill the
  // socket's buffers, and then the endpoint cannot write the next. The
  // answers repeat a long Origin, so that a few thousand of them do.
  int fd = endpoint.connect();
  ASSERT_GE(fd, 0);
  const std::string ask = "GET /health HTTP/1.1\r\nHost: " + endpoint.addr() + "\r\nOrigin: http://localhost/" +
                          std::string(3000, 'o') + "\r\n\r\n";
  std::string asks;
  for (int i = 0; i < 3000; ++i) asks += ask;
  // The idle and header bounds are seconds away: the endpoint resets the
  // connection by itself once its write has stalled, long before the
  // default stall bound would.
  const base::Time giveUp = base::Now().Add(Timings().localPrintWriteStallTimeout / 2);
  auto waitFor = [&](short events) {
    pollfd p{fd, events, 0};
    return ::poll(&p, 1, static_cast<int>(std::max<int64_t>(base::Until(giveUp).Milliseconds(), 0))) == 1;
  };
  for (std::string_view rest = asks; !rest.empty() && waitFor(POLLOUT);) {
    ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EAGAIN) continue;
    if (n <= 0) break;  // reset already
    rest.remove_prefix(static_cast<size_t>(n));
  }
  EXPECT_TRUE(waitFor(0)) << "the unread answers still hold the connection";  // hang-ups only: nothing is read
  ::close(fd);
  EXPECT_TRUE(endpoint.healthy());
}

}  // namespace
}  // namespace agentcore

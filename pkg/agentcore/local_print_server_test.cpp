// The local print endpoint's connections: any local program may open them, so
// none is held for longer than the endpoint's bounds.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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
  ScopedTimings shrink(t);
  std::string addr = "127.0.0.1:" + std::to_string(freeLoopbackPort());
  RunningEndpoint endpoint({.Addr = addr});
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

TEST(LocalPrintServerBounds, AConnectionPastTheCapIsClosedAtOnceUntilOneGoes) {
  Timings t;
  t.localPrintMaxConns = 3;
  ScopedTimings shrink(t);
  std::string addr = "127.0.0.1:" + std::to_string(freeLoopbackPort());
  RunningEndpoint endpoint({.Addr = addr});
  ASSERT_TRUE(healthOnce(addr).has_value());

  // Requests whose header never ends hold their connections (for the 5 s of
  // the header bound, longer than this test waits).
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
  int past = sendOn(addr, unfinished);
  if (past >= 0) {
    auto got = readUntilClosed(past, 2 * base::Second);
    ::close(past);
    ASSERT_TRUE(got.has_value()) << "the connection past the cap was kept";
    EXPECT_EQ(*got, "");
  }

  ::close(held[0]);
  auto answer = healthOnce(addr);
  for (int fd : {held[1], held[2]}) ::close(fd);
  ASSERT_TRUE(answer.has_value()) << "a place freed by a closed connection is not taken again";
  EXPECT_TRUE(answer->starts_with("HTTP/1.1 200 ")) << *answer;
}

TEST(LocalPrintServerBounds, AStalledBodyNoLongerHoldsTheEndpoint) {
  Timings t;
  t.localPrintBodyStallTimeout = 200 * base::Millisecond;
  ScopedTimings shrink(t);
  std::string addr = "127.0.0.1:" + std::to_string(freeLoopbackPort());
  RunningEndpoint endpoint({.Addr = addr});
  ASSERT_TRUE(RunningEndpoint::waitHealthy("http://" + addr));

  // A print request whose body stops after its first bytes.
  int fd = base::testserver::ConnectTo(addr);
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
  EXPECT_TRUE(RunningEndpoint::waitHealthy("http://" + addr));
}

}  // namespace
}  // namespace agentcore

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

TEST(LocalPrintServerBounds, Defaults) {
  const Timings t;
  EXPECT_EQ(t.localPrintIdleTimeout, 30 * base::Second);
  EXPECT_EQ(t.localPrintBodyStallTimeout, 10 * base::Second);
  EXPECT_EQ(t.localPrintMaxConns, 4096);
}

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

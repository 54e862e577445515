/*
 * Plays the sender against a PrintSink over real loopback connections. One test checks that
 * finished jobs arrive byte for byte, the other that stopping the sink ends an open connection
 * without recording a job.
 */
#include "testsupport/print_sink.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/format.h"
#include "base/testing_server.h"

namespace testsupport {
namespace {

// No read may hang the test.
int connectTo(int port) { return base::testserver::ConnectTo(base::Sprintf("127.0.0.1:%d", port), 10 * base::Second); }

void send(int fd, std::string_view data) {
  // A write may take only part of the data, so the loop goes on with the rest.
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    ASSERT_GT(n, 0);
    data.remove_prefix(static_cast<size_t>(n));
  }
}

TEST(PrintSink, KeepsEachConnectionAsOneJobWithItsExactBytes) {
  PrintSink sink;
  ASSERT_TRUE(sink.Start().ok());
  EXPECT_EQ(sink.DeviceURI(), "socket://127.0.0.1:" + std::to_string(sink.Port()));

  int probe = connectTo(sink.Port());  // a status probe: connects, sends nothing
  ASSERT_GE(probe, 0);
  ::close(probe);
  std::string big(300000, '\0');
  // As 7 is odd, each run of 256 bytes contains every byte value, zero included.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  for (std::string_view job : {std::string_view("^XA^FDone^FS^XZ"), std::string_view(big)}) {
    int fd = connectTo(sink.Port());
    ASSERT_GE(fd, 0);
    send(fd, job.substr(0, job.size() / 2));
    send(fd, job.substr(job.size() / 2));
    ::shutdown(fd, SHUT_WR);
    char c;
    // Waiting for the sink to close also fixes the order: it keeps a job before closing, so the
    // first is stored before the second connects.
    EXPECT_EQ(::read(fd, &c, 1), 0) << "the sink closes its side once it has the job";
    ::close(fd);
  }
  ASSERT_TRUE(sink.WaitForJobs(2, 10 * base::Second));
  auto jobs = sink.Jobs();
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0], "^XA^FDone^FS^XZ");
  EXPECT_EQ(jobs[1], big);
  EXPECT_EQ(sink.Connections(), 3u);
}

TEST(PrintSink, StoppedSinkRefusesConnectionsAndKeepsUnfinishedJobsOut) {
  PrintSink sink;
  ASSERT_TRUE(sink.Start().ok());
  int open = connectTo(sink.Port());
  ASSERT_GE(open, 0);
  send(open, "half a job");
  ASSERT_TRUE(sink.WaitForConnections(1, 10 * base::Second));
  sink.Stop();
  // The open connection is ended without becoming a job.
  char c;
  EXPECT_LE(::read(open, &c, 1), 0);
  ::close(open);
  int fd = -1;
  // Allows the port up to 100 tries, 10 ms apart, to start refusing.
  for (int i = 0; i < 100 && (fd = connectTo(sink.Port())) >= 0; ++i) {
    ::close(fd);
    ::usleep(10000);
  }
  EXPECT_LT(fd, 0);
  EXPECT_TRUE(sink.Jobs().empty());
  EXPECT_EQ(sink.Connections(), 1u);
}

}  // namespace
}  // namespace testsupport

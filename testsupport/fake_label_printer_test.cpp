/*
 * Talks to the fake over real loopback sockets through a small blocking client. Each test starts
 * its own printer, sets a behaviour, opens a fresh connection per scenario, sends raw bytes and
 * compares what comes back. A read loop ends at the wanted byte count, at the peer's hang-up or at
 * the read timeout, which lets a test tell silence from a closed connection. Settings stay in
 * force until changed, so the misbehaviour scenarios undo theirs before the next one starts.
 */
#include "testsupport/fake_label_printer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/format.h"
#include "base/testing_server.h"

namespace testsupport {
namespace {

// A plain client of the fake; every read is bounded.
class client {
 public:
  // A failed connect is not reported here: it leaves a negative descriptor, and the switched-off
  // scenario relies on seeing that through connected().
  explicit client(int port)
      : fd_(base::testserver::ConnectTo(base::Sprintf("127.0.0.1:%d", port), 500 * base::Millisecond)) {}
  ~client() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool connected() const { return fd_ >= 0; }
  // Returns void because a fatal gtest assertion needs it; a failed write leaves only this
  // function, and the calling test runs on.
  void send(std::string_view data) { ASSERT_EQ(::write(fd_, data.data(), data.size()), ssize_t(data.size())); }
  // Closes the sending direction only, so the printer sees the end of the job while the client can
  // still read its hang-up.
  void finish() { ::shutdown(fd_, SHUT_WR); }
  // Reads until want bytes arrived, the peer closed or half a second passed
  // without a byte. reads counts the reads that returned data.
  std::string receive(size_t want, int* reads = nullptr, bool* closed = nullptr) {
    std::string got;
    char buf[4096];
    while (got.size() < want) {
      ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) {
        // Zero means the peer closed, a negative result a timeout or error. When want bytes arrive
        // first, closed is not written at all, so callers preset it to the opposite of what they
        // expect.
        if (closed) *closed = n == 0;
        break;
      }
      got.append(buf, static_cast<size_t>(n));
      if (reads) ++*reads;
    }
    return got;
  }

 private:
  int fd_ = -1;
};

// The literals are split after \x02 because a hex escape swallows every hex digit that follows it.
// Paper out and paused are the second and third fields of the first line, head open and ribbon out
// the third and fourth of the second.
const std::string kStatusFrames =
    "\x02" "030,0,0,1245,000,0,0,0,000,0,0,0\x03\r\n"
    "\x02" "000,0,0,0,0,2,4,0,00000000,1,000\x03\r\n"
    "\x02" "1234,0\x03\r\n";

TEST(FakeLabelPrinter, AnswersLikeALabelPrinter) {
  FakeLabelPrinter printer;
  ASSERT_FALSE(printer.Start());
  EXPECT_EQ(printer.DeviceURI(), "socket://127.0.0.1:" + std::to_string(printer.Port()));
  printer.SetVariable("device.unique_id", "XXZJ221300512");
  struct Case {
    const char* name;
    FakeLabelPrinter::Status status;
    std::string query;
    std::string want;
  } cases[] = {
      {"host status", {}, "~HS", kStatusFrames},
      {"paper out and paused", {.PaperOut = true, .Paused = true}, "~HS",
       "\x02" "030,1,1,1245,000,0,0,0,000,0,0,0\x03\r\n"
       "\x02" "000,0,0,0,0,2,4,0,00000000,1,000\x03\r\n\x02" "1234,0\x03\r\n"},
      {"head open and ribbon out", {.HeadOpen = true, .RibbonOut = true}, "~HS",
       "\x02" "030,0,0,1245,000,0,0,0,000,0,0,0\x03\r\n"
       "\x02" "000,0,1,1,0,2,4,0,00000000,1,000\x03\r\n\x02" "1234,0\x03\r\n"},
      {"identity", {}, "~HI", "\x02" "ZD421-203dpi,V93.21.26Z,8,8192KB\x03\r\n"},
      {"known setting", {}, "! U1 getvar \"device.unique_id\"\r\n", "\"XXZJ221300512\""},
      {"unknown setting", {}, "! U1 getvar \"odometer.total_print_length\"\r\n", "\"?\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    printer.SetStatus(c.status);
    client conn(printer.Port());
    ASSERT_TRUE(conn.connected());
    conn.send(c.query);
    EXPECT_EQ(conn.receive(c.want.size()), c.want);
  }
  // Each case waits for its answer before the next connects, so the order is fixed. Settings are
  // logged without the "! U1" prefix and the quotes.
  EXPECT_EQ(printer.Queries(),
            (std::vector<std::string>{"~HS", "~HS", "~HS", "~HI", "getvar device.unique_id",
                                      "getvar odometer.total_print_length"}));
  EXPECT_EQ(printer.QueryCount("~HS"), 3u);
  EXPECT_TRUE(printer.Jobs().empty()) << "queries are no job";
}

TEST(FakeLabelPrinter, KeepsAJobAndAnswersQueriesSentInPieces) {
  FakeLabelPrinter printer;
  ASSERT_FALSE(printer.Start());
  {
    client conn(printer.Port());
    // Both queries are cut mid-word and even between \r and \n, so the printer has to join pieces
    // before it recognises a query.
    conn.send("! U1 get");
    conn.send("var \"media.type\"\r");
    conn.send("\n~H");
    conn.send("I");
    std::string identity = "\x02" "ZD421-203dpi,V93.21.26Z,8,8192KB\x03\r\n";
    EXPECT_EQ(conn.receive(3 + identity.size()), "\"?\"" + identity);
  }
  client job(printer.Port());
  job.send("^XA^FDhello^FS^PQ3^XZ");
  job.finish();
  bool closed = false;
  job.receive(1, nullptr, &closed);
  EXPECT_TRUE(closed) << "the printer hangs up once it has the job";
  ASSERT_TRUE(printer.WaitForJobs(1, 10 * base::Second));
  EXPECT_EQ(printer.Jobs(), std::vector<std::string>{"^XA^FDhello^FS^PQ3^XZ"});
  EXPECT_EQ(printer.Connections(), 2u);
}

TEST(FakeLabelPrinter, MisbehavesOnRequest) {
  FakeLabelPrinter printer;
  ASSERT_FALSE(printer.Start());

  printer.SetByteByByte(true);
  {
    client conn(printer.Port());
    conn.send("~HS");
    int reads = 0;
    EXPECT_EQ(conn.receive(kStatusFrames.size(), &reads), kStatusFrames);
    EXPECT_GT(reads, 1) << "the answer came in one piece";
  }
  printer.SetByteByByte(false);

  printer.SetDropAfterAnswers(2);
  {
    client conn(printer.Port());
    conn.send("~HI~HI~HI");
    bool closed = false;
    // The limit is far above two answers, so only the hang-up ends this read and a third answer
    // would show in got.
    std::string got = conn.receive(1 << 20, nullptr, &closed);
    EXPECT_TRUE(closed);
    EXPECT_EQ(got, "\x02" "ZD421-203dpi,V93.21.26Z,8,8192KB\x03\r\n"
                   "\x02" "ZD421-203dpi,V93.21.26Z,8,8192KB\x03\r\n");
  }
  printer.SetDropAfterAnswers(0);

  printer.SetHostStatusAnswer("\x02garbled");
  {
    client conn(printer.Port());
    conn.send("~HS");
    // Eight bytes: \x02 and the seven letters.
    EXPECT_EQ(conn.receive(8), "\x02garbled");
  }

  printer.SetHostStatusAnswer(std::nullopt);
  printer.SetSilent(true, "getvar");
  {
    client conn(printer.Port());
    conn.send("! U1 getvar \"media.type\"\r\n");
    bool closed = true;
    EXPECT_EQ(conn.receive(1, nullptr, &closed), "");
    EXPECT_FALSE(closed) << "a silent printer keeps the connection open";
    conn.send("~HS");
    EXPECT_EQ(conn.receive(kStatusFrames.size()), kStatusFrames) << "only settings go unanswered";
  }
  printer.SetSilent(false);

  printer.SetSwitchOffAfter("~HS");
  {
    client conn(printer.Port());
    conn.send("~HS");
    bool closed = false;
    EXPECT_EQ(conn.receive(1 << 20, nullptr, &closed), kStatusFrames);
    EXPECT_TRUE(closed);
  }
  client refused(printer.Port());
  EXPECT_FALSE(refused.connected()) << "switched off after answering";
}

TEST(FakeLabelPrinter, ListensOnOtherLoopbackAddressesOnly) {
  FakeLabelPrinter other;
  ASSERT_FALSE(other.Start("127.0.9.1"));
  EXPECT_EQ(other.Host(), "127.0.9.1:" + std::to_string(other.Port()));
  FakeLabelPrinter outside;
  EXPECT_TRUE(outside.Start("10.0.0.7"));
}

}  // namespace
}  // namespace testsupport

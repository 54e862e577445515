// A ZPL label printer on a TCP port of a loopback address, for tests. It
// answers the host status query "~HS", the host identification "~HI" and the
// setting queries "! U1 getvar "<name>"" as a Zebra printer does, and keeps
// every byte it receives, so the job a CUPS queue delivered to it can be read
// back:
//
//   testsupport::FakeLabelPrinter printer;
//   ASSERT_FALSE(printer.Start());
//   printer.SetStatus({.Paused = true});
//   cupsd.AddRawQueue("Warehouse_Zebra", printer.DeviceURI());   // socket://127.0.0.1:<port>
//   ... print ...
//   ASSERT_TRUE(printer.WaitForJobs(1, 10 * base::Second));
//   EXPECT_EQ(printer.Jobs()[0], "^XA^FDhi^FS^PQ3^XZ");
//
// Its behaviour can be changed while it runs: fault flags, answers replaced by
// raw bytes, silence, answers sent one byte at a time, connections dropped
// after a number of answers, and Stop, after which it refuses connections.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/time.h"
#include "testsupport/tcp_listener.h"

namespace testsupport {

class FakeLabelPrinter {
 public:
  // The fault flags its "~HS" answer reports.
  struct Status {
    bool PaperOut = false;
    bool Paused = false;
    bool HeadOpen = false;
    bool RibbonOut = false;
  };

  FakeLabelPrinter();
  // Stops listening and ends every open connection.
  ~FakeLabelPrinter();
  FakeLabelPrinter(const FakeLabelPrinter&) = delete;
  FakeLabelPrinter& operator=(const FakeLabelPrinter&) = delete;

  // Listens on ip, which must be a loopback address, at port (0: a free one).
  base::Error Start(const std::string& ip = "127.0.0.1", int port = 0);
  // Closes the listener and every connection: the printer is switched off and
  // refuses connections from now on.
  void Stop();

  int Port() const { return listener_.Port(); }
  // "<ip>:<port>".
  std::string Host() const;
  // "socket://<ip>:<port>".
  std::string DeviceURI() const;

  void SetStatus(Status status);
  // The "~HI" answer's model and firmware (default "ZD421-203dpi", "V93.21.26Z").
  void SetIdentity(const std::string& model, const std::string& firmware);
  // The value of a setting; a setting never set answers "?".
  void SetVariable(const std::string& name, const std::string& value);
  // Raw bytes sent for "~HS" or "~HI" in place of the well-formed answer.
  void SetHostStatusAnswer(std::optional<std::string> raw);
  void SetIdentityAnswer(std::optional<std::string> raw);
  // Accepts and reads, but answers nothing to the queries that begin with
  // prefix ("~HS", "getvar", ...; "" for every query).
  void SetSilent(bool silent, const std::string& prefix = "");
  // Sends each answer one byte at a time, with a short pause after each byte.
  void SetByteByByte(bool split);
  // Hangs up a connection once it has sent n answers on it; 0 never does.
  void SetDropAfterAnswers(int n);
  // Switches itself off (Stop) right after answering the query, as a printer
  // turned off between two exchanges.
  void SetSwitchOffAfter(std::optional<std::string> query);

  // The queries received so far, in order: "~HS", "~HI", "getvar <name>".
  std::vector<std::string> Queries() const;
  // How many times one query ("~HS", "~HI" or "getvar <name>") was received.
  size_t QueryCount(const std::string& query) const;
  // The bytes of each finished connection that carried more than queries (a
  // job), oldest first.
  std::vector<std::string> Jobs() const;
  // True once at least n jobs have finished.
  bool WaitForJobs(size_t n, base::Duration timeout) const;
  // Connections accepted so far.
  size_t Connections() const;
  // True once at least n connections have been accepted.
  bool WaitForConnections(size_t n, base::Duration timeout) const;

 private:
  struct behaviour {
    Status status;
    std::string model = "ZD421-203dpi";
    std::string firmware = "V93.21.26Z";
    std::map<std::string, std::string> variables;
    std::optional<std::string> hostStatusAnswer;
    std::optional<std::string> identityAnswer;
    bool silent = false;
    std::string silentPrefix;
    bool byteByByte = false;
    int dropAfter = 0;
    std::optional<std::string> switchOffAfter;
  };

  void serve(int fd);
  // The answer to one query, or nothing to send.
  std::optional<std::string> answer(const std::string& query);
  // Sends an answer; false when the connection or the printer ended.
  bool send(int fd, const std::string& bytes, bool byteByByte);

  TcpListener listener_{"fake label printer"};
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  behaviour behaviour_;
  std::vector<std::string> queries_;
  std::vector<std::string> jobs_;
};

}  // namespace testsupport

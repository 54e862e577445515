// A TCP listener on 127.0.0.1 that stands in for a network printer: every
// connection is one print job, and the sink keeps each job's bytes, so a test
// can read exactly what reached the printer. A CUPS queue with the device
// "socket://127.0.0.1:<port>" delivers its jobs here.
//
//   testsupport::PrintSink sink;
//   ASSERT_TRUE(sink.Start().ok());
//   cupsd.AddRawQueue("Office_Raw", sink.DeviceURI());
//   ... print ...
//   ASSERT_TRUE(sink.WaitForJobs(1, 10 * base::Second));
//   EXPECT_EQ(sink.Jobs()[0], "^XA^FDhello^FS^XZ");
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/time.h"
#include "testsupport/tcp_listener.h"

namespace testsupport {

class PrintSink {
 public:
  // How the printer takes a job; by default it reads the job to its end and
  // closes its side, which tells the sender the job is done.
  struct Script {
    // Reads the job to its end and then keeps the connection open, never
    // telling the sender that the job is done.
    bool holdOpen = false;
    // Resets the connection once it has read this many bytes of a job
    // (0: never); the job counts with the bytes it took. The sender sees the
    // reset only when it is still writing then: a job larger than what the
    // sender's kernel may buffer (PrintSink::SenderBufferLimit) ensures that.
    size_t resetAfter = 0;
  };

  // The most a sender on this machine may have buffered in its kernel
  // (the largest TCP send buffer) and in flight to a sink that resets.
  static size_t SenderBufferLimit();

  PrintSink() = default;
  explicit PrintSink(Script script) : script_(script) {}
  // Stops listening and ends every open connection.
  ~PrintSink();
  PrintSink(const PrintSink&) = delete;
  PrintSink& operator=(const PrintSink&) = delete;

  // Listens on a free port of 127.0.0.1.
  base::Error Start();
  // Stops accepting and closes the listener: the printer is switched off.
  void Stop();

  int Port() const { return listener_.Port(); }
  // "socket://127.0.0.1:<port>".
  std::string DeviceURI() const;

  // The bytes of each finished job (the peer closed its side, or the sink
  // reset it by its script), oldest first. A connection that ends without
  // sending anything (a probe) is no job.
  std::vector<std::string> Jobs() const;
  // True once at least n jobs have finished.
  bool WaitForJobs(size_t n, base::Duration timeout) const;
  // Bytes read so far, over every connection, finished or not.
  size_t BytesReceived() const;
  // True once at least n bytes have been read.
  bool WaitForBytes(size_t n, base::Duration timeout) const;
  // Connections accepted so far, finished or not.
  size_t Connections() const;
  // True once at least n connections have been accepted.
  bool WaitForConnections(size_t n, base::Duration timeout) const;

 private:
  void serve(int fd);
  void keep(std::string job);

  Script script_;
  TcpListener listener_{"print sink"};
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  std::vector<std::string> jobs_;
  size_t received_ = 0;
};

}  // namespace testsupport

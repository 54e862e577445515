// A TCP listener on a loopback address for the fakes that stand in for network
// devices (a label printer, a raw print port). It accepts on a task of its own,
// hands each connection to a handler on a task of its own, counts connections,
// and ends every loop at once when stopped:
//
//   testsupport::TcpListener listener("print sink");
//   if (auto err = listener.Start("127.0.0.1", 0, [&](int fd) { serve(fd); })) return err;
//   // in serve: ssize_t n = listener.Read(fd, buf, sizeof buf);  // 0: the peer closed
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "base/errors.h"
#include "base/task.h"
#include "base/time.h"

namespace testsupport {

class TcpListener {
 public:
  // Serves one accepted connection and closes fd before it returns.
  using Handler = std::function<void(int fd)>;

  // name starts the text of every error ("print sink: socket: ...").
  explicit TcpListener(std::string name);
  // Shutdown.
  ~TcpListener();
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  // Listens on ip, which must be a loopback address, at port (0: a free one).
  base::Error Start(const std::string& ip, int port, Handler serve);
  // Ends every Read and Pause and closes the listener: once Stop returns,
  // connections are refused. A handler may call it.
  void Stop();
  // Stop, then waits until every handler has returned. Owners call it first
  // thing in their destructor, while what the handlers use still exists.
  void Shutdown();

  const std::string& Ip() const { return ip_; }
  int Port() const { return port_; }

  // Connections accepted so far.
  size_t Connections() const;
  // True once at least n connections have been accepted.
  bool WaitForConnections(size_t n, base::Duration timeout) const;

  // Waits for bytes on fd and reads up to size of them: their count, 0 once
  // the peer has closed its side, -1 when the listener was stopped or the read
  // failed.
  ssize_t Read(int fd, char* buf, size_t size);
  // Waits for d; false when the listener was stopped meanwhile.
  bool Pause(base::Duration d);

 private:
  void acceptLoop();

  std::string name_;
  std::string ip_;
  int port_ = 0;
  int listenFd_ = -1;
  int wakeFd_ = -1;  // an eventfd that ends the loops
  Handler serve_;
  base::WaitGroup tasks_;
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  size_t connections_ = 0;
  bool accepting_ = false;  // the accept loop runs and the listener is open
  bool stopped_ = false;
};

// Sends all of data on the socket fd without raising SIGPIPE; false once the
// peer has gone or a send fails.
bool SendAll(int fd, std::string_view data);

}  // namespace testsupport

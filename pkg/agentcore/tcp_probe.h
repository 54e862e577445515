// Short TCP conversations with printers on the network: a connection attempt
// bounded in time, then reads and writes bounded by one deadline.
//
//   auto conn = dialTCP("10.0.0.7:9100", 1500 * base::Millisecond);
//   if (!conn.ok()) return conn.error();       // "dial tcp 10.0.0.7:9100: connect: connection refused"
//   conn->setDeadline(std::chrono::steady_clock::now() + (2 * base::Second).chrono());
//   if (base::Error err = conn->write("~HS")) return err;
//   auto got = conn->read(256);                // some bytes, or "read tcp ...: i/o timeout", or "EOF"
//
// The connection is closed when the object goes.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors.h"
#include "base/time.h"

namespace agentcore {

// A deadline passed before a read, write or connection attempt finished.
extern const base::Error errIOTimeout;  // "i/o timeout"
// The peer closed its side before sending anything more.
extern const base::Error errEOF;  // "EOF"

class tcpConn {
 public:
  tcpConn() = default;
  ~tcpConn();
  tcpConn(tcpConn&& other) noexcept;
  tcpConn& operator=(tcpConn&& other) noexcept;
  tcpConn(const tcpConn&) = delete;
  tcpConn& operator=(const tcpConn&) = delete;

  // Reads and writes after this instant fail with errIOTimeout.
  void setDeadline(std::chrono::steady_clock::time_point when) { deadline_ = when; }
  // Writes all of data.
  base::Error write(std::string_view data);
  // Between 1 and max bytes, or an error (errEOF when the peer closed).
  base::Result<std::string> read(size_t max);
  void close();

  // The address it was dialled at.
  const std::string& addr() const { return addr_; }

 private:
  friend base::Result<tcpConn> dialTCP(const std::string& addr, base::Duration timeout);
  tcpConn(int fd, std::string addr) : fd_(fd), addr_(std::move(addr)) {}
  // Waits until fd is ready for events or the deadline passes.
  base::Error waitReady(short events, std::string_view op);

  int fd_ = -1;
  std::string addr_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
};

// Connects to "host:port" (an IPv6 host in brackets); the time-out covers
// every address the host resolves to.
base::Result<tcpConn> dialTCP(const std::string& addr, base::Duration timeout);

// Whether "host:port" accepts a TCP connection within the time-out; the
// connection is closed at once.
bool tcpReachable(const std::string& addr, base::Duration timeout);

}  // namespace agentcore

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

#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/errors.h"
#include "base/time.h"

namespace agentcore {

// A deadline passed before a read, write or connection attempt finished.
extern const base::Error& errIOTimeout;  // "i/o timeout"
// The peer closed its side before sending anything more.
extern const base::Error& errEOF;  // "EOF"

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

// Connects to "host:port" (an IPv6 host in brackets). The time-out covers
// looking the host name up as well as every address it resolves to, so a
// name server that does not answer costs no more than the time-out.
base::Result<tcpConn> dialTCP(const std::string& addr, base::Duration timeout);

// Looks up a host name's addresses; gives up when ctx ends.
using hostResolver =
    std::function<base::Result<std::vector<std::string>>(const base::Context&, const std::string&)>;

// A name lookup that cannot be interrupted, such as getaddrinfo: the
// addresses of a host name ("10.0.0.7", "fe80::1").
using blockingLookup = std::function<base::Result<std::vector<std::string>>(const std::string& host)>;

// The system's resolver. The lookup runs on a task of its own, which lookups
// of the same name made meanwhile share, and the caller stops waiting when
// ctx ends ("lookup printer.lan: context deadline exceeded"); a name server
// that never answers costs the caller no more than its context allows.
base::Result<std::vector<std::string>> systemResolveHost(const base::Context& ctx,
                                                         const std::string& host);

// Puts another lookup in place of getaddrinfo while it lives (tests: one that
// blocks), then restores the previous one.
class scopedHostLookup {
 public:
  explicit scopedHostLookup(blockingLookup lookup);
  ~scopedHostLookup();
  scopedHostLookup(const scopedHostLookup&) = delete;
  scopedHostLookup& operator=(const scopedHostLookup&) = delete;

 private:
  blockingLookup previous_;
};

// The numeric text of an IPv4 or IPv6 socket address.
std::string ipText(const sockaddr* addr);

// Whether "host:port" accepts a TCP connection within the time-out; the
// connection is closed at once.
bool tcpReachable(const std::string& addr, base::Duration timeout);

}  // namespace agentcore

// Test scaffolding for the HTTP and WebSocket tests: a server served on a task
// on a free loopback port for the length of a test, a raw loopback connection,
// and a bounded receive, so that no test waits without end.
//
//   testserver::Served s([](http::ResponseWriter& w, http::Request&) { (void)w.Write("hi"); });
//   auto resp = client.Get(Background(), s.url("/hello"));  // "http://127.0.0.1:<port>/hello"
//   int fd = testserver::ConnectTo(s.addr());                // raw bytes, for what a client hides
//
// For tests only: it uses GoogleTest.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/chan.h"
#include "base/context.h"
#include "base/http_server.h"
#include "base/task.h"
#include "base/time.h"
#include "base/url.h"

namespace base::testserver {

// How long any wait in these tests may take.
inline constexpr Duration kBound = 10 * Second;

// The next value of ch; nullopt when none came within d.
template <class T>
std::optional<T> RecvWithin(const Chan<T>& ch, Duration d = kBound) {
  std::optional<T> v;
  if (Select({Recv(ch, &v), After(d)}) == 0) return v;
  return std::nullopt;
}

// A server on a free loopback port, served on a task until the test ends.
class Served {
 public:
  explicit Served(http::Handler h, http::ServerOptions opts = {}) : srv_(std::move(h), opts) {
    Error err = srv_.Listen("127.0.0.1:0");
    EXPECT_FALSE(err) << err.Text();
    auto [ctx, cancel] = WithCancel(Background());
    cancel_ = cancel;
    Go([srv = srv_, ctx = ctx, done = done_]() mutable { done.Send(srv.Serve(ctx)); });
  }
  ~Served() {
    cancel_();
    served();
  }
  Served(const Served&) = delete;
  Served& operator=(const Served&) = delete;

  http::Server& server() { return srv_; }
  std::string addr() const { return srv_.Addr(); }
  // "<scheme>://<addr><path>".
  std::string url(std::string_view path, std::string_view scheme = "http") const {
    return std::string(scheme) + "://" + srv_.Addr() + std::string(path);
  }
  // What Serve returned; nullopt while it still serves after the bound.
  std::optional<Error> served() {
    if (!result_) result_ = RecvWithin(done_);
    return result_;
  }

 private:
  http::Server srv_;
  CancelFunc cancel_;
  Chan<Error> done_{1};
  std::optional<Error> result_;
};

// A TCP connection to the IPv4 "host:port" addr; -1 when refused. With a
// readBound, a read that waits longer than that fails.
inline int ConnectTo(const std::string& addr, Duration readBound = Duration()) {
  auto hp = SplitHostPort(addr);
  if (!hp) return -1;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(std::stoi(hp->second)));
  ::inet_pton(AF_INET, hp->first.c_str(), &sa.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return -1;
  }
  if (readBound.Nanoseconds() > 0) {
    int64_t us = readBound.Nanoseconds() / 1000;
    timeval bound{.tv_sec = us / 1000000, .tv_usec = us % 1000000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  }
  return fd;
}

}  // namespace base::testserver

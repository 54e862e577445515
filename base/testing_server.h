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
#include <poll.h>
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

// Copies bytes until either side ends or nothing moves for kBound.
inline void Pump(int from, int to) {
  char buf[16 << 10];
  for (;;) {
    pollfd p{from, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(kBound.Milliseconds())) != 1) break;
    ssize_t n = ::read(from, buf, sizeof buf);
    if (n <= 0) break;
    if (::send(to, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n) break;
  }
  ::shutdown(to, SHUT_WR);
}

// An HTTP CONNECT proxy on a free loopback port. Every tunnel leads to
// 127.0.0.1 at the port asked for, whatever the host name, so a test can name
// a host that nothing resolves and still reach a loopback server; a host
// beginning with "denied." and any other method are refused with 407. Each
// request arrives on Asked() as "<method> <target> <Proxy-Authorization>".
class TunnelProxy {
 public:
  TunnelProxy()
      : served_([asked = asked_](http::ResponseWriter& w, http::Request& r) {
          asked.Send(r.Method + " " + r.RequestURI + " " + r.Header.Get("Proxy-Authorization"));
          auto target = SplitHostPort(r.RequestURI);
          if (r.Method != "CONNECT" || !target || target->first.starts_with("denied.")) {
            w.WriteHeader(407);
            return;
          }
          auto conn = http::Hijack(w);
          if (!conn) return;
          int up = ConnectTo("127.0.0.1:" + target->second);
          const std::string ok = "HTTP/1.1 200 Connection established\r\n\r\n";
          if (up >= 0 && ::send(conn->Fd, ok.data(), ok.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(ok.size())) {
            WaitGroup both;
            both.Go([&] { Pump(conn->Fd, up); });
            Pump(up, conn->Fd);
            both.Wait();
          }
          if (up >= 0) ::close(up);
          ::close(conn->Fd);
        }) {}

  // "127.0.0.1:<port>".
  std::string addr() const { return served_.addr(); }
  const Chan<std::string>& Asked() const { return asked_; }

 private:
  Chan<std::string> asked_{64};
  Served served_;
};

}  // namespace base::testserver

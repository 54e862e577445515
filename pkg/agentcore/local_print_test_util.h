// Helpers of the local print endpoint's tests: handlers served on loopback,
// a free port for the endpoint itself, and the endpoint run on a task.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "base/chan.h"
#include "base/context.h"
#include "base/errors.h"
#include "base/http_client.h"
#include "base/http_server.h"
#include "base/task.h"
#include "pkg/agentcore/local_print.h"

namespace agentcore::localprinttest {

// What a call may take before a test gives up on it: long enough for the
// 50 MiB downloads on a machine busy with other tests.
inline constexpr base::Duration kBound = 60 * base::Second;

// A handler served on a free port of host until the object goes.
class ServedHandler {
 public:
  explicit ServedHandler(base::http::Handler handler, const std::string& host = "127.0.0.1")
      : server_(std::move(handler)) {
    listenErr_ = server_.Listen(host + ":0");
    if (listenErr_) return;
    auto [ctx, cancel] = base::WithCancel(base::Background());
    cancel_ = cancel;
    base::Go([server = server_, ctx, done = done_]() mutable { done.Send(server.Serve(ctx)); });
  }
  ~ServedHandler() {
    if (!cancel_) return;
    cancel_();
    base::Select({base::Recv(done_), base::After(kBound)});
  }
  ServedHandler(const ServedHandler&) = delete;
  ServedHandler& operator=(const ServedHandler&) = delete;

  const base::Error& listenError() const { return listenErr_; }
  std::string addr() const { return server_.Addr(); }
  std::string port() const {
    std::string a = addr();
    return a.substr(a.rfind(':') + 1);
  }
  std::string url() const { return "http://" + addr(); }

 private:
  base::http::Server server_;
  base::Error listenErr_;
  base::CancelFunc cancel_;
  base::Chan<base::Error> done_{1};
};

// A port of 127.0.0.1 that nothing listened on a moment ago.
inline int freeLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int port = 0;
  socklen_t len = sizeof sa;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0) {
    port = ntohs(sa.sin_port);
  }
  ::close(fd);
  return port;
}

// StartLocalPrintServer on a task of its own; the destructor ends its context
// and waits (boundedly) for it to return.
class RunningEndpoint {
 public:
  explicit RunningEndpoint(LocalPrintConfig cfg) {
    auto [ctx, cancel] = base::WithCancel(base::Background());
    cancel_ = cancel;
    base::Go([ctx, cfg, done = done_] { done.Send(StartLocalPrintServer(ctx, cfg)); });
  }
  ~RunningEndpoint() { stop(); }
  RunningEndpoint(const RunningEndpoint&) = delete;
  RunningEndpoint& operator=(const RunningEndpoint&) = delete;

  // True once GET url + "/health" answers 200.
  static bool waitHealthy(const std::string& url, base::Duration bound = kBound) {
    base::http::Client client({.Timeout = base::Second});
    auto [ctx, cancel] = base::WithTimeout(base::Background(), bound);
    bool healthy = false;
    while (!ctx.Err()) {
      auto resp = client.Get(ctx, url + "/health");
      if (resp.ok() && resp->StatusCode == 200) {
        healthy = true;
        break;
      }
      base::Sleep(ctx, 20 * base::Millisecond);
    }
    cancel();
    return healthy;
  }

  // StartLocalPrintServer's result once it has returned within bound.
  std::optional<base::Error> result(base::Duration bound = kBound) {
    if (result_) return result_;
    std::optional<base::Error> got;
    if (base::Select({base::Recv(done_, &got), base::After(bound)}) != 0) return std::nullopt;
    result_ = got;
    return result_;
  }

  // Ends the context and gives the result (nullopt: no return within bound).
  std::optional<base::Error> stop() {
    cancel_();
    return result();
  }

 private:
  base::CancelFunc cancel_;
  base::Chan<base::Error> done_{1};
  std::optional<base::Error> result_;
};

}  // namespace agentcore::localprinttest

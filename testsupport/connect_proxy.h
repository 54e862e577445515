// An HTTP CONNECT proxy on 127.0.0.1 for tests of clients that must go
// through the proxy the environment names. Every tunnel it opens leads to
// 127.0.0.1 at the port that was asked for, whatever the host name, so a test
// can name a host that nothing resolves ("cloud.test") and still reach a
// loopback peer, and a client that dials that host directly fails.
//
//   testsupport::ConnectProxy proxy;
//   ASSERT_FALSE(proxy.Start());
//   env.Set("HTTP_PROXY", proxy.URL());                 // "http://127.0.0.1:<port>"
//   ... dial "ws://cloud.test:<fake cloud's port>/v1/agents/connect" ...
//   EXPECT_EQ(proxy.Requests(), {"CONNECT cloud.test:<port>"});
//
// Any other method is answered with 405 and recorded all the same.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "base/errors.h"
#include "testsupport/tcp_listener.h"

namespace testsupport {

class ConnectProxy {
 public:
  ConnectProxy() = default;
  // Closes every tunnel and waits for them.
  ~ConnectProxy() { listener_.Shutdown(); }
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  base::Error Start();
  // "http://127.0.0.1:<port>".
  std::string URL() const;
  // The request line of each request, without the protocol version.
  std::vector<std::string> Requests() const;

 private:
  void serve(int fd);
  // Answers one request, and for a CONNECT carries the tunnel until it ends.
  void tunnel(int fd);
  // Copies what arrives on from to to, until either side ends.
  void pump(int from, int to);

  TcpListener listener_{"connect proxy"};
  mutable std::mutex mu_;
  std::vector<std::string> requests_;
};

}  // namespace testsupport

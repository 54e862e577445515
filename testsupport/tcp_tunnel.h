// A TCP tunnel on 127.0.0.1 to a loopback port, for tests of what a client
// does when the path to its peer goes silent. Freeze makes every tunnel open
// at that moment stop carrying bytes, both ways, without closing or resetting
// it, as a frozen tunnel or a dropped network path does: the client's writes
// still succeed, and nothing answers. Tunnels opened afterwards carry as usual.
//
//   testsupport::TcpTunnel tunnel(peerPort);
//   ASSERT_FALSE(tunnel.Start());
//   ... the client dials 127.0.0.1:tunnel.Port() ...
//   tunnel.Freeze();
#pragma once

#include <atomic>
#include <cstddef>

#include "base/errors.h"
#include "testsupport/tcp_listener.h"

namespace testsupport {

class TcpTunnel {
 public:
  explicit TcpTunnel(int targetPort) : targetPort_(targetPort) {}
  // Closes every tunnel, frozen ones included, and waits for them.
  ~TcpTunnel() { listener_.Shutdown(); }
  TcpTunnel(const TcpTunnel&) = delete;
  TcpTunnel& operator=(const TcpTunnel&) = delete;

  base::Error Start();
  int Port() const { return listener_.Port(); }
  // Tunnels opened so far.
  size_t Connections() const { return listener_.Connections(); }
  void Freeze();

 private:
  void serve(int fd);
  // Carries what arrives on from to to, until either side ends; once the
  // tunnel is frozen, holds what it has read until the listener stops.
  void pump(size_t tunnel, int from, int to);

  int targetPort_;
  TcpListener listener_{"tcp tunnel"};
  std::atomic<size_t> opened_{0};
  std::atomic<size_t> frozenBelow_{0};  // tunnels numbered below it are frozen
};

}  // namespace testsupport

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
//
// HoldAnswersAfter makes it a proxy that passes a request on and holds its
// answer: a tunnel opened afterwards whose client sends the marker carries
// nothing more back to that client, while what the client sends still flows.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>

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
  // Tunnels opened from now on hold every answer that follows the client's
  // marker (read from the peer and dropped); "" ends that for later tunnels.
  void HoldAnswersAfter(std::string marker);

 private:
  // One tunnel's answers, once held.
  struct holding {
    std::string marker;  // "" holds nothing
    std::string seen;    // the client's last bytes, as long as the marker less one
    std::atomic<bool> held{false};
    // Watches what the client sends; set held before it is passed on, so
    // that no answer to it can get through.
    void watch(std::string_view sent);
  };

  void serve(int fd);
  // Carries what arrives on from to to, until either side ends; once the
  // tunnel is frozen, holds what it has read until the listener stops. A
  // client's side is watched by h; an answer's side is dropped once h holds.
  void pump(size_t tunnel, int from, int to, holding& h, bool fromClient);

  int targetPort_;
  TcpListener listener_{"tcp tunnel"};
  std::atomic<size_t> opened_{0};
  std::atomic<size_t> frozenBelow_{0};  // tunnels numbered below it are frozen
  std::mutex mu_;
  std::string holdMarker_;
};

}  // namespace testsupport

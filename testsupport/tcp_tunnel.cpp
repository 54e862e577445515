/*
 * Relays bytes between each accepted client and a loopback port, with one pump per direction.
 * serve numbers the tunnel, copies the hold marker and connects upstream; both pumps then share
 * one holding, and the sockets are closed only after both have ended.
 */
#include "testsupport/tcp_tunnel.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/task.h"

namespace testsupport {

base::Error TcpTunnel::Start() {
  return listener_.Start("127.0.0.1", 0, [this](int fd) { serve(fd); });
}

// Numbers start at 0: with 3 opened, tunnels 0 to 2 freeze and the next, number 3, does not.
void TcpTunnel::Freeze() { frozenBelow_ = opened_.load(); }

void TcpTunnel::HoldAnswersAfter(std::string marker) {
  std::lock_guard lock(mu_);
  holdMarker_ = std::move(marker);
}

void TcpTunnel::holding::watch(std::string_view sent) {
  if (marker.empty() || held) return;
  seen.append(sent);
  if (seen.find(marker) != std::string::npos) {
    held = true;
    return;
  }
  // Keeps the marker's length less one, so a marker split across reads is still found: for "GET",
  // "abcd" shrinks to "cd".
  if (seen.size() >= marker.size()) seen.erase(0, seen.size() - (marker.size() - 1));
}

void TcpTunnel::serve(int fd) {
  const size_t tunnel = opened_++;
  holding h;
  {
    std::lock_guard lock(mu_);
    h.marker = holdMarker_;
  }
  int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(targetPort_));
  if (upstream >= 0 && ::connect(upstream, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    base::WaitGroup both;
    both.Go([&] { pump(tunnel, fd, upstream, h, true); });
    pump(tunnel, upstream, fd, h, false);
    both.Wait();
  }
  if (upstream >= 0) ::close(upstream);
  ::close(fd);
}

void TcpTunnel::pump(size_t tunnel, int from, int to, holding& h, bool fromClient) {
  char buf[16 << 10];
  for (;;) {
    ssize_t n = listener_.Read(from, buf, sizeof buf);
    if (tunnel < frozenBelow_) {
      // Not even the end of a side gets through.
      while (listener_.Pause(base::Hour)) {
      }
      return;
    }
    if (n <= 0) break;
    std::string_view piece(buf, static_cast<size_t>(n));
    if (fromClient) h.watch(piece);
    // Still read while dropped, so that the peer's writes do not stall on full buffers.
    if (!fromClient && h.held) continue;
    if (!SendAll(to, piece)) break;
  }
  ::shutdown(to, SHUT_WR);
}

}  // namespace testsupport

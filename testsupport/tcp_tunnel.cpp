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

void TcpTunnel::Freeze() { frozenBelow_ = opened_.load(); }

void TcpTunnel::serve(int fd) {
  const size_t tunnel = opened_++;
  int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(targetPort_));
  if (upstream >= 0 && ::connect(upstream, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    base::WaitGroup both;
    both.Go([&] { pump(tunnel, fd, upstream); });
    pump(tunnel, upstream, fd);
    both.Wait();
  }
  if (upstream >= 0) ::close(upstream);
  ::close(fd);
}

void TcpTunnel::pump(size_t tunnel, int from, int to) {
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
    if (!SendAll(to, std::string_view(buf, static_cast<size_t>(n)))) break;
  }
  ::shutdown(to, SHUT_WR);
}

}  // namespace testsupport

/*
 * Accepts a loopback connection, reads one request head, records it and either refuses it or joins
 * the client to a loopback port. The listener calls serve with each accepted descriptor, tunnel
 * handles the request, and two pumps then carry the bytes, one in each direction. The recorded
 * requests are shared between connections and guarded by mu_.
 */
#include "testsupport/connect_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/format.h"
#include "base/strconv.h"
#include "base/strings.h"
#include "base/task.h"
#include "base/url.h"

namespace testsupport {

namespace {

// A connection to 127.0.0.1:port, or -1.
int connectLoopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

base::Error ConnectProxy::Start() {
  return listener_.Start("127.0.0.1", 0, [this](int fd) { serve(fd); });
}

std::string ConnectProxy::URL() const { return base::Sprintf("http://127.0.0.1:%d", listener_.Port()); }

std::vector<std::string> ConnectProxy::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

void ConnectProxy::serve(int fd) {
  // tunnel returns from several places, so the client's descriptor is closed here, once for them
  // all.
  tunnel(fd);
  ::close(fd);
}

void ConnectProxy::tunnel(int fd) {
  std::string head;
  char buf[4096];
  // A head may arrive in pieces, so reading goes on until the blank line that ends it.
  while (head.find("\r\n\r\n") == std::string::npos) {
    ssize_t n = listener_.Read(fd, buf, sizeof buf);
    if (n <= 0) return;
    head.append(buf, static_cast<size_t>(n));
  }
  std::vector<std::string> words = base::Fields(head.substr(0, head.find("\r\n")));
  std::string method = words.empty() ? "" : words[0];
  std::string target = words.size() > 1 ? words[1] : "";
  {
    std::lock_guard lock(mu_);
    requests_.push_back(method + " " + target);
  }
  auto hostPort = base::SplitHostPort(target);
  // A target that cannot be split yields port 0, so a CONNECT to it ends in the 502 below.
  auto port = hostPort.ok() ? base::ParseInt(hostPort->second, 10, 32) : base::Result<int64_t>(0);
  if (method != "CONNECT" || !port.ok()) {
    SendAll(fd, "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n");
    return;
  }
  int upstream = connectLoopback(static_cast<int>(*port));
  if (upstream < 0) {
    SendAll(fd, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
    return;
  }
  if (SendAll(fd, "HTTP/1.1 200 Connection established\r\n\r\n")) {
    // What came after the request's head belongs to the tunnel already.
    std::string early = head.substr(head.find("\r\n\r\n") + 4);
    if (SendAll(upstream, early)) {
      base::WaitGroup both;
      // One direction runs as a task and the other here; both must end before upstream is closed,
      // as both use it.
      both.Go([&] { pump(fd, upstream); });
      pump(upstream, fd);
      both.Wait();
    }
  }
  ::close(upstream);
}

// At the end it shuts down only the sending half of to, so the peer sees the end of the stream
// while the opposite pump can still deliver a reply.
void ConnectProxy::pump(int from, int to) {
  char buf[16 << 10];
  for (;;) {
    ssize_t n = listener_.Read(from, buf, sizeof buf);
    if (n <= 0 || !SendAll(to, std::string_view(buf, static_cast<size_t>(n)))) break;
  }
  ::shutdown(to, SHUT_WR);
}

}  // namespace testsupport

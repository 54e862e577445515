// The other process of the single-instance tests. It prints what happens, one
// line per event, on standard output.
//
//   single_instance_peer instance <start unix ns> [args...]
//       A launch of an application on the fake backend: at the start time it
//       asks for the lock; "handed-over" and the end, or "running", then one
//       line "second <args json> <dir json>" per later launch (the first of
//       which quits it) and "quit".
//   single_instance_peer listen-as <uid> <path>
//       Binds path, becomes the user and listens ("listening"); answers one
//       connection as a first instance would and prints "received <bytes>".
//   single_instance_peer hand-over-as <uid> <path> <message>
//       Becomes the user, sends the message as a later launch would and
//       prints "ack" or "no-ack".
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/json.h"
#include "base/strconv.h"
#include "base/time.h"
#include "qelo/app.h"
#include "qelo/backend.h"
#include "qelo/single_instance.h"
#include "testsupport/fake_backend.h"

namespace {

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

[[noreturn]] void fail(const std::string& what) {
  say("error " + what + ": " + std::strerror(errno));
  std::_Exit(2);
}

void becomeUser(uid_t uid) {
  if (uid == ::geteuid()) return;
  passwd* pw = ::getpwuid(uid);
  gid_t gid = pw ? pw->pw_gid : static_cast<gid_t>(uid);
  if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) fail("switching user");
}

sockaddr_un address(const std::string& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  if (path.size() >= sizeof a.sun_path) fail("path too long");
  std::memcpy(a.sun_path, path.data(), path.size());
  return a;
}

// Reads until end of stream or 10 s.
std::string readAll(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) return out;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
}

int instance(int64_t startNs) {
  auto fake = std::make_shared<testsupport::FakeBackend>(
      testsupport::FakeBackendOptions{.runLimit = 20 * base::Second});
  qelo::SetBackendFactory([fake] { return fake; });
  qelo::App.OnSecondInstance([](const std::vector<std::string>& args, const std::string& wd) {
    say("second " + base::json::Marshal(args).value_or("?") + " " + base::json::Marshal(wd).value_or("?"));
    qelo::App.Quit();
  });
  base::Duration wait = base::Until(base::Unix(0, startNs));
  if (wait > base::Duration(0)) (void)base::Sleep(base::Background(), wait);
  if (!qelo::App.RequestSingleInstanceLock()) {
    say("handed-over");
    return 0;
  }
  say("running");
  base::Error err = qelo::App.Run();
  say(err ? "quit " + err.Text() : "quit");
  return 0;
}

int listenAs(uid_t uid, const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a = address(path);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) fail("bind");
  becomeUser(uid);
  if (::listen(fd, 8) != 0) fail("listen");
  say("listening");
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 10000) <= 0) {
    say("no connection");
    return 0;
  }
  int conn = ::accept(fd, nullptr, nullptr);
  if (conn < 0) fail("accept");
  std::string got = readAll(conn);
  say("received " + std::to_string(got.size()));
  ::send(conn, &qelo::handOverAck, 1, MSG_NOSIGNAL);
  ::close(conn);
  return 0;
}

int handOverAs(uid_t uid, const std::string& path, const std::string& message) {
  becomeUser(uid);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a = address(path);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) fail("connect");
  // A first instance that refuses us may close before the message is out.
  (void)::send(fd, message.data(), message.size(), MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  std::string answer = readAll(fd);
  say(!answer.empty() && answer[0] == qelo::handOverAck ? "ack" : "no-ack");
  return 0;
}

uid_t uidArg(const char* text) {
  auto v = base::ParseInt(text, 10, 32);
  if (!v.ok()) fail("bad uid");
  return static_cast<uid_t>(*v);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 2 && args[0] == "instance") {
    auto start = base::ParseInt(args[1], 10, 64);
    if (!start.ok()) fail("bad start time");
    return instance(*start);
  }
  if (args.size() == 3 && args[0] == "listen-as") return listenAs(uidArg(argv[2]), args[2]);
  if (args.size() == 4 && args[0] == "hand-over-as") return handOverAs(uidArg(argv[2]), args[2], args[3]);
  std::fprintf(stderr, "usage: single_instance_peer instance|listen-as|hand-over-as ...\n");
  return 2;
}

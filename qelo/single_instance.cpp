#include "qelo/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "base/context.h"
#include "base/crypto.h"
#include "base/format.h"
#include "base/fs.h"
#include "base/log.h"
#include "base/strconv.h"
#include "base/task.h"
#include "qelo/app.h"
#include "qelo/app_internal.h"
#include "qelo/app_services.h"
#include "qelo/loop.h"
#include "qelo/startup.h"

namespace qelo {

namespace {

using steadyTime = std::chrono::steady_clock::time_point;

std::mutex timingMu;
singleInstanceTimings timingValue;

steadyTime deadlineIn(base::Duration d) { return std::chrono::steady_clock::now() + d.chrono(); }

// Milliseconds left until the deadline for poll(2): at least 1 while any time
// is left, 0 once it has passed.
int pollMillis(steadyTime deadline) {
  auto left = deadline - std::chrono::steady_clock::now();
  if (left <= std::chrono::nanoseconds::zero()) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > 60000 ? 60000 : static_cast<int>(ms);
}

// Waits until fd is ready for events or the deadline passes; false on the
// deadline or an error of poll itself.
bool waitReady(int fd, short events, steadyTime deadline) {
  for (;;) {
    int ms = pollMillis(deadline);
    if (ms == 0) return false;
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, ms);
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

// Sends all of data before the deadline; false when the peer stopped taking it.
bool sendAll(int fd, std::string_view data, steadyTime deadline) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n > 0) {
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitReady(fd, POLLOUT, deadline)) continue;
    return false;
  }
  return true;
}

enum class readEnd { eof, limit, failed };

// Reads into out until end of stream or limit bytes; a read error or the
// deadline passing first is a failure.
readEnd readUpTo(int fd, std::string& out, size_t limit, steadyTime deadline) {
  char buf[65536];
  while (out.size() < limit) {
    size_t want = std::min(sizeof buf, limit - out.size());
    ssize_t n = ::recv(fd, buf, want, 0);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n == 0) return readEnd::eof;
    if (errno == EINTR) continue;
    if ((errno == EAGAIN || errno == EWOULDBLOCK) && waitReady(fd, POLLIN, deadline)) continue;
    return readEnd::failed;
  }
  return readEnd::limit;
}

// Only a process of our own user may stand at the other end: anyone else
// could collect our command lines or make our launches end.
bool peerIsOurUser(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
  return cred.uid == ::geteuid();
}

bool unixAddress(const std::string& path, sockaddr_un& addr) {
  addr = {};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.data(), path.size());
  return true;
}

class fdCloser {
 public:
  explicit fdCloser(int fd) : fd_(fd) {}
  ~fdCloser() {
    if (fd_ >= 0) ::close(fd_);
  }
  fdCloser(const fdCloser&) = delete;
  fdCloser& operator=(const fdCloser&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Connects to the socket at path, waiting at most wait while the listener's
// queue is full. -1 when no instance listens there.
int dial(const std::string& path, base::Duration wait) {
  sockaddr_un addr;
  if (!unixAddress(path, addr)) return -1;
  fdCloser fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0) return -1;
  steadyTime deadline = deadlineIn(wait);
  for (;;) {
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return fd.release();
    if (errno == EINTR) continue;
    if (errno != EAGAIN || std::chrono::steady_clock::now() >= deadline) return -1;
    base::Sleep(base::Background(), 5 * base::Millisecond);
  }
}

// Listens on path; the errno of the failing step otherwise.
base::Result<int> listenOn(const std::string& path) {
  sockaddr_un addr;
  if (!unixAddress(path, addr)) return base::fs::ErrnoError(ENAMETOOLONG);
  fdCloser fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0) return base::fs::ErrnoError(errno);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    return base::fs::ErrnoError(errno);
  }
  if (::listen(fd.get(), SOMAXCONN) != 0) {
    int code = errno;
    ::unlink(path.c_str());
    return base::fs::ErrnoError(code);
  }
  return fd.release();
}

std::optional<fileIdentity> identityOf(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return fileIdentity{st.st_dev, st.st_ino};
}

// Makes the socket's folder, or accepts an existing one, only when it is a
// real folder of our user that nobody else can enter.
base::Error privateFolder(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return base::fs::MakePathError("mkdir", dir, errno);
  fdCloser fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return base::fs::MakePathError("open", dir, errno);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return base::fs::MakePathError("stat", dir, errno);
  if (st.st_uid != ::geteuid()) return base::NewError("qelo: " + dir + " belongs to another user");
  if ((st.st_mode & 077) != 0 && ::fchmod(fd.get(), 0700) != 0) return base::fs::MakePathError("chmod", dir, errno);
  return {};
}

// Keeps other launches of the same application out of the step from
// connecting to deleting a stale file and listening, which would otherwise let
// two launches each delete the other's fresh socket file and both run. Not
// taken within the wait, the step goes ahead unguarded.
class launchLock {
 public:
  launchLock(const std::string& socketPath, base::Duration wait)
      : fd_(::open((socketPath + ".lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600)) {
    if (fd_ < 0) return;
    steadyTime deadline = deadlineIn(wait);
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= deadline) {
        unlock();
        return;
      }
      base::Sleep(base::Background(), 2 * base::Millisecond);
    }
  }
  ~launchLock() { unlock(); }
  launchLock(const launchLock&) = delete;
  launchLock& operator=(const launchLock&) = delete;

  void unlock() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

enum class handOverResult { acknowledged, unanswered, foreign };

// The later launch's side of the conversation, within one deadline.
handOverResult handOver(int fd, const std::string& message, base::Duration limit) {
  fdCloser conn(fd);
  if (!peerIsOurUser(fd)) return handOverResult::foreign;
  steadyTime deadline = deadlineIn(limit);
  sendAll(fd, message, deadline);  // a failed write shows as a missing answer
  ::shutdown(fd, SHUT_WR);         // the message is complete
  std::string answer;
  readUpTo(fd, answer, 64, deadline);
  return !answer.empty() && answer[0] == handOverAck ? handOverResult::acknowledged : handOverResult::unanswered;
}

// One accepted hand-over, shared by its task and its delivery on the main
// thread: whichever comes first acknowledges it, so the answer is out before
// any listener runs (a listener that quits cannot take it along) and never
// for a hand-over that the main thread will not see.
class handOverConn {
 public:
  explicit handOverConn(int fd) : fd_(fd) {}
  ~handOverConn() { close(); }
  handOverConn(const handOverConn&) = delete;
  handOverConn& operator=(const handOverConn&) = delete;

  // One byte into an empty non-blocking socket: never waits.
  void acknowledge() {
    std::lock_guard lock(mu_);
    if (fd_ < 0 || acked_) return;
    acked_ = true;
    [[maybe_unused]] ssize_t n = ::send(fd_, &handOverAck, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
  }

  void close() {
    std::lock_guard lock(mu_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  std::mutex mu_;
  int fd_;
  bool acked_ = false;
};

void deliverSecondInstance(handOverConn& conn, const secondInstanceMessage& m) {
  conn.acknowledge();
  for (auto& fn : secondInstanceListeners().snapshot()) fn(m.Args, m.WorkingDir);
  deliverArgs(m.Args, m.WorkingDir);
}

// The first instance's side of one hand-over.
void receiveHandOver(int fd, base::Duration limit) {
  auto conn = std::make_shared<handOverConn>(fd);
  if (!peerIsOurUser(fd)) return;
  std::string data;
  if (readUpTo(fd, data, maxHandOver, deadlineIn(limit)) == readEnd::failed) return;
  secondInstanceMessage m;
  base::json::DecodeOptions exact;
  exact.ExactKeys = true;
  if (base::json::Unmarshal(data, m, exact)) return;
  if (!postMain([conn, m = std::move(m)] { deliverSecondInstance(*conn, m); })) return;
  conn->acknowledge();
  conn->close();
}

std::string envOr(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace

singleInstanceTimings singleInstanceTiming() {
  std::lock_guard lock(timingMu);
  return timingValue;
}

void setSingleInstanceTiming(const singleInstanceTimings& t) {
  std::lock_guard lock(timingMu);
  timingValue = t;
}

std::string singleInstanceKey(const std::string& name, const std::optional<platform::PackageInfo>& pkg) {
  if (pkg && !pkg->Identifier.empty()) return pkg->Identifier + "\n" + name;
  return name;
}

std::string singleInstanceSocketFor(const std::string& key, uid_t uid, const std::string& xdgRuntimeDir,
                                    const std::string& tmpDir) {
  const std::string user = base::FormatInt(static_cast<int64_t>(uid), 10);
  const std::string folder = "qelo-" + user;
  const std::string name = "qelo-" + user + "-" + base::Sha256Hex(key).substr(0, 12) + ".sock";
  for (const std::string& dir : {xdgRuntimeDir, tmpDir.empty() ? std::string("/tmp") : tmpDir, std::string("/tmp")}) {
    if (dir.empty()) continue;
    std::string path = base::fs::Join(dir, folder, name);
    if (path.size() < 100) return path;
  }
  return base::fs::Join("/tmp", folder, name);
}

std::string singleInstanceSocket(const std::string& key) {
  return singleInstanceSocketFor(key, ::getuid(), envOr("XDG_RUNTIME_DIR"), envOr("TMPDIR"));
}

instanceListener::instanceListener(int fd) : fd_(fd) {
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
}

instanceListener::~instanceListener() { close(); }

void instanceListener::close() {
  bool wait;
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    closed_ = true;
    wait = running_;
  }
  if (wake_[1] >= 0) {
    char b = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_[1], &b, 1);
  }
  if (wait) left_.Wait();
  ::close(fd_);
  if (wake_[0] >= 0) ::close(wake_[0]);
  if (wake_[1] >= 0) ::close(wake_[1]);
}

void acceptSecondInstances(std::shared_ptr<instanceListener> l) {
  {
    std::lock_guard lock(l->mu_);
    if (l->closed_ || l->wake_[0] < 0) return;
    l->running_ = true;
  }
  struct onLeave {
    const base::Signal& s;
    ~onLeave() { s.Notify(); }
  } guard{l->left_};

  const base::Duration limit = singleInstanceTiming().receiveDeadline;
  for (;;) {
    pollfd p[2] = {{l->fd_, POLLIN, 0}, {l->wake_[0], POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p[1].revents != 0) return;
    int conn = ::accept4(l->fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (conn < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    base::Go([conn, limit] { receiveHandOver(conn, limit); });
  }
}

singleInstanceState& singleInstance() {
  static singleInstanceState* const s = new singleInstanceState;  // quit listeners may run while the process ends
  return *s;
}

listeners<secondInstanceListener>& secondInstanceListeners() {
  static auto* const l = new listeners<secondInstanceListener>;
  return *l;
}

void releaseSingleInstanceLock() {
  singleInstanceState& st = singleInstance();
  std::lock_guard lock(st.mu);
  if (!st.listener) return;
  launchLock guard(st.path, singleInstanceTiming().launchLockWait);
  st.listener->close();
  std::optional<fileIdentity> now = identityOf(st.path);
  if (now && st.identity && *now == *st.identity) ::unlink(st.path.c_str());
  st.listener.reset();
  st.identity.reset();
  st.held = false;
}

bool Application::RequestSingleInstanceLock() {
  if (const char* gen = std::getenv("QELO_GENERATE"); gen && *gen) return true;
  singleInstanceState& st = singleInstance();
  std::lock_guard lock(st.mu);
  if (st.held) return true;

  const std::string path = singleInstanceSocket(singleInstanceKey(Name(), packageInfo()));
  const std::vector<std::string>& all = Args();
  secondInstanceMessage m;
  if (all.size() > 1) m.Args.assign(all.begin() + 1, all.end());
  m.WorkingDir = base::fs::Getwd().value_or("");
  const std::string message = base::json::Marshal(m).value_or("");
  const singleInstanceTimings t = singleInstanceTiming();

  // Without a folder that only we can enter there is no lock to take safely.
  if (privateFolder(base::fs::Dir(path))) return true;

  for (int attempt = 1; attempt <= 5; attempt++) {
    launchLock guard(path, t.launchLockWait);
    if (int conn = dial(path, t.connectWait); conn >= 0) {
      guard.unlock();
      if (handOver(conn, message, t.handOverDeadline) != handOverResult::acknowledged) return true;
      if (devRun()) {
        base::Logf("qelo: %s is already running: handed the command line over to it (RequestSingleInstanceLock)",
                   Name());
      }
      return false;
    }
    ::unlink(path.c_str());  // a file whose instance is gone; the listen reports real trouble
    base::Result<int> fd = listenOn(path);
    if (fd.ok()) {
      auto l = std::make_shared<instanceListener>(*fd);
      st.listener = l;
      st.path = path;
      st.identity = identityOf(path);
      st.held = true;
      base::Go([l] { acceptSecondInstances(l); });
      OnQuit(releaseSingleInstanceLock);
      return true;
    }
    auto* code = base::As<base::fs::Errno>(fd.error());
    if (!code || code->code() != EADDRINUSE) return true;
    guard.unlock();
    base::Sleep(base::Background(), t.retryStep * attempt);
  }
  return true;
}

Remover Application::OnSecondInstance(std::function<void(const std::vector<std::string>&, const std::string&)> fn) {
  return secondInstanceListeners().add(std::move(fn));
}

}  // namespace qelo

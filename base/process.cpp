/*
 * Runs child programs through posix_spawn, either to their end with the output collected or as a
 * handle the caller keeps. RunCommand and Process::Start both resolve the program with LookPath
 * and take their settings from SpawnSetup, which makes the child lead its own process group, so a
 * kill of the negative pid reaches the whole group. RunCommand then serves the pipes, the cancel
 * event and the child's end from one poll loop, while a Process waits on request. Both turn the
 * wait status into an error with exitErrorOf. Once a Process is reaped, waited_ blocks further
 * signals, because the kernel may reuse the pid.
 */
#include "base/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/format.h"
#include "base/strings.h"

extern char** environ;

namespace base {

const Error& ErrExecNotFound = NewSentinel("executable file not found in $PATH");

namespace {

// A null result makes ExitError::Text fall back to the number, so signal 24 reads "signal: signal
// 24".
const char* signalName(int sig) {
  switch (sig) {
    case SIGKILL: return "killed";
    case SIGTERM: return "terminated";
    case SIGINT: return "interrupt";
    case SIGHUP: return "hangup";
    case SIGQUIT: return "quit";
    case SIGABRT: return "aborted";
    case SIGSEGV: return "segmentation fault";
    case SIGPIPE: return "broken pipe";
    case SIGBUS: return "bus error";
    case SIGFPE: return "floating point exception";
    case SIGILL: return "illegal instruction";
    case SIGALRM: return "alarm clock";
    case SIGUSR1: return "user defined signal 1";
    case SIGUSR2: return "user defined signal 2";
    default: return nullptr;
  }
}

// Exit code 0 gives the empty error, exit 3 gives ExitError(3, 0), and death by SIGTERM gives
// ExitError(-1, 15).
Error exitErrorOf(int status) {
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return {};
    return MakeError<ExitError>(WEXITSTATUS(status), 0);
  }
  if (WIFSIGNALED(status)) return MakeError<ExitError>(-1, WTERMSIG(status));
  return MakeError<ExitError>(-1, 0);
}

// An error that reads like its first cause but also holds the context's end.
Error withContextCause(const Error& exitErr, const Error& ctxErr) {
  if (!ctxErr) return exitErr;
  return WrapErrors(exitErr.Text(), {exitErr, ctxErr});
}

// stat follows symbolic links, so a link to a program counts. Folders carry execute bits too,
// hence the check for a regular file.
bool isExecutable(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

// Gives a descriptor that polls readable once the child ends, or -1 on failure, in which case
// callers fall back to repeated waitpid calls.
int pidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

struct Pipe {
  // -1 marks an end that is not open. Code that closes an end early must reset it to -1, or the
  // destructor would close a number that may by then belong to another file.
  int r = -1, w = -1;
  ~Pipe() {
    if (r >= 0) ::close(r);
    if (w >= 0) ::close(w);
  }
  bool open() { return ::pipe2(&r, O_CLOEXEC) == 0; }
};

// Builds the spawn settings shared by RunCommand and Process::Start: its own
// process group, default signal dispositions and an empty signal mask.
struct SpawnSetup {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  std::vector<std::string> argvStore;
  // These hold bare pointers into argvStore and into the Command's Env, so the Command must
  // outlive this object.
  std::vector<char*> argv, envp;

  explicit SpawnSetup(const Command& cmd, const std::string& path) {
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    // Exec resets caught signals by itself but leaves ignored ones ignored, so a parent that
    // ignores SIGPIPE would otherwise pass that on.
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGUSR1, SIGUSR2}) {
      sigaddset(&defaults, sig);
    }
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // Group 0 means a new group whose id is the child's pid; kill(-pid) depends on this.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                        POSIX_SPAWN_SETSIGDEF);
    if (!cmd.Dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, cmd.Dir.c_str());
    argvStore.push_back(path);
    for (const auto& a : cmd.Args) argvStore.push_back(a);
    // Pointers are taken only after argvStore is complete, since growing the vector can move the
    // strings and leave earlier pointers dangling.
    for (auto& a : argvStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (!cmd.Env.empty()) {
      for (const auto& e : cmd.Env) envp.push_back(const_cast<char*>(e.c_str()));
      envp.push_back(nullptr);
    }
  }
  ~SpawnSetup() {
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
  }
  char** env() { return envp.empty() ? environ : envp.data(); }
};

// Takes the code as an argument because posix_spawn returns its error, while the pipe calls leave
// theirs in errno.
Error startError(const Command& cmd, int code) {
  return Errorf("fork/exec %s: %s", cmd.Path, std::strerror(code));
}

}  // namespace

std::string ExitError::Text() const {
  if (signal_ != 0) {
    const char* name = signalName(signal_);
    return name ? Sprintf("signal: %s", name) : Sprintf("signal: signal %d", signal_);
  }
  if (exitCode_ < 0) return "exit status unknown";
  return Sprintf("exit status %d", exitCode_);
}

Result<std::string> LookPath(std::string_view file) {
  if (file.find('/') != std::string_view::npos) {
    std::string path(file);
    if (isExecutable(path)) return path;
    struct stat st {};
    // When stat succeeds the file exists but is not an executable regular file, so a folder is
    // reported as permission denied.
    int code = ::stat(path.c_str(), &st) != 0 ? errno : EACCES;
    return Errorf("exec: %q: %s", file, std::strerror(code));
  }
  if (!file.empty()) {
    const char* pathEnv = std::getenv("PATH");
    for (const std::string& dir : Split(pathEnv ? pathEnv : "", ":")) {
      // An empty $PATH entry stands for the current folder, so "ls" is tried there as "./ls".
      std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + std::string(file);
      if (isExecutable(candidate)) return candidate;
    }
  }
  return Errorf("exec: %q: %w", file, ErrExecNotFound);
}

CommandOutput RunCommand(const Context& parent, const Command& cmd) {
  CommandOutput out;
  auto path = LookPath(cmd.Path);
  if (!path.ok()) {
    out.Err = path.error();
    return out;
  }
  ContextWithCancel bounded = cmd.Timeout > Duration(0) ? WithTimeout(parent, cmd.Timeout)
                                                        : WithCancel(parent);
  struct CancelOnExit {
    CancelFunc cancel;
    ~CancelOnExit() { cancel(); }
  } cancelOnExit{bounded.cancel};
  // A context that has already ended starts no process at all.
  if (Error err = bounded.ctx.Err()) {
    out.Err = err;
    return out;
  }

  // Standard error shares the output pipe unless it is kept apart.
  Pipe output, errors, input;
  if (!output.open() || !input.open() || (cmd.StderrApart && !errors.open())) {
    out.Err = startError(cmd, errno);
    return out;
  }
  SpawnSetup setup(cmd, *path);
  // The copies made by dup2 do not carry close-on-exec, so 0, 1 and 2 survive the exec while the
  // original pipe ends close.
  posix_spawn_file_actions_adddup2(&setup.actions, input.r, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, output.w, 1);
  posix_spawn_file_actions_adddup2(&setup.actions, cmd.StderrApart ? errors.w : output.w, 2);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, path->c_str(), &setup.actions, &setup.attr, setup.argv.data(),
                       setup.env());
  if (rc != 0) {
    out.Err = startError(cmd, rc);
    return out;
  }
  // Our copies of the write ends must go, or the reads below would never see end of file.
  for (Pipe* p : {&output, &errors}) {
    if (p->w >= 0) ::close(p->w);
    p->w = -1;
  }
  ::close(input.r);
  input.r = -1;
  std::string_view pendingInput = cmd.Stdin;
  // Closing at once gives the child end of file on its input. Otherwise writes must not block: a
  // child that is itself stuck writing output would never drain its input, and both sides would
  // wait forever.
  if (pendingInput.empty()) {
    ::close(input.w);
    input.w = -1;
  } else {
    ::fcntl(input.w, F_SETFL, O_NONBLOCK);
  }

  // The watcher may still be running after we stop it, so it shares the eventfd.
  struct EventFd {
    int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ~EventFd() { ::close(fd); }
  };
  auto cancelEvent = std::make_shared<EventFd>();
  int cancelFd = cancelEvent->fd;
  int pidfd = pidfdOpen(pid);
  auto stopWatch = AfterFunc(bounded.ctx, [cancelEvent] {
    uint64_t one = 1;
    (void)!::write(cancelEvent->fd, &one, sizeof one);
  });

  // Each stream the child writes, read into the text it belongs to.
  struct stream {
    // A reference to the Pipe's own field, so setting it to -1 also keeps the Pipe's destructor
    // from closing it again.
    int& fd;
    std::string& text;
    int idx = -1;
  } streams[] = {{output.r, out.Output}, {errors.r, out.Stderr}};
  auto reading = [&] {
    for (const stream& st : streams) {
      if (st.fd >= 0) return true;
    }
    return false;
  };
  bool exited = false, killed = false;
  int status = 0;
  char buf[65536];
  while (true) {
    // Five is the most that can be polled: two streams, the pidfd, the cancel event and the input.
    pollfd fds[5];
    int n = 0;
    int pidIdx = -1, cancelIdx = -1, inIdx = -1;
    for (stream& st : streams) {
      st.idx = -1;
      if (st.fd >= 0) { fds[n] = {st.fd, POLLIN, 0}; st.idx = n++; }
    }
    if (!exited && pidfd >= 0) { fds[n] = {pidfd, POLLIN, 0}; pidIdx = n++; }
    // Nothing reads the eventfd, so it stays readable after the cancel; polling it again after the
    // kill would make the loop spin.
    if (!killed) { fds[n] = {cancelFd, POLLIN, 0}; cancelIdx = n++; }
    if (input.w >= 0) { fds[n] = {input.w, POLLOUT, 0}; inIdx = n++; }
    // Without a pidfd, look for the child's end now and then.
    int timeout = (pidfd < 0 && !exited) ? 20 : -1;
    if (exited && !reading()) break;
    int ready = ::poll(fds, n, timeout);
    if (ready < 0 && errno == EINTR) continue;
    // The loop goes on after the kill, so that remaining output is collected and the child is
    // reaped.
    if (cancelIdx >= 0 && fds[cancelIdx].revents) {
      ::kill(-pid, SIGKILL);
      killed = true;
    }
    if (inIdx >= 0 && fds[inIdx].revents) {
      ssize_t w = ::write(input.w, pendingInput.data(), pendingInput.size());
      if (w > 0) pendingInput.remove_prefix(w);
      // A failed write drops the rest of the input and closes the pipe, but the run continues and
      // is judged by its exit status.
      if (w < 0 && errno != EAGAIN) pendingInput = {};
      if (pendingInput.empty()) {
        ::close(input.w);
        input.w = -1;
      }
    }
    for (stream& st : streams) {
      if (st.idx < 0 || !fds[st.idx].revents) continue;
      ssize_t r = ::read(st.fd, buf, sizeof buf);
      if (r > 0) {
        st.text.append(buf, r);
      } else if (r == 0 || (r < 0 && errno != EINTR && errno != EAGAIN)) {
        ::close(st.fd);
        st.fd = -1;
      }
    }
    // A readable pidfd means waitpid returns without delay; without one, WNOHANG keeps the look
    // from blocking the streams.
    if (!exited && (pidfd < 0 || (pidIdx >= 0 && fds[pidIdx].revents))) {
      if (::waitpid(pid, &status, pidfd < 0 ? WNOHANG : 0) == pid) {
        exited = true;
        // Something the program started may hold the output open; take what is
        // there now and stop instead of waiting for it.
        for (stream& st : streams) {
          if (st.fd < 0) continue;
          ::fcntl(st.fd, F_SETFL, O_NONBLOCK);
          ssize_t r;
          while ((r = ::read(st.fd, buf, sizeof buf)) > 0) st.text.append(buf, r);
          ::close(st.fd);
          st.fd = -1;
        }
      }
    }
  }
  stopWatch();
  if (pidfd >= 0) ::close(pidfd);

  out.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  Error exitErr = exitErrorOf(status);
  // The status tells how the program ended. One that exited by itself did so
  // before our kill reached it, even when its bound passed in the same
  // moment: its own exit status stands, and a 0 is a success. Only a program
  // that a signal ended carries the cause of the kill.
  out.Err = killed && WIFSIGNALED(status) ? withContextCause(exitErr, bounded.ctx.Err()) : exitErr;
  return out;
}

Result<Process> Process::Start(const Command& cmd, Output output, const std::string& outputPath) {
  auto path = LookPath(cmd.Path);
  if (!path.ok()) return path.error();
  SpawnSetup setup(cmd, *path);
  if (output == Output::Discard) {
    // The actions run in the order added: 1 is opened first, then copied to 2, so both share one
    // open file. Inherit adds neither.
    posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, 1, 2);
  } else if (output == Output::File) {
    posix_spawn_file_actions_addopen(&setup.actions, 1, outputPath.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&setup.actions, 1, 2);
  }
  posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, path->c_str(), &setup.actions, &setup.attr, setup.argv.data(),
                       setup.env());
  if (rc != 0) return startError(cmd, rc);
  return Process(pid, pidfdOpen(pid));
}

Process::Process(Process&& o) noexcept
    : pid_(o.pid_), pidfd_(o.pidfd_), waited_(o.waited_), result_(o.result_) {
  // The emptied source neither kills nor closes what the new object now owns.
  o.pid_ = -1;
  o.pidfd_ = -1;
  o.waited_ = true;
}

Process& Process::operator=(Process&& o) noexcept {
  if (this != &o) {
    this->~Process();
    pid_ = o.pid_;
    pidfd_ = o.pidfd_;
    waited_ = o.waited_;
    result_ = o.result_;
    o.pid_ = -1;
    o.pidfd_ = -1;
    o.waited_ = true;
  }
  return *this;
}

Process::~Process() {
  // The kill comes first, since Wait would otherwise last as long as the child; the wait then
  // keeps it from staying a zombie.
  if (pid_ > 0 && !waited_) {
    Kill();
    Wait();
  }
  if (pidfd_ >= 0) ::close(pidfd_);
  pidfd_ = -1;
}

Error Process::Signal(int sig) const {
  if (pid_ <= 0 || waited_) return NewError("os: process already finished");
  if (::kill(pid_, sig) != 0) return Errorf("signal %d: %s", sig, std::strerror(errno));
  return {};
}

Error Process::Kill() const {
  if (pid_ <= 0 || waited_) return NewError("os: process already finished");
  // Falls back to the child alone when its group cannot be signalled.
  if (::kill(-pid_, SIGKILL) != 0 && ::kill(pid_, SIGKILL) != 0) {
    return Errorf("kill: %s", std::strerror(errno));
  }
  return {};
}

Error Process::reap() {
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, 0);
  } while (r < 0 && errno == EINTR);
  // Set even when waitpid fails, so later calls return the stored error instead of waiting again.
  waited_ = true;
  result_ = r == pid_ ? exitErrorOf(status) : Errorf("wait: %s", std::strerror(errno));
  return result_;
}

Error Process::Wait() {
  if (waited_) return result_;
  return reap();
}

Error Process::WaitFor(Duration d) {
  if (waited_) return result_;
  if (pidfd_ >= 0) {
    pollfd p{pidfd_, POLLIN, 0};
    int ms = static_cast<int>(std::max<int64_t>(0, d.Milliseconds()));
    int rc;
    do {
      rc = ::poll(&p, 1, ms);
    } while (rc < 0 && errno == EINTR);
    if (rc == 0) return NewError("process still running");
    return reap();
  }
  // Without a pidfd: look now and then until the bound.
  auto deadline = std::chrono::steady_clock::now() + d.chrono();
  while (true) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      waited_ = true;
      result_ = exitErrorOf(status);
      return result_;
    }
    // Checked after the look, so even a zero bound notices a child that has ended. With 25 ms, the
    // looks come at about 0, 10, 20 and 30 ms.
    if (std::chrono::steady_clock::now() >= deadline) return NewError("process still running");
    pollfd none{-1, 0, 0};
    ::poll(&none, 0, 10);
  }
}

}  // namespace base

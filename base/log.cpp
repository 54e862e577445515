#include "base/log.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "base/fs.h"

namespace base {

namespace {

// write(2) that cannot end the process: a descriptor whose reader has gone
// (standard error a closed pipe) fails with EPIPE instead of raising SIGPIPE.
// The signal is blocked on this thread for the write, and one that the write
// raised is taken back before it is unblocked; one that was pending already
// stays pending.
ssize_t writeWithoutSigpipe(int fd, const char* data, size_t size) {
  sigset_t pipeOnly, previous, pending;
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous);
  sigpending(&pending);
  const bool alreadyPending = sigismember(&pending, SIGPIPE) == 1;
  ssize_t n = ::write(fd, data, size);
  const int writeErr = errno;
  if (n < 0 && writeErr == EPIPE && !alreadyPending) {
    const timespec now{0, 0};
    while (sigtimedwait(&pipeOnly, nullptr, &now) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = writeErr;
  return n;
}

}  // namespace

LogSink FdSink(int fd, std::string name) {
  return [fd, name = std::move(name)](std::string_view line) -> Error {
    while (!line.empty()) {
      ssize_t n = writeWithoutSigpipe(fd, line.data(), line.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return fs::MakePathError("write", name, errno);
      }
      line.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  };
}

LogSink FileSink(fs::File file) {
  auto owned = std::make_shared<fs::File>(std::move(file));
  LogSink write = FdSink(owned->Fd(), owned->Name());
  return [owned, write = std::move(write)](std::string_view line) { return write(line); };
}

Logger::Logger() : Logger({FdSink(STDERR_FILENO, "/dev/stderr")}, LstdFlags) {}

Logger::Logger(std::vector<LogSink> sinks, int flags) : flags_(flags), now_(Now) { SetSinks(std::move(sinks)); }

int Logger::Flags() const {
  std::lock_guard lock(mu_);
  return flags_;
}

void Logger::SetFlags(int flags) {
  std::lock_guard lock(mu_);
  flags_ = flags;
}

void Logger::SetSinks(std::vector<LogSink> sinks) {
  std::lock_guard lock(mu_);
  sinks_.clear();
  for (LogSink& s : sinks) sinks_.emplace_back(nextId_++, std::move(s));
}

Logger::SinkId Logger::AddSink(LogSink sink) {
  std::lock_guard lock(mu_);
  SinkId id = nextId_++;
  sinks_.emplace_back(id, std::move(sink));
  return id;
}

void Logger::RemoveSink(SinkId id) {
  std::lock_guard lock(mu_);
  std::erase_if(sinks_, [id](const auto& s) { return s.first == id; });
}

void Logger::SetClock(std::function<Time()> now) {
  std::lock_guard lock(mu_);
  now_ = now ? std::move(now) : Now;
}

std::string Logger::header(const Time& t, int flags) const {
  std::string layout;
  if (flags & Ldate) layout += "2006/01/02 ";
  if (flags & (Ltime | Lmicroseconds)) {
    layout += "15:04:05";
    if (flags & Lmicroseconds) layout += ".000000";
    layout += ' ';
  }
  if (layout.empty()) return layout;
  return ((flags & LUTC) ? t.UTC() : t.Local()).Format(layout);
}

Error Logger::Output(std::string_view text) {
  std::function<Time()> now;
  {
    std::lock_guard lock(mu_);
    now = now_;
  }
  // The time is read before waiting for the lock, as the moment of the call.
  const Time t = now();
  std::lock_guard lock(mu_);
  std::string line = header(t, flags_);
  line.append(text);
  if (text.empty() || text.back() != '\n') line += '\n';
  // A sink that fails (standard error a closed pipe, say) keeps the line
  // from no other: the diagnostics log still gets it.
  Error first;
  for (const auto& [id, sink] : sinks_) {
    if (Error err = sink(line); err && !first) first = std::move(err);
  }
  return first;
}

std::string Logger::Sprint(const std::vector<FormatArg>& args) {
  std::string out;
  for (size_t i = 0; i < args.size(); i++) {
    const bool isText = args[i].kind() == FormatArg::Kind::String;
    if (i > 0 && !isText && args[i - 1].kind() != FormatArg::Kind::String) out += ' ';
    out += SprintfArgs("%v", {args[i]});
  }
  return out;
}

std::string Logger::Sprintln(const std::vector<FormatArg>& args) {
  std::string out;
  for (size_t i = 0; i < args.size(); i++) {
    if (i > 0) out += ' ';
    out += SprintfArgs("%v", {args[i]});
  }
  out += '\n';
  return out;
}

Logger& StdLogger() {
  // Never destroyed, so logging from other static destructors stays safe.
  static Logger* logger = new Logger();
  return *logger;
}

}  // namespace base

#include "testsupport/private_xvfb.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "base/format.h"
#include "base/fs.h"
#include "standin/webkit/engine.h"

namespace testsupport {

namespace {

constexpr int kFirstDisplay = 90;
constexpr int kDisplays = 200;
constexpr int kXvfbLaunchAttempts = 5;
constexpr base::Duration kXvfbStartBound = 15 * base::Second;
constexpr base::Duration kStopBound = 5 * base::Second;

std::string socketPath(int n) { return base::Sprintf("/tmp/.X11-unix/X%d", n); }

// No server holds the number: neither its lock file nor its socket exists.
bool displayFree(int n) {
  return !base::fs::Exists(base::Sprintf("/tmp/.X%d-lock", n)) && !base::fs::Exists(socketPath(n));
}

// The server listens once its socket exists. It is not connected to: the
// server ends when its last client leaves (so that a test process that dies
// takes its display with it), and a probe would be that client.
bool listening(int n) {
  struct stat st;
  return ::stat(socketPath(n).c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace

base::Result<std::unique_ptr<PrivateXvfb>> PrivateXvfb::Start() {
  std::unique_ptr<PrivateXvfb> x(new PrivateXvfb());
  auto log = base::fs::CreateTemp("", "orvanta-xvfb-*.log");
  if (!log.ok()) return log.error();
  x->log_ = log->Name();
  log->Close();
  // Numbers are taken from a spread by process, so that test processes
  // started together rarely race for one; a lost race is tried again.
  int start = static_cast<int>(::getpid() % kDisplays);
  base::Error launched = base::NewError("private Xvfb: no free display number");
  int attempts = 0;
  for (int i = 0; i < kDisplays && attempts < kXvfbLaunchAttempts; i++) {
    int n = kFirstDisplay + (start + i) % kDisplays;
    if (!displayFree(n)) continue;
    attempts++;
    launched = x->launch(n);
    if (!launched) break;
  }
  if (launched) return launched;
  if (const char* previous = std::getenv("DISPLAY")) x->previousDisplay_ = previous;
  ::setenv("DISPLAY", x->display_.c_str(), 1);
  return x;
}

base::Error PrivateXvfb::launch(int n) {
  std::string display = base::Sprintf(":%d", n);
  auto process = base::Process::Start({.Path = "Xvfb", .Args = {display, "-screen", "0", "1280x1024x24", "-nolisten",
                                                                "tcp", "-terminate"}},
                                      base::Process::Output::File, log_);
  if (!process.ok()) return base::Errorf("start Xvfb: %w", process.error());
  auto deadline = base::MonoNow() + std::chrono::nanoseconds(kXvfbStartBound.Nanoseconds());
  while (base::MonoNow() < deadline) {
    if (listening(n)) {
      display_ = display;
      process_.emplace(std::move(*process));
      return {};
    }
    (void)process->WaitFor(20 * base::Millisecond);
    if (process->Exited()) {
      auto text = base::fs::ReadFile(log_);
      return base::Errorf("Xvfb %s ended at start: %s", display, text.ok() ? *text : std::string());
    }
  }
  (void)process->Kill();
  (void)process->Wait();
  return base::Errorf("Xvfb %s did not listen within %s", display, kXvfbStartBound);
}

PrivateXvfb::~PrivateXvfb() {
  if (process_) {
    (void)process_->Signal(SIGTERM);
    if (process_->WaitFor(kStopBound)) {
      (void)process_->Kill();
      (void)process_->Wait();
    }
    if (previousDisplay_) {
      ::setenv("DISPLAY", previousDisplay_->c_str(), 1);
    } else {
      ::unsetenv("DISPLAY");
    }
  }
  if (!log_.empty()) (void)base::fs::Remove(log_);
}

base::Error UseRealWebEngine() {
  static std::mutex mu;
  static std::unique_ptr<PrivateXvfb> display;
  std::lock_guard lock(mu);
  ::setenv(standin::engine::kEngineVariable, standin::engine::kWebKitGTK, 1);
  const char* current = std::getenv("DISPLAY");
  if (display || (current && *current)) return {};
  auto started = PrivateXvfb::Start();
  if (!started.ok()) return base::Errorf("a display for the real page engine: %w", started.error());
  display = std::move(*started);
  return {};
}

}  // namespace testsupport

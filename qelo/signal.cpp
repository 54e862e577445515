// Termination signals, relaunching, and the update clean-up started by Run.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/task.h"
#include "qelo/app_internal.h"
#include "qelo/loop.h"
#include "qelo/startup.h"

extern char** environ;

namespace qelo {
namespace {

int signalPipe[2] = {-1, -1};

// Async-signal-safe: hands the signal number to the waiting task.
void onSignal(int sig) {
  int saved = errno;
  unsigned char b = static_cast<unsigned char>(sig);
  [[maybe_unused]] ssize_t n = ::write(signalPipe[1], &b, 1);
  errno = saved;
}

int nextSignal() {
  for (;;) {
    unsigned char b;
    ssize_t n = ::read(signalPipe[0], &b, 1);
    if (n == 1) return b;
    if (n < 0 && errno == EINTR) continue;
    return -1;
  }
}

}  // namespace

void quitOnSignals() {
  if (::pipe2(signalPipe, O_CLOEXEC) != 0) return;
  for (int sig : {SIGINT, SIGTERM}) {
    struct sigaction old{};
    if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;  // stays ignored
    struct sigaction sa{};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(sig, &sa, nullptr);
  }
  base::Go([] {
    if (nextSignal() < 0) return;
    postMain(quitBody);  // dropped when the loop has stopped; a second signal still ends us
    int second = nextSignal();
    if (second < 0) return;
    std::_Exit(128 + second);
  });
}

void relaunchNow() {
  if (devRun()) {
    std::fflush(nullptr);
    std::_Exit(75);
  }
  auto exe = startupExecutable();
  if (!exe.ok()) return;
  const std::vector<std::string>& args = Args();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(exe->c_str()));
  for (size_t i = 1; i < args.size(); i++) argv.push_back(const_cast<char*>(args[i].c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (!startupDir().empty()) posix_spawn_file_actions_addchdir_np(&actions, startupDir().c_str());
  pid_t pid;
  // Not waited for: the new process outlives this one. A failure to start is ignored.
  posix_spawn(&pid, exe->c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
}

void cleanUpdateLeftovers() {}

}  // namespace qelo

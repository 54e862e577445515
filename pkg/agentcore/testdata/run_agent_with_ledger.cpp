// The agent core as the application runs it, with its job ledger in a file:
//
//   run_agent_with_ledger <server> <ledger file>
//
// It runs the agent against the server with the API key "api-key", looking
// at a CUPS job every 50 ms, and writes each of the agent's log lines to
// standard output as "<level> <message>". On SIGTERM it cancels the run and returns from main at once,
// without waiting for the agent's tasks, as the application does when it
// quits.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "base/context.h"
#include "base/task.h"
#include "pkg/agentcore/agent.h"
#include "pkg/agentcore/timings.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: run_agent_with_ledger <server> <ledger file>\n");
    return 2;
  }
  // Taken by sigwait below, in every thread the run starts.
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &term, nullptr);

  agentcore::Timings t;
  t.cupsPollInterval = 50 * base::Millisecond;
  t.networkProbeInterval = base::Hour;
  agentcore::ScopedTimings shrink(t);
  agentcore::Config cfg{.Server = argv[1],
                        .APIKey = "api-key",
                        .Hostname = "ledger-host",
                        .ComputerUID = "comp_ledger",
                        .PrinterRefreshInterval = -base::Second,
                        .JobLedgerFile = argv[2]};
  agentcore::Hooks hooks{.OnLog = [](const std::string& level, const std::string& message) {
    std::string line = level + " " + message + "\n";
    // One write per line: the test reads the file while it grows.
    [[maybe_unused]] ssize_t n = ::write(STDOUT_FILENO, line.data(), line.size());
  }};
  auto [ctx, cancel] = base::WithCancel(base::Background());
  base::Go([ctx, cfg, hooks] { (void)agentcore::Run(ctx, cfg, hooks); });

  int sig = 0;
  sigwait(&term, &sig);
  cancel();
  return 0;
}

// One raw job printed through CUPS as the agent prints it, its pending
// withdrawals kept in a file:
//
//   print_keeping_withdrawals <withdrawals file> <queue>
//
// It follows the CUPS job for at most 5 s and gives each withdrawal's CUPS
// tool 1 s, writes "submitted: <request id>" once lp has answered,
// "printed: <error>" and each log line "<level> <message>" to standard
// output, and then waits until it is killed.
#include <unistd.h>

#include <string>

#include "pkg/agentcore/agent.h"
#include "pkg/agentcore/printing.h"
#include "pkg/agentcore/timings.h"
#include "pkg/agentcore/withdrawing.h"

namespace {

// One write per line: the test reads the output while it grows.
void say(const std::string& line) {
  std::string text = line + "\n";
  [[maybe_unused]] ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    say("usage: print_keeping_withdrawals <withdrawals file> <queue>");
    return 2;
  }
  agentcore::Timings t;
  t.cupsPollInterval = 50 * base::Millisecond;
  t.cupsConfirmTimeout = 5 * base::Second;
  t.cupsCancelTimeout = 1 * base::Second;
  agentcore::ScopedTimings shrink(t);
  agentcore::Hooks hooks{.OnLog = [](const std::string& level, const std::string& message) {
    say(level + " " + message);
  }};
  (void)agentcore::keepCUPSWithdrawalsIn(argv[1], hooks);
  agentcore::cupsSubmissionWatch watch([](const agentcore::cupsSubmission& s) {
    if (!s.requestID.empty()) say("submitted: " + s.requestID);
    return base::Error();
  });
  base::Error err = agentcore::printJob("^XA^FDwithdrawn^FS^XZ", "raw", argv[2], nullptr);
  say("printed: " + (err ? err.Text() : std::string("ok")));
  for (;;) ::pause();
}

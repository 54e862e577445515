// The job ledger in a process whose wall clock is set off by some seconds:
//
//   ledger_clock_helper <ledger file> <seconds off> finish <job>...
//   ledger_clock_helper <ledger file> <seconds off> admit <job>
//
// finish runs each job through the ledger as a connection does: admitted,
// handed to its printer, completed, its report written and echoed. admit
// writes how the ledger takes the job: "accepted", "queued", "finished" or
// "unavailable". Every reading of the wall clock in this process is off by
// the seconds given, as a clock set wrong would be.
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "pkg/agentcore/job_worker.h"
#include "pkg/agentcore/recent_jobs.h"

namespace {

long secondsOff = 0;

}  // namespace

// In place of the C library's: the program's own calls come here.
extern "C" int clock_gettime(clockid_t clock, struct timespec* ts) {
  const int r = static_cast<int>(::syscall(SYS_clock_gettime, clock, ts));
  if (r == 0 && (clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE)) ts->tv_sec += secondsOff;
  return r;
}

int main(int argc, char** argv) {
  const std::string command = argc >= 4 ? argv[3] : "";
  if (argc < 5 || (command != "finish" && command != "admit")) {
    std::fprintf(stderr, "usage: ledger_clock_helper <ledger file> <seconds off> finish|admit <job>...\n");
    return 2;
  }
  secondsOff = std::strtol(argv[2], nullptr, 10);
  agentcore::jobLedger ledger;
  ledger.keepIn(argv[1], {});
  if (command == "admit") {
    const char* names[] = {"accepted", "queued", "finished", "unavailable"};
    std::printf("%s\n", names[static_cast<int>(ledger.admit(argv[4]))]);
    return 0;
  }
  const uint64_t connection = ledger.connectionOpened();
  uint64_t pings = 0;
  for (int i = 4; i < argc; ++i) {
    const std::string jobID = argv[i];
    if (ledger.admit(jobID) != agentcore::jobLedger::admission::accepted) return 1;
    (void)ledger.printing(jobID);
    ledger.finish(jobID, agentcore::jobStatusMessage(jobID, "completed"), agentcore::jobOutcome::completed);
    ledger.wrote(jobID, {.connection = connection, .pingsBefore = pings});
    ledger.echoed(connection, ++pings);
  }
  return 0;
}

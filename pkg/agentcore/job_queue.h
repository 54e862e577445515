// Per-printer job queues: jobs of one printer run one after the other in the
// order they were dispatched, jobs of different printers in parallel. A
// WebSocket connection owns one runner and closes it when it ends:
//
//   printerJobRunner runner(runJob);
//   runner.enqueue(job);    // from the task that reads the connection
//   ...
//   runner.closeAndWait();  // returns once every queued job has been carried out
//
// The printer lock keeps every print to one printer apart, whether it comes
// from a queue or from the local print endpoint:
//
//   auto held = lockPrinterForPrint(printerName);  // released when `held` goes
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/task.h"
#include "pkg/agentcore/agent.h"

namespace agentcore {

// One dispatched job as queued.
struct dispatchedJob {
  std::string jobID;
  std::string printerName;  // as dispatched
  std::string downloadURL;  // already moved onto the configured server
  std::optional<JobOptions> options;
};

// The printer name with surrounding white space removed, in lower case: the
// key of queues and printer locks.
std::string printerKey(std::string_view printerName);

// One queue and at most one worker task per printer key.
class printerJobRunner {
 public:
  explicit printerJobRunner(std::function<void(const dispatchedJob&)> run);
  printerJobRunner(const printerJobRunner&) = delete;
  printerJobRunner& operator=(const printerJobRunner&) = delete;
  // Waits for the workers, so that none outlives the runner.
  ~printerJobRunner();

  // False when the runner is closed; the job is then dropped.
  bool enqueue(dispatchedJob job);
  // Refuses further jobs and returns when every worker task has ended, that is
  // when every job queued before the call has been carried out.
  void closeAndWait();

 private:
  void drain(const std::string& key);

  std::function<void(const dispatchedJob&)> run_;
  std::mutex mu_;
  std::map<std::string, std::deque<dispatchedJob>> queues_;
  std::map<std::string, bool> active_;
  base::WaitGroup wg_;
  bool closed_ = false;
};

// Takes the process-wide lock of the printer's key, waiting while another
// print holds it; the lock is released when the returned guard goes.
[[nodiscard]] std::unique_lock<std::mutex> lockPrinterForPrint(std::string_view printerName);

}  // namespace agentcore

// A private CUPS scheduler for tests: its own cupsd on a free port of
// 127.0.0.1 with its own configuration, spool, cache, state and log folders,
// stopped and removed when the object goes. While it lives, CUPS_SERVER
// points this process (and the lp, lpr, lpstat, lpoptions, lpadmin and cancel
// it starts) at it, so several test processes can each run their own.
//
//   auto cupsd = testsupport::PrivateCupsd::Start();
//   ASSERT_TRUE(cupsd.ok()) << cupsd.error().Text();
//   testsupport::PrintSink sink;
//   ASSERT_TRUE(sink.Start().ok());
//   ASSERT_TRUE((*cupsd)->AddRawQueue("Office_Raw", sink.DeviceURI()).ok());
//   ... lp -d Office_Raw -o raw job.txt ...
//
// Queues are raw: what is submitted reaches the device unchanged. Use a
// socket:// device (a PrintSink) to see what was printed; CUPS completes a raw
// job sent to a file: device without writing anything.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/process.h"

namespace testsupport {

class PrivateCupsd {
 public:
  // Starts cupsd and waits (boundedly) until it answers.
  static base::Result<std::unique_ptr<PrivateCupsd>> Start();
  // Stops cupsd, removes its folders and restores CUPS_SERVER.
  ~PrivateCupsd();
  PrivateCupsd(const PrivateCupsd&) = delete;
  PrivateCupsd& operator=(const PrivateCupsd&) = delete;

  // "127.0.0.1:<port>", the value of CUPS_SERVER.
  const std::string& Server() const { return server_; }
  const std::string& Root() const { return root_; }

  // Adds an enabled raw queue that accepts jobs.
  base::Error AddRawQueue(const std::string& name, const std::string& deviceURI);
  // Stops or restarts a queue's printing (cupsdisable, cupsenable).
  base::Error DisableQueue(const std::string& name);
  base::Error EnableQueue(const std::string& name);
  // Stops the scheduler where it stands (SIGSTOP) and lets it go on
  // (SIGCONT): while frozen it takes connections and answers nothing.
  base::Error Freeze();
  base::Error Thaw();
  // Runs a CUPS tool against this scheduler; the output on success.
  base::Result<std::string> Run(const std::string& program, const std::vector<std::string>& args);
  // The scheduler's error log, for failure messages.
  std::string ErrorLog() const;

 private:
  PrivateCupsd() = default;
  base::Error launch();

  std::string root_;    // everything of this scheduler lives below it
  std::string server_;  // 127.0.0.1:<port>
  std::optional<base::Process> process_;
  std::optional<std::string> previousServer_;  // CUPS_SERVER before us
};

}  // namespace testsupport

// The printing half of the declarations fixture: a service, its records and
// its enumerations, each with the docs the generated module must carry.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/errors.h"
#include "base/time.h"
#include "qelo/channel.h"
#include "qelo/service.h"

namespace printing {

// How urgent a job is.
enum class Priority { Low = 1, Normal, High };
QELO_NAMED(Priority);

// The paper a printer is loaded with.
struct Media {
  std::string V;
};
QELO_NAMED(Media);
inline const Media kLabel{"label"};
inline const Media kA4{"a4"};

// One print job.
struct Job {
  // Identifies the job at the service.
  std::string ID;
  Priority Level = Priority::Normal;
  int Copies = 1;  // How many times to print it.
  std::optional<base::Time> Done;
  std::shared_ptr<Job> Retry;  // The job that replaced this one, if any.
  std::map<std::string, std::string> Options;
};
QELO_RECORD(Job, (ID, "id"), (Level, "level"), (Copies, "copies"), (Done, "done,omitempty"), (Retry, "retry"),
            (Options, "options"));

// Prints jobs on the printers of this computer.
class Printer {
 public:
  // Sends a job to a printer; the answer is the job as queued.
  base::Result<Job> Print(const base::Context& ctx, std::string printer, Job job) { return job; }
  // Streams the state of a printer's jobs until the page closes the channel.
  base::Error Watch(std::string printer, qelo::Channel<Job>& updates) { return {}; }
  // Cancels jobs by their identifiers.
  int Cancel(std::vector<std::string> ids) { return static_cast<int>(ids.size()); }
  std::vector<Media> Loaded(std::string printer) { return {kLabel}; }
};

}  // namespace printing
QELO_SERVICE(printing::Printer, Print, Watch, Cancel, Loaded);

// The diagnostics log "agent.log": a lasting, append-only record of what the
// agent did, kept beside "config.json" for support. The application's log
// entries, the process-wide logger's lines (once redirected) and panic reports
// all land there.
//
//   agentclient::appendDiagnosticLog("warn", "failed to save local config: ...");
//       // "2024-05-01T12:00:00.5+02:00 [WARN] failed to save local config: ...\n"
//   auto logging = agentclient::setupProcessLogging();   // keep it until main ends
//   try { ... } catch (...) { agentclient::logPanicAndRethrow("main"); }
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/errors.h"
#include "base/log.h"
#include "base/time.h"

namespace agentclient {

// "<user config folder>/orvanta/agent-client/agent.log".
base::Result<std::string> diagnosticLogPath();

// The diagnostics log's place among the process-wide logger's sinks. The
// logger owns the open file; Close, or the end of this object, takes the file
// out of the logger, which closes it. No later line can reach the file's
// descriptor, closed or reused by another file (config.json, say).
class ProcessLogging {
 public:
  ProcessLogging(std::string path, base::Logger::SinkId sink) : path_(std::move(path)), sink_(sink) {}
  ProcessLogging(ProcessLogging&& o) noexcept;
  ProcessLogging& operator=(ProcessLogging&& o) noexcept;
  ProcessLogging(const ProcessLogging&) = delete;
  ProcessLogging& operator=(const ProcessLogging&) = delete;
  ~ProcessLogging() { Close(); }

  const std::string& Path() const { return path_; }
  // The logger writes to standard error alone from here on.
  void Close();

 private:
  std::string path_;
  std::optional<base::Logger::SinkId> sink_;
};

// Sends the process-wide logger to standard error and the file, with
// microseconds in its headers, and logs "process logging enabled path=...".
// Keep the result while the file should receive the logger's lines.
base::Result<ProcessLogging> setupProcessLogging();

// Appends one entry; every failure drops the entry silently.
void appendDiagnosticLog(std::string_view level, std::string_view message);

// One entry as appendDiagnosticLog writes it for the time t.
std::string formatDiagnosticEntry(const base::Time& t, std::string_view level,
                                  std::string_view message);

// Call only inside a catch handler: writes the exception in flight with its
// stack as a "panic" entry, "<scope> panic: <value>\n<stack>", and throws it on.
[[noreturn]] void logPanicAndRethrow(std::string_view scope);

// The text and stack of the exception in flight (call inside a catch handler).
struct PanicReport {
  std::string value;
  std::string stack;
};
PanicReport currentPanicReport();

}  // namespace agentclient

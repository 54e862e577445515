/*
 * Formats log entries and appends them to agent.log, and attaches the same file to the
 * process-wide logger. Both ways open the file through one helper that creates the folder and
 * appends, so new text lands after what is there. An entry opens the file anew, while the logger
 * keeps its own open until the ProcessLogging handle is closed, destroyed or assigned over. Panic
 * reports go in as entries.
 */
#include "agent-client/diagnostics.h"

#include <fcntl.h>
#include <unistd.h>

#include <exception>
#include <mutex>
#include <utility>

#include "base/format.h"
#include "base/fs.h"
#include "base/strings.h"
#include "agent-client/app_paths.h"

namespace agentclient {

namespace {

// The nines drop trailing zeros: half a second prints as ".5" and a whole second prints no
// fraction at all.
constexpr std::string_view kEntryTimeLayout = "2006-01-02T15:04:05.999999999Z07:00";

// Serialises the entries of every thread, so that entries never interleave.
std::mutex& diagnosticsMutex() {
  static std::mutex mu;
  return mu;
}

base::Result<base::fs::File> openForAppend(const std::string& path) {
  if (base::Error err = base::fs::MkdirAll(base::fs::Dir(path), kAppDirMode)) return err;
  return base::fs::OpenFile(path, O_WRONLY | O_CREAT | O_APPEND, 0600);
}

}  // namespace

base::Result<std::string> diagnosticLogPath() {
  auto dir = appDataDir();
  if (!dir.ok()) return dir.error();
  return base::fs::Join(*dir, "agent.log");
}

// The exchange empties the source's sink_; a moved-from optional would still hold the id, and the
// source's destructor would then remove the sink.
ProcessLogging::ProcessLogging(ProcessLogging&& o) noexcept
    : path_(std::move(o.path_)), sink_(std::exchange(o.sink_, std::nullopt)) {}

ProcessLogging& ProcessLogging::operator=(ProcessLogging&& o) noexcept {
  if (this != &o) {
    // Lets go of this object's own sink first; overwriting its id would leave the logger holding a
    // file that no handle can remove.
    Close();
    path_ = std::move(o.path_);
    sink_ = std::exchange(o.sink_, std::nullopt);
  }
  return *this;
}

void ProcessLogging::Close() {
  // Dropping the sink drops the logger's hold on the file, which closes it;
  // the logger's lock keeps this from happening in the middle of a line.
  if (sink_) base::StdLogger().RemoveSink(*std::exchange(sink_, std::nullopt));
}

base::Result<ProcessLogging> setupProcessLogging() {
  auto path = diagnosticLogPath();
  if (!path.ok()) return path.error();
  auto file = openForAppend(*path);
  if (!file.ok()) return file.error();
  base::Logger& logger = base::StdLogger();
  logger.SetSinks({base::FdSink(STDERR_FILENO, "/dev/stderr")});
  base::Logger::SinkId sink = logger.AddSink(base::FileSink(std::move(*file)));
  logger.SetFlags(base::Logger::LstdFlags | base::Logger::Lmicroseconds);
  logger.Printf("process logging enabled path=%s", *path);
  return ProcessLogging(*path, sink);
}

std::string formatDiagnosticEntry(const base::Time& t, std::string_view level,
                                  std::string_view message) {
  std::string lvl = base::ToUpper(base::TrimSpace(level));
  if (lvl.empty()) lvl = "INFO";
  // Only line ends at the tail go; inner ones and trailing blanks stay, and the format adds
  // exactly one "\n".
  std::string msg = base::TrimRight(message, "\r\n");
  return base::Sprintf("%s [%s] %s\n", t.Format(kEntryTimeLayout), lvl, msg);
}

void appendDiagnosticLog(std::string_view level, std::string_view message) {
  auto path = diagnosticLogPath();
  if (!path.ok()) return;
  std::lock_guard lock(diagnosticsMutex());
  auto file = openForAppend(*path);
  if (!file.ok()) return;
  (void)file->Write(formatDiagnosticEntry(base::Now(), level, message));
}

PanicReport currentPanicReport() {
  try {
    // Rethrows the exception in flight just to sort it by type; with none in flight this would end
    // the process.
    throw;
  } catch (const base::PanicError& p) {
    return {p.message(), p.stack()};
  } catch (const std::exception& e) {
    // Only a PanicError brings its own stack; here the stack is that of the handler, as unwinding
    // has already happened.
    return {e.what(), base::CurrentStack()};
  } catch (...) {
    return {"unknown exception", base::CurrentStack()};
  }
}

void logPanicAndRethrow(std::string_view scope) {
  PanicReport report = currentPanicReport();
  appendDiagnosticLog("panic", base::Sprintf("%s panic: %v\n%s", scope, report.value, report.stack));
  throw;
}

}  // namespace agentclient

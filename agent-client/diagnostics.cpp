#include "agent-client/diagnostics.h"

#include <fcntl.h>

#include <exception>
#include <mutex>

#include "base/format.h"
#include "base/log.h"
#include "base/strings.h"
#include "agent-client/app_paths.h"

namespace agentclient {

namespace {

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

base::Result<base::fs::File> setupProcessLogging() {
  auto path = diagnosticLogPath();
  if (!path.ok()) return path.error();
  auto file = openForAppend(*path);
  if (!file.ok()) return file.error();
  base::Logger& logger = base::StdLogger();
  logger.SetSinks({base::FdSink(2, "/dev/stderr"), base::FdSink(file->Fd(), file->Name())});
  logger.SetFlags(base::Logger::LstdFlags | base::Logger::Lmicroseconds);
  logger.Printf("process logging enabled path=%s", *path);
  return file;
}

std::string formatDiagnosticEntry(const base::Time& t, std::string_view level,
                                  std::string_view message) {
  std::string lvl = base::ToUpper(base::TrimSpace(level));
  if (lvl.empty()) lvl = "INFO";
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
    throw;
  } catch (const base::PanicError& p) {
    return {p.message(), p.stack()};
  } catch (const std::exception& e) {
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

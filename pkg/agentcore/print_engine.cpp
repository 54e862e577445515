/*
 * Gives errors a reason code and reduces any error to the code and message to report. Both
 * reductions search the causes that the Unwrap methods expose, so a code stays visible under added
 * context. Separately, it keeps one diagnostic logger for the process behind a mutex.
 */
#include "pkg/agentcore/print_engine.h"

#include <memory>
#include <mutex>
#include <utility>

#include "base/strings.h"

namespace agentcore {

namespace {

std::mutex& diagnosticMu() {
  static std::mutex mu;
  return mu;
}

// Never destroyed, like every process-wide object that the agent's tasks
// use: a job still printing while the process exits finds it whole.
std::shared_ptr<const printLogFunc>& diagnosticLogger() {
  static auto* fn = new std::shared_ptr<const printLogFunc>;
  return *fn;
}

}  // namespace

std::string printEngineError::Text() const {
  if (!Err) return "";
  if (Code.empty()) return Err.Text();
  return Code + ": " + Err.Text();
}

std::vector<base::Error> printEngineError::Unwrap() const {
  if (!Err) return {};
  return {Err};
}

base::Error newPrintEngineError(std::string code, base::Error cause) {
  return base::MakeError<printEngineError>(std::move(code), std::move(cause));
}

std::vector<base::Error> wrappedPrintError::Unwrap() const {
  if (!cause) return {};
  return {cause};
}

std::string printFailureReasonCode(const base::Error& err) {
  const auto* coded = base::As<printEngineError>(err);
  if (!coded) return "PRINT_ERROR";
  std::string code = base::ToUpper(base::TrimSpace(coded->Code));
  if (code == "PRINTER_NOT_FOUND") return "PRINTER_OFFLINE";
  // A code outside the list, such as "JAMMED", falls through to PRINT_ERROR.
  for (std::string_view known : kPrintFailureCodes) {
    if (code == known) return code;
  }
  return "PRINT_ERROR";
}

std::string printFailureMessage(const base::Error& err) {
  if (!err) return "";
  const auto* coded = base::As<printEngineError>(err);
  // Taking the cause's text leaves out the "CODE: " prefix that the error's own text carries.
  if (coded && coded->Err) return coded->Err.Text();
  return err.Text();
}

void setPrintDiagnosticLogger(printLogFunc fn) {
  auto next = fn ? std::make_shared<const printLogFunc>(std::move(fn)) : nullptr;
  std::lock_guard lock(diagnosticMu());
  diagnosticLogger() = std::move(next);
}

printLogFunc printDiagnosticLogger() {
  std::lock_guard lock(diagnosticMu());
  // Returns a copy, so the caller runs the logger outside the lock and a swap cannot destroy it in
  // mid-call.
  return diagnosticLogger() ? *diagnosticLogger() : printLogFunc{};
}

}  // namespace agentcore

// How print steps carry a reason code through the layers, and how any error
// becomes the reason code and message reported for a failed job:
//
//   return newPrintEngineError("PRINTER_OFFLINE", base::Errorf("printer %q is offline", name));
//   ...
//   base::Error err = wrapPrintError(inner, "printer at %s is unreachable", host);
//   printFailureReasonCode(err);  // "PRINTER_OFFLINE" when that is the outermost code
//   printFailureMessage(err);     // the coded error's cause, without the "CODE: " prefix
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/errors.h"
#include "base/format.h"

namespace agentcore {

// An error with a reason code. Text: the cause's text after "CODE: " (the
// bare cause's text when the code is empty; "" without a cause).
class printEngineError : public base::ErrorImpl {
 public:
  printEngineError(std::string code, base::Error err) : Code(std::move(code)), Err(std::move(err)) {}
  std::string Text() const override;
  std::vector<base::Error> Unwrap() const override;

  std::string Code;
  base::Error Err;
};
base::Error newPrintEngineError(std::string code, base::Error cause);

// An error that adds context to another one; its text is complete as given.
class wrappedPrintError : public base::ErrorImpl {
 public:
  wrappedPrintError(std::string message, base::Error cause)
      : message(std::move(message)), cause(std::move(cause)) {}
  std::string Text() const override { return message; }
  std::vector<base::Error> Unwrap() const override;

  std::string message;
  base::Error cause;
};

// The formatted context, ": " and the failure message of err; err stays the
// cause, so its reason code shows through.
template <class... Args>
base::Error wrapPrintError(const base::Error& err, std::string_view format, const Args&... args);

// The reason codes a print failure is reported with, PRINT_ERROR first.
inline constexpr std::string_view kPrintFailureCodes[] = {
    "PRINT_ERROR",    "PRINTER_OFFLINE", "USER_INTERVENTION", "PAPER_OUT",       "HEAD_OPEN",
    "RIBBON_OUT",     "PRINTER_PAUSED",  "QUEUE_BLOCKED",     "INVALID_CONTENT",
};

// The reason code to report: the outermost printEngineError's code, trimmed
// and upper-cased, mapped onto the codes the service knows (PRINTER_NOT_FOUND
// becomes PRINTER_OFFLINE); PRINT_ERROR otherwise.
std::string printFailureReasonCode(const base::Error& err);

// The message to report: the cause's text of the outermost printEngineError
// that has one, else the error's own text; "" for no error.
std::string printFailureMessage(const base::Error& err);

using printLogFunc = std::function<void(const std::string& level, const std::string& message)>;

// Replaces the process-wide diagnostic logger of the print engine; an empty
// function clears it. Safe while print steps run.
void setPrintDiagnosticLogger(printLogFunc fn);
// The logger in force (empty when none).
printLogFunc printDiagnosticLogger();

template <class... Args>
base::Error wrapPrintError(const base::Error& err, std::string_view format, const Args&... args) {
  std::string message = base::Sprintf(format, args...) + ": " + printFailureMessage(err);
  return base::MakeError<wrappedPrintError>(std::move(message), err);
}

}  // namespace agentcore

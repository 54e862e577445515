/*
 * Checks how errors are reduced to a reported code and message, from no error at all to codes
 * nested under several wrappers, and how the process-wide diagnostic logger behaves when replaced
 * during use. The table compares the error's full text too, which keeps its "CODE: " prefix where
 * the reported message drops it.
 */
#include "pkg/agentcore/print_engine.h"

#include <gtest/gtest.h>

#include <atomic>

#include "base/format.h"
#include "base/task.h"

namespace agentcore {
namespace {

base::Error coded(std::string code, std::string cause) {
  return newPrintEngineError(std::move(code), base::NewError(std::move(cause)));
}

TEST(PrintFailure, ReasonCodeAndMessageOfAnyError) {
  base::Error inner = coded("PRINT_ERROR", "lp failed");
  struct Case {
    const char* name;
    base::Error err;
    std::string code;
    std::string message;
    std::string text;
  };
  // In the nested row HEAD_OPEN hides the inner PRINT_ERROR. Its message ends in "lp failed" and
  // not "PRINT_ERROR: lp failed", because wrapPrintError appends the failure message of the inner
  // error instead of its text.
  const Case cases[] = {
      {"no error", base::Error(), "PRINT_ERROR", "", "<nil>"},
      {"plain error", base::NewError("disk full"), "PRINT_ERROR", "disk full", "disk full"},
      {"offline", coded("PRINTER_OFFLINE", "printer \"A\" is offline"), "PRINTER_OFFLINE",
       "printer \"A\" is offline", "PRINTER_OFFLINE: printer \"A\" is offline"},
      {"lower case with blanks", coded(" paper_out ", "media out"), "PAPER_OUT", "media out",
       " paper_out : media out"},
      {"not found reads as offline", coded("PRINTER_NOT_FOUND", "gone"), "PRINTER_OFFLINE", "gone",
       "PRINTER_NOT_FOUND: gone"},
      {"unknown code", coded("JAMMED", "paper jam"), "PRINT_ERROR", "paper jam", "JAMMED: paper jam"},
      {"empty code", coded("", "cause"), "PRINT_ERROR", "cause", "cause"},
      {"no cause", newPrintEngineError("HEAD_OPEN", base::Error()), "HEAD_OPEN", "", ""},
      {"under an Errorf wrapper", base::Errorf("print: %w", coded("RIBBON_OUT", "ribbon out")),
       "RIBBON_OUT", "ribbon out", "print: RIBBON_OUT: ribbon out"},
      {"outermost code wins through wrappers",
       newPrintEngineError("HEAD_OPEN", wrapPrintError(inner, "printer status: %s", "printhead open")),
       "HEAD_OPEN", "printer status: printhead open: lp failed",
       "HEAD_OPEN: printer status: printhead open: lp failed"},
      {"a wrapper keeps the inner code visible", wrapPrintError(coded("QUEUE_BLOCKED", "stuck"), "job %d", 7),
       "QUEUE_BLOCKED", "stuck", "job 7: stuck"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(printFailureReasonCode(c.err), c.code);
    EXPECT_EQ(printFailureMessage(c.err), c.message);
    EXPECT_EQ(c.err.Text(), c.text);
  }
}

// A code missing from kPrintFailureCodes would come back as PRINT_ERROR and fail here.
TEST(PrintFailure, EveryKnownCodeIsReportedAsItself) {
  for (const char* code : {"PRINTER_OFFLINE", "USER_INTERVENTION", "PAPER_OUT", "HEAD_OPEN",
                           "RIBBON_OUT", "PRINTER_PAUSED", "QUEUE_BLOCKED", "INVALID_CONTENT"}) {
    EXPECT_EQ(printFailureReasonCode(coded(code, "x")), code);
  }
  EXPECT_EQ(printFailureReasonCode(coded("DOWNLOAD_FAILED", "x")), "PRINT_ERROR")
      << "the worker reports DOWNLOAD_FAILED itself, never through a print error";
}

TEST(PrintFailure, DiagnosticLoggerCanBeSwappedWhileInUse) {
  std::atomic<int> first{0}, second{0};
  setPrintDiagnosticLogger([&](const std::string&, const std::string&) { ++first; });
  base::WaitGroup wg;
  for (int i = 0; i < 4; ++i) {
    wg.Go([] {
      for (int j = 0; j < 1000; ++j) {
        // The copy in log stays valid for the call even if the logger is replaced meanwhile.
        if (auto log = printDiagnosticLogger()) log("info", "x");
      }
    });
  }
  setPrintDiagnosticLogger([&](const std::string&, const std::string&) { ++second; });
  wg.Wait();
  // 4 tasks of 1000 calls each give 4000. How they split between the two loggers depends on
  // timing, but none may be lost, as the swap never leaves a moment without a logger.
  EXPECT_EQ(first + second, 4000);
  // The loggers refer to this test's local counters, so they must not stay installed after it
  // returns.
  setPrintDiagnosticLogger(nullptr);
  EXPECT_FALSE(printDiagnosticLogger());
}

}  // namespace
}  // namespace agentcore

// A private CUPS scheduler with raw queues whose socket devices are
// PrintSinks: the set-up that printing tests and benchmarks share.
//
//   auto cups = testsupport::CupsPrinters::Start();   // one queue, "Office_Raw"
//   ASSERT_TRUE(cups.ok()) << cups.error().Text();
//   ... print to "Office_Raw" ...
//   ASSERT_TRUE((*cups)->Printer().WaitForJobs(1, 30 * base::Second)) << (*cups)->Cupsd().ErrorLog();
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/errors.h"
#include "testsupport/print_sink.h"
#include "testsupport/private_cupsd.h"

namespace testsupport {

class CupsPrinters {
 public:
  // Starts the scheduler and printers, then adds queue i on printer
  // i % printers; printers 0 gives each queue a printer of its own.
  static base::Result<std::unique_ptr<CupsPrinters>> Start(
      const std::vector<std::string>& queues = {"Office_Raw"}, size_t printers = 0);
  // The printers stop first, then the scheduler.
  ~CupsPrinters() = default;
  CupsPrinters(const CupsPrinters&) = delete;
  CupsPrinters& operator=(const CupsPrinters&) = delete;

  PrivateCupsd& Cupsd() const { return *cupsd_; }
  PrintSink& Printer(size_t i = 0) const { return *printers_.at(i); }

 private:
  CupsPrinters() = default;

  std::unique_ptr<PrivateCupsd> cupsd_;
  std::vector<std::unique_ptr<PrintSink>> printers_;
};

}  // namespace testsupport

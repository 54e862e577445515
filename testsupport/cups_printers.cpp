/*
 * Builds the whole set-up in order, scheduler, printers, then queues, and returns the first error,
 * at which the unique_ptr tears down what was started.
 */
#include "testsupport/cups_printers.h"

#include "base/format.h"

namespace testsupport {

base::Result<std::unique_ptr<CupsPrinters>> CupsPrinters::Start(const std::vector<std::string>& queues,
                                                                size_t printers) {
  if (printers == 0) printers = queues.size();
  std::unique_ptr<CupsPrinters> cups(new CupsPrinters);
  auto cupsd = PrivateCupsd::Start();
  if (!cupsd.ok()) return cupsd.error();
  cups->cupsd_ = std::move(*cupsd);
  for (size_t i = 0; i < printers; ++i) {
    cups->printers_.push_back(std::make_unique<PrintSink>());
    if (base::Error err = cups->printers_.back()->Start()) return err;
  }
  for (size_t i = 0; i < queues.size(); ++i) {
    // With three queues and two printers, queues 0 and 2 share printer 0 and queue 1 gets printer
    // 1.
    if (base::Error err = cups->cupsd_->AddRawQueue(queues[i], cups->printers_[i % printers]->DeviceURI())) {
      return base::Errorf("queue %s: %w", queues[i], err);
    }
  }
  return cups;
}

}  // namespace testsupport

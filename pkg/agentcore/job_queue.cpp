#include "pkg/agentcore/job_queue.h"

#include <memory>
#include <unordered_map>
#include <utility>

#include "base/strings.h"

namespace agentcore {

std::string printerKey(std::string_view printerName) {
  return base::ToLower(base::TrimSpace(printerName));
}

printerJobRunner::printerJobRunner(std::function<void(const dispatchedJob&)> run)
    : run_(std::move(run)) {}

printerJobRunner::~printerJobRunner() { closeAndWait(); }

bool printerJobRunner::enqueue(dispatchedJob job) {
  std::string key = printerKey(job.printerName);
  std::lock_guard lock(mu_);
  if (closed_) return false;
  queues_[key].push_back(std::move(job));
  if (!active_[key]) {
    // The emptiness test in drain clears the flag under this same lock, so a
    // job queued while a worker is finishing is taken by it or starts a new one.
    active_[key] = true;
    wg_.Add(1);
    base::Go([this, key] {
      drain(key);
      wg_.Done();
    });
  }
  return true;
}

void printerJobRunner::drain(const std::string& key) {
  for (;;) {
    dispatchedJob job;
    {
      std::lock_guard lock(mu_);
      auto& queue = queues_[key];
      if (queue.empty()) {
        active_[key] = false;
        return;
      }
      job = std::move(queue.front());
      queue.pop_front();
    }
    run_(job);
  }
}

void printerJobRunner::closeAndWait() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  wg_.Wait();
}

std::unique_lock<std::mutex> lockPrinterForPrint(std::string_view printerName) {
  // Entries live as long as the process, so a lock handed out is never freed.
  static std::mutex registryMu;
  static auto* registry = new std::unordered_map<std::string, std::unique_ptr<std::mutex>>();
  std::mutex* printerMu;
  {
    std::lock_guard lock(registryMu);
    auto& slot = (*registry)[printerKey(printerName)];
    if (!slot) slot = std::make_unique<std::mutex>();
    printerMu = slot.get();
  }
  return std::unique_lock<std::mutex>(*printerMu);
}

}  // namespace agentcore

/*
 * Keeps one process-wide timings record behind a mutex; timings returns a copy and setTimings
 * replaces the whole record.
 */
#include "pkg/agentcore/timings.h"

namespace agentcore {

namespace {
std::mutex& timingsMu() {
  static std::mutex mu;
  return mu;
}
Timings& current() {
  static Timings t;
  return t;
}
}  // namespace

Timings timings() {
  std::lock_guard lock(timingsMu());
  return current();
}

void setTimings(const Timings& t) {
  std::lock_guard lock(timingsMu());
  current() = t;
}

}  // namespace agentcore

// Memory figures of this process, for the benchmarks that report how much
// resident memory an operation adds:
//
//   long before = bench::StatusKiB("VmRSS");
//   bench::ResetPeak();
//   ... the operation ...
//   state.counters["added_MiB"] = (bench::StatusKiB("VmHWM") - before) / 1024.0;
#pragma once

#include <fstream>
#include <string>

namespace bench {

// A figure of /proc/self/status in KiB ("VmRSS", "VmHWM"), or a count
// ("Threads"); -1 when it is missing.
inline long StatusKiB(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

// The threads of this process now.
inline long Threads() { return StatusKiB("Threads"); }

// Restarts the peak (VmHWM) at the current resident size.
inline void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace bench

// Frame statistics: with QELO_FRAME_STATS on, each engine times the stages
// of its frames and logs those that took at least the threshold, with how
// the frame was presented and what memory work and text layout happened.
//
//   auto [threshold, on] = ui::frameStatsSetting("2.5");   // 2.5 ms, on
//
// Every call runs on the window's UI thread; the engine calls begin, lap and
// end only when it has a record.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/time.h"

namespace ui {

struct engine;

// The threshold and whether statistics are on, for the variable's value.
std::pair<base::Duration, bool> frameStatsSetting(std::string_view v);

// The five process counters, cumulative: heap allocations, packed small
// allocations, bytes allocated, collection cycles, collector assist seconds.
using processCounters = std::array<double, 5>;

// Where the counters come from. Builds with a counting allocator (tests,
// benchmarks) install one; otherwise every counter reads 0, and there is no
// collector, so the last two stay 0 everywhere.
extern std::function<processCounters()> readProcessCounters;

// A host that can say how the last frame was presented.
class framePathSource {
 public:
  virtual ~framePathSource() = default;
  virtual std::string framePath() = 0;
};

struct counterSample {
  const char* name = "";
  double value = 0;
};

struct frameStats {
  base::Duration threshold;
  base::Time start;
  base::Time last;
  std::array<base::Duration, 4> laps{};  // build, layout, paint, present
  int64_t passes = 0;
  std::array<counterSample, 5> samples{};
  std::array<double, 5> before{};
  uint64_t layouts = 0;

  std::array<double, 5> read();
  void begin(engine& e);
  void lap(engine& e, int i);
  void end(engine& e);
};

// The record a new engine gets: none while statistics are off. The setting
// is read from the environment once per process.
std::shared_ptr<frameStats> newFrameStats();

}  // namespace ui

// Frame statistics: the setting, the laps of a frame and the slow-frame line.
#include "qelo/ui/stats.h"

#include <cmath>
#include <cstdlib>
#include <mutex>

#include "base/format.h"
#include "base/log.h"
#include "base/strconv.h"
#include "base/strings.h"
#include "qelo/internal/text/system.h"
#include "qelo/ui/engine.h"

namespace ui {

namespace {

// The warning text in frameStatsSetting spells this value out as 8 ms, so the two must change
// together.
constexpr base::Duration defaultThreshold = 8 * base::Millisecond;

std::string ms(base::Duration d) { return base::Sprintf("%.1f", d.Seconds() * 1000); }

base::Time nowOf(engine& e) { return e.now(); }

}  // namespace

std::function<processCounters()> readProcessCounters = [] { return processCounters{}; };

// Whole words are matched before numbers, so "0" turns statistics off, while "0.0" reaches the
// parser and gives a zero threshold, which logs each measured frame.
std::pair<base::Duration, bool> frameStatsSetting(std::string_view v) {
  std::string word = base::ToLower(base::TrimSpace(v));
  if (word.empty() || word == "0" || word == "no" || word == "off" || word == "false") return {{}, false};
  if (word == "1" || word == "on" || word == "yes" || word == "true") return {defaultThreshold, true};
  if (word == "all") return {{}, true};
  std::string digits;
  // Joining the fields drops inner spaces, so " 1 2 " reads as 12 ms.
  for (const std::string& f : base::Fields(v)) digits += f;
  auto n = base::ParseFloat(digits);
  // Infinities and NaN read as numbers but make no threshold; they are
  // treated like any other unreadable value.
  double nanos = n.ok() ? *n * 1e6 : 0;
  // The value is dereferenced only once ok() holds, and the upper bound keeps nanos below the
  // int64_t maximum of about 9.22e18, because converting a larger double is undefined.
  if (!n.ok() || !std::isfinite(*n) || *n < 0 || nanos >= 9.2e18) {
    base::StdLogger().Printf("qelo: QELO_FRAME_STATS=%q is not a number of milliseconds: logging frames over 8 ms",
                             std::string(v));
    return {defaultThreshold, true};
  }
  return {base::Duration(int64_t(nanos)), true};
}

std::shared_ptr<frameStats> newFrameStats() {
  // A function-local static is initialised once, even with several threads, so changing the
  // variable later has no effect. An unset variable counts as empty, which means off.
  static const std::pair<base::Duration, bool> setting = [] {
    const char* v = std::getenv("QELO_FRAME_STATS");
    return frameStatsSetting(v ? v : "");
  }();
  if (!setting.second) return nullptr;
  auto s = std::make_shared<frameStats>();
  s->threshold = setting.first;
  return s;
}

std::array<double, 5> frameStats::read() {
  static constexpr const char* names[5] = {"heap allocations", "small allocations", "bytes allocated",
                                           "collections", "assist seconds"};
  processCounters now = readProcessCounters ? readProcessCounters() : processCounters{};
  std::array<double, 5> out{};
  for (int i = 0; i < 5; ++i) {
    samples[i] = {names[i], now[i]};
    out[i] = now[i];
  }
  return out;
}

void frameStats::begin(engine& e) {
  before = read();
  layouts = e.text ? e.text->LayoutsMade() : 0;
  laps = {};
  passes = 0;
  // The clock is read last, so the cost of sampling the counters stays out of the frame's time.
  start = last = nowOf(e);
}

void frameStats::lap(engine& e, int i) {
  // Returning before last moves leaves the skipped time to the next valid lap.
  if (i < 0 || i > 3) return;
  base::Time t = nowOf(e);
  laps[i] += t.Sub(last);
  last = t;
}

void frameStats::end(engine& e) {
  base::Duration total = nowOf(e).Sub(start);
  // A frame exactly at the threshold is logged; a faster one returns before the counters are read.
  if (total < threshold) return;
  std::array<double, 5> now = read();
  std::array<double, 5> d{};
  for (int i = 0; i < 5; ++i) d[i] = now[i] - before[i];
  // Time that no lap covered, such as that between the final lap and this call.
  base::Duration other = total - laps[0] - laps[1] - laps[2] - laps[3];
  std::string label = "not shown";
  // A host without this interface, or one that returns an empty path, keeps the label "not shown".
  if (auto* p = dynamic_cast<framePathSource*>(e.host.get())) {
    std::string path = p->framePath();
    if (!path.empty()) label = path;
  }
  std::string passNote;
  if (passes == 0) {
    passNote = " (painted again)";
  } else if (passes >= 2) {
    passNote = base::Sprintf(" (%d passes)", passes);
  }
  std::string gc = "no GC";
  if (d[3] > 0 || d[4] > 0) {
    gc = base::Sprintf("GC: %.0f cycles ended, %s ms of assists", d[3], ms(base::Duration(int64_t(d[4] * 1e9))));
  }
  uint64_t madeNow = e.text ? e.text->LayoutsMade() : 0;
  // The counters belong to the process, so work done outside this engine during the frame is
  // included.
  base::StdLogger().Printf(
      "qelo: frame %d took %s ms: build %s%s, layout %s, paint %s, present %s (%s), other %s; meanwhile the "
      "process made about %.0f allocations, %.1f KB, %d text layouts; %s",
      e.frame, ms(total), ms(laps[0]), passNote, ms(laps[1]), ms(laps[2]), ms(laps[3]), label, ms(other),
      d[0] + d[1], d[2] / 1024, madeNow - layouts, gc);
}

}  // namespace ui

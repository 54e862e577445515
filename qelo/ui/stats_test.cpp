/*
 * Checks how the setting text becomes a threshold and what the log line says for frames of known
 * length. A window fixture installs a record with a zero threshold, a build that moves a test
 * clock and a counter source that moves by fixed steps, so the figures in the line can be worked
 * out beforehand. A test ticks the window, then searches the captured log for the newest frame
 * line. The counter source is a process-wide global, so the fixture puts a zero source back when
 * it is destroyed.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "base/strconv.h"
#include "qelo/ui/stats.h"
#include "qelo/ui/window_host_fixture_test.h"

namespace ui {
namespace {

using hosttest::hostWindow;
using hosttest::logCapture;

// Takes the value already quoted, because the message prints it with %q; callers pass it through
// base::Quote.
const std::string warning(const std::string& quoted) {
  return "qelo: QELO_FRAME_STATS=" + quoted + " is not a number of milliseconds: logging frames over 8 ms";
}

TEST(FrameStats, TheSettingSwitchesOnWithAThreshold) {
  struct row {
    const char* value;
    bool on;
    int64_t thresholdNs;
    bool warns;
  };
  for (row r : {row{"", false, 0, false},
                row{"0", false, 0, false},
                row{"Off", false, 0, false},
                row{"ON", true, 8000000, false},
                row{" Yes ", true, 8000000, false},
                row{"True", true, 8000000, false},
                row{"0.0", true, 0, false},
                row{"all", true, 0, false},
                row{"16", true, 16000000, false},
                row{"2.5", true, 2500000, false},
                row{" 1 2 ", true, 12000000, false},
                row{"8ms", true, 8000000, true},
                row{"-1", true, 8000000, true},
                row{"inf", true, 8000000, true},
                row{"NaN", true, 8000000, true},
                row{"often", true, 8000000, true}}) {
    // A new capture for each row keeps an earlier row's warning out of the count.
    logCapture log;
    auto [threshold, on] = frameStatsSetting(r.value);
    EXPECT_EQ(on, r.on) << r.value;
    EXPECT_EQ(threshold.Nanoseconds(), r.thresholdNs) << r.value;
    EXPECT_EQ(log.count(warning(base::Quote(r.value))), r.warns ? 1 : 0) << r.value;
  }
}

// A window whose frames take time on the test's clock: each build pass
// takes 3 ms, and the counters move by fixed steps between readings.
struct timedWindow {
  hostWindow w;
  int passes = 1;
  bool drawn = true;
  double reading = 0;

  timedWindow() {
    readProcessCounters = [this] {
      reading += 1;
      // A logged frame takes two readings, so the differences are 10, 2 and 2048: the line shows
      // 10 + 2 = 12 allocations and 2048 / 1024 = 2.0 KB.
      return processCounters{reading * 10, reading * 2, reading * 2048, 0, 0};
    };
    w.rt()->stats = std::make_shared<frameStats>();
    w.app = [this](Context& c) {
      w.clk.Advance(3 * base::Millisecond);
      // Requests another pass until the wanted number is reached: with passes at 3 it is set in
      // passes 0 and 1, and three builds of 3 ms make 9.0.
      if (w.rt()->pass + 1 < passes) w.rt()->consumed = true;
      if (drawn) Column(c).Size(10, 10).Background(Color{1, 2, 3, 255});
    };
  }
  ~timedWindow() {
    // The installed function captures this, so it must not stay in the global after the fixture is
    // gone.
    readProcessCounters = [] { return processCounters{}; };
  }
};

std::string frameLine(logCapture& log) {
  std::lock_guard l(log.mu);
  // Searching backwards finds the latest frame when a test has ticked more than once; no match
  // gives an empty string.
  for (auto it = log.lines.rbegin(); it != log.lines.rend(); ++it) {
    if (it->rfind("qelo: frame ", 0) == 0) return *it;
  }
  return "";
}

TEST(FrameStats, ASlowFrameIsLoggedWithItsStages) {
  struct row {
    const char* name;
    int passes;
    std::string line;
  };
  for (const row& r : {
           row{"one pass", 1,
               "qelo: frame 1 took 3.0 ms: build 3.0, layout 0.0, paint 0.0, present 0.0 (drawn in memory), "
               "other 0.0; meanwhile the process made about 12 allocations, 2.0 KB, 0 text layouts; no GC"},
           row{"three passes", 3,
               "qelo: frame 1 took 9.0 ms: build 9.0 (3 passes), layout 0.0, paint 0.0, present 0.0 (drawn in "
               "memory), other 0.0; meanwhile the process made about 12 allocations, 2.0 KB, 0 text layouts; no GC"},
       }) {
    logCapture log;
    timedWindow t;
    t.passes = r.passes;
    t.w.tick();
    EXPECT_EQ(frameLine(log), r.line) << r.name;
  }
}

TEST(FrameStats, APaintOnlyFrameAndAnEmptySceneSayWhatHappened) {
  logCapture log;
  timedWindow t;
  t.w.tick();
  engine* e = t.w.rt();
  e->redraw = true;
  t.w.tick();  // painted again: nothing is built
  EXPECT_EQ(frameLine(log),
            "qelo: frame 1 took 0.0 ms: build 0.0 (painted again), layout 0.0, paint 0.0, present 0.0 (drawn in "
            "memory), other 0.0; meanwhile the process made about 12 allocations, 2.0 KB, 0 text layouts; no GC");

  t.w.surf->w = 0;
  t.w.conn->Changed();
  t.w.tick();
  EXPECT_NE(frameLine(log).find("present 0.0 (not shown)"), std::string::npos) << frameLine(log);
}

TEST(FrameStats, AFrameUnderTheThresholdIsNotLogged) {
  logCapture log;
  timedWindow t;
  // The build takes exactly 3 ms, so a threshold one nanosecond higher is the smallest that
  // silences the frame.
  t.w.rt()->stats->threshold = 3 * base::Millisecond + base::Nanosecond;
  t.w.tick();
  EXPECT_EQ(frameLine(log), "");
  t.w.rt()->stats->threshold = 3 * base::Millisecond;
  t.w.conn->Changed();
  t.w.tick();
  EXPECT_NE(frameLine(log), "") << "a frame of exactly the threshold is logged";
}

TEST(FrameStats, CollectionWorkIsReported) {
  logCapture log;
  timedWindow t;
  double reading = 0;
  // Replaces the source the fixture installed. Two successive readings differ by 2 cycles and
  // 0.0015 s, which prints as 1.5 ms.
  readProcessCounters = [&] {
    reading += 1;
    return processCounters{0, 0, 0, reading * 2, reading * 0.0015};
  };
  t.w.tick();
  std::string line = frameLine(log);
  EXPECT_NE(line.find("; GC: 2 cycles ended, 1.5 ms of assists"), std::string::npos) << line;
}

}  // namespace
}  // namespace ui

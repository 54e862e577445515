// Helpers for the label-printer tests. The host table and the identity cache
// live as long as the process, so each test takes printer names and fake
// printer addresses that no earlier test in the process has used.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>

#include "base/format.h"
#include "pkg/agentcore/timings.h"
#include "testsupport/fake_label_printer.h"

namespace agentcore::zpltest {

// name + "_" + a number unique in the process.
inline std::string freshName(const std::string& name) {
  static std::atomic<int> next{1};
  return base::Sprintf("%s_%d", name, next++);
}

// A loopback address of its own for each fake printer: a host text no
// earlier test has had an identity cached for.
inline std::string freshLoopback() {
  static std::atomic<int> next{0};
  int n = next++;
  return base::Sprintf("127.0.%d.%d", 100 + n / 250, 1 + n % 250);
}

// Label-printer time limits short enough for tests of silent printers.
class ShortLabelTimings : public testing::Test {
 protected:
  void SetUp() override {
    Timings t;
    t.zebraProbeTimeout = 200 * base::Millisecond;
    t.zebraConnectTimeout = 500 * base::Millisecond;
    t.zebraExchangeDeadline = 300 * base::Millisecond;
    shrink_.emplace(t);
  }
  void TearDown() override { shrink_.reset(); }

  // Starts a fake printer on a fresh loopback address.
  static base::Error start(testsupport::FakeLabelPrinter& printer) { return printer.Start(freshLoopback()); }

  // The short limits with the usual exchange deadline, for a printer that
  // answers one byte at a time: its pauses between bytes take up much of the
  // short deadline alone, and on a busy machine all of it.
  static Timings unhurriedExchanges() {
    Timings t = timings();
    t.zebraExchangeDeadline = Timings{}.zebraExchangeDeadline;
    return t;
  }

 private:
  std::optional<ScopedTimings> shrink_;
};

}  // namespace agentcore::zpltest

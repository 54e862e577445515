// qelo_darwin_test sets no backend factory: the framework makes its default,
// the macOS backend, which runs over the stand-in in strict mode.
#include <gtest/gtest.h>

#include "qelo/harness_test.h"
#include "testsupport/app_handler.h"
#include "testsupport/death_tests.h"
#include "standin/control/world.h"

namespace qelo {
namespace {

// What the loop tests need of a handler when no application runs.
class queueHandler final : public testsupport::NullAppHandler {
 public:
  void Dispatch() override { mainQueue().drain(); }
};

const bool strict = [] {
  standin::world::Reset(15);
  return testsupport::UseThreadsafeDeathTests();
}();

}  // namespace

testsupport::SystemDriver& driver() {
  static auto* d = testsupport::NewStandinSystemDriver().release();
  return *d;
}

void startLoop() {
  static const bool started = [] {
    return !backend()->Init(std::make_shared<queueHandler>(), platform::AppOptions{});
  }();
  (void)started;
}

}  // namespace qelo

namespace qelo {
namespace {

TEST(DefaultBackend, IsTheMacOSBackend) { EXPECT_EQ(backend()->Name(), "darwin/wkwebview"); }

}  // namespace
}  // namespace qelo

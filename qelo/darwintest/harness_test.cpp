// qelo_darwin_test sets no backend factory: the framework makes its default,
// the macOS backend, which runs over the stand-in in strict mode.
#include <gtest/gtest.h>

#include "qelo/harness_test.h"
#include "standin/control/world.h"

namespace qelo {
namespace {

// What the loop tests need of a handler when no application runs.
class queueHandler final : public platform::AppHandler {
 public:
  void Activated(bool) override {}
  void DidBecomeActive() override {}
  void DidResignActive() override {}
  void Dispatch() override { mainQueue().drain(); }
  void DisplaysChanged() override {}
  void HotkeyPressed(int) override {}
  void MenuItemClicked(int) override {}
  void NotificationClicked(const std::string&) override {}
  void OpenFiles(const std::vector<std::string>&) override {}
  void OpenURLs(const std::vector<std::string>&) override {}
  void PowerEvent(const std::string&) override {}
  bool QuitRequested() override { return true; }
  void Ready() override {}
  void Terminating() override {}
  void ThemeChanged() override {}
};

const bool strict = [] {
  standin::world::Reset(15);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  return true;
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

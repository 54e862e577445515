// Fixtures of the window tests: a small native content that stands in for the
// widget toolkit, an in-process fixture that makes windows on the test's own
// (main) thread, and a runner of whole-application checks in a child process.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "base/time.h"
#include "qelo/harness_test.h"
#include "qelo/internal/surface/conn.h"
#include "qelo/window.h"
#include "qelo/window_internal.h"

namespace qelo::wintest {

// Records what the window asks of it and consumes the events its filter takes;
// after its first frame it hands Ready to Post, as the toolkit does.
class testContent : public Content {
 public:
  std::shared_ptr<surface::Conn> conn;
  std::vector<platform::SurfaceEvent> events;  // copies, without their drag part
  std::function<bool(const platform::SurfaceEvent&)> consume;  // none consumes nothing
  bool fillChanged = true;  // leaving Changed empty makes the window ask for frames itself
  std::tuple<int, int, std::vector<uint8_t>> capture{1, 1, {0, 0, 0, 0}};  // Capture's answer
  int changed = 0;
  int themeChanges = 0;
  int titleBarChanges = 0;
  int detached = 0;

  void AttachContent(std::shared_ptr<surface::Conn> c) override;
  // The kinds of the events seen, space-separated.
  std::string kinds() const;

 private:
  bool drawn_ = false;
};

// Turns the fake loop on the main thread until done() holds, for at most
// limit; done()'s last answer.
bool stepUntil(const std::function<bool()>& done, base::Duration limit = 10 * base::Second);

// Windows made on the test's thread, which is the process's main thread; the
// application itself never runs. Whatever the test leaves open is destroyed.
class WindowTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // newWindow as NewWindow does it once the application is ready.
  std::shared_ptr<Window> make(WindowOptions options = {});
  // A window showing a new testContent.
  std::pair<std::shared_ptr<Window>, std::shared_ptr<testContent>> makeWithContent(WindowOptions options = {});
  // The fake native window of a window made here (also once it has closed).
  std::shared_ptr<testsupport::FakeWindow> fakeOf(const std::shared_ptr<Window>& w);
  // Runs the main-thread queue and the fake loop's pending turns.
  void drain();
  bool pumpUntil(const std::function<bool()>& done, base::Duration limit = 10 * base::Second) {
    return stepUntil(done, limit);
  }

  // How often the application's last-window handling ran since SetUp.
  int allClosed = 0;

 private:
  Remover guard_;
  std::map<Window*, std::shared_ptr<testsupport::FakeWindow>> fakes_;
};

// Runs body as ready work of the application in a child process, then ends
// the native loop and runs after (when given) once Run has returned; the child
// ends with status 1 after printing every failed check to standard error, else
// with 0. Use it in a test whose suite name ends in DeathTest:
//
//   EXPECT_EXIT(runInApp([] { EXPECT_EQ(...); }), testing::ExitedWithCode(0), "");
[[noreturn]] void runInApp(const std::function<void()>& body, const std::function<void()>& after = nullptr);

}  // namespace qelo::wintest

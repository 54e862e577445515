/*
 * Drives windows against a fake backend inside the test process and records what each window tells
 * its content. WindowTest builds windows directly, remembers the fake native window of each, and
 * leaves it to the test to turn the loop through drain or stepUntil. runInApp instead runs the
 * application's own loop and then ends the process, so nothing after it in a test executes.
 */
#include "qelo/window_harness_test.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "base/strings.h"
#include "qelo/app.h"
#include "qelo/app_internal.h"
#include "qelo/color.h"
#include "qelo/loop.h"

namespace qelo::wintest {

void testContent::AttachContent(std::shared_ptr<surface::Conn> c) {
  conn = c;
  c->Event = [this](const platform::SurfaceEvent& ev) {
    platform::SurfaceEvent copy = ev;
    // The stored copy outlives this call, so it must not keep the drag pointer; the filter below
    // still gets the event with it.
    copy.Drag = nullptr;
    events.push_back(copy);
    if (ev.Kind == platform::EventFrame && !drawn_) {
      drawn_ = true;
      conn->Post(conn->Ready);
    }
    return consume && consume(ev);
  };
  // Read only here, so changing fillChanged after attachment has no effect.
  if (fillChanged) c->Changed = [this] { changed++; };
  c->ThemeChanged = [this] { themeChanges++; };
  c->TitleBarChanged = [this] { titleBarChanges++; };
  c->Capture = [this] { return capture; };
  c->Detach = [this] { detached++; };
  // Requested last, so that every callback is in place before a frame can arrive.
  c->Surface->RequestFrame();
}

std::string testContent::kinds() const {
  std::vector<std::string> out;
  for (const auto& ev : events) out.push_back(std::to_string(ev.Kind));
  return base::Join(out, " ");
}

void WindowTest::SetUp() {
  // A last window that closes here must not quit the application of every later test.
  guard_ = App.OnWindowAllClosed([this] { allClosed++; });
  fake()->SetClosedLater(false);
}

void WindowTest::TearDown() {
  for (const auto& w : Windows()) w->Destroy();
  drain();
  // Removed only after the drain, because the closes above may still report that the last window
  // is gone.
  guard_();
  fake()->SetClosedLater(false);
  fake()->SetSystemDark(false);
  fake()->SetDisplays(testsupport::FakeBackendOptions{}.displays);
}

std::shared_ptr<Window> WindowTest::make(WindowOptions options) {
  auto bg = backgroundOption(options.BackgroundColor);
  if (!bg.ok()) ADD_FAILURE() << bg.error().Text();
  auto w = newWindow(options, bg.ok() ? *bg : nullptr, 0, nullptr);
  // The fake lists its windows in creation order, so this must directly follow newWindow. Holding
  // the pointer here lets fakeOf answer after the window has closed.
  fakes_[w.get()] = fake()->Windows().back();
  return w;
}

std::pair<std::shared_ptr<Window>, std::shared_ptr<testContent>> WindowTest::makeWithContent(WindowOptions options) {
  auto content = std::make_shared<testContent>();
  options.Content = content;
  return {make(std::move(options)), content};
}

std::shared_ptr<testsupport::FakeWindow> WindowTest::fakeOf(const std::shared_ptr<Window>& w) {
  auto it = fakes_.find(w.get());
  return it == fakes_.end() ? nullptr : it->second;
}

void WindowTest::drain() {
  mainQueue().drain();
  // The bound keeps a loop that never becomes idle from hanging the test; the second queue drain
  // picks up work that these steps posted.
  for (int i = 0; i < 100 && !fake()->Idle(); i++) fake()->Step();
  mainQueue().drain();
}

bool stepUntil(const std::function<bool()>& done, base::Duration limit) {
  auto deadline = std::chrono::steady_clock::now() + limit.chrono();
  // The condition is tested before the deadline, so one that already holds succeeds without a
  // step, even with a zero limit.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    fake()->Step();
  }
  return true;
}

void runInApp(const std::function<void()>& body, const std::function<void()>& after) {
  App.WhenReady([body] {
    body();
    fake()->Quit();
  });
  base::Error err = App.Run();
  if (err) ADD_FAILURE() << "App.Run: " << err.Text();
  if (after) after();
  // Read after the after callback, so its failed checks count as well.
  const testing::TestResult* result = testing::UnitTest::GetInstance()->current_test_info()->result();
  for (int i = 0; i < result->total_part_count(); i++) {
    const testing::TestPartResult& part = result->GetTestPartResult(i);
    if (part.failed()) std::fprintf(stderr, "%s:%d: %s\n", part.file_name(), part.line_number(), part.message());
  }
  std::fflush(stderr);
  // _Exit runs no destructors or exit handlers and need not flush streams, hence the flush before
  // it.
  std::_Exit(result->Failed() ? 1 : 0);
}

}  // namespace qelo::wintest

#include "qelo/internal/darwin/harness_test.h"

#include <gtest/gtest.h>

#include "base/chan.h"
#include "base/task.h"
#include "standin/control/app.h"
#include "standin/control/clock.h"
#include "standin/control/world.h"
#include "testsupport/death_tests.h"

namespace darwin {

// The hook is copied under the lock and run outside it, since a hook that calls note or onDispatch
// would otherwise deadlock on mu_.
void Recorder::Dispatch() {
  note("Dispatch");
  std::function<void()> fn;
  {
    std::lock_guard lock(mu_);
    fn = onDispatch_;
  }
  if (fn) fn();
}

bool Recorder::QuitRequested() {
  bool yes;
  {
    // Scoped, because note takes the same lock.
    std::lock_guard lock(mu_);
    yes = quitAnswer_;
  }
  note("QuitRequested");
  return yes;
}

void Recorder::note(const std::string& what) {
  std::lock_guard lock(mu_);
  calls_.push_back(what);
}

std::string Recorder::take() {
  std::lock_guard lock(mu_);
  std::string out;
  for (const auto& c : calls_) out += (out.empty() ? "" : " ") + c;
  calls_.clear();
  return out;
}

void Recorder::answerQuit(bool yes) {
  std::lock_guard lock(mu_);
  quitAnswer_ = yes;
}

void Recorder::onDispatch(std::function<void()> fn) {
  std::lock_guard lock(mu_);
  onDispatch_ = std::move(fn);
}

std::string Recorder::joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& s : items) out += (out.empty() ? "" : ",") + s;
  return out;
}

namespace {
std::shared_ptr<Recorder> theRecorder() {
  // Never freed, so the recorder outlives static destruction at exit.
  static auto* r = new std::shared_ptr<Recorder>(std::make_shared<Recorder>());
  return *r;
}
}  // namespace

Recorder& recorder() { return *theRecorder(); }

Backend& backend() {
  static Backend* b = [] {
    standin::world::Reset(15);
    load();
    auto* fresh = new Backend;
    fresh->Init(theRecorder(), platform::AppOptions{"Test", ""});
    // Launched, as every test meets the application: the delegate has heard
    // the launch and installed its quit handler.
    standin::app::Perform([fresh] { fresh->Quit(); });
    // Returns once the Quit queued above has run; tests then drive the loop through Step.
    fresh->Run();
    return fresh;
  }();
  return *b;
}

void asTask(const std::function<void()>& fn) {
  base::Signal done;
  // Both are captured by copy, so the task can outlast the 30-second wait.
  base::Go([fn, done] {
    fn();
    done.Notify();
  });
  done.WaitFor(30 * base::Second);
}

bool stepUntil(const std::function<bool()>& done, int n) {
  for (int i = 0; i < n; i++) {
    if (done()) return true;
    backend().Step();
  }
  // Checks once more, as the last step may have met the condition.
  return done();
}

void QuietBackend::SetUp() {
  backend();
  standin::world::Reset(15);
  standin::clock::SetMode(standin::clock::Mode::Manual);
  recorder().answerQuit(true);
  recorder().onDispatch(nullptr);
  // Settles after the hook is cleared, so leftover work cannot reach an earlier test's hook; take
  // then drops whatever it recorded.
  settle();
  recorder().take();
  standin::world::ClearTrace();
  pool_ = rt.poolPush();
}

void QuietBackend::TearDown() {
  if (bundle_) standin::app::SetMainBundle(*bundle_, {});
  rt.poolPop(pool_);
  recorder().onDispatch(nullptr);
  standin::clock::SetMode(standin::clock::Mode::Realtime);
}

void QuietBackend::useBundle(const std::string& path, const std::map<std::string, std::string>& info) {
  // Only the first call saves the path, so a second useBundle in one test does not overwrite the
  // original.
  if (!bundle_) bundle_ = fromNSString(sendID(sendID(class_("NSBundle"), "mainBundle"), "bundlePath"));
  standin::app::SetMainBundle(path, info);
}

void QuietBackend::settle() { stepUntil([] { return standin::app::Idle(); }); }

namespace {
// Initialised before main runs the tests; the constant exists only to make this call.
const bool threadsafeDeathTests = testsupport::UseThreadsafeDeathTests();
}  // namespace

}  // namespace darwin

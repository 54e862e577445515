// The backend that the framework's tests run on, one per process, and the
// system around it. qelo_test runs on the fake backend (harness_test.cpp);
// qelo_darwin_test sets no factory and runs on the default macOS backend
// over the stand-in (darwintest/harness_test.cpp). Tests built into both
// reach the system only through driver().
#pragma once

#include <memory>

#include "qelo/backend.h"
#include "qelo/loop.h"
#include "testsupport/fake_backend.h"
#include "testsupport/system_driver.h"

namespace qelo {

// The fake backend; qelo_test only.
std::shared_ptr<testsupport::FakeBackend> fake();

testsupport::SystemDriver& driver();

// Makes the main-thread loop usable by tests that do not run the
// application: the macOS backend steps only once initialised.
void startLoop();

// Steps the loop until done() holds; false after a bounded number of steps.
template <class F>
bool stepUntil(F done, int maxSteps = 40) {
  for (int i = 0; i < maxSteps; i++) {
    if (done()) return true;
    backend()->Step();
  }
  return done();
}

// Empties the queue and lets the loop handle what is pending, so that a test
// starts from a quiet loop.
inline void settle() {
  startLoop();
  mainQueue().drain();
  for (int i = 0; i < 100 && !driver().Idle(); i++) {
    backend()->Wake();  // the step returns once the pending work is done
    backend()->Step();
  }
}

}  // namespace qelo

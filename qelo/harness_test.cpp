#include "qelo/harness_test.h"

#include <gtest/gtest.h>

#include "qelo/backend.h"
#include "testsupport/death_tests.h"

namespace qelo {

std::shared_ptr<testsupport::FakeBackend> fake() {
  static auto* b = new std::shared_ptr<testsupport::FakeBackend>(std::make_shared<testsupport::FakeBackend>());
  return *b;
}

testsupport::SystemDriver& driver() {
  static auto* d = testsupport::NewFakeSystemDriver(fake()).release();
  return *d;
}

// The fake steps without being initialised.
void startLoop() {}

namespace {
// Child processes of lifecycle tests start afresh, with their own backend and application.
const bool installed = [] {
  SetBackendFactory([] { return fake(); });
  return testsupport::UseThreadsafeDeathTests();
}();
}  // namespace

}  // namespace qelo

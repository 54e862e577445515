// The framework on the fake backend, for benches that drive windows without
// a platform. Made once per process and kept for its life.
#pragma once

#include <memory>

#include "qelo/app.h"
#include "qelo/backend.h"
#include "testsupport/fake_backend.h"

namespace bench {

inline std::shared_ptr<testsupport::FakeBackend> fakeBackend() {
  static auto* b = new std::shared_ptr<testsupport::FakeBackend>([] {
    auto f = std::make_shared<testsupport::FakeBackend>();
    qelo::SetBackendFactory([f] { return f; });
    // The application never runs here: closing the last window must not ask it to quit.
    qelo::App.OnWindowAllClosed([] {});
    return f;
  }());
  return *b;
}

}  // namespace bench

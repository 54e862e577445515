// The process's one platform backend.
//
// The framework creates the backend on first use and keeps it for the life of
// the process: the macOS backend, unless another was chosen before anything
// used the framework (tests install an in-process backend this way):
//
//   qelo::SetBackendFactory([] { return std::make_shared<testsupport::FakeBackend>(); });
#pragma once

#include <functional>
#include <memory>

#include "qelo/internal/platform/backend.h"

namespace qelo {

using BackendFactory = std::function<std::shared_ptr<platform::Backend>()>;

// Chooses how newBackend makes the backend; has no effect once it exists.
void SetBackendFactory(BackendFactory factory);

// The one backend, created through newBackend on first use, once even under
// concurrent first use. It lives until the process ends.
platform::Backend* backend();

// Makes the backend: the factory's, else the macOS backend (on Linux over the
// stand-in of the system frameworks).
std::shared_ptr<platform::Backend> newBackend();

}  // namespace qelo

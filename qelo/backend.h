// The process's one platform backend.
//
// The framework creates the backend on first use and keeps it for the life of
// the process. Which backend that is can be chosen once, before anything uses
// the framework (tests install an in-process backend this way):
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

// Makes the platform's backend; stops the program when none is available.
std::shared_ptr<platform::Backend> newBackend();

}  // namespace qelo

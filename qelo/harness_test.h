// The fake backend that every test of this binary runs on (one per process).
#pragma once

#include <memory>

#include "testsupport/fake_backend.h"

namespace qelo {
std::shared_ptr<testsupport::FakeBackend> fake();
}  // namespace qelo

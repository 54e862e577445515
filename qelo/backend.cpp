/*
 * Builds the process's single backend from a replaceable factory, falling back to the macOS one,
 * and caches it behind a function-local static.
 */
#include "qelo/backend.h"

#include <mutex>

#include "base/errors.h"
#include "qelo/internal/darwin/app.h"

namespace qelo {
namespace {

std::mutex factoryMu;
BackendFactory& factory() {
  static BackendFactory f;
  return f;
}

}  // namespace

void SetBackendFactory(BackendFactory f) {
  std::lock_guard lock(factoryMu);
  factory() = std::move(f);
}

std::shared_ptr<platform::Backend> newBackend() {
  // The factory is copied under the lock and called after it is released, so one that itself calls
  // SetBackendFactory does not deadlock.
  BackendFactory f;
  {
    std::lock_guard lock(factoryMu);
    f = factory();
  }
  if (!f) {
    darwin::load();
    return std::make_shared<darwin::Backend>();
  }
  auto b = f();
  if (!b) base::Panic("qelo: the platform backend could not be created");
  return b;
}

platform::Backend* backend() {
  // Never destroyed: other threads may still signal it while the process exits.
  static auto* const keep = new std::shared_ptr<platform::Backend>(newBackend());
  return keep->get();
}

}  // namespace qelo

// The window's background tasks run the service's calls through guarded:
// whatever a call throws becomes its error, so that the window shows it
// instead of the process ending.
#pragma once

#include <exception>

#include "base/errors.h"

namespace agentclient {

template <class F>
auto guarded(F&& fn) -> decltype(fn()) {
  try {
    return fn();
  } catch (const base::PanicError& p) {
    return base::NewError(p.message());
  } catch (const std::exception& e) {
    return base::NewError(e.what());
  } catch (...) {
    return base::NewError("unknown exception");
  }
}

}  // namespace agentclient

// Bounds of the waits in the tests of tasks, channels, contexts and timers: a
// wait that must succeed gives up only after kBound, one that must find
// nothing looks for kBrief.
#pragma once

#include "base/time.h"

namespace base::testwait {

inline constexpr Duration kBound = 10 * Second;
inline constexpr Duration kBrief = 20 * Millisecond;

}  // namespace base::testwait

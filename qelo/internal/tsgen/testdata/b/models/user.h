// A record named like the ones in the other fixture packages.
#pragma once

#include <string>

#include "qelo/internal/tsgen/types.h"

namespace fixture_b {
struct User {
  std::string Name;
};
QELO_RECORD(User, (Name, "name"));
}  // namespace fixture_b

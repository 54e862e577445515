// A record named like the ones in the other fixture packages.
#pragma once

#include <string>

#include "qelo/internal/tsgen/types.h"

namespace fixture_a {
struct User {
  std::string Name;
};
QELO_RECORD(User, (Name, "name"));
}  // namespace fixture_a

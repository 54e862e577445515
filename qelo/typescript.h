// The TypeScript declarations of what the application binds: a generation
// run (QELO_GENERATE) writes them for the page scripts to import.
#pragma once

#include <string>

#include "base/errors.h"

namespace qelo {

// Writes the declarations to path, only when they changed, creating its
// folder; with nothing bound it succeeds and leaves path alone.
base::Error WriteTypeScript(const std::string& path);
// The declarations module of the bound services and declared events.
std::string GenerateTypeScript();
// True when an event is declared or a service other than the framework's own is bound.
bool bindsAnything();

}  // namespace qelo

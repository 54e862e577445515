// Well-known folders by name, in the macOS layout under $HOME (private to the
// framework; applications ask qelo::App.Path).
#pragma once

#include <string>

#include "base/errors.h"
#include "qelo/app.h"

namespace qelo {

// The path of a name, whether Path must create it, or the rule's error.
struct defaultPathResult {
  std::string path;
  bool create = false;
  base::Error err;
};
defaultPathResult defaultPath(const PathName& name);

// The resources folder for an executable: Contents/Resources inside a bundle,
// cwd/resources when run from a build tree, else the executable's folder.
std::string resourcesDir(const std::string& exe, const std::string& cwd);

// The home folder joined with the name's standard subfolder.
std::string userDir(const std::string& home, const std::string& name);

// Folder names starting with this mark a build tree (a run straight from the toolchain).
inline constexpr const char* kBuildDirPrefix = "build";

}  // namespace qelo

// Process-wide values fixed when the program starts, before main runs: the
// production and development switches, the process arguments without the
// login-item marker, and the working directory and executable path at start.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors.h"

namespace qelo {

// The framework's exports of the contract's shared error values (the same values).
extern const base::Error& ErrClipboardChanged;
extern const base::Error& ErrClipboardNotPersisted;
extern const base::Error& ErrNotificationsDenied;

// The production build flag, fixed when the framework is built ("1" in a
// production build).
std::string_view productionBuildFlag();
// Tests: the flag that productionBuildFlag answers from now on; nullptr returns
// to the build's own. The text must outlive its use.
void setProductionBuildFlag(const char* flag);

// True unless the build is a production build or QELO_ENV is "production".
bool IsDev();

// The process arguments, the program path first, without the first
// "--qelo-opened-at-login" after it.
const std::vector<std::string>& Args();

// Whether the process was started with "--qelo-opened-at-login".
bool openedAtLogin();

// True for a development run: QELO_DEV was "1" in a build that is not a
// production build. QELO_DEV is gone from the environment from program start.
bool devRun();

// The working directory at start; empty when it could not be read.
const std::string& startupDir();

// The path by which the system started the process, made absolute against the
// working directory at start.
base::Result<std::string> startupExecutable();

// The first element equal to the login marker decides: after the program
// path it is removed and the flag is true; in the program path's own slot
// the list stays as it is and the flag is false.
std::pair<std::vector<std::string>, bool> takeLoginArg(std::vector<std::string> args);

// Reads QELO_DEV, removes it from the environment, and answers whether it marks
// a development run.
bool devMarker();
// The development test for a QELO_DEV value (nullptr when unset) and a build flag.
bool devMarkerFor(const char* qeloDev, std::string_view buildFlag);

// The absolute form of the start path: relative paths join the working
// directory ("./" dropped when the path is longer than 2 characters).
std::string absoluteStartPath(const std::string& path, const std::string& wd);

}  // namespace qelo

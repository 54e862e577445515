// Start at login through a per-user launch agent: a property list in
// "~/Library/LaunchAgents" that runs this executable with "--background" at
// load. The file alone is the setting; launchd reads it at the next login.
//
//   if (base::Error err = agentclient::setLaunchAtLoginEnabledDarwin(true)) ...
//   bool on = agentclient::launchAtLoginEnabledDarwin().value_or(false);
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/errors.h"

namespace agentclient {

// The application's bundle identifier: the launch agent's label and file name.
inline constexpr std::string_view appBundleIdentifier = "io.orvanta.agent";

// "~/Library/LaunchAgents/<bundle identifier>.plist".
base::Result<std::string> darwinLaunchAgentPath();

// On when the file exists and names the running executable (or, when that
// path is unknown, whenever the file exists). A missing file is off, not an error.
base::Result<bool> launchAtLoginEnabledDarwin();

// Writes the file (on) or removes it (off).
base::Error setLaunchAtLoginEnabledDarwin(bool enabled);

// The property list's text for an executable path.
std::string darwinLaunchAgentPlist(const std::string& executablePath);

// The running executable's absolute path; "" when it cannot be told.
std::string currentExecutablePath();

// Text escaped for XML character data.
std::string xmlEscape(std::string_view text);

// Replaces where currentExecutablePath looks (tests); an empty function
// restores the platform's answer.
void setExecutablePathSource(std::function<std::string()> source);

}  // namespace agentclient

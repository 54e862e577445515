// Self-installation: a production build started from a bundle outside both
// Applications folders puts a verified copy of itself into "/Applications"
// or "~/Applications" (or finds one there already), starts that copy with
// "--orvanta-installed" and its own arguments, and tells start-up to end.
//
//   base::Result<bool> started = agentclient::installApplication();
//   if (!started.ok()) { /* "automatic installation: ..." and the error dialog */ }
//   else if (*started) return 0;  // the installed copy runs now
//
// Everything is done with the system's tools (PlistBuddy, codesign, ditto,
// open) run as child processes, and a move that never replaces a bundle.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "qelo/startup.h"

namespace agentclient {

// Passed to the copy that the installer starts.
inline constexpr std::string_view installedMarkerArg = "--orvanta-installed";
// The bundle's name inside a target folder.
inline constexpr std::string_view installedBundleName = "Orvanta.app";
// The marker is present, yet the copy still runs outside both folders.
inline constexpr std::string_view isolatedCopyMessage =
    "macOS still opened an isolated copy; open Orvanta from Applications in Finder";

// The tools and places installation uses. The defaults are the system's;
// tests point the tools at small scripts and the system folder elsewhere.
struct installEnvironment {
  std::string plistBuddy = "/usr/libexec/PlistBuddy";
  std::string codesign = "/usr/bin/codesign";
  std::string ditto = "/usr/bin/ditto";
  std::string open = "/usr/bin/open";
  // The first target; the second is always "Applications" in the home folder.
  std::string systemApplicationsDir = "/Applications";
  // The running executable's path; unset: the platform's answer.
  std::function<base::Result<std::string>()> executable;
  // The process arguments after the program name; unset: the framework's.
  std::function<std::vector<std::string>()> arguments;
  // The framework's production build flag ("1" in a production build).
  std::string productionBuildFlag = std::string(qelo::productionBuildFlag());
};

// The environment the operations below use, process-wide.
installEnvironment currentInstallEnvironment();
void setInstallEnvironment(installEnvironment env);

// True when the installed copy was started and the process must end now; an
// error when installation was needed and failed; false when nothing was to do.
base::Result<bool> installApplication();

// Whether path lies within folder (the folder itself included), symbolic
// links resolved where they can be.
bool pathWithin(const std::string& path, const std::string& folder);

// No error only for a real folder (not a symbolic link) whose "Info.plist"
// names this application and whose code signature holds.
base::Error verifyInstallBundle(const std::string& path);

// Copies a bundle with ditto.
base::Error copyInstallBundle(const std::string& source, const std::string& destination);

using bundleCopyFunc = std::function<base::Error(const std::string& source, const std::string& destination)>;
using bundleCheckFunc = std::function<base::Error(const std::string& path)>;

// Copies source into a staging folder beside destination, checks the copy,
// and moves it to destination unless something is there already. The staging
// folder is gone afterwards, whatever happened.
base::Error stageApplication(const std::string& source, const std::string& destination,
                             const bundleCopyFunc& copy, const bundleCheckFunc& check);

// Starts the installed bundle with the marker and this process's arguments;
// true once open has done so.
base::Result<bool> launchInstalledApplication(const std::string& path);

// rename(2) that fails with "file exists" instead of replacing destination.
base::Error renameNoReplace(const std::string& source, const std::string& destination);

}  // namespace agentclient

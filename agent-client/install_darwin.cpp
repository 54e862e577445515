/*
 * Copies an application bundle that runs from elsewhere into an Applications folder and opens the
 * installed copy. installApplication first decides whether there is anything to do, then verifies
 * its own bundle, prefers an installation that already exists, and only then stages a new copy. A
 * result of true means the installed copy was opened, false that this process should carry on as
 * it is. Tool paths and overrides come from one shared installEnvironment, which functions copy
 * out under a mutex, so no lock is held while a tool runs.
 */
#include "agent-client/install_darwin.h"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "agent-client/diagnostics.h"
#include "agent-client/launch_at_login.h"
#include "base/context.h"
#include "base/format.h"
#include "base/fs.h"
#include "base/process.h"
#include "base/strings.h"

namespace agentclient {

namespace {

constexpr mode_t kTargetDirMode = 0755;
constexpr std::string_view kStagingPattern = ".orvanta-install-*";

std::mutex& environmentMutex() {
  static std::mutex mu;
  return mu;
}

// Hands out a reference without locking; callers must hold environmentMutex for as long as they
// use it.
installEnvironment& environment() {
  static installEnvironment env;
  return env;
}

base::Result<std::string> runningExecutable(const installEnvironment& env) {
  if (env.executable) return env.executable();
  return base::fs::Executable();
}

std::vector<std::string> processArguments(const installEnvironment& env) {
  if (env.arguments) return env.arguments();
  const std::vector<std::string>& args = qelo::Args();
  // The first argument is the program itself and is left out below; stepping past it in an empty
  // list would be undefined.
  if (args.empty()) return {};
  return {args.begin() + 1, args.end()};
}

// Production mode as the framework decides it: a production build, or
// QELO_ENV equal to "production" exactly.
bool productionMode(const installEnvironment& env) {
  if (env.productionBuildFlag == "1") return true;
  const char* value = std::getenv("QELO_ENV");
  return value != nullptr && std::string_view(value) == "production";
}

bool hasInstalledMarker(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (base::EqualFold(base::TrimSpace(arg), installedMarkerArg)) return true;
  }
  return false;
}

// Tools run to completion; each call waits for its child. Output holds
// standard output and error together, or standard output alone when
// standard error is kept apart.
base::CommandOutput runTool(const std::string& tool, std::vector<std::string> args, bool stderrApart = false) {
  return base::RunCommand(base::Background(), {.Path = tool, .Args = std::move(args), .StderrApart = stderrApart});
}

std::string resolvedOrGiven(const std::string& path) {
  auto resolved = base::fs::EvalSymlinks(path);
  return resolved.ok() ? *resolved : path;
}

// The existing installation in a target folder, when there is one: started
// when it verifies, refused when it does not.
struct existingOutcome {
  bool found = false;
  base::Result<bool> result = false;
};

// Reports not found only when nothing has the bundle's name. Any other Lstat error, or a bundle
// that fails verification, counts as found and carries an error, so the caller stops instead of
// installing elsewhere.
existingOutcome useExistingInstallation(const std::string& folder) {
  std::string installed = base::fs::Join(folder, installedBundleName);
  auto info = base::fs::Lstat(installed);
  if (!info.ok()) {
    if (base::Is(info.error(), base::fs::ErrNotExist)) return {};
    return {true, info.error()};
  }
  if (base::Error err = verifyInstallBundle(installed)) {
    return {true, base::Errorf("existing installation: %w", err)};
  }
  return {true, launchInstalledApplication(installed)};
}

}  // namespace

installEnvironment currentInstallEnvironment() {
  std::lock_guard lock(environmentMutex());
  return environment();
}

void setInstallEnvironment(installEnvironment env) {
  std::lock_guard lock(environmentMutex());
  environment() = std::move(env);
}

base::Result<bool> installApplication() {
  installEnvironment env = currentInstallEnvironment();
  auto exe = runningExecutable(env);
  if (!exe.ok()) return exe.error();
  // Three steps up from the executable: "/tmp/A.app/Contents/MacOS/a" gives "/tmp/A.app". A
  // program outside a bundle fails the ".app" test next and is left alone.
  std::string bundle = base::fs::Dir(base::fs::Dir(base::fs::Dir(*exe)));
  if (!base::HasSuffix(base::fs::Base(bundle), ".app")) return false;
  if (!productionMode(env)) return false;
  auto home = base::fs::UserHomeDir();
  if (!home.ok()) return home.error();

  // The order is the preference: the system-wide folder comes first and the user's own is the
  // fallback.
  const std::vector<std::string> targets{env.systemApplicationsDir,
                                         base::fs::Join(*home, "Applications")};
  for (const std::string& folder : targets) {
    if (pathWithin(bundle, folder)) return false;
  }
  // launchInstalledApplication passes this marker on. A marked process that is still outside both
  // folders was already started by an install, so another round could repeat without end; the
  // error breaks the chain.
  if (hasInstalledMarker(processArguments(env))) {
    return base::NewError(std::string(isolatedCopyMessage));
  }
  if (base::Error err = verifyInstallBundle(bundle)) return err;

  // Both folders are searched before anything is copied, so an installation in the user's folder
  // wins over a new copy in the system one.
  for (const std::string& folder : targets) {
    existingOutcome existing = useExistingInstallation(folder);
    if (existing.found) return existing.result;
  }

  // A folder that can't be created or staged into only adds its error here, and the next one is
  // tried. Once a copy is in place, a failed launch is returned as it is, without trying another
  // folder.
  std::vector<std::string> failures;
  for (const std::string& folder : targets) {
    if (base::Error err = base::fs::MkdirAll(folder, kTargetDirMode)) {
      failures.push_back(err.Text());
      continue;
    }
    std::string destination = base::fs::Join(folder, installedBundleName);
    if (base::Error err = stageApplication(bundle, destination, copyInstallBundle, verifyInstallBundle)) {
      failures.push_back(err.Text());
      continue;
    }
    return launchInstalledApplication(destination);
  }
  return base::Errorf("cannot install Orvanta: %s", base::Join(failures, "; "));
}

bool pathWithin(const std::string& path, const std::string& folder) {
  // Links are resolved on both sides so that two spellings of one place compare equal. For the
  // folder "/Applications", "/Applications/A.app" gives "A.app" and is inside, while
  // "/Applications2/A.app" gives "../Applications2/A.app" and is not. The folder itself counts as
  // inside.
  auto rel = base::fs::Rel(resolvedOrGiven(folder), resolvedOrGiven(path));
  if (!rel.ok()) return false;
  return !(*rel == ".." || base::HasPrefix(*rel, "../"));
}

base::Error verifyInstallBundle(const std::string& path) {
  auto info = base::fs::Lstat(path);
  if (!info.ok()) return info.error();
  // Lstat does not follow links, so a link is refused even when it points to a valid bundle.
  if (!info->is_dir || info->is_symlink) return base::Errorf("not an application directory: %s", path);

  installEnvironment env = currentInstallEnvironment();
  std::string plist = base::fs::Join(path, "Contents", "Info.plist");
  // The identifier is what the tool prints on standard output; a warning it
  // prints on standard error is no part of it.
  base::CommandOutput identity =
      runTool(env.plistBuddy, {"-c", "Print :CFBundleIdentifier", plist}, /*stderrApart=*/true);
  // Trimming removes the line end that the tool prints after the identifier.
  if (identity.Err || base::TrimSpace(identity.Output) != appBundleIdentifier) {
    return base::Errorf("unexpected application identity: %s", path);
  }
  base::CommandOutput signature = runTool(env.codesign, {"--verify", "--deep", "--strict", path});
  if (signature.Err) return base::Errorf("application signature: %w: %s", signature.Err, signature.Output);
  return {};
}

base::Error copyInstallBundle(const std::string& source, const std::string& destination) {
  base::CommandOutput out = runTool(currentInstallEnvironment().ditto, {source, destination});
  if (out.Err) return base::Errorf("copy application: %w: %s", out.Err, out.Output);
  return {};
}

base::Error stageApplication(const std::string& source, const std::string& destination,
                             const bundleCopyFunc& copy, const bundleCheckFunc& check) {
  // Staging beside the destination keeps both on one file system, where a rename moves the whole
  // bundle in one step; across file systems it would fail.
  auto staging = base::fs::MkdirTemp(base::fs::Dir(destination), kStagingPattern);
  if (!staging.ok()) return staging.error();
  struct removeStaging {
    std::string path;
    // Runs on every return below. After a successful rename the bundle has left the staging
    // folder, so only the empty folder is removed.
    ~removeStaging() { (void)base::fs::RemoveAll(path); }
  } cleanup{*staging};

  std::string staged = base::fs::Join(*staging, installedBundleName);
  if (base::Error err = copy(source, staged)) return err;
  // Checks the copy and not the source, before it gets its final name, so a damaged copy never
  // appears at the destination.
  if (base::Error err = check(staged)) return err;
  return renameNoReplace(staged, destination);
}

base::Result<bool> launchInstalledApplication(const std::string& path) {
  installEnvironment env = currentInstallEnvironment();
  // "-n" asks for a new instance even if the application is already running, and everything after
  // "--args" goes to it: the marker first, then this process's own arguments.
  std::vector<std::string> args{"-n", "-a", path, "--args", std::string(installedMarkerArg)};
  for (std::string& arg : processArguments(env)) args.push_back(std::move(arg));
  base::CommandOutput out = runTool(env.open, std::move(args));
  if (out.Err) return base::Errorf("open installed application: %w: %s", out.Err, out.Output);
  appendDiagnosticLog("info", "opened installed application: " + path);
  return true;
}

base::Error renameNoReplace(const std::string& source, const std::string& destination) {
  // RENAME_NOREPLACE makes the call fail when the destination exists, so an installation that
  // appeared since the earlier search is not overwritten.
  if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) != 0) {
    return base::MakeError<base::fs::LinkError>("rename", source, destination, base::fs::ErrnoError(errno));
  }
  return {};
}

}  // namespace agentclient

/*
 * Turns folder names into paths and passes power events to their listener lists. Application::Path
 * first looks in the overrides that SetPath stores under mu; without one, defaultPath applies the
 * macOS layout and yields a path with a create flag, or an error. Making the folder is left to
 * Path, so defaultPath itself creates nothing.
 */
#include "qelo/paths.h"

#include <cstdlib>

#include "base/format.h"
#include "base/fs.h"
#include "qelo/power.h"
#include "qelo/startup.h"

namespace qelo {

PowerModule Power;

void PowerModule::event(const std::string& kind) {
  if (kind == "suspend") {
    fire(onSuspend);
  } else if (kind == "resume") {
    fire(onResume);
  } else if (kind == "lock-screen") {
    fire(onLockScreen);
  } else if (kind == "unlock-screen") {
    fire(onUnlockScreen);
  }
}

namespace {

// Without HOME this yields an empty string, not an error, so folders built on it become relative:
// logs then lies in Library/Logs under the working folder.
std::string homeDir() {
  const char* home = std::getenv("HOME");
  return home ? home : "";
}

}  // namespace

std::string userDir(const std::string& home, const std::string& name) {
  static const std::pair<const char*, const char*> folders[] = {
      {"desktop", "Desktop"}, {"documents", "Documents"}, {"downloads", "Downloads"},
      {"music", "Music"},     {"pictures", "Pictures"},   {"videos", "Movies"},
  };
  for (const auto& [n, folder] : folders) {
    if (name == n) return base::fs::Join(home, folder);
  }
  return base::fs::Join(home, name);
}

std::string resourcesDir(const std::string& exe, const std::string& cwdPath) {
  // An executable whose links cannot be resolved, such as a missing file, is taken as given.
  std::string resolved = base::fs::EvalSymlinks(exe).value_or(exe);
  std::string start = base::fs::Dir(resolved);
  if (base::fs::Base(start) == "MacOS" && base::fs::Base(base::fs::Dir(start)) == "Contents") {
    return base::fs::Join(base::fs::Dir(start), "Resources");
  }
  std::string d = start;
  // Tests the start folder and two above it: from /w/build-x/qelo/bin the names bin, qelo and
  // build-x are tried. An executable one level deeper would not count as built.
  for (int i = 0; i < 3; i++) {
    if (base::fs::Base(d).rfind(kBuildDirPrefix, 0) == 0) return base::fs::Join(cwdPath, "resources");
    d = base::fs::Dir(d);
  }
  return start;
}

defaultPathResult defaultPath(const PathName& name) {
  auto found = [](std::string path, bool create = false) { return defaultPathResult{std::move(path), create, {}}; };
  auto failed = [](base::Error err) { return defaultPathResult{"", false, std::move(err)}; };
  std::string home = homeDir();
  if (name == "home") return found(home);
  if (name == "appData" || name == "userData") {
    auto config = base::fs::UserConfigDir();
    if (!config.ok()) return failed(config.error());
    if (name == "appData") return found(*config);
    return found(base::fs::Join(*config, App.Name()), true);
  }
  if (name == "cache") {
    auto cache = base::fs::UserCacheDir();
    if (!cache.ok()) return failed(cache.error());
    return found(base::fs::Join(*cache, App.Name()), true);
  }
  if (name == "logs") return found(base::fs::Join(home, "Library", "Logs", App.Name()), true);
  if (name == "temp") return found(base::fs::TempDir());
  if (name == "exe" || name == "resources") {
    auto exe = startupExecutable();
    if (!exe.ok()) return failed(exe.error());
    if (name == "exe") return found(*exe);
    auto wd = base::fs::Getwd();
    if (!wd.ok()) return failed(wd.error());
    return found(resourcesDir(*exe, *wd));
  }
  if (name == "desktop" || name == "documents" || name == "downloads" || name == "music" ||
      name == "pictures" || name == "videos") {
    return found(userDir(home, name));
  }
  return failed(base::Errorf("qelo: unknown path %q", name));
}

base::Result<std::string> Application::Path(const PathName& name) {
  {
    // The lock covers just the lookup; defaultPath and MkdirAll run without it. An override is
    // returned as stored, and its folder is not created.
    std::lock_guard lock(mu);
    if (auto it = paths.find(name); it != paths.end()) return it->second;
  }
  defaultPathResult r = defaultPath(name);
  if (r.err) return r.err;
  if (r.create) {
    if (base::Error err = base::fs::MkdirAll(r.path, 0755)) return err;
  }
  return r.path;
}

void Application::SetPath(const PathName& name, std::string path) {
  std::lock_guard lock(mu);
  // The name is not checked, so an override can also give a path to a name that defaultPath
  // rejects.
  paths[name] = std::move(path);
}

}  // namespace qelo

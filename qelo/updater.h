// The framework's self-updater: finds out whether a newer signed build of the
// application is published on its update feed, and installs it in place of
// the running application bundle.
//
// The feed address and the Ed25519 public key are fixed when the framework is
// built (the CMake settings QELO_UPDATE_FEED and QELO_UPDATE_PUBLIC_KEY; empty
// means no updates). Checks and installs block, so run them off the main thread:
//
//   base::Result<std::optional<qelo::Update>> found = qelo::Updater.Check(ctx);
//   if (!found.ok()) return found.error();         // "qelo: checking for updates: ..."
//   if (!*found) return {};                        // up to date
//   if (auto err = (*found)->Install(ctx, onProgress)) return err;
//   qelo::App.Relaunch();                          // starts the new version after quitting
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/errors.h"
#include "base/time.h"
#include "qelo/internal/update/update.h"

namespace qelo {

// Told the bytes downloaded so far and the expected total, from the thread
// that downloads.
using ProgressFunc = std::function<void(int64_t received, int64_t total)>;

// An available update, as the check found it.
class Update {
 public:
  std::string Version;
  std::string Notes;
  base::Time Date;  // the zero time when the manifest has none that reads

  // Downloads the update (a delta from the running version when the manifest
  // offers one, else the whole archive), checks its size and signature, and
  // puts the new bundle in place of the running one. No error means the new
  // version is installed; the running process is not touched, so relaunch.
  base::Error Install(const base::Context& ctx, const ProgressFunc& progress) const;

 private:
  friend base::Result<std::optional<Update>> checkUpdate(const base::Context&, const std::string&,
                                                         const std::string&, const std::string&);
  update::Manifest manifest;
  std::string key;      // the public key the check ran with
  std::string current;  // the running version at the time of the check
};

// The updater service; the process has one, Updater.
class UpdaterModule {
 public:
  // Whether self-update can work here: a feed and key were built in, the
  // process runs in production mode from an application bundle, and a folder
  // can be created beside that bundle. Asked afresh on every call.
  bool Enabled() const;
  // The update the feed offers when it is newer than the running version;
  // none when the application is up to date.
  base::Result<std::optional<Update>> Check(const base::Context& ctx) const;
};

extern UpdaterModule Updater;

}  // namespace qelo

// The release manifest check: where the framework's signed updater cannot
// serve this installation, the agent still tells whether a newer version is
// published. It fetches "manifest.json", compares versions by their runs of
// digits, and picks the package for this system; nothing is downloaded.
//
//   base::Result<agentclient::UpdateCheckResult> r = agentclient::checkForUpdatesForPlatform(
//       ctx, "0.1.58", agentclient::agentUpdateManifestURL(), nullptr, "darwin", "amd64");
//   if (r.ok() && r->UpdateAvailable) offerDownload(r->DownloadURL);  // "" when none
//
// A download address is offered only when it is HTTPS.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/errors.h"
#include "base/http_client.h"
#include "base/json.h"

namespace agentclient {

// One published package of the release manifest.
struct updateManifestFile {
  std::string Name;
  std::string URL;
  std::string SHA256;  // read, not used
  int64_t Size = 0;    // read, not used

  friend bool operator==(const updateManifestFile&, const updateManifestFile&) = default;
};
BASE_JSON_FIELDS(updateManifestFile, (Name, "name"), (URL, "url"), (SHA256, "sha256"), (Size, "size"))

// The release manifest "manifest.json".
struct updateManifest {
  std::string Version;
  std::string PublishedAt;
  std::vector<updateManifestFile> Files;
};
BASE_JSON_FIELDS(updateManifest, (Version, "version"), (PublishedAt, "published_at"), (Files, "files"))

// The outcome of an update check as the interface receives it, from the
// release manifest or from the framework's updater.
struct UpdateCheckResult {
  bool CanSelfUpdate = false;
  std::string Notes;
  std::string CurrentVersion;
  std::string LatestVersion;
  bool UpdateAvailable = false;
  std::string PublishedAt;
  std::string DownloadURL;
  std::string ManifestURL;
  std::string FileName;
  std::string Message;

  friend bool operator==(const UpdateCheckResult&, const UpdateCheckResult&) = default;
};
BASE_JSON_FIELDS(UpdateCheckResult, (CanSelfUpdate, "can_self_update"), (Notes, "notes"),
                 (CurrentVersion, "current_version"), (LatestVersion, "latest_version"),
                 (UpdateAvailable, "update_available"), (PublishedAt, "published_at"),
                 (DownloadURL, "download_url"), (ManifestURL, "manifest_url"), (FileName, "file_name"),
                 (Message, "message"))

// Fetches the manifest and compares it with currentVersion; client nullptr
// means the agent's client (agentcore::agentHTTPClient, through the
// environment's proxy). The context bounds the whole exchange.
base::Result<UpdateCheckResult> checkForUpdatesForPlatform(const base::Context& ctx,
                                                           std::string_view currentVersion,
                                                           std::string_view manifestURL,
                                                           const base::http::Client* client,
                                                           std::string_view goos, std::string_view goarch);

// ORVANTA_AGENT_UPDATE_MANIFEST_URL as it is, else "manifest.json" under
// ORVANTA_AGENT_CDN_RELEASE_BASE_URL, ORVANTA_AGENT_RELEASE_BASE_URL or the
// built-in release location.
std::string agentUpdateManifestURL();

// The package for this system, the preferred candidate first; an empty record
// when none matches.
updateManifestFile chooseDesktopUpdateFile(const std::vector<updateManifestFile>& files,
                                           std::string_view goos, std::string_view goarch);

// Package names for a system, the preferred one first.
std::vector<std::string> desktopPackageCandidates(std::string_view goos, std::string_view goarch);

// The file's absolute address, or its name beside the manifest; "" when
// neither gives one.
std::string resolveManifestFileURL(std::string_view manifestURL, const updateManifestFile& file);

// Whether a download address may be offered and opened: HTTPS with a host.
bool isHTTPSDownloadURL(std::string_view address);

// A version as its runs of digits ("agent-v1.2.3-beta4" gives 1, 2, 3, 4);
// none for "", "dev", text without digits or a run too large.
std::optional<std::vector<int64_t>> parseVersionParts(std::string_view version);

// -1, 0 or 1 as a is older than, equal to or newer than b, missing parts
// counting as 0; none when either is not a version.
std::optional<int> compareVersions(std::string_view a, std::string_view b);

}  // namespace agentclient

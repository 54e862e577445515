/*
 * Tells whether a newer version is published by fetching and reading one JSON manifest. The
 * address comes from the caller or the environment; the body is read up to a limit and decoded,
 * and its version is compared by number with the running one. The package is picked by file name
 * and its address resolved, then held to HTTPS. The message is built last, because it depends on
 * both the comparison and whether an address was offered. The app's method wraps this with a time
 * limit and log lines.
 */
#include "agent-client/updates.h"

#include <algorithm>
#include <cstdlib>

#include "agent-client/app.h"
#include "base/format.h"
#include "base/fs.h"
#include "base/strconv.h"
#include "base/strings.h"
#include "base/url.h"
#include "pkg/agentcore/cloud_api.h"

namespace agentclient {

namespace {

// 1 << 20 is 1048576 bytes, counted over the body as OnData receives it.
constexpr int64_t kManifestLimit = 1 << 20;
constexpr base::Duration kLegacyCheckTimeout = 10 * base::Second;
constexpr std::string_view kBuiltInReleaseBase = "https://downloads.orvanta.io/agent-release/latest";

// Ends the transfer once the limit's worth of body has arrived: the manifest
// is the first JSON value of at most that much.
const base::Error errManifestLimitReached = base::NewError("update manifest limit reached");
// Ends the transfer of an answer that is an error.
const base::Error errManifestStatus = base::NewError("update manifest status");

// Unset and blank variables both come out as "", so callers need a single test to move on to the
// next source.
std::string trimmedEnv(const char* name) {
  const char* value = std::getenv(name);
  return value ? base::TrimSpace(value) : "";
}

// The path's folder with forward-slash rules, as the manifest's folder.
std::string pathDir(std::string_view path) {
  auto slash = path.rfind('/');
  // The slash itself is kept, so "/manifest.json" gives "/" and not an empty path.
  // "/a/b/manifest.json" gives "/a/b/" before cleaning.
  std::string dir = slash == std::string_view::npos ? "" : std::string(path.substr(0, slash + 1));
  return base::fs::Clean(dir);
}

// packageNotHTTPS: a package for this system is published, but at an address
// that is not offered because it is not HTTPS.
std::string updateMessage(std::optional<int> order, const UpdateCheckResult& r, bool packageNotHTTPS,
                          std::string_view goos, std::string_view goarch) {
  // No order means that one of the two versions has no usable digits. This must be tested first,
  // since the lines below dereference order.
  if (!order) return base::Sprintf("Development build; latest published version is %s.", r.LatestVersion);
  if (*order < 0) {
    // Reads the address from the result, so the caller has to fill in DownloadURL before asking
    // for the message.
    if (!r.DownloadURL.empty()) return base::Sprintf("Update available: %s.", r.LatestVersion);
    if (packageNotHTTPS) {
      return base::Sprintf("Update available: %s. The desktop package for %s/%s is not published over HTTPS.",
                           r.LatestVersion, goos, goarch);
    }
    return base::Sprintf("Update available: %s. No desktop package is published for %s/%s.", r.LatestVersion,
                         goos, goarch);
  }
  if (*order > 0) {
    return base::Sprintf("Current version %s is newer than the latest published version %s.", r.CurrentVersion,
                         r.LatestVersion);
  }
  return base::Sprintf("You are using the latest version: %s.", r.LatestVersion);
}

}  // namespace

bool isHTTPSDownloadURL(std::string_view address) {
  auto u = base::ParseUrl(address);
  return u.ok() && u->Scheme == "https" && !u->Host.empty();
}

base::Result<UpdateCheckResult> checkForUpdatesForPlatform(const base::Context& ctx,
                                                           std::string_view currentVersion,
                                                           std::string_view manifestURL,
                                                           const base::http::Client* client,
                                                           std::string_view goos, std::string_view goarch) {
  std::string current = base::TrimSpace(currentVersion);
  // "dev" has no version parts, so a blank running version gets a message but never
  // UpdateAvailable.
  if (current.empty()) current = "dev";
  std::string address = base::TrimSpace(manifestURL);
  if (address.empty()) address = agentUpdateManifestURL();
  if (client == nullptr) client = &agentcore::agentHTTPClient();

  auto req = base::http::NewRequest("GET", address);
  if (!req.ok()) return req.error();
  req->Header.Set("Accept", "application/json");
  req->Header.Set("Cache-Control", "no-cache");
  req->Header.Set("User-Agent", "Orvanta-Agent/" + current);

  // Status and body live outside the callbacks because a transfer ended by one of them comes back
  // as an error, with no response to read them from.
  int status = 0;
  std::string body;
  base::http::BodyOptions reading{
      .OnHeader =
          [&](const base::http::Response& resp) -> base::Error {
            status = resp.StatusCode;
            // Anything from 300 up ends the exchange before its body is read, 304 included, since
            // no earlier manifest is kept that it could refer to.
            return status >= 300 ? errManifestStatus : base::Error();
          },
      .OnData =
          [&](std::string_view piece) -> base::Error {
            // The subtraction cannot wrap: the transfer ends as soon as body reaches the limit, so
            // body is shorter than that on entry. With 10 bytes of room, a piece of 50 adds its
            // first 10.
            size_t room = static_cast<size_t>(kManifestLimit) - body.size();
            body.append(piece.substr(0, room));
            return body.size() >= static_cast<size_t>(kManifestLimit) ? errManifestLimitReached : base::Error();
          },
  };
  auto resp = client->Do(ctx, *req, reading);
  if (!resp.ok()) {
    // The two sentinels are told apart here: a bad status becomes an error with its number, while
    // a reached limit is no failure and goes on to decoding. Other errors are returned as they
    // came.
    if (base::Is(resp.error(), errManifestStatus)) {
      return base::Errorf("update manifest returned HTTP %d", status);
    }
    if (!base::Is(resp.error(), errManifestLimitReached)) return resp.error();
  }

  updateManifest manifest;
  // A body cut at the limit still decodes if its first JSON value was complete by then; otherwise
  // the cut shows up here as a decoding error.
  if (base::Error err = base::json::DecodeFirst(body, manifest)) {
    return base::Errorf("decode update manifest: %w", err);
  }
  std::string latest = base::TrimSpace(manifest.Version);
  if (latest.empty()) return base::NewError("update manifest missing version");

  UpdateCheckResult result{.CurrentVersion = current,
                           .LatestVersion = latest,
                           .PublishedAt = base::TrimSpace(manifest.PublishedAt),
                           .ManifestURL = address};
  updateManifestFile chosen = chooseDesktopUpdateFile(manifest.Files, goos, goarch);
  bool packageNotHTTPS = false;
  // Candidate names are never empty, so an empty name can only be the record for no match.
  if (!chosen.Name.empty()) {
    // The name is reported even when the address is then withheld.
    result.FileName = chosen.Name;
    // A manifest may name any address; only an HTTPS one is offered.
    std::string download = resolveManifestFileURL(address, chosen);
    if (isHTTPSDownloadURL(download)) {
      result.DownloadURL = download;
    } else {
      packageNotHTTPS = true;
    }
  }
  std::optional<int> order = compareVersions(current, latest);
  // Versions that cannot be compared count as no update.
  result.UpdateAvailable = order && *order < 0;
  result.Message = updateMessage(order, result, packageNotHTTPS, goos, goarch);
  return result;
}

std::string agentUpdateManifestURL() {
  if (std::string manifest = trimmedEnv("ORVANTA_AGENT_UPDATE_MANIFEST_URL"); !manifest.empty()) return manifest;
  std::string base = trimmedEnv("ORVANTA_AGENT_CDN_RELEASE_BASE_URL");
  if (base.empty()) base = trimmedEnv("ORVANTA_AGENT_RELEASE_BASE_URL");
  if (base.empty()) base = kBuiltInReleaseBase;
  return base::TrimRight(base, "/") + "/manifest.json";
}

std::vector<std::string> desktopPackageCandidates(std::string_view goos, std::string_view goarch) {
  std::string stem = base::Sprintf("agent-client-%s-%s", base::TrimSpace(goos), base::TrimSpace(goarch));
  // The name is compared untrimmed here although the stem above is trimmed, so " darwin " gets the
  // last list.
  if (goos == "darwin") return {stem + ".dmg", stem + ".zip"};
  if (goos == "linux") return {stem + ".tar.gz", stem + ".zip"};
  if (goos == "windows") return {stem + ".zip"};
  return {stem + ".zip", stem + ".tar.gz"};
}

updateManifestFile chooseDesktopUpdateFile(const std::vector<updateManifestFile>& files, std::string_view goos,
                                           std::string_view goarch) {
  // Candidates form the outer loop so that preference beats the manifest's order: a .dmg listed
  // after a .zip is still chosen for darwin.
  for (const std::string& candidate : desktopPackageCandidates(goos, goarch)) {
    for (const updateManifestFile& file : files) {
      if (base::EqualFold(base::TrimSpace(file.Name), candidate)) return file;
    }
  }
  return {};
}

std::string resolveManifestFileURL(std::string_view manifestURL, const updateManifestFile& file) {
  std::string own = base::TrimSpace(file.URL);
  if (!own.empty()) {
    auto u = base::ParseUrl(own);
    // Any scheme passes here; holding the address to HTTPS is left to the caller. An address
    // without a scheme, or one that does not parse, falls through to the file's name.
    if (u.ok() && !u->Scheme.empty()) return u->String();
  }
  std::string name = base::TrimSpace(file.Name);
  if (name.empty()) return "";
  auto manifest = base::ParseUrl(manifestURL);
  if (!manifest.ok()) return "";
  base::Url u = *manifest;
  u.Path = base::fs::Join(pathDir(u.Path), name);
  // The copied address still carries the manifest's encoded path, query and fragment. They are
  // cleared so that the result names only the package.
  u.RawPath.clear();
  u.RawQuery.clear();
  u.ForceQuery = false;
  u.Fragment.clear();
  u.RawFragment.clear();
  return u.String();
}

std::optional<std::vector<int64_t>> parseVersionParts(std::string_view version) {
  std::string text = base::TrimSpace(base::ToLower(version));
  if (text.empty() || text == "dev") return std::nullopt;
  text = base::TrimPrefix(text, "agent-v");
  text = base::TrimPrefix(text, "v");
  std::vector<int64_t> parts;
  for (size_t i = 0; i < text.size();) {
    if (text[i] < '0' || text[i] > '9') {
      i++;
      continue;
    }
    size_t end = i;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') end++;
    auto n = base::ParseInt(std::string_view(text).substr(i, end - i), 10, 64);
    // One run beyond int64 voids the whole version, since dropping it would shift the later parts
    // into its place.
    if (!n.ok()) return std::nullopt;
    parts.push_back(*n);
    i = end;
  }
  if (parts.empty()) return std::nullopt;
  return parts;
}

std::optional<int> compareVersions(std::string_view a, std::string_view b) {
  auto pa = parseVersionParts(a);
  auto pb = parseVersionParts(b);
  if (!pa || !pb) return std::nullopt;
  size_t n = std::max(pa->size(), pb->size());
  for (size_t i = 0; i < n; i++) {
    // Missing parts read as 0, so "1.2" equals "1.2.0". Parts compare as numbers: in "1.10"
    // against "1.9", 10 is greater than 9 and the result is 1.
    int64_t x = i < pa->size() ? (*pa)[i] : 0;
    int64_t y = i < pb->size() ? (*pb)[i] : 0;
    if (x < y) return -1;
    if (x > y) return 1;
  }
  return 0;
}

base::Result<UpdateCheckResult> App::checkLegacyUpdates() {
  auto [ctx, cancel] = base::WithTimeout(base::Background(), kLegacyCheckTimeout);
  // Calls the cancel function on each way out, early error return included, so the timeout's
  // context is released.
  struct release {
    base::CancelFunc& fn;
    ~release() { fn(); }
  } releaseCtx{cancel};
  std::string manifestURL = agentUpdateManifestURL();
  log("info", "checking for agent updates");
  auto result = checkForUpdatesForPlatform(ctx, appVersion, manifestURL, nullptr, "darwin", "amd64");
  if (!result.ok()) {
    log("error", base::Sprintf("update check failed: %v", result.error()));
    return result.error();
  }
  if (!result->Message.empty()) log("info", result->Message);
  return result;
}

}  // namespace agentclient

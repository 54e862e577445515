// Update feeds: a manifest address as it is, or a GitHub release-asset address
// whose tag is found among the repository's releases.
#include "base/format.h"
#include "base/strings.h"
#include "base/url.h"
#include "qelo/internal/update/update_internal.h"

namespace update {

// latestTagged wraps this with %w, so a caller can tell a search that found nothing from a failed
// fetch by base::Is.
const base::Error errNoRelease = base::NewError("no release is published");

// Compares the text of From exactly and returns the first match, so v1.0.0 and 1.0.0 are different
// versions here. The pointer leads into Deltas and lasts only while that vector is left unchanged.
const update::Delta* Manifest::Delta(std::string_view from) const {
  for (const update::Delta& d : Deltas) {
    if (d.From == from) return &d;
  }
  return nullptr;
}

base::Result<std::string> ResolveFeed(const base::Context& ctx, const std::string& feed, const Fetch& fetch) {
  if (!base::Contains(feed, kVersionPlaceholder)) return feed;
  base::Result<taggedFeed> tagged = parseTaggedFeed(feed);
  if (!tagged.ok()) return tagged.error();
  base::Result<std::string> tag = latestTagged(ctx, fetch, tagged->repository, tagged->prefix);
  if (!tag.ok()) return tag.error();
  std::string from = "/" + base::PathEscape(tagged->prefix) + std::string(kVersionPlaceholder) + "/";
  // Escaping keeps the tag within one path segment: v1.0 beta/2 becomes v1.0%20beta%2F2.
  std::string to = "/" + base::PathEscape(*tag) + "/";
  return base::Replace(feed, from, to, 1);
}

base::Result<taggedFeed> parseTaggedFeed(const std::string& feed) {
  auto notTagged = [&feed] { return base::Errorf("%s is not a feed of GitHub releases", feed); };
  if (!base::HasPrefix(feed, kGitHubWeb)) return notTagged();
  // The limit of six leaves any further slashes in the last part:
  // o/r/releases/download/v{version}/dir/u.json ends in dir/u.json. Fewer than six parts means
  // that nothing follows the tag segment, and the feed is refused.
  std::vector<std::string> parts = base::SplitN(std::string_view(feed).substr(kGitHubWeb.size()), "/", 6);
  if (parts.size() != 6 || parts[2] != "releases" || parts[3] != "download" ||
      !base::HasSuffix(parts[4], kVersionPlaceholder)) {
    return notTagged();
  }
  std::string_view escaped = std::string_view(parts[4]).substr(0, parts[4].size() - kVersionPlaceholder.size());
  base::Result<std::string> prefix = base::PathUnescape(escaped);
  if (!prefix.ok()) return base::Errorf("%s is not a feed of GitHub releases: %w", feed, prefix.error());
  return taggedFeed{parts[0] + "/" + parts[1], std::move(*prefix)};
}

// Takes the first fitting release in the order the API lists them, without comparing versions. An
// empty prefix fits every tag.
base::Result<std::string> latestTagged(const base::Context& ctx, const Fetch& fetch, const std::string& repository,
                                       const std::string& prefix) {
  for (int page = 1; page <= kReleasePages; page++) {
    std::string url = base::Sprintf("%s/repos/%s/releases?per_page=%d&page=%d", kGitHubAPI, repository,
                                     kReleasesPerPage, page);
    base::Result<std::vector<release>> releases = getReleases(ctx, fetch, url);
    if (!releases.ok()) return releases.error();
    for (const release& r : *releases) {
      if (!r.Draft && !r.Prerelease && base::HasPrefix(r.TagName, prefix)) return r.TagName;
    }
    // A page that is not full is the last one, so no request is spent on an empty page after it.
    if (releases->size() < static_cast<size_t>(kReleasesPerPage)) break;
  }
  return base::Errorf("%w in %s tagged %s", errNoRelease, repository, prefix);
}

base::Result<std::vector<release>> getReleases(const base::Context& ctx, const Fetch& fetch,
                                               const std::string& url) {
  base::Result<Body> body = fetch(ctx, url);
  // The error of the fetch goes up as it is; only the reading and decoding errors below gain the
  // address.
  if (!body.ok()) return body.error();
  base::Result<std::string> text = ReadAtMost(**body, kReleasesPageLimit);
  if (!text.ok()) return base::Errorf("reading the releases of %s: %w", url, text.error());
  std::vector<release> releases;
  if (base::Error err = base::json::Unmarshal(*text, releases)) {
    return base::Errorf("reading the releases of %s: %w", url, err);
  }
  return releases;
}

}  // namespace update

// The steps behind the update package's operations. Private to the package
// and its tests.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "base/fs_root.h"
#include "base/json.h"
#include "qelo/internal/update/update.h"

namespace update {

// "no release is published": no release fits a tagged feed.
extern const base::Error errNoRelease;
// "damaged delta update".
extern const base::Error errDamagedDelta;
// "damaged patch".
extern const base::Error errDamagedPatch;
// "too long": more output than announced.
extern const base::Error errTooLong;

// The placeholder of a tagged feed.
inline constexpr std::string_view kVersionPlaceholder = "{version}";
// Where tagged feeds and the releases they are resolved with live.
inline constexpr std::string_view kGitHubWeb = "https://github.com/";
inline constexpr std::string_view kGitHubAPI = "https://api.github.com";
inline constexpr int kReleasesPerPage = 100;
inline constexpr int kReleasePages = 10;
inline constexpr int64_t kReleasesPageLimit = 64 << 20;

// One entry of the GitHub releases list.
struct release {
  std::string TagName;
  bool Draft = false;
  bool Prerelease = false;
};
BASE_JSON_FIELDS(release, (TagName, "tag_name"), (Draft, "draft"), (Prerelease, "prerelease"));

struct taggedFeed {
  std::string repository;  // owner "/" name
  std::string prefix;      // the tag segment before "{version}", unescaped
};
base::Result<taggedFeed> parseTaggedFeed(const std::string& feed);
base::Result<std::string> latestTagged(const base::Context& ctx, const Fetch& fetch,
                                       const std::string& repository, const std::string& prefix);
base::Result<std::vector<release>> getReleases(const base::Context& ctx, const Fetch& fetch,
                                               const std::string& url);

// The order of dotted fields: numbers numerically, below words; empty lowest.
int compareFields(std::string_view a, std::string_view b);

// Whether p is a relative, forward-slash path of valid UTF-8 whose elements
// are neither empty, "." nor ".."; "." alone also counts.
bool validRelPath(std::string_view p);

// Whether a symbolic link made through root at name, whose text is target,
// leads to the root or below it once followed. Not read from the text alone:
// the link's folder, and every folder its text steps out of with "..", are
// found through the links already made beneath the root, since an earlier
// entry may have made "a/b" a link to "..".
bool linkLeadsInside(const base::fs::Root& root, std::string_view name, std::string_view target);

// The first bytes of a binary property list.
inline constexpr std::string_view kBinaryPlistMagic = "bplist00";
// The text a binary property list's top dictionary holds under key; nullopt
// when the key is missing or its value is not a text. A file whose structure
// does not hold together gives "damaged binary property list".
base::Result<std::optional<std::string>> binaryPlistText(std::string_view data, std::string_view key);

// The delta file's header line.
inline constexpr std::string_view kDeltaHeader = "qelo delta 1\n";
inline constexpr int64_t kMaxDeltaIndex = 16 << 20;

struct deltaEntry {
  std::string Path;
  bool Dir = false;
  std::string Link;
  uint32_t Mode = 0;
  int64_t Size = 0;
  std::string SHA256;
  std::string From;
  int64_t Data = 0;
};
BASE_JSON_FIELDS(deltaEntry, (Path, "path", base::json::OmitEmpty), (Dir, "dir", base::json::OmitEmpty),
                 (Link, "link", base::json::OmitEmpty), (Mode, "mode", base::json::OmitEmpty),
                 (Size, "size", base::json::OmitEmpty), (SHA256, "sha256", base::json::OmitEmpty),
                 (From, "from", base::json::OmitEmpty), (Data, "data", base::json::OmitEmpty));

struct deltaIndex {
  std::string From;
  std::string Version;
  std::vector<deltaEntry> Entries;
};
BASE_JSON_FIELDS(deltaIndex, (From, "from"), (Version, "version"), (Entries, "entries"));

// Builds one file entry of the new bundle from its data block.
base::Error applyFile(ReaderAt& block, int64_t blockSize, const base::fs::Root& oldRoot,
                      const base::fs::Root& newRoot, const deltaEntry& e);

// Reads one unsigned varint per destination from the start of b. Returns the
// bytes read, or -1 when a varint runs past the end or overflows.
int uvarints(std::string_view b, std::span<uint64_t* const> dst);

// Passes at most n more bytes to w; a write past that fails whole with errTooLong.
class limitWriter final : public Writer {
 public:
  limitWriter(Writer& w, int64_t n) : w_(w), n_(n) {}
  base::Error Write(std::string_view p) override;
  int64_t remaining() const { return n_; }

 private:
  Writer& w_;
  int64_t n_;
};

// A window [off, off+n) of another random-access input.
class sectionReaderAt final : public ReaderAt {
 public:
  sectionReaderAt(ReaderAt& r, int64_t off, int64_t n) : r_(r), off_(off), n_(n) {}
  base::Result<size_t> ReadAt(char* p, size_t n, int64_t off) override;
  int64_t size() const { return n_; }

 private:
  ReaderAt& r_;
  int64_t off_;
  int64_t n_;
};

}  // namespace update

// The pieces of the framework's signed self-updater that need no application
// object: the update feed and manifest, the version order, the signing key and
// signature check, full update archives and delta updates.
//
//   auto manifestURL = update::ResolveFeed(ctx, feed, fetch);   // "{version}" feeds ask GitHub
//   if (update::Compare(manifest.Version, running) > 0) { ...newer... }
//   auto key = update::ParsePublicKey(keyText);
//   if (auto err = update::Verify(*key, sha256Digest, manifest.Signature)) return err;
//   if (auto err = update::ExtractArchive(archive, staging)) return err;
//
// Error texts are lower-case sentences without a prefix; the updater module
// adds its own. Nothing here keeps state between calls.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/errors.h"
#include "base/http.h"
#include "base/json.h"
#include "qelo/internal/update/io.h"

namespace update {

// A patch from one older version to the manifest's version.
struct Delta {
  std::string From;
  std::string URL;
  int64_t Size = 0;
  std::string Signature;
};
BASE_JSON_FIELDS(Delta, (From, "from"), (URL, "url"), (Size, "size"), (Signature, "signature"));

// The whole archive of an earlier release.
struct Archive {
  std::string Version;
  std::string URL;
  int64_t Size = 0;
  std::string Signature;
};
BASE_JSON_FIELDS(Archive, (Version, "version"), (URL, "url"), (Size, "size"), (Signature, "signature"));

// The update manifest a feed points at. Signatures are standard Base64 of
// Ed25519 signatures over the SHA-256 digest of the file they describe.
struct Manifest {
  std::string Version;
  std::string Notes;
  std::string Date;  // RFC 3339, as published
  std::string URL;   // the whole update: a gzip-compressed tar archive
  int64_t Size = 0;
  std::string Signature;
  std::vector<update::Delta> Deltas;
  std::vector<update::Archive> Previous;

  // The first delta that starts from exactly this version; nullptr when none.
  const update::Delta* Delta(std::string_view from) const;
};
BASE_JSON_FIELDS(Manifest, (Version, "version"), (Notes, "notes", base::json::OmitEmpty),
                 (Date, "date", base::json::OmitEmpty), (URL, "url"), (Size, "size"),
                 (Signature, "signature"), (Deltas, "deltas", base::json::OmitEmpty),
                 (Previous, "previous", base::json::OmitEmpty));

// A response body; destroying it closes it.
using Body = std::unique_ptr<base::http::BodyReader>;
// Fetches an address: the body of a successful answer, or an error for any other.
using Fetch = std::function<base::Result<Body>(const base::Context& ctx, const std::string& url)>;

// The address of the update manifest. A feed without "{version}" is returned
// as it is; otherwise it must be a GitHub release-asset address whose tag
// segment ends in "{version}", and the segment becomes the tag of the newest
// published release whose tag starts with the segment's prefix.
base::Result<std::string> ResolveFeed(const base::Context& ctx, const std::string& feed, const Fetch& fetch);

// The version order of the updater: -1, 0 or 1 as a is older than, equal to or
// newer than b. A leading "v" and build metadata after "+" are ignored; a
// pre-release after "-" ranks below its release.
int Compare(std::string_view a, std::string_view b);

// The 32-byte Ed25519 key from its standard Base64 text (surrounding white
// space ignored); "invalid update public key" otherwise.
base::Result<std::string> ParsePublicKey(std::string_view text);

// Checks a standard Base64 Ed25519 signature of message; any failure reads
// "the update is not signed with the app's key".
base::Error Verify(std::string_view publicKey, std::string_view message, std::string_view signature);

// Unpacks a gzip-compressed tar stream of folders, regular files and symbolic
// links into dest (created when missing). Nothing is created outside dest:
// names, link texts and links made by earlier entries are all confined to it.
base::Error ExtractArchive(base::http::BodyReader& archive, const std::string& dest);

// Builds newDir (which must not exist) from the bundle in oldDir and a delta
// file ("qelo delta 1\n" and a compressed index, then data blocks) that turns
// version from into version to. Every entry is validated before anything is
// written, and every file is checked against its size and SHA-256.
base::Error ApplyDelta(ReaderAt& file, int64_t size, std::string_view from, std::string_view to,
                       const std::string& oldDir, const std::string& newDir);

// Writes newSize bytes to out from the old file and a binary patch (add, copy
// and seek triples over three DEFLATE streams), in fixed memory.
base::Error Patch(Writer& out, int64_t newSize, ReaderAt& old, int64_t oldSize, ReaderAt& patch,
                  int64_t patchSize);

// The version an application bundle declares: CFBundleShortVersionString of
// its "Contents/Info.plist" (an XML or a binary property list).
base::Result<std::string> BundleVersion(const std::string& bundle);

}  // namespace update

// Builders of update files for tests: signing keys, gzip-compressed tar
// archives (written by libarchive, or block by block for headers it will not
// write), delta files and binary patches, and small application bundles.
//
//   auto key = update::testkit::NewSigningKey();
//   std::string archive = update::testkit::TarGz({{.name = "X.app/", .kind = TarEntry::Dir}});
//   std::string sig = key.Sign(archive);               // Base64 over the SHA-256 digest
//   update::testkit::DeltaBuilder delta("1.0.0", "2.0.0");
//   delta.NewFile("X.app/Contents/Info.plist", update::testkit::InfoPlist("2.0.0"));
//   std::string file = delta.Build();
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/http.h"
#include "base/http_server.h"
#include "base/task.h"
#include "qelo/internal/update/update_internal.h"

namespace update::testkit {

// A loopback HTTP server that lives as long as the object.
class Server {
 public:
  explicit Server(base::http::Handler handler);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  // "http://127.0.0.1:port".
  std::string URL() const;

 private:
  base::http::Server srv_;
  base::CancelFunc stop_;
  base::WaitGroup done_;
};

struct SigningKey {
  std::string publicKey;  // 32 bytes
  std::string seed;       // 32 bytes
  // The key as the build setting writes it: standard Base64.
  std::string PublicText() const;
  // Standard Base64 of the signature over the SHA-256 digest of file.
  std::string Sign(std::string_view file) const;
};
SigningKey NewSigningKey();

// Raw DEFLATE, and a gzip member.
std::string Deflate(std::string_view data);
std::string Gzip(std::string_view data);

// An unsigned varint.
std::string Uvarint(uint64_t v);

struct TarEntry {
  enum Kind { File, Dir, Symlink, Hardlink, Fifo };
  std::string name;
  Kind kind = File;
  std::string body;  // a file's content, or a link's target
  int mode = 0644;
};
enum class TarFormat { Pax, Gnu, Ustar };
// A gzip-compressed tar archive written by libarchive.
std::string TarGz(const std::vector<TarEntry>& entries, TarFormat format = TarFormat::Pax);
// One ustar header block with any type flag and name, for the headers that
// libarchive will not write, followed by the content and its padding.
std::string RawTarEntry(std::string_view name, char typeflag, std::string_view content = "", int mode = 0644,
                        std::string_view link = "");
// The two zero blocks that end a tar stream.
std::string TarEnd();

// A property list declaring CFBundleShortVersionString.
std::string InfoPlist(std::string_view version);
// Writes content at dir/rel, creating its folders.
void WriteTree(const std::string& dir, const std::string& rel, std::string_view content, int mode = 0644);

struct Triple {
  uint64_t add = 0, copy = 0;
  int64_t seek = 0;
};
// A patch block from its triples and the bytes of its diff and extra streams.
std::string PatchBlock(const std::vector<Triple>& triples, std::string_view diff, std::string_view extra);
// A patch turning old into new: bytes shared with old go through the diff
// stream, the rest through the extra stream.
std::string MakePatch(std::string_view oldData, std::string_view newData);

// Builds delta files entry by entry; entries and blocks stay open to change,
// so that tests can damage them.
class DeltaBuilder {
 public:
  DeltaBuilder(std::string from, std::string version) {
    index.From = std::move(from);
    index.Version = std::move(version);
  }
  void Dir(std::string path);
  void Link(std::string path, std::string target);
  void NewFile(std::string path, std::string_view content, uint32_t mode = 0644);
  void Unchanged(std::string path, std::string from, std::string_view content, uint32_t mode = 0644);
  void Patched(std::string path, std::string from, std::string_view oldContent, std::string_view newContent,
               uint32_t mode = 0644);
  // An entry and its block as given.
  void Add(deltaEntry e, std::string block = "");

  // The header line, the index length, the deflated index and the blocks.
  std::string Build() const;
  // The same around an index text of the caller's.
  static std::string BuildRaw(std::string_view indexJSON, std::string_view data);

  deltaIndex index;
  std::vector<std::string> blocks;  // one per entry, empty for none
};

}  // namespace update::testkit

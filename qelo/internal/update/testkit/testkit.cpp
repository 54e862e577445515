/*
 * Makes the inputs that update tests feed to the package, mostly as strings in memory. Failures
 * throw through must(), so the builders return plain values instead of results. The larger
 * builders rest on the smaller ones: a patched delta entry passes through MakePatch, PatchBlock,
 * Deflate and Uvarint before DeltaBuilder::Build joins the index and the blocks.
 */
#include "qelo/internal/update/testkit/testkit.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cstring>
#include <stdexcept>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/fs.h"

namespace update::testkit {

namespace {

// Calls that return a base::Error are passed negated, since an error tests as true.
void must(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("testkit: ") + what);
}

std::string compress(std::string_view data, int windowBits) {
  z_stream zs{};
  must(deflateInit2(&zs, Z_BEST_SPEED, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) == Z_OK, "deflateInit2");
  // deflateBound leaves room for the whole result, so a single deflate call with Z_FINISH must
  // reach Z_STREAM_END.
  std::string out(deflateBound(&zs, data.size()) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int ret = deflate(&zs, Z_FINISH);
  // Ending the stream before the check frees zlib's state even when must() throws.
  deflateEnd(&zs);
  must(ret == Z_STREAM_END, "deflate");
  out.resize(zs.total_out);
  return out;
}

// libarchive's write callback. Returning n reports that the whole buffer was taken.
la_ssize_t appendTo(struct archive*, void* client, const void* buf, size_t n) {
  static_cast<std::string*>(client)->append(static_cast<const char*>(buf), n);
  return static_cast<la_ssize_t>(n);
}

// Fills len - 1 digits from the right and ends with a NUL: 0644 in a field of 8 becomes "0000644".
// Digits that do not fit are dropped.
void octal(char* field, size_t len, uint64_t v) {
  std::string s(len - 1, '0');
  for (size_t i = len - 1; i-- > 0; v >>= 3) s[i] = static_cast<char>('0' + (v & 7));
  std::memcpy(field, s.data(), len - 1);
  field[len - 1] = '\0';
}

}  // namespace

Server::Server(base::http::Handler handler)
    : srv_(std::move(handler), {.ReadHeaderTimeout = 10 * base::Second, .ShutdownTimeout = 2 * base::Second}) {
  // Port 0 lets the system pick a free port, which URL() reads back through Addr(). Listening
  // before the task starts means the address is known once the constructor returns.
  must(!srv_.Listen("127.0.0.1:0"), "listen");
  base::ContextWithCancel cc = base::WithCancel(base::Background());
  stop_ = cc.cancel;
  done_.Go([this, ctx = cc.ctx] { srv_.Serve(ctx); });
}

Server::~Server() {
  // Cancel first, then wait: the task runs Serve on srv_ through this, so it has to finish before
  // the members are destroyed.
  stop_();
  done_.Wait();
}

std::string Server::URL() const { return "http://" + srv_.Addr(); }

std::string SigningKey::PublicText() const { return base::Base64Encode(publicKey); }

// To check the result with Verify, pass the SHA-256 digest of file as the message.
std::string SigningKey::Sign(std::string_view file) const {
  base::Result<std::string> sig = base::Ed25519Sign(seed, base::Sha256Sum(file));
  must(sig.ok(), "sign");
  return base::Base64Encode(*sig);
}

SigningKey NewSigningKey() {
  base::Result<base::Ed25519KeyPair> pair = base::Ed25519Generate();
  must(pair.ok(), "generate key");
  return {pair->publicKey, pair->seed};
}

// zlib takes the framing from windowBits: -15 gives a bare DEFLATE stream, while 16 + 15 = 31 adds
// the gzip header and trailer.
std::string Deflate(std::string_view data) { return compress(data, -MAX_WBITS); }
std::string Gzip(std::string_view data) { return compress(data, 16 + MAX_WBITS); }

// Writes seven bits at a time, lowest first, with 0x80 set on each byte that has a successor. 300
// becomes 0xAC 0x02, and 0 is a single zero byte.
std::string Uvarint(uint64_t v) {
  std::string out;
  while (v >= 0x80) {
    out.push_back(static_cast<char>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
  return out;
}

std::string TarGz(const std::vector<TarEntry>& entries, TarFormat format) {
  std::string out;
  struct archive* a = archive_write_new();
  must(archive_write_add_filter_gzip(a) == ARCHIVE_OK, "gzip filter");
  int set = format == TarFormat::Gnu     ? archive_write_set_format_gnutar(a)
            : format == TarFormat::Ustar ? archive_write_set_format_ustar(a)
                                         : archive_write_set_format_pax_restricted(a);
  must(set == ARCHIVE_OK, "tar format");
  // Output is appended to out through the callback, so out must stay in place until the archive is
  // closed.
  must(archive_write_open(a, &out, nullptr, appendTo, nullptr) == ARCHIVE_OK, "open");
  for (const TarEntry& t : entries) {
    struct archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, t.name.c_str());
    archive_entry_set_perm(e, static_cast<mode_t>(t.mode));
    // A fixed time keeps the archive independent of the clock.
    archive_entry_set_mtime(e, 1700000000, 0);
    switch (t.kind) {
      case TarEntry::File:
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_size(e, static_cast<la_int64_t>(t.body.size()));
        break;
      case TarEntry::Dir:
        archive_entry_set_filetype(e, AE_IFDIR);
        break;
      case TarEntry::Symlink:
        archive_entry_set_filetype(e, AE_IFLNK);
        archive_entry_set_symlink(e, t.body.c_str());
        break;
      case TarEntry::Hardlink:
        // A hard link is a regular-file entry that names its target; no size is set and no data
        // follows.
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_hardlink(e, t.body.c_str());
        break;
      case TarEntry::Fifo:
        archive_entry_set_filetype(e, AE_IFIFO);
        break;
    }
    // Anything but ARCHIVE_OK fails, warnings included. The error text can be null, hence the
    // fallback.
    must(archive_write_header(a, e) == ARCHIVE_OK, archive_error_string(a) ? archive_error_string(a) : "header");
    if (t.kind == TarEntry::File && !t.body.empty()) {
      must(archive_write_data(a, t.body.data(), t.body.size()) == static_cast<la_ssize_t>(t.body.size()), "data");
    }
    archive_entry_free(e);
  }
  // Closing writes the end of the tar stream and the gzip trailer; out is incomplete until then.
  must(archive_write_close(a) == ARCHIVE_OK, "close");
  archive_write_free(a);
  return out;
}

std::string RawTarEntry(std::string_view name, char typeflag, std::string_view content, int mode,
                        std::string_view link) {
  char blk[512] = {};
  // A name of exactly 100 bytes fills its field with no NUL after it, which parseString accepts.
  must(name.size() <= 100 && link.size() <= 100, "raw tar name too long");
  std::memcpy(blk, name.data(), name.size());
  octal(blk + 100, 8, static_cast<uint64_t>(mode));
  octal(blk + 108, 8, 0);
  octal(blk + 116, 8, 0);
  octal(blk + 124, 12, content.size());
  octal(blk + 136, 12, 1700000000);
  blk[156] = typeflag;
  std::memcpy(blk + 157, link.data(), link.size());
  // The literal is split because "\000" would be read as one octal escape, giving a single NUL
  // instead of a NUL and the version "00".
  std::memcpy(blk + 257, "ustar\0" "00", 8);
  // The sum must come after all other fields are set, with its own field as spaces, just as
  // checksumHolds computes it.
  std::memset(blk + 148, ' ', 8);
  unsigned sum = 0;
  for (unsigned char c : blk) sum += c;
  // A length of 7 writes six digits and a NUL, leaving the eighth byte as the space set above.
  octal(blk + 148, 7, sum);
  std::string out(blk, sizeof blk);
  out.append(content);
  out.append((512 - content.size() % 512) % 512, '\0');
  return out;
}

std::string TarEnd() { return std::string(1024, '\0'); }

std::string InfoPlist(std::string_view version) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n<dict>\n"
         "  <key>CFBundleName</key>\n  <string>X</string>\n"
         "  <key>CFBundleShortVersionString</key>\n  <string>" +
         std::string(version) + "</string>\n</dict>\n</plist>\n";
}

void WriteTree(const std::string& dir, const std::string& rel, std::string_view content, int mode) {
  std::string path = base::fs::Join(dir, rel);
  must(!base::fs::MkdirAll(base::fs::Dir(path), 0755), "mkdir");
  must(!base::fs::WriteFile(path, content, static_cast<mode_t>(mode)), "write");
  // The mode given at creation is reduced by the process umask, so it is set again explicitly.
  must(!base::fs::Chmod(path, static_cast<mode_t>(mode)), "chmod");
}

// Writes the triple count, the compressed lengths of the control and diff streams, then the three
// streams. The extra stream has no stored length; it is whatever remains. The triples are not
// compared with the streams, so inconsistent patches can be built.
std::string PatchBlock(const std::vector<Triple>& triples, std::string_view diff, std::string_view extra) {
  std::string ctrl;
  for (const Triple& t : triples) {
    ctrl += Uvarint(t.add);
    ctrl += Uvarint(t.copy);
    // Zigzag coding keeps small negative seeks short: 0, -1, 1, -2 become 0, 1, 2, 3.
    uint64_t zz = t.seek >= 0 ? static_cast<uint64_t>(t.seek) << 1 : (static_cast<uint64_t>(~t.seek) << 1) | 1;
    ctrl += Uvarint(zz);
  }
  std::string c = Deflate(ctrl), d = Deflate(diff), e = Deflate(extra);
  return Uvarint(triples.size()) + Uvarint(c.size()) + Uvarint(d.size()) + c + d + e;
}

// Uses a single triple. For old "abc" and new "abXYZ", shared is 3, the triple is {3, 2, 0}, the
// diff is 0, 0, 245 ('X' - 'c' modulo 256) and the extra stream is "YZ". When new is shorter, copy
// is 0.
std::string MakePatch(std::string_view oldData, std::string_view newData) {
  size_t shared = std::min(oldData.size(), newData.size());
  std::string diff(shared, '\0');
  for (size_t i = 0; i < shared; i++) diff[i] = static_cast<char>(newData[i] - oldData[i]);
  return PatchBlock({{shared, newData.size() - shared, 0}}, diff, newData.substr(shared));
}

void DeltaBuilder::Dir(std::string path) { Add({.Path = std::move(path), .Dir = true}); }

void DeltaBuilder::Link(std::string path, std::string target) {
  Add({.Path = std::move(path), .Link = std::move(target)});
}

void DeltaBuilder::NewFile(std::string path, std::string_view content, uint32_t mode) {
  std::string block = Deflate(content);
  // Size and SHA256 describe the unpacked content, while Data is the length of the compressed
  // block.
  deltaEntry e{.Path = std::move(path), .Mode = mode, .Size = static_cast<int64_t>(content.size()),
               .SHA256 = base::Sha256Hex(content), .Data = static_cast<int64_t>(block.size())};
  Add(std::move(e), std::move(block));
}

// From names the old file and Data stays 0, so the entry gets an empty block.
void DeltaBuilder::Unchanged(std::string path, std::string from, std::string_view content, uint32_t mode) {
  Add({.Path = std::move(path), .Mode = mode, .Size = static_cast<int64_t>(content.size()),
       .SHA256 = base::Sha256Hex(content), .From = std::move(from)});
}

void DeltaBuilder::Patched(std::string path, std::string from, std::string_view oldContent,
                           std::string_view newContent, uint32_t mode) {
  std::string block = MakePatch(oldContent, newContent);
  // Size and SHA256 are those of the patched result, not of the old file or the block.
  deltaEntry e{.Path = std::move(path), .Mode = mode, .Size = static_cast<int64_t>(newContent.size()),
               .SHA256 = base::Sha256Hex(newContent), .From = std::move(from),
               .Data = static_cast<int64_t>(block.size())};
  Add(std::move(e), std::move(block));
}

// Pushing to both vectors keeps them parallel. Data is not derived from block, so callers that
// pass their own block must set it themselves.
void DeltaBuilder::Add(deltaEntry e, std::string block) {
  index.Entries.push_back(std::move(e));
  blocks.push_back(std::move(block));
}

std::string DeltaBuilder::Build() const {
  base::Result<std::string> json = base::json::Marshal(index);
  must(json.ok(), "marshal index");
  std::string data;
  // Blocks are joined in entry order with no separators; the Data values in the index are the only
  // record of their lengths.
  for (const std::string& b : blocks) data += b;
  return BuildRaw(*json, data);
}

// The stored length is that of the deflated index. indexJSON is not parsed, so malformed text can
// be packed as well.
std::string DeltaBuilder::BuildRaw(std::string_view indexJSON, std::string_view data) {
  std::string idx = Deflate(indexJSON);
  return std::string(kDeltaHeader) + Uvarint(idx.size()) + idx + std::string(data);
}

}  // namespace update::testkit

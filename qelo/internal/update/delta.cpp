// Delta updates: a new bundle built from the installed one, a compressed index
// of its entries and the data blocks that follow the index.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/format.h"
#include "base/fs.h"
#include "base/strings.h"
#include "qelo/internal/update/flate.h"
#include "qelo/internal/update/update_internal.h"

namespace update {

// The one answer for a bad index length, a bad index or a bad entry. Faults in a file's content
// are reported by applyFile with other errors.
const base::Error errDamagedDelta = base::NewError("damaged delta update");

namespace {

constexpr size_t kPatchCopyBuffer = 32 << 10;
// A 64-bit varint holds seven bits a byte and so takes at most ten bytes; one read of this size is
// enough to find where the index starts.
constexpr size_t kDeltaPrefix = 13 + 10;  // the header line and the longest index length

// Everything a file entry writes goes to the file and its digest at once.
class hashingFile final : public Writer {
 public:
  hashingFile(base::fs::File& f, base::Sha256& h) : f_(f), h_(h) {}
  base::Error Write(std::string_view p) override {
    h_.Write(p);
    return f_.Write(p);
  }

 private:
  base::fs::File& f_;
  base::Sha256& h_;
};

// Inflates the first size bytes of block and reports the end of input after them. The inflater
// keeps a reference to block, so block must outlive it. The position is shared on the heap because
// it is still needed after this function returns, and copies of the callback must advance the same
// one.
inflater blockInflater(ReaderAt& block, int64_t size) {
  auto pos = std::make_shared<int64_t>(0);
  return inflater(inflater::Format::Raw, [&block, size, pos](char* p, size_t n) -> base::Result<size_t> {
    int64_t left = size - *pos;
    if (left <= 0) return size_t{0};
    size_t k = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(n)));
    base::Result<size_t> r = block.ReadAt(p, k, *pos);
    if (!r.ok()) return r.error();
    *pos += static_cast<int64_t>(*r);
    return *r;
  });
}

// The inflated index, at most kMaxDeltaIndex bytes; errDamagedDelta otherwise.
base::Result<deltaIndex> readIndex(ReaderAt& file, int64_t off, int64_t len) {
  sectionReaderAt section(file, off, len);
  inflater in = blockInflater(section, len);
  std::string text;
  char buf[kPatchCopyBuffer];
  // The loop goes on at exactly kMaxDeltaIndex bytes, since only one more read shows whether the
  // stream ends there. It stops at most one buffer past the limit, so a small block that inflates
  // without end cannot fill the memory.
  while (static_cast<int64_t>(text.size()) <= kMaxDeltaIndex) {
    base::Result<size_t> n = in.Read(buf, sizeof buf);
    if (!n.ok()) return errDamagedDelta;
    if (*n == 0) break;
    text.append(buf, *n);
  }
  if (static_cast<int64_t>(text.size()) > kMaxDeltaIndex) return errDamagedDelta;
  deltaIndex index;
  base::json::DecodeOptions exact;
  // Without exact keys, "From" would be taken for "from". With them it is ignored, the field stays
  // empty and the version check in ApplyDelta refuses the index.
  exact.ExactKeys = true;
  if (base::json::Unmarshal(text, index, exact)) return errDamagedDelta;
  return index;
}

// Judges the link by its text alone, before any folder exists. For app/Contents/x, "../.." cleans
// to "." and passes, while "../../.." cleans to ".." and fails. ApplyDelta asks linkLeadsInside
// again once the real folders are there.
bool linkStaysInside(const deltaEntry& e) {
  if (base::HasPrefix(e.Link, "/")) return false;
  return validRelPath(base::fs::Clean(base::fs::Join(base::fs::Dir(e.Path), e.Link)));
}

// Checks every entry before anything is written; the data section must end
// exactly at the end of the file.
base::Error validate(const deltaIndex& index, int64_t dataStart, int64_t size) {
  std::set<std::string_view> seen;
  int64_t pos = dataStart;
  for (const deltaEntry& e : index.Entries) {
    if (!validRelPath(e.Path) || e.Path == "." || !seen.insert(e.Path).second) return errDamagedDelta;
    // pos never exceeds size, so size - pos cannot go below zero, while pos + e.Data could
    // overflow. With size 100 and pos 90, a block of 11 is refused.
    if (e.Size < 0 || e.Data < 0 || e.Data > size - pos) return errDamagedDelta;
    bool link = !e.Link.empty();
    if (e.Dir && (link || e.Size != 0 || e.Data != 0 || !e.From.empty())) return errDamagedDelta;
    if (link && (e.Size != 0 || e.Data != 0 || !e.From.empty())) return errDamagedDelta;
    if (!e.From.empty() && !validRelPath(e.From)) return errDamagedDelta;
    // Even an empty new file needs a block, as an empty DEFLATE stream still has bytes. No data is
    // allowed only with a source, where it means a plain copy.
    if (!e.Dir && !link && e.From.empty() && e.Data == 0) return errDamagedDelta;
    if (link && !linkStaysInside(e)) return base::Errorf("delta update link %q points outside the app", e.Path);
    pos += e.Data;
  }
  if (pos != size) return errDamagedDelta;
  return {};
}

base::Error copyAll(int fd, const std::string& name, Writer& w) {
  std::string buf(kPatchCopyBuffer, '\0');
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::fs::MakePathError("read", name, errno);
    }
    if (n == 0) return {};
    if (base::Error err = w.Write(std::string_view(buf.data(), static_cast<size_t>(n)))) return err;
  }
}

base::Error inflateAll(inflater& in, Writer& w) {
  std::string buf(kPatchCopyBuffer, '\0');
  for (;;) {
    base::Result<size_t> n = in.Read(buf.data(), buf.size());
    if (!n.ok()) return n.error();
    if (*n == 0) return {};
    if (base::Error err = w.Write(std::string_view(buf.data(), *n))) return err;
  }
}

// The content of one file: inflated, copied from the old file, or patched.
base::Error writeContent(ReaderAt& block, int64_t blockSize, const base::fs::Root& oldRoot, const deltaEntry& e,
                         Writer& out) {
  if (e.From.empty()) {
    inflater in = blockInflater(block, blockSize);
    return inflateAll(in, out);
  }
  // Non-blocking, so that a named pipe in the old bundle cannot stall the update.
  base::Result<base::fs::File> old = oldRoot.OpenFile(e.From, O_RDONLY | O_NONBLOCK);
  if (!old.ok()) return old.error();
  struct stat st {};
  // The open descriptor is asked, not the path, so the type and size belong to the very file that
  // is read below. A folder opens for reading too and is turned down here.
  if (::fstat(old->Fd(), &st) != 0) return base::fs::MakePathError("stat", old->Name(), errno);
  if (!S_ISREG(st.st_mode)) return base::Errorf("%s is not a file", e.From);
  if (e.Data == 0) return copyAll(old->Fd(), old->Name(), out);
  FileReaderAt oldReader(old->Fd(), old->Name());
  return Patch(out, e.Size, oldReader, static_cast<int64_t>(st.st_size), block, blockSize);
}

}  // namespace

// Builds one file through a chain of writers: writeContent feeds limitWriter, which stops output
// beyond e.Size, and hashingFile passes the rest to the digest and the file. O_EXCL makes an
// existing file or link at the path an error, so nothing is written through a link made earlier.
base::Error applyFile(ReaderAt& block, int64_t blockSize, const base::fs::Root& oldRoot,
                      const base::fs::Root& newRoot, const deltaEntry& e) {
  mode_t perm = static_cast<mode_t>((e.Mode & 0777) | 0200);
  base::Result<base::fs::File> file = newRoot.OpenFile(e.Path, O_WRONLY | O_CREAT | O_EXCL, perm);
  if (!file.ok()) return file.error();
  base::Sha256 digest;
  hashingFile sink(*file, digest);
  limitWriter out(sink, e.Size);
  base::Error err = writeContent(block, blockSize, oldRoot, e, out);
  if (!err) err = file->Close();
  auto wrong = [&e] { return base::Errorf("the delta update made %s wrong", e.Path); };
  if (err) {
    if (base::Is(err, errDamagedPatch) || base::Is(err, errTooLong)) return wrong();
    return err;
  }
  // The limit catches output that is too long; bytes still remaining mean it is too short. The
  // digest is compared as text, so one in upper case does not match.
  if (out.remaining() != 0 || base::HexEncode(digest.Sum()) != e.SHA256) return wrong();
  return {};
}

// Reads the prefix, then the index, and validates all entries before newDir is made. From then on
// a failure returns at once and leaves what was built for the caller to remove.
base::Error ApplyDelta(ReaderAt& file, int64_t size, std::string_view from, std::string_view to,
                       const std::string& oldDir, const std::string& newDir) {
  char head[kDeltaPrefix];
  size_t headLen = static_cast<size_t>(std::clamp<int64_t>(size, 0, kDeltaPrefix));
  base::Result<size_t> got = file.ReadAt(head, headLen, 0);
  size_t n = got.ok() ? *got : 0;
  if (n < kDeltaHeader.size() || std::string_view(head, kDeltaHeader.size()) != kDeltaHeader) {
    return base::NewError("not a delta update");
  }
  uint64_t indexLen = 0;
  uint64_t* fields[] = {&indexLen};
  int v = uvarints(std::string_view(head + kDeltaHeader.size(), n - kDeltaHeader.size()), fields);
  int64_t indexStart = static_cast<int64_t>(kDeltaHeader.size()) + v;
  // The varint was read from the file's own bytes, so once v is not negative, size - indexStart is
  // not either and the cast cannot wrap. The test of v has to come first.
  if (v < 0 || indexLen > static_cast<uint64_t>(size - indexStart)) return errDamagedDelta;
  int64_t dataStart = indexStart + static_cast<int64_t>(indexLen);

  base::Result<deltaIndex> index = readIndex(file, indexStart, static_cast<int64_t>(indexLen));
  if (!index.ok()) return index.error();
  if (index->From != from || index->Version != to) {
    return base::Errorf("the delta updates %s to %s, not %s to %s", index->From, index->Version, from, to);
  }
  if (base::Error err = validate(*index, dataStart, size)) return err;

  // Mkdir, unlike MkdirAll, fails when the folder exists, so a new bundle is not mixed with older
  // files. The parent must be there already.
  if (base::Error err = base::fs::Mkdir(newDir, 0755)) return err;
  base::Result<base::fs::Root> oldRoot = base::fs::Root::Open(oldDir);
  if (!oldRoot.ok()) return oldRoot.error();
  base::Result<base::fs::Root> newRoot = base::fs::Root::Open(newDir);
  if (!newRoot.ok()) return newRoot.error();

  int64_t pos = dataStart;
  for (const deltaEntry& e : index->Entries) {
    std::string parent = base::fs::Dir(e.Path);
    if (parent != ".") {
      if (base::Error err = newRoot->MkdirAll(parent, 0755)) return err;
    }
    if (e.Dir) {
      if (base::Error err = newRoot->MkdirAll(e.Path, 0755)) return err;
    } else if (!e.Link.empty()) {
      // The check before writing read the paths as text; an earlier link
      // entry may have made the link's folder another one.
      if (!linkLeadsInside(*newRoot, e.Path, e.Link)) {
        return base::Errorf("delta update link %q points outside the app", e.Path);
      }
      if (base::Error err = newRoot->Symlink(e.Link, e.Path)) return err;
    } else {
      sectionReaderAt block(file, pos, e.Data);
      if (base::Error err = applyFile(block, e.Data, *oldRoot, *newRoot, e)) return err;
      // Blocks lie in entry order without gaps. Folders and links take no part, since validate
      // made sure their Data is 0.
      pos += e.Data;
    }
  }
  return {};
}

}  // namespace update

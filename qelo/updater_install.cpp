// Installing an update: downloads checked for size and signature, a delta
// first and the whole archive as the fall-back, the new bundle assembled in a
// staging folder beside the installed one and swapped in at once.
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

#include "base/crypto.h"
#include "base/format.h"
#include "base/fs.h"
#include "base/log.h"
#include "base/strings.h"
#include "qelo/startup.h"
#include "qelo/updater.h"
#include "qelo/updater_internal.h"

namespace qelo {

namespace {

const base::Error errNotBundle = base::NewError("qelo: only app bundles can update themselves");

constexpr size_t kCopyBuffer = 32 << 10;

// Reads at most n bytes of another reader.
class limitedReader final : public base::http::BodyReader {
 public:
  // Keeps a reference, so the wrapped reader must outlive this one.
  limitedReader(base::http::BodyReader& r, int64_t n) : r_(r), n_(n) {}
  base::Result<size_t> Read(char* p, size_t want) override {
    if (n_ <= 0) return size_t{0};
    // n_ is positive here, so the unsigned comparison is sound. With 10 bytes left and a want of
    // 32768, the inner reader is asked for 10; the next call then returns 0 without asking it.
    if (static_cast<uint64_t>(n_) < want) want = static_cast<size_t>(n_);
    base::Result<size_t> got = r_.Read(p, want);
    if (got.ok()) n_ -= static_cast<int64_t>(*got);
    return got;
  }

 private:
  base::http::BodyReader& r_;
  int64_t n_;
};

// Sequential reads of an open file.
class fileReader final : public base::http::BodyReader {
 public:
  explicit fileReader(const base::fs::File& f) : f_(f) {}
  base::Result<size_t> Read(char* p, size_t n) override {
    // A signal can interrupt a read before any byte has arrived; that is no failure, so the read
    // is tried again. A result of 0 is the end of the file.
    for (;;) {
      ssize_t got = ::read(f_.Fd(), p, n);
      if (got >= 0) return static_cast<size_t>(got);
      if (errno != EINTR) return base::fs::MakePathError("read", f_.Name(), errno);
    }
  }

 private:
  const base::fs::File& f_;
};

bool validSize(int64_t size) { return size >= 1 && size <= kMaxUpdateSize; }

// Downloads the delta for the running version and builds the new bundle from it.
base::Error applyDelta(const base::Context& ctx, const std::string& publicKey, const std::string& target,
                       const std::string& staging, const std::string& appDir, const update::Manifest& manifest,
                       const update::Delta& delta, const ProgressFunc& progress) {
  // The size comes from the manifest, so it is checked before anything is fetched.
  if (!validSize(delta.Size)) return base::Errorf("invalid size %d", delta.Size);
  std::string path = base::fs::Join(staging, "update.delta");
  // The signature has been checked by the time this returns without error, so the delta is opened
  // only after that.
  if (base::Error err = download(ctx, delta.URL, delta.Size, delta.Signature, path, publicKey, progress)) return err;
  base::Result<base::fs::File> file = base::fs::OpenFile(path, O_RDONLY);
  if (!file.ok()) return file.error();
  if (base::Error err = base::fs::Mkdir(appDir, 0755)) return err;
  update::FileReaderAt r(file->Fd(), file->Name());
  // Builds from the installed bundle, which is read as the base, into a folder of the same name
  // under appDir. That leaves the single .app entry that swapBundle asks for.
  return update::ApplyDelta(r, delta.Size, delta.From, manifest.Version, target,
                            base::fs::Join(appDir, base::fs::Base(target)));
}

base::Error extractArchive(const std::string& path, const std::string& appDir) {
  base::Result<base::fs::File> file = base::fs::OpenFile(path, O_RDONLY);
  if (!file.ok()) return file.error();
  fileReader r(*file);
  base::Error err = update::ExtractArchive(r, appDir);
  base::Error closeErr = file->Close();
  // An extraction error comes before a close error, as it is the likelier cause.
  return err ? err : closeErr;
}

}  // namespace

base::Result<std::string> installTargetOf(const base::Result<std::string>& executable) {
  if (!executable.ok()) return errNotBundle;
  std::string exe = *executable;
  // A path that cannot be resolved is used as it stands.
  if (base::Result<std::string> resolved = base::fs::EvalSymlinks(exe); resolved.ok()) exe = *resolved;
  // Three steps up from the executable: /Applications/Demo.app/Contents/MacOS/Demo gives
  // /Applications/Demo.app. A program outside such a layout normally fails the suffix test below.
  std::string bundle = base::fs::Dir(base::fs::Dir(base::fs::Dir(exe)));
  if (!base::HasSuffix(bundle, ".app")) return errNotBundle;
  return bundle;
}

base::Result<std::string> installTarget() { return installTargetOf(startupExecutable()); }

base::Error Update::Install(const base::Context& ctx, const ProgressFunc& progress) const {
  base::Result<std::string> target = installTarget();
  if (!target.ok()) return target.error();
  if (base::Error err = installUpdate(ctx, key, current, *target, progress, manifest)) {
    return base::Errorf("qelo: installing the update: %w", err);
  }
  return {};
}

base::Error installUpdate(const base::Context& ctx, const std::string& key, const std::string& current,
                          const std::string& target, const ProgressFunc& progress, const update::Manifest& manifest) {
  base::Result<std::string> publicKey = update::ParsePublicKey(key);
  if (!publicKey.ok()) return publicKey.error();
  // For Demo.app the pattern is ".Demo.app.update-*"; the leading dot keeps the folder out of
  // ordinary listings. It lies beside the target because the exchange in swapBundle works only
  // within one file system.
  std::string pattern = base::Sprintf(".%s.update-*", base::fs::Base(target));
  base::Result<std::string> staging = base::fs::MkdirTemp(base::fs::Dir(target), pattern);
  if (!staging.ok()) return base::Errorf("cannot write next to the app: %w", staging.error());
  struct removeStaging {
    ~removeStaging() { base::fs::RemoveAll(dir); }
    // Refers to the string inside staging, which is declared earlier and so still exists when this
    // destructor runs. The folder is removed on every return from here on, after success as well
    // as after an error.
    const std::string& dir;
  } cleanup{*staging};

  std::string appDir = base::fs::Join(*staging, "app");
  bool built = false;
  // Null when the manifest has no delta for the running version; the whole archive is then
  // downloaded straight away.
  if (const update::Delta* delta = manifest.Delta(current)) {
    base::Error err = applyDelta(ctx, *publicKey, target, *staging, appDir, manifest, *delta, progress);
    if (!err) {
      built = true;
    } else if (ctx.Err()) {
      // A cancelled install stops here; otherwise it would go on to the whole archive, which the
      // caller no longer wants.
      return err;
    } else {
      base::Logf("qelo: downloading the whole update, as its delta update failed: %v", err);
      // A half-built bundle must not mix with the files of the archive, and swapBundle accepts
      // exactly one entry. If the folder cannot be cleared, the install ends.
      if (base::Error rmErr = base::fs::RemoveAll(appDir)) return rmErr;
    }
  }
  if (!built) {
    if (!validSize(manifest.Size)) return base::Errorf("invalid size %d", manifest.Size);
    std::string archive = base::fs::Join(*staging, "update.tar.gz");
    if (base::Error err = download(ctx, manifest.URL, manifest.Size, manifest.Signature, archive, *publicKey, progress)) {
      return err;
    }
    if (base::Error err = extractArchive(archive, appDir)) return err;
  }
  return swapBundle(appDir, target, manifest.Version);
}

// Writes the body to dest while hashing it, then checks length and signature. The file is already
// there when a check fails, so a caller may use it only after a return without error.
base::Error download(const base::Context& ctx, const std::string& url, int64_t size, const std::string& signature,
                     const std::string& dest, const std::string& publicKey, const ProgressFunc& progress) {
  base::Result<update::Body> body = httpGet(ctx, url);
  if (!body.ok()) return body.error();
  base::Result<base::fs::File> file = base::fs::OpenFile(dest, O_RDWR | O_CREAT | O_TRUNC, 0666);
  if (!file.ok()) return file.error();

  // One byte more than expected shows up an overlong body without fetching all of it. With size
  // 1000 and a body of 5000 bytes, reading stops at 1001 and the length check below fails.
  limitedReader limited(**body, size + 1);
  progressReader reader(limited, size, progress);
  base::Sha256 digest;
  int64_t copied = 0;
  base::Error copyErr;
  std::string buf(kCopyBuffer, '\0');
  for (;;) {
    base::Result<size_t> n = reader.Read(buf.data(), buf.size());
    if (!n.ok()) {
      copyErr = n.error();
      break;
    }
    if (*n == 0) break;
    std::string_view piece(buf.data(), *n);
    if (base::Error err = file->Write(piece)) {
      copyErr = err;
      break;
    }
    // The digest takes the same pieces as the file, so the file need not be read again for the
    // signature check.
    digest.Write(piece);
    copied += static_cast<int64_t>(*n);
  }
  // Closed before any result is judged, since a write error may appear only on closing. An error
  // from the copy is still reported first.
  base::Error closeErr = file->Close();
  if (copyErr) return base::Errorf("downloading: %w", copyErr);
  if (closeErr) return base::Errorf("downloading: %w", closeErr);
  if (copied != size) return base::Errorf("downloaded %d bytes, want %d", copied, size);
  return update::Verify(publicKey, digest.Sum(), signature);
}

base::Error swapBundle(const std::string& appDir, const std::string& target, const std::string& version) {
  base::Result<std::vector<std::string>> names = base::fs::ReadDir(appDir);
  if (!names.ok()) return names.error();
  const base::Error noBundle = base::NewError("the update holds no app bundle");
  // The name inside the update need not match the installed one: the exchange puts the new bundle
  // under the target's path.
  if (names->size() != 1 || !base::HasSuffix(names->front(), ".app")) return noBundle;
  std::string fresh = base::fs::Join(appDir, names->front());
  // Lstat does not follow links, so a link whose name ends in .app is not taken for a bundle.
  if (!base::fs::Lstat(fresh).value_or({}).is_dir) return noBundle;

  // A signed build of another version must not pass for this one.
  base::Result<std::string> declared = update::BundleVersion(fresh);
  if (!declared.ok()) return base::Errorf("the update's app bundle has no version: %w", declared.error());
  if (update::Compare(*declared, version) != 0) {
    return base::Errorf("the update's app bundle is version %s, not %s", *declared, version);
  }

  // One exchange, so that the installed path never stands empty: either the
  // old bundle is still there or the new one is.
  if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0) {
    return base::Error(base::MakeError<base::fs::LinkError>("exchange", fresh, target, base::fs::ErrnoError(errno)));
  }
  // The old bundle now lies in the staging folder, which goes as a whole anyway.
  base::fs::RemoveAll(fresh);
  return {};
}

}  // namespace qelo

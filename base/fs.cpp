/*
 * Wraps Unix file system calls so that failures come back as Error values, and handles path text
 * without touching the disk. A failing call's errno becomes an Errno, usually inside a PathError
 * or LinkError that names the operation and path, and Errno::Is sorts the codes into a few
 * portable kinds. OpenFile hands each descriptor to a File, which owns it until Close or
 * destruction, and the whole-file functions build on that pair. Dir, Join, Rel, Abs and
 * EvalSymlinks pass their text through Clean, so they agree on one normal form.
 */
#include "base/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "base/random.h"

namespace base::fs {

// A failed system call carries an Errno, not one of these values, so compare with Is and not with
// ==. Is reaches Errno::Is, which maps the code to the sentinel.
const Error& ErrNotExist = NewSentinel("file does not exist");
const Error& ErrExist = NewSentinel("file already exists");
const Error& ErrPermission = NewSentinel("permission denied");

namespace {

const Error& errPatternHasSeparator = NewSentinel("pattern contains path separator");

// Repeats f while a signal interrupts it. f must follow the system call convention of a negative
// result with the reason in errno; on return errno still holds that reason for the caller to
// report.
template <class F>
auto retryEINTR(F f) {
  for (;;) {
    auto r = f();
    if (r >= 0 || errno != EINTR) return r;
  }
}

}  // namespace

FileInfo FileInfoOf(const std::string& path, const struct stat& st) {
  FileInfo fi;
  fi.name = Base(path);
  fi.size = st.st_size;
  // The mask drops the file type bits, which the three flags below carry instead.
  fi.mode = st.st_mode & 07777;
  fi.is_dir = S_ISDIR(st.st_mode);
  fi.is_symlink = S_ISLNK(st.st_mode);
  fi.is_regular = S_ISREG(st.st_mode);
  fi.mod_time = Unix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  return fi;
}

std::string Errno::Text() const {
  char buf[256];
  // The GNU strerror_r returns the text, which may not be buf.
  std::string text = strerror_r(code_, buf, sizeof buf);
  // Lowers the first letter so the text reads well after "open /x: ", as in "No such file" to "no
  // such file". A text that starts with two capitals is left alone, since it probably opens with
  // an acronym.
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z')) {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

bool Errno::Is(const Error& target) const {
  if (target == ErrNotExist) return code_ == ENOENT;
  // A folder that still has entries counts as "exists" too, because rename and rmdir report
  // ENOTEMPTY for it.
  if (target == ErrExist) return code_ == EEXIST || code_ == ENOTEMPTY;
  if (target == ErrPermission) return code_ == EACCES || code_ == EPERM;
  return false;
}

Error ErrnoError(int code) { return MakeError<Errno>(code); }

Error MakePathError(std::string op, std::string path, int code) {
  return MakeError<PathError>(std::move(op), std::move(path), ErrnoError(code));
}

// ---- File ----

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

// The source gives up its descriptor; otherwise both destructors would close the same number.
File::File(File&& o) noexcept : fd_(o.fd_), name_(std::move(o.name_)) { o.fd_ = -1; }

File& File::operator=(File&& o) noexcept {
  // Without this check, assigning a File to itself would close the descriptor it is meant to keep.
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    name_ = std::move(o.name_);
    o.fd_ = -1;
  }
  return *this;
}

// write may accept fewer bytes than asked, so the view shrinks by what was taken and the loop goes
// on: 10 bytes with 4 accepted leaves 6 for the next round. On an error the part already accepted
// stays in the file. Empty data makes no call at all.
Error File::Write(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = retryEINTR([&] { return ::write(fd_, data.data(), data.size()); });
    if (n < 0) return MakePathError("write", name_, errno);
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Error File::Sync() {
  if (::fsync(fd_) != 0) return MakePathError("sync", name_, errno);
  return {};
}

Error File::Close() {
  // Closing twice is reported as EBADF, and so is closing a File that was never opened or was
  // moved from.
  if (fd_ < 0) return MakePathError("close", name_, EBADF);
  int fd = fd_;
  // Cleared before the call, so the destructor can't close the number again after the system may
  // have given it to another open file.
  fd_ = -1;
  // The descriptor is gone even when close reports an error, so no retry.
  if (::close(fd) != 0 && errno != EINTR) return MakePathError("close", name_, errno);
  return {};
}

Result<File> OpenFile(const std::string& path, int flags, mode_t mode) {
  // O_CLOEXEC keeps the descriptor from leaking into programs started with exec.
  int fd = retryEINTR([&] { return ::open(path.c_str(), flags | O_CLOEXEC, mode); });
  if (fd < 0) return MakePathError("open", path, errno);
  return File(fd, path);
}

// ---- whole files ----

Result<std::string> ReadFile(const std::string& path) {
  auto f = OpenFile(path, O_RDONLY);
  if (!f.ok()) return f.error();
  std::string out;
  struct stat st;
  // The size is just a hint to save reallocations. The loop below reads until end of file, so
  // files that report size 0 or grow meanwhile are still read to their end.
  if (::fstat(f->Fd(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    out.reserve(static_cast<size_t>(st.st_size));
  }
  char buf[65536];
  for (;;) {
    ssize_t n = retryEINTR([&] { return ::read(f->Fd(), buf, sizeof buf); });
    if (n < 0) return MakePathError("read", path, errno);
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

Error WriteFile(const std::string& path, std::string_view data, mode_t mode) {
  auto f = OpenFile(path, O_WRONLY | O_CREAT | O_TRUNC, mode);
  if (!f.ok()) return f.error();
  // Close runs even after a failed write, and its error counts when the write went well, since
  // some file systems report lost data only then. The write error wins because it came first. The
  // old content is already gone by now, as O_TRUNC cut it on opening; use ReplaceFile where that
  // matters.
  Error err = f->Write(data);
  Error closeErr = f->Close();
  return err ? err : closeErr;
}

Error ReplaceFile(const std::string& path, std::string_view data) {
  // The temporary file must sit in the same folder, because rename can't cross file systems. Dir
  // gives "." for a bare name, never "", so CreateTemp doesn't fall back to TempDir.
  std::string dir = Dir(path);
  auto tmp = CreateTemp(dir, Base(path) + ".*.tmp");
  if (!tmp.ok()) return tmp.error();
  const std::string tmpName = tmp->Name();
  Error err = tmp->Write(data);
  // The data must reach the disk before the rename, or a crash could leave the new name pointing
  // at missing content.
  if (!err) err = tmp->Sync();
  if (Error closeErr = tmp->Close(); !err) err = closeErr;
  // Rename swaps the name in one step, so readers see the old file or the new one. If path is a
  // symbolic link, the link itself is replaced, not its target.
  if (!err) err = Rename(tmpName, path);
  if (err) {
    (void)Remove(tmpName);
    return err;
  }
  // The rename itself lasts once the folder is on disk; the file is already
  // whole either way, so a failure here loses nothing but that.
  if (auto folder = OpenFile(dir, O_RDONLY | O_DIRECTORY); folder.ok()) (void)folder->Sync();
  return {};
}

// ---- folders and names ----

Error Mkdir(const std::string& path, mode_t mode) {
  if (retryEINTR([&] { return ::mkdir(path.c_str(), mode); }) != 0) return MakePathError("mkdir", path, errno);
  return {};
}

// Works from the deepest folder upwards, calling itself for the parent before making path.
// Existing folders end the recursion, and mode goes to each folder that has to be made.
Error MkdirAll(const std::string& path, mode_t mode) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return MakePathError("mkdir", path, ENOTDIR);
  }
  // i skips trailing slashes and j then skips the last name. For "a/b/" i becomes 3 and j becomes
  // 2, so the parent is "a". For "/a" j is 1, and the root needs no call.
  size_t i = path.size();
  while (i > 0 && path[i - 1] == '/') i--;
  size_t j = i;
  while (j > 0 && path[j - 1] != '/') j--;
  if (j > 1) {
    if (Error err = MkdirAll(path.substr(0, j - 1), mode)) return err;
  }
  if (Error err = Mkdir(path, mode)) {
    // "a/." and races with another creator end here with a folder in place.
    struct stat again;
    if (::lstat(path.c_str(), &again) == 0 && S_ISDIR(again.st_mode)) return {};
    return err;
  }
  return {};
}

Error Remove(const std::string& path) {
  // Tries both calls instead of asking for the type first, so nothing can change between a check
  // and the removal.
  if (retryEINTR([&] { return ::unlink(path.c_str()); }) == 0) return {};
  int e = errno;
  if (retryEINTR([&] { return ::rmdir(path.c_str()); }) == 0) return {};
  // Report rmdir's reason unless path was no folder at all.
  if (errno != ENOTDIR) e = errno;
  return MakePathError("remove", path, e);
}

namespace {

// Removes name below the folder dirFd; full is the path shown in errors.
Error removeAllAt(int dirFd, const std::string& name, const std::string& full) {
  // Most entries are files or links and go with this one call. An entry that has vanished already
  // counts as removed.
  if (::unlinkat(dirFd, name.c_str(), 0) == 0 || errno == ENOENT) return {};
  const int unlinkErr = errno;
  // Opening relative to dirFd with O_NOFOLLOW keeps the walk inside the tree: if name is a link,
  // or is swapped for one, its target is not entered.
  int fd = retryEINTR([&] {
    return ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  });
  if (fd < 0) {
    if (errno == ENOENT) return {};
    // Not a folder (or a link to one): unlink's reason is the real one.
    if (errno == ENOTDIR || errno == ELOOP) return MakePathError("unlinkat", full, unlinkErr);
    return MakePathError("openat", full, errno);
  }
  // On success dir owns fd and closedir releases it; on failure fd is still ours to close, after
  // saving errno.
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    int e = errno;
    ::close(fd);
    return MakePathError("fdopendir", full, e);
  }
  // All names are collected before anything is deleted, so the folder does not change while it is
  // being read.
  std::vector<std::string> names;
  errno = 0;
  while (struct dirent* ent = ::readdir(dir)) {
    std::string_view n = ent->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  Error first;
  // One failing child does not stop the others. The first error is kept, being the likely reason
  // why the folder can't be removed afterwards.
  for (const std::string& child : names) {
    Error err = removeAllAt(::dirfd(dir), child, full + "/" + child);
    if (err && !first) first = err;
  }
  ::closedir(dir);
  // If the folder goes after all, earlier child errors no longer matter and are dropped.
  if (::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) return {};
  if (!first) first = MakePathError("unlinkat", full, errno);
  return first;
}

}  // namespace

Error RemoveAll(const std::string& path) {
  if (path.empty()) return {};
  // Removing "." or "a/." would leave a nameless folder behind.
  if (path == "." || (path.size() >= 2 && path.compare(path.size() - 2, 2, "/.") == 0)) {
    return MakePathError("RemoveAll", path, EINVAL);
  }
  return removeAllAt(AT_FDCWD, path, path);
}

Error Rename(const std::string& oldPath, const std::string& newPath) {
  if (::rename(oldPath.c_str(), newPath.c_str()) != 0) {
    return MakeError<LinkError>("rename", oldPath, newPath, ErrnoError(errno));
  }
  return {};
}

Error Chmod(const std::string& path, mode_t mode) {
  if (retryEINTR([&] { return ::chmod(path.c_str(), mode); }) != 0) return MakePathError("chmod", path, errno);
  return {};
}

Error Symlink(const std::string& target, const std::string& linkPath) {
  if (::symlink(target.c_str(), linkPath.c_str()) != 0) {
    return MakeError<LinkError>("symlink", target, linkPath, ErrnoError(errno));
  }
  return {};
}

Result<std::string> Readlink(const std::string& path) {
  // readlink cuts a long target silently. A result that fills the buffer may be cut, so it is read
  // again at twice the size: a 300-byte target fills 256 bytes, then fits in 512.
  for (size_t len = 256;; len *= 2) {
    std::string buf(len, '\0');
    ssize_t n = ::readlink(path.c_str(), buf.data(), len);
    if (n < 0) return MakePathError("readlink", path, errno);
    if (static_cast<size_t>(n) < len) {
      buf.resize(static_cast<size_t>(n));
      return buf;
    }
  }
}

Result<FileInfo> Stat(const std::string& path) {
  struct stat st;
  if (retryEINTR([&] { return ::stat(path.c_str(), &st); }) != 0) return MakePathError("stat", path, errno);
  return FileInfoOf(path, st);
}

Result<FileInfo> Lstat(const std::string& path) {
  struct stat st;
  if (retryEINTR([&] { return ::lstat(path.c_str(), &st); }) != 0) return MakePathError("lstat", path, errno);
  return FileInfoOf(path, st);
}

// Follows links, so a link whose target is missing gives false, as does a path that may not be
// looked up.
bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

Result<std::vector<std::string>> ReadDir(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return MakePathError("open", path, errno);
  std::vector<std::string> names;
  // readdir returns null both at the end and on failure; errno, cleared here, tells the two apart.
  // It is saved before closedir can change it.
  errno = 0;
  while (struct dirent* ent = ::readdir(dir)) {
    std::string_view n = ent->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  int e = errno;
  ::closedir(dir);
  if (e != 0) return MakePathError("readdirent", path, e);
  std::sort(names.begin(), names.end());
  return names;
}

// ---- temporary files ----

namespace {

struct Pattern {
  std::string prefix, suffix;
};

// Cuts at the last star, so "a*b*c" gives prefix "a*b" and suffix "c". Without a star the whole
// pattern is the prefix. A slash is refused because the new name must lie directly in the chosen
// folder.
Result<Pattern> splitPattern(std::string_view op, std::string_view pattern) {
  if (pattern.find('/') != std::string_view::npos) {
    return MakeError<PathError>(std::string(op), std::string(pattern), errPatternHasSeparator);
  }
  size_t star = pattern.rfind('*');
  if (star == std::string_view::npos) return Pattern{std::string(pattern), ""};
  return Pattern{std::string(pattern.substr(0, star)), std::string(pattern.substr(star + 1))};
}

std::string tempPrefix(std::string dir, const std::string& prefix) {
  if (dir.empty()) dir = TempDir();
  if (dir.back() != '/') dir += '/';
  return dir + prefix;
}

std::string nextRandom() { return std::to_string(GlobalRand().Int63n(int64_t{1} << 32)); }

// Bounds the search for a free name; after this many clashes the caller gets ErrExist.
constexpr int kTempTries = 10000;

}  // namespace

Result<File> CreateTemp(const std::string& dir, std::string_view pattern) {
  auto p = splitPattern("createtemp", pattern);
  if (!p.ok()) return p.error();
  const std::string prefix = tempPrefix(dir, p->prefix);
  for (int tries = 0; tries < kTempTries; tries++) {
    // O_EXCL makes the check and the creation one step, so two callers can't end up with the same
    // file, and an existing link is not followed.
    auto f = OpenFile(prefix + nextRandom() + p->suffix, O_RDWR | O_CREAT | O_EXCL, 0600);
    // Only a name clash is worth another try. Errors such as a missing folder would repeat, so
    // they go back at once.
    if (f.ok() || !Is(f.error(), ErrExist)) return f;
  }
  return MakeError<PathError>("createtemp", prefix + "*" + p->suffix, ErrExist);
}

Result<std::string> MkdirTemp(const std::string& dir, std::string_view pattern) {
  auto p = splitPattern("mkdirtemp", pattern);
  if (!p.ok()) return p.error();
  const std::string prefix = tempPrefix(dir, p->prefix);
  for (int tries = 0; tries < kTempTries; tries++) {
    std::string name = prefix + nextRandom() + p->suffix;
    // mkdir fails when the name is taken, which plays the part that O_EXCL has in CreateTemp.
    Error err = Mkdir(name, 0700);
    if (!err) return name;
    if (!Is(err, ErrExist)) return err;
  }
  return MakeError<PathError>("mkdirtemp", prefix + "*" + p->suffix, ErrExist);
}

std::string TempDir() {
  const char* dir = std::getenv("TMPDIR");
  return dir && *dir ? dir : "/tmp";
}

// ---- places ----

Result<std::string> Getwd() {
  // getcwd fails with ERANGE when the buffer is too small, so the size doubles until the path and
  // its closing zero byte fit.
  for (size_t len = 4096;; len *= 2) {
    std::string buf(len, '\0');
    if (::getcwd(buf.data(), len) != nullptr) {
      buf.resize(strlen(buf.c_str()));
      return buf;
    }
    if (errno != ERANGE) return WrapErrors("getwd: " + ErrnoError(errno).Text(), {ErrnoError(errno)});
  }
}

Result<std::string> UserHomeDir() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return NewError("$HOME is not defined");
  return std::string(home);
}

Result<std::string> UserConfigDir() {
  auto home = UserHomeDir();
  if (!home.ok()) return home.error();
  return *home + "/Library/Application Support";
}

Result<std::string> UserCacheDir() {
  auto home = UserHomeDir();
  if (!home.ok()) return home.error();
  return *home + "/Library/Caches";
}

Result<std::string> Executable() {
  auto path = Readlink("/proc/self/exe");
  if (!path.ok()) return path.error();
  // A replaced or removed binary still runs; its link then says so.
  constexpr std::string_view kDeleted = " (deleted)";
  // The size check demands something before the marker, so the path is never cut down to nothing.
  if (path->size() > kDeleted.size() && path->ends_with(kDeleted)) path->resize(path->size() - kDeleted.size());
  return path;
}

// ---- lexical paths ----

std::string Clean(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  const size_t n = path.size();
  std::string out;
  out.reserve(n);
  // r is the read position. dotdot is the length of out that a later ".." must not cut into: the
  // root slash, or leading ".." elements already kept. For "a/../../b", the first ".." removes
  // "a", the second is kept and sets dotdot to 2, and the result is "../b". In a rooted path a
  // ".." at the top is dropped, so "/../a" becomes "/a".
  size_t r = 0, dotdot = 0;
  if (rooted) {
    out += '/';
    r = dotdot = 1;
  }
  while (r < n) {
    if (path[r] == '/') {
      r++;
    } else if (path[r] == '.' && (r + 1 == n || path[r + 1] == '/')) {
      r++;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || path[r + 2] == '/')) {
      r += 2;
      if (out.size() > dotdot) {
        // Drop the last element.
        size_t w = out.size() - 1;
        while (w > dotdot && out[w] != '/') w--;
        out.resize(w);
      } else if (!rooted) {
        // Nothing left to drop in a relative path: keep the "..".
        if (!out.empty()) out += '/';
        out += "..";
        dotdot = out.size();
      }
    } else {
      // A rooted out already ends in "/" while it holds nothing else, so the first element gets no
      // separator.
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out += '/';
      for (; r < n && path[r] != '/'; r++) out += path[r];
    }
  }
  if (out.empty()) out = ".";
  return out;
}

// Leading empty elements are skipped, or {"", "a"} would turn into the absolute "/a". Later empty
// ones just leave double slashes, which Clean folds.
std::string JoinList(const std::vector<std::string_view>& elems) {
  for (size_t i = 0; i < elems.size(); i++) {
    if (elems[i].empty()) continue;
    std::string joined(elems[i]);
    for (size_t j = i + 1; j < elems.size(); j++) {
      joined += '/';
      joined.append(elems[j]);
    }
    return Clean(joined);
  }
  return "";
}

std::string Base(std::string_view path) {
  if (path.empty()) return ".";
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  // Nothing is left only when the path was all slashes.
  if (path.empty()) return "/";
  return std::string(path);
}

std::string Dir(std::string_view path) {
  size_t slash = path.rfind('/');
  // Keeping the slash in the cut makes "/a" give "/" and not ".". A trailing slash counts as an
  // empty last element, so "a/b/" gives "a/b".
  return Clean(slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1));
}

std::string Ext(std::string_view path) {
  // The scan stops at a slash, so a dot in a folder name is ignored: "x.d/file" has no extension.
  // A name like ".profile" is all extension.
  for (size_t i = path.size(); i > 0 && path[i - 1] != '/'; i--) {
    if (path[i - 1] == '.') return std::string(path.substr(i - 1));
  }
  return "";
}

std::pair<std::string, std::string> Split(std::string_view path) {
  size_t slash = path.rfind('/');
  size_t cut = slash == std::string_view::npos ? 0 : slash + 1;
  return {std::string(path.substr(0, cut)), std::string(path.substr(cut))};
}

bool IsAbs(std::string_view path) { return !path.empty() && path[0] == '/'; }

// Compares the cleaned paths element by element and builds the answer from what differs. With base
// "a/b/c" and target "a/d", "a" is shared, "b/c" needs two steps up, and the result is "../../d".
Result<std::string> Rel(std::string_view basepath, std::string_view targpath) {
  std::string base = Clean(basepath);
  std::string targ = Clean(targpath);
  if (targ == base) return std::string(".");
  if (base == ".") base.clear();
  auto cannot = [&] {
    return NewError("Rel: can't make " + std::string(targpath) + " relative to " + std::string(basepath));
  };
  const bool baseSlashed = !base.empty() && base[0] == '/';
  const bool targSlashed = !targ.empty() && targ[0] == '/';
  // Relating an absolute path to a relative one would need the working folder, which this function
  // does not consult.
  if (baseSlashed != targSlashed) return cannot();
  // Find the first element where the two differ.
  const size_t bl = base.size(), tl = targ.size();
  size_t b0 = 0, bi = 0, t0 = 0, ti = 0;
  // b0 and t0 mark the start of the current element, bi and ti its end. The loop must meet a
  // difference because equal paths returned above.
  for (;;) {
    while (bi < bl && base[bi] != '/') bi++;
    while (ti < tl && targ[ti] != '/') ti++;
    if (targ.compare(t0, ti - t0, base, b0, bi - b0) != 0) break;
    if (bi < bl) bi++;
    if (ti < tl) ti++;
    b0 = bi;
    t0 = ti;
  }
  // The name of the folder that this ".." climbs out of is unknown, so there is no way back down
  // into it.
  if (base.compare(b0, bi - b0, "..") == 0) return cannot();
  if (b0 != bl) {
    // Climb out of what is left of base, then descend into the rest of targ.
    const size_t seps = static_cast<size_t>(std::count(base.begin() + static_cast<ptrdiff_t>(b0), base.end(), '/'));
    std::string out = "..";
    for (size_t i = 0; i < seps; i++) out += "/..";
    if (t0 != tl) {
      out += '/';
      out += targ.substr(t0);
    }
    return out;
  }
  return targ.substr(t0);
}

Result<std::string> Abs(std::string_view path) {
  if (IsAbs(path)) return Clean(path);
  auto wd = Getwd();
  if (!wd.ok()) return wd.error();
  return Join(*wd, path);
}

// Builds dest one element at a time, checking each with lstat. A link's target is put in front of
// the unread rest of path and the walk goes on from there, so links inside targets are resolved
// too. Each element must exist, or the lstat error is returned.
Result<std::string> EvalSymlinks(std::string_view input) {
  std::string path(input);
  size_t volLen = !path.empty() && path[0] == '/' ? 1 : 0;
  std::string vol = path.substr(0, volLen);
  std::string dest = vol;
  int linksWalked = 0;
  // Index of the last "/" in dest at or after volLen, or npos.
  auto lastSlash = [&]() -> size_t {
    for (size_t r = dest.size(); r > volLen; r--) {
      if (dest[r - 1] == '/') return r - 1;
    }
    return std::string::npos;
  };
  for (size_t start = volLen, end = volLen; start < path.size(); start = end) {
    while (start < path.size() && path[start] == '/') start++;
    end = start;
    while (end < path.size() && path[end] != '/') end++;
    if (end == start) break;
    std::string_view elem = std::string_view(path).substr(start, end - start);
    if (elem == ".") continue;
    if (elem == "..") {
      size_t r = lastSlash();
      // There is no earlier element that can be cut off here, or the last one is itself a "..",
      // which must not be cancelled by another.
      if (r == std::string::npos || dest.substr(r + 1) == "..") {
        // Keep it; the final Clean folds what can be folded.
        if (dest.size() > volLen) dest += '/';
        dest += "..";
      } else {
        dest.resize(r);
      }
      continue;
    }
    if (dest.size() > 0 && dest.back() != '/') dest += '/';
    dest += elem;

    struct stat st;
    if (::lstat(dest.c_str(), &st) != 0) return MakePathError("lstat", dest, errno);
    if (!S_ISLNK(st.st_mode)) {
      // Something follows this element, even if just a slash, so it has to be a folder.
      if (!S_ISDIR(st.st_mode) && end < path.size()) return ErrnoError(ENOTDIR);
      continue;
    }
    // Links that point at each other would otherwise keep the loop running forever.
    if (++linksWalked > 255) return NewError("EvalSymlinks: too many links");
    auto link = Readlink(dest);
    if (!link.ok()) return link.error();
    path = *link + path.substr(end);
    if (!link->empty() && (*link)[0] == '/') {
      // An absolute link starts over from the root.
      dest = "/";
      end = 1;
      vol = "/";
      volLen = 1;
    } else {
      // A relative link replaces the last element of dest.
      size_t r = lastSlash();
      if (r == std::string::npos) {
        dest = vol;
      } else {
        dest.resize(r);
      }
      end = 0;
    }
  }
  return Clean(dest);
}

}  // namespace base::fs

/*
 * Opens, creates, removes and inspects entries beneath one root folder, which is held as an open
 * descriptor. OpenFile and openParent first ask openat2 to keep the path inside the root; on
 * ENOSYS they turn to walkBeneath, which steps through the elements in user space with a stack of
 * open folders. Methods that act on the last element itself open its parent with openParent, then
 * pass the bare leaf to an *at call. System errors below the root go through sysError, so both
 * ways report leaving it as ErrPathEscapes.
 */
#include "base/fs_root.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <deque>
#include <vector>

#include "base/format.h"
#include "base/strings.h"

namespace base::fs {

const Error& ErrPathEscapes = NewSentinel("path escapes from parent");

namespace detail {
// Tests switch this on to exercise the walk used on kernels without openat2.
std::atomic<bool> forceRootWalk{false};
}  // namespace detail

namespace {

constexpr int kMaxLinks = 40;

// Set for the rest of the process once the kernel answers ENOSYS, so later opens go straight to
// the walk without a failing system call.
std::atomic<bool> openat2Missing{false};

Error escapes(const char* op, std::string_view name) {
  return Errorf("%s %s: %w", op, name, ErrPathEscapes);
}

// RESOLVE_BENEATH reports a path that would leave the root as EXDEV, so that code becomes
// ErrPathEscapes; other codes keep their errno in a path error.
Error sysError(const char* op, std::string_view name, int code) {
  if (code == EXDEV) return escapes(op, name);
  return MakePathError(op, std::string(name), code);
}

// Empty parts are dropped, so "a//b/" gives a and b. A leading slash vanishes too, which is why
// absolute paths must be refused before this is called.
std::vector<std::string> splitPath(std::string_view p) {
  std::vector<std::string> out;
  for (auto& part : base::Split(p, "/")) {
    if (!part.empty()) out.push_back(std::string(part));
  }
  return out;
}

// An owned descriptor.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd = o.fd;
      o.fd = -1;
    }
    return *this;
  }
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  int release() {
    int f = fd;
    fd = -1;
    return f;
  }
};

// openat2 with RESOLVE_BENEATH; returns -1 with errno set, ENOSYS when the
// kernel lacks it.
int openBeneath(int dirfd, const std::string& path, int flags, mode_t mode) {
  if (detail::forceRootWalk.load() || openat2Missing.load()) {
    errno = ENOSYS;
    return -1;
  }
  open_how how{};
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
  // openat2 fails with EINVAL on a nonzero mode without O_CREAT or O_TMPFILE, where openat would
  // ignore it.
  how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  int fd;
  // The kernel gives EAGAIN when a rename or mount elsewhere keeps it from proving that a ".."
  // stayed beneath the root; trying again is the expected answer.
  do {
    fd = static_cast<int>(syscall(SYS_openat2, dirfd, path.c_str(), &how, sizeof how));
  } while (fd < 0 && errno == EAGAIN);
  if (fd < 0 && errno == ENOSYS) openat2Missing = true;
  return fd;
}

// Walks path beneath the root one element at a time, following symbolic links
// by reading them, and never going above the root. On success dir is the
// folder holding the last element and leaf its name ("" when the path names
// the root or ends in ".."). followLast also resolves a link in the last place.
struct Walked {
  Fd dir;
  std::string leaf;
  std::vector<std::string> names;  // the folders from the root to dir
};

Result<Walked> walkBeneath(int rootfd, std::string_view path, bool followLast, const char* op) {
  std::deque<std::string> todo;
  for (auto& part : splitPath(path)) todo.push_back(part);
  std::vector<Fd> stack;
  std::vector<std::string> names;  // one fewer than stack: the root has none
  // The root is duplicated because the stack closes everything it holds, and the caller's
  // descriptor must outlive the walk.
  stack.emplace_back(::fcntl(rootfd, F_DUPFD_CLOEXEC, 0));
  if (stack.back().fd < 0) return sysError(op, path, errno);
  int links = 0;
  while (!todo.empty()) {
    std::string part = std::move(todo.front());
    todo.pop_front();
    if (part == ".") continue;
    if (part == "..") {
      // One entry left means the walk stands in the root. For "a/../.." the first ".." pops a and
      // the second ends here. Popping returns to a folder already held open, so moving a folder
      // meanwhile cannot change where ".." leads.
      if (stack.size() == 1) return escapes(op, path);
      stack.pop_back();
      names.pop_back();
      continue;
    }
    bool last = todo.empty();
    struct stat st {};
    // A last element that does not exist is still returned as leaf, since O_CREAT may be about to
    // make it; a missing folder earlier on fails at the openat below.
    if (::fstatat(stack.back().fd, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode) && (!last || followLast)) {
      // The count covers the whole walk, so a link to itself ends with ELOOP at the 41st link.
      if (++links > kMaxLinks) return sysError(op, path, ELOOP);
      std::string target(PATH_MAX, '\0');
      ssize_t n = ::readlinkat(stack.back().fd, part.c_str(), target.data(), target.size());
      if (n < 0) return sysError(op, path, errno);
      target.resize(n);
      if (!target.empty() && target[0] == '/') return escapes(op, path);
      auto parts = splitPath(target);
      // The link's text replaces it at the front of the queue: with a/b -> "..", the path a/b/x
      // leaves ".." and x to do while standing in a, which pops to the root and then reaches x.
      todo.insert(todo.begin(), parts.begin(), parts.end());
      continue;
    }
    if (last) {
      Walked w;
      w.dir = std::move(stack.back());
      w.leaf = part;
      w.names = std::move(names);
      return w;
    }
    // With O_PATH, O_NOFOLLOW alone would return a descriptor for a link swapped in since the
    // fstatat; O_DIRECTORY makes that fail with ENOTDIR.
    int fd = ::openat(stack.back().fd, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return sysError(op, path, errno);
    stack.emplace_back(fd);
    names.push_back(std::move(part));
  }
  Walked w;
  w.dir = std::move(stack.back());
  w.names = std::move(names);
  return w;
}

// "a/b/" gives a and b, "x" gives "." and x, "/x" gives "/" and x, so openParent can still see
// that the path was absolute. dir may point into name and must not outlive it.
void splitLeaf(std::string_view name, std::string_view& dir, std::string& leaf) {
  while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
  size_t slash = name.rfind('/');
  if (slash == std::string_view::npos) {
    dir = ".";
    leaf = std::string(name);
  } else {
    dir = slash == 0 ? std::string_view("/") : name.substr(0, slash);
    leaf = std::string(name.substr(slash + 1));
  }
}

}  // namespace

Result<Root> Root::Open(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return MakePathError("open", dir, errno);
  return Root(File(fd, dir), dir);
}

Result<File> Root::openParent(std::string_view name, std::string& leaf) const {
  std::string_view dir;
  splitLeaf(name, dir, leaf);
  if (!dir.empty() && dir[0] == '/') return escapes("openat", name);
  int fd = openBeneath(dir_.Fd(), std::string(dir), O_PATH | O_DIRECTORY, 0);
  if (fd >= 0) return File(fd, std::string(dir));
  if (errno != ENOSYS) return sysError("openat", name, errno);
  auto walked = walkBeneath(dir_.Fd(), dir, true, "openat");
  if (!walked.ok()) return walked.error();
  if (walked->leaf.empty()) return File(walked->dir.release(), std::string(dir));
  int sub = ::openat(walked->dir.fd, walked->leaf.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (sub < 0) return sysError("openat", name, errno);
  return File(sub, std::string(dir));
}

Result<File> Root::OpenFile(std::string_view name, int flags, mode_t mode) const {
  if (!name.empty() && name[0] == '/') return escapes("openat", name);
  std::string path(name.empty() ? "." : name);
  int fd = openBeneath(dir_.Fd(), path, flags, mode);
  if (fd >= 0) return File(fd, path);
  if (errno != ENOSYS) return sysError("openat", name, errno);
  bool follow = (flags & O_NOFOLLOW) == 0;
  auto walked = walkBeneath(dir_.Fd(), path, follow, "openat");
  if (!walked.ok()) return walked.error();
  const char* leaf = walked->leaf.empty() ? "." : walked->leaf.c_str();
  // O_NOFOLLOW on the last step: a link swapped in after the walk fails instead of being followed.
  fd = ::openat(walked->dir.fd, leaf, flags | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return sysError("openat", name, errno);
  return File(fd, path);
}

Error Root::Mkdir(std::string_view name, mode_t mode) const {
  std::string leaf;
  auto parent = openParent(name, leaf);
  if (!parent.ok()) return parent.error();
  // These names stand for folders that exist. The test comes after openParent so that a path
  // leading outside is reported as an escape first.
  if (leaf.empty() || leaf == "." || leaf == "..") return sysError("mkdirat", name, EEXIST);
  if (::mkdirat(parent->Fd(), leaf.c_str(), mode) != 0) return sysError("mkdirat", name, errno);
  return {};
}

Error Root::MkdirAll(std::string_view name, mode_t mode) const {
  if (!name.empty() && name[0] == '/') return escapes("mkdirat", name);
  auto parts = splitPath(name);
  std::string prefix;
  for (const std::string& part : parts) {
    prefix += prefix.empty() ? part : "/" + part;
    // "." and ".." create nothing but stay in prefix, so "../made" is refused when Mkdir resolves
    // the parent of the longer prefix.
    if (part == "." || part == "..") continue;
    Error err = Mkdir(prefix, mode);
    if (!err) continue;
    if (!Is(err, ErrExist)) return err;
    // Something is there already: it must be a folder (possibly through a link inside the root).
    auto dir = OpenFile(prefix, O_PATH | O_DIRECTORY);
    if (!dir.ok()) return dir.error();
  }
  return {};
}

Error Root::Symlink(std::string_view target, std::string_view name) const {
  std::string leaf;
  auto parent = openParent(name, leaf);
  if (!parent.ok()) return parent.error();
  if (leaf.empty() || leaf == "." || leaf == "..") return sysError("symlinkat", name, EEXIST);
  if (::symlinkat(std::string(target).c_str(), parent->Fd(), leaf.c_str()) != 0) {
    return sysError("symlinkat", name, errno);
  }
  return {};
}

Error Root::Remove(std::string_view name) const {
  std::string leaf;
  auto parent = openParent(name, leaf);
  if (!parent.ok()) return parent.error();
  if (leaf.empty() || leaf == "." || leaf == "..") return sysError("unlinkat", name, EINVAL);
  if (::unlinkat(parent->Fd(), leaf.c_str(), 0) == 0) return {};
  // Linux answers EISDIR when unlinking a folder. AT_REMOVEDIR then removes it only if empty;
  // otherwise errno from this second call is reported, such as ENOTEMPTY.
  if (errno == EISDIR && ::unlinkat(parent->Fd(), leaf.c_str(), AT_REMOVEDIR) == 0) return {};
  return sysError("unlinkat", name, errno);
}

Result<std::string> Root::Resolve(std::string_view name) const {
  if (!name.empty() && name[0] == '/') return escapes("resolve", name);
  // The walk, not openat2: it knows the name of every folder it passes.
  auto walked = walkBeneath(dir_.Fd(), name, true, "resolve");
  if (!walked.ok()) return walked.error();
  std::vector<std::string>& names = walked->names;
  if (!walked->leaf.empty()) {
    struct stat st {};
    // The walk returns its last element without proof that it exists, so a missing name is caught
    // here.
    if (::fstatat(walked->dir.fd, walked->leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return sysError("resolve", name, errno);
    }
    names.push_back(walked->leaf);
  }
  if (names.empty()) return std::string(".");
  return base::Join(names, "/");
}

Result<FileInfo> Root::Lstat(std::string_view name) const {
  std::string leaf;
  auto parent = openParent(name, leaf);
  if (!parent.ok()) return parent.error();
  struct stat st {};
  const char* at = leaf.empty() ? "." : leaf.c_str();
  if (::fstatat(parent->Fd(), at, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return sysError("fstatat", name, errno);
  }
  return FileInfoOf(leaf.empty() ? name_ : leaf, st);
}

}  // namespace base::fs

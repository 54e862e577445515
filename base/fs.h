// Files, folders and Unix paths.
//
//   if (auto err = base::fs::MkdirAll(dir, 0755)) return base::Errorf("log folder: %w", err);
//   base::fs::WriteFile(path, data, 0600);       // the mode applies when the file is made
//   auto data = base::fs::ReadFile(path);         // Result<std::string>
//   if (base::Is(data.error(), base::fs::ErrNotExist)) ...
//   auto conf = base::fs::UserConfigDir();        // "$HOME/Library/Application Support"
//   std::string log = base::fs::Join(*conf, "orvanta", "agent-client", "agent.log");
//
// Failures are PathErrors whose text reads "open /x/y: no such file or
// directory"; they keep the errno (base::As<base::fs::Errno>) and match
// ErrNotExist, ErrExist and ErrPermission through base::Is.
// Clean, Join, Base, Dir, Ext, Split, Rel and IsAbs work on the text alone.
#pragma once

#include <sys/types.h>

struct stat;

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors.h"
#include "base/time.h"

namespace base::fs {

extern const Error& ErrNotExist;    // "file does not exist"
extern const Error& ErrExist;       // "file already exists"
extern const Error& ErrPermission;  // "permission denied"

// A system call's errno as an error: "no such file or directory".
class Errno : public ErrorImpl {
 public:
  explicit Errno(int code) : code_(code) {}
  int code() const { return code_; }
  std::string Text() const override;
  // ENOENT is ErrNotExist; EEXIST and ENOTEMPTY are ErrExist; EACCES and EPERM are ErrPermission.
  bool Is(const Error& target) const override;

 private:
  int code_;
};
Error ErrnoError(int code);

// An operation on a path failed: "mkdir /x: permission denied". The cause is
// usually an Errno.
class PathError : public ErrorImpl {
 public:
  PathError(std::string op, std::string path, Error err)
      : op(std::move(op)), path(std::move(path)), err(std::move(err)) {}
  std::string Text() const override { return op + " " + path + ": " + err.Text(); }
  std::vector<Error> Unwrap() const override { return {err}; }

  std::string op, path;
  Error err;
};
Error MakePathError(std::string op, std::string path, int code);

// An operation on two paths failed: "rename /a /b: no such file or directory".
class LinkError : public ErrorImpl {
 public:
  LinkError(std::string op, std::string oldPath, std::string newPath, Error err)
      : op(std::move(op)), oldPath(std::move(oldPath)), newPath(std::move(newPath)), err(std::move(err)) {}
  std::string Text() const override { return op + " " + oldPath + " " + newPath + ": " + err.Text(); }
  std::vector<Error> Unwrap() const override { return {err}; }

  std::string op, oldPath, newPath;
  Error err;
};

struct FileInfo {
  std::string name;  // the last element of the path
  int64_t size = 0;
  uint32_t mode = 0;  // permission bits with setuid, setgid and sticky (07777)
  bool is_dir = false;
  bool is_symlink = false;  // only from Lstat
  bool is_regular = false;
  Time mod_time;
};

// An open file descriptor that closes itself. Move-only.
class File {
 public:
  File() = default;
  File(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  ~File();
  File(File&& o) noexcept;
  File& operator=(File&& o) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  int Fd() const { return fd_; }
  const std::string& Name() const { return name_; }
  bool IsOpen() const { return fd_ >= 0; }

  // Writes all of data: one write(2) unless the kernel takes less; errors
  // read "write <name>: ...".
  Error Write(std::string_view data);
  Error Sync();
  Error Close();

 private:
  int fd_ = -1;
  std::string name_;
};

// open(2) with O_CLOEXEC added; mode applies when O_CREAT makes the file.
Result<File> OpenFile(const std::string& path, int flags, mode_t mode = 0);

Result<std::string> ReadFile(const std::string& path);
// Creates or truncates path and writes data; mode (before the umask) applies
// only when the file is created; Chmod sets it on an existing file.
Error WriteFile(const std::string& path, std::string_view data, mode_t mode);
// Writes data to a new file (mode 0600) beside path, puts it on disk and only
// then renames it over path: a crash or a failed write at any point leaves
// either the old file whole or the new one, never a part of either.
Error ReplaceFile(const std::string& path, std::string_view data);

Error Mkdir(const std::string& path, mode_t mode);
// Creates path and every missing parent; nothing to do when path is a folder.
Error MkdirAll(const std::string& path, mode_t mode);
// Removes a file or an empty folder.
Error Remove(const std::string& path);
// Removes path and everything below it, without following symbolic links;
// a path that does not exist is not an error.
Error RemoveAll(const std::string& path);
Error Rename(const std::string& oldPath, const std::string& newPath);
Error Chmod(const std::string& path, mode_t mode);
Error Symlink(const std::string& target, const std::string& linkPath);
Result<std::string> Readlink(const std::string& path);

// The FileInfo of a stat(2) result; name is the last element of path.
FileInfo FileInfoOf(const std::string& path, const struct stat& st);

Result<FileInfo> Stat(const std::string& path);
Result<FileInfo> Lstat(const std::string& path);
// True when Stat succeeds.
bool Exists(const std::string& path);
// The names in a folder, sorted, without "." and "..".
Result<std::vector<std::string>> ReadDir(const std::string& path);

// A new file, opened for reading and writing with mode 0600, named after
// pattern: the last "*" is replaced by a random text, or the text is appended.
// dir "" means TempDir().
Result<File> CreateTemp(const std::string& dir, std::string_view pattern);
// A new folder (mode 0700) named like CreateTemp's files; returns its path.
Result<std::string> MkdirTemp(const std::string& dir, std::string_view pattern);
// $TMPDIR, or "/tmp".
std::string TempDir();

Result<std::string> Getwd();
// $HOME; an error "$HOME is not defined" when it is empty.
Result<std::string> UserHomeDir();
// "$HOME/Library/Application Support", as on macOS.
Result<std::string> UserConfigDir();
// "$HOME/Library/Caches", as on macOS.
Result<std::string> UserCacheDir();
// The running program's path.
Result<std::string> Executable();

// The shortest path naming the same file by lexical processing: "a//b/../c/" -> "a/c", "" -> ".".
std::string Clean(std::string_view path);
// Joins the non-empty elements with "/" and cleans the result; "" when all are empty.
std::string JoinList(const std::vector<std::string_view>& elems);
template <class... Parts>
std::string Join(const Parts&... parts) {
  return JoinList({std::string_view(parts)...});
}
// The last element ("a/b/" -> "b"); "." for "", "/" for "/".
std::string Base(std::string_view path);
// All but the last element, cleaned ("a/b" -> "a", "b" -> ".").
std::string Dir(std::string_view path);
// The suffix from the final dot of the last element (".gz"), or "".
std::string Ext(std::string_view path);
// Splits after the final "/": {"a/b/", "c"}.
std::pair<std::string, std::string> Split(std::string_view path);
bool IsAbs(std::string_view path);
// A path to target that is relative to base; an error "Rel: can't make t
// relative to b" when none exists lexically.
Result<std::string> Rel(std::string_view base, std::string_view target);
// Joined to the working folder when relative, and cleaned.
Result<std::string> Abs(std::string_view path);
// The path with every symbolic link in it resolved; relative stays relative.
Result<std::string> EvalSymlinks(std::string_view path);

}  // namespace base::fs

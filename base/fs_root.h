// A folder that paths cannot leave.
//
// Every operation takes a path relative to the root and resolves it inside
// the root: "..", absolute paths and symbolic links (also chains of links
// made earlier through the same root) that would lead outside fail with
// ErrPathEscapes instead of touching anything there. Used where names come
// from outside, such as the entries of a downloaded archive:
//
//   auto root = base::fs::Root::Open(staging);
//   if (!root.ok()) return root.error();
//   if (auto err = root->MkdirAll("App.app/Contents", 0755)) return err;
//   auto file = root->OpenFile("App.app/Contents/Info.plist", O_WRONLY | O_CREAT | O_TRUNC, 0644);
//
// Links are created with their text unchanged; what matters is that nothing
// is ever opened or created through them outside the root.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "base/errors.h"
#include "base/fs.h"

namespace base::fs {

extern const Error& ErrPathEscapes;  // "path escapes from parent"

class Root {
 public:
  // Opens an existing folder as a root.
  static Result<Root> Open(const std::string& dir);

  Root(Root&&) noexcept = default;
  Root& operator=(Root&&) noexcept = default;

  const std::string& Name() const { return name_; }

  // open(2) beneath the root; O_CLOEXEC is added. The last element is not
  // followed when it is a symbolic link and O_NOFOLLOW is given.
  Result<File> OpenFile(std::string_view name, int flags, mode_t mode = 0) const;
  Error Mkdir(std::string_view name, mode_t mode) const;
  // Creates name and every missing parent beneath the root.
  Error MkdirAll(std::string_view name, mode_t mode) const;
  // Creates a symbolic link at name whose text is target.
  Error Symlink(std::string_view target, std::string_view name) const;
  Error Remove(std::string_view name) const;
  Result<FileInfo> Lstat(std::string_view name) const;
  // Where name really is: its path relative to the root with every symbolic
  // link in it followed ("." for the root itself). name must exist. A check
  // of where something points must start from here, not from name's text:
  // "a/b" may be a link to "..", so that "a/b/x" is really "x".
  Result<std::string> Resolve(std::string_view name) const;

 private:
  Root(File dir, std::string name) : dir_(std::move(dir)), name_(std::move(name)) {}
  // Opens the parent folder of name beneath the root; leaf gets the last element.
  Result<File> openParent(std::string_view name, std::string& leaf) const;

  File dir_;  // opened O_PATH; everything is resolved beneath it
  std::string name_;
};

}  // namespace base::fs

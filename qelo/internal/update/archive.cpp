// Full update archives: gzip-compressed tar streams unpacked beneath one folder.
#include <fcntl.h>

#include <optional>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/fs.h"
#include "base/fs_root.h"
#include "base/strings.h"
#include "base/unicode.h"
#include "qelo/internal/update/flate.h"
#include "qelo/internal/update/tar.h"
#include "qelo/internal/update/update_internal.h"

namespace update {

bool validRelPath(std::string_view p) {
  if (!base::ValidUTF8(p)) return false;
  if (p == ".") return true;
  for (const std::string& elem : base::Split(p, "/")) {
    if (elem.empty() || elem == "." || elem == "..") return false;
  }
  return true;
}

bool linkLeadsInside(const base::fs::Root& root, std::string_view name, std::string_view target) {
  if (base::HasPrefix(target, "/")) return false;
  base::Result<std::string> at = root.Resolve(base::fs::Dir(name));
  if (!at.ok()) return false;
  // where: a real folder, named without links. pending: the names read
  // since, which only matter when a ".." steps back out of them.
  std::string where = *at;
  std::vector<std::string> pending;
  for (const std::string& elem : base::Split(target, "/")) {
    if (elem.empty() || elem == ".") continue;
    if (elem != "..") {
      pending.push_back(elem);
      continue;
    }
    if (!pending.empty()) {
      // A name that is not there yet could become a link later; refuse.
      base::Result<std::string> real = root.Resolve(base::fs::Join(where, base::Join(pending, "/")));
      if (!real.ok()) return false;
      where = *real;
      pending.clear();
    }
    if (where == ".") return false;
    where = base::fs::Dir(where);
  }
  // The names after the last "..": each is a folder or a link below where,
  // and every link was checked as it was made.
  return true;
}

namespace {

constexpr size_t kCopyBuffer = 32 << 10;

base::Error extractFile(tarReader& tr, const base::fs::Root& root, const std::string& name, int64_t mode) {
  std::string parent = base::fs::Dir(name);
  if (parent != ".") {
    if (base::Error err = root.MkdirAll(parent, 0755)) return err;
  }
  mode_t perm = static_cast<mode_t>((mode & 0777) | 0200);
  base::Result<base::fs::File> file = root.OpenFile(name, O_WRONLY | O_CREAT | O_TRUNC, perm);
  if (!file.ok()) return file.error();
  std::string buf(kCopyBuffer, '\0');
  base::Error copyErr;
  for (;;) {
    base::Result<size_t> n = tr.Read(buf.data(), buf.size());
    if (!n.ok()) {
      copyErr = n.error();
      break;
    }
    if (*n == 0) break;
    if (base::Error err = file->Write(std::string_view(buf.data(), *n))) {
      copyErr = err;
      break;
    }
  }
  base::Error closeErr = file->Close();
  return copyErr ? copyErr : closeErr;
}

// A link must lead to the destination or below it, read from where it stands.
bool linkStaysInside(const std::string& name, const std::string& target) {
  if (base::HasPrefix(target, "/")) return false;
  std::string resolved = base::fs::Clean(base::fs::Join(base::fs::Dir(name), target));
  return validRelPath(resolved);
}

}  // namespace

base::Error ExtractArchive(base::http::BodyReader& archive, const std::string& dest) {
  inflater gz(inflater::Format::Gzip, [&archive](char* p, size_t n) { return archive.Read(p, n); }, kCopyBuffer);
  tarReader tr([&gz](char* p, size_t n) { return gz.Read(p, n); });
  // Everything goes through a root on dest, so links made by earlier entries
  // cannot carry later ones outside it.
  std::optional<base::fs::Root> root;
  for (;;) {
    base::Result<std::optional<tarHeader>> next = tr.Next();
    if (!next.ok()) return next.error();
    if (!next->has_value()) return {};
    const tarHeader& h = **next;

    std::string name = base::fs::Clean(h.name);
    if (!validRelPath(name) || name == ".") return base::Errorf("invalid path in update archive: %q", h.name);
    char type = h.typeflag;
    if (type == '\0') type = base::HasSuffix(h.name, "/") ? '5' : '0';
    if (type != '0' && type != '5' && type != '2') {
      return base::Errorf("unsupported entry in update archive: %q", h.name);
    }
    if (type == '2' && !linkStaysInside(name, h.linkname)) {
      return base::Errorf("update archive link %q points outside the app", h.name);
    }

    if (!root) {
      if (base::Error err = base::fs::MkdirAll(dest, 0755)) return err;
      base::Result<base::fs::Root> opened = base::fs::Root::Open(dest);
      if (!opened.ok()) return opened.error();
      root.emplace(std::move(*opened));
    }
    switch (type) {
      case '5':
        if (base::Error err = root->MkdirAll(name, 0755)) return err;
        break;
      case '0':
        if (base::Error err = extractFile(tr, *root, name, h.mode)) return err;
        break;
      case '2': {
        std::string parent = base::fs::Dir(name);
        if (parent != ".") {
          if (base::Error err = root->MkdirAll(parent, 0755)) return err;
        }
        if (!linkLeadsInside(*root, name, h.linkname)) {
          return base::Errorf("update archive link %q points outside the app", h.name);
        }
        if (base::Error err = root->Symlink(h.linkname, name)) return err;
        break;
      }
    }
  }
}

}  // namespace update

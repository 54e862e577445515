// A reader of tar streams as common tar tools write them: ustar headers with
// the PAX ("x") and GNU long-name ("L", "K") extensions. Private to the package.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/errors.h"

namespace update {

// "archive/tar: invalid tar header".
extern const base::Error errTarHeader;

struct tarHeader {
  std::string name;      // with a PAX path or GNU long name applied
  char typeflag = '0';   // as in the header; 'S' also for PAX sparse files
  int64_t mode = 0;
  std::string linkname;  // with a PAX linkpath or GNU long link applied
  int64_t size = 0;      // bytes of content
};

class tarReader {
 public:
  // Fills up to n bytes of the uncompressed stream; 0 at its end.
  using Source = std::function<base::Result<size_t>(char* p, size_t n)>;
  explicit tarReader(Source source) : source_(std::move(source)) {}

  // The next entry, skipping what is left of the current one; nullopt at the
  // end of the archive. PAX and GNU long-name records are applied, not
  // returned; a PAX global header ("g") is returned like any entry.
  base::Result<std::optional<tarHeader>> Next();
  // Up to n bytes of the current entry's content; 0 at its end.
  base::Result<size_t> Read(char* p, size_t n);

 private:
  // Reads exactly n bytes: false for none at all (the stream ended), an error
  // for a part.
  base::Result<bool> readFull(char* p, size_t n);
  base::Error skip(int64_t n);
  base::Result<std::string> readSpecial(int64_t size);

  Source source_;
  int64_t remaining_ = 0;  // content left in the current entry
  int64_t pad_ = 0;        // padding after it
};

}  // namespace update

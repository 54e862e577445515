/*
 * Reads bytes from an open file, a block of memory, a window of another reader, or an HTTP body.
 * The three positioned readers refuse a negative offset with one shared error and report the end
 * of input as a short or zero count, not as a failure. They keep no read position between calls,
 * so offsets may come in any order.
 */
#include "qelo/internal/update/io.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/fs.h"
#include "qelo/internal/update/update_internal.h"

namespace update {

namespace {
const base::Error errNegativeOffset = base::NewError("negative offset");
}

base::Result<size_t> FileReaderAt::ReadAt(char* p, size_t n, int64_t off) {
  if (off < 0) return errNegativeOffset;
  size_t got = 0;
  while (got < n) {
    // One pread may return less than asked even before the end, so the rest is requested again.
    ssize_t r = ::pread(fd_, p + got, n - got, static_cast<off_t>(off + static_cast<int64_t>(got)));
    if (r < 0) {
      if (errno == EINTR) continue;
      return base::fs::MakePathError("read", name_, errno);
    }
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return got;
}

base::Result<size_t> BytesReaderAt::ReadAt(char* p, size_t n, int64_t off) {
  if (off < 0) return errNegativeOffset;
  if (static_cast<uint64_t>(off) >= data_.size()) return size_t{0};
  size_t k = std::min(n, data_.size() - static_cast<size_t>(off));
  std::memcpy(p, data_.data() + off, k);
  return k;
}

base::Result<size_t> sectionReaderAt::ReadAt(char* p, size_t n, int64_t off) {
  if (off < 0) return errNegativeOffset;
  if (off >= n_) return size_t{0};
  int64_t left = n_ - off;
  // A window of 10 bytes read at 7 has 3 left, so a request for 8 becomes 3.
  if (static_cast<uint64_t>(left) < n) n = static_cast<size_t>(left);
  return r_.ReadAt(p, n, off_ + off);
}

base::Result<std::string> ReadAtMost(base::http::BodyReader& r, int64_t limit) {
  std::string out;
  char buf[32 << 10];
  while (static_cast<int64_t>(out.size()) < limit) {
    size_t want = static_cast<size_t>(std::min<int64_t>(sizeof buf, limit - static_cast<int64_t>(out.size())));
    base::Result<size_t> n = r.Read(buf, want);
    if (!n.ok()) return n.error();
    if (*n == 0) break;
    out.append(buf, *n);
  }
  return out;
}

}  // namespace update

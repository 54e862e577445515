// Positioned reading and plain writing, as the update readers and writers use them.
//
//   update::FileReaderAt delta(file.Fd(), file.Name());
//   auto n = delta.ReadAt(buf, sizeof buf, offset);   // fewer bytes only at the end
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/errors.h"
#include "base/http.h"

namespace update {

// Random-access input.
class ReaderAt {
 public:
  virtual ~ReaderAt() = default;
  // Up to n bytes from offset off into p; fewer only at the end of the input
  // (0 at or past it). A negative offset is an error.
  virtual base::Result<size_t> ReadAt(char* p, size_t n, int64_t off) = 0;
};

// Output that takes all of p or fails.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual base::Error Write(std::string_view p) = 0;
};

// Positioned reads of an open file; the descriptor stays the caller's.
class FileReaderAt final : public ReaderAt {
 public:
  // name is the file's path, for error texts.
  FileReaderAt(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  base::Result<size_t> ReadAt(char* p, size_t n, int64_t off) override;

 private:
  int fd_;
  std::string name_;
};

// Positioned reads of bytes held in memory, which must outlive the reader.
class BytesReaderAt final : public ReaderAt {
 public:
  explicit BytesReaderAt(std::string_view data) : data_(data) {}
  base::Result<size_t> ReadAt(char* p, size_t n, int64_t off) override;

 private:
  std::string_view data_;
};

// Reads r to its end, but at most limit bytes: a longer input is cut there.
base::Result<std::string> ReadAtMost(base::http::BodyReader& r, int64_t limit);

}  // namespace update

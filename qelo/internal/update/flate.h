// Streaming decompression for the update readers: raw DEFLATE (delta files and
// patches) and gzip with any number of members (update archives), on zlib.
// Private to the package.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/errors.h"

namespace update {

// "unexpected EOF": a stream ended inside a compressed or fixed-size unit.
extern const base::Error errUnexpectedEOF;

class inflater {
 public:
  enum class Format { Raw, Gzip };
  // Fills up to n bytes of input; 0 at its end.
  using Source = std::function<base::Result<size_t>(char* p, size_t n)>;

  inflater(Format format, Source source, size_t inputBuffer = 4096);
  ~inflater();
  inflater(const inflater&) = delete;
  inflater& operator=(const inflater&) = delete;

  // Up to n decompressed bytes; 0 once the stream has ended. A damaged stream
  // fails ("flate: corrupt input: ...", "gzip: invalid header", "gzip: invalid
  // checksum"), input that ends inside it with errUnexpectedEOF, and a failing
  // source with its own error; every later call repeats the failure.
  base::Result<size_t> Read(char* p, size_t n);
  // Exactly n bytes; errUnexpectedEOF when the stream ends first.
  base::Error ReadFull(char* p, size_t n);

 private:
  base::Error fill();

  struct state;
  std::unique_ptr<state> s_;
};

}  // namespace update

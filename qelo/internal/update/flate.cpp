/*
 * Inflates raw deflate or gzip data with zlib, pulling compressed bytes from a caller's Source as
 * it needs them. Read refills an empty input buffer through fill, inflates into the caller's
 * memory and returns as soon as it has some bytes; ReadFull repeats it until a count is met. Read
 * returns 0 at the end of the stream, and its first error is kept and returned by later calls.
 */
#include "qelo/internal/update/flate.h"

#include <zlib.h>

#include <cstring>
#include <string_view>
#include <vector>

namespace update {

const base::Error errUnexpectedEOF = base::NewError("unexpected EOF");

namespace {

const base::Error errGzipHeader = base::NewError("gzip: invalid header");
const base::Error errGzipChecksum = base::NewError("gzip: invalid checksum");

// Tells the gzip errors apart by the message zlib leaves in the stream, which may be null; a
// change in those texts would fall through to the general error.
base::Error dataError(inflater::Format format, const char* msg) {
  std::string_view m = msg ? msg : "invalid data";
  if (format == inflater::Format::Gzip) {
    if (m == "incorrect header check" || m == "unknown compression method" || m == "unknown header flags set" ||
        m == "header crc mismatch") {
      return errGzipHeader;
    }
    if (m == "incorrect data check" || m == "incorrect length check") return errGzipChecksum;
  }
  return base::NewError("flate: corrupt input: " + std::string(m));
}

}  // namespace

struct inflater::state {
  Format format;
  Source source;
  std::vector<char> in;
  z_stream zs{};
  bool inEOF = false;
  bool ended = false;
  base::Error err;
};

inflater::inflater(Format format, Source source, size_t inputBuffer) : s_(std::make_unique<state>()) {
  s_->format = format;
  s_->source = std::move(source);
  // A buffer of no bytes would make each read return 0, which fill takes for the end of input.
  s_->in.resize(inputBuffer == 0 ? 1 : inputBuffer);
  // Negative window bits mean bare deflate data; adding 16 makes zlib expect a gzip header and
  // trailer.
  int bits = format == Format::Raw ? -MAX_WBITS : 16 + MAX_WBITS;
  if (inflateInit2(&s_->zs, bits) != Z_OK) s_->err = base::NewError("flate: cannot start the inflater");
}

inflater::~inflater() { inflateEnd(&s_->zs); }

base::Error inflater::fill() {
  base::Result<size_t> n = s_->source(s_->in.data(), s_->in.size());
  if (!n.ok()) return n.error();
  if (*n == 0) {
    s_->inEOF = true;
    return {};
  }
  s_->zs.next_in = reinterpret_cast<Bytef*>(s_->in.data());
  s_->zs.avail_in = static_cast<uInt>(*n);
  return {};
}

base::Result<size_t> inflater::Read(char* p, size_t n) {
  state& s = *s_;
  if (s.err) return s.err;
  if (s.ended || n == 0) return size_t{0};
  auto fail = [&s](base::Error err) -> base::Result<size_t> {
    s.err = err;
    return err;
  };
  for (;;) {
    if (s.zs.avail_in == 0 && !s.inEOF) {
      if (base::Error err = fill()) return fail(err);
    }
    s.zs.next_out = reinterpret_cast<Bytef*>(p);
    s.zs.avail_out = static_cast<uInt>(n > (1u << 30) ? (1u << 30) : n);
    uInt asked = s.zs.avail_out;
    int ret = inflate(&s.zs, Z_NO_FLUSH);
    size_t produced = asked - s.zs.avail_out;
    switch (ret) {
      case Z_STREAM_END:
        if (s.format == Format::Raw) {
          s.ended = true;
          return produced;
        }
        // Another gzip member may follow; the stream ends only with the input.
        if (s.zs.avail_in == 0 && !s.inEOF) {
          if (base::Error err = fill()) return fail(err);
        }
        if (s.zs.avail_in == 0 && s.inEOF) {
          s.ended = true;
          return produced;
        }
        // The reset leaves next_in and avail_in alone, so input already read starts the next
        // member.
        inflateReset(&s.zs);
        if (produced > 0) return produced;
        continue;
      case Z_OK:
      // Z_BUF_ERROR only says that no progress was possible, so the loop goes round for more
      // input.
      case Z_BUF_ERROR:
        if (produced > 0) return produced;
        if (s.zs.avail_in == 0 && s.inEOF) return fail(errUnexpectedEOF);
        continue;
      case Z_MEM_ERROR:
        return fail(base::NewError("flate: out of memory"));
      default:  // Z_DATA_ERROR, Z_NEED_DICT, Z_STREAM_ERROR
        return fail(dataError(s.format, s.zs.msg));
    }
  }
}

base::Error inflater::ReadFull(char* p, size_t n) {
  size_t got = 0;
  while (got < n) {
    base::Result<size_t> r = Read(p + got, n - got);
    if (!r.ok()) return r.error();
    // A stream ending early is an error even if some bytes were already written to p.
    if (*r == 0) return errUnexpectedEOF;
    got += *r;
  }
  return {};
}

}  // namespace update

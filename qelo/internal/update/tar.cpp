/*
 * Reads a tar stream strictly forwards, pulling bytes from the source the caller supplies. Next()
 * discards what the previous entry left, reads 512-byte header blocks, folds extension records
 * into the header that follows them, and sets remaining_ and pad_. Read() then hands out content
 * and counts remaining_ down. Those two counters are all that ties the calls together, so nothing
 * else may consume the source in between.
 */
#include "qelo/internal/update/tar.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "base/strconv.h"
#include "base/strings.h"
#include "qelo/internal/update/flate.h"

namespace update {

const base::Error errTarHeader = base::NewError("archive/tar: invalid tar header");

namespace {

const base::Error errFieldTooLong = base::NewError("archive/tar: header field too long");

constexpr size_t kBlock = 512;
// PAX records and GNU long names are read whole; larger ones are refused.
constexpr int64_t kMaxSpecial = 1 << 20;

// Header field offsets and lengths.
struct field {
  size_t off, len;
};
constexpr field kName{0, 100}, kMode{100, 8}, kSize{124, 12}, kChksum{148, 8}, kLinkname{157, 100},
    kMagic{257, 6}, kVersion{263, 2}, kPrefix{345, 155};
constexpr size_t kTypeflag = 156;

std::string_view at(const char* blk, field f) { return std::string_view(blk + f.off, f.len); }

// The text up to the first NUL.
std::string parseString(std::string_view b) {
  size_t nul = b.find('\0');
  return std::string(nul == std::string_view::npos ? b : b.substr(0, nul));
}

// Octal text padded with spaces and NULs, or base-256 with the high bit set.
base::Result<int64_t> parseNumeric(std::string_view b) {
  // In the base-256 form, bit 0x40 of the first byte is the sign. Negative values are accumulated
  // inverted and flipped back at the end: a field of all 0xff bytes gives x = 0, and ~0 is -1.
  if (!b.empty() && (static_cast<unsigned char>(b[0]) & 0x80)) {
    unsigned char inv = (static_cast<unsigned char>(b[0]) & 0x40) ? 0xff : 0;
    uint64_t x = 0;
    for (size_t i = 0; i < b.size(); i++) {
      unsigned char c = static_cast<unsigned char>(b[i]) ^ inv;
      if (i == 0) c &= 0x7f;
      // Once the top byte of x is in use, another shift by 8 would lose bits. The check after the
      // loop also refuses bit 63, which int64_t cannot hold.
      if ((x >> 56) > 0) return errTarHeader;
      x = x << 8 | c;
    }
    if ((x >> 63) > 0) return errTarHeader;
    return inv == 0xff ? ~static_cast<int64_t>(x) : static_cast<int64_t>(x);
  }
  // A blank field counts as 0. The 63-bit limit keeps the later cast to int64_t from turning
  // negative; "0000644" gives 420.
  std::string s = base::Trim(b, std::string_view(" \0", 2));
  if (s.empty()) return int64_t{0};
  base::Result<uint64_t> n = base::ParseUint(s, 8, 63);
  if (!n.ok()) return errTarHeader;
  return static_cast<int64_t>(*n);
}

bool checksumHolds(const char* blk) {
  base::Result<int64_t> want = parseNumeric(at(blk, kChksum));
  if (!want.ok()) return false;
  int64_t unsignedSum = 0, signedSum = 0;
  for (size_t i = 0; i < kBlock; i++) {
    // The checksum is defined with its own eight bytes taken as spaces, so they are replaced while
    // summing.
    char c = (i >= kChksum.off && i < kChksum.off + kChksum.len) ? ' ' : blk[i];
    unsignedSum += static_cast<unsigned char>(c);
    signedSum += static_cast<signed char>(c);
  }
  // Some old writers summed signed chars. The two sums differ only when a byte of 0x80 or more is
  // present, and either is accepted.
  return *want == unsignedSum || *want == signedSum;
}

// Links, devices, folders and FIFOs have no content blocks after the header, whatever their size
// field says.
bool headerOnly(char type) { return type >= '1' && type <= '6'; }

// The optionals keep "not given" apart from an empty text or 0, so only records that were present
// override header fields. A repeated key keeps its last value.
struct paxRecords {
  std::optional<std::string> path, linkpath;
  std::optional<int64_t> size;
  bool sparse = false;
};

// Records of the form "%d %s=%s\n", the length counting the whole record.
base::Error parsePAX(std::string_view s, paxRecords& out) {
  while (!s.empty()) {
    size_t sp = s.find(' ');
    if (sp == std::string_view::npos) return errTarHeader;
    base::Result<int64_t> n = base::ParseInt(s.substr(0, sp), 10, 64);
    // The shortest possible record is "5 a=\n". For "12 path=abc\n", sp is 2 and rec becomes the 9
    // bytes "path=abc\n". The last condition keeps rec from being empty, which rec.back() below
    // relies on.
    if (!n.ok() || *n < 5 || static_cast<uint64_t>(*n) > s.size() || static_cast<size_t>(*n) <= sp + 1) {
      return errTarHeader;
    }
    std::string_view rec = s.substr(sp + 1, static_cast<size_t>(*n) - sp - 1);
    s.remove_prefix(static_cast<size_t>(*n));
    if (rec.back() != '\n') return errTarHeader;
    rec.remove_suffix(1);
    size_t eq = rec.find('=');
    if (eq == std::string_view::npos || eq == 0) return errTarHeader;
    std::string_view key = rec.substr(0, eq), value = rec.substr(eq + 1);
    if (key == "path" || key == "linkpath") {
      if (value.find('\0') != std::string_view::npos) return errTarHeader;
      (key == "path" ? out.path : out.linkpath) = std::string(value);
    } else if (key == "size") {
      base::Result<int64_t> size = base::ParseInt(value, 10, 64);
      if (!size.ok() || *size < 0) return errTarHeader;
      out.size = *size;
    } else if (base::HasPrefix(key, "GNU.sparse.")) {
      out.sparse = true;
    }
  }
  return {};
}

}  // namespace

base::Result<bool> tarReader::readFull(char* p, size_t n) {
  size_t got = 0;
  // The source may deliver fewer bytes than asked, hence the loop. With n = 0 it is not called at
  // all and the result is true.
  while (got < n) {
    base::Result<size_t> r = source_(p + got, n - got);
    if (!r.ok()) return r.error();
    if (*r == 0) {
      if (got == 0) return false;
      return errUnexpectedEOF;
    }
    got += *r;
  }
  return true;
}

// The source cannot seek, so bytes are read into a scratch buffer and dropped. A stream that ends
// before n bytes is an error here even when readFull reports a plain end.
base::Error tarReader::skip(int64_t n) {
  char buf[4096];
  while (n > 0) {
    size_t k = static_cast<size_t>(std::min<int64_t>(n, sizeof buf));
    base::Result<bool> r = readFull(buf, k);
    if (!r.ok()) return r.error();
    if (!*r) return errUnexpectedEOF;
    n -= static_cast<int64_t>(k);
  }
  return {};
}

// Needs a non-negative size and pad_ already set by Next(). The limit is checked before the buffer
// is allocated, so a header cannot demand a huge one.
base::Result<std::string> tarReader::readSpecial(int64_t size) {
  if (size > kMaxSpecial) return errFieldTooLong;
  std::string data(static_cast<size_t>(size), '\0');
  base::Result<bool> r = readFull(data.data(), data.size());
  if (!r.ok()) return r.error();
  if (!*r && size > 0) return errUnexpectedEOF;
  if (base::Error err = skip(pad_)) return err;
  // The padding is consumed already; left set, it would be skipped a second time.
  remaining_ = pad_ = 0;
  return data;
}

base::Result<std::optional<tarHeader>> tarReader::Next() {
  if (base::Error err = skip(remaining_ + pad_)) return err;
  remaining_ = pad_ = 0;

  paxRecords pax;
  std::optional<std::string> longName, longLink;
  for (;;) {
    char blk[kBlock];
    base::Result<bool> got = readFull(blk, kBlock);
    if (!got.ok()) return got.error();
    // A stream that stops on a block boundary without zero blocks also counts as a finished
    // archive.
    if (!*got) return std::optional<tarHeader>();
    static const char zero[kBlock] = {};
    if (std::memcmp(blk, zero, kBlock) == 0) {
      // The end is two zero blocks; a lone one at the very end also counts.
      got = readFull(blk, kBlock);
      if (!got.ok()) return got.error();
      if (!*got || std::memcmp(blk, zero, kBlock) == 0) return std::optional<tarHeader>();
      return errTarHeader;
    }
    if (!checksumHolds(blk)) return errTarHeader;

    tarHeader h;
    h.typeflag = blk[kTypeflag];
    h.name = parseString(at(blk, kName));
    h.linkname = parseString(at(blk, kLinkname));
    base::Result<int64_t> mode = parseNumeric(at(blk, kMode));
    base::Result<int64_t> size = parseNumeric(at(blk, kSize));
    // The padding arithmetic and the casts to size_t further down depend on size not being
    // negative.
    if (!mode.ok() || !size.ok() || *size < 0) return errTarHeader;
    h.mode = *mode;
    h.size = *size;
    // Only ustar headers carry a name prefix; GNU ones use the space otherwise.
    if (at(blk, kMagic) == std::string_view("ustar\0", 6) && at(blk, kVersion) == "00") {
      std::string prefix = parseString(at(blk, kPrefix));
      if (!prefix.empty()) h.name = prefix + "/" + h.name;
    }

    if (h.typeflag == 'x' || h.typeflag == 'L' || h.typeflag == 'K') {
      // The outer modulo turns a full block of padding into none: 700 bytes need 324 more, 1024
      // need 0.
      pad_ = (kBlock - h.size % kBlock) % kBlock;
      base::Result<std::string> data = readSpecial(h.size);
      if (!data.ok()) return data.error();
      if (h.typeflag == 'x') {
        if (base::Error err = parsePAX(*data, pax)) return err;
      } else {
        (h.typeflag == 'L' ? longName : longLink) = parseString(*data);
      }
      // The collected records live outside the loop, so several can add up before the real header.
      // They are local to this call and cannot reach a later entry.
      continue;
    }

    if (longName) h.name = *longName;
    if (longLink) h.linkname = *longLink;
    // PAX values are applied after the GNU ones and so win when both are given.
    if (pax.path) h.name = *pax.path;
    if (pax.linkpath) h.linkname = *pax.linkpath;
    // This must come before data is computed, because the PAX size decides how many content bytes
    // follow.
    if (pax.size) h.size = *pax.size;
    if (pax.sparse) h.typeflag = 'S';

    int64_t data = headerOnly(h.typeflag) ? 0 : h.size;
    remaining_ = data;
    pad_ = (kBlock - data % kBlock) % kBlock;
    return std::optional<tarHeader>(std::move(h));
  }
}

base::Result<size_t> tarReader::Read(char* p, size_t n) {
  if (remaining_ == 0 || n == 0) return size_t{0};
  // Capping at remaining_ keeps the read out of the padding and the next header; Next() skips the
  // padding.
  size_t k = static_cast<size_t>(std::min<int64_t>(remaining_, static_cast<int64_t>(n)));
  base::Result<size_t> r = source_(p, k);
  if (!r.ok()) return r.error();
  // Content is still owed at this point, so an ended source means a truncated archive. Returning 0
  // would look like the normal end of the entry.
  if (*r == 0) return errUnexpectedEOF;
  remaining_ -= static_cast<int64_t>(*r);
  return *r;
}

}  // namespace update

// Binary patches in the bsdiff scheme: add, copy and seek triples over three
// DEFLATE streams, applied in fixed memory whatever the file sizes.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "qelo/internal/update/flate.h"
#include "qelo/internal/update/update_internal.h"

namespace update {

const base::Error errDamagedPatch = base::NewError("damaged patch");
const base::Error errTooLong = base::NewError("too long");

namespace {

// Ten groups of seven bits are the fewest that hold 64 bits.
constexpr size_t kMaxVarint = 10;
constexpr size_t kPatchHeader = 3 * kMaxVarint;
constexpr size_t kWork = 32 << 10;
constexpr size_t kControlBuffer = 4096;
constexpr int64_t kMaxSeek = int64_t{1} << 40;

// One unsigned varint from the start of b: its value and length, or length
// 0 when b ends inside it and -1 when it overflows 64 bits.
std::pair<uint64_t, int> uvarint(std::string_view b) {
  uint64_t x = 0;
  unsigned s = 0;
  for (size_t i = 0; i < b.size(); i++) {
    if (i == kMaxVarint) return {0, -1};
    auto c = static_cast<unsigned char>(b[i]);
    if (c < 0x80) {
      // The tenth byte is shifted by 63, so only its lowest bit still fits.
      if (i == kMaxVarint - 1 && c > 1) return {0, -1};
      return {x | uint64_t{c} << s, static_cast<int>(i + 1)};
    }
    // Low groups come first: AC 02 gives 0x2C, then 2 << 7, together 300 with length 2.
    x |= uint64_t{c & 0x7fu} << s;
    s += 7;
  }
  return {0, 0};
}

// An inflater over one section of the patch.
inflater sectionInflater(ReaderAt& patch, int64_t off, int64_t n) {
  // The position is on the heap because the source runs long after this function returns. The
  // patch reader is held by reference and must outlive the inflater.
  auto pos = std::make_shared<int64_t>(0);
  return inflater(inflater::Format::Raw, [&patch, off, n, pos](char* p, size_t want) -> base::Result<size_t> {
    int64_t left = n - *pos;
    // The end of the section looks like the end of input, so one stream cannot read on into the
    // next.
    if (left <= 0) return size_t{0};
    size_t k = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(want)));
    base::Result<size_t> r = patch.ReadAt(p, k, off + *pos);
    if (!r.ok()) return r.error();
    *pos += static_cast<int64_t>(*r);
    return *r;
  });
}

// The control stream read a byte at a time behind a small buffer.
class controlReader {
 public:
  explicit controlReader(inflater& in) : in_(in), buf_(kControlBuffer) {}

  // A varint, or errDamagedPatch for any failure.
  base::Result<uint64_t> uvarint() {
    uint64_t x = 0;
    unsigned s = 0;
    for (size_t i = 0; i < kMaxVarint; i++) {
      base::Result<int> c = byte();
      if (!c.ok() || *c < 0) return errDamagedPatch;
      if (*c < 0x80) {
        if (i == kMaxVarint - 1 && *c > 1) return errDamagedPatch;
        return x | uint64_t(*c) << s;
      }
      x |= uint64_t(*c & 0x7f) << s;
      s += 7;
    }
    return errDamagedPatch;
  }
  base::Result<int64_t> varint() {
    base::Result<uint64_t> u = uvarint();
    if (!u.ok()) return u.error();
    auto x = static_cast<int64_t>(*u >> 1);
    // The lowest bit carries the sign: 0, 1, 2, 3 decode to 0, -1, 1, -2.
    return (*u & 1) ? ~x : x;
  }

 private:
  // The next byte, or -1 at the end of the stream.
  base::Result<int> byte() {
    // Both start at 0, so the first call fills the buffer.
    if (pos_ == len_) {
      base::Result<size_t> n = in_.Read(buf_.data(), buf_.size());
      if (!n.ok()) return n.error();
      if (*n == 0) return -1;
      pos_ = 0;
      len_ = *n;
    }
    return static_cast<unsigned char>(buf_[pos_++]);
  }

  inflater& in_;
  std::vector<char> buf_;
  size_t pos_ = 0, len_ = 0;
};

}  // namespace

// Decodes one varint per target, back to back, and returns the bytes used. On -1 the earlier
// targets may already be set.
int uvarints(std::string_view b, std::span<uint64_t* const> dst) {
  size_t off = 0;
  for (uint64_t* d : dst) {
    auto [x, n] = uvarint(b.substr(off));
    if (n <= 0) return -1;
    *d = x;
    off += static_cast<size_t>(n);
  }
  return static_cast<int>(off);
}

base::Error limitWriter::Write(std::string_view p) {
  // A write that does not fit is refused whole: nothing is passed on and the allowance stays as it
  // was.
  if (static_cast<int64_t>(p.size()) > n_) return errTooLong;
  n_ -= static_cast<int64_t>(p.size());
  return w_.Write(p);
}

// The patch starts with three varints: the number of triples, then the compressed lengths of the
// control and diff streams. The streams follow in the order control, diff, extra. Output is
// written as it is produced, so a failure can leave part of the new file in out.
base::Error Patch(Writer& out, int64_t newSize, ReaderAt& old, int64_t oldSize, ReaderAt& patch,
                  int64_t patchSize) {
  char head[kPatchHeader];
  size_t headLen = static_cast<size_t>(std::clamp<int64_t>(patchSize, 0, kPatchHeader));
  base::Result<size_t> got = patch.ReadAt(head, headLen, 0);
  uint64_t n = 0, c = 0, d = 0;
  uint64_t* fields[] = {&n, &c, &d};
  // A failed read counts as an empty header, which uvarints rejects, so it too ends as
  // errDamagedPatch.
  int h = uvarints(std::string_view(head, got.ok() ? *got : 0), fields);
  if (h < 0) return errDamagedPatch;
  uint64_t body = static_cast<uint64_t>(patchSize - h);
  // c is checked before body - c is formed, so the subtraction cannot wrap, as a sum c + d could.
  // The limit on n bounds the loop even when triples produce no output.
  if (newSize < 0 || n > static_cast<uint64_t>(newSize) + 1 || c > body || d > body - c) return errDamagedPatch;

  auto ctrlOff = static_cast<int64_t>(h);
  auto diffOff = ctrlOff + static_cast<int64_t>(c);
  auto extraOff = diffOff + static_cast<int64_t>(d);
  inflater ctrlStream = sectionInflater(patch, ctrlOff, static_cast<int64_t>(c));
  inflater diff = sectionInflater(patch, diffOff, static_cast<int64_t>(d));
  // The extra stream has no recorded length; it takes whatever follows the diff stream.
  inflater extra = sectionInflater(patch, extraOff, patchSize - extraOff);
  controlReader ctrl(ctrlStream);
  std::vector<char> diffBuf(kWork), oldBuf(kWork);

  uint64_t remaining = static_cast<uint64_t>(newSize);
  int64_t oldPos = 0;
  for (uint64_t i = 0; i < n; i++) {
    base::Result<uint64_t> add = ctrl.uvarint();
    if (!add.ok()) return add.error();
    base::Result<uint64_t> copy = ctrl.uvarint();
    if (!copy.ok()) return copy.error();
    base::Result<int64_t> seek = ctrl.varint();
    if (!seek.ok()) return seek.error();
    // Checked before any output of this triple, so the total can never pass newSize.
    if (*add > remaining || *copy > remaining - *add) return errDamagedPatch;
    remaining -= *add + *copy;

    for (uint64_t left = *add; left > 0;) {
      size_t k = static_cast<size_t>(std::min<uint64_t>(left, kWork));
      if (diff.ReadFull(diffBuf.data(), k)) return errDamagedPatch;
      std::memset(oldBuf.data(), 0, k);
      // Only the part of [oldPos, oldPos+k) inside the old file is read; the rest stays zero.
      int64_t lo = std::max<int64_t>(oldPos, 0);
      int64_t hi = std::min<int64_t>(oldPos + static_cast<int64_t>(k), oldSize);
      if (lo < hi) {
        size_t want = static_cast<size_t>(hi - lo);
        // With oldPos -3, k 5 and an old file of at least 2 bytes, lo is 0 and hi is 2: two bytes
        // land at index 3, after three zeros.
        base::Result<size_t> r = old.ReadAt(oldBuf.data() + (lo - oldPos), want, lo);
        if (!r.ok()) return r.error();
        // The old input ended before oldSize, which is not the patch's fault, so the error
        // differs.
        if (*r < want) return errUnexpectedEOF;
      }
      // The sum is kept modulo 256: diff FF on old 41 gives 40.
      for (size_t j = 0; j < k; j++) diffBuf[j] = static_cast<char>(diffBuf[j] + oldBuf[j]);
      if (base::Error err = out.Write(std::string_view(diffBuf.data(), k))) return err;
      oldPos += static_cast<int64_t>(k);
      left -= k;
    }

    for (uint64_t left = *copy; left > 0;) {
      size_t k = static_cast<size_t>(std::min<uint64_t>(left, kWork));
      base::Result<size_t> r = extra.Read(diffBuf.data(), k);
      // Only a truncated extra stream becomes errDamagedPatch here; other errors pass through
      // unchanged, unlike those of the diff stream.
      if (!r.ok()) return base::Is(r.error(), errUnexpectedEOF) ? errDamagedPatch : r.error();
      if (*r == 0) return errDamagedPatch;
      if (base::Error err = out.Write(std::string_view(diffBuf.data(), *r))) return err;
      left -= *r;
    }

    int64_t next;
    // The seek counts from the position after the added bytes. A negative result is allowed, since
    // reads before the old file yield zeros.
    if (__builtin_add_overflow(oldPos, *seek, &next) || next < -kMaxSeek || next > kMaxSeek) {
      return errDamagedPatch;
    }
    oldPos = next;
  }
  // The triples must fill newSize exactly; a shorter output is damage too.
  if (remaining != 0) return errDamagedPatch;
  return {};
}

}  // namespace update

// A reader of baseline TIFF, the format NSImage hands out and takes back:
// one image (the first directory), strips in chunky order, no compression or
// PackBits, bilevel, 8-bit grey, 8-bit palette and 8-bit RGB with an optional
// alpha sample (associated alpha is divided out).
#include <algorithm>
#include <cstring>
#include <optional>

#include "standin/appkit/images.h"

namespace standin {
namespace {

// Decoding goes from the header to the first directory, whose known tags are collected into
// fields, then checks that the combination is supported, joins the strips into one buffer and
// converts that to RGBA. The reader handles byte order and bounds, so a truncated file ends in a
// false result instead of a read past the data. The output is written only after the last check,
// so a failed decode leaves it as it was.
constexpr uint16_t kImageWidth = 256;
constexpr uint16_t kImageLength = 257;
constexpr uint16_t kBitsPerSample = 258;
constexpr uint16_t kCompression = 259;
constexpr uint16_t kPhotometric = 262;
constexpr uint16_t kStripOffsets = 273;
constexpr uint16_t kSamplesPerPixel = 277;
constexpr uint16_t kRowsPerStrip = 278;
constexpr uint16_t kStripByteCounts = 279;
constexpr uint16_t kPlanarConfiguration = 284;
constexpr uint16_t kColorMap = 320;
constexpr uint16_t kExtraSamples = 338;

// 67,108,864; it limits both the pixels of an image and the value count of a single field.
constexpr uint32_t kMaxPixels = 1u << 26;

class reader {
 public:
  reader(const uint8_t* data, size_t size) : d_(data), n_(size) {}

  bool header(uint32_t& firstIFD) {
    if (n_ < 8) return false;
    if (d_[0] == 'I' && d_[1] == 'I') {
      little_ = true;
    } else if (d_[0] == 'M' && d_[1] == 'M') {
      little_ = false;
    } else {
      return false;
    }
    // The byte order has to be set before this, since the number 42 is itself stored in it.
    auto magic = u16(2);
    auto off = u32(4);
    if (!magic || *magic != 42 || !off) return false;
    firstIFD = *off;
    return true;
  }

  std::optional<uint16_t> u16(size_t at) const {
    // The second test catches an offset so large that adding 2 wraps round to a small number.
    if (at + 2 > n_ || at + 2 < at) return std::nullopt;
    return little_ ? uint16_t(d_[at] | d_[at + 1] << 8) : uint16_t(d_[at] << 8 | d_[at + 1]);
  }
  std::optional<uint32_t> u32(size_t at) const {
    // The half at the lower address is the low one in little-endian files and the high one in
    // big-endian files.
    auto lo = u16(little_ ? at : at + 2);
    auto hi = u16(little_ ? at + 2 : at);
    if (!lo || !hi) return std::nullopt;
    return uint32_t(*hi) << 16 | *lo;
  }
  const uint8_t* bytes(size_t at, size_t count) const {
    // Subtracting, once at is known to be in range, avoids the overflow that at + count could
    // have.
    if (at > n_ || count > n_ - at) return nullptr;
    return d_ + at;
  }

 private:
  const uint8_t* d_;
  size_t n_;
  bool little_ = true;
};

// One directory entry's values as unsigned integers (BYTE, SHORT or LONG).
struct field {
  // Empty when the tag is absent or has a skipped type; first() then supplies the fallback.
  std::vector<uint32_t> values;
};

bool readField(const reader& r, size_t entry, field& out) {
  auto type = r.u16(entry + 2);
  auto count = r.u32(entry + 4);
  if (!type || !count || *count > kMaxPixels) return false;
  size_t width = *type == 1 ? 1 : *type == 3 ? 2 : *type == 4 ? 4 : 0;
  if (width == 0) return true;  // a type baseline readers may skip
  size_t total = width * *count;
  size_t at = entry + 8;
  // Up to four bytes of values sit in the entry itself, and more are stored elsewhere with their
  // offset in its place: one SHORT is inline, three SHORTs take 6 bytes and are not.
  if (total > 4) {
    auto off = r.u32(entry + 8);
    if (!off) return false;
    at = *off;
  }
  // This one check covers the whole array, which is why the loop below dereferences its reads
  // without testing them.
  if (!r.bytes(at, total)) return false;
  out.values.resize(*count);
  for (uint32_t i = 0; i < *count; i++) {
    if (width == 1) {
      out.values[i] = *r.bytes(at + i, 1);
    } else if (width == 2) {
      out.values[i] = *r.u16(at + 2 * i);
    } else {
      out.values[i] = *r.u32(at + 4 * i);
    }
  }
  return true;
}

uint32_t first(const field& f, uint32_t fallback) { return f.values.empty() ? fallback : f.values[0]; }

// PackBits: a count byte n, then n + 1 literal bytes (n < 128) or one byte
// repeated 257 − n times (n > 128); 128 is skipped.
bool unpackBits(const uint8_t* in, size_t n, std::vector<uint8_t>& out, size_t want) {
  // The bytes FE AA give c = -2 and so 3 copies of AA. A run is not cut at want, so out may end up
  // longer and the caller takes only the first want bytes.
  size_t i = 0;
  while (i < n && out.size() < want) {
    int c = static_cast<int8_t>(in[i++]);
    if (c >= 0) {
      size_t len = size_t(c) + 1;
      if (i + len > n) return false;
      out.insert(out.end(), in + i, in + i + len);
      i += len;
    } else if (c != -128) {
      if (i >= n) return false;
      out.insert(out.end(), size_t(1 - c), in[i++]);
    }
  }
  return out.size() >= want;
}

}  // namespace

bool decodeTIFF(const uint8_t* data, size_t size, Pixels& out) {
  reader r(data, size);
  uint32_t ifd = 0;
  if (!r.header(ifd)) return false;
  auto entries = r.u16(ifd);
  if (!entries) return false;
  field f[12];
  // Position in this table is the index into f: f[5] holds the strip offsets, f[8] their byte
  // counts and f[10] the colour map. The two must change together.
  const uint16_t tags[12] = {kImageWidth,      kImageLength, kBitsPerSample,   kCompression,
                             kPhotometric,     kStripOffsets, kSamplesPerPixel, kRowsPerStrip,
                             kStripByteCounts, kPlanarConfiguration, kColorMap, kExtraSamples};
  for (uint16_t e = 0; e < *entries; e++) {
    size_t entry = ifd + 2 + size_t(e) * 12;
    auto tag = r.u16(entry);
    if (!tag) return false;
    for (int t = 0; t < 12; t++) {
      if (tags[t] == *tag && !readField(r, entry, f[t])) return false;
    }
  }
  uint32_t w = first(f[0], 0), h = first(f[1], 0), bits = first(f[2], 1), compression = first(f[3], 1);
  // A missing photometric tag becomes 99, which matches no supported kind and is rejected below.
  uint32_t photometric = first(f[4], 99), samples = first(f[6], 1), planar = first(f[9], 1);
  // Without the tag the whole image is one strip.
  uint32_t rowsPerStrip = first(f[7], h);
  // Multiplied in 64 bits, because two 32-bit sizes could wrap and slip under the limit.
  if (w == 0 || h == 0 || uint64_t(w) * h > kMaxPixels || planar != 1) return false;
  if (compression != 1 && compression != 32773) return false;
  if (f[5].values.empty() || f[5].values.size() != f[8].values.size() || rowsPerStrip == 0) return false;
  for (uint32_t b : f[2].values) {
    if (b != bits) return false;
  }

  bool palette = photometric == 3, grey = photometric <= 1, rgb = photometric == 2;
  if (!(palette || grey || rgb)) return false;
  if (bits != 8 && !(bits == 1 && grey && samples == 1)) return false;
  uint32_t colour = rgb ? 3 : 1;
  if (samples != colour && samples != colour + 1) return false;
  bool alpha = samples == colour + 1;
  bool associated = alpha && first(f[11], 0) == 1;
  // The map holds 256 reds, then 256 greens, then 256 blues, and is indexed below without further
  // checks.
  if (palette && (alpha || f[10].values.size() != 3 * 256)) return false;

  // Bilevel rows are padded to whole bytes: 10 pixels take 2 bytes.
  size_t rowBytes = bits == 1 ? (size_t(w) + 7) / 8 : size_t(w) * samples;
  std::vector<uint8_t> raw;
  raw.reserve(rowBytes * h);
  for (size_t s = 0; s < f[5].values.size() && raw.size() < rowBytes * h; s++) {
    const uint8_t* strip = r.bytes(f[5].values[s], f[8].values[s]);
    if (!strip) return false;
    // The last strip may hold fewer rows: 10 rows at 4 per strip give 4, 4 and 2.
    size_t want = std::min<size_t>(rowBytes * rowsPerStrip, rowBytes * h - raw.size());
    if (compression == 1) {
      if (f[8].values[s] < want) return false;
      raw.insert(raw.end(), strip, strip + want);
    } else {
      std::vector<uint8_t> unpacked;
      if (!unpackBits(strip, f[8].values[s], unpacked, want)) return false;
      raw.insert(raw.end(), unpacked.begin(), unpacked.begin() + static_cast<ptrdiff_t>(want));
    }
  }
  if (raw.size() < rowBytes * h) return false;

  out.w = static_cast<int>(w);
  out.h = static_cast<int>(h);
  out.format = "tiff";
  out.rgba.assign(size_t(w) * h * 4, 0);
  for (uint32_t y = 0; y < h; y++) {
    const uint8_t* row = raw.data() + rowBytes * y;
    for (uint32_t x = 0; x < w; x++) {
      uint8_t* px = &out.rgba[(size_t(y) * w + x) * 4];
      if (bits == 1) {
        bool set = (row[x / 8] >> (7 - x % 8)) & 1;
        // Photometric 0 means that zero is white, so a set bit is black there and white otherwise.
        uint8_t v = (set != (photometric == 0)) ? 255 : 0;
        px[0] = px[1] = px[2] = v;
        px[3] = 255;
        continue;
      }
      const uint8_t* s = row + size_t(x) * samples;
      if (palette) {
        // Map entries are 16 bits wide and the high byte is kept: FF00 becomes 255.
        for (int c = 0; c < 3; c++) px[c] = static_cast<uint8_t>(f[10].values[256 * c + s[0]] >> 8);
      } else if (grey) {
        px[0] = px[1] = px[2] = photometric == 0 ? uint8_t(255 - s[0]) : s[0];
      } else {
        std::memcpy(px, s, 3);
      }
      px[3] = alpha ? s[colour] : 255;
      // Dividing by zero alpha is avoided, and full alpha needs no change. A sample of 64 with
      // alpha 128 becomes 127; the min caps a colour that exceeds its alpha.
      if (associated && px[3] != 0 && px[3] != 255) {
        for (int c = 0; c < 3; c++) px[c] = static_cast<uint8_t>(std::min(255, px[c] * 255 / px[3]));
      }
    }
  }
  return true;
}

}  // namespace standin

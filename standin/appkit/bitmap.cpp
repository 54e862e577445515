// NSBitmapImageRep over the two image files the pasteboard carries: baseline
// TIFF read and written, PNG written without compression (any reader
// inflates stored blocks).
#include <array>
#include <cstring>

#include "standin/appkit/pasteboard.h"
#include "standin/foundation/foundation.h"

namespace standin {
namespace {

// Reads numbers in the file's byte order with bounds checks. A read past the end yields 0 and
// clears ok, which is not set again, so a caller can make several reads and test ok once. It
// refers to the bytes without copying them, so they must outlive the reader.
struct tiffReader {
  const std::vector<uint8_t>& b;
  bool little;
  bool ok = true;
  uint32_t u16(size_t at) {
    if (at + 2 > b.size()) return ok = false, 0;
    return little ? b[at] | (b[at + 1] << 8) : (b[at] << 8) | b[at + 1];
  }
  uint32_t u32(size_t at) {
    if (at + 4 > b.size()) return ok = false, 0;
    uint32_t v = 0;
    // The bytes 10 00 00 00 (hex) give 16 in a little-endian file; a big-endian one stores the
    // same number as 00 00 00 10.
    for (int i = 0; i < 4; i++) v |= uint32_t(b[at + i]) << (little ? 8 * i : 8 * (3 - i));
    return v;
  }
  // A SHORT or LONG value (or the index-th of several) of an IFD entry.
  uint32_t value(size_t entry, uint32_t index) {
    uint32_t type = u16(entry + 2), count = u32(entry + 4);
    // A file whose strip arrays are shorter than its strip count fails here.
    if (index >= count) return ok = false, 0;
    size_t size = type == 3 ? 2 : 4;
    // Values that fit in four bytes sit in the entry itself, otherwise the entry holds their
    // offset. Two SHORTs take 4 bytes and are inline; three take 6 and are found through the
    // offset.
    size_t at = size * count <= 4 ? entry + 8 : u32(entry + 8);
    at += size * index;
    return type == 3 ? u16(at) : u32(at);
  }
};

}  // namespace

std::optional<RGBARows> decodeTIFF(const std::vector<uint8_t>& bytes) {
  if (bytes.size() < 8) return std::nullopt;
  bool little = bytes[0] == 'I' && bytes[1] == 'I';
  if (!little && !(bytes[0] == 'M' && bytes[1] == 'M')) return std::nullopt;
  tiffReader r{bytes, little};
  if (r.u16(2) != 42) return std::nullopt;
  size_t ifd = r.u32(4);
  uint32_t n = r.u16(ifd);
  // The rowsPerStrip default stands for a file without that tag: the whole image is then one
  // strip.
  uint32_t width = 0, height = 0, bits = 8, compression = 1, spp = 1, rowsPerStrip = 0xffffffff;
  size_t offsets = 0, counts = 0;
  // Stopping at the first failed read keeps a false entry count from running far past the end of
  // the file.
  for (uint32_t i = 0; i < n && r.ok; i++) {
    size_t e = ifd + 2 + 12 * i;
    switch (r.u16(e)) {
      case 256: width = r.value(e, 0); break;
      case 257: height = r.value(e, 0); break;
      case 258: bits = r.value(e, 0); break;
      case 259: compression = r.value(e, 0); break;
      // This and case 279 keep the entry's position, not a value, because there is one value per
      // strip, read later. Zero means the tag was not seen.
      case 273: offsets = e; break;
      case 277: spp = r.value(e, 0); break;
      case 278: rowsPerStrip = r.value(e, 0); break;
      case 279: counts = e; break;
      default: break;
    }
  }
  // Besides refusing other formats, this rules out the zero divisors below and bounds the pixel
  // buffer at 16384 x 16384 x 4 bytes, which is 1 GiB.
  if (!r.ok || !offsets || !counts || bits != 8 || compression != 1 || (spp != 3 && spp != 4) || width == 0 ||
      height == 0 || width > 16384 || height > 16384 || rowsPerStrip == 0) {
    return std::nullopt;
  }
  std::vector<uint8_t> samples;
  size_t want = size_t(width) * height * spp;
  // Division rounded up: 100 rows in strips of 32 give (100 + 31) / 32 = 4. Taking the minimum
  // first keeps the huge default from overflowing the sum; with it, 100 rows give 199 / 100 = 1.
  uint32_t strips = (height + std::min(rowsPerStrip, height) - 1) / std::min(rowsPerStrip, height);
  for (uint32_t s = 0; s < strips && r.ok; s++) {
    size_t at = r.value(offsets, s), len = r.value(counts, s);
    // Testing at first keeps the subtraction from wrapping, and comparing len with the rest avoids
    // a sum that could overflow.
    if (!r.ok || at > bytes.size() || len > bytes.size() - at) return std::nullopt;
    samples.insert(samples.end(), bytes.begin() + at, bytes.begin() + at + len);
  }
  // Too few samples is an error; surplus ones, such as padding in the last strip, are ignored.
  if (!r.ok || samples.size() < want) return std::nullopt;
  RGBARows px{int(width), int(height), std::vector<uint8_t>(size_t(width) * height * 4)};
  for (size_t p = 0; p < size_t(width) * height; p++) {
    for (size_t c = 0; c < 3; c++) px.rgba[p * 4 + c] = samples[p * spp + c];
    px.rgba[p * 4 + 3] = spp == 4 ? samples[p * spp + 3] : 255;
  }
  return px;
}

// Writes a little-endian file as header, pixels in one strip, then the directory. The directory
// offset is known in advance: a 2 x 1 image has 8 pixel bytes, so it starts at 8 + 8 = 16.
std::vector<uint8_t> encodeTIFF(const RGBARows& px) {
  std::vector<uint8_t> out = {'I', 'I', 42, 0};
  auto put16 = [&](uint32_t v) { out.push_back(v & 0xff), out.push_back(v >> 8 & 0xff); };
  auto put32 = [&](uint32_t v) { put16(v & 0xffff), put16(v >> 16); };
  const uint32_t dataAt = 8;
  put32(dataAt + uint32_t(px.rgba.size()));
  out.insert(out.end(), px.rgba.begin(), px.rgba.end());
  struct tag { uint16_t id, type; uint32_t value; };
  // TIFF wants the entries in ascending tag order, so a new one must go in its place. The strip
  // offset and byte count must agree with the pixels written above.
  const tag tags[] = {{256, 4, uint32_t(px.width)}, {257, 4, uint32_t(px.height)}, {258, 3, 8}, {259, 3, 1},
                      {262, 3, 2},  {273, 4, dataAt},  {277, 3, 4}, {278, 4, uint32_t(px.height)},
                      {279, 4, uint32_t(px.rgba.size())}, {338, 3, 2}};
  put16(sizeof(tags) / sizeof(tags[0]));
  for (const tag& t : tags) {
    put16(t.id), put16(t.type), put32(1);
    // A SHORT fills the first two bytes of the four-byte field and zeros pad the rest, which is
    // where tiffReader::value looks for it.
    if (t.type == 3) put16(t.value), put16(0);
    else put32(t.value);
  }
  // A zero offset to the next directory ends the list, so the file holds one image.
  put32(0);
  return out;
}

namespace {

// Table-driven CRC-32, with the table built on first use. The value is inverted on entry and exit,
// so passing one call's result as crc continues the sum over further bytes.
uint32_t crc32(const uint8_t* p, size_t n, uint32_t crc = 0) {
  static const auto table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; i++) {
      uint32_t c = i;
      for (int k = 0; k < 8; k++) c = c & 1 ? 0xedb88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  crc = ~crc;
  for (size_t i = 0; i < n; i++) crc = table[(crc ^ p[i]) & 0xff] ^ (crc >> 8);
  return ~crc;
}

void putBE(std::vector<uint8_t>& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(v >> s));
}

// The length counts the body alone, while the checksum covers kind and body; start is therefore
// taken after the length is written. For IHDR the length is 13 and the CRC runs over 17 bytes.
// kind must have at least four characters.
void chunk(std::vector<uint8_t>& out, const char* kind, const std::vector<uint8_t>& body) {
  putBE(out, uint32_t(body.size()));
  size_t start = out.size();
  out.insert(out.end(), kind, kind + 4);
  out.insert(out.end(), body.begin(), body.end());
  putBE(out, crc32(out.data() + start, out.size() - start));
}

}  // namespace

std::vector<uint8_t> encodePNG(const RGBARows& px) {
  std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::vector<uint8_t> header;
  putBE(header, uint32_t(px.width));
  putBE(header, uint32_t(px.height));
  // Eight bits per channel, colour type 6 (RGBA), then the standard compression and filter methods
  // and no interlacing.
  header.insert(header.end(), {8, 6, 0, 0, 0});
  chunk(out, "IHDR", header);
  std::vector<uint8_t> raw;
  size_t row = size_t(px.width) * 4;
  for (int y = 0; y < px.height; y++) {
    // PNG puts a filter byte before each row; 0 means the row's bytes are stored as they are.
    raw.push_back(0);
    raw.insert(raw.end(), px.rgba.begin() + y * row, px.rgba.begin() + (y + 1) * row);
  }
  std::vector<uint8_t> z = {0x78, 0x01};
  size_t at = 0;
  // The body runs at least once, so even empty input gets the final block that a deflate stream
  // needs.
  do {
    // A stored block has a 16-bit length, so 70000 bytes become blocks of 65535 and 4465, and only
    // the second carries the final flag.
    size_t n = std::min<size_t>(65535, raw.size() - at);
    z.push_back(at + n == raw.size() ? 1 : 0);
    // The length and its complement, low byte first: 5 is written as 05 00 FA FF.
    z.insert(z.end(), {uint8_t(n), uint8_t(n >> 8), uint8_t(~n), uint8_t(~n >> 8)});
    z.insert(z.end(), raw.begin() + at, raw.begin() + at + n);
    at += n;
  } while (at < raw.size());
  // The Adler-32 that ends a zlib stream, taken over the uncompressed bytes and, unlike the block
  // lengths, written high byte first.
  uint32_t a = 1, b = 0;
  for (uint8_t c : raw) a = (a + c) % 65521, b = (b + a) % 65521;
  putBE(z, (b << 16) | a);
  chunk(out, "IDAT", z);
  chunk(out, "IEND", {});
  return out;
}

namespace {

struct BitmapObj : Object {
  RGBARows px;
  static Class klass;
};
Class BitmapObj::klass = nullptr;

// Returns nil when the argument is no data object or its bytes are not a TIFF that decodeTIFF
// accepts; PNG data is thus refused although PNG can be written. Allocating from cls gives a
// subclass an instance of its own kind.
id imageRepWithData(id cls, SEL, id data) {
  DataObj* d = stateOf<DataObj>(data);
  std::optional<RGBARows> px = d ? decodeTIFF(d->bytes) : std::nullopt;
  if (!px) return nullptr;
  id rep = allocInstance(reinterpret_cast<Class>(cls));
  static_cast<BitmapObj*>(rep)->px = std::move(*px);
  return autoreleaseObj(rep);
}

// File types as AppKit numbers them: 0 TIFF, 4 PNG.
id representationUsingType(id self, SEL, uint64_t type, id) {
  const RGBARows& px = static_cast<BitmapObj*>(self)->px;
  std::vector<uint8_t> bytes;
  if (type == 4) bytes = encodePNG(px);
  else if (type == 0) bytes = encodeTIFF(px);
  else return nullptr;
  // The vector ends with this function; the result stays valid because dataWithBytes:length:
  // copies the bytes.
  return send(reinterpret_cast<id>(DataObj::klass), "dataWithBytes:length:", static_cast<const void*>(bytes.data()),
              static_cast<uint64_t>(bytes.size()));
}

}  // namespace

void declareBitmaps() {
  declare<BitmapObj>("NSBitmapImageRep", "NSObject", Framework::AppKit)
      .classMethod<&imageRepWithData>("imageRepWithData:")
      .method<&representationUsingType>("representationUsingType:properties:");
}

}  // namespace standin

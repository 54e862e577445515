// Small pictures encoded at test time by the same libraries the decoders
// use, and hand-built BMP files and EXIF blocks, so each case states its
// bytes where it is checked.
#pragma once

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <webp/encode.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace ui::bitmaptest {

using bytes = std::vector<uint8_t>;

// Straight-alpha RGBA pixels, rows of 4 w bytes.
struct rgba {
  int w = 0, h = 0;
  bytes pix;
  uint8_t* at(int x, int y) { return pix.data() + (size_t(y) * size_t(w) + size_t(x)) * 4; }
};

inline rgba filled(int w, int h, std::array<uint8_t, 4> c) {
  rgba p{w, h, bytes(size_t(w) * size_t(h) * 4)};
  for (size_t i = 0; i < p.pix.size(); i += 4) std::memcpy(&p.pix[i], c.data(), 4);
  return p;
}

inline bytes encodePNG(const rgba& p) {
  png_image im{};
  im.version = PNG_IMAGE_VERSION;
  im.width = uint32_t(p.w);
  im.height = uint32_t(p.h);
  im.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  png_image_write_to_memory(&im, nullptr, &size, 0, p.pix.data(), 0, nullptr);
  bytes out(size);
  png_image_write_to_memory(&im, out.data(), &size, 0, p.pix.data(), 0, nullptr);
  out.resize(size);
  return out;
}

// A JPEG of the picture's colours (alpha ignored) at quality 100 without
// chroma subsampling, so blocks of one colour come back nearly exact; app1,
// when given, is written as an APP1 segment after an APP0 one.
inline bytes encodeJPEG(const rgba& p, const bytes& app1 = {}) {
  jpeg_compress_struct info{};
  jpeg_error_mgr err{};
  info.err = jpeg_std_error(&err);
  jpeg_create_compress(&info);
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buf, &size);
  info.image_width = JDIMENSION(p.w);
  info.image_height = JDIMENSION(p.h);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 100, TRUE);
  for (int c = 0; c < 3; ++c) info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
  jpeg_start_compress(&info, TRUE);
  if (!app1.empty()) jpeg_write_marker(&info, JPEG_APP0 + 1, app1.data(), unsigned(app1.size()));
  bytes row(size_t(p.w) * 3);
  while (info.next_scanline < info.image_height) {
    const uint8_t* s = p.pix.data() + size_t(info.next_scanline) * size_t(p.w) * 4;
    for (int x = 0; x < p.w; ++x) std::memcpy(&row[size_t(x) * 3], s + 4 * x, 3);
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&info, &r, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  bytes out(buf, buf + size);
  std::free(buf);
  return out;
}

// A CMYK JPEG written as Adobe's are, every ink inverted; pixels hold the
// inks C, M, Y, K.
inline bytes encodeCMYKJPEG(int w, int h, const bytes& inks) {
  jpeg_compress_struct info{};
  jpeg_error_mgr err{};
  info.err = jpeg_std_error(&err);
  jpeg_create_compress(&info);
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buf, &size);
  info.image_width = JDIMENSION(w);
  info.image_height = JDIMENSION(h);
  info.input_components = 4;
  info.in_color_space = JCS_CMYK;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 100, TRUE);
  for (int c = 0; c < 4; ++c) info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
  jpeg_start_compress(&info, TRUE);
  bytes row(size_t(w) * 4);
  while (info.next_scanline < info.image_height) {
    for (size_t i = 0; i < row.size(); ++i) row[i] = uint8_t(255 - inks[size_t(info.next_scanline) * row.size() + i]);
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&info, &r, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  bytes out(buf, buf + size);
  std::free(buf);
  return out;
}

// A GIF with the given palette and indices; transparent names the
// transparent index, or -1.
inline bytes encodeGIF(int w, int h, const std::vector<std::array<uint8_t, 3>>& palette, const bytes& indices,
                       int transparent, bool interlaced = false) {
  struct sink {
    static int write(GifFileType* f, const GifByteType* d, int n) {
      auto* out = static_cast<bytes*>(f->UserData);
      out->insert(out->end(), d, d + n);
      return n;
    }
  };
  bytes out;
  int err = 0;
  GifFileType* f = EGifOpen(&out, sink::write, &err);
  std::vector<GifColorType> colours;
  for (auto c : palette) colours.push_back(GifColorType{c[0], c[1], c[2]});
  ColorMapObject* map = GifMakeMapObject(int(colours.size()), colours.data());
  EGifSetGifVersion(f, true);
  EGifPutScreenDesc(f, w, h, 8, 0, map);
  if (transparent >= 0) {
    GraphicsControlBlock gcb{};
    gcb.TransparentColor = transparent;
    GifByteType ext[4];
    EGifGCBToExtension(&gcb, ext);
    EGifPutExtension(f, GRAPHICS_EXT_FUNC_CODE, 4, ext);
  }
  EGifPutImageDesc(f, 0, 0, w, h, interlaced, nullptr);
  auto put = [&](int y) { EGifPutLine(f, const_cast<GifPixelType*>(&indices[size_t(y) * size_t(w)]), w); };
  if (interlaced) {
    static constexpr int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass) {
      for (int y = start[pass]; y < h; y += step[pass]) put(y);
    }
  } else {
    for (int y = 0; y < h; ++y) put(y);
  }
  EGifCloseFile(f, &err);
  GifFreeMapObject(map);
  return out;
}

inline bytes encodeWebP(const rgba& p) {
  uint8_t* buf = nullptr;
  size_t n = WebPEncodeLosslessRGBA(p.pix.data(), p.w, p.h, p.w * 4, &buf);
  bytes out(buf, buf + n);
  WebPFree(buf);
  return out;
}

inline void put16(bytes& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
inline void put32(bytes& b, uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}

// A BMP file: an info header of headerSize bytes (40 or more), masks after
// it when given with a 40-byte header or inside a longer one, the palette
// (B, G, R, 0 entries) and the rows exactly as given (padding included).
struct bmpSpec {
  int32_t w = 0, h = 0;  // a negative h stores rows top-down
  uint16_t bpp = 24;
  uint32_t compression = 0;
  uint32_t headerSize = 40;
  std::vector<uint32_t> masks;
  std::vector<std::array<uint8_t, 3>> palette;  // R, G, B
  bytes rows;
};

inline bytes buildBMP(const bmpSpec& s) {
  bytes info;
  put32(info, s.headerSize);
  put32(info, uint32_t(s.w));
  put32(info, uint32_t(s.h));
  put16(info, 1);
  put16(info, s.bpp);
  put32(info, s.compression);
  put32(info, uint32_t(s.rows.size()));
  put32(info, 2835);
  put32(info, 2835);
  put32(info, uint32_t(s.palette.size()));
  put32(info, 0);
  bytes after;
  if (s.headerSize > 40) {
    for (uint32_t m : s.masks) put32(info, m);
    info.resize(s.headerSize, 0);
  } else {
    for (uint32_t m : s.masks) put32(after, m);
  }
  for (auto c : s.palette) after.insert(after.end(), {c[2], c[1], c[0], 0});
  bytes out{'B', 'M'};
  uint32_t offset = 14 + uint32_t(info.size() + after.size());
  put32(out, offset + uint32_t(s.rows.size()));
  put32(out, 0);
  put32(out, offset);
  out.insert(out.end(), info.begin(), info.end());
  out.insert(out.end(), after.begin(), after.end());
  out.insert(out.end(), s.rows.begin(), s.rows.end());
  return out;
}

// An EXIF APP1 payload: "Exif\0\0" and a TIFF structure whose first
// directory holds the given (tag, type, value) entries.
struct tiffEntry {
  uint16_t tag = 0x0112, type = 3;
  uint32_t value = 1;
};
inline bytes exifBlock(bool bigEndian, const std::vector<tiffEntry>& entries) {
  bytes b{'E', 'x', 'i', 'f', 0, 0};
  auto u16 = [&](uint32_t v) {
    if (bigEndian) {
      b.push_back(uint8_t(v >> 8));
      b.push_back(uint8_t(v));
    } else {
      b.push_back(uint8_t(v));
      b.push_back(uint8_t(v >> 8));
    }
  };
  auto u32 = [&](uint32_t v) {
    if (bigEndian) {
      u16(v >> 16);
      u16(v & 0xFFFF);
    } else {
      u16(v & 0xFFFF);
      u16(v >> 16);
    }
  };
  b.push_back(bigEndian ? 'M' : 'I');
  b.push_back(bigEndian ? 'M' : 'I');
  u16(42);
  u32(8);
  u16(uint32_t(entries.size()));
  for (const tiffEntry& e : entries) {
    u16(e.tag);
    u16(e.type);
    u32(1);
    if (e.type == 3) {  // a SHORT sits in the first two bytes of the value field
      u16(e.value);
      u16(0);
    } else {
      u32(e.value);
    }
  }
  u32(0);
  return b;
}

}  // namespace ui::bitmaptest

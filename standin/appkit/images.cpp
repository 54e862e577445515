// NSImage: initWithData: reads PNG (libpng), JPEG (libjpeg), GIF (giflib,
// the first frame) and baseline TIFF (tiff.cpp); anything else gives nil, as
// the system does for data it cannot read.
#include "standin/appkit/images.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>

#include "standin/appkit/views.h"
#include "standin/foundation/foundation.h"

namespace standin {

// Turns encoded image bytes into rows of RGBA pixels and hangs them on an NSImage. initWithData
// passes the bytes to decodeImage, which picks a decoder by the leading signature bytes, and that
// decoder fills a Pixels. The PNG, JPEG and GIF decoders check the pixel count against a shared
// limit before they size their RGBA buffer; TIFF goes on to decodeTIFF. A decoder that fails
// midway can leave a partly filled Pixels behind, so the result counts only after true.
Class ImageObj::klass = nullptr;

namespace {

// This is 67,108,864 pixels, for example 8192 by 8192, or 256 MiB as RGBA. The checks multiply in
// 64 bits so that a large width and height cannot wrap round to a small product.
constexpr uint32_t kMaxPixels = 1u << 26;

// The length test comes first, so memcmp does not read past short data. The signature's length is
// passed in because the TIFF ones contain a zero byte, where strlen would stop.
bool startsWith(const uint8_t* d, size_t n, const char* magic, size_t m) {
  return n >= m && std::memcmp(d, magic, m) == 0;
}

// ---- JPEG: errors jump back out of the library instead of ending the process.
struct jpegError {
  // This must stay the first member: libjpeg hands back a pointer to it, which jpegFail casts to
  // the whole struct to reach the jump buffer.
  jpeg_error_mgr mgr;
  std::jmp_buf back;
};

// libjpeg does not expect error_exit to return, so this jumps to the setjmp branch in decodeJPEG.
void jpegFail(j_common_ptr info) { std::longjmp(reinterpret_cast<jpegError*>(info->err)->back, 1); }
void jpegQuiet(j_common_ptr, int) {}

// ---- GIF: reads from memory.
struct gifSource {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
};

// Near the end it copies what is left: with 10 bytes remaining and 16 asked for, it returns 10,
// and then 0. giflib treats a short read as an error.
int gifRead(GifFileType* gif, GifByteType* buf, int n) {
  auto* s = static_cast<gifSource*>(gif->UserData);
  size_t take = std::min(static_cast<size_t>(n), s->size - s->at);
  std::memcpy(buf, s->data + s->at, take);
  s->at += take;
  return static_cast<int>(take);
}

// ---- NSImage
id initWithData(id self, SEL, id data) {
  DataObj* d = stateOf<DataObj>(data);
  Pixels px;
  // On failure the initialiser releases its own receiver, so the caller must go on with the
  // returned value and not with the object it allocated.
  if (!d || !decodeImage(d->bytes.data(), d->bytes.size(), px)) {
    releaseObj(self);
    return nullptr;
  }
  auto* image = static_cast<ImageObj*>(self);
  image->size = SizeD{double(px.w), double(px.h)};
  image->pixels = std::move(px);
  return self;
}

SizeD imageSize(id self, SEL) { return static_cast<ImageObj*>(self)->size; }
void setImageSize(id self, SEL, SizeD size) { static_cast<ImageObj*>(self)->size = size; }
void setTemplate(id self, SEL, signed char on) { static_cast<ImageObj*>(self)->isTemplate = on != 0; }
bool isTemplate(id self, SEL) { return static_cast<ImageObj*>(self)->isTemplate; }

bool isValid(id self, SEL) { return static_cast<ImageObj*>(self)->pixels.w > 0; }

}  // namespace

bool decodePNG(const uint8_t* data, size_t size, Pixels& out) {
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, data, size)) return false;
  if (uint64_t(img.width) * img.height > kMaxPixels) {
    png_image_free(&img);
    return false;
  }
  // The format must be set before PNG_IMAGE_SIZE, which depends on it. libpng then converts
  // palette, grey and 16-bit images to four 8-bit channels.
  img.format = PNG_FORMAT_RGBA;
  out.rgba.assign(PNG_IMAGE_SIZE(img), 0);
  // A row stride of 0 means tightly packed rows, the 4 × w bytes that Pixels promises.
  if (!png_image_finish_read(&img, nullptr, out.rgba.data(), 0, nullptr)) {
    png_image_free(&img);
    return false;
  }
  out.w = static_cast<int>(img.width);
  out.h = static_cast<int>(img.height);
  out.format = "png";
  return true;
}

bool decodeJPEG(const uint8_t* data, size_t size, Pixels& out) {
  jpeg_decompress_struct info;
  jpegError err;
  std::vector<uint8_t> row;  // before setjmp: a jump back must not skip a destructor
  info.err = jpeg_std_error(&err.mgr);
  // The handlers are installed before jpeg_create_decompress, which can already report an error
  // through them.
  err.mgr.error_exit = jpegFail;
  err.mgr.emit_message = jpegQuiet;
  if (setjmp(err.back)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
  jpeg_read_header(&info, TRUE);
  if (uint64_t(info.image_width) * info.image_height > kMaxPixels) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  // The output colour space is set between reading the header, which picks a default, and
  // starting, which fixes it. Each row then has three bytes a pixel.
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  const size_t w = info.output_width;
  row.resize(w * 3);
  // Alpha is filled with 255 here because the loop copies only R, G and B.
  out.rgba.assign(w * info.output_height * 4, 255);
  while (info.output_scanline < info.output_height) {
    // The row number is taken before the read, since jpeg_read_scanlines moves output_scanline on.
    size_t y = info.output_scanline;
    JSAMPROW rows[1] = {row.data()};
    jpeg_read_scanlines(&info, rows, 1);
    for (size_t x = 0; x < w; x++) std::memcpy(&out.rgba[(y * w + x) * 4], &row[x * 3], 3);
  }
  out.w = static_cast<int>(w);
  out.h = static_cast<int>(info.output_height);
  out.format = "jpeg";
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

bool decodeGIF(const uint8_t* data, size_t size, Pixels& out) {
  gifSource src{data, size};
  int error = 0;
  GifFileType* gif = DGifOpen(&src, gifRead, &error);
  if (!gif) return false;
  bool ok = DGifSlurp(gif) == GIF_OK && gif->ImageCount > 0 && gif->SWidth > 0 && gif->SHeight > 0 &&
            uint64_t(gif->SWidth) * gif->SHeight <= kMaxPixels;
  if (ok) {
    const SavedImage& frame = gif->SavedImages[0];
    const ColorMapObject* map = frame.ImageDesc.ColorMap ? frame.ImageDesc.ColorMap : gif->SColorMap;
    GraphicsControlBlock gcb{};
    // A frame may have no graphics control block. This value then matches no index, whereas 0
    // would make the first palette entry transparent.
    gcb.TransparentColor = NO_TRANSPARENT_COLOR;
    DGifSavedExtensionToGCB(gif, 0, &gcb);
    const GifImageDesc& d = frame.ImageDesc;
    // The frame must lie wholly inside the canvas, because the loop writes at its offset without
    // further checks. An image with neither a frame palette nor a global one fails too.
    ok = map != nullptr && d.Left >= 0 && d.Top >= 0 && d.Left + d.Width <= gif->SWidth &&
         d.Top + d.Height <= gif->SHeight;
    if (ok) {
      out.w = gif->SWidth;
      out.h = gif->SHeight;
      out.format = "gif";
      out.rgba.assign(size_t(out.w) * out.h * 4, 0);
      for (int y = 0; y < d.Height; y++) {
        for (int x = 0; x < d.Width; x++) {
          int index = frame.RasterBits[y * d.Width + x];
          // Transparent pixels and indexes beyond the palette are left as the cleared canvas has
          // them, with alpha 0.
          if (index == gcb.TransparentColor || index >= map->ColorCount) continue;
          // On a canvas 10 wide, a frame at Left 2, Top 1 puts its pixel x 3, y 0 at byte (1 × 10
          // + 2 + 3) × 4 = 60.
          uint8_t* px = &out.rgba[(size_t(d.Top + y) * out.w + d.Left + x) * 4];
          px[0] = map->Colors[index].Red;
          px[1] = map->Colors[index].Green;
          px[2] = map->Colors[index].Blue;
          px[3] = 255;
        }
      }
    }
  }
  DGifCloseFile(gif, &error);
  return ok;
}

bool decodeImage(const uint8_t* d, size_t n, Pixels& out) {
  if (startsWith(d, n, "\x89PNG\r\n\x1a\n", 8)) return decodePNG(d, n, out);
  if (startsWith(d, n, "\xff\xd8\xff", 3)) return decodeJPEG(d, n, out);
  if (startsWith(d, n, "GIF87a", 6) || startsWith(d, n, "GIF89a", 6)) return decodeGIF(d, n, out);
  if (startsWith(d, n, "II*\0", 4) || startsWith(d, n, "MM\0*", 4)) return decodeTIFF(d, n, out);
  return false;
}

// These are the decoded pixels, so setSize: does not change the text.
std::string describeImage(id image) {
  ImageObj* o = stateOf<ImageObj>(image);
  if (!o) return "none";
  return std::to_string(o->pixels.w) + "x" + std::to_string(o->pixels.h);
}

void declareImages() {
  declare<ImageObj>("NSImage", "NSObject", Framework::AppKit)
      .anyThread<&initWithData>("initWithData:")
      .anyThread<&imageSize>("size")
      .anyThread<&isValid>("isValid")
      .method<&setImageSize>("setSize:")
      .method<&setTemplate>("setTemplate:")
      .method<&isTemplate>("isTemplate");
}

}  // namespace standin

// The image decoders behind DecodeBitmap: PNG on libpng, JPEG on
// libjpeg-turbo, the first frame of a GIF on giflib, WebP on libwebp and BMP
// on our own reader. Each is chosen by the file's leading bytes and names its
// format; a picture whose pixels could not all be held is an error, whatever
// its header claims.
#include <array>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <webp/decode.h>

#include "base/format.h"
#include "qelo/ui/bitmap.h"

namespace ui {

namespace {

// 2^26 pixels (256 MiB of RGBA) is far beyond any picture the toolkit shows
// and keeps a lying header from asking for gigabytes.
constexpr uint64_t maxPixels = uint64_t(1) << 26;

base::Error tooLarge(const char* format, uint64_t w, uint64_t h) {
  return base::Errorf("%s: image too large: %dx%d", format, int64_t(w), int64_t(h));
}

bool hasPrefix(std::span<const uint8_t> d, std::string_view magic) {
  return d.size() >= magic.size() && std::memcmp(d.data(), magic.data(), magic.size()) == 0;
}

// Storage for w x h pixels of bpp bytes, or an error when it cannot be had.
base::Error allocate(scene::Picture& pic, const char* format, uint64_t w, uint64_t h, int bpp) {
  if (w == 0 || h == 0 || w * h > maxPixels) return tooLarge(format, w, h);
  try {
    pic.Pix.resize(size_t(w * h) * size_t(bpp));
  } catch (const std::bad_alloc&) {
    return tooLarge(format, w, h);
  }
  pic.Bounds = scene::Pixels(0, 0, int(w), int(h));
  pic.Stride = int(w) * bpp;
  return {};
}

// Straight alpha to premultiplied in place, as scene::NewImage converts, so
// the picture is taken over without another copy.
// A table of every (alpha, colour) pair keeps the pass to three loads a pixel.
void premultiply(std::vector<uint8_t>& pix) {
  static const auto* table = [] {
    auto* t = new std::array<std::array<uint8_t, 256>, 256>{};
    for (uint32_t a = 0; a < 256; ++a) {
      for (uint32_t c = 0; c < 256; ++c) (*t)[a][c] = uint8_t((c * 0x101 * (a * 0x101) / 0xffff) >> 8);
    }
    return t;
  }();
  uint8_t* p = pix.data();
  for (size_t i = 0, n = pix.size() / 4; i < n; ++i, p += 4) {
    if (p[3] == 255) continue;
    const std::array<uint8_t, 256>& row = (*table)[p[3]];
    p[0] = row[p[0]], p[1] = row[p[1]], p[2] = row[p[2]];
  }
}

base::Result<scene::Picture> decodePNG(std::span<const uint8_t> data) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, data.data(), data.size())) {
    return base::NewError(std::string("png: ") + image.message);
  }
  struct release {
    png_image* im;
    ~release() { png_image_free(im); }
  } guard{&image};
  image.format = PNG_FORMAT_RGBA;
  scene::Picture pic;
  if (base::Error err = allocate(pic, "png", image.width, image.height, 4)) return err;
  if (!png_image_finish_read(&image, nullptr, pic.Pix.data(), pic.Stride, nullptr)) {
    return base::NewError(std::string("png: ") + image.message);
  }
  premultiply(pic.Pix);
  pic.Format = scene::PixelFormat::RGBA;
  return pic;
}

// libjpeg reports errors by calling error_exit, which must not return: it
// jumps back to the decode with the library's message.
struct jpegErrors {
  jpeg_error_mgr mgr;
  std::jmp_buf back;
  char message[JMSG_LENGTH_MAX];
};

void jpegFail(j_common_ptr info) {
  auto* e = reinterpret_cast<jpegErrors*>(info->err);
  (*info->err->format_message)(info, e->message);
  std::longjmp(e->back, 1);
}
void jpegQuiet(j_common_ptr, int) {}

// Adobe's CMYK JPEGs store every ink inverted (255 is no ink); others store
// the ink itself.
void cmykToRGBA(std::vector<uint8_t>& pix, bool inverted) {
  for (size_t i = 0; i + 3 < pix.size(); i += 4) {
    uint32_t k = inverted ? pix[i + 3] : 255u - pix[i + 3];
    for (size_t c = 0; c < 3; ++c) {
      uint32_t v = inverted ? pix[i + c] : 255u - pix[i + c];
      pix[i + c] = uint8_t((v * k + 127) / 255);
    }
    pix[i + 3] = 255;
  }
}

// Everything that lives across the jump is set up before it, so the jump
// skips no destructor.
struct jpegJob {
  jpeg_decompress_struct info{};
  jpegErrors errors{};
  scene::Picture pic;
  base::Error err;
};

bool runJPEG(jpegJob& job, std::span<const uint8_t> data) {
  jpeg_decompress_struct& info = job.info;
  info.err = jpeg_std_error(&job.errors.mgr);
  job.errors.mgr.error_exit = jpegFail;
  job.errors.mgr.emit_message = jpegQuiet;
  if (setjmp(job.errors.back)) return false;
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, data.data(), static_cast<unsigned long>(data.size()));
  jpeg_read_header(&info, TRUE);
  // The library turns CMYK into no RGB of its own: those rows come as CMYK
  // and are converted in place; everything else comes as opaque RGBA, which
  // is already premultiplied.
  const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
  info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  jpeg_start_decompress(&info);
  job.err = allocate(job.pic, "jpeg", info.output_width, info.output_height, 4);
  if (job.err) return true;
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = job.pic.Pix.data() + size_t(info.output_scanline) * size_t(job.pic.Stride);
    jpeg_read_scanlines(&info, &row, 1);
  }
  if (cmyk) cmykToRGBA(job.pic.Pix, info.saw_Adobe_marker);
  jpeg_finish_decompress(&info);
  return true;
}

base::Result<scene::Picture> decodeJPEG(std::span<const uint8_t> data) {
  jpegJob job;
  bool ok = runJPEG(job, data);
  jpeg_destroy_decompress(&job.info);
  if (!ok) return base::NewError(std::string("jpeg: ") + job.errors.message);
  if (job.err) return job.err;
  job.pic.Format = scene::PixelFormat::RGBA;
  return std::move(job.pic);
}

struct gifSource {
  std::span<const uint8_t> data;
  size_t at = 0;
};

int gifRead(GifFileType* f, GifByteType* out, int n) {
  auto* src = static_cast<gifSource*>(f->UserData);
  size_t k = std::min(size_t(std::max(n, 0)), src->data.size() - src->at);
  std::memcpy(out, src->data.data() + src->at, k);
  src->at += k;
  return int(k);
}

base::Error gifError(int code) {
  const char* text = GifErrorString(code);
  return base::NewError(std::string("gif: ") + (text ? text : "read failed"));
}

// The first image of the file in its own bounds, with the transparent index
// of the graphics control block just before it.
base::Result<scene::Picture> decodeGIF(std::span<const uint8_t> data) {
  gifSource src{data};
  int code = 0;
  GifFileType* f = DGifOpen(&src, gifRead, &code);
  if (!f) return gifError(code);
  struct release {
    GifFileType* f;
    ~release() { DGifCloseFile(f, nullptr); }
  } guard{f};
  int transparent = -1;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(f, &type) == GIF_ERROR) return gifError(f->Error);
    if (type == TERMINATE_RECORD_TYPE) return base::NewError("gif: no image");
    if (type == EXTENSION_RECORD_TYPE) {
      int fn = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(f, &fn, &ext) == GIF_ERROR) return gifError(f->Error);
      if (fn == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) {
        GraphicsControlBlock gcb;
        if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
      }
      while (ext) {
        if (DGifGetExtensionNext(f, &ext) == GIF_ERROR) return gifError(f->Error);
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(f) == GIF_ERROR) return gifError(f->Error);
    const GifImageDesc& d = f->Image;
    if (d.Left < 0 || d.Top < 0 || d.Width <= 0 || d.Height <= 0 || d.Left + d.Width > f->SWidth ||
        d.Top + d.Height > f->SHeight) {
      return base::NewError("gif: frame bounds larger than image bounds");
    }
    const ColorMapObject* map = d.ColorMap ? d.ColorMap : f->SColorMap;
    if (!map) return base::NewError("gif: no color table");
    scene::Picture indices;
    if (base::Error err = allocate(indices, "gif", uint64_t(d.Width), uint64_t(d.Height), 1)) return err;
    auto line = [&](int y) { return indices.Pix.data() + size_t(y) * size_t(d.Width); };
    if (d.Interlace) {
      static constexpr int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass) {
        for (int y = start[pass]; y < d.Height; y += step[pass]) {
          if (DGifGetLine(f, line(y), d.Width) == GIF_ERROR) return gifError(f->Error);
        }
      }
    } else {
      for (int y = 0; y < d.Height; ++y) {
        if (DGifGetLine(f, line(y), d.Width) == GIF_ERROR) return gifError(f->Error);
      }
    }
    scene::Picture pic;
    if (base::Error err = allocate(pic, "gif", uint64_t(d.Width), uint64_t(d.Height), 4)) return err;
    for (size_t i = 0; i < indices.Pix.size(); ++i) {
      int k = indices.Pix[i];
      uint8_t* o = pic.Pix.data() + 4 * i;
      if (k == transparent) continue;  // stays 0: transparent
      if (k >= map->ColorCount) return base::NewError("gif: invalid pixel value");
      const GifColorType& c = map->Colors[k];
      o[0] = c.Red, o[1] = c.Green, o[2] = c.Blue, o[3] = 255;
    }
    pic.Format = scene::PixelFormat::RGBA;
    return pic;
  }
}

base::Result<scene::Picture> decodeWebP(std::span<const uint8_t> data) {
  int w = 0, h = 0;
  if (!WebPGetInfo(data.data(), data.size(), &w, &h)) return base::NewError("webp: invalid format");
  scene::Picture pic;
  if (base::Error err = allocate(pic, "webp", uint64_t(w), uint64_t(h), 4)) return err;
  if (!WebPDecodeRGBAInto(data.data(), data.size(), pic.Pix.data(), pic.Pix.size(), pic.Stride)) {
    return base::NewError("webp: decoding failed");
  }
  premultiply(pic.Pix);
  pic.Format = scene::PixelFormat::RGBA;
  return pic;
}

}  // namespace

base::Result<decodedImage> decodeImage(std::span<const uint8_t> data) {
  using decoder = base::Result<scene::Picture> (*)(std::span<const uint8_t>);
  struct format {
    const char* name;
    std::string_view magic;
    decoder decode;
  };
  static const format formats[] = {
      {"png", std::string_view("\x89PNG\r\n\x1a\n", 8), decodePNG},
      {"jpeg", "\xff\xd8", decodeJPEG},
      {"gif", "GIF8", decodeGIF},
      {"bmp", "BM", decodeBMP},
  };
  for (const format& f : formats) {
    if (!hasPrefix(data, f.magic)) continue;
    base::Result<scene::Picture> pic = f.decode(data);
    if (!pic.ok()) return pic.error();
    return decodedImage{f.name, std::move(*pic)};
  }
  if (data.size() >= 15 && hasPrefix(data, "RIFF") && std::memcmp(data.data() + 8, "WEBPVP8", 7) == 0) {
    base::Result<scene::Picture> pic = decodeWebP(data);
    if (!pic.ok()) return pic.error();
    return decodedImage{"webp", std::move(*pic)};
  }
  return base::NewError("image: unknown format");
}

}  // namespace ui

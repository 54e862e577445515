// The toolkit's bitmaps against their anchors: DecodeBitmap beside the bare
// library decode of the same file (a 12-megapixel JPEG, a 4-megapixel PNG
// with alpha), and halving a 4000 x 3000 picture beside a memcpy of its
// bytes; and the SVG picture cache's peak over a 60-frame live resize beside
// its budget; icons drawn cold (each document new, so its mask is
// rasterised) and warm (masks reused) beside svg::Doc::Draw at the same size.
// main prints each figure beside its anchor with the ratio and its aim.
#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <png.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/ratio.h"
#include "qelo/ui/bitmap.h"
#include "qelo/ui/engine.h"
#include "qelo/ui/svg.h"
#include "qelo/ui/testkit/window.h"

namespace {

using bytes = std::vector<uint8_t>;

// A smooth picture with some texture, so that the encoders do real work.
bytes picture(int w, int h, bool alpha) {
  bytes p(size_t(w) * size_t(h) * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* o = &p[(size_t(y) * size_t(w) + size_t(x)) * 4];
      o[0] = uint8_t(x * 255 / w);
      o[1] = uint8_t(y * 255 / h);
      o[2] = uint8_t((x ^ y) & 0x3F) + 96;
      o[3] = alpha ? uint8_t(128 + 127 * std::sin(double(x + y) / 50)) : 255;
    }
  }
  return p;
}

const bytes& jpegFile() {
  static const bytes file = [] {
    const int w = 4000, h = 3000;
    bytes pix = picture(w, h, false);
    jpeg_compress_struct info{};
    jpeg_error_mgr err{};
    info.err = jpeg_std_error(&err);
    jpeg_create_compress(&info);
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buf, &size);
    info.image_width = w;
    info.image_height = h;
    info.input_components = 4;
    info.in_color_space = JCS_EXT_RGBA;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 90, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
      JSAMPROW r = &pix[size_t(info.next_scanline) * size_t(w) * 4];
      jpeg_write_scanlines(&info, &r, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    bytes out(buf, buf + size);
    std::free(buf);
    return out;
  }();
  return file;
}

const bytes& pngFile() {
  static const bytes file = [] {
    png_image im{};
    im.version = PNG_IMAGE_VERSION;
    im.width = 2000;
    im.height = 2000;
    im.format = PNG_FORMAT_RGBA;
    bytes pix = picture(2000, 2000, true);
    png_alloc_size_t size = 0;
    png_image_write_to_memory(&im, nullptr, &size, 0, pix.data(), 0, nullptr);
    bytes out(size);
    png_image_write_to_memory(&im, out.data(), &size, 0, pix.data(), 0, nullptr);
    out.resize(size);
    return out;
  }();
  return file;
}

void BM_DecodeBitmapJPEG(benchmark::State& state) {
  const bytes& f = jpegFile();
  for (auto _ : state) {
    auto b = ui::DecodeBitmap(f);
    benchmark::DoNotOptimize(b);
  }
}

// libjpeg-turbo alone: the same file to RGB rows (argument 0) or to the RGBA
// rows a bitmap holds (argument 1), the like-for-like anchor.
void BM_LibjpegDecode(benchmark::State& state) {
  const bytes& f = jpegFile();
  for (auto _ : state) {
    jpeg_decompress_struct info{};
    jpeg_error_mgr err{};
    info.err = jpeg_std_error(&err);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, f.data(), f.size());
    jpeg_read_header(&info, TRUE);
    if (state.range(0)) info.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&info);
    bytes out(size_t(info.output_width) * info.output_height * info.output_components);
    while (info.output_scanline < info.output_height) {
      JSAMPROW r = &out[size_t(info.output_scanline) * info.output_width * info.output_components];
      jpeg_read_scanlines(&info, &r, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    benchmark::DoNotOptimize(out.data());
  }
}

void BM_DecodeBitmapPNG(benchmark::State& state) {
  const bytes& f = pngFile();
  for (auto _ : state) {
    auto b = ui::DecodeBitmap(f);
    benchmark::DoNotOptimize(b);
  }
}

// libpng alone: the same file to straight RGBA.
void BM_LibpngDecode(benchmark::State& state) {
  const bytes& f = pngFile();
  for (auto _ : state) {
    png_image im{};
    im.version = PNG_IMAGE_VERSION;
    png_image_begin_read_from_memory(&im, f.data(), f.size());
    im.format = PNG_FORMAT_RGBA;
    bytes out(PNG_IMAGE_SIZE(im));
    png_image_finish_read(&im, nullptr, out.data(), 0, nullptr);
    benchmark::DoNotOptimize(out.data());
  }
}

void BM_Halve(benchmark::State& state) {
  scene::Image src(4000, 3000);
  bytes p = picture(4000, 3000, false);
  std::memcpy(src.Pix.data(), p.data(), p.size());
  scene::Image dst(2000, 1500);
  for (auto _ : state) {
    ui::halveInto(dst, src);
    benchmark::DoNotOptimize(dst.Pix.data());
  }
}

void BM_MemcpyPicture(benchmark::State& state) {
  bytes src = picture(4000, 3000, false), dst(src.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
  }
}

// A picture filling a window that grows by 7 points a frame for 60 frames
// at scale 2: the cache's bytes at their highest.
void BM_PictureCacheResize(benchmark::State& state) {
  std::shared_ptr<const ui::SVG> doc = ui::MustParseSVG(
      R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10" width="10" height="10">)"
      R"(<circle cx="5" cy="5" r="4" fill="#2563eb"/></svg>)");
  size_t peak = 0;
  for (auto _ : state) {
    ui::testkit::Window w;
    w.host->scale = 2;
    w.view = [&](ui::context& c) {
      ui::node* n = ui::coreImage(c, doc);
      n->Absolute()->Left(0)->Top(0)->Size(w.host->w, w.host->h);
      n->fit = ui::FitFill;
    };
    for (int f = 0; f < 60; ++f) {
      w.host->w = 400 + 7 * float(f);
      w.host->h = 300 + 7 * float(f);
      w.frame();
      size_t bytes = 0;
      for (const auto& [k, v] : w.rt->svgs.pictures) bytes += static_cast<ui::picture*>(v.get())->img->Pix.size();
      peak = std::max(peak, bytes);
    }
  }
  state.counters["peak_MiB"] = double(peak) / double(1 << 20);
  state.counters["budget_MiB"] = double(ui::pictureBudget) / double(1 << 20);
}

constexpr std::string_view iconDoc =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" width="24" height="24">)"
    R"(<path d="M12 2l3 7h7l-5.5 4.5 2 7.5-6.5-4.5-6.5 4.5 2-7.5L2 9h7z" fill="currentColor"/>)"
    R"(<circle cx="12" cy="12" r="3" fill="none" stroke="currentColor" stroke-width="1.5"/></svg>)";
constexpr int iconsPerFrame = 200, iconFrames = 20;

// Frames of 200 icons at 24 x 24 points, scale 1: mode 0 draws none (the
// frame's own cost), 1 draws new documents each frame, 2 the same ones.
void BM_IconFrame(benchmark::State& state) {
  const int mode = int(state.range(0));
  std::vector<std::shared_ptr<const ui::SVG>> docs;
  for (int i = 0; i < iconsPerFrame * (iconFrames + 1); ++i) docs.push_back(ui::MustParseSVG(iconDoc));
  ui::testkit::Window w;
  w.host->w = 640;
  w.host->h = 320;
  int frame = 0;
  w.view = [&](ui::context& c) {
    ui::node* n = c.newElement(ui::kindBox);
    n->Absolute()->Left(0)->Top(0)->Size(640, 320);
    n->paintFn = [&](ui::Painter& p, ui::Rect) {
      if (mode == 0) return;
      size_t first = mode == 1 ? size_t(frame) * iconsPerFrame : 0;
      for (int i = 0; i < iconsPerFrame; ++i) {
        ui::Rect r{float(i % 20) * 30, float(i / 20) * 30, 24, 24};
        p.Icon(docs[first + size_t(i)], r, ui::Color{30, 41, 59, 255});
      }
    };
  };
  w.frame();  // warms the frame and, for mode 2, the masks
  frame = 1;
  uint64_t paints = w.rt->paints;
  for (auto _ : state) {
    w.frame();
    ++frame;
  }
  // Above 1 when the mask atlas filled and frames were painted again.
  state.counters["paints_per_frame"] = double(w.rt->paints - paints) / double(state.iterations());
}

// The anchor: the same document drawn into a 24 x 24 canvas.
void BM_IconDocDraw(benchmark::State& state) {
  std::shared_ptr<const ui::SVG> doc = ui::MustParseSVG(iconDoc);
  std::vector<uint8_t> pix(24 * 24 * 4);
  for (auto _ : state) {
    std::fill(pix.begin(), pix.end(), 0);
    doc->doc.Draw(svg::RGBA{pix.data(), 24 * 4, svg::Rect{0, 0, 24, 24}}, svg::Color{0, 0, 0, 255}, false);
    benchmark::DoNotOptimize(pix.data());
  }
}

BENCHMARK(BM_DecodeBitmapJPEG)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibjpegDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeBitmapPNG)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibpngDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Halve)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyPicture)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IconFrame)->Arg(0)->Arg(1)->Arg(2)->Iterations(iconFrames)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IconDocDraw)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PictureCacheResize)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto& t = reporter.times;
  struct row {
    const char *what, *ours, *anchor;
    double aim;
  };
  std::printf("\n%-28s %10s %10s %7s %6s\n", "figure", "ours ms", "anchor ms", "ratio", "aim");
  for (row r : {row{"DecodeBitmap 12 MP JPEG", "BM_DecodeBitmapJPEG", "BM_LibjpegDecode/1", 1.2},
                row{"  (anchor decoding to RGB)", "BM_DecodeBitmapJPEG", "BM_LibjpegDecode/0", 1.2},
                row{"DecodeBitmap 4 MP PNG", "BM_DecodeBitmapPNG", "BM_LibpngDecode", 1.2},
                row{"halving 4000 x 3000", "BM_Halve", "BM_MemcpyPicture", 2.0}}) {
    if (!t.count(r.ours) || !t.count(r.anchor)) continue;
    std::printf("%-28s %10.2f %10.2f %7.2f %6.2f\n", r.what, t[r.ours], t[r.anchor], t[r.ours] / t[r.anchor], r.aim);
  }
  const char *bare = "BM_IconFrame/0/iterations:20", *cold = "BM_IconFrame/1/iterations:20",
             *warm = "BM_IconFrame/2/iterations:20";
  if (t.count(bare) && t.count(cold) && t.count(warm) && t.count("BM_IconDocDraw")) {
    double c = (t[cold] - t[bare]) / iconsPerFrame, w = (t[warm] - t[bare]) / iconsPerFrame;
    std::printf("%-28s %10.2f %10.2f %7.2f %6.2f  (us per icon, anchor svg::Doc::Draw)\n", "cold icon 24 x 24", c,
                t["BM_IconDocDraw"], c / t["BM_IconDocDraw"], 1.25);
    std::printf("%-28s %10.2f %10.2f %7.2f %6.2f  (us per icon, anchor the cold icon)\n", "warm icon 24 x 24", w, c,
                w / c, 0.05);
  }
  if (reporter.counters.count("peak_MiB")) {
    std::printf("%-28s %10.1f MiB peak, budget %.0f MiB\n", "picture cache, 60 resizes", reporter.counters["peak_MiB"],
                reporter.counters["budget_MiB"]);
  }
  benchmark::Shutdown();
  return 0;
}

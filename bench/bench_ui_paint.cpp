// The toolkit's bitmaps against their anchors: DecodeBitmap beside the bare
// library decode of the same file (a 12-megapixel JPEG, a 4-megapixel PNG
// with alpha), and halving a 4000 x 3000 picture beside a memcpy of its
// bytes; and the SVG picture cache's peak over a 60-frame live resize beside
// its budget; icons drawn cold (each document new, so its mask is
// rasterised) and warm (masks reused) beside svg::Doc::Draw at the same size;
// the painter's walk over a steady 1440 x 900 dashboard at scale 2 beside one
// renderer member drawing the display list it makes (and its allocations);
// and a path filled cold (a new outline each frame, so its mask is
// rasterised) beside vec::Rasterizer filling the same outline.
// main prints each figure beside its anchor with the ratio and its aim.
#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <png.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "bench/count_allocs.h"
#include "bench/quiet_window.h"
#include "bench/ratio.h"
#include "qelo/internal/raster/raster.h"
#include "qelo/internal/vec/rasterizer.h"
#include "qelo/ui/bitmap.h"
#include "qelo/ui/engine.h"
#include "qelo/ui/path.h"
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
// A window whose host presents nothing: the frame figures below are the
// toolkit's own (building, painting, rasterising masks), not the compositing
// of the display list, which the dashboard figure measures.
using bench::quietHost;
struct quietWindow {
  std::shared_ptr<quietHost> host = std::make_shared<quietHost>();
  ui::testkit::ManualClock clk;
  std::function<void(ui::context&)> view = [](ui::context&) {};
  std::unique_ptr<ui::engine> rt = ui::newRuntime([this](ui::context& c) { view(c); }, host, &clk);
  void frame() { rt->runFrame(); }
};

constexpr int iconsPerFrame = 200, iconFrames = 60;

// Frames of 200 icons at 24 x 24 points, scale 1: mode 0 draws none (the
// frame's own cost), 1 draws new documents each frame, 2 the same ones.
void BM_IconFrame(benchmark::State& state) {
  const int mode = int(state.range(0));
  std::vector<std::shared_ptr<const ui::SVG>> docs;
  for (int i = 0; i < iconsPerFrame * (iconFrames + 1); ++i) docs.push_back(ui::MustParseSVG(iconDoc));
  quietWindow w;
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
  // Warms the frame and, for mode 2, the masks: a mask drawn once lives in
  // the atlas's transient space and is drawn again, to be kept, at its second
  // use, so the warm frames start after two.
  w.frame();
  if (mode == 2) w.frame();
  frame = 1;
  uint64_t paints = w.rt->paints;
  for (auto _ : state) {
    w.frame();
    ++frame;
  }
  // Above 1 when the mask atlas filled and frames were painted again.
  state.counters["paints_per_frame"] = double(w.rt->paints - paints) / double(state.iterations());
}

// The anchor: the same documents drawn in turn into a 24 x 24 canvas. As
// many documents as the cold frames draw, so neither side finds a document
// in the processor's cache that the other would not.
void BM_IconDocDraw(benchmark::State& state) {
  std::vector<std::shared_ptr<const ui::SVG>> docs;
  for (int i = 0; i < iconsPerFrame * (iconFrames + 1); ++i) docs.push_back(ui::MustParseSVG(iconDoc));
  std::vector<uint8_t> pix(24 * 24 * 4);
  size_t next = 0;
  for (auto _ : state) {
    std::fill(pix.begin(), pix.end(), 0);
    docs[next]->doc.Draw(svg::RGBA{pix.data(), 24 * 4, svg::Rect{0, 0, 24, 24}}, svg::Color{0, 0, 0, 255}, false);
    next = next + 1 == docs.size() ? 0 : next + 1;
    benchmark::DoNotOptimize(pix.data());
  }
}

// A dashboard: a header of icons, a sidebar, 16 cards (chart path, icon,
// thumbnail, two texts, shadow and border) and four panels of 60 rows of a
// status dot and six text cells.
struct dashboardView {
  std::shared_ptr<const ui::SVG> icon = ui::MustParseSVG(iconDoc);
  std::shared_ptr<ui::Bitmap> thumb;
  // Chart outlines, rebuilt in place at every paint as an application would.
  std::array<ui::Path, 16> charts;
  int elements = 0;

  dashboardView() {
    png_image im{};
    im.version = PNG_IMAGE_VERSION;
    im.width = 96;
    im.height = 96;
    im.format = PNG_FORMAT_RGBA;
    bytes pix = picture(96, 96, false), file;
    png_alloc_size_t size = 0;
    png_image_write_to_memory(&im, nullptr, &size, 0, pix.data(), 0, nullptr);
    file.resize(size);
    png_image_write_to_memory(&im, file.data(), &size, 0, pix.data(), 0, nullptr);
    thumb = *ui::DecodeBitmap(std::span<const uint8_t>(file.data(), size));
  }

  ui::node* el(ui::context& c, ui::kind k) {
    ++elements;
    return c.newElement(k);
  }
  ui::node* text(ui::context& c, const std::string& s, float size) {
    ui::node* n = el(c, ui::kindText);
    n->text = s;
    n->ts.size = size;
    n->ts.set |= ui::textStyle::bitSize;
    return n;
  }
  ui::node* iconEl(ui::context& c, float side) {
    ui::node* n = el(c, ui::kindIcon);
    n->svg = icon;
    n->width = {side, ui::unit::points};
    n->height = {side, ui::unit::points};
    return n;
  }

  void card(ui::context& c, int i) {
    ui::node* n = el(c, ui::kindBox);
    n->bg = {255, 255, 255, 255};
    n->radius = {8, 8, 8, 8};
    n->border = {1, 1, 1, 1};
    n->borderC = {226, 232, 240, 255};
    n->shadows.push_back(ui::shadow{0, 2, 6, 0, {15, 23, 42, 40}});
    n->pad = {8, 8, 8, 8};
    n->gapY = 4;
    n->Children([&] {
      text(c, "Printer queue " + std::to_string(i), 11);
      text(c, std::to_string(1200 + i * 37) + " jobs", 16);
      ui::node* row = el(c, ui::kindBox);
      row->row = true;
      row->gapX = 6;
      row->Children([&] {
        iconEl(c, 20);
        ui::node* img = el(c, ui::kindImage);
        img->image = thumb;
        img->width = {32, ui::unit::points};
        img->height = {32, ui::unit::points};
        ui::node* chart = el(c, ui::kindBox);
        chart->grow = 1;
        chart->height = {32, ui::unit::points};
        chart->paintFn = [this, i](ui::Painter& p, ui::Rect r) {
          ui::Path& line = charts[size_t(i)];
          line.cmds.clear();
          for (int k = 0; k < 20; ++k) {
            float x = r.X + r.W * float(k) / 19, y = r.Y + r.H * (0.5f + 0.4f * std::sin(float(k + i) * 0.7f));
            if (k == 0) {
              line.MoveTo(x, y);
            } else {
              line.LineTo(x, y);
            }
          }
          p.StrokePath(line, 1.5f, ui::Color{37, 99, 235, 255});
        };
      });
    });
  }

  void panel(ui::context& c, int which) {
    ui::node* n = el(c, ui::kindBox);
    n->grow = 1;
    n->bg = {248, 250, 252, 255};
    n->radius = {6, 6, 6, 6};
    n->Children([&] {
      for (int r = 0; r < 60; ++r) {
        ui::node* row = el(c, ui::kindBox);
        row->row = true;
        row->align = ui::AlignCenter;
        row->height = {10.5f, ui::unit::points};
        if (r % 2) row->bg = {241, 245, 249, 255};
        row->Children([&] {
          ui::node* dot = el(c, ui::kindBox);
          dot->width = dot->height = {6, ui::unit::points};
          dot->radius = {3, 3, 3, 3};
          dot->bg = r % 3 ? ui::Color{34, 197, 94, 255} : ui::Color{239, 68, 68, 255};
          for (int k = 0; k < 6; ++k) {
            ui::node* t = text(c, "#" + std::to_string(which * 1000 + r * 7 + k) + " ok", 7.5f);
            t->grow = 1;
          }
        });
      }
    });
  }

  void build(ui::context& c) {
    elements = 0;
    ui::node* root = c.root;
    root->bg = {241, 245, 249, 255};
    root->Children([&] {
      ui::node* header = el(c, ui::kindBox);
      header->row = true;
      header->gapX = 8;
      header->pad = {8, 12, 8, 12};
      header->Children([&] {
        text(c, "Orvanta Print Agent", 18)->grow = 1;
        for (int i = 0; i < 8; ++i) iconEl(c, 18);
      });
      ui::node* body = el(c, ui::kindBox);
      body->row = true;
      body->grow = 1;
      body->Children([&] {
        ui::node* side = el(c, ui::kindBox);
        side->width = {180, ui::unit::points};
        side->gapY = 4;
        side->pad = {8, 8, 8, 8};
        side->Children([&] {
          const char* items[] = {"概览", "Printers", "打印任务", "Logs", "设置", "Help"};
          for (int i = 0; i < 14; ++i) {
            ui::node* item = el(c, ui::kindBox);
            item->row = true;
            item->gapX = 6;
            item->Children([&] {
              iconEl(c, 16);
              text(c, items[i % 6], 12);
            });
          }
        });
        ui::node* main = el(c, ui::kindBox);
        main->grow = 1;
        main->gapY = 8;
        main->pad = {8, 8, 8, 8};
        main->Children([&] {
          for (int line = 0; line < 2; ++line) {
            ui::node* cards = el(c, ui::kindBox);
            cards->row = true;
            cards->gapX = 8;
            cards->Children([&] {
              for (int i = 0; i < 8; ++i) {
                card(c, line * 8 + i);
              }
            });
            for (ui::node* k = cards->first; k; k = k->next) k->grow = 1;
          }
          ui::node* panels = el(c, ui::kindBox);
          panels->row = true;
          panels->grow = 1;
          panels->gapX = 8;
          panels->Children([&] {
            for (int i = 0; i < 4; ++i) panel(c, i);
          });
        });
      });
    });
  }
};

struct dashboardWindow {
  dashboardView view;
  ui::testkit::Window w;
  dashboardWindow() {
    w.host->w = 1440;
    w.host->h = 900;
    w.host->scale = 2;
    w.view = [this](ui::context& c) { view.build(c); };
    w.frame();
    w.frame();
  }
  void paint() { w.rt->paint(w.rt->c.root, 1440, 900, 2); }
};

dashboardWindow& dashboard() {
  static dashboardWindow* d = new dashboardWindow();
  return *d;
}

void countGlyphs(const scene::Scene& s, size_t& glyphs, size_t& ops) {
  glyphs = s.Glyphs.size();
  ops = s.Ops.size();
}

// The painter's walk over the steady dashboard: the display list only.
void BM_DashboardPaint(benchmark::State& state) {
  dashboardWindow& d = dashboard();
  d.paint();
  int64_t before = bench::Allocations();
  for (auto _ : state) d.paint();
  state.counters["allocs_per_frame"] = double(bench::Allocations() - before) / double(state.iterations());
  size_t glyphs = 0, ops = 0;
  countGlyphs(d.w.rt->scene, glyphs, ops);
  state.counters["elements"] = d.view.elements;
  state.counters["glyphs"] = double(glyphs);
  state.counters["ops"] = double(ops);
}

// The anchor: one renderer member drawing that display list in full.
void BM_DashboardRender(benchmark::State& state) {
  dashboardWindow& d = dashboard();
  d.paint();
  raster::SetProcessors(1);
  raster::Renderer r;
  r.Invalidate();
  r.Render(d.w.rt->scene);
  for (auto _ : state) {
    r.Invalidate();
    benchmark::DoNotOptimize(r.Render(d.w.rt->scene).data());
  }
  raster::SetProcessors(0);
}

// A closed curve of 12 cubic arcs around (cx, cy), its radius wobbling with
// phase, so each phase is an outline never filled before.
template <class Sink>
void blob(Sink& s, float cx, float cy, float r, float phase) {
  constexpr int arcs = 12;
  constexpr float pi = 3.14159265f;
  auto at = [&](float a, float k) {
    float rr = r * (k + 0.15f * std::sin(a * 3 + phase));
    return std::pair<float, float>{cx + rr * std::cos(a), cy + rr * std::sin(a)};
  };
  auto [x0, y0] = at(0, 1);
  s.MoveTo(x0, y0);
  for (int i = 0; i < arcs; ++i) {
    float a0 = 2 * pi * float(i) / arcs, a1 = 2 * pi * float(i + 1) / arcs;
    auto [c1x, c1y] = at(a0 + (a1 - a0) / 3, 1.2f);
    auto [c2x, c2y] = at(a0 + 2 * (a1 - a0) / 3, 0.8f);
    auto [x, y] = at(a1, 1);
    s.CubeTo(c1x, c1y, c2x, c2y, x, y);
  }
  s.ClosePath();
}

struct pathSink {
  ui::Path& p;
  void MoveTo(float x, float y) { p.MoveTo(x, y); }
  void CubeTo(float a, float b, float c, float d, float x, float y) { p.CubeTo(a, b, c, d, x, y); }
  void ClosePath() { p.Close(); }
};

constexpr int pathFrames = 200, pathsPerFrame = 8;
constexpr float blobRadius = 120;

// Frames of 8 blobs of 240 x 240 points at scale 1: mode 0 fills none (the
// frame's own cost), mode 1 new outlines each frame.
void BM_PathFrame(benchmark::State& state) {
  const int mode = int(state.range(0));
  quietWindow w;
  w.host->w = 300;
  w.host->h = 300;
  int frame = 0;
  std::array<ui::Path, pathsPerFrame> paths;
  w.view = [&](ui::context& c) {
    ui::node* n = c.newElement(ui::kindBox);
    n->Absolute()->Left(0)->Top(0)->Size(300, 300);
    n->paintFn = [&](ui::Painter& p, ui::Rect) {
      if (mode == 0) return;
      for (int i = 0; i < pathsPerFrame; ++i) {
        ui::Path& path = paths[size_t(i)];
        path.cmds.clear();
        pathSink sink{path};
        blob(sink, 150, 150, blobRadius, float(frame * pathsPerFrame + i) * 0.01f);
        p.FillPath(path, ui::Color{30, 41, 59, 40});
      }
    };
  };
  w.frame();
  frame = 1;
  for (auto _ : state) {
    w.frame();
    ++frame;
  }
}

// The anchor: the rasteriser filling the same outline into a mask.
void BM_PathRasterizer(benchmark::State& state) {
  vec::Rasterizer r;
  std::vector<uint8_t> mask(300 * 300);
  int frame = 1;
  for (auto _ : state) {
    r.Reset(300, 300);
    blob(r, 150, 150, blobRadius, float(frame++) * 0.01f);
    r.Mask(mask, 300);
    benchmark::DoNotOptimize(mask.data());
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
BENCHMARK(BM_DashboardPaint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DashboardRender)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PathFrame)->Arg(0)->Arg(1)->Iterations(pathFrames)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PathRasterizer)->Unit(benchmark::kMicrosecond);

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
  const std::string runs = "/iterations:" + std::to_string(iconFrames);
  const std::string bare = "BM_IconFrame/0" + runs, cold = "BM_IconFrame/1" + runs, warm = "BM_IconFrame/2" + runs;
  if (t.count(bare) && t.count(cold) && t.count(warm) && t.count("BM_IconDocDraw")) {
    double c = (t[cold] - t[bare]) / iconsPerFrame, w = (t[warm] - t[bare]) / iconsPerFrame;
    std::printf("%-28s %10.2f %10.2f %7.2f %6.2f  (us per icon, anchor svg::Doc::Draw)\n", "cold icon 24 x 24", c,
                t["BM_IconDocDraw"], c / t["BM_IconDocDraw"], 1.25);
    std::printf("%-28s %10.2f %10.2f %7.2f %6.2f  (us per icon, anchor the cold icon)\n", "warm icon 24 x 24", w, c,
                w / c, 0.05);
  }
  if (t.count("BM_DashboardPaint") && t.count("BM_DashboardRender")) {
    std::printf("%-28s %10.2f %10.2f %7.2f %6.2f  (anchor raster::Render, one member; %.0f allocations)\n",
                "dashboard paint 1440 x 900@2", t["BM_DashboardPaint"], t["BM_DashboardRender"],
                t["BM_DashboardPaint"] / t["BM_DashboardRender"], 0.1, reporter.counters["allocs_per_frame"]);
  }
  const char *pathBare = "BM_PathFrame/0/iterations:200", *pathCold = "BM_PathFrame/1/iterations:200";
  if (t.count(pathBare) && t.count(pathCold) && t.count("BM_PathRasterizer")) {
    double c = (t[pathCold] - t[pathBare]) / pathsPerFrame;
    std::printf("%-28s %10.2f %10.2f %7.2f %6.2f  (us, anchor vec::Rasterizer)\n", "cold path mask 240 x 240", c,
                t["BM_PathRasterizer"], c / t["BM_PathRasterizer"], 1.3);
  }
  if (reporter.counters.count("peak_MiB")) {
    std::printf("%-28s %10.1f MiB peak, budget %.0f MiB\n", "picture cache, 60 resizes", reporter.counters["peak_MiB"],
                reporter.counters["budget_MiB"]);
  }
  benchmark::Shutdown();
  return 0;
}

// Whole frames of the benchmark scenes (bench/scenes/*.json, 1440 x 900
// points at scale 2, so 2880 x 1800 pixels): the software renderer with a
// team of 1 and of 4 members, and Cairo on one thread (bench/cairo_scene.h),
// each clearing and drawing the whole frame into premultiplied B, G, R, A.
// The transformed fills (rotated, skewed, perspective, horizon) are made
// here: cards under maps, which the scene files do not carry.
// Frames that paint paths fill them anew with vec first, as Cairo fills
// them in every frame. OursChanged times the dashboard with one widget's
// colour changed per frame, through the renderer's damage tracking.
// allocs_per_frame counts operator new in steady frames. A table of our
// one-member frames beside Cairo's, with the ratios, follows the runs.
//
// After the runs it compares our frame with Cairo's for every scene and
// prints how many pixels differ by more than 2 levels, the largest
// difference, how many of those lie where Cairo's 3 x 3 neighbourhood is
// flat (no channel varies by more than 2) and how many edge pixels differ by
// more than 32. Pixels a shadow or a backdrop blur can reach are counted
// apart: those are drawn by other methods and only reported. The pictures
// go to --diff_dir (default raster-diff/; empty skips the comparison): ours, Cairo's and a diff
// (grey: within 2 levels; yellow: an edge within 32; red: a flat pixel over
// 2; magenta: an edge over 32; blue: a blurred pixel over 2), and the
// figures to correctness.json there.
//
// --trace_allocs prints the stack of every allocation counted.
//
//   build/bench/bench_raster_scenes --benchmark_repetitions=5 --diff_dir=/tmp/diff
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <execinfo.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "base/fs.h"
#include "bench/cairo_scene.h"
#include "bench/ratio.h"
#include "qelo/internal/raster/raster.h"
#include "testsupport/png.h"
#include "testsupport/scene_file.h"

namespace {

std::atomic<int64_t> allocations{0};
// With --trace_allocs, the stack of every allocation in a steady frame goes to standard error.
bool traceAllocs = false;
std::atomic<bool> steady{false};

}  // namespace

void* operator new(size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (traceAllocs && steady.load(std::memory_order_relaxed)) {
    void* frames[24];
    int depth = backtrace(frames, 24);
    std::fprintf(stderr, "allocation of %zu bytes in a steady frame:\n", n);
    backtrace_symbols_fd(frames, depth, 2);
  }
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace {

constexpr int kWarmFrames = 3;

const char* const kScenes[] = {"rrects", "shadows", "gradients", "images", "text", "paths", "backdrop",
                               "clips", "dashboard", "rotated", "skewed", "perspective", "horizon"};

// ---- transformed fills ----

constexpr int kFrameW = 2880, kFrameH = 1800;

scene::Affine translation(float x, float y) { return {1, 0, 0, 1, x, y, 0, 0, true}; }

// A plane turned by degrees about its vertical axis (or its horizontal one)
// and seen from distance pixels in front of it.
scene::Affine tilted(float degrees, float distance, bool vertical) {
  float a = degrees * float(M_PI) / 180;
  if (vertical) return {std::cos(a), 0, 0, 1, 0, 0, std::sin(a) / distance, 0, true};
  return {1, 0, 0, std::cos(a), 0, 0, 0, -std::sin(a) / distance, true};
}

// A 6 x 4 grid of rounded cards over the frame, every other one with a
// border, each under the map that mapOf gives for its index, placed at its
// centre. A card's own space has its origin at its centre: a map about the
// frame's origin can put that origin behind the eye, and the display list's
// maps, normalised there, then read the whole card as behind the eye.
template <class MapOf>
scene::Scene cards(MapOf mapOf) {
  const scene::Color colors[] = {{239, 68, 68, 255},  {249, 115, 22, 255}, {34, 197, 94, 255}, {59, 130, 246, 255},
                                 {168, 85, 247, 255}, {20, 184, 166, 230}, {100, 116, 139, 255}};
  scene::Scene s;
  s.Reset(kFrameW, kFrameH, {241, 245, 249, 255});
  const float w = 360, h = 300, radius = 24;
  for (int row = 0; row < 4; row++) {
    for (int col = 0; col < 6; col++) {
      int i = row * 6 + col;
      float cx = 240 + col * 480.0f, cy = 225 + row * 450.0f;
      scene::Op op{.Kind = scene::KindFill,
                   .Rect = {-w / 2, -h / 2, w, h},
                   .Transform = translation(cx, cy).Mul(mapOf(i)),
                   .Radii = {radius, radius, radius, radius},
                   .Color = colors[i % 7]};
      if (i % 2) op.Border = {3, 3, 3, 3}, op.BorderColor = {15, 23, 42, 255};
      s.Ops.push_back(op);
    }
  }
  return s;
}

// A floor of rounded tiles receding from the frame's bottom edge towards a
// horizon near its top: far tiles shrink to slivers a pixel covers many of.
scene::Scene horizon() {
  scene::Scene s;
  s.Reset(kFrameW, kFrameH, {241, 245, 249, 255});
  scene::Affine floor = translation(kFrameW / 2.0f, kFrameH).Mul(tilted(50, 2000, false));
  const float w = 440, h = 1100, gap = 40;
  for (int row = 0; row < 16; row++) {
    for (int col = 0; col < 6; col++) {
      float x = -3 * (w + gap) + gap / 2 + col * (w + gap), y = -(row + 1) * (h + gap);
      scene::Color c = (row + col) % 2 ? scene::Color{59, 130, 246, 255} : scene::Color{250, 204, 21, 255};
      s.Ops.push_back({.Kind = scene::KindFill, .Rect = {x, y, w, h}, .Transform = floor, .Radii = {40, 40, 40, 40},
                       .Color = c});
    }
  }
  return s;
}

// The made scenes, or null for a scene file's name.
std::unique_ptr<testsupport::SceneFile> made(const std::string& name) {
  auto f = std::make_unique<testsupport::SceneFile>();
  if (name == "rotated") {
    f->Scene = cards([](int i) { return scene::Rotation(float(7 + 13 * i)); });
  } else if (name == "skewed") {
    f->Scene = cards([](int i) {
      float k = std::tan(float(10 + i) * float(M_PI) / 180);
      return i % 2 ? scene::Affine{1, k, 0, 1, 0, 0, 0, 0, true} : scene::Affine{1, 0, k, 1, 0, 0, 0, 0, true};
    });
  } else if (name == "perspective") {
    f->Scene = cards([](int i) { return tilted(10 + 2.75f * float(i), 800, i % 3 != 2); });
  } else if (name == "horizon") {
    f->Scene = horizon();
  } else {
    return nullptr;
  }
  return f;
}

testsupport::SceneFile& load(const std::string& name) {
  static std::map<std::string, std::unique_ptr<testsupport::SceneFile>> files;
  auto& f = files[name];
  if (!f && (f = made(name))) return *f;
  if (!f) {
    auto r = testsupport::ReadSceneFile(std::string(SCENE_DIR) + "/" + name + ".json");
    if (!r.ok()) {
      std::fprintf(stderr, "%s\n", r.error().Text().c_str());
      std::exit(1);
    }
    f = std::move(*r);
    // An atlas's change log grows until it is first trimmed; frames that
    // write path masks anew reach that state here, once per scene.
    for (int i = 0; i < 64; i++) f->RedrawPaths();
  }
  return *f;
}

void setFigures(benchmark::State& state, const scene::Scene& s, int64_t news) {
  state.counters["allocs_per_frame"] = double(news) / double(state.iterations());
  state.counters["MP"] = double(s.Width) * s.Height / 1e6;
}

void ours(benchmark::State& state, const std::string& name, int members) {
  testsupport::SceneFile& f = load(name);
  raster::SetProcessors(members);
  raster::Renderer r;
  // The renderer's two op-bounds lists trade places every frame: a few frames
  // reach the steady state.
  for (int i = 0; i < kWarmFrames; i++) {
    if (!f.Paths.empty()) f.RedrawPaths();
    r.Invalidate();
    r.Render(f.Scene);
  }
  int64_t before = allocations.load();
  for (auto _ : state) {
    steady = true;
    if (!f.Paths.empty()) f.RedrawPaths();
    r.Invalidate();
    benchmark::DoNotOptimize(r.Render(f.Scene).data());
    steady = false;
  }
  setFigures(state, f.Scene, allocations.load() - before);
  raster::SetProcessors(0);
}

// The dashboard with its refresh button in another colour in every frame.
void oursChanged(benchmark::State& state, int members) {
  testsupport::SceneFile& f = load("dashboard");
  scene::Op& button = f.Scene.Ops.at(f.IDs.at("refresh"));
  const scene::Color colors[2] = {button.Color, {22, 163, 74, 255}};
  raster::SetProcessors(members);
  raster::Renderer r;
  for (int i = 0; i < kWarmFrames; i++) {
    button.Color = colors[i % 2];
    r.Render(f.Scene);
  }
  int64_t before = allocations.load(), pixels = 0, frames = 0;
  for (auto _ : state) {
    steady = true;
    button.Color = colors[++frames % 2];
    for (const scene::PixelRect& d : r.Render(f.Scene)) pixels += d.Area();
    steady = false;
  }
  button.Color = colors[0];
  setFigures(state, f.Scene, allocations.load() - before);
  state.counters["damaged_px"] = double(pixels) / double(frames);
  raster::SetProcessors(0);
}

void cairo(benchmark::State& state, const std::string& name) {
  testsupport::SceneFile& f = load(name);
  bench::CairoScene c(f);
  cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, f.Scene.Width, f.Scene.Height);
  c.Draw(target);
  for (auto _ : state) {
    c.Draw(target);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(target));
  }
  state.counters["MP"] = double(f.Scene.Width) * f.Scene.Height / 1e6;
  cairo_surface_destroy(target);
}

// ---- our frame against Cairo's ----

struct difference {
  int64_t over2 = 0;      // pixels judged, any channel more than 2 off
  int largest = 0;        // over the judged pixels
  int64_t flatOver2 = 0;  // of those, where Cairo's neighbourhood is flat
  int flatLargest = 0;
  int64_t edgeOver32 = 0;
  int64_t blurredOver2 = 0;  // pixels a shadow or backdrop reaches, only reported
  int blurredLargest = 0;
};

// Pixels that a shadow or a backdrop blur of the scene can change: the reach
// of each shadow (without the inside of an outer shadow's casting box, away
// from its corners, where the shadow is cut out) and the shape of each effect.
std::vector<uint8_t> blurredPixels(const scene::Scene& s) {
  std::vector<uint8_t> mask(size_t(s.Width) * s.Height);
  auto mark = [&](const scene::Rect& r, float grow, const scene::Rect& keep) {
    int x0 = std::max(0, scene::FloorInt(r.X - grow)), y0 = std::max(0, scene::FloorInt(r.Y - grow));
    int x1 = std::min(s.Width, scene::CeilInt(r.X + r.W + grow)), y1 = std::min(s.Height, scene::CeilInt(r.Y + r.H + grow));
    int kx0 = scene::CeilInt(keep.X), ky0 = scene::CeilInt(keep.Y);
    int kx1 = scene::FloorInt(keep.X + keep.W), ky1 = scene::FloorInt(keep.Y + keep.H);
    for (int y = y0; y < y1; y++) {
      for (int x = x0; x < x1; x++) {
        if (!(y >= ky0 && y < ky1 && x >= kx0 && x < kx1)) mask[size_t(y) * s.Width + x] = 1;
      }
    }
  };
  for (const scene::Op& op : s.Ops) {
    if (op.Kind == scene::KindShadow && op.Inset) mark(op.Cast, 2, {});
    if (op.Kind == scene::KindShadow && !op.Inset) {
      scene::Radii r = scene::FitRadii(op.Cast, op.CastRadii);
      float in = 0.3f * std::max({r[0], r[1], r[2], r[3]}) + 2;
      scene::Rect keep = op.Cast.Empty() ? scene::Rect{} : scene::Rect{op.Cast.X + in, op.Cast.Y + in, op.Cast.W - 2 * in, op.Cast.H - 2 * in};
      mark(op.Rect, 1.5f * op.Blur + 2, keep);
    }
    if (op.Kind == scene::KindEffect) mark(op.Rect, 2, {});
  }
  return mask;
}

difference compare(const scene::Scene& s, const uint8_t* ours, const uint8_t* theirs, int stride,
                   testsupport::RGBAImage* diff, bool allBlurred) {
  int w = s.Width, h = s.Height;
  std::vector<uint8_t> blurred = blurredPixels(s);
  difference d;
  diff->W = w, diff->H = h;
  diff->Pix.assign(size_t(w) * h * 4, 255);
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      const uint8_t* a = ours + size_t(y) * stride + x * 4;
      const uint8_t* b = theirs + size_t(y) * stride + x * 4;
      int off = 0;
      for (int c = 0; c < 4; c++) off = std::max(off, std::abs(a[c] - b[c]));
      bool flat = true;
      for (int c = 0; c < 4 && flat; c++) {
        int lo = 255, hi = 0;
        for (int dy = -1; dy <= 1; dy++) {
          for (int dx = -1; dx <= 1; dx++) {
            int v = theirs[size_t(std::clamp(y + dy, 0, h - 1)) * stride + std::clamp(x + dx, 0, w - 1) * 4 + c];
            lo = std::min(lo, v), hi = std::max(hi, v);
          }
        }
        flat = hi - lo <= 2;
      }
      uint8_t* out = &diff->Pix[(size_t(y) * w + x) * 4];
      int grey = (b[0] + b[1] + b[2]) / 12 + 40;
      out[0] = out[1] = out[2] = uint8_t(grey);
      bool blur = allBlurred || blurred[size_t(y) * w + x];
      if (blur) {
        d.blurredLargest = std::max(d.blurredLargest, off);
        if (off > 2) d.blurredOver2++, out[0] = 40, out[1] = 90, out[2] = 255;
        continue;
      }
      d.largest = std::max(d.largest, off);
      if (off <= 2) continue;
      d.over2++;
      if (flat) d.flatOver2++, d.flatLargest = std::max(d.flatLargest, off), out[0] = 255, out[1] = out[2] = 0;
      else if (off > 32) d.edgeOver32++, out[0] = 255, out[1] = 0, out[2] = 255;
      else out[0] = out[1] = 255, out[2] = 0;
    }
  }
  return d;
}

void correctness(const std::string& dir) {
  if (base::Error err = base::fs::MkdirAll(dir, 0755)) {
    std::fprintf(stderr, "%s\n", err.Text().c_str());
    return;
  }
  std::printf("\nOur frame (1 member) against Cairo's, premultiplied bytes; pictures in %s/\n", dir.c_str());
  std::printf("%-10s %10s %8s %12s %10s %14s %14s %10s  %s\n", "scene", "over 2", "largest", "flat over 2",
              "(largest)", "edges over 32", "blurred over 2", "(largest)", "verdict");
  std::string json = "{";
  for (const char* name : kScenes) {
    testsupport::SceneFile& f = load(name);
    const scene::Scene& s = f.Scene;
    raster::SetProcessors(1);
    raster::Image img;
    img.Resize(s.Width, s.Height);
    raster::Render(&img, &s);
    raster::SetProcessors(0);
    bench::CairoScene c(f);
    cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, s.Width, s.Height);
    c.Draw(target);
    const uint8_t* theirs = cairo_image_surface_get_data(target);
    int stride = cairo_image_surface_get_stride(target);
    if (stride != img.Stride) {
      std::fprintf(stderr, "cairo's stride %d is not ours %d\n", stride, img.Stride);
      std::exit(1);
    }
    bool reportOnly = std::string(name) == "shadows" || std::string(name) == "backdrop";
    testsupport::RGBAImage diff;
    difference d = compare(s, img.Pix.data(), theirs, stride, &diff, reportOnly);
    const char* verdict = reportOnly ? "reported" : d.flatOver2 == 0 && d.edgeOver32 == 0 ? "pass" : "FAIL";
    std::printf("%-10s %10lld %8d %12lld %10d %14lld %14lld %10d  %s\n", name, (long long)d.over2, d.largest,
                (long long)d.flatOver2, d.flatLargest, (long long)d.edgeOver32, (long long)d.blurredOver2,
                d.blurredLargest, verdict);
    std::string base = dir + "/" + name;
    // Our premultiplied bytes as they stand, for comparing a change byte for byte.
    std::string raw(reinterpret_cast<const char*>(img.Pix.data()), img.Pix.size());
    if (base::Error err = base::fs::WriteFile(base + ".bgra", raw, 0644)) std::fprintf(stderr, "%s\n", err.Text().c_str());
    for (auto [file, pic] : {std::pair{base + ".png", testsupport::FromBGRA(img)},
                             std::pair{base + "-cairo.png", testsupport::FromBGRA(theirs, s.Width, s.Height, stride)},
                             std::pair{base + "-diff.png", diff}}) {
      if (base::Error err = testsupport::WritePNG(file, pic)) std::fprintf(stderr, "%s\n", err.Text().c_str());
    }
    char entry[512];
    std::snprintf(entry, sizeof entry,
                  "%s\"%s\":{\"over2\":%lld,\"largest\":%d,\"flatOver2\":%lld,\"flatLargest\":%d,\"edgeOver32\":%lld,"
                  "\"blurredOver2\":%lld,\"blurredLargest\":%d,\"verdict\":\"%s\"}",
                  json.size() > 1 ? "," : "", name, (long long)d.over2, d.largest, (long long)d.flatOver2,
                  d.flatLargest, (long long)d.edgeOver32, (long long)d.blurredOver2, d.blurredLargest, verdict);
    json += entry;
    cairo_surface_destroy(target);
  }
  json += "}\n";
  if (base::Error err = base::fs::WriteFile(dir + "/correctness.json", json, 0644)) {
    std::fprintf(stderr, "%s\n", err.Text().c_str());
  }
}

// Our frame on one member beside Cairo's, per scene that ran both (the
// median when repeated).
void ratios(const bench::RatioReporter& r) {
  auto time = [&](const std::string& name) {
    for (const char* suffix : {"/real_time_median", "/real_time"}) {
      auto it = r.times.find(name + suffix);
      if (it != r.times.end()) return it->second;
    }
    return 0.0;
  };
  std::printf("\n%-12s %14s %14s %8s\n", "scene", "ours, 1 (ms)", "Cairo (ms)", "ratio");
  for (const char* name : kScenes) {
    double ours = time(std::string("Ours/1/") + name), theirs = time(std::string("Cairo/") + name);
    if (ours > 0 && theirs > 0) std::printf("%-12s %14.2f %14.2f %7.2fx\n", name, ours, theirs, ours / theirs);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = "raster-diff";
  int kept = 1;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a.rfind("--diff_dir=", 0) == 0) dir = a.substr(11);
    else if (a == "--trace_allocs") traceAllocs = true;
    else argv[kept++] = argv[i];
  }
  argc = kept;
  for (const char* name : kScenes) {
    std::string n = name;
    for (int members : {1, 4}) {
      benchmark::RegisterBenchmark(("Ours/" + std::to_string(members) + "/" + n).c_str(),
                                   [n, members](benchmark::State& st) { ours(st, n, members); })
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
    benchmark::RegisterBenchmark(("Cairo/" + n).c_str(), [n](benchmark::State& st) { cairo(st, n); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  for (int members : {1, 4}) {
    benchmark::RegisterBenchmark(("OursChanged/" + std::to_string(members) + "/dashboard").c_str(),
                                 [members](benchmark::State& st) { oursChanged(st, members); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  ratios(reporter);
  benchmark::Shutdown();
  if (!dir.empty()) correctness(dir);
  return 0;
}

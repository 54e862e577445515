// Parse plus draw, and draw alone, of an SVG corpus: the SVG engine against
// librsvg (into a Cairo ARGB32 image surface of the same size), in the same
// run. Icons are the engine's golden files at 24 and 48 pixels; the
// illustrations of bench/testdata/svg at 512 and 1024. Both sides clear their
// buffer and draw the document fitted to the square, aspect kept.
//
// After the runs it prints, per file and size, both times and the ratio, the
// geometric mean of the ratios per size class, our allocations per steady
// draw of the icons without clip, mask or nested viewport, and how far our pixels lie from
// librsvg's: the largest channel difference and the share of pixels that
// differ by more than 8 in some channel (both sides premultiplied RGBA;
// Cairo's native-order words are turned into bytes first). Printed, never
// asserted.
//
//   build/bench/bench_svg_render [--svg_json=FILE] [--diff_dir=DIR]
//
// --svg_json writes the figures for bench/run-svg-anchors; --diff_dir writes
// ours and librsvg's pictures as PNG.
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "base/fs.h"
#include "bench/count_allocs.h"
#include "bench/ratio.h"
#include "qelo/internal/svg/svg.h"
#include "testsupport/png.h"

namespace {

struct item {
  std::string name;   // file name without .svg
  std::string klass;  // "icon24", "icon48", "ill512", "ill1024"
  int size = 0;
  std::string bytes;
  bool clipsOrMasks = false;
};

std::vector<item> corpus() {
  std::vector<item> out;
  auto add = [&](const std::filesystem::path& dir, const char* klass, std::initializer_list<int> sizes) {
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      if (e.path().extension() == ".svg") files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    for (int size : sizes) {
      for (const auto& f : files) {
        auto data = base::fs::ReadFile(f.string());
        if (!data.ok()) {
          std::fprintf(stderr, "bench_svg_render: %s\n", data.error().Text().c_str());
          std::exit(1);
        }
        // Nested viewports (svg and symbol inside the root) clip as clip paths do.
        auto has = [&](const char* s) { return data->find(s) != std::string::npos; };
        bool cm = has("clip-path") || has("mask") || has("<symbol") || data->find("<svg", data->find("<svg") + 1) != std::string::npos;
        out.push_back({f.stem().string(), klass + std::to_string(size), size, *data, cm});
      }
    }
  };
  add(ICON_DIR, "icon", {24, 48});
  add(ILLUSTRATION_DIR, "ill", {512, 1024});
  return out;
}

std::string key(const item& it) { return it.klass + "/" + it.name; }

// ---- ours

struct ours {
  std::vector<uint8_t> pix;
  svg::RGBA dst;
  explicit ours(int size) : pix(size_t(size) * size * 4) {
    dst = {pix.data(), size * 4, {0, 0, size, size}};
  }
  void draw(const svg::Doc& doc) {
    std::memset(pix.data(), 0, pix.size());
    doc.Draw(dst, svg::Color{0, 0, 0, 255}, false);
  }
};

void BM_Ours(benchmark::State& state, const item* it) {
  ours o(it->size);
  for (auto _ : state) {
    auto doc = svg::Parse(it->bytes);
    if (!doc.ok()) {
      state.SkipWithError(doc.error().Text().c_str());
      return;
    }
    o.draw(*doc);
    benchmark::DoNotOptimize(o.pix.data());
  }
}

void BM_OursDraw(benchmark::State& state, const item* it) {
  auto doc = svg::Parse(it->bytes);
  if (!doc.ok()) {
    state.SkipWithError(doc.error().Text().c_str());
    return;
  }
  ours o(it->size);
  o.draw(*doc);
  int64_t before = bench::Allocations();
  for (auto _ : state) {
    o.draw(*doc);
    benchmark::DoNotOptimize(o.pix.data());
  }
  state.counters["allocs_per_draw"] = double(bench::Allocations() - before) / double(state.iterations());
}

// ---- librsvg

struct cairoTarget {
  cairo_surface_t* surface;
  cairo_t* cr;
  int size;
  explicit cairoTarget(int s) : surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, s, s)), cr(cairo_create(surface)), size(s) {}
  ~cairoTarget() {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
  void draw(RsvgHandle* h) {
    cairo_surface_flush(surface);
    std::memset(cairo_image_surface_get_data(surface), 0, size_t(cairo_image_surface_get_stride(surface)) * size);
    cairo_surface_mark_dirty(surface);
    RsvgRectangle viewport{0, 0, double(size), double(size)};
    GError* err = nullptr;
    if (!rsvg_handle_render_document(h, cr, &viewport, &err)) {
      std::fprintf(stderr, "librsvg: %s\n", err ? err->message : "render failed");
      if (err) g_error_free(err);
    }
    cairo_surface_flush(surface);
  }
};

RsvgHandle* rsvgParse(const std::string& bytes) {
  GError* err = nullptr;
  RsvgHandle* h = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(bytes.data()), bytes.size(), &err);
  if (!h && err) {
    std::fprintf(stderr, "librsvg: %s\n", err->message);
    g_error_free(err);
  }
  return h;
}

void BM_Rsvg(benchmark::State& state, const item* it) {
  cairoTarget t(it->size);
  for (auto _ : state) {
    RsvgHandle* h = rsvgParse(it->bytes);
    if (!h) {
      state.SkipWithError("librsvg could not parse");
      return;
    }
    t.draw(h);
    g_object_unref(h);
  }
}

void BM_RsvgDraw(benchmark::State& state, const item* it) {
  RsvgHandle* h = rsvgParse(it->bytes);
  if (!h) {
    state.SkipWithError("librsvg could not parse");
    return;
  }
  cairoTarget t(it->size);
  for (auto _ : state) t.draw(h);
  g_object_unref(h);
}

// ---- pixels

struct difference {
  int largest = 0;
  double over8 = 0;  // share of pixels
};

// librsvg's picture as premultiplied RGBA bytes.
std::vector<uint8_t> rsvgPixels(const item& it) {
  std::vector<uint8_t> out(size_t(it.size) * it.size * 4);
  RsvgHandle* h = rsvgParse(it.bytes);
  if (!h) return out;
  cairoTarget t(it.size);
  t.draw(h);
  g_object_unref(h);
  const uint8_t* data = cairo_image_surface_get_data(t.surface);
  int stride = cairo_image_surface_get_stride(t.surface);
  for (int y = 0; y < it.size; y++) {
    for (int x = 0; x < it.size; x++) {
      uint32_t w;
      std::memcpy(&w, data + size_t(y) * stride + x * 4, 4);
      uint8_t* p = &out[(size_t(y) * it.size + x) * 4];
      p[0] = uint8_t(w >> 16);
      p[1] = uint8_t(w >> 8);
      p[2] = uint8_t(w);
      p[3] = uint8_t(w >> 24);
    }
  }
  return out;
}

testsupport::RGBAImage unpremultiplied(const std::vector<uint8_t>& pix, int size) {
  testsupport::RGBAImage img{size, size, pix};
  for (size_t i = 0; i < img.Pix.size(); i += 4) {
    int a = img.Pix[i + 3];
    for (int c = 0; c < 3; c++) img.Pix[i + c] = a ? uint8_t(std::min(255, (img.Pix[i + c] * 255 + a / 2) / a)) : 0;
  }
  return img;
}

difference compare(const item& it, const std::string& diffDir) {
  auto doc = svg::Parse(it.bytes);
  if (!doc.ok()) return {255, 1};
  ours o(it.size);
  o.draw(*doc);
  std::vector<uint8_t> theirs = rsvgPixels(it);
  difference d;
  int64_t over = 0;
  for (size_t p = 0; p < theirs.size(); p += 4) {
    int most = 0;
    for (int c = 0; c < 4; c++) most = std::max(most, std::abs(int(o.pix[p + c]) - int(theirs[p + c])));
    d.largest = std::max(d.largest, most);
    over += most > 8;
  }
  d.over8 = double(over) / double(theirs.size() / 4);
  if (!diffDir.empty()) {
    std::string base = diffDir + "/" + it.name + "-" + std::to_string(it.size);
    (void)testsupport::WritePNG(base + ".png", unpremultiplied(o.pix, it.size));
    (void)testsupport::WritePNG(base + "-librsvg.png", unpremultiplied(theirs, it.size));
  }
  return d;
}

}  // namespace

int main(int argc, char** argv) {
  std::string jsonOut, diffDir;
  std::vector<char*> rest;
  for (int i = 0; i < argc; i++) {
    std::string a = argv[i];
    if (a.rfind("--svg_json=", 0) == 0) jsonOut = a.substr(11);
    else if (a.rfind("--diff_dir=", 0) == 0) diffDir = a.substr(11);
    else rest.push_back(argv[i]);
  }
  int n = int(rest.size());
  benchmark::Initialize(&n, rest.data());
  if (!diffDir.empty()) std::filesystem::create_directories(diffDir);

  static std::vector<item> items = corpus();
  for (const item& it : items) {
    benchmark::RegisterBenchmark(("Ours/" + key(it)).c_str(), BM_Ours, &it);
    benchmark::RegisterBenchmark(("Rsvg/" + key(it)).c_str(), BM_Rsvg, &it);
    benchmark::RegisterBenchmark(("OursDraw/" + key(it)).c_str(), BM_OursDraw, &it);
    benchmark::RegisterBenchmark(("RsvgDraw/" + key(it)).c_str(), BM_RsvgDraw, &it);
  }
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  // Per file: both sides' times (µs), the ratios and the pixel differences.
  std::map<std::string, std::pair<double, int>> logSum;  // class: sum of log ratios (parse + draw), count
  std::map<std::string, std::pair<double, int>> logSumDraw;
  std::string json = "{";
  std::printf("\n%-9s %-22s %10s %10s %7s %10s %10s %7s %8s %8s %7s\n", "class", "file", "ours us", "rsvg us", "ratio",
              "ours drw", "rsvg drw", "ratio", "largest", "over 8", "allocs");
  for (const item& it : items) {
    auto t = [&](const std::string& side) {
      // With repetitions only the aggregates are reported: take the median.
      auto f = reporter.times.find(side + "/" + key(it) + "_median");
      if (f == reporter.times.end()) f = reporter.times.find(side + "/" + key(it));
      return f == reporter.times.end() ? NAN : f->second / 1000.0;
    };
    double o = t("Ours"), r = t("Rsvg"), od = t("OursDraw"), rd = t("RsvgDraw");
    if (std::isnan(o) && std::isnan(od)) continue;  // filtered out
    difference d = compare(it, diffDir);
    int64_t allocs = -1;
    if (!it.clipsOrMasks) {
      auto doc = svg::Parse(it.bytes);
      ours w(it.size);
      w.draw(*doc);
      int64_t before = bench::Allocations();
      w.draw(*doc);
      allocs = bench::Allocations() - before;
    }
    if (o > 0 && r > 0) {
      logSum[it.klass].first += std::log(o / r);
      logSum[it.klass].second++;
    }
    if (od > 0 && rd > 0) {
      logSumDraw[it.klass].first += std::log(od / rd);
      logSumDraw[it.klass].second++;
    }
    std::printf("%-9s %-22s %10.1f %10.1f %7.2f %10.1f %10.1f %7.2f %8d %7.2f%% %7s\n", it.klass.c_str(), it.name.c_str(),
                o, r, o / r, od, rd, od / rd, d.largest, d.over8 * 100,
                allocs < 0 ? "clip" : std::to_string(allocs).c_str());
    char buf[512];
    std::snprintf(buf, sizeof buf,
                  "%s\"%s\":{\"file\":\"%s\",\"size\":%d,\"ours_us\":%.3f,\"rsvg_us\":%.3f,\"ours_draw_us\":%.3f,"
                  "\"rsvg_draw_us\":%.3f,\"largest\":%d,\"over8\":%.6f,\"allocs\":%lld}",
                  json.size() > 1 ? "," : "", key(it).c_str(), it.name.c_str(), it.size, o, r, od, rd, d.largest,
                  d.over8, static_cast<long long>(allocs));
    json += buf;
  }
  json += "}\n";
  std::printf("\nGeometric mean of ours / librsvg per size class (target <= 1.0)\n");
  for (const auto& [klass, s] : logSum) {
    auto dr = logSumDraw[klass];
    std::printf("  %-8s parse+draw %5.2f   draw only %5.2f   (%d files)\n", klass.c_str(), std::exp(s.first / s.second),
                std::exp(dr.first / dr.second), s.second);
  }
  if (!jsonOut.empty()) std::ofstream(jsonOut) << json;
  benchmark::Shutdown();
  return 0;
}

// Documents that multiply what they cost: the SVG engine against librsvg on
// two generated files, parse plus draw into a square of the given size.
//
//   use370k   ten paths of 37 KB in one group, then ten levels of groups each
//             using the level below ten times: 10^10 instances, 370 KB.
//   nest250   250 nested levels of group opacity, clip path and mask in turn,
//             each painting a rect over the whole picture before the next.
//   masks250  250 nested levels of one mask, each painting a rect over the
//             whole picture before the next: 15 KB.
//   clips250  250 nested levels of one circular clip path, likewise.
//   arcs2000  2,000 dashed circles of radius 100,000 whose arcs barely touch
//             the picture, then a polyline and a rect: drawn whole.
//   dashes2000  2,000 circles over the picture dashed every 0.2 units: more
//             work than a draw may do, drawn in part.
//
// Ours is timed in this process; its peak memory, and all of librsvg's
// figures, come from a child process (this program again) that makes the
// file, then reads how much resident memory parse plus draw added (VmHWM over
// VmRSS before). librsvg's child runs under a 4 GiB address-space limit and a
// time limit (--anchor_seconds, default 120): a child that is killed, runs
// out of memory or reports an error is librsvg's failure on that file. After
// the runs it prints both sides, the ratio and the targets (peak memory at
// most 64 MiB, time at most 2× librsvg's; the nested masks and clip paths
// drawn whole within 3 s at 2048 × 2048 and 10 s at 4096 × 4096). Printed,
// never asserted.
//
//   taskset -c 3 build/bench/bench_svg_hostile [--anchor_seconds=120]
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <librsvg/rsvg.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/format.h"
#include "base/process.h"
#include "base/random.h"
#include "base/strings.h"
#include "bench/memory.h"
#include "bench/ratio.h"
#include "qelo/internal/svg/svg.h"

namespace {

// A path of cubic curves wandering over a 100 × 100 box, bytes long.
std::string scribble(base::Rand& rnd, size_t bytes) {
  std::string d = "M50 50";
  while (d.size() < bytes) {
    d += " C";
    for (int i = 0; i < 6; i++) d += base::Sprintf(" %.1f", rnd.Float64() * 100);
  }
  return d;
}

std::string use370k() {
  base::Rand rnd(57);
  std::string doc = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 100 100\"><defs><g id=\"l0\">";
  for (int i = 0; i < 10; i++) doc += "<path d=\"" + scribble(rnd, 36800) + "\"/>";
  doc += "</g>";
  for (int level = 1; level <= 10; level++) {
    doc += base::Sprintf("<g id=\"l%d\">", level);
    for (int i = 0; i < 10; i++) doc += base::Sprintf("<use href=\"#l%d\"/>", level - 1);
    doc += "</g>";
  }
  return doc + "</defs><use href=\"#l10\"/></svg>";
}

std::string nest250() {
  std::string doc =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 100 100\"><defs><clipPath id=\"c\">"
      "<circle cx=\"50\" cy=\"50\" r=\"49\"/></clipPath><mask id=\"m\"><rect width=\"100\" height=\"100\" fill=\"#eee\"/>"
      "</mask></defs>";
  const char* kinds[] = {"opacity=\"0.99\"", "clip-path=\"url(#c)\"", "mask=\"url(#m)\""};
  for (int i = 0; i < 250; i++) {
    doc += base::Sprintf("<g %s><rect width=\"100\" height=\"100\" fill=\"#%02x%02x80\"/>", kinds[i % 3], i, 255 - i);
  }
  for (int i = 0; i < 250; i++) doc += "</g>";
  return doc + "</svg>";
}

// 250 levels of one group attribute, each painting the view before the next.
std::string nestedLevels(const std::string& defs, const std::string& attr) {
  std::string doc = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 100 100\"><defs>" + defs + "</defs>";
  for (int i = 0; i < 250; i++) {
    doc += "<g " + attr + "><rect width=\"100\" height=\"100\" fill=\"#" + (i % 2 ? "c0f" : "0c3") + "\"/>";
  }
  for (int i = 0; i < 250; i++) doc += "</g>";
  return doc + "</svg>";
}

// 2,000 circles painted alike in a 256 × 256 view, then a polyline and a rect.
std::string circles(double r, double cx, double cy, const std::string& paint) {
  std::string doc = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 256 256\">";
  const std::string circle = base::Sprintf("<circle cx=\"%g\" cy=\"%g\" r=\"%g\" %s/>", cx, cy, r, paint.c_str());
  for (int i = 0; i < 2000; i++) doc += circle;
  return doc +
         "<polyline points=\"10,10 100,60 200,20\" fill=\"none\" stroke=\"blue\" stroke-width=\"4\"/>"
         "<rect x=\"20\" y=\"120\" width=\"40\" height=\"40\" fill=\"lime\"/></svg>";
}

std::string fileNamed(const std::string& name) {
  if (name == "use370k") return use370k();
  if (name == "arcs2000") return circles(1e5, 128, 1e5 + 250, "fill=\"none\" stroke=\"red\" stroke-dasharray=\"4 4\"");
  if (name == "dashes2000") return circles(120, 128, 128, "fill=\"none\" stroke=\"red\" stroke-dasharray=\"0.2 0.2\"");
  if (name == "masks250") {
    return nestedLevels("<mask id=\"m\"><rect width=\"100\" height=\"100\" fill=\"#eee\"/></mask>", "mask=\"url(#m)\"");
  }
  if (name == "clips250") {
    return nestedLevels("<clipPath id=\"c\"><circle cx=\"50\" cy=\"50\" r=\"47.5\"/></clipPath>", "clip-path=\"url(#c)\"");
  }
  return nest250();
}

struct item {
  std::string file;
  int size;
  // A time the draw must keep within, in seconds; 0: none but librsvg's.
  double seconds = 0;
};

const std::vector<item>& items() {
  static const std::vector<item> all = {{"use370k", 256},      {"use370k", 2048},      {"nest250", 2048},
                                        {"masks250", 2048, 3}, {"masks250", 4096, 10}, {"clips250", 2048, 3},
                                        {"clips250", 4096, 10}, {"arcs2000", 256},      {"dashes2000", 256}};
  return all;
}

std::string key(const item& it) { return it.file + "/" + std::to_string(it.size); }

// ---- the child: one parse plus draw, measured

struct figures {
  double seconds = 0;
  double peakMiB = 0;
  bool whole = true;
};

figures measure(const std::function<void()>& run) {
  const long before = bench::StatusKiB("VmRSS");
  bench::ResetPeak();
  auto t0 = std::chrono::steady_clock::now();
  run();
  auto t1 = std::chrono::steady_clock::now();
  return {std::chrono::duration<double>(t1 - t0).count(), static_cast<double>(bench::StatusKiB("VmHWM") - before) / 1024};
}

// False when the picture was drawn in part.
bool drawOurs(const std::string& bytes, std::vector<uint8_t>& pix, int size) {
  base::Result<svg::Doc> doc = svg::Parse(bytes);
  if (!doc.ok()) {
    std::printf("failed: %s\n", doc.error().Text().c_str());
    std::exit(1);
  }
  return doc->Draw(svg::RGBA{pix.data(), size * 4, {0, 0, size, size}}, svg::Color{0, 0, 0, 255}, false);
}

int child(const std::string& side, const std::string& file, int size) {
  const std::string bytes = fileNamed(file);
  figures f;
  if (side == "ours") {
    std::vector<uint8_t> pix(static_cast<size_t>(size) * size * 4, 0);
    bool whole = true;
    f = measure([&] { whole = drawOurs(bytes, pix, size); });
    f.whole = whole;
  } else {
    rlimit limit{rlim_t{4} << 30, rlim_t{4} << 30};
    setrlimit(RLIMIT_AS, &limit);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    cairo_t* cr = cairo_create(surface);
    std::string failure;
    f = measure([&] {
      GError* err = nullptr;
      RsvgHandle* h = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(bytes.data()), bytes.size(), &err);
      RsvgRectangle viewport{0, 0, double(size), double(size)};
      if (h == nullptr || !rsvg_handle_render_document(h, cr, &viewport, &err)) {
        failure = err != nullptr ? err->message : "no handle";
      }
      if (err != nullptr) g_error_free(err);
      if (h != nullptr) g_object_unref(h);
    });
    if (!failure.empty()) {
      std::printf("failed: %s\n", failure.c_str());
      return 1;
    }
  }
  std::printf("seconds=%.6f peak_mib=%.3f whole=%d\n", f.seconds, f.peakMiB, f.whole ? 1 : 0);
  return 0;
}

// ---- the parent

int anchorSeconds = 120;
// By item: our peak, librsvg's figures or its failure.
std::map<std::string, figures> oursPeak;
std::map<std::string, figures> theirs;
std::map<std::string, std::string> failures;

// Runs the child for one side and item; false with the reason on failure.
bool runChild(const std::string& side, const item& it, int seconds, figures& out, std::string& why) {
  base::Command cmd{.Path = "/proc/self/exe",
                    .Args = {"--child=" + side + ":" + it.file + ":" + std::to_string(it.size)},
                    .Timeout = seconds * base::Second};
  base::CommandOutput res = base::RunCommand(base::Background(), cmd);
  std::string text = base::TrimSpace(res.Output);
  if (res.Err) {
    why = text.empty() ? res.Err.Text() : text + " (" + res.Err.Text() + ")";
    if (base::Contains(res.Err.Text(), "killed")) why = base::Sprintf("no picture after %d s: killed", seconds);
    return false;
  }
  int whole = 1;
  if (std::sscanf(text.c_str(), "seconds=%lf peak_mib=%lf whole=%d", &out.seconds, &out.peakMiB, &whole) != 3) {
    why = "unreadable: " + text;
    return false;
  }
  out.whole = whole != 0;
  return true;
}

void BM_Ours(benchmark::State& state, const item* it) {
  const std::string bytes = fileNamed(it->file);
  std::vector<uint8_t> pix(static_cast<size_t>(it->size) * it->size * 4);
  bool whole = true;
  for (auto _ : state) {
    std::memset(pix.data(), 0, pix.size());
    whole = drawOurs(bytes, pix, it->size) && whole;
    benchmark::DoNotOptimize(pix.data());
  }
  state.counters["whole"] = whole ? 1 : 0;
  figures f;
  std::string why;
  if (runChild("ours", *it, 600, f, why)) {
    oursPeak[key(*it)] = f;
    state.counters["peak_MiB"] = f.peakMiB;
  }
}

void BM_Librsvg(benchmark::State& state, const item* it) {
  for (auto _ : state) {
    figures f;
    std::string why;
    if (!runChild("librsvg", *it, anchorSeconds, f, why)) {
      failures[key(*it)] = why;
      state.SkipWithError(("librsvg: " + why).c_str());
      return;
    }
    state.SetIterationTime(f.seconds);
    state.counters["peak_MiB"] = f.peakMiB;
    theirs[key(*it)] = f;
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> rest;
  for (int i = 0; i < argc; i++) {
    std::string a = argv[i];
    if (a.rfind("--child=", 0) == 0) {
      std::vector<std::string> parts = base::Split(a.substr(8), ":");
      return parts.size() == 3 ? child(parts[0], parts[1], std::atoi(parts[2].c_str())) : 2;
    }
    if (a.rfind("--anchor_seconds=", 0) == 0) anchorSeconds = std::atoi(a.c_str() + 17);
    else rest.push_back(argv[i]);
  }
  int n = static_cast<int>(rest.size());
  benchmark::Initialize(&n, rest.data());
  for (const item& it : items()) {
    benchmark::RegisterBenchmark(("Ours/" + key(it)).c_str(), BM_Ours, &it)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("Librsvg/" + key(it)).c_str(), BM_Librsvg, &it)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(1);
  }
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\n%-16s %10s %10s %12s %10s %8s   %s\n", "file/size", "ours ms", "ours MiB", "librsvg ms", "rsvg MiB",
              "ratio", "targets: peak <= 64 MiB, time <= 2x librsvg or the file's own");
  for (const item& it : items()) {
    auto f = reporter.times.find("Ours/" + key(it));
    if (f == reporter.times.end()) continue;
    const double ours = f->second;
    auto peak = oursPeak.find(key(it));
    const double oursMiB = peak == oursPeak.end() ? NAN : peak->second.peakMiB;
    std::string targets = oursMiB <= 64 ? "peak met" : "peak missed";
    if (peak != oursPeak.end() && !peak->second.whole) targets += ", drawn in part";
    if (it.seconds > 0) {
      targets += base::Sprintf(", %s within %.0f s", ours <= it.seconds * 1000 ? "met" : "missed", it.seconds);
    }
    auto failed = failures.find(key(it));
    auto anchor = theirs.find(key(it));
    if (failed != failures.end() || anchor == theirs.end()) {
      std::printf("%-16s %10.1f %10.1f %12s %10s %8s   %s; librsvg %s\n", key(it).c_str(), ours, oursMiB, "-", "-", "-",
                  targets.c_str(), failed != failures.end() ? ("failed: " + failed->second).c_str() : "not run");
      continue;
    }
    const double ms = anchor->second.seconds * 1000;
    if (it.seconds == 0) targets += ours <= 2 * ms ? ", time met" : ", time missed";
    std::printf("%-16s %10.1f %10.1f %12.1f %10.1f %7.2fx   %s\n", key(it).c_str(), ours, oursMiB, ms,
                anchor->second.peakMiB, ours / ms, targets.c_str());
  }
  benchmark::Shutdown();
  return 0;
}

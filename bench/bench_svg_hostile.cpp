// Documents that multiply what they cost: the SVG engine against librsvg on
// two generated files, parse plus draw into a square of the given size.
//
//   use370k   ten paths of 33 KB in one group, then ten levels of groups each
//             using the level below ten times: 10^10 instances, 370 KB.
//   nest250   250 nested levels of group opacity, clip path and mask in turn,
//             each painting a rect over the whole picture before the next.
//
// Ours is timed in this process; its peak memory, and all of librsvg's
// figures, come from a child process (this program again) that makes the
// file, then reads how much resident memory parse plus draw added (VmHWM over
// VmRSS before). librsvg's child runs under a 4 GiB address-space limit and a
// time limit (--anchor_seconds, default 120): a child that is killed, runs
// out of memory or reports an error is librsvg's failure on that file. After
// the runs it prints both sides, the ratio and the targets (peak memory at
// most 64 MiB, time at most 2× librsvg's). Printed, never asserted.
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
  for (int i = 0; i < 10; i++) doc += "<path d=\"" + scribble(rnd, 33000) + "\"/>";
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

std::string fileNamed(const std::string& name) { return name == "use370k" ? use370k() : nest250(); }

struct item {
  std::string file;
  int size;
};

const std::vector<item>& items() {
  static const std::vector<item> all = {{"use370k", 256}, {"use370k", 2048}, {"nest250", 2048}};
  return all;
}

std::string key(const item& it) { return it.file + "/" + std::to_string(it.size); }

// ---- the child: one parse plus draw, measured

struct figures {
  double seconds = 0;
  double peakMiB = 0;
};

figures measure(const std::function<void()>& run) {
  const long before = bench::StatusKiB("VmRSS");
  bench::ResetPeak();
  auto t0 = std::chrono::steady_clock::now();
  run();
  auto t1 = std::chrono::steady_clock::now();
  return {std::chrono::duration<double>(t1 - t0).count(), static_cast<double>(bench::StatusKiB("VmHWM") - before) / 1024};
}

void drawOurs(const std::string& bytes, std::vector<uint8_t>& pix, int size) {
  base::Result<svg::Doc> doc = svg::Parse(bytes);
  if (!doc.ok()) {
    std::printf("failed: %s\n", doc.error().Text().c_str());
    std::exit(1);
  }
  doc->Draw(svg::RGBA{pix.data(), size * 4, {0, 0, size, size}}, svg::Color{0, 0, 0, 255}, false);
}

int child(const std::string& side, const std::string& file, int size) {
  const std::string bytes = fileNamed(file);
  figures f;
  if (side == "ours") {
    std::vector<uint8_t> pix(static_cast<size_t>(size) * size * 4, 0);
    f = measure([&] { drawOurs(bytes, pix, size); });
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
  std::printf("seconds=%.6f peak_mib=%.3f\n", f.seconds, f.peakMiB);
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
  if (std::sscanf(text.c_str(), "seconds=%lf peak_mib=%lf", &out.seconds, &out.peakMiB) != 2) {
    why = "unreadable: " + text;
    return false;
  }
  return true;
}

void BM_Ours(benchmark::State& state, const item* it) {
  const std::string bytes = fileNamed(it->file);
  std::vector<uint8_t> pix(static_cast<size_t>(it->size) * it->size * 4);
  for (auto _ : state) {
    std::memset(pix.data(), 0, pix.size());
    drawOurs(bytes, pix, it->size);
    benchmark::DoNotOptimize(pix.data());
  }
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
              "ratio", "targets: peak <= 64 MiB, time <= 2x librsvg");
  for (const item& it : items()) {
    auto f = reporter.times.find("Ours/" + key(it));
    if (f == reporter.times.end()) continue;
    const double ours = f->second;
    auto peak = oursPeak.find(key(it));
    double oursMiB = peak == oursPeak.end() ? NAN : peak->second.peakMiB;
    auto failed = failures.find(key(it));
    if (failed != failures.end()) {
      std::printf("%-16s %10.1f %10.1f %12s %10s %8s   %s; librsvg failed: %s\n", key(it).c_str(), ours, oursMiB, "-", "-",
                  "-", oursMiB <= 64 ? "peak met" : "peak missed", failed->second.c_str());
      continue;
    }
    auto anchor = theirs.find(key(it));
    if (anchor == theirs.end()) continue;
    const double ms = anchor->second.seconds * 1000;
    std::printf("%-16s %10.1f %10.1f %12.1f %10.1f %7.2fx   %s, %s\n", key(it).c_str(), ours, oursMiB, ms,
                anchor->second.peakMiB, ours / ms, oursMiB <= 64 ? "peak met" : "peak missed",
                ours <= 2 * ms ? "time met" : "time missed");
  }
  benchmark::Shutdown();
  return 0;
}

// render_scene draws a scene file (testsupport/scene_file.h) with the software
// renderer and writes the frame as an un-premultiplied PNG.
//
//   render_scene [-members N] [-scale S] [-gpu] scene.json out.png
//
// -members caps the worker team (1 draws on the calling thread alone);
// -scale replaces the file's pixels per point. -gpu draws with the Metal
// renderer on the stand-in instead, its command buffers run on the CPU
// (the frost effect by its Metal twin), writes that frame and prints how far
// it lies from the software renderer's; the exit status is 3 when a pixel
// is more than 2 levels off.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/format.h"
#include "qelo/internal/gpu/cpuexec/effects.h"
#include "qelo/internal/gpu/cpuexec/screen.h"
#include "qelo/internal/raster/raster.h"
#include "testsupport/scene_file.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: render_scene [-members N] [-scale S] [-gpu] scene.json out.png\n");
  return 2;
}

int fail(const base::Error& err) {
  std::fprintf(stderr, "render_scene: %s\n", err.Text().c_str());
  return 1;
}

// Draws the scene on the GPU path, writes it and compares it with the
// software frame `want`.
int drawOnGPU(scene::Scene s, const raster::Image& want, const std::string& out) {
  cpuexec::UseTintForFrost(&s);
  base::Result<std::unique_ptr<cpuexec::Screen>> screen = cpuexec::Screen::New();
  if (!screen.ok()) return fail(screen.error());
  auto start = std::chrono::steady_clock::now();
  if (base::Error err = (*screen)->Draw(s)) return fail(err);
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  raster::Image got = (*screen)->Presented();
  testsupport::RGBAImage a = testsupport::FromBGRA(got), b = testsupport::FromBGRA(want);
  if (base::Error err = testsupport::WritePNG(out, a)) return fail(err);
  if (a.W != b.W || a.H != b.H) return fail(base::Errorf("the GPU frame is %dx%d", a.W, a.H));
  int worst = 0;
  int64_t over = 0;
  for (size_t i = 0; i < a.Pix.size(); i += 4) {
    int d = 0;
    for (size_t c = 0; c < 4; c++) d = std::max(d, std::abs(int(a.Pix[i + c]) - int(b.Pix[i + c])));
    worst = std::max(worst, d);
    over += d > 2;
  }
  std::printf("%s: %dx%d, drawn on the stand-in's Metal in %.1f ms (CPU executor); %lld pixels more than 2 levels "
              "off the software frame, the largest difference %d\n",
              out.c_str(), a.W, a.H, ms, static_cast<long long>(over), worst);
  return over > 0 ? 3 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  int members = 0;
  float scale = 0;
  bool gpu = false;
  std::string in, out;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if ((a == "-members" || a == "-scale") && i + 1 < argc) {
      double v = std::atof(argv[++i]);
      if (!(v > 0)) return usage();
      if (a == "-members") members = int(v);
      else scale = float(v);
    } else if (a == "-gpu") {
      gpu = true;
    } else if (in.empty()) {
      in = a;
    } else if (out.empty()) {
      out = a;
    } else {
      return usage();
    }
  }
  if (out.empty()) return usage();
  if (members > 0) raster::SetProcessors(members);

  base::Result<std::unique_ptr<testsupport::SceneFile>> f = testsupport::ReadSceneFile(in, scale);
  if (!f.ok()) {
    std::fprintf(stderr, "render_scene: %s\n", f.error().Text().c_str());
    return 1;
  }
  const scene::Scene& s = (*f)->Scene;
  raster::Image img;
  img.Resize(s.Width, s.Height);
  auto start = std::chrono::steady_clock::now();
  raster::Render(&img, &s);
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (gpu) return drawOnGPU(s, img, out);
  if (base::Error err = testsupport::WritePNG(out, testsupport::FromBGRA(img))) {
    std::fprintf(stderr, "render_scene: %s\n", err.Text().c_str());
    return 1;
  }
  std::printf("%s: %dx%d, %d ops, %d glyphs, drawn in %.1f ms by up to %d members\n", out.c_str(), s.Width,
              s.Height, int(s.Ops.size()), int(s.Glyphs.size()), ms, raster::Processors());
  return 0;
}

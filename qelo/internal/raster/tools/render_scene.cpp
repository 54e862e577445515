// render_scene draws a scene file (testsupport/scene_file.h) with the software
// renderer and writes the frame as an un-premultiplied PNG.
//
//   render_scene [-members N] [-scale S] scene.json out.png
//
// -members caps the worker team (1 draws on the calling thread alone);
// -scale replaces the file's pixels per point.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/format.h"
#include "qelo/internal/raster/raster.h"
#include "testsupport/scene_file.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: render_scene [-members N] [-scale S] scene.json out.png\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int members = 0;
  float scale = 0;
  std::string in, out;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if ((a == "-members" || a == "-scale") && i + 1 < argc) {
      double v = std::atof(argv[++i]);
      if (!(v > 0)) return usage();
      if (a == "-members") members = int(v);
      else scale = float(v);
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
  if (base::Error err = testsupport::WritePNG(out, testsupport::FromBGRA(img))) {
    std::fprintf(stderr, "render_scene: %s\n", err.Text().c_str());
    return 1;
  }
  std::printf("%s: %dx%d, %d ops, %d glyphs, drawn in %.1f ms by up to %d members\n", out.c_str(), s.Width,
              s.Height, int(s.Ops.size()), int(s.Glyphs.size()), ms, raster::Processors());
  return 0;
}

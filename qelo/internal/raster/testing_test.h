// Small fixtures shared by the raster tests: images, scenes and pixel reads.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "qelo/internal/raster/drawer.h"
#include "qelo/internal/raster/raster.h"

namespace raster {

struct rendererPeer {
  static std::vector<scene::PixelRect> opBounds(const scene::Scene& s) {
    // A new Renderer for each call keeps earlier scenes from affecting the bounds.
    Renderer r;
    std::vector<scene::PixelRect> b;
    r.opBounds(s, &b);
    return b;
  }
  // The band renderers of r's team, one per member that has drawn.
  static std::vector<renderer>& members(Renderer& r) { return r.d().rs; }
};

}  // namespace raster

namespace raster::testing {

using Bytes = std::array<uint8_t, 4>;  // B, G, R, A

inline Image makeImage(int w, int h) {
  Image img;
  img.Resize(w, h);
  return img;
}

inline Bytes at(const Image& img, int x, int y) {
  // Rows are Stride bytes apart and pixels 4 bytes: with a Stride of 40, pixel (2, 1) starts at
  // byte 48. The caller must keep x and y inside the image, as neither is checked.
  const uint8_t* p = img.Pix.data() + int64_t(y) * img.Stride + int64_t(x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

inline scene::Scene sceneOf(int w, int h, std::vector<scene::Op> ops, scene::Color clear = {255, 255, 255, 255}) {
  scene::Scene s;
  s.Reset(w, h, clear);
  // Assigned after Reset, so the scene ends up with exactly the caller's ops.
  s.Ops = std::move(ops);
  return s;
}

inline Image draw(const scene::Scene& s) {
  Image img = makeImage(s.Width, s.Height);
  Render(&img, &s);
  return img;
}

// Fields not set here, such as Border and Transform, keep the defaults of Op.
inline scene::Op fillOp(scene::Rect r, scene::Color c, scene::Radii radii = {}) {
  scene::Op op;
  op.Kind = scene::KindFill;
  op.Rect = r;
  op.Color = c;
  op.Radii = radii;
  return op;
}

inline scene::Op clipOp(scene::Rect r, scene::Radii radii = {}) {
  scene::Op op;
  op.Kind = scene::KindPushClip;
  op.Rect = r;
  op.Radii = radii;
  return op;
}

inline scene::Op popOp() {
  scene::Op op;
  op.Kind = scene::KindPopClip;
  return op;
}

// Moves the point (2, 3) to (2 + x, 3 + y). With x and y both 0 this is the identity, which
// backMap::of treats as no map.
inline scene::Affine translation(float x, float y) { return scene::Affine{1, 0, 0, 1, x, y, 0, 0, true}; }

}  // namespace raster::testing

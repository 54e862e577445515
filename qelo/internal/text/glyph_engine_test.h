// A test engine whose glyph images are id-coded: every byte of glyph id's
// image is coded(id), so what was put where can be read back out of an atlas.
#pragma once

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "qelo/internal/text/scripted_engine_test.h"

namespace text::testing {

inline uint8_t coded(uint32_t id) { return static_cast<uint8_t>(id % 251 + 1); }

// An engine whose glyph images are id-coded squares of 8 pixels unless told otherwise.
class glyphEngine : public scriptedEngine {
 public:
  int64_t phases = 1;
  bool round = true;
  bool subpixelSwitch = false;  // what textParams answers
  struct call {
    uint32_t id;
    float subX;
    Shade shade;
    bool subpixel;
  };
  std::vector<call> calls;
  std::map<uint32_t, std::pair<int64_t, int64_t>> sizes;
  std::set<uint32_t> colored;
  std::map<uint32_t, std::vector<uint8_t>> pixels;

  bitmap glyph(const Font&, uint32_t id, float, float subX, Shade shade, bool subpixel) override {
    calls.push_back({id, subX, shade, subpixel});
    auto [w, h] = sizes.contains(id) ? sizes[id] : std::pair<int64_t, int64_t>{8, 8};
    bool color = colored.contains(id);
    bitmap b{.left = 1, .top = -h, .w = w, .h = h, .color = color};
    if (pixels.contains(id)) {
      b.pix = pixels[id];
    } else {
      b.pix.assign(static_cast<size_t>(std::max<int64_t>(w * h, 0) * (color ? 4 : 1)), coded(id));
    }
    return b;
  }
  std::pair<int64_t, bool> positions(const Font&, float, bool) override { return {phases, round}; }
  std::pair<scene::TextParams, bool> textParams() override {
    return {scene::TextParams{.GammaRatios = {1, 2, 3, 4}, .Contrast = 0.5f}, subpixelSwitch};
  }
  size_t callsOf(uint32_t id) const {
    return std::count_if(calls.begin(), calls.end(), [&](const call& c) { return c.id == id; });
  }
};

using glyphSystem = engineSystem<glyphEngine>;

// Whether the atlas holds glyph id's bytes at the image's place.
inline bool holds(const scene::Atlas& a, const GlyphImage& g, uint32_t id) {
  for (int y = g.Y; y < g.Y + g.H; y++) {
    for (int x = g.X; x < g.X + g.W; x++) {
      for (int k = 0; k < a.BPP; k++) {
        if (a.Pix[(size_t(y) * a.W + x) * a.BPP + k] != coded(id)) return false;
      }
    }
  }
  return true;
}

}  // namespace text::testing

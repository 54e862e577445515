// libFuzzer target for the SVG engine: any input either parses or fails with
// an error beginning "svg: "; a parsed document then draws at 64 × 64 and
// rotated by 30 degrees without a crash, a hang or unbounded memory, and
// writes nothing outside the destination's bounds.
//
// Built with clang and run by scripts/fuzz, which compiles this target's
// package with coverage and the sanitizers, links the rest from the default
// build folder and starts from its seeds:
//   scripts/fuzz fuzz_svg              (5 seconds)
//   scripts/fuzz -t 600 fuzz_svg       (longer)
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "base/strings.h"
#include "qelo/internal/svg/svg.h"

namespace {

constexpr int kSide = 64;
constexpr int kMargin = 8;  // guard bytes around the drawn area

// Draws into the middle of a larger buffer and checks the margin stays untouched.
void drawChecked(const svg::Doc& doc, bool rotated) {
  const int full = kSide + 2 * kMargin;
  std::vector<uint8_t> pix(static_cast<size_t>(full) * full * 4, 0xA5);
  svg::RGBA dst{pix.data() + (kMargin * full + kMargin) * 4, full * 4, {5, 7, 5 + kSide, 7 + kSide}};
  if (rotated) doc.DrawRotated(dst, svg::Color{10, 20, 30, 200}, kSide, kSide / 2.0, 30);
  else doc.Draw(dst, svg::Color{10, 20, 30, 200}, false);
  for (int y = 0; y < full; y++) {
    for (int x = 0; x < full; x++) {
      bool inside = x >= kMargin && x < kMargin + kSide && y >= kMargin && y < kMargin + kSide;
      if (inside) continue;
      for (int c = 0; c < 4; c++) {
        if (pix[(static_cast<size_t>(y) * full + x) * 4 + c] != 0xA5) std::abort();
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  base::Result<svg::Doc> doc = svg::Parse(in);
  if (!doc.ok()) {
    if (!base::HasPrefix(doc.error().Text(), "svg: ")) std::abort();
    return 0;
  }
  auto [w, h] = doc->Size();
  if (!(w >= 0) || !(h >= 0)) std::abort();
  drawChecked(*doc, false);
  drawChecked(*doc, true);
  return 0;
}

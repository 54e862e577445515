// libFuzzer target for the toolkit's image decoding: any input either decodes
// to a bitmap whose pixels fill its size exactly or fails with an error; the
// EXIF walk never reads past the data; a decoded bitmap halves down to its
// smallest level without a crash.
//
// Built with clang and run by scripts/fuzz, which compiles this target's
// package with coverage and the sanitizers, links the rest from the default
// build folder and starts from its seeds:
//   scripts/fuzz fuzz_ui_image              (5 seconds)
//   scripts/fuzz -t 600 fuzz_ui_image       (longer)
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "qelo/ui/bitmap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> in(data, size);
  int o = ui::exifOrientation(in);
  if (o < 0 || o > 8) std::abort();
  base::Result<std::shared_ptr<ui::Bitmap>> r = ui::DecodeBitmap(in);
  if (!r.ok()) {
    if (r.error().Text().empty()) std::abort();
    return 0;
  }
  ui::Bitmap& b = **r;
  if (!b.img || b.w <= 0 || b.h <= 0 || b.img->W != b.w || b.img->H != b.h) std::abort();
  if (b.img->Pix.size() != size_t(b.w) * size_t(b.h) * 4) std::abort();
  // Premultiplied: no colour above its alpha.
  for (size_t i = 0; i < b.img->Pix.size(); i += 4) {
    const uint8_t* p = &b.img->Pix[i];
    if (p[0] > p[3] || p[1] > p[3] || p[2] > p[3]) std::abort();
  }
  std::shared_ptr<scene::Image> small = b.smaller(1e9f);
  if (!small || small->W < 1 || small->H < 1 || small->W > 1 || small->H > 1) std::abort();
  return 0;
}

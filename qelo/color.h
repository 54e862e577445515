// Background colours as text: one colour ("#rgb", "#rgba", "#rrggbb",
// "#rrggbbaa", "rgb(r, g, b)", "rgba(r g b / a)", "transparent") or a pair for
// the light and the dark appearance ("light-dark(#fff, #000)"). Private to the
// framework; applications give the texts to WindowOptions and SetBackgroundColor.
//
//   base::Result<background> bg = parseBackground("light-dark(#ffffff, rgb(20 20 20))");
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "base/errors.h"
#include "qelo/internal/platform/geometry.h"

namespace qelo {

// The colours for the light and the dark appearance; equal when the background
// does not follow the appearance.
struct background {
  platform::Color light;
  platform::Color dark;
};

// One colour; "qelo: invalid color %q" with the lower-cased, trimmed text.
base::Result<platform::Color> parseColor(std::string_view text);
// One piece of an rgb() form: a channel 0..255 or, for alpha, a fraction 0..1;
// either may be a percentage. Clamped, then rounded half away from zero.
base::Result<uint8_t> colorComponent(std::string_view piece, bool alpha);
// A colour or a light-dark pair; a bad pair is "qelo: invalid color %q" with the text as given.
base::Result<background> parseBackground(std::string_view text);
// The BackgroundColor of options: none for the empty text.
base::Result<std::shared_ptr<background>> backgroundOption(std::string_view text);

}  // namespace qelo

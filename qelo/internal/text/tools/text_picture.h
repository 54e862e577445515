// Pictures of laid-out text for the text tools, drawn from the text system's
// glyph atlases the way a renderer draws them (dark text on white, colour
// glyphs as they are, underlines from the text system's decorations): what
// text2png writes, and what the engine's golden pictures are compared with.
//
//   text::System ts;
//   auto l = ts.Layout({.Text = "Hello", .Style = {.Size = 16}});
//   base::Result<testsupport::RGBAImage> img = text::tools::DrawText(ts, *l, {.Scale = 2, .Underline = true});
//
// A picture holds at most MaxPicturePixels pixels: a larger one is refused
// before anything is drawn, whatever the text, size and scale that ask for it.
#pragma once

#include <cstdint>

#include "base/errors.h"
#include "qelo/internal/text/system.h"
#include "testsupport/png.h"

namespace text::tools {

// About 33.5 million pixels (128 MiB of RGBA), 8192 × 4096.
constexpr int64_t MaxPicturePixels = int64_t{1} << 25;

struct TextPicture {
  float Scale = 1;       // device pixels per point
  int Margin = 8;        // white pixels around the text
  bool Underline = false;
};

// The picture of a layout, or an error when it would hold more than
// MaxPicturePixels pixels.
base::Result<testsupport::RGBAImage> DrawText(text::System& ts, const text::Layout& l, const TextPicture& opt);

}  // namespace text::tools

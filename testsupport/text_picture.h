// Pictures of laid-out text, drawn from the text system's glyph atlases the
// way a renderer draws them (dark text on white, colour glyphs as they are,
// underlines from the text system's decorations): for golden images and for
// tools that show what the text engine makes.
//
//   text::System ts;
//   auto l = ts.Layout({.Text = "Hello", .Style = {.Size = 16}});
//   testsupport::RGBAImage img = testsupport::DrawText(ts, *l, {.Scale = 2, .Underline = true});
#pragma once

#include "qelo/internal/text/system.h"
#include "testsupport/png.h"

namespace testsupport {

struct TextPicture {
  float Scale = 1;       // device pixels per point
  int Margin = 8;        // white pixels around the text
  bool Underline = false;
};

RGBAImage DrawText(text::System& ts, const text::Layout& l, const TextPicture& opt);

}  // namespace testsupport

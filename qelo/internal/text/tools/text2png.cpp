// Lays out a text with this machine's text engine and writes it, underlined,
// to a PNG file, drawn from the glyph atlases the way a renderer draws them:
//
//   text2png out.png [TEXT] [SIZE] [SCALE]
//
// The text defaults to a sample of Latin, Hebrew, Chinese, an emoji and
// descenders; the size to 20 points, the scale to 2 pixels a point. The
// picture holds at most text::tools::MaxPicturePixels pixels.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "qelo/internal/text/system.h"
#include "qelo/internal/text/tools/text_picture.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 5) {
    std::fprintf(stderr, "usage: text2png out.png [TEXT] [SIZE] [SCALE]\n");
    return 2;
  }
  std::string sample = argc > 2 ? argv[2] : "Hello שלום 你好 😀 gy";
  float size = argc > 3 ? std::strtof(argv[3], nullptr) : 20;
  float scale = argc > 4 ? std::strtof(argv[4], nullptr) : 2;
  if (!(size > 0 && size <= 1000) || !(scale > 0 && scale <= 16)) {
    std::fprintf(stderr, "text2png: size must lie in (0, 1000] and scale in (0, 16]\n");
    return 2;
  }
  text::System ts;
  auto l = ts.Layout(text::Params{.Text = sample, .Style = {.Size = size}});
  base::Result<testsupport::RGBAImage> img = text::tools::DrawText(ts, *l, {.Scale = scale, .Underline = true});
  if (!img.ok()) {
    std::fprintf(stderr, "text2png: %s\n", img.error().Text().c_str());
    return 2;
  }
  if (base::Error err = testsupport::WritePNG(argv[1], *img)) {
    std::fprintf(stderr, "text2png: %s\n", err.Text().c_str());
    return 1;
  }
  return 0;
}

// Renders an SVG file at a size to a PNG file:
//
//   svg2png in.svg out.png WIDTH HEIGHT [--stretch] [--rotate BOX_W BOX_H DEGREES]
//
// The current colour is (204, 51, 51), as in the golden corpus. A document
// that holds more than a document may, or needs more than a draw may do, is
// written drawn in part, with a line naming each limit it met.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "qelo/internal/svg/dom.h"
#include "qelo/internal/svg/picture.h"
#include "qelo/internal/svg/stroke.h"
#include "testsupport/png.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: svg2png in.svg out.png WIDTH HEIGHT [--stretch] [--rotate BOX_W BOX_H DEGREES]\n");
  return 2;
}

// The limits met, one clause each.
std::string reasons(svg::cuts left) {
  const struct {
    svg::cuts bit;
    std::string text;
  } all[] = {
      {svg::cutNesting, "it nests or repeats more than a document may hold"},
      {svg::cutRules, "a style rule past the " + std::to_string(svg::maxRules) + " a document uses applies"},
      {svg::cutDeclarations, "its style rules give more declarations than a document may hold"},
      {svg::cutWork, "drawing all of it takes more work than a draw may do"},
      {svg::cutDashes, "a stroke asks for more than the " + std::to_string(svg::maxDashes) + " dashes a stroke may make"},
      {svg::cutOutline,
       "a stroke's outline needs more than the " + std::to_string(svg::maxOutlinePoints) + " points an outline may hold"},
      {svg::cutPlacement, "a shape has a point that is no finite number where it is drawn"},
      {svg::cutFlattening,
       "a shape's curves need more than the " + std::to_string(svg::maxFlatPoints) + " points flattening may make"},
  };
  std::string out;
  for (const auto& r : all) {
    if ((left & r.bit) == 0) continue;
    if (!out.empty()) out += "; ";
    out += r.text;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return usage();
  svg::pictureOptions o;
  o.w = std::atoi(argv[3]);
  o.h = std::atoi(argv[4]);
  if (o.w <= 0 || o.h <= 0) return usage();
  if (!svg::pictureFits(o.w, o.h)) {
    std::fprintf(stderr, "svg2png: the picture would be %d × %d pixels, more than the %lld a picture may hold\n", o.w,
                 o.h, static_cast<long long>(svg::maxPicturePixels));
    return 2;
  }
  for (int i = 5; i < argc; i++) {
    std::string arg = argv[i];
    if (arg == "--stretch") {
      o.stretch = true;
    } else if (arg == "--rotate" && i + 3 < argc) {
      o.rotated = true;
      o.boxW = std::atof(argv[++i]);
      o.boxH = std::atof(argv[++i]);
      o.degrees = std::atof(argv[++i]);
    } else {
      return usage();
    }
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "svg2png: cannot open %s\n", argv[1]);
    return 1;
  }
  std::stringstream bytes;
  bytes << in.rdbuf();
  base::Result<svg::Doc> doc = svg::Parse(bytes.str());
  if (!doc.ok()) {
    std::fprintf(stderr, "svg2png: %s\n", doc.error().Text().c_str());
    return 1;
  }
  svg::picture img = svg::drawPicture(*doc, o);
  if (!img.whole) std::fprintf(stderr, "svg2png: %s was drawn in part: %s\n", argv[1], reasons(img.left).c_str());
  if (base::Error err = testsupport::WritePNG(argv[2], {img.w, img.h, std::move(img.pix)})) {
    std::fprintf(stderr, "svg2png: %s\n", err.Text().c_str());
    return 1;
  }
  return 0;
}

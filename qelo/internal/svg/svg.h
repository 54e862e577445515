// SVG icons and pictures: parse a document once, draw it any number of
// times, from any number of threads, into RGBA images of any size.
//
//   base::Result<svg::Doc> doc = svg::Parse(bytes);
//   if (!doc.ok()) return doc.error();              // "svg: no svg element", ...
//   auto [w, h] = doc->Size();
//   doc->Draw(image, svg::Color{0, 0, 0, 255}, false);
//
// Only parsing reports errors; drawing leaves out what it cannot use. A
// document and a draw do bounded work: what a document holds past its limits
// (nesting, repeats, style rules), or what a draw cannot do within its own
// (work, dashes, stroke outlines, points that are no numbers), is left out,
// and its draws answer false.
// Nothing outside the document is ever fetched or opened: references name
// "#" ids only, @import is dropped, and image, text and pattern elements are
// not drawn.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

#include "base/errors.h"
#include "qelo/internal/svg/geom.h"
#include "qelo/internal/svg/style.h"

namespace svg {

struct node;

// An integer rectangle; Max is exclusive.
struct Rect {
  int MinX = 0, MinY = 0, MaxX = 0, MaxY = 0;
  int Dx() const { return MaxX - MinX; }
  int Dy() const { return MaxY - MinY; }
};

// A destination of premultiplied 8-bit RGBA pixels: pixel (x, y) of Bounds
// lies at byte (y - Bounds.MinY) * Stride + (x - Bounds.MinX) * 4 of Pix.
struct RGBA {
  uint8_t* Pix = nullptr;
  int Stride = 0;
  svg::Rect Rect;
};

// A straight (not premultiplied) 8-bit colour: the current colour of a draw.
struct Color {
  uint8_t R = 0, G = 0, B = 0, A = 0;
};

// The limits a document or a draw met when it left part of the picture out,
// one bit for each.
using cuts = uint32_t;
// Elements, references or definitions nested deeper, or repeated more often,
// than a document may hold.
inline constexpr cuts cutNesting = 1;
// Style rules past those a document uses, where one of them applies.
inline constexpr cuts cutRules = 2;
// Style sheet declarations past those a document's elements may take.
inline constexpr cuts cutDeclarations = 4;
// More work, or larger layers, than a draw may do or hold.
inline constexpr cuts cutWork = 8;
// A stroke whose pattern asks for more dashes than a stroke may make.
inline constexpr cuts cutDashes = 16;
// A stroke whose outline needs more points than an outline may hold.
inline constexpr cuts cutOutline = 32;
// A shape with a point that is not a finite number once drawn.
inline constexpr cuts cutPlacement = 64;
// A shape whose curves, flattened, need more points than a flattening may
// make: the curves past them are drawn as straight chords.
inline constexpr cuts cutFlattening = 128;

// A parsed, compiled document. Copies share the same immutable render tree.
class Doc {
 public:
  // The intrinsic size in user units.
  std::pair<double, double> Size() const { return {w, h}; }
  // Whether some paint takes the current colour of the draw call.
  bool UsesCurrentColor() const { return current; }
  // Maps the view box onto dst's bounds; stretch ignores preserveAspectRatio.
  // False when the picture was drawn in part: what the document left out for
  // its limits, or what the draw could not do within its own, is missing.
  bool Draw(const RGBA& dst, Color current, bool stretch) const;
  // Fits the view box into a w × h box, turns it by degrees (clockwise on
  // screen) about its centre and centres it in dst; false as Draw.
  bool DrawRotated(const RGBA& dst, Color current, double w, double h, double degrees) const;

  std::shared_ptr<const node> root;
  box view;
  aspect par;
  double w = 0;
  double h = 0;
  bool current = false;
  // What reading and compiling left out: elements nested deeper than the
  // tree holds, references deeper than the compiler follows, elements or
  // path points past its budgets, style rules past those it uses.
  cuts truncated = 0;

  // What the draw left out, truncated included; 0 when it drew everything.
  cuts draw(const RGBA& dst, Color cur, const matrix& m) const;
  // The matrices of Draw and DrawRotated into a dw × dh destination.
  matrix viewMatrix(int dw, int dh, bool stretch) const;
  matrix rotatedMatrix(int dw, int dh, double bw, double bh, double degrees) const;
};

base::Result<Doc> Parse(std::string_view data);

}  // namespace svg

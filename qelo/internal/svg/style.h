// Computed styles and the readers of the values SVG properties carry:
// numbers, opacities, lengths, dash arrays, view boxes and preserveAspectRatio.
//
//   svg::style s = svg::computeStyle(el, parentStyle, vw, vh);
//   auto [px, ok] = svg::parseLength("0.5in", 0);             // 48
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qelo/internal/svg/colors.h"
#include "qelo/internal/svg/geom.h"

namespace svg {

struct elem;

// A preserveAspectRatio value; the default is xMidYMid meet.
struct aspect {
  bool none = false;
  double ax = 0.5;
  double ay = 0.5;
  bool slice = false;
};

using dashList = std::shared_ptr<const std::vector<double>>;

// The 22 properties of one element, after inheritance and its declarations.
struct style {
  paintSpec fill{1, {0, 0, 0, 1}};
  paintSpec stroke;
  double fillOpacity = 1;
  double strokeOpacity = 1;
  bool fillEvenOdd = false;
  bool clipEvenOdd = false;
  double strokeWidth = 1;
  double miterLimit = 4;
  uint8_t cap = 0;
  uint8_t join = 0;
  dashList dashes;  // null or empty for none; shared, never changed
  double dashOffset = 0;
  rgba color;
  bool colorSet = false;
  bool visible = true;
  bool strokeFirst = false;
  double opacity = 1;
  bool display = true;
  std::string clipPath;
  std::string mask;
  bool maskAlpha = false;
  paintSpec stopColor{1, {0, 0, 0, 1}};
  double stopOpacity = 1;

  // Copies one property from the parent; unknown names change nothing.
  void inherit(std::string_view name, const style& parent);
  bool hasDashes() const { return dashes && !dashes->empty(); }
  // Dash lists compare by identity: inherited ones are the same list.
  bool operator==(const style&) const = default;
};

// The base style: the parent of the root element.
inline const style baseStyle{};

style computeStyle(const elem& e, const style& parent, double vw, double vh);

std::pair<double, bool> parseNumber(std::string_view text);
double parseOpacity(std::string_view text, double def);
std::pair<double, bool> parseLength(std::string_view text, double ref);
std::vector<double> parseDashes(std::string_view text, double ref);
aspect parseAspect(std::string_view text);
std::pair<box, bool> parseViewBox(std::string_view text);
matrix viewBoxTransform(const box& vb, const aspect& a, double w, double h);

}  // namespace svg

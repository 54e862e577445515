/*
 * Works out an element's style from its parent's computed style and its own list of declarations.
 * The result starts as a copy of the parent, which is how inherited properties arrive; the
 * properties that don't inherit are then put back to their initial values, and the declarations
 * are applied in list order, so a later one can override an earlier one. The value "inherit"
 * copies the parent's field, and other values are parsed. A parent must therefore be computed
 * before its children.
 */
#include "qelo/internal/svg/style.h"

#include <cmath>

#include "base/strings.h"
#include "qelo/internal/svg/dom.h"

namespace svg {

// Needed for properties that computeStyle resets, and to undo an earlier declaration on the same
// element. The color is copied together with colorSet, so the two stay in step. A dash list is
// shared rather than cloned, which keeps equality by identity working.
void style::inherit(std::string_view name, const style& p) {
  if (name == "fill") fill = p.fill;
  else if (name == "stroke") stroke = p.stroke;
  else if (name == "fill-opacity") fillOpacity = p.fillOpacity;
  else if (name == "stroke-opacity") strokeOpacity = p.strokeOpacity;
  else if (name == "fill-rule") fillEvenOdd = p.fillEvenOdd;
  else if (name == "clip-rule") clipEvenOdd = p.clipEvenOdd;
  else if (name == "stroke-width") strokeWidth = p.strokeWidth;
  else if (name == "stroke-miterlimit") miterLimit = p.miterLimit;
  else if (name == "stroke-linecap") cap = p.cap;
  else if (name == "stroke-linejoin") join = p.join;
  else if (name == "stroke-dasharray") dashes = p.dashes;
  else if (name == "stroke-dashoffset") dashOffset = p.dashOffset;
  else if (name == "color") color = p.color, colorSet = p.colorSet;
  else if (name == "visibility") visible = p.visible;
  else if (name == "paint-order") strokeFirst = p.strokeFirst;
  else if (name == "opacity") opacity = p.opacity;
  else if (name == "display") display = p.display;
  else if (name == "clip-path") clipPath = p.clipPath;
  else if (name == "mask") mask = p.mask;
  else if (name == "mask-type") maskAlpha = p.maskAlpha;
  else if (name == "stop-color") stopColor = p.stopColor;
  else if (name == "stop-opacity") stopOpacity = p.stopOpacity;
}

namespace {

// One of the listed keywords: its index, or -1.
int keyword(std::string_view v, std::initializer_list<std::string_view> words) {
  int i = 0;
  for (std::string_view w : words) {
    // An exact match: "Round" is not "round".
    if (v == w) return i;
    i++;
  }
  return -1;
}

void setPaint(paintSpec& field, std::string_view v) {
  auto [p, ok] = parsePaint(v);
  if (ok) field = std::move(p);
}

// Applies one declaration to s; an unusable value keeps or clears the field
// as each property defines.
void apply(style& s, std::string_view name, std::string_view v, double ref) {
  if (name == "fill") return setPaint(s.fill, v);
  if (name == "stroke") return setPaint(s.stroke, v);
  if (name == "color") {
    // Here currentColor means the inherited color, which s already holds, so neither the color nor
    // colorSet changes.
    if (base::EqualFold(v, "currentColor")) return;
    auto [c, ok] = parseColor(v);
    if (ok) s.color = c, s.colorSet = true;
    return;
  }
  // The current value is passed as the fallback, so unusable text leaves the field as it was.
  if (name == "fill-opacity") s.fillOpacity = parseOpacity(v, s.fillOpacity);
  else if (name == "stroke-opacity") s.strokeOpacity = parseOpacity(v, s.strokeOpacity);
  else if (name == "opacity") s.opacity = parseOpacity(v, s.opacity);
  else if (name == "stop-opacity") s.stopOpacity = parseOpacity(v, s.stopOpacity);
  else if (name == "fill-rule" || name == "clip-rule") {
    bool& field = name == "fill-rule" ? s.fillEvenOdd : s.clipEvenOdd;
    if (v == "evenodd") field = true;
    else if (v == "nonzero") field = false;
  } else if (name == "stroke-width") {
    auto [w, ok] = parseLength(v, ref);
    if (ok && w >= 0) s.strokeWidth = w;
  } else if (name == "stroke-miterlimit") {
    auto [m, ok] = parseNumber(v);
    // A miter is at least as long as the stroke is wide, so a limit below 1 has no meaning and is
    // ignored.
    if (ok && m >= 1) s.miterLimit = m;
  } else if (name == "stroke-linecap") {
    // The position in the list is the stored code, so the order must match what stroker::cap
    // expects: 0 butt, 1 round, 2 square.
    int k = keyword(v, {"butt", "round", "square"});
    if (k >= 0) s.cap = static_cast<uint8_t>(k);
  } else if (name == "stroke-linejoin") {
    int k = keyword(v, {"miter", "round", "bevel", "arcs", "miter-clip"});
    // Bevel is 2; arcs (3) and miter-clip (4) are drawn as plain miters, code 0.
    if (k >= 0) s.join = static_cast<uint8_t>(k > 2 ? 0 : k);
  } else if (name == "stroke-dasharray") {
    std::vector<double> d = parseDashes(v, ref);
    // Unlike most properties, an unusable value clears the list instead of keeping the earlier
    // one. Each declaration makes a new list, so equal text on two elements still compares as
    // different.
    s.dashes = d.empty() ? nullptr : std::make_shared<const std::vector<double>>(std::move(d));
  } else if (name == "stroke-dashoffset") {
    auto [o, ok] = parseLength(v, ref);
    if (ok) s.dashOffset = o;
  } else if (name == "display") {
    s.display = v != "none";
  } else if (name == "visibility") {
    if (v == "visible") s.visible = true;
    else if (v == "hidden" || v == "collapse") s.visible = false;
  } else if (name == "paint-order") {
    // The first of fill and stroke to appear decides: "markers stroke fill" gives true, and
    // "normal" names neither and gives false.
    s.strokeFirst = false;
    for (const std::string& w : base::Fields(v)) {
      if (w == "fill" || w == "stroke") {
        s.strokeFirst = w == "stroke";
        break;
      }
    }
  } else if (name == "clip-path") {
    s.clipPath = urlID(v);
  } else if (name == "mask") {
    s.mask = urlID(v);
  } else if (name == "mask-type") {
    s.maskAlpha = v == "alpha";
  } else if (name == "stop-color") {
    if (base::EqualFold(v, "currentColor")) {
      // Kind 2 stands for the current color and is kept unresolved, since a color declaration may
      // still follow in the list.
      s.stopColor = paintSpec{2};
      return;
    }
    auto [c, ok] = parseColor(v);
    if (ok) s.stopColor = paintSpec{1, c};
  }
}

}  // namespace

style computeStyle(const elem& e, const style& parent, double vw, double vh) {
  style s = parent;
  s.opacity = 1;
  s.display = true;
  s.clipPath.clear();
  s.mask.clear();
  s.maskAlpha = false;
  s.stopColor = paintSpec{1, {0, 0, 0, 1}};
  s.stopOpacity = 1;
  // Percentages of stroke widths and dashes refer to this normalized diagonal. A 300 by 100
  // viewport gives sqrt(50000), about 223.6, so 10% is about 22.36; a square one gives its side.
  double ref = std::sqrt((vw * vw + vh * vh) / 2);
  for (const decl* d : e.props) {
    // Reads from parent, not s, because s may already have been reset or changed by an earlier
    // declaration.
    if (d->value == "inherit") s.inherit(d->name, parent);
    else apply(s, d->name, d->value, ref);
  }
  return s;
}

}  // namespace svg

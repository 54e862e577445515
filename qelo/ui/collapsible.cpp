/*
 * Computes a chevron's points from its box, strokes them as an open path, and offers a square node
 * that paints it.
 */
#include "qelo/ui/collapsible.h"

#include "qelo/ui/paint.h"

namespace ui {

std::array<fpt, 3> chevron(Rect b, float degrees) {
  float s = b.W / 8;
  auto at = rotate(b.X + b.W / 2, b.Y + b.H / 2, degrees);
  return {at(-s, -2 * s), at(s, 0), at(-s, 2 * s)};
}

void strokeChevron(Painter& p, Rect b, float degrees, Color c) {
  auto pts = chevron(b, degrees);
  Path path;
  path.MoveTo(pts[0][0], pts[0][1]).LineTo(pts[1][0], pts[1][1]).LineTo(pts[2][0], pts[2][1]);
  p.StrokePath(path, 1.5f, c);
}

node* disclosureArrow(context& c, float degrees) {
  node* n = c.newElement(kindBox);
  float side = c.theme ? c.theme->Space(4) : 16;
  n->width = n->height = length{side, unit::points};
  n->shrink = 0;
  Color muted = c.theme ? c.theme->TextMuted : Color{};
  // Angle and colour are captured by value, so painting needs no build context; a new angle takes
  // a new node.
  n->paintFn = [degrees, muted](Painter& p, Rect b) { strokeChevron(p, b, degrees, muted); };
  return n;
}

}  // namespace ui

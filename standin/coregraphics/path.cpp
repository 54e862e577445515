// CGPath as glyph outlines give it: move, line, quadratic and cubic curve and
// close elements in points, y up, each contour closed.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <vector>

#include "standin/coregraphics/coregraphics.h"

using namespace standin;

namespace {

struct CGPoint {
  double x, y;
};

// Kinds 0 and 1 use one point, 2 uses two, 3 uses three and 4 none; the end point comes last,
// after any control points, and unused points stay zero.
struct element {
  int32_t kind;  // 0 move, 1 line, 2 quadratic, 3 cubic, 4 close
  CGPoint points[3];
};

struct outlineBuilder {
  std::vector<element> elements;
  double k = 1;
  bool open = false;

  // Scales design units to points: with 2048 units per em and a size of 16, k is 1/128 and a
  // coordinate of 1024 becomes 8.
  CGPoint at(const FT_Vector* v) const { return {static_cast<double>(v->x) * k, static_cast<double>(v->y) * k}; }
  // The flag keeps a close from being added before the first contour or twice for the same one.
  void close() {
    if (open) elements.push_back({4, {}});
    open = false;
  }
};

outlineBuilder* builder(void* user) { return static_cast<outlineBuilder*>(user); }

// FreeType announces the start of a contour but not its end, so each move first closes the contour
// before it. The callbacks return 0 because any other value would stop the decomposition.
int moveTo(const FT_Vector* to, void* user) {
  outlineBuilder* b = builder(user);
  b->close();
  b->elements.push_back({0, {b->at(to)}});
  b->open = true;
  return 0;
}
int lineTo(const FT_Vector* to, void* user) {
  builder(user)->elements.push_back({1, {builder(user)->at(to)}});
  return 0;
}
int conicTo(const FT_Vector* control, const FT_Vector* to, void* user) {
  outlineBuilder* b = builder(user);
  b->elements.push_back({2, {b->at(control), b->at(to)}});
  return 0;
}
int cubicTo(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
  outlineBuilder* b = builder(user);
  b->elements.push_back({3, {b->at(c1), b->at(c2), b->at(to)}});
  return 0;
}

}  // namespace

namespace standin {

struct PathObj : Object {
  std::vector<element> elements;
  static Class klass;
};
Class PathObj::klass = nullptr;

void declarePathClass() { declare<PathObj>("CGPath", "NSObject", Framework::Foundation); }

}  // namespace standin

extern "C" {

struct CGPathElement {
  int32_t type;
  CGPoint* points;
};

const void* CTFontCreatePathForGlyph(const void* font, uint16_t glyph, const void* matrix) {
  FontObj* f = fontOf(font);
  if (!f) return nullptr;
  if (matrix) recordUnemulated("CTFontCreatePathForGlyph with a transform");
  outlineBuilder b;
  b.k = f->size / f->face->upem();
  {
    // The lock is held through the decomposition because the outline lives in the face's glyph
    // slot, which the next load on that face overwrites.
    std::lock_guard lock(freetypeLock());
    FT_Face face = f->face->ft();
    if (!face || FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0 ||
        face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) {
      return nullptr;
    }
    FT_Outline_Funcs funcs{moveTo, lineTo, conicTo, cubicTo, 0, 0};
    if (FT_Outline_Decompose(&face->glyph->outline, &funcs, &b) != 0) return nullptr;
  }
  // No further move follows the last contour, so it is closed here. A glyph without contours, such
  // as a space, yields an empty path rather than NULL.
  b.close();
  auto* p = static_cast<PathObj*>(allocInstance(PathObj::klass));
  p->elements = std::move(b.elements);
  return p;
}

void CGPathApply(const void* path, void* info, void (*fn)(void*, const CGPathElement*)) {
  auto* p = stateOf<PathObj>(static_cast<id>(const_cast<void*>(path)));
  if (!p || !fn) return;
  for (element& e : p->elements) {
    // The element is valid only during the callback, and its points refer to the path's own
    // storage rather than to a copy.
    CGPathElement out{e.kind, e.points};
    fn(info, &out);
  }
}

void CGPathRelease(const void* path) {
  if (path) releaseObj(static_cast<id>(const_cast<void*>(path)));
}

}  // extern "C"

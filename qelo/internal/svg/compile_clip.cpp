// The compiler's clip paths and masks.
#include "base/strings.h"
#include "qelo/internal/svg/compile.h"

namespace svg {

namespace {

// The elements shapePath can outline. Clip content is limited to these and to a use that names one
// directly, so a g inside a clipPath adds nothing.
bool isBasicShape(std::string_view n) {
  return n == "rect" || n == "circle" || n == "ellipse" || n == "line" || n == "polyline" || n == "polygon" ||
         n == "path";
}

}  // namespace

std::shared_ptr<const clipDef> compiler::clipRef(const std::string& id) {
  const svg::elem* e = byID(id);
  if (e == nullptr || e->name != "clipPath") return nullptr;
  // A null entry marks a clip path under construction: reached again through
  // its own clip-path chain it gets none, so chains are finite.
  if (auto it = clips_.find(e); it != clips_.end()) {
    if (!it->second) contextual_ = true;
    return it->second;
  }
  // Taken after the cache lookup, and a refusal stores nothing in clips_: the same clip path can
  // still be compiled later from a shallower place.
  nesting guard(*this);
  if (guard.tooDeep()) {
    cut();
    return nullptr;
  }
  clips_[e] = nullptr;
  auto c = std::make_shared<clipDef>();
  if (const std::string* t = e->attr("transform")) c->m = parseTransform(*t);
  if (const std::string* u = e->attr("clipPathUnits")) c->bbox = base::TrimSpace(*u) == "objectBoundingBox";
  const style& st = domStyle(*e);
  for (const auto& kid : e->kids) {
    if (auto k = clipKid(*kid, st, 0)) c->kids.push_back(std::move(k));
  }
  c->clip = clipRef(st.clipPath);
  std::shared_ptr<const clipDef> out = std::move(c);
  clips_[e] = out;
  return out;
}

// A depth of 0 is a direct child of the clipPath, 1 the target of a use child. Null means the
// element adds nothing to the clip.
std::unique_ptr<node> compiler::clipKid(const svg::elem& e, const style& parent, int depth) {
  if (depth > 1) return nullptr;
  if (budget_ <= 0) {
    // Only an element that could have clipped something counts as left out; skipping a title or a
    // g on a spent budget does not mark the document as cut.
    if (e.name == "use" || isBasicShape(e.name)) cut();
    return nullptr;
  }
  budget_--;
  style st = computeStyle(e, parent, vw_, vh_);
  if (!st.display || !st.visible) return nullptr;
  auto n = makeNode();
  if (const std::string* t = e.attr("transform")) n->m = parseTransform(*t);
  if (e.name == "use") {
    const svg::elem* target = byID(hrefID(e));
    if (target == nullptr || !isBasicShape(target->name)) return nullptr;
    std::unique_ptr<node> k = clipKid(*target, st, depth + 1);
    if (!k) return nullptr;
    // Multiplying on the right moves the target before the use's own transform acts: x 10 under
    // scale(2) puts its origin at 20.
    n->m = n->m.mul(translate(length(e, "x", vw_, 0), length(e, "y", vh_, 0)));
    n->kids.push_back(std::move(k));
    return n;
  }
  if (!isBasicShape(e.name)) return nullptr;
  std::shared_ptr<const path> p = sharedPath(e);
  if (p->empty()) return nullptr;
  n->shape = std::make_unique<shape>();
  n->shape->p = std::move(p);
  n->shape->evenOdd = st.clipEvenOdd;
  return n;
}

std::shared_ptr<const maskDef> compiler::maskRef(const std::string& id) {
  const svg::elem* e = byID(id);
  if (e == nullptr || e->name != "mask") return nullptr;
  if (auto it = masks_.find(e); it != masks_.end()) {
    if (!it->second) contextual_ = true;
    return it->second;
  }
  nesting guard(*this);
  if (guard.tooDeep()) {
    cut();
    return nullptr;
  }
  masks_[e] = nullptr;
  auto m = std::make_shared<maskDef>();
  auto trimmed = [&](const char* name) {
    const std::string* v = e->attr(name);
    return v == nullptr ? std::string() : base::TrimSpace(*v);
  };
  m->units = trimmed("maskUnits") != "userSpaceOnUse";
  m->content = trimmed("maskContentUnits") == "objectBoundingBox";
  // Bounding box units resolve against 1, giving the defaults -0.1 and 1.2; in user space a
  // viewport 200 wide gives x -20 and width 240.
  double rw = m->units ? 1 : vw_, rh = m->units ? 1 : vh_;
  m->region = {length(*e, "x", rw, -0.1 * rw), length(*e, "y", rh, -0.1 * rh), length(*e, "width", rw, 1.2 * rw),
               length(*e, "height", rh, 1.2 * rh)};
  const style& st = domStyle(*e);
  m->alpha = st.maskAlpha;
  for (const auto& kid : e->kids) {
    if (auto k = elem(*kid, st)) {
      // Takes the largest count among the kids, not their sum, since siblings need not hold their
      // layers together.
      m->layers = std::max(m->layers, k->layers);
      m->kids.push_back(std::move(k));
    }
  }
  std::shared_ptr<const maskDef> out = std::move(m);
  masks_[e] = out;
  return out;
}

}  // namespace svg

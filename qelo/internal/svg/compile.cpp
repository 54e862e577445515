// The compiler's documents, element dispatch, groups, viewports and uses.
#include "qelo/internal/svg/compile.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "base/strings.h"

namespace svg {

namespace {

// Restores a value when the scope ends, however it ends.
template <class T>
class restorer {
 public:
  // Holds a reference, so the value must outlive the restorer.
  explicit restorer(T& v) : ref_(v), saved_(v) {}
  ~restorer() { ref_ = saved_; }
  // A copy would write the saved value back a second time, perhaps over a newer one.
  restorer(const restorer&) = delete;
  restorer& operator=(const restorer&) = delete;

 private:
  T& ref_;
  T saved_;
};

bool isShapeName(std::string_view n) {
  return n == "rect" || n == "circle" || n == "ellipse" || n == "line" || n == "polyline" || n == "polygon" ||
         n == "path";
}

// A symbol is not listed: met in the tree it draws nothing, and only a use brings it in.
bool compiles(std::string_view n) {
  return n == "svg" || n == "g" || n == "a" || n == "switch" || n == "use" || isShapeName(n);
}

void indexIDs(const svg::elem& e, std::unordered_map<std::string, const svg::elem*>& ids) {
  // emplace keeps the first entry, so of duplicate ids the earliest in document order wins. The
  // map points into the element tree, which must outlive it.
  if (const std::string* id = e.attr("id"); id != nullptr && !id->empty()) ids.emplace(*id, &e);
  for (const auto& k : e.kids) indexIDs(*k, ids);
}

// Layers a draw holds at once, however deep a document nests them.
constexpr int maxLayerCount = 1 << 20;
// Node counts stop here, far above what the compile budget lets a tree hold.
constexpr int64_t maxSteps = int64_t{1} << 40;

// The box of every point of the path, control points included, which holds
// every point the renderer makes of it.
std::pair<box, bool> pointBox(const path& p) {
  if (p.pts.empty()) return {{}, false};
  double x0 = p.pts[0].x, y0 = p.pts[0].y, x1 = x0, y1 = y0;
  for (const point& q : p.pts) {
    x0 = std::min(x0, q.x), x1 = std::max(x1, q.x);
    y0 = std::min(y0, q.y), y1 = std::max(y1, q.y);
  }
  return {{x0, y0, x1 - x0, y1 - y0}, true};
}

// Shifting the running hash makes the result depend on order, so swapping two fields gives a
// different key.
void mix(size_t& h, size_t v) { h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); }

void mix(size_t& h, double v) { mix(h, std::hash<double>{}(v)); }

void mix(size_t& h, const paintSpec& p) {
  mix(h, size_t{p.kind} << 8 | p.fallback);
  for (double c : {p.color.r, p.color.g, p.color.b, p.color.a}) mix(h, c);
  mix(h, std::hash<std::string>{}(p.id));
}

}  // namespace

// A miter tip reaches at most half the width times the miter limit, a square
// cap's corner half the width times √2, round parts less than that.
double strokeReach(const shape& s) {
  // Written as !(width > 0) so that a NaN width counts as no stroke too.
  if (s.stroke.kind == 0 || !(s.width > 0)) return 0;
  // Join 0 is the mitred one: width 4 with miter limit 4 reaches 0.5 × 4 × 4 = 8, while another
  // join reaches 0.5 × 4 × 1.414 = 2.83.
  return 0.5 * s.width * std::max(1.4142135623730951, s.join == 0 ? s.miter : 1.0);
}

// Equal keys must hash alike, so a field may be mixed in here only if key equality compares it
// too.
size_t compiler::instanceHash::operator()(const instanceKey& k) const {
  size_t h = std::hash<const void*>{}(k.target);
  for (const svg::elem* e : k.stack) mix(h, std::hash<const void*>{}(e));
  for (double v : {k.vw, k.vh, k.viewport.x, k.viewport.y, k.viewport.w, k.viewport.h}) mix(h, v);
  const style& s = k.st;
  mix(h, s.fill);
  mix(h, s.stroke);
  mix(h, s.stopColor);
  for (double v : {s.fillOpacity, s.strokeOpacity, s.strokeWidth, s.miterLimit, s.dashOffset, s.color.r, s.color.g,
                   s.color.b, s.color.a, s.opacity, s.stopOpacity}) {
    mix(h, v);
  }
  // The flags take single low bits while cap starts at bit 8 and join at bit 16, so they don't
  // overlap.
  mix(h, size_t{s.fillEvenOdd} | size_t{s.clipEvenOdd} << 1 | size_t{s.colorSet} << 2 | size_t{s.visible} << 3 |
             size_t{s.strokeFirst} << 4 | size_t{s.display} << 5 | size_t{s.maskAlpha} << 6 | size_t{s.cap} << 8 |
             size_t{s.join} << 16);
  // The dash list counts by its address, not by its contents.
  mix(h, std::hash<const void*>{}(s.dashes.get()));
  mix(h, std::hash<std::string>{}(s.clipPath));
  mix(h, std::hash<std::string>{}(s.mask));
  return h;
}

// A use target compiled in the same context as before (the same target,
// inherited style, viewport, and targets being expanded around it) compiles
// to the same nodes, so they are made once and shared. Each instance still
// spends the budgets its first compilation spent: reused or not, it is drawn.
// What depended on more than that context (a spent budget, the nesting
// limit, a definition still being compiled) is not kept.
template <class Compile>
nodeList compiler::instantiate(instanceKey key, Compile compile) {
  auto found = instances_.find(key);
  if (found != instances_.end()) {
    const instance& in = found->second;
    // Reuse needs room for the full recorded cost and depth. If either falls short the target is
    // compiled again, so that the limits cut it at the right place.
    if (in.elements <= budget_ && in.points <= points_ && depth_ + in.depth <= maxNesting) {
      budget_ -= in.elements;
      points_ -= in.points;
      deepest_ = std::max(deepest_, depth_ + in.depth);
      return in.nodes;
    }
  }
  const int64_t budget0 = budget_, points0 = points_;
  const int deepest0 = deepest_;
  const bool contextual0 = contextual_;
  // Starting from the present depth makes deepest_ - depth_ the height of this subtree alone,
  // valid at whatever depth it is reused.
  deepest_ = depth_;
  contextual_ = false;
  nodeList nodes = compile();
  // The cost is what the compile took from the budgets: 1000 before and 990 after records 10
  // elements.
  instance in{nodes, budget0 - budget_, points0 - points_, deepest_ - depth_};
  const bool keep = !contextual_ && found == instances_.end();
  // The outer values are merged back so that an enclosing instantiate still sees the depth and the
  // contextual mark of what was compiled inside it.
  deepest_ = std::max(deepest0, deepest_);
  contextual_ = contextual0 || contextual_;
  if (keep) instances_.emplace(std::move(key), std::move(in));
  return nodes;
}

std::unique_ptr<node> compiler::makeNode() {
  // Counts nodes really built; reusing a stored instance does not raise it.
  nodesBuilt_++;
  return std::make_unique<node>();
}

// Yields an empty id for a missing href or one outside this document, which byID then answers with
// null.
std::string hrefID(const svg::elem& e) {
  const std::string* href = e.attr("href");
  if (href == nullptr) return "";
  std::string h = base::TrimSpace(*href);
  if (!base::HasPrefix(h, "#")) return "";
  return h.substr(1);
}

// A percentage fails because the size of the root has nothing here to be a percentage of.
std::pair<double, bool> absLength(std::string_view text) {
  std::string t = base::TrimSpace(text);
  if (base::HasSuffix(t, "%")) return {0, false};
  return parseLength(t, 0);
}

compiler::compiler(const svg::elem& root) : root_(root) { indexIDs(root, ids_); }

const svg::elem* compiler::byID(const std::string& id) const {
  if (id.empty()) return nullptr;
  auto it = ids_.find(id);
  return it == ids_.end() ? nullptr : it->second;
}

double compiler::length(const svg::elem& e, std::string_view name, double ref, double def) const {
  const std::string* v = e.attr(name);
  if (v == nullptr) return def;
  auto [len, ok] = parseLength(*v, ref);
  // A length that does not parse gets the same default as a missing one.
  return ok ? len : def;
}

const style& compiler::domStyle(const svg::elem& e) {
  auto it = styles_.find(&e);
  if (it != styles_.end()) return it->second;
  // Follows the element's parents in the document, up to the base style, and not the use that may
  // be drawing it. Ancestors computed on the way are stored as well.
  style parent = e.parent == nullptr ? baseStyle : domStyle(*e.parent);
  return styles_.emplace(&e, computeStyle(e, parent, vw_, vh_)).first->second;
}

Doc compiler::doc() {
  Doc d;
  auto [vb, vbOK] = parseViewBox(root_.attrs.count("viewBox") ? *root_.attr("viewBox") : "");
  auto read = [&](const char* name) -> std::pair<double, bool> {
    const std::string* v = root_.attr(name);
    return v == nullptr ? std::pair<double, bool>{0, false} : absLength(*v);
  };
  auto [width, hasW] = read("width");
  auto [height, hasH] = read("height");
  double W, H;
  if (hasW && hasH) {
    W = width, H = height;
  } else if (vbOK) {
    // One given side takes the other from the view box ratio: a 200 by 100 box with width 50 gives
    // 50 × 100 / 200 = 25.
    if (hasW) W = width, H = width * vb.h / vb.w;
    else if (hasH) W = height * vb.w / vb.h, H = height;
    else W = vb.w, H = vb.h;
  } else {
    W = hasW ? width : 300;
    H = hasH ? height : 150;
  }
  d.view = vbOK ? vb : box{0, 0, W, H};
  // Must be set before any style or child is compiled, since percentages resolve against these
  // two.
  vw_ = d.view.w;
  vh_ = d.view.h;
  const std::string* par = root_.attr("preserveAspectRatio");
  d.par = parseAspect(par == nullptr ? "" : *par);
  d.w = std::max(W, 0.0);
  d.h = std::max(H, 0.0);
  style rootStyle = computeStyle(root_, baseStyle, vw_, vh_);
  // A hidden root still reports its size, but leaves the document without a root node.
  if (!rootStyle.display) return d;
  auto n = makeNode();
  group(*n, root_, rootStyle);
  finish(*n, rootStyle);
  d.root = std::move(n);
  d.current = current_;
  d.truncated = truncated_ | root_.truncated;
  return d;
}

std::unique_ptr<node> compiler::elem(const svg::elem& e, const style& parent) {
  nesting guard(*this);
  if (guard.tooDeep()) {
    // Going too deep is recorded as a cut only for elements that could have drawn something;
    // losing a title changes no picture.
    if (compiles(e.name)) cut();
    return nullptr;
  }
  return compileElem(e, parent);
}

std::unique_ptr<node> compiler::compileElem(const svg::elem& e, const style& parent) {
  if (!compiles(e.name)) return nullptr;
  if (budget_ <= 0) {
    cut();
    return nullptr;
  }
  // Spent before the style is known, so a hidden element costs budget too, while an unknown name
  // costs nothing.
  budget_--;
  style st = computeStyle(e, parent, vw_, vh_);
  if (!st.display) return nullptr;
  auto n = makeNode();
  if (e.name == "g" || e.name == "a") {
    group(*n, e, st);
  } else if (e.name == "switch") {
    for (const auto& kid : e.kids) {
      const std::string* ext = kid->attr("requiredExtensions");
      if ((ext != nullptr && !ext->empty()) || kid->name == "title" || kid->name == "desc" ||
          kid->name == "metadata") {
        continue;
      }
      if (auto c = elem(*kid, st)) n->kids.push_back(std::move(c));
      // The first child that passes the tests ends the search even when it compiles to nothing.
      break;
    }
  } else if (e.name == "svg") {
    double x = length(e, "x", vw_, 0), y = length(e, "y", vh_, 0);
    double w = length(e, "width", vw_, vw_), h = length(e, "height", vh_, vh_);
    if (!(w > 0) || !(h > 0)) return nullptr;
    n->kids = viewport(e, st, x, y, w, h);
  } else if (e.name == "use") {
    if (!use(*n, e, st)) return nullptr;
  } else if (!shapeNode(*n, e, st)) {
    return nullptr;
  }
  // Nodes with nothing to draw are dropped, so empty groups vanish from the tree.
  if (!n->shape && n->kids.empty()) return nullptr;
  // For a use, m already holds its x, y translation, so the element's own transform must be
  // combined with it and not replace it.
  if (const std::string* t = e.attr("transform")) n->m = parseTransform(*t).mul(n->m);
  // Comes last because the boxes, layers and ink are gathered from the finished shape or children.
  finish(*n, st);
  return n;
}

void compiler::group(node& n, const svg::elem& e, const style& st) {
  for (const auto& kid : e.kids) {
    if (auto c = elem(*kid, st)) n.kids.push_back(std::move(c));
  }
}

void compiler::finish(node& n, const style& st) {
  n.opacity = st.opacity;
  n.clip = clipRef(st.clipPath);
  n.mask = maskRef(st.mask);
  if (n.shape) {
    // The box is that of the bare outline; the stroke widens only the ink.
    std::tie(n.bbox, n.hasBox) = n.shape->p->bounds();
    // True when at most one of fill and stroke paints.
    n.single = n.shape->fill.kind == 0 || n.shape->stroke.kind == 0;
  } else {
    n.hasBox = false;
    for (const auto& k : n.kids) {
      if (!k->hasBox) continue;
      // A child's box is in the child's own space, so its matrix brings it into this one before
      // the union.
      box b = k->bbox.transform(k->m);
      n.bbox = n.hasBox ? n.bbox.union_(b) : b;
      n.hasBox = true;
    }
    n.single = n.kids.empty() || (n.kids.size() == 1 && n.kids[0]->flat);
  }
  // A clip or mask makes the node flat whatever it holds; otherwise flat follows single.
  n.flat = n.clip || n.mask ? true : n.single;
  measureInk(n);
}

void compiler::measureInk(node& n) {
  n.hasInk = false;
  n.steps = 1;
  int inner = 0;
  if (n.shape) {
    std::tie(n.ink, n.hasInk) = pointBox(*n.shape->p);
    double r = strokeReach(*n.shape);
    // The box grows by the reach on both sides, hence twice the reach in width and height.
    n.ink = {n.ink.x - r, n.ink.y - r, n.ink.w + 2 * r, n.ink.h + 2 * r};
  } else {
    for (const auto& k : n.kids) {
      // Siblings need their layers one after another, so the largest counts: children needing 3
      // and 2 under a node with its own layer give 1 + 3 = 4.
      inner = std::max(inner, k->layers);
      // Shared nodes are counted at each place they are drawn, so sums can double per level.
      // Capping at every addition keeps both terms within 2^40, far from overflow.
      n.steps = std::min(maxSteps, n.steps + k->steps);
      if (!k->hasInk) continue;
      box b = k->ink.transform(k->m);
      n.ink = n.hasInk ? n.ink.union_(b) : b;
      n.hasInk = true;
    }
  }
  const int masked = n.mask ? 1 + n.mask->layers : 0;
  n.layers = std::min(maxLayerCount, (n.ownLayer() ? 1 : 0) + std::max(inner, masked));
}

nodeList compiler::viewport(const svg::elem& e, const style& st, double x, double y, double w, double h) {
  // The children are compiled with this viewport's size; the old one returns on the early exit as
  // well.
  restorer<double> keepW(vw_), keepH(vh_);
  auto inner = makeNode();
  const std::string* vbText = e.attr("viewBox");
  auto [vb, vbOK] = parseViewBox(vbText == nullptr ? "" : *vbText);
  if (vbOK) {
    const std::string* par = e.attr("preserveAspectRatio");
    inner->m = viewBoxTransform(vb, parseAspect(par == nullptr ? "" : *par), w, h);
    // Percentages inside resolve against the view box, not against the width and height it is
    // fitted into.
    vw_ = vb.w, vh_ = vb.h;
  } else {
    vw_ = w, vh_ = h;
  }
  group(*inner, e, st);
  if (inner->kids.empty()) return {};
  // The base style keeps a nested svg's opacity, clip and mask from applying twice, since
  // compileElem finishes the holding node with them.
  finish(*inner, baseStyle);
  auto outer = makeNode();
  // Two nodes are needed because the clip rectangle is in units of w and h: it sits after the move
  // to x, y but before the view box scaling of the inner node.
  outer->m = translate(x, y);
  outer->kids.push_back(std::move(inner));
  finish(*outer, baseStyle);
  // This local hides the method cut() for the rest of the function.
  auto cut = std::make_shared<clipDef>();
  auto rect = makeNode();
  rect->shape = std::make_unique<shape>();
  auto outline = std::make_shared<path>();
  outline->rect(0, 0, w, h, 0, 0);
  rect->shape->p = std::move(outline);
  cut->kids.push_back(std::move(rect));
  // Set after finish, which assigns the clip from the style and would wipe it. That is why flat
  // and the ink are then brought up to date by hand.
  outer->clip = std::move(cut);
  outer->flat = true;
  measureInk(*outer);
  nodeList out;
  out.push_back(std::move(outer));
  return out;
}

bool compiler::use(node& n, const svg::elem& e, const style& st) {
  const svg::elem* target = byID(hrefID(e));
  if (target == nullptr) return false;
  // Stops loops that run through several uses; the walk below stops a use from drawing one of its
  // own ancestors.
  if (std::find(using_.begin(), using_.end(), target) != using_.end()) return false;
  for (const svg::elem* a = &e; a != nullptr; a = a->parent) {
    if (a == target) return false;
  }
  using_.push_back(target);
  // Pops the target on every way out, including the early returns below, so the stack matches the
  // uses still open.
  struct pop {
    std::vector<const svg::elem*>& stack;
    ~pop() { stack.pop_back(); }
  } popOnExit{using_};
  double x = length(e, "x", vw_, 0), y = length(e, "y", vh_, 0);
  if (target->name == "symbol") {
    double w = length(e, "width", vw_, vw_), h = length(e, "height", vh_, vh_);
    // The viewport is part of the key because x, y, w and h are built into the nodes. For the same
    // reason n.m is not set on this path.
    n.kids = instantiate({target, using_, st, vw_, vh_, {x, y, w, h}}, [&]() -> nodeList {
      // The symbol inherits from the use, not from its place in the document.
      style sst = computeStyle(*target, st, vw_, vh_);
      if (!sst.display || !(w > 0) || !(h > 0)) return {};
      return viewport(*target, sst, x, y, w, h);
    });
    return !n.kids.empty();
  }
  // The key has no position, so uses of one target at different x, y can share nodes and differ
  // only in n.m.
  n.kids = instantiate({target, using_, st, vw_, vh_, {}}, [&]() -> nodeList {
    std::unique_ptr<node> child = elem(*target, st);
    if (!child) return {};
    nodeList one;
    one.push_back(std::move(child));
    return one;
  });
  if (n.kids.empty()) return false;
  n.m = translate(x, y);
  return true;
}

}  // namespace svg

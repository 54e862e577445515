// The compiler's documents, element dispatch, groups, viewports and uses.
#include "qelo/internal/svg/compile.h"

#include <algorithm>
#include <cmath>

#include "base/strings.h"

namespace svg {

namespace {

// Restores a value when the scope ends, however it ends.
template <class T>
class restorer {
 public:
  explicit restorer(T& v) : ref_(v), saved_(v) {}
  ~restorer() { ref_ = saved_; }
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

bool compiles(std::string_view n) {
  return n == "svg" || n == "g" || n == "a" || n == "switch" || n == "use" || isShapeName(n);
}

void indexIDs(const svg::elem& e, std::unordered_map<std::string, const svg::elem*>& ids) {
  if (const std::string* id = e.attr("id"); id != nullptr && !id->empty()) ids.emplace(*id, &e);
  for (const auto& k : e.kids) indexIDs(*k, ids);
}

}  // namespace

std::string hrefID(const svg::elem& e) {
  const std::string* href = e.attr("href");
  if (href == nullptr) return "";
  std::string h = base::TrimSpace(*href);
  if (!base::HasPrefix(h, "#")) return "";
  return h.substr(1);
}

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
  return ok ? len : def;
}

const style& compiler::domStyle(const svg::elem& e) {
  auto it = styles_.find(&e);
  if (it != styles_.end()) return it->second;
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
    if (hasW) W = width, H = width * vb.h / vb.w;
    else if (hasH) W = height * vb.w / vb.h, H = height;
    else W = vb.w, H = vb.h;
  } else {
    W = hasW ? width : 300;
    H = hasH ? height : 150;
  }
  d.view = vbOK ? vb : box{0, 0, W, H};
  vw_ = d.view.w;
  vh_ = d.view.h;
  const std::string* par = root_.attr("preserveAspectRatio");
  d.par = parseAspect(par == nullptr ? "" : *par);
  d.w = std::max(W, 0.0);
  d.h = std::max(H, 0.0);
  style rootStyle = computeStyle(root_, baseStyle, vw_, vh_);
  if (!rootStyle.display) return d;
  auto n = std::make_unique<node>();
  group(*n, root_, rootStyle);
  finish(*n, rootStyle);
  d.root = std::move(n);
  d.current = current_;
  return d;
}

std::unique_ptr<node> compiler::elem(const svg::elem& e, const style& parent) {
  nesting guard(depth_);
  if (guard.tooDeep()) return nullptr;
  return compileElem(e, parent);
}

std::unique_ptr<node> compiler::compileElem(const svg::elem& e, const style& parent) {
  if (!compiles(e.name)) return nullptr;
  if (budget_ <= 0) return nullptr;
  budget_--;
  style st = computeStyle(e, parent, vw_, vh_);
  if (!st.display) return nullptr;
  auto n = std::make_unique<node>();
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
  if (!n->shape && n->kids.empty()) return nullptr;
  if (const std::string* t = e.attr("transform")) n->m = parseTransform(*t).mul(n->m);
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
    std::tie(n.bbox, n.hasBox) = n.shape->p.bounds();
    n.single = n.shape->fill.kind == 0 || n.shape->stroke.kind == 0;
  } else {
    n.hasBox = false;
    for (const auto& k : n.kids) {
      if (!k->hasBox) continue;
      box b = k->bbox.transform(k->m);
      n.bbox = n.hasBox ? n.bbox.union_(b) : b;
      n.hasBox = true;
    }
    n.single = n.kids.empty() || (n.kids.size() == 1 && n.kids[0]->flat);
  }
  n.flat = n.clip || n.mask ? true : n.single;
}

nodeList compiler::viewport(const svg::elem& e, const style& st, double x, double y, double w, double h) {
  restorer<double> keepW(vw_), keepH(vh_);
  auto inner = std::make_unique<node>();
  const std::string* vbText = e.attr("viewBox");
  auto [vb, vbOK] = parseViewBox(vbText == nullptr ? "" : *vbText);
  if (vbOK) {
    const std::string* par = e.attr("preserveAspectRatio");
    inner->m = viewBoxTransform(vb, parseAspect(par == nullptr ? "" : *par), w, h);
    vw_ = vb.w, vh_ = vb.h;
  } else {
    vw_ = w, vh_ = h;
  }
  group(*inner, e, st);
  if (inner->kids.empty()) return {};
  finish(*inner, baseStyle);
  auto outer = std::make_unique<node>();
  outer->m = translate(x, y);
  outer->kids.push_back(std::move(inner));
  finish(*outer, baseStyle);
  auto cut = std::make_shared<clipDef>();
  auto rect = std::make_unique<node>();
  rect->shape = std::make_unique<shape>();
  rect->shape->p.rect(0, 0, w, h, 0, 0);
  cut->kids.push_back(std::move(rect));
  outer->clip = std::move(cut);
  outer->flat = true;
  nodeList out;
  out.push_back(std::move(outer));
  return out;
}

bool compiler::use(node& n, const svg::elem& e, const style& st) {
  const svg::elem* target = byID(hrefID(e));
  if (target == nullptr) return false;
  if (std::find(using_.begin(), using_.end(), target) != using_.end()) return false;
  for (const svg::elem* a = &e; a != nullptr; a = a->parent) {
    if (a == target) return false;
  }
  using_.push_back(target);
  struct pop {
    std::vector<const svg::elem*>& stack;
    ~pop() { stack.pop_back(); }
  } popOnExit{using_};
  double x = length(e, "x", vw_, 0), y = length(e, "y", vh_, 0);
  if (target->name == "symbol") {
    style sst = computeStyle(*target, st, vw_, vh_);
    if (!sst.display) return false;
    double w = length(e, "width", vw_, vw_), h = length(e, "height", vh_, vh_);
    if (!(w > 0) || !(h > 0)) return false;
    n.kids = viewport(*target, sst, x, y, w, h);
    return !n.kids.empty();
  }
  std::unique_ptr<node> child = elem(*target, st);
  if (!child) return false;
  n.m = translate(x, y);
  n.kids.push_back(std::move(child));
  return true;
}

}  // namespace svg

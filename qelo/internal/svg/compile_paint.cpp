// The compiler's shapes, paints, gradients and stops.
#include <algorithm>
#include <cmath>

#include "base/strings.h"
#include "qelo/internal/svg/compile.h"

namespace svg {

bool compiler::shapeNode(node& n, const svg::elem& e, const style& st) {
  if (!st.visible) return false;
  std::shared_ptr<const path> p = sharedPath(e);
  if (p->empty()) return false;
  // Every instance of a shape is drawn, shared geometry or not.
  const auto cost = static_cast<int64_t>(p->pts.size());
  // Checked before spending, so points_ cannot go below zero. With 1000 points left a path of 1001
  // is left out, while a smaller shape after it can still be drawn.
  if (cost > points_) {
    cut();
    return false;
  }
  points_ -= cost;
  auto s = std::make_unique<shape>();
  s->p = std::move(p);
  s->fill = paint(st.fill, st);
  s->stroke = paint(st.stroke, st);
  s->fillOpacity = st.fillOpacity;
  s->strokeOpacity = st.strokeOpacity;
  s->evenOdd = st.fillEvenOdd;
  s->width = st.strokeWidth;
  s->miter = st.miterLimit;
  s->cap = st.cap;
  s->join = st.join;
  s->dashes = st.dashes;
  s->dashOffset = st.dashOffset;
  s->strokeFirst = st.strokeFirst;
  n.shape = std::move(s);
  return true;
}

std::shared_ptr<const path> compiler::sharedPath(const svg::elem& e) {
  // Only paths and point lists read no percentages: their outline is the
  // same in every viewport.
  const bool fixed = e.name == "path" || e.name == "polyline" || e.name == "polygon";
  if (fixed) {
    if (auto it = paths_.find(&e); it != paths_.end()) return it->second;
  }
  auto p = std::make_shared<const path>(shapePath(e));
  pointsBuilt_ += static_cast<int64_t>(p->pts.size());
  if (fixed) paths_.emplace(&e, p);
  return p;
}

path compiler::shapePath(const svg::elem& e) const {
  // Reference length for percentages that belong to neither axis, such as a circle's r. A 300 by
  // 150 viewport gives about 237.17, so r 50% is about 118.59.
  const double diag = std::sqrt((vw_ * vw_ + vh_ * vh_) / 2);
  auto len = [&](const char* name, double ref) { return length(e, name, ref, 0); };
  path p;
  if (e.name == "rect") {
    double x = len("x", vw_), y = len("y", vh_), w = len("width", vw_), h = len("height", vh_);
    // Written as a negated comparison so that a NaN size is refused together with zero and
    // negative ones.
    if (!(w > 0) || !(h > 0)) return p;
    auto [rx, ry] = radii(e, vw_, vh_);
    p.rect(x, y, w, h, std::min(rx, w / 2), std::min(ry, h / 2));
  } else if (e.name == "circle") {
    double r = len("r", diag);
    if (!(r > 0)) return p;
    p.ellipse(len("cx", vw_), len("cy", vh_), r, r);
  } else if (e.name == "ellipse") {
    auto [rx, ry] = radii(e, vw_, vh_);
    if (!(rx > 0) || !(ry > 0)) return p;
    p.ellipse(len("cx", vw_), len("cy", vh_), rx, ry);
  } else if (e.name == "line") {
    p.moveTo({len("x1", vw_), len("y1", vh_)});
    p.lineTo({len("x2", vw_), len("y2", vh_)});
  } else if (e.name == "polyline" || e.name == "polygon") {
    const std::string* pts = e.attr("points");
    std::vector<double> v = numbers(pts == nullptr ? "" : *pts);
    // Reads whole pairs only, so an odd trailing number is dropped: "0,0 10,0 10" gives the two
    // points (0,0) and (10,0).
    for (size_t i = 0; i + 1 < v.size(); i += 2) {
      if (i == 0) p.moveTo({v[0], v[1]});
      else p.lineTo({v[i], v[i + 1]});
    }
    if (e.name == "polygon") p.close();
  } else if (e.name == "path") {
    const std::string* d = e.attr("d");
    if (d != nullptr) p = parsePath(*d);
  }
  return p;
}

// A radius that is missing, unparsable or negative counts as absent and takes the other one's
// resolved value: rx -1 with ry 3 gives 3 and 3. Nothing is clamped to the shape's size here;
// shapePath does that for rects.
std::pair<double, double> compiler::radii(const svg::elem& e, double vw, double vh) const {
  auto usable = [&](const char* name, double ref) -> std::pair<double, bool> {
    const std::string* v = e.attr(name);
    if (v == nullptr) return {0, false};
    auto [r, ok] = parseLength(*v, ref);
    return {r, ok && r >= 0};
  };
  auto [rx, hasX] = usable("rx", vw);
  auto [ry, hasY] = usable("ry", vh);
  if (hasX && hasY) return {rx, ry};
  if (hasX) return {rx, rx};
  if (hasY) return {ry, ry};
  return {0, 0};
}

svg::paint compiler::paint(const paintSpec& spec, const style& st) {
  switch (spec.kind) {
    case 1:
      return {1, spec.color, nullptr};
    case 2:
      if (st.colorSet) return {1, st.color, nullptr};
      // Records that some paint waits for the draw call's colour, which is reported with the
      // document.
      current_ = true;
      return {2, {}, nullptr};
    case 3: {
      const svg::elem* target = byID(spec.id);
      if (target != nullptr && (target->name == "linearGradient" || target->name == "radialGradient")) {
        std::shared_ptr<const svg::gradient> g = gradient(*target);
        // A gradient that exists but has no stops paints nothing, and the fallback colour is not
        // used. The fallback below is for an id that is missing or names something other than a
        // gradient.
        if (g && !g->stops.empty()) return {3, {}, std::move(g)};
        return {};
      }
      return paint(paintSpec{spec.fallback, spec.color}, st);
    }
    default:
      return {};
  }
}

namespace {

bool isGradient(const svg::elem* e) {
  return e != nullptr && (e->name == "linearGradient" || e->name == "radialGradient");
}

// The trimmed value of the first chain element that has the attribute.
const std::string* firstAttr(const std::vector<const svg::elem*>& chain, std::string_view name) {
  // The chain starts with the gradient itself, so its own attribute beats one it would inherit.
  // The text comes back as written; gradient trims the keywords it compares.
  for (const svg::elem* e : chain) {
    if (const std::string* v = e->attr(name)) return v;
  }
  return nullptr;
}

}  // namespace

std::shared_ptr<const svg::gradient> compiler::gradient(const svg::elem& e) {
  if (auto it = grads_.find(&e); it != grads_.end()) return it->second;
  grads_[&e] = nullptr;
  std::vector<const svg::elem*> chain{&e};
  for (;;) {
    const svg::elem* next = byID(hrefID(*chain.back()));
    // Stopping at an element already in the chain ends href cycles: a to b to a gives the chain a,
    // b.
    if (!isGradient(next) || std::find(chain.begin(), chain.end(), next) != chain.end()) break;
    if (chain.size() == static_cast<size_t>(maxGradientChain)) {
      // What the rest of the chain would have given is left out.
      truncated_ |= cutNesting;
      break;
    }
    chain.push_back(next);
  }
  auto g = std::make_shared<svg::gradient>();
  g->radial = e.name == "radialGradient";
  if (const std::string* u = firstAttr(chain, "gradientUnits")) g->bbox = base::TrimSpace(*u) != "userSpaceOnUse";
  if (const std::string* t = firstAttr(chain, "gradientTransform")) g->m = parseTransform(*t);
  if (const std::string* s = firstAttr(chain, "spreadMethod")) {
    std::string v = base::TrimSpace(*s);
    g->spread = v == "reflect" ? 1 : v == "repeat" ? 2 : 0;
  }
  // Has to follow the gradientUnits step, because bbox decides whether percentages resolve against
  // 1 or against the viewport.
  readCoordinates(*g, chain);
  if (g->radial) {
    double d = std::hypot(g->fx - g->cx, g->fy - g->cy);
    double lim = 0.999 * g->r;
    // Pulls the focal point just inside the circle along its line from the centre. With cx 0.5, r
    // 0.5 and fx 2, d is 1.5 and lim 0.4995, so fx becomes 0.9995. The d > 0 test keeps a negative
    // radius from causing a division by zero.
    if (d > lim && d > 0) {
      g->fx = g->cx + (g->fx - g->cx) * lim / d;
      g->fy = g->cy + (g->fy - g->cy) * lim / d;
    }
  }
  // Stops are not merged along the chain: the first element that has any supplies them all.
  for (const svg::elem* c : chain) {
    g->stops = stops(*c);
    if (!g->stops.empty()) break;
  }
  std::shared_ptr<const svg::gradient> out = std::move(g);
  grads_[&e] = out;
  return out;
}

// Coordinates are inherited only from chain elements of the same kind as the first one, while
// units, transform, spread and stops may come from either kind.
void compiler::readCoordinates(svg::gradient& g, const std::vector<const svg::elem*>& chain) {
  const std::string& kind = chain[0]->name;
  const double diag = std::sqrt((vw_ * vw_ + vh_ * vh_) / 2);
  auto lookup = [&](std::string_view name) -> const std::string* {
    for (const svg::elem* e : chain) {
      if (e->name != kind) continue;
      if (const std::string* v = e->attr(name)) return v;
    }
    return nullptr;
  };
  auto read = [&](std::string_view name, std::string_view def, double ref) {
    double against = g.bbox ? 1 : ref;
    const std::string* v = lookup(name);
    // An attribute that is present but does not parse ends the search: the default applies, not a
    // value from further along the chain.
    if (v != nullptr) {
      auto [len, ok] = parseLength(*v, against);
      if (ok) return len;
    }
    return parseLength(def, against).first;
  };
  if (!g.radial) {
    g.x1 = read("x1", "0%", vw_);
    g.y1 = read("y1", "0%", vh_);
    g.x2 = read("x2", "100%", vw_);
    g.y2 = read("y2", "0%", vh_);
    return;
  }
  g.cx = read("cx", "50%", vw_);
  g.cy = read("cy", "50%", vh_);
  g.r = read("r", "50%", diag);
  // An absent fx follows the centre, but a present, unparsable one falls back to 50%: "junk" with
  // cx 0.2 gives 0.5, not 0.2.
  g.fx = lookup("fx") != nullptr ? read("fx", "50%", vw_) : g.cx;
  g.fy = lookup("fy") != nullptr ? read("fy", "50%", vh_) : g.cy;
  g.fr = read("fr", "0%", diag);
}

std::vector<stop> compiler::stops(const svg::elem& e) {
  std::vector<stop> out;
  double prev = 0;
  for (const auto& kid : e.kids) {
    if (kid->name != "stop") continue;
    const style& st = domStyle(*kid);
    double offset = 0;
    if (const std::string* o = kid->attr("offset")) offset = parseOpacity(base::TrimSpace(*o), 0);
    // Offsets may not decrease, so each is raised to the one before: 0.5 then 0.2 gives 0.5 and
    // 0.5. A stop without an offset starts at 0 and is raised the same way.
    offset = std::max(offset, prev);
    prev = offset;
    stop s{offset, st.stopColor.color, false, st.stopOpacity};
    if (st.stopColor.kind == 2) {
      // The colour comes from the stop's own place in the document, not from the shape being
      // painted, so one compiled gradient can serve every shape that names it.
      if (st.colorSet) {
        s.color = st.color;
      } else {
        s.current = true;
        current_ = true;
      }
    }
    out.push_back(s);
  }
  return out;
}

}  // namespace svg

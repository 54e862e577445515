// The render tree and the compiler that builds it from the element tree:
// groups, nested viewports, uses, shapes with resolved paints, gradients,
// clip paths and masks. The tree is immutable once built; gradients and clip
// and mask definitions are shared between the nodes that name them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "qelo/internal/svg/dom.h"
#include "qelo/internal/svg/geom.h"
#include "qelo/internal/svg/style.h"
#include "qelo/internal/svg/svg.h"

namespace svg {

struct stop {
  double offset = 0;
  rgba color;
  bool current = false;
  double opacity = 1;
};

struct gradient {
  bool radial = false;
  bool bbox = true;
  matrix m;
  uint8_t spread = 0;  // 0 pad, 1 reflect, 2 repeat
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  double cx = 0, cy = 0, r = 0;
  double fx = 0, fy = 0, fr = 0;
  std::vector<stop> stops;
};

// A resolved paint: 0 none, 1 own colour, 2 the draw call's colour, 3 gradient.
struct paint {
  uint8_t kind = 0;
  rgba color;
  std::shared_ptr<const gradient> grad;
};

struct shape {
  path p;
  paint fill;
  paint stroke;
  double fillOpacity = 1;
  double strokeOpacity = 1;
  bool evenOdd = false;
  double width = 0;
  double miter = 4;
  uint8_t cap = 0;
  uint8_t join = 0;
  dashList dashes;
  double dashOffset = 0;
  bool strokeFirst = false;
};

struct clipDef;
struct maskDef;

struct node {
  matrix m;
  double opacity = 1;
  std::shared_ptr<const clipDef> clip;
  std::shared_ptr<const maskDef> mask;
  std::unique_ptr<svg::shape> shape;
  std::vector<std::unique_ptr<node>> kids;
  box bbox;
  bool hasBox = false;
  bool single = false;
  bool flat = false;
};

using nodeList = std::vector<std::unique_ptr<node>>;

struct clipDef {
  bool bbox = false;
  matrix m;
  nodeList kids;
  std::shared_ptr<const clipDef> clip;
};

struct maskDef {
  bool units = true;
  bool content = false;
  box region;
  bool alpha = false;
  nodeList kids;
};

// Element compilations allowed per document, and the nesting of elements,
// references and definitions inside one another.
inline constexpr int64_t compileBudget = 131072;
inline constexpr int maxNesting = maxDepth;
inline constexpr int maxGradientChain = 32;

class compiler {
 public:
  explicit compiler(const svg::elem& root);

  Doc doc();

  double length(const svg::elem& e, std::string_view name, double ref, double def) const;
  const style& domStyle(const svg::elem& e);
  std::unique_ptr<node> elem(const svg::elem& e, const style& parent);
  void group(node& n, const svg::elem& e, const style& st);
  void finish(node& n, const style& st);
  nodeList viewport(const svg::elem& e, const style& st, double x, double y, double w, double h);
  bool use(node& n, const svg::elem& e, const style& st);

  path shapePath(const svg::elem& e) const;
  std::pair<double, double> radii(const svg::elem& e, double vw, double vh) const;
  svg::paint paint(const paintSpec& spec, const style& st);
  std::shared_ptr<const svg::gradient> gradient(const svg::elem& e);
  std::vector<stop> stops(const svg::elem& e);

  std::shared_ptr<const clipDef> clipRef(const std::string& id);
  std::unique_ptr<node> clipKid(const svg::elem& e, const style& parent, int depth);
  std::shared_ptr<const maskDef> maskRef(const std::string& id);

  int64_t budget() const { return budget_; }

 private:
  // Counts how deep elements, references and definitions are compiled inside
  // one another. Each reference nests its target once more, so a chain of
  // distinct targets would otherwise nest as deep as the budget allows and
  // overflow the stack when compiling, drawing or freeing the tree.
  class nesting {
   public:
    explicit nesting(int& depth) : depth_(depth) { ++depth_; }
    ~nesting() { --depth_; }
    nesting(const nesting&) = delete;
    nesting& operator=(const nesting&) = delete;
    bool tooDeep() const { return depth_ > maxNesting; }

   private:
    int& depth_;
  };

  const svg::elem* byID(const std::string& id) const;
  std::unique_ptr<node> compileElem(const svg::elem& e, const style& parent);
  bool shapeNode(node& n, const svg::elem& e, const style& st);
  void readCoordinates(svg::gradient& g, const std::vector<const svg::elem*>& chain);

  const svg::elem& root_;
  std::unordered_map<std::string, const svg::elem*> ids_;
  std::unordered_map<const svg::elem*, style> styles_;
  std::unordered_map<const svg::elem*, std::shared_ptr<const svg::gradient>> grads_;
  std::unordered_map<const svg::elem*, std::shared_ptr<const clipDef>> clips_;
  std::unordered_map<const svg::elem*, std::shared_ptr<const maskDef>> masks_;
  std::vector<const svg::elem*> using_;
  int64_t budget_ = compileBudget;
  int depth_ = 0;
  double vw_ = 0;
  double vh_ = 0;
  bool current_ = false;
};

// The id a local href names, or "".
std::string hrefID(const svg::elem& e);
// A length without percentages.
std::pair<double, bool> absLength(std::string_view text);

}  // namespace svg

// The render tree and the compiler that builds it from the element tree:
// groups, nested viewports, uses, shapes with resolved paints, gradients,
// clip paths and masks. The tree is immutable once built; gradients, clip and
// mask definitions and path geometry are shared between the nodes that name
// them, and a use target compiled the same way twice is one shared subtree.
#pragma once

#include <algorithm>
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
  std::shared_ptr<const path> p;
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

// How far the shape's stroke reaches beyond its centre line, in user units.
double strokeReach(const shape& s);

struct clipDef;
struct maskDef;
struct node;

// Children are shared: uses that compile a target the same way share it.
using nodeList = std::vector<std::shared_ptr<const node>>;

struct node {
  matrix m;
  double opacity = 1;
  std::shared_ptr<const clipDef> clip;
  std::shared_ptr<const maskDef> mask;
  std::unique_ptr<svg::shape> shape;
  nodeList kids;
  box bbox;
  bool hasBox = false;
  bool single = false;
  bool flat = false;
  // Where the node can paint, in its user space: every point of its paths,
  // with the reach of its strokes; the renderer sizes layers by it.
  box ink;
  bool hasInk = false;
  // The most layers a draw of the node holds at once, its own included.
  int layers = 0;
  // Whether drawing it takes a layer of its own: a clip path or a mask, or
  // an opacity that cannot be folded into its one paint.
  bool ownLayer() const { return clip || mask || !(opacity >= 1 || single); }
  // The nodes of its subtree, itself included, that a draw keeps or leaves
  // out one by one (mask content goes with the node it masks): a draw counts
  // them in tree order, so that every band names a node by the same number.
  int64_t steps = 1;
};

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
  // The most layers drawing the content holds at once.
  int layers = 0;
};

// Element compilations allowed per document, and the nesting of elements,
// references and definitions inside one another. Both budgets count every
// instance, shared or not, so they bound the work of drawing the document.
inline constexpr int64_t compileBudget = 131072;
// Path points that the document's shape instances may draw in all.
inline constexpr int64_t pointBudget = int64_t{1} << 22;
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
  // The element's outline, built once and shared when it does not depend on the viewport.
  std::shared_ptr<const path> sharedPath(const svg::elem& e);
  std::pair<double, double> radii(const svg::elem& e, double vw, double vh) const;
  svg::paint paint(const paintSpec& spec, const style& st);
  std::shared_ptr<const svg::gradient> gradient(const svg::elem& e);
  std::vector<stop> stops(const svg::elem& e);

  std::shared_ptr<const clipDef> clipRef(const std::string& id);
  std::unique_ptr<node> clipKid(const svg::elem& e, const style& parent, int depth);
  std::shared_ptr<const maskDef> maskRef(const std::string& id);

  int64_t budget() const { return budget_; }
  int64_t points() const { return points_; }
  // Nodes and path points made so far, shared ones once.
  int64_t nodesBuilt() const { return nodesBuilt_; }
  int64_t pointsBuilt() const { return pointsBuilt_; }

 private:
  // Counts how deep elements, references and definitions are compiled inside
  // one another. Each reference nests its target once more, so a chain of
  // distinct targets would otherwise nest as deep as the budget allows and
  // overflow the stack when compiling, drawing or freeing the tree.
  class nesting {
   public:
    explicit nesting(compiler& c) : c_(c) { c_.deepest_ = std::max(c_.deepest_, ++c_.depth_); }
    ~nesting() { --c_.depth_; }
    nesting(const nesting&) = delete;
    nesting& operator=(const nesting&) = delete;
    bool tooDeep() const { return c_.depth_ > maxNesting; }

   private:
    compiler& c_;
  };

  // One compilation of a use target: what compiling it in the same context
  // gives again, and what it spent.
  struct instanceKey {
    const svg::elem* target = nullptr;
    std::vector<const svg::elem*> stack;
    style st;
    double vw = 0, vh = 0;
    box viewport;  // a symbol's place and size
    bool operator==(const instanceKey&) const = default;
  };
  struct instanceHash {
    size_t operator()(const instanceKey& k) const;
  };
  struct instance {
    nodeList nodes;
    int64_t elements = 0;
    int64_t points = 0;
    int depth = 0;  // the deepest nesting reached below its start
  };

  const svg::elem* byID(const std::string& id) const;
  // Leaves content out for a limit: the document is no longer whole, and
  // what was compiled no longer depends on its instance key alone.
  void cut() {
    truncated_ |= cutNesting;
    contextual_ = true;
  }
  template <class Compile>
  nodeList instantiate(instanceKey key, Compile compile);
  std::unique_ptr<node> makeNode();
  std::unique_ptr<node> compileElem(const svg::elem& e, const style& parent);
  // The node's ink box and layer count, from its shape or its children.
  void measureInk(node& n);
  bool shapeNode(node& n, const svg::elem& e, const style& st);
  void readCoordinates(svg::gradient& g, const std::vector<const svg::elem*>& chain);

  const svg::elem& root_;
  std::unordered_map<std::string, const svg::elem*> ids_;
  std::unordered_map<const svg::elem*, style> styles_;
  std::unordered_map<const svg::elem*, std::shared_ptr<const svg::gradient>> grads_;
  std::unordered_map<const svg::elem*, std::shared_ptr<const clipDef>> clips_;
  std::unordered_map<const svg::elem*, std::shared_ptr<const maskDef>> masks_;
  std::unordered_map<const svg::elem*, std::shared_ptr<const path>> paths_;
  std::unordered_map<instanceKey, instance, instanceHash> instances_;
  std::vector<const svg::elem*> using_;
  int64_t budget_ = compileBudget;
  int64_t points_ = pointBudget;
  int64_t nodesBuilt_ = 0;
  int64_t pointsBuilt_ = 0;
  int depth_ = 0;
  // The deepest nesting reached, and whether what was compiled depended on
  // more than its instance key: a spent budget, the nesting limit, or a clip
  // path or mask still being compiled.
  int deepest_ = 0;
  bool contextual_ = false;
  // What was left out for the nesting limits or a spent budget.
  cuts truncated_ = 0;
  double vw_ = 0;
  double vh_ = 0;
  bool current_ = false;
};

// The id a local href names, or "".
std::string hrefID(const svg::elem& e);
// A length without percentages.
std::pair<double, bool> absLength(std::string_view text);

}  // namespace svg

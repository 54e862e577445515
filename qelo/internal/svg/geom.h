// The SVG engine's geometry: affine matrices, boxes and points, the number
// grammar shared by every value reader, transform lists, paths of lines and
// cubics, exact path bounds and flattening into polylines.
//
//   svg::path p = svg::parsePath("M0 0 C 0 10 10 10 10 0");
//   auto [b, ok] = p.bounds();                   // (0, 0, 10, 7.5), true
//   svg::polys out;
//   p.flatten(svg::parseTransform("scale(2)"), true, out);
//
// All of it is plain double-precision arithmetic in a fixed operation order,
// so the same input gives the same bits on every build.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace svg {

struct point {
  double x = 0;
  double y = 0;
};

struct matrix;

// An axis-aligned rectangle; a zero-size box is a point, never "empty".
struct box {
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;

  // The smallest box holding both (union is a keyword).
  box union_(const box& q) const;
  // The axis-aligned bounds of the box mapped by m.
  box transform(const matrix& m) const;
  bool operator==(const box&) const = default;
};

// Maps (x, y) to (a·x + c·y + e, b·x + d·y + f). The default is the identity.
struct matrix {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;

  // This · n: n applies first.
  matrix mul(const matrix& n) const;
  // The inverse and true, or the identity and false.
  std::pair<matrix, bool> invert() const;
  // The largest stretch of a unit vector by the linear part.
  double stretch() const;
  point apply(point p) const { return {a * p.x + c * p.y + e, b * p.x + d * p.y + f}; }
};

inline constexpr matrix identity{};

// Where segment a→b crosses the line x = side (y = side when across is
// false), a and b lying on either side of it, reckoned from the segment's
// end nearer to the line, so that a crossing near a point keeps that point's
// precision however far the other end is: t is the share of the segment
// from that end, at most a half. Shares of a segment are kept by affine
// maps, so a crossing found in one space places the point in another.
struct crossing {
  bool fromA = true;
  double t = 0;
  point p;

  crossing() = default;
  crossing(point a, point b, bool across, double side);
  // Whether it comes before o going from a to b.
  bool before(const crossing& o) const {
    if (fromA != o.fromA) return fromA;
    return fromA ? t < o.t : t > o.t;
  }
  // The point at the same share of segment a→b.
  point on(point a, point b) const;
};

inline matrix translate(double x, double y) { return {1, 0, 0, 1, x, y}; }

// A reading position over a text the scanner does not own.
struct scanner {
  std::string_view s;
  std::ptrdiff_t i = 0;

  bool atEnd() const { return i >= static_cast<std::ptrdiff_t>(s.size()); }
  // Whitespace, at most one comma, whitespace.
  void skipSep();
  void skipSpace();
  // One number starting exactly here; moves past it only on success.
  std::optional<double> number();
};

// The numbers read before the first one that fails.
std::vector<double> numbers(std::string_view text);

// The matrix of a transform list; the identity on any fault.
matrix parseTransform(std::string_view text);

// Points of a flattening past which a curve adds only its end: the cap
// bounds the work of subdivision, not the number of points.
inline constexpr size_t maxFlatPoints = size_t{1} << 20;

enum pathOp : uint8_t { opMove = 0, opLine = 1, opCube = 2, opClose = 3 };

// Polylines back to back: the renderer's and stroker's working format.
struct polys {
  std::vector<point> pts;
  std::vector<int64_t> starts;
  std::vector<bool> closed;
  int64_t begin = 0;
  bool building = false;

  void reset();
  int64_t len() const { return static_cast<int64_t>(starts.size()); }
  void moveTo(point p);
  void lineTo(point p) { pts.push_back(p); }
  void end(bool isClosed);
  // The index range [first, last) of polyline k in pts.
  std::pair<int64_t, int64_t> span(int64_t k) const;
};

// Moves, lines, cubics and closes; quadratics and arcs become cubics as they
// are added.
struct path {
  std::vector<pathOp> ops;
  std::vector<point> pts;
  point start;
  point cur;
  bool open = false;

  void moveTo(point p);
  void lineTo(point p);
  void cubeTo(point c1, point c2, point p);
  void close();
  void quadTo(point q, point p);
  void arcTo(double rx, double ry, double angle, bool large, bool sweep, double x, double y);
  void ellipse(double cx, double cy, double rx, double ry);
  void rect(double x, double y, double w, double h, double rx, double ry);

  bool empty() const { return ops.empty(); }
  // Makes the path empty again, keeping the storage of its lists.
  void clear() {
    ops.clear();
    pts.clear();
    start = cur = {};
    open = false;
  }
  // The exact bounds and whether any segment is drawn.
  std::pair<box, bool> bounds() const;
  // Appends the polylines; m sets the density, map whether points are mapped by it.
  // False when a curve was drawn as its chord because out already held
  // maxFlatPoints.
  bool flatten(const matrix& m, bool map, polys& out) const;
};

path parsePath(std::string_view d);

point bezier(point p0, point p1, point p2, point p3, double t);

// At most two parameters strictly inside (0, 1).
struct roots {
  int n = 0;
  double t[2] = {0, 0};
};
roots extrema(double p0, double p1, double p2, double p3);

// Line segments for a cubic, 1 to 1000.
int steps(point p0, point p1, point p2, point p3);

}  // namespace svg

/*
 * Does the affine matrix, box and segment-crossing arithmetic and reads numbers and transform
 * lists from text. A box is mapped by moving its corners and growing a result with union_, while a
 * crossing keeps a share and a chosen end so that on() can place it in another space. Both text
 * readers step a scanner through skipSep() and number(), but differ on bad input: numbers() keeps
 * what it has read, parseTransform() gives up the whole list.
 */
#include "qelo/internal/svg/geom.h"

#include <cmath>
#include <limits>
#include <string>

#include "base/strconv.h"
#include "qelo/internal/svg/numeric.h"

namespace svg {

box box::union_(const box& q) const {
  double nx = fmin2(x, q.x);
  double ny = fmin2(y, q.y);
  double r = fmax2(x + w, q.x + q.w);
  double b = fmax2(y + h, q.y + q.h);
  return {nx, ny, r - nx, b - ny};
}

namespace {

// b − a for finite a and b, halved so that it cannot overflow.
double halfGap(double a, double b) { return b * 0.5 - a * 0.5; }

// The point at share t of the way from n to f.
double toward(double n, double f, double t) {
  // Adding h twice avoids forming f − n, which may overflow: from -1e308 to 1e308 at t = 0.5, h is
  // 5e307 and the result 0.
  const double h = halfGap(n, f) * t;
  return n + h + h;
}

}  // namespace

// Here u runs across the line and v along it; a and b must differ in u, as that gap is the divisor
// of t. For (0, 0) to (10, 20) and x = 2, a is nearer, t = 0.2 and p = (2, 4).
crossing::crossing(point a, point b, bool across, double side) {
  auto u = [&](point q) { return across ? q.x : q.y; };
  auto v = [&](point q) { return across ? q.y : q.x; };
  fromA = std::fabs(halfGap(u(a), side)) <= std::fabs(halfGap(u(b), side));
  const point n = fromA ? a : b, f = fromA ? b : a;
  t = halfGap(u(n), side) / halfGap(u(n), u(f));
  const double w = toward(v(n), v(f), t);
  p = across ? point{side, w} : point{w, side};
}

point crossing::on(point a, point b) const {
  // The ends must be picked as in the constructor, because t counts from the nearer one: with
  // fromA false, t = 0.2 lies 0.8 of the way from a to b.
  const point n = fromA ? a : b, f = fromA ? b : a;
  return {toward(n.x, f.x, t), toward(n.y, f.y, t)};
}

box box::transform(const matrix& m) const {
  const point corners[4] = {{x, y}, {x + w, y}, {x, y + h}, {x + w, y + h}};
  point p = m.apply(corners[0]);
  // Starts from the first corner, since a default box would pull the origin into the bounds.
  box out{p.x, p.y, 0, 0};
  for (int i = 1; i < 4; i++) {
    p = m.apply(corners[i]);
    out = out.union_(box{p.x, p.y, 0, 0});
  }
  return out;
}

matrix matrix::mul(const matrix& n) const {
  return {
      a * n.a + c * n.b,
      b * n.a + d * n.b,
      a * n.c + c * n.d,
      b * n.c + d * n.d,
      a * n.e + c * n.f + e,
      b * n.e + d * n.f + f,
  };
}

std::pair<matrix, bool> matrix::invert() const {
  double det = a * d - b * c;
  // NaN needs its own test because it fails both comparisons; an infinite determinant would divide
  // to zeros or NaN.
  if (det == 0 || std::isnan(det) || std::fabs(det) > std::numeric_limits<double>::max()) {
    return {identity, false};
  }
  return {{d / det, -b / det, -c / det, a / det, (c * f - d * e) / det, (b * e - a * f) / det}, true};
}

// Takes the root of the larger eigenvalue of the linear part's transpose times itself: for scales
// 2 and 3, p = 4, q = 9 and r = 0 give sqrt((13 + 5) / 2) = 3.
double matrix::stretch() const {
  double p = a * a + b * b;
  double q = c * c + d * d;
  double r = a * c + b * d;
  double diff = p - q;
  return std::sqrt((p + q + std::sqrt(diff * diff + 4 * (r * r))) * 0.5);
}

namespace {

bool isListSpace(char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\f' || ch == '\r'; }
bool isDigit(char ch) { return ch >= '0' && ch <= '9'; }

}  // namespace

void scanner::skipSpace() {
  while (!atEnd() && isListSpace(s[i])) i++;
}

void scanner::skipSep() {
  skipSpace();
  // A second comma stays put and stops number(), so numbers("1,,2") holds just 1.
  if (!atEnd() && s[i] == ',') {
    i++;
    skipSpace();
  }
}

std::optional<double> scanner::number() {
  const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(s.size());
  std::ptrdiff_t j = i;
  if (j < n && (s[j] == '+' || s[j] == '-')) j++;
  int digits = 0;
  while (j < n && isDigit(s[j])) j++, digits++;
  if (j < n && s[j] == '.') {
    j++;
    while (j < n && isDigit(s[j])) j++, digits++;
  }
  if (digits == 0) return std::nullopt;
  if (j < n && (s[j] == 'e' || s[j] == 'E')) {
    // An e with no digits after it is not an exponent: "2em" reads as 2 and leaves "em".
    std::ptrdiff_t k = j + 1;
    if (k < n && (s[k] == '+' || s[k] == '-')) k++;
    if (k < n && isDigit(s[k])) {
      while (k < n && isDigit(s[k])) k++;
      j = k;
    }
  }
  // The grammar above already accepted the text, so only overflow can fail.
  base::Result<double> v = base::ParseFloat(s.substr(i, j - i));
  if (!v.ok() || std::isinf(*v)) return std::nullopt;
  i = j;
  return *v;
}

std::vector<double> numbers(std::string_view text) {
  std::vector<double> out;
  scanner sc{text};
  for (;;) {
    sc.skipSep();
    std::optional<double> v = sc.number();
    if (!v) return out;
    out.push_back(*v);
  }
}

namespace {


bool isIdentByte(unsigned char ch) {
  return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || isDigit(static_cast<char>(ch)) ||
         ch == '-' || ch == '_' || ch >= 0x80;
}

matrix rotation(double degrees) {
  double theta = (degrees * kPi) / 180;
  double s = std::sin(theta);
  double co = std::cos(theta);
  return {co, s, -s, co, 0, 0};
}

// The matrix of one transform function, or nothing for an unknown name or count.
std::optional<matrix> transformFunction(std::string_view name, const double* v, int count) {
  if (name == "matrix" && count == 6) return matrix{v[0], v[1], v[2], v[3], v[4], v[5]};
  // A missing second value is the caller's zero fill, so translate(5) moves by (5, 0); scale
  // instead repeats its one value.
  if (name == "translate" && (count == 1 || count == 2)) return translate(v[0], v[1]);
  if (name == "scale" && count == 1) return matrix{v[0], 0, 0, v[0], 0, 0};
  if (name == "scale" && count == 2) return matrix{v[0], 0, 0, v[1], 0, 0};
  if (name == "rotate" && count == 1) return rotation(v[0]);
  if (name == "rotate" && count == 3) {
    // The rightmost factor applies first: the centre goes to the origin, the turn follows, then
    // the centre goes back.
    return translate(v[1], v[2]).mul(rotation(v[0])).mul(translate(-v[1], -v[2]));
  }
  if (name == "skewX" && count == 1) return matrix{1, 0, std::tan((v[0] * kPi) / 180), 1, 0, 0};
  if (name == "skewY" && count == 1) return matrix{1, std::tan((v[0] * kPi) / 180), 0, 1, 0, 0};
  return std::nullopt;
}

}  // namespace

matrix parseTransform(std::string_view text) {
  matrix m = identity;
  scanner sc{text};
  for (;;) {
    sc.skipSep();
    if (sc.atEnd()) return m;
    std::ptrdiff_t nameStart = sc.i;
    while (!sc.atEnd() && isIdentByte(static_cast<unsigned char>(text[sc.i]))) sc.i++;
    std::string_view name = text.substr(nameStart, sc.i - nameStart);
    sc.skipSpace();
    if (sc.atEnd() || text[sc.i] != '(') return identity;
    sc.i++;
    double args[6] = {0, 0, 0, 0, 0, 0};
    int count = 0;
    for (;;) {
      sc.skipSep();
      if (!sc.atEnd() && text[sc.i] == ')') {
        sc.i++;
        break;
      }
      std::optional<double> v = sc.number();
      // The count is tested before the store, so a seventh number never reaches args.
      if (!v || count == 6) return identity;
      args[count++] = *v;
    }
    std::optional<matrix> t = transformFunction(name, args, count);
    if (!t) return identity;
    // Multiplying on the right makes the last function written apply first: "translate(10)
    // scale(2)" sends x = 3 to 16.
    m = m.mul(*t);
  }
}

}  // namespace svg

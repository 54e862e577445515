// Building paths: the drawing commands, quadratics and arcs as cubics, the
// outlines of ellipses and rectangles, and the path-data reader.
#include <cmath>
#include <cstring>

#include "qelo/internal/svg/geom.h"
#include "qelo/internal/svg/numeric.h"

namespace svg {

namespace {

// Handle length for a quarter circle of radius 1, 4/3 · tan(π/8), the value arcTo() finds as k for
// a quarter turn.
constexpr double kappa = 0.5522847498307936;
constexpr double twoThirds = 0.6666666666666666;

}  // namespace

void path::moveTo(point p) {
  ops.push_back(opMove);
  pts.push_back(p);
  start = cur = p;
  open = true;
}

void path::lineTo(point p) {
  // Drawing after a close, or in a fresh path, first records a move to cur, so the new subpath
  // begins with opMove, as flattening needs.
  if (!open) moveTo(cur);
  ops.push_back(opLine);
  pts.push_back(p);
  cur = p;
}

void path::cubeTo(point c1, point c2, point p) {
  if (!open) moveTo(cur);
  ops.push_back(opCube);
  pts.push_back(c1);
  pts.push_back(c2);
  pts.push_back(p);
  cur = p;
}

void path::close() {
  if (!open) return;
  ops.push_back(opClose);
  cur = start;
  open = false;
}

// Each handle lies two thirds of the way from its end to q, which keeps the curve the same: from
// (0, 0) with q (10, 0) to (10, 10) they are (6.67, 0) and (10, 3.33).
void path::quadTo(point q, point p) {
  point c = cur;
  point first{(q.x - c.x) * twoThirds + c.x, (q.y - c.y) * twoThirds + c.y};
  point second{(q.x - p.x) * twoThirds + p.x, (q.y - p.y) * twoThirds + p.y};
  cubeTo(first, second, p);
}

// Finds the ellipse's centre in axes turned by angle, then the start angle theta and the turn
// delta, and draws the turn as one to four cubics.
void path::arcTo(double rx, double ry, double angle, bool large, bool sweep, double x, double y) {
  double x0 = cur.x, y0 = cur.y;
  if (x0 == x && y0 == y) return;
  rx = std::fabs(rx);
  ry = std::fabs(ry);
  if (rx == 0 || ry == 0) {
    lineTo({x, y});
    return;
  }
  double phi = (kPi * angle) / 180;
  double s = std::sin(phi), c = std::cos(phi);
  double dx = (x0 - x) * 0.5, dy = (y0 - y) * 0.5;
  double x1 = c * dx + s * dy;
  double y1 = -s * dx + c * dy;
  double lambda = (x1 * x1) / (rx * rx) + (y1 * y1) / (ry * ry);
  // Above 1 the radii are too small to reach both ends. Ends 100 apart with radii 5 give lambda =
  // 100, so both grow tenfold to 50.
  if (lambda > 1) {
    double k = std::sqrt(lambda);
    rx *= k;
    ry *= k;
  }
  double rx2 = rx * rx, ry2 = ry * ry;
  double num = rx2 * ry2 - rx2 * (y1 * y1) - ry2 * (x1 * x1);
  double den = rx2 * (y1 * y1) + ry2 * (x1 * x1);
  // Once the radii have grown the quotient should be 0, and rounding may put it just below; the
  // floor keeps the root real.
  double q = den > 0 ? std::sqrt(fmax2(num / den, 0)) : 0;
  // Two centres fit the same ends and radii; the flags choose between them by this sign.
  if (large == sweep) q = -q;
  double cx1 = q * rx * y1 / ry;
  double cy1 = -q * ry * x1 / rx;
  double cx = c * cx1 - s * cy1 + (x0 + x) * 0.5;
  double cy = s * cx1 + c * cy1 + (y0 + y) * 0.5;
  double ux = (x1 - cx1) / rx, uy = (y1 - cy1) / ry;
  double vx = (-x1 - cx1) / rx, vy = (-y1 - cy1) / ry;
  double theta = std::atan2(uy, ux);
  double delta = std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
  // atan2 gives a turn of at most half a circle either way; a full turn is added or taken so that
  // its sign follows sweep.
  if (!sweep && delta > 0) delta -= kTwoPi;
  if (sweep && delta < 0) delta += kTwoPi;
  // A quarter turn plus rounding noise is one cubic, not two.
  int64_t n = clampToInt(std::ceil(std::fabs(delta) / 1.5707963267948966 - 1e-7), 1, 4, 1);
  double step = delta / static_cast<double>(n);
  double k = 1.3333333333333333 * std::tan(step * 0.25);
  auto place = [&](double px, double py) { return point{cx + px * c - py * s, cy + px * s + py * c}; };
  for (int64_t i = 0; i < n; i++) {
    double s1 = std::sin(theta), c1 = std::cos(theta);
    double s2 = std::sin(theta + step), c2 = std::cos(theta + step);
    point p1 = place(rx * (c1 - k * s1), ry * (s1 + k * c1));
    point p2 = place(rx * (c2 + k * s2), ry * (s2 - k * c2));
    // The last cubic ends on the given point itself, so rounding leaves no gap before the next
    // segment.
    point end = i == n - 1 ? point{x, y} : place(rx * c2, ry * s2);
    cubeTo(p1, p2, end);
    theta += step;
  }
}

void path::ellipse(double cx, double cy, double rx, double ry) {
  double kx = kappa * rx, ky = kappa * ry;
  moveTo({cx + rx, cy});
  cubeTo({cx + rx, cy + ky}, {cx + kx, cy + ry}, {cx, cy + ry});
  cubeTo({cx - kx, cy + ry}, {cx - rx, cy + ky}, {cx - rx, cy});
  cubeTo({cx - rx, cy - ky}, {cx - kx, cy - ry}, {cx, cy - ry});
  cubeTo({cx + kx, cy - ry}, {cx + rx, cy - ky}, {cx + rx, cy});
  close();
}

void path::rect(double x, double y, double w, double h, double rx, double ry) {
  double r = x + w, b = y + h;
  // Written so that NaN also takes the square corners. Otherwise the radii are used as given;
  // beyond half a side the straight edges would run backwards.
  if (!(rx > 0 && ry > 0)) {
    moveTo({x, y});
    lineTo({r, y});
    lineTo({r, b});
    lineTo({x, b});
    close();
    return;
  }
  double kx = kappa * rx, ky = kappa * ry;
  moveTo({x + rx, y});
  lineTo({r - rx, y});
  cubeTo({r - rx + kx, y}, {r, y + ry - ky}, {r, y + ry});
  lineTo({r, b - ry});
  cubeTo({r, b - ry + ky}, {r - rx + kx, b}, {r - rx, b});
  lineTo({x + rx, b});
  cubeTo({x + rx - kx, b}, {x, b - ry + ky}, {x, b - ry});
  lineTo({x, y + ry});
  cubeTo({x, y + ry - ky}, {x + rx - kx, y}, {x + rx, y});
  close();
}

namespace {

// Reads path data command by command; stops quietly at the first fault.
class pathReader {
 public:
  explicit pathReader(std::string_view d) : sc_{d} {}

  // A failed command draws nothing, because command() reads its values before it touches the path,
  // so the result holds what came before the fault.
  path read() {
    for (;;) {
      sc_.skipSpace();
      if (sc_.atEnd()) break;
      char ch = sc_.s[sc_.i];
      char cmd;
      // strchr also finds the terminating zero, so a zero byte has to be ruled out.
      if (std::strchr("MmLlHhVvCcSsQqTtAaZz", ch) != nullptr && ch != 0) {
        cmd = ch;
        sc_.i++;
      } else {
        // Bare numbers repeat the last command, but there is nothing to repeat before the first
        // one or after Z.
        if (prev_ == 0 || prev_ == 'Z' || prev_ == 'z') break;
        cmd = prev_;
      }
      if (p_.empty() && cmd != 'M' && cmd != 'm') break;
      if (!command(cmd)) break;
      prevUpper_ = static_cast<char>(cmd & ~0x20);
      // Further pairs after a move are lines: "M10 20 30 40" draws a line to (30, 40).
      prev_ = cmd == 'M' ? 'L' : cmd == 'm' ? 'l' : cmd;
    }
    return std::move(p_);
  }

 private:
  bool num(double& v) {
    sc_.skipSep();
    std::optional<double> n = sc_.number();
    if (!n) return false;
    v = *n;
    return true;
  }

  // Takes a single character, so packed flags work: "0120" is 0, 1 and then the number 20.
  bool flag(bool& v) {
    sc_.skipSep();
    if (sc_.atEnd()) return false;
    char ch = sc_.s[sc_.i];
    if (ch != '0' && ch != '1') return false;
    v = ch == '1';
    sc_.i++;
    return true;
  }

  bool nums(double* v, int n) {
    for (int i = 0; i < n; i++) {
      if (!num(v[i])) return false;
    }
    return true;
  }

  static point reflect(point cur, point ctrl) { return {2 * cur.x - ctrl.x, 2 * cur.y - ctrl.y}; }

  bool command(char cmd) {
    bool rel = cmd >= 'a';
    point base = rel ? p_.cur : point{0, 0};
    auto at = [&](double x, double y) { return point{base.x + x, base.y + y}; };
    double v[7];
    switch (cmd & ~0x20) {
      case 'M':
        if (!nums(v, 2)) return false;
        p_.moveTo(at(v[0], v[1]));
        return true;
      case 'L':
        if (!nums(v, 2)) return false;
        p_.lineTo(at(v[0], v[1]));
        return true;
      case 'H':
        if (!nums(v, 1)) return false;
        p_.lineTo({base.x + v[0], p_.cur.y});
        return true;
      case 'V':
        if (!nums(v, 1)) return false;
        p_.lineTo({p_.cur.x, base.y + v[0]});
        return true;
      case 'C':
        if (!nums(v, 6)) return false;
        ctrl_ = at(v[2], v[3]);
        p_.cubeTo(at(v[0], v[1]), ctrl_, at(v[4], v[5]));
        return true;
      case 'S': {
        if (!nums(v, 4)) return false;
        // The old ctrl_ must be used before the next line replaces it; after anything but C or S,
        // cur stands in for the mirrored point.
        point first = prevUpper_ == 'C' || prevUpper_ == 'S' ? reflect(p_.cur, ctrl_) : p_.cur;
        ctrl_ = at(v[0], v[1]);
        p_.cubeTo(first, ctrl_, at(v[2], v[3]));
        return true;
      }
      case 'Q':
        if (!nums(v, 4)) return false;
        ctrl_ = at(v[0], v[1]);
        p_.quadTo(ctrl_, at(v[2], v[3]));
        return true;
      case 'T': {
        if (!nums(v, 2)) return false;
        // Stored even when nothing is mirrored, so that a following T has a point to reflect.
        ctrl_ = prevUpper_ == 'Q' || prevUpper_ == 'T' ? reflect(p_.cur, ctrl_) : p_.cur;
        p_.quadTo(ctrl_, at(v[0], v[1]));
        return true;
      }
      case 'A': {
        bool large = false, sweep = false;
        if (!nums(v, 3) || !flag(large) || !flag(sweep) || !nums(v + 3, 2)) return false;
        point end = at(v[3], v[4]);
        p_.arcTo(v[0], v[1], v[2], large, sweep, end.x, end.y);
        return true;
      }
      default:  // Z
        p_.close();
        return true;
    }
  }

  scanner sc_;
  path p_;
  char prev_ = 0;
  char prevUpper_ = 0;
  point ctrl_;
};

}  // namespace

path parsePath(std::string_view d) { return pathReader(d).read(); }

}  // namespace svg

// Readers of plain values: numbers, opacities, lengths, dash arrays, view
// boxes and preserveAspectRatio, and the view-box mapping.
#include <algorithm>
#include <cmath>

#include "base/strings.h"
#include "qelo/internal/svg/style.h"

namespace svg {

// The whole text has to be one number: surrounding space is trimmed, but anything left over, as in
// "5px", gives 0 and false.
std::pair<double, bool> parseNumber(std::string_view text) {
  std::string t = base::TrimSpace(text);
  scanner sc{t};
  std::optional<double> v = sc.number();
  if (!v || !sc.atEnd()) return {0, false};
  return {*v, true};
}

// A percentage is divided by 100 before clamping, so "50%" gives 0.5 and "150%" gives 1; text that
// is no number gives def unclamped.
double parseOpacity(std::string_view text, double def) {
  bool pct = !text.empty() && text.back() == '%';
  if (pct) text.remove_suffix(1);
  auto [v, ok] = parseNumber(text);
  if (!ok) return def;
  if (pct) v /= 100;
  return std::max(std::min(v, 1.0), 0.0);
}

// ref is the length that 100% stands for: "25%" with a ref of 200 gives 50. Absolute units count
// 96 to the inch, so "3pt" is 4; em and rem are a fixed 16 and ex a fixed 8, whatever the font.
std::pair<double, bool> parseLength(std::string_view text, double ref) {
  std::string t = base::TrimSpace(text);
  scanner sc{t};
  std::optional<double> n = sc.number();
  if (!n) return {0, false};
  double v = *n;
  std::string unit = base::ToLower(std::string_view(t).substr(sc.i));
  if (unit.empty() || unit == "px") return {v, true};
  if (unit == "%") return {ref * v / 100, true};
  if (unit == "in") return {96 * v, true};
  if (unit == "cm") return {96 * v / 2.54, true};
  if (unit == "mm") return {96 * v / 25.4, true};
  if (unit == "q") return {96 * v / 101.6, true};
  if (unit == "pt") return {4 * v / 3, true};
  if (unit == "pc" || unit == "em" || unit == "rem") return {16 * v, true};
  if (unit == "ex") return {8 * v, true};
  return {0, false};
}

std::vector<double> parseDashes(std::string_view text, double ref) {
  if (text == "none") return {};
  std::vector<double> out;
  double sum = 0;
  auto isSep = [](char32_t r) { return r == ',' || r == ' ' || r == '\t' || r == '\n' || r == '\r'; };
  for (const std::string& piece : base::FieldsFunc(text, isSep)) {
    auto [v, ok] = parseLength(piece, ref);
    // Written as a negation so that a NaN fails too. One bad piece drops the whole pattern, with
    // the same empty result as "none".
    if (!ok || !(v >= 0)) return {};
    out.push_back(v);
    sum += v;
  }
  if (!(sum > 0)) return {};
  // An odd list is repeated once so that dashes and gaps pair up: 5 3 2 becomes 5 3 2 5 3 2. The
  // count is taken first because the loop grows out.
  if (out.size() % 2 == 1) {
    size_t n = out.size();
    for (size_t i = 0; i < n; i++) out.push_back(out[i]);
  }
  return out;
}

aspect parseAspect(std::string_view text) {
  std::vector<std::string> words = base::Fields(text);
  if (!words.empty() && words[0] == "defer") words.erase(words.begin());
  if (words.empty()) return {};
  if (words[0] == "none") return {true, 0.5, 0.5, false};
  const std::string& w = words[0];
  auto align = [](std::string_view s) -> double {
    if (s == "Min") return 0;
    if (s == "Mid") return 0.5;
    if (s == "Max") return 1;
    return -1;
  };
  // Only the form "xMidYMax" passes: x at 0, Y at 4, and a three-letter word after each.
  if (w.size() != 8 || w[0] != 'x' || w[4] != 'Y') return {};
  double ax = align(std::string_view(w).substr(1, 3));
  double ay = align(std::string_view(w).substr(5, 3));
  if (ax < 0 || ay < 0) return {};
  return {false, ax, ay, words.size() > 1 && words[1] == "slice"};
}

std::pair<box, bool> parseViewBox(std::string_view text) {
  std::vector<double> v = numbers(text);
  if (v.size() != 4 || !(v[2] > 0) || !(v[3] > 0)) return {box{}, false};
  return {box{v[0], v[1], v[2], v[3]}, true};
}

matrix viewBoxTransform(const box& vb, const aspect& a, double w, double h) {
  // Keeps the divisions below from a zero, negative or NaN size.
  if (!(vb.w > 0) || !(vb.h > 0)) return identity;
  double sx = w / vb.w, sy = h / vb.h;
  if (a.none) return {sx, 0, 0, sy, -vb.x * sx, -vb.y * sy};
  double s = a.slice ? std::max(sx, sy) : std::min(sx, sy);
  // The leftover space is shared out by ax and ay. A 10 × 10 box at the origin drawn into 40 × 20
  // has s = 2 and moves right by (40 - 20) * 0.5 = 10; with slice, s = 4 and it moves up by 10,
  // overflowing evenly.
  return {s, 0, 0, s, (w - vb.w * s) * a.ax - vb.x * s, (h - vb.h * s) * a.ay - vb.y * s};
}

}  // namespace svg

/*
 * Turns colour and paint text into straight channels from 0 to 1, or into a paintSpec. parsePaint
 * settles none, currentColor and references itself and hands anything else to parseColor, which
 * picks the hex, rgb, hsl or named form. The functional forms first pass through colorArgs, so
 * comma and space syntax share one path. Failure travels up as a false flag beside a default
 * value, so callers must test the flag before using the value. Nothing is kept between calls.
 */
#include "qelo/internal/svg/colors.h"

#include <algorithm>
#include <cmath>

#include "base/strings.h"
#include "qelo/internal/svg/style.h"

namespace svg {

namespace {

double clamp01(double v) { return std::max(std::min(v, 1.0), 0.0); }

// Returns -1 for a character that is no hex digit, which parseHex takes as failure.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isArgSep(char32_t r) { return r == ',' || r == ' ' || r == '\t' || r == '\n' || r == '\r'; }

// A number with an optional trailing "%": the value and whether it was a percentage.
std::optional<std::pair<double, bool>> percentOrNumber(const std::string& arg) {
  bool pct = base::HasSuffix(arg, "%");
  // The percent sign comes off first, so parseNumber sees only the number.
  auto [v, ok] = parseNumber(pct ? std::string_view(arg).substr(0, arg.size() - 1) : std::string_view(arg));
  if (!ok) return std::nullopt;
  return std::pair{v, pct};
}

}  // namespace

std::pair<rgba, bool> parseHex(std::string_view digits) {
  // This check keeps the loop below within the eight slots of v.
  if (digits.size() > 8) return {{}, false};
  int v[8];
  for (size_t i = 0; i < digits.size(); i++) {
    v[i] = hexDigit(digits[i]);
    if (v[i] < 0) return {{}, false};
  }
  switch (digits.size()) {
    case 3:
    case 4:
      // A short digit stands for itself doubled: a is 10, and 10 × 17 = 170 = 0xaa.
      return {{v[0] * 17 / 255.0, v[1] * 17 / 255.0, v[2] * 17 / 255.0, digits.size() == 4 ? v[3] * 17 / 255.0 : 1},
              true};
    case 6:
    case 8: {
      auto pair = [&](int i) { return (v[2 * i] * 16 + v[2 * i + 1]) / 255.0; };
      return {{pair(0), pair(1), pair(2), digits.size() == 8 ? pair(3) : 1}, true};
    }
    default:
      return {{}, false};
  }
}

std::vector<std::string> colorArgs(std::string_view text) {
  // Padding the slash makes it a piece of its own even in "0/50%".
  std::string spaced = base::ReplaceAll(text, "/", " / ");
  std::vector<std::string> pieces = base::FieldsFunc(spaced, isArgSep);
  if (pieces.size() == 5 && pieces[3] == "/") return {pieces[0], pieces[1], pieces[2], pieces[4]};
  // A slash anywhere but before a fourth and last value gives an empty list, which the callers
  // reject by its size.
  if (std::find(pieces.begin(), pieces.end(), "/") != pieces.end()) return {};
  return pieces;
}

std::pair<rgba, bool> parseRGB(std::string_view args) {
  std::vector<std::string> a = colorArgs(args);
  if (a.size() != 3 && a.size() != 4) return {{}, false};
  double ch[4] = {0, 0, 0, 1};
  for (size_t i = 0; i < a.size(); i++) {
    auto v = percentOrNumber(a[i]);
    if (!v) return {{}, false};
    auto [value, pct] = *v;
    // Colour numbers count to 255 but alpha numbers to 1. Range is enforced only at the end, so
    // 300 becomes 1 and -5 becomes 0.
    if (i < 3) ch[i] = pct ? value / 100 : value / 255;
    else ch[i] = pct ? value / 100 : value;
  }
  return {{clamp01(ch[0]), clamp01(ch[1]), clamp01(ch[2]), clamp01(ch[3])}, true};
}

std::pair<rgba, bool> parseHSL(std::string_view args) {
  std::vector<std::string> a = colorArgs(args);
  if (a.size() != 3 && a.size() != 4) return {{}, false};
  // The order matters: "grad" also ends in "rad", so it must be tried first. 200grad is 200 × 0.9
  // = 180 degrees.
  static constexpr std::pair<std::string_view, double> units[] = {
      {"deg", 1}, {"grad", 0.9}, {"rad", 57.29577951308232}, {"turn", 360}};
  std::string_view hueText = a[0];
  double factor = 1;
  for (auto [suffix, f] : units) {
    if (base::HasSuffix(hueText, suffix)) {
      hueText.remove_suffix(suffix.size());
      factor = f;
      break;
    }
  }
  auto [hue, hueOK] = parseNumber(hueText);
  if (!hueOK) return {{}, false};
  double sl[2];
  for (int i = 0; i < 2; i++) {
    auto v = percentOrNumber(a[1 + i]);
    // Saturation and lightness must be percentages; a bare number fails the whole colour.
    if (!v || !v->second) return {{}, false};
    sl[i] = clamp01(v->first / 100);
  }
  double alpha = 1;
  if (a.size() == 4) {
    auto v = percentOrNumber(a[3]);
    if (!v) return {{}, false};
    alpha = clamp01(v->second ? v->first / 100 : v->first);
  }
  // fmod keeps the sign of its argument, so -240 stays -240 and needs a full turn added to become
  // 120.
  double h = std::fmod(hue * factor, 360);
  if (h < 0) h += 360;
  double s = sl[0], l = sl[1];
  double amp = s * std::min(l, 1 - l);
  // One curve serves the three channels, shifted by n. For hue 120, full saturation and lightness
  // 0.5, amp is 0.5: f(0) has k = 4 and gives 0, f(8) has k = 0 and gives 1, f(4) has k = 8 and
  // gives 0, which is green.
  auto f = [&](double n) {
    double k = std::fmod(n + h / 30, 12);
    return l - amp * std::max(-1.0, std::min({k - 3, 9 - k, 1.0}));
  };
  return {{f(0), f(8), f(4), alpha}, true};
}

std::pair<rgba, bool> parseColor(std::string_view text) {
  std::string t = base::TrimSpace(text);
  ptrdiff_t icc = base::Index(t, "icc-color(");
  if (icc == 0) return {{}, false};
  // The plain colour written before icc-color( is the one used; with none before it the text is
  // refused above.
  if (icc > 0) t = base::TrimSpace(std::string_view(t).substr(0, icc));
  if (t.empty()) return {{}, false};
  if (t[0] == '#') return parseHex(std::string_view(t).substr(1));
  std::string lower = base::ToLower(t);
  size_t open = lower.find('(');
  // The name must touch the bracket: "rgb (1,2,3)" yields the name "rgb " with a space and fails.
  if (open != std::string::npos && open > 0 && lower.back() == ')') {
    std::string_view fn = std::string_view(lower).substr(0, open);
    std::string_view inner = std::string_view(lower).substr(open + 1, lower.size() - open - 2);
    if (fn == "rgb" || fn == "rgba") return parseRGB(inner);
    if (fn == "hsl" || fn == "hsla") return parseHSL(inner);
    return {{}, false};
  }
  if (lower == "transparent") return {{0, 0, 0, 0}, true};
  auto [v, ok] = namedColor(lower);
  if (!ok) return {{}, false};
  return {{((v >> 16) & 0xFF) / 255.0, ((v >> 8) & 0xFF) / 255.0, (v & 0xFF) / 255.0, 1}, true};
}

// Accepts only a reference into the same document: without a leading # or a closing bracket the
// result is empty, which parsePaint treats as an error.
std::string urlID(std::string_view text) {
  std::string t = base::TrimSpace(text);
  if (!base::HasPrefix(t, "url(")) return "";
  size_t close = t.find(')');
  if (close == std::string::npos) return "";
  std::string inner = base::Trim(base::TrimSpace(std::string_view(t).substr(4, close - 4)), "\"'");
  if (!base::HasPrefix(inner, "#")) return "";
  return inner.substr(1);
}

std::pair<paintSpec, bool> parsePaint(std::string_view text) {
  paintSpec p;
  // The match is exact, so "None" falls through to parseColor and fails there.
  if (text == "none") return {p, true};
  if (base::EqualFold(text, "currentColor")) {
    p.kind = 2;
    return {p, true};
  }
  if (base::HasPrefix(text, "url(")) {
    p.kind = 3;
    p.id = urlID(text);
    if (p.id.empty()) return {{}, false};
    // The closing bracket is sure to be there, because urlID has just found an id in front of it.
    std::string rest = base::TrimSpace(text.substr(text.find(')') + 1));
    if (rest.empty()) return {p, true};
    auto [fb, ok] = parsePaint(rest);
    // A fallback may not be another reference, so a parsed paint holds at most one id. A fallback
    // of 0 means either "none" or nothing written.
    if (!ok || fb.kind == 3) return {{}, false};
    p.fallback = fb.kind;
    p.color = fb.color;
    return {p, true};
  }
  auto [c, ok] = parseColor(text);
  if (!ok) return {{}, false};
  p.kind = 1;
  p.color = c;
  return {p, true};
}

}  // namespace svg

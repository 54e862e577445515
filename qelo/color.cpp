/*
 * Turns colour texts into platform colours and applies them to windows. parseBackground accepts
 * one colour or a light-dark pair and sends each colour through parseColor, which chooses the hex
 * or the rgb() parser by prefix. A window keeps the parsed pair, and backgroundColor picks the
 * half that fits the theme at the time of the call. After the appearance changes,
 * updateBackgrounds has to run for windows with two different colours to follow it.
 */
#include "qelo/color.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/strconv.h"
#include "base/strings.h"
#include "qelo/app_services.h"
#include "qelo/backend.h"
#include "qelo/window_internal.h"

namespace qelo {
namespace {

base::Error invalidColor(std::string_view text) { return base::Errorf("qelo: invalid color %q", std::string(text)); }

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Expects lower-case digits without the "#". Short forms double each digit: "0f08" becomes
// "00ff0088", which is 0, 255, 0, 136.
std::optional<platform::Color> parseHex(std::string_view digits) {
  std::string hex;
  if (digits.size() == 3 || digits.size() == 4) {
    for (char c : digits) hex += std::string(2, c);
  } else if (digits.size() == 6 || digits.size() == 8) {
    hex = digits;
  } else {
    return std::nullopt;
  }
  if (hex.size() == 6) hex += "ff";
  uint32_t v = 0;
  for (char c : hex) {
    // The length check alone lets "+fff" through as a four-digit form; it is refused here.
    if (!isHexDigit(c)) return std::nullopt;
    v = v << 4 | uint32_t(c <= '9' ? c - '0' : c - 'a' + 10);
  }
  return platform::Color{uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

// The pieces between the parentheses of an rgb() form, cut at commas, spaces
// and slashes; none when the parentheses are missing or out of order.
std::optional<std::vector<std::string_view>> rgbPieces(std::string_view text) {
  // The first "(" and the last ")" count, and text outside them is ignored, so
  // "rgbish(1,2,3)trailing" is accepted.
  size_t open = text.find('(');
  size_t close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  std::string_view inside = text.substr(open + 1, close - open - 1);
  std::vector<std::string_view> pieces;
  size_t start = 0;
  // Goes one step past the end to close the last piece; the size test comes first so that
  // inside[i] is not read there. Neighbouring separators, as in ", ", leave no empty piece.
  for (size_t i = 0; i <= inside.size(); i++) {
    if (i == inside.size() || inside[i] == ',' || inside[i] == ' ' || inside[i] == '/') {
      if (i > start) pieces.push_back(inside.substr(start, i - start));
      start = i + 1;
    }
  }
  return pieces;
}

std::optional<platform::Color> parseRGB(std::string_view text) {
  auto pieces = rgbPieces(text);
  if (!pieces || pieces->size() < 3 || pieces->size() > 4) return std::nullopt;
  uint8_t c[4] = {0, 0, 0, 255};
  for (size_t i = 0; i < pieces->size(); i++) {
    auto v = colorComponent((*pieces)[i], i == 3);
    if (!v.ok()) return std::nullopt;
    c[i] = *v;
  }
  return platform::Color{c[0], c[1], c[2], c[3]};
}

}  // namespace

base::Result<platform::Color> parseColor(std::string_view text) {
  std::string s = base::TrimSpace(base::ToLower(text));
  std::optional<platform::Color> c;
  if (s == "transparent") {
    c = platform::Color{0, 0, 0, 0};
  } else if (s.starts_with("#")) {
    c = parseHex(std::string_view(s).substr(1));
  } else if (s.starts_with("rgb")) {
    c = parseRGB(s);
  }
  if (!c) return invalidColor(s);
  return *c;
}

// A percentage scales to 255 for alpha too: "50%" gives 127.5 and rounds to 128. A plain alpha is
// multiplied by 255, so "128" far exceeds the range and clamps to 255.
base::Result<uint8_t> colorComponent(std::string_view piece, bool alpha) {
  bool percent = piece.ends_with("%");
  if (percent) piece.remove_suffix(1);
  base::Result<double> v = base::ParseFloat(piece);
  if (!v.ok()) return v.error();
  double x = *v;
  if (percent) {
    x = x / 100 * 255;
  } else if (alpha) {
    x *= 255;
  }
  // Has to come before the clamp, which lets NaN through, and converting NaN to an integer is
  // undefined.
  if (std::isnan(x)) return uint8_t(0);
  return uint8_t(std::round(std::clamp(x, 0.0, 255.0)));
}

base::Result<background> parseBackground(std::string_view text) {
  std::string s = base::ToLower(base::TrimSpace(text));
  constexpr std::string_view prefix = "light-dark(";
  if (!s.starts_with(prefix)) {
    auto c = parseColor(text);
    if (!c.ok()) return c.error();
    return background{*c, *c};
  }
  std::string_view rest = std::string_view(s).substr(prefix.size());
  if (rest.empty() || rest.back() != ')') return invalidColor(text);
  std::string_view inside = rest.substr(0, rest.size() - 1);
  int depth = 0;
  for (size_t i = 0; i < inside.size(); i++) {
    if (inside[i] == '(') depth++;
    if (inside[i] == ')') depth--;
    // Only a comma outside inner parentheses can part the pair, so those within "rgb(1, 2, 3)" are
    // passed over. If either half fails to parse, the search goes on to the next such comma.
    if (inside[i] != ',' || depth != 0) continue;
    auto light = parseColor(inside.substr(0, i));
    auto dark = parseColor(inside.substr(i + 1));
    if (light.ok() && dark.ok()) return background{*light, *dark};
  }
  return invalidColor(text);
}

base::Result<std::shared_ptr<background>> backgroundOption(std::string_view text) {
  if (text.empty()) return std::shared_ptr<background>();
  auto bg = parseBackground(text);
  if (!bg.ok()) return bg.error();
  return std::make_shared<background>(*bg);
}

std::optional<platform::Color> Window::backgroundColor() const {
  if (!background) return std::nullopt;
  if (background->light == background->dark) return background->light;
  return backend()->Theme()->IsDark() ? background->dark : background->light;
}

void updateBackgrounds() {
  for (const auto& w : pageWindows()) {
    auto native = windowAccess::native(*w);
    auto bg = windowAccess::background(*w);
    if (!native || !bg || bg->light == bg->dark) continue;
    native->SetBackgroundColor(*windowAccess::backgroundColor(*w));
  }
}

base::Error Window::SetBackgroundColor(const std::string& color) {
  auto bg = parseBackground(color);
  if (!bg.ok()) return bg.error();
  do_([&](platform::Window& native) {
    // The new pair must be stored before backgroundColor() is called, since that reads the member.
    // The qelo:: is needed because the member hides the type of the same name.
    background = std::make_shared<qelo::background>(*bg);
    native.SetBackgroundColor(*backgroundColor());
  });
  return {};
}

}  // namespace qelo

// Colours and paints as SVG writes them: hex, rgb(), hsl(), the CSS named
// colours, currentColor and url(#id) references with fallbacks.
//
//   auto [c, ok] = svg::parseColor("hsl(120deg 100% 50%)");   // (0, 1, 0, 1)
//   auto [p, ok2] = svg::parsePaint("url(#g) red");           // kind 3, fallback 1
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace svg {

// Straight (not premultiplied) colour, channels 0..1.
struct rgba {
  double r = 0, g = 0, b = 0, a = 0;
  bool operator==(const rgba&) const = default;
};

// A paint as written: 0 none, 1 colour, 2 currentColor, 3 reference.
struct paintSpec {
  uint8_t kind = 0;
  rgba color;
  std::string id;
  uint8_t fallback = 0;
  bool operator==(const paintSpec&) const = default;
};

// The 148 CSS named colours as 0xRRGGBB, or false.
std::pair<uint32_t, bool> namedColor(std::string_view lowerName);
size_t namedColorCount();

std::pair<rgba, bool> parseColor(std::string_view text);
std::pair<rgba, bool> parseHex(std::string_view digits);
std::vector<std::string> colorArgs(std::string_view text);
std::pair<rgba, bool> parseRGB(std::string_view args);
std::pair<rgba, bool> parseHSL(std::string_view args);
std::pair<paintSpec, bool> parsePaint(std::string_view text);
// The id of a local url(#id) reference, or "".
std::string urlID(std::string_view text);

}  // namespace svg

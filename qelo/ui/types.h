// The small value types that element nodes embed: geometry, lengths,
// alignment, anchors, paint records and the per-element text style.
#pragma once

#include <cstdint>
#include <string>

#include "qelo/ui/neighbours.h"

namespace ui {

struct Point {
  float X = 0, Y = 0;
};

struct Rect {
  float X = 0, Y = 0, W = 0, H = 0;
  // Left and top edges inside, right and bottom outside; NaN is never inside.
  bool Contains(Point p) const { return X <= p.X && p.X < X + W && Y <= p.Y && p.Y < Y + H; }
};

enum class unit : uint8_t { none = 0, points = 1, percent = 2 };

struct length {
  float v = 0;
  unit u = unit::none;
  bool set() const { return u != unit::none; }
  // The length in points for an available size; a percent of a size that
  // layout has not settled (negative) counts as not set.
  bool resolve(float avail, float& out) const {
    if (u == unit::points) {
      out = v;
      return true;
    }
    if (u == unit::percent && avail >= 0) {
      out = v / 100 * avail;
      return true;
    }
    return false;
  }
};

inline length points(float v) { return {v, unit::points}; }
inline length percent(float v) { return {v, unit::percent}; }

using Align = uint8_t;
inline constexpr Align AlignStart = 0, AlignCenter = 1, AlignEnd = 2, AlignStretch = 3, AlignSpaceBetween = 4,
                       AlignSpaceAround = 5, AlignSpaceEvenly = 6, alignUnset = 7;

using Anchor = uint8_t;
inline constexpr Anchor AnchorTopLeft = 0, AnchorTop = 1, AnchorTopRight = 2, AnchorLeft = 3, AnchorCenter = 4,
                        AnchorRight = 5, AnchorBottomLeft = 6, AnchorBottom = 7, AnchorBottomRight = 8;

using attachment = uint8_t;

struct shadow {
  float x = 0, y = 0, blur = 0, spread = 0;
  Color color;
  bool inset = false;
};

using BorderStyle = uint8_t;
inline constexpr BorderStyle BorderSolid = 0, BorderDashed = 1;

using fillKind = uint8_t;

struct LinearGradient {
  Color From, To;
  float Angle = 0;
  float Start = 0, End = 0;
  bool Oklab = false;
};

struct stripes {
  Color c;
  float width = 0, gap = 0, angle = 0;
};

using Cursor = uint8_t;

using kind = uint8_t;
inline constexpr kind kindBox = 0, kindText = 1, kindImage = 2, kindInput = 3, kindIcon = 4;

struct gridCell {
  int16_t col = 0, row = 0, colSpan = 0, rowSpan = 0;
};

struct measure {
  float availW = 0, availH = 0, w = 0, h = 0;
};

struct node;

struct dividers {
  node* e = nullptr;
  float width = 0;
  Color color;
};

// Text properties set on one element; a field holds a value only when its
// bit is in set.
struct textStyle {
  enum : uint16_t {
    bitFamily = 0x0001, bitSize = 0x0002, bitWeight = 0x0004, bitItalic = 0x0008, bitColor = 0x0010,
    bitLineHeight = 0x0020, bitAlign = 0x0040, bitUnderline = 0x0080, bitStrike = 0x0100, bitSpacing = 0x0200,
    bitFeatures = 0x0400, bitDecoColor = 0x0800, bitDecoThick = 0x1000, bitBackground = 0x2000,
    bitSelection = 0x4000,
  };
  uint16_t set = 0;
  std::string family;
  float size = 0;
  int64_t weight = 0;
  bool italic = false;
  Color color;
  float lineHeight = 0;
  bool fixedLine = false;
  Align align = 0;
  bool underline = false, wavy = false;
  bool strike = false;
  float spacing = 0;
  std::string features;
  Color decoColor;
  float decoThick = 0;
  Color background;
  Color selection;
};

using Modifiers = uint8_t;
inline constexpr Modifiers ModShift = 1, ModControl = 2, ModOption = 4, ModCommand = 8;
inline constexpr Modifiers commandModifier = ModCommand;

using Key = uint16_t;

struct TitleBar {
  float Height = 0, Left = 0, Right = 0;
};

using Orientation = uint8_t;
inline constexpr Orientation OrientationHorizontal = 1, OrientationVertical = 2, OrientationBoth = 3;
using Role = uint8_t;

}  // namespace ui

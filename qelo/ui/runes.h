// The length of a text in runes, the unit of the editor's offsets, and the
// clamp of such offsets.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "base/unicode.h"

namespace ui {

inline int64_t runesOf(std::string_view s) { return static_cast<int64_t>(base::RuneCount(s)); }

// An offset held to lo..hi; lo wins when hi is below it (the last index of
// an empty text), where std::clamp would be undefined.
inline int64_t clampTo(int64_t v, int64_t lo, int64_t hi) { return std::max(lo, std::min(v, hi)); }

}  // namespace ui

// The length of a text in runes, the unit of the editor's offsets.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/unicode.h"

namespace ui {

inline int64_t runesOf(std::string_view s) { return static_cast<int64_t>(base::RuneCount(s)); }

}  // namespace ui

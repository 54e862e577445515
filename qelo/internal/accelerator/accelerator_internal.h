// The steps of accelerator::Parse, visible to its tests.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "qelo/internal/accelerator/accelerator.h"

namespace accelerator {

// Splits at every "+"; a trailing "++" and a lone "+" name the key "+".
std::vector<std::string> splitParts(std::string_view accel);
// The bit of a modifier word, compared in lower case; none for other words.
std::optional<Modifiers> modifier(std::string_view part, std::string_view platform);
// The canonical name of a key part; "unknown key %q" otherwise.
base::Result<std::string> parseKey(std::string_view part);

}  // namespace accelerator

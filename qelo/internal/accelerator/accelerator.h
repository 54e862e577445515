// Keyboard shortcuts written as text, such as "CmdOrCtrl+Shift+S", for menu
// items and global hot keys.
//
// Parse turns the text into a modifier set and one canonical key name, which a
// backend maps onto its own key codes. The platform name decides what the
// "CmdOrCtrl" words mean: Command on "darwin", Control elsewhere.
//
//   base::Result<accelerator::Parsed> a = accelerator::Parse("CmdOrCtrl+Shift+S", "darwin");
//   if (!a.ok()) return a.error();          // "accelerator: unknown modifier \"Foo\" in \"Foo+S\""
//   a->Modifiers;                           // accelerator::Command | accelerator::Shift
//   a->Key;                                 // "s"
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/errors.h"

namespace accelerator {

// Modifier bits in the parser's own order (key events use another order).
using Modifiers = uint8_t;
inline constexpr Modifiers Command = 1;  // also Super, Meta, Win
inline constexpr Modifiers Control = 2;
inline constexpr Modifiers Alt = 4;  // Option
inline constexpr Modifiers Shift = 8;

struct Parsed {
  accelerator::Modifiers Modifiers = 0;
  // One lower-case character ("a", "1", "+"), a name such as "Enter" or
  // "MediaStop", "F1" to "F24", or "Num0" to "Num9".
  std::string Key;
};

// Parses an accelerator for a platform name ("darwin" on macOS). Every
// failure is an error whose text begins with "accelerator: ".
base::Result<Parsed> Parse(std::string_view accel, std::string_view platform);

}  // namespace accelerator

// The alias table: which installed family stands for each family that macOS
// has and this machine lacks, and which families the system fonts and the
// fallback for Han come from. Matching stays strict on the family otherwise:
// a family neither installed nor listed here is not found.
#include <array>
#include <utility>

#include "standin/coretext/coretext.h"

namespace standin {

const char* const kSystemFamily = "Noto Sans";
const char* const kMonospacedFamily = "DejaVu Sans Mono";
const char* const kHanFamily = "Noto Sans CJK SC";

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kAliases{{
    {"menlo", "DejaVu Sans Mono"},
    {"times new roman", "Noto Serif"},
    {"times", "Noto Serif"},
    {"georgia", "Noto Serif"},
}};

bool sameLetters(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

}  // namespace

std::string aliasedFamily(std::string_view name) {
  for (const auto& [from, to] : kAliases) {
    if (sameLetters(name, from)) return std::string(to);
  }
  return std::string(name);
}

}  // namespace standin

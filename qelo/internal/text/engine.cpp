/*
 * Small helpers for shaping text: serial numbers for fonts, reuse of scratch storage, parsing of
 * comma-separated family and feature lists, and conversion to UTF-16. The parsers drop entries
 * they cannot use and keep the rest.
 */
#include "qelo/internal/text/engine.h"

#include <atomic>

#include "base/strconv.h"
#include "base/strings.h"
#include "base/unicode.h"

namespace text {

// Serials start at 1. Relaxed order is enough because only the uniqueness of the number matters,
// across threads too.
uint64_t Font::nextSerial() {
  static std::atomic<uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

void shapeScratch::resetScratch() {
  // One very long paragraph must not hold its storage for ever.
  bool release = glyphs_.capacity() > 4096;
  // The glyph capacity, read before this reset, decides for all three stores.
  glyphs_.reset(release);
  runs_.reset(release);
  lines_.reset(release);
}

// An empty entry means the system font; an empty result means the entry is no generic family.
std::string generic(std::string_view entry) {
  std::string e = base::ToLower(entry);
  if (e.empty()) return "system-ui";
  if (e == "serif" || e == "ui-serif") return "serif";
  if (e == "sans-serif") return "sans-serif";
  if (e == "monospace" || e == "ui-monospace") return "monospace";
  if (e == "system-ui" || e == "-apple-system" || e == "ui-sans-serif" || e == "blinkmacsystemfont") {
    return "system-ui";
  }
  return "";
}

// "liga=0, kern" gives liga 0 and kern 1. An item is skipped if its value does not parse or its
// tag is not four printable ASCII characters.
std::vector<feature> features(std::string_view list) {
  std::vector<feature> out;
  if (list.empty()) return out;
  for (const std::string& raw : base::Split(list, ",")) {
    std::string item = base::TrimSpace(raw);
    auto [tagText, valueText, hasValue] = base::Cut(item, "=");
    std::string tag = base::TrimSpace(tagText);
    uint32_t value = 1;
    if (hasValue) {
      auto v = base::ParseUint(base::TrimSpace(valueText), 10, 32);
      if (!v.ok()) continue;
      value = static_cast<uint32_t>(*v);
    }
    if (tag.size() != 4) continue;
    bool printable = true;
    for (char c : tag) printable = printable && c >= 0x20 && c <= 0x7E;
    if (!printable) continue;
    out.push_back(feature{{tag[0], tag[1], tag[2], tag[3]}, value});
  }
  return out;
}

std::vector<std::string> familyList(std::string_view list) {
  std::vector<std::string> out;
  if (list.empty()) return out;
  for (const std::string& raw : base::Split(list, ",")) {
    std::string name = base::Trim(base::TrimSpace(raw), "\"'");
    if (!name.empty()) out.push_back(std::move(name));
  }
  return out;
}

// Appends the text and, for each unit, the offset of its code point, plus a closing entry with the
// code point count. For a, U+1F600, b the units are 0061 D83D DE00 0062 and the index is 0 1 1 2
// 3. Offsets restart at 0 on each call.
void appendUTF16(std::u16string& u16, std::vector<int64_t>& index, std::u32string_view runes) {
  // Sized once and written in place: a paragraph can be a megabyte long.
  size_t units = runes.size();
  // This test must match the one in the writing loop, or the writes would not fill the space
  // exactly.
  for (char32_t c : runes) units += c >= 0x10000 && c <= base::MaxRune;
  size_t u = u16.size(), k = index.size();
  u16.resize(u + units);
  index.resize(k + units + 1);
  char16_t* out = u16.data() + u;
  int64_t* at = index.data() + k;
  int64_t i = 0;
  for (char32_t c : runes) {
    if (c >= 0x10000 && c <= base::MaxRune) {
      *out++ = static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      *out++ = static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
      *at++ = i;
      *at++ = i;
    } else {
      // A surrogate or a value above MaxRune becomes a single U+FFFD, the one unit counted for it
      // above.
      bool carried = c < 0x10000 && (c < 0xD800 || c > 0xDFFF);
      *out++ = carried ? static_cast<char16_t>(c) : char16_t{0xFFFD};
      *at++ = i;
    }
    i++;
  }
  *at = i;
}

}  // namespace text

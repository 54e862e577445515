/*
 * Normalises style values, lays spans over a base style, packs spans into a byte key and turns
 * colours into shades. EncodeSpans writes the fields of each span in a fixed order, with neither a
 * count nor separators. decodeSpans and spanAt read the key through the same spanReader, so a
 * change of field or order must be made on both sides.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "qelo/internal/text/text_internal.h"

namespace text {

float Style::FontSize() const {
  // Written as a negation so that NaN also falls back to 14, as zero and negative sizes do.
  if (!(Size > 0)) return 14;
  return std::min(Size, kMaxFontSize);
}

int64_t Style::weight() const {
  if (Weight <= 0) return 400;
  return Weight > 999 ? 999 : Weight;
}

// Zero and empty fields mean "keep the base", so a span can't turn italics off or set the spacing
// back to 0. The line height always comes from the base.
Style Span::style(const Style& base) const {
  Style s = base;
  if (!Family.empty()) s.Family = Family;
  if (Size > 0) s.Size = Size;
  if (Weight > 0) s.Weight = Weight;
  if (Italic) s.Italic = true;
  if (LetterSpacing != 0) s.LetterSpacing = LetterSpacing;
  if (!Features.empty()) s.Features = Features;
  return s;
}

namespace {

// Low seven bits go first, and the high bit marks that more follow: 300 becomes AC 02.
void putVarint(std::string& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

void putFloat(std::string& out, float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  for (int i = 0; i < 4; i++) out.push_back(static_cast<char>(bits >> (8 * i)));
}

void putText(std::string& out, const std::string& s) {
  putVarint(out, s.size());
  out += s;
}

// Reads the spans key front to back; every reader answers nothing once the
// bytes do not hold what it reads.
class spanReader {
 public:
  explicit spanReader(std::string_view b) : b_(b) {}

  bool done() const { return b_.empty(); }

  // An unsigned LEB128 of at most ten bytes whose value fits 64 bits.
  std::optional<uint64_t> varint() {
    uint64_t v = 0;
    for (size_t i = 0; i < b_.size(); i++) {
      if (i == 10) return std::nullopt;
      auto c = static_cast<uint8_t>(b_[i]);
      if (c < 0x80) {
        // Nine bytes carry 63 bits, so the tenth has room for one bit only.
        if (i == 9 && c > 1) return std::nullopt;
        b_.remove_prefix(i + 1);
        return v | static_cast<uint64_t>(c) << (7 * i);
      }
      v |= static_cast<uint64_t>(c & 0x7f) << (7 * i);
    }
    return std::nullopt;
  }

  std::optional<std::string> text() {
    auto n = varint();
    // The length is checked against what is left after the varint, before anything is cut off.
    if (!n || *n > b_.size()) return std::nullopt;
    std::string s(b_.substr(0, *n));
    b_.remove_prefix(*n);
    return s;
  }

  std::optional<float> float32() {
    if (b_.size() < 4) return std::nullopt;
    uint32_t bits = 0;
    // The step through uint8_t prevents a signed char from spreading its sign over the higher
    // bits.
    for (int i = 0; i < 4; i++) bits |= static_cast<uint32_t>(static_cast<uint8_t>(b_[i])) << (8 * i);
    b_.remove_prefix(4);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
  }

  // A missing byte reads as false.
  bool flag() {
    if (b_.empty()) return false;
    bool v = b_[0] == 1;
    b_.remove_prefix(1);
    return v;
  }

  std::optional<Span> span() {
    Span s;
    auto end = varint();
    if (!end) return std::nullopt;
    s.End = static_cast<int64_t>(*end);
    auto family = text();
    if (!family) return std::nullopt;
    s.Family = std::move(*family);
    auto size = float32();
    if (!size) return std::nullopt;
    s.Size = *size;
    auto weight = varint();
    if (!weight) return std::nullopt;
    s.Weight = static_cast<int64_t>(*weight);
    s.Italic = flag();
    auto spacing = float32();
    if (!spacing) return std::nullopt;
    s.LetterSpacing = *spacing;
    auto features = text();
    if (!features) return std::nullopt;
    s.Features = std::move(*features);
    return s;
  }

 private:
  // A view only: the bytes of the key must outlive the reader, while the texts it returns are
  // copies.
  std::string_view b_;
};

}  // namespace

std::string EncodeSpans(std::span<const Span> spans) {
  std::string out;
  for (const Span& s : spans) {
    putVarint(out, s.End < 0 ? 0 : static_cast<uint64_t>(s.End));
    putText(out, s.Family);
    putFloat(out, s.Size);
    putVarint(out, s.Weight < 0 ? 0 : static_cast<uint64_t>(s.Weight));
    out.push_back(s.Italic ? 1 : 0);
    putFloat(out, s.LetterSpacing);
    putText(out, s.Features);
  }
  return out;
}

// Keeps the spans read before the first malformed one. A span that reads well takes at least 13
// bytes, so the loop ends.
std::vector<Span> decodeSpans(std::string_view key) {
  std::vector<Span> out;
  spanReader r(key);
  while (!r.done()) {
    auto s = r.span();
    if (!s) break;
    out.push_back(std::move(*s));
  }
  return out;
}

// Answers the first span that ends after at, which relies on rising ends: with ends 2 and 5,
// position 2 belongs to the second span.
std::optional<Span> spanAt(std::string_view key, int64_t at) {
  spanReader r(key);
  while (!r.done()) {
    auto s = r.span();
    if (!s) break;
    if (s->End > at) return s;
  }
  return std::nullopt;
}

const std::array<float, 256>& srgbToLinear() {
  static const std::array<float, 256> table = [] {
    std::array<float, 256> t{};
    for (int i = 0; i < 256; i++) {
      double c = i / 255.0;
      t[i] = static_cast<float>(c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
    }
    return t;
  }();
  return table;
}

Shade ShadeOf(uint8_t red, uint8_t green, uint8_t blue) {
  const auto& t = srgbToLinear();
  // Adding 0.5 before the cut to an integer rounds to the nearest quarter of luminance, and the
  // cap folds the top step into 3. Pure red gives 4 * 0.2126 + 0.5 = 1.35, so shade 1.
  float l = 0.2126f * t[red] + 0.7152f * t[green] + 0.0722f * t[blue];
  return static_cast<Shade>(std::min(4 * l + 0.5f, 3.0f));
}

}  // namespace text

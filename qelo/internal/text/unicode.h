// The text engine's one window on Unicode, internal to the package: the
// character properties it asks about and the two segmentations it needs, over
// code points. ICU stays behind this header.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace text {

// The scripts the engine tells apart; every other script is Other.
enum class Script : uint8_t {
  Other,
  Hebrew,
  Arabic,
  Syriac,
  Thaana,
  NKo,
  Samaritan,
  Mandaic,
  Adlam,
  Han,
  Hiragana,
  Katakana,
  Hangul,
};

Script scriptOf(char32_t r);
bool isWhiteSpace(char32_t r);  // the White_Space property
bool isLetter(char32_t r);      // general category L
bool isDecimal(char32_t r);     // general category Nd

// Segments texts of code points after UAX #29 (extended grapheme clusters)
// and UAX #14 (line-break opportunities). Reused from text to text; a copy
// starts afresh. Code points that UTF-16 cannot carry count as U+FFFD.
class segmenter {
 public:
  segmenter();
  ~segmenter();
  segmenter(const segmenter&);
  segmenter& operator=(const segmenter&);

  // Appends the start offset of every grapheme cluster of runes, ascending.
  void graphemeStarts(std::u32string_view runes, std::vector<int64_t>& out);
  // The end offset of every line segment of runes, ascending: the places
  // where a line may break, mandatory breaks and the text's end included.
  // Valid until the next call.
  const std::vector<int64_t>& lineBreakEnds(std::u32string_view runes);

 private:
  struct iterators;
  void load(std::u32string_view runes);

  std::u16string u16_;
  std::vector<int64_t> index_;  // code point of each UTF-16 unit, plus the end
  std::vector<int64_t> ends_;
  std::unique_ptr<iterators> it_;
};

}  // namespace text

/*
 * Finds grapheme cluster and word boundaries as code point offsets into a text. Reset comes first:
 * it stores the text and builds the ascending list of offsets that the grapheme methods search,
 * while the word methods scan the code points directly.
 */
#include "qelo/internal/text/boundaries.h"

#include <algorithm>

namespace text {

void Boundaries::Reset(std::u32string_view runes) {
  runes_ = runes;
  graphemes_.clear();
  // The cluster starts open with 0; the text's end closes the list.
  seg_.graphemeStarts(runes, graphemes_);
  if (!runes.empty()) graphemes_.push_back(static_cast<int64_t>(runes.size()));
  // Empty text still has one boundary, 0.
  if (graphemes_.empty()) graphemes_.push_back(0);
}

int64_t Boundaries::NextGrapheme(int64_t i) const {
  for (int64_t b : graphemes_) {
    if (b > i) return b;
  }
  return static_cast<int64_t>(runes_.size());
}

int64_t Boundaries::PrevGrapheme(int64_t i) const {
  int64_t prev = 0;
  for (int64_t b : graphemes_) {
    if (b >= i) break;
    prev = b;
  }
  return prev;
}

bool isWordRune(char32_t r) { return r == U'_' || isLetter(r) || isDecimal(r); }

// Skips to a word, then past it: in "foo_1 , bar" offset 5 moves to 11.
int64_t Boundaries::NextWord(int64_t i) const {
  auto n = static_cast<int64_t>(runes_.size());
  while (i < n && !isWordRune(runes_[i])) i++;
  while (i < n && isWordRune(runes_[i])) i++;
  return i;
}

int64_t Boundaries::PrevWord(int64_t i) const {
  while (i > 0 && !isWordRune(runes_[i - 1])) i--;
  while (i > 0 && isWordRune(runes_[i - 1])) i--;
  return i;
}

// Extends both ways over code points of the same kind, word or not, but never across a line feed.
// The text's length answers for the last code point.
std::pair<int64_t, int64_t> Boundaries::WordAt(int64_t i) const {
  auto n = static_cast<int64_t>(runes_.size());
  if (n == 0) return {0, 0};
  i = std::min(i, n - 1);
  bool word = isWordRune(runes_[i]);
  auto same = [&](char32_t r) { return r != U'\n' && isWordRune(r) == word; };
  int64_t start = i;
  while (start > 0 && same(runes_[start - 1])) start--;
  int64_t end = i;
  while (end < n && same(runes_[end])) end++;
  return {start, end};
}

}  // namespace text

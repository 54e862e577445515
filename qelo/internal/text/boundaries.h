// Grapheme cluster boundaries of a text (where a caret may stand and where
// text may be cut), with simple word navigation over the same text.
//
//   text::Boundaries b;
//   b.Reset(runes);                      // runes stay the caller's, unchanged until the next Reset
//   int64_t next = b.NextGrapheme(caret);
//   auto [start, end] = b.WordAt(i);     // a word, or a run of spaces and punctuation
//
// All offsets are code point indices into the text given to Reset.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "qelo/internal/text/unicode.h"

namespace text {

class Boundaries {
 public:
  // Attaches a text (not copied) and recomputes its boundaries.
  void Reset(std::u32string_view runes);

  // The boundaries, ascending, from 0 to the text's length; empty before the first Reset.
  std::vector<int64_t> GraphemeOffsets() const { return graphemes_; }
  // The first boundary after i, else the text's length.
  int64_t NextGrapheme(int64_t i) const;
  // The last boundary before i, else 0.
  int64_t PrevGrapheme(int64_t i) const;

  // From i (0 or more): the end of the word at or after i.
  int64_t NextWord(int64_t i) const;
  // From i (at most the length): the start of the word before or around i.
  int64_t PrevWord(int64_t i) const;
  // The run of code points of i's kind (word or not) around i; never crosses a line feed.
  std::pair<int64_t, int64_t> WordAt(int64_t i) const;

 private:
  segmenter seg_;
  std::u32string_view runes_;
  std::vector<int64_t> graphemes_;
};

// A letter, a decimal digit or the low line: what words are made of.
bool isWordRune(char32_t r);

}  // namespace text

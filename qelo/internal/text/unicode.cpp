/*
 * Classifies characters and cuts text into grapheme clusters and line segments through ICU. A
 * segmentation first has load convert the code points to UTF-16, then points the iterator of the
 * wanted kind at that buffer, and walk maps each boundary back to a code point offset. The
 * iterator reads the buffer in place, so it must not change during a walk. Because buffers and
 * iterators are reused, one segmenter cannot serve two threads at once. Without an iterator both
 * segmentations still answer, only more coarsely.
 */
#include "qelo/internal/text/unicode.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uscript.h>
#include <unicode/utext.h>

#include "base/unicode.h"
#include "qelo/internal/text/engine.h"

namespace text {

Script scriptOf(char32_t r) {
  // Checked before the cast, as a large value would turn negative in the signed UChar32.
  if (r > base::MaxRune) return Script::Other;
  UErrorCode status = U_ZERO_ERROR;
  UScriptCode s = uscript_getScript(static_cast<UChar32>(r), &status);
  if (U_FAILURE(status)) return Script::Other;
  switch (s) {
    case USCRIPT_HEBREW: return Script::Hebrew;
    case USCRIPT_ARABIC: return Script::Arabic;
    case USCRIPT_SYRIAC: return Script::Syriac;
    case USCRIPT_THAANA: return Script::Thaana;
    case USCRIPT_NKO: return Script::NKo;
    case USCRIPT_SAMARITAN: return Script::Samaritan;
    case USCRIPT_MANDAIC: return Script::Mandaic;
    case USCRIPT_ADLAM: return Script::Adlam;
    case USCRIPT_HAN: return Script::Han;
    case USCRIPT_HIRAGANA: return Script::Hiragana;
    case USCRIPT_KATAKANA: return Script::Katakana;
    case USCRIPT_HANGUL: return Script::Hangul;
    default: return Script::Other;
  }
}

bool isWhiteSpace(char32_t r) { return base::IsSpace(r); }
bool isLetter(char32_t r) { return base::IsLetter(r); }
bool isDecimal(char32_t r) { return base::IsDigit(r); }

// ICU iterators are costly to make, so each segmenter makes its own once, on
// first use, and points them at each new text.
struct segmenter::iterators {
  enum kind { graphemes, lines };
  std::unique_ptr<icu::BreakIterator> made[2];
  // Set before the attempt, so a kind that could not be made is not tried again on every text.
  bool tried[2] = {false, false};
  UText text = UTEXT_INITIALIZER;

  iterators() = default;
  iterators(const iterators&) = delete;
  iterators& operator=(const iterators&) = delete;
  ~iterators() { utext_close(&text); }

  // The iterator of a kind pointed at the UTF-16 text; none without ICU data.
  icu::BreakIterator* over(kind k, const std::u16string& u16) {
    if (!tried[k]) {
      tried[k] = true;
      UErrorCode status = U_ZERO_ERROR;
      made[k].reset(k == graphemes ? icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status)
                                   : icu::BreakIterator::createLineInstance(icu::Locale::getRoot(), status));
      if (U_FAILURE(status)) made[k].reset();
    }
    if (!made[k]) return nullptr;
    UErrorCode status = U_ZERO_ERROR;
    utext_openUChars(&text, u16.data(), static_cast<int64_t>(u16.size()), &status);
    if (U_FAILURE(status)) return nullptr;
    made[k]->setText(&text, status);
    return U_FAILURE(status) ? nullptr : made[k].get();
  }
};

segmenter::segmenter() = default;
segmenter::~segmenter() = default;
// Copies nothing: the source's iterators refer to its own UTF-16 buffer, so the new object builds
// its own on first use.
segmenter::segmenter(const segmenter&) {}
segmenter& segmenter::operator=(const segmenter& other) {
  if (this != &other) {
    u16_.clear();
    index_.clear();
    ends_.clear();
    it_.reset();
  }
  return *this;
}

// Both buffers are rebuilt together, since walk looks up unit offsets of one in the other. For
// U+1F600 followed by "a", the three units give index_ {0, 0, 1, 2}, the last entry being the end.
void segmenter::load(std::u32string_view runes) {
  u16_.clear();
  index_.clear();
  appendUTF16(u16_, index_, runes);
  if (!it_) it_ = std::make_unique<iterators>();
}

namespace {

// Appends the code point index of every boundary the iterator reports, but
// the text's start or its end (a UTF-16 offset never splits a pair in these
// rules).
void walk(icu::BreakIterator& bi, const std::vector<int64_t>& index, bool starts, std::vector<int64_t>& out) {
  int64_t units = static_cast<int64_t>(index.size()) - 1;
  for (int32_t at = bi.first(); at != icu::BreakIterator::DONE; at = bi.next()) {
    if (at < 0 || at > units) continue;
    // Starts keep 0 and drop the end, ends do the opposite. For "ab cd" the line boundaries 0, 3,
    // 5 become the ends 3, 5.
    if (starts ? at == units : at == 0) continue;
    out.push_back(index[static_cast<size_t>(at)]);
  }
}

}  // namespace

void segmenter::graphemeStarts(std::u32string_view runes, std::vector<int64_t>& out) {
  // Results are appended to out, which is never cleared here; empty text adds nothing.
  if (runes.empty()) return;
  load(runes);
  icu::BreakIterator* bi = it_->over(iterators::graphemes, u16_);
  if (!bi) {
    // Without ICU data every code point stands alone.
    for (size_t i = 0; i < runes.size(); i++) out.push_back(static_cast<int64_t>(i));
    return;
  }
  walk(*bi, index_, true, out);
}

const std::vector<int64_t>& segmenter::lineBreakEnds(std::u32string_view runes) {
  ends_.clear();
  if (runes.empty()) return ends_;
  load(runes);
  icu::BreakIterator* bi = it_->over(iterators::lines, u16_);
  if (!bi) {
    // The whole text becomes one segment, so the last end still equals the text's length.
    ends_.push_back(static_cast<int64_t>(runes.size()));
    return ends_;
  }
  walk(*bi, index_, false, ends_);
  return ends_;
}

}  // namespace text

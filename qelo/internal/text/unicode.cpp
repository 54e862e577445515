#include "qelo/internal/text/unicode.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uscript.h>
#include <unicode/utext.h>

#include "base/unicode.h"
#include "qelo/internal/text/engine.h"

namespace text {

Script scriptOf(char32_t r) {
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
  std::unique_ptr<icu::BreakIterator> chars;
  std::unique_ptr<icu::BreakIterator> lines;
  bool charsTried = false;
  bool linesTried = false;
  UText text = UTEXT_INITIALIZER;

  iterators() = default;
  iterators(const iterators&) = delete;
  iterators& operator=(const iterators&) = delete;
  ~iterators() { utext_close(&text); }
};

segmenter::segmenter() = default;
segmenter::~segmenter() = default;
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

void segmenter::load(std::u32string_view runes) {
  u16_.clear();
  index_.clear();
  appendUTF16(u16_, index_, runes);
  if (!it_) it_ = std::make_unique<iterators>();
}

namespace {

// Walks the iterator over the text and appends the code point index of every
// boundary it reports (a UTF-16 offset never splits a pair in these rules).
void walk(icu::BreakIterator& bi, UText* text, const std::vector<int64_t>& index, bool starts,
          std::vector<int64_t>& out) {
  UErrorCode status = U_ZERO_ERROR;
  bi.setText(text, status);
  if (U_FAILURE(status)) return;
  int64_t units = static_cast<int64_t>(index.size()) - 1;
  for (int32_t at = bi.first(); at != icu::BreakIterator::DONE; at = bi.next()) {
    if (at < 0 || at > units) continue;
    if (starts ? at == units : at == 0) continue;
    out.push_back(index[static_cast<size_t>(at)]);
  }
}

}  // namespace

void segmenter::graphemeStarts(std::u32string_view runes, std::vector<int64_t>& out) {
  if (runes.empty()) return;
  load(runes);
  if (!it_->charsTried) {
    it_->charsTried = true;
    UErrorCode status = U_ZERO_ERROR;
    it_->chars.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) it_->chars.reset();
  }
  UErrorCode status = U_ZERO_ERROR;
  utext_openUChars(&it_->text, u16_.data(), static_cast<int64_t>(u16_.size()), &status);
  if (!it_->chars || U_FAILURE(status)) {
    // Without ICU data every code point stands alone.
    for (size_t i = 0; i < runes.size(); i++) out.push_back(static_cast<int64_t>(i));
    return;
  }
  walk(*it_->chars, &it_->text, index_, true, out);
}

const std::vector<int64_t>& segmenter::lineBreakEnds(std::u32string_view runes) {
  ends_.clear();
  if (runes.empty()) return ends_;
  load(runes);
  if (!it_->linesTried) {
    it_->linesTried = true;
    UErrorCode status = U_ZERO_ERROR;
    it_->lines.reset(icu::BreakIterator::createLineInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) it_->lines.reset();
  }
  UErrorCode status = U_ZERO_ERROR;
  utext_openUChars(&it_->text, u16_.data(), static_cast<int64_t>(u16_.size()), &status);
  if (!it_->lines || U_FAILURE(status)) {
    ends_.push_back(static_cast<int64_t>(runes.size()));
    return ends_;
  }
  walk(*it_->lines, &it_->text, index_, false, ends_);
  return ends_;
}

}  // namespace text

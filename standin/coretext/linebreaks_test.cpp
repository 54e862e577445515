/*
 * Checks that a typesetter finds the same line breaks in mostly Chinese text, where ICU runs only
 * over the stretches between ideographs, as one ICU pass over the whole text. Each sample becomes
 * a string, an attributed string and a typesetter, whose flags are compared unit by unit with
 * those of whole(). The samples need ideograph pairs for at least half their units, or the
 * typesetter hands ICU the whole text too and the comparison proves little.
 */
#include <gtest/gtest.h>
#include <unicode/ubrk.h>

#include <string>
#include <vector>

#include "standin/control/coretext.h"

extern "C" {
// Declared by hand with C linkage, so the linker cannot catch a signature that differs from the
// definition.
const void* CFStringCreateWithCharacters(const void*, const uint16_t* chars, long count);
const void* CFAttributedStringCreate(const void*, const void* string, const void* attrs);
const void* CTTypesetterCreateWithAttributedString(const void* string);
void CFRelease(const void*);
}

namespace {

// ICU's line-break opportunities over the whole text, in the typesetter's
// terms: 1 where a line may start, 2 where it must.
std::vector<uint8_t> whole(const std::u16string& text) {
  std::vector<uint8_t> flags(text.size() + 1, 0);
  // The end is a break even for empty text; a final line feed raises it to 2 below.
  flags[text.size()] = 1;
  UErrorCode err = U_ZERO_ERROR;
  UBreakIterator* it = ubrk_open(UBRK_LINE, "", reinterpret_cast<const UChar*>(text.data()),
                                 static_cast<int32_t>(text.size()), &err);
  EXPECT_TRUE(U_SUCCESS(err));
  // Starting after 0 leaves flags[0] at 0, as the typesetter does: "a\nb" gives 0, 0, 2, 1.
  for (int32_t b = ubrk_following(it, 0); b != UBRK_DONE; b = ubrk_next(it)) {
    int32_t status = ubrk_getRuleStatus(it);
    flags[b] = status >= UBRK_LINE_HARD && status < UBRK_LINE_HARD_LIMIT ? 2 : 1;
  }
  ubrk_close(it);
  return flags;
}

TEST(CoreTextLineBreaks, ChineseTextBreaksWhereTheRulesOverTheWholeTextSay) {
  // Each text mostly ideographs (so that the typesetter takes them as they
  // stand), around what the rules join to a neighbour or carry forward.
  const std::u16string many = u"中文中文中文中文中文中文中文中文中文中文中文中文";
  const std::vector<std::u16string> middles = {
      u"，中。",
      u"（ 中文）中",
      u" ( 中 ) ",
      u"\u0301中\u200D中",
      u"“中”「中」",
      u"12.5%中$3中",
      u"\n中\r\n中\u2028中",
      u"😀中🇨🇳🇨🇳🇨🇳中",
      u"——中…中‐中",
      u"。。。。中々中ー中",
      u" \u00A0中\u2060中",
      u"abc-def中http://x.y/z中",
      u"\u3000中\u3001中\u30FB中",
      u"a中b中c中d",
  };
  std::vector<std::u16string> texts;
  for (const std::u16string& m : middles) texts.push_back(many + m + many);
  // Other text at either end.
  texts.push_back(u"abc " + many);
  texts.push_back(u"（" + many + u"）");
  texts.push_back(many + u"\n");
  texts.push_back(many + u" abc");
  for (const std::u16string& text : texts) {
    const void* s = CFStringCreateWithCharacters(nullptr, reinterpret_cast<const uint16_t*>(text.data()),
                                                 static_cast<long>(text.size()));
    const void* a = CFAttributedStringCreate(nullptr, s, nullptr);
    const void* t = CTTypesetterCreateWithAttributedString(a);
    ASSERT_NE(t, nullptr);
    std::vector<uint8_t> got = standin::coretext::LineBreakFlags(reinterpret_cast<uintptr_t>(t));
    std::vector<uint8_t> want = whole(text);
    // Stops here on a mismatch, since the loop indexes both vectors by want's size.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); i++) EXPECT_EQ(got[i], want[i]) << "unit " << i << " of text " << &text - &texts[0];
    CFRelease(t);
    CFRelease(a);
    CFRelease(s);
  }
}

}  // namespace

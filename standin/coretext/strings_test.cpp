/*
 * Runs one table of samples through both conversions, so each must match its bytes and come back
 * unchanged, unpaired surrogates included.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "standin/coretext/coretext.h"

namespace standin {
namespace {

TEST(CoreTextStrings, UTF16BecomesBytesAndBackWithUnpairedSurrogatesKept) {
  struct sample {
    std::u16string units;
    std::string bytes;
  };
  // "\x80" "b" is split because a hex escape would swallow the b as a digit. The lone 0xD83D takes
  // the three-byte pattern: ED A0 BD.
  const std::vector<sample> samples = {
      {u"", ""},
      {u"abc", "abc"},
      {u"\u00E9\u07FF", "\xC3\xA9\xDF\xBF"},
      {u"\u4E2D\u6587", "\xE4\xB8\xAD\xE6\x96\x87"},
      {u"a\U0001F600b", "a\xF0\x9F\x98\x80" "b"},
      // Unpaired halves keep three bytes each, as CoreFoundation keeps them.
      {std::u16string{u'x', char16_t(0xD83D)}, "x\xED\xA0\xBD"},
      {std::u16string{char16_t(0xDE00), u'y'}, "\xED\xB8\x80y"},
      {std::u16string{char16_t(0xD83D), u'z', char16_t(0xD83D), char16_t(0xDE00)},
       "\xED\xA0\xBDz\xF0\x9F\x98\x80"},
  };
  for (const sample& s : samples) {
    EXPECT_EQ(utf16ToBytes(s.units), s.bytes) << s.bytes;
    EXPECT_EQ(bytesToUTF16(s.bytes), s.units) << s.bytes;
  }
}

}  // namespace
}  // namespace standin

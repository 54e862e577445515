/*
 * Checks rune decoding and encoding, UTF-16 offsets, category predicates and case mappings against
 * tables of literal bytes and code points. A typical test walks a vector of cases, names the
 * current input with SCOPED_TRACE so that a failure says which row broke, and uses EXPECT so that
 * the remaining rows still run. Two tests instead sweep the whole code point range and use ASSERT,
 * which ends them at the first mismatch. The tests share nothing but hexRune and the constant
 * kEmojiText, so they can run in any order.
 */
#include "base/unicode.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace base {
namespace {

// Turns a rune into text such as "U+00E9", so that a failed comparison shows code points. The
// width of four is a minimum: 0x1F600 gives "U+1F600". The longest result, for 0xFFFFFFFF, is ten
// characters plus the terminator, which fits the buffer.
std::string hexRune(char32_t r) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(r));
  return buf;
}

// The rows sit on both sides of each limit: E0 A0 80 is the first accepted three-byte form, while
// E0 80 AF is refused as overlong. A refused sequence reports width 1 whatever its length, so a
// caller resumes at its second byte. The width is also what tells a real U+FFFD (3) from an
// invalid byte (1) and from empty text (0).
TEST(UnicodeDecodeTest, EachInvalidByteIsOneReplacementCharacter) {
  struct Case {
    std::string in;
    char32_t rune;
    int width;
  };
  const std::vector<Case> cases = {
      {"", RuneError, 0},
      {"a", 'a', 1},
      {"\x7f", 0x7F, 1},
      {"\xc3\xa9x", 0xE9, 2},
      {"\xe2\x82\xac", 0x20AC, 3},
      {"\xf0\x9f\x98\x80", 0x1F600, 4},
      {"\xef\xbf\xbd", RuneError, 3},  // a real U+FFFD is three bytes wide
      {"\x80", RuneError, 1},          // lone continuation byte
      {"\xc0\x80", RuneError, 1},      // overlong NUL
      {"\xc1\xbf", RuneError, 1},      // overlong
      {"\xe0\x80\xaf", RuneError, 1},  // overlong '/'
      {"\xe0\xa0\x80", 0x800, 3},      // smallest three-byte form
      {"\xed\x9f\xbf", 0xD7FF, 3},
      {"\xed\xa0\x80", RuneError, 1},  // surrogate U+D800
      {"\xed\xbf\xbf", RuneError, 1},  // surrogate U+DFFF
      {"\xf0\x8f\xbf\xbf", RuneError, 1},  // overlong U+FFFF
      {"\xf4\x8f\xbf\xbf", 0x10FFFF, 4},
      {"\xf4\x90\x80\x80", RuneError, 1},  // past U+10FFFF
      {"\xf5\x80\x80\x80", RuneError, 1},
      {"\xff", RuneError, 1},
      {"\xe2\x82", RuneError, 1},      // cut short
      {"\xe2\x28\xa1", RuneError, 1},  // bad continuation
      {"\xf0\x9f\x98", RuneError, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    DecodedRune d = DecodeRune(c.in);
    EXPECT_EQ(hexRune(d.rune), hexRune(c.rune));
    EXPECT_EQ(d.width, c.width);
  }
}

// Decoding from the end must find a sequence whose last byte is the last byte of the text. In F0
// 9F 98 80 80 the first four bytes are a valid character, but the final 80 lies outside it, so the
// answer is one invalid byte and not U+1F600.
TEST(UnicodeDecodeTest, LastRuneMustEndExactlyAtTheEnd) {
  struct Case {
    std::string in;
    char32_t rune;
    int width;
  };
  const std::vector<Case> cases = {
      {"", RuneError, 0},
      {"ab", 'b', 1},
      {"a\xc3\xa9", 0xE9, 2},
      {"\xe2\x82\xac", 0x20AC, 3},
      {"x\xf0\x9f\x98\x80", 0x1F600, 4},
      {"\xe2\x82", RuneError, 1},          // lead byte without its last byte
      {"a\x80", RuneError, 1},
      {"\xc3", RuneError, 1},
      {"\x80\x80\x80\x80\x80", RuneError, 1},
      {"\xf0\x9f\x98\x80\x80", RuneError, 1},  // one continuation byte too many
      {"\xed\xa0\x80", RuneError, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    DecodedRune d = DecodeLastRune(c.in);
    EXPECT_EQ(hexRune(d.rune), hexRune(c.rune));
    EXPECT_EQ(d.width, c.width);
  }
}

// Sweeps all code points and skips those ValidRune refuses, so the surrogates do not reach the
// encoder. U+FFFD is part of the sweep and has to come back with width 3, which separates it from
// a decoding error.
TEST(UnicodeDecodeTest, EveryValidRuneRoundTrips) {
  for (char32_t r = 0; r <= MaxRune; r++) {
    if (!ValidRune(r)) continue;
    const std::string s = EncodeRune(r);
    ASSERT_EQ(static_cast<int>(s.size()), RuneLen(r)) << hexRune(r);
    DecodedRune d = DecodeRune(s);
    ASSERT_EQ(d.rune, r) << hexRune(r);
    ASSERT_EQ(d.width, RuneLen(r)) << hexRune(r);
    // The "ab" in front gives the backward search something to run into: it has to stop at the
    // first byte of the encoded rune and not take the letters with it.
    ASSERT_EQ(DecodeLastRune("ab" + s).rune, r) << hexRune(r);
  }
}

// The valid rows are the first and last code points of each encoded length, such as 0x7FF with two
// bytes and 0x800 with three. For an invalid rune the two functions differ on purpose: RuneLen
// gives -1, yet EncodeRune writes the three bytes of U+FFFD, so RuneLen cannot be used to size
// that output.
TEST(UnicodeEncodeTest, InvalidRunesBecomeReplacementCharacter) {
  struct Case {
    char32_t rune;
    int len;
    std::string utf8;
  };
  const std::vector<Case> cases = {
      {0, 1, std::string(1, '\0')},
      {0x7F, 1, "\x7f"},
      {0x80, 2, "\xc2\x80"},
      {0x7FF, 2, "\xdf\xbf"},
      {0x800, 3, "\xe0\xa0\x80"},
      {0xFFFF, 3, "\xef\xbf\xbf"},
      {0x10000, 4, "\xf0\x90\x80\x80"},
      {0x10FFFF, 4, "\xf4\x8f\xbf\xbf"},
      {0xD800, -1, "\xef\xbf\xbd"},
      {0xDFFF, -1, "\xef\xbf\xbd"},
      {0x110000, -1, "\xef\xbf\xbd"},
      {0xFFFFFFFF, -1, "\xef\xbf\xbd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(hexRune(c.rune));
    EXPECT_EQ(RuneLen(c.rune), c.len);
    EXPECT_EQ(EncodeRune(c.rune), c.utf8);
    // Starting from a non-empty string shows that AppendRune adds to the text already there.
    std::string out = "x";
    AppendRune(out, c.rune);
    EXPECT_EQ(out, "x" + c.utf8);
  }
}

// RuneCount and ToRunes must agree on the number of characters, while ToValidUTF8 works on runs.
// For "a\xff\xfe\xfdz" that means five characters, but a single "?" in the repaired text.
TEST(UnicodeTextTest, CountValidateAndRepair) {
  struct Case {
    std::string in;
    size_t runes;
    bool valid;
    std::string repaired;  // ToValidUTF8 with "?"
  };
  const std::vector<Case> cases = {
      {"", 0, true, ""},
      {"abc", 3, true, "abc"},
      {"h\xc3\xa9llo \xe4\xb8\x96", 7, true, "h\xc3\xa9llo \xe4\xb8\x96"},
      {"\xf0\x9f\x98\x80", 1, true, "\xf0\x9f\x98\x80"},
      {"a\xffz", 3, false, "a?z"},
      {"a\xff\xfe\xfdz", 5, false, "a?z"},   // one replacement per run
      {"\xe2\x82", 2, false, "?"},           // a cut sequence is two invalid bytes
      {"\xed\xa0\x80x", 4, false, "?x"},
      {"\xff\xc3\xa9\xff", 3, false, "?\xc3\xa9?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(RuneCount(c.in), c.runes);
    EXPECT_EQ(ValidUTF8(c.in), c.valid);
    EXPECT_EQ(ToValidUTF8(c.in, "?"), c.repaired);
    EXPECT_EQ(ToRunes(c.in).size(), c.runes);
  }
  EXPECT_EQ(ToValidUTF8("a\xff"), "a\xef\xbf\xbd");
  EXPECT_EQ(ToRunes("a\xff\xc3\xa9"), (std::u32string{'a', RuneError, 0xE9}));
  // A surrogate is not a valid rune even in a UTF-32 string, so 0xD800 is written as the three
  // bytes of U+FFFD.
  EXPECT_EQ(FromRunes(std::u32string{'a', 0xD800, 0x1F600}), "a\xef\xbf\xbd\xf0\x9f\x98\x80");
}

// "a", U+1F600, "b": bytes 0 | 1..4 | 5, UTF-16 units 0 | 1,2 | 3.
const std::string kEmojiText = "a\xf0\x9f\x98\x80" "b";

// The length has to match the size of the real conversion, invalid input included. U+FFFF and
// U+10000 mark the step from one unit to two. The literal for kEmojiText is split before "b"
// because the compiler would otherwise read the letter as another digit of the \x80 escape.
TEST(UnicodeUTF16Test, Length) {
  struct Case {
    std::string in;
    size_t units;
  };
  const std::vector<Case> cases = {
      {"", 0},
      {"abc", 3},
      {"\xc3\xa9\xe4\xb8\x96", 2},
      {kEmojiText, 4},
      {"\xff\xfe", 2},        // each invalid byte is one unit
      {"\xe2\x82", 2},
      {"\xef\xbf\xbf", 1},    // U+FFFF is still one unit
      {"\xf0\x90\x80\x80", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(UTF16Len(c.in), c.units);
    EXPECT_EQ(ToUTF16(c.in).size(), c.units);
  }
}

// Positions outside the text are clamped, so -3 gives 0 and 10 gives the size, 6. Unit 2 falls
// between the halves of the emoji and goes back to byte 1, which keeps the result on a character
// boundary.
TEST(UnicodeUTF16Test, UnitsToBytesRoundsDownInsideASurrogatePair) {
  struct Case {
    std::string in;
    int64_t units;
    size_t bytes;
  };
  const std::vector<Case> cases = {
      {kEmojiText, -3, 0},
      {kEmojiText, 0, 0},
      {kEmojiText, 1, 1},
      {kEmojiText, 2, 1},  // between the halves of the pair
      {kEmojiText, 3, 5},
      {kEmojiText, 4, 6},
      {kEmojiText, 10, 6},
      {"\xc3\xa9x", 1, 2},
      {"\xff\xffx", 2, 2},
      {"", 5, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in) + " units " + std::to_string(c.units));
    EXPECT_EQ(UTF16ToByteOffset(c.in, c.units), c.bytes);
  }
}

// The reverse direction rounds the same way: byte 3 lies within the emoji's bytes 1 to 4 and maps
// to unit 1, where the emoji starts. In the last row a three-byte character and an invalid byte
// make two units.
TEST(UnicodeUTF16Test, BytesToUnitsRoundsDownInsideACharacter) {
  struct Case {
    std::string in;
    int64_t offset;
    size_t units;
  };
  const std::vector<Case> cases = {
      {kEmojiText, -1, 0},
      {kEmojiText, 0, 0},
      {kEmojiText, 1, 1},
      {kEmojiText, 3, 1},  // inside the emoji's bytes
      {kEmojiText, 5, 3},
      {kEmojiText, 6, 4},
      {kEmojiText, 99, 4},
      {"\xe4\xb8\x96\xff", 4, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in) + " offset " + std::to_string(c.offset));
    EXPECT_EQ(ByteToUTF16Offset(c.in, c.offset), c.units);
  }
}

TEST(UnicodeUTF16Test, Conversion) {
  // The pair is worked out from 0x1F600 - 0x10000 = 0xF600: the upper ten bits, 0x3D, give 0xD83D,
  // and the lower ten, 0x200, give 0xDE00.
  EXPECT_EQ(ToUTF16(kEmojiText), (std::u16string{u'a', 0xD83D, 0xDE00, u'b'}));
  EXPECT_EQ(ToUTF16("\xffz"), (std::u16string{0xFFFD, u'z'}));
  // A surrogate written as three UTF-8 bytes counts as three invalid bytes, hence three units and
  // not one.
  EXPECT_EQ(ToUTF16("\xed\xa0\x80"), (std::u16string{0xFFFD, 0xFFFD, 0xFFFD}));

  struct Case {
    std::u16string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {u"", ""},
      {u"h\u00e9", "h\xc3\xa9"},
      {std::u16string{0xD83D, 0xDE00}, "\xf0\x9f\x98\x80"},
      {std::u16string{0xD83D}, "\xef\xbf\xbd"},                      // high surrogate at the end
      {std::u16string{0xD83D, u'x'}, "\xef\xbf\xbdx"},               // high without its low
      {std::u16string{0xDE00, 0xD83D}, "\xef\xbf\xbd\xef\xbf\xbd"},  // pair in the wrong order
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.out));
    EXPECT_EQ(FromUTF16(c.in), c.out);
  }
  const std::string sample = "Orvanta \xe6\x89\x93\xe5\x8d\xb0 \xf0\x9f\x96\xa8";
  // The round trip is exact because the sample is valid UTF-8. With an invalid byte it would
  // return U+FFFD in its place.
  EXPECT_EQ(FromUTF16(ToUTF16(sample)), sample);
}

TEST(UnicodePropertiesTest, Categories) {
  // Each property has its own bit, so a row can state a character's full set by joining them with
  // "|".
  enum : unsigned {
    Space = 1, Letter = 2, Digit = 4, Number = 8, Upper = 16, Lower = 32, Title = 64,
    Mark = 128, Punct = 256, Symbol = 512, Control = 1024, Graphic = 2048,
  };
  struct Case {
    char32_t r;
    unsigned props;
  };
  const std::vector<Case> cases = {
      {' ', Space | Graphic},
      {'\t', Space | Control},
      {'\v', Space | Control},
      {0x85, Space | Control},      // NEXT LINE
      {0xA0, Space | Graphic},      // NO-BREAK SPACE
      {0x1680, Space | Graphic},
      {0x2000, Space | Graphic},
      {0x2028, Space},              // LINE SEPARATOR (Zl)
      {0x202F, Space | Graphic},
      {0x3000, Space | Graphic},    // IDEOGRAPHIC SPACE
      {0x200B, 0},                  // ZERO WIDTH SPACE is a format character
      {0xFEFF, 0},
      {0x180E, 0},                  // no longer white space
      {'A', Letter | Upper | Graphic},
      {'z', Letter | Lower | Graphic},
      {0x1C5, Letter | Title | Graphic},  // Dž
      {0x4E16, Letter | Graphic},
      {0x10400, Letter | Upper | Graphic},
      {'7', Digit | Number | Graphic},
      {0x663, Digit | Number | Graphic},  // ARABIC-INDIC DIGIT THREE
      {0x2167, Number | Graphic},         // ROMAN NUMERAL EIGHT
      {0xBD, Number | Graphic},           // ½
      {0x301, Mark | Graphic},
      {'!', Punct | Graphic},
      {0x300C, Punct | Graphic},
      {'$', Symbol | Graphic},
      {0x1F600, Symbol | Graphic},
      {0, Control},
      {0x7F, Control},
      {0x9F, Control},
      {0xAD, 0},                          // SOFT HYPHEN (Cf)
      {0xE000, 0},
      {0xD800, 0},
      {0x110000, 0},
  };
  // Each predicate is compared with its bit in both directions, so a row also fails when a
  // character has a property that it does not list. A row of 0 therefore demands that all twelve
  // predicates return false.
  for (const auto& c : cases) {
    SCOPED_TRACE(hexRune(c.r));
    EXPECT_EQ(IsSpace(c.r), (c.props & Space) != 0);
    EXPECT_EQ(IsLetter(c.r), (c.props & Letter) != 0);
    EXPECT_EQ(IsDigit(c.r), (c.props & Digit) != 0);
    EXPECT_EQ(IsNumber(c.r), (c.props & Number) != 0);
    EXPECT_EQ(IsUpper(c.r), (c.props & Upper) != 0);
    EXPECT_EQ(IsLower(c.r), (c.props & Lower) != 0);
    EXPECT_EQ(IsTitle(c.r), (c.props & Title) != 0);
    EXPECT_EQ(IsMark(c.r), (c.props & Mark) != 0);
    EXPECT_EQ(IsPunct(c.r), (c.props & Punct) != 0);
    EXPECT_EQ(IsSymbol(c.r), (c.props & Symbol) != 0);
    EXPECT_EQ(IsControl(c.r), (c.props & Control) != 0);
    EXPECT_EQ(IsGraphic(c.r), (c.props & Graphic) != 0);
  }
}

// The three mappings are tested apart because they need not be inverse or equal: U+1C4 has U+1C5
// as title case but itself as upper case, and U+17F goes up to 'S' although 'S' goes down to 's'.
TEST(UnicodeCaseTest, SimpleMappings) {
  struct Case {
    char32_t r, lower, upper, title;
  };
  const std::vector<Case> cases = {
      {'A', 'a', 'A', 'A'},
      {'q', 'q', 'Q', 'Q'},
      {'1', '1', '1', '1'},
      {0xC9, 0xE9, 0xC9, 0xC9},
      {0x130, 'i', 0x130, 0x130},      // İ: simple lower case is plain i
      {0x131, 0x131, 'I', 'I'},        // ı
      {0xDF, 0xDF, 0xDF, 0xDF},        // ß has no single upper case
      {0x1C4, 0x1C6, 0x1C4, 0x1C5},    // DŽ
      {0x1C6, 0x1C6, 0x1C4, 0x1C5},
      {0x212A, 'k', 0x212A, 0x212A},   // KELVIN SIGN
      {0x17F, 0x17F, 'S', 'S'},        // ſ
      {0x3C2, 0x3C2, 0x3A3, 0x3A3},    // final sigma
      {0x10400, 0x10428, 0x10400, 0x10400},
      {0x110000, 0x110000, 0x110000, 0x110000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(hexRune(c.r));
    EXPECT_EQ(hexRune(ToLower(c.r)), hexRune(c.lower));
    EXPECT_EQ(hexRune(ToUpper(c.r)), hexRune(c.upper));
    EXPECT_EQ(hexRune(ToTitle(c.r)), hexRune(c.title));
  }
}

// Rows in a group form one closed cycle. From 'K' the calls give 'k', then U+212A, then 'K' again:
// the step goes to the next higher partner, and from the highest back to the lowest.
TEST(UnicodeCaseTest, SimpleFoldWalksTheOrbitUpwardsAndWraps) {
  struct Case {
    char32_t r, next;
  };
  const std::vector<Case> cases = {
      {'A', 'a'}, {'a', 'A'},
      {'K', 'k'}, {'k', 0x212A}, {0x212A, 'K'},
      {'S', 's'}, {'s', 0x17F}, {0x17F, 'S'},
      {0xB5, 0x39C}, {0x39C, 0x3BC}, {0x3BC, 0xB5},   // micro sign, Greek mu
      {0x3A3, 0x3C2}, {0x3C2, 0x3C3}, {0x3C3, 0x3A3}, // sigma and final sigma
      {0xDF, 0x1E9E}, {0x1E9E, 0xDF},                 // ß and capital sharp s
      {0x13A0, 0xAB70}, {0xAB70, 0x13A0},             // Cherokee folds to upper case
      {0x130, 0x130}, {0x131, 0x131},                 // dotted and dotless i stand alone
      {'1', '1'}, {0x4E16, 0x4E16},
      {0x110000, 0x110000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(hexRune(c.r));
    EXPECT_EQ(hexRune(SimpleFold(c.r)), hexRune(c.next));
  }
}

// EqualFold walks these orbits; one that never comes back would hang it.
TEST(UnicodeCaseTest, EveryOrbitIsAShortCycle) {
  // Follows SimpleFold from each value until it returns to the start. The count starts at 1 for
  // the call above the loop, so at most eight calls are made, and a cycle that misses its start
  // fails the assertion instead of looping forever. A character without partners returns at once.
  for (char32_t r = 0; r <= MaxRune; r++) {
    char32_t x = SimpleFold(r);
    int steps = 1;
    while (x != r && steps < 8) {
      x = SimpleFold(x);
      steps++;
    }
    ASSERT_EQ(x, r) << hexRune(r);
  }
}

}  // namespace
}  // namespace base

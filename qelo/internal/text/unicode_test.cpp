#include "qelo/internal/text/unicode.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/unicode.h"
#include "qelo/internal/text/boundaries.h"
#include "qelo/internal/text/text_internal.h"

namespace text {
namespace {

// One line of a Unicode break test file: the code points and, for every
// position 0..n, whether the file allows a break there (÷) or not (×).
struct breakCase {
  int lineNumber = 0;
  std::u32string runes;
  std::vector<uint8_t> breaks;
};

std::vector<breakCase> readBreakTest(const std::string& path) {
  std::ifstream in(path);
  std::vector<breakCase> cases;
  std::string line;
  for (int number = 1; std::getline(in, line); number++) {
    line = line.substr(0, line.find('#'));
    std::istringstream words(line);
    breakCase c{number, {}, {}};
    for (std::string w; words >> w;) {
      if (w == "\xC3\xB7") {
        c.breaks.push_back(1);
      } else if (w == "\xC3\x97") {
        c.breaks.push_back(0);
      } else {
        c.runes.push_back(static_cast<char32_t>(std::stoul(w, nullptr, 16)));
      }
    }
    if (!c.runes.empty() && c.breaks.size() == c.runes.size() + 1) cases.push_back(std::move(c));
  }
  return cases;
}

std::string hex(const std::u32string& runes) {
  std::ostringstream out;
  for (char32_t r : runes) out << std::hex << std::uppercase << static_cast<uint32_t>(r) << " ";
  return out.str();
}

const char* const graphemeFile = "/usr/share/unicode/auxiliary/GraphemeBreakTest.txt";
const char* const lineFile = "/usr/share/unicode/auxiliary/LineBreakTest.txt";

TEST(TextUnicodeConformance, EveryGraphemeBreakTestLine) {
  std::vector<breakCase> cases = readBreakTest(graphemeFile);
  ASSERT_GT(cases.size(), 600u) << "install Debian's unicode-data";
  Boundaries b;
  for (const breakCase& c : cases) {
    b.Reset(c.runes);
    std::vector<int64_t> want;
    for (size_t i = 0; i < c.breaks.size(); i++) {
      if (c.breaks[i]) want.push_back(static_cast<int64_t>(i));
    }
    EXPECT_EQ(b.GraphemeOffsets(), want) << "line " << c.lineNumber << ": " << hex(c.runes);
  }
}

// Where ICU's line rules knowingly differ from UAX #14: ICU reads numbers more
// widely than rule LB25 does, so a hyphen-minus or comma that opens the text,
// and a full stop before digits, stay with what follows them. For these
// inputs the test expects ICU's answer (a break flag per position 0..n); an
// ICU that stops tailoring them shows up here.
const std::map<std::u32string, std::string>& icuLineBreakTailoring() {
  static const auto* table = [] {
    struct Row {
      const char* text;
      const char* icu;
    } rows[] = {
        {"-#", "001"},
        {"-\u0308#", "0001"},
        {"-\u00A7", "001"},
        {"-\U00050005", "001"},
        {"-\u0308\U00050005", "0001"},
        {"-\u0308\u00A7", "0001"},
        {"-\u0E01", "001"},
        {"-\u0308\u0E01", "0001"},
        {",0", "001"},
        {",\u03080", "0001"},
        {"equals .35 cents", "00000001000100001"},
        {"a.2 ", "00001"},
        {"a.2 \u0915", "000011"},
        {"a.2 \u672C", "000011"},
        {"a.2\u3000\u672C", "000011"},
        {"a.2\u3000\u307E", "000011"},
        {"a.2\u30003", "000011"},
        {"a.2\u3000\u300C", "000011"},
        {"A.1 \uBABB", "000011"},
        {"\uBD24\uC5B4. A.2 \uBCFC", "0100100011"},
        {"\uBD10\uC694. A.3 \uBABB", "0100100011"},
        {"\uC694. A.4 \uBABB", "000100011"},
    };
    auto* m = new std::map<std::u32string, std::string>;
    for (const Row& r : rows) (*m)[base::ToRunes(r.text)] = r.icu;
    return m;
  }();
  return *table;
}

TEST(TextUnicodeConformance, EveryLineBreakTestLine) {
  std::vector<breakCase> cases = readBreakTest(lineFile);
  ASSERT_GT(cases.size(), 7000u) << "install Debian's unicode-data";
  const auto& tailored = icuLineBreakTailoring();
  segmenter seg;
  std::vector<uint8_t> flags;
  size_t tailoredSeen = 0;
  for (const breakCase& c : cases) {
    lineBreaks(seg, flags, c.runes);
    std::string got;
    for (uint8_t f : flags) got += static_cast<char>('0' + f);
    std::string want;
    if (auto t = tailored.find(c.runes); t != tailored.end()) {
      want = t->second;
      tailoredSeen++;
    } else {
      for (uint8_t f : c.breaks) want += static_cast<char>('0' + f);
    }
    EXPECT_EQ(got, want) << "line " << c.lineNumber << ": " << hex(c.runes);
  }
  EXPECT_EQ(tailoredSeen, tailored.size()) << "every row of the tailoring table is a line of the file";
}

}  // namespace
}  // namespace text

namespace text {
namespace {

TEST(TextUnicode, ScriptsAndDirection) {
  EXPECT_EQ(scriptOf(U'\u05D0'), Script::Hebrew);
  EXPECT_EQ(scriptOf(U'\u0627'), Script::Arabic);
  EXPECT_EQ(scriptOf(U'\U0001E900'), Script::Adlam);
  EXPECT_EQ(scriptOf(U'\u4E2D'), Script::Han);
  EXPECT_EQ(scriptOf(U'a'), Script::Other);
  EXPECT_EQ(scriptOf(0x110000), Script::Other);
  struct Case {
    std::string text;
    bool rtl;
  } cases[] = {
      {"12 \u05E9\u05DC\u05D5\u05DD", true},  // digits and the space are passed over
      {"ab \u05E9\u05DC\u05D5\u05DD", false},
      {"123 !?", false},
      {"", false},
      {"\u0308\u0710", true},  // Syriac after a mark
  };
  for (const Case& c : cases) EXPECT_EQ(isRTL(base::ToRunes(c.text)), c.rtl) << c.text;
}

TEST(TextUnicode, LineBreakFlagsReuseStorage) {
  segmenter seg;
  std::vector<uint8_t> flags(40, 7);
  lineBreaks(seg, flags, U"ab cd");
  EXPECT_EQ(flags, (std::vector<uint8_t>{0, 0, 0, 1, 0, 1}));
  lineBreaks(seg, flags, U"");
  EXPECT_EQ(flags, std::vector<uint8_t>{0});
  lineBreaks(seg, flags, U"a\nb");
  EXPECT_EQ(flags, (std::vector<uint8_t>{0, 0, 1, 1})) << "a mandatory break is a break";
}

}  // namespace
}  // namespace text

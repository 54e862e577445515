#include "base/strings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/unicode.h"

namespace base {
namespace {

using Strings = std::vector<std::string>;

TEST(StringsTrimTest, TrimSpaceUsesUnicodeWhiteSpace) {
  struct Case {
    std::string in, want;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"   ", ""},
      {"  a b  ", "a b"},
      {"\t\n\v\f\r x \r\n", "x"},
      {"\xc2\x85x\xc2\xa0", "x"},                         // U+0085, U+00A0
      {"\xe3\x80\x80\xe6\x97\xa5\xe3\x80\x80", "\xe6\x97\xa5"},  // U+3000 around 日
      {"\xe2\x80\xa8" "a\xe2\x80\xa9", "a"},              // line and paragraph separators
      {"\xe2\x80\x8bx", "\xe2\x80\x8bx"},                 // ZERO WIDTH SPACE stays
      {"\xef\xbb\xbfx ", "\xef\xbb\xbfx"},                // so does a byte order mark
      {" \xff ", "\xff"},                                 // invalid bytes are not space
      {"\xffx \xff", "\xffx \xff"},
      {" \xc2", "\xc2"},                                  // cut sequence at the end
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(TrimSpace(c.in), c.want);
  }
}

TEST(StringsTrimTest, CutsetsPrefixesAndPredicates) {
  struct Case {
    std::string got, want;
  };
  const std::vector<Case> cases = {
      {Trim("xxhixx", "x"), "hi"},
      {Trim(" hi ", ""), " hi "},
      {Trim("xyx", "xy"), ""},
      {TrimLeft("abcba", "ab"), "cba"},
      {TrimRight("abcba", "ab"), "abc"},
      {Trim("\xc2\xa1\xc2\xa1Hola!!", "!\xc2\xa1"), "Hola"},  // ¡¡Hola!!
      {Trim("\xc3\xa9t\xc3\xa9", "\xc3\xa8"), "\xc3\xa9t\xc3\xa9"},  // è is not é
      {Trim("\xff" "a\xfe", "\xff"), "a"},                      // invalid bytes match each other
      {Trim("\xef\xbf\xbd" "a\xff", "\xff"), "a"},             // and U+FFFD
      {TrimRight("a\xc3\xa9", "\xa9"), "a\xc3\xa9"},            // a byte of é is not a character
      {TrimPrefix("Bearer abc", "Bearer "), "abc"},
      {TrimPrefix("bearer abc", "Bearer "), "bearer abc"},
      {TrimPrefix("aaa", "a"), "aa"},
      {TrimSuffix("report.pdf", ".pdf"), "report"},
      {TrimSuffix("server//", "/"), "server/"},
      {TrimSuffix("x", "xx"), "x"},
      {TrimFunc("12ab34", IsDigit), "ab"},
      {TrimLeftFunc("12ab34", IsDigit), "ab34"},
      {TrimRightFunc("12ab34", IsDigit), "12ab"},
      {TrimFunc("\xd9\xa3x\xd9\xa3", IsDigit), "x"},            // Arabic-Indic digits
  };
  for (size_t i = 0; i < cases.size(); i++) {
    SCOPED_TRACE("row " + std::to_string(i));
    EXPECT_EQ(cases[i].got, cases[i].want);
  }
}

TEST(StringsSplitTest, Fields) {
  struct Case {
    std::string in;
    Strings want;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {" \t\n ", {}},
      {"  a  b\tc\n", {"a", "b", "c"}},
      {"printer  HP_LaserJet is idle.", {"printer", "HP_LaserJet", "is", "idle."}},
      {"a\xc2\xa0" "b\xe3\x80\x80" "c\xc2\x85", {"a", "b", "c"}},
      {"a\xff" "b c", {"a\xff" "b", "c"}},
      {"\xe2\x80\x8b", {"\xe2\x80\x8b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(Fields(c.in), c.want);
  }
  EXPECT_EQ(FieldsFunc("a,b;;c", [](char32_t r) { return r == ',' || r == ';'; }),
            (Strings{"a", "b", "c"}));
}

TEST(StringsSplitTest, SplitFamily) {
  struct Case {
    std::string in, sep;
    int n;
    Strings split, after;
  };
  const std::vector<Case> cases = {
      {"a,b,c", ",", -1, {"a", "b", "c"}, {"a,", "b,", "c"}},
      {"a,b,", ",", -1, {"a", "b", ""}, {"a,", "b,", ""}},
      {",", ",", -1, {"", ""}, {",", ""}},
      {"", ",", -1, {""}, {""}},
      {"abc", "x", -1, {"abc"}, {"abc"}},
      {"a--b--", "--", -1, {"a", "b", ""}, {"a--", "b--", ""}},
      {"a,b,c", ",", 2, {"a", "b,c"}, {"a,", "b,c"}},
      {"a,b,c", ",", 1, {"a,b,c"}, {"a,b,c"}},
      {"a,b,c", ",", 0, {}, {}},
      {"a,b,c", ",", 10, {"a", "b", "c"}, {"a,", "b,", "c"}},
      {"abc", "", -1, {"a", "b", "c"}, {"a", "b", "c"}},
      {"a\xc3\xa9\xff", "", -1, {"a", "\xc3\xa9", "\xff"}, {"a", "\xc3\xa9", "\xff"}},
      {"abc", "", 2, {"a", "bc"}, {"a", "bc"}},
      {"", "", -1, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in) + " sep " + testing::PrintToString(c.sep) +
                 " n " + std::to_string(c.n));
    EXPECT_EQ(SplitN(c.in, c.sep, c.n), c.split);
    EXPECT_EQ(SplitAfterN(c.in, c.sep, c.n), c.after);
    if (c.n < 0) {
      EXPECT_EQ(Split(c.in, c.sep), c.split);
      EXPECT_EQ(SplitAfter(c.in, c.sep), c.after);
      EXPECT_EQ(Join(c.split, c.sep), c.in);
    }
  }
  EXPECT_EQ(Join({}, ","), "");
  EXPECT_EQ(Join({"a"}, ", "), "a");
}

TEST(StringsSplitTest, Cut) {
  struct Case {
    std::string in, sep, before, after;
    bool found;
  };
  const std::vector<Case> cases = {
      {"key=value", "=", "key", "value", true},
      {"a=b=c", "=", "a", "b=c", true},
      {"=x", "=", "", "x", true},
      {"x=", "=", "x", "", true},
      {"key", "=", "key", "", false},
      {"", "=", "", "", false},
      {"host:631", "", "", "host:631", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in + " " + c.sep);
    auto [before, after, found] = Cut(c.in, c.sep);
    EXPECT_EQ(before, c.before);
    EXPECT_EQ(after, c.after);
    EXPECT_EQ(found, c.found);
  }
  EXPECT_EQ(CutPrefix("Bearer t", "Bearer ").rest, "t");
  EXPECT_TRUE(CutPrefix("Bearer t", "Bearer ").found);
  EXPECT_FALSE(CutPrefix("Basic t", "Bearer ").found);
  EXPECT_EQ(CutPrefix("Basic t", "Bearer ").rest, "Basic t");
  EXPECT_EQ(CutSuffix("a.json", ".json").rest, "a");
  EXPECT_FALSE(CutSuffix("a.js", ".json").found);
}

TEST(StringsSearchTest, IndexFamily) {
  struct Case {
    ptrdiff_t got, want;
  };
  const std::vector<Case> cases = {
      {Index("chicken", "ken"), 4},
      {Index("chicken", "dmr"), -1},
      {Index("x", ""), 0},
      {Index("", "a"), -1},
      {LastIndex("go gopher", "go"), 3},
      {LastIndex("go gopher", "rodent"), -1},
      {LastIndex("abc", ""), 3},
      {IndexByte("golang", 'l'), 2},
      {IndexByte("golang", 'x'), -1},
      {LastIndexByte("golang", 'g'), 5},
      {IndexRune("chicken", 'k'), 4},
      {IndexRune("ni\xc3\xb1o", 0xF1), 2},
      {IndexRune("a\xff" "b", RuneError), 1},            // an invalid byte counts as U+FFFD
      {IndexRune("a\xef\xbf\xbd", RuneError), 1},
      {IndexRune("abc", RuneError), -1},
      {IndexRune("\xed\xa0\x80", 0xD800), -1},           // surrogates are never found
      {IndexAny("golang", "y"), -1},
      {IndexAny("golang", "ny"), 4},
      {IndexAny("ni\xc3\xb1o", "\xc3\xb3\xc3\xb1"), 2},  // ó or ñ
      {IndexAny("x", ""), -1},
      {IndexAny("", "x"), -1},
      {IndexAny("ab\xff", "\xef\xbf\xbd"), 2},
  };
  for (size_t i = 0; i < cases.size(); i++) {
    SCOPED_TRACE("row " + std::to_string(i));
    EXPECT_EQ(cases[i].got, cases[i].want);
  }
  EXPECT_TRUE(HasPrefix("/v1/agents/jobs/1", "/v1/agents/jobs/"));
  EXPECT_FALSE(HasPrefix("/v1", "/v1/agents"));
  EXPECT_TRUE(HasSuffix("a.pdf", ".pdf"));
  EXPECT_FALSE(HasSuffix("pdf", "a.pdf"));
  EXPECT_TRUE(HasPrefix("x", ""));
  EXPECT_TRUE(Contains("request id is x-1", "request id"));
  EXPECT_TRUE(Contains("", ""));
  EXPECT_TRUE(ContainsAny("failure", "xyz\xc3\xa9u"));
  EXPECT_FALSE(ContainsAny("failure", ""));
  EXPECT_TRUE(ContainsRune("\xe6\x89\x93\xe5\x8d\xb0", 0x5370));
}

TEST(StringsReplaceTest, CountReplaceRepeat) {
  EXPECT_EQ(Count("cheese", "e"), 3u);
  EXPECT_EQ(Count("aaaa", "aa"), 2u);   // occurrences do not overlap
  EXPECT_EQ(Count("five", ""), 5u);
  EXPECT_EQ(Count("\xf0\x9f\x98\x80\xff", ""), 3u);

  struct Case {
    std::string in, old, replacement;
    int n;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"oink oink oink", "k", "ky", 2, "oinky oinky oink"},
      {"oink oink oink", "oink", "moo", -1, "moo moo moo"},
      {"aaaa", "aa", "b", -1, "bb"},
      {"abc", "", "-", -1, "-a-b-c-"},
      {"a\xc3\xa9", "", "-", -1, "-a-\xc3\xa9-"},
      {"abc", "", "-", 2, "-a-bc"},
      {"abc", "x", "y", -1, "abc"},
      {"abc", "b", "", -1, "ac"},
      {"abc", "b", "x", 0, "abc"},
      {"", "", "x", -1, "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in + " / " + c.old + " / " + std::to_string(c.n));
    EXPECT_EQ(Replace(c.in, c.old, c.replacement, c.n), c.want);
    if (c.n < 0) {
      EXPECT_EQ(ReplaceAll(c.in, c.old, c.replacement), c.want);
    }
  }
  EXPECT_EQ(Repeat("ab", 3), "ababab");
  EXPECT_EQ(Repeat("ab", 0), "");
}

TEST(StringsCaseTest, ToLowerToUpper) {
  struct Case {
    std::string in, lower, upper;
  };
  const std::vector<Case> cases = {
      {"", "", ""},
      {"Hello, World 1", "hello, world 1", "HELLO, WORLD 1"},
      {"\xc3\x80\xc3\xa9\xc3\x8e", "\xc3\xa0\xc3\xa9\xc3\xae", "\xc3\x80\xc3\x89\xc3\x8e"},  // ÀéÎ
      {"\xc4\xb0stanbul", "istanbul", "\xc4\xb0STANBUL"},            // İ lowers to plain i
      {"\xc4\xb1", "\xc4\xb1", "I"},                                  // ı
      {"stra\xc3\x9f" "e", "stra\xc3\x9f" "e", "STRA\xc3\x9f" "E"},  // ß stays one character
      {"\xc7\x85", "\xc7\x86", "\xc7\x84"},                           // Dž
      {"\xe2\x84\xaa", "k", "\xe2\x84\xaa"},                          // KELVIN SIGN
      {"\xce\xa3\xcf\x82", "\xcf\x83\xcf\x82", "\xce\xa3\xce\xa3"},   // Σς
      {"\xf0\x90\x90\x80", "\xf0\x90\x90\xa8", "\xf0\x90\x90\x80"},   // Deseret
      {"a\xff" "B", "a\xef\xbf\xbd" "b", "A\xef\xbf\xbd" "B"},        // invalid byte written as U+FFFD
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(ToLower(c.in), c.lower);
    EXPECT_EQ(ToUpper(c.in), c.upper);
  }
}

TEST(StringsCaseTest, EqualFoldUsesSimpleFolding) {
  struct Case {
    std::string a, b;
    bool want;
  };
  const std::vector<Case> cases = {
      {"", "", true},
      {"Go", "GO", true},
      {"Orvanta Save to File", "orvanta save TO file", true},
      {"a", "", false},
      {"abc", "abcd", false},
      {"a", "b", false},
      {"@", "`", false},                                    // 0x40 and 0x60 differ by 0x20 but are not letters
      {"\xc3\xa9", "\xc3\x89", true},                       // é É
      {"k", "\xe2\x84\xaa", true},                          // KELVIN SIGN
      {"K", "\xe2\x84\xaa", true},
      {"s", "\xc5\xbf", true},                              // long s
      {"\xc5\xbf", "S", true},
      {"\xcf\x82", "\xce\xa3", true},                       // ς Σ
      {"\xc2\xb5", "\xce\x9c", true},                       // micro sign, capital mu
      {"\xc3\x9f", "\xe1\xba\x9e", true},                   // ß ẞ
      {"stra\xc3\x9f" "e", "STRASSE", false},               // no full folding
      {"\xc4\xb0", "i", false},                             // Turkish dotted capital I
      {"\xc4\xb1", "I", false},                             // Turkish dotless small i
      {"\xc4\xb0", "\xc5\xbf", false},                      // must not loop
      {"\xe1\x8e\xa0", "\xea\xad\xb0", true},               // Cherokee
      {"\xff", "\xfe", true},                               // both read as U+FFFD
      {"\xff", "\xef\xbf\xbd", true},
      {"a\xff", "a", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.a) + " vs " + testing::PrintToString(c.b));
    EXPECT_EQ(EqualFold(c.a, c.b), c.want);
    EXPECT_EQ(EqualFold(c.b, c.a), c.want);
  }
}

}  // namespace
}  // namespace base

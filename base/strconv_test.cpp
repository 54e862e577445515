/*
 * Checks the number and quoting functions against tables of inputs and exact expected texts. Most
 * rows sit at an edge: integer limits, misplaced underscores, half-finished exponents, invalid
 * UTF-8, signed zero. Errors are checked in two ways, by full message and by finding ErrSyntax or
 * ErrRange in the chain, so changing either the wording or the wrapping breaks a test. Round trips
 * tie Quote and Unquote together.
 */
#include "base/strconv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace base {
namespace {

// The row starting with \x00 is built with an explicit length, because a plain literal would end
// at the NUL.
TEST(Quote, EscapesLikeTheStandardForm) {
  struct Row {
    std::string in, want;
  } rows[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x1f\x7f", 3), R"("\x00\x1f\x7f")"},
      {"héllo 世界 😀", R"("héllo 世界 😀")"},
      {"\xff", R"("\xff")"},                       // invalid byte
      {"a\xc3", R"("a\xc3")"},                     // truncated sequence
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},       // encoded surrogate
      {"\u00a0", R"("\u00a0")"},                   // no-break space is not printable
      {"\u200b", R"("\u200b")"},                   // format character
      {"\U000e0001", R"("\U000e0001")"},           // tag character above the BMP
      {"\ufffd", "\"\ufffd\""},                    // a real replacement character prints
  };
  for (const Row& r : rows) EXPECT_EQ(Quote(r.in), r.want) << r.in;
  // U+00E9 fits the four-digit form, while U+1F600 needs the eight-digit one.
  EXPECT_EQ(QuoteToASCII("é😀"), R"("\u00e9\U0001f600")");
  EXPECT_EQ(QuoteRune(U'\''), R"('\'')");
  EXPECT_EQ(QuoteRune(U'é'), "'é'");
}

TEST(Unquote, ReversesQuote) {
  // The third string holds a raw 0xff byte, which comes back only because Quote writes it as \xff
  // and Unquote turns that into one byte.
  for (std::string s : {std::string(""), std::string("a\"b\\\n\x01"), std::string("héllo\xff\t😀")}) {
    auto back = Unquote(Quote(s));
    ASSERT_TRUE(back.ok()) << Quote(s);
    EXPECT_EQ(*back, s);
  }
  EXPECT_EQ(*Unquote("`raw\\n`"), "raw\\n");
  EXPECT_EQ(*Unquote("'x'"), "x");
  for (const char* bad : {"\"abc", "abc", "\"\\q\"", "'ab'", "\"\\u12\"", "\"a\nb\""}) {
    EXPECT_FALSE(Unquote(bad).ok()) << bad;
  }
}

TEST(ParseInt, AcceptsAndRefuses) {
  // The 8-bit rows fail through different steps of ParseInt: 128 and -129 both fit in eight
  // unsigned bits, so the signed cutoff must catch them.
  struct Row {
    std::string in;
    int base, bits;
    int64_t want;
    const char* err;  // nullptr when valid
  } rows[] = {
      {"42", 10, 64, 42, nullptr},
      {"-42", 10, 64, -42, nullptr},
      {"+7", 10, 64, 7, nullptr},
      {"0x1f", 0, 64, 31, nullptr},
      {"0o17", 0, 64, 15, nullptr},
      {"017", 0, 64, 15, nullptr},
      {"0b101", 0, 64, 5, nullptr},
      {"1_000", 0, 64, 1000, nullptr},
      {"zz", 36, 64, 1295, nullptr},
      {"-9223372036854775808", 10, 64, INT64_MIN, nullptr},
      {"9223372036854775808", 10, 64, 0, R"(strconv.ParseInt: parsing "9223372036854775808": value out of range)"},
      {"128", 10, 8, 0, R"(strconv.ParseInt: parsing "128": value out of range)"},
      {"-129", 10, 8, 0, R"(strconv.ParseInt: parsing "-129": value out of range)"},
      {"", 10, 64, 0, R"(strconv.ParseInt: parsing "": invalid syntax)"},
      {"1_000", 10, 64, 0, R"(strconv.ParseInt: parsing "1_000": invalid syntax)"},
      {"_1", 0, 64, 0, R"(strconv.ParseInt: parsing "_1": invalid syntax)"},
      {"1.5", 10, 64, 0, R"(strconv.ParseInt: parsing "1.5": invalid syntax)"},
      {" 1", 10, 64, 0, R"(strconv.ParseInt: parsing " 1": invalid syntax)"},
      {"-", 10, 64, 0, R"(strconv.ParseInt: parsing "-": invalid syntax)"},
  };
  for (const Row& r : rows) {
    auto got = ParseInt(r.in, r.base, r.bits);
    if (r.err == nullptr) {
      // ASSERT leaves the test on failure, so the value is never read from a failed result.
      ASSERT_TRUE(got.ok()) << r.in << ": " << got.error().Text();
      EXPECT_EQ(*got, r.want) << r.in;
    } else {
      ASSERT_FALSE(got.ok()) << r.in;
      EXPECT_EQ(got.error().Text(), r.err);
    }
  }
  EXPECT_TRUE(Is(ParseInt("x").error(), ErrSyntax));
  EXPECT_TRUE(Is(ParseInt("99999999999999999999").error(), ErrRange));
  EXPECT_EQ(*ParseUint("18446744073709551615"), UINT64_MAX);
  EXPECT_FALSE(ParseUint("-1").ok());
  // The message must name Atoi, although ParseInt does the work.
  EXPECT_EQ(Atoi("12x").error().Text(), R"(strconv.Atoi: parsing "12x": invalid syntax)");
}

TEST(ParseFloat, AcceptsAndRefuses) {
  struct Row {
    std::string in;
    double want;
    bool ok;
  } rows[] = {
      {"1.5", 1.5, true},      {"-0.25", -0.25, true}, {"1e3", 1000, true},
      {".5", 0.5, true},       {"5.", 5, true},        {"0x1p-2", 0.25, true},
      {"1_000.5", 1000.5, true}, {"+Inf", INFINITY, true}, {"-infinity", -INFINITY, true},
      {"", 0, false},          {"1e", 0, false},       {"0x1.8", 0, false},
      {"1.2.3", 0, false},     {" 1", 0, false},       {"abc", 0, false},
      {"1e+", 0, false},       {"--1", 0, false},
  };
  for (const Row& r : rows) {
    auto got = ParseFloat(r.in);
    EXPECT_EQ(got.ok(), r.ok) << r.in;
    if (r.ok && got.ok()) {
      EXPECT_EQ(*got, r.want) << r.in;
    }
  }
  // NaN is not equal to itself, so it cannot be a table row compared with EXPECT_EQ.
  EXPECT_TRUE(std::isnan(*ParseFloat("NaN")));
  auto big = ParseFloat("1e400");
  ASSERT_FALSE(big.ok());
  EXPECT_TRUE(Is(big.error(), ErrRange));
  EXPECT_EQ(*ParseFloat("1e-400"), 0.0);  // underflow is not an error
  // The expected value is 0.1f widened to double, which differs from the double 0.1. A parse that
  // ignored bitSize would fail here.
  EXPECT_EQ(*ParseFloat("0.1", 32), static_cast<double>(0.1f));
}

TEST(FormatInt, AnyBaseUpTo36) {
  EXPECT_EQ(FormatInt(255, 16), "ff");
  EXPECT_EQ(FormatInt(-255, 2), "-11111111");
  EXPECT_EQ(FormatInt(35, 36), "z");
  EXPECT_EQ(FormatInt(INT64_MIN, 10), "-9223372036854775808");
  // The largest value in the largest base takes 13 digits.
  EXPECT_EQ(FormatUint(UINT64_MAX, 36), "3w5e11264sgsf");
  EXPECT_EQ(Itoa(0), "0");
  // A bad base panics instead of returning an error, unlike the parsers.
  EXPECT_THROW(FormatInt(1, 37), PanicError);
}

TEST(FormatFloat, ShortestAndFixedForms) {
  // 2.5 and 1234.5 are exact in binary, so rounding them is a true tie that goes to the even
  // digit: 2 and 1.234e+03. Comparing texts also tells -0 from 0, which a numeric comparison would
  // not.
  struct Row {
    double v;
    char fmt;
    int prec;
    const char* want;
  } rows[] = {
      {0, 'g', -1, "0"},
      {-0.0, 'g', -1, "-0"},
      {0.1, 'g', -1, "0.1"},
      {100, 'g', -1, "100"},
      {123456, 'g', -1, "123456"},
      {1234567, 'g', -1, "1.234567e+06"},
      {1e-4, 'g', -1, "0.0001"},
      {1e-5, 'g', -1, "1e-05"},
      {1e100, 'g', -1, "1e+100"},
      {0.1 + 0.2, 'g', -1, "0.30000000000000004"},
      {1.5, 'e', -1, "1.5e+00"},
      {0, 'e', -1, "0e+00"},
      {1e21, 'f', -1, "1000000000000000000000"},
      {0.000001, 'f', -1, "0.000001"},
      {3.14159, 'f', 2, "3.14"},
      {2.5, 'f', 0, "2"},
      {1234.5, 'e', 3, "1.234e+03"},
      {1234.5, 'E', 3, "1.234E+03"},
      {100, 'g', 3, "100"},
      {1234, 'g', 3, "1.23e+03"},
      {INFINITY, 'g', -1, "+Inf"},
      {-INFINITY, 'f', 2, "-Inf"},
      {NAN, 'g', -1, "NaN"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(FormatFloat(r.v, r.fmt, r.prec), r.want) << r.v << " " << r.fmt << r.prec;
  }
  // Without the 32, a float 0.1 widened to double would print as 0.10000000149011612.
  EXPECT_EQ(FormatFloat(0.1, 'g', -1, 32), "0.1");
  // 16777217 is 2^24 + 1, which float cannot hold, so it becomes 16777216. Its decimal exponent,
  // 7, then selects the exponent form.
  EXPECT_EQ(FormatFloat(static_cast<float>(16777217), 'g', -1, 32), "1.6777216e+07");
}

}  // namespace
}  // namespace base

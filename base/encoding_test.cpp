/*
 * Checks the byte-to-text encoders, their decoders and the XML escaper against tables of input and
 * expected output. Decoded results pass through one helper that flattens them to a string, so a
 * table row can hold either the decoded bytes or the exact error text. Known vectors pin the
 * encoded form, and round trips over all 256 byte values show that decoding undoes encoding. The
 * tests share no state.
 */
#include "base/encoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace base {
namespace {

// The "ok: " prefix tells decoded bytes from an error text and keeps an empty success visible. The
// value is read only when the result is ok, because dereferencing an error result panics.
std::string errorText(const Result<std::string>& r) { return r.ok() ? "ok: " + *r : r.error().Text(); }

TEST(EncodingBase64Test, RFC4648Vectors) {
  struct Case {
    std::string raw, std;
  };
  const std::vector<Case> cases = {
      {"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    // Without an '=', find gives npos and substr keeps the whole text: "Zg==" becomes "Zg", while
    // "Zm9v" stays as it is.
    std::string unpadded = c.std.substr(0, c.std.find('='));
    EXPECT_EQ(Base64Encode(c.raw), c.std);
    EXPECT_EQ(Base64Encode(c.raw, Base64Variant::RawStd), unpadded);
    EXPECT_EQ(errorText(Base64Decode(c.std)), "ok: " + c.raw);
    EXPECT_EQ(errorText(Base64Decode(unpadded, Base64Variant::RawStd)), "ok: " + c.raw);
  }
}

TEST(EncodingBase64Test, AlphabetsDiffer) {
  // These 24 bits split into the 6-bit values 62, 63, 62, 63, the two places where the alphabets
  // differ.
  const std::string bytes = "\xfb\xff\xbf";
  EXPECT_EQ(Base64Encode(bytes), "+/+/");
  EXPECT_EQ(Base64Encode(bytes, Base64Variant::URL), "-_-_");
  EXPECT_EQ(Base64Encode("\xfb\xff", Base64Variant::URL), "-_8=");
  EXPECT_EQ(Base64Encode("\xfb\xff", Base64Variant::RawURL), "-_8");
  EXPECT_EQ(errorText(Base64Decode("-_-_", Base64Variant::URL)), "ok: " + bytes);
  EXPECT_EQ(errorText(Base64Decode("-_8", Base64Variant::RawURL)), "ok: \xfb\xff");
  EXPECT_EQ(errorText(Base64Decode("-_-_")), "illegal base64 data at input byte 0");
  EXPECT_EQ(errorText(Base64Decode("+/+/", Base64Variant::URL)), "illegal base64 data at input byte 0");

  std::string all;
  // Zero, '\r' and '\n' appear here as data and must survive, although line breaks in encoded text
  // are skipped. 256 is 85 * 3 + 1, so the last group holds a single byte.
  for (int i = 0; i < 256; i++) all.push_back(static_cast<char>(i));
  for (auto v : {Base64Variant::Std, Base64Variant::RawStd, Base64Variant::URL, Base64Variant::RawURL}) {
    EXPECT_EQ(errorText(Base64Decode(Base64Encode(all, v), v)), "ok: " + all);
  }
}

TEST(EncodingBase64Test, DecodeErrorsNameTheByte) {
  struct Case {
    std::string in;
    Base64Variant variant;
    std::string want;  // "ok: " and the bytes, or the error text
  };
  const auto Std = Base64Variant::Std;
  const auto Raw = Base64Variant::RawStd;
  // Input that stops inside a group without padding is reported at that group's first character,
  // so "Zm9vYg" gives 4. Padding that breaks off is reported at the end of the input, and a
  // misplaced '=' at itself, so "Zg=a" gives 2, not 3.
  const std::vector<Case> cases = {
      {"Zm9v\r\nYmFy\n", Std, "ok: foobar"},                  // line breaks are skipped anywhere
      {"Zm\n9v", Std, "ok: foo"},
      {"Zm9vYg=\r\n=", Std, "ok: foob"},
      {"\n", Std, "ok: "},
      {"YR==", Std, "ok: a"},                                 // left-over bits are ignored
      {"Zg", Std, "illegal base64 data at input byte 0"},     // padding missing
      {"Zm9vYg", Std, "illegal base64 data at input byte 4"},
      {"Zg=", Std, "illegal base64 data at input byte 3"},    // half the padding
      {"Z===", Std, "illegal base64 data at input byte 1"},   // padding after one character
      {"====", Std, "illegal base64 data at input byte 0"},
      {"Zg=a", Std, "illegal base64 data at input byte 2"},
      {"Zg==x", Std, "illegal base64 data at input byte 4"},  // data after padding
      {"Zm8=Zm8=", Std, "illegal base64 data at input byte 4"},
      {"Zm9v!", Std, "illegal base64 data at input byte 4"},
      {" Zg==", Std, "illegal base64 data at input byte 0"},  // other white space is not skipped
      {"Zg== ", Std, "illegal base64 data at input byte 4"},
      {"Zm9", Raw, "ok: fo"},
      {"Z", Raw, "illegal base64 data at input byte 0"},
      {"Zg==", Raw, "illegal base64 data at input byte 2"},   // no padding in the raw form
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(errorText(Base64Decode(c.in, c.variant)), c.want);
  }
}

TEST(EncodingBase32Test, RFC4648Vectors) {
  struct Case {
    std::string raw, encoded;
  };
  // A full group is 5 bytes in 8 characters. The rows cover each remainder: 1, 2, 3 or 4 left-over
  // bytes take 2, 4, 5 or 7 characters, and '=' fills the rest.
  const std::vector<Case> cases = {
      {"", ""},
      {"f", "MY======"},
      {"fo", "MZXQ===="},
      {"foo", "MZXW6==="},
      {"foob", "MZXW6YQ="},
      {"fooba", "MZXW6YTB"},
      {"foobar", "MZXW6YTBOI======"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(Base32Encode(c.raw), c.encoded);
    EXPECT_EQ(errorText(Base32Decode(c.encoded)), "ok: " + c.raw);
  }
  std::string all;
  for (int i = 0; i < 256; i++) all.push_back(static_cast<char>(255 - i));
  EXPECT_EQ(errorText(Base32Decode(Base32Encode(all))), "ok: " + all);
}

TEST(EncodingBase32Test, DecodeErrors) {
  struct Case {
    std::string in, want;
  };
  // Three characters carry 15 bits, but one byte needs only 2 characters and two bytes need 4, so
  // no encoder output ends that way. Such a group is reported at its first '='.
  const std::vector<Case> cases = {
      {"MZXW\r\n6===", "ok: foo"},
      {"MZXW6", "illegal base32 data at input byte 0"},          // unpadded last group
      {"MY=====", "illegal base32 data at input byte 7"},        // padding too short
      {"MY==A===", "illegal base32 data at input byte 4"},
      {"M=======", "illegal base32 data at input byte 1"},       // one character carries no byte
      {"MZX=====", "illegal base32 data at input byte 3"},       // neither do three
      {"MY======MY======", "illegal base32 data at input byte 8"},
      {"my======", "illegal base32 data at input byte 0"},       // lower case is not the alphabet
      {"MZXW1===", "illegal base32 data at input byte 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(errorText(Base32Decode(c.in)), c.want);
  }
}

TEST(EncodingHexTest, EncodeAndDecode) {
  EXPECT_EQ(HexEncode("foobar"), "666f6f626172");
  // The length is passed because the first byte is zero, where a plain C string would end.
  EXPECT_EQ(HexEncode(std::string("\x00\xff\x10", 3)), "00ff10");
  EXPECT_EQ(HexEncode(""), "");

  struct Case {
    std::string in, want;
  };
  // Line breaks are not skipped in hex, so "ab\n" is an error, unlike in the Base64 and Base32
  // tables.
  const std::vector<Case> cases = {
      {"", "ok: "},
      {"666f6F", "ok: foo"},
      {"6g", "encoding/hex: invalid byte: U+0067 'g'"},
      {"zz", "encoding/hex: invalid byte: U+007A 'z'"},
      {"abc", "encoding/hex: odd length hex string"},
      {"abz", "encoding/hex: invalid byte: U+007A 'z'"},  // the bad byte comes before the odd length
      {"ab\n", "encoding/hex: invalid byte: U+000A"},     // unprintable: no quoted character
      {"0 ", "encoding/hex: invalid byte: U+0020 ' '"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(errorText(HexDecode(c.in)), c.want);
  }
}

TEST(EncodingXMLTest, EscapeText) {
  struct Case {
    std::string in, want;
  };
  // Literals such as "a\x00" "b" are split because a \x escape takes in every hex digit that
  // follows, and 'b' is one.
  const std::vector<Case> cases = {
      {"", ""},
      {"plain text", "plain text"},
      {"\"'&<>", "&#34;&#39;&amp;&lt;&gt;"},
      {"a\tb\nc\rd", "a&#x9;b&#xA;c&#xD;d"},
      {"/Applications/Orvanta.app", "/Applications/Orvanta.app"},
      {"\xe6\x89\x93\xe5\x8d\xb0 \xf0\x9f\x96\xa8", "\xe6\x89\x93\xe5\x8d\xb0 \xf0\x9f\x96\xa8"},
      {std::string("a\x00" "b", 3), "a\xef\xbf\xbd" "b"},  // control characters XML forbids
      {"\x1b[0m", "\xef\xbf\xbd[0m"},
      {"\x7f", "\x7f"},                                   // DEL is allowed
      {"\xff", "\xef\xbf\xbd"},
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // encoded surrogate: three bad bytes
      {"\xef\xbf\xbe", "\xef\xbf\xbd"},                   // U+FFFE
      {"\xef\xbf\xbf", "\xef\xbf\xbd"},                   // U+FFFF
      {"\xef\xbf\xbd", "\xef\xbf\xbd"},                   // a real U+FFFD stays
      {"\xee\x80\x80", "\xee\x80\x80"},                   // U+E000
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(EscapeXMLText(c.in), c.want);
  }
}

}  // namespace
}  // namespace base

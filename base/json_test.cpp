/*
 * Exercises a JSON library through tables of rows: text goes into C++ values with Unmarshal and
 * DecodeFirst, and values go back to text with Marshal, MarshalIndent and MarshalLine. Plain
 * records take part by tying members to keys with BASE_JSON_FIELDS, while a type with its own text
 * form specialises Codec. Rows for the large record go through one runner that decodes into a
 * prefilled record and compares both the error and the whole result, so a field changed by
 * accident fails the row. Error tables compare exact texts, which makes message wording part of
 * the contract. The last test repeats decoding, copying, comparing and encoding at the depth limit
 * on a small thread stack.
 */
#include "base/json.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <string>

namespace base::json {
namespace {

// Sample's defaulted comparison compares Child and Children with this type's operator, so it has
// to be comparable too.
struct Inner {
  std::string Name;
  int64_t Count = 0;
  friend bool operator==(const Inner&, const Inner&) = default;
};
// Fields are written in the order of this list, not sorted by key: an empty Inner gives
// {"name":"","count":0}.
BASE_JSON_FIELDS(Inner, (Name, "name"), (Count, "count"));

// Type names and keys from this record appear in the expected errors, as in "Sample.big of type
// int64", so renaming the record or a key changes those rows.
struct Sample {
  std::string Text;
  bool Flag = false;
  // The narrow widths give range checks something to refuse: int8_t holds -128 to 127, so 128 must
  // fail here though it would fit Big.
  int8_t Small = 0;
  int64_t Big = 0;
  uint16_t Port = 0;
  uint64_t Huge = 0;
  double Ratio = 0;
  float Single = 0;
  std::vector<std::string> Tags;
  std::map<std::string, int64_t> Counts;
  std::optional<int64_t> Maybe;
  Inner Child;
  std::vector<Inner> Children;
  Value Any;
  // Holds the JSON text of a value as it stood in the input, so whatever is put here must itself
  // be valid JSON before the record can be encoded.
  RawMessage Raw;
  // Read from a plain number of nanoseconds: 1500000000 becomes 1500 milliseconds, and a text such
  // as "2s" is a type error.
  Duration Wait;
  friend bool operator==(const Sample&, const Sample&) = default;
};
BASE_JSON_FIELDS(Sample, (Text, "text"), (Flag, "flag"), (Small, "small"), (Big, "big"), (Port, "port"),
                 (Huge, "huge"), (Ratio, "ratio"), (Single, "single"), (Tags, "tags"), (Counts, "counts"),
                 (Maybe, "maybe"), (Child, "child"), (Children, "children"), (Any, "any"), (Raw, "raw"),
                 (Wait, "wait"));

// Every field set, so that rows can show what stays and what changes.
Sample filled() {
  Sample s;
  s.Text = "keep";
  s.Flag = true;
  s.Big = 7;
  s.Tags = {"t"};
  s.Counts = {{"c", 1}};
  s.Maybe = 5;
  s.Child = {"kid", 1};
  s.Any = Value("any");
  // Valid JSON on purpose of the runner: with broken raw text both Marshal calls there would fail
  // and compare "?" with "?".
  s.Raw = {"1"};
  s.Wait = 2 * Second;
  return s;
}

// One decoding case, described by how the result differs from filled() rather than by a full
// expected record.
struct DecodeRow {
  const char* name;
  std::string input;
  DecodeOptions options;
  std::function<void(Sample&)> change;  // applied to filled() to give the expected record
  std::string err;                      // "" for success
};

// Starts got and want from the same filled record, so a field the input should leave alone is
// checked as strictly as one it sets.
void runDecodeRows(const std::vector<DecodeRow>& rows) {
  for (const DecodeRow& row : rows) {
    SCOPED_TRACE(row.name);
    Sample got = filled();
    Sample want = filled();
    // An empty change means the record must come out exactly as filled() made it; calling an empty
    // std::function would throw.
    if (row.change) row.change(want);
    Error err = Unmarshal(row.input, got, row.options);
    // An Error without a failure has the text "<nil>", so the empty err of a success row is mapped
    // to that.
    EXPECT_EQ(err.Text(), row.err.empty() ? "<nil>" : row.err);
    // The encoded texts make a mismatch readable, but they would also agree if both sides failed
    // to encode. The direct comparison after it does not depend on the encoder.
    EXPECT_EQ(Marshal(got).value_or("?"), Marshal(want).value_or("?"));
    EXPECT_TRUE(got == want);
  }
}

// The two refusals act at different times. An unknown field is noted and decoding goes on, so
// "text" after "nope" is still stored, while a repeated key is refused before the record changes,
// even when it sits inside a value that would be skipped.
TEST(JsonDecode, KeysAndFields) {
  // With exact keys "TEXT" matches no field, so it counts as unknown: ignored by default, refused
  // when unknown fields are disallowed as well.
  DecodeOptions exact{.ExactKeys = true};
  DecodeOptions strict{.DisallowUnknownFields = true};
  runDecodeRows({
      {"exact key", R"({"text":"aa","flag":false})", {}, [](Sample& s) { s.Text = "aa", s.Flag = false; }, ""},
      {"keys match in any letter case", R"({"TEXT":"aa","Big":3})", {}, [](Sample& s) { s.Text = "aa", s.Big = 3; }, ""},
      {"exact mode ignores other letter case", R"({"TEXT":"a","big":3})", exact, [](Sample& s) { s.Big = 3; }, ""},
      {"exact mode refuses with unknown fields off", R"({"TEXT":"a"})",
       {.ExactKeys = true, .DisallowUnknownFields = true}, nullptr, R"(json: unknown field "TEXT")"},
      {"unknown keys are skipped", R"({"nope":[1,{"aa":[2]}],"text":"aa"})", {}, [](Sample& s) { s.Text = "aa"; }, ""},
      {"unknown keys refused, the rest still decoded", R"({"nope":1,"text":"aa"})", strict,
       [](Sample& s) { s.Text = "aa"; }, R"(json: unknown field "nope")"},
      {"repeated key: the last wins", R"({"text":"a","TEXT":"b","text":"cc"})", {}, [](Sample& s) { s.Text = "cc"; }, ""},
      {"repeated key refused before anything changes", R"({"text":"a","text":"b"})",
       {.DisallowDuplicateKeys = true}, nullptr, R"(json: duplicate key "text")"},
      {"repeated key refused inside a skipped value", R"({"x":{"a":1,"a":2}})", {.DisallowDuplicateKeys = true},
       nullptr, R"(json: duplicate key "a")"},
      {"keys differing in case are not repeats", R"({"text":"a","TEXT":"bb"})", {.DisallowDuplicateKeys = true},
       [](Sample& s) { s.Text = "bb"; }, ""},
      {"escaped keys are compared unescaped", R"({"t\u0065xt":"a","\u0074ext":"b"})",
       {.DisallowDuplicateKeys = true}, nullptr, R"(json: duplicate key "text")"},
      {"nested records, vectors replaced, maps merged",
       R"({"child":{"name":"n"},"children":[{"count":2},{"NAME":"m"}],"counts":{"d":4,"c":3}})", {},
       [](Sample& s) {
         // The input gives the child no count, so Count keeps the 1 from filled(); a nested record
         // is updated in place.
         s.Child.Name = "n";
         // Vector elements start from a zero Inner, so {"count":2} has an empty name and
         // {"NAME":"m"} has a count of 0.
         s.Children = {{"", 2}, {"m", 0}};
         // "c" was 1 in filled() and is overwritten by 3, while "d" is a new entry.
         s.Counts = {{"c", 3}, {"d", 4}};
       },
       ""},
      {"all scalar kinds",
       R"({"small":-128,"port":65535,"huge":18446744073709551615,"ratio":-2.5e-3,"single":0.1,"wait":1500000000,"big":-0})",
       {},
       [](Sample& s) {
         // These are the outer limits of their types; one step further, such as 65536 for the
         // port, is refused in NumbersThatDoNotFit.
         s.Small = -128, s.Port = 65535, s.Huge = std::numeric_limits<uint64_t>::max();
         // Big starts as 7, so the 0 shows that "-0" is accepted for an integer and stored. Single
         // is compared exactly, which requires 0.1 to be rounded to the nearest float.
         s.Ratio = -2.5e-3, s.Single = 0.1f, s.Wait = 1500 * Millisecond, s.Big = 0;
       },
       ""},
      {"dynamic value and raw text", R"({"any":{"b":[1,2.5,"x",true,null],"a":{}},"raw": [1, 2] })", {},
       [](Sample& s) {
         s.Any = Value::Object{{"a", Value::Object{}}, {"b", Value::Array{1, 2.5, "x", true, nullptr}}};
         // The space after the colon and the one after the bracket are not part of the value, but
         // the space inside the array is kept.
         s.Raw = {"[1, 2]"};
       },
       ""},
  });
}

// Null and an absent key differ: null empties a vector, map, optional or dynamic value, while an
// absent key leaves them as they were. Plain fields, records and durations ignore null.
TEST(JsonDecode, NullAndOptional) {
  runDecodeRows({
      {"null leaves plain fields and empties the nullable ones",
       R"({"text":null,"flag":null,"big":null,"child":null,"wait":null,"tags":null,"counts":null,"maybe":null,"any":null,"raw":null})",
       {},
       [](Sample& s) {
         s.Tags.clear(), s.Counts.clear(), s.Maybe.reset(), s.Any = Value();
         // Raw text is not emptied by null; it receives the four characters of the word itself.
         s.Raw = {"null"};
       },
       ""},
      {"absent optional stays", R"({})", {}, nullptr, ""},
      {"present optional", R"({"maybe":9})", {}, [](Sample& s) { s.Maybe = 9; }, ""},
      {"null in a vector is the zero element", R"({"tags":["a",null]})", {}, [](Sample& s) { s.Tags = {"a", ""}; }, ""},
  });
}

// A type mismatch does not stop decoding. The field concerned keeps its value, later fields are
// still stored, and the first mismatch is returned at the end. For nested records the message
// joins the innermost record's type name with the path of keys from the top, as in
// "Inner.child.count"; vector positions do not appear in the path.
TEST(JsonDecode, WrongTypesAreReportedAfterTheRest) {
  runDecodeRows({
      {"string for an integer", R"({"big":"12","text":"after"})", {}, [](Sample& s) { s.Text = "after"; },
       "json: cannot unmarshal string into Go struct field Sample.big of type int64"},
      {"number for a string", R"({"text":12})", {}, nullptr,
       "json: cannot unmarshal number into Go struct field Sample.text of type string"},
      {"string for a bool", R"({"flag":"true"})", {}, nullptr,
       "json: cannot unmarshal string into Go struct field Sample.flag of type bool"},
      {"object for a vector", R"({"tags":{}})", {}, nullptr,
       "json: cannot unmarshal object into Go struct field Sample.tags of type []string"},
      {"array for a record", R"({"child":[]})", {}, nullptr,
       "json: cannot unmarshal array into Go struct field Sample.child of type Inner"},
      {"inside a nested record", R"({"child":{"count":"x","name":"nn"}})", {}, [](Sample& s) { s.Child.Name = "nn"; },
       "json: cannot unmarshal string into Go struct field Inner.child.count of type int64"},
      {"inside a vector of records", R"({"children":[{"count":true}]})", {},
       [](Sample& s) { s.Children = {Inner{}}; },
       "json: cannot unmarshal bool into Go struct field Inner.children.count of type int64"},
      {"inside a map: the entry is still made", R"({"counts":{"a":"x"}})", {},
       [](Sample& s) { s.Counts["a"] = 0; },
       "json: cannot unmarshal string into Go struct field Sample.counts of type int64"},
      {"the first error is the one reported", R"({"big":"x","flag":1})", {}, nullptr,
       "json: cannot unmarshal string into Go struct field Sample.big of type int64"},
      {"wrong type for a duration", R"({"wait":"2s"})", {}, nullptr,
       "json: cannot unmarshal string into Go struct field Sample.wait of type time.Duration"},
  });
  // At the top level there is no field to name, so the message says "Go value" instead of "Go
  // struct field".
  Sample s;
  EXPECT_EQ(Unmarshal("[]", s).Text(), "json: cannot unmarshal array into Go value of type Sample");
  std::vector<int32_t> v;
  EXPECT_EQ(Unmarshal(R"([1,"2"])", v).Text(), "json: cannot unmarshal string into Go value of type int32");
  // The element that failed keeps its place with a zero, so [1,"2"] gives two elements and not
  // one.
  EXPECT_EQ(v, (std::vector<int32_t>{1, 0}));
}

// Integer fields take plain digits with an optional minus, so 1e3 is refused although 1000 would
// fit. Float fields accept exponents but refuse a result beyond their range: 1e39 is above the
// largest float of about 3.4e38. A refused number leaves the field unchanged, and the message
// quotes it as written.
TEST(JsonDecode, NumbersThatDoNotFit) {
  runDecodeRows({
      {"fraction", R"({"big":1.5})", {}, nullptr,
       "json: cannot unmarshal number 1.5 into Go struct field Sample.big of type int64"},
      {"exponent", R"({"big":1e3})", {}, nullptr,
       "json: cannot unmarshal number 1e3 into Go struct field Sample.big of type int64"},
      {"int8 overflow", R"({"small":128})", {}, nullptr,
       "json: cannot unmarshal number 128 into Go struct field Sample.small of type int8"},
      {"int64 overflow", R"({"big":9223372036854775808})", {}, nullptr,
       "json: cannot unmarshal number 9223372036854775808 into Go struct field Sample.big of type int64"},
      {"int64 minimum fits", R"({"big":-9223372036854775808})", {},
       [](Sample& s) { s.Big = std::numeric_limits<int64_t>::min(); }, ""},
      {"negative for unsigned", R"({"port":-1})", {}, nullptr,
       "json: cannot unmarshal number -1 into Go struct field Sample.port of type uint16"},
      {"uint16 overflow", R"({"port":65536})", {}, nullptr,
       "json: cannot unmarshal number 65536 into Go struct field Sample.port of type uint16"},
      {"float64 overflow", R"({"ratio":1e400})", {}, nullptr,
       "json: cannot unmarshal number 1e400 into Go struct field Sample.ratio of type float64"},
      {"float32 overflow", R"({"single":1e39})", {}, nullptr,
       "json: cannot unmarshal number 1e39 into Go struct field Sample.single of type float32"},
      {"exponent for a float", R"({"ratio":1E3})", {}, [](Sample& s) { s.Ratio = 1000; }, ""},
  });
}

TEST(JsonDecode, StringsAndUTF8) {
  struct Row {
    std::string input;
    std::string want;
  };
  // Invalid input is replaced byte by byte: the cut-off sequence e2 82 gives two U+FFFD, the
  // encoded surrogate ed a0 80 gives three. A lone surrogate escape gives one and the text after
  // it survives. The literal "a\xff" "b" is split because b would otherwise be read as another hex
  // digit.
  Row rows[] = {
      {R"("plain")", "plain"},
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u00e9\u4e16")", "é世"},
      {R"("\ud83d\ude00")", "😀"},
      {R"("\ud800x")", "\uFFFDx"},
      {R"("\udc00")", "\uFFFD"},
      {R"("\ud800\u0041")", "\uFFFDA"},
      {"\"a\xff" "b\"", "a\uFFFDb"},
      {"\"\xe2\x82\"", "\uFFFD\uFFFD"},
      {"\"\xed\xa0\x80\"", "\uFFFD\uFFFD\uFFFD"},
      {"\"\xc0\xaf\"", "\uFFFD\uFFFD"},
      {"\"é\xef\xbf\xbd\"", "é\uFFFD"},
  };
  for (const Row& r : rows) {
    std::string got;
    // An Error converts to true when something failed, so EXPECT_FALSE asserts success here and in
    // the tests below.
    EXPECT_FALSE(Unmarshal(r.input, got)) << r.input;
    EXPECT_EQ(got, r.want) << r.input;
  }

  DecodeOptions strict{.DisallowInvalidUTF8 = true};
  std::string s;
  // The target is a string and the input an object, yet the encoding error is reported and not the
  // type mismatch: bad bytes take precedence. The next line shows that keys are checked as well as
  // values.
  EXPECT_EQ(Unmarshal("{\"k\":\"a\xff\"}", s, strict).Text(), "json: invalid UTF-8 in string");
  EXPECT_EQ(Unmarshal("{\"\xc0\xaf\":1}", s, strict).Text(), "json: invalid UTF-8 in string");
  // The input is pure ASCII, so this is no UTF-8 error; the escape names half of a surrogate pair
  // and has its own message.
  EXPECT_EQ(Unmarshal(R"("\ud800x")", s, strict).Text(), "json: invalid surrogate escape in string");
  EXPECT_EQ(Unmarshal(R"("\udc00")", s, strict).Text(), "json: invalid surrogate escape in string");
  EXPECT_EQ(Unmarshal(R"("\ud800\n")", s, strict).Text(), "json: invalid surrogate escape in string");
  // A complete pair passes in strict mode: d83d and de00 combine to 0x10000 + 0x3d * 0x400 + 0x200
  // = 0x1f600.
  EXPECT_FALSE(Unmarshal(R"("\ud83d\ude00é")", s, strict));
  EXPECT_EQ(s, "😀é");
}

TEST(JsonDecode, SyntaxErrors) {
  struct Row {
    std::string input;
    std::string err;
  };
  // Input that stops inside a literal such as "fals" is reported as if a space followed, whereas
  // an open string, array or object gives an unexpected end. In "01" the 0 is already a whole
  // number, so the 1 counts as trailing text. The byte ff is shown as the character with that
  // code, ÿ.
  Row rows[] = {
      {"", "unexpected end of JSON input"},
      {" \n\t", "unexpected end of JSON input"},
      {"{", "unexpected end of JSON input"},
      {R"({"a":1)", "unexpected end of JSON input"},
      {R"("abc)", "unexpected end of JSON input"},
      {"x", "invalid character 'x' looking for beginning of value"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
      {R"({"a" 1})", "invalid character '1' after object key"},
      {R"({"a":1 "b":2})", "invalid character '\"' after object key:value pair"},
      {"[1 2]", "invalid character '2' after array element"},
      {"{1:2}", "invalid character '1' looking for beginning of object key string"},
      {R"({"a":1,})", "invalid character '}' looking for beginning of object key string"},
      {"01", "invalid character '1' after top-level value"},
      {"1 2", "invalid character '2' after top-level value"},
      {"{} x", "invalid character 'x' after top-level value"},
      {"-x", "invalid character 'x' in numeric literal"},
      {"1.x", "invalid character 'x' after decimal point in numeric literal"},
      {"1ex", "invalid character 'x' in exponent of numeric literal"},
      {"tx", "invalid character 'x' in literal true (expecting 'r')"},
      {"fals", "invalid character ' ' in literal false (expecting 'e')"},
      {"\"a\nb\"", "invalid character '\\n' in string literal"},
      {R"("\x")", "invalid character 'x' in string escape code"},
      {R"("\u12g4")", "invalid character 'g' in \\u hexadecimal character escape"},
      {"\xff", "invalid character 'ÿ' looking for beginning of value"},
      {"'a'", "invalid character '\\'' looking for beginning of value"},
      {std::string(kMaxDepth + 1, '['), "invalid character '[' exceeded max depth"},
  };
  for (const Row& r : rows) {
    // A recognisable starting value, so that the check below notices even a target reset to null.
    Value v("untouched");
    EXPECT_EQ(Unmarshal(r.input, v).Text(), r.err) << r.input;
    EXPECT_EQ(v, Value("untouched")) << r.input;
    // Valid has to agree with Unmarshal about each of these texts.
    EXPECT_FALSE(Valid(r.input)) << r.input;
  }
  // The limit itself is allowed; the last row above goes one level beyond it.
  EXPECT_TRUE(Valid(std::string(kMaxDepth, '[') + std::string(kMaxDepth, ']')));

  // A syntax error anywhere wins over type errors and changes nothing.
  Sample s = filled();
  // "big" alone would be a type error and "text" would be stored, but the trailing comma at the
  // end overrides both, so no field may be written before the whole text has been found well
  // formed.
  EXPECT_EQ(Unmarshal(R"({"big":"x","text":"new",})", s).Text(),
            "invalid character '}' looking for beginning of object key string");
  EXPECT_TRUE(s == filled());
}

TEST(JsonDecode, FirstValueVersusWholeInput) {
  struct Row {
    std::string input;
    std::string first;      // DecodeFirst: error, or the compact value read
    std::string whole;      // Unmarshal: error, or the compact value read
  };
  // DecodeFirst stops after one value and ignores what follows, even directly attached as in
  // "123abc". It tells blank input, "EOF", from a value cut short, "unexpected EOF". An error
  // inside the first value, as in "[1,]x", reads the same from both functions.
  Row rows[] = {
      {R"( {"b":1,"a":2} )", R"({"a":2,"b":1})", R"({"a":2,"b":1})"},
      {R"({"a":1} trailing text)", R"({"a":1})", "invalid character 't' after top-level value"},
      {R"({"a":1}{"a":2})", R"({"a":1})", "invalid character '{' after top-level value"},
      {"[1]]", "[1]", "invalid character ']' after top-level value"},
      {"123abc", "123", "invalid character 'a' after top-level value"},
      {"truex", "true", "invalid character 'x' after top-level value"},
      {"\"s\"\"t\"", "\"s\"", "invalid character '\"' after top-level value"},
      {"7", "7", "7"},
      {"", "EOF", "unexpected end of JSON input"},
      {" \r\n", "EOF", "unexpected end of JSON input"},
      {R"({"a":)", "unexpected EOF", "unexpected end of JSON input"},
      {"1.", "unexpected EOF", "invalid character ' ' after decimal point in numeric literal"},
      {"[1,]x", "invalid character ']' looking for beginning of value",
       "invalid character ']' looking for beginning of value"},
  };
  // Puts the error text or the encoded value into one string, so a row needs a single column per
  // function. The calls below are wrapped in lambdas because Unmarshal accepts many target types
  // and its bare name could not be deduced as an argument.
  auto run = [](auto decode, const std::string& input) {
    Value v;
    Error err = decode(input, v);
    return err ? err.Text() : Marshal(v).value_or("?");
  };
  for (const Row& r : rows) {
    EXPECT_EQ(run([](std::string_view in, Value& v) { return DecodeFirst(in, v); }, r.input), r.first) << r.input;
    EXPECT_EQ(run([](std::string_view in, Value& v) { return Unmarshal(in, v); }, r.input), r.whole) << r.input;
  }
}

// Two keys that differ in letter case alone, which makes a folded match ambiguous.
struct Cased {
  std::string Lower, Upper;
};
// The order matters: "Key" matches neither key exactly and goes to the first field listed, Lower.
BASE_JSON_FIELDS(Cased, (Lower, "key"), (Upper, "KEY"));

TEST(JsonDecode, ExactMatchWinsOverFolding) {
  struct Row {
    std::string input;
    std::string lower, upper;
  };
  // The bytes e2 84 aa are U+212A, which folds to k, so folding reaches beyond ASCII. The literal
  // is split before "ey" because e is a hex digit.
  Row rows[] = {
      {R"({"key":"a"})", "a", ""},
      {R"({"KEY":"a"})", "", "a"},
      {R"({"Key":"a"})", "a", ""},              // folded: the first declared field
      {"{\"\xe2\x84\xaa" "ey\":\"a\"}", "a", ""},  // KELVIN SIGN folds to K
  };
  for (const Row& r : rows) {
    Cased c;
    EXPECT_FALSE(Unmarshal(r.input, c)) << r.input;
    EXPECT_EQ(c.Lower, r.lower) << r.input;
    EXPECT_EQ(c.Upper, r.upper) << r.input;
  }
}

// Numbers from 1e-6 up to but not including 1e21 are written without an exponent, others with one
// and no padding zero: 1e-7, not 1e-07. The digits are the fewest that read back as the same
// value.
TEST(JsonEncode, Floats) {
  struct Row {
    double v;
    std::string want;
  };
  Row rows[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {1.5, "1.5"},
      {0.1, "0.1"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1e-6, "0.000001"},
      {1e-7, "1e-7"},
      {-1.5e-7, "-1.5e-7"},
      {1e-300, "1e-300"},
      {123456789.125, "123456789.125"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {5e-324, "5e-324"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(Marshal(r.v).value_or("?"), r.want) << r.want;
    // A number held in a dynamic Value must be written just like a plain double.
    EXPECT_EQ(Marshal(Value(r.v)).value_or("?"), r.want) << r.want;
  }
  // A float gets the shortest digits for its own precision; widened to double first, 0.1f would
  // come out as 0.10000000149011612.
  EXPECT_EQ(Marshal(0.1f).value_or("?"), "0.1");
  EXPECT_EQ(Marshal(1e21f).value_or("?"), "1e+21");
  EXPECT_EQ(Marshal(1e-7f).value_or("?"), "1e-7");

  double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(Marshal(std::nan("")).error().Text(), "json: unsupported value: NaN");
  // An unsupported number deep inside a container fails the whole call, with the same message as
  // at the top level.
  EXPECT_EQ(Marshal(std::vector<double>{1, inf}).error().Text(), "json: unsupported value: +Inf");
  EXPECT_EQ(Marshal(Value::Object{{"x", Value(-inf)}}).error().Text(), "json: unsupported value: -Inf");
}

TEST(JsonEncode, StringEscapes) {
  struct Row {
    std::string in, want;
  };
  Row rows[] = {
      {"a\"b\\c/", R"("a\"b\\c/")"},
      {"<a href='x'>&</a>", R"("\u003ca href='x'\u003e\u0026\u003c/a\u003e")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"é世😀", "\"é世😀\""},
      {"\u2028\u2029", R"("\u2028\u2029")"},
      {"a\xff" "b\xe2\x82", R"("a\ufffdb\ufffd\ufffd")"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(Marshal(r.in).value_or("?"), r.want) << r.want;
    std::string back;
    ASSERT_FALSE(Unmarshal(r.want, back)) << r.want;
    if (r.in.find('\xff') == std::string::npos) {
      EXPECT_EQ(back, r.in);
    }
  }
  // Map keys go through the same escaping as string values.
  EXPECT_EQ(Marshal(std::map<std::string, int>{{"<k>", 1}}).value_or("?"), R"({"\u003ck\u003e":1})");
}

struct Window {
  int X = 0, Y = 0, Width = 0, Height = 0;
  bool Maximized = false, FullScreen = false;
};
// The two flags vanish when false, but a zero coordinate or size is still written because those
// fields lack OmitEmpty.
BASE_JSON_FIELDS(Window, (X, "x"), (Y, "y"), (Width, "width"), (Height, "height"),
                 (Maximized, "maximized", OmitEmpty), (FullScreen, "fullScreen", OmitEmpty));

TEST(JsonEncode, FieldOrderAndSortedMaps) {
  // Two orders are at work: map keys are sorted, so "about" precedes "main", while the fields
  // inside each window keep the order of their list.
  std::map<std::string, Window> table{{"main", {10, 20, 800, 600}}, {"about", {1, 2, 3, 4, true, true}}};
  EXPECT_EQ(Marshal(table).value_or("?"),
            R"({"about":{"x":1,"y":2,"width":3,"height":4,"maximized":true,"fullScreen":true},)"
            R"("main":{"x":10,"y":20,"width":800,"height":600}})");
  // Keys sort by byte value, which places the capital "B" before "a".
  Value v = Value::Object{{"b", 1}, {"a", Value::Array{}}, {"B", nullptr}};
  EXPECT_EQ(Marshal(v).value_or("?"), R"({"B":null,"a":[],"b":1})");
}

TEST(JsonEncode, Indented) {
  std::map<std::string, Window> one{{"main", {10, 20, 800, 600}}};
  // Each level is indented by two spaces, and there is no newline after the last brace.
  EXPECT_EQ(MarshalIndent(one).value_or("?"),
            "{\n"
            "  \"main\": {\n"
            "    \"x\": 10,\n"
            "    \"y\": 20,\n"
            "    \"width\": 800,\n"
            "    \"height\": 600\n"
            "  }\n"
            "}");
  EXPECT_EQ(MarshalIndent(std::map<std::string, Window>{}).value_or("?"), "{}");
  // Empty arrays and objects stay on one line. The string holds a comma, a colon and a brace to
  // show that indentation leaves punctuation inside strings alone.
  Value nested = Value::Object{{"a", Value::Array{}}, {"b", Value::Object{}}, {"c", Value::Array{1, "x,:{"}}};
  EXPECT_EQ(MarshalIndent(nested).value_or("?"),
            "{\n  \"a\": [],\n  \"b\": {},\n  \"c\": [\n    1,\n    \"x,:{\"\n  ]\n}");
  // MarshalLine writes the compact form and ends it with one newline.
  EXPECT_EQ(MarshalLine(Window{}).value_or("?"), "{\"x\":0,\"y\":0,\"width\":0,\"height\":0}\n");
  EXPECT_EQ(MarshalIndent(std::nan("")).error().Text(), "json: unsupported value: NaN");
}

// Covers each kind of emptiness: zero numbers, false, empty text and containers, an optional
// without a value, a null Value and empty raw text.
struct Omit {
  std::string S;
  int64_t I = 0;
  double D = 0;
  bool B = false;
  std::vector<int> V;
  std::map<std::string, int> M;
  std::optional<int> O;
  Value Any;
  RawMessage Raw;
  // A record does not count as empty even when its members are zero, so "rec" is written despite
  // OmitEmpty.
  Inner Rec;
  std::string Always;
};
BASE_JSON_FIELDS(Omit, (S, "s", OmitEmpty), (I, "i", OmitEmpty), (D, "d", OmitEmpty), (B, "b", OmitEmpty),
                 (V, "v", OmitEmpty), (M, "m", OmitEmpty), (O, "o", OmitEmpty), (Any, "any", OmitEmpty),
                 (Raw, "raw", OmitEmpty), (Rec, "rec", OmitEmpty), (Always, "always"));

TEST(JsonEncode, OmitEmpty) {
  EXPECT_EQ(Marshal(Omit{}).value_or("?"), R"({"rec":{"name":"","count":0},"always":""})");
  Omit full;
  full.S = "s", full.I = -1, full.D = 0.5, full.B = true, full.V = {1}, full.M = {{"k", 1}};
  full.O = 0, full.Any = Value(""), full.Raw = {" [ 1 , \"<\" ] "};
  EXPECT_EQ(Marshal(full).value_or("?"),
            R"({"s":"s","i":-1,"d":0.5,"b":true,"v":[1],"m":{"k":1},"o":0,"any":"","raw":[1,"\u003c"],)"
            R"("rec":{"name":"","count":0},"always":""})");
  Omit badRaw;
  // Raw text is checked while encoding, and the syntax error found there is wrapped in a message
  // naming the type.
  badRaw.Raw = {"{nope}"};
  EXPECT_EQ(Marshal(badRaw).error().Text(),
            "json: error calling MarshalJSON for type json.RawMessage: invalid character 'n' looking for beginning of "
            "object key string");
}

TEST(JsonValue, RoundTripsKeepNumbersAndSortKeys) {
  struct Row {
    std::string in, out;
  };
  Row rows[] = {
      {R"({"z":1,"a":[1,2.50,-0,1e400,12345678901234567890,-1E-2]})",
       R"({"a":[1,2.50,-0,1e400,12345678901234567890,-1E-2],"z":1})"},
      {R"( { "b" : { "c" : null , "d" : true } , "a" : "\u00e9\n" } )", R"({"a":"é\n","b":{"c":null,"d":true}})"},
      {R"([[],{},"",0,false])", R"([[],{},"",0,false])"},
  };
  for (const Row& r : rows) {
    Value v;
    ASSERT_FALSE(Unmarshal(r.in, v)) << r.in;
    EXPECT_EQ(Marshal(v).value_or("?"), r.out);
    Value again;
    ASSERT_FALSE(Unmarshal(Marshal(v).value_or(""), again));
    EXPECT_EQ(again, v);
  }
}

TEST(JsonValue, Accessors) {
  Value v;
  // This has to stop the test on failure, since the pointers from Find are dereferenced below
  // without a check.
  ASSERT_FALSE(Unmarshal(R"({"n":12345678901234567890,"i":-42,"f":2.5,"e":1e400,"s":"x","a":[true]})", v));
  EXPECT_EQ(v.Find("n")->NumberText(), "12345678901234567890");
  // The number is above the int64 maximum of 9223372036854775807, so there is no integer to give,
  // although its text is still available in full. A fraction such as 2.5 gives none either,
  // instead of being cut to 2.
  EXPECT_EQ(v.Find("n")->AsInt(), std::nullopt);
  EXPECT_EQ(v.Find("i")->AsInt(), -42);
  EXPECT_EQ(v.Find("f")->AsInt(), std::nullopt);
  EXPECT_EQ(v.Find("f")->AsDouble(), 2.5);
  // Unlike a double field, which refuses 1e400, this accessor returns infinity.
  EXPECT_EQ(v.Find("e")->AsDouble(), std::numeric_limits<double>::infinity());
  EXPECT_EQ(v.Find("s")->AsString(), "x");
  // Asking for the wrong kind gives a zero value and not an error.
  EXPECT_EQ(v.Find("s")->AsDouble(), 0);
  EXPECT_TRUE(v.Find("a")->AsArray().at(0).AsBool());
  EXPECT_EQ(v.Find("missing"), nullptr);
  EXPECT_EQ(Value(3).Find("x"), nullptr);

  Value built;
  // Indexing a null Value turns it into an object and creates the missing entry, also through two
  // levels as in the next line. MutableArray does the same for arrays.
  built["copies"] = 2;
  built["opts"]["duplex"] = "long";
  // The largest uint64_t must keep all its digits; a double could not hold it exactly.
  built["list"].MutableArray().push_back(uint64_t{18446744073709551615u});
  EXPECT_EQ(Marshal(built).value_or("?"), R"({"copies":2,"list":[18446744073709551615],"opts":{"duplex":"long"}})");
  EXPECT_EQ(Value(int64_t{-7}).AsInt(), -7);
  EXPECT_EQ(Value(0.25).NumberText(), "0.25");
}

// Has no field list because it encodes itself. The unnamed namespace closes after it since a
// specialisation of Codec must stand in a namespace that encloses the template.
struct Version {
  int Major = 0, Minor = 0;
};

}  // namespace

template <>
struct Codec<Version> {
  // Appears in encoding errors, as in "for type Version: negative version".
  static constexpr std::string_view kTypeName = "Version";
  // Returns finished JSON text, so the quotes around the version are part of the result.
  static Result<std::string> Encode(const Version& v) {
    if (v.Major < 0) return NewError("negative version");
    // A marker for the tests: it reports success but returns incomplete JSON, which Marshal has to
    // notice and refuse.
    if (v.Major == 99) return std::string("[1,");
    return "\"" + std::to_string(v.Major) + "." + std::to_string(v.Minor) + "\"";
  }
  // Receives the JSON text of one value and unquotes it through Unmarshal. For "1.2" the dot is at
  // index 1, giving Major 1 and Minor 2. A null is handled before it gets here: s would stay empty
  // and be refused, while the test below expects a zero Version.
  static Error Decode(std::string_view text, Version& out) {
    std::string s;
    if (Error err = Unmarshal(text, s)) return err;
    size_t dot = s.find('.');
    if (dot == std::string::npos) return NewError("bad version " + s);
    out.Major = std::stoi(s.substr(0, dot));
    out.Minor = std::stoi(s.substr(dot + 1));
    return {};
  }
};

namespace {

struct Release {
  Version V;
  std::string Name;
  std::vector<Version> Older;
};
BASE_JSON_FIELDS(Release, (V, "v"), (Name, "name"), (Older, "older"));

TEST(JsonCodec, SelfEncodingTypes) {
  Release r;
  ASSERT_FALSE(Unmarshal(R"({"v":"1.2","name":"n","older":["0.9",null]})", r));
  EXPECT_EQ(r.V.Major, 1);
  EXPECT_EQ(r.V.Minor, 2);
  ASSERT_EQ(r.Older.size(), 2u);
  EXPECT_EQ(r.Older[0].Minor, 9);
  // The null element became a zero Version, so it is written back as "0.0".
  EXPECT_EQ(Marshal(r).value_or("?"), R"({"v":"1.2","name":"n","older":["0.9","0.0"]})");

  // Its error ends the decoding at once.
  Release partial;
  EXPECT_EQ(Unmarshal(R"({"name":"a","v":"x","older":[]})", partial).Text(), "bad version x");
  // Fields stored before the failing one keep their new values; unlike a syntax error, a Codec
  // error does not leave the record untouched.
  EXPECT_EQ(partial.Name, "a");
  // The message comes from the Unmarshal call inside Decode, whose target is a bare string, so it
  // names neither Release nor the key "v".
  EXPECT_EQ(Unmarshal(R"({"v":7})", partial).Text(), "json: cannot unmarshal number into Go value of type string");

  Release bad;
  bad.V.Major = -1;
  Result<std::string> text = Marshal(bad);
  EXPECT_EQ(text.error().Text(), "json: error calling MarshalJSON for type Version: negative version");
  bad.V.Major = 99;
  EXPECT_EQ(Marshal(bad).error().Text(),
            "json: error calling MarshalJSON for type Version: unexpected end of JSON input");
}

// The registration answer as the service sends it: extra keys, other letter
// case, an optional time, and text after the value.
struct registerResp {
  std::string ComputerID, Token, WSURL;
  // Stays without a value when the key is absent or null, and is then left out on encoding.
  std::optional<Time> ExpiresAt;
};
BASE_JSON_FIELDS(registerResp, (ComputerID, "computer_id"), (Token, "token"), (WSURL, "ws_url"),
                 (ExpiresAt, "expires_at", OmitEmpty));

TEST(JsonTime, Rfc3339Texts) {
  struct Row {
    std::string body;
    std::string err;
    std::string expires;  // when decoding succeeds: Format(RFC3339Nano) in UTC, "" when absent
  };
  // In the first row "Computer_ID" matches by folding, "extra" is skipped, and 12:00 at +02:00
  // becomes 10:00 in UTC. The failing rows carry the time type's own message without a JSON prefix
  // or field name.
  Row rows[] = {
      {R"({"Computer_ID":"c1","token":"t","ws_url":"wss://h/x","expires_at":"2024-05-01T12:00:00.5+02:00","extra":[1]})"
       "\n\n",
       "", "2024-05-01T10:00:00.5Z"},
      {R"({"token":"t","expires_at":null})", "", ""},
      {R"({"token":"t"})", "", ""},
      {R"({"expires_at":"2024-05-01"})",
       R"(parsing time "2024-05-01" as "2006-01-02T15:04:05Z07:00": cannot parse "" as "T")", ""},
      {R"({"expires_at":1714557600})", "Time.UnmarshalJSON: input is not a JSON string", ""},
  };
  for (const Row& r : rows) {
    registerResp resp;
    EXPECT_EQ(DecodeFirst(r.body, resp).Text(), r.err.empty() ? "<nil>" : r.err) << r.body;
    if (r.err.empty()) {
      EXPECT_EQ(resp.ExpiresAt ? resp.ExpiresAt->UTC().Format(RFC3339Nano) : "", r.expires) << r.body;
    }
  }

  // The 500000000 nanoseconds are written as ".5", without trailing zeros.
  registerResp resp{"c", "t", "u", Date(2024, 5, 1, 10, 0, 0, 500000000, Location::UTC())};
  EXPECT_EQ(Marshal(resp).value_or("?"),
            R"({"computer_id":"c","token":"t","ws_url":"u","expires_at":"2024-05-01T10:00:00.5Z"})");
  resp.ExpiresAt.reset();
  EXPECT_EQ(Marshal(resp).value_or("?"), R"({"computer_id":"c","token":"t","ws_url":"u"})");
  // The year 10000 needs five digits where the format has four, so encoding is refused.
  resp.ExpiresAt = Date(10000, 1, 1, 0, 0, 0, 0, Location::UTC());
  EXPECT_EQ(Marshal(resp).error().Text(),
            "json: error calling MarshalJSON for type time.Time: Time.MarshalJSON: year outside of range [0,9999]");
}

// Runs fn on a new thread whose stack is bytes large.
void onThreadWithStack(size_t bytes, const std::function<void()>& fn) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, bytes), 0);
  pthread_t thread;
  // A lambda without captures converts to the plain function pointer that pthread_create takes, so
  // fn has to travel through the void pointer. The const removed for that is put back inside.
  auto run = [](void* f) -> void* {
    (*static_cast<const std::function<void()>*>(f))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&fn)), 0);
  // The thread holds a pointer to fn and not a copy, so fn must outlive it; joining before
  // returning guarantees that.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

// depth arrays or objects, one inside the other, around a 1.
std::string nestedText(size_t depth, bool objects) {
  // For a depth of 2 this gives [[1]] or {"a":{"a":1}}. The 1 in the middle adds no level, so
  // depth is the exact nesting count.
  std::string text;
  for (size_t i = 0; i < depth; ++i) text += objects ? R"({"a":)" : "[";
  text += "1";
  text.append(depth, objects ? '}' : ']');
  return text;
}

struct jobRequest {
  std::map<std::string, Value> Options;
};
BASE_JSON_FIELDS(jobRequest, (Options, "options"))

TEST(JsonDepth, TheDeepestInputFitsTheStackOfAMacOSSecondaryThread) {
  // 512 << 10 is 524288 bytes. Raising kMaxDepth or enlarging the stack frames of the recursive
  // work can overflow this and crash the test instead of failing it.
  constexpr size_t kMacOSThreadStack = 512 << 10;
  for (bool objects : {false, true}) {
    SCOPED_TRACE(objects ? "objects" : "arrays");
    const std::string deepest = nestedText(kMaxDepth, objects);
    // A print request whose options hold the rest of the depth.
    const std::string request = R"({"options":{"x":)" + nestedText(kMaxDepth - 2, objects) + "}}";
    onThreadWithStack(kMacOSThreadStack, [&] {
      Value v;
      ASSERT_FALSE(Unmarshal(deepest, v));
      // Copying and comparing have to get through the full nesting as well, as does destroying
      // both values when the lambda ends.
      Value copy = v;
      EXPECT_TRUE(copy == v);
      // The text has no spaces and one key per object, so it must come back byte for byte.
      EXPECT_EQ(Marshal(v).value_or(""), deepest);
      EXPECT_TRUE(MarshalIndent(v).ok());
      jobRequest req;
      ASSERT_FALSE(Unmarshal(request, req));
      EXPECT_EQ(Marshal(req).value_or(""), request);
    });
  }
  // What any local program can send in 2 KB is refused, not followed.
  onThreadWithStack(kMacOSThreadStack, [] {
    // Both depths, 2048 and 1000, have to lie above kMaxDepth, or the refusal expected below would
    // not occur.
    for (const std::string& input : {std::string(2048, '['), nestedText(1000, true)}) {
      Value v;
      jobRequest req;
      // The message names the opening bracket that went one level too deep, so it depends on the
      // kind of nesting.
      EXPECT_EQ(Unmarshal(input, v).Text(), "invalid character " +
                                                std::string(input[0] == '[' ? "'['" : "'{'") +
                                                " exceeded max depth");
      EXPECT_TRUE(Unmarshal(R"({"options":{"x":)" + input + "}}", req));
    }
  });
}

}  // namespace
}  // namespace base::json

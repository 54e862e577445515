/*
 * Exercises the bridge's JSON through Marshal and Unmarshal, with fixture types such as records,
 * an embedded record and pointer, named wrappers, maps and optionals. The tests compare the exact
 * text written, read it back into a fresh value, and look for parts of the error where reading
 * must fail. An Error counts as true when it holds a failure, hence the ASSERT_FALSE around calls
 * that should succeed.
 */
#include "qelo/internal/bridge/json.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <vector>

namespace fixture {

struct Base {
  std::string Name;
};
QELO_RECORD(Base, (Name, "name"));

struct Extra {
  int Level = 0;
};
QELO_RECORD(Extra, (Level, "level"));

enum class Mode { Off, On };
QELO_NAMED(Mode);

struct Token {
  std::string Value;
};
QELO_NAMED(Token);

// Wraps one byte list, so its JSON is that list's Base64 text and not an object with a Bytes key.
struct Blob {
  std::vector<uint8_t> Bytes;
};
QELO_NAMED(Blob);

// Its fields bring together the rules under test, among them a number sent as a string, a map with
// number keys, an omitted empty value, an embedded pointer and a field kept out of the JSON.
struct Reply : Base {
  double Score = 0;
  int64_t Count = 0;
  std::vector<std::string> Tags;
  std::map<int, std::string> ByID;
  std::optional<int> Maybe;
  std::unique_ptr<Extra> More;
  base::Duration Wait;
  Mode M = Mode::Off;
  Token Tok;
  std::string Skip;
};
// More has an empty name and is marked as embedded, so its level key appears among Reply's own
// keys. The name "-" keeps Skip out.
QELO_RECORD(Reply, QELO_EMBED(Base), (Score, "score"), (Count, "count,string"), (Tags, "tags"),
            (ByID, "by_id"), (Maybe, "maybe,omitempty"), (More, "", QELO_EMBEDDED), (Wait, "wait"),
            (M, "mode"), (Tok, "tok"), (Skip, "-"));

}  // namespace fixture

namespace bridge {
namespace {

TEST(BridgeJSON, WritesTheRecordsJSONForm) {
  fixture::Reply r;
  // The expected text holds the six characters of the escape, as the raw string literal below does
  // not turn them into the separator.
  r.Name = "a\u2028b";
  r.Score = 14.0;
  r.Count = 7;
  r.ByID = {{10, "ten"}, {9, "nine"}};
  r.Wait = base::Duration(1500);
  r.M = fixture::Mode::On;
  r.Tok.Value = "t";
  r.Skip = "never";
  base::Result<std::string> text = Marshal(r);
  ASSERT_TRUE(text.ok()) << text.error().Text();
  // Maybe and More are unset and leave no key, while the empty Tags still gives []. The map's keys
  // sort as text, so "10" precedes "9".
  EXPECT_EQ(*text,
            R"({"name":"a\u2028b","score":14,"count":"7","tags":[],"by_id":{"10":"ten","9":"nine"},)"
            R"("wait":1500,"mode":1,"tok":"t"})");

  r.More = std::make_unique<fixture::Extra>();
  r.More->Level = 3;
  // For an optional, omitempty looks at whether it holds a value, so a held 0 is still written.
  r.Maybe = 0;
  text = Marshal(r);
  ASSERT_TRUE(text.ok());
  EXPECT_NE(text->find(R"("maybe":0,"level":3,)"), std::string::npos) << *text;
}

TEST(BridgeJSON, ReadsBackWhatItWrites) {
  fixture::Reply in;
  in.Name = "n";
  in.Count = -5;
  in.Tags = {"x", "y"};
  in.ByID = {{-1, "m"}};
  in.More = std::make_unique<fixture::Extra>(fixture::Extra{4});
  in.Wait = base::Duration(42);
  in.M = fixture::Mode::On;
  in.Tok.Value = "tk";
  base::Result<std::string> text = Marshal(in);
  ASSERT_TRUE(text.ok());
  fixture::Reply out;
  ASSERT_FALSE(Unmarshal(*text, out)) << *text;
  EXPECT_EQ(out.Name, "n");
  EXPECT_EQ(out.Count, -5);
  EXPECT_EQ(out.Tags, in.Tags);
  EXPECT_EQ(out.ByID, in.ByID);
  ASSERT_NE(out.More, nullptr) << "an embedded pointer is made when one of its keys arrives";
  EXPECT_EQ(out.More->Level, 4);
  EXPECT_EQ(out.Wait, base::Duration(42));
  EXPECT_EQ(out.M, fixture::Mode::On);
  EXPECT_EQ(out.Tok.Value, "tk");
}

TEST(BridgeJSON, RefusesWhatTheBridgeMustNotGuess) {
  // The last case also has the wrong type for name, but the missing brace is found first, so the
  // unexpected end is what the error must report.
  struct Case {
    std::string text;
    std::string err;  // a part of the error; empty: reads
  } cases[] = {
      {R"({"name":"a","unknown":1})", ""},
      {R"({"Name":"a"})", ""},  // no case-folded match: skipped
      {R"({"name":"a","name":"b"})", "duplicate"},
      {"{\"name\":\"\xff\"}", "UTF-8"},
      {R"({"count":7})", "cannot unmarshal number"},
      {R"({"score":"x"})", "cannot unmarshal string"},
      {R"({"by_id":{"x":"y"}})", "invalid character"},
      {R"({"name":1)", "unexpected end"},
  };
  for (const Case& c : cases) {
    fixture::Reply r;
    base::Error err = Unmarshal(c.text, r);
    if (c.err.empty()) {
      EXPECT_FALSE(err) << c.text << ": " << err.Text();
    } else {
      ASSERT_TRUE(err) << c.text;
      EXPECT_NE(err.Text().find(c.err), std::string::npos) << c.text << ": " << err.Text();
    }
  }
  // The table shows only that the wrong-case key is accepted; this shows that it sets nothing.
  fixture::Reply r;
  ASSERT_FALSE(Unmarshal(R"({"Name":"a"})", r));
  EXPECT_EQ(r.Name, "") << "keys match exactly";
}

// Bytes travel in the form the page's declarations give them: one Base64 text.
TEST(BridgeJSON, BytesTravelAsBase64Text) {
  const std::vector<uint8_t> bytes = {0, 1, 0xfe, 0xff};
  EXPECT_EQ(*Marshal(bytes), R"("AAH+/w==")");
  EXPECT_EQ(*Marshal(std::array<uint8_t, 3>{'h', 'i', '!'}), R"("aGkh")");
  EXPECT_EQ(*Marshal(std::vector<uint8_t>{}), R"("")");
  EXPECT_EQ(*Marshal(std::map<std::string, std::vector<uint8_t>>{{"k", {'h', 'i'}}}), R"({"k":"aGk="})");
  EXPECT_EQ(*Marshal(std::vector<int>{1, 2}), "[1,2]") << "other numbers stay lists";
  fixture::Blob blob{{'h', 'i'}};
  EXPECT_EQ(*Marshal(blob), R"("aGk=")") << "a named wrapper travels as what it wraps";
  ASSERT_FALSE(Unmarshal(R"("AAH+/w==")", blob));
  EXPECT_EQ(blob.Bytes, bytes);

  // Each text is read into a list and into three fixed bytes. Of four bytes the array drops the
  // last, 0xff; two bytes leave a zero at its end; null empties the list but leaves the array
  // alone.
  struct Case {
    std::string text;
    std::vector<uint8_t> list;
    std::array<uint8_t, 3> fixed;
    std::string err;  // a part of the error; empty: reads
  } cases[] = {
      {R"("AAH+/w==")", bytes, {0, 1, 0xfe}, ""},
      {R"("aGk=")", {'h', 'i'}, {'h', 'i', 0}, ""},
      {R"("")", {}, {0, 0, 0}, ""},
      {"[104,105]", {'h', 'i'}, {'h', 'i', 0}, ""},
      {"null", {}, {9, 9, 9}, ""},
      {R"("aGk")", {}, {}, "illegal base64 data at input byte"},
      {R"("a*==")", {}, {}, "illegal base64 data at input byte 1"},
      {"[256]", {}, {}, "cannot unmarshal number"},
  };
  for (const Case& c : cases) {
    // Starting from 9 makes leftovers visible: a list that was not emptied or bytes that were not
    // zeroed would still show it.
    std::vector<uint8_t> list = {9};
    std::array<uint8_t, 3> fixed = {9, 9, 9};
    base::Error listErr = Unmarshal(c.text, list);
    base::Error fixedErr = Unmarshal(c.text, fixed);
    if (!c.err.empty()) {
      EXPECT_NE(listErr.Text().find(c.err), std::string::npos) << c.text << ": " << listErr.Text();
      EXPECT_NE(fixedErr.Text().find(c.err), std::string::npos) << c.text << ": " << fixedErr.Text();
      continue;
    }
    EXPECT_FALSE(listErr) << c.text << ": " << listErr.Text();
    EXPECT_FALSE(fixedErr) << c.text << ": " << fixedErr.Text();
    EXPECT_EQ(list, c.list) << c.text;
    EXPECT_EQ(fixed, c.fixed) << c.text;
  }
}

TEST(BridgeJSON, WritesValuesThatCannotBeJSONAsErrors) {
  EXPECT_FALSE(Marshal(std::numeric_limits<double>::quiet_NaN()).ok());
  std::function<void()> fn;
  base::Result<std::string> text = Marshal(fn);
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error().Text(), "json: unsupported type: func");
  EXPECT_EQ(*Marshal(std::map<std::string, int>{}), "{}");
  EXPECT_EQ(*Marshal(std::optional<int>{}), "null");
}

}  // namespace
}  // namespace bridge

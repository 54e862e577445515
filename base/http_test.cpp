/*
 * Pins down the status phrases, header handling and body reading declared in base/http.h. Table
 * tests push rows of input and expected output through one loop, while the header tests build a
 * Header step by step and compare its entries in order. The body tests drive ReadAll through two
 * small BodyReader classes, one that returns its data in short pieces and one that fails on its
 * second call. A read of zero bytes means the end of the body; an error is a separate result.
 */
#include "base/http.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace base::http {
namespace {

TEST(HttpStatusText, ReasonPhrases) {
  struct Row {
    int code;
    const char* text;
  } rows[] = {
      {100, "Continue"},
      {200, "OK"},
      {201, "Created"},
      {204, "No Content"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {408, "Request Timeout"},
      {413, "Request Entity Too Large"},
      {414, "Request URI Too Long"},
      {416, "Requested Range Not Satisfiable"},
      {418, "I'm a teapot"},
      {422, "Unprocessable Entity"},
      {429, "Too Many Requests"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {505, "HTTP Version Not Supported"},
      {511, "Network Authentication Required"},
      // Codes without a standard phrase.
      {0, ""},
      {199, ""},
      {306, ""},
      {420, ""},
      {509, ""},
      {600, ""},
      {-1, ""},
  };
  // The code goes into the message because EXPECT_EQ lets the loop run on, and the source line
  // alone would not tell which row failed.
  for (const Row& r : rows) EXPECT_EQ(StatusText(r.code), r.text) << r.code;
}

TEST(HttpHeader, CanonicalKeys) {
  struct Row {
    const char* in;
    const char* want;
  } rows[] = {
      {"content-type", "Content-Type"},
      {"CONTENT-TYPE", "Content-Type"},
      {"x-request-id", "X-Request-Id"},
      {"www-authenticate", "Www-Authenticate"},
      {"etag", "Etag"},
      {"a--b", "A--B"},
      {"-foo", "-Foo"},
      {"x_under", "X_under"},
      {"1abc-2def", "1abc-2def"},
      {"", ""},
      // Not a token: left exactly as given.
      {"content type", "content type"},
      {"bad:name", "bad:name"},
      {"ümlaut-key", "ümlaut-key"},
  };
  // A letter is raised at the start and after a hyphen, so a--b becomes A--B, while x_under keeps
  // its small u and 1abc its small a.
  for (const Row& r : rows) EXPECT_EQ(Header::CanonicalKey(r.in), r.want) << r.in;
}

TEST(HttpHeader, ValuesAreFoundWhateverTheSpelling) {
  Header h;
  h.Add("set-cookie", "a=1");
  h.Add("Content-Type", "text/plain");
  h.Add("SET-COOKIE", "b=2");

  // Two cookies are stored by now; Get gives the one added first, Values gives both in order.
  EXPECT_EQ(h.Get("Set-Cookie"), "a=1");
  EXPECT_EQ(h.Values("set-Cookie"), (std::vector<std::string>{"a=1", "b=2"}));
  EXPECT_TRUE(h.Has("content-type"));
  EXPECT_FALSE(h.Has("Content-Length"));
  EXPECT_EQ(h.Get("Content-Length"), "");
  EXPECT_TRUE(h.Values("Content-Length").empty());

  // Names are stored canonical, in the order they were added.
  std::vector<std::pair<std::string, std::string>> want = {
      {"Set-Cookie", "a=1"}, {"Content-Type", "text/plain"}, {"Set-Cookie", "b=2"}};
  EXPECT_EQ(h.Entries(), want);
}

TEST(HttpHeader, SetReplacesEveryValueAndDelRemovesThem) {
  Header h;
  h.Add("Accept", "a");
  h.Add("X-Trace", "1");
  h.Add("accept", "b");
  h.Set("ACCEPT", "c");
  // The new value takes the place of the first match, and the later match goes: Accept, X-Trace,
  // Accept becomes Accept, X-Trace.
  std::vector<std::pair<std::string, std::string>> afterSet = {{"Accept", "c"}, {"X-Trace", "1"}};
  EXPECT_EQ(h.Entries(), afterSet);

  h.Set("New-One", "n");
  EXPECT_EQ(h.Entries().back(), (std::pair<std::string, std::string>{"New-One", "n"}));

  // This makes four entries, two of them X-Trace, so a Del that stopped at the first match would
  // leave three instead of two.
  h.Add("x-trace", "2");
  h.Del("X-TRACE");
  EXPECT_FALSE(h.Has("X-Trace"));
  EXPECT_EQ(h.Entries().size(), 2u);
  h.Del("Absent");
  EXPECT_EQ(h.Entries().size(), 2u);
}

// Hands out its data a few bytes per call, as a network body does.
class TrickleBody : public BodyReader {
 public:
  TrickleBody(std::string data, size_t step) : data_(std::move(data)), step_(step) {}
  Result<size_t> Read(char* buf, size_t n) override {
    // The smallest of the caller's room, the step and what is left. Once pos_ reaches the size
    // this is 0, which tells the reader that the body has ended.
    size_t k = std::min({n, step_, data_.size() - pos_});
    data_.copy(buf, k, pos_);
    pos_ += k;
    return k;
  }
  size_t consumed() const { return pos_; }

 private:
  std::string data_;
  size_t step_;
  size_t pos_ = 0;
};

TEST(HttpReadAll, LimitIsInclusive) {
  struct Row {
    size_t size;
    // A negative limit means no limit.
    int64_t limit;
    bool tooLarge;
  } rows[] = {
      {0, 0, false},      {1, 0, true},          {10, 10, false},     {11, 10, true},
      {100000, 100000, false}, {100001, 100000, true}, {100000, -1, false}, {0, -1, false},
  };
  for (const Row& r : rows) {
    std::string data(r.size, 'x');
    // A repeating alphabet instead of one letter, so that pieces joined in the wrong order show up
    // in the comparison too.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
    TrickleBody body(data, 7);
    Result<std::string> got = ReadAll(body, r.limit);
    if (r.tooLarge) {
      // ASSERT rather than EXPECT, since the lines below read the error, which is there only if
      // ReadAll failed.
      ASSERT_FALSE(got.ok()) << r.size << " limit " << r.limit;
      EXPECT_TRUE(Is(got.error(), ErrBodyTooLarge));
      EXPECT_EQ(got.error().Text(), "http: request body too large");
      // Reading stops one byte past the limit rather than draining the body.
      EXPECT_LE(body.consumed(), static_cast<size_t>(r.limit) + 1);
    } else {
      ASSERT_TRUE(got.ok()) << got.error().Text();
      EXPECT_EQ(*got, data);
    }
  }
}

TEST(HttpReadAll, ReadErrorIsReturnedUnchanged) {
  // Static because a member function of a local class cannot use the automatic variables of the
  // function around it.
  static const Error kBroken = NewError("connection reset");
  class Broken : public BodyReader {
   public:
    Result<size_t> Read(char* buf, size_t) override {
      // One byte arrives before the failure, so ReadAll already holds data when the error comes
      // and must still return the error, not the partial text.
      if (calls_++ == 0) {
        buf[0] = 'x';
        return size_t{1};
      }
      return kBroken;
    }

   private:
    int calls_ = 0;
  } body;
  Result<std::string> got = ReadAll(body, -1);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), kBroken);
}

TEST(HttpStringBody, ReadsInPiecesThenEnds) {
  auto body = StringBody("hello world");
  // Smaller than the 11 bytes of the text, so at least three reads are needed to get it all.
  char buf[4];
  std::string got;
  for (;;) {
    Result<size_t> n = body->Read(buf, sizeof buf);
    ASSERT_TRUE(n.ok());
    if (*n == 0) break;
    got.append(buf, *n);
  }
  EXPECT_EQ(got, "hello world");
  // Reading past the end has to stay harmless: it gives zero again, not an error.
  Result<size_t> again = body->Read(buf, sizeof buf);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, 0u);
}

}  // namespace
}  // namespace base::http

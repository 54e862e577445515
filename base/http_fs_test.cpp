/*
 * Runs the file server over a temporary folder and checks its answers through the client, then
 * checks the date reader on its own. The fixture builds the tree anew for each test and fixes the
 * modification time of the files it serves, so dates can be compared as exact text. A table covers
 * the single answers; an answer in several parts has its own test, because its boundary must first
 * be read from the response.
 */
#include "base/http_fs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "base/fs.h"
#include "base/http_client.h"
#include "base/strings.h"
#include "base/testing_server.h"

namespace base::http {
namespace {

// Every file of the tree was last modified at this time.
constexpr int64_t kModified = 1714564800;  // Wed, 01 May 2024 12:00:00 GMT
// Must name the same instant as kModified. The cases use it both as a date sent and as the date
// expected, so change the two together.
constexpr const char* kModifiedText = "Wed, 01 May 2024 12:00:00 GMT";

// Byte i holds i % 256, so a range taken from the wrong place shows in the body: byte 997 is 229.
// The control bytes among them lead to application/octet-stream when the type is sniffed.
std::string blob() {
  std::string b(1000, '\0');
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>(i % 256);
  return b;
}

class FileServerTest : public testing::Test {
 protected:
  void SetUp() override {
    Result<std::string> dir = fs::MkdirTemp("", "fileserver-*");
    ASSERT_TRUE(dir.ok());
    root_ = *dir;
    write("index.html", "<h1>home</h1>");
    write("app.js", "let x = 1;\n");
    write("blob", blob());
    ASSERT_FALSE(fs::MkdirAll(fs::Join(root_, "sub"), 0755));
    write("sub/index.html", "<p>sub</p>");
    ASSERT_FALSE(fs::MkdirAll(fs::Join(root_, "empty"), 0755));
    ASSERT_FALSE(fs::WriteFile(fs::Join(secret_dir(), "secret.txt"), "secret", 0644));
    // The link's target exists outside the tree, so a 404 for escape.txt comes from the tree's
    // refusal and not from a dangling link.
    ASSERT_FALSE(fs::Symlink(fs::Join(secret_dir(), "secret.txt"), fs::Join(root_, "escape.txt")));
  }
  void TearDown() override {
    (void)fs::RemoveAll(root_);
    (void)fs::RemoveAll(secretDir_);
  }

  // Creates the folder on the first call and returns the same one afterwards, so the secret file
  // and the link to it agree on the path and TearDown can remove it.
  std::string secret_dir() {
    if (secretDir_.empty()) secretDir_ = *fs::MkdirTemp("", "outside-*");
    return secretDir_;
  }
  // A failed ASSERT here returns from this helper only; SetUp goes on, with the test already
  // marked as failed.
  void write(const std::string& name, const std::string& data) {
    std::string path = fs::Join(root_, name);
    ASSERT_FALSE(fs::WriteFile(path, data, 0644));
    // Access and modification time, both with zero nanoseconds. They are set after the write,
    // which would otherwise leave the current time.
    timespec times[2] = {{kModified, 0}, {kModified, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }

  std::string root_;
  std::string secretDir_;
};

TEST_F(FileServerTest, AnswersFilesFoldersRangesAndConditions) {
  testserver::Served s(FileServer(Dir(root_)));
  // Redirects are not followed, so that the 301 and its Location can be checked themselves.
  Client client({.FollowRedirects = false});
  struct Case {
    std::string name;
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> header;
    int status;
    std::string body;  // checked unless "*"
    std::vector<std::pair<std::string, std::string>> want;  // response fields; "" means absent
  };
  const std::string b = blob();
  // The expected numbers follow from the files: app.js holds 11 bytes, and "bytes=-3" of the 1000
  // bytes in blob starts at 997.
  const Case cases[] = {
      {"a file with its type, length and date", "GET", "/app.js", {}, 200, "let x = 1;\n",
       {{"Content-Type", "text/javascript; charset=utf-8"}, {"Content-Length", "11"}, {"Accept-Ranges", "bytes"},
        {"Last-Modified", kModifiedText}}},
      {"the root's index page", "GET", "/", {}, 200, "<h1>home</h1>", {{"Content-Type", "text/html; charset=utf-8"}}},
      {"a folder's index page", "GET", "/sub/", {}, 200, "<p>sub</p>", {}},
      {"an index page by name goes to its folder", "GET", "/sub/index.html", {}, 301, "*", {{"Location", "./"}}},
      {"a folder without its slash", "GET", "/sub?x=1", {}, 301, "*", {{"Location", "sub/?x=1"}}},
      {"a file with a slash", "GET", "/app.js/", {}, 301, "*", {{"Location", "../app.js"}}},
      {"a missing file", "GET", "/missing.css", {}, 404, "404 page not found\n",
       {{"Content-Type", "text/plain; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"}}},
      {"a folder without an index page", "GET", "/empty/", {}, 404, "404 page not found\n", {}},
      {"dot-dot stays inside", "GET", "/../../../etc/hostname", {}, 404, "404 page not found\n", {}},
      {"a link out of the tree", "GET", "/escape.txt", {}, 404, "404 page not found\n", {}},
      {"a type from the bytes", "GET", "/blob", {}, 200, b, {{"Content-Type", "application/octet-stream"}}},
      {"one range", "GET", "/blob", {{"Range", "bytes=2-4"}}, 206, b.substr(2, 3),
       {{"Content-Range", "bytes 2-4/1000"}, {"Content-Length", "3"}}},
      {"a suffix range", "GET", "/blob", {{"Range", "bytes=-3"}}, 206, b.substr(997),
       {{"Content-Range", "bytes 997-999/1000"}}},
      {"a range past the end is cut", "GET", "/blob", {{"Range", "bytes=998-5000"}}, 206, b.substr(998),
       {{"Content-Range", "bytes 998-999/1000"}}},
      {"a range after the end", "GET", "/blob", {{"Range", "bytes=1000-"}}, 416,
       "invalid range: failed to overlap\n", {{"Content-Range", "bytes */1000"}}},
      {"a range that does not read", "GET", "/blob", {{"Range", "bytes=4-2"}}, 416, "invalid range\n", {}},
      {"not modified since", "GET", "/app.js", {{"If-Modified-Since", kModifiedText}}, 304, "",
       {{"Content-Type", ""}, {"Last-Modified", kModifiedText}}},
      {"modified since an earlier date", "GET", "/app.js", {{"If-Modified-Since", "Tue, 30 Apr 2024 12:00:00 GMT"}},
       200, "let x = 1;\n", {}},
      {"a date in the old RFC 850 form", "GET", "/app.js", {{"If-Modified-Since", "Wednesday, 01-May-24 12:00:00 GMT"}},
       304, "", {}},
      {"modified after the date the client has", "GET", "/app.js",
       {{"If-Unmodified-Since", "Tue, 30 Apr 2024 12:00:00 GMT"}}, 412, "", {}},
      {"any tag matches *", "GET", "/app.js", {{"If-None-Match", "*"}}, 304, "", {}},
      {"a range of an older version is the whole file", "GET", "/blob",
       {{"Range", "bytes=0-1"}, {"If-Range", "Tue, 30 Apr 2024 12:00:00 GMT"}}, 200, b, {{"Content-Range", ""}}},
      {"a range of this version", "GET", "/blob", {{"Range", "bytes=0-1"}, {"If-Range", kModifiedText}}, 206,
       b.substr(0, 2), {}},
      {"HEAD has the length but no body", "HEAD", "/app.js", {}, 200, "", {{"Content-Length", "11"}}},
  };
  for (const Case& c : cases) {
    Result<ClientRequest> req = NewRequest(c.method, s.url(c.path));
    // An ASSERT ends the whole table, as nothing can be checked without a request or response; the
    // EXPECTs below let the remaining cases run.
    ASSERT_TRUE(req.ok());
    for (const auto& [k, v] : c.header) req->Header.Set(k, v);
    Result<Response> resp = client.Do(Background(), *req);
    ASSERT_TRUE(resp.ok()) << c.name << ": " << resp.error().Text();
    EXPECT_EQ(resp->StatusCode, c.status) << c.name;
    if (c.body != "*") EXPECT_EQ(resp->Body, c.body) << c.name;
    for (const auto& [k, v] : c.want) {
      EXPECT_EQ(resp->Header.Get(k), v) << c.name << ": " << k;
      // Get alone cannot tell an absent field from an empty one, so absence is checked with Has.
      if (v.empty()) EXPECT_FALSE(resp->Header.Has(k)) << c.name << ": " << k;
    }
  }
}

TEST_F(FileServerTest, SeveralRangesComeAsParts) {
  testserver::Served s(FileServer(Dir(root_)));
  Result<ClientRequest> req = NewRequest("GET", s.url("/blob"));
  ASSERT_TRUE(req.ok());
  // The space after the comma must be accepted, since parseRange trims each part.
  req->Header.Set("Range", "bytes=0-1, 10-12");
  Result<Response> resp = Client().Do(Background(), *req);
  ASSERT_TRUE(resp.ok());
  EXPECT_EQ(resp->StatusCode, 206);
  std::string ctype = resp->Header.Get("Content-Type");
  // An ASSERT, because cutting out the boundary below relies on the "=" being there.
  ASSERT_TRUE(ctype.starts_with("multipart/byteranges; boundary=")) << ctype;
  std::string boundary = ctype.substr(ctype.find('=') + 1);
  const std::string b = blob();
  // The line break before a later boundary belongs to the delimiter and is not counted in the
  // part's Content-Range.
  std::string want = "--" + boundary +
                     "\r\nContent-Range: bytes 0-1/1000\r\nContent-Type: application/octet-stream\r\n\r\n" +
                     b.substr(0, 2) + "\r\n--" + boundary +
                     "\r\nContent-Range: bytes 10-12/1000\r\nContent-Type: application/octet-stream\r\n\r\n" +
                     b.substr(10, 3) + "\r\n--" + boundary + "--\r\n";
  EXPECT_EQ(resp->Body, want);
  // Checks the length that ServeContent adds up in advance against the real body. With a boundary
  // of 60 digits that is 137 + 2 for the first part, 141 + 3 for the second and 68 for the end,
  // 351 in all.
  EXPECT_EQ(resp->Header.Get("Content-Length"), std::to_string(want.size()));
}

// The three texts name one instant, so they must give the same Unix time. The last form has no
// zone and pads the day with a space, and the shared value holds only if it is read as UTC.
TEST(HTTPDates, ReadTheThreeForms) {
  for (const char* text : {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
                           "Sun Nov  6 08:49:37 1994"}) {
    Result<Time> t = ParseTime(text);
    ASSERT_TRUE(t.ok()) << text << ": " << t.error().Text();
    EXPECT_EQ(t->Unix(), 784111777) << text;
  }
  // Text that fits none of the formats must give an error, not a zero time.
  EXPECT_FALSE(ParseTime("yesterday").ok());
}

}  // namespace
}  // namespace base::http

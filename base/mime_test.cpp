/*
 * Runs tables of inputs through the parser, the content sniffer and the extension lookup, and
 * compares whole results. The parser table mixes accepted and refused values, with the expected
 * error text choosing the branch. The sniffing table has near misses beside its matches, since a
 * wrong order or a missing end check would show there first.
 */
#include "base/mime.h"

#include <gtest/gtest.h>

#include <string>

namespace base::mime {
namespace {

TEST(MediaType, ReadsTypesAndParameters) {
  // When err is set, type and params are not compared, so those rows leave them empty.
  struct Case {
    std::string in;
    std::string type;
    std::map<std::string, std::string> params;
    std::string err;  // "" for success
  };
  // The ISO-8859-1 row succeeds with no parameters: a charset that is not read drops the value but
  // not the header. Equal repeats of x pass, while different ones fail the whole value.
  const Case cases[] = {
      {"text/html", "text/html", {}, ""},
      {" Text/HTML ; Charset=UTF-8", "text/html", {{"charset", "UTF-8"}}, ""},
      {"attachment; filename=\"report 1.pdf\"", "attachment", {{"filename", "report 1.pdf"}}, ""},
      {"attachment; filename=plain.txt;", "attachment", {{"filename", "plain.txt"}}, ""},
      {"attachment; filename=\"C:\\dev\\a.txt\"", "attachment", {{"filename", "C:\\dev\\a.txt"}}, ""},
      {"attachment; filename=\"q\\\"uote.txt\"", "attachment", {{"filename", "q\"uote.txt"}}, ""},
      {"attachment; filename*=UTF-8''r%C3%A9sum%C3%A9.pdf", "attachment", {{"filename", "r\xC3\xA9sum\xC3\xA9.pdf"}}, ""},
      {"attachment; filename*=ISO-8859-1''caf%E9.txt", "attachment", {}, ""},
      {"attachment; filename*0=\"long \"; filename*1=name.txt", "attachment", {{"filename", "long name.txt"}}, ""},
      {"attachment; filename*0*=UTF-8''a%20; filename*1*=b%21", "attachment", {{"filename", "a b!"}}, ""},
      {"a; x=1; x=1", "a", {{"x", "1"}}, ""},
      {"a; x=1; x=2", "", {}, "mime: duplicate parameter name"},
      {"attachment; filename=\"unfinished", "", {}, "mime: invalid media parameter"},
      {"attachment; =x", "", {}, "mime: invalid media parameter"},
      {"", "", {}, "mime: no media type"},
      {"text/", "", {}, "mime: expected token after slash"},
      {"text/html/x", "", {}, "mime: unexpected content after media subtype"},
      {"te xt", "", {}, "mime: expected slash after first token"},
  };
  for (const Case& c : cases) {
    Result<MediaType> got = ParseMediaType(c.in);
    if (!c.err.empty()) {
      // ASSERT ends the whole test at the first bad row, before error() is called on a result that
      // holds a value.
      ASSERT_FALSE(got.ok()) << c.in;
      EXPECT_EQ(got.error().Text(), c.err) << c.in;
      continue;
    }
    ASSERT_TRUE(got.ok()) << c.in << ": " << got.error().Text();
    EXPECT_EQ(got->Type, c.type) << c.in;
    EXPECT_EQ(got->Params, c.params) << c.in;
  }
}

TEST(Sniffing, FollowsTheWhatwgSignatures) {
  using namespace std::string_literals;
  struct Case {
    std::string name;
    std::string data;
    std::string type;
  };
  // The s suffix keeps zero bytes that would otherwise end the string early. The MP4 literals are
  // split before "ftyp" because f is a hex digit and would join the escape. The box that is too
  // long claims 0x40 = 64 bytes with 16 present, and its zero bytes then rule out text as well.
  const Case cases[] = {
      {"no bytes", "", "text/plain; charset=utf-8"},
      {"plain text", "hello, world\n", "text/plain; charset=utf-8"},
      {"html after white space, any case", " \n\t<HtMl><body>", "text/html; charset=utf-8"},
      {"a comment", "<!-- x -->", "text/html; charset=utf-8"},
      {"a tag name that only begins like one", "<bodyx>", "text/plain; charset=utf-8"},
      {"a tag at the very end", "<p", "text/plain; charset=utf-8"},
      {"xml", "  <?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
      {"pdf", "%PDF-1.7\n", "application/pdf"},
      {"postscript", "%!PS-Adobe-3.0", "application/postscript"},
      {"utf-16 big-endian mark", "\xFE\xFF\x00h"s, "text/plain; charset=utf-16be"},
      {"utf-8 mark", "\xEF\xBB\xBFhi", "text/plain; charset=utf-8"},
      {"png", "\x89PNG\r\n\x1A\n\x00\x00"s, "image/png"},
      {"jpeg", "\xFF\xD8\xFF\xE0", "image/jpeg"},
      {"gif", "GIF89a....", "image/gif"},
      {"webp", "RIFF\x10\x00\x00\x00WEBPVP8 "s, "image/webp"},
      {"wave", "RIFF\x10\x00\x00\x00WAVEfmt "s, "audio/wave"},
      {"mp4", "\x00\x00\x00\x14" "ftypisom\x00\x00\x02\x00mp41"s, "video/mp4"},
      {"an mp4 box longer than the data", "\x00\x00\x00\x40" "ftypmp42\x00\x00\x00\x00"s, "application/octet-stream"},
      {"webm", "\x1A\x45\xDF\xA3", "video/webm"},
      {"woff2", "wOF2....", "font/woff2"},
      {"embedded OpenType", std::string(34, '\x01') + "LP", "application/vnd.ms-fontobject"},
      {"gzip", "\x1F\x8B\x08\x00", "application/x-gzip"},
      {"zip", "PK\x03\x04", "application/zip"},
      {"wasm", "\x00\x61\x73\x6D\x01"s, "application/wasm"},
      {"binary bytes", "\x00\x01\x02\x03"s, "application/octet-stream"},
      {"a control byte after text", "abc\x1A", "application/octet-stream"},
  };
  for (const Case& c : cases) EXPECT_EQ(DetectContentType(c.data), c.type) << c.name;
}

TEST(Sniffing, LooksAtTheFirst512BytesOnly) {
  // The control byte is at index 512, just past the bytes looked at, and does not count. With 511
  // letters before it, it is the last byte inside and rules out text.
  std::string data(512, 'a');
  data += '\x01';
  EXPECT_EQ(DetectContentType(data), "text/plain; charset=utf-8");
  EXPECT_EQ(DetectContentType(std::string(511, 'a') + '\x01'), "application/octet-stream");
}

TEST(MediaType, ExtensionsOfWebFiles) {
  EXPECT_EQ(TypeByExtension(".HTML"), "text/html; charset=utf-8");
  EXPECT_EQ(TypeByExtension(".mjs"), "text/javascript; charset=utf-8");
  EXPECT_EQ(TypeByExtension(".wasm"), "application/wasm");
  // An unknown extension and an empty one both give an empty string, not a fallback type.
  EXPECT_EQ(TypeByExtension(".unknown"), "");
  EXPECT_EQ(TypeByExtension(""), "");
}

}  // namespace
}  // namespace base::mime

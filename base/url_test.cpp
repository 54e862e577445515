#include "base/url.h"

#include <gtest/gtest.h>

#include <ostream>

namespace base {

void PrintTo(const Url& u, std::ostream* os) {
  *os << "{Scheme=" << u.Scheme << " Opaque=" << u.Opaque;
  if (u.User) {
    *os << " User=" << u.User->Username << (u.User->PasswordSet ? ":" + u.User->Password : "");
  }
  *os << " Host=" << u.Host << " Path=" << u.Path << " RawPath=" << u.RawPath
      << " OmitHost=" << u.OmitHost << " ForceQuery=" << u.ForceQuery << " RawQuery=" << u.RawQuery
      << " Fragment=" << u.Fragment << " RawFragment=" << u.RawFragment << "}";
}

namespace {

struct ParseCase {
  std::string in;
  Url want;
  std::string out;  // the printed form; empty when it is the input itself
};

// Each row: what the text parses to and how it prints back.
const ParseCase kParseCases[] = {
    {"", {}, ""},
    {"http://www.google.com", {.Scheme = "http", .Host = "www.google.com"}, ""},
    {"http://www.google.com/", {.Scheme = "http", .Host = "www.google.com", .Path = "/"}, ""},
    {"HTTP://WWW.Example.COM/Path", {.Scheme = "http", .Host = "WWW.Example.COM", .Path = "/Path"},
     "http://WWW.Example.COM/Path"},
    {"http://www.google.com/file%20one%26two",
     {.Scheme = "http", .Host = "www.google.com", .Path = "/file one&two", .RawPath = "/file%20one%26two"},
     ""},
    {"http://rest.rsc.io/foo%2fbar/baz%2Fquux?alt=media",
     {.Scheme = "http", .Host = "rest.rsc.io", .Path = "/foo/bar/baz/quux",
      .RawPath = "/foo%2fbar/baz%2Fquux", .RawQuery = "alt=media"},
     ""},
    {"http://host/!$&'()*+,;=:@[hello]",
     {.Scheme = "http", .Host = "host", .Path = "/!$&'()*+,;=:@[hello]", .RawPath = "/!$&'()*+,;=:@[hello]"},
     ""},
    {"http://x/a b", {.Scheme = "http", .Host = "x", .Path = "/a b", .RawPath = "/a b"}, "http://x/a%20b"},
    {"http://example.com//foo", {.Scheme = "http", .Host = "example.com", .Path = "//foo"}, ""},
    {"http://www.google.com/#file%20one%26two",
     {.Scheme = "http", .Host = "www.google.com", .Path = "/", .Fragment = "file one&two",
      .RawFragment = "file%20one%26two"},
     ""},
    {"http://www.google.com/?q=go+language#foo%26bar",
     {.Scheme = "http", .Host = "www.google.com", .Path = "/", .RawQuery = "q=go+language",
      .Fragment = "foo&bar", .RawFragment = "foo%26bar"},
     ""},
    {"http://a/#frag?x#y",
     {.Scheme = "http", .Host = "a", .Path = "/", .Fragment = "frag?x#y", .RawFragment = "frag?x#y"},
     "http://a/#frag?x%23y"},
    {"http://www.google.com/?", {.Scheme = "http", .Host = "www.google.com", .Path = "/", .ForceQuery = true}, ""},
    {"http://x?#", {.Scheme = "http", .Host = "x", .ForceQuery = true}, "http://x?"},
    {"http://www.google.com/?foo=bar?",
     {.Scheme = "http", .Host = "www.google.com", .Path = "/", .RawQuery = "foo=bar?"}, ""},
    {"/foo?query=http://bad", {.Path = "/foo", .RawQuery = "query=http://bad"}, ""},
    {"ftp://webmaster@www.google.com/",
     {.Scheme = "ftp", .User = Userinfo{"webmaster", "", false}, .Host = "www.google.com", .Path = "/"}, ""},
    {"ftp://john%20doe@www.google.com/",
     {.Scheme = "ftp", .User = Userinfo{"john doe", "", false}, .Host = "www.google.com", .Path = "/"}, ""},
    {"http://user:password@google.com",
     {.Scheme = "http", .User = Userinfo{"user", "password", true}, .Host = "google.com"}, ""},
    {"http://user:@host", {.Scheme = "http", .User = Userinfo{"user", "", true}, .Host = "host"}, ""},
    {"http://j@ne:password@google.com",
     {.Scheme = "http", .User = Userinfo{"j@ne", "password", true}, .Host = "google.com"},
     "http://j%40ne:password@google.com"},
    {"http://jane:p@ssword@google.com/p@th?q=@go",
     {.Scheme = "http", .User = Userinfo{"jane", "p@ssword", true}, .Host = "google.com", .Path = "/p@th",
      .RawQuery = "q=@go"},
     "http://jane:p%40ssword@google.com/p@th?q=@go"},
    {"http://%3Fam:pa%3Fsword@google.com",
     {.Scheme = "http", .User = Userinfo{"?am", "pa?sword", true}, .Host = "google.com"}, ""},
    {"//foo", {.Host = "foo"}, ""},
    {"//user@foo/path?a=b",
     {.User = Userinfo{"user", "", false}, .Host = "foo", .Path = "/path", .RawQuery = "a=b"}, ""},
    {"///threeslashes", {.Path = "///threeslashes"}, ""},
    {"a/b/c", {.Path = "a/b/c"}, ""},
    {"./a:b", {.Path = "./a:b"}, ""},
    {"*", {.Path = "*"}, ""},
    {"mailto:webmaster@golang.org", {.Scheme = "mailto", .Opaque = "webmaster@golang.org"}, ""},
    {"MaIlTo:webmaster@golang.org", {.Scheme = "mailto", .Opaque = "webmaster@golang.org"},
     "mailto:webmaster@golang.org"},
    {"mailto:/webmaster@golang.org", {.Scheme = "mailto", .Path = "/webmaster@golang.org", .OmitHost = true}, ""},
    {"magnet:?xt=urn:btih:c12fe&dn", {.Scheme = "magnet", .RawQuery = "xt=urn:btih:c12fe&dn"}, ""},
    {"localhost:17891", {.Scheme = "localhost", .Opaque = "17891"}, ""},
    {"file:///home/adg/rabbits", {.Scheme = "file", .Path = "/home/adg/rabbits"}, ""},
    {"file:///C:/FooBar/Baz.txt", {.Scheme = "file", .Path = "/C:/FooBar/Baz.txt"}, ""},
    {"file://localhost/tmp/a%20b", {.Scheme = "file", .Host = "localhost", .Path = "/tmp/a b"}, ""},
    {"http://", {.Scheme = "http"}, "http:"},
    {"http://192.168.0.2:/foo", {.Scheme = "http", .Host = "192.168.0.2:", .Path = "/foo"}, ""},
    {"http://[fe80::1]:8080/", {.Scheme = "http", .Host = "[fe80::1]:8080", .Path = "/"}, ""},
    {"http://[fe80::1%25en0]:8080/", {.Scheme = "http", .Host = "[fe80::1%en0]:8080", .Path = "/"}, ""},
    {"http://[fe80::1%25%65%6e%301-._~]/", {.Scheme = "http", .Host = "[fe80::1%en01-._~]", .Path = "/"},
     "http://[fe80::1%25en01-._~]/"},
    {"tcp://[2020::2020:20:2020:2020%25Windows%20Irgendwas]:7070/x",
     {.Scheme = "tcp", .Host = "[2020::2020:20:2020:2020%Windows Irgendwas]:7070", .Path = "/x"}, ""},
    {"http://2b01:e34:ef40:7730:8e70:5aff:fefe:edac:8080/foo",
     {.Scheme = "http", .Host = "2b01:e34:ef40:7730:8e70:5aff:fefe:edac:8080", .Path = "/foo"}, ""},
    {"scheme://!$&'()*+,;=hello!:1/path", {.Scheme = "scheme", .Host = "!$&'()*+,;=hello!:1", .Path = "/path"}, ""},
    {"myscheme://authority<\"hi\">/foo", {.Scheme = "myscheme", .Host = "authority<\"hi\">", .Path = "/foo"}, ""},
    {"http://hello.%e4%b8%96%e7%95%8c.com/foo",
     {.Scheme = "http", .Host = "hello.\xe4\xb8\x96\xe7\x95\x8c.com", .Path = "/foo"},
     "http://hello.%E4%B8%96%E7%95%8C.com/foo"},
};

TEST(UrlParse, ComponentsAndPrintedForm) {
  for (const ParseCase& c : kParseCases) {
    SCOPED_TRACE(c.in);
    auto u = ParseUrl(c.in);
    ASSERT_TRUE(u.ok()) << u.error().Text();
    EXPECT_EQ(*u, c.want);
    std::string out = c.out.empty() ? c.in : c.out;
    EXPECT_EQ(u->String(), out);
    // The printed form is stable: it parses to a URL that prints the same.
    auto again = ParseUrl(out);
    ASSERT_TRUE(again.ok()) << again.error().Text();
    EXPECT_EQ(again->String(), out);
  }
}

TEST(UrlParse, Errors) {
  const struct {
    std::string in;
    std::string text;
  } cases[] = {
      {"127.0.0.1:17891", R"(parse "127.0.0.1:17891": first path segment in URL cannot contain colon)"},
      {" http://foo.com", R"(parse " http://foo.com": first path segment in URL cannot contain colon)"},
      {"cache_object:foo/bar", R"(parse "cache_object:foo/bar": first path segment in URL cannot contain colon)"},
      {"1http://x", R"(parse "1http://x": first path segment in URL cannot contain colon)"},
      {":", R"(parse ":": missing protocol scheme)"},
      {"://host/", R"(parse "://host/": missing protocol scheme)"},
      {"%", R"(parse "%": invalid URL escape "%")"},
      {"http://x/%4", R"(parse "http://x/%4": invalid URL escape "%4")"},
      {"http://x/%zz", R"(parse "http://x/%zz": invalid URL escape "%zz")"},
      // The fragment is cut off before the rest is parsed...
      {"http://x/%zz#f", R"(parse "http://x/%zz": invalid URL escape "%zz")"},
      // ...and a fault in the fragment names the whole text.
      {"http://x/#%zz", R"(parse "http://x/#%zz": invalid URL escape "%zz")"},
      {"http://[::1]a", R"(parse "http://[::1]a": invalid port "a" after host)"},
      {"http://[::1]%23", R"(parse "http://[::1]%23": invalid port "%23" after host)"},
      {"http://x:namedport", R"(parse "http://x:namedport": invalid port ":namedport" after host)"},
      {"http://[::1/", R"(parse "http://[::1/": missing ']' in host)"},
      {"http://%41:8080/", R"(parse "http://%41:8080/": invalid URL escape "%41")"},
      {"http://[fe80::1%en0]/", R"(parse "http://[fe80::1%en0]/": invalid URL escape "%en")"},
      {"http://[fe80::1%25%0a]/", R"(parse "http://[fe80::1%25%0a]/": invalid URL escape "%0a")"},
      {"http://a b.com/", R"(parse "http://a b.com/": invalid character " " in host name)"},
      {"http://user:pa ss@host/", R"(parse "http://user:pa ss@host/": net/url: invalid userinfo)"},
      {"http://us%zzer@host/", R"(parse "http://us%zzer@host/": invalid URL escape "%zz")"},
      {"http://x/\n", R"(parse "http://x/\n": net/url: invalid control character in URL)"},
      {"http://x/\x7f", R"(parse "http://x/\x7f": net/url: invalid control character in URL)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto u = ParseUrl(c.in);
    ASSERT_FALSE(u.ok()) << u->String();
    EXPECT_EQ(u.error().Text(), c.text);
  }
}

TEST(UrlParse, ErrorKeepsOperationTextAndCause) {
  auto u = ParseUrl("http://x/%zz");
  ASSERT_FALSE(u.ok());
  const UrlError* e = As<UrlError>(u.error());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Op, "parse");
  EXPECT_EQ(e->URL, "http://x/%zz");
  EXPECT_EQ(e->Err.Text(), R"(invalid URL escape "%zz")");
}

TEST(UrlParse, RequestURI) {
  const struct {
    std::string in;
    std::string error;  // empty when it parses
    std::string path;
    std::string rawQuery;
    std::string host;
  } cases[] = {
      {"", R"(parse "": empty url)", "", "", ""},
      {"a", R"(parse "a": invalid URI for request)", "", "", ""},
      {"a:b:c/d", "", "", "", ""},  // a scheme with an opaque part
      {"\x01/x", R"(parse "\x01/x": net/url: invalid control character in URL)", "", "", ""},
      {"*", "", "*", "", ""},
      {"/a?b#c", "", "/a", "b#c", ""},
      {"//not.a.host/x", "", "//not.a.host/x", "", ""},
      {"http://h/p#x", "", "/p#x", "", "h"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto u = ParseRequestURI(c.in);
    if (!c.error.empty()) {
      ASSERT_FALSE(u.ok());
      EXPECT_EQ(u.error().Text(), c.error);
      continue;
    }
    ASSERT_TRUE(u.ok()) << u.error().Text();
    EXPECT_EQ(u->Path, c.path);
    EXPECT_EQ(u->RawQuery, c.rawQuery);
    EXPECT_EQ(u->Host, c.host);
    EXPECT_TRUE(u->Fragment.empty());
  }
}

TEST(UrlString, BuiltUrls) {
  const struct {
    Url u;
    std::string want;
  } cases[] = {
      // A colon in the first segment of a relative path would read as a scheme.
      {{.Path = "a:b"}, "./a:b"},
      {{.Path = "a/b:c"}, "a/b:c"},
      {{.Scheme = "http", .Host = "x", .Path = "rel"}, "http://x/rel"},
      // RawPath is used only while it is a valid spelling of Path.
      {{.Scheme = "http", .Host = "x", .Path = "/a/b", .RawPath = "/a%2Fb"}, "http://x/a%2Fb"},
      {{.Scheme = "http", .Host = "x", .Path = "/a", .RawPath = "/%7Eb"}, "http://x/a"},
      {{.Scheme = "http", .Host = "x", .Path = "/a b", .RawPath = "/a b"}, "http://x/a%20b"},
      {{.Scheme = "http", .Host = "x", .Path = "/a?b", .Fragment = "f g!"}, "http://x/a%3Fb#f%20g!"},
      {{.Scheme = "http", .Host = "x", .Fragment = "a/b", .RawFragment = "a%2Fb"}, "http://x#a%2Fb"},
      {{.Scheme = "http", .User = Userinfo{"a@b", "c:d/e", true}, .Host = "h"}, "http://a%40b:c%3Ad%2Fe@h"},
      {{.Scheme = "http", .User = Userinfo{"", "", false}, .Host = "h"}, "http://@h"},
      {{.Scheme = "mailto", .Path = "/x", .OmitHost = true}, "mailto:/x"},
      {{.Scheme = "mailto", .Path = "/x"}, "mailto:///x"},
      // A path that starts with "//" is kept apart from the authority.
      {{.Scheme = "http", .Path = "//evil.com/x", .OmitHost = true}, "http:////evil.com/x"},
      {{.Path = "//evil.com/x"}, "/.//evil.com/x"},
      {{.Path = "//"}, "/.//"},
      {{.Path = "///x"}, "///x"},
      {{.Scheme = "http", .Host = "[fe80::1%en0]:80", .Path = "/"}, "http://[fe80::1%25en0]:80/"},
      {{.Scheme = "http", .Host = "x", .Path = "/", .RawQuery = "a=1", .Fragment = "f"}, "http://x/?a=1#f"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.u.String(), c.want);
  }
}

TEST(UrlString, Redacted) {
  const struct {
    std::string in;
    std::string want;
  } cases[] = {
      {"http://user:password@host.tld/p?q=1", "http://user:xxxxx@host.tld/p?q=1"},
      {"http://:password@host.tld", "http://:xxxxx@host.tld"},
      {"http://user:@host.tld", "http://user:xxxxx@host.tld"},
      {"http://user@host.tld", "http://user@host.tld"},
      {"http://host.tld/path", "http://host.tld/path"},
  };
  for (const auto& c : cases) {
    auto u = ParseUrl(c.in);
    ASSERT_TRUE(u.ok()) << c.in;
    EXPECT_EQ(u->Redacted(), c.want);
  }
}

TEST(UrlHost, HostnameAndPort) {
  const struct {
    std::string in;
    std::string hostname;
    std::string port;
  } cases[] = {
      {"http://example.com:8080/", "example.com", "8080"},
      {"http://example.com/", "example.com", ""},
      {"http://example.com:/", "example.com", ""},
      {"HTTP://LocalHost:3000", "LocalHost", "3000"},
      {"http://[::1]:80/", "::1", "80"},
      {"http://[::1]/", "::1", ""},
      {"http://[::1]:/", "::1", ""},
      {"http://[fe80::1%25en0]:8080/", "fe80::1%en0", "8080"},
      {"http://2b01:e34:ef40:7730:8e70:5aff:fefe:edac:8080/foo", "2b01:e34:ef40:7730:8e70:5aff:fefe:edac", "8080"},
      {"http://user:pw@127.0.0.1:17891/health", "127.0.0.1", "17891"},
      {"localhost:17891", "", ""},
      {"null", "", ""},
      {"file:///tmp/x", "", ""},
      {"socket://10.0.0.5:9100", "10.0.0.5", "9100"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto u = ParseUrl(c.in);
    ASSERT_TRUE(u.ok()) << u.error().Text();
    EXPECT_EQ(u->Hostname(), c.hostname);
    EXPECT_EQ(u->Port(), c.port);
  }
  // A port that is not digits stays part of the host name.
  EXPECT_EQ((Url{.Host = "host:port"}).Hostname(), "host:port");
  EXPECT_EQ((Url{.Host = "host:port"}).Port(), "");
}

TEST(UrlRequest, RequestURI) {
  const struct {
    Url u;
    std::string want;
  } cases[] = {
      {{.Scheme = "http", .Host = "example.com"}, "/"},
      {{.Scheme = "http", .Host = "example.com", .Path = "/a b"}, "/a%20b"},
      {{.Scheme = "http", .Host = "example.com", .Path = "/a/b", .RawPath = "/a%2fb"}, "/a%2fb"},
      {{.Scheme = "http", .Host = "example.com", .Path = "/", .RawQuery = "q=go+language"}, "/?q=go+language"},
      {{.Scheme = "http", .Host = "example.com", .Path = "/", .ForceQuery = true}, "/?"},
      {{.Scheme = "http", .Host = "example.com", .Path = "/x", .Fragment = "f"}, "/x"},
      {{.Scheme = "http", .Opaque = "opaque"}, "opaque"},
      {{.Scheme = "http", .Opaque = "//other.example.com/path", .RawQuery = "a=b"},
       "http://other.example.com/path?a=b"},
      {{.Path = "*"}, "*"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.u.RequestURI(), c.want) << c.u.String();
  }
}

struct ResolveCase {
  std::string base;
  std::string ref;
  std::string want;
};

void checkResolve(const ResolveCase& c) {
  SCOPED_TRACE(c.base + " + " + c.ref);
  auto base = ParseUrl(c.base);
  ASSERT_TRUE(base.ok()) << base.error().Text();
  auto ref = ParseUrl(c.ref);
  ASSERT_TRUE(ref.ok()) << ref.error().Text();
  Url resolved = base->ResolveReference(*ref);
  EXPECT_EQ(resolved.String(), c.want);
  // The printed result reads back with the same host.
  auto back = ParseUrl(c.want);
  ASSERT_TRUE(back.ok()) << back.error().Text();
  EXPECT_EQ(back->Host, resolved.Host);
  auto parsed = base->Parse(c.ref);
  ASSERT_TRUE(parsed.ok()) << parsed.error().Text();
  EXPECT_EQ(parsed->String(), c.want);
}

TEST(UrlResolve, ReferenceExamplesNormal) {
  const std::string b = "http://a/b/c/d;p?q";
  const ResolveCase cases[] = {
      {b, "g:h", "g:h"},
      {b, "g", "http://a/b/c/g"},
      {b, "./g", "http://a/b/c/g"},
      {b, "g/", "http://a/b/c/g/"},
      {b, "/g", "http://a/g"},
      {b, "//g", "http://g"},
      {b, "?y", "http://a/b/c/d;p?y"},
      {b, "g?y", "http://a/b/c/g?y"},
      {b, "#s", "http://a/b/c/d;p?q#s"},
      {b, "g#s", "http://a/b/c/g#s"},
      {b, "g?y#s", "http://a/b/c/g?y#s"},
      {b, ";x", "http://a/b/c/;x"},
      {b, "g;x", "http://a/b/c/g;x"},
      {b, "g;x?y#s", "http://a/b/c/g;x?y#s"},
      {b, "", "http://a/b/c/d;p?q"},
      {b, ".", "http://a/b/c/"},
      {b, "./", "http://a/b/c/"},
      {b, "..", "http://a/b/"},
      {b, "../", "http://a/b/"},
      {b, "../g", "http://a/b/g"},
      {b, "../..", "http://a/"},
      {b, "../../", "http://a/"},
      {b, "../../g", "http://a/g"},
  };
  for (const auto& c : cases) checkResolve(c);
}

TEST(UrlResolve, ReferenceExamplesAbnormal) {
  const std::string b = "http://a/b/c/d;p?q";
  const ResolveCase cases[] = {
      {b, "../../../g", "http://a/g"},
      {b, "../../../../g", "http://a/g"},
      {b, "/./g", "http://a/g"},
      {b, "/../g", "http://a/g"},
      {b, "g.", "http://a/b/c/g."},
      {b, ".g", "http://a/b/c/.g"},
      {b, "g..", "http://a/b/c/g.."},
      {b, "..g", "http://a/b/c/..g"},
      {b, "./../g", "http://a/b/g"},
      {b, "./g/.", "http://a/b/c/g/"},
      {b, "g/./h", "http://a/b/c/g/h"},
      {b, "g/../h", "http://a/b/c/h"},
      {b, "g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {b, "g;x=1/../y", "http://a/b/c/y"},
      {b, "g?y/./x", "http://a/b/c/g?y/./x"},
      {b, "g?y/../x", "http://a/b/c/g?y/../x"},
      {b, "g#s/./x", "http://a/b/c/g#s/./x"},
      {b, "g#s/../x", "http://a/b/c/g#s/../x"},
      {b, "http:g", "http:g"},
  };
  for (const auto& c : cases) checkResolve(c);
}

TEST(UrlResolve, OtherBases) {
  const ResolveCase cases[] = {
      {"http://foo.com?a=b", "https://bar.com/", "https://bar.com/"},
      {"http://foo.com/", "https://bar.com/?a=b", "https://bar.com/?a=b"},
      {"http://foo.com/bar", "mailto:foo@example.com", "mailto:foo@example.com"},
      // Dot segments of an absolute reference go as well.
      {"http://foo.com/bar", "http://foo.com/./baz/../qux", "http://foo.com/qux"},
      {"http://foo.com/bar/baz", "quux/./dotdot/../tail", "http://foo.com/bar/quux/tail"},
      {"http://foo.com/dot/./dotdot/../foo/bar", "../baz", "http://foo.com/dot/baz"},
      {"http://foo.com", ".", "http://foo.com/"},
      {"http://foo.com/bar", "..", "http://foo.com/"},
      {"http://foo.com/bar/baz", "../..", "http://foo.com/"},
      // Escaping of the reference's path is kept.
      {"http://foo.com/a/b", "c%2Fd", "http://foo.com/a/c%2Fd"},
      {"http://foo.com/a%20b/c", "d", "http://foo.com/a%20b/d"},
      // User information and port travel with the base's host.
      {"https://bob:pw@api.example.com:8443/v1/jobs?id=7", "../health", "https://bob:pw@api.example.com:8443/health"},
      // Without path or query the base's query and fragment stay.
      {"http://foo.com/bar?a=b#f", "", "http://foo.com/bar?a=b#f"},
      {"http://foo.com/bar?a=b#f", "#g", "http://foo.com/bar?a=b#g"},
      {"http://foo.com/bar?a=b#f", "?", "http://foo.com/bar?"},
      // An opaque base keeps its opaque part.
      {"mailto:a@b.com?x", "", "mailto:a@b.com?x"},
      {"mailto:a@b.com", "?subject=hi", "mailto:a@b.com?subject=hi"},
      // A resolved path that starts with "//" does not turn into a host.
      {"http://a/b", "http:/.//evil.com/x", "http:////evil.com/x"},
      {"/.//evil.com/x", "", "/.//evil.com/x"},
  };
  for (const auto& c : cases) checkResolve(c);
}

TEST(UrlResolve, ParseRelativeFailsOnBadReference) {
  auto base = ParseUrl("http://a/b");
  ASSERT_TRUE(base.ok());
  auto r = base->Parse("g/%zz");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), R"(parse "g/%zz": invalid URL escape "%zz")");
  r = base->Parse("1:2");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), R"(parse "1:2": first path segment in URL cannot contain colon)");
}

TEST(UrlEscape, QueryAndPath) {
  const std::string all = " ?&=#+%!<>#\"{}|\\^[]`\xe2\x98\xba\t:/@$'()*,;";
  const struct {
    std::string in;
    std::string query;
    std::string path;
  } cases[] = {
      {"", "", ""},
      {"abc", "abc", "abc"},
      {"abc+def", "abc%2Bdef", "abc+def"},
      {"a/b", "a%2Fb", "a%2Fb"},
      {"one two", "one+two", "one%20two"},
      {"10%", "10%25", "10%25"},
      {"-_.~", "-_.~", "-_.~"},
      {all,
       "+%3F%26%3D%23%2B%25%21%3C%3E%23%22%7B%7D%7C%5C%5E%5B%5D%60%E2%98%BA%09%3A%2F%40%24%27%28%29%2A%2C%3B",
       "%20%3F&=%23+%25%21%3C%3E%23%22%7B%7D%7C%5C%5E%5B%5D%60%E2%98%BA%09:%2F@$%27%28%29%2A%2C%3B"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(QueryEscape(c.in), c.query);
    EXPECT_EQ(PathEscape(c.in), c.path);
    auto q = QueryUnescape(c.query);
    ASSERT_TRUE(q.ok());
    EXPECT_EQ(*q, c.in);
    auto p = PathUnescape(c.path);
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(*p, c.in);
  }
}

TEST(UrlEscape, EveryByteRoundTrips) {
  std::string bytes;
  for (int c = 0; c < 256; c++) bytes.push_back(static_cast<char>(c));
  for (size_t i = 0; i < bytes.size(); i++) {
    std::string one = bytes.substr(i, 1) + "x" + bytes.substr(i, 1);
    EXPECT_EQ(*QueryUnescape(QueryEscape(one)), one) << i;
    EXPECT_EQ(*PathUnescape(PathEscape(one)), one) << i;
  }
  EXPECT_EQ(*QueryUnescape(QueryEscape(bytes)), bytes);
  EXPECT_EQ(*PathUnescape(PathEscape(bytes)), bytes);
}

TEST(UrlEscape, Unescape) {
  const struct {
    std::string in;
    std::string query;  // QueryUnescape's result
    std::string path;   // PathUnescape's result
    std::string error;  // the error of both, when they fail
  } cases[] = {
      {"1%41", "1A", "1A", ""},
      {"1%41%42%43", "1ABC", "1ABC", ""},
      {"%4a", "J", "J", ""},
      {"%6F", "o", "o", ""},
      {"a+b", "a b", "a+b", ""},
      {"a%20b", "a b", "a b", ""},
      {"%2B%2f", "+/", "+/", ""},
      {"%", "", "", R"(invalid URL escape "%")"},
      {"%a", "", "", R"(invalid URL escape "%a")"},
      {"%1", "", "", R"(invalid URL escape "%1")"},
      {"123%45%6", "", "", R"(invalid URL escape "%6")"},
      {"%zzzzz", "", "", R"(invalid URL escape "%zz")"},
      {"a%g1", "", "", R"(invalid URL escape "%g1")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto q = QueryUnescape(c.in);
    auto p = PathUnescape(c.in);
    if (!c.error.empty()) {
      ASSERT_FALSE(q.ok());
      ASSERT_FALSE(p.ok());
      EXPECT_EQ(q.error().Text(), c.error);
      EXPECT_EQ(p.error().Text(), c.error);
      continue;
    }
    ASSERT_TRUE(q.ok());
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(*q, c.query);
    EXPECT_EQ(*p, c.path);
  }
}

TEST(UrlQuery, ValuesOperations) {
  Values v;
  EXPECT_EQ(v.Encode(), "");
  EXPECT_EQ(v.Get("q"), "");
  EXPECT_FALSE(v.Has("q"));
  v.Add("q", "puppies");
  v.Add("oe", "utf8");
  v.Add("oe", "2");
  v.Add("sp", "a b&c=d");
  EXPECT_EQ(v.Get("oe"), "utf8");
  EXPECT_EQ(v.Encode(), "oe=utf8&oe=2&q=puppies&sp=a+b%26c%3Dd");
  v.Set("oe", "one");
  EXPECT_EQ(v.map().at("oe"), std::vector<std::string>{"one"});
  v.Del("q");
  EXPECT_FALSE(v.Has("q"));
  v.Add("empty", "");
  EXPECT_TRUE(v.Has("empty"));
  EXPECT_EQ(v.Encode(), "empty=&oe=one&sp=a+b%26c%3Dd");
}

TEST(UrlQuery, ParseQuery) {
  using M = Values::Map;
  const struct {
    std::string in;
    M want;
    std::string error;
  } cases[] = {
      {"a=1", {{"a", {"1"}}}, ""},
      {"a=1&b=2", {{"a", {"1"}}, {"b", {"2"}}}, ""},
      {"a=1&a=2&a=banana", {{"a", {"1", "2", "banana"}}}, ""},
      {"ascii=%3Ckey%3A+0x90%3E", {{"ascii", {"<key: 0x90>"}}}, ""},
      {"a=%3B", {{"a", {";"}}}, ""},
      {"a%3Bb=1", {{"a;b", {"1"}}}, ""},
      {"&&a&=x&b=", {{"", {"x"}}, {"a", {""}}, {"b", {""}}}, ""},
      {"a=1=2", {{"a", {"1=2"}}}, ""},
      {"a=1;b=2", {}, "invalid semicolon separator in query"},
      {"a=1&b;c=2&d=3", {{"a", {"1"}}, {"d", {"3"}}}, "invalid semicolon separator in query"},
      {"a=1&b=%zz&c=3", {{"a", {"1"}}, {"c", {"3"}}}, R"(invalid URL escape "%zz")"},
      {"%zz=1&b=2", {{"b", {"2"}}}, R"(invalid URL escape "%zz")"},
      // A semicolon fault is reported over an escape fault, whatever the order.
      {"a=%zz&b;c", {}, "invalid semicolon separator in query"},
      {"b;c&a=%zz", {}, "invalid semicolon separator in query"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto parsed = ParseQuery(c.in);
    Url u{.Scheme = "http", .Host = "h", .RawQuery = c.in};
    EXPECT_EQ(u.Query().map(), c.want);
    if (c.error.empty()) {
      ASSERT_TRUE(parsed.ok()) << parsed.error().Text();
      EXPECT_EQ(parsed->map(), c.want);
    } else {
      ASSERT_FALSE(parsed.ok());
      EXPECT_EQ(parsed.error().Text(), c.error);
    }
  }
}

TEST(HostPort, Split) {
  const struct {
    std::string in;
    std::string host;
    std::string port;
  } cases[] = {
      {"localhost:http", "localhost", "http"},
      {"localhost:17891", "localhost", "17891"},
      {"127.0.0.1:17891", "127.0.0.1", "17891"},
      {"[::1]:17891", "::1", "17891"},
      {"[fe80::1%lo0]:80", "fe80::1%lo0", "80"},
      {"localhost%lo0:80", "localhost%lo0", "80"},
      {"[localhost%lo0]:80", "localhost%lo0", "80"},
      {":80", "", "80"},
      {"127.0.0.1:", "127.0.0.1", ""},
      {"[::1]:", "::1", ""},
      {"[]:80", "", "80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto hp = SplitHostPort(c.in);
    ASSERT_TRUE(hp.ok()) << hp.error().Text();
    EXPECT_EQ(hp->first, c.host);
    EXPECT_EQ(hp->second, c.port);
  }
}

TEST(HostPort, SplitErrors) {
  const struct {
    std::string in;
    std::string text;
  } cases[] = {
      {"", "missing port in address"},
      {"golang.org", "address golang.org: missing port in address"},
      {"127.0.0.1", "address 127.0.0.1: missing port in address"},
      {"[::1]", "address [::1]: missing port in address"},
      {"[fe80::1%lo0]", "address [fe80::1%lo0]: missing port in address"},
      {"[foo:bar]", "address [foo:bar]: missing port in address"},
      {"[foo:bar]baz", "address [foo:bar]baz: missing port in address"},
      {"[foo]bar:baz", "address [foo]bar:baz: missing port in address"},
      {"::1", "address ::1: too many colons in address"},
      {"fe80::1%lo0:80", "address fe80::1%lo0:80: too many colons in address"},
      {"[::1]:80:80", "address [::1]:80:80: too many colons in address"},
      {"[foo]:[bar]:baz", "address [foo]:[bar]:baz: too many colons in address"},
      {"[::1:80", "address [::1:80: missing ']' in address"},
      {"[foo]:[bar]baz", "address [foo]:[bar]baz: unexpected '[' in address"},
      {"foo[bar]:baz", "address foo[bar]:baz: unexpected '[' in address"},
      {"foo]bar:baz", "address foo]bar:baz: unexpected ']' in address"},
      {"[foo]:b]ar", "address [foo]:b]ar: unexpected ']' in address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto hp = SplitHostPort(c.in);
    ASSERT_FALSE(hp.ok()) << hp->first << " " << hp->second;
    EXPECT_EQ(hp.error().Text(), c.text);
    const AddrError* e = As<AddrError>(hp.error());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Addr, c.in);
  }
}

TEST(HostPort, Join) {
  const struct {
    std::string host;
    std::string port;
    std::string want;
  } cases[] = {
      {"localhost", "80", "localhost:80"},
      {"127.0.0.1", "17891", "127.0.0.1:17891"},
      {"::1", "80", "[::1]:80"},
      {"fe80::1%lo0", "80", "[fe80::1%lo0]:80"},
      {"", "80", ":80"},
      {"127.0.0.1", "", "127.0.0.1:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    std::string joined = JoinHostPort(c.host, c.port);
    EXPECT_EQ(joined, c.want);
    auto back = SplitHostPort(joined);
    ASSERT_TRUE(back.ok()) << back.error().Text();
    EXPECT_EQ(back->first, c.host);
    EXPECT_EQ(back->second, c.port);
  }
}

}  // namespace
}  // namespace base

// URLs and host:port addresses, read and written the way every address in the
// system is: the same components, escaping, error texts and printed form as
// the reference library the system's behaviour follows, so that a parsed
// address prints back exactly.
//
//   base::Result<base::Url> u = base::ParseUrl("https://bob:pw@api.example.com:8443/v1/jobs?id=7");
//   if (!u) return base::Errorf("invalid server: %w", u.error());
//   u->Hostname();                 // "api.example.com" (IPv6 without brackets)
//   u->Port();                     // "8443"
//   u->Query().Get("id");          // "7"
//   u->Redacted();                 // "https://bob:xxxxx@api.example.com:8443/v1/jobs?id=7"
//   u->Parse("../health");         // "https://bob:pw@api.example.com:8443/health"
//   auto hp = base::SplitHostPort("127.0.0.1:17891");  // {"127.0.0.1", "17891"}
//
// Text without a scheme is read as the reference library reads it:
// "localhost:17891" is the scheme "localhost" with the opaque part "17891",
// and "127.0.0.1:17891" fails with `parse "127.0.0.1:17891": first path
// segment in URL cannot contain colon`.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors.h"

namespace base {

// The user information of a URL; the password counts only when PasswordSet.
struct Userinfo {
  std::string Username{};
  std::string Password{};
  bool PasswordSet = false;

  // "name" or "name:password", each escaped.
  std::string String() const;
  bool operator==(const Userinfo&) const = default;
};

// Query parameters: each key with its values in the order given; keys sort
// byte-wise, which is also the order Encode writes them in.
class Values {
 public:
  using Map = std::map<std::string, std::vector<std::string>, std::less<>>;

  // The first value of key, or "".
  std::string Get(std::string_view key) const;
  void Set(std::string key, std::string value);
  void Add(std::string key, std::string value);
  void Del(std::string_view key);
  bool Has(std::string_view key) const;
  // "a=1&a=2&b=x+y": keys sorted, values query-escaped.
  std::string Encode() const;

  const Map& map() const { return m_; }
  Map& map() { return m_; }
  bool operator==(const Values&) const = default;

 private:
  Map m_;
};

// Form-encoded pairs separated by "&". Pairs holding ";" or a bad escape are
// skipped; the error then names the first such fault ("invalid semicolon
// separator in query" wins over escapes). Url::Query keeps what parsed.
Result<Values> ParseQuery(std::string_view query);

// A parsed URL: [scheme:][//[userinfo@]host][/]path[?query][#fragment], or
// scheme:opaque[?query][#fragment]. Path and Fragment are decoded; RawPath and
// RawFragment keep the written form only when it differs from the default
// escaping, so that printing gives back what was parsed.
struct Url {
  std::string Scheme{};  // lower case once parsed
  std::string Opaque{};  // encoded
  std::optional<Userinfo> User{};
  std::string Host{};  // "host" or "host:port", IPv6 in brackets, zone decoded
  std::string Path{};
  std::string RawPath{};
  bool OmitHost = false;  // "scheme:/path" without an empty "//"
  bool ForceQuery = false;  // a "?" with nothing after it
  std::string RawQuery{};  // encoded, without "?"
  std::string Fragment{};
  std::string RawFragment{};

  std::string String() const;
  // String with a set password shown as "xxxxx", for logs.
  std::string Redacted() const;
  std::string EscapedPath() const;
  std::string EscapedFragment() const;
  // Host without port and without IPv6 brackets.
  std::string Hostname() const;
  // The digits after the last colon of Host, or "".
  std::string Port() const;
  // The encoded path?query (or opaque?query) sent in an HTTP request line.
  std::string RequestURI() const;
  bool IsAbs() const { return !Scheme.empty(); }
  // The query's pairs; malformed pairs are left out.
  Values Query() const;

  // ref resolved against this URL as a base, with dot segments removed.
  Url ResolveReference(const Url& ref) const;
  // ParseUrl(ref), resolved against this URL.
  Result<Url> Parse(std::string_view ref) const;

  bool operator==(const Url&) const = default;
};

// Parses an absolute URL or a relative reference; a fragment is allowed.
Result<Url> ParseUrl(std::string_view text);
// Parses the target of an HTTP request line: absolute, or starting with "/",
// or "*"; no fragment (a "#" belongs to the path or query).
Result<Url> ParseRequestURI(std::string_view text);

// The error of ParseUrl and ParseRequestURI: `parse "text": cause`.
class UrlError : public ErrorImpl {
 public:
  UrlError(std::string op, std::string url, Error err)
      : Op(std::move(op)), URL(std::move(url)), Err(std::move(err)) {}
  std::string Text() const override;
  std::vector<Error> Unwrap() const override { return {Err}; }

  std::string Op;
  std::string URL;
  Error Err;
};

// Escaping of one path segment ("a b/c" -> "a%20b%2Fc") and of a query
// component ("a b&c" -> "a+b%26c"); unescaping fails with
// `invalid URL escape "%zz"`. PathUnescape keeps "+"; QueryUnescape makes it a space.
std::string PathEscape(std::string_view s);
Result<std::string> PathUnescape(std::string_view s);
std::string QueryEscape(std::string_view s);
Result<std::string> QueryUnescape(std::string_view s);

// The error of SplitHostPort: "address [::1]:80:80: too many colons in address".
class AddrError : public ErrorImpl {
 public:
  AddrError(std::string err, std::string addr) : Err(std::move(err)), Addr(std::move(addr)) {}
  std::string Text() const override;

  std::string Err;
  std::string Addr;
};

// "host:port", "[host]:port" or "[host%zone]:port" into host and port; the
// port is not checked and may be empty. Fails with "missing port in address",
// "too many colons in address", "missing ']' in address", "unexpected '[' in
// address" or "unexpected ']' in address", after "address <hostport>: ".
Result<std::pair<std::string, std::string>> SplitHostPort(std::string_view hostport);
// host:port, with the host in brackets when it holds a colon (IPv6).
std::string JoinHostPort(std::string_view host, std::string_view port);

}  // namespace base

/*
 * Parses, prints and resolves URLs, and splits and joins host:port addresses. Parsing cuts the
 * text from the outside in: fragment, scheme, query, authority, and what is left is the path. The
 * component rules live in shouldEscape, which escape, unescape and validEncoded consult with a
 * Mode. Paths and fragments are stored decoded, with the written form kept beside them when the
 * default escaping would not reproduce it; String relies on that pair to give back the same text.
 * ResolveReference combines two parsed URLs and passes the joined path through setPath, so the
 * pair stays consistent there too.
 */
#include "base/url.h"

#include "base/format.h"
#include "base/strconv.h"

namespace base {
namespace {

// Which component is being escaped; each allows a different set of bytes.
enum class Mode { Path, PathSegment, Host, Zone, UserPassword, QueryComponent, Fragment };

bool isHex(char c) {
  return ('0' <= c && c <= '9') || ('a' <= c && c <= 'f') || ('A' <= c && c <= 'F');
}

// Gives 0 for a character that is not a hex digit, the same as for '0', so callers test with isHex
// first.
unsigned char unhex(char c) {
  if ('0' <= c && c <= '9') return static_cast<unsigned char>(c - '0');
  if ('a' <= c && c <= 'f') return static_cast<unsigned char>(c - 'a' + 10);
  if ('A' <= c && c <= 'F') return static_cast<unsigned char>(c - 'A' + 10);
  return 0;
}

bool isAlnum(unsigned char c) {
  return ('a' <= c && c <= 'z') || ('A' <= c && c <= 'Z') || ('0' <= c && c <= '9');
}

// Decides whether a byte must be written as %XX in the given component. Letters and digits stay
// plain everywhere, and whatever no rule below lets through is escaped, which covers the space,
// '%', control bytes and all bytes from 0x80. escape uses the answer for writing, while unescape
// and validEncoded use it to judge input, so a change here alters what is accepted as well as what
// is printed.
bool shouldEscape(unsigned char c, Mode mode) {
  if (isAlnum(c)) return false;
  if (mode == Mode::Host || mode == Mode::Zone) {
    // Sub-delims of a reg-name, ":" and brackets of host:port and IPv6, and
    // < > " which could not be written escaped either (hosts only escape
    // non-ASCII bytes).
    switch (c) {
      case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+':
      case ',': case ';': case '=': case ':': case '[': case ']': case '<': case '>': case '"':
        return false;
    }
  }
  // Host and Zone have no entry in the inner switch, so for them '/', '?' and '@' leave it through
  // the default and reach the final return, which escapes them.
  switch (c) {
    case '-': case '_': case '.': case '~':
      return false;
    case '$': case '&': case '+': case ',': case '/': case ':': case ';': case '=': case '?':
    case '@':
      switch (mode) {
        // The whole path is handled at once, so only "?" would end it early.
        case Mode::Path: return c == '?';
        case Mode::PathSegment: return c == '/' || c == ';' || c == ',' || c == '?';
        // ":" separates the user from the password.
        case Mode::UserPassword: return c == '@' || c == '/' || c == '?' || c == ':';
        case Mode::QueryComponent: return true;
        case Mode::Fragment: return false;
        default: break;
      }
  }
  if (mode == Mode::Fragment) {
    switch (c) {
      case '!': case '(': case ')': case '*':
        return false;
    }
  }
  return true;
}

Error escapeError(std::string_view s) { return NewError("invalid URL escape " + Quote(s)); }

// Works in two passes. The first checks all escapes and counts them, so that a fault is returned
// before any output is built; the second decodes without checking again. The mode matters for '+'
// and for hosts and zones, which limit what may be escaped or written plainly.
Result<std::string> unescape(std::string_view s, Mode mode) {
  size_t escapes = 0;
  bool hasPlus = false;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '%') {
      escapes++;
      // The length test comes first so that the two digits are not read past the end. For "a%4"
      // the '%' is at 1 and 1 + 2 reaches the size 3, so the error quotes "%4"; substr shortens
      // the excerpt by itself.
      if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) {
        return escapeError(s.substr(i, 3));
      }
      std::string_view esc = s.substr(i, 3);
      // A host escapes only non-ASCII bytes, except "%25" that starts an IPv6 zone.
      if (mode == Mode::Host && unhex(s[i + 1]) < 8 && esc != "%25") return escapeError(esc);
      if (mode == Mode::Zone) {
        // A zone may escape only what it could also write plainly (and a
        // space, which some systems put there).
        unsigned char v = static_cast<unsigned char>(unhex(s[i + 1]) << 4 | unhex(s[i + 2]));
        // The decoded byte is judged by the host rules: "%41" is 'A' and passes, "%2F" is '/' and
        // is refused. "%25" needs its own exception because a plain '%' would have to be escaped.
        if (esc != "%25" && v != ' ' && shouldEscape(v, Mode::Host)) return escapeError(esc);
      }
      i += 3;
      continue;
    }
    if (c == '+') {
      hasPlus = mode == Mode::QueryComponent;
    } else if ((mode == Mode::Host || mode == Mode::Zone) && c < 0x80 && shouldEscape(c, mode)) {
      return NewError("invalid character " + Quote(s.substr(i, 1)) + " in host name");
    }
    i++;
  }
  // With nothing to decode the text is returned as it is. A '+' prevents this shortcut just for
  // query components, where it stands for a space.
  if (escapes == 0 && !hasPlus) return std::string(s);

  std::string t;
  // An escape shrinks from three bytes to one, so "a%20b" with one escape needs 5 - 2 = 3 bytes.
  t.reserve(s.size() - 2 * escapes);
  for (size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    if (c == '%') {
      // The first pass has proved that two hex digits follow. "%C3" gives 12 << 4 | 3, which is
      // 0xC3.
      t.push_back(static_cast<char>(unhex(s[i + 1]) << 4 | unhex(s[i + 2])));
      i += 2;
    } else if (c == '+' && mode == Mode::QueryComponent) {
      t.push_back(' ');
    } else {
      t.push_back(c);
    }
  }
  return t;
}

// The inverse of unescape for the same mode. In a query component a space becomes '+', so a real
// '+' has to become "%2B", which shouldEscape ensures by escaping all reserved characters there.
std::string escape(std::string_view s, Mode mode) {
  static constexpr char kUpperHex[] = "0123456789ABCDEF";
  std::string t;
  t.reserve(s.size());
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c == ' ' && mode == Mode::QueryComponent) {
      t.push_back('+');
    } else if (shouldEscape(c, mode)) {
      t.push_back('%');
      t.push_back(kUpperHex[c >> 4]);
      t.push_back(kUpperHex[c & 15]);
    } else {
      t.push_back(ch);
    }
  }
  return t;
}

// Whether s may stand as the written form of a component: pchar plus brackets
// (left alone by browsers) and escapes.
bool validEncoded(std::string_view s, Mode mode) {
  // A '%' is accepted here without looking at the digits after it. EscapedPath and EscapedFragment
  // follow up with unescape, which does check them.
  for (char ch : s) {
    switch (ch) {
      case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+':
      case ',': case ';': case '=': case ':': case '@': case '[': case ']': case '%':
        continue;
    }
    if (shouldEscape(static_cast<unsigned char>(ch), mode)) return false;
  }
  return true;
}

// Takes the port with its colon. Empty text and a lone ":" pass, as does ":80"; ":8a" does not.
// Just the digits are tested, not the size of the number.
bool validOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// '@' is allowed because parseAuthority splits at the last one: in "a@b@host" the user info is
// "a@b". '%' is allowed since the escapes are checked when the parts are decoded. Bytes from 0x80
// must be written as escapes.
bool validUserinfo(std::string_view s) {
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (isAlnum(c)) continue;
    switch (c) {
      case '-': case '.': case '_': case ':': case '~': case '!': case '$': case '&': case '\'':
      case '(': case ')': case '*': case '+': case ',': case ';': case '=': case '%': case '@':
        continue;
      default:
        return false;
    }
  }
  return true;
}

bool containsCTLByte(std::string_view s) {
  for (char ch : s) {
    // The cast matters: where char is signed, bytes from 0x80 would be negative and count as
    // control characters.
    unsigned char c = static_cast<unsigned char>(ch);
    if (c < ' ' || c == 0x7f) return true;
  }
  return false;
}

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if ('A' <= c && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The text before the first sep, the rest after it, and whether sep was there.
struct ByteCut {
  std::string_view before;
  std::string_view after;
  bool found;
};

// Both parts are views into s and last no longer than its text. When sep is missing, after is
// empty, just as it is for "u:", so a caller that must tell "u" from "u:" has to look at found.
ByteCut cut(std::string_view s, char sep) {
  size_t i = s.find(sep);
  if (i == std::string_view::npos) return {s, {}, false};
  return {s.substr(0, i), s.substr(i + 1), true};
}

// Looks no further than the first '/': "a:b/c" has such a colon, "a/b:c" does not.
bool firstSegmentHasColon(std::string_view path) {
  return cut(path, '/').before.find(':') != std::string_view::npos;
}

// Splits off a leading "scheme:"; text whose start cannot be a scheme has none.
Error getScheme(std::string_view raw, std::string_view& scheme, std::string_view& rest) {
  // Set first, so that the early returns below mean "no scheme, all of the text remains".
  scheme = {};
  rest = raw;
  for (size_t i = 0; i < raw.size(); i++) {
    char c = raw[i];
    if (('a' <= c && c <= 'z') || ('A' <= c && c <= 'Z')) continue;
    if (('0' <= c && c <= '9') || c == '+' || c == '-' || c == '.') {
      // A scheme cannot begin with a digit or one of these signs, so "1a:b" is left whole, whereas
      // a leading ':' is an error.
      if (i == 0) return {};
      continue;
    }
    if (c == ':') {
      if (i == 0) return NewError("missing protocol scheme");
      scheme = raw.substr(0, i);
      rest = raw.substr(i + 1);
    }
    return {};
  }
  return {};
}

// Checks the port first, then decodes the whole host with its port still attached; Hostname and
// Port split it later. In brackets the colons belong to the address, so there the port is what
// follows the last ']'.
Result<std::string> parseHost(std::string_view host) {
  if (!host.empty() && host[0] == '[') {
    size_t close = host.rfind(']');
    if (close == std::string_view::npos) return NewError("missing ']' in host");
    std::string_view colonPort = host.substr(close + 1);
    if (!validOptionalPort(colonPort)) {
      return Errorf("invalid port %q after host", std::string(colonPort));
    }
    // "%25" starts a zone, which may escape more freely than the address.
    size_t zone = host.substr(0, close).find("%25");
    // The text is decoded in three pieces since the zone has its own rules. "[fe80::1%25en0]:80"
    // is cut into "[fe80::1", "%25en0" and "]:80", and the result is "[fe80::1%en0]:80".
    if (zone != std::string_view::npos) {
      auto address = unescape(host.substr(0, zone), Mode::Host);
      if (!address) return address.error();
      auto zoneId = unescape(host.substr(zone, close - zone), Mode::Zone);
      if (!zoneId) return zoneId.error();
      auto tail = unescape(host.substr(close), Mode::Host);
      if (!tail) return tail.error();
      return *address + *zoneId + *tail;
    }
  } else if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    std::string_view colonPort = host.substr(colon);
    if (!validOptionalPort(colonPort)) {
      return Errorf("invalid port %q after host", std::string(colonPort));
    }
  }
  return unescape(host, Mode::Host);
}

// Splits user info from host at the last '@'. The URL is filled in after all parts have been
// decoded, so an error leaves it untouched. Without an '@' User stays unset, which String treats
// differently from an empty user name.
Error parseAuthority(std::string_view authority, Url& url) {
  size_t at = authority.rfind('@');
  auto host = parseHost(at == std::string_view::npos ? authority : authority.substr(at + 1));
  if (!host) return host.error();
  if (at == std::string_view::npos) {
    url.Host = std::move(*host);
    return {};
  }
  std::string_view userinfo = authority.substr(0, at);
  if (!validUserinfo(userinfo)) return NewError("net/url: invalid userinfo");
  Userinfo user;
  ByteCut parts = cut(userinfo, ':');
  auto name = unescape(parts.before, Mode::UserPassword);
  if (!name) return name.error();
  user.Username = std::move(*name);
  // The cut is at the first ':', so "u:p:q" has the password "p:q". PasswordSet records that a
  // colon was there and lets "u:" print its colon again.
  if (parts.found) {
    auto password = unescape(parts.after, Mode::UserPassword);
    if (!password) return password.error();
    user.Password = std::move(*password);
    user.PasswordSet = true;
  }
  url.User = std::move(user);
  url.Host = std::move(*host);
  return {};
}

// Path keeps the decoded form; RawPath the written one when it is not the default.
Error setPath(Url& url, std::string_view p) {
  auto path = unescape(p, Mode::Path);
  if (!path) return path.error();
  url.Path = std::move(*path);
  // The written form is kept when escaping the decoded path gives something else. "/a%20b" is
  // reproduced exactly, so RawPath stays empty; "/a%2Fb" decodes to "/a/b", which would print
  // without the escape, so RawPath holds "/a%2Fb".
  url.RawPath = escape(url.Path, Mode::Path) == p ? std::string() : std::string(p);
  return {};
}

// Keeps the same pair of forms as setPath, under the fragment rules.
Error setFragment(Url& url, std::string_view f) {
  auto frag = unescape(f, Mode::Fragment);
  if (!frag) return frag.error();
  url.Fragment = std::move(*frag);
  url.RawFragment = escape(url.Fragment, Mode::Fragment) == f ? std::string() : std::string(f);
  return {};
}

// Takes text without a fragment to cut: a '#' has no meaning here. With viaRequest the text must
// have a scheme or start with '/' (or be "*"), and a leading "//" without a scheme is a path and
// not a host. The query is removed before the slashes and colons are examined, so those inside it
// have no influence.
Result<Url> parse(std::string_view raw, bool viaRequest) {
  if (containsCTLByte(raw)) return NewError("net/url: invalid control character in URL");
  if (raw.empty() && viaRequest) return NewError("empty url");
  Url url;
  if (raw == "*") {
    url.Path = "*";
    return url;
  }

  std::string_view scheme, rest;
  if (Error err = getScheme(raw, scheme, rest)) return err;
  url.Scheme = asciiLower(scheme);

  if (!rest.empty() && rest.back() == '?' && rest.find('?') == rest.size() - 1) {
    url.ForceQuery = true;
    rest.remove_suffix(1);
  } else {
    ByteCut q = cut(rest, '?');
    rest = q.before;
    url.RawQuery = std::string(q.after);
  }

  if (!rest.starts_with('/')) {
    if (!url.Scheme.empty()) {
      // A rootless path after a scheme is opaque ("mailto:a@b", "localhost:80").
      url.Opaque = std::string(rest);
      return url;
    }
    if (viaRequest) return NewError("invalid URI for request");
    // A colon in the first segment would read as a scheme (cache_object:foo/bar).
    if (firstSegmentHasColon(rest)) {
      return NewError("first path segment in URL cannot contain colon");
    }
  }

  if ((!url.Scheme.empty() || (!viaRequest && !rest.starts_with("///"))) &&
      rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    rest = {};
    if (size_t slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    if (Error err = parseAuthority(authority, url)) return err;
  } else if (!url.Scheme.empty() && rest.starts_with('/')) {
    url.OmitHost = true;
  }

  if (Error err = setPath(url, rest)) return err;
  return url;
}

Error urlError(std::string_view op, std::string_view text, Error err) {
  return MakeError<UrlError>(std::string(op), std::string(text), std::move(err));
}

// Joins a reference path to a base path and removes dot segments; ".." never
// climbs above the root, and a final "." or ".." leaves a trailing "/".
std::string resolvePath(std::string_view base, std::string_view ref) {
  std::string full;
  if (ref.empty()) {
    full = base;
  } else if (ref[0] != '/') {
    size_t slash = base.rfind('/');
    // A relative reference replaces what follows the last slash of the base: "/a/b" and "c" give
    // "/a/c". A base without a slash contributes nothing.
    full = std::string(base.substr(0, slash == std::string_view::npos ? 0 : slash + 1));
    full += ref;
  } else {
    full = ref;
  }
  if (full.empty()) return "";

  // dst starts with a "/" of its own, and first says that the next segment needs no separator. For
  // "/a/b/../c" the empty segment before the first slash leaves "/", then dst grows to "//a/b",
  // drops to "//a" and ends as "//a/c"; the last step removes the extra slash and gives "/a/c".
  std::string dst = "/";
  bool first = true;
  std::string_view remaining = full;
  std::string_view elem;
  bool found = true;
  while (found) {
    ByteCut c = cut(remaining, '/');
    elem = c.before;
    remaining = c.after;
    found = c.found;
    if (elem == ".") {
      first = false;
      continue;
    }
    if (elem == "..") {
      std::string_view written = std::string_view(dst).substr(1);
      size_t slash = written.rfind('/');
      std::string kept(slash == std::string_view::npos ? std::string_view() : written.substr(0, slash));
      dst = "/" + kept;
      // Nothing is left to remove, so the next segment starts afresh directly after the "/":
      // "/../a" gives "/a".
      if (slash == std::string_view::npos) first = true;
    } else {
      if (!first) dst.push_back('/');
      dst += elem;
      first = false;
    }
  }
  // elem still holds the last segment after the loop, so "/a/." ends as "/a/" and "/a/b/.." as
  // "/a/" too.
  if (elem == "." || elem == "..") dst.push_back('/');
  // The leading "/" written first must not double one that the path has.
  if (dst.size() > 1 && dst[1] == '/') dst.erase(0, 1);
  return dst;
}

// Fills m and returns the first fault; a semicolon fault replaces an escape fault.
Error parseQueryInto(Values& values, std::string_view query) {
  Error err;
  while (!query.empty()) {
    ByteCut pair = cut(query, '&');
    // Moves on before any check, so that the continue statements below cannot repeat the same
    // pair.
    query = pair.after;
    std::string_view kv = pair.before;
    // Tests the text before decoding, so an escaped "%3B" is accepted as part of a key or value.
    if (kv.find(';') != std::string_view::npos) {
      err = NewError("invalid semicolon separator in query");
      continue;
    }
    if (kv.empty()) continue;
    // Splits at the first '=': "a=b=c" has the value "b=c", and "a" alone has an empty value.
    ByteCut parts = cut(kv, '=');
    auto key = QueryUnescape(parts.before);
    if (!key) {
      if (!err) err = key.error();
      continue;
    }
    auto value = QueryUnescape(parts.after);
    if (!value) {
      if (!err) err = value.error();
      continue;
    }
    values.Add(std::move(*key), std::move(*value));
  }
  return err;
}

}  // namespace

// A ':' inside the name is written "%3A", so that the first plain colon is the one before the
// password. An empty password still prints its colon when PasswordSet is true.
std::string Userinfo::String() const {
  std::string s = escape(Username, Mode::UserPassword);
  if (PasswordSet) s += ":" + escape(Password, Mode::UserPassword);
  return s;
}

// Returns the first value, and "" for a missing key as well; Has tells a missing key from an empty
// value.
std::string Values::Get(std::string_view key) const {
  auto it = m_.find(key);
  if (it == m_.end() || it->second.empty()) return "";
  return it->second.front();
}

// Drops all earlier values of the key, unlike Add, which puts the new one behind them.
void Values::Set(std::string key, std::string value) {
  m_[std::move(key)] = std::vector<std::string>{std::move(value)};
}

void Values::Add(std::string key, std::string value) { m_[std::move(key)].push_back(std::move(value)); }

void Values::Del(std::string_view key) {
  if (auto it = m_.find(key); it != m_.end()) m_.erase(it);
}

bool Values::Has(std::string_view key) const { return m_.find(key) != m_.end(); }

// Writes one key=value pair for each value, so a key with two values appears twice, in the order
// they were added. Since '=' is written even for an empty key and value, out is non-empty after
// the first pair and works as the test for the separator.
std::string Values::Encode() const {
  std::string out;
  for (const auto& [key, values] : m_) {
    std::string escapedKey = QueryEscape(key);
    for (const std::string& value : values) {
      if (!out.empty()) out.push_back('&');
      out += escapedKey;
      out.push_back('=');
      out += QueryEscape(value);
    }
  }
  return out;
}

// Gives up all values if any pair was faulty. Query uses the same parser but keeps the pairs that
// could be read.
Result<Values> ParseQuery(std::string_view query) {
  Values values;
  if (Error err = parseQueryInto(values, query)) return err;
  return values;
}

// Writes the parts in the order in which parsing removes them. Opaque, when set, replaces user,
// host and path altogether. The rest guards against text that would be read back differently,
// mainly around a leading "//" and a colon in the first segment.
std::string Url::String() const {
  std::string buf;
  if (!Scheme.empty()) {
    buf += Scheme;
    buf.push_back(':');
  }
  if (!Opaque.empty()) {
    buf += Opaque;
  } else {
    std::string path = EscapedPath();
    // A path starting with "//" where no authority is written would read
    // back as a host: such a path keeps the empty authority after a scheme,
    // and gets "/." in front without one ("///" reads back as a path).
    bool pathLooksLikeAuthority = path.starts_with("//");
    if (!Scheme.empty() || !Host.empty() || User) {
      if (!(OmitHost && Host.empty() && !User && !pathLooksLikeAuthority)) {
        if (!Host.empty() || !Path.empty() || User) buf += "//";
        if (User) {
          buf += User->String();
          buf.push_back('@');
        }
        buf += escape(Host, Mode::Host);
      }
    } else if (pathLooksLikeAuthority && !path.starts_with("///")) {
      buf += "/.";
    }
    // Without this slash the host "h" and the path "a" would run together as the host "ha".
    if (!path.empty() && path[0] != '/' && !Host.empty()) buf.push_back('/');
    // A relative path whose first segment has a colon needs "./" so that it
    // does not read back as a scheme.
    if (buf.empty() && firstSegmentHasColon(path)) buf += "./";
    buf += path;
  }
  // ForceQuery keeps the bare '?' of a URL whose query is empty.
  if (ForceQuery || !RawQuery.empty()) {
    buf.push_back('?');
    buf += RawQuery;
  }
  if (!Fragment.empty()) {
    buf.push_back('#');
    buf += EscapedFragment();
  }
  return buf;
}

// Replaces the password in a copy and leaves this URL as it is. The user name remains visible, and
// a URL without a password prints as usual.
std::string Url::Redacted() const {
  if (!User || !User->PasswordSet) return String();
  Url copy = *this;
  copy.User->Password = "xxxxx";
  return copy.String();
}

// Prefers the written form, but just while it still decodes to Path. If a caller changes Path from
// "/a/b" to "/c" and leaves RawPath at "/a%2Fb", the old text no longer matches and the new path
// is escaped instead.
std::string Url::EscapedPath() const {
  if (!RawPath.empty() && validEncoded(RawPath, Mode::Path)) {
    auto p = unescape(RawPath, Mode::Path);
    if (p.ok() && *p == Path) return RawPath;
  }
  // The path rules would escape the star as "%2A", so the special URL "*" is returned before they
  // apply.
  if (Path == "*") return "*";
  return escape(Path, Mode::Path);
}

// Ignores an outdated RawFragment in the same way as EscapedPath ignores RawPath. It needs no case
// for "*", since a fragment leaves the star plain.
std::string Url::EscapedFragment() const {
  if (!RawFragment.empty() && validEncoded(RawFragment, Mode::Fragment)) {
    auto f = unescape(RawFragment, Mode::Fragment);
    if (f.ok() && *f == Fragment) return RawFragment;
  }
  return escape(Fragment, Mode::Fragment);
}

namespace {
// Unlike SplitHostPort, a port must be digits, else it stays part of the host;
// the host is not checked.
std::pair<std::string_view, std::string_view> splitUrlHostPort(std::string_view hostPort) {
  std::string_view host = hostPort;
  std::string_view port;
  size_t colon = host.rfind(':');
  // For "[::1]" the last colon is followed by "1]", which is not a port, so the text stays whole
  // and then loses its brackets. "[::1]:80" gives "::1" and "80".
  if (colon != std::string_view::npos && validOptionalPort(host.substr(colon))) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return {host, port};
}
}  // namespace

std::string Url::Hostname() const { return std::string(splitUrlHostPort(Host).first); }

std::string Url::Port() const { return std::string(splitUrlHostPort(Host).second); }

// Builds what a request line carries: no user or fragment, and "/" for an empty path. The host
// appears just for an opaque part that starts with "//", which gets the scheme in front to form an
// absolute URL.
std::string Url::RequestURI() const {
  std::string result = Opaque;
  if (result.empty()) {
    result = EscapedPath();
    if (result.empty()) result = "/";
  } else if (result.starts_with("//")) {
    result = Scheme + ":" + result;
  }
  if (ForceQuery || !RawQuery.empty()) result += "?" + RawQuery;
  return result;
}

// Parses RawQuery anew on each call and skips faulty pairs without reporting them. Changing the
// result does not change the URL; the caller has to store Encode() in RawQuery.
Values Url::Query() const {
  Values values;
  (void)parseQueryInto(values, RawQuery);
  return values;
}

Url Url::ResolveReference(const Url& ref) const {
  Url url = ref;
  if (ref.Scheme.empty()) url.Scheme = Scheme;
  // The resolved paths are escaped already, so setting them cannot fail.
  if (!ref.Scheme.empty() || !ref.Host.empty() || ref.User) {
    (void)setPath(url, resolvePath(ref.EscapedPath(), ""));
    return url;
  }
  if (!ref.Opaque.empty()) {
    url.User.reset();
    url.Host.clear();
    url.Path.clear();
    return url;
  }
  // An empty reference or a bare "#x" stays on the same document and keeps its query. A reference
  // of "?" has ForceQuery set and so clears the query.
  if (ref.Path.empty() && !ref.ForceQuery && ref.RawQuery.empty()) {
    url.RawQuery = RawQuery;
    if (ref.Fragment.empty()) {
      url.Fragment = Fragment;
      url.RawFragment = RawFragment;
    }
  }
  // An opaque base has no path to join with, so its opaque part is carried over whole.
  if (ref.Path.empty() && !Opaque.empty()) {
    url.Opaque = Opaque;
    url.User.reset();
    url.Host.clear();
    url.Path.clear();
    return url;
  }
  url.Host = Host;
  url.User = User;
  (void)setPath(url, resolvePath(EscapedPath(), ref.EscapedPath()));
  return url;
}

Result<Url> Url::Parse(std::string_view ref) const {
  auto refUrl = ParseUrl(ref);
  if (!refUrl) return refUrl.error();
  return ResolveReference(*refUrl);
}

// Cuts the fragment off before parse, so a '?' or '/' after the '#' stays in the fragment. A '#'
// with nothing behind it is dropped. Errors are wrapped with the text they concern: the part
// before the '#', or the whole text for a bad fragment.
Result<Url> ParseUrl(std::string_view text) {
  ByteCut parts = cut(text, '#');
  auto url = parse(parts.before, false);
  if (!url) return urlError("parse", parts.before, url.error());
  if (parts.after.empty()) return url;
  if (Error err = setFragment(*url, parts.after)) return urlError("parse", text, err);
  return url;
}

// Does not cut at '#': in "/a#b" the sign becomes part of the path, and String writes it as "%23".
Result<Url> ParseRequestURI(std::string_view text) {
  auto url = parse(text, true);
  if (!url) return urlError("parse", text, url.error());
  return url;
}

std::string UrlError::Text() const { return Sprintf("%s %q: %s", Op, URL, Err); }

// Escapes for a single segment, so a slash is data here: "a/b" becomes "a%2Fb".
std::string PathEscape(std::string_view s) { return escape(s, Mode::PathSegment); }

// Leaves '+' alone, where QueryUnescape turns it into a space.
Result<std::string> PathUnescape(std::string_view s) { return unescape(s, Mode::PathSegment); }

std::string QueryEscape(std::string_view s) { return escape(s, Mode::QueryComponent); }

Result<std::string> QueryUnescape(std::string_view s) { return unescape(s, Mode::QueryComponent); }

std::string AddrError::Text() const {
  if (Addr.empty()) return Err;
  return "address " + Addr + ": " + Err;
}

// Splits at the last colon and removes the brackets of an IPv6 address. In "[::1]:80" the first
// ']' is at 4 and the last colon at 5, so the host is "::1" and the port "80". The port is not
// examined: it may be empty, as in "h:", or a name.
Result<std::pair<std::string, std::string>> SplitHostPort(std::string_view hostport) {
  auto fail = [&](const char* why) { return MakeError<AddrError>(why, std::string(hostport)); };
  static constexpr const char* kMissingPort = "missing port in address";
  static constexpr const char* kTooManyColons = "too many colons in address";

  size_t lastColon = hostport.rfind(':');
  if (lastColon == std::string_view::npos) return fail(kMissingPort);

  std::string_view host;
  size_t noOpenFrom = 0;   // no "[" may follow this position
  size_t noCloseFrom = 0;  // no "]" may follow this position
  if (hostport[0] == '[') {
    // The first "]" must come just before the last ":".
    size_t end = hostport.find(']');
    if (end == std::string_view::npos) return fail("missing ']' in address");
    if (end + 1 == hostport.size()) return fail(kMissingPort);
    // Text stands between the ']' and the last colon. "[a]::1" has a further colon there, while in
    // "[a]b:1" no port follows the bracket directly.
    if (end + 1 != lastColon) return fail(hostport[end + 1] == ':' ? kTooManyColons : kMissingPort);
    host = hostport.substr(1, end - 1);
    noOpenFrom = 1;
    noCloseFrom = end + 1;
  } else {
    host = hostport.substr(0, lastColon);
    // An address with several colons must be in brackets, as it would be unclear where the port of
    // "::1" begins.
    if (host.find(':') != std::string_view::npos) return fail(kTooManyColons);
  }
  // The start positions step over the one pair of brackets already accepted. Without brackets both
  // are 0, so "a[b:1" is refused.
  if (hostport.find('[', noOpenFrom) != std::string_view::npos) {
    return fail("unexpected '[' in address");
  }
  if (hostport.find(']', noCloseFrom) != std::string_view::npos) {
    return fail("unexpected ']' in address");
  }
  return std::pair<std::string, std::string>(std::string(host),
                                             std::string(hostport.substr(lastColon + 1)));
}

// Puts a host containing a colon in brackets, so that SplitHostPort can take it apart again: "::1"
// and "80" give "[::1]:80". The host must come without brackets of its own.
std::string JoinHostPort(std::string_view host, std::string_view port) {
  std::string out;
  if (host.find(':') != std::string_view::npos) {
    out = "[" + std::string(host) + "]:";
  } else {
    out = std::string(host) + ":";
  }
  out += port;
  return out;
}

}  // namespace base

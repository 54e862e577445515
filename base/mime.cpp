/*
 * Parses media type values, maps file extensions to types and recognises content by its first
 * bytes. ParseMediaType checks the part before the first semicolon, then lets consumeParam take
 * one parameter at a time from the rest; names with a star are set aside and put together after
 * the loop, since their pieces may come in any order. The parsing helpers hand back views into the
 * caller's text and signal failure by an empty key or token. DetectContentType walks the signature
 * table and stops at the first match, so the order of the table is part of the result.
 */
#include "base/mime.h"

#include <cstdint>
#include <string>
#include <vector>

#include "base/strings.h"

namespace base::mime {

const Error& ErrInvalidMediaParameter = NewSentinel("mime: invalid media parameter");

namespace {

// Used for header text; isWS, used on content, does not take the vertical tab.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trimLeft(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  return s;
}

bool isTSpecial(char c) { return std::string_view("()<>@,;:\\\"/[]?=").find(c) != std::string_view::npos; }

// Bytes from 0x80 up fail whether char is signed or not. The star, the single quote and the
// percent sign pass, so an unquoted RFC 2231 name or value is read as one token.
bool isTokenChar(char c) { return c > 0x20 && c < 0x7f && !isTSpecial(c); }

// The leading token of s and what follows it.
std::pair<std::string_view, std::string_view> consumeToken(std::string_view s) {
  // When s does not start with a token character, the token is empty and the rest is all of s,
  // which callers test for.
  size_t n = 0;
  while (n < s.size() && isTokenChar(s[n])) ++n;
  return {s.substr(0, n), s.substr(n)};
}

// A token or a quoted string. An unfinished quote gives "" and s unchanged.
std::pair<std::string, std::string_view> consumeValue(std::string_view s) {
  if (s.empty()) return {"", s};
  if (s[0] != '"') {
    auto [tok, rest] = consumeToken(s);
    return {std::string(tok), rest};
  }
  std::string out;
  for (size_t i = 1; i < s.size(); ++i) {
    char c = s[i];
    if (c == '"') return {out, s.substr(i + 1)};
    // A backslash before an ordinary character is a literal backslash: some
    // clients send Windows paths in quotes without escaping them.
    if (c == '\\' && i + 1 < s.size() && isTSpecial(s[i + 1])) {
      // Stepping over the escaped character keeps an escaped quote from ending the string. In
      // "C:\dev" the d is not special, so that backslash is kept.
      out.push_back(s[++i]);
      continue;
    }
    if (c == '\r' || c == '\n') return {"", s};
    out.push_back(c);
  }
  return {"", s};
}

// The strings are copies, but rest points into the parsed text. On failure key is empty and rest
// is the whole input of consumeParam.
struct param {
  std::string key, value;
  std::string_view rest;
};

// "; name=value"; an empty key when s does not start with one.
param consumeParam(std::string_view s) {
  std::string_view rest = trimLeft(s);
  if (rest.empty() || rest[0] != ';') return {"", "", s};
  rest = trimLeft(rest.substr(1));
  auto [name, afterName] = consumeToken(rest);
  if (name.empty()) return {"", "", s};
  rest = trimLeft(afterName);
  if (rest.empty() || rest[0] != '=') return {"", "", s};
  rest = trimLeft(rest.substr(1));
  auto [value, afterValue] = consumeValue(rest);
  // An empty value alone is no failure: a quoted "" moves past two characters and is accepted,
  // while an unfinished quote or nothing after the equals sign leaves the length unchanged.
  if (value.empty() && afterValue.size() == rest.size()) return {"", "", s};
  return {ToLower(name), value, afterValue};
}

Error checkType(std::string_view s) {
  auto [typ, rest] = consumeToken(s);
  if (typ.empty()) return NewError("mime: no media type");
  // A lone token is accepted, because dispositions such as "attachment" have no subtype.
  if (rest.empty()) return {};
  if (rest[0] != '/') return NewError("mime: expected slash after first token");
  auto [sub, tail] = consumeToken(rest.substr(1));
  if (sub.empty()) return NewError("mime: expected token after slash");
  if (!tail.empty()) return NewError("mime: unexpected content after media subtype");
  return {};
}

int unhex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool percentUnescape(std::string_view s, std::string& out) {
  out.clear();
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    // Both digits must be there: "%4" has size 2 and fails at i = 0, "%41" has size 3 and passes.
    // On failure out may hold the text decoded so far.
    if (i + 2 >= s.size()) return false;
    int hi = unhex(s[i + 1]), lo = unhex(s[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<char>(hi << 4 | lo));
    i += 2;
  }
  return true;
}

// charset'language'percent-encoded text; only UTF-8 and US-ASCII are read.
bool decode2231(std::string_view v, std::string& out) {
  // In UTF-8''r%C3%A9sum%C3%A9.pdf the quotes are at 5 and 6, so the charset is the first five
  // characters and the text starts at 7. A language between the quotes is skipped.
  size_t a = v.find('\'');
  if (a == std::string_view::npos) return false;
  size_t b = v.find('\'', a + 1);
  if (b == std::string_view::npos) return false;
  std::string charset = ToLower(v.substr(0, a));
  if (charset.empty() || (charset != "us-ascii" && charset != "utf-8")) return false;
  return percentUnescape(v.substr(b + 1), out);
}

}  // namespace

Result<MediaType> ParseMediaType(std::string_view value) {
  size_t semi = value.find(';');
  std::string_view head = value.substr(0, semi);
  MediaType mt;
  mt.Type = std::string(TrimSpace(ToLower(head)));
  if (Error err = checkType(mt.Type)) return err;
  // Outer key: the name before the first star. Inner key: the full name, so filename*0 and
  // filename*1* both wait under filename.
  std::map<std::string, std::map<std::string, std::string>> continued;
  std::string_view rest = value.substr(head.size());
  while (!rest.empty()) {
    rest = trimLeft(rest);
    if (rest.empty()) break;
    param p = consumeParam(rest);
    if (p.key.empty()) {
      if (TrimSpace(p.rest) == ";") break;
      return ErrInvalidMediaParameter;
    }
    std::map<std::string, std::string>* into = &mt.Params;
    if (size_t star = p.key.find('*'); star != std::string::npos) into = &continued[p.key.substr(0, star)];
    // emplace keeps the earlier value, so a repeat passes only when both are equal.
    auto [it, fresh] = into->emplace(p.key, p.value);
    if (!fresh && it->second != p.value) return NewError("mime: duplicate parameter name");
    rest = p.rest;
  }
  for (auto& [name, pieces] : continued) {
    std::string decoded;
    // A single name* wins over numbered pieces and replaces a plain parameter of that name. If it
    // cannot be decoded, it is left out without an error and a plain one stays.
    if (auto single = pieces.find(name + "*"); single != pieces.end()) {
      if (decode2231(single->second, decoded)) mt.Params[name] = decoded;
      continue;
    }
    std::string joined;
    bool valid = false;
    // Counts up from 0 and stops at the first gap, so pieces 0 and 2 give only piece 0, and
    // without a piece 0 nothing is stored.
    for (int n = 0;; ++n) {
      std::string plain = name + "*" + std::to_string(n);
      if (auto it = pieces.find(plain); it != pieces.end()) {
        valid = true;
        joined += it->second;
        continue;
      }
      auto it = pieces.find(plain + "*");
      if (it == pieces.end()) break;
      valid = true;
      // Only piece 0 carries the charset and language. UTF-8''a%20 gives "a " and the next piece
      // b%21 gives "b!", joined as "a b!". A piece that does not decode adds nothing.
      if (n == 0 ? decode2231(it->second, decoded) : percentUnescape(it->second, decoded)) joined += decoded;
    }
    if (valid) mt.Params[name] = joined;
  }
  return mt;
}

std::string TypeByExtension(std::string_view ext) {
  static const std::map<std::string, std::string, std::less<>> types = {
      {".avif", "image/avif"},
      {".css", "text/css; charset=utf-8"},
      {".gif", "image/gif"},
      {".htm", "text/html; charset=utf-8"},
      {".html", "text/html; charset=utf-8"},
      {".jpeg", "image/jpeg"},
      {".jpg", "image/jpeg"},
      {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".pdf", "application/pdf"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".wasm", "application/wasm"},
      {".webp", "image/webp"},
      {".xml", "text/xml; charset=utf-8"},
  };
  auto it = types.find(ToLower(ext));
  return it == types.end() ? "" : it->second;
}

namespace {

constexpr size_t kSniffLen = 512;

bool isWS(uint8_t b) { return b == '\t' || b == '\n' || b == '\x0c' || b == '\r' || b == ' '; }

// The fields are views, so their text must live as long as the table: literals or static strings.
// A Masked entry needs a mask at least as long as pat, and pat must be 0 wherever mask is 0.
// skipWS is read for Masked only; HTML always skips white space, while Exact and MP4 start at the
// first byte.
struct signature {
  enum Kind { Exact, Masked, HTML, MP4, Text } kind;
  std::string_view pat;
  std::string_view mask;
  bool skipWS = false;
  std::string_view type;
};

using namespace std::string_view_literals;

// Tried in order; the first that matches decides.
const std::vector<signature>& signatures() {
  static const std::vector<signature> sigs = [] {
    std::vector<signature> s;
    // Letters are in upper case because matches folds the data, not the pattern. "<B" may stand
    // before "<BODY", since a tag must be followed by a blank or ">".
    for (std::string_view tag : {"<!DOCTYPE HTML"sv, "<HTML"sv, "<HEAD"sv, "<SCRIPT"sv, "<IFRAME"sv, "<H1"sv,
                                 "<DIV"sv, "<FONT"sv, "<TABLE"sv, "<A"sv, "<STYLE"sv, "<TITLE"sv, "<B"sv, "<BODY"sv,
                                 "<BR"sv, "<P"sv, "<!--"sv}) {
      s.push_back({signature::HTML, tag, {}, true, "text/html; charset=utf-8"});
    }
    s.push_back({signature::Masked, "<?xml", "\xFF\xFF\xFF\xFF\xFF", true, "text/xml; charset=utf-8"});
    s.push_back({signature::Exact, "%PDF-", {}, false, "application/pdf"});
    s.push_back({signature::Exact, "%!PS-Adobe-", {}, false, "application/postscript"});
    // The sv suffix keeps the zero bytes, at which a plain C string would end. The masked-out
    // bytes may hold anything but must be present, so the data needs four bytes.
    s.push_back({signature::Masked, "\xFE\xFF\x00\x00"sv, "\xFF\xFF\x00\x00"sv, false, "text/plain; charset=utf-16be"});
    s.push_back({signature::Masked, "\xFF\xFE\x00\x00"sv, "\xFF\xFF\x00\x00"sv, false, "text/plain; charset=utf-16le"});
    s.push_back({signature::Masked, "\xEF\xBB\xBF\x00"sv, "\xFF\xFF\xFF\x00"sv, false, "text/plain; charset=utf-8"});
    s.push_back({signature::Exact, "\x00\x00\x01\x00"sv, {}, false, "image/x-icon"});
    s.push_back({signature::Exact, "\x00\x00\x02\x00"sv, {}, false, "image/x-icon"});
    s.push_back({signature::Exact, "BM", {}, false, "image/bmp"});
    s.push_back({signature::Exact, "GIF87a", {}, false, "image/gif"});
    s.push_back({signature::Exact, "GIF89a", {}, false, "image/gif"});
    s.push_back({signature::Masked, "RIFF\x00\x00\x00\x00WEBPVP"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv,
                 false, "image/webp"});
    s.push_back({signature::Exact, "\x89PNG\x0D\x0A\x1A\x0A"sv, {}, false, "image/png"});
    s.push_back({signature::Exact, "\xFF\xD8\xFF"sv, {}, false, "image/jpeg"});
    // The A is written \x41 because a hex escape takes in every hex digit that follows it, and A
    // is one.
    s.push_back({signature::Masked, "FORM\x00\x00\x00\x00\x41IFF"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv,
                 false, "audio/aiff"});
    s.push_back({signature::Masked, "ID3", "\xFF\xFF\xFF", false, "audio/mpeg"});
    s.push_back({signature::Masked, "OggS\x00"sv, "\xFF\xFF\xFF\xFF\xFF"sv, false, "application/ogg"});
    s.push_back({signature::Masked, "MThd\x00\x00\x00\x06"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, false, "audio/midi"});
    s.push_back({signature::Masked, "RIFF\x00\x00\x00\x00\x41VI "sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv,
                 false, "video/avi"});
    s.push_back({signature::Masked, "RIFF\x00\x00\x00\x00WAVE"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv,
                 false, "audio/wave"});
    s.push_back({signature::MP4, {}, {}, false, "video/mp4"});
    s.push_back({signature::Exact, "\x1A\x45\xDF\xA3"sv, {}, false, "video/webm"});
    // Static, as the table keeps views of them. The zero mask lets the first 34 bytes be anything;
    // "LP" must follow at offset 34.
    static const std::string eotPat = std::string(34, '\0') + "LP";
    static const std::string eotMask = std::string(34, '\0') + "\xFF\xFF";
    s.push_back({signature::Masked, eotPat, eotMask, false, "application/vnd.ms-fontobject"});
    s.push_back({signature::Exact, "\x00\x01\x00\x00"sv, {}, false, "font/ttf"});
    s.push_back({signature::Exact, "OTTO", {}, false, "font/otf"});
    s.push_back({signature::Exact, "ttcf", {}, false, "font/collection"});
    s.push_back({signature::Exact, "wOFF", {}, false, "font/woff"});
    s.push_back({signature::Exact, "wOF2", {}, false, "font/woff2"});
    s.push_back({signature::Exact, "\x1F\x8B\x08"sv, {}, false, "application/x-gzip"});
    s.push_back({signature::Exact, "PK\x03\x04"sv, {}, false, "application/zip"});
    // RAR as its makers define the signature (v1.5 to 4.0, then v5).
    s.push_back({signature::Exact, "Rar!\x1A\x07\x00"sv, {}, false, "application/x-rar-compressed"});
    s.push_back({signature::Exact, "Rar!\x1A\x07\x01\x00"sv, {}, false, "application/x-rar-compressed"});
    s.push_back({signature::Exact, "\x00\x61\x73\x6D"sv, {}, false, "application/wasm"});
    // Must stay last: "GIF89a" or "%PDF-" is also free of control bytes and would be taken for
    // text.
    s.push_back({signature::Text, {}, {}, false, "text/plain; charset=utf-8"});
    return s;
  }();
  return sigs;
}

bool matches(const signature& sig, std::string_view data, size_t firstNonWS) {
  switch (sig.kind) {
    case signature::Exact:
      return data.starts_with(sig.pat);
    case signature::Masked: {
      if (sig.skipWS) data.remove_prefix(firstNonWS);
      if (data.size() < sig.pat.size()) return false;
      for (size_t i = 0; i < sig.pat.size(); ++i) {
        if ((static_cast<uint8_t>(data[i]) & static_cast<uint8_t>(sig.mask[i])) != static_cast<uint8_t>(sig.pat[i])) {
          return false;
        }
      }
      return true;
    }
    case signature::HTML: {
      data.remove_prefix(firstNonWS);
      // One byte more than the tag is needed for the check of its end, so "<p" as the whole data
      // is not HTML.
      if (data.size() < sig.pat.size() + 1) return false;
      for (size_t i = 0; i < sig.pat.size(); ++i) {
        uint8_t b = static_cast<uint8_t>(sig.pat[i]);
        uint8_t d = static_cast<uint8_t>(data[i]);
        // Clearing bit 0x20 turns h (0x68) into H (0x48). Signs and digits in the pattern must
        // match exactly.
        if (b >= 'A' && b <= 'Z') d &= 0xDF;
        if (b != d) return false;
      }
      // The tag must end here.
      char end = data[sig.pat.size()];
      return end == ' ' || end == '>';
    }
    case signature::MP4: {
      if (data.size() < 12) return false;
      size_t box = static_cast<size_t>(static_cast<uint8_t>(data[0])) << 24 |
                   static_cast<size_t>(static_cast<uint8_t>(data[1])) << 16 |
                   static_cast<size_t>(static_cast<uint8_t>(data[2])) << 8 | static_cast<uint8_t>(data[3]);
      if (data.size() < box || box % 4 != 0) return false;
      if (data.substr(4, 4) != "ftyp") return false;
      // Brands are read every four bytes within the box. With a box of 20, "iso" at 8 fails, 12 is
      // skipped and "mp4" at 16 matches. A box of 8 or less has no brand to read and gives false.
      for (size_t at = 8; at < box; at += 4) {
        if (at == 12) continue;  // the major brand's version
        if (data.substr(at, 3) == "mp4") return true;
      }
      return false;
    }
    case signature::Text:
      // Refuses control bytes other than tab, line feed, form feed, carriage return and escape.
      // Bytes from 0x80 up pass without a check that they are valid UTF-8, and empty data passes
      // too.
      for (size_t i = firstNonWS; i < data.size(); ++i) {
        uint8_t b = static_cast<uint8_t>(data[i]);
        if (b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F)) return false;
      }
      return true;
  }
  return false;
}

}  // namespace

std::string DetectContentType(std::string_view data) {
  // Cut before anything is measured, so leading white space uses up part of the 512 bytes and an
  // MP4 box longer than that does not match.
  if (data.size() > kSniffLen) data = data.substr(0, kSniffLen);
  size_t firstNonWS = 0;
  while (firstNonWS < data.size() && isWS(static_cast<uint8_t>(data[firstNonWS]))) ++firstNonWS;
  for (const signature& sig : signatures()) {
    if (matches(sig, data, firstNonWS)) return std::string(sig.type);
  }
  return "application/octet-stream";
}

}  // namespace base::mime

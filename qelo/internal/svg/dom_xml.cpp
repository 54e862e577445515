/*
 * Splits an SVG document into start, end, text and eof tokens, putting up with sloppy markup. Each
 * call to next reads at pos_ and returns one token, with text and attribute values passed through
 * decode. startTag pushes names on open_, and each end token pops one, so ends always name an
 * element that was opened. One tag in the input can owe further end tokens; selfClose_ and
 * pending_ remember this, and next settles them before it reads on. An encoding declaration
 * rewrites the unread part of in_, so a view into in_ must not be held across calls.
 */
#include "qelo/internal/svg/dom_xml.h"

#include <algorithm>

#include "base/format.h"
#include "base/strings.h"
#include "base/unicode.h"
#include "qelo/internal/svg/dom.h"

namespace svg {

namespace {

bool isSpaceByte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Takes unsigned char because the test for 0x80 and up would fail on a signed one. Accepting those
// bytes keeps multi-byte UTF-8 letters whole without decoding them, and accepting the colon keeps
// a prefixed name in one piece.
bool isNameStart(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
}

bool isNameByte(unsigned char c) {
  return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// Leaves out surrogates, U+FFFE, U+FFFF and control characters other than tab, LF and CR. Zero is
// excluded as well, which lets charRef use it to mean "no character".
bool isXMLChar(char32_t r) {
  return r == 0x9 || r == 0xA || r == 0xD || (r >= 0x20 && r <= 0xD7FF) || (r >= 0xE000 && r <= 0xFFFD) ||
         (r >= 0x10000 && r <= 0x10FFFF);
}

// The pseudo-attribute of an XML declaration's content, or "".
std::string pseudoAttr(std::string_view content, std::string_view key) {
  size_t at = 0;
  for (;;) {
    at = content.find(key, at);
    if (at == std::string_view::npos) return "";
    size_t i = at + key.size();
    while (i < content.size() && isSpaceByte(content[i])) i++;
    // Only a key followed by "=" counts. In ` version="1.0"` the key is found at 1, "=" is at 8
    // and the quotes are at 9 and 13, which gives 1.0.
    if (i < content.size() && content[i] == '=') {
      i++;
      while (i < content.size() && isSpaceByte(content[i])) i++;
      if (i < content.size() && (content[i] == '"' || content[i] == '\'')) {
        size_t close = content.find(content[i], i + 1);
        if (close == std::string_view::npos) return "";
        return std::string(content.substr(i + 1, close - i - 1));
      }
      return "";
    }
    // This was the bare word without "=", so the search goes on behind it; i is already past the
    // key, so the loop moves forward.
    at = i;
  }
}

// A character reference's code point, or 0 when it does not name one.
char32_t charRef(std::string_view body) {
  // The body comes without its "#", and only a lowercase x marks hexadecimal.
  bool hex = body.size() > 1 && body[0] == 'x';
  std::string_view digits = hex ? body.substr(1) : body;
  // Eight digits at most keep v inside 32 bits: the largest hexadecimal value is FFFFFFFF.
  if (digits.empty() || digits.size() > 8) return 0;
  char32_t v = 0;
  for (char c : digits) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return 0;
    // For "x41" this gives 4 * 16 + 1 = 65, the letter A.
    v = v * (hex ? 16 : 10) + static_cast<char32_t>(d);
  }
  return isXMLChar(v) ? v : 0;
}

}  // namespace

// Counts the newlines before pos_, so the caller decides which line is reported by where it leaves
// pos_. Failures at the end of input move it there first.
base::Error xmlTokenizer::fail(const std::string& what) const {
  size_t upto = std::min(pos_, in_.size());
  int64_t line = 1 + std::count(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(upto), '\n');
  return base::Errorf("XML syntax error on line %d: %s", line, what);
}

void xmlTokenizer::skipSpace() {
  while (!atEnd() && isSpaceByte(in_[pos_])) pos_++;
}

// On failure both pos_ and out are left as they were.
bool xmlTokenizer::readName(std::string& out) {
  if (atEnd() || !isNameStart(static_cast<unsigned char>(in_[pos_]))) return false;
  size_t start = pos_;
  while (!atEnd() && isNameByte(static_cast<unsigned char>(in_[pos_]))) pos_++;
  out.assign(in_, start, pos_ - start);
  return true;
}

// Decodes references and line ends, and checks that every character is one
// XML allows. Undeclared entities and malformed references stay as written.
base::Error xmlTokenizer::decode(std::string_view raw, std::string& out, bool refs) const {
  // raw must not be a view of out, which is emptied here before raw is read.
  out.clear();
  out.reserve(raw.size());
  size_t i = 0;
  while (i < raw.size()) {
    char c = raw[i];
    if (c == '&' && refs) {
      size_t semi = raw.find(';', i + 1);
      // A reference spans at most 33 bytes from "&" to ";", so a stray ampersand does not pair
      // with a semicolon far down the text.
      if (semi != std::string_view::npos && semi - i <= 32) {
        std::string_view body = raw.substr(i + 1, semi - i - 1);
        const char* predefined = body == "amp"    ? "&"
                                 : body == "lt"   ? "<"
                                 : body == "gt"   ? ">"
                                 : body == "apos" ? "'"
                                 : body == "quot" ? "\""
                                                  : nullptr;
        char32_t ref = !body.empty() && body[0] == '#' ? charRef(body.substr(1)) : 0;
        if (predefined != nullptr || ref != 0) {
          if (predefined != nullptr) out += predefined;
          else base::AppendRune(out, ref);
          // The decoded character is not scanned again, so "&amp;lt;" comes out as "&lt;".
          i = semi + 1;
          continue;
        }
      }
      // Not a known reference: only the ampersand is copied, and the characters after it go
      // through the normal checks on later rounds.
      out += '&';
      i++;
      continue;
    }
    // CR LF and a lone CR both become one LF. A CR written as "&#13;" was appended above and stays
    // a CR.
    if (c == '\r') {
      out += '\n';
      i += i + 1 < raw.size() && raw[i + 1] == '\n' ? 2 : 1;
      continue;
    }
    base::DecodedRune r = base::DecodeRune(raw.substr(i));
    // The width tells bad bytes from a real U+FFFD, which decodes to the same rune but is three
    // bytes wide.
    if (r.rune == base::RuneError && r.width == 1) return fail("invalid UTF-8");
    if (!isXMLChar(r.rune)) return fail(base::Sprintf("illegal character code U+%04X", static_cast<uint32_t>(r.rune)));
    out.append(raw.substr(i, r.width));
    i += r.width;
  }
  return {};
}

base::Error xmlTokenizer::next(xmlToken& tok) {
  tok.attrs.clear();
  tok.data.clear();
  // Owed end tokens come before the end-of-input check, because "<svg/>" may be the last thing in
  // the input and must still yield start, end and then eof.
  if (selfClose_) {
    selfClose_ = false;
    tok.kind = xmlToken::end;
    tok.name = std::move(open_.back());
    open_.pop_back();
    return {};
  }
  if (pending_) return popEnd(tok);
  if (atEnd()) {
    // Reached only if the caller keeps reading while an element is open.
    if (!open_.empty()) return fail("unexpected EOF");
    tok.kind = xmlToken::eof;
    return {};
  }
  if (in_[pos_] != '<') return charData(tok);
  // Comments, declarations and instructions return with this kind and no data. The tests for
  // "<!--" and "<![CDATA[" must come before the one for "<!", which matches them too.
  tok.kind = xmlToken::other;
  if (startsWith("<!--")) return skipUntil("-->", "comment", nullptr);
  if (startsWith("<![CDATA[")) {
    pos_ += 9;
    std::string body;
    if (base::Error err = skipUntil("]]>", "CDATA section", &body)) return err;
    // CDATA is literal: only line ends and characters are checked.
    if (base::Error err = decode(body, tok.data, false)) return err;
    tok.kind = xmlToken::text;
    return {};
  }
  if (startsWith("<!")) return declaration();
  if (startsWith("<?")) return instruction();
  if (startsWith("</")) return endTag(tok);
  return startTag(tok);
}

base::Error xmlTokenizer::charData(xmlToken& tok) {
  // Without another "<" the text runs to the end of the input, and the following call handles that
  // end.
  size_t lt = in_.find('<', pos_);
  if (lt == std::string::npos) lt = in_.size();
  std::string_view raw(in_.data() + pos_, lt - pos_);
  tok.kind = xmlToken::text;
  if (base::Error err = decode(raw, tok.data)) return err;
  // Moves only after decode succeeds, so an error names the line where the text begins.
  pos_ = lt;
  return {};
}

// Searches from pos_ and copies the body from there, so a caller that wants the body must step
// over the opening mark first. On success pos_ is just behind the closing mark.
base::Error xmlTokenizer::skipUntil(std::string_view close, const char* what, std::string* body) {
  size_t at = in_.find(close, pos_);
  if (at == std::string::npos) {
    pos_ = in_.size();
    return fail(base::Sprintf("unexpected EOF in %s", what));
  }
  if (body != nullptr) body->assign(in_, pos_, at - pos_);
  pos_ = at + close.size();
  return {};
}

// A document type or other "<!" declaration, skipped with its internal subset.
base::Error xmlTokenizer::declaration() {
  pos_ += 2;
  // The opening "<!" counts as level 1. In `<!DOCTYPE svg [<!ENTITY a ">">]>` the depth goes 2, 1,
  // 0.
  int depth = 1;
  while (!atEnd()) {
    char c = in_[pos_];
    // Quoted strings are jumped over whole, so angle brackets inside an entity value do not change
    // the depth.
    if (c == '"' || c == '\'') {
      size_t close = in_.find(c, pos_ + 1);
      if (close == std::string::npos) break;
      pos_ = close + 1;
      continue;
    }
    // Must come before the counting below, since a comment may hold unpaired quotes or brackets.
    if (startsWith("<!--")) {
      if (base::Error err = skipUntil("-->", "comment", nullptr)) return err;
      continue;
    }
    pos_++;
    if (c == '<') depth++;
    if (c == '>' && --depth == 0) return {};
  }
  pos_ = in_.size();
  return fail("unexpected EOF in declaration");
}

base::Error xmlTokenizer::instruction() {
  pos_ += 2;
  std::string target;
  if (!readName(target)) return fail("expected target name after <?");
  std::string content;
  if (base::Error err = skipUntil("?>", "processing instruction", &content)) return err;
  // Other instructions are skipped unread. In an xml declaration a missing version is accepted.
  if (target != "xml") return {};
  std::string version = pseudoAttr(content, "version");
  if (!version.empty() && version != "1.0") return fail(base::Sprintf("unsupported version %q; only version 1.0 is supported", version));
  std::string encoding = pseudoAttr(content, "encoding");
  // Only the first declaration's encoding is honoured: converting the rest of
  // the input again for every later one would double its size each time.
  if (!encoding.empty() && !encodingRead_ && base::ToLower(encoding) != "utf-8") {
    // pos_ is already behind "?>", so only unread bytes are converted and pos_ stays valid in the
    // new string.
    in_ = in_.substr(0, pos_) + charsetReader(encoding, std::string_view(in_).substr(pos_));
  }
  // Set even when no encoding was given or it was UTF-8, so a later declaration cannot convert
  // anything either.
  encodingRead_ = true;
  return {};
}

base::Error xmlTokenizer::attrValue(std::string& out) {
  if (atEnd()) return fail("unexpected EOF in attribute value");
  char q = in_[pos_];
  std::string_view raw;
  if (q == '"' || q == '\'') {
    size_t close = in_.find(q, pos_ + 1);
    if (close == std::string::npos) {
      pos_ = in_.size();
      return fail("unexpected EOF in attribute value");
    }
    raw = std::string_view(in_).substr(pos_ + 1, close - pos_ - 1);
    if (raw.find('<') != std::string_view::npos) return fail("unescaped < inside quoted string");
    pos_ = close + 1;
  } else {
    // A slash ends an unquoted value only as part of "/>", so a/b stays whole.
    size_t start = pos_;
    while (!atEnd() && !isSpaceByte(in_[pos_]) && in_[pos_] != '>' && in_[pos_] != '<' && !startsWith("/>")) pos_++;
    if (pos_ == start) return fail("unquoted or missing attribute value in element");
    raw = std::string_view(in_).substr(start, pos_ - start);
  }
  return decode(raw, out);
}

base::Error xmlTokenizer::startTag(xmlToken& tok) {
  pos_++;
  if (!readName(tok.name)) return fail("expected element name after <");
  tok.kind = xmlToken::start;
  for (;;) {
    skipSpace();
    if (atEnd()) return fail("unexpected EOF in element");
    if (startsWith("/>")) {
      pos_ += 2;
      // The matching end token is produced by the following call to next.
      selfClose_ = true;
      break;
    }
    if (in_[pos_] == '>') {
      pos_++;
      break;
    }
    xmlAttr a;
    if (!readName(a.name)) return fail("expected attribute name in element");
    skipSpace();
    if (!atEnd() && in_[pos_] == '=') {
      pos_++;
      skipSpace();
      if (base::Error err = attrValue(a.value)) return err;
    } else {
      // A bare attribute such as hidden gets its own name as value.
      a.value = a.name;
    }
    tok.attrs.push_back(std::move(a));
  }
  // Self-closing tags are pushed too, because next pops the name for their end token. A tag that
  // fails earlier leaves open_ unchanged.
  open_.push_back(tok.name);
  return {};
}

base::Error xmlTokenizer::endTag(xmlToken& tok) {
  pos_ += 2;
  std::string name;
  if (!readName(name)) return fail("expected element name after </");
  skipSpace();
  if (atEnd() || in_[pos_] != '>') return fail(base::Sprintf("invalid characters between </%s and >", name));
  pos_++;
  // The name is kept in a member because closing may take several calls: each popEnd returns a
  // single end token.
  pendingEnd_ = std::move(name);
  pending_ = true;
  return popEnd(tok);
}

// An end tag closes the innermost element; when the names differ it is
// matched again against the next open element.
base::Error xmlTokenizer::popEnd(xmlToken& tok) {
  // After </nothing> in "<svg><g>", the ends of g and svg come out first and only the call after
  // them fails here. A caller that stops at the root's end does not see this error.
  if (open_.empty()) {
    pending_ = false;
    return fail(base::Sprintf("unexpected end element </%s>", pendingEnd_));
  }
  tok.kind = xmlToken::end;
  tok.name = std::move(open_.back());
  open_.pop_back();
  // For </g> with svg, g and rect open, the first call returns rect and keeps pending_ set; the
  // second returns g and clears it.
  pending_ = tok.name != pendingEnd_;
  return {};
}

}  // namespace svg

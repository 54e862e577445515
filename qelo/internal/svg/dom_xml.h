// A lenient XML 1.0 tokenizer of our own: unquoted and value-less attributes,
// end tags that close mismatched elements, undeclared entities kept literally,
// document types skipped, and latin-1 encodings. Errors name the line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"

namespace svg {

struct xmlAttr {
  std::string name;  // as written, prefix included
  std::string value;
};

struct xmlToken {
  enum Kind { start, end, text, other, eof } kind = eof;
  std::string name;  // start and end: the qualified name as written
  std::vector<xmlAttr> attrs;
  std::string data;  // text: decoded character data
};

class xmlTokenizer {
 public:
  explicit xmlTokenizer(std::string_view input) : in_(input) {}

  // The next token, or an error of the input.
  base::Error next(xmlToken& tok);

 private:
  base::Error fail(const std::string& what) const;
  bool startsWith(std::string_view s) const { return in_.compare(pos_, s.size(), s) == 0; }
  bool atEnd() const { return pos_ >= in_.size(); }
  bool readName(std::string& out);
  void skipSpace();
  base::Error decode(std::string_view raw, std::string& out, bool refs = true) const;
  base::Error startTag(xmlToken& tok);
  base::Error endTag(xmlToken& tok);
  base::Error attrValue(std::string& out);
  base::Error skipUntil(std::string_view close, const char* what, std::string* body);
  base::Error declaration();
  base::Error instruction();
  base::Error charData(xmlToken& tok);
  base::Error popEnd(xmlToken& tok);

  std::string in_;
  size_t pos_ = 0;
  std::vector<std::string> open_;
  // An end tag that still has to be matched below mismatched open elements.
  std::string pendingEnd_;
  bool pending_ = false;
  // An empty-element tag owes its end token.
  bool selfClose_ = false;
  bool encodingRead_ = false;
};

}  // namespace svg

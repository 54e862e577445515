// Style sheets, selectors, declaration lists and the cascade.
#include <algorithm>
#include <array>
#include <iterator>

#include "base/strings.h"
#include "base/unicode.h"
#include "qelo/internal/svg/dom.h"

namespace svg {

namespace {

constexpr std::array<std::string_view, 22> styleProps = {
    "fill",           "fill-opacity",     "fill-rule",         "stroke",      "stroke-width",
    "stroke-opacity", "stroke-linecap",   "stroke-linejoin",   "stroke-miterlimit", "stroke-dasharray",
    "stroke-dashoffset", "opacity",       "color",             "display",     "visibility",
    "paint-order",    "clip-path",        "clip-rule",         "mask",        "mask-type",
    "stop-color",     "stop-opacity",
};

// Bytes from 0x80 up are accepted, so names in other scripts pass without decoding their UTF-8.
bool isSelectorName(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c >= 0x80;
}

// Returns i itself when no name byte stands there, which parseSelector reads as a missing name.
size_t nameRun(std::string_view s, size_t i) {
  while (i < s.size() && isSelectorName(static_cast<unsigned char>(s[i]))) i++;
  return i;
}

// Just past the brace that closes the block opening at `open`, or npos.
size_t blockEnd(std::string_view s, size_t open) {
  // The count carries the scan over nested blocks: in "{a{}}" it runs 1, 2, 1, 0 and the result is
  // 5.
  int depth = 0;
  for (size_t i = open; i < s.size(); i++) {
    if (s[i] == '{') depth++;
    if (s[i] == '}' && --depth == 0) return i + 1;
  }
  return std::string_view::npos;
}

// Where "!important" starts in any ASCII letter case, or npos.
size_t importantAt(std::string_view v) {
  static constexpr std::string_view marker = "!important";
  // Adding on the left, rather than subtracting from v.size(), keeps a value shorter than the
  // marker from wrapping around.
  for (size_t i = 0; i + marker.size() <= v.size(); i++) {
    bool same = true;
    for (size_t k = 0; k < marker.size() && same; k++) {
      char c = v[i + k];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      same = c == marker[k];
    }
    if (same) return i;
  }
  return std::string_view::npos;
}

// s without white space at either end, as a view into s.
std::string_view trimView(std::string_view s) {
  for (;;) {
    base::DecodedRune r = base::DecodeRune(s);
    // A width of 0 has to end the loop, as removing nothing would repeat it forever.
    if (r.width == 0 || !base::IsSpace(r.rune)) break;
    s.remove_prefix(r.width);
  }
  for (;;) {
    base::DecodedRune r = base::DecodeLastRune(s);
    if (r.width == 0 || !base::IsSpace(r.rune)) break;
    s.remove_suffix(r.width);
  }
  return s;
}

// The caller passes the element's class words already split, so testing many rules splits the
// attribute once. Empty parts of the selector are not tested, so a bare "*" matches every element.
bool matchWords(const selector& sel, const elem& e, const std::vector<std::string>& words) {
  if (!sel.tag.empty() && sel.tag != e.name) return false;
  if (!sel.id.empty()) {
    const std::string* v = e.attr("id");
    if (v == nullptr || *v != sel.id) return false;
  }
  for (const std::string& c : sel.classes) {
    if (std::find(words.begin(), words.end(), c) == words.end()) return false;
  }
  return true;
}

}  // namespace

bool isStyleProp(std::string_view name) {
  return std::find(styleProps.begin(), styleProps.end(), name) != styleProps.end();
}

std::string stripComments(std::string_view text) {
  std::string out;
  size_t i = 0;
  for (;;) {
    size_t open = text.find("/*", i);
    if (open == std::string_view::npos) {
      out.append(text.substr(i));
      return out;
    }
    out.append(text.substr(i, open - i));
    size_t close = text.find("*/", open + 2);
    if (close == std::string_view::npos) return out;
    out += ' ';
    i = close + 2;
  }
}

// Each pass trims white space, then consumes one comment, comment marker, at-rule or style rule
// from the front. Input that ends midway returns the rules gathered so far.
std::vector<rule> parseCSS(std::string_view sheet) {
  std::vector<rule> rules;
  for (std::string_view s = trimView(sheet);; s = trimView(s)) {
    if (s.empty()) return rules;
    if (base::HasPrefix(s, "/*")) {
      size_t close = s.find("*/", 2);
      if (close == std::string_view::npos) return rules;
      s.remove_prefix(close + 2);
      continue;
    }
    if (base::HasPrefix(s, "<!--")) {
      s.remove_prefix(4);
      continue;
    }
    if (base::HasPrefix(s, "-->")) {
      s.remove_prefix(3);
      continue;
    }
    if (s[0] == '@') {
      // An at-rule ends at its semicolon or with its whole block, whichever opens first, so rules
      // nested inside a block such as "@media" are dropped with it.
      size_t at = s.find_first_of(";{");
      if (at == std::string_view::npos) return rules;
      size_t next = s[at] == ';' ? at + 1 : blockEnd(s, at);
      if (next == std::string_view::npos) return rules;
      s.remove_prefix(next);
      continue;
    }
    size_t open = s.find('{');
    if (open == std::string_view::npos) return rules;
    size_t end = blockEnd(s, open);
    // The length leaves out both braces: for "a{b}", open is 1 and end is 4, which gives one byte.
    // A block that is never closed runs to the end of the sheet.
    std::string_view body = end == std::string_view::npos ? s.substr(open + 1) : s.substr(open + 1, end - open - 2);
    // Parsed once for the whole selector list. Sharing one vector also lets cascade recognise
    // neighbouring rules of the same list by comparing pointers.
    auto decls = std::make_shared<const std::vector<decl>>(parseDecls(stripComments(body)));
    for (const std::string& piece : base::Split(stripComments(s.substr(0, open)), ",")) {
      selector sel;
      // A selector that cannot be parsed drops out alone: "a, g > b, .c" still yields rules for
      // "a" and ".c".
      if (parseSelector(base::TrimSpace(piece), sel)) rules.push_back({std::move(sel), decls});
    }
    if (end == std::string_view::npos) return rules;
    s.remove_prefix(end);
  }
}

// Accepts an optional tag or "*" followed by classes and ids, with no combinators, pseudo-classes
// or attribute tests. The weights add up in spec, so "rect.a.b" gets 1 + 100 + 100 = 201 and "*"
// gets 0. After a false return, out may be partly filled and must not be used.
bool parseSelector(std::string_view text, selector& out) {
  out = selector{};
  if (text.empty()) return false;
  size_t i = 0;
  if (text[0] == '*') {
    i = 1;
  } else if (isSelectorName(static_cast<unsigned char>(text[0]))) {
    i = nameRun(text, 0);
    out.tag = std::string(text.substr(0, i));
    out.spec = 1;
  }
  while (i < text.size()) {
    char kind = text[i];
    if (kind != '.' && kind != '#') return false;
    size_t end = nameRun(text, i + 1);
    if (end == i + 1) return false;
    std::string name(text.substr(i + 1, end - i - 1));
    if (kind == '.') {
      out.classes.push_back(std::move(name));
      out.spec += 100;
    } else {
      out.id = std::move(name);
      out.spec += 10000;
    }
    i = end;
  }
  return true;
}

// Splits the class attribute on every call; the cascader instead calls matchWords with words it
// has split once for the element.
bool selector::match(const elem& e) const {
  const std::string* cls = e.attr("class");
  return matchWords(*this, e, cls == nullptr ? std::vector<std::string>{} : base::Fields(*cls));
}

// Repeated properties are all kept in source order, so the later one also ends up later in props.
std::vector<decl> parseDecls(std::string_view text) {
  std::vector<decl> out;
  for (const std::string& piece : base::Split(text, ";")) {
    base::CutResult kv = base::Cut(piece, ":");
    if (!kv.found) continue;
    std::string name = base::ToLower(base::TrimSpace(kv.before));
    std::string value = base::TrimSpace(kv.after);
    size_t imp = importantAt(value);
    // The marker and anything behind it are cut off, and the declaration gains no precedence from
    // it: "red !IMPORTANT" becomes "red".
    if (imp != std::string::npos) value = base::TrimSpace(std::string_view(value).substr(0, imp));
    // This test follows the cut because a value made of the marker alone is empty only then.
    if (!isStyleProp(name) || value.empty()) continue;
    out.push_back({std::move(name), std::move(value)});
  }
  return out;
}

namespace {

// Rule positions filed by id, first class, tag, or as universal.
struct ruleIndex {
  // A rule is filed under one key, so "rect.a.b" is found through class "a" alone. A bucket hit
  // proves just that part, and the full selector still has to be tested.
  std::unordered_map<std::string, std::vector<int>> byID, byClass, byTag;
  std::vector<int> universal;

  explicit ruleIndex(const std::vector<rule>& rules) {
    for (int i = 0; i < static_cast<int>(rules.size()); i++) {
      const selector& s = rules[i].sel;
      // A rule without declarations adds nothing wherever it matches.
      if (rules[i].decls->empty()) continue;
      if (!s.id.empty()) byID[s.id].push_back(i);
      else if (!s.classes.empty()) byClass[s.classes[0]].push_back(i);
      else if (!s.tag.empty()) byTag[s.tag].push_back(i);
      else universal.push_back(i);
    }
  }
};

// Tests of an element against the rules past maxRules, while it is not yet
// known whether one of them applies; past them, one is taken to apply.
constexpr int64_t maxIgnoredTests = 4194304;

// Meant to be applied to the elements of one document in turn, since the declaration budget, the
// test count and both cut flags carry over from one element to the next.
class cascader {
 public:
  cascader(std::vector<rule> rules, std::vector<rule> ignored)
      : rules_(std::move(rules)), index_(rules_), ignored_(std::move(ignored)), ignoredIndex_(ignored_) {}

  // What the cascade left out so far.
  cuts left() const { return (ignoredApply_ ? cutRules : 0) | (declsCut_ ? cutDeclarations : 0); }

  // Builds props in three layers: presentation attributes, sheet rules, then the style attribute.
  // With one presentation attribute and two style declarations, own[0] goes first and own[1] and
  // own[2] follow the sheet declarations.
  void apply(elem& e) {
    e.own.clear();
    // The map's order is unspecified, which does no harm here because each name occurs once.
    for (const auto& [name, value] : e.attrs) {
      if (isStyleProp(name)) e.own.push_back({name, base::TrimSpace(value)});
    }
    size_t presentation = e.own.size();
    const std::string* style = e.attr("style");
    if (style != nullptr) {
      for (decl& d : parseDecls(*style)) e.own.push_back(std::move(d));
    }
    e.props.clear();
    // Pointers into own are taken only after it has been filled, because a push_back could
    // reallocate it and leave them dangling.
    for (size_t i = 0; i < presentation; i++) e.props.push_back(&e.own[i]);
    std::vector<std::string> words;
    if (const std::string* cls = e.attr("class")) {
      words = base::Fields(*cls);
      std::sort(words.begin(), words.end());
      // Without duplicates, class="a a" looks up the bucket for "a" once.
      words.erase(std::unique(words.begin(), words.end()), words.end());
    }
    appendSheetDecls(e, words);
    if (!ignoredApply_) ignoredApply_ = ignoredApplies(e, words);
    for (size_t i = presentation; i < e.own.size(); i++) e.props.push_back(&e.own[i]);
  }

 private:
  // Whether a rule past maxRules would have given the element declarations.
  bool ignoredApplies(const elem& e, const std::vector<std::string>& words) {
    auto any = [&](const std::vector<int>& positions) {
      for (int i : positions) {
        const selector& s = ignored_[i].sel;
        // The charge grows with the classes to compare, so ".a.b" costs 3, and it is made before
        // the test. The total runs across all elements, which bounds the work for the document as
        // a whole.
        ignoredTests_ += 1 + static_cast<int64_t>(s.classes.size());
        if (ignoredTests_ > maxIgnoredTests || matchWords(s, e, words)) return true;
      }
      return false;
    };
    auto in = [&](const std::unordered_map<std::string, std::vector<int>>& bucket, const std::string& key) {
      auto it = bucket.find(key);
      return it != bucket.end() && any(it->second);
    };
    if (any(ignoredIndex_.universal) || in(ignoredIndex_.byTag, e.name)) return true;
    if (const std::string* id = e.attr("id"); id != nullptr && !id->empty() && in(ignoredIndex_.byID, *id)) return true;
    for (const std::string& w : words) {
      if (in(ignoredIndex_.byClass, w)) return true;
    }
    return false;
  }

  void candidates(const std::unordered_map<std::string, std::vector<int>>& bucket, const std::string& key) {
    auto it = bucket.find(key);
    if (it != bucket.end()) matched_.insert(matched_.end(), it->second.begin(), it->second.end());
  }

  void appendSheetDecls(elem& e, const std::vector<std::string>& words) {
    // Once the budget has run out, later elements get no sheet declarations but keep their
    // attribute and style ones.
    if (declsCut_) return;
    // Assigning also clears the previous element's matches while reusing the buffer.
    matched_.assign(index_.universal.begin(), index_.universal.end());
    candidates(index_.byTag, e.name);
    if (const std::string* id = e.attr("id"); id != nullptr && !id->empty()) candidates(index_.byID, *id);
    for (const std::string& w : words) candidates(index_.byClass, w);
    std::erase_if(matched_, [&](int i) { return !matchWords(rules_[i].sel, e, words); });
    // Weaker rules come first, and equal weights fall back to sheet order. A ".a" rule at position
    // 5 is placed after a "rect" rule at position 9, so it takes precedence.
    std::sort(matched_.begin(), matched_.end(), [&](int a, int b) {
      if (rules_[a].sel.spec != rules_[b].sel.spec) return rules_[a].sel.spec < rules_[b].sel.spec;
      return a < b;
    });
    matched_.erase(std::unique(matched_.begin(), matched_.end()), matched_.end());
    for (int i : matched_) {
      for (const decl& d : *rules_[i].decls) {
        // Checked before each declaration, so the flag is set only when one is really left out.
        // The cut can fall in the middle of a rule.
        if (budget_ <= 0) {
          declsCut_ = true;
          return;
        }
        budget_--;
        e.props.push_back(&d);
      }
    }
  }

  // Members are initialised in declaration order, so each rule vector must stay ahead of the index
  // built from it.
  std::vector<rule> rules_;
  ruleIndex index_;
  std::vector<rule> ignored_;
  ruleIndex ignoredIndex_;
  std::vector<int> matched_;
  int64_t budget_ = maxSheetDecls;
  bool declsCut_ = false;
  bool ignoredApply_ = false;
  int64_t ignoredTests_ = 0;
};

}  // namespace

void cascade(elem& root) {
  std::vector<rule> rules;
  walk(root, [&](elem& e) {
    if (e.name != "style") return;
    const std::string* type = e.attr("type");
    // A missing or empty type counts as CSS.
    if (type != nullptr && !type->empty() && *type != "text/css") return;
    for (rule& r : parseCSS(e.text)) rules.push_back(std::move(r));
  });
  // The rules past the limit are kept only to learn whether one would apply.
  std::vector<rule> ignored;
  if (rules.size() > maxRules) {
    // With 4100 rules, the last 4 move to ignored, and the resize then discards their emptied
    // slots.
    ignored.assign(std::make_move_iterator(rules.begin() + maxRules), std::make_move_iterator(rules.end()));
    rules.resize(maxRules);
  }
  for (const rule& r : rules) {
    // Rules from one selector list stand next to each other, so comparing with the last entry is
    // enough to store their vector once. The root needs these references because props points into
    // the vectors after the cascader is gone.
    if (root.sheets.empty() || root.sheets.back() != r.decls) root.sheets.push_back(r.decls);
  }
  cascader c(std::move(rules), std::move(ignored));
  walk(root, [&](elem& e) { c.apply(e); });
  // Merged with |= so that a nesting cut recorded while reading the tree is kept.
  root.truncated |= c.left();
}

}  // namespace svg

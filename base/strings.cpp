/*
 * Searches, trims, splits, replaces and case-folds UTF-8 text passed as string views. Positions
 * are byte offsets, with -1 for no match, while character-based loops decode one character at a
 * time and advance by its width, so no valid character is cut in half. Invalid bytes decode as
 * RuneError and are treated as characters of their own. The shared helpers work on views into the
 * caller's text, and the public functions copy the outcome into new strings, so results do not
 * depend on the input's lifetime.
 */
#include "base/strings.h"

#include <algorithm>

#include "base/unicode.h"

namespace base {

namespace {

using sv = std::string_view;

// The characters of a cutset or character list, each invalid byte as RuneError,
// so that an invalid byte in s matches an invalid byte (or U+FFFD) in the set.
class RuneSet {
 public:
  explicit RuneSet(sv chars) {
    for (size_t i = 0; i < chars.size();) {
      DecodedRune d = DecodeRune(chars.substr(i));
      runes_.push_back(d.rune);
      i += d.width;
    }
  }
  // A linear scan, so the cost of trimming or IndexAny grows with the set's length. Duplicates in
  // the set do no harm.
  bool Has(char32_t r) const { return std::find(runes_.begin(), runes_.end(), r) != runes_.end(); }
  bool empty() const { return runes_.empty(); }

 private:
  std::u32string runes_;
};

template <class Pred>
sv trimLeftView(sv s, const Pred& f) {
  size_t i = 0;
  while (i < s.size()) {
    DecodedRune d = DecodeRune(s.substr(i));
    if (!f(d.rune)) break;
    i += d.width;
  }
  return s.substr(i);
}

// Decodes backwards from the end, so a multi-byte character is tested and removed whole. The view
// returned points into s.
template <class Pred>
sv trimRightView(sv s, const Pred& f) {
  size_t end = s.size();
  while (end > 0) {
    DecodedRune d = DecodeLastRune(s.substr(0, end));
    if (!f(d.rune)) break;
    end -= d.width;
  }
  return s.substr(0, end);
}

bool isSpaceFast(char32_t r) {
  // For ASCII, the range from tab to carriage return covers the five control characters that count
  // as space.
  if (r < 0x80) return r == ' ' || (r >= '\t' && r <= '\r');
  return IsSpace(r);
}

// A run of separators acts as one, and those at the ends give nothing, so " a  b " yields "a" and
// "b". `start` has meaning only while inField is true.
template <class Pred>
std::vector<std::string> fieldsBy(sv s, const Pred& isSeparator) {
  std::vector<std::string> out;
  size_t start = 0;
  bool inField = false;
  for (size_t i = 0; i < s.size();) {
    DecodedRune d = DecodeRune(s.substr(i));
    if (isSeparator(d.rune)) {
      if (inField) out.emplace_back(s.substr(start, i - start));
      inField = false;
    } else if (!inField) {
      start = i;
      inField = true;
    }
    i += d.width;
  }
  if (inField) out.emplace_back(s.substr(start));
  return out;
}

// One piece per character, the last of n pieces holding the rest.
std::vector<std::string> explode(sv s, int n) {
  const size_t count = RuneCount(s);
  size_t pieces = (n < 0 || static_cast<size_t>(n) > count) ? count : static_cast<size_t>(n);
  std::vector<std::string> out;
  out.reserve(pieces);
  // Stops one piece short so that the rest goes into the last: "héy" with n = 2 gives "h" and
  // "éy". Writing i + 1 < pieces, not i < pieces - 1, avoids wrapping when pieces is 0.
  for (size_t i = 0; i + 1 < pieces; i++) {
    const int width = DecodeRune(s).width;
    out.emplace_back(s.substr(0, width));
    s.remove_prefix(width);
  }
  if (pieces > 0) out.emplace_back(s);
  return out;
}

// "a,b,c" with n = 2 gives "a" and "b,c", or "a," and "b,c" with keepSep. An empty s with a
// non-empty separator still gives one empty piece.
std::vector<std::string> genSplit(sv s, sv sep, bool keepSep, int n) {
  if (n == 0) return {};
  if (sep.empty()) return explode(s, n);
  size_t limit = n < 0 ? Count(s, sep) + 1 : static_cast<size_t>(n);
  std::vector<std::string> out;
  while (out.size() + 1 < limit) {
    const size_t m = s.find(sep);
    if (m == sv::npos) break;
    out.emplace_back(s.substr(0, keepSep ? m + sep.size() : m));
    s.remove_prefix(m + sep.size());
  }
  out.emplace_back(s);
  return out;
}

template <class Map>
std::string mapRunes(sv s, const Map& map) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      // The mapped value is cut to one byte, so `map` must take ASCII to ASCII.
      out.push_back(static_cast<char>(map(b)));
      i++;
      continue;
    }
    DecodedRune d = DecodeRune(s.substr(i));
    // An invalid byte arrives as RuneError and is written back as U+FFFD, so the output can be
    // longer than the input.
    AppendRune(out, map(d.rune));
    i += d.width;
  }
  return out;
}

}  // namespace

bool HasPrefix(sv s, sv prefix) { return s.substr(0, prefix.size()) == prefix; }

bool HasSuffix(sv s, sv suffix) {
  // The size test must come first: otherwise the subtraction wraps and substr throws.
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool Contains(sv s, sv substr) { return s.find(substr) != sv::npos; }
bool ContainsAny(sv s, sv chars) { return IndexAny(s, chars) >= 0; }
bool ContainsRune(sv s, char32_t r) { return IndexRune(s, r) >= 0; }

ptrdiff_t Index(sv s, sv substr) {
  const size_t i = s.find(substr);
  return i == sv::npos ? -1 : static_cast<ptrdiff_t>(i);
}

ptrdiff_t LastIndex(sv s, sv substr) {
  const size_t i = s.rfind(substr);
  return i == sv::npos ? -1 : static_cast<ptrdiff_t>(i);
}

ptrdiff_t IndexByte(sv s, char c) {
  const size_t i = s.find(c);
  return i == sv::npos ? -1 : static_cast<ptrdiff_t>(i);
}

ptrdiff_t LastIndexByte(sv s, char c) {
  const size_t i = s.rfind(c);
  return i == sv::npos ? -1 : static_cast<ptrdiff_t>(i);
}

ptrdiff_t IndexRune(sv s, char32_t r) {
  // A plain byte search is enough, because bytes below 0x80 never occur inside a multi-byte
  // sequence.
  if (r < 0x80) return IndexByte(s, static_cast<char>(r));
  // Decoding is needed here, since an invalid byte matches as well as an encoded U+FFFD, and a
  // search for the encoded form would pass over it.
  if (r == RuneError) {
    for (size_t i = 0; i < s.size();) {
      DecodedRune d = DecodeRune(s.substr(i));
      if (d.rune == RuneError) return static_cast<ptrdiff_t>(i);
      i += d.width;
    }
    return -1;
  }
  if (!ValidRune(r)) return -1;
  return Index(s, EncodeRune(r));
}

ptrdiff_t IndexAny(sv s, sv chars) {
  const RuneSet set(chars);
  if (set.empty()) return -1;
  for (size_t i = 0; i < s.size();) {
    DecodedRune d = DecodeRune(s.substr(i));
    if (set.Has(d.rune)) return static_cast<ptrdiff_t>(i);
    i += d.width;
  }
  return -1;
}

size_t Count(sv s, sv substr) {
  // An empty text matches at every character boundary, so "ab" counts 3. Returning here also keeps
  // the loop below from finding the same place forever.
  if (substr.empty()) return RuneCount(s) + 1;
  size_t n = 0;
  // Matches do not overlap: "aa" occurs once in "aaa".
  for (size_t i = s.find(substr); i != sv::npos; i = s.find(substr, i + substr.size())) n++;
  return n;
}

std::string TrimSpace(sv s) {
  return std::string(trimRightView(trimLeftView(s, isSpaceFast), isSpaceFast));
}

std::string Trim(sv s, sv cutset) {
  const RuneSet set(cutset);
  auto in = [&set](char32_t r) { return set.Has(r); };
  return std::string(trimRightView(trimLeftView(s, in), in));
}

std::string TrimLeft(sv s, sv cutset) {
  const RuneSet set(cutset);
  return std::string(trimLeftView(s, [&set](char32_t r) { return set.Has(r); }));
}

std::string TrimRight(sv s, sv cutset) {
  const RuneSet set(cutset);
  return std::string(trimRightView(s, [&set](char32_t r) { return set.Has(r); }));
}

std::string TrimFunc(sv s, const RunePredicate& f) {
  return std::string(trimRightView(trimLeftView(s, f), f));
}

std::string TrimLeftFunc(sv s, const RunePredicate& f) { return std::string(trimLeftView(s, f)); }
std::string TrimRightFunc(sv s, const RunePredicate& f) { return std::string(trimRightView(s, f)); }

// Removes the whole prefix at most once, whereas TrimLeft strips any run of characters from a set:
// "xxa" with "x" gives "xa" here and "a" there.
std::string TrimPrefix(sv s, sv prefix) {
  if (HasPrefix(s, prefix)) s.remove_prefix(prefix.size());
  return std::string(s);
}

std::string TrimSuffix(sv s, sv suffix) {
  if (HasSuffix(s, suffix)) s.remove_suffix(suffix.size());
  return std::string(s);
}

std::vector<std::string> Fields(sv s) { return fieldsBy(s, isSpaceFast); }

std::vector<std::string> FieldsFunc(sv s, const RunePredicate& isSeparator) {
  return fieldsBy(s, isSeparator);
}

std::vector<std::string> Split(sv s, sv sep) { return genSplit(s, sep, false, -1); }
std::vector<std::string> SplitN(sv s, sv sep, int n) { return genSplit(s, sep, false, n); }
std::vector<std::string> SplitAfter(sv s, sv sep) { return genSplit(s, sep, true, -1); }
std::vector<std::string> SplitAfterN(sv s, sv sep, int n) { return genSplit(s, sep, true, n); }

std::string Join(const std::vector<std::string>& elems, sv sep) {
  std::string out;
  for (size_t i = 0; i < elems.size(); i++) {
    if (i > 0) out.append(sep);
    out.append(elems[i]);
  }
  return out;
}

// Splits at the first separator only. An empty separator matches at 0, giving an empty first part,
// all of s, and true.
CutResult Cut(sv s, sv sep) {
  const size_t i = s.find(sep);
  if (i == sv::npos) return {std::string(s), "", false};
  return {std::string(s.substr(0, i)), std::string(s.substr(i + sep.size())), true};
}

CutAffixResult CutPrefix(sv s, sv prefix) {
  if (!HasPrefix(s, prefix)) return {std::string(s), false};
  return {std::string(s.substr(prefix.size())), true};
}

CutAffixResult CutSuffix(sv s, sv suffix) {
  if (!HasSuffix(s, suffix)) return {std::string(s), false};
  return {std::string(s.substr(0, s.size() - suffix.size())), true};
}

std::string Replace(sv s, sv old, sv replacement, int n) {
  if (old == replacement || n == 0) return std::string(s);
  const size_t matches = Count(s, old);
  if (matches == 0) return std::string(s);
  const size_t todo = (n < 0 || matches < static_cast<size_t>(n)) ? matches : static_cast<size_t>(n);
  std::string out;
  out.reserve(s.size() + todo * replacement.size());
  size_t start = 0;
  for (size_t i = 0; i < todo; i++) {
    size_t j = start;
    // An empty `old` inserts before each character and at the end: "ab" with "-" becomes "-a-b-".
    // The first round inserts at 0, and each later one steps over a character first.
    if (old.empty()) {
      if (i > 0) j += DecodeRune(s.substr(start)).width;
    } else {
      j = s.find(old, start);
    }
    out.append(s.substr(start, j - start));
    out.append(replacement);
    start = j + old.size();
  }
  out.append(s.substr(start));
  return out;
}

std::string ReplaceAll(sv s, sv old, sv replacement) { return Replace(s, old, replacement, -1); }

std::string Repeat(sv s, size_t count) {
  std::string out;
  out.reserve(s.size() * count);
  for (size_t i = 0; i < count; i++) out.append(s);
  return out;
}

// The lambda picks the overload for a single character, which an overloaded name passed directly
// could not do.
std::string ToLower(sv s) { return mapRunes(s, [](char32_t r) { return base::ToLower(r); }); }
std::string ToUpper(sv s) { return mapRunes(s, [](char32_t r) { return base::ToUpper(r); }); }

// Walks both texts with separate offsets, because characters that fold together may differ in
// width: k is one byte and the Kelvin sign U+212A is three.
bool EqualFold(sv s, sv t) {
  size_t i = 0, j = 0;
  while (i < s.size() && j < t.size()) {
    DecodedRune a = DecodeRune(s.substr(i));
    DecodedRune b = DecodeRune(t.substr(j));
    i += a.width;
    j += b.width;
    char32_t lo = a.rune, hi = b.rune;
    if (lo == hi) continue;
    if (hi < lo) std::swap(lo, hi);
    if (hi < 0x80) {
      // After the swap lo is the smaller, so it must be the capital. The letter check keeps out
      // pairs such as [ and {, which are also 32 apart.
      if (lo >= 'A' && lo <= 'Z' && hi == lo + ('a' - 'A')) continue;
      return false;
    }
    // Walk lo's fold orbit upwards; hi is in it when the walk reaches it
    // before wrapping back below it.
    char32_t r = SimpleFold(lo);
    while (r != lo && r < hi) r = SimpleFold(r);
    if (r != hi) return false;
  }
  // Both texts must be used up, so "ab" does not equal "abc".
  return i == s.size() && j == t.size();
}

}  // namespace base

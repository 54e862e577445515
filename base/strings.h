// Text helpers over UTF-8 strings: trimming, searching, splitting, replacing
// and case, with Unicode rules where characters matter.
//
//   std::string key = base::ToLower(base::TrimSpace(name));       // queue key
//   auto [host, port, found] = base::Cut(addr, ":");
//   for (const std::string& word : base::Fields(line)) ...        // runs of white space
//   if (base::EqualFold(name, "Orvanta Save to File")) ...
//
// Results are fresh std::strings, never views into an argument, so they are
// safe to keep. Indexes are byte offsets, -1 when nothing is found.
// White space is Unicode White_Space (base::IsSpace): U+0085, U+00A0 and U+3000
// count as well as the ASCII blanks. A byte of invalid UTF-8 reads as U+FFFD:
// it is never white space and is otherwise kept as it is, except by ToLower
// and ToUpper, which write it as U+FFFD.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace base {

using RunePredicate = std::function<bool(char32_t)>;

bool HasPrefix(std::string_view s, std::string_view prefix);
bool HasSuffix(std::string_view s, std::string_view suffix);
bool Contains(std::string_view s, std::string_view substr);
// Whether s holds any character of chars.
bool ContainsAny(std::string_view s, std::string_view chars);
// RuneError matches an invalid byte as well as U+FFFD itself.
bool ContainsRune(std::string_view s, char32_t r);

// "" is found at 0 by Index and at s.size() by LastIndex.
ptrdiff_t Index(std::string_view s, std::string_view substr);
ptrdiff_t LastIndex(std::string_view s, std::string_view substr);
ptrdiff_t IndexByte(std::string_view s, char c);
ptrdiff_t LastIndexByte(std::string_view s, char c);
ptrdiff_t IndexRune(std::string_view s, char32_t r);
// The first character of s that is also in chars.
ptrdiff_t IndexAny(std::string_view s, std::string_view chars);
// Non-overlapping occurrences; for "" the number of characters plus one.
size_t Count(std::string_view s, std::string_view substr);

std::string TrimSpace(std::string_view s);
// Remove leading and/or trailing characters that are in cutset.
std::string Trim(std::string_view s, std::string_view cutset);
std::string TrimLeft(std::string_view s, std::string_view cutset);
std::string TrimRight(std::string_view s, std::string_view cutset);
// Remove leading and/or trailing characters for which f is true.
std::string TrimFunc(std::string_view s, const RunePredicate& f);
std::string TrimLeftFunc(std::string_view s, const RunePredicate& f);
std::string TrimRightFunc(std::string_view s, const RunePredicate& f);
// Remove one prefix or suffix when s has it.
std::string TrimPrefix(std::string_view s, std::string_view prefix);
std::string TrimSuffix(std::string_view s, std::string_view suffix);

// The pieces of s between runs of white space; none for a blank s.
std::vector<std::string> Fields(std::string_view s);
std::vector<std::string> FieldsFunc(std::string_view s, const RunePredicate& isSeparator);

// The pieces between separators: Split("a,b,", ",") is {"a", "b", ""}, and
// Split("", ",") is {""}. An empty sep splits after each character.
std::vector<std::string> Split(std::string_view s, std::string_view sep);
// At most n pieces, the last holding the rest; n < 0 means all, n == 0 none.
std::vector<std::string> SplitN(std::string_view s, std::string_view sep, int n);
// Like Split and SplitN, each piece keeping its separator.
std::vector<std::string> SplitAfter(std::string_view s, std::string_view sep);
std::vector<std::string> SplitAfterN(std::string_view s, std::string_view sep, int n);
std::string Join(const std::vector<std::string>& elems, std::string_view sep);

struct CutResult {
  std::string before;
  std::string after;
  bool found;
};
// s around the first sep; without one: {s, "", false}.
CutResult Cut(std::string_view s, std::string_view sep);

struct CutAffixResult {
  std::string rest;
  bool found;
};
// s without the prefix (suffix) and whether it was there.
CutAffixResult CutPrefix(std::string_view s, std::string_view prefix);
CutAffixResult CutSuffix(std::string_view s, std::string_view suffix);

// The first n occurrences of old replaced (n < 0: all). An empty old matches
// at the start and after each character.
std::string Replace(std::string_view s, std::string_view old, std::string_view replacement, int n);
std::string ReplaceAll(std::string_view s, std::string_view old, std::string_view replacement);
std::string Repeat(std::string_view s, size_t count);

// Character by character through the simple case mappings (U+0130 lower-cases
// to 'i', 'ß' has no single upper case and stays).
std::string ToLower(std::string_view s);
std::string ToUpper(std::string_view s);
// Equal under simple Unicode case folding: "K" matches "k" and U+212A KELVIN
// SIGN, "s" matches U+017F LONG S; U+0130 and 'i' do not match.
bool EqualFold(std::string_view s, std::string_view t);

}  // namespace base

/*
 * Keeps text as a tree of leaves whose nodes carry summed counts of bytes, code points, UTF-16
 * units and line feeds, so one walk down from the root plus a scan of one leaf turns a position in
 * one measure into another. Edits split the tree at byte offsets and join the pieces again,
 * sharing untouched subtrees with older roots; a null root is the empty text. TextBuffer swaps its
 * root and raises its version together under the exclusive lock, while long reads run on a
 * snapshot after the shared lock is released.
 */
#include "qelo/ui/text_buffer.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "base/unicode.h"
#include "qelo/ui/runes.h"

namespace ui {

const base::Error ErrShortWrite = base::NewError("short write");

namespace {

int64_t heightOf(const textRoot& n) { return n ? n->height : 0; }
// The zero summary lets textReplace work on an empty document or an empty piece of a split without
// testing for null.
textSummary sumOf(const textRoot& n) { return n ? n->sum : textSummary{}; }

// Two subtrees side by side, without rebalancing.
textRoot pair(const textRoot& a, const textRoot& b) {
  // A missing side gives back the other one unwrapped, so an inner node has both children. leaf()
  // depends on this, as it looks at left alone.
  if (!a) return b;
  if (!b) return a;
  auto n = std::make_shared<textNode>();
  n->left = a;
  n->right = b;
  n->sum = a->sum + b->sum;
  n->height = 1 + std::max(a->height, b->height);
  return n;
}

// Tests eight bytes per step by masking the top bit of each; memcpy makes the load valid at any
// alignment. For 13 bytes, one word is tested and the last five bytes singly.
bool allASCII(std::string_view s) {
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    if (w & 0x8080808080808080ull) return false;
  }
  for (; i < s.size(); i++) {
    if (static_cast<unsigned char>(s[i]) >= 0x80) return false;
  }
  return true;
}

bool cont(unsigned char c, unsigned char lo = 0x80, unsigned char hi = 0xBF) { return c >= lo && c <= hi; }

// Bytes of the code point at the front of s (an invalid byte is one), with
// the rules of base::DecodeRune, inline: leaves are walked byte by byte.
int runeWidth(std::string_view s) {
  // s must not be empty, since its first byte is read before any length check.
  auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t n = s.size();
  unsigned char b = p[0];
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) return n >= 2 && cont(p[1]) ? 2 : 1;
  if (b >= 0xE0 && b <= 0xEF) {
    // After E0 a second byte below A0 would be an overlong form, and after ED one above 9F would
    // encode a surrogate. Such a lead counts as one invalid byte.
    unsigned char lo = b == 0xE0 ? 0xA0 : 0x80, hi = b == 0xED ? 0x9F : 0xBF;
    return n >= 3 && cont(p[1], lo, hi) && cont(p[2]) ? 3 : 1;
  }
  if (b >= 0xF0 && b <= 0xF4) {
    // The same narrowing for four bytes: F0 needs at least 90 to reach U+10000, and F4 at most 8F
    // to stay within U+10FFFF.
    unsigned char lo = b == 0xF0 ? 0x90 : 0x80, hi = b == 0xF4 ? 0x8F : 0xBF;
    return n >= 4 && cont(p[1], lo, hi) && cont(p[2]) && cont(p[3]) ? 4 : 1;
  }
  return 1;
}

// A leaf whose summary the caller already knows.
textRoot leafOf(std::string text, const textSummary& sum) {
  // Empty text becomes a null tree, so splits and joins leave no empty leaves behind.
  if (text.empty()) return nullptr;
  auto n = std::make_shared<textNode>();
  n->text = std::move(text);
  n->sum = sum;
  n->height = 1;
  return n;
}

void buildLeaves(const std::vector<textRoot>& leaves, size_t lo, size_t hi, textRoot& out) {
  if (lo >= hi) {
    out = nullptr;
    return;
  }
  if (hi - lo == 1) {
    out = leaves[lo];
    return;
  }
  // The halves differ by at most one leaf, so their heights differ by at most one and pair needs
  // no rotation. Three leaves give one on the left and a parent of two on the right.
  size_t mid = (lo + hi) / 2;
  textRoot l, r;
  buildLeaves(leaves, lo, mid, l);
  buildLeaves(leaves, mid, hi, r);
  out = pair(l, r);
}

}  // namespace

textSummary summarizeText(std::string_view s) {
  textSummary sum;
  sum.bytes = static_cast<int64_t>(s.size());
  sum.lines = std::count(s.begin(), s.end(), '\n');
  if (allASCII(s)) {
    sum.runes = sum.units = sum.bytes;
    return sum;
  }
  int64_t astral = 0;
  for (size_t i = 0; i < s.size();) {
    int w = runeWidth(s.substr(i));
    astral += w == 4;
    sum.runes++;
    i += w;
  }
  // A four-byte code point takes two UTF-16 units and any other step takes one. An "a" followed by
  // U+1F600 is 5 bytes, 2 code points and 3 units.
  sum.units = sum.runes + astral;
  return sum;
}

textRoot textLeaf(std::string_view s) {
  if (s.empty()) return nullptr;
  auto n = std::make_shared<textNode>();
  n->text.assign(s.data(), s.size());
  n->sum = summarizeText(n->text);
  n->height = 1;
  return n;
}

textRoot textTree(std::string_view s) {
  std::vector<textRoot> leaves;
  leaves.reserve(s.size() / textLeafBytes + 1);
  size_t start = 0;
  while (start < s.size()) {
    // The end moves by whole code points, so a leaf may pass the limit by up to three bytes: at
    // 4095 bytes a four-byte character still goes in, making 4099.
    size_t end = start;
    while (static_cast<int64_t>(end - start) < textLeafBytes && end < s.size()) end += runeWidth(s.substr(end));
    leaves.push_back(textLeaf(s.substr(start, end - start)));
    start = end;
  }
  textRoot root;
  buildLeaves(leaves, 0, leaves.size(), root);
  return root;
}

// Repairs a height difference of two between the children with one rotation. Nodes are shared and
// const, so it builds new ones through pair, which also recomputes sums and heights; a node
// already in balance is returned as it is.
textRoot textBalance(const textRoot& n) {
  int64_t hl = heightOf(n->left), hr = heightOf(n->right);
  if (hl - hr >= 2) {
    textRoot L = n->left;
    // When the inner grandchild is the taller one, a single rotation would only move the excess to
    // the other side, so it is rotated outwards first. Being taller than its sibling, it has
    // height 2 or more and therefore children to take apart.
    if (heightOf(L->right) > heightOf(L->left)) L = pair(pair(L->left, L->right->left), L->right->right);
    return pair(L->left, pair(L->right, n->right));
  }
  if (hr - hl >= 2) {
    textRoot R = n->right;
    if (heightOf(R->left) > heightOf(R->right)) R = pair(R->left->left, pair(R->left->right, R->right));
    return pair(pair(n->left, R->left), R->right);
  }
  return n;
}

textRoot textJoin(const textRoot& a, const textRoot& b) {
  if (!a) return b;
  if (!b) return a;
  // Merging small neighbours keeps typing from leaving one leaf per keystroke. Text is copied into
  // a new leaf, because older snapshots may still hold both inputs.
  if (a->leaf() && b->leaf() && a->sum.bytes + b->sum.bytes <= textLeafBytes) {
    // Leaves meet where decoding would step anyway, so their counts add up.
    std::string joined;
    joined.reserve(a->text.size() + b->text.size());
    joined += a->text;
    joined += b->text;
    return leafOf(std::move(joined), a->sum + b->sum);
  }
  // Goes down the facing edge of the taller tree until the heights differ by at most one. The
  // joined subtree grows by at most one level, so one textBalance per level on the way back is
  // enough.
  if (a->height > b->height + 1) return textBalance(pair(a->left, textJoin(a->right, b)));
  if (b->height > a->height + 1) return textBalance(pair(textJoin(a, b->left), b->right));
  return pair(a, b);
}

// at is a byte offset and must be a place where decoding the leaf steps. Inside a character the
// two halves would decode to other counts than the subtraction below assumes.
std::pair<textRoot, textRoot> textSplit(const textRoot& n, int64_t at) {
  if (!n) return {nullptr, nullptr};
  if (at <= 0) return {nullptr, n};
  if (at >= n->sum.bytes) return {n, nullptr};
  if (n->leaf()) {
    // Only the shorter piece is counted; the other is the rest of the leaf.
    std::string_view t = n->text;
    std::string_view l = t.substr(0, at), r = t.substr(at);
    // A 4096-byte leaf cut at 4000 scans just the 96-byte tail; the head's counts are the leaf's
    // minus those.
    textSummary ls = l.size() <= r.size() ? summarizeText(l) : n->sum - summarizeText(r);
    return {leafOf(std::string(l), ls), leafOf(std::string(r), n->sum - ls)};
  }
  if (at < n->left->sum.bytes) {
    auto [l1, l2] = textSplit(n->left, at);
    return {l1, textJoin(l2, n->right)};
  }
  auto [r1, r2] = textSplit(n->right, at - n->left->sum.bytes);
  return {textJoin(n->left, r1), r2};
}

std::pair<size_t, size_t> textSeam(std::string_view t, size_t p) {
  // A sequence has at most four bytes, so a lead more than three bytes before p cannot reach
  // across it. For E4 B8 AD with p = 1, the lead at 0 has width 3 and the answer is (0, 3).
  for (size_t q = p; q > 0 && p - q < 3;) {
    q--;
    if (static_cast<unsigned char>(t[q]) < 0xC0) continue;
    // A lead byte always starts a step of decoding, so the search ends here.
    int w = base::DecodeRune(t.substr(q)).width;
    if (w > 1 && q + w > p) return {q, q + w};
    break;
  }
  return {p, p};
}

textRoot textReplace(const textRoot& root, int64_t start, int64_t end, std::string_view s) {
  int64_t runes = sumOf(root).runes;
  int64_t lo = clampTo(std::min(start, end), 0, runes), hi = clampTo(std::max(start, end), 0, runes);
  int64_t b0 = textByteAt(root, lo), b1 = textByteAt(root, hi);
  auto [left, rest] = textSplit(root, b0);
  // rest begins at b0, so the second cut is measured from there.
  auto [removed, right] = textSplit(rest, b1 - b0);
  // Invalid bytes on both sides of a seam may form a valid character once
  // they meet. Leaves are counted one by one, so such a character must not
  // straddle two of them: it is cut out of its neighbours into the new text.
  std::string window;
  int64_t lb = sumOf(left).bytes;
  // Three bytes from each side suffice, since a character crossing a seam has at least one of its
  // four possible bytes on the far side.
  textRead(left, std::max<int64_t>(lb - 3, 0), lb, window);
  size_t before = window.size();
  window.append(s);
  size_t after = window.size();
  textRead(right, 0, 3, window);
  auto [q1, e1] = textSeam(window, before);
  auto [q2, e2] = textSeam(window, after);
  // Widens the inserted range over characters crossing either seam. If left ends in E4, s is empty
  // and right starts with B8 AD, before and after are both 3 in "aa E4 B8 AD a" and the range
  // becomes 2 to 5: left gives up one byte, right two.
  size_t from = std::min({before, q1, q2}), to = std::max({after, e1, e2});
  if (from == before && to == after) return textJoin(textJoin(left, textTree(s)), right);
  left = textSplit(left, lb - static_cast<int64_t>(before - from)).first;
  right = textSplit(right, static_cast<int64_t>(to - after)).second;
  return textJoin(textJoin(left, textTree(std::string_view(window).substr(from, to - from))), right);
}

int64_t textByteAt(const textRoot& root, int64_t i) {
  if (!root) return 0;
  i = clampTo(i, 0, root->sum.runes);
  int64_t base = 0;
  const textNode* n = root.get();
  while (!n->leaf()) {
    if (i < n->left->sum.runes) {
      n = n->left.get();
    } else {
      i -= n->left->sum.runes;
      base += n->left->sum.bytes;
      n = n->right.get();
    }
  }
  // Equal counts mean one byte per code point, whether ASCII or invalid bytes, so the index is the
  // offset.
  if (n->sum.runes == n->sum.bytes) return base + i;
  std::string_view t = n->text;
  size_t b = 0;
  for (; i > 0 && b < t.size(); i--) b += runeWidth(t.substr(b));
  return base + static_cast<int64_t>(b);
}

// u must not be negative; RuneOffset clamps it before calling. Values past the end give the total
// count.
int64_t textRuneAtUnits(const textRoot& root, int64_t u) {
  if (!root) return 0;
  int64_t base = 0;
  const textNode* n = root.get();
  while (!n->leaf()) {
    if (u < n->left->sum.units) {
      n = n->left.get();
    } else {
      u -= n->left->sum.units;
      base += n->left->sum.runes;
      n = n->right.get();
    }
  }
  if (n->sum.units == n->sum.runes) return base + std::min(u, n->sum.runes);
  std::string_view t = n->text;
  int64_t runes = 0;
  for (size_t b = 0; b < t.size();) {
    int w = runeWidth(t.substr(b));
    int64_t cost = w == 4 ? 2 : 1;
    // A pair costs two units, so with one unit left the walk stops before it and the position
    // rounds down to the character's start.
    if (cost > u) break;
    u -= cost;
    runes++;
    b += w;
  }
  return base + runes;
}

textSummary textPrefix(const textRoot& root, int64_t b) {
  if (!root || b <= 0) return {};
  if (b >= root->sum.bytes) return root->sum;
  textSummary acc;
  const textNode* n = root.get();
  while (!n->leaf()) {
    if (b <= n->left->sum.bytes) {
      n = n->left.get();
    } else {
      acc = acc + n->left->sum;
      b -= n->left->sum.bytes;
      n = n->right.get();
    }
  }
  return acc + summarizeText(std::string_view(n->text).substr(0, b));
}

int64_t textLineStart(const textRoot& root, int64_t line) {
  if (line <= 0) return 0;
  if (!root) return 0;
  if (line > root->sum.lines) return root->sum.bytes;
  int64_t base = 0;
  const textNode* n = root.get();
  while (!n->leaf()) {
    // Line k starts right after the k-th line feed, so a count equal to the left side's still
    // belongs there. The leaf reached holds at least line feeds enough for the loop, and find
    // below cannot fail.
    if (line <= n->left->sum.lines) {
      n = n->left.get();
    } else {
      line -= n->left->sum.lines;
      base += n->left->sum.bytes;
      n = n->right.get();
    }
  }
  size_t pos = 0;
  for (; line > 0; line--) pos = n->text.find('\n', pos) + 1;
  return base + static_cast<int64_t>(pos);
}

void textRead(const textRoot& n, int64_t from, int64_t to, std::string& out) {
  if (!n || to <= from) return;
  if (n->leaf()) {
    from = std::max<int64_t>(from, 0);
    to = std::min<int64_t>(to, n->sum.bytes);
    if (to > from) out.append(n->text, from, to - from);
    return;
  }
  // With 4096 bytes on the left, reading 4000 to 4200 takes 4000 to 4096 there and 0 to 104 on the
  // right.
  int64_t L = n->left->sum.bytes;
  if (from < L) textRead(n->left, from, std::min(to, L), out);
  if (to > L) textRead(n->right, std::max<int64_t>(from - L, 0), to - L, out);
}

char32_t textRuneAtByte(const textRoot& root, int64_t b) {
  if (!root || b < 0 || b >= root->sum.bytes) return 0;
  const textNode* n = root.get();
  while (!n->leaf()) {
    if (b < n->left->sum.bytes) {
      n = n->left.get();
    } else {
      b -= n->left->sum.bytes;
      n = n->right.get();
    }
  }
  return base::DecodeRune(std::string_view(n->text).substr(b)).rune;
}

std::string TextSnapshot::Slice(int64_t start, int64_t end) const {
  int64_t lo = clampTo(std::min(start, end), 0, Len()), hi = clampTo(std::max(start, end), 0, Len());
  int64_t b0 = textByteAt(root, lo), b1 = textByteAt(root, hi);
  std::string out;
  out.reserve(b1 - b0);
  textRead(root, b0, b1, out);
  return out;
}

std::string TextSnapshot::String() const { return Slice(0, Len()); }

int64_t TextSnapshot::UTF16Offset(int64_t i) const { return textPrefix(root, textByteAt(root, i)).units; }

int64_t TextSnapshot::RuneOffset(int64_t u) const { return textRuneAtUnits(root, clampTo(u, 0, UTF16Len())); }

std::tuple<std::string, int64_t, int64_t> TextSnapshot::TextForRange(int64_t start, int64_t end) const {
  int64_t r0 = RuneOffset(std::min(start, end)), r1 = RuneOffset(std::max(start, end));
  std::string s = Slice(r0, r1);
  if (!base::ValidUTF8(s)) {
    std::string clean;
    clean.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
      auto [r, w] = base::DecodeRune(std::string_view(s).substr(i));
      // Width 1 tells an invalid byte from a real U+FFFD in the text, which takes three bytes. The
      // replacement is one unit, as the invalid byte was, so the returned range still matches the
      // string's length in units.
      if (w == 1 && r == base::RuneError) {
        clean += "\xEF\xBF\xBD";
      } else {
        clean.append(s, i, w);
      }
      i += w;
    }
    s = std::move(clean);
  }
  return {std::move(s), UTF16Offset(r0), UTF16Offset(r1)};
}

std::pair<int64_t, base::Error> TextSnapshot::WriteTo(const TextWriter& w) const {
  int64_t total = 0;
  std::vector<const textNode*> stack;
  if (root) stack.push_back(root.get());
  while (!stack.empty()) {
    const textNode* n = stack.back();
    stack.pop_back();
    if (!n->leaf()) {
      // Right goes on the stack before left, so left comes off first and leaves are written in
      // text order. The snapshot's root keeps the raw pointers alive.
      stack.push_back(n->right.get());
      stack.push_back(n->left.get());
      continue;
    }
    auto [count, err] = w(n->text);
    total += count;
    if (err) return {total, err};
    if (count < static_cast<int64_t>(n->text.size())) return {total, ErrShortWrite};
  }
  return {total, {}};
}

std::pair<int64_t, int64_t> TextSnapshot::LineRange(int64_t line) const {
  textSummary s = sum();
  line = clampTo(line, 0, s.lines);
  int64_t start = textPrefix(root, textLineStart(root, line)).runes;
  if (line == s.lines) return {start, s.runes};
  return {start, textPrefix(root, textLineStart(root, line + 1)).runes - 1};
}

std::string TextSnapshot::Line(int64_t line) const {
  auto [start, end] = LineRange(line);
  return Slice(start, end);
}

int64_t TextSnapshot::LineAt(int64_t i) const { return textPrefix(root, textByteAt(root, i)).lines; }

TextSnapshot TextBuffer::Snapshot() const {
  std::shared_lock lock(mu);
  return {root, version};
}

// The caller must hold mu exclusively, or a reader could pair the new root with the old version.
void TextBuffer::install(textRoot r) {
  root = std::move(r);
  version++;
}

void TextBuffer::Set(std::string_view s) {
  // The new tree does not depend on the old one, so it is built outside the lock.
  textRoot r = textTree(s);
  std::unique_lock lock(mu);
  install(std::move(r));
}

void TextBuffer::Restore(const TextSnapshot& snap) {
  std::unique_lock lock(mu);
  install(snap.root);
}

void TextBuffer::Replace(int64_t start, int64_t end, std::string_view s) {
  // Build against the current root before locking; a writer that got in
  // first makes the build start again under the lock.
  textRoot base = Snapshot().root;
  textRoot r = textReplace(base, start, end, s);
  std::unique_lock lock(mu);
  // base keeps the old root alive, so its address cannot be reused and comparing pointers is
  // enough. The same root means the same text, even if the version has moved.
  if (root != base) r = textReplace(root, start, end, s);
  install(std::move(r));
}

std::pair<int64_t, int64_t> TextBuffer::ReplaceUTF16(int64_t start, int64_t end, std::string_view s) {
  std::unique_lock lock(mu);
  // Built directly, because Snapshot() would lock mu again on this thread. Converting and
  // replacing under one lock keeps the returned range true for the text that was edited.
  TextSnapshot cur(root, version);
  int64_t r0 = cur.RuneOffset(std::min(start, end)), r1 = cur.RuneOffset(std::max(start, end));
  int64_t from = cur.UTF16Offset(r0), to = cur.UTF16Offset(r1);
  install(textReplace(root, r0, r1, s));
  return {from, to};
}

std::pair<TextSnapshot, bool> TextBuffer::compareRestore(const TextSnapshot& expected, textRoot r) {
  std::unique_lock lock(mu);
  // The version matters as well as the root: restoring a snapshot brings its root back under a new
  // version. On a mismatch the caller gets the current state to start again from.
  if (root != expected.root || version != expected.version) return {TextSnapshot(root, version), false};
  install(std::move(r));
  return {TextSnapshot(root, version), true};
}

}  // namespace ui

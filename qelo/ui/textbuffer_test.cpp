/*
 * Compares the document, both buffer modes, paragraph heights and an editor's loading against
 * independently worked answers. The randomized test applies each write to a plain string as well,
 * decodes the result into a model, and asks the document and the buffers the same questions. Its
 * rope buffer takes no edits of its own: it is handed the document's root after every step, while
 * rope-mode replacement is exercised by the table of paragraph edits. The other tests use short
 * texts whose positions can be counted by hand. The helpers use fatal assertions, which leave only
 * the function they stand in.
 */
#include "qelo/ui/textbuffer.h"

#include <gtest/gtest.h>

#include <random>

#include "base/unicode.h"
#include "qelo/ui/editor.h"

namespace ui {
namespace {

using span2 = std::pair<int64_t, int64_t>;

// The text as a plain string, decoded as a whole: what every query of the
// document and of both buffer modes must agree with.
struct model {
  std::string s;
  std::vector<size_t> bytes;  // byte offset of each code point, then the length
  std::vector<int64_t> units;  // UTF-16 offset of each code point, then the total
  std::vector<char32_t> runes;

  // Bytes that do not decode still advance the loop by the width the decoder reports and count as
  // one code point and one unit, so the offsets cover the whole string whatever it holds.
  explicit model(std::string text) : s(std::move(text)) {
    int64_t u = 0;
    for (size_t i = 0; i < s.size();) {
      auto [r, w] = base::DecodeRune(std::string_view(s).substr(i));
      bytes.push_back(i);
      units.push_back(u);
      runes.push_back(r);
      u += (w > 1 && r > 0xFFFF) ? 2 : 1;
      i += w;
    }
    // The closing entries make the end of the text an ordinary index: bytes[len()] and
    // units[len()] exist even for an empty string, where both lists are just {0}.
    bytes.push_back(s.size());
    units.push_back(u);
  }
  int64_t len() const { return static_cast<int64_t>(runes.size()); }
  int64_t clamp(int64_t i) const { return std::clamp<int64_t>(i, 0, len()); }
  std::string slice(int64_t a, int64_t b) const {
    a = clamp(a), b = clamp(b);
    if (a > b) std::swap(a, b);
    return s.substr(bytes[a], bytes[b] - bytes[a]);
  }
  // Finds the last code point starting at or before u. For "x", an emoji and "y" the units are {0,
  // 1, 3, 4}: u = 2 has its upper bound at index 2, so the answer is 1, the emoji whose pair u
  // falls into.
  int64_t runeAtUnits(int64_t u) const {
    u = std::clamp<int64_t>(u, 0, units.back());
    return std::upper_bound(units.begin(), units.end(), u) - units.begin() - 1;
  }
  // Counts the line feeds strictly before i, so a position on a line feed still belongs to the
  // line that it ends.
  int64_t lineAt(int64_t i) const { return std::count(s.begin(), s.begin() + bytes[clamp(i)], '\n'); }
  // The range leaves out the closing line feed. The last line has none, so it falls through to the
  // final return and ends at the text's length.
  std::pair<int64_t, int64_t> lineRange(int64_t line) const {
    int64_t start = 0, l = 0;
    for (int64_t i = 0; i < len(); i++) {
      if (runes[i] != U'\n') continue;
      if (l == line) return {start, i};
      l++;
      start = i + 1;
    }
    return {start, len()};
  }
};

// Pieces that stress the counts: multi-byte characters, CR LF, and bytes
// that are not UTF-8 (stray continuations, truncated sequences, an encoded
// surrogate) and may join into characters when they meet.
const std::vector<std::string> pieces = {
    "a", "hello ", "\xC3\xA9", "\xE4\xB8\xAD\xE6\x96\x87", "\xF0\x9F\x98\x80", "\r\n", "\n", "\r",
    "\x80", "\xFF", "\xE4\xB8", "\xAD", "\xF0\x9F", "\x98\x80", "\xED\xA0\x80", "word_9 ",
};

std::string randomText(std::mt19937& rng) {
  std::string s;
  int parts = std::uniform_int_distribution<int>(0, 6)(rng);
  for (int i = 0; i < parts; i++) s += pieces[rng() % pieces.size()];
  // About one text in forty gets a run of 5000 to 8999 single-byte characters closed by a
  // three-byte one, so that large insertions are tried among the many tiny ones.
  if (rng() % 40 == 0) s += std::string(5000 + rng() % 4000, 'x') + "\xE4\xB8\xAD";
  return s;
}

// Leaf sums are recomputed from their text and inner sums from their children, so by recursion a
// correct root sum rests on every leaf. A null root is a valid empty tree, but an inner node must
// have both children. The function returns void because gtest's fatal assertions require it.
void checkTree(const textRoot& n, std::string_view where) {
  if (!n) return;
  if (n->leaf()) {
    ASSERT_FALSE(n->text.empty()) << where;
    ASSERT_EQ(n->height, 1) << where;
    ASSERT_LE(n->sum.bytes, textLeafBytes + 3) << where;
    ASSERT_EQ(n->sum, summarizeText(n->text)) << where;
    return;
  }
  ASSERT_TRUE(n->left && n->right) << where;
  ASSERT_TRUE(n->text.empty()) << where;
  ASSERT_EQ(n->height, 1 + std::max(n->left->height, n->right->height)) << where;
  // Sibling heights may differ by at most one at every inner node, which keeps the depth
  // logarithmic in the number of leaves.
  ASSERT_LE(std::abs(n->left->height - n->right->height), 1) << where << ": unbalanced";
  ASSERT_EQ(n->sum, n->left->sum + n->right->sum) << where;
  checkTree(n->left, where);
  checkTree(n->right, where);
}

void checkBuffer(const buffer& b, const model& m, std::mt19937& rng, const std::string& where) {
  ASSERT_EQ(b.string(), m.s) << where;
  ASSERT_EQ(b.n, m.len()) << where;
  ASSERT_EQ(b.units, m.units.back()) << where;
  ASSERT_EQ(b.byteLen(), static_cast<int64_t>(m.s.size())) << where;
  ASSERT_EQ(b.paragraphs(), std::count(m.s.begin(), m.s.end(), '\n') + 1) << where;
  for (int k = 0; k < 8; k++) {
    // Positions run from -1 to one past the end, so the conversions below are also held to
    // clamping at both sides.
    int64_t i = static_cast<int64_t>(rng() % (m.len() + 3)) - 1;
    int64_t j = static_cast<int64_t>(rng() % (m.len() + 3)) - 1;
    ASSERT_EQ(b.byteOf(i), static_cast<int64_t>(m.bytes[m.clamp(i)])) << where << " byteOf " << i;
    ASSERT_EQ(b.utf16At(i), m.units[m.clamp(i)]) << where << " utf16At " << i;
    int64_t u = static_cast<int64_t>(rng() % (m.units.back() + 3)) - 1;
    ASSERT_EQ(b.runeAtUTF16(u), m.runeAtUnits(u)) << where << " runeAtUTF16 " << u;
    // slice is given ordered positions within the text, unlike the conversions above, which get
    // the raw ones.
    int64_t lo = m.clamp(std::min(i, j)), hi = m.clamp(std::max(i, j));
    ASSERT_EQ(b.slice(lo, hi), m.slice(lo, hi)) << where;
    int64_t p = b.para(m.clamp(i));
    ASSERT_EQ(p, m.lineAt(i)) << where << " para " << i;
    auto [ls, le] = m.lineRange(p);
    ASSERT_EQ(b.start(p), ls) << where;
    ASSERT_EQ(b.text(p), m.slice(ls, le)) << where;
  }
}

// Every kind of write, in a seeded random order, on the document, a flat
// buffer and a rope buffer at once, each checked against the string model.
TEST(TextBufferDifferential, DocumentAndBothBufferModesFollowTheString) {
  for (uint32_t seed = 1; seed <= 4; seed++) {
    // The fixed seed repeats the same sequence of writes with the same standard library, so the
    // seed and step in a failure message are enough to find it again.
    std::mt19937 rng(seed);
    TextBuffer doc;
    buffer flat, rope;
    flat.set("");
    rope.setSnapshot(nullptr);
    std::string want;
    std::vector<TextSnapshot> older;
    std::vector<std::string> olderText;
    for (int step = 0; step < 250; step++) {
      std::string where = "seed " + std::to_string(seed) + " step " + std::to_string(step);
      // Decoded before the write because the random positions, and the byte and unit offsets they
      // map to, refer to the old text.
      model before(want);
      // Either end may lie up to two positions outside the text, and a may be greater than b, so
      // the document has to clamp and order them itself.
      int64_t a = static_cast<int64_t>(rng() % (before.len() + 5)) - 2;
      int64_t b = static_cast<int64_t>(rng() % (before.len() + 5)) - 2;
      std::string ins = randomText(rng);
      uint64_t version = doc.Version();
      switch (rng() % 8) {
        case 0:
          doc.Set(ins);
          want = ins;
          flat.set(ins);
          break;
        case 1: {
          // The unit offsets come from the model and so fall on code point starts. The returned
          // range must be ordered and in units of the old text, even when a and b were passed in
          // reverse.
          auto [from, to] = doc.ReplaceUTF16(before.units[before.clamp(a)], before.units[before.clamp(b)], ins);
          int64_t lo = before.clamp(std::min(a, b)), hi = before.clamp(std::max(a, b));
          ASSERT_EQ(from, before.units[lo]) << where;
          ASSERT_EQ(to, before.units[hi]) << where;
          // The string is spliced by bytes, not by code points: inserted bytes may join their
          // neighbours into new characters, which is why the model is built again after the write.
          want = before.s.substr(0, before.bytes[lo]) + ins + before.s.substr(before.bytes[hi]);
          flat.replace(lo, hi, ins);
          break;
        }
        case 2:
          // On the first step no snapshot has been kept yet, so this case falls through to a plain
          // replacement.
          if (!older.empty()) {
            TextSnapshot back = older[rng() % older.size()];
            doc.Restore(back);
            want = back.String();
            flat.set(want);
            break;
          }
          [[fallthrough]];
        default: {
          doc.Replace(a, b, ins);
          int64_t lo = before.clamp(std::min(a, b)), hi = before.clamp(std::max(a, b));
          want = before.s.substr(0, before.bytes[lo]) + ins + before.s.substr(before.bytes[hi]);
          flat.replace(lo, hi, ins);
          break;
        }
      }
      // Every write raises the version by exactly one, even one that leaves the text as it was,
      // such as inserting nothing into an empty range.
      ASSERT_EQ(doc.Version(), version + 1) << where;
      TextSnapshot snap = doc.Snapshot();
      older.push_back(snap);
      olderText.push_back(want);
      checkTree(snap.root, where);
      model m(want);
      ASSERT_EQ(snap.String(), want) << where;
      ASSERT_EQ(snap.Len(), m.len()) << where;
      ASSERT_EQ(snap.UTF16Len(), m.units.back()) << where;
      ASSERT_EQ(snap.LineCount(), std::count(want.begin(), want.end(), '\n') + 1) << where;
      rope.setSnapshot(snap.root);
      checkBuffer(flat, m, rng, where + " flat");
      checkBuffer(rope, m, rng, where + " rope");
      // The model has no notion of words, so here the two modes are only compared with each other;
      // the later tests fix the actual results.
      for (int k = 0; k < 4; k++) {
        int64_t i = static_cast<int64_t>(rng() % (m.len() + 2));
        ASSERT_EQ(flat.nextWord(i), rope.nextWord(i)) << where;
        ASSERT_EQ(flat.prevWord(i), rope.prevWord(i)) << where;
        ASSERT_EQ(flat.wordAt(i), rope.wordAt(i)) << where;
      }
    }
    // Checked after all writes are done: later trees may share nodes with these snapshots, so an
    // edit that changed a shared node in place would show up here.
    for (size_t i = 0; i < older.size(); i++) {
      ASSERT_EQ(older[i].String(), olderText[i]) << "a snapshot never changes";
      checkTree(older[i].root, "kept snapshot");
    }
  }
}

TEST(EditingBuffer, ParagraphIndex) {
  buffer empty;
  empty.set("");
  EXPECT_EQ(empty.paragraphs(), 1);
  EXPECT_EQ(empty.para(0), 0);
  // After the last paragraph, next gives the end of the text instead of the start of another
  // paragraph.
  EXPECT_EQ(empty.next(0), (span2{0, 0}));
  EXPECT_EQ(empty.text(0), "");
  EXPECT_EQ(empty.wordAt(0), (span2{0, 0}));

  buffer b;
  b.set("ab\ncd");
  ASSERT_EQ(b.paragraphs(), 2);
  EXPECT_EQ(b.paras[1].rune, 3);
  EXPECT_EQ(b.paras[1].byte, 3);
  EXPECT_EQ(b.para(2), 0) << "a line feed belongs to the paragraph it closes";
  EXPECT_EQ(b.para(3), 1);
  EXPECT_EQ(b.text(0), "ab");
  EXPECT_EQ(b.next(0), (span2{3, 3}));
  EXPECT_EQ(b.next(1), (span2{5, 5}));

  // Three code points, six bytes and four units: the emoji takes four bytes and two units, so "y"
  // starts at byte 5 and unit 3.
  b.set("x\xF0\x9F\x98\x80y");
  EXPECT_EQ(b.byteOf(2), 5);
  EXPECT_EQ(b.utf16At(2), 3);
  EXPECT_EQ(b.runeAtUTF16(2), 1) << "the second unit of a pair is its own code point";
}

TEST(EditingBuffer, ReplaceReportsTheParagraphsItTouched) {
  // Records first..first+removed-1 are replaced by count new ones. Inserting at 13 splits "p4"
  // into "px", "y" and "z4", one record for three; replacing 7..13 joins three paragraphs into
  // "pjoined4", three records for one.
  struct row {
    const char* name;
    int64_t start, end;
    std::string inserted;
    int64_t first, removed, count;
  } rows[] = {
      // paragraphs: p0 "p0" 0..2, p1 3..5, p2 6..8, p3 9..11, p4 12..14, p5 15..17
      {"two line feeds into paragraph 4", 13, 13, "x\ny\nz", 4, 1, 3},
      {"across paragraphs 2 to 4", 7, 13, "joined", 2, 3, 1},
  };
  for (bool rope : {false, true}) {
    for (const row& r : rows) {
      std::string text = "p0\np1\np2\np3\np4\np5";
      buffer b;
      if (rope) {
        b.setSnapshot(textTree(text));
      } else {
        b.set(text);
      }
      for (auto& p : b.paras) p.h = 10;  // a text area measured them
      // Starts asked before the edit must not outlive it.
      for (int64_t p = 0; p < b.paragraphs(); p++) b.text(p);
      replacedParas got = b.replace(r.start, r.end, r.inserted);
      std::string where = std::string(r.name) + (rope ? " (rope)" : " (flat)");
      EXPECT_EQ(got.first, r.first) << where;
      EXPECT_EQ(static_cast<int64_t>(got.removed.size()), r.removed) << where;
      EXPECT_EQ(got.removed.front().h, 10) << where << ": removed records keep their cache";
      EXPECT_EQ(got.count, r.count) << where;
      EXPECT_EQ(b.paras[r.first].h, 0) << where << ": the touched paragraph loses its height";
      EXPECT_EQ(b.paras.back().h, 10) << where << ": later paragraphs keep theirs";
      // A buffer indexed from scratch over the resulting text gives the expected starts, so shifts
      // in the later records are checked without being worked out by hand.
      buffer fresh;
      fresh.set(b.string());
      ASSERT_EQ(b.paragraphs(), fresh.paragraphs()) << where;
      for (int64_t p = 0; p < b.paragraphs(); p++) {
        EXPECT_EQ(b.start(p), fresh.start(p)) << where << " paragraph " << p;
        // Only the flat mode keeps units current in its records; the rope mode fills in just rune
        // and byte on demand.
        if (!rope) EXPECT_EQ(b.paras[p].units, fresh.paras[p].units) << where;
      }
    }
  }
}

TEST(EditingBuffer, WordsAndGraphemes) {
  buffer b;
  // The word far_2 covers positions 4 to 9, the line feed is at 9 and x at 10, so the text ends at
  // 11.
  b.set("go  far_2\nx");
  EXPECT_EQ(b.nextWord(2), 9) << "from spaces before a word to its end";
  EXPECT_EQ(b.prevWord(11), 10) << "from the end to the last word's start";
  EXPECT_EQ(b.wordAt(9), (span2{9, 9})) << "a line feed: the run before it on its line";
  EXPECT_EQ(b.wordAt(3), (span2{2, 4})) << "spaces are a run of their own";

  b.set("e\xCC\x81t");  // e, combining acute, t
  EXPECT_EQ(b.wordAt(0), (span2{0, 3})) << "a combining mark belongs to the letter it follows";
  graphemes g;
  EXPECT_EQ(g.next(b, 0), 2);
  EXPECT_EQ(g.prev(b, 2), 0);

  // The same cache g was last used on the previous text, so it must notice the new version. CR is
  // at 1 and the line feed at 2; paragraph text leaves the line feed out, so stepping over the
  // pair has to cross into the next paragraph.
  b.set("a\r\nb");
  EXPECT_EQ(g.next(b, 1), 3) << "CR LF is one cluster, and the cache follows the version";
  EXPECT_EQ(g.prev(b, 3), 1) << "from a paragraph start back before the previous line break";

  buffer empty;
  EXPECT_EQ(g.next(empty, 0), 0);
  EXPECT_EQ(g.prev(empty, 0), 0);
}

// Word moves and word selection go by grapheme clusters: a combining mark,
// a joiner or a skin tone is of the class of the character it extends, so no
// word ends between a letter and its decomposed accent. (They used to stop
// there, the mark not being a word character.)
TEST(EditingBuffer, WordsNeverSplitAClusterFromItsMarks) {
  const std::string acute = "\xCC\x81";  // U+0301
  struct row {
    const char* name;
    std::string text;
    // Some rows start inside a cluster. In the skin tone row, 2 is the modifier of the emoji at 1,
    // so the word found there is {1, 3}, while the moves go on to the ends of the neighbouring
    // letters.
    int64_t from;
    int64_t next, prev;
    span2 word;
  };
  const row rows[] = {
      // c a f e ◌́ ␠ b a r
      {"from the start", "cafe" + acute + " bar", 0, 5, 0, {0, 5}},
      {"on the accent", "cafe" + acute + " bar", 4, 5, 0, {0, 5}},
      {"from the next word", "cafe" + acute + " bar", 6, 9, 0, {6, 9}},
      {"from the end", "cafe" + acute + " bar", 9, 9, 6, {6, 9}},
      // a ␠ ◌́ b: the mark goes with the space before it
      {"a mark after a space", "a " + acute + "b", 2, 4, 0, {1, 3}},
      // 👍 🏽 x: a skin tone keeps to its emoji, which is no word character
      {"a skin tone", "x\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBDy", 2, 4, 0, {1, 3}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    buffer b;
    b.set(r.text);
    EXPECT_EQ(b.nextWord(r.from), r.next);
    EXPECT_EQ(b.prevWord(r.from), r.prev);
    EXPECT_EQ(b.wordAt(r.from), r.word);
  }
}

TEST(EditingBuffer, HeightsFindParagraphsByOffset) {
  // The middle record keeps height 0 and so counts as unmeasured, standing in at the estimate of
  // 15. The tops are therefore 0, 10 and 25, and the total is 45.
  std::vector<paragraph> records(3);
  records[0].h = 10;
  records[2].h = 20;
  heights h;
  h.est = 15;
  h.reset(records);
  for (auto [p, top] : std::vector<std::pair<int64_t, double>>{{0, 0}, {1, 10}, {2, 25}, {3, 45}}) {
    EXPECT_EQ(h.top(p), top) << "top of " << p;
  }
  // An offset equal to a top belongs to the paragraph starting there, and offsets outside the area
  // give the first or last paragraph.
  for (auto [y, p] : std::vector<std::pair<double, int64_t>>{{9.9, 0}, {10, 1}, {25, 2}, {1000, 2}, {-5, 0}}) {
    EXPECT_EQ(h.at(y), p) << "at " << y;
  }
  EXPECT_EQ(h.totals(), std::make_pair(30.0, int64_t{1}));
  // Measuring a paragraph adds its height and takes one from the unknown count in a single call.
  // The estimate then drops out: 10 + 12 + 20 = 42.
  h.add(1, 12, -1);
  EXPECT_EQ(h.top(3), 42);
  EXPECT_EQ(h.totals(), std::make_pair(42.0, int64_t{0}));
}

TEST(EditorDocument, LoadingAndNoticingChangesMadeElsewhere) {
  TextBuffer doc;
  doc.Set("shared text");
  editor ed;
  ed.document = &doc;
  // Past the end of the 11-character text, so that loading has to lower both ends of the
  // selection.
  ed.sel.caret = ed.sel.anchor = 40;
  ed.undo.resize(3);
  ed.redo.resize(2);
  ed.queue.resize(4);
  ed.compose = "x";
  ed.syncBuffer();
  EXPECT_EQ(ed.String(), "shared text");
  EXPECT_TRUE(ed.buf.indexed);
  EXPECT_EQ(ed.sel.caret, 11) << "the caret is lowered to the new end";
  EXPECT_EQ(ed.sel.anchor, 11);
  EXPECT_TRUE(ed.compose.empty());
  // The histories of the text that went are given back, not only emptied.
  EXPECT_EQ(ed.undo.capacity(), 0u);
  EXPECT_EQ(ed.redo.capacity(), 0u);
  EXPECT_EQ(ed.queue.capacity(), 0u);

  uint64_t version = ed.buf.version;
  ed.syncBuffer();
  EXPECT_EQ(ed.buf.version, version) << "an unchanged document is not loaded again";

  // Restoring the snapshot already shown keeps the root but gives the document a new version.
  // Snapshots with different versions compare unequal, so the editor loads again.
  doc.Restore(ed.published);
  ed.syncBuffer();
  EXPECT_EQ(ed.buf.version, version + 1) << "the same root under a new version still reloads";
}

}  // namespace
}  // namespace ui

/*
 * Checks the buffer through its public operations and, where the shape of the tree matters,
 * through the root of a snapshot. The cases cover counts and lines, clamping and surrogate pairs,
 * leaf sizes, characters formed across an edit, versions, and writers that stop early. A last test
 * runs snapshot readers beside a writer thread and looks for answers that disagree with each
 * other.
 */
#include "qelo/ui/text_buffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/unicode.h"

namespace ui {
namespace {

using span2 = std::pair<int64_t, int64_t>;

// Lists leaf sizes in text order by recursing left then right, which shows how the text was cut;
// an empty tree has none.
std::vector<int64_t> leafSizes(const textRoot& n) {
  if (!n) return {};
  if (n->leaf()) return {n->sum.bytes};
  auto l = leafSizes(n->left), r = leafSizes(n->right);
  l.insert(l.end(), r.begin(), r.end());
  return l;
}

TEST(TextBuffer, CountsAndLinesOfSmallTexts) {
  struct row {
    const char* name;
    std::string text;
    int64_t len, bytes, units, lines;
  } rows[] = {
      {"empty", "", 0, 0, 0, 1},
      {"CR LF", "a\r\nb", 4, 4, 4, 2},
      {"trailing line feed", "abc\n", 4, 4, 4, 2},
      {"above U+FFFF", "\xF0\x9F\x98\x80", 1, 4, 2, 1},
      {"invalid bytes", "a\xFF\x80z", 4, 4, 4, 1},
  };
  for (const row& r : rows) {
    TextBuffer doc;
    doc.Set(r.text);
    EXPECT_EQ(doc.Len(), r.len) << r.name;
    EXPECT_EQ(doc.ByteLen(), r.bytes) << r.name;
    EXPECT_EQ(doc.UTF16Len(), r.units) << r.name;
    EXPECT_EQ(doc.LineCount(), r.lines) << r.name;
    EXPECT_EQ(doc.String(), r.text) << r.name << ": stored bytes come back unchanged";
  }

  TextBuffer doc;
  EXPECT_EQ(doc.Snapshot().LineRange(0), (span2{0, 0}));
  doc.Set("a\r\nb");
  TextSnapshot s = doc.Snapshot();
  EXPECT_EQ(s.Line(0), "a\r") << "a carriage return stays in the line it ends";
  EXPECT_EQ(s.Line(1), "b");
  EXPECT_EQ(s.LineAt(2), 0) << "a line feed belongs to the line it ends";
  EXPECT_EQ(s.LineAt(3), 1);
  doc.Set("abc\n");
  EXPECT_EQ(doc.Snapshot().LineRange(1), (span2{4, 4}));
  EXPECT_EQ(doc.Snapshot().LineRange(99), (span2{4, 4})) << "lines clamp";
}

TEST(TextBuffer, RangesClampOrderAndRoundOutOfSurrogatePairs) {
  TextBuffer doc;
  doc.Set("0123456789");
  EXPECT_EQ(doc.Slice(5, 2), doc.Slice(2, 5));
  EXPECT_EQ(doc.Slice(-3, 1000), "0123456789");

  doc.Set("\xF0\x9F\x98\x80");
  EXPECT_EQ(doc.RuneOffset(1), 0) << "inside the pair rounds down";
  EXPECT_EQ(doc.RuneOffset(2), 1);
  // Unit 1 is inside the pair and rounds down to code point 0, while 2 is its end. The whole
  // character is replaced, so the answer is 0 to 2 rather than the 1 to 2 asked for.
  EXPECT_EQ(doc.ReplaceUTF16(1, 2, "x"), (span2{0, 2}));
  EXPECT_EQ(doc.String(), "x");

  doc.Set("a\xFF" "b");
  auto [text, from, to] = doc.TextForRange(0, 3);
  EXPECT_EQ(text, "a\xEF\xBF\xBD" "b") << "each invalid byte is served as U+FFFD";
  EXPECT_EQ(from, 0);
  EXPECT_EQ(to, 3);
  EXPECT_EQ(doc.String(), "a\xFF" "b");
}

TEST(TextBuffer, LeavesAreCutAtCodePointsNearFourKilobytes) {
  TextBuffer doc;
  doc.Set(std::string(10000, 'a'));
  textRoot r = doc.Snapshot().root;
  // 10000 = 4096 + 4096 + 1808. Halving three leaves puts one on the left and two on the right,
  // which the next checks rely on.
  EXPECT_EQ(leafSizes(r), (std::vector<int64_t>{4096, 4096, 1808}));
  ASSERT_TRUE(r->left && r->left->leaf()) << "one leaf on the left";
  EXPECT_FALSE(r->right->leaf()) << "a parent of two leaves on the right";

  // At 4095 bytes the leaf is still under its limit and takes the whole four-byte character; "b"
  // then starts the next leaf.
  doc.Set(std::string(4095, 'a') + "\xF0\x9F\x98\x80" + "b");
  EXPECT_EQ(leafSizes(doc.Snapshot().root).front(), 4099) << "a code point is never split";

  // Typing one character at a time does not make a leaf per keystroke.
  doc.Set("");
  for (int i = 0; i < 3000; i++) doc.Replace(i, i, "k");
  EXPECT_EQ(leafSizes(doc.Snapshot().root).size(), 1u);
}

// Invalid bytes that meet across an edit decode as one character; the rope
// must count them as the whole text does, not as its pieces did. Long
// neighbours keep the pieces in leaves of their own.
TEST(TextBuffer, InvalidBytesJoiningAcrossAnEditAreCountedAsTheWholeText) {
  // With a lead byte added, 4095 letters fill a leaf to exactly 4096, so the bytes that meet are
  // not simply merged into one leaf and counted afresh.
  std::string pad(4095, 'a');
  struct row {
    const char* name;
    std::string left, removed, inserted, right;
  } rows[] = {
      {"continuations inserted after a lead", pad + "\xE4", "", "\xB8\xAD" + pad, pad},
      {"a lead inserted before continuations", pad, "", pad + "\xE4", "\xB8\xAD" + pad},
      {"deleting what stood between them", pad + "\xE4", "x", "", "\xB8\xAD" + pad},
      {"a middle piece completing a four-byte character", pad + "\xF0", "", "\x9F\x98", "\x80" + pad},
  };
  for (const row& r : rows) {
    TextBuffer doc;
    doc.Set(r.left + r.removed + r.right);
    // Replace takes code points, and a lone lead byte at the end of left counts as one, so the
    // position comes from decoding left by itself.
    int64_t at = static_cast<int64_t>(base::RuneCount(r.left));
    doc.Replace(at, at + static_cast<int64_t>(base::RuneCount(r.removed)), r.inserted);
    std::string whole = r.left + r.inserted + r.right;
    ASSERT_EQ(doc.String(), whole) << r.name;
    EXPECT_EQ(doc.Len(), static_cast<int64_t>(base::RuneCount(whole))) << r.name;
    EXPECT_EQ(doc.UTF16Len(), static_cast<int64_t>(base::UTF16Len(whole))) << r.name;
    // The last 4095 code points are letters in each row. A wrong count anywhere before them would
    // shift this slice.
    EXPECT_EQ(doc.Slice(doc.Len() - 4095, doc.Len()), pad.substr(0, 4095)) << r.name << ": positions stay true";
  }
}

TEST(TextBuffer, EveryWriteAddsOneToTheVersion) {
  TextBuffer doc;
  EXPECT_EQ(doc.Version(), 0u);
  doc.Replace(0, 0, "");
  EXPECT_EQ(doc.Version(), 1u) << "an edit that changes nothing still counts";
  TextSnapshot first = doc.Snapshot();
  doc.Restore(first);
  EXPECT_EQ(doc.Version(), 2u);

  doc.Set("new");
  TextSnapshot before = doc.Snapshot();
  // The version goes 3 for the Set, 4 here and 5 for the Restore below.
  doc.Replace(0, 3, "newer");
  EXPECT_EQ(before.String(), "new") << "a snapshot keeps its text";
  EXPECT_EQ(before.Version(), 3u);

  doc.Restore(before);
  EXPECT_EQ(doc.Snapshot().root, before.root);
  EXPECT_EQ(doc.Version(), 5u) << "an older state comes back under a new version";
  // The root is the expected one again, but the version is 5 and not 3, so the version alone makes
  // this fail.
  auto [cur, ok] = doc.compareRestore(before, textTree("lost"));
  EXPECT_FALSE(ok) << "the restored state is not the expected one";
  EXPECT_EQ(cur, doc.Snapshot());
  EXPECT_EQ(doc.String(), "new");

  auto [next, ok2] = doc.compareRestore(cur, textTree("kept"));
  EXPECT_TRUE(ok2);
  EXPECT_EQ(next.Version(), 6u);
  EXPECT_EQ(doc.String(), "kept");
  // The successful call moved the document from 5 to 6, so cur no longer describes it.
  EXPECT_FALSE(doc.compareRestore(cur, textTree("again")).second) << "the same expectation holds only once";
}

TEST(TextBuffer, WriteToStopsAtTheWritersErrorOrShortWrite) {
  TextBuffer doc;
  int calls = 0;
  auto [n0, e0] = doc.WriteTo([&](std::string_view s) {
    calls++;
    return std::pair<int64_t, base::Error>(s.size(), {});
  });
  EXPECT_EQ(n0, 0);
  EXPECT_FALSE(e0);
  EXPECT_EQ(calls, 0) << "an empty text writes nothing";

  doc.Set(std::string(10000, 'w'));
  std::string got;
  auto [n1, e1] = doc.WriteTo([&](std::string_view s) {
    got += s;
    return std::pair<int64_t, base::Error>(s.size(), {});
  });
  EXPECT_EQ(n1, 10000);
  EXPECT_FALSE(e1);
  EXPECT_EQ(got, doc.String());

  // The writer gets one leaf at a time and takes half of the first 4096 bytes, so the total is
  // 2048 and the other leaves are not offered.
  auto [n2, e2] = doc.WriteTo([](std::string_view s) { return std::pair<int64_t, base::Error>(s.size() / 2, {}); });
  EXPECT_EQ(n2, 2048);
  EXPECT_EQ(e2, ErrShortWrite);

  base::Error full = base::NewError("disk full");
  int seen = 0;
  auto [n3, e3] = doc.WriteTo([&](std::string_view s) {
    // The second leaf is refused after 10 bytes. Those still count towards the total, and the
    // writer's own error comes back instead of ErrShortWrite.
    return ++seen == 2 ? std::pair<int64_t, base::Error>(10, full) : std::pair<int64_t, base::Error>(s.size(), {});
  });
  EXPECT_EQ(n3, 4096 + 10);
  EXPECT_EQ(e3, full);
}

// Readers take snapshots while a writer edits: each snapshot answers
// consistently however the document moves on.
TEST(TextBufferConcurrency, SnapshotsStayConsistentBesideAWriter) {
  TextBuffer doc;
  doc.Set("line\n");
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; r++) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        TextSnapshot s = doc.Snapshot();
        // Text and counts come from the same snapshot; asking doc for each would let an edit fall
        // between the calls.
        std::string text = s.String();
        // The writer only appends "line\n", so every state is whole lines.
        if (static_cast<int64_t>(text.size()) != s.ByteLen() || s.LineCount() != s.Len() / 5 + 1 ||
            text.size() % 5 != 0 || s.Line(0) != "line") {
          bad++;
        }
      }
    });
  }
  for (int i = 0; i < 2000; i++) {
    // Only this thread writes, so the length is still the end of the text when Replace runs.
    int64_t n = doc.Len();
    doc.Replace(n, n, "line\n");
  }
  stop = true;
  // The threads use doc, stop and bad by reference, so they must end before these locals go and
  // before bad is read as final.
  for (auto& t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
  // The first line and 2000 appended ones make 2001 line feeds, and the line count is one more.
  EXPECT_EQ(doc.LineCount(), 2002);
}

}  // namespace
}  // namespace ui

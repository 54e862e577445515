/*
 * Exercises text layouts through their public calls: boundaries, carets, hits, selections,
 * painting and use from several threads. Many cases compare two queries on one layout, or a query
 * with an offset counted by hand, so they don't depend on exact glyph widths. The texts mix plain
 * letters, a surrogate pair and a letter with a combining mark, where code points, UTF-16 units
 * and graphemes disagree. Painting is checked through the scene that a headless frame leaves
 * behind.
 */
#include "qelo/ui/text_layout.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "qelo/ui/engine.h"
#include "qelo/ui/layout_testing.h"
#include "qelo/ui/paint.h"

namespace ui {
namespace {

// Floats are compared exactly, which holds up because both sides come from the same layout asked
// twice.
bool same(const Rect& a, const Rect& b) { return a.X == b.X && a.Y == b.Y && a.W == b.W && a.H == b.H; }
bool same(const std::vector<Rect>& a, const std::vector<Rect>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!same(a[i], b[i])) return false;
  }
  return true;
}

std::shared_ptr<TextLayout> lay(const std::string& s, float width = 0) {
  return NewTextLayout(s, TextLayoutOptions{.Size = 16, .Width = width});
}

TEST(TextLayout, BoundariesAndCaretsInUTF16Units) {
  // from, next and previous are UTF-16 offsets; in "😀b" the boundaries are 0, 2 and 3.
  struct row {
    const char* name;
    std::string text;
    int64_t from;
    int64_t next, previous;
  };
  for (const row& r : {
           row{"abc: first", "abc", 0, 1, 0},
           row{"abc: last", "abc", 3, 3, 2},
           row{"abc: past the end clamps", "abc", 9, 3, 2},
           row{"abc: below 0 clamps", "abc", -4, 1, 0},
           row{"a pair at the start", "😀b", 0, 2, 0},
           row{"inside the pair rounds down", "😀b", 1, 2, 0},
           row{"after the pair", "😀b", 2, 3, 0},
           row{"a combining mark joins its letter", "e\u0301x", 0, 2, 0},
           row{"inside the cluster", "e\u0301x", 1, 2, 0},
           row{"after the cluster", "e\u0301x", 3, 3, 2},
           row{"the empty text", "", 0, 0, 0},
           row{"the empty text, past its end", "", 5, 0, 0},
       }) {
    std::shared_ptr<TextLayout> t = lay(r.text);
    EXPECT_EQ(t->NextBoundary(r.from), r.next) << r.name;
    EXPECT_EQ(t->PreviousBoundary(r.from), r.previous) << r.name;
  }

  std::shared_ptr<TextLayout> abc = lay("abc");
  EXPECT_TRUE(same(abc->Caret(5), abc->Caret(3)));
  EXPECT_TRUE(same(abc->Caret(-1), abc->Caret(0)));
  EXPECT_GT(abc->Caret(3).X, abc->Caret(0).X);
  // Runs one past each end of "abc", so clamped indices must give a full caret too.
  for (int64_t i = -1; i <= 4; ++i) {
    EXPECT_EQ(abc->Caret(i).W, 1) << "every caret is 1 point wide";
    EXPECT_EQ(abc->CaretAt({i, text::Upstream}).W, 1);
    EXPECT_GT(abc->Caret(i).H, 0);
  }

  std::shared_ptr<TextLayout> pair = lay("😀b");
  EXPECT_TRUE(same(pair->Caret(1), pair->Caret(0))) << "inside a pair is its start";
  EXPECT_FALSE(same(pair->Caret(2), pair->Caret(0)));
  // One stop right from 0 crosses both units of the pair; a direction of 0 leaves the caret where
  // it is.
  EXPECT_EQ(pair->MoveCaret({0, text::Downstream}, 1).Index, 2);
  EXPECT_EQ(pair->MoveCaret({3, text::Downstream}, -1).Index, 2);
  EXPECT_EQ(pair->MoveCaret({2, text::Downstream}, 0).Index, 2);
  auto [w, h] = pair->Size();
  // Sweeps in half points from 5 left of the text to 5 right of it, at half its height, so hits
  // outside the text are included.
  for (float x = -5; x <= w + 5; x += 0.5f) {
    int64_t i = pair->IndexAt({x, h / 2});
    EXPECT_NE(i, 1) << "a hit never lands inside the pair, x " << x;
    EXPECT_EQ(i, pair->PositionAt({x, h / 2}).Index);
  }
  EXPECT_EQ(pair->IndexAt({w + 50, h / 2}), 3);
}

TEST(TextLayout, SelectionRectsCoverWholeClusters) {
  std::shared_ptr<TextLayout> t = lay("e\u0301x😀y");  // units: e 0, mark 1, x 2, pair 3-4, y 5
  std::vector<Rect> cluster = t->SelectionRects({{0, 2}});
  ASSERT_EQ(cluster.size(), 1u);
  EXPECT_GT(cluster[0].W, 0);
  EXPECT_TRUE(same(t->SelectionRects({{1, 1}}), cluster)) << "touching part of a cluster highlights all of it";
  EXPECT_TRUE(t->SelectionRects({{0, 0}}).empty()) << "collapsed on a boundary";
  EXPECT_TRUE(t->SelectionRects({{2, 2}}).empty());
  // Offset 4 lies between the halves of the pair: the low end rounds down to 3 and the high end up
  // to 5.
  EXPECT_TRUE(same(t->SelectionRects({{4, 4}}), t->SelectionRects({{3, 5}}))) << "half a pair is the pair";
  EXPECT_TRUE(same(t->SelectionRects({{5, 2}}), t->SelectionRects({{2, 5}}))) << "a reversed range";
  EXPECT_TRUE(t->SelectionRects({}).empty());
  std::vector<Rect> both = t->SelectionRects({{2, 3}, {0, 2}});
  std::vector<Rect> want = t->SelectionRects({{2, 3}});
  want.insert(want.end(), cluster.begin(), cluster.end());
  EXPECT_TRUE(same(both, want)) << "ranges in the order given";
  // The text is 6 units long, so -3 and 99 clamp to 0 and 6.
  EXPECT_TRUE(same(t->SelectionRects({{-3, 99}}), t->SelectionRects({{0, 6}})));
}

TEST(TextLayout, SelectionRangesComeBackInUnits) {
  std::shared_ptr<TextLayout> t = lay("😀ab");
  EXPECT_EQ(t->SelectionRanges({0, text::Downstream}, {4, text::Downstream}),
            (std::vector<platform::TextRange>{{0, 4}}));
  EXPECT_EQ(t->SelectionRanges({1, text::Downstream}, {3, text::Downstream}),
            (std::vector<platform::TextRange>{{0, 3}}))
      << "an anchor inside the pair starts at the pair";
  EXPECT_TRUE(t->SelectionRanges({2, text::Downstream}, {2, text::Downstream}).empty());
}

TEST(TextLayout, WrappedLinesAndUpstreamCarets) {
  std::shared_ptr<TextLayout> t = lay("Printer queue paused", 70);
  auto [w, h] = t->Size();
  EXPECT_LE(w, 70);
  // Find the soft break: the first index whose downstream caret sits lower.
  int64_t brk = -1;
  // The text is 20 units long, so the loop tries the indices inside it and stops at the first that
  // sits lower.
  for (int64_t i = 1; i < 20 && brk < 0; ++i) {
    if (t->Caret(i).Y > t->Caret(0).Y) brk = i;
  }
  ASSERT_GT(brk, 0) << "the text wraps";
  Rect up = t->CaretAt({brk, text::Upstream}), down = t->CaretAt({brk, text::Downstream});
  EXPECT_LT(up.Y, down.Y) << "upstream stays at the end of the first line";
  EXPECT_GT(h, down.Y);
  std::vector<Rect> rects = t->SelectionRects({{0, 20}});
  EXPECT_GE(rects.size(), 2u) << "one or more per line";
}

// Paints through a drawing callback of a headless window.
TEST(TextLayout, PaintsInItsColourAndItsSpansColours) {
  const Color ink{0, 0, 0, 255}, red{220, 38, 38, 255};
  std::shared_ptr<TextLayout> plain = NewTextLayout("Toner", {.Size = 0});
  Span a, b;
  a.Text = "Low ";
  a.Color = red;
  b.Text = "toner";
  b.Underline = true;
  std::shared_ptr<TextLayout> rich = NewRichTextLayout({a, b}, {.Size = 14});
  struct row {
    const char* name;
    TextLayout* t;
    std::vector<scene::Color> colors;
    bool lines;
  };
  // The second span sets no colour and so takes the ink passed to the painter; its underline is
  // what adds fills. The null row must draw nothing.
  for (const row& r : {row{"plain", plain.get(), {ink.scene()}, false},
                       row{"spans", rich.get(), {red.scene(), ink.scene()}, true},
                       row{"null", nullptr, {}, false}}) {
    layouttest::Tree tree(300, 100);
    tree.frame([&](context& c) {
      // A background fill from the root would be counted by the fill check below.
      c.root->bg = Color{};
      layouttest::box(c, [&](node* n) {
        n->Absolute()->Left(0)->Top(0)->Size(300, 100);
        n->paintFn = [&](Painter& p, Rect) { p.TextLayout(r.t, 4, 4, ink); };
      });
    });
    const scene::Scene& s = tree.rt().scene;
    std::vector<scene::Color> runs;
    for (const scene::Glyph& g : s.Glyphs) {
      // Neighbouring glyphs of one colour collapse into one entry, so the result is the order of
      // colours, whatever the number of glyphs.
      if (runs.empty() || !(runs.back() == g.Color)) runs.push_back(g.Color);
    }
    bool fills = false;
    for (const scene::Op& op : s.Ops) fills = fills || op.Kind == scene::KindFill;
    EXPECT_EQ(runs, r.colors) << r.name;
    EXPECT_EQ(fills, r.lines) << r.name;
  }
}

// Layouts shared between threads: queries and painting-free reads from
// several threads at once must see consistent answers.
TEST(TextLayoutConcurrency, QueriesFromSeveralThreads) {
  // The text is 38 units long, so 40 clamps to its end. The indices up to 39 used below also land
  // inside the pair, at 29, and before the combining mark, at 32.
  std::shared_ptr<TextLayout> t = lay("Shared between threads: 打印机 😀 e\u0301 done", 120);
  std::vector<Rect> want = t->SelectionRects({{0, 40}});
  Rect caret = t->Caret(7);
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int k = 0; k < 4; ++k) {
    // k is captured by value, as the loop goes on changing it while the threads run.
    threads.emplace_back([&, k] {
      for (int i = 0; i < 200; ++i) {
        if (!same(t->SelectionRects({{0, 40}}), want)) ++bad;
        if (!same(t->Caret(7), caret)) ++bad;
        // The results from here on are dropped; the calls are there to contend for the lock with
        // the two checked queries.
        t->MoveCaret({int64_t(i % 40), text::Downstream}, k % 2 ? 1 : -1);
        t->IndexAt({float(i % 120), 10});
        t->SelectionRanges({0, text::Downstream}, {int64_t(i % 40), text::Upstream});
        t->NextBoundary(i % 40);
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace ui

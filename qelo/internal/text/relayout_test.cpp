#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <tuple>
#include <string>
#include <vector>

#include "base/unicode.h"
#include "qelo/internal/text/coretext_script_test.h"
#include "qelo/internal/text/system.h"
#include "standin/control/coretext.h"

namespace text {
namespace {

using testing::coreTextSystem;

std::string prose(size_t bytes) {
  const std::string unit =
      "A document sent from a laptop at home waits safely in the cloud until the printer near your desk is "
      "ready for it, and then prints (twice: once for you, once for the file). ";
  std::string s;
  while (s.size() < bytes) s += unit;
  s.resize(bytes);
  return s;
}

// Byte offset of the code point at index i.
size_t byteOf(const std::string& s, int64_t i) {
  size_t b = 0;
  for (; i > 0 && b < s.size(); i--) b += size_t(std::max(1, base::DecodeRune(std::string_view(s).substr(b)).width));
  return b;
}

// Everything a caller can see of a layout: lines, glyphs, carets, caret
// moves, hits and selections.
void expectSame(Layout& got, Layout& want, const std::string& step, bool carets = true) {
  SCOPED_TRACE(step);
  ASSERT_EQ(got.Runes, want.Runes);
  EXPECT_EQ(got.Params, want.Params);
  EXPECT_EQ(got.Width, want.Width);
  EXPECT_EQ(got.Height, want.Height);
  EXPECT_EQ(got.Truncated, want.Truncated);
  ASSERT_EQ(got.Lines.size(), want.Lines.size());
  for (size_t i = 0; i < got.Lines.size(); i++) {
    const Line& a = got.Lines[i];
    const Line& b = want.Lines[i];
    SCOPED_TRACE("line " + std::to_string(i));
    EXPECT_EQ(a.X, b.X);
    EXPECT_EQ(a.Y, b.Y);
    EXPECT_EQ(a.Width, b.Width);
    EXPECT_EQ(a.Height, b.Height);
    EXPECT_EQ(a.Baseline, b.Baseline);
    EXPECT_EQ(a.Ascent, b.Ascent);
    EXPECT_EQ(a.Descent, b.Descent);
    EXPECT_EQ(a.Start, b.Start);
    EXPECT_EQ(a.End, b.End);
    EXPECT_EQ(a.RTL, b.RTL);
    ASSERT_EQ(a.Glyphs.size(), b.Glyphs.size());
    for (size_t k = 0; k < a.Glyphs.size(); k++) {
      const Glyph& g = a.Glyphs[k];
      const Glyph& h = b.Glyphs[k];
      ASSERT_TRUE(g.Font && h.Font);
      EXPECT_EQ(g.Font->native, h.Font->native) << k;
      EXPECT_EQ(g.Font->Size, h.Font->Size) << k;
      EXPECT_EQ(g.ID, h.ID) << k;
      EXPECT_EQ(g.Size, h.Size) << k;
      EXPECT_EQ(g.X, h.X) << k;
      EXPECT_EQ(g.Y, h.Y) << k;
      EXPECT_EQ(g.Advance, h.Advance) << k;
      EXPECT_EQ(g.Cluster, h.Cluster) << k;
      EXPECT_EQ(g.Runes, h.Runes) << k;
      EXPECT_EQ(g.RTL, h.RTL) << k;
    }
  }
  if (!carets) return;
  auto n = static_cast<int64_t>(want.Runes.size());
  for (int64_t i = 0; i <= n; i++) {
    for (Affinity aff : {Downstream, Upstream}) {
      EXPECT_EQ(got.CaretAt({i, aff}), want.CaretAt({i, aff})) << i;
      for (int dir : {-1, 1}) {
        CaretPosition p = got.MoveCaret({i, aff}, dir), q = want.MoveCaret({i, aff}, dir);
        EXPECT_EQ(p.Index, q.Index) << i << " " << dir;
        EXPECT_EQ(p.Affinity, q.Affinity) << i << " " << dir;
      }
    }
  }
  for (const Line& line : want.Lines) {
    for (float x : {-5.0f, 3.0f, line.Width * 0.5f, line.Width + 5}) {
      float y = line.Y + line.Height * 0.5f;
      CaretPosition p = got.PositionAt(x, y), q = want.PositionAt(x, y);
      EXPECT_EQ(p.Index, q.Index) << x << "," << y;
      EXPECT_EQ(p.Affinity, q.Affinity) << x << "," << y;
    }
  }
  for (auto [a, b] : {std::pair<int64_t, int64_t>{0, n}, {n / 3, n / 2}, {n / 2, n}, {1, n - 1}}) {
    EXPECT_EQ(got.SelectionVisual(a, b, true), want.SelectionVisual(a, b, true)) << a << ".." << b;
  }
}

// Builds the caret tables of every line, as a user moving the caret through
// the text does, so that reused lines carry tables into the next layout.
void touchCarets(Layout& l) {
  for (const Line& line : l.Lines) l.MoveCaret({line.Start, Downstream}, 1);
}

// One edit of the code points from..to (as in the text before it), or of the
// range that at picks in the layout before it.
struct edit {
  const char* name;
  int64_t from, to;
  std::string text;
  std::function<std::pair<int64_t, int64_t>(const Layout&)> at = nullptr;
};

// All of the first word of a line but its last letter, on a line after the
// first third whose line before has room for that letter and a space.
std::pair<int64_t, int64_t> shortenFirstWord(const Layout& l) {
  size_t i = l.Lines.size() / 3;
  while (i + 1 < l.Lines.size() &&
         !(l.Params.Width - l.Lines[i - 1].Width > 2 * l.Lines[i].Glyphs[0].Advance + 8 && l.Lines[i].Glyphs.size() > 4)) {
    i++;
  }
  const Line& line = l.Lines[i];
  int64_t end = line.Start;
  while (l.Runes[size_t(end)] != U' ') end++;
  return {line.Start, end - 1};
}

// A sequence of edits, each reshaped from the layout before it, gives the
// layout of the text laid afresh: line by line, glyph by glyph, caret by
// caret.
TEST(Reshape, EditsGiveTheLayoutOfTheTextLaidAfresh) {
  coreTextSystem s;
  for (const char* width : {"wrapped", "centred"}) {
    Params p{.Text = prose(1500), .Style = {.Size = 14}, .Width = 230, .KeepSpaces = std::string(width) == "wrapped"};
    if (std::string(width) == "centred") p.Align = AlignCenter;
    const std::vector<edit> edits = {
        {"type at the start", 0, 0, "k"},
        {"a word with a letter of two bytes", 100, 100, "caf\u00e9 "},
        {"type after it", 300, 300, "k"},
        {"a letter for one that ends in the same byte", 103, 104, "\u0129"},
        {"type in the middle", 700, 700, "k"},
        {"type at the end", -1, -1, "k"},
        {"delete at the start", 0, 1, ""},
        {"delete in the middle", 650, 652, ""},
        {"delete at the end", -2, -1, ""},
        {"paste in the middle", 400, 400, prose(300)},
        {"delete across a line break", 180, 260, ""},
        {"a word too long for a line", 500, 500, std::string(90, 'w')},
        {"type in the long word", 540, 540, "w"},
        {"a line's first word joins the line before", 0, 0, "", shortenFirstWord},
        {"combining accents", 800, 800, "e\u0301\u0323 "},
        {"right to left", 900, 900, " \u05e9\u05dc\u05d5\u05dd \u0645\u0631\u062d\u0628\u0627 "},
        {"type after right-to-left text", 1000, 1000, "k"},
        {"an invalid byte", 1100, 1100, "\xff"},
        {"clear", 0, -1, ""},
        {"type into nothing", 0, 0, "hello"},
    };
    auto l = s.sys->Shape(p);
    for (const edit& e : edits) {
      auto n = static_cast<int64_t>(base::RuneCount(p.Text));
      int64_t from = e.from < 0 ? n + 1 + e.from : e.from, to = e.to < 0 ? n + 1 + e.to : e.to;
      if (e.at) std::tie(from, to) = e.at(*l);
      size_t a = byteOf(p.Text, from), b = byteOf(p.Text, to);
      p.Text = p.Text.substr(0, a) + e.text + p.Text.substr(b);
      touchCarets(*l);
      l = s.sys->Reshape(std::move(l), p);
      auto fresh = s.sys->Shape(p);
      expectSame(*l, *fresh, std::string(width) + ": " + e.name);

    }
  }
}

// Typing into a word in the middle of a text that repeats itself moves the
// breaks of every line after it now and then, for good: the lines are laid
// again window after window to the end, and still come out as laid afresh.
TEST(Reshape, KeystrokesThatMoveEveryLaterBreakGiveTheLayoutLaidAfresh) {
  coreTextSystem s;
  Params p{.Text = prose(6000), .Style = {.Size = 14}, .Width = 230, .KeepSpaces = true};
  size_t middle = 3000;
  while (p.Text[middle] != ' ') middle++;
  auto l = s.sys->Shape(p);
  for (int i = 0; i < 80; i++) {
    p.Text.insert(middle + 1, "k");
    l = s.sys->Reshape(std::move(l), p);
    auto fresh = s.sys->Shape(p);
    expectSame(*l, *fresh, "keystroke " + std::to_string(i), false);
    if (::testing::Test::HasFailure()) break;
  }
}

// Fonts that changed since the old layout was made (a font registered) leave
// nothing of it to reuse: the text is laid afresh.
TEST(Reshape, AChangeOfFontsLaysTheTextAfresh) {
  coreTextSystem s;
  Params p{.Text = prose(8000), .Style = {.Size = 14}, .Width = 230};
  auto l = s.sys->Shape(p);
  std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf", std::ios::binary);
  std::string font((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  uint64_t generation = s.sys->Generation();
  ASSERT_FALSE(s.sys->RegisterFont(font, "Reshape Serif"));
  ASSERT_NE(s.sys->Generation(), generation);
  p.Text.insert(4000, "k");
  uint64_t before = standin::coretext::LineWork();
  l = s.sys->Reshape(std::move(l), p);
  uint64_t reshaped = standin::coretext::LineWork() - before;
  before = standin::coretext::LineWork();
  auto fresh = s.sys->Shape(p);
  uint64_t whole = standin::coretext::LineWork() - before;
  EXPECT_EQ(reshaped, whole);
  expectSame(*l, *fresh, "after the change", false);
}

// A layout that another holder still shows stays as it was; the new one is
// laid afresh.
TEST(Reshape, SharedLayoutIsLeftAlone) {
  coreTextSystem s;
  Params p{.Text = prose(800), .Style = {.Size = 14}, .Width = 230};
  auto l = s.sys->Shape(p);
  auto shown = l;
  auto before = s.sys->Shape(p);
  Params q = p;
  q.Text.insert(400, "inserted ");
  auto after = s.sys->Reshape(std::move(l), q);
  EXPECT_NE(after, shown);
  expectSame(*shown, *before, "the shown layout");
  auto fresh = s.sys->Shape(q);
  expectSame(*after, *fresh, "the new layout");
}

// A keystroke in a long paragraph lays the lines around it: the work does not
// grow with the paragraph.
TEST(Reshape, KeystrokeWorkDoesNotGrowWithTheParagraph) {
  coreTextSystem s;
  auto work = [&](size_t bytes) {
    Params p{.Text = prose(bytes), .Style = {.Size = 14}, .Width = 300, .KeepSpaces = true};
    auto l = s.sys->Shape(p);
    p.Text.insert(bytes / 2, "k");
    uint64_t before = standin::coretext::LineWork();
    l = s.sys->Reshape(std::move(l), p);
    uint64_t done = standin::coretext::LineWork() - before;
    EXPECT_EQ(l->Runes.size(), bytes + 1);
    return done;
  };
  uint64_t small = work(4 << 10), large = work(64 << 10);
  EXPECT_GT(small, 0u);
  EXPECT_LT(large, 2 * small + 200) << small << " then " << large;
  EXPECT_LT(large, 4000u);
}

}  // namespace
}  // namespace text

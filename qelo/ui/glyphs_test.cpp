/*
 * Paints small trees through the whole toolkit and checks the scene that comes out: which ops it
 * holds, in what order, and which glyph quads each op covers. Most tests clear the root's
 * background, build text with textAt inside a frame, then read the op list, often through kinds.
 * Two tests also fill the global editing hooks with spans and selections; they must empty them
 * again, because the hooks outlive the test and capture its locals. The last test compares pixels
 * with a stored picture and with the GPU renderer.
 */
#include <gtest/gtest.h>

#include "qelo/ui/gpu_parity_test.h"
#include "qelo/ui/engine.h"
#include "qelo/ui/layout_testing.h"
#include "qelo/ui/paint.h"
#include "testsupport/golden.h"
#include "testsupport/scene_dump.h"
#include "testsupport/scene_file.h"

namespace ui {
namespace {

using layouttest::el;
using layouttest::Tree;

// The caller's set runs last, so it can override the size and colour given here.
node* textAt(context& c, float x, float y, const std::string& s, const std::function<void(node*)>& set = {}) {
  return el(c, kindText, [&](node* n) {
    n->text = s;
    n->Absolute()->Left(x)->Top(y)->Width(200);
    n->FontSize(14)->TextColor(Color{0, 0, 0, 255});
    if (set) set(n);
  });
}

// An op's kind is the first word of its dump. A dump without a space is taken whole.
std::vector<std::string> kinds(const scene::Scene& s) {
  std::vector<std::string> out;
  for (const scene::Op& op : s.Ops) {
    std::string d = testsupport::DumpOp(op);
    out.push_back(d.substr(0, d.find(' ')));
  }
  return out;
}

TEST(TextPaint, OneGlyphOpAboveItsDecorations) {
  Tree t(300, 100);
  t.frame([](context& c) { c.root->bg = Color{};
    textAt(c, 10, 10, "Queue paused", [](node* n) { n->Underline()->Strikethrough()->Opacity(0.5f); });
  });
  const scene::Scene& s = t.rt().scene;
  std::vector<std::string> k = kinds(s);
  // At least one underline piece, one line-through and the glyph op. It is an assert because the
  // lines below index from the end.
  ASSERT_GE(k.size(), 3u);
  EXPECT_EQ(k.back(), "glyphs");
  for (size_t i = 0; i + 1 < k.size(); ++i) EXPECT_EQ(k[i], "fill") << "decorations lie beneath the glyphs";
  const scene::Op& g = s.Ops.back();
  EXPECT_EQ(g.Start, 0);
  EXPECT_EQ(g.End, int32_t(s.Glyphs.size())) << "one op covers every quad of the text";
  EXPECT_GE(s.Glyphs.size(), 10u);
  // Half of 255 is 127.5, which rounds to 128.
  for (const scene::Glyph& q : s.Glyphs) EXPECT_EQ(q.Color.A, 128) << "glyph alpha carries the opacity";
  const scene::Op& under = s.Ops[0];
  EXPECT_EQ(under.Color.A, 255) << "decorations keep the colour and carry the opacity";
  EXPECT_EQ(under.Opacity, 0.5f);
  for (size_t i = 1; i + 1 < s.Ops.size(); ++i) {
    // Y grows downwards, so the underline has the larger Y. Pieces of one line share theirs, hence
    // "less or equal" here and the strict test after the loop, which proves that both lines were
    // drawn.
    EXPECT_LE(s.Ops[i].Rect.Y, s.Ops[i - 1].Rect.Y) << "underline pieces first, then the line-through";
  }
  EXPECT_LT(s.Ops[s.Ops.size() - 2].Rect.Y, s.Ops[0].Rect.Y);
}

// A wavy underline's mask has its own op beneath the text; the text's op
// must not cover it again, or a translucent wave is drawn twice.
TEST(TextPaint, WavyUnderlineIsDrawnOnce) {
  Tree t(300, 100);
  t.frame([](context& c) { c.root->bg = Color{};
    textAt(c, 10, 10, "Misspelt", [](node* n) { n->WavyUnderline()->DecorationColor(Color{220, 38, 38, 128}); });
  });
  const scene::Scene& s = t.rt().scene;
  ASSERT_GE(s.Ops.size(), 2u) << "the wave, in one or more pieces, and the text";
  for (const scene::Op& op : s.Ops) EXPECT_EQ(op.Kind, scene::KindGlyphs);
  const scene::Op& text = s.Ops.back();
  for (size_t i = 0; i + 1 < s.Ops.size(); ++i) {
    const scene::Op& wave = s.Ops[i];
    EXPECT_EQ(wave.End - wave.Start, 1) << "each wave piece is one mask";
    EXPECT_EQ(s.Glyphs[size_t(wave.Start)].Color, (scene::Color{220, 38, 38, 128}));
    EXPECT_GE(text.Start, wave.End) << "the text's op leaves the wave's masks out";
  }
  EXPECT_EQ(text.End, int32_t(s.Glyphs.size()));
}

TEST(TextPaint, DecorationColourFallsBackToTheText) {
  Tree t(300, 100);
  t.frame([](context& c) { c.root->bg = Color{};
    textAt(c, 10, 10, "Ink", [](node* n) {
      // The red has alpha 0 and so counts as unset; the first fill must take the text's blue.
      n->Underline()->DecorationColor(Color{255, 0, 0, 0})->TextColor(Color{0, 0, 200, 255});
    });
  });
  ASSERT_FALSE(t.rt().scene.Ops.empty());
  EXPECT_EQ(t.rt().scene.Ops[0].Color, (scene::Color{0, 0, 200, 255}));
}

TEST(TextPaint, LinesOutsideTheClipAddNothing) {
  Tree t(300, 100);
  t.frame([](context& c) { c.root->bg = Color{};
    // The clip ends at 20 and the text starts at 40, so its line is culled. Only the clip's own
    // push and pop remain.
    layouttest::box(
        c, [](node* n) { n->Absolute()->Left(0)->Top(0)->Size(300, 20)->Clip(); },
        [&] { textAt(c, 0, 40, "Hidden below the clip"); });
  });
  EXPECT_TRUE(t.rt().scene.Glyphs.empty());
  EXPECT_EQ(kinds(t.rt().scene), (std::vector<std::string>{"push", "pop"}));
}

TEST(TextPaint, SelectionAndSpansThroughTheEditingHooks) {
  struct row {
    const char* name;
    text::Range sel;
    bool spanBackground;
    std::vector<std::string> want;
  };
  for (const row& r : {
           row{"caret only: no highlight", {3, 3}, false, {"glyphs"}},
           row{"a range is highlighted beneath the glyphs", {0, 4}, false, {"fill", "glyphs"}},
           row{"span background without a style background", {2, 2}, true, {"fill", "glyphs"}},
       }) {
    spanPaint sp;
    if (r.spanBackground) {
      sp.spans = {Span{}, Span{}};
      sp.spans[0].Background = Color{255, 255, 0, 255};
      // The ends split "Printers" after its fourth letter: clusters 0 to 3 get the yellow
      // background and the rest none, so one fill is expected.
      sp.styles = {text::Span{.End = 4}, text::Span{.End = 100}};
    }
    textEditing().spans = [&](node*) { return r.spanBackground ? &sp : nullptr; };
    textEditing().selection = [&](engine&, node*, text::Range& out) {
      out = r.sel;
      return true;
    };
    Tree t(300, 100);
    t.frame([](context& c) { c.root->bg = Color{}; textAt(c, 10, 10, "Printers"); });
    // Emptied before the tree and the locals go, since the lambdas hold references to this round's
    // row and spans.
    textEditing() = {};
    EXPECT_EQ(kinds(t.rt().scene), r.want) << r.name;
  }
}

// English and Simplified Chinese text with a selection, coloured and
// underlined spans, decorations and a translucent paragraph.
TEST(TextPaint, GoldenText) {
  spanPaint sp;
  sp.spans = {Span{}, Span{}, Span{}};
  sp.spans[0].Color = Color{220, 38, 38, 255};
  sp.spans[0].Underline = true;
  sp.spans[1].Background = Color{254, 240, 138, 255};
  // In "Alert: paper low" the ends make clusters 0 to 4, "Alert", red and underlined, and 5 to 10,
  // ": pape", highlighted. The rest is plain.
  sp.styles = {text::Span{.End = 5}, text::Span{.End = 11}, text::Span{.End = 1000}};
  node* rich = nullptr;
  // Captured by reference, because the node is made only inside the frame callback below.
  textEditing().spans = [&](node* n) { return n == rich ? &sp : nullptr; };
  textEditing().selection = [&](engine&, node* n, text::Range& out) {
    out = {0, 3};
    // Every text but the spanned one shows its first three clusters selected.
    return n != rich;
  };
  Tree t(220, 110);
  t.win.host->scale = 2;
  t.frame([&](context& c) { c.root->bg = Color{};
    c.root->Background(Color{255, 255, 255, 255});
    textAt(c, 6, 4, "Printer queue", [](node* n) { n->Strikethrough(); });
    textAt(c, 6, 26, "打印机队列已暂停", [](node* n) { n->Underline()->DecorationColor(Color{37, 99, 235, 255}); });
    rich = textAt(c, 6, 48, "Alert: paper low");
    textAt(c, 6, 72, "Half faded", [](node* n) { n->Opacity(0.5f)->TextColor(Color{22, 101, 52, 255}); });
  });
  textEditing() = {};
  EXPECT_TRUE(testsupport::MatchesGolden(testsupport::FromBGRA(t.win.host->image), "text_paint.png",
                                         {.MaxDiff = 2, .Pixels = 0}));
  EXPECT_TRUE(DrawsAlikeOnTheGPU(t.win.rt->scene, "text_paint"));
}

}  // namespace
}  // namespace ui

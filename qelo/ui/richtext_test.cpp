/*
 * Exercises span lists from translation to pixels: the styles and key handed to the text engine,
 * the window's measurement cache, and the scene a frame leaves behind. The measurement tests run a
 * callback inside a frame and watch nextMeasured, which moves on a miss and stays put on a hit.
 * The paint tests build one element per tree, run a frame, then read the kinds, colours and
 * rectangles of the recorded ops and glyphs. Expected layouts come from the same shared text
 * system, so sizes are compared with each other instead of with fixed numbers.
 */
#include "qelo/ui/richtext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/fs.h"
#include "qelo/internal/text/system.h"
#include "qelo/ui/element.h"
#include "qelo/ui/engine.h"
#include "qelo/ui/layout_testing.h"
#include "qelo/ui/paint.h"

namespace ui {
namespace {

using layouttest::el;
using layouttest::Tree;

// Distinct opaque colours, so that a glyph or fill found in the scene can be traced to the span or
// default that gave it.
const Color richRed{220, 38, 38, 255};
const Color richBlue{37, 99, 235, 255};
const Color richBlack{0, 0, 0, 255};

// set runs after the text is filled in and may change any field; without one the span keeps its
// defaults.
Span span(const std::string& text, const std::function<void(Span&)>& set = {}) {
  Span s;
  s.Text = text;
  if (set) set(s);
  return s;
}

// A text element showing spans, at (10, 10) and 280 points wide unless set
// says otherwise.
node* richAt(context& c, const std::vector<Span>& spans, const std::function<void(node*)>& set = {}) {
  // The element's text has to be the spans' texts joined, because each span's End is a code point
  // count into that text.
  return el(c, kindText, [&](node* n) {
    for (const Span& s : spans) n->text += s.Text;
    n->spans = spans;
    n->Absolute()->Left(10)->Top(10)->Width(280);
    n->FontSize(14)->TextColor(richBlack);
    // Runs last so that a case can override the defaults above, as the wrapping test does with a
    // width of 100.
    if (set) set(n);
  });
}

TEST(RichSpans, TranslateCountsCodePointsAndCopiesShapingFields) {
  struct row {
    const char* name;
    std::vector<Span> spans;
    // The expected End of each span. Ends are running totals, not lengths: "ab", "" and "c" give
    // 2, 2 and 3.
    std::vector<int64_t> ends;
  };
  for (const row& r : {
           row{"two spans", {span("ab"), span("c")}, {2, 3}},
           row{"a two-byte character is one", {span("é")}, {1}},
           row{"a four-byte character is one", {span("a😀")}, {2}},
           row{"each invalid byte is one", {span("\xff\xfe"), span("x")}, {2, 3}},
           row{"an empty span ends where the last did", {span("ab"), span(""), span("c")}, {2, 2, 3}},
           row{"no spans", {}, {}},
       }) {
    std::vector<text::Span> out;
    translateSpans(r.spans, out);
    std::vector<int64_t> ends;
    for (const text::Span& s : out) ends.push_back(s.End);
    EXPECT_EQ(ends, r.ends) << r.name;
  }
  // Sets shaping and painting fields together; the expected style lists just the shaping ones, so
  // a painting field leaking into the translation would show.
  Span s = span("x", [](Span& s) {
    s.Font = "DejaVu Serif";
    s.Size = 18;
    s.Weight = 700;
    s.Italic = true;
    s.LetterSpacing = 1.5f;
    s.Features = "tnum";
    s.Color = richRed;
    s.Underline = true;
    s.Background = richBlue;
  });
  std::vector<text::Span> out;
  translateSpans(std::vector<Span>{s}, out);
  EXPECT_EQ(out[0], (text::Span{.End = 1, .Family = "DejaVu Serif", .Size = 18, .Weight = 700, .Italic = true,
                                .LetterSpacing = 1.5f, .Features = "tnum"}))
      << "colours and lines stay with the painter";
  EXPECT_EQ(encodeSpans(std::vector<Span>{s}), text::EncodeSpans(out));
}

TEST(RichSpans, CacheRebuildsOnlyWhenAStyleChanges) {
  spanCache c;
  c.update(std::vector<Span>{span("ab"), span("c", [](Span& s) { s.Weight = 700; })});
  const std::string key = c.key;
  // The buffer's address reveals a reallocation. The lists compared against it all hold two spans,
  // so resizing has no reason to move it.
  const text::Span* storage = c.styles.data();
  ASSERT_FALSE(key.empty());
  EXPECT_FALSE(c.paints) << "weights are the text engine's";

  // Lengths 2 and 1 give the ends 2 and 3 again, so update returns before encoding. It works out
  // paints ahead of that return, which is why the new colour is still noticed.
  c.update(std::vector<Span>{span("xy"), span("z", [](Span& s) {
                               s.Weight = 700;
                               s.Color = richRed;
                             })});
  EXPECT_EQ(c.key, key) << "new text of the same lengths keeps the key";
  EXPECT_EQ(c.styles.data(), storage) << "and the styles";
  EXPECT_TRUE(c.paints) << "paints follows every call";

  c.update(std::vector<Span>{span("xy"), span("z", [](Span& s) { s.Weight = 400; })});
  EXPECT_NE(c.key, key);
  EXPECT_FALSE(c.paints);
  c.update(std::vector<Span>{span("xyz"), span("z", [](Span& s) { s.Weight = 400; })});
  EXPECT_EQ(c.styles[0].End, 3) << "a longer span moves the ends";
  EXPECT_EQ(c.styles.data(), storage) << "rebuilt in place";

  // One painting field at a time, so that each is shown to be enough by itself, and on the second
  // span, so that the first one alone does not decide.
  for (auto set : std::vector<std::function<void(Span&)>>{
           [](Span& s) { s.Underline = true; }, [](Span& s) { s.WavyUnderline = true; },
           [](Span& s) { s.Strikethrough = true; }, [](Span& s) { s.Background = richBlue; },
           [](Span& s) { s.Color = richRed; }}) {
    c.update(std::vector<Span>{span("a"), span("b", set)});
    EXPECT_TRUE(c.paints);
  }
  // Alpha decides, not the other channels: both colours here are strong but have alpha 0. A
  // decoration colour needs a line to colour, so it does not count.
  c.update(std::vector<Span>{span("a", [](Span& s) {
    s.Color = Color{255, 0, 0, 0};
    s.Background = Color{0, 0, 255, 0};
    s.DecorationColor = richRed;
  })});
  EXPECT_FALSE(c.paints) << "clear colours and a decoration colour alone paint nothing";
}

// The measurement cache, driven from build code through the public context.
struct Measured : ::testing::Test {
  // The test framework builds a new fixture for each test, so slot counting starts from 0 every
  // time.
  Tree t{300, 100};

  // Runs fn once inside a frame with the window's public context, however
  // many build passes the frame takes.
  void inFrame(const std::function<void(Context&)>& fn) {
    bool ran = false;
    t.frame([&](context& c) {
      if (ran) return;
      ran = true;
      fn(*makeContext(&c));
    });
  }
  // The slot that the next miss will fill. Each miss advances it by one and wraps it after the
  // last slot, so it tells the number of misses modulo eight.
  int64_t next() { return t.rt().nextMeasured; }
};

TEST_F(Measured, SlotsFillInTurnAndHitsDoNotRefresh) {
  inFrame([&](Context& c) {
    // A slot never filled has no spans either; the slot's present flag is what keeps an empty list
    // from matching it.
    auto [w0, h0] = c.MeasureText(200, std::vector<Span>{});
    EXPECT_EQ(w0, 0);
    EXPECT_GT(h0, 0) << "the empty text has one line";
    EXPECT_EQ(next(), 1);
    c.MeasureText(200, std::vector<Span>{});
    EXPECT_EQ(next(), 1) << "an empty list hits its slot";

    // Seven more misses fill slots 1 to 7, and (7 + 1) % 8 brings the counter back to 0.
    for (int i = 1; i < 8; ++i) c.MeasureText(200, {span("list " + std::to_string(i))});
    EXPECT_EQ(next(), 0);
    c.MeasureText(200, std::vector<Span>{});
    EXPECT_EQ(next(), 0) << "slot 0 hit";
    c.MeasureText(200, {span("ninth")});
    EXPECT_EQ(next(), 1) << "the ninth list takes slot 0, used most recently or not";
    EXPECT_EQ(t.rt().measured[0].spans, std::vector<Span>{span("ninth")});
    // The empty list was overwritten in slot 0, so this misses and takes slot 1, although that
    // slot's list was still usable.
    c.MeasureText(200, std::vector<Span>{});
    EXPECT_EQ(next(), 2) << "the empty list is gone";
  });
}

TEST_F(Measured, WidthsMatchExactlyAndNaNNeverMatches) {
  inFrame([&](Context& c) {
    std::vector<Span> s{span("Tray")};
    c.MeasureText(100, s);
    // Floats near 100 lie about 0.0000076 apart, so 100.0001 is a different value and needs a slot
    // of its own.
    c.MeasureText(100.0001f, s);
    EXPECT_EQ(next(), 2);
    c.MeasureText(100, s);
    c.MeasureText(100.0001f, s);
    EXPECT_EQ(next(), 2);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // NaN is unequal even to itself, so both calls miss and fill slots 2 and 3.
    c.MeasureText(nan, s);
    c.MeasureText(nan, s);
    EXPECT_EQ(next(), 4) << "a NaN width misses every time";
  });
}

TEST_F(Measured, EveryFieldOfEverySpanTakesPartAndTheListIsCopied) {
  inFrame([&](Context& c) {
    std::vector<Span> s{span("Paper "), span("low")};
    c.MeasureText(200, s);
    // The colour changes neither the key nor the size, yet it misses: the cache compares whole
    // spans, not the encoded key.
    s[1].Color = richRed;
    c.MeasureText(200, s);
    EXPECT_EQ(next(), 2) << "a colour is part of the match";
    s[1].Color = {};
    c.MeasureText(200, s);
    EXPECT_EQ(next(), 2) << "back to the first entry";
    // Changes the caller's list after it was measured; a slot that merely referred to it would now
    // read "Ink ".
    s[0].Text = "Ink ";
    EXPECT_EQ(t.rt().measured[0].spans[0].Text, "Paper ") << "the slot keeps its own copy";
    EXPECT_EQ(t.rt().measured[0].p.Text, "Paper low");
    EXPECT_EQ(t.rt().measured[0].p.Spans, encodeSpans(std::vector<Span>{span("Paper "), span("low")}));
  });
}

TEST_F(Measured, TheThemeIsPartOfTheMatch) {
  // Declared outside the callback because SetTheme is given its address, and the rest of the frame
  // may still read it.
  Theme big;
  std::pair<float, float> small, large;
  inFrame([&](Context& c) {
    small = c.MeasureText(0, {span("Queue")});
    big = *c.Theme();
    big.FontSize = 20;
    c.SetTheme(&big);
    large = c.MeasureText(0, {span("Queue")});
  });
  EXPECT_EQ(next(), 2);
  EXPECT_GT(large.first, small.first);
  // The first theme's request stays in slot 0; the larger size went to slot 1 because a slot's
  // base style must equal the current theme's font and size.
  EXPECT_EQ(t.rt().measured[1].p.Style.Size, 20);
}

TEST_F(Measured, AFontRegisteredAfterAMeasurementIsMeasuredWith) {
  auto mono = base::fs::ReadFile("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf");
  ASSERT_TRUE(mono.ok());
  Theme th;
  std::pair<float, float> before, again, after;
  inFrame([&](Context& c) {
    th = *c.Theme();
    th.Font = "Measured Mono";  // not installed: a fallback answers first
    c.SetTheme(&th);
    before = c.MeasureText(0, {span("illi")});
    // Nothing changed since the last call, so the slot's stored layout answers.
    again = c.MeasureText(0, {span("illi")});
    // A failed assertion here leaves just the lambda; the expectations after the frame still run.
    ASSERT_FALSE(t.rt().text->RegisterFont(*mono, "Measured Mono"));
    // Text, width and theme are the same, so the slot matches, but registering the font moved the
    // text system's generation and the layout is asked for again.
    after = c.MeasureText(0, {span("illi")});
  });
  EXPECT_EQ(next(), 1) << "one slot throughout";
  EXPECT_EQ(again, before);
  // The letters i and l are narrow in a proportional fallback and take a full cell in a monospaced
  // font, so the width must grow.
  EXPECT_GT(after.first, before.first) << "the stored layout is not answered once the fonts changed";
}

TEST_F(Measured, MeasureMatchesTheTextSystemAndZeroOutsideAFrame) {
  std::vector<Span> s{span("Label "), span("printer", [](Span& s) { s.Weight = 700; })};
  std::pair<float, float> got;
  text::Params p;
  // Builds by hand the request the cache should make: joined text, the theme's font and size, and
  // the spans key. Fields left at their defaults have to agree with what the cache resets.
  inFrame([&](Context& c) {
    got = c.MeasureText(0, s);
    p.Text = "Label printer";
    p.Style.Family = c.Theme()->Font;
    p.Style.Size = c.Theme()->FontSize;
    p.Spans = encodeSpans(s);
  });
  std::shared_ptr<text::Layout> l = text::Shared().Layout(p);
  EXPECT_EQ(got, std::make_pair(l->Width, l->Height));

  Context* pub = makeContext(&t.rt().c);
  ASSERT_NE(pub, nullptr);
  EXPECT_EQ(pub->MeasureText(0, s), std::make_pair(0.0f, 0.0f)) << "no frame is running";
  EXPECT_EQ(Context{}.MeasureText(0, s), std::make_pair(0.0f, 0.0f)) << "no engine";
}

TEST_F(Measured, MeasureThenDrawLaysOutOnce) {
  std::vector<Span> s{span("Measured "), span("and drawn once", [](Span& s) { s.Background = richBlue; })};
  uint64_t before = 0;
  std::pair<float, float> measured, drawn;
  t.frame([&](context& c) {
    el(c, kindBox, [&](node* n) {
      n->Absolute()->Left(0)->Top(0)->Size(300, 100);
      n->paintFn = [&](Painter& p, Rect) {
        // Read just before measuring, so layouts made earlier in the frame are not counted.
        before = text::Shared().LayoutsMade();
        measured = p.MeasureText(211, s);
        // Asks for the same list and width as the measurement, so it finds the same slot and its
        // stored layout.
        drawn = p.RichText(5, 5, 211, s);
      };
    });
  });
  EXPECT_EQ(measured, drawn);
  // An upper bound: drawing must add no layout, whether or not measuring needed a new one.
  EXPECT_LE(text::Shared().LayoutsMade(), before + 1);
  EXPECT_EQ(next(), 1) << "one request for both";
  int fills = 0;
  for (const scene::Op& op : t.rt().scene.Ops) fills += op.Kind == scene::KindFill && op.Color == richBlue.scene();
  EXPECT_EQ(fills, 1) << "the span background is painted";
}

// The colours of the glyph quads in order, each run of one colour once.
std::vector<scene::Color> colorRuns(const scene::Scene& s) {
  std::vector<scene::Color> out;
  for (const scene::Glyph& g : s.Glyphs) {
    // Compares with the previous run alone, so a colour that comes back is listed again: red,
    // blue, red gives three entries.
    if (out.empty() || !(out.back() == g.Color)) out.push_back(g.Color);
  }
  return out;
}

TEST(RichPaint, GlyphsTakeTheirSpansColourElseTheDefault) {
  Tree t(300, 100);
  t.frame([&](context& c) {
    // A clear root background keeps the window's own fill out of the scene, leaving the text's ops
    // to check.
    c.root->bg = Color{};
    node* n = richAt(c, {span("ab", [](Span& s) { s.Color = richRed; }), span("cd", [](Span& s) { s.Color = richBlue; })});
    // The text is now "abcdef" while the spans end at 4, so the last two glyphs belong to no span
    // and take the element's black.
    n->text += "ef";  // past the last span
  });
  EXPECT_EQ(colorRuns(t.rt().scene), (std::vector<scene::Color>{richRed.scene(), richBlue.scene(), richBlack.scene()}));
}

TEST(RichPaint, ShapingOnlySpansPaintNothingOfTheirOwn) {
  Tree t(300, 100);
  node* n = nullptr;
  t.frame([&](context& c) {
    c.root->bg = Color{};
    n = richAt(c, {span("Bold", [](Span& s) { s.Weight = 700; }), span(" big", [](Span& s) { s.Size = 20; }),
                   span(" serif", [](Span& s) { s.Font = "DejaVu Serif"; })});
  });
  spanPaint out;
  // The key and the painting are decided separately: the same cached translation yields a key for
  // shaping and null for painting.
  EXPECT_EQ(paintSpans(n, out), nullptr);
  EXPECT_FALSE(n->spansKey.empty()) << "the shaping reaches the text engine";
  for (const scene::Op& op : t.rt().scene.Ops) EXPECT_EQ(op.Kind, scene::KindGlyphs);
  EXPECT_EQ(colorRuns(t.rt().scene), std::vector<scene::Color>{richBlack.scene()});
}

// Decoration ops beneath the text's glyph op: fills for straight lines,
// masks for waves.
struct decoOps {
  std::vector<scene::Op> fills, waves;
};
decoOps decorations(const scene::Scene& s) {
  decoOps d;
  // The last op is the text's own glyphs and is left out, so a glyph op found here is a wave.
  // Adding to i instead of subtracting from the size keeps an empty scene from wrapping around.
  for (size_t i = 0; i + 1 < s.Ops.size(); ++i) {
    const scene::Op& op = s.Ops[i];
    if (op.Kind == scene::KindFill) d.fills.push_back(op);
    if (op.Kind == scene::KindGlyphs) d.waves.push_back(op);
  }
  return d;
}

TEST(RichPaint, LinesOfASpan) {
  struct row {
    const char* name;
    std::function<void(Span&)> set;
    // Extra settings for the element; richAt skips an empty function.
    std::function<void(node*)> element;
    bool straight, wavy;
    scene::Color color;
  };
  auto colored = [](Span& s) { s.Color = richRed; };
  for (const row& r : {
           row{"underline", [](Span& s) { s.Underline = true; }, {}, true, false, richBlack.scene()},
           row{"wavy alone", [](Span& s) { s.WavyUnderline = true; }, {}, false, true, richBlack.scene()},
           row{"underline and wavy: one wave",
               [](Span& s) {
                 // With both set, a wave is drawn and no straight line, so fills must stay empty.
                 s.Underline = true;
                 s.WavyUnderline = true;
               },
               {}, false, true, richBlack.scene()},
           row{"strike-through", [](Span& s) { s.Strikethrough = true; }, {}, true, false, richBlack.scene()},
           row{"the span's decoration colour",
               [](Span& s) {
                 s.Underline = true;
                 s.DecorationColor = richBlue;
               },
               {}, true, false, richBlue.scene()},
           row{"a clear decoration colour falls to the element's",
               [](Span& s) {
                 s.Underline = true;
                 s.DecorationColor = Color{0, 0, 255, 0};
               },
               [](node* n) { n->DecorationColor(Color{22, 101, 52, 255}); }, true, false, scene::Color{22, 101, 52, 255}},
           row{"then to the span's text colour",
               [&](Span& s) {
                 // Neither the span nor the element has a decoration colour here, so the line
                 // takes the span's red instead of the element's black.
                 colored(s);
                 s.Underline = true;
               },
               {}, true, false, richRed.scene()},
       }) {
    Tree t(300, 100);
    t.frame([&](context& c) {
      c.root->bg = Color{};
      // Plain text on both sides keeps the marked span away from the ends of the line.
      richAt(c, {span("plain "), span("marked", r.set), span(" plain")}, r.element);
    });
    decoOps d = decorations(t.rt().scene);
    // Checked before the colours, because the loops below pass without looking at anything when
    // their list is empty.
    EXPECT_EQ(!d.fills.empty(), r.straight) << r.name;
    EXPECT_EQ(!d.waves.empty(), r.wavy) << r.name;
    for (const scene::Op& f : d.fills) EXPECT_EQ(f.Color, r.color) << r.name;
    // A wave is drawn as glyph quads, so its colour is read from the first quad it points to.
    for (const scene::Op& w : d.waves) EXPECT_EQ(t.rt().scene.Glyphs[size_t(w.Start)].Color, r.color) << r.name;
  }
}

// A background span that wraps fills the whole height of each of its lines,
// whatever its own size: here its first line is made taller by a large span.
TEST(RichPaint, AWrappedBackgroundFillsEachLineItsOwnHeight) {
  Tree t(300, 200);
  node* n = nullptr;
  t.frame([&](context& c) {
    c.root->bg = Color{};
    n = richAt(c, {span("BIG ", [](Span& s) { s.Size = 30; }), span("tiny words", [](Span& s) { s.Background = richBlue; })},
               [](node* n) { n->Width(100); });
  });
  auto* l = static_cast<text::Layout*>(n->tl.get());
  ASSERT_EQ(l->Lines.size(), 2u);
  // With lines of equal height the test could not tell a line's own height from another's.
  ASSERT_GT(l->Lines[0].Height, l->Lines[1].Height);
  std::vector<float> heights;
  for (const scene::Op& op : t.rt().scene.Ops) {
    if (op.Kind == scene::KindFill && op.Color == richBlue.scene()) heights.push_back(op.Rect.H);
  }
  // Each edge is rounded by itself, 10 being the element's top. A line at 35.4 with height 16.4
  // runs from 45.4 to 61.8, snapped to 45 and 62: 17 high, where rounding the height would give
  // 16. Lines that touch thus share an edge.
  auto snapped = [&](const text::Line& ln) { return std::round(10 + ln.Y + ln.Height) - std::round(10 + ln.Y); };
  EXPECT_EQ(heights, (std::vector<float>{snapped(l->Lines[0]), snapped(l->Lines[1])}));
}

TEST(RichPaint, AColourChangeKeepsTheKeyAndTheLayout) {
  Tree t(300, 100);
  // The build function reads this by reference, so the second frame differs from the first in this
  // colour alone.
  Color c1 = richRed;
  node* n = nullptr;
  auto build = [&](context& c) {
    c.root->bg = Color{};
    n = richAt(c, {span("Job "), span("printed", [&](Span& s) { s.Color = c1; })});
  };
  t.frame(build);
  const std::string key = n->spansKey;
  // Holding the old layout keeps its address from being reused, so equal pointers later really
  // mean the same layout.
  std::shared_ptr<void> layout = n->tl;
  c1 = richBlue;
  // Building again reassigns n, so the checks below read the new frame's node.
  t.frame(build);
  EXPECT_EQ(n->spansKey, key);
  EXPECT_EQ(n->tl, layout) << "the text engine reused its layout";
  EXPECT_EQ(colorRuns(t.rt().scene).back(), richBlue.scene()) << "only the painting changed";
}

}  // namespace
}  // namespace ui

// Text area paragraphs: the height tree and its estimate, the scroll anchor
// that holds while paragraphs above get measured, edits around the anchor,
// eviction, hit testing at the edges, the composition's paragraph, and the
// text area's height in lines.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <tuple>
#include <string>

#include "qelo/ui/editor.h"
#include "qelo/ui/editor_layout.h"
#include "qelo/ui/input_fixture_test.h"
#include "qelo/ui/node.h"
#include "qelo/ui/state.h"
#include "qelo/ui/text_buffer.h"
#include "qelo/ui/textarea.h"
#include "qelo/ui/textinput.h"
#include "standin/control/coretext.h"

namespace ui {
namespace {

// A text area's editor on a bare node: no window, a fixed font.
struct areaKit {
  // The node points at this state, and ed and a borrow from the shared pointers it owns. A kit
  // therefore has to stay where it was built: the node of a copy would still point into the first
  // kit.
  state st;
  node nd;
  editor* ed = nullptr;
  area* a = nullptr;

  explicit areaKit(const std::string& text) {
    st.editor = std::make_shared<editor>();
    ed = st.editor.get();
    ed->multiline = true;
    ed->area = std::make_shared<area>();
    a = ed->area.get();
    ed->setText(text);
    nd.st = &st;
    nd.kind = kindInput;
    nd.ts.set = textStyle::bitFamily | textStyle::bitSize;
    nd.ts.family = "DejaVu Sans";
    nd.ts.size = 13;
  }
  void layout(float w, float v) {
    nd.w = w;
    a->layout(&nd, w, v);
  }
};

// Paragraphs of uneven length: at a narrow width some wrap over several rows.
std::string paragraphs(int count) {
  // Lengths run 0, 9, 18 up to 54 and then start again, so every seventh paragraph is empty. Line
  // feeds go between paragraphs and not after the last, so the buffer counts exactly count
  // paragraphs for any count above zero.
  std::string s;
  for (int i = 0; i < count; i++) {
    if (i) s += '\n';
    s += std::string(size_t(i % 7) * 9, 'x');
  }
  return s;
}

// The buffer counts line feeds plus one, so even an empty text has a paragraph 0 to hold the
// caret, and the total height is one empty line rather than zero.
TEST(TextArea, AnEmptyTextIsOneParagraphEstimatedAtTheEmptyLineHeight) {
  areaKit k("");
  k.layout(100, 50);
  EXPECT_EQ(k.ed->buf.paragraphs(), 1);
  EXPECT_GT(k.a->line.Height, 0);
  EXPECT_DOUBLE_EQ(k.a->total(), k.a->line.Height);
  EXPECT_EQ(k.a->scroll, 0);
}

TEST(TextArea, MeasuringParagraphsAboveKeepsTheAnchorWhereItShows) {
  areaKit k(paragraphs(10000));
  k.a->reveal = false;
  // The first layout measures what shows and so gives the estimate that the scroll target is built
  // from. The second one turns that target into an anchor paragraph and an offset.
  k.layout(100, 200);
  double est = k.a->hs.est;
  k.st.scrollY = 5000 * est + 7;
  k.layout(100, 200);
  int64_t anchor = k.a->anchor;
  double off = k.a->anchorOff;
  // The loop below goes down to anchor - 1500 and a later check reads anchor - 1400, so the anchor
  // has to be far enough down for both to be valid indexes.
  ASSERT_GT(anchor, 1600);

  // Measuring the paragraphs above replaces estimates by real heights.
  for (int64_t i = anchor - 1; i >= anchor - 1500; i--) k.a->paraLayout(*k.ed, i);
  k.layout(100, 200);
  EXPECT_EQ(k.a->anchor, anchor);
  EXPECT_DOUBLE_EQ(k.a->anchorOff, off);
  EXPECT_DOUBLE_EQ(k.a->scroll, k.a->top(anchor) + off) << "the scroll follows the anchor, not the old offset";
  EXPECT_DOUBLE_EQ(k.st.scrollY, k.a->scroll);
  // The loop shaped 1500 paragraphs above the view. That is well over the 512 allowed beyond the
  // visible span, so this holds only if the layout pass drops some of them.
  EXPECT_LE(k.a->laid, (k.a->last - k.a->first) + 512) << "layouts far from the view are dropped";
  EXPECT_NE(k.ed->buf.paras[size_t(anchor - 1400)].h, 0) << "eviction keeps measured heights";
}

TEST(TextArea, EditsMoveTheAnchorOnlyWhenTheyReachIt) {
  struct row {
    const char* name;
    // Each paragraph but the last takes three code points with its line feed, so paragraph i
    // starts at 3 * i and the anchor, p5, starts at 15. Replacing 9 to 16 joins paragraphs 3 to 5
    // into paragraph 3, which becomes the anchor at offset 0. Removing 2 to 8 takes out two line
    // feeds above the anchor, so 5 becomes 3 and the offset stays.
    int64_t from, to;  // paragraph offsets into "p0\np1\n..."
    std::string text;
    int64_t anchor;
    double off;
  } rows[] = {
      {"inside the anchor paragraph", 15, 15, "x", 5, 3},
      {"below the anchor", 21, 21, "\n\n", 5, 3},
      {"replacing the anchor from above", 9, 16, "", 3, 0},
      {"adding paragraphs above", 3, 3, "\n\n", 7, 3},
      {"removing paragraphs above", 2, 8, "", 3, 3},
  };
  for (const row& r : rows) {
    areaKit k("p0\np1\np2\np3\np4\np5\np6\np7");
    k.a->reveal = false;
    k.layout(100, 1000);
    // The anchor is set by hand after the layout, and no layout runs between here and the checks,
    // so what they see is the work of the edit alone.
    k.a->anchor = 5;
    k.a->anchorOff = 3;
    uint64_t v = k.a->version;
    k.ed->edit(r.from, r.to, r.text);
    EXPECT_EQ(k.a->anchor, r.anchor) << r.name;
    EXPECT_DOUBLE_EQ(k.a->anchorOff, r.off) << r.name;
    EXPECT_EQ(k.a->version, v + 1) << r.name << ": the tree follows the one edit";
    // The tree is indexed from one and its slot 0 stays unused, so its arrays are one longer than
    // the list of paragraphs.
    EXPECT_EQ(k.a->hs.measured.size(), k.ed->buf.paras.size() + 1) << r.name;
    EXPECT_TRUE(k.a->reveal) << r.name;
  }
}

TEST(TextArea, AfterLayoutTheScrollLiesWithinTheText) {
  struct row {
    const char* name;
    std::string text;
    double asked;
  } rows[] = {
      {"past the end", paragraphs(200), 1e9},
      {"above the top", paragraphs(200), -50},
      {"a text shorter than the view", "short", 30},
  };
  for (const row& r : rows) {
    areaKit k(r.text);
    k.a->reveal = false;
    k.layout(100, 120);
    k.st.scrollY = r.asked;
    k.layout(100, 120);
    // A text shorter than the view would give a negative limit. The floor at zero means that such
    // a text can't scroll at all.
    double most = std::max(0.0, k.a->total() - 120);
    EXPECT_GE(k.a->scroll, 0) << r.name;
    EXPECT_LE(k.a->scroll, most + 1e-9) << r.name;
    EXPECT_EQ(k.st.scrollY, k.a->scroll) << r.name;
    EXPECT_DOUBLE_EQ(k.nd.contentH, k.a->total()) << r.name << ": no padding or border here";
  }
}

TEST(TextArea, ANewAreaRevealsTheCaretAtTheEnd) {
  areaKit k(paragraphs(300));
  k.ed->sel.caret = k.ed->sel.anchor = k.ed->buf.n;
  k.a->reveal = true;
  k.layout(100, 150);
  EXPECT_FALSE(k.a->reveal);
  // The caret's y is in text space, as the scroll is, so its bottom edge can be compared directly
  // with the scroll plus the view height of 150.
  auto [x, y, h] = k.a->caretAt(*k.ed, k.ed->sel.caret, 0);
  EXPECT_NEAR(y + h, k.a->scroll + 150, 1e-6) << "the caret's line at the bottom of the view";
  EXPECT_EQ(k.a->last, k.ed->buf.paragraphs() - 1);
}

TEST(TextArea, AWidthChangeDropsLayoutsAndMeasuresOnlyWhatShows) {
  areaKit k(paragraphs(400));
  k.a->reveal = false;
  k.layout(100, 150);
  // This shapes far more paragraphs than the view shows. Their heights hold for a width of 100
  // only, so after the change to 140 both the layouts and the heights have to go.
  for (int64_t i = 0; i < 300; i++) k.a->paraLayout(*k.ed, i);
  k.layout(140, 150);
  EXPECT_EQ(k.a->laid, k.a->last - k.a->first + 1);
  int64_t measured = 0;
  // A height of zero marks a paragraph that isn't measured, and the height tree counts it with the
  // estimate.
  for (const paragraph& p : k.ed->buf.paras) measured += p.h > 0;
  EXPECT_EQ(measured, k.a->laid);
}

// Edits in a long paragraph lay only the lines around them, even when more
// edits come before the next layout and paragraphs are added above it; the
// paragraph's lines are those of its text laid afresh.
TEST(TextArea, EditsInALongParagraphLayOnlyTheLinesAroundThem) {
  // The sentence is 80 ASCII characters, so the loop stops at 308 copies, or 24640 code points.
  // The middle is then 6 + 12320 = 12326, where the 6 stands for "intro" and its line feed.
  std::string sentence = "A document waits in the cloud until the printer near your desk is ready for it. ";
  std::string longParagraph;
  while (longParagraph.size() < (24 << 10)) longParagraph += sentence;
  areaKit k("intro\n" + longParagraph + "\nend");
  k.a->reveal = false;
  k.layout(300, 4000);
  ASSERT_LE(k.a->first, 1);
  ASSERT_GE(k.a->last, 1);
  int64_t middle = 6 + int64_t(longParagraph.size()) / 2;

  uint64_t before = standin::coretext::LineWork();
  // The edit near the top comes last so that the offsets of the first two stay valid. It splits
  // "intro" into two paragraphs, which moves the long one from index 1 to 2 while its old layout
  // is still waiting to be reused.
  k.ed->edit(middle, middle, "k");
  k.ed->edit(middle + 1, middle + 1, "k");
  k.ed->edit(2, 2, "\n");
  k.layout(300, 4000);
  // The counter is read before the paragraph is fetched and shaped afresh below, so that only the
  // edits and the one layout are charged.
  uint64_t work = standin::coretext::LineWork() - before;

  ASSERT_EQ(k.ed->buf.paragraphs(), 4);
  text::Layout* l = k.a->paraLayout(*k.ed, 2);
  text::Params p = k.a->params;
  p.Text = k.ed->buf.text(2);
  auto fresh = text::Shared().Shape(p);
  ASSERT_EQ(l->Runes, fresh->Runes);
  ASSERT_EQ(l->Lines.size(), fresh->Lines.size());
  for (size_t i = 0; i < l->Lines.size(); i++) {
    const text::Line& a = l->Lines[i];
    const text::Line& b = fresh->Lines[i];
    // The paragraph grew by two code points, so lines reused from below the edit must have their
    // offsets moved by two. Comparing offsets, y values and glyph clusters catches a line that was
    // kept but not shifted.
    ASSERT_EQ(std::tie(a.Start, a.End, a.Y, a.Width), std::tie(b.Start, b.End, b.Y, b.Width)) << i;
    ASSERT_EQ(a.Glyphs.size(), b.Glyphs.size()) << i;
    for (size_t g = 0; g < a.Glyphs.size(); g++) {
      ASSERT_EQ(std::tie(a.Glyphs[g].ID, a.Glyphs[g].X, a.Glyphs[g].Y, a.Glyphs[g].Cluster),
                std::tie(b.Glyphs[g].ID, b.Glyphs[g].X, b.Glyphs[g].Y, b.Glyphs[g].Cluster))
          << i << " " << g;
    }
  }

  // Shaping the whole paragraph gives the yardstick, and the edits must cost less than a tenth of
  // it. A ratio holds up better than a fixed count if the text or the width is changed.
  before = standin::coretext::LineWork();
  text::Shared().Shape(p);
  uint64_t whole = standin::coretext::LineWork() - before;
  EXPECT_LT(work * 10, whole) << "the edits cost " << work << ", the whole paragraph " << whole;
}

TEST(TextArea, HitsAboveAndBelowTheTextLandInTheFirstAndLastParagraph) {
  areaKit k("one\ntwo\nthree");
  k.layout(100, 400);
  EXPECT_EQ(k.a->hitPosition(*k.ed, 0, -40, false).first, 0);
  // A y below the text is held to the last paragraph and an x beyond its line to the line's end,
  // which gives 13, the length of the whole text.
  auto [below, upstream] = k.a->hitPosition(*k.ed, 500, 1e6, false);
  EXPECT_EQ(below, k.ed->buf.n);
  double second = k.a->top(1) + 1;
  EXPECT_EQ(k.a->hitPosition(*k.ed, 0, second, false).first, 4);
}

TEST(TextArea, TheCompositionIsShapedIntoTheCaretsParagraphOnly) {
  areaKit k("ab\ncd");
  k.ed->sel.caret = k.ed->sel.anchor = 1;
  k.ed->compose = "ZZ";
  // With the caret at 1, paragraph 0 is shaped as "aZZb", which has four code points though the
  // buffer holds two.
  text::Layout* first = k.a->paraLayout(*k.ed, 0);
  EXPECT_EQ(first->Runes.size(), 4u);
  EXPECT_EQ(k.a->paraLayout(*k.ed, 1)->Runes.size(), 2u);

  struct row {
    int64_t pos, local;
  } toLocal[] = {{0, 0}, {1, 1}, {2, 4}};
  // The caret's own position stays in front of the composition, while position 2 moves past its
  // two code points to 4.
  for (const row& r : toLocal) EXPECT_EQ(k.a->local(*k.ed, 0, r.pos), r.local) << r.pos;
  struct back {
    int64_t off, pos;
  } toGlobal[] = {{0, 0}, {1, 1}, {2, 1}, {3, 1}, {4, 2}, {9, 2}};
  // Offsets 1 to 3 touch the composition and all map to the caret at 1, since none of it is in the
  // buffer yet. Offset 9 is past the end and is held to the paragraph's end at 2.
  for (const back& r : toGlobal) EXPECT_EQ(k.a->global(*k.ed, 0, r.off), r.pos) << r.off;

  // Moving the caret to the next paragraph reshapes both.
  k.ed->sel.caret = k.ed->sel.anchor = 4;
  EXPECT_NE(k.a->paraLayout(*k.ed, 0), first);
  // Position 4 lies in "cd", which starts at 3, so the composition leaves paragraph 0 and
  // paragraph 1 is shaped as "cZZd".
  EXPECT_EQ(k.a->paraLayout(*k.ed, 0)->Runes.size(), 2u);
  EXPECT_EQ(k.a->paraLayout(*k.ed, 1)->Runes.size(), 4u);
}

TEST(TextArea, HeightInLinesFollowsParagraphsOrTheLinesRange) {
  using inputtest::appWindow;
  struct row {
    const char* name;
    std::string text;
    int64_t lo, hi;
    float lines;  // the expected height in line heights; 0: the wrapped height
  } rows[] = {
      {"one paragraph shows three lines", "one", 0, 0, 3},
      {"five paragraphs, however they wrap", "a\n" + std::string(200, 'w') + "\nc\nd\ne", 0, 0, 5},
      {"clamped up to the minimum", "one", 2, 4, 2},
      {"clamped down to the maximum", std::string(400, 'w'), 2, 4, 4},
  };
  for (const row& r : rows) {
    appWindow w;
    std::string value = r.text, empty;
    float height = 0, lh = 0;
    w.app = [&](Context& c) {
      Element e = TextArea(c, &value).Lines(r.lo, r.hi);
      height = inputHeight(e.resolve(), 100);
      // An area with no range set shows at least three lines, so a third of an empty one's height
      // is the height of a line.
      lh = inputHeight(TextArea(c, &empty).resolve(), 100) / 3;
    };
    w.frame();
    ASSERT_GT(lh, 0);
    EXPECT_NEAR(height, r.lines * lh, 1e-3) << r.name;
  }
}

TEST(TextArea, TypingReturnInAFocusedAreaAddsAParagraph) {
  using inputtest::appWindow;
  appWindow w;
  w.host->h = 300;
  std::string value;
  uint64_t id = 0;
  w.app = [&](Context& c) { id = TextArea(c, &value).Focus().ID(); };
  w.frame();
  w.frame();
  w.send({.Kind = platform::EventTextInsert, .Text = "a"});
  w.key(platform::KeyEnter);
  w.send({.Kind = platform::EventTextInsert, .Text = "b"});
  w.frame();
  EXPECT_EQ(value, "a\nb");
  area& a = *w.rt->stateOf(id)->editor->area;
  // Two paragraphs plus the unused slot 0 of the tree.
  EXPECT_EQ(a.hs.measured.size(), 3u);
  EXPECT_EQ(a.last, 1);
}

TEST(TextArea, ASelectionEndingAtAParagraphsStartPaintsNothingInIt) {
  using inputtest::appWindow;
  appWindow w;
  w.host->h = 300;
  std::string value = "ab\ncd\nef";
  uint64_t id = 0;
  w.app = [&](Context& c) { id = TextArea(c, &value).Width(150).Focus().ID(); };
  w.frame();
  w.frame();
  state* st = w.rt->stateOf(id);
  editor& ed = *st->editor;
  area& a = *ed.area;
  scene::Color sel = w.rt->c.theme->Selection.scene();
  // Selection fills of the last frame, by the paragraph their middle lies in.
  auto paragraphsPainted = [&] {
    std::vector<int64_t> out;
    for (const scene::Op& op : w.rt->scene.Ops) {
      if (op.Kind != scene::KindFill || !(op.Color == sel)) continue;
      // The fill is in scaled scene units. Dividing by the scale and taking off the area's y and
      // the text's origin gives a y within the view, and adding the scroll gives one in text
      // space. The middle is used because an edge lies on the border between two paragraphs, where
      // rounding could pick the wrong one.
      double mid = (op.Rect.Y + op.Rect.H / 2) / w.host->scale - st->y - ed.originY + a.scroll;
      out.push_back(a.hs.at(mid));
    }
    return out;
  };
  // The text has "ab" at 0, "cd" at 3 and "ef" at 6. From 1 to 3 the selection holds "b" and the
  // line feed, at 4 it takes in the "c", and 8 is the end of the text.
  ed.sel.anchor = 1;
  ed.sel.caret = 3;  // the start of "cd"
  w.frame();
  EXPECT_EQ(paragraphsPainted(), std::vector<int64_t>{0}) << "the line break of the first, nothing of the second";
  ed.sel.caret = 4;
  w.frame();
  EXPECT_EQ(paragraphsPainted(), (std::vector<int64_t>{0, 1}));
  ed.sel.caret = 8;
  w.frame();
  EXPECT_EQ(paragraphsPainted(), (std::vector<int64_t>{0, 1, 2}));
}

// Whatever moves the caret or changes the text under it shows the caret,
// also what does not come as a queued edit. Each row starts with the caret
// at the end of 300 lines and the view wheeled back to the top.
TEST(TextArea, TheCaretShowsAfterEveryChange) {
  using inputtest::appWindow;
  struct row {
    const char* name;
    std::function<void(appWindow&, TextBuffer&)> act;
  } rows[] = {
      {"typed text", [](appWindow& w, TextBuffer&) { w.send({.Kind = platform::EventTextInsert, .Text = "x"}); }},
      {"the document written elsewhere", [](appWindow&, TextBuffer& doc) { doc.Replace(0, 0, "x"); }},
      {"marked text that replaces nothing",
       [](appWindow& w, TextBuffer&) { w.send({.Kind = platform::EventTextMarked, .Text = "中", .Caret = 1}); }},
      {"marked text dropped by committing nothing",
       [](appWindow& w, TextBuffer&) {
         // The view is wheeled away again after the marked text, so that only the empty commit can
         // bring the caret back.
         w.send({.Kind = platform::EventTextMarked, .Text = "中", .Caret = 1});
         w.frame();
         w.send({.Kind = platform::EventScroll, .X = 50, .Y = 50, .DY = -1e6});
         w.frame();
         w.send({.Kind = platform::EventTextInsert, .Text = ""});
       }},
      {"a press held below the bottom edge",
       [](appWindow& w, TextBuffer&) {
         // The area spans 0 to 100, so the pointer is held 65 points below it. The frames that
         // follow get no new events, and the caret must still be in view after them.
         w.press(20, 15);
         w.move(20, 165);
         for (int i = 0; i < 5; i++) w.frame();
       }},
  };
  std::string text;
  // Each line ends in a line feed, so the text has 301 paragraphs and its end lies in the last,
  // empty one.
  for (int i = 0; i < 300; i++) text += "line " + std::to_string(i) + "\n";
  for (const row& r : rows) {
    // The document outlives the window that shows it.
    TextBuffer doc;
    doc.Set(text);
    appWindow w;
    w.host->h = 300;
    uint64_t id = 0;
    w.app = [&](Context& c) { id = TextArea(c, &doc).Absolute().Left(0).Top(0).Size(200, 100).Focus().ID(); };
    w.frame();
    w.frame();
    state* st = w.rt->stateOf(id);
    ASSERT_GT(st->scrollY, 0) << r.name << ": a new area shows its caret at the end";
    w.send({.Kind = platform::EventScroll, .X = 50, .Y = 50, .DY = -1e6});
    w.frame();
    // The caret has to be out of view before the change, or the checks below would pass without
    // the change doing anything.
    ASSERT_EQ(st->scrollY, 0) << r.name;
    r.act(w, doc);
    w.frame();
    // The rectangle is read after the change because some rows move the caret, and both of its
    // edges must lie within the area.
    Rect caret = st->editor->caretRect(st);
    EXPECT_GE(caret.Y, st->y) << r.name;
    EXPECT_LE(caret.Y + caret.H, st->y + st->h) << r.name;
  }
}

}  // namespace
}  // namespace ui

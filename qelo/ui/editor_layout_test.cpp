// The text an input shows and where: display text, range spans, the
// single-line scroll that follows the caret, alignment, and what painting
// draws (selection, caret, its blink) on a headless window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qelo/ui/editor.h"
#include "qelo/ui/editor_layout.h"
#include "qelo/ui/input_fixture_test.h"
#include "qelo/ui/paint.h"
#include "qelo/ui/textinput.h"

namespace ui {
namespace {

using inputtest::appWindow;
using namespace std::chrono_literals;

// An opaque colour unlike the default one, so that coloured spans and plain gaps can be told
// apart.
const Color layoutRed{200, 0, 0, 255};

TEST(EditorLayout, DisplayTextSplicesTheCompositionAndHidesPasswords) {
  // Each row is one text, composition and caret with the string that should be shown. The accented
  // row checks that text without a composition passes through unchanged.
  struct row {
    const char* name;
    std::string text, compose;
    int64_t caret;
    bool password;
    std::string want;
  } rows[] = {
      {"composition at the caret", "abcd", "xy", 2, false, "abxycd"},
      {"caret past the end", "ab", "xy", 9, false, "abxy"},
      {"no composition", "héllo", "", 1, false, "héllo"},
      {"one bullet per code point, composition included", "ab", "c", 1, true, "•••"},
      {"an empty password", "", "", 0, true, ""},
  };
  for (const row& r : rows) {
    editor ed;
    ed.setText(r.text);
    // Written directly after setText, so the caret at 9 in a text of two code points reaches
    // displayText as it is.
    ed.sel.caret = r.caret;
    ed.compose = r.compose;
    ed.password = r.password;
    EXPECT_EQ(ed.displayText(), r.want) << r.name;
  }
}

TEST(EditorLayout, RangeSpansStyleAroundTheCompositionAndDropOverlaps) {
  // The colour of the gaps, the spans that no range covers.
  const Color none{};
  // ends and colors run in parallel: entry i gives where span i ends and how it is painted. In the
  // first row "xy" at 2 splits the range 1 to 3 into 1 to 2 and 4 to 5, and the composition
  // between them stays plain.
  struct row {
    const char* name;
    std::string compose;
    int64_t caret;
    std::vector<TextRange> ranges;
    std::vector<int64_t> ends;
    std::vector<Color> colors;
  } rows[] = {
      {"composition inside a range", "xy", 2, {{1, 3, layoutRed, 0}}, {1, 2, 4, 5}, {none, layoutRed, none, layoutRed}},
      {"an overlapping later range is dropped whole", "", 0, {{1, 3, layoutRed, 0}, {2, 5, layoutRed, 0}}, {1, 3}, {none, layoutRed}},
      {"an adjoining later range is kept", "", 0, {{1, 3, layoutRed, 0}, {3, 5, layoutRed, 0}}, {1, 3, 5}, {none, layoutRed, layoutRed}},
      {"a composition at a range's end stays outside it", "c", 2, {{0, 2, layoutRed, 0}}, {2}, {layoutRed}},
      {"a composition before a range shifts it", "xy", 0, {{1, 3, layoutRed, 0}}, {3, 5}, {none, layoutRed}},
  };
  for (const row& r : rows) {
    editor ed;
    ed.setText("abcdef");
    ed.sel.caret = r.caret;
    ed.compose = r.compose;
    ed.ranges = r.ranges;
    // Asks for the whole text, six code points, so the ends need no correction for a start offset.
    auto [key, paint] = ed.rangeSpans(0, 6);
    EXPECT_TRUE(key.empty()) << r.name << ": colour alone never reshapes";
    // An assertion, because the loops below read through the pointer.
    ASSERT_NE(paint, nullptr) << r.name;
    std::vector<int64_t> ends;
    std::vector<Color> colors;
    for (const text::Span& s : paint->styles) ends.push_back(s.End);
    for (const Span& s : paint->spans) colors.push_back(s.Color);
    EXPECT_EQ(ends, r.ends) << r.name;
    EXPECT_EQ(colors, r.colors) << r.name;
  }
}

TEST(EditorLayout, RangeSpansGiveAKeyOnlyForWeightsAndPaintOnlyForColours) {
  editor ed;
  ed.setText("abcdef");
  // No ranges at all: both results are empty, which callers take as plain text.
  auto [none, nothing] = ed.rangeSpans(0, 6);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(nothing, nullptr);

  // A weight without a colour changes the shaping, so it belongs in the key, and no paint data is
  // made.
  ed.ranges = {{1, 3, Color{}, 700}};
  auto [key, paint] = ed.rangeSpans(0, 6);
  EXPECT_EQ(paint, nullptr) << "no range has a colour";
  text::Span gap, bold;
  // The unstyled stretch before the range needs a span of its own, since a span holds an end but
  // no start. Without it the weight would begin at 0 instead of 1.
  gap.End = 1;
  bold.End = 3;
  bold.Weight = 700;
  EXPECT_EQ(key, text::EncodeSpans(std::vector<text::Span>{gap, bold}));

  // Ends count from the start of the asked range; ranges are clipped to it.
  ed.ranges = {{1, 5, layoutRed, 0}};
  // The range 1 to 5 is cut to 2 to 4 and then counted from 2, giving 0 to 2. It starts at the
  // very beginning, so no gap precedes it and one span remains.
  auto [k2, p2] = ed.rangeSpans(2, 4);
  ASSERT_NE(p2, nullptr);
  ASSERT_EQ(p2->styles.size(), 1u);
  EXPECT_EQ(p2->styles[0].End, 2);
}

TEST(EditorLayout, ShapingIsCachedUntilParametersChange) {
  editor ed;
  ed.setText("cached");
  text::Params p;
  // The parameters are built by hand, so the test needs neither a node nor a window.
  p.Text = ed.displayText();
  p.Style.Size = 13;
  text::Layout* a = ed.shapeInput(p);
  // The same address shows that the second call did no shaping.
  EXPECT_EQ(ed.shapeInput(p), a);
  EXPECT_EQ(ed.layoutVersion, ed.buf.version);
  p.Text = "other";
  // The replacement is made while the old layout still exists, so the two cannot share an address.
  // After this call the pointer a must not be followed, just compared.
  EXPECT_NE(ed.shapeInput(p), a);
  EXPECT_EQ(ed.layout->Params.Text, "other");
}

// A focused input of the given width on a headless window.
struct inputWindow {
  // The fields below are settings that the window's build function reads each time it runs, so a
  // test can change one between frames and see it in the next.
  appWindow w;
  std::string value;
  float width = 122;  // content 100: border 1 and padding 10 on each side
  float height = 0;   // content height - 14: border 1 and padding 6 above and below
  bool focus = true, other = false, password = false, readOnly = false;
  Align align = alignUnset;
  Element input;
  uint64_t id = 0;

  // The build function holds a pointer to this object, so an inputWindow must stay where it was
  // made and not be copied.
  inputWindow() {
    w.app = [this](Context& c) {
      input = TextInput(c, &value).Width(width);
      id = input.ID();
      if (height > 0) input.Height(height);
      if (align != alignUnset) input.TextAlign(align);
      if (password) input.Password();
      if (readOnly) input.ReadOnly(true);
      if (focus) input.Focus();
      // A second element that can take the focus, for tests in which the input has to lose it.
      Element o = Button(c, "other");
      if (other) o.Focus();
    };
  }
  void frame() { w.frame(); }
  // Works after the first frame, since the build function is what stores the id.
  editor& ed() { return *w.rt->stateOf(id)->editor; }
  // Fill ops of the last frame in the theme's accent that have no border:
  // the caret (the focused border is an accent border op).
  std::vector<scene::Op> carets() {
    std::vector<scene::Op> out;
    scene::Color accent = w.rt->c.theme->Accent.scene();
    for (const scene::Op& op : w.rt->scene.Ops) {
      if (op.Kind == scene::KindFill && op.Color == accent && op.BorderColor == scene::Color{}) out.push_back(op);
    }
    return out;
  }
};

TEST(InputLayout, TheScrollFollowsTheCaretAndResetsWhenFocusLeaves) {
  inputWindow iw;
  iw.value = std::string(60, 'm');
  iw.frame();
  // This second frame is built after the first has already asked for the focus, which the scroll
  // depends on.
  iw.frame();
  editor& ed = iw.ed();
  ASSERT_EQ(ed.contentW, 100);
  float full = ed.layout->Width;
  // Makes sure the text is far wider than the box, or the scroll checks would pass without testing
  // anything.
  ASSERT_GT(full, 300);
  EXPECT_NEAR(ed.scrollX, full - 100 + 1, 0.01) << "the caret at the end, with room for it";

  auto xAt = [&](int64_t i) { return std::get<0>(ed.layout->Caret(i)); };
  // A caret still in view leaves the scroll where it is.
  int64_t inside = 0;
  while (xAt(inside) < ed.scrollX + 40) inside++;
  float before = ed.scrollX;
  // The chosen caret lies about 40 into a view 100 wide, so neither edge test in layoutInput
  // applies. The anchor moves along to leave no selection.
  ed.sel.caret = ed.sel.anchor = inside;
  iw.frame();
  EXPECT_FLOAT_EQ(ed.scrollX, before);

  // Left of the view: the scroll moves to the caret.
  ed.sel.caret = ed.sel.anchor = 10;
  iw.frame();
  // The caret becomes the leftmost thing in view, with no margin before it.
  EXPECT_FLOAT_EQ(ed.scrollX, xAt(10));

  iw.focus = false;
  // Dropping the input's request is paired with one from the button, so that the focus really
  // moves to another element.
  iw.other = true;
  iw.frame();
  iw.frame();
  EXPECT_EQ(ed.scrollX, 0);
}

TEST(InputLayout, ShortTextsFollowTheAlignmentAndLongOnesDoNot) {
  // shift is the part of the spare width that goes to the left of the text: none, half or all of
  // it. The last row has no spare width, so end alignment must not push the text.
  struct row {
    const char* name;
    Align align;
    std::string text;
    float shift;  // of the free width
  } rows[] = {
      {"start", AlignStart, "ab", 0},
      {"centre", AlignCenter, "ab", 0.5f},
      {"end", AlignEnd, "ab", 1},
      {"end, wider than the box", AlignEnd, std::string(60, 'm'), 0},
  };
  for (const row& r : rows) {
    inputWindow iw;
    iw.focus = false;
    iw.align = r.align;
    iw.height = 60;
    iw.value = r.text;
    iw.frame();
    editor& ed = iw.ed();
    float free = std::max(0.0f, 100 - ed.layout->Width);
    // 11 is the border of 1 plus the padding of 10 on the left.
    EXPECT_FLOAT_EQ(ed.originX, 11 + r.shift * free) << r.name;
    // 7 is the border of 1 plus the padding of 6 at the top, and 46 is the set height of 60 less
    // both at top and bottom.
    EXPECT_FLOAT_EQ(ed.originY, 7 + 0.5f * (46 - ed.layout->Lines.front().Height)) << r.name << ": centred";
  }
}

TEST(InputPaint, CaretIsOneDevicePixelPerPointRoundedAndAtLeastOne) {
  // 1.25 rounds down to 1, while 2 stays 2.
  struct row {
    float scale, width;
  } rows[] = {{2, 2}, {1.25f, 1}};
  for (const row& r : rows) {
    inputWindow iw;
    iw.w.host->scale = r.scale;
    iw.value = "caret";
    iw.frame();
    iw.frame();
    auto cs = iw.carets();
    ASSERT_EQ(cs.size(), 1u) << "scale " << r.scale;
    // The scene's rectangles are in device pixels, so the width grows with the scale.
    EXPECT_EQ(cs[0].Rect.W, r.width) << "scale " << r.scale;
    EXPECT_GT(cs[0].Rect.H, 0);
  }
}

TEST(InputPaint, TheCaretBlinksOnTheWindowClockAndStopsWakingAfterThirtySeconds) {
  inputWindow iw;
  iw.value = "blink";
  iw.frame();
  iw.frame();
  // Kept to show at the end that the frames in between reused this layout.
  text::Layout* shaped = iw.ed().layout.get();
  // The steps add up to 0, 530, 1059 and 1060 ms. They sit on both sides of each toggle, so an
  // error of one millisecond shows.
  struct step {
    base::Duration advance;
    bool shown;
  } steps[] = {{0ms, true}, {530ms, false}, {529ms, false}, {1ms, true}};
  int64_t at = 0;
  for (const step& s : steps) {
    iw.w.clk.Advance(s.advance);
    at += s.advance.Milliseconds();
    iw.frame();
    EXPECT_EQ(iw.carets().size(), s.shown ? 1u : 0u) << "at " << at << " ms";
    base::Duration due;
    ASSERT_TRUE(iw.w.clk.NextDue(&due)) << "a wake-up for the next toggle at " << at << " ms";
    // At 1059 ms the rest of the half-period is 1 ms; at 1060 a new one of 530 begins.
    EXPECT_EQ(due.Milliseconds(), 530 - at % 530) << "the next toggle, at " << at << " ms";
  }
  EXPECT_EQ(iw.ed().layout.get(), shaped) << "blinking never reshapes";

  // This brings the total to 31060 ms, past the limit of 30000, so painting asks for no further
  // wake-up.
  iw.w.clk.Advance(30s);
  iw.frame();
  base::Duration due;
  EXPECT_FALSE(iw.w.clk.NextDue(&due)) << "an idle input stops waking the window";
}

TEST(InputPaint, SelectionAndCaretNeedFocusInAFocusedWindowAndEditableText) {
  // The flags on the first line are the setup and those on the second are what must be painted.
  struct row {
    const char* name;
    bool windowFocused, readOnly;
    bool selection, caret;
  } rows[] = {
      {"focused", true, false, true, true},
      {"read-only shows the selection only", true, true, true, false},
      {"window in the background", false, false, false, false},
  };
  for (const row& r : rows) {
    inputWindow iw;
    iw.value = "select me";
    iw.readOnly = r.readOnly;
    iw.frame();
    // Sets the selection in the editor itself, covering "select", so the test does not depend on
    // how keys or the mouse select.
    iw.ed().sel.anchor = 0;
    iw.ed().sel.caret = 6;
    // The input stays the window's focused element; what changes is that the window no longer has
    // the keyboard.
    if (!r.windowFocused) iw.w.send({.Kind = platform::EventFocusOut});
    iw.frame();
    scene::Color sel = iw.w.rt->c.theme->Selection.scene();
    bool painted = false;
    // Looks for a fill in the theme's selection colour, which is enough because the input sets no
    // selection colour of its own.
    for (const scene::Op& op : iw.w.rt->scene.Ops) painted = painted || (op.Kind == scene::KindFill && op.Color == sel);
    EXPECT_EQ(painted, r.selection) << r.name;
    EXPECT_EQ(iw.carets().size(), r.caret ? 1u : 0u) << r.name;
  }
}

TEST(InputPaint, ThePlaceholderGivesWayToAComposition) {
  inputWindow iw;
  // Replaces the usual build function, so the settings of inputWindow have no effect here. The
  // value is left empty, as the placeholder needs.
  iw.w.app = [&](Context& c) {
    iw.input = TextInput(c, &iw.value).Width(122).Placeholder("Search").Focus();
    iw.id = iw.input.ID();
  };
  iw.frame();
  iw.frame();
  // Counts glyphs in the theme's muted colour, which the placeholder is drawn in.
  auto muted = [&] {
    scene::Color m = iw.w.rt->c.theme->TextMuted.scene();
    size_t n = 0;
    for (const scene::Glyph& g : iw.w.rt->scene.Glyphs) n += g.Color == m;
    return n;
  };
  EXPECT_GT(muted(), 0u) << "the placeholder is drawn muted";
  // The buffer stays empty, so the composition alone has to suppress the placeholder.
  iw.ed().compose = "x";
  iw.frame();
  EXPECT_EQ(muted(), 0u) << "the composition shows instead";
}

// Uses an editor and a state without a window, first before any shaping and then after it.
TEST(InputPaint, CaretRectFollowsTheLayoutOrFallsBackToTheLeftEdge) {
  editor ed;
  state st;
  st.x = 5;
  st.y = 7;
  st.h = 20;
  Rect none = ed.caretRect(&st);
  EXPECT_EQ(none.X, 5);
  EXPECT_EQ(none.Y, 7);
  EXPECT_EQ(none.H, 20);

  ed.setText("ab");
  ed.sel.caret = 2;
  text::Params p;
  p.Text = "ab";
  p.Style.Size = 13;
  ed.shapeInput(p);
  ed.originX = 10;
  ed.scrollX = 3;
  // Takes the expected place from the layout itself, so the test does not depend on the widths of
  // a particular font.
  auto [x, y, h] = ed.layout->CaretAt({2, text::Downstream});
  Rect r = ed.caretRect(&st);
  // Origin 10 and state position 5 are added and the scroll of 3 is taken off, so the caret lies
  // 12 to the right of its place in the layout.
  EXPECT_FLOAT_EQ(r.X, x + 10 + 5 - 3);
  EXPECT_FLOAT_EQ(r.H, h);
  EXPECT_EQ(r.W, 1);
}

}  // namespace
}  // namespace ui

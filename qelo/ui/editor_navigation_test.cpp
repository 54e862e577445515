/*
 * Drives an editor through key events, presses and drags, then checks the caret, the anchor and
 * the selected ranges. A test sets its text first and then gives the editor either one layout,
 * with layOut, or a text area, with useArea; keys and clicks come after that, because movement on
 * screen needs shaped text. The expected numbers are code point positions in the whole text, with
 * line breaks counted.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "qelo/ui/editor_fixture_test.h"
#include "qelo/ui/textarea.h"

namespace ui {
namespace {

constexpr Modifiers shiftKey = ModShift;

// A point inside code point i of the single layout, nearer its start.
std::pair<float, float> pointAt(editor& ed, int64_t i) {
  auto [x0, y, h] = ed.layout->Caret(i);
  auto [x1, y1, h1] = ed.layout->Caret(i + 1);
  // A point 0.3 of the way to the next caret is nearer to position i than to i + 1, so a hit there
  // gives i.
  return {x0 + (x1 - x0) * 0.3f, y + h / 2};
}

TEST(EditorNavigation, PageDownMovesTheElementHeightInLines) {
  editorKit k(true);
  std::string text;
  for (int i = 0; i < 30; i++) text += "line\n";
  k.ed.setText(text);
  k.layOut(12, 1.5f);
  // The page arithmetic below rests on this height: 12 times 1.5 is 18.
  ASSERT_FLOAT_EQ(k.ed.layout->Lines[0].Height, 18);
  k.st->h = 200;
  k.key(0, platform::KeyPageDown);
  EXPECT_EQ(k.ed.buf.para(k.ed.sel.caret), 10) << "200 / 18 is 11 lines, one kept in view";
  EXPECT_EQ(k.ed.sel.anchor, k.ed.sel.caret);
  k.key(shiftKey, platform::KeyPageUp);
  EXPECT_EQ(k.ed.sel.caret, 0);
  EXPECT_EQ(k.ed.buf.para(k.ed.sel.anchor), 10) << "Shift extends";
}

// The lines cover positions 0 to 6, 7 to 9 and 10 to 16. The fixed-width font makes equal columns
// have equal x, so column 5 is 5 on the first line and 15 on the last.
TEST(EditorNavigation, VerticalMovesKeepTheirColumnAcrossShortLines) {
  editorKit k(true);
  k.ed.setText("abcdef\nab\nabcdef");
  k.layOut(12, 0, "DejaVu Sans Mono");
  k.select(5, 5);
  k.key(0, platform::KeyDown);
  EXPECT_EQ(k.ed.sel.caret, 9) << "the end of the short line";
  k.key(0, platform::KeyDown);
  EXPECT_EQ(k.ed.sel.caret, 15) << "back in the first column";
  k.key(0, platform::KeyDown);
  EXPECT_EQ(k.ed.sel.caret, 16) << "past the last line: the text end";
  // Five steps left go from 16 to 11, column 1 of the last line, so Up gives 7 + 1 = 8. Had column
  // 5 survived, the caret would land on 9, the short line's end.
  for (int i = 0; i < 5; i++) k.key(0, platform::KeyLeft);
  k.key(0, platform::KeyUp);
  EXPECT_EQ(k.ed.sel.caret, 8) << "a horizontal move takes a new column";
}

// Position 0 is at the right edge here and positions grow leftwards, so Left raises the caret and
// Right lowers it.
TEST(EditorNavigation, RightToLeftStepsAndCollapses) {
  editorKit k;
  k.ed.setText("\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D");  // four Hebrew letters
  k.layOut();
  k.key(0, platform::KeyLeft);
  EXPECT_EQ(k.ed.sel.caret, 1) << "Left walks into right-to-left text";
  k.key(0, platform::KeyRight);
  EXPECT_EQ(k.ed.sel.caret, 0);
  k.key(shiftKey, platform::KeyLeft);
  k.key(shiftKey, platform::KeyLeft);
  EXPECT_EQ(k.ed.sel.anchor, 0);
  EXPECT_EQ(k.ed.sel.caret, 2);
  ASSERT_TRUE(k.ed.sel.visualSelection);
  ASSERT_EQ(k.ed.selectedRanges().size(), 1u);
  EXPECT_EQ(k.ed.selectedRanges()[0], (text::Range{0, 2}));
  EXPECT_EQ(k.ed.selectedText(), "\xD7\xA9\xD7\x9C");

  k.key(0, platform::KeyRight);
  EXPECT_EQ(k.ed.sel.caret, 0) << "Right collapses to the end further right on screen";
  EXPECT_EQ(k.ed.sel.anchor, 0);
  // Position 3 lies left of position 1 on screen, so Left picks the larger index.
  k.select(1, 3);
  k.key(0, platform::KeyLeft);
  EXPECT_EQ(k.ed.sel.caret, 3) << "Left collapses to the left end and goes no further";
  EXPECT_EQ(k.ed.sel.anchor, 3);
}

// Gives the kit's editor a text area whose paragraphs are shaped on demand.
void useArea(editorKit& k) {
  k.ed.area = std::make_shared<area>();
  text::Params p;
  p.Style.Family = "DejaVu Sans";
  p.Style.Size = 12;
  p.KeepSpaces = true;
  // The area is synced with the buffer as it is now, so the text must be set before this call.
  k.ed.area->sync(k.ed.buf, p);
}

// The positions are a 0, b 1, CR 2, LF 3, c 4, d 5, LF 6, the two Hebrew letters 7 and 8, LF 9 and
// z 10, with the text's end at 11. The paragraphs therefore start at 0, 4, 7 and 10.
TEST(EditorNavigation, ATextAreaStepsOverAParagraphBreakInOneStep) {
  // "ab" ends in a carriage return, which stays in its line; the Hebrew
  // paragraph runs right to left.
  const std::string text = "ab\r\ncd\n\xD7\x90\xD7\x91\nz";
  // Affinities are checked where a step leaves its paragraph; inside one
  // they are the layout's.
  struct step {
    int64_t from;
    Key key;
    int64_t to;
    std::optional<text::Affinity> affinity;
    const char* why;
  };
  // In the row from 7, Right finds no room in the right-to-left paragraph, is turned into a step
  // back, and lands on 7 - 1 = 6. In the row from 9, Left is turned into a step forward and lands
  // on the next start, 10.
  const step steps[] = {
      {4, platform::KeyLeft, 3, text::Upstream, "to the end of the line before, not over the CR LF pair"},
      {3, platform::KeyRight, 4, text::Downstream, "from the paragraph's end to the next one's start"},
      {2, platform::KeyRight, 4, text::Downstream, "a CR ending a paragraph is no stop of its own"},
      {4, platform::KeyRight, 5, {}, "ordinary steps inside a paragraph"},
      {7, platform::KeyRight, 6, text::Upstream, "right of a right-to-left paragraph is the end of the one before"},
      {9, platform::KeyLeft, 10, text::Downstream, "left of its logical end is the next paragraph"},
      {7, platform::KeyLeft, 8, {}, "Left walks into right-to-left text"},
      {0, platform::KeyLeft, 0, text::Downstream, "nothing before the text"},
      {11, platform::KeyRight, 11, text::Downstream, "nothing after it"},
  };
  for (const step& s : steps) {
    // A fresh editor for each row keeps affinity and selection from carrying over.
    editorKit k(true);
    k.ed.setText(text);
    useArea(k);
    k.select(s.from, s.from);
    k.key(0, s.key);
    EXPECT_EQ(k.ed.sel.caret, s.to) << s.why;
    if (s.affinity) EXPECT_EQ(k.ed.sel.caretAffinity, *s.affinity) << s.why;
    EXPECT_EQ(k.ed.sel.anchor, s.to) << s.why;
  }
}

TEST(EditorNavigation, ATextAreaSelectsAcrossParagraphsByShiftSteps) {
  editorKit k(true);
  k.ed.setText("ab\ncd");
  useArea(k);
  k.select(1, 1);
  // The steps go 1, 2, 3, 4, the second one crossing the line feed at 2. The pieces 1 to 2, 2 to 3
  // and 3 to 4 touch and are joined into one range.
  for (int i = 0; i < 3; i++) k.key(shiftKey, platform::KeyRight);
  EXPECT_EQ(k.ed.sel.anchor, 1);
  EXPECT_EQ(k.ed.sel.caret, 4);
  ASSERT_EQ(k.ed.selectedRanges(), (std::vector<text::Range>{{1, 4}})) << "one range, the line break in it";
  EXPECT_EQ(k.ed.selectedText(), "b\nc");

  k.key(0, platform::KeyLeft);
  EXPECT_EQ(k.ed.sel.caret, 1) << "ends in two paragraphs collapse in text order";
  EXPECT_EQ(k.ed.sel.anchor, 1);

  for (int i = 0; i < 3; i++) k.key(shiftKey, platform::KeyRight);
  k.key(0, platform::KeyRight);
  EXPECT_EQ(k.ed.sel.caret, 4);
  EXPECT_EQ(k.ed.sel.anchor, 4);

  // Two steps back from 4 reach 2, so the selection is the line feed and "c", and typing over it
  // joins the two lines.
  k.select(4, 4);
  k.key(shiftKey, platform::KeyLeft);
  k.key(shiftKey, platform::KeyLeft);
  k.type("X");
  EXPECT_EQ(k.ed.String(), "abXd") << "typing replaces a selection made by Shift steps";
}

// The words cover 0 to 3, 4 to 7 and 8 to 13. Dragging back before the pressed word moves the
// anchor to that word's end, 7, so the word stays selected.
TEST(EditorSelection, ClicksSelectCharactersWordsAndLines) {
  editorKit k;
  k.ed.setText("one two three");
  k.layOut(12, 0, "DejaVu Sans Mono");
  auto at = [&](int64_t i) { return pointAt(k.ed, i); };

  auto [x5, y5] = at(5);
  k.ed.press(x5, y5, 2, 0);
  EXPECT_EQ(k.ed.sel.anchor, 4);
  EXPECT_EQ(k.ed.sel.caret, 7) << "a double click selects the word";
  auto [x10, y10] = at(10);
  k.ed.drag(x10, y10);
  EXPECT_EQ(k.ed.sel.anchor, 4);
  EXPECT_EQ(k.ed.sel.caret, 13) << "dragging grows by whole words";
  auto [x1, y1] = at(1);
  k.ed.drag(x1, y1);
  EXPECT_EQ(k.ed.sel.anchor, 7);
  EXPECT_EQ(k.ed.sel.caret, 0) << "and backwards from the first word";

  // Four clicks are clamped to three, so both rounds must behave alike.
  for (int64_t clicks : {3, 4}) {
    k.ed.press(x5, y5, clicks, 0);
    EXPECT_EQ(k.ed.sel.anchor, 0) << clicks << " clicks";
    EXPECT_EQ(k.ed.sel.caret, 13) << clicks << " clicks select a single line whole";
    k.ed.drag(x1, y1);
    EXPECT_EQ(k.ed.sel.caret, 13) << "a line selection does not grow by dragging";
  }

  k.ed.press(x1, y1, 1, 0);
  EXPECT_EQ(k.ed.sel.caret, 1);
  k.ed.pressMods = shiftKey;
  k.ed.press(x10, y10, 1, 0);
  EXPECT_EQ(k.ed.sel.anchor, 1) << "a Shift-click extends";
  EXPECT_EQ(k.ed.sel.caret, 10);

  k.ed.pressMods = 0;
  // The press returns before touching any state, so the caret from the Shift-click remains.
  k.ed.press(x5, y5, 1, 1);
  EXPECT_EQ(k.ed.sel.caret, 10) << "only the primary button selects";
}

TEST(EditorSelection, AHeldPressFollowsThePointerEachTimeTheQueueRuns) {
  editorKit k;
  k.ed.setText("one two three");
  k.layOut(12, 0, "DejaVu Sans Mono");
  auto [x1, y1] = pointAt(k.ed, 1);
  k.ed.press(x1, y1, 1, 0);
  k.st->pressed = true;
  auto [x9, y9] = pointAt(k.ed, 9);
  k.w.rt->pointerX = x9;
  k.w.rt->pointerY = y9;
  // No drag call is made here: running the queue must itself read the pointer while the element is
  // pressed.
  k.run({.kind = editCommand, .text = "none"});
  EXPECT_EQ(k.ed.sel.anchor, 1);
  EXPECT_EQ(k.ed.sel.caret, 9);

  k.st->pressed = false;
  // The pointer is moved well away from position 9, so a caret that still followed it would show.
  k.w.rt->pointerX = 0;
  k.run({.kind = editCommand, .text = "none"});
  EXPECT_EQ(k.ed.sel.caret, 9) << "a released press no longer moves the selection";
}

}  // namespace
}  // namespace ui

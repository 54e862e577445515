/*
 * Drives text selection through a headless window: presses, moves, keys and edit commands go in,
 * and the clipboard, the window's selection, each text's shown share and the painted pixels are
 * checked. Two fixtures build the texts and turn a text index and a code point offset into a
 * window point by asking the laid-out editor for its caret. That needs a finished frame, so a test
 * that changes the texts or the layout runs another frame before it looks up points. A selection
 * scope of 0 means that nothing is selected.
 */
#include "qelo/ui/textselection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qelo/ui/editor.h"
#include "qelo/ui/gpu_parity_test.h"
#include "qelo/ui/input_fixture_test.h"
#include "qelo/ui/paint.h"
#include "testsupport/golden.h"
#include "testsupport/scene_file.h"

namespace ui {
namespace {

using inputtest::appWindow;

// Paragraphs in one selectable box on a headless window; points are found
// from the laid-out text, so the tests do not depend on font metrics.
struct selectionParagraphs {
  appWindow w;
  // Read again by every build pass, as width is, so a test edits them in place and the next frame
  // shows the change.
  std::vector<std::string> texts;
  std::vector<uint64_t> ids;
  float width = 200;
  std::function<void(Context&)> before, after;  // built in the box around the texts

  // The build function captures this, so the fixture must stay where it was constructed. The
  // closing frame fills ids and lays the texts out, which at() and ed() rely on.
  explicit selectionParagraphs(std::vector<std::string> t) : texts(std::move(t)) {
    w.host->w = 300;
    w.host->h = 200;
    w.app = [this](Context& c) {
      // The build function runs once per pass; without the clear, ids would grow and keep entries
      // of texts that are gone.
      ids.clear();
      Column(c).Absolute().Left(10).Top(10).Width(width).Selectable().Children([&] {
        if (before) before(c);
        for (const std::string& s : texts) ids.push_back(Text(c, s).Font("DejaVu Sans").FontSize(12).ID());
        if (after) after(c);
      });
    };
    w.frame();
  }
  state* text(size_t i) { return w.rt->stateOf(ids[i]); }
  editor& ed(size_t i) { return *text(i)->editor; }
  // The window point of the caret before code point `at` of text i, half a
  // line down.
  Point at(size_t i, int64_t at) {
    state* st = text(i);
    editor& e = *st->editor;
    // The caret is relative to the layout, so the element's position and the layout's origin
    // inside it are both added. Half the line height keeps the point off the border between two
    // lines.
    auto [x, y, h] = e.layout->Caret(at);
    return {st->x + e.originX + x, st->y + e.originY + y + h / 2};
  }
  void press(Point p, platform::Modifiers m = 0) { w.press(p.X, p.Y, 0, m); }
  void drag(Point from, Point to) {
    press(from);
    w.move(to.X, to.Y);
    w.release(to.X, to.Y);
    w.frame();
  }
  std::string copy() {
    // Emptied first, so that a copy command that does nothing can't pass on the text of an earlier
    // one.
    w.host->writeClipboard("");
    w.send({.Kind = platform::EventEditCommand, .Text = "copy"});
    return w.host->clipboard();
  }
  textSelection& sel() { return w.rt->selection; }
  // Asks the same hook for text i's share that the lone-text test uses; the probe node carries
  // only the state. {-1, -1} stands for no selection shown, which differs from an empty range.
  std::pair<int64_t, int64_t> shown(size_t i) {
    text::Range r;
    node probe;
    probe.st = text(i);
    if (!textEditing().selection(*w.rt, &probe, r)) return {-1, -1};
    return {r.Start, r.End};
  }
  // Keys go to the focused element's state, so a test first presses or drags in a text to give it
  // focus.
  bool key(Modifiers m, Key k) { return w.rt->textSelectionKey(w.rt->stateOf(w.rt->focused), m, k); }
};

TEST(TextSelection, ADragAcrossTwoParagraphsCopiesBothPartsInEitherDirection) {
  selectionParagraphs p({"Hello", "World"});
  p.drag(p.at(0, 2), p.at(1, 3));
  EXPECT_EQ(p.copy(), "llo\nWor");
  EXPECT_EQ(p.shown(0), (std::pair<int64_t, int64_t>{2, 5})) << "each text shows its share";
  EXPECT_EQ(p.shown(1), (std::pair<int64_t, int64_t>{0, 3}));

  p.drag(p.at(1, 3), p.at(0, 2));
  EXPECT_EQ(p.copy(), "llo\nWor") << "dragged backwards";
  // The anchor stays where the press was, even though it comes later in the text than the caret;
  // copying still goes in reading order.
  EXPECT_EQ(p.sel().anchor, (textPoint{p.ids[1], 3}));
}

TEST(TextSelection, TheSelectionIsPaintedBehindTheSelectedText) {
  selectionParagraphs p({"Hello", "World"});
  p.drag(p.at(1, 0), p.at(1, 3));
  state* st = p.text(1);
  auto [x0, y0, h] = p.ed(1).layout->Caret(0);
  auto [x3, y3, h3] = p.ed(1).layout->Caret(3);
  auto [x5, y5, h5] = p.ed(1).layout->Caret(5);
  // One point below the line's top lies above the capitals.
  int y = int(st->y + p.ed(1).originY + y0 + 1);
  // Both pixels lie on one row: one midway between carets 0 and 3, the other between carets 3 and
  // 5, past the selection's end. Comparing channel differences avoids fixing exact colours.
  auto inside = p.w.host->pixel(int(st->x + (x0 + x3) / 2), y);
  auto outside = p.w.host->pixel(int(st->x + x3 + (x5 - x3) / 2 + 1), y);
  EXPECT_NE(inside, outside);
  EXPECT_GT(int(inside[2]) - int(inside[0]), int(outside[2]) - int(outside[0])) << "tinted blue";
}

TEST(TextSelection, WordAndLineUnitsGrowByWholeUnits) {
  selectionParagraphs p({"one two three", "four five"});
  Point two = p.at(0, 5);
  p.press(two);
  p.w.release(two.X, two.Y);
  // Left pressed on purpose: the move below then drags by words. Offset 5 lies in "two", which
  // spans 4 to 7, and offset 1 in "one", so the selection grows to 0 to 7.
  p.press(two);  // the second press at once: a double click
  EXPECT_EQ(p.sel().anchor, (textPoint{p.ids[0], 4}));
  EXPECT_EQ(p.sel().caret, (textPoint{p.ids[0], 7}));
  Point one = p.at(0, 1);
  p.w.move(one.X, one.Y);
  p.w.release(one.X, one.Y);
  p.w.frame();
  EXPECT_EQ(p.copy(), "one two") << "the pressed word stays and the word under the pointer joins";

  // A second on the test clock separates the click counts, so the three presses below start again
  // at one.
  p.w.clk.Advance(std::chrono::seconds(1));
  Point five = p.at(1, 6);
  for (int i = 0; i < 3; ++i) {
    p.press(five);
    p.w.release(five.X, five.Y);
  }
  p.w.frame();
  EXPECT_EQ(p.copy(), "four five") << "a triple click takes the laid-out line";
}

TEST(TextSelection, AShiftPressExtendsFromTheAnchor) {
  selectionParagraphs p({"Hello", "World"});
  p.drag(p.at(0, 1), p.at(0, 2));
  // Lets the shift press count as a single click. The anchor stays at offset 1 of "Hello" from the
  // drag, so the copy starts with "ello" and ends after "Wo".
  p.w.clk.Advance(std::chrono::seconds(1));
  Point q = p.at(1, 2);
  p.press(q, platform::ModShift);
  p.w.release(q.X, q.Y);
  EXPECT_EQ(p.copy(), "ello\nWo");

  // Shift with a double click: the anchor moves to the word's start.
  p.w.clk.Advance(std::chrono::seconds(1));
  p.press(q, platform::ModShift);
  p.w.release(q.X, q.Y);
  p.press(q, platform::ModShift);
  p.w.release(q.X, q.Y);
  EXPECT_EQ(p.sel().anchor, (textPoint{p.ids[1], 0}));
  EXPECT_EQ(p.copy(), "World");
}

// Presses that must leave the selection alone, and the element they go to.
TEST(TextSelection, PressesOnControlsAndUnselectableOrDisabledPartsSelectNothing) {
  struct row {
    const char* name;
    std::function<void(Context&)> build;
  };
  // Written by the row's build function through its captured reference, so it holds the element of
  // the latest pass.
  uint64_t target = 0;
  const row rows[] = {
      {"a button", [&](Context& c) { target = Button(c, "Press").Height(20).ID(); }},
      {"an unselectable box", [&](Context& c) { target = Text(c, "skip me").Unselectable().ID(); }},
      {"a disabled text", [&](Context& c) { target = Text(c, "off").Disabled(true).ID(); }},
      {"a text inside a clickable box",
       [&](Context& c) { target = Column(c).OnClick([] {}).Children([&] { Text(c, "inside"); }).ID(); }},
  };
  for (const row& r : rows) {
    selectionParagraphs p({"Hello"});
    p.after = r.build;
    // The hook is set after the constructor's frame, so the element exists only after this one.
    p.w.frame();
    state* st = p.w.rt->stateOf(target);
    ASSERT_NE(st, nullptr) << r.name;
    float x = st->x + 4, y = st->y + st->h / 2;
    p.w.press(x, y);
    // The press lands on the target and the pointer then moves into selectable text; a selection
    // must not begin halfway through such a drag.
    p.w.move(p.at(0, 1).X, p.at(0, 1).Y);
    p.w.release(p.at(0, 1).X, p.at(0, 1).Y);
    EXPECT_EQ(p.sel().scope, 0u) << r.name;
  }
}

TEST(TextSelection, PointsAboveAndBelowATextHitItsEnds) {
  selectionParagraphs p({"Hello", "World"});
  state* st = p.text(0);
  // Above the text the x position doesn't count: 20 units in still gives offset 0, not the
  // character below the pointer. Likewise the next check, 1 unit from the left edge but below the
  // text, gives the full length 5.
  EXPECT_EQ(textHit(st, st->x + 20, st->y - 3), (textPoint{st->id, 0}));
  EXPECT_EQ(textHit(st, st->x + 1, st->y + st->h + 40), (textPoint{st->id, 5}));

  // Below the last paragraph the nearest line is the last one's.
  state* last = p.text(1);
  p.drag(p.at(0, 0), Point{last->x + 2, last->y + last->h + 30});
  EXPECT_EQ(p.sel().caret, (textPoint{last->id, 5}));
  EXPECT_EQ(p.copy(), "Hello\nWorld");
}

TEST(TextSelection, ShortcutsSelectAllAndCopyButPasteDoesNothing) {
  selectionParagraphs p({"Hello", "World", "Again"});
  // A drag between equal points acts as a click: it gives focus and leaves an empty selection, so
  // select-all has to reach out from the middle text to both ends of the scope.
  p.drag(p.at(1, 1), p.at(1, 1));  // focus in the middle text
  ASSERT_EQ(p.w.rt->focused, p.ids[1]);
  EXPECT_TRUE(p.key(commandModifier, letterKey('a')));
  EXPECT_EQ(p.sel().anchor, (textPoint{p.ids[0], 0}));
  EXPECT_EQ(p.sel().caret, (textPoint{p.ids[2], 5}));
  p.w.host->writeClipboard("");
  EXPECT_TRUE(p.key(commandModifier, letterKey('c')));
  EXPECT_EQ(p.w.host->clipboard(), "Hello\nWorld\nAgain");
  // Paste is reported as handled, yet neither the read-only text nor the clipboard may change.
  EXPECT_TRUE(p.key(commandModifier, letterKey('v')));
  p.w.frame();
  EXPECT_EQ(p.ed(1).String(), "World");
  EXPECT_EQ(p.w.host->clipboard(), "Hello\nWorld\nAgain");
}

TEST(TextSelection, ArrowsCrossIntoTheNeighbouringTexts) {
  selectionParagraphs p({"Hello", "World"});
  p.drag(p.at(1, 0), p.at(1, 2));
  ASSERT_EQ(p.sel().caret, (textPoint{p.ids[1], 2}));
  // Arrows without shift move only the caret. From offset 2, two steps reach 0, and the third
  // crosses into the first text while the anchor stays behind.
  p.key(0, platform::KeyLeft);
  p.key(0, platform::KeyLeft);
  EXPECT_EQ(p.sel().caret, (textPoint{p.ids[1], 0}));
  p.key(0, platform::KeyLeft);
  EXPECT_EQ(p.sel().caret, (textPoint{p.ids[0], 5})) << "Left at the start goes to the end of the text before";
  EXPECT_EQ(p.sel().anchor, (textPoint{p.ids[1], 0})) << "the anchor stays";
  p.w.frame();
  // The span runs from the end of "Hello" to the start of "World": both shares are empty and only
  // the line break joining the texts is left.
  EXPECT_EQ(p.copy(), "\n") << "the selection now spans the boundary";

  p.key(0, platform::KeyRight);
  EXPECT_EQ(p.sel().caret, (textPoint{p.ids[1], 0}));
  p.key(commandModifier, platform::KeyDown);
  EXPECT_EQ(p.sel().caret, (textPoint{p.ids[1], 5}));
  p.key(ModControl, platform::KeyHome);
  EXPECT_EQ(p.sel().caret, (textPoint{p.ids[0], 0}));
}

TEST(TextSelection, DownOnALastLineMovesToTheNextTextAtTheRememberedColumn) {
  selectionParagraphs p({"alpha beta gamma delta", "epsilon zeta"});
  p.width = 70;  // the first text wraps
  // The constructor laid the texts out at width 200; the narrower width takes effect with this
  // frame.
  p.w.frame();
  ASSERT_GT(p.ed(0).layout->Lines.size(), 1u);
  int64_t lastStart = p.ed(0).layout->Lines.back().Start;
  Point q = p.at(0, lastStart + 2);
  p.drag(q, q);
  float column = q.X;
  p.key(0, platform::KeyDown);
  ASSERT_EQ(p.sel().caret.id, p.ids[1]);
  auto [x, y, h] = p.ed(1).layout->Caret(p.sel().caret.at);
  // The caret can stop only between characters, so it lands near the wanted column, not exactly on
  // it.
  EXPECT_NEAR(p.text(1)->x + x, column, 6);
  p.key(0, platform::KeyUp);
  // The way back must hit the exact offset, so Up has to aim for the column of the click, not for
  // the rounded position in the second text.
  EXPECT_EQ(p.sel().caret, (textPoint{p.ids[0], lastStart + 2})) << "back to the same column";
}

TEST(TextSelection, ChangingATextInsideTheSelectionClearsItButOneOutsideDoesNot) {
  selectionParagraphs p({"one", "two", "three"});
  p.drag(p.at(0, 1), p.at(1, 2));
  // The selection covers parts of the first two texts, so this edit lies outside it and the next
  // one, in the second text, lies inside.
  p.texts[2] = "drei";
  p.w.frame();
  EXPECT_EQ(p.copy(), "ne\ntw") << "a change outside the selection";
  p.texts[1] = "zwei";
  p.w.frame();
  EXPECT_EQ(p.sel().scope, 0u);
  EXPECT_EQ(p.shown(0), (std::pair<int64_t, int64_t>{-1, -1}));

  // A text that goes away takes the selection with it.
  p.drag(p.at(1, 1), p.at(2, 1));
  p.texts.pop_back();
  p.w.frame();
  EXPECT_EQ(p.sel().scope, 0u);
}

TEST(TextSelection, ARightClickInsideTheSelectionKeepsItAndElsewhereCollapsesIt) {
  selectionParagraphs p({"Hello", "World"});
  p.drag(p.at(0, 1), p.at(1, 3));
  Point inside = p.at(0, 3);
  // Offset 3 lies within the first text's share, 1 to 5, so the selection stays. Offset 4 of the
  // second text lies past its share, 0 to 3, so the selection collapses to a caret there and focus
  // follows.
  EXPECT_TRUE(p.w.rt->textSelectionMenu(p.text(0), inside.X, inside.Y));
  EXPECT_EQ(p.copy(), "ello\nWor");
  Point outside = p.at(1, 4);
  EXPECT_TRUE(p.w.rt->textSelectionMenu(p.text(1), outside.X, outside.Y));
  EXPECT_EQ(p.sel().anchor, (textPoint{p.ids[1], 4}));
  EXPECT_EQ(p.sel().caret, (textPoint{p.ids[1], 4}));
  EXPECT_EQ(p.w.rt->focused, p.ids[1]);
}

TEST(TextSelection, ItShowsOnlyWhileTheWindowAndTheScopeHaveFocus) {
  selectionParagraphs p({"Hello", "World"});
  uint64_t field = 0;
  p.after = [&](Context& c) { field = Column(c).Size(40, 20).Focusable().ID(); };
  p.w.frame();
  p.drag(p.at(0, 0), p.at(0, 4));
  EXPECT_EQ(p.shown(0), (std::pair<int64_t, int64_t>{0, 4}));
  p.w.send({.Kind = platform::EventFocusOut});
  EXPECT_EQ(p.shown(0), (std::pair<int64_t, int64_t>{-1, -1}));
  p.w.send({.Kind = platform::EventFocusIn});
  state* f = p.w.rt->stateOf(field);
  p.w.click(f->x + 5, f->y + 5);
  p.w.frame();
  EXPECT_EQ(p.shown(0), (std::pair<int64_t, int64_t>{-1, -1})) << "focus elsewhere hides it";
  // Being shown and being kept are separate: focus on the field hides the share, while the
  // window's selection still names the scope.
  EXPECT_EQ(p.sel().scope, p.text(0)->textScope) << "but keeps it";
}

TEST(TextSelection, DraggingNearAScrollingEdgeScrollsByTheDepthInTheBand) {
  appWindow w;
  w.host->h = 300;
  std::vector<uint64_t> ids;
  uint64_t box = 0;
  w.app = [&](Context& c) {
    ids.clear();
    box = Scroll(c).Absolute().Left(0).Top(0).Size(150, 100).Children([&] {
      // Shrink(0) keeps the column at its full height; squeezed into the 100-unit box, it would
      // leave nothing to scroll.
      Column(c).Selectable().Shrink(0).Children([&] {
        for (int i = 0; i < 30; ++i) ids.push_back(Text(c, "line").FontSize(12).ID());
      });
    }).ID();
  };
  w.frame();
  auto scrolled = [&] { return w.rt->stateOf(box)->scrollY; };
  state* first = w.rt->stateOf(ids[0]);
  w.press(first->x + 5, first->y + 5);
  w.move(20, 110);  // 10 below the bottom edge
  w.frame();
  // The pointer rests, and each frame scrolls one step. Past the edge the step is 16; 8 units into
  // the band it is 4, taking 32 to 36. At y 50 the pointer is 50 above the edge and outside the
  // band.
  EXPECT_EQ(scrolled(), 16);
  w.frame();
  EXPECT_EQ(scrolled(), 32);
  w.move(20, 76);  // 24 above it: 8 into the band
  w.frame();
  EXPECT_EQ(scrolled(), 36);
  w.move(20, 50);
  w.frame();
  EXPECT_EQ(scrolled(), 36) << "no scrolling outside the band";
  w.release(20, 50);
  EXPECT_FALSE(w.rt->selection.dragging);
}

// A text marked selectable with no selectable box round it selects through
// its own editor alone.
TEST(TextSelection, ALoneSelectableTextHasItsOwnReadOnlyEditor) {
  appWindow w;
  uint64_t t = 0;
  w.app = [&](Context& c) { t = Text(c, "alone").Absolute().Left(10).Top(10).Selectable().ID(); };
  w.frame();
  state* st = w.rt->stateOf(t);
  ASSERT_NE(st->editor, nullptr);
  EXPECT_EQ(st->textScope, 0u);
  EXPECT_TRUE(st->editor->readOnly);
  EXPECT_TRUE(st->editor->multiline);
  EXPECT_EQ(st->editor->String(), "alone");
  // With textScope 0 the window's selection declines presses, keys and commands by returning
  // false, which leaves them to the text's own editor.
  EXPECT_FALSE(w.rt->pressTextSelection(st, st->x + 2, st->y + 2, 0, 1));
  EXPECT_FALSE(w.rt->textSelectionKey(st, commandModifier, letterKey('a')));
  EXPECT_FALSE(w.rt->textSelectionCommand(st, "copy"));

  w.click(st->x + 2, st->y + 2);
  // Set on the editor itself, not on the window's selection; the click before gave the text the
  // focus it needs to show a range.
  st->editor->sel.anchor = 1;
  st->editor->sel.caret = 3;
  text::Range r;
  node probe;
  probe.st = st;
  ASSERT_TRUE(textEditing().selection(*w.rt, &probe, r)) << "shown while focused";
  EXPECT_EQ(r.Start, 1);
  EXPECT_EQ(r.End, 3);
}

// Three selectable texts at scale 2, the middle one wrapping, with a
// selection dragged from inside the first to inside the third.
struct selectionScreen {
  appWindow w;
  std::vector<uint64_t> ids;
  std::string copied;

  // The build function refers to the caller's vector, so that vector must outlive this object. The
  // first frame provides the layout for at(), and the second paints the selection that image()
  // returns.
  selectionScreen(const std::vector<std::string>& texts, int64_t from, int64_t to) {
    w.host->w = 240;
    w.host->h = 112;
    w.host->scale = 2;
    w.app = [&](Context& c) {
      ids.clear();
      Column(c).Size(240, 112).Padding(12).Gap(6).Background(Color{255, 255, 255, 255}).Selectable().Children([&] {
        for (const std::string& s : texts) {
          ids.push_back(Text(c, s).FontSize(13).TextColor(Color{15, 23, 42, 255}).ID());
        }
      });
    };
    w.frame();
    Point a = at(0, from), b = at(ids.size() - 1, to);
    w.press(a.X, a.Y);
    w.move(b.X, b.Y);
    w.release(b.X, b.Y);
    w.frame();
    w.host->writeClipboard("");
    w.send({.Kind = platform::EventEditCommand, .Text = "copy"});
    copied = w.host->clipboard();
  }
  Point at(size_t i, int64_t k) {
    state* st = w.rt->stateOf(ids[i]);
    editor& e = *st->editor;
    auto [x, y, h] = e.layout->Caret(k);
    return {st->x + e.originX + x, st->y + e.originY + y + h / 2};
  }
  testsupport::RGBAImage image() { return testsupport::FromBGRA(w.host->image); }
};

TEST(SelectionScreens, ASelectionAcrossThreeTexts) {
  struct screen {
    std::vector<std::string> texts;
    int64_t from, to;
    std::string copied;
    std::string golden;
  };
  // Offsets count code points, not bytes. "Paper " is 6 long, so the copy starts at "jammed", and
  // 12 ends after "The job then". In the Chinese row, 2 skips two characters, though each takes
  // three bytes in UTF-8.
  const screen screens[] = {
      {{"Paper jammed in tray 1.", "Open the front cover, take out the sheet and close the cover again.",
        "The job then resumes."},
       6,
       12,
       "jammed in tray 1.\nOpen the front cover, take out the sheet and close the cover again.\nThe job then",
       "selection_english"},
      {{"纸盒一卡纸。", "请打开前盖，取出卡住的纸张，然后重新关好前盖。", "任务随后会自动继续。"},
       2,
       4,
       "一卡纸。\n请打开前盖，取出卡住的纸张，然后重新关好前盖。\n任务随后",
       "selection_chinese"},
  };
  for (const screen& s : screens) {
    selectionScreen shot(s.texts, s.from, s.to);
    EXPECT_EQ(shot.copied, s.copied) << s.golden;
    EXPECT_TRUE(testsupport::MatchesGolden(shot.image(), s.golden + ".png", {.MaxDiff = 2, .Pixels = 0}));
    EXPECT_TRUE(DrawsAlikeOnTheGPU(shot.w.rt->scene, s.golden));
  }
}

}  // namespace
}  // namespace ui

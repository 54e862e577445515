/*
 * Checks the input-method client at three depths. The first tests call it directly on an editor
 * placed by hand in an element's state, the next go through the engine's adapter with focus and
 * events, and the last types into a window with a composing input method. The tests compare
 * answers in UTF-16 units with the editor's text, composition and undo history. A bound variable
 * or document is checked apart from the editor, because edits reach it at another moment.
 */
#include "qelo/ui/text_input_client.h"

#include <gtest/gtest.h>

#include <functional>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/unicode.h"
#include "qelo/internal/text/system.h"
#include "qelo/ui/editor.h"
#include "qelo/ui/input_fixture_test.h"
#include "qelo/ui/text_buffer.h"
#include "qelo/ui/testkit/window.h"
#include "qelo/ui/value_input.h"
#include "qelo/ui/window_host.h"
#include "standin/control/input.h"
#include "testsupport/ui_window.h"

namespace ui {
namespace {

using platform::TextRange;
using platform::TextSelection;

// An editor in an element's state with its own client, on a headless window.
struct clientKit {
  testkit::Window w;
  state* st = nullptr;
  std::shared_ptr<editor> ed;
  std::shared_ptr<widgetTextInput> client;

  explicit clientKit(std::string_view text, int64_t caret = 0) {
    // The client below gets the same id as this state. prepare() and BoundsForRange look the state
    // up by it and go on only if it holds this very editor.
    st = w.rt->lookState(7).first;
    st->editor = ed = std::make_shared<editor>();
    ed->clk = &w.clk;
    ed->setText(text);
    select(caret, caret);
    client = std::make_shared<widgetTextInput>(ed.get(), w.rt.get(), 7);
    // The editor has to know its client too: its destructor uses this link to clear the client's
    // pointer.
    ed->client = client;
  }
  // Code points of the buffer, unlike the UTF-16 ranges that the client takes.
  void select(int64_t anchor, int64_t caret) {
    ed->sel.anchor = anchor;
    ed->sel.caret = caret;
  }
  // A composition as the input method left it, its selection in UTF-16 units.
  void compose(std::string text, TextRange selected) {
    // Sets the fields directly instead of going through SetMarkedText, so no selection is deleted,
    // no undo step is prepared and composeCaret keeps its value.
    ed->compose = std::move(text);
    ed->composeSelected = selected;
    ed->compositionActive = true;
  }
  // Lays out what the input shows (the composition at the caret) in a box
  // of w x h points.
  void layOut(float width, float height) {
    text::Params p;
    std::string shown = ed->String();
    // The caret goes from code points to units to bytes, as insert() counts bytes.
    shown.insert(base::UTF16ToByteOffset(shown, ed->buf.utf16At(ed->sel.caret)), ed->compose);
    p.Text = shown;
    p.Style.Family = "DejaVu Sans";
    p.Style.Size = 12;
    ed->layout = text::Shared().Layout(p);
    // The element's size is what BoundsForRange tests visibility against.
    st->w = width;
    st->h = height;
  }
};

const std::string emoji = "\U0001F600";  // two UTF-16 units

// Each row asks for one range of the virtual text and checks both the text and the range really
// served. In the row across the composition's end, "abcd" with "xy" at 2 reads "abxycd", so units
// 3 to 5 are "yc".
TEST(WidgetTextInput, TextForRangeServesTheVirtualTextInUTF16Units) {
  struct row {
    const char* name;
    std::string text;
    int64_t caret;
    std::string compose;
    bool password;
    TextRange ask;
    std::string want;
    TextRange actual;
  };
  std::vector<row> rows = {
      {"an offset inside a surrogate pair rounds down", "a" + emoji + "b", 0, "", false, {1, 2}, "", {1, 1}},
      {"a whole character outside the BMP", "a" + emoji + "b", 0, "", false, {1, 3}, emoji, {1, 3}},
      {"a reversed range", "a" + emoji + "b", 0, "", false, {3, 1}, emoji, {1, 3}},
      {"clamped to the text, negatives count as 0", "a" + emoji + "b", 0, "", false, {-4, 99}, "a" + emoji + "b", {0, 4}},
      {"the composition shows at the caret", "abcd", 2, "xy", false, {0, 100}, "abxycd", {0, 6}},
      {"a range across the composition's end", "abcd", 2, "xy", false, {3, 5}, "yc", {3, 5}},
      {"a range across its start", "abcd", 2, "xy", false, {1, 3}, "bx", {1, 3}},
      {"after a composition outside the BMP", "abcd", 2, emoji, false, {4, 5}, "c", {4, 5}},
      {"each invalid byte is one U+FFFD", "a\xff\xfe" "b", 0, "", false, {0, 4}, "a\uFFFD\uFFFD" "b", {0, 4}},
      {"a password hands out its composition alone", "secret", 6, "ab", true, {0, 10}, "ab", {0, 2}},
      {"a password without a composition hands out nothing", "secret", 6, "", true, {0, 10}, "", {0, 0}},
  };
  for (const row& r : rows) {
    clientKit k(r.text, r.caret);
    k.ed->password = r.password;
    // Rows without a composition leave the editor with none at all, not with an open and empty
    // one.
    if (!r.compose.empty()) k.compose(r.compose, {});
    auto [text, actual] = k.client->TextForRange(r.ask);
    EXPECT_EQ(text, r.want) << r.name;
    EXPECT_EQ(actual, r.actual) << r.name;
  }
}

// Selection and marked range are checked together because both start from the caret's unit offset.
// With the caret at 2 and "xy" composed, the inner selection {2, 2} is reported as {4, 4} and the
// marked range as {2, 4}.
TEST(WidgetTextInput, SelectionAndMarkedRangeCountTheComposition) {
  struct row {
    const char* name;
    std::string text;
    int64_t anchor, caret;
    std::string compose;
    TextRange composeSelected;
    bool password;
    TextSelection sel;
    std::optional<TextRange> marked;
  };
  std::vector<row> rows = {
      {"a caret before its anchor is reversed", "abcdef", 5, 2, "", {}, false, {{2, 5}, true}, std::nullopt},
      {"a caret after its anchor is not", "abcdef", 2, 5, "", {}, false, {{2, 5}, false}, std::nullopt},
      {"UTF-16 units of the buffer", emoji + "ab", 1, 1, "", {}, false, {{2, 2}, false}, std::nullopt},
      {"inside the composition", "abcd", 2, 2, "xy", {2, 2}, false, {{4, 4}, false}, TextRange{2, 4}},
      {"a password's composition starts at 0", "secret", 6, 6, "ab", {1, 2}, true, {{1, 2}, false}, TextRange{0, 2}},
      {"a password without one shows nothing", "secret", 0, 6, "", {}, true, {{0, 0}, false}, std::nullopt},
  };
  for (const row& r : rows) {
    clientKit k(r.text);
    k.select(r.anchor, r.caret);
    k.ed->password = r.password;
    if (!r.compose.empty()) k.compose(r.compose, r.composeSelected);
    TextSelection got = k.client->Selection();
    EXPECT_EQ(got.Range, r.sel.Range) << r.name;
    EXPECT_EQ(got.Reversed, r.sel.Reversed) << r.name;
    EXPECT_EQ(k.client->MarkedRange(), r.marked) << r.name;
  }
}

TEST(WidgetTextInput, AMarkedTextReplacesTheSelectionAndOneUndoTakesTheCompositionBack) {
  clientKit k("abc");
  k.select(0, 3);
  // The first call finds "abc" selected and deletes it, which records the undo step; the later
  // calls of this composition add none.
  k.client->SetMarkedText(nullptr, "\u4F60", {1, 1});
  EXPECT_EQ(k.ed->String(), "");
  EXPECT_EQ(k.client->MarkedRange(), (TextRange{0, 1}));

  // No range is given and the composition is open, so only the marked text changes.
  k.client->SetMarkedText(nullptr, "\u4F60\u597D", {2, 2});
  EXPECT_EQ(k.ed->compose, "\u4F60\u597D") << "the marked text is replaced in place";
  EXPECT_EQ(std::get<0>(k.client->TextForRange({0, 9})), "\u4F60\u597D");
  EXPECT_EQ(k.ed->String(), "") << "the buffer never holds marked text";

  k.client->ReplaceText(nullptr, "\u4F60\u597D");
  EXPECT_EQ(k.ed->String(), "\u4F60\u597D");
  EXPECT_FALSE(k.client->MarkedRange());
  EXPECT_FALSE(k.ed->compositionActive);
  EXPECT_EQ(k.client->Selection().Range, (TextRange{2, 2}));

  // The step was recorded before the selection was deleted, so undoing it also brings the selected
  // text back.
  k.ed->takeBack(false);
  EXPECT_EQ(k.ed->String(), "abc") << "the whole composition is one undo step";
}

TEST(WidgetTextInput, MarkedTextSelectionIsSnappedToWholeCharacters) {
  clientKit k("ab", 1);
  // The marked text is 1 + 2 + 1 = 4 units long but only 3 code points, which is why
  // composeSelected ends at 4 and composeCaret is 3. Reported from the caret at 1, {1, 4} becomes
  // {2, 5}.
  k.client->SetMarkedText(nullptr, "x" + emoji + "y", {2, 9});
  EXPECT_EQ(k.ed->composeSelected, (TextRange{1, 4})) << "2 splits the pair: round down; 9 stops at the end";
  EXPECT_EQ(k.ed->composeCaret, 3);
  EXPECT_EQ(k.client->Selection().Range, (TextRange{2, 5}));
}

TEST(WidgetTextInput, ReplaceTextWithARangeReplacesVirtualUnits) {
  clientKit k("a" + emoji + "b", 4);
  // In units this is exactly the character outside the BMP; taken as code points it would reach
  // over the "b" as well.
  TextRange r{1, 3};
  k.client->ReplaceText(&r, "x");
  EXPECT_EQ(k.ed->String(), "axb");
  k.ed->takeBack(false);
  EXPECT_EQ(k.ed->String(), "a" + emoji + "b");

  // A range given during a composition counts the composition in: it is
  // committed first, and the replacement joins its undo step.
  clientKit c("abcd", 2);
  c.client->SetMarkedText(nullptr, "xy", {2, 2});
  TextRange across{1, 4};  // "bxy"
  c.client->ReplaceText(&across, "Z");
  // Committing gives "abxycd", and code points 1 to 4 of it are then replaced.
  EXPECT_EQ(c.ed->String(), "aZcd");
  // The one undo takes back the replacement and the committed "xy" together.
  c.ed->takeBack(false);
  EXPECT_EQ(c.ed->String(), "abcd");
}

// Tries all three kinds of edit: a range, plain text and marked text. The empty undo list shows
// that they are refused before a step is recorded, not made and then reverted.
TEST(WidgetTextInput, AReadOnlyInputIgnoresEdits) {
  clientKit k("abc", 1);
  k.ed->readOnly = true;
  TextRange r{0, 3};
  k.client->ReplaceText(&r, "x");
  k.client->ReplaceText(nullptr, "x");
  k.client->SetMarkedText(nullptr, "y", {1, 1});
  EXPECT_EQ(k.ed->String(), "abc");
  EXPECT_EQ(k.ed->compose, "");
  EXPECT_TRUE(k.ed->undo.empty());
}

TEST(WidgetTextInput, UnmarkKeepsTheCompositionsUndoStepOpen) {
  clientKit k("ab", 2);
  k.client->SetMarkedText(nullptr, "ni", {2, 2});
  // Puts "ni" into the buffer but leaves the composition open, so the "!" below is added to its
  // step.
  k.client->UnmarkText();
  EXPECT_EQ(k.ed->String(), "abni");
  EXPECT_FALSE(k.client->MarkedRange());
  k.client->ReplaceText(nullptr, "!");
  EXPECT_EQ(k.ed->String(), "abni!");
  k.ed->takeBack(false);
  EXPECT_EQ(k.ed->String(), "ab") << "the committed text and what followed are one step";
}

// A composition that ends without putting text in (the input method clears
// its marked text, then unmarks or commits nothing) leaves the history as it
// was: the next undo takes back a visible edit and what was undone can still
// be redone. (It used to leave an empty step and drop the steps to redo.)
TEST(WidgetTextInput, ACancelledCompositionLeavesTheHistoryAlone) {
  struct row {
    const char* name;
    std::function<void(widgetTextInput&)> end;
  };
  // Both ways to end a composition whose marked text is already empty; they take different paths
  // through the client.
  const row rows[] = {
      {"unmarked", [](widgetTextInput& c) { c.UnmarkText(); }},
      {"nothing committed", [](widgetTextInput& c) { c.ReplaceText(nullptr, ""); }},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    clientKit k("");
    // Two separate insertions and one undo leave one step to undo and one to redo, the state that
    // the cancelled composition must not disturb.
    k.client->ReplaceText(nullptr, "ab");
    k.client->ReplaceText(nullptr, "cd");
    k.ed->takeBack(false);
    ASSERT_EQ(k.ed->String(), "ab");
    // Nothing is selected, so the step is only put off. The next call empties the marked text
    // before anything was committed, and the step is never recorded.
    k.client->SetMarkedText(nullptr, "x", {1, 1});
    k.client->SetMarkedText(nullptr, "", {0, 0});
    r.end(*k.client);
    EXPECT_EQ(k.ed->String(), "ab");
    EXPECT_EQ(k.ed->undo.size(), 1u) << "no step of its own";
    ASSERT_EQ(k.ed->redo.size(), 1u) << "the undone step can still be redone";
    // Redo works only if the cancelled composition recorded nothing, since a new step drops those
    // waiting to be redone.
    k.ed->takeBack(true);
    EXPECT_EQ(k.ed->String(), "abcd");
    k.ed->takeBack(false);
    k.ed->takeBack(false);
    EXPECT_EQ(k.ed->String(), "") << "each undo takes back a visible edit";
  }
}

TEST(WidgetTextInput, QueuedKeysReachTheTextBeforeAQuery) {
  clientKit k("ab", 2);
  // A key typed but not processed yet, as between two frames. The query itself has to run the
  // queue first.
  k.ed->queue.push_back({.kind = editText, .text = "c"});
  EXPECT_EQ(std::get<0>(k.client->TextForRange({0, 9})), "abc");
  EXPECT_TRUE(k.ed->queue.empty());
  // The caret has moved along with the queued key, from 2 to 3.
  EXPECT_EQ(k.client->Selection().Range, (TextRange{3, 3}));
}

TEST(WidgetTextInput, EditsAreHandedToTheBoundVariableAndDocument) {
  clientKit k("ab", 2);
  std::string value = "ab";
  k.ed->value = &value;
  k.client->ReplaceText(nullptr, "c");
  // publish() only notes the edit; no input step runs in this test, so the variable keeps its old
  // text.
  EXPECT_EQ(value, "ab") << "the variable is written in the next input step";
  EXPECT_TRUE(k.ed->nativeDirty);
  EXPECT_EQ(k.ed->nativeValue, "ab");
  k.client->ReplaceText(nullptr, "d");
  EXPECT_EQ(k.ed->nativeValue, "ab") << "the value before the first unsaved edit is kept";

  TextBuffer doc;
  doc.Set("doc");
  clientKit d("");
  d.ed->document = &doc;
  // Loads the document's text by hand, as no frame does it here. The caret can be put at 3 only
  // after that.
  d.ed->loadBuffer(doc.Snapshot());
  d.select(3, 3);
  d.client->ReplaceText(nullptr, "!");
  // Unlike the variable, the document has the edit as soon as ReplaceText returns.
  EXPECT_EQ(doc.String(), "doc!");
  EXPECT_TRUE(d.ed->bufferDirty);

  // Another writer got in between the editor's edit and its publication:
  // the document's text wins and the editor shows it.
  d.ed->replace(0, 0, ">");
  doc.Replace(0, 0, "<");
  d.client->publish();
  EXPECT_EQ(doc.String(), "<doc!");
  EXPECT_EQ(d.ed->String(), "<doc!");
}

// The editor's own commits (a key or command during a composition) tell the
// client, so that the document hears of the committed text.
TEST(WidgetTextInput, AnEditorCommitReachesTheDocument) {
  TextBuffer doc;
  doc.Set("ab");
  clientKit k("");
  k.ed->document = &doc;
  k.ed->loadBuffer(doc.Snapshot());
  k.select(2, 2);
  k.client->SetMarkedText(nullptr, "ni", {2, 2});
  // Marked text alone leaves the document as it was.
  EXPECT_EQ(doc.String(), "ab");
  // Called on the editor, not on the client, as a key or command would do it.
  k.ed->commitCompose();
  EXPECT_EQ(doc.String(), "abni");
}

TEST(WidgetTextInput, BoundsCoverTheFirstCharacterOfARange) {
  clientKit k("abc");
  k.layOut(100, 20);
  // The range reaches past the text, yet the answer covers "a" alone, {0, 1}.
  auto [rect, actual, visible] = k.client->BoundsForRange({0, 10});
  // Read after the query, because the query may shape the text again and the expected box must
  // come from the layout that was used.
  std::vector<text::Rect> a = k.ed->layout->SelectionVisual(0, 1, false);
  ASSERT_FALSE(a.empty());
  EXPECT_EQ(rect.X, a[0].X);
  EXPECT_EQ(rect.W, a[0].W);
  EXPECT_EQ(actual, (TextRange{0, 1}));
  EXPECT_TRUE(visible);

  auto [caret, at, shown] = k.client->BoundsForRange({2, 2});
  EXPECT_EQ(caret.W, 1) << "an empty range is a caret";
  EXPECT_EQ(at, (TextRange{2, 2}));
  EXPECT_TRUE(shown);

  // Moves the box 500 points to the left, so its right edge falls before the element's left edge
  // at 0.
  k.ed->scrollX = 500;
  EXPECT_FALSE(std::get<2>(k.client->BoundsForRange({0, 1}))) << "scrolled out of the input";

  clientKit none("abc");
  EXPECT_FALSE(std::get<2>(none.client->BoundsForRange({0, 1}))) << "nothing laid out yet";
}

// The input shows "a", a composed character of two units and "b". A point past the end therefore
// gives 1 + 2 + 1 = 4, although the buffer alone has only 2 units.
TEST(WidgetTextInput, APointFindsAVirtualOffsetExceptInAPassword) {
  clientKit k("ab", 1);
  k.compose(emoji, {2, 2});
  k.layOut(100, 20);
  EXPECT_EQ(k.client->IndexForPoint(1000, 5), std::optional<int>(4)) << "past the end: after b, the emoji counted in";
  EXPECT_EQ(k.client->IndexForPoint(-5, 5), std::optional<int>(0));
  // The layout is still there, so the empty answer comes from the password rule alone.
  k.ed->password = true;
  EXPECT_FALSE(k.client->IndexForPoint(1000, 5));
}

// ---- through the window: the engine's adapter in front of the client

using namespace inputtest;

platform::SurfaceEvent markedEvent(const std::string& text, int caret) {
  return {.Kind = platform::EventTextMarked, .Text = text, .Caret = caret};
}

// A text input bound to a string, as the input builder makes it: an
// editable element with an editor in its state and the editor's client.
struct boundInput {
  std::string value;
  state* st = nullptr;
  bool disabled = false;
  void build(Context& c, float x, float y) {
    Element e = Box(c, x, y, 120, 20).Focusable();
    if (disabled) e.Disabled(true);
    node* n = e.resolve();
    n->flags |= flagEditable;
    // The editor lives in the element's state and is made in the first build only; setting its
    // text in each build would undo what was typed.
    if (!n->st->editor) {
      n->st->editor = std::make_shared<editor>();
      n->st->editor->setText(value);
    }
    n->st->editor->value = &value;
    registerValueInput(n, [](node* m) { stringInput(m); });
    // Has to follow the editor's creation, since it installs nothing on an element without an
    // editor.
    nodeEditorClient(n);
    st = n->st;
  }
  editor& ed() { return *st->editor; }
};

TEST(TextInputAdapter, FocusMovedMidCompositionCommitsAndTheOldAdapterAnswersEmpty) {
  appWindow w;
  boundInput in;
  w.app = [&](Context& c) {
    in.build(c, 10, 10);
    // A second element that can take the focus away from the input.
    Box(c, 10, 50, 80, 20).Focusable();
  };
  w.frame();
  w.click(20, 20);
  w.frame();
  w.send(markedEvent("ni", 2));
  EXPECT_EQ(in.ed().compose, "ni");
  // Kept past the change of focus below, as a platform may hold on to an adapter it was given.
  std::shared_ptr<platform::TextInputClient> a = w.host->textInputs.back().Client;
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->MarkedRange(), (TextRange{0, 2}));

  // Focus moves while "ni" is still marked. The old adapter is released and has its client commit
  // the text; otherwise it would stay marked in an input without focus.
  w.click(20, 60);
  EXPECT_EQ(in.ed().String(), "ni") << "releasing the adapter committed the composition";
  EXPECT_EQ(in.ed().compose, "");
  // The editor already holds "ni"; the variable gets it in this frame.
  w.frame();
  EXPECT_EQ(in.value, "ni");

  TextRange r{0, 9};
  EXPECT_EQ(a->TextForRange(r), (std::tuple<std::string, TextRange>{"", {0, 0}}));
  EXPECT_FALSE(a->MarkedRange());
  // The element still exists with its client, but it is no longer the focused one, so the adapter
  // finds no target.
  a->ReplaceText(nullptr, "lost");
  EXPECT_EQ(in.ed().String(), "ni") << "edits on a stale adapter are dropped";
}

TEST(TextInputAdapter, OrdersRangesAndRefusesADisabledElement) {
  appWindow w;
  boundInput in;
  in.value = "abcdef";
  w.app = [&](Context& c) { in.build(c, 10, 10); };
  w.frame();
  w.click(20, 20);
  w.frame();
  in.ed().sel.anchor = 5;
  in.ed().sel.caret = 2;
  std::shared_ptr<platform::TextInputClient> a = w.host->textInputs.back().Client;
  ASSERT_NE(a, nullptr);
  TextSelection s = a->Selection();
  EXPECT_EQ(s.Range, (TextRange{2, 5}));
  EXPECT_TRUE(s.Reversed);
  // A reversed range with a negative end: it is put in order and the negative counts as 0, so it
  // asks for {0, 4}.
  EXPECT_EQ(std::get<0>(a->TextForRange({4, -1})), "abcd");

  in.disabled = true;
  // The disabled flag reaches the element's state only through a build, so a frame has to run
  // before the adapter can refuse.
  w.frame();
  EXPECT_EQ(std::get<0>(a->TextForRange({0, 9})), "") << "a disabled element has no client";
  a->ReplaceText(nullptr, "x");
  EXPECT_EQ(in.value, "abcdef");
}

// The stand-in's composing input method marks the keys typed so far and
// commits them on Return.
TEST(TextInputWindow, AComposingInputMethodTypesIntoABoundTextInput) {
  boundInput in;
  testsupport::UIWindow w([&](Context& c) { in.build(c, 40, 30); },
                          {.Width = 200, .Height = 100});
  ASSERT_TRUE(w.NextFrame());
  // Gives the input the focus, which the adapter requires before it passes anything on.
  w.Click(50, 40);
  composingInputMethod im;
  w.Key(45, "n");
  w.Key(34, "i");
  // Runs the frame in which marked text would show up in the variable if it were handed on.
  w.NextFrame();
  EXPECT_EQ(in.ed().compose, "ni");
  EXPECT_EQ(in.value, "") << "marked text never reaches the variable";

  w.Key(36, "\r");
  w.NextFrame();
  EXPECT_EQ(in.value, "ni");
  EXPECT_EQ(in.ed().compose, "");

  // Queues the command as a key would and asks for a frame to process it. Both letters and the
  // commit belong to one composition, so a single undo empties the input.
  w.Run([&] {
    in.ed().queue.push_back({.kind = editCommand, .text = "undo"});
    w.Host()->requestFrame();
  });
  w.NextFrame();
  EXPECT_EQ(in.value, "") << "one undo takes the composition back";
}

}  // namespace
}  // namespace ui

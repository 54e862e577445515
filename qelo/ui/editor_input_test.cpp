/*
 * Drives the editor with single key presses and named commands and checks the text, the selection
 * and the engine flags that result. Key claiming is tested on a bare editor through wants, while
 * edits, submitting and the clipboard go through editorKit, which joins an editor to a state and
 * an engine with a test host. The two large tables hold one press per row and start each row from
 * a fresh editor, so rows do not affect one another. Submitting is checked both inside and outside
 * a frame, because the engine's inFrame flag decides which of two paths it takes.
 */
#include <gtest/gtest.h>

#include "qelo/ui/editor_fixture_test.h"
#include "qelo/ui/engine.h"

namespace ui {
namespace {

// Short names for the tables. cmd is the platform's command modifier, the one wants and key
// compare against for shortcuts.
constexpr Modifiers shift = ModShift, ctrl = ModControl, alt = ModOption, cmd = commandModifier;

TEST(EditorKeys, WhichKeysTheEditorTakes) {
  // One press per row: the two flags that change the answer, the press itself, and whether wants
  // should claim it. The editor is empty in each row, so plain Backspace is claimed here because
  // leaveEmptyBackspace is left at its default.
  struct row {
    const char* name;
    bool readOnly, multiline;
    Modifiers mods;
    Key key;
    bool want;
  } rows[] = {
      {"Enter", false, false, 0, platform::KeyEnter, true},
      {"Shift-Enter", false, true, shift, platform::KeyEnter, true},
      {"Command-Enter goes to shortcuts", false, false, cmd, platform::KeyEnter, false},
      {"Tab moves focus", false, true, 0, platform::KeyTab, false},
      {"Escape", false, false, 0, platform::KeyEscape, false},
      {"Backspace", false, false, 0, platform::KeyBackspace, true},
      {"Delete with anything", false, false, cmd | alt, platform::KeyDelete, true},
      {"Down in a single line scrolls", false, false, 0, platform::KeyDown, false},
      {"Shift-Down in a single line", false, false, shift, platform::KeyDown, false},
      {"Alt-Down in a single line", false, false, alt, platform::KeyDown, true},
      {"PageDown in a text area", false, true, 0, platform::KeyPageDown, true},
      {"F5", false, false, 0, platform::KeyF1 + 4, false},
      {"a side mouse button", false, false, 0, platform::KeyMouseBack, false},
      {"Command-Z", false, false, cmd, letterKey('z'), true},
      {"Command-Shift-Z", false, false, cmd | shift, letterKey('z'), true},
      {"Command-Q is the application's", false, false, cmd, letterKey('q'), false},
      {"a letter", false, false, 0, letterKey('q'), true},
      {"Alt and a letter", false, false, alt, letterKey('q'), true},
      {"Ctrl-F", false, false, ctrl, letterKey('f'), true},
      {"Ctrl-K", false, false, ctrl, letterKey('k'), true},
      {"Ctrl-Q", false, false, ctrl, letterKey('q'), false},
      {"Ctrl-Alt and a letter", false, false, ctrl | alt, letterKey('f'), false},
      {"read-only: Shift-Left", true, false, shift, platform::KeyLeft, true},
      {"read-only: Left", true, false, 0, platform::KeyLeft, false},
      {"read-only: Command-C", true, false, cmd, letterKey('c'), true},
      {"read-only: Command-Shift-C", true, false, cmd | shift, letterKey('c'), false},
      {"read-only: Command-Z", true, false, cmd, letterKey('z'), false},
      {"read-only: Backspace", true, false, 0, platform::KeyBackspace, false},
  };
  for (const row& r : rows) {
    editor ed;
    ed.readOnly = r.readOnly;
    ed.multiline = r.multiline;
    // The row's name is printed on failure, since the line number is the same for all rows.
    EXPECT_EQ(ed.wants(r.mods, r.key), r.want) << r.name;
  }
  editor ed;
  // Three conditions must meet before Backspace is given up: the flag, an empty buffer and no
  // modifier but Shift. The checks below start with all three met and then break the last and the
  // second in turn.
  ed.leaveEmptyBackspace = true;
  EXPECT_FALSE(ed.wants(0, platform::KeyBackspace)) << "an empty editor may leave Backspace to the application";
  EXPECT_TRUE(ed.wants(alt, platform::KeyBackspace));
  // One code point makes buf.n 1, so there is something to delete and the editor claims the key
  // again.
  ed.buf.set("x");
  EXPECT_TRUE(ed.wants(0, platform::KeyBackspace));
}

TEST(EditorKeys, EditingAndEmacsKeysWithoutLayout) {
  // Each row gives the text and selection before the press and after it. Offsets count code
  // points: the emoji row has "a" plus two code points, so its caret starts at 3 although the
  // string has nine bytes. Equal anchor and caret mean no selection.
  struct row {
    const char* name;
    bool multiline;
    std::string text;
    int64_t anchor, caret;
    Modifiers mods;
    Key key;
    std::string want;
    int64_t wantAnchor, wantCaret;
  } rows[] = {
      {"Ctrl-F moves right", false, "abc", 1, 1, ctrl, letterKey('f'), "abc", 2, 2},
      {"Ctrl-B moves left", false, "abc", 1, 1, ctrl, letterKey('b'), "abc", 0, 0},
      {"Ctrl-Shift-F extends", false, "abc", 1, 1, ctrl | shift, letterKey('f'), "abc", 1, 2},
      {"Ctrl-H deletes back", false, "abc", 2, 2, ctrl, letterKey('h'), "ac", 1, 1},
      {"Ctrl-D deletes forward", false, "abc", 1, 1, ctrl, letterKey('d'), "ac", 1, 1},
      {"Ctrl-K keeps the line feed", true, "ab\ncd", 1, 1, ctrl, letterKey('k'), "a\ncd", 1, 1},
      {"Ctrl-K at a line end joins", true, "ab\ncd", 2, 2, ctrl, letterKey('k'), "abcd", 2, 2},
      {"Ctrl-K at the end", true, "ab\ncd", 5, 5, ctrl, letterKey('k'), "ab\ncd", 5, 5},
      {"Ctrl-K drops a selection", true, "abcd", 3, 1, ctrl, letterKey('k'), "a", 1, 1},
      {"Ctrl-A goes to the paragraph start", true, "ab\ncd", 4, 4, ctrl, letterKey('a'), "ab\ncd", 3, 3},
      {"Ctrl-E goes to the paragraph end", true, "ab\ncd", 0, 0, ctrl, letterKey('e'), "ab\ncd", 2, 2},
      {"Enter in a text area", true, "ab", 1, 1, 0, platform::KeyEnter, "a\nb", 2, 2},
      {"Shift-Enter in a text area", true, "ab", 1, 1, shift, platform::KeyEnter, "a\nb", 2, 2},
      {"Enter in a single line inserts nothing", false, "ab", 1, 1, 0, platform::KeyEnter, "ab", 1, 1},
      {"Backspace at 0", false, "ab", 0, 0, 0, platform::KeyBackspace, "ab", 0, 0},
      {"Backspace over an emoji cluster", false, "a\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", 3, 3, 0, platform::KeyBackspace, "a",
       1, 1},
      {"Backspace over a combining accent", false, "xe\xCC\x81", 3, 3, 0, platform::KeyBackspace, "x", 1, 1},
      {"Backspace deletes a selection", false, "abcd", 3, 1, 0, platform::KeyBackspace, "ad", 1, 1},
      {"Alt-Backspace deletes a word", false, "one two", 7, 7, alt, platform::KeyBackspace, "one ", 4, 4},
      {"Alt-Delete deletes a word", false, "one two", 0, 0, alt, platform::KeyDelete, " two", 0, 0},
      {"Delete at the end", false, "ab", 2, 2, 0, platform::KeyDelete, "ab", 2, 2},
      {"Home in a single line", false, "ab", 1, 1, 0, platform::KeyHome, "ab", 0, 0},
      {"Shift-End in a single line", false, "ab", 1, 1, shift, platform::KeyEnd, "ab", 1, 2},
      {"Up in a single line", false, "ab", 1, 1, 0, platform::KeyUp, "ab", 0, 0},
      {"Down in a single line", false, "ab", 1, 1, 0, platform::KeyDown, "ab", 2, 2},
      {"Alt-Right goes past the word", false, "one two", 0, 0, alt, platform::KeyRight, "one two", 3, 3},
      {"Alt-Left goes to the word start", false, "one two", 7, 7, alt, platform::KeyLeft, "one two", 4, 4},
      {"Command-A", false, "abc", 1, 1, cmd, letterKey('a'), "abc", 0, 3},
  };
  for (const row& r : rows) {
    // No frame is run, so the left and right rows also show that these moves work before the text
    // has been shaped.
    editorKit k(r.multiline);
    k.ed.setText(r.text);
    // Comes after setText because the offsets refer to the row's text. An anchor greater than the
    // caret makes a backward selection, as in the rows that start at 3 and 1.
    k.select(r.anchor, r.caret);
    k.key(r.mods, r.key);
    EXPECT_EQ(k.ed.String(), r.want) << r.name;
    // Anchor and caret are checked separately: Ctrl-Shift-F must leave the anchor at 1 while the
    // caret moves to 2, which the text alone would not reveal.
    EXPECT_EQ(k.ed.sel.anchor, r.wantAnchor) << r.name;
    EXPECT_EQ(k.ed.sel.caret, r.wantCaret) << r.name;
  }
}

TEST(EditorKeys, EnterInASingleLineSubmits) {
  editorKit k;
  k.ed.setText("ab");
  // Inside a frame the submission takes effect at once. The second kit below clears the flag to
  // reach the deferred path.
  k.w.rt->inFrame = true;
  // Shift is ignored in choosing to submit but is kept in submitMods, so the application can tell
  // Shift-Enter from Enter.
  k.key(shift, platform::KeyEnter);
  EXPECT_TRUE(k.st->submitted);
  EXPECT_EQ(k.st->submitMods, shift);
  EXPECT_TRUE(k.w.rt->consumed) << "the frame is built again to deliver it";
  // An assertion, since the count after the second Enter is compared with this one.
  ASSERT_EQ(k.w.rt->notices.size(), 1u);
  k.key(0, platform::KeyEnter);
  EXPECT_EQ(k.w.rt->notices.size(), 1u) << "the state is queued once";

  // A separate kit, because the first one's state is already marked as submitted.
  editorKit outside;
  outside.w.rt->inFrame = false;
  outside.key(0, platform::KeyEnter);
  EXPECT_TRUE(outside.st->pendingSubmit) << "outside a frame the next input step submits";
  EXPECT_FALSE(outside.st->submitted);
}

TEST(EditorCommands, ClipboardPasswordsAndPasteFilters) {
  editorKit k;
  k.ed.setText("Hello World");
  // Offsets 2 to 8 of "Hello World" cover "llo Wo". Cutting them leaves "He" and "rld", five code
  // points, so the paste at 5 appends.
  k.select(2, 8);
  k.command("copy");
  EXPECT_EQ(k.w.host->clipboard(), "llo Wo");
  k.command("cut");
  EXPECT_EQ(k.ed.String(), "Herld");
  k.select(5, 5);
  k.command("paste");
  EXPECT_EQ(k.ed.String(), "Herldllo Wo");

  editorKit pw;
  pw.ed.setPassword(true);
  pw.ed.setText("secret");
  // A known clipboard value makes a wrongful copy visible, and it later serves as the text to
  // paste.
  pw.w.host->writeClipboard("before");
  // Selecting everything first matters: without a selection copy and cut would return early and
  // prove nothing about passwords. The selection survives the refused cut, so the paste replaces
  // the whole text.
  pw.command("selectAll");
  pw.command("copy");
  pw.command("cut");
  EXPECT_EQ(pw.w.host->clipboard(), "before") << "a password is never copied";
  EXPECT_EQ(pw.ed.String(), "secret") << "nor deleted by cut";
  pw.command("paste");
  EXPECT_EQ(pw.ed.String(), "before") << "pasting into it works";

  // Runs the filter with both answers. Either way it must see the clipboard text and the engine
  // must be marked consumed; the answer decides just whether the text is inserted.
  for (bool taken : {true, false}) {
    editorKit f;
    std::string seen;
    f.ed.onPaste = [&](const std::string& s) {
      seen = s;
      return taken;
    };
    f.w.host->writeClipboard("pasted");
    f.command("paste");
    EXPECT_EQ(seen, "pasted");
    EXPECT_EQ(f.ed.String(), taken ? "" : "pasted");
    EXPECT_TRUE(f.w.rt->consumed);
  }

  editorKit ro;
  ro.ed.setText("keep");
  ro.ed.readOnly = true;
  // selectAll is allowed in read-only text and gives the later commands a selection. The unchanged
  // text then shows that cut and delete were refused, and the clipboard shows that copy was not.
  ro.command("selectAll");
  ro.command("cut");
  ro.command("delete");
  ro.command("copy");
  EXPECT_EQ(ro.ed.String(), "keep");
  EXPECT_EQ(ro.w.host->clipboard(), "keep");
}

}  // namespace
}  // namespace ui

#include "qelo/ui/editor.h"

#include <gtest/gtest.h>

#include <random>

#include "base/strconv.h"
#include "qelo/ui/editor_fixture_test.h"

namespace ui {
namespace {

using base::Millisecond;
using base::Nanosecond;

// One user action of an undo scenario.
struct act {
  char kind;  // t type, w wait, b Backspace, p paste, s set by the application, a select all, l Left
  std::string text;
  base::Duration wait{};
};

TEST(EditorUndo, StepsFollowTypingGapsAndEditKinds) {
  struct row {
    const char* name;
    std::vector<act> acts;
    std::string text;
    size_t steps;
    std::string afterUndo;
  } rows[] = {
      {"a typing run is one step", {{'t', "a"}, {'w', "", 999 * Millisecond}, {'t', "b"}, {'w', "", 999 * Millisecond}, {'t', "c"}},
       "abc", 1, ""},
      {"just under a second joins", {{'t', "a"}, {'w', "", 999'999'999 * Nanosecond}, {'t', "b"}}, "ab", 1, ""},
      {"a second apart splits", {{'t', "a"}, {'w', "", 1000 * Millisecond}, {'t', "b"}}, "ab", 2, "a"},
      {"the gap counts from the last edit",
       {{'t', "a"}, {'w', "", 600 * Millisecond}, {'t', "b"}, {'w', "", 600 * Millisecond}, {'t', "c"}}, "abc", 1, ""},
      {"typing then Backspace", {{'t', "xy"}, {'b', ""}}, "x", 1, ""},
      {"a paste is its own step, and so is the next key",
       {{'t', "x"}, {'p', "yz"}, {'t', "w"}}, "xyzw", 3, "xyz"},
      {"moving the caret starts a new step", {{'t', "ab"}, {'l', ""}, {'t', "c"}}, "acb", 2, "ab"},
      {"typing over a selection", {{'s', "abc"}, {'t', "q"}, {'w', "", 2000 * Millisecond}, {'a', ""}, {'t', "x"}},
       "x", 2, "qabc"},
      {"the application's value folds into the last step", {{'t', "ab"}, {'s', "server"}}, "server", 1, ""},
  };
  for (const row& r : rows) {
    editorKit k;
    for (const act& a : r.acts) {
      switch (a.kind) {
        case 't': k.type(a.text); break;
        case 'w': k.wait(a.wait); break;
        case 'b': k.key(0, platform::KeyBackspace); break;
        case 'p':
          k.w.host->writeClipboard(a.text);
          k.command("paste");
          break;
        case 's': k.ed.setText(a.text); break;
        case 'a': k.command("selectAll"); break;
        case 'l': k.key(0, platform::KeyLeft); break;
      }
    }
    EXPECT_EQ(k.ed.String(), r.text) << r.name;
    EXPECT_EQ(k.ed.undo.size(), r.steps) << r.name;
    k.command("undo");
    EXPECT_EQ(k.ed.String(), r.afterUndo) << r.name;
  }
}

TEST(EditorUndo, UndoAndRedoRestoreTextAndSelection) {
  editorKit k;
  k.type("abc");
  ASSERT_EQ(k.ed.undo.size(), 1u);
  ASSERT_EQ(k.ed.undo[0].changes.size(), 1u) << "a typing run is one change";
  EXPECT_EQ(k.ed.undo[0].changes[0].inserted, "abc");
  k.command("undo");
  EXPECT_EQ(k.ed.String(), "");
  k.command("redo");
  EXPECT_EQ(k.ed.String(), "abc");
  EXPECT_EQ(k.ed.sel.caret, 3);

  k.command("undo");
  k.key(0, platform::KeyRight);
  EXPECT_EQ(k.ed.redo.size(), 1u) << "moving the caret keeps redo";
  k.type("z");
  EXPECT_TRUE(k.ed.redo.empty()) << "a new step empties redo";

  editorKit empty;
  empty.command("undo");
  empty.command("redo");
  EXPECT_EQ(empty.ed.String(), "");
}

TEST(EditorUndo, HistoryKeepsTheLatestTwoHundredSteps) {
  editorKit k;
  for (int i = 0; i < 201; i++) {
    k.type(std::string(1, static_cast<char>('a' + i % 26)));
    k.wait(2000 * Millisecond);
  }
  EXPECT_EQ(k.ed.undo.size(), 200u);
  for (int i = 0; i < 200; i++) k.command("undo");
  EXPECT_EQ(k.ed.String(), "a") << "the first step is gone; its text stays";
}

TEST(EditorEdits, LineBreaksInSingleAndMultiLineEditors) {
  struct row {
    bool multiline;
    std::string inserted, want;
  } rows[] = {
      {false, "a\r\nb", "a b"},
      {false, "a\rb", "a b"},
      {false, "a\nb", "a b"},
      {true, "a\r\nb", "a\nb"},
      {true, "a\rb", "a\rb"},
  };
  for (const row& r : rows) {
    editorKit k(r.multiline);
    k.run({.kind = editText, .text = r.inserted});
    EXPECT_EQ(k.ed.String(), r.want) << (r.multiline ? "multi-line " : "single-line ") << base::Quote(r.inserted);
  }
  editorKit k;
  k.ed.setText("one\ntwo");
  EXPECT_EQ(k.ed.String(), "one\ntwo") << "the application's value keeps its line feeds";
}

TEST(EditorEdits, CompositionAndEventRanges) {
  editorKit k;
  k.ed.setText("hello");
  k.select(0, 5);
  k.run({.kind = editCompose, .text = ""});
  EXPECT_EQ(k.ed.String(), "hello") << "an empty composition keeps the selection";
  EXPECT_EQ(k.ed.sel.anchor, 0);

  k.run({.kind = editCompose, .text = "ni", .caret = 9});
  EXPECT_EQ(k.ed.String(), "") << "a composition first deletes the selection";
  EXPECT_EQ(k.ed.compose, "ni");
  EXPECT_EQ(k.ed.composeCaret, 2) << "the caret is clamped to the composition";
  EXPECT_EQ(k.ed.undo.size(), 1u);

  k.run({.kind = editText, .text = "\xE4\xBD\xA0"});
  EXPECT_EQ(k.ed.String(), "\xE4\xBD\xA0") << "committed text replaces the overlay, which is not inserted";

  k.run({.kind = editCompose, .text = "x"});
  k.key(0, platform::KeyLeft);
  EXPECT_EQ(k.ed.String(), "\xE4\xBD\xA0x") << "a key commits the composition";
  EXPECT_TRUE(k.ed.compose.empty());

  k.run({.kind = editText, .text = "!", .replace = true, .from = 1, .to = 99});
  EXPECT_EQ(k.ed.String(), "\xE4\xBD\xA0!") << "a range past the end replaces up to the end";

  editorKit ro;
  ro.ed.readOnly = true;
  ro.run({.kind = editText, .text = "a"});
  ro.run({.kind = editCompose, .text = "b"});
  EXPECT_EQ(ro.ed.String(), "");
  EXPECT_TRUE(ro.ed.compose.empty());
}

// Fault mended: deleting the byte between two halves of a cut-off
// character joins the stray bytes into one character, and the caret was put
// past the end of the shorter text.
TEST(EditorEdits, AnEditThatJoinsStrayBytesKeepsTheCaretInTheText) {
  editorKit k;
  k.ed.setText("\xE4\xB8\xE4\xB8");  // four stray bytes, four code points
  k.select(2, 3);
  k.key(0, platform::KeyBackspace);
  EXPECT_EQ(k.ed.String(), "\xE4\xB8\xB8");
  ASSERT_EQ(k.ed.n(), 1);
  EXPECT_EQ(k.ed.sel.caret, 1);
  EXPECT_EQ(k.ed.sel.anchor, 1);
  k.type("x");
  EXPECT_EQ(k.ed.String(), "\xE4\xB8\xB8x");

  // Undo and redo give back exactly the texts before and after such edits.
  editorKit j;
  j.ed.setText("a \x80");
  j.select(2, 2);
  j.run({.kind = editText, .text = "\xE4\xB8\xE4\xB8"});  // the second half joins the stray byte
  ASSERT_EQ(j.ed.String(), "a \xE4\xB8\xE4\xB8\x80");
  j.command("undo");
  EXPECT_EQ(j.ed.String(), "a \x80");
  j.command("redo");
  EXPECT_EQ(j.ed.String(), "a \xE4\xB8\xE4\xB8\x80");
}

// Fault mended: an input method's replacement named a range past the end;
// the edit went to the end but the undo step kept the range as given, so
// undo removed nothing.
TEST(EditorUndo, AReplacementBeyondTheEndIsUndoneWhereItHappened) {
  editorKit k;
  k.ed.setText("ab");
  k.ed.record(false);
  k.ed.replace(5, 7, "!");
  ASSERT_EQ(k.ed.String(), "ab!");
  k.command("undo");
  EXPECT_EQ(k.ed.String(), "ab");
  k.command("redo");
  EXPECT_EQ(k.ed.String(), "ab!");
}

// Fault mended: a word drag kept the word pressed even after an edit made
// the text shorter than that word's end, and put the selection past the end.
TEST(EditorEdits, AWordDragAfterTheTextShrankStaysInTheText) {
  editorKit k;
  k.ed.setText("hello world");
  k.layOut();
  auto [x, y, h] = k.ed.layout->Caret(8);
  k.ed.press(x, y + h / 2, 2, 0);
  ASSERT_EQ(k.ed.span(), (std::pair<int64_t, int64_t>{6, 11}));
  k.ed.setText("hi");
  k.layOut();
  k.ed.drag(0, y + h / 2);
  EXPECT_LE(k.ed.sel.anchor, 2);
  EXPECT_LE(k.ed.sel.caret, 2);
}

// Fault mended: a password field kept its history, so after the application
// cleared a secret, Command-Z put it back into the field and the variable.
TEST(EditorUndo, PasswordKeepsNoHistory) {
  editorKit k;
  k.type("old");
  k.ed.setPassword(true);
  EXPECT_TRUE(k.ed.undo.empty()) << "turning a field into a password drops its history";
  k.type("secret");
  k.ed.setText("");
  k.key(commandModifier, letterKey('z'));
  EXPECT_EQ(k.ed.String(), "");
  k.key(commandModifier | ModShift, letterKey('z'));
  EXPECT_EQ(k.ed.String(), "");
}

// Random edits, undos and redos: every undo brings back the text from before
// its step and every redo the text after it.
TEST(EditorUndoProperty, UndoAndRedoRetraceTheRecordedTexts) {
  for (uint32_t seed = 1; seed <= 5; seed++) {
    std::mt19937 rng(seed);
    editorKit k(seed % 2 == 0);
    std::vector<std::string> before;             // text before each undo step
    std::vector<std::pair<std::string, std::string>> undone;  // (before, after) of each redo step
    const char* bits[] = {"a", "b", " ", "\xC3\xA9", "\xF0\x9F\x98\x80", "\n", "xyz"};
    // Runs one edit and notes a step it opened.
    auto edit = [&](auto fn) {
      std::string text = k.ed.String();
      size_t steps = k.ed.undo.size();
      fn();
      if (k.ed.undo.size() > steps) before.push_back(text);
      if (k.ed.redo.empty()) undone.clear();
    };
    for (int i = 0; i < 250; i++) {
      std::string where = "seed " + std::to_string(seed) + " op " + std::to_string(i);
      k.wait((rng() % 2 ? 300 : 1500) * Millisecond);
      switch (rng() % 10) {
        case 0: case 1: case 2: case 3:
          for (char32_t r : base::ToRunes(bits[rng() % 7])) edit([&] { k.type(base::EncodeRune(r)); });
          break;
        case 4: edit([&] { k.key(0, platform::KeyBackspace); }); break;
        case 5: k.select(rng() % (k.ed.n() + 1), rng() % (k.ed.n() + 1)); break;
        case 6: {
          size_t steps = k.ed.undo.size();
          edit([&] { k.ed.setText(k.ed.String() + "!"); });
          ASSERT_EQ(k.ed.undo.size(), steps) << where << ": the application's change folds into the last step";
          break;
        }
        case 7: case 8: {
          std::string text = k.ed.String();
          k.command("undo");
          if (before.empty()) break;
          ASSERT_EQ(k.ed.String(), before.back()) << where;
          undone.push_back({before.back(), text});
          before.pop_back();
          break;
        }
        default:
          k.command("redo");
          if (undone.empty()) break;
          ASSERT_EQ(k.ed.String(), undone.back().second) << where;
          before.push_back(undone.back().first);
          undone.pop_back();
          break;
      }
      ASSERT_EQ(before.size(), k.ed.undo.size()) << where;
      ASSERT_EQ(undone.size(), k.ed.redo.size()) << where;
    }
  }
}

}  // namespace
}  // namespace ui

// Text inputs and text areas as the application builds them: the editor kept
// across builds and reloaded from the variable, the per-build options, the
// selection and range options, the border rule, typing and clicking through
// the window, and the secure flag of a focused password field.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qelo/ui/editor.h"
#include "qelo/ui/form.h"
#include "qelo/ui/input_fixture_test.h"
#include "qelo/ui/input_text.h"
#include "qelo/ui/text_buffer.h"
#include "qelo/ui/text_input_client.h"
#include "qelo/ui/textarea.h"
#include "qelo/ui/textinput.h"
#include "testsupport/golden.h"
#include "testsupport/scene_file.h"

namespace ui {
namespace {

using inputtest::appWindow;

// Positions count characters, not bytes: the accented letter takes two bytes in UTF-8, yet the
// caret at the end of the five-letter word is expected at 5, not 6.
TEST(TextInput, BuildsAFieldWithItsEditorCaretAtTheEndAndTheDefaultLook) {
  appWindow w;
  std::string value = "héllo", notes = "a\nb";
  node *n = nullptr, *a = nullptr;
  uint64_t fieldID = 0, areaID = 0;
  w.app = [&](Context& c) {
    // The nodes are read after w.frame() has returned, so the test relies on a build's nodes
    // outliving the frame that made them.
    Element field = TextInput(c, &value), area = TextArea(c, &notes);
    n = field.resolve();
    a = area.resolve();
    fieldID = field.ID();
    areaID = area.ID();
  };
  w.frame();
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->widget, "TextInput");
  EXPECT_EQ(n->kind, kindInput);
  EXPECT_TRUE(n->has(flagFocusable) && n->has(flagHover) && n->has(flagEditable));
  EXPECT_FALSE(n->has(flagScrollY));
  EXPECT_EQ(n->pad, (std::array<float, 4>{6, 10, 6, 10}));
  EXPECT_EQ(n->border, (std::array<float, 4>{1, 1, 1, 1}));
  EXPECT_EQ(n->radius[0], w.rt->c.theme->Radius);
  EXPECT_NE(n->textClient, nullptr);
  editor& ed = *w.rt->stateOf(fieldID)->editor;
  EXPECT_EQ(ed.String(), "héllo");
  EXPECT_EQ(ed.sel.caret, 5);
  EXPECT_EQ(ed.sel.anchor, 5);
  EXPECT_EQ(ed.area, nullptr);

  EXPECT_EQ(a->widget, "TextArea");
  EXPECT_TRUE(a->has(flagScrollY));
  EXPECT_GE(a->h, 80) << "a minimum of 20 spacings";
  editor& aed = *w.rt->stateOf(areaID)->editor;
  ASSERT_NE(aed.area, nullptr);
  EXPECT_TRUE(aed.multiline);
  EXPECT_EQ(aed.String(), "a\nb");
}

TEST(TextInput, ReturnsTheNullElementOutsideAFrame) {
  appWindow w;
  Context* kept = nullptr;
  // The context's address leaves the build on purpose. The object still exists afterwards, but no
  // frame is running, so the calls below must give an invalid element instead of building a node.
  w.app = [&](Context& c) { kept = &c; };
  w.frame();
  std::string v;
  EXPECT_FALSE(TextInput(*kept, &v).Valid());
  EXPECT_FALSE(TextArea(*kept, &v).Valid());
}

TEST(TextInput, PerBuildOptionsResetButThePlaceholderStays) {
  appWindow w;
  std::string value = "secret";
  bool options = true;
  uint64_t fieldID = 0, areaID = 0;
  w.app = [&](Context& c) {
    Element field = TextInput(c, &value), area = TextArea(c, &value);
    fieldID = field.ID();
    areaID = area.ID();
    if (options) {
      // Each form also gets an option that belongs to the other one: Lines on the field and
      // Password on the area. Both must be ignored without disturbing the options that do apply.
      field.Placeholder("Name").ReadOnly(true).Password().Lines(2, 4).TextRanges({{0, 2, Color{1, 2, 3, 255}, 0}});
      area.Password().Lines(2, 4);
    }
  };
  w.frame();
  // Both references are held over the second frame, so the checks after it work only if the
  // element keeps its editor from build to build.
  editor& ed = *w.rt->stateOf(fieldID)->editor;
  editor& aed = *w.rt->stateOf(areaID)->editor;
  EXPECT_TRUE(ed.readOnly);
  EXPECT_TRUE(ed.password);
  EXPECT_EQ(ed.lines, (std::array<int64_t, 2>{0, 0})) << "Lines is a text area's";
  EXPECT_EQ(ed.ranges.size(), 1u);
  EXPECT_FALSE(aed.password) << "Password is a single-line field's";
  EXPECT_EQ(aed.lines, (std::array<int64_t, 2>{2, 4}));

  // The next build calls none of the options, so the input has to reset them itself. A password
  // flag left set would go on hiding text the application now wants shown.
  options = false;
  w.frame();
  EXPECT_FALSE(ed.readOnly);
  EXPECT_FALSE(ed.password);
  EXPECT_TRUE(ed.ranges.empty());
  EXPECT_EQ(aed.lines, (std::array<int64_t, 2>{0, 0}));
  EXPECT_EQ(ed.placeholder, "Name") << "the placeholder keeps its last value";
}

TEST(TextInput, SetTextSelectionClampsAndKeepsABackwardSelection) {
  // Requested ends, then the expected anchor and caret, then the ordered pair TextSelection
  // reports. For "abc", a request of 5 to 2 clamps the anchor to 3 and leaves the caret at 2,
  // which is reported as 2 to 3.
  struct row {
    int64_t start, end;
    int64_t anchor, caret;
    std::pair<int64_t, int64_t> reported;
  } rows[] = {
      {-5, 1000, 0, 3, {0, 3}},
      {5, 2, 3, 2, {2, 3}},
      {1, 1, 1, 1, {1, 1}},
  };
  for (const row& r : rows) {
    appWindow w;
    std::string value = "abc";
    bool set = true;
    std::pair<int64_t, int64_t> got;
    uint64_t fieldID = 0;
    w.app = [&](Context& c) {
      Element field = TextInput(c, &value);
      fieldID = field.ID();
      // The selection is set in the first build alone. The second build overwrites got without
      // setting anything, so the values compared are the ones that were retained.
      if (set) field.SetTextSelection(r.start, r.end);
      got = field.TextSelection();
    };
    w.frame();
    set = false;
    w.frame();
    editor& ed = *w.rt->stateOf(fieldID)->editor;
    EXPECT_EQ(ed.sel.anchor, r.anchor) << r.start << ".." << r.end;
    EXPECT_EQ(ed.sel.caret, r.caret) << r.start << ".." << r.end;
    EXPECT_EQ(got, r.reported) << r.start << ".." << r.end << ": kept in later builds";
  }
}

TEST(TextInput, TextRangesKeepNonEmptyRangesSortedAndAccumulateInOneBuild) {
  appWindow w;
  std::string value = "abcdefgh";
  uint64_t fieldID = 0;
  w.app = [&](Context& c) {
    Element field = TextInput(c, &value);
    fieldID = field.ID();
    // Of these two ranges 4..6 stays and the empty 2..2 goes. The second call adds 1..5, which
    // sorts in front although it came later, giving the starts 1 and 4.
    field.TextRanges({{4, 6, Color{}, 700}, {2, 2, Color{}, 700}});
    field.TextRanges({{1, 5, Color{}, 400}});
  };
  w.frame();
  std::vector<int64_t> starts;
  for (const ui::TextRange& r : w.rt->stateOf(fieldID)->editor->ranges) starts.push_back(r.Start);
  EXPECT_EQ(starts, (std::vector<int64_t>{1, 4})) << "the empty range is dropped, overlaps kept";
  w.frame();
  EXPECT_EQ(w.rt->stateOf(fieldID)->editor->ranges.size(), 2u) << "the next build starts again";
}

TEST(TextInput, TheVariableIsReloadedUnlessAnEditWaitsToBeWrittenBack) {
  appWindow w;
  std::string value = "one";
  uint64_t fieldID = 0;
  w.app = [&](Context& c) { fieldID = TextInput(c, &value).ID(); };
  w.frame();
  editor& ed = *w.rt->stateOf(fieldID)->editor;
  // Stands for an unfinished composition. It belongs to the old text, so loading "two" must clear
  // it as well as replace the buffer.
  ed.compose = "zz";
  value = "two";
  w.frame();
  EXPECT_EQ(ed.String(), "two");
  EXPECT_TRUE(ed.compose.empty()) << "a reload drops the composition";

  // An input-method edit between frames is the newer one.
  ed.nativeDirty = true;
  // The recorded value equals what the variable still holds, "two", while the editor already has
  // "typed". The next frame must write the editor's text out, not load "two" over it.
  ed.nativeValue = "two";
  ed.setText("typed");
  w.frame();
  EXPECT_EQ(value, "typed");
}

TEST(TextInput, TwoFieldsOnOneVariableHaveTheirOwnEditors) {
  appWindow w;
  std::string value = "shared";
  uint64_t aID = 0, bID = 0;
  w.app = [&](Context& c) {
    aID = TextInput(c, &value).Focus().ID();
    bID = TextInput(c, &value).ID();
  };
  w.frame();
  w.frame();
  // With one shared editor the last check would hold trivially. Separate editors mean the second
  // field can only learn of the edit through the variable.
  ASSERT_NE(w.rt->stateOf(aID)->editor, w.rt->stateOf(bID)->editor);
  w.send({.Kind = platform::EventTextInsert, .Text = "!"});
  // Two frames leave room for both steps: the focused field writes its edit to value, and the
  // other field then finds value changed and loads it.
  w.frame();
  w.frame();
  EXPECT_EQ(value, "shared!");
  EXPECT_EQ(w.rt->stateOf(bID)->editor->String(), "shared!") << "the other field reloads the written-back edit";
}

TEST(TextInput, KeysTextAndClicksReachTheFocusedEditor) {
  appWindow w;
  std::string value;
  uint64_t fieldID = 0;
  w.app = [&](Context& c) { fieldID = TextInput(c, &value).Width(180).Focus().ID(); };
  w.frame();
  w.frame();
  w.send({.Kind = platform::EventTextInsert, .Text = "hello"});
  // A single frame is enough for typed text to reach the variable, with no second build needed.
  w.frame();
  EXPECT_EQ(value, "hello");
  w.key(platform::KeyBackspace);
  w.frame();
  EXPECT_EQ(value, "hell");

  // A click at the field's left edge puts the caret at the start.
  state* st = w.rt->stateOf(fieldID);
  // Two points in is still inside the border and left padding, 1 + 10 points by the default look.
  // A press there lands before the first letter and has to map to position 0.
  w.click(st->x + 2, st->y + st->h / 2);
  w.frame();
  EXPECT_EQ(w.rt->stateOf(fieldID)->editor->sel.caret, 0);
  EXPECT_FALSE(w.rt->stateOf(fieldID)->editor->dragging) << "the release ends the press";
}

// An input bound to a document: typing is offered to the document, a write
// made elsewhere replaces the input's text and history, and when both wrote
// between two passes the document's text wins.
TEST(TextInput, ADocumentBoundInputSharesItsTextWithTheDocument) {
  appWindow w;
  TextBuffer doc;
  doc.Set("Printers");
  uint64_t fieldID = 0;
  int changes = 0;
  w.app = [&](Context& c) {
    Element e = TextInput(c, &doc).Width(180).Focus();
    fieldID = e.ID();
    // Counts the builds that see a change, so an edit reported twice or a document write taken for
    // an edit would show up in the total.
    if (e.Changed()) ++changes;
  };
  w.frame();
  w.frame();
  editor& ed = *w.rt->stateOf(fieldID)->editor;
  EXPECT_EQ(ed.String(), "Printers");
  EXPECT_EQ(ed.sel.caret, 8) << "the caret starts at the end";
  // The buffer's version serves as the witness for a reload. Comparing the text alone could not
  // tell a needless reload of the same words from none, and a reload would cost the user the undo
  // history.
  uint64_t version = ed.buf.version;
  w.frame();
  EXPECT_EQ(ed.buf.version, version) << "an unchanged document is not loaded again";

  w.send({.Kind = platform::EventTextInsert, .Text = " 2"});
  w.frame();
  w.frame();
  EXPECT_EQ(doc.String(), "Printers 2");
  EXPECT_EQ(changes, 1);
  EXPECT_FALSE(ed.undo.empty());

  // Written elsewhere: the input shows it and cannot undo past it.
  doc.Replace(0, 8, "Queues");
  w.frame();
  EXPECT_EQ(ed.String(), "Queues 2");
  EXPECT_TRUE(ed.undo.empty());
  EXPECT_EQ(changes, 1) << "a text that came from the document is no change of the input's";

  // Both wrote before the next pass: the document keeps its own text.
  ed.replace(ed.buf.n, ed.buf.n, "!");
  doc.Set("Labels");
  w.frame();
  EXPECT_EQ(doc.String(), "Labels");
  EXPECT_EQ(ed.String(), "Labels");

  // Bound to a string afterwards, the field gets an editor of its own; the
  // platform's client of the old one forgets it rather than reach freed memory.
  std::shared_ptr<widgetTextInput> oldClient = ed.client;
  ASSERT_NE(oldClient, nullptr);
  // Gives the old client a composition it could report. An empty MarkedRange afterwards then shows
  // that it no longer looks at the editor.
  ed.compose = "zh";
  std::string value = "plain";
  w.app = [&](Context& c) { fieldID = TextInput(c, &value).ID(); };
  // This frame may free the editor behind ed, so the checks below go through the element's state
  // again. The shared pointer taken above keeps the client itself alive for inspection.
  w.frame();
  EXPECT_EQ(oldClient->ed, nullptr);
  EXPECT_FALSE(oldClient->MarkedRange());
  EXPECT_EQ(w.rt->stateOf(fieldID)->editor->document, nullptr);
  EXPECT_EQ(w.rt->stateOf(fieldID)->editor->String(), "plain");
  EXPECT_EQ(doc.String(), "Labels");
}

TEST(TextInput, AFocusedPasswordFieldAsksForSecureEntry) {
  appWindow w;
  std::string secret = "pw", name = "me";
  bool onSecret = true;
  w.app = [&](Context& c) {
    Element s = TextInput(c, &secret).Password();
    Element n = TextInput(c, &name);
    (onSecret ? s : n).Focus();
  };
  w.frame();
  w.frame();
  // An assertion rather than an expectation, because back() on an empty vector is undefined and
  // the test must stop here.
  ASSERT_FALSE(w.host->textInputs.empty());
  EXPECT_TRUE(w.host->textInputs.back().Active);
  EXPECT_TRUE(w.host->textInputs.back().Secure);
  // Moving the focus to the plain field keeps text input active, but the newest request must drop
  // the secure flag, or ordinary typing would stay in secure entry.
  onSecret = false;
  w.frame();
  w.frame();
  EXPECT_TRUE(w.host->textInputs.back().Active);
  EXPECT_FALSE(w.host->textInputs.back().Secure);
}

TEST(TextInput, TheBorderShowsErrorThenFocusThenHover) {
  const Color idle{9, 9, 9, 255};
  struct row {
    const char* name;
    bool invalid, focused, hovered;
  } rows[] = {
      {"invalid wins over focus", true, true, false},
      {"focused", false, true, false},
      {"hovered", false, false, true},
      {"idle keeps its colour", false, false, false},
  };
  for (const row& r : rows) {
    appWindow w;
    std::string value;
    bool check = false;
    Color seen;
    uint64_t fieldID = 0;
    w.app = [&](Context& c) {
      Element field = TextInput(c, &value).Width(100);
      fieldID = field.ID();
      // Takes the focus in the rows where the field must not have it.
      Element other = Button(c, "x");
      (r.focused ? field : other).Focus();
      node* n = field.resolve();
      n->invalid = r.invalid;
      // Reset in each build before the rule runs, so the last row can tell a border that was left
      // alone from one that was recoloured.
      n->borderC = idle;
      if (check) {
        inputBorder(*c.Theme(), n, n);
        seen = n->borderC;
      }
    };
    w.frame();
    w.frame();
    state* st = w.rt->stateOf(fieldID);
    if (r.hovered) w.move(st->x + 5, st->y + 5);
    else w.move(199, 99);
    // The rule is not applied until focus, layout and pointer are in place. The first two frames
    // settle the focus and give the field the position that the pointer move needs.
    check = true;
    w.frame();
    const Theme& th = *w.rt->c.theme;
    // Repeats the rule's order of precedence: error, then focus, then hover. The first row sets
    // both error and focus, so it fails if the focus colour is chosen first.
    Color want = r.invalid ? th.Danger : r.focused ? th.Accent : r.hovered ? th.Border.Mix(th.Text, 0.25f) : idle;
    EXPECT_EQ(seen, want) << r.name;
  }
}

// The label sets below fill this by position, so a member added or moved here must be matched in
// both of them.
struct inputLabels {
  std::vector<std::string> fields;  // five labels
  std::string placeholder, selected, secret, invalid, error, notes, composed, reading;
};

// A settings form at scale 2: a placeholder, a focused field with a
// selection and its caret, a password's bullets, a field with an error line
// and a text area that wraps.
testsupport::RGBAImage formScreen(const inputLabels& l) {
  appWindow w;
  w.host->w = 340;
  w.host->h = 300;
  w.host->scale = 2;
  // The inputs need writable strings while the labels are const, hence the copies. The inputs hold
  // pointers to them, so they must live until the last frame is drawn.
  std::string empty, selected = l.selected, secret = l.secret, invalid = l.invalid, notes = l.notes;
  uint64_t focusID = 0;
  w.app = [&](Context& c) {
    Column(c).Size(340, 300).Background(Color{255, 255, 255, 255}).Children([&] {
      Form(c).PaddingX(12).PaddingY(12).Gap(8).Children([&] {
        Field(c, l.fields[0], [&] { TextInput(c, &empty).Placeholder(l.placeholder); });
        Field(c, l.fields[1], [&] { focusID = TextInput(c, &selected).ID(); });
        Field(c, l.fields[2], [&] { TextInput(c, &secret).Password(); });
        Field(c, l.fields[3], [&] { TextInput(c, &invalid); }).Error(l.error);
        Field(c, l.fields[4], [&] { TextArea(c, &notes).Lines(3, 3); });
      });
    });
  };
  // The first frame creates the states and editors. Focus and selection can be set by hand only
  // after that, and the second frame draws them.
  w.frame();
  w.rt->focused = focusID;
  w.rt->focusVisible = w.rt->windowFocused = true;
  editor& ed = *w.rt->stateOf(focusID)->editor;
  ed.sel.anchor = 2;
  ed.sel.caret = 6;
  w.frame();
  return testsupport::FromBGRA(w.host->image);
}

// A focused field in the middle of an input-method composition: the marked
// reading underlined after the committed text, the caret where the input
// method keeps it, at the start of the reading.
testsupport::RGBAImage composeScreen(const inputLabels& l) {
  appWindow w;
  w.host->w = 240;
  w.host->h = 56;
  w.host->scale = 2;
  std::string value = l.composed;
  uint64_t id = 0;
  w.app = [&](Context& c) {
    Column(c).Size(240, 56).PaddingX(12).PaddingY(12).Background(Color{255, 255, 255, 255}).Children([&] {
      id = TextInput(c, &value).Focus().ID();
    });
  };
  w.frame();
  w.frame();
  w.rt->focusVisible = w.rt->windowFocused = true;
  // The reading is put in the editor beside the committed text, not into value. The frame that
  // follows draws it without it ever becoming part of the variable.
  w.rt->stateOf(id)->editor->compose = l.reading;
  w.frame();
  return testsupport::FromBGRA(w.host->image);
}

TEST(InputScreens, EnglishAndChinese) {
  inputLabels en{{"Name", "Location", "Password", "Tray", "Notes"},
                 "Printer name",
                 "Front desk",
                 "secret",
                 "tray 9",
                 "No such tray",
                 "Jobs sent to this printer are held until someone releases them.",
                 "Label ",
                 "zhong"};
  // The notes contain no spaces, so this text area has to wrap between characters, where the
  // English one can wrap at words.
  inputLabels zh{{"名称", "位置", "密码", "纸盒", "备注"},
                 "打印机名称",
                 "前台打印机",
                 "secret",
                 "纸盒九",
                 "没有这个纸盒",
                 "发送到这台打印机的任务会保留，直到有人在前台放行。",
                 "标签",
                 "zhongguo"};
  EXPECT_TRUE(testsupport::MatchesGolden(formScreen(en), "input_english.png", {.MaxDiff = 2, .Pixels = 0}));
  EXPECT_TRUE(testsupport::MatchesGolden(formScreen(zh), "input_chinese.png", {.MaxDiff = 2, .Pixels = 0}));
  EXPECT_TRUE(
      testsupport::MatchesGolden(composeScreen(en), "input_compose_english.png", {.MaxDiff = 2, .Pixels = 0}));
  EXPECT_TRUE(
      testsupport::MatchesGolden(composeScreen(zh), "input_compose_chinese.png", {.MaxDiff = 2, .Pixels = 0}));
}

}  // namespace
}  // namespace ui

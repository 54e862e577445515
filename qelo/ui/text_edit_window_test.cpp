// Text editing in a real framework window over the stand-in: the system's
// input method composing Chinese into a bound field, focus and window
// lifetimes under a composition, and cut, copy and paste through the
// system pasteboard, also across selectable texts.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "qelo/internal/text/system.h"
#include "qelo/ui/builder.h"
#include "qelo/ui/editor.h"
#include "qelo/ui/engine.h"
#include "qelo/ui/input_fixture_test.h"
#include "qelo/ui/text_buffer.h"
#include "qelo/ui/text_input_client.h"
#include "qelo/ui/textinput.h"
#include "qelo/ui/value_input.h"
#include "qelo/ui/window_host.h"
#include "qelo/window.h"
#include "standin/control/input.h"
#include "standin/control/pasteboard.h"
#include "standin/objc/runtime.h"
#include "testsupport/ui_window.h"

namespace ui {
namespace {

using testsupport::UIWindow;
namespace pb = standin::pasteboard;

// A single-line field bound to a string, made as the input builder makes
// one: an editable element with an editor in its state and the editor's
// input-method client.
struct field {
  std::string value;
  bool password = false;
  Func<bool(const std::string&)> onPaste;
  // Set by build, so it is null until the first frame has run; ed() may be called only after that.
  state* st = nullptr;

  void build(Context& c, float x, float y) {
    Element e = Column(c).Absolute().Left(x).Top(y).Size(120, 20).Focusable();
    node* n = e.resolve();
    n->flags |= flagEditable;
    // The editor takes value's text once, on the first build. Later builds find it in the state
    // and keep it, so a composition or selection lasts from frame to frame.
    if (!n->st->editor) {
      n->st->editor = std::make_shared<editor>();
      n->st->editor->setText(value);
    }
    editor& ed = *n->st->editor;
    // The editor holds a plain pointer to value, so the field must outlive the window using it.
    // The tests declare the field first, which destroys it last.
    ed.value = &value;
    if (ed.password != password) ed.setPassword(password);
    ed.onPaste = onPaste;
    registerValueInput(n, [](node* m) { stringInput(m); });
    nodeEditorClient(n);
    st = n->st;
  }
  editor& ed() { return *st->editor; }
};

// An edit command as the application's Edit menu sends it to the view.
void perform(UIWindow& w, const char* action) {
  using fn = void (*)(standin::id, standin::SEL, standin::id);
  // objc_msgSend has to be called through a pointer of the method's real signature, here one
  // object argument: the sender, passed as null.
  reinterpret_cast<fn>(&objc_msgSend)(reinterpret_cast<standin::id>(w.View()), sel_registerName(action), nullptr);
  w.Settle();
  w.NextFrame();
}

std::vector<uint8_t> utf8(std::string_view s) { return {s.begin(), s.end()}; }

std::string pasteboardText() {
  std::optional<std::vector<uint8_t>> b = pb::OtherAppReads(0, "public.utf8-plain-text");
  // A marker rather than an empty string, so a pasteboard without plain text is not mistaken for
  // one holding empty text.
  return b ? std::string(b->begin(), b->end()) : std::string("<none>");
}

// Keys of the US layout for the letters typed here.
void type(UIWindow& w, std::string_view letters) {
  // Holds just the letters of "zhongguo", "ni" and "hao". at() throws on any other, so a new word
  // may need new entries.
  static const std::map<char, uint16_t> codes = {{'z', 6}, {'h', 4}, {'o', 31}, {'n', 45},
                                                 {'g', 5}, {'u', 32}, {'i', 34}, {'a', 0}};
  for (char ch : letters) w.Key(codes.at(ch), std::string(1, ch));
}

struct scriptedInputMethod : inputtest::composingInputMethod {
  scriptedInputMethod() { standin::input::SetConversion("zhongguo", "\u4e2d\u56fd"); }
  // Runs even when a failed ASSERT leaves the test early, so the conversion set above does not
  // carry over to the next test.
  ~scriptedInputMethod() { standin::input::Reset(); }
};

TEST(TextEditWindow, ChineseReachesTheVariableOnlyOnceCommittedAndOneUndoTakesItBack) {
  field f;
  UIWindow w([&](Context& c) { f.build(c, 40, 30); }, {.Width = 200, .Height = 100});
  ASSERT_TRUE(w.NextFrame());
  w.Click(50, 40);
  scriptedInputMethod im;
  type(w, "zhongguo");
  w.NextFrame();
  EXPECT_EQ(f.ed().compose, "zhongguo");
  EXPECT_EQ(f.value, "") << "the reading is only marked";

  // The space turns the reading into the converted text, and the return further down commits it.
  // value is checked after both steps to show which one writes it.
  w.Key(49, " ");
  w.NextFrame();
  EXPECT_EQ(f.ed().compose, "\u4e2d\u56fd");
  EXPECT_EQ(f.value, "") << "the converted text is still only marked";

  w.Key(36, "\r");
  w.NextFrame();
  EXPECT_EQ(f.value, "\u4e2d\u56fd");
  EXPECT_EQ(f.ed().compose, "");

  // Typing and converting changed the marked text many times, yet a single undo must bring back
  // the empty value.
  perform(w, "undo:");
  EXPECT_EQ(f.value, "") << "one undo takes the whole composition back";
}

TEST(TextEditWindow, MovingFocusMidCompositionCommitsIt) {
  field a, b;
  UIWindow w(
      [&](Context& c) {
        a.build(c, 10, 10);
        b.build(c, 10, 50);
      },
      {.Width = 200, .Height = 100});
  ASSERT_TRUE(w.NextFrame());
  w.Click(20, 20);
  scriptedInputMethod im;
  type(w, "ni");
  w.NextFrame();
  ASSERT_EQ(a.ed().compose, "ni");
  // Clicking the second field is the only thing that ends the composition here; no return is sent,
  // so "ni" can reach a.value only through the change of focus.
  w.Click(20, 60);
  w.NextFrame();
  EXPECT_EQ(a.value, "ni");
  EXPECT_EQ(a.ed().compose, "");
  type(w, "hao");
  // No conversion is set for "hao", so the return commits the letters as typed. Checking a.value
  // again shows that none of them went to the first field.
  w.Key(36, "\r");
  w.NextFrame();
  EXPECT_EQ(b.value, "hao") << "the input method carries on in the field that took focus";
  EXPECT_EQ(a.value, "ni");
}

// The application may let go of an input's text once it stops building the
// input: the composition ends without reaching that text.
TEST(TextEditWindow, AnInputNoLongerBuiltEndsItsCompositionWithoutWritingItsText) {
  struct row {
    const char* name;
    bool document;
  };
  for (row r : {row{"bound to a string", false}, row{"bound to a document", true}}) {
    // Held by pointer so the string can be freed while the window and its editor still exist.
    auto value = std::make_unique<std::string>();
    auto doc = std::make_unique<TextBuffer>();
    bool shown = true;
    state* st = nullptr;
    UIWindow w(
        [&](Context& c) {
          if (!shown) return;
          Element e = r.document ? TextInput(c, doc.get()) : TextInput(c, value.get());
          e.Width(120);
          st = e.resolve()->st;
        },
        {.Width = 200, .Height = 100});
    ASSERT_TRUE(w.NextFrame()) << r.name;
    w.Click(20, 10);
    scriptedInputMethod im;
    type(w, "ni");
    w.NextFrame();
    ASSERT_EQ(st->editor->compose, "ni") << r.name;
    // The id and a share of the editor are taken while the state still exists. The next frame is
    // expected to drop the state, after which st must not be read.
    uint64_t id = st->id;
    std::shared_ptr<editor> ed = st->editor;

    shown = false;
    // A freed string is read by nothing (the address sanitizer's build sees
    // any read); a document kept alive shows any write.
    if (!r.document) value.reset();
    // The view depends on a plain bool that the window cannot watch, so the frame that leaves the
    // input out has to be asked for.
    w.Host()->invalidate();
    ASSERT_TRUE(w.NextFrame()) << r.name;
    EXPECT_EQ(ed->compose, "") << r.name << ": the composition ended";
    // The state must be gone from the runtime too, and not just have its composition ended.
    EXPECT_EQ(w.Host()->runtime()->states.count(id), 0u) << r.name;
    if (r.document) EXPECT_EQ(doc->String(), "") << r.name << ": the document keeps what the application wrote";
  }
}

TEST(TextEditWindow, AClosedWindowsAdapterAnswersEmpty) {
  field f;
  f.value = "kept";
  auto w = std::make_unique<UIWindow>([&](Context& c) { f.build(c, 10, 10); },
                                      testsupport::UIWindowOptions{.Width = 200, .Height = 100});
  ASSERT_TRUE(w->NextFrame());
  w->Click(20, 20);
  w->NextFrame();
  // Sharing the adapter keeps it alive past the window, as a system that still holds it would.
  std::shared_ptr<platform::TextInputClient> a = f.st->textAdapter;
  ASSERT_NE(a, nullptr);
  platform::TextRange all{0, 4};
  // Shows that the adapter answers while the window is open, so the empty answers below come from
  // the closing.
  EXPECT_EQ(std::get<0>(a->TextForRange(all)), "kept");
  std::shared_ptr<editor> ed = f.st->editor;
  w.reset();

  EXPECT_EQ(a->TextForRange(all), (std::tuple<std::string, platform::TextRange>{"", {0, 0}}));
  EXPECT_FALSE(a->MarkedRange());
  EXPECT_FALSE(std::get<2>(a->BoundsForRange(all)));
  EXPECT_FALSE(a->IndexForPoint(5, 5));
  // These three calls return nothing to check, so the editor and the bound string, both still
  // alive, show whether any of them changed the text.
  a->ReplaceText(&all, "lost");
  a->SetMarkedText(nullptr, "x", {0, 0});
  a->UnmarkText();
  EXPECT_EQ(ed->String(), "kept");
  EXPECT_EQ(f.value, "kept");
}

TEST(TextEditWindow, CutCopyAndPasteGoThroughTheSystemPasteboard) {
  // Starts from a reset pasteboard, so text copied in an earlier test cannot satisfy a check here.
  pb::Reset();
  field f;
  f.value = "hello";
  UIWindow w([&](Context& c) { f.build(c, 10, 10); }, {.Width = 200, .Height = 100});
  ASSERT_TRUE(w.NextFrame());
  w.Click(20, 20);
  perform(w, "selectAll:");
  perform(w, "copy:");
  EXPECT_EQ(pasteboardText(), "hello");
  EXPECT_EQ(f.value, "hello");

  // Positions 1 to 3 of "hello" hold "el", so the cut leaves "hlo". The selection is set directly
  // on the editor, without mouse or keys.
  f.ed().sel.anchor = 1;
  f.ed().sel.caret = 3;
  perform(w, "cut:");
  EXPECT_EQ(pasteboardText(), "el");
  EXPECT_EQ(f.value, "hlo");

  // The accented letter takes two bytes in UTF-8, so the paste also shows that the bytes are
  // decoded and not taken as one character apiece.
  pb::OtherAppCopies({{{"public.utf8-plain-text", utf8("h\u00e9 ")}}});
  f.ed().sel.anchor = f.ed().sel.caret = 0;
  perform(w, "paste:");
  EXPECT_EQ(f.value, "h\u00e9 hlo") << "another application's copy pastes";
}

TEST(TextEditWindow, APasswordsCopyLeavesThePasteboardAlone) {
  pb::Reset();
  field f;
  f.value = "secret";
  f.password = true;
  UIWindow w([&](Context& c) { f.build(c, 10, 10); }, {.Width = 200, .Height = 100});
  ASSERT_TRUE(w.NextFrame());
  pb::OtherAppCopies({{{"public.utf8-plain-text", utf8("before")}}});
  // Read after the other application's copy. Comparing the count as well as the text catches a
  // write that happens to leave the same text behind.
  int64_t count = pb::ChangeCount();
  w.Click(20, 20);
  perform(w, "selectAll:");
  perform(w, "copy:");
  perform(w, "cut:");
  EXPECT_EQ(pasteboardText(), "before");
  EXPECT_EQ(pb::ChangeCount(), count);
  EXPECT_EQ(f.value, "secret") << "nor does a cut take anything";
}

TEST(TextEditWindow, APasteHandlerSeesThePastedTextFirst) {
  struct row {
    const char* name;
    bool takes;
    std::string want;
  };
  const row rows[] = {{"a handler that takes the text", true, "ab"}, {"one that lets it through", false, "aXYb"}};
  for (const row& r : rows) {
    pb::Reset();
    pb::OtherAppCopies({{{"public.utf8-plain-text", utf8("XY")}}});
    field f;
    f.value = "ab";
    std::vector<std::string> seen;
    f.onPaste = [&](const std::string& text) {
      seen.push_back(text);
      // True means the handler has dealt with the paste and the field stays "ab"; false lets "XY"
      // go in at the caret between the letters, giving "aXYb".
      return r.takes;
    };
    UIWindow w([&](Context& c) { f.build(c, 10, 10); }, {.Width = 200, .Height = 100});
    ASSERT_TRUE(w.NextFrame());
    w.Click(20, 20);
    f.ed().sel.anchor = f.ed().sel.caret = 1;
    perform(w, "paste:");
    // Comparing the whole list also shows that the handler was called exactly once.
    EXPECT_EQ(seen, std::vector<std::string>{"XY"}) << r.name;
    EXPECT_EQ(f.value, r.want) << r.name;
  }
}

// The caret's window point of code point `at` of a text laid out alone at
// (x, y) in the toolkit's default face at 12 points, half a line down.
std::pair<double, double> caretAt(const std::string& s, int64_t at, float x, float y) {
  // Family and size must match what the view below gives its texts, or the computed points would
  // fall on other letters.
  text::Params p;
  p.Text = s;
  p.Style.Family = "DejaVu Sans";
  p.Style.Size = 12;
  auto l = text::Shared().Layout(p);
  auto [cx, cy, h] = l->Caret(at);
  // Half the caret's height puts the point in the middle of the line, away from the edge where a
  // neighbouring line could be hit.
  return {x + cx, y + cy + h / 2};
}

TEST(TextEditWindow, ASelectionAcrossTwoTextsCopiesTheirPartsOnSeparateLines) {
  pb::Reset();
  UIWindow w(
      [&](Context& c) {
        Column(c).Absolute().Left(10).Top(10).Width(200).Selectable().Children([&] {
          Text(c, "Hello").Font("DejaVu Sans").FontSize(12).Height(20);
          Text(c, "World").Font("DejaVu Sans").FontSize(12).Height(20);
        });
      },
      {.Width = 240, .Height = 100});
  ASSERT_TRUE(w.NextFrame());
  auto [x0, y0] = caretAt("Hello", 2, 10, 10);
  // The first text starts at y = 10 and is 20 high, so the second starts at 30. The drag runs from
  // after "He" to after "Wor", which selects "llo" and "Wor".
  auto [x1, y1] = caretAt("World", 3, 10, 30);
  using standin::input::Phase;
  standin::input::Button(w.Handle(), 0, Phase::Press, x0, y0);
  standin::input::Button(w.Handle(), 0, Phase::Drag, x1, y1);
  standin::input::Button(w.Handle(), 0, Phase::Release, x1, y1);
  w.Settle();
  w.NextFrame();
  perform(w, "copy:");
  EXPECT_EQ(pasteboardText(), "llo\nWor");
}

}  // namespace
}  // namespace ui

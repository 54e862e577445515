/*
 * Sends platform events through an appWindow or a UIWindow and checks which edits reach the
 * focused element's client, its raw input handler or its editor's queue. recordingClient logs
 * edits as strings and take() empties that log, so a test drains it before the step it measures.
 * The appWindow tests mostly build a frame, click to give the element focus, send events, and read
 * the input states the host collected in textInputs. The UIWindow tests at the end press keys
 * under a composing input method and compare the candidate rectangle in screen coordinates.
 */
#include "qelo/ui/input_text.h"

#include <optional>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/unicode.h"
#include "qelo/ui/input_fixture_test.h"
#include "qelo/ui/value_input.h"
#include "qelo/ui/window_host.h"
#include "standin/control/input.h"
#include "standin/control/windows.h"
#include "standin/objc/runtime.h"
#include "testsupport/ui_window.h"

namespace ui {
namespace {

using namespace inputtest;

// An application's text as the input method sees it: it records every call
// and reports its caret at 5 points per UTF-16 unit, or no rectangle at all.
struct recordingClient : TextInputClient {
  // Holds the edits in arrival order. The queries are not logged, so a frame that merely asks for
  // the caret leaves it empty.
  std::vector<std::string> calls;
  // Set directly by the tests to move the caret; no edit changes it.
  platform::TextSelection sel;
  // Has a value while a composition is open: a non-empty marked text sets it, and a replacement,
  // an unmark or an empty marked text clears it.
  std::optional<platform::TextRange> marked;
  // Returned as the last element of BoundsForRange; false tells the caller to ignore the
  // rectangle.
  bool knowsBounds = true;

  // A range starting at 4 gives {20, 2, 1, 12} in the element's own points, so an expected caret
  // is this rectangle plus the element's position.
  std::tuple<platform::RectF, platform::TextRange, bool> BoundsForRange(platform::TextRange r) override {
    return {{5.0 * r.Start, 2, 1, 12}, r, knowsBounds};
  }
  std::optional<int> IndexForPoint(double, double) override { return std::nullopt; }
  std::optional<platform::TextRange> MarkedRange() override { return marked; }
  // The range is logged only when one is passed, so an expected "replace 'ni'" also asserts that r
  // was null.
  void ReplaceText(const platform::TextRange* r, const std::string& text) override {
    calls.push_back("replace '" + text + "'" + (r ? base::Sprintf(" %d-%d", r->Start, r->End) : ""));
    marked.reset();
  }
  platform::TextSelection Selection() override { return sel; }
  void SetMarkedText(const platform::TextRange* r, const std::string& text, platform::TextRange s) override {
    calls.push_back(base::Sprintf("mark '%s' (%d, %d)", text, s.Start, s.End) +
                    (r ? base::Sprintf(" %d-%d", r->Start, r->End) : ""));
    // An emptied composition is no composition, so MarkedRange() then answers nothing instead of
    // an empty range. Otherwise the range starts at 0, because this client keeps no surrounding
    // text, and its length is in UTF-16 units: one character above U+FFFF gives {0, 2}.
    if (text.empty()) {
      marked.reset();
    } else {
      marked = platform::TextRange{0, int(base::UTF16Len(text))};
    }
  }
  std::tuple<std::string, platform::TextRange> TextForRange(platform::TextRange r) override { return {"", r}; }
  void UnmarkText() override {
    calls.push_back("unmark");
    marked.reset();
  }
  std::vector<std::string> take() { return std::exchange(calls, {}); }
};

// The caret counts code points here; a client hears it converted to UTF-16 units.
platform::SurfaceEvent marked(const std::string& text, int caret) {
  return {.Kind = platform::EventTextMarked, .Text = text, .Caret = caret};
}
platform::SurfaceEvent inserted(const std::string& text) { return {.Kind = platform::EventTextInsert, .Text = text}; }
platform::SurfaceEvent command(const std::string& name) { return {.Kind = platform::EventEditCommand, .Text = name}; }

// What the text-input builder makes of an element until it lands: an
// editable element whose state holds an editor and takes text through a
// client.
Element editableInput(Element e, const std::shared_ptr<TextInputClient>& client) {
  e.HandleTextInput(client);
  node* n = e.resolve();
  n->flags |= flagEditable;
  // The editor is created once and kept in the element's state, so edits queued in it are still
  // there when a later pass runs this function again.
  if (!n->st->editor) n->st->editor = std::make_shared<editor>();
  // Reset on every build. Callers chain ReadOnly after this function returns, so their value is
  // the last one applied.
  n->st->editor->readOnly = false;
  return e;
}

// The caret is clamped to the text in code points and then converted. For "ab\U0001F600" a caret
// of 9 stops at 3 code points, which are 1 + 1 + 2 = 4 units.
TEST(TextInput, MarkedTextCaretsReachTheClientInUTF16Units) {
  struct row {
    const char* name;
    std::string text;
    int64_t caret;
    std::string want;
  };
  std::vector<row> rows = {
      {"two characters below U+10000", "ab", 1, "mark 'ab' (1, 1)"},
      {"one character above U+FFFF", "\U0001F600", 1, "mark '\U0001F600' (2, 2)"},
      {"a caret past the end stops at the end", "ab\U0001F600", 9, "mark 'ab\U0001F600' (4, 4)"},
      {"a caret before the start stops at the start", "ab", -3, "mark 'ab' (0, 0)"},
      {"an emptied composition", "", 0, "mark '' (0, 0)"},
  };
  auto client = std::make_shared<recordingClient>();
  appWindow w;
  w.app = [&](Context& c) { Box(c, 10, 10, 80, 20).HandleTextInput(client); };
  w.frame();
  // The click gives the box focus; the edits sent below go to the focused element.
  w.click(20, 20);
  for (const row& r : rows) {
    client->take();
    w.send(marked(r.text, r.caret));
    EXPECT_EQ(client->take(), std::vector<std::string>{r.want}) << r.name;
  }
  // Unlike the caret of marked text, From and To are not converted on the way to a client.
  platform::SurfaceEvent replacing = inserted("x");
  replacing.Replace = true;
  replacing.From = 1;
  replacing.To = 3;
  w.send(replacing);
  EXPECT_EQ(client->take(), std::vector<std::string>{"replace 'x' 1-3"})
      << "a client's range is its own, in UTF-16 units, and passes unchanged";
}

// One element changes its way of taking text between frames while it holds focus. Each step alters
// one thing, builds a frame and reads the last state sent to the host.
TEST(TextInput, TheWindowHearsTheInputStateOfTheFocusedElement) {
  auto client = std::make_shared<recordingClient>();
  appWindow w;
  enum { clientBox, rawCaret, rawNoCaret, disabledClient } shown = clientBox;
  std::vector<InputEvent> got;
  w.app = [&](Context& c) {
    Element e = Box(c, 20, 10, 60, 20);
    switch (shown) {
      case clientBox:
        e.HandleTextInput(client);
        break;
      case rawCaret:
        // The comma expression records the event and returns true, which marks it as taken.
        e.Focusable().HandleInput([&](const InputEvent& ev) { return got.push_back(ev), true; }).TextCaret({7, 3, 2, 14});
        break;
      case rawNoCaret:
        e.Focusable().HandleInput([&](const InputEvent& ev) { return got.push_back(ev), true; });
        break;
      case disabledClient:
        e.HandleTextInput(client).Disabled(true);
        break;
    }
  };
  w.frame();
  w.click(30, 20);
  ASSERT_FALSE(w.host->textInputs.empty());
  platform::TextInputState s = w.host->textInputs.back();
  EXPECT_TRUE(s.Active);
  EXPECT_TRUE(std::dynamic_pointer_cast<textInputAdapter>(s.Client)) << "the window asks the adapter";
  // The box is at (20, 10) and the client answers {0, 2, 1, 12} for index 0, which gives {20, 12,
  // 1, 12}.
  EXPECT_EQ(s.Caret, (platform::RectF{20, 12, 1, 12})) << "the client's caret at index 0, in window points";

  // The caret is asked for at index 4, so x is 20 + 5 · 4 = 40. Reversed, the same selection has
  // its caret at index 2, and x is 30.
  client->sel = {{2, 4}, false};
  w.frame();
  EXPECT_EQ(w.host->textInputs.back().Caret, (platform::RectF{40, 12, 1, 12})) << "the caret is the selection's end";
  client->sel = {{2, 4}, true};
  w.frame();
  EXPECT_EQ(w.host->textInputs.back().Caret, (platform::RectF{30, 12, 1, 12})) << "a reversed selection moves its start";
  client->knowsBounds = false;
  w.frame();
  // The fallback is one point wide and as tall as the element, so it no longer has the client's
  // offset of 2 or its height of 12.
  EXPECT_EQ(w.host->textInputs.back().Caret, (platform::RectF{20, 10, 1, 20}))
      << "without a rectangle from the client, the element's left edge";

  shown = rawCaret;
  w.frame();
  s = w.host->textInputs.back();
  // A raw element with a caret is active although it has no client. Its state then carries no
  // text, and its selection stays at 0.
  EXPECT_TRUE(s.Active);
  EXPECT_FALSE(s.Client);
  EXPECT_EQ(s.Caret, (platform::RectF{27, 13, 2, 14})) << "the reported caret, offset by the element's place";
  EXPECT_TRUE(s.Text.empty());
  EXPECT_EQ(s.Start, 0);
  EXPECT_EQ(s.End, 0);

  shown = rawNoCaret;
  w.frame();
  EXPECT_FALSE(w.host->textInputs.back().Active) << "an input handler alone does not take text";

  shown = disabledClient;
  w.frame();
  EXPECT_FALSE(w.host->textInputs.back().Active) << "a disabled client takes nothing";
}

// The client's selection is read again on pointer moves as well as in frames, but the host is
// called only when the resulting state differs from the last one.
TEST(TextInput, AnUnchangedStateIsSentOnce) {
  auto client = std::make_shared<recordingClient>();
  appWindow w;
  w.app = [&](Context& c) { Box(c, 10, 10, 80, 20).HandleTextInput(client); };
  w.frame();
  w.click(20, 20);
  // Taken after the click, so the calls made while gaining focus are not counted.
  int sent = w.host->calls(HeadlessHost::SetTextInput);
  w.move(30, 20);
  w.move(40, 20);
  w.frame();
  EXPECT_EQ(w.host->calls(HeadlessHost::SetTextInput), sent);
  // The caret goes from index 0 to 1, five points to the right. The first move sends that state,
  // and the second finds nothing new.
  client->sel = {{1, 1}, false};
  w.move(50, 20);
  w.move(60, 20);
  EXPECT_EQ(w.host->calls(HeadlessHost::SetTextInput), sent + 1) << "a moved caret is sent once";
}

// Losing focus must end an open composition exactly once and leave the host with an inactive state
// that no longer holds the adapter.
TEST(TextInput, TheAdapterIsReleasedWhenAnotherElementOrTheWindowTakesFocus) {
  struct row {
    const char* name;
    std::function<void(appWindow&)> blur;
  };
  std::vector<row> rows = {
      {"focus moves to a button", [](appWindow& w) { w.click(20, 60); }},
      {"the window loses focus", [](appWindow& w) { w.send({.Kind = platform::EventFocusOut}); }},
  };
  for (const row& r : rows) {
    auto client = std::make_shared<recordingClient>();
    appWindow w;
    w.app = [&](Context& c) {
      Box(c, 10, 10, 80, 20).HandleTextInput(client);
      Box(c, 10, 50, 80, 20).Focusable();
    };
    w.frame();
    w.click(20, 20);
    // Opens a composition, since without one there would be nothing to unmark. The take() that
    // follows drops the "mark" entry, leaving only what the blur causes.
    w.send(marked("ni", 2));
    client->take();
    r.blur(w);
    EXPECT_EQ(client->take(), std::vector<std::string>{"unmark"}) << r.name << ": the composition ends";
    EXPECT_FALSE(w.host->textInputs.back().Active) << r.name;
    EXPECT_FALSE(w.host->textInputs.back().Client) << r.name;
    // A further frame without focus must not release the client again.
    w.frame();
    EXPECT_TRUE(client->take().empty()) << r.name << ": released once";
  }
}

// A composition ends on a client that is going away, whether the element
// keeps living with another client or is not built at all.
TEST(TextInput, TheCompositionEndsWhenItsClientGoesAway) {
  // The first value builds the box with its original client; the others are the ways in which that
  // client goes away.
  enum shown { same, otherClient, nothing, firstPassOnly };
  struct row {
    const char* name;
    shown next;
  };
  std::vector<row> rows = {
      {"another client on the live element", otherClient},
      {"the element is no longer built", nothing},
      {"the element is built only in a pass the frame does again", firstPassOnly},
  };
  for (const row& r : rows) {
    auto client = std::make_shared<recordingClient>();
    auto other = std::make_shared<recordingClient>();
    appWindow w;
    shown now = same;
    w.app = [&](Context& c) {
      if (now == nothing) return;
      // Setting consumed in pass 0 makes the frame run another pass, and that pass builds nothing.
      // The box thus exists only in a pass whose result is replaced, and its client must still be
      // released.
      if (now == firstPassOnly) {
        if (w.rt->pass > 0) return;
        w.rt->consumed = true;
      }
      Box(c, 10, 10, 80, 20).HandleTextInput(now == otherClient ? other : client);
    };
    w.frame();
    w.click(20, 20);
    w.send(marked("ni", 2));
    client->take();
    now = r.next;
    w.frame();
    EXPECT_EQ(client->take(), std::vector<std::string>{"unmark"}) << r.name;
    EXPECT_FALSE(client->marked) << r.name;
    w.frame();
    EXPECT_TRUE(client->take().empty()) << r.name << ": released once";
    // The composition is ended on the old client and not handed over, so the new client hears
    // nothing.
    EXPECT_TRUE(other->take().empty()) << r.name;
  }
}

// The platform may keep asking the adapter it was given after the window
// went: the adapter then reaches neither the engine nor the client.
TEST(TextInput, AnAdapterOutlivingItsWindowAnswersNothing) {
  auto client = std::make_shared<recordingClient>();
  auto w = std::make_unique<appWindow>();
  w->app = [&](Context& c) { Box(c, 10, 10, 80, 20).HandleTextInput(client); };
  w->frame();
  w->click(20, 20);
  w->send(marked("ni", 2));
  client->take();
  // This copy keeps the adapter alive past the window, as a platform that still holds it would.
  std::shared_ptr<platform::TextInputClient> a = w->host->textInputs.back().Client;
  ASSERT_NE(a, nullptr);
  // Destroying the window ends the composition once. From then on the adapter's weak link no
  // longer leads to an engine, so the calls below must not reach the client, which is itself still
  // alive.
  w.reset();
  EXPECT_EQ(client->take(), std::vector<std::string>{"unmark"}) << "closing ends the composition";
  platform::TextRange r{0, 0};
  a->ReplaceText(&r, "x");
  a->SetMarkedText(nullptr, "y", r);
  a->UnmarkText();
  EXPECT_FALSE(std::get<2>(a->BoundsForRange(r)));
  EXPECT_FALSE(a->MarkedRange());
  EXPECT_TRUE(client->take().empty());
}

// The editable row sends text and composition to the client, while "copy" is still queued for the
// editor. In the read-only row the client is passed over, and all three edits are queued in the
// order they were sent.
TEST(TextInput, EditsReachTheFirstTakerAmongClientInputHandlerAndEditor) {
  struct row {
    const char* name;
    bool readOnly;
    std::vector<std::string> client;
    std::vector<editKind> queued;
  };
  std::vector<row> rows = {
      {"an editable input types through its client", false, {"mark 'n' (1, 1)", "replace 'no'"}, {editCommand}},
      {"a read-only input queues everything for its editor", true, {}, {editCompose, editText, editCommand}},
  };
  for (const row& r : rows) {
    auto client = std::make_shared<recordingClient>();
    bool readOnly = r.readOnly;
    appWindow w;
    uint64_t input = 0;
    w.app = [&](Context& c) { input = editableInput(Box(c, 10, 10, 80, 20), client).ReadOnly(readOnly).ID(); };
    w.frame();
    w.click(20, 20);
    w.send(marked("n", 1));
    w.send(inserted("no"));
    w.send(command("copy"));
    EXPECT_EQ(client->take(), r.client) << r.name;
    state* st = w.rt->stateOf(input);
    ASSERT_NE(st, nullptr) << r.name;
    ASSERT_NE(st->editor, nullptr) << r.name;
    std::vector<editKind> queued;
    for (const editEvent& e : st->editor->queue) queued.push_back(e.kind);
    EXPECT_EQ(queued, r.queued) << r.name;
    // A read-only input may leave the host without any state at all, so the list is checked before
    // back() is used.
    bool active = !w.host->textInputs.empty() && w.host->textInputs.back().Active;
    EXPECT_EQ(active, !r.readOnly) << r.name;
  }
}

// The handler sees each edit as an InputEvent whose kind is logged as a number: 4 for composition,
// 3 for text and 5 for a command.
TEST(TextInput, ARawInputElementGetsTextCompositionAndCommands) {
  std::vector<std::string> got;
  bool take = true;
  appWindow w;
  w.app = [&](Context& c) {
    Box(c, 10, 10, 80, 20).Focusable().TextCaret({0, 0, 1, 20}).HandleInput([&](const InputEvent& ev) {
      got.push_back(base::Sprintf("%d '%s' %d", int(ev.Kind), ev.Text, ev.Caret));
      return take;
    });
  };
  w.frame();
  w.click(20, 20);
  // The handler also hears pointer events, so what the click logged is dropped first.
  got.clear();
  w.send(marked("k", 1));
  w.send(inserted("\u304b"));
  w.send(command("selectAll"));
  EXPECT_EQ(got, (std::vector<std::string>{"4 'k' 1", "3 '\u304b' 0", "5 'selectAll' 0"}));

  // With no client the window's state has no text: a replaced range collapses to 0.
  platform::SurfaceEvent ev = inserted("x");
  ev.Replace = true;
  ev.From = 2;
  ev.To = 5;
  // The log holds only kind, text and caret, so the replaced range is checked by calling
  // replaced() directly. The edit stays a replacement even though both of its ends collapse.
  editEvent e = w.rt->replaced(editEvent{.kind = editText, .text = "x"}, ev);
  EXPECT_TRUE(e.replace);
  EXPECT_EQ(e.from, 0);
  EXPECT_EQ(e.to, 0);
}

// The value goes in as two queued edits, and their order matters: "selectAll" first, so that the
// text typed after it replaces the whole old content.
TEST(TextInput, AnAssistiveSetValueIsTypedIntoTheEditor) {
  auto client = std::make_shared<recordingClient>();
  bool readOnly = false;
  appWindow w;
  uint64_t input = 0;
  w.app = [&](Context& c) { input = editableInput(Box(c, 10, 10, 80, 20), client).ReadOnly(readOnly).ID(); };
  w.frame();
  state* st = w.rt->stateOf(input);
  EXPECT_TRUE(w.rt->setValueByTyping(st, "Office"));
  ASSERT_EQ(st->editor->queue.size(), 2u);
  EXPECT_EQ(st->editor->queue[0].text, "selectAll");
  EXPECT_EQ(st->editor->queue[1].kind, editText);
  EXPECT_EQ(st->editor->queue[1].text, "Office");
  // Nothing was clicked in this test, so the focus comes from the call itself.
  EXPECT_EQ(w.rt->focused, input);
  readOnly = true;
  // The new readOnly value reaches the editor only when the element is built again. The queue is
  // then cleared so that its emptiness below speaks for the refused call alone.
  w.frame();
  st->editor->queue.clear();
  EXPECT_FALSE(w.rt->setValueByTyping(st, "Lab"));
  EXPECT_TRUE(st->editor->queue.empty());
}

// Changed asks for another pass itself; Submitted only reports. A raised
// notice makes the input step ask for one pass more either way, after which
// the flags are cleared.
TEST(TextInput, ChangedAsksForAnotherPassAndSubmittedOnlyReports) {
  struct row {
    const char* name;
    bool submit;
  };
  for (const row& r : std::vector<row>{{"Changed", false}, {"Submitted", true}}) {
    appWindow w;
    // Selects what the next build does: 0 only queries, 1 tests the query's own effect on
    // consumed, 2 raises a real notice.
    int raise = 0;
    std::vector<bool> seen;
    bool consumedByQuery = false;
    w.app = [&](Context& c) {
      Element e = Box(c, 0, 0, 50, 50);
      state* st = e.resolve()->st;
      if (raise == 1) {
        // The flag alone: the query's own rule, with no notice waiting.
        (r.submit ? st->submitted : st->changed) = true;
        // Cleared right before the query, so that whatever it holds afterwards was set by the
        // query.
        w.rt->consumed = false;
        (void)(r.submit ? e.Submitted() : e.Changed());
        consumedByQuery = w.rt->consumed;
        (r.submit ? st->submitted : st->changed) = false;
        // The flag and consumed are both put back, so this probe does not itself cause another
        // pass.
        w.rt->consumed = false;
        return;
      }
      if (raise == 2) {
        // Reset before raising, because the notice makes the frame run the build again and a
        // second notice would be raised in that pass. The first pass therefore sees true and the
        // second false.
        raise = 0;
        // Raised the way value inputs raise it while a pass runs.
        if (r.submit) {
          submitState(st);
        } else {
          reportChange(st);
        }
      }
      seen.push_back(r.submit ? e.Submitted() : e.Changed());
    };
    w.frame();
    raise = 1;
    w.frame();
    EXPECT_EQ(consumedByQuery, !r.submit) << r.name;
    raise = 2;
    seen.clear();
    w.frame();
    EXPECT_EQ(seen, (std::vector<bool>{true, false})) << r.name << ": one more pass, then cleared";
  }
}

}  // namespace
}  // namespace ui

namespace ui {
namespace {

// Passed by value through a raw message send, so the field order and widths must match the
// system's NSRange: two 64-bit integers.
struct nsRange {
  uint64_t location = 0, length = 0;
};
// Must match the system's rectangle of four doubles, 32 bytes in all.
struct cgRect {
  double x = 0, y = 0, w = 0, h = 0;
};

// Where the system's input method puts its candidate window: the screen
// rectangle the view gives for the composition.
cgRect candidateWindow(uintptr_t view) {
  using fn = cgRect (*)(standin::id, standin::SEL, nsRange, nsRange*);
  // A struct of this size is returned through memory on x86-64, which needs the _stret entry
  // point. The cast supplies the exact argument types, and the null last argument means that the
  // actual range is not wanted.
  return reinterpret_cast<fn>(&objc_msgSend_stret)(reinterpret_cast<standin::id>(view),
                                                   sel_registerName("firstRectForCharacterRange:actualRange:"),
                                                   nsRange{0, 0}, nullptr);
}

// Committing in a raw element arrives as two events: an empty composition that removes the marked
// text, then the final text.
TEST(TextInputWindow, AnInputMethodComposesThenCommitsIntoARawInputElement) {
  std::vector<std::string> got;
  testsupport::UIWindow w(
      [&](Context& c) {
        Column(c).Absolute().Left(40).Top(30).Size(120, 24).Focusable().AutoFocus().TextCaret({12, 4, 2, 16}).HandleInput(
            [&](const InputEvent& ev) {
              if (ev.Kind == InputComposition) got.push_back(base::Sprintf("compose '%s' %d", ev.Text, ev.Caret));
              if (ev.Kind == InputText) got.push_back("text '" + ev.Text + "'");
              return ev.Kind == InputComposition || ev.Kind == InputText;
            });
      },
      {.Width = 200, .Height = 100});
  ASSERT_TRUE(w.NextFrame());
  // Stays in scope while the keys are pressed, so that they compose instead of typing directly.
  composingInputMethod im;
  w.Key(45, "n");
  w.Key(34, "i");
  w.Key(36, "\r");
  EXPECT_EQ(got, (std::vector<std::string>{"compose 'n' 1", "compose 'ni' 1", "compose '' 0", "text 'ni'"}));

  standin::windows::Window win = standin::windows::Describe(w.Handle());
  cgRect r = candidateWindow(w.View());
  // Screen y grows upwards from the bottom, while element points grow downwards from the top. The
  // caret's lower edge is 30 + 4 + 16 = 50 points below the content's top, and with a content
  // height of 100 it lies 50 above the bottom.
  double left = win.frame.x + win.content.x, bottom = win.frame.y + win.content.y;
  EXPECT_EQ(r.x, left + 40 + 12);
  EXPECT_EQ(r.y, bottom + win.content.height - (30 + 4 + 16));
  EXPECT_EQ(r.w, 2);
  EXPECT_EQ(r.h, 16);
}

// A client hears the commit as a single replacement without a range, with no empty marked text
// before it.
TEST(TextInputWindow, AnInputMethodTypesIntoAnApplicationClient) {
  auto client = std::make_shared<recordingClient>();
  testsupport::UIWindow w([&](Context& c) { Box(c, 40, 30, 120, 24).HandleTextInput(client).AutoFocus(); },
                          {.Width = 200, .Height = 100});
  ASSERT_TRUE(w.NextFrame());
  composingInputMethod im;
  // The candidate query asks for location 0, so the expected x has no 5 · 3 = 15 from this
  // selection.
  client->sel = {{3, 3}, false};
  w.Key(45, "n");
  w.Key(34, "i");
  w.Key(36, "\r");
  EXPECT_EQ(client->take(), (std::vector<std::string>{"mark 'n' (1, 1)", "mark 'ni' (1, 1)", "replace 'ni'"}));

  standin::windows::Window win = standin::windows::Describe(w.Handle());
  cgRect r = candidateWindow(w.View());
  double left = win.frame.x + win.content.x, bottom = win.frame.y + win.content.y;
  EXPECT_EQ(r.x, left + 40) << "the client's rectangle, moved to the element's place";
  EXPECT_EQ(r.y, bottom + win.content.height - (30 + 2 + 12));
  EXPECT_EQ(r.h, 12);
}

TEST(TextInputWindow, AnElementThatIsNoLongerBuiltEndsItsClientsComposition) {
  auto client = std::make_shared<recordingClient>();
  bool shown = true;
  testsupport::UIWindow w(
      [&](Context& c) {
        if (shown) Box(c, 40, 30, 120, 24).HandleTextInput(client).AutoFocus();
      },
      {.Width = 200, .Height = 100});
  ASSERT_TRUE(w.NextFrame());
  composingInputMethod im;
  w.Key(45, "n");
  w.Key(34, "i");
  EXPECT_EQ(client->take(), (std::vector<std::string>{"mark 'n' (1, 1)", "mark 'ni' (1, 1)"}));
  shown = false;
  // Changing the captured flag does not schedule a frame; invalidate() asks for the one that drops
  // the element.
  w.Host()->invalidate();
  ASSERT_TRUE(w.NextFrame());
  EXPECT_EQ(client->take(), std::vector<std::string>{"unmark"});
  EXPECT_FALSE(client->marked);
}

}  // namespace
}  // namespace ui

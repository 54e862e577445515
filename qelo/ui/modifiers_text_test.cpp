/*
 * Drives the text modifiers of an element through real passes of a test window and then inspects
 * the editor, flags or text client that the pass left behind. A test assigns a build callback to
 * the window, and each frame() runs it. The callback builds the element, applies a modifier and
 * notes the element's ID, with which the assertions fetch the state once the frame is over. Editor
 * state outlives a pass while the settings are reset on each one, so several tests change a
 * captured variable and run another frame to see what persists.
 */
#include <memory>
#include <string>
#include <vector>

#include "qelo/ui/input_fixture_test.h"
#include "qelo/ui/input_text.h"
#include "qelo/ui/text_input_client.h"
#include "qelo/ui/textarea.h"

namespace ui {
namespace {

using namespace inputtest;

// What the text-input builder does for an element until it lands: flag bit 2,
// an editor in the state, and the per-pass reset of its settings.
struct inputSpec {
  bool multiline = false;
  bool area = false;
};
Element textInputOf(Context& c, inputSpec spec = {}) {
  Element e = Box(c, 0, 0, 120, 24);
  node* n = e.resolve();
  n->flags |= flagEditable;
  auto& ed = n->st->editor;
  // The editor is made once and then found again in the element's state, so text and composition
  // carry over between passes. The settings below are assigned on each call instead, which is why
  // a modifier must be applied again in each pass that wants it.
  if (!ed) ed = std::make_shared<editor>();
  ed->multiline = spec.multiline;
  ed->readOnly = ed->password = false;
  ed->lines = {0, 0};
  if (spec.area && !ed->area) ed->area = std::make_shared<ui::area>();
  return e;
}

TEST(TextModifiers, EditorSettingsApplyToTheKindOfInputTheyAreFor) {
  struct row {
    const char* name;
    inputSpec spec;
    std::function<void(Element)> apply;
    std::function<bool(const editor&)> want;
  };
  std::vector<row> rows = {
      {"Password masks a single-line input", {}, [](Element e) { e.Password(); },
       [](const editor& ed) { return ed.password; }},
      {"a text area ignores Password", {.multiline = true, .area = true}, [](Element e) { e.Password(); },
       [](const editor& ed) { return !ed.password; }},
      {"Lines sets a text area's line range", {.multiline = true, .area = true}, [](Element e) { e.Lines(2, 6); },
       [](const editor& ed) { return ed.lines == std::array<int64_t, 2>{2, 6}; }},
      {"a single-line input ignores Lines", {}, [](Element e) { e.Lines(2, 6); },
       [](const editor& ed) { return ed.lines == std::array<int64_t, 2>{0, 0}; }},
      {"Placeholder", {}, [](Element e) { e.Placeholder("Printer name"); },
       [](const editor& ed) { return ed.placeholder == "Printer name"; }},
      {"ReadOnly(true)", {}, [](Element e) { e.ReadOnly(true); }, [](const editor& ed) { return ed.readOnly; }},
  };
  // Each row gets a window of its own, so no editor or setting leaks from one case into the next.
  for (const row& r : rows) {
    appWindow w;
    uint64_t input = 0;
    w.app = [&](Context& c) {
      Element e = textInputOf(c, r.spec);
      r.apply(e);
      // The ID is copied out because the element handle belongs to this pass, while the check
      // looks the state up after frame() has returned.
      input = e.ID();
    };
    w.frame();
    EXPECT_TRUE(r.want(*w.rt->stateOf(input)->editor)) << r.name;
  }
}

TEST(TextModifiers, PasswordHoldsForThePassThatAsksOnly) {
  appWindow w;
  bool masked = true;
  uint64_t input = 0;
  w.app = [&](Context& c) {
    Element e = textInputOf(c);
    if (masked) e.Password();
    input = e.ID();
  };
  w.frame();
  EXPECT_TRUE(w.rt->stateOf(input)->editor->password);
  // The callback reads masked by reference, so the second frame skips Password() and the builder's
  // reset to false is what remains.
  masked = false;
  w.frame();
  EXPECT_FALSE(w.rt->stateOf(input)->editor->password);
}

TEST(TextModifiers, ReadOnlyEndsACompositionInProgress) {
  appWindow w;
  bool readOnly = false, editable = true;
  bool composingBefore = false, composingAfter = false;
  uint64_t input = 0;
  w.app = [&](Context& c) {
    Element e = textInputOf(c);
    input = e.ID();
    // textInputOf sets the editable flag on each pass, so it has to be cleared after that call and
    // before ReadOnly, which is the call under test.
    if (!editable) e.resolve()->flags &= ~uint32_t(flagEditable);
    composingBefore = e.Composing();
    e.ReadOnly(readOnly);
    composingAfter = e.Composing();
  };
  w.frame();
  // The reference stays usable in the later frames because textInputOf reuses an existing editor
  // rather than replacing it.
  editor& ed = *w.rt->stateOf(input)->editor;

  ed.compose = "ni";
  w.frame();
  EXPECT_TRUE(composingBefore);
  EXPECT_TRUE(composingAfter) << "ReadOnly(false) leaves the composition alone";

  readOnly = true;
  w.frame();
  EXPECT_TRUE(composingBefore);
  EXPECT_FALSE(composingAfter) << "ReadOnly(true) ends it";
  EXPECT_TRUE(ed.readOnly);

  // readOnly is still true here, so a composition that survives this frame shows that the missing
  // editable flag stopped the switch, not the argument.
  ed.compose = "ni";
  editable = false;
  w.frame();
  EXPECT_TRUE(composingAfter) << "an editor of an element that is not an editable input is not switched";
}

TEST(TextModifiers, ElementsWithoutAnEditorAndStaleHandlesAnswerNothing) {
  appWindow w;
  Element old;
  TextLines lines, unset;
  // held owns the editor for the whole test, so when lines.ed expires below it was the handle
  // being reset and not the editor being destroyed.
  auto held = std::make_shared<editor>();
  lines.ed = held;
  w.app = [&](Context& c) { old = Box(c, 0, 0, 10, 10); };
  w.frame();
  // A second callback replaces the first, so old now refers to an element of an earlier pass,
  // while plain belongs to the running one and merely lacks an editor.
  w.app = [&](Context& c) {
    Element plain = Box(c, 0, 0, 10, 10);
    EXPECT_FALSE(plain.Composing());
    EXPECT_EQ(plain.TextSelection(), (std::pair<int64_t, int64_t>{0, 0}));
    plain.TrackLines(&lines).TrackLines(nullptr);
    EXPECT_TRUE(lines.ed.expired());
    plain.Password().ReadOnly(true).Lines(1, 3).Placeholder("x");
    EXPECT_EQ(plain.resolve()->st->editor, nullptr) << "settings make no editor";

    EXPECT_FALSE(old.Valid());
    EXPECT_FALSE(old.Password().Valid());
    EXPECT_FALSE(old.Selectable().Valid());
    EXPECT_FALSE(old.TrackLines(&unset).Valid());
    EXPECT_FALSE(old.Composing());
    EXPECT_EQ(old.TextSelection(), (std::pair<int64_t, int64_t>{0, 0}));
  };
  w.frame();
}

TEST(TextModifiers, SelectionSwitchesFollowTheElementKind) {
  struct row {
    const char* name;
    kind k;
    bool nested;  // an inline part of a text element
    uint32_t startFlags;
    uint32_t selectable, unselectable;  // the flags after each modifier
  };
  const uint32_t both = flagSelectable | flagUnselectable;
  std::vector<row> rows = {
      {"a box", kindBox, false, 0, flagSelectable, flagUnselectable},
      {"a text switched off before", kindText, false, flagUnselectable, flagSelectable, flagUnselectable},
      {"an image cannot be made selectable", kindImage, false, 0, 0, flagUnselectable},
      {"an input", kindInput, false, flagSelectable, flagSelectable, flagUnselectable},
      {"a text nested in a text follows its parent", kindText, true, both, both, both},
  };
  for (const row& r : rows) {
    for (bool select : {true, false}) {
      appWindow w;
      uint32_t got = 0;
      w.app = [&](Context& c) {
        context& bc = *c.resolve();
        node* target = nullptr;
        if (r.nested) {
          node* outer = bc.newElement(kindText);
          // target is assigned inside the callback, and the code below dereferences it, so this
          // relies on Children running the callback before it returns.
          outer->Children([&] { target = bc.newElement(kindText); });
        } else {
          target = bc.newElement(r.k);
        }
        target->flags |= r.startFlags;
        Element e = elementOf(target);
        if (select) {
          e.Selectable();
        } else {
          e.Unselectable();
        }
        // The mask leaves out whatever other flags newElement may set, so the rows need to list
        // just the two selection flags.
        got = target->flags & both;
      };
      w.frame();
      EXPECT_EQ(got, select ? r.selectable : r.unselectable) << r.name << (select ? ": Selectable" : ": Unselectable");
    }
  }
}

TEST(TextModifiers, ANullTextClientRemovesTheElementsClient) {
  appWindow w;
  editor ed;
  // The client is given the address of ed, so ed is declared first and is destroyed after this
  // pointer to the client.
  std::shared_ptr<TextInputClient> client = std::make_shared<widgetTextInput>(&ed, nullptr, 0);
  bool withClient = true;
  uint64_t id = 0;
  w.app = [&](Context& c) {
    Element e = Box(c, 0, 0, 10, 10);
    e.HandleTextInput(withClient ? client : nullptr);
    id = e.ID();
  };
  w.frame();
  state* st = w.rt->stateOf(id);
  ASSERT_NE(st, nullptr);
  EXPECT_EQ(st->textClient, client);
  EXPECT_EQ(st->cursor, 3) << "an element taking text shows the I-beam";
  withClient = false;
  w.frame();
  EXPECT_EQ(st->textClient, nullptr);
  EXPECT_EQ(st->textAdapter, nullptr);
}

// The handle does not keep the editor: once the element's state is pruned
// it answers as if it tracked nothing, never reading freed memory (the
// address sanitizer build checks this).
TEST(TextModifiers, TrackedLinesAnswerNoEditorOnceTheirElementIsPruned) {
  appWindow w;
  TextLines lines;
  bool shown = true;
  w.app = [&](Context& c) {
    if (shown) textInputOf(c).TrackLines(&lines);
  };
  w.frame();
  ASSERT_FALSE(lines.ed.expired());
  // lock() yields a temporary owner that is gone at the end of the statement, so the test itself
  // does not keep the editor alive and spoil the expiry check below.
  lines.ed.lock()->setText("one\ntwo");
  EXPECT_EQ(lines.Count(), 2);
  shown = false;
  w.frame();
  w.frame();
  EXPECT_TRUE(lines.ed.expired());
  EXPECT_EQ(lines.Count(), 0);
  EXPECT_EQ(lines.Height(), 0);
  // With no editor, Rows still gives one entry of 0 instead of an empty list, although Count
  // reports no lines.
  EXPECT_EQ(lines.Rows(1), std::vector<int64_t>{0});
}

}  // namespace
}  // namespace ui

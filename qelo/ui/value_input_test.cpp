/*
 * Checks that toggles, radio buttons and text inputs write their bound variables in the input
 * step. The tests put clicks or edits straight into an element's state or editor and then run a
 * frame, whose view binds the controls again on every build.
 */
#include "qelo/ui/value_input.h"

#include <gtest/gtest.h>

#include "qelo/ui/editor.h"
#include "qelo/ui/testkit/window.h"

namespace ui {
namespace {

TEST(ValueInput, AToggleFlipsOnceInAFrameBuiltTwice) {
  testkit::Window w;
  bool on = false;
  state* st = nullptr;
  int passes = 0;
  w.view = [&](context& c) {
    passes++;
    node* n = c.newElement(kindBox);
    bindToggle(n, &on);
    st = n->st;
  };
  w.frame();
  ASSERT_NE(st, nullptr);
  // The first frame only creates the state; counting starts over so that passes holds just the
  // builds of the clicked frame.
  passes = 0;
  st->clicks = 1;
  w.frame();
  EXPECT_TRUE(on);
  EXPECT_EQ(passes, 2) << "the click makes the frame build again, without a second flip";
}

TEST(ValueInput, ARadioChangesTheVariableOnlyForAnotherValue) {
  testkit::Window w;
  int64_t chosen = 1;
  state* radios[2] = {};
  int notices = 0;
  w.view = [&](context& c) {
    for (int64_t v = 0; v < 2; v++) {
      node* n = c.newElement(kindBox);
      bindRadio<int64_t>(n, &chosen, v);
      radios[v] = n->st;
    }
    // Running the step inside the view lets the test count the notices while the frame is still
    // being built.
    c.rt->applyInputs();
    notices += static_cast<int>(c.rt->notices.size());
  };
  w.frame();
  radios[1]->clicks = 1;
  notices = 0;
  w.frame();
  EXPECT_EQ(chosen, 1);
  EXPECT_EQ(notices, 0) << "clicking the chosen radio reports nothing";
  radios[0]->clicks = 1;
  w.frame();
  EXPECT_EQ(chosen, 0);
  EXPECT_GT(notices, 0);
}

// A text input bound to a string: the editor lives in the element's state.
struct stringKit {
  testkit::Window w;
  std::string value = "start";
  state* st = nullptr;
  bool disabled = false;
  stringKit() {
    w.view = [this](context& c) {
      node* n = c.newElement(kindBox);
      // The state outlasts a frame, so the editor is made once and keeps its text, queue and
      // composition between builds.
      if (!n->st->editor) {
        n->st->editor = std::make_shared<editor>();
        n->st->editor->setText(value);
      }
      n->st->editor->value = &value;
      if (disabled) n->flags |= flagDisabled;
      registerValueInput(n, [](node* m) { stringInput(m); });
      st = n->st;
    };
    w.frame();
  }
  editor& ed() { return *st->editor; }
};

TEST(ValueInput, TextEditsReachTheVariableInTheInputStep) {
  stringKit k;
  // An empty range at 5, the length of "start", inserts at the end.
  k.ed().queue.push_back({.kind = editText, .text = "!", .replace = true, .from = 5, .to = 5});
  k.w.frame();
  EXPECT_EQ(k.value, "start!") << "queued edits run even without focus";

  k.ed().compose = "zh";
  k.w.frame();
  EXPECT_TRUE(k.ed().compose.empty()) << "an unfocused input loses its composition";
  EXPECT_EQ(k.value, "start!");

  // An edit the platform made between frames.
  k.ed().nativeDirty = true;
  k.ed().nativeValue = k.value;
  k.ed().setText("start!?");
  k.w.frame();
  EXPECT_EQ(k.value, "start!?");

  k.ed().nativeDirty = true;
  // This records "start!?", but the variable then becomes "application"; the mismatch makes
  // stringInput load the variable into the editor.
  k.ed().nativeValue = k.value;
  k.ed().setText("platform");
  k.value = "application";
  k.w.frame();
  EXPECT_EQ(k.value, "application") << "the application's value wins";
  EXPECT_EQ(k.ed().String(), "application");

  // The view copies this to the node's flags before the callback checks them, so the next frame
  // already refuses the edit.
  k.disabled = true;
  k.ed().queue.push_back({.kind = editText, .text = "x"});
  k.ed().compose = "y";
  k.w.frame();
  EXPECT_EQ(k.value, "application");
  EXPECT_TRUE(k.ed().queue.empty()) << "a disabled input drops what was queued for it";
  EXPECT_TRUE(k.ed().compose.empty());
}

}  // namespace
}  // namespace ui

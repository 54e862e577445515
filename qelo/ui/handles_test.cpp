/*
 * Binds a Handle or a shared focus variable to boxes in small test windows and checks where
 * keyboard focus ends up. A window's app function builds the boxes, frame runs it, and key, click
 * and send feed input between frames. Requests flow from the handle or variable into the runtime's
 * focused ID, and for FocusBind they also flow back, since tabbing or clicking writes to the
 * variable. Misuse throws a PanicError, which the tests catch inside the build when the build
 * itself raises it.
 */
#include <cstddef>
#include <new>
#include <string>
#include <vector>

#include "qelo/ui/input_fixture_test.h"

namespace ui {
namespace {

using namespace inputtest;

// A window with a field bound to a handle, optionally disabled or unbuilt.
struct boundWindow : appWindow {
  // Not owned: the handle is declared before the window in each test, so it outlives the binding.
  Handle* h;
  bool built = true, disabled = false;
  // An unbuilt pass returns before field is assigned, so field then keeps the ID from the last
  // pass that built it.
  uint64_t field = 0, other = 0;
  int passes = 0;
  Context* ctx = nullptr;
  explicit boundWindow(Handle* handle) : h(handle) {
    app = [this](Context& c) {
      // Tests pass this Context to the handle after the frame has ended, so it must outlive the
      // pass that supplied it.
      ctx = &c;
      ++passes;
      other = Box(c, 0, 0, 20, 20).Focusable().ID();
      if (!built) return;
      // The field sits at 0 inside a container at x 30, which gives the 30 that the Bounds check
      // expects. Disabling the container, not the field, tests that the disabled state reaches the
      // children.
      Box(c, 30, 0, 100, 50).Disabled(disabled).Children([&] { field = Box(c, 0, 0, 20, 20).Bind(h).ID(); });
    };
  }
};

TEST(Handles, FocusWaitsUntilTheElementIsBuiltAndEnabled) {
  Handle h;
  boundWindow w(&h);
  w.built = false;
  w.frame();
  h.Focus();
  EXPECT_TRUE(h.state->pending) << "bound nowhere: the request waits on the handle";
  w.built = true;
  w.disabled = true;
  w.frame();
  EXPECT_NE(w.rt->focused, w.field) << "inside a disabled container";
  w.disabled = false;
  w.frame();  // commits the element enabled; the request reads the last commit
  // Restarts the count so that it covers just the next frame: one pass that serves the pending
  // request and one that builds again with the focus in place, 2 in total.
  w.passes = 0;
  w.frame();
  EXPECT_EQ(w.rt->focused, w.field);
  EXPECT_EQ(w.passes, 2) << "focusing consumed the pass";
  EXPECT_TRUE(h.Focused(*w.ctx));
  // Losing the window's focus leaves the runtime's focused element alone, which is why Focused
  // turns false while FocusWithin stays true.
  w.send({.Kind = platform::EventFocusOut});
  EXPECT_FALSE(h.Focused(*w.ctx)) << "the window is in the background";
  EXPECT_TRUE(h.FocusWithin(*w.ctx));
  EXPECT_EQ(h.Bounds(*w.ctx).X, 30);
}

// With two live bindings a plain Focus cannot choose a window and throws; passing a Context names
// the window. Both windows then run a frame, so the first also had its chance to take the focus
// wrongly.
TEST(Handles, TwoWindowsNeedAContext) {
  Handle h;
  boundWindow a(&h), b(&h);
  a.frame();
  b.frame();
  EXPECT_THROW(h.Focus(), base::PanicError);
  h.Focus(*b.ctx);
  a.frame();
  b.frame();
  EXPECT_NE(a.rt->focused, a.field);
  EXPECT_EQ(b.rt->focused, b.field);
}

TEST(Handles, AfterTheWindowClosesARequestWaitsForTheNextWindow) {
  Handle h;
  auto first = std::make_unique<boundWindow>(&h);
  first->frame();
  // The window object lives on to the end of the test, so the request waits because of the close
  // and not because the window was destroyed.
  first->rt->close();
  h.Focus();
  EXPECT_TRUE(h.state->pending) << "a closed binding does not count";
  boundWindow second(&h);
  second.frame();
  EXPECT_EQ(second.rt->focused, second.field);
}

TEST(Handles, BindingTwoControlsInOneBuildStops) {
  appWindow w;
  Handle h;
  std::string msg;
  w.app = [&](Context& c) {
    Element a = Box(c, 0, 0, 10, 10).Bind(&h);
    a.Bind(&h);  // the same element again is fine
    // Caught inside the build so that the frame can finish; the message is compared afterwards.
    try {
      Box(c, 20, 0, 10, 10).Bind(&h);
    } catch (const base::PanicError& p) {
      msg = p.message();
    }
  };
  w.frame();
  EXPECT_NE(msg.find("ui: Handle bound to two controls in one build"), std::string::npos) << msg;
}

TEST(Handles, ResolveAndBoundsFollowThePass) {
  appWindow w;
  Handle h;
  bool before = true, after = false;
  // The ones mark a rectangle not read yet. The first pass replaces them, and once X is no longer
  // 1 later passes leave the value alone.
  Rect firstBounds{1, 1, 1, 1};
  w.app = [&](Context& c) {
    // Assigned again in each pass, before Bind runs, so the handle must not resolve through a
    // binding from an earlier pass.
    before = c.Resolve(h).Valid();
    if (firstBounds.X == 1) firstBounds = h.Bounds(c);
    Box(c, 40, 10, 10, 10).Bind(&h);
    after = c.Resolve(h).Valid();
  };
  w.frame();
  EXPECT_FALSE(before);
  EXPECT_TRUE(after);
  EXPECT_EQ(firstBounds.W, 0) << "no box before the first commit";
}

TEST(Handles, AHandleShortcutFollowsItsControl) {
  appWindow w;
  Handle h;
  int fired = 0;
  bool bind = true;
  w.app = [&](Context& c) {
    Element f = Box(c, 0, 0, 20, 20).Focusable().AutoFocus();
    if (bind) f.Bind(&h);
    // Registered in each pass whether or not the box is bound, so the binding alone decides if the
    // key press fires.
    h.OnShortcut(c, ModCommand, platform::KeyA, [&] { ++fired; });
  };
  w.frame();
  w.frame();
  w.key(platform::KeyA, platform::ModCommand);
  w.frame();
  EXPECT_EQ(fired, 1);
  bind = false;
  w.frame();
  w.key(platform::KeyA, platform::ModCommand);
  w.frame();
  EXPECT_EQ(fired, 1) << "unbound in this pass: nothing runs";
}

struct row {
  int id = 0;
  // Compares id, so two separately built rows with the same id stand for the same focus value.
  friend bool operator==(const row&, const row&) = default;
};

// Three rows bound to one focus variable; rows can be left unbuilt.
struct bindWindow : appWindow {
  // The rows stand for 1, 2 and 3, so 0 belongs to none of them and means no row has focus.
  int focus = 0;
  std::vector<bool> built{true, true, true};
  std::vector<uint64_t> ids = std::vector<uint64_t>(3);
  uint64_t plain = 0;
  bool bindAny = true;
  bindWindow() {
    app = [this](Context& c) {
      plain = Box(c, 0, 0, 20, 20).Focusable().ID();
      for (int i = 0; i < 3; ++i) {
        if (!built[i] || !bindAny) continue;
        // Value i + 1 belongs to ids[i], so focus 2 means ids[1]. The rows start at x 30, 60 and
        // 90, clear of the plain box at 0 to 20 that a click at (5, 5) hits.
        ids[i] = Box(c, 30 * (i + 1), 0, 20, 20).FocusBind(&focus, i + 1).ID();
      }
    };
  }
};

TEST(FocusBinding, VariableAndFocusFollowEachOther) {
  bindWindow w;
  w.focus = 2;
  w.frame();
  EXPECT_EQ(w.rt->focused, w.ids[1]) << "a variable holding a value asks for focus";
  w.key(platform::KeyTab);
  w.frame();
  EXPECT_EQ(w.rt->focused, w.ids[2]);
  EXPECT_EQ(w.focus, 3) << "tabbing stores the new control's value";
  w.focus = 1;
  w.frame();
  EXPECT_EQ(w.rt->focused, w.ids[0]);
  w.click(5, 5);
  w.frame();
  EXPECT_EQ(w.focus, 0) << "focus on an element standing for no value";
  // The click has already left 0 in the variable, so it must hold a row's value first for the
  // later store of 0 to be a change.
  w.focus = 2;
  w.frame();
  w.focus = 0;
  w.frame();
  EXPECT_EQ(w.rt->focused, 0u) << "storing zero takes focus away";
}

TEST(FocusBinding, AWantedRowScrolledOutGetsFocusBackWhenBuilt) {
  bindWindow w;
  w.focus = 3;
  w.built[2] = false;
  w.frame();
  // An unbuilt row must not reset the variable, or the wish would be lost before the row returns.
  EXPECT_EQ(w.focus, 3);
  w.built[2] = true;
  w.frame();
  EXPECT_EQ(w.rt->focused, w.ids[2]);
}

TEST(FocusBinding, MisuseStops) {
  // Hides the namespace's row within this test; here it is a table entry with a misuse and the
  // message it must give.
  struct row {
    const char* name;
    std::function<void(Context&, int*, long*)> bind;
    const char* msg;
  };
  std::vector<row> rows = {
      {"null", [](Context& c, int*, long*) { Box(c, 0, 0, 5, 5).FocusBind<int>(nullptr, 1); },
       "ui: FocusBind needs a non-nil pointer to a comparable value"},
      {"twice", [](Context& c, int* v, long*) {
         Box(c, 0, 0, 5, 5).FocusBind(v, 1);
         Box(c, 10, 0, 5, 5).FocusBind(v, 1);
       }, "ui: FocusBind value bound twice in one window"},
  };
  for (const row& r : rows) {
    appWindow w;
    int v = 0;
    long l = 0;
    std::string msg;
    w.app = [&](Context& c) {
      try {
        r.bind(c, &v, &l);
      } catch (const base::PanicError& p) {
        msg = p.message();
      }
    };
    w.frame();
    EXPECT_NE(msg.find(r.msg), std::string::npos) << r.name << ": " << msg;
  }
}

TEST(FocusBinding, ADroppedVariableIsNeverWrittenAndRebindingAsksForFocus) {
  bindWindow w;
  auto model = std::make_unique<row>();
  bool bound = true;
  // Replaces the build set by bindWindow, so its three rows are not built here.
  w.app = [&](Context& c) {
    if (bound) Box(c, 0, 0, 20, 20).FocusBind(&model->id, 7);
    w.plain = Box(c, 30, 0, 20, 20).Focusable().ID();
  };
  model->id = 7;
  w.frame();
  ASSERT_NE(w.rt->focused, 0u);
  // Cleared before the model is freed, because the build would otherwise go through a null model
  // to take the variable's address.
  bound = false;
  model.reset();  // under ASan a later write through the binding is caught
  // Hits the plain box at x 30 to 50. Moving focus there is the moment at which a binding still in
  // force would write to its variable.
  w.click(35, 5);
  w.frame();
  w.frame();
  EXPECT_TRUE(w.rt->focusFields.empty());
  model = std::make_unique<row>(row{7});
  bound = true;
  w.frame();
  EXPECT_NE(w.rt->focused, w.plain) << "bound again, a held value asks for focus";
}

// A binding is known by its variable's address and type: a variable of
// another type living where a freed one lived binds afresh (it used to stop
// the program as a type mismatch).
TEST(FocusBinding, AVariableIsKnownByItsAddressAndItsType) {
  appWindow w;
  // Aligned and sized for a long, so the int and the long can live at the same address one after
  // the other.
  alignas(long) std::byte storage[sizeof(long)];
  int* small = new (storage) int(2);
  long* large = nullptr;
  uint64_t smallIDs[2] = {}, largeIDs[2] = {};
  w.app = [&](Context& c) {
    for (int i = 0; i < 2; ++i) {
      if (large) {
        largeIDs[i] = Box(c, 30 * i, 0, 20, 20).FocusBind(large, long(i + 1)).ID();
      } else {
        smallIDs[i] = Box(c, 30 * i, 0, 20, 20).FocusBind(small, i + 1).ID();
      }
    }
  };
  w.frame();
  EXPECT_EQ(w.rt->focused, smallIDs[1]);
  // The new variable holds 1, so focus must move from the second box to the first; a binding still
  // read as the old int would not ask for that.
  large = new (storage) long(1);  // the int's life is over; a long takes its place
  w.frame();
  EXPECT_EQ(w.rt->focused, largeIDs[0]) << "the long binds as a variable of its own";
  w.key(platform::KeyTab);
  w.frame();
  EXPECT_EQ(*large, 2);
}

TEST(FocusBinding, RecordValuesCompareByContents) {
  appWindow w;
  // The build passes fresh row values each time, so the match with row{2} can come from equal
  // contents alone.
  row focus{2};
  uint64_t second = 0;
  w.app = [&](Context& c) {
    Box(c, 0, 0, 20, 20).FocusBind(&focus, row{1});
    second = Box(c, 30, 0, 20, 20).FocusBind(&focus, row{2}).ID();
  };
  w.frame();
  EXPECT_EQ(w.rt->focused, second);
}

}  // namespace
}  // namespace ui

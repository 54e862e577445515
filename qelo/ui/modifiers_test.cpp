/*
 * Covers the general modifiers on empty and live elements, re-keying, and the delivery of input
 * events to a handler. Live elements are made inside a window's view and mostly checked there,
 * while their nodes exist. The delivery test instead runs a frame first and then hands an event to
 * the element's state directly.
 */
#include <gtest/gtest.h>

#include "qelo/ui/builder.h"
#include "qelo/ui/engine.h"
#include "qelo/ui/testkit/window.h"

namespace ui {
namespace {

using testkit::HeadlessHost;
using testkit::Window;

// Creates the node without a position or size. Inside a Children callback it becomes a child of
// that element.
Element boxIn(context& c) { return elementOf(c.newElement(kindBox)); }

// Needs no window: a default element has no owner, so there is no node to change. The Children
// callback must not run either, and reports a failure if it does.
TEST(Modifiers, EveryModifierOnTheZeroElementIsInert) {
  Element z;
  std::vector<Element> results = {
      z.Disabled(true), z.Focusable(), z.DragWindow(), z.PassThrough(), z.FocusRing(false), z.Debug(),
      z.Invisible(), z.Draw([](Painter&, Rect) {}), z.DrawOver([](Painter&, Rect) {}), z.Label("x"),
      z.HandleInput([](const InputEvent&) { return true; }), z.TextCaret({1, 2, 3, 4}), z.ActiveDescendant(z),
      z.Children([] { ADD_FAILURE() << "no children are built for a zero element"; }), z.Key("k")};
  for (const Element& e : results) {
    EXPECT_EQ(e.owner, nullptr);
    EXPECT_FALSE(e.Valid());
  }
  EXPECT_FALSE(z.IsDisabled());
  EXPECT_EQ(z.ID(), 0u);
  Rect b = z.Bounds();
  EXPECT_EQ(b.W, 0);
}

TEST(Modifiers, FlagsAndFields) {
  Window w;
  w.view = [&](context& c) {
    Element outer = boxIn(c);
    Element inner;
    outer.Children([&] { inner = boxIn(c); });
    Element same = outer.Disabled(true);
    EXPECT_EQ(same.owner, outer.owner);
    EXPECT_EQ(same.slot, outer.slot);
    EXPECT_EQ(same.gen, outer.gen);
    // Disabled(false) lifts only the element's own setting; outer is still disabled.
    EXPECT_TRUE(inner.Disabled(false).IsDisabled()) << "an ancestor's bit still counts";
    node* n = inner.resolve();
    // The stored flag is the reverse of the argument: false sets flagNoFocusRing and true clears
    // it again.
    inner.FocusRing(false).FocusRing(true);
    EXPECT_FALSE(n->has(flagNoFocusRing));
    inner.Focusable().DragWindow().PassThrough().Debug().Invisible();
    constexpr uint32_t all = flagFocusable | flagDragWindow | flagPassThrough | flagDebug | flagInvisible;
    // Comparing with all demands each of the five bits; a test for nonzero would pass with just
    // one.
    EXPECT_EQ(n->flags & all, all) << "every one of the bits";
    inner.Label("Printer").TextCaret({1, 2, 3, 4});
    EXPECT_EQ(n->label, "Printer");
    EXPECT_TRUE(n->takesText);
    EXPECT_EQ(n->caret.W, 3);
    inner.Draw([](Painter&, Rect) {});
    EXPECT_TRUE(bool(n->paintFn));
    inner.Draw(nullptr);
    EXPECT_FALSE(bool(n->paintFn));
  };
  w.frame();
}

TEST(Modifiers, ActiveDescendantOfAnotherWindowIsCleared) {
  Window a, b;
  Element foreign;
  b.view = [&](context& c) { foreign = boxIn(c); };
  a.view = [&](context& c) {
    Element e = boxIn(c);
    Element own = boxIn(c);
    e.ActiveDescendant(own);
    EXPECT_EQ(e.resolve()->activeDescendant, own.resolve());
    // Follows a valid call on purpose: the foreign element must clear the stored pointer, not
    // leave the earlier one.
    e.ActiveDescendant(foreign);
    EXPECT_EQ(e.resolve()->activeDescendant, nullptr);
  };
  // Window b runs first so that foreign is a real element by the time a's view uses it.
  b.frame();
  a.frame();
}

TEST(Modifiers, KeyOnAPlainElementReKeysIt) {
  Window w;
  w.view = [&](context& c) {
    Element e = boxIn(c);
    uint64_t positional = e.ID();
    e.Key("named");
    EXPECT_NE(e.ID(), positional);
    // The box sits directly under the root, so its new ID comes from the root's ID and the key, no
    // longer from its position.
    EXPECT_EQ(e.ID(), keyedID(rootID, "named"));
  };
  w.frame();
}

TEST(Deliver, HandlerSeesLocalCoordinatesAndMayTakeTheEvent) {
  struct row {
    const char* name;
    bool rotated;
    bool takes;
    float wantX, wantY, wantDX, wantDY;
    int requests;
  };
  // The pointer is at (5, 5) and the scroll is (0, 10). Undoing a 90 degree rotation turns (x, y)
  // into (y, -x), which gives (5, -5) and (10, 0).
  for (row r : {row{"plain", false, true, 5, 5, 0, 10, 1}, row{"rotated 90 degrees", true, true, 5, -5, 10, 0, 1},
                row{"declined", false, false, 5, 5, 0, 10, 0}}) {
    Window w;
    InputEvent got;
    uint64_t id = 0;
    w.view = [&](context& c) {
      node* n = c.newElement(kindBox);
      n->width = {20, unit::points};
      n->height = {20, unit::points};
      id = n->id;
      elementOf(n).HandleInput([&](const InputEvent& ev) {
        got = ev;
        return r.takes;
      });
    };
    w.frame();
    state* st = w.rt->states.at(id).get();
    // Set after the frame, so the layout pass cannot overwrite it.
    if (r.rotated) st->world = scene::Rotation(90);
    st->x = st->y = 0;
    // The event carries no position of its own; the handler's X and Y are worked out from the
    // runtime's pointer.
    w.rt->pointerX = 5;
    w.rt->pointerY = 5;
    InputEvent ev;
    ev.Kind = InputScroll;
    ev.DY = 10;
    // The frame above may have asked for frames too, so only the difference counts: one request
    // for a taken event, none for a declined one.
    int before = w.host->calls(HeadlessHost::RequestFrame);
    EXPECT_EQ(w.rt->deliver(st, ev), r.takes) << r.name;
    EXPECT_NEAR(got.X, r.wantX, 1e-4) << r.name;
    EXPECT_NEAR(got.Y, r.wantY, 1e-4) << r.name;
    EXPECT_NEAR(got.DX, r.wantDX, 1e-4) << r.name;
    EXPECT_NEAR(got.DY, r.wantDY, 1e-4) << r.name;
    EXPECT_EQ(w.host->calls(HeadlessHost::RequestFrame) - before, r.requests) << r.name;
  }
}

}  // namespace
}  // namespace ui

/*
 * Builds frames at chosen times and checks where the layout step shows a box that moves, arrives
 * or is removed. Mover keeps one keyed box below a spacer, so the spacer's height sets the box's
 * target and later frames show how far it has come. The tests also look into the engine's records
 * to follow ghosts and dropped records.
 */
#include <gtest/gtest.h>

#include "qelo/ui/motion_testing.h"
#include "qelo/ui/transition.h"

namespace ui {
namespace {

using namespace motiontest;

// A 100 x 100 column holding a spacer of the given height and a 20 x 20
// box that declares t, keyed so that it keeps its identity.
struct Mover {
  Scene s;
  float spacer = 0;
  bool built = true;
  ElementTransition t;
  uint64_t id = 0;
  // Null after a frame that left the box out; id keeps its last value, so st() can still be asked
  // then.
  node* box = nullptr;

  void frameAt(int at) {
    box = nullptr;
    s.frameAt(ms(at), [&](node* n) {
      n->Size(100, 100);
      context& c = *n->c;
      n->Children([&] {
        c.newElement(kindBox)->Height(spacer);
        if (!built) return;
        c.nextKey = "mover";
        c.keySet = true;
        box = c.newElement(kindBox)->Size(20, 20)->Transition(t);
        id = box->id;
      });
    });
  }
  state* st() { return s.rt().states.count(id) ? s.rt().states.at(id).get() : nullptr; }
};

TEST(LayoutAnimation, MovesGlideAndRetargetFromWhereTheyAre) {
  Mover m;
  m.frameAt(0);
  ASSERT_TRUE(m.box);
  EXPECT_EQ(m.box->y, 0) << "a new element without an enter motion shows at its box";
  m.spacer = 100;
  m.frameAt(16);
  EXPECT_EQ(m.box->y, 0);
  EXPECT_TRUE(m.s.rt().animating);
  m.frameAt(116);
  // 100 of the default 200 ms have passed: 100 * 0.875 = 87.5.
  EXPECT_FLOAT_EQ(m.box->y, 100 * EaseOut(0.5f));
  m.spacer = 0;
  m.frameAt(132);
  EXPECT_NEAR(m.box->y, 100 * EaseOut(0.58f), 1e-3) << "a new target continues from the current position";
  m.frameAt(148);
  EXPECT_LT(m.box->y, 100 * EaseOut(0.58f)) << "and heads back";
  // The way back began at 132 ms, so it is over by 332.
  m.frameAt(400);
  EXPECT_EQ(m.box->y, 0);
  EXPECT_FALSE(m.s.rt().animating);
}

TEST(LayoutAnimation, AResizeJumps) {
  Mover m;
  m.frameAt(0);
  m.spacer = 50;
  m.s.win.host->w = 250;
  // The width now differs from the last frame's, which makes this frame instant; otherwise a glide
  // would start here and y would still be 0.
  m.frameAt(16);
  EXPECT_EQ(m.box->y, 50);
}

TEST(LayoutAnimation, RemovedElementLeavesAsAGhostWithoutHits) {
  Mover m;
  // All zeros means a fade to opacity 0 in place: a Scale of 0 leaves the scale alone.
  m.t.Exit = std::make_shared<Motion>(Motion{0, 0, 0, false, 0, 0});
  m.frameAt(0);
  m.frameAt(16);
  m.built = false;
  m.frameAt(32);
  engine& e = m.s.rt();
  ASSERT_EQ(e.trans.size(), 1u);
  // The record is erased when its exit ends, so r must not be read after the frame at 300 ms.
  transition& r = *e.trans.begin()->second;
  ASSERT_TRUE(r.ghost);
  EXPECT_EQ(r.ghost->leaving, 1);
  EXPECT_TRUE(r.ghost->has(flagInert)) << "a ghost takes no input";
  EXPECT_TRUE(r.ghost->parent && r.ghost->parent->ghosts);
  EXPECT_EQ(r.ghost->parent->last, r.ghost) << "appended after the live children";
  for (const hit& h : e.hits) EXPECT_NE(h.st, r.ghost->st);
  m.frameAt(132);
  EXPECT_NEAR(r.ghost->opacity, 1 - EaseOut(0.5f), 1e-4);
  m.frameAt(300);
  EXPECT_TRUE(e.trans.empty()) << "the record goes when the exit ends";
}

// The record a state points at must not outlive its place in the engine.
TEST(LayoutAnimation, ARecordDroppedWhileItsElementLivesOnIsNotReadAgain) {
  Mover m;
  m.frameAt(0);
  ASSERT_TRUE(m.st()->trec);
  bool transitioning = true;
  // The key keeps the element's state alive, but without a Transition call its record is not
  // registered in this frame and, having no Exit, is dropped.
  m.s.frameAt(ms(16), [&](node* n) {
    n->Size(100, 100);
    context& c = *n->c;
    n->Children([&] {
      c.newElement(kindBox)->Height(0);
      c.nextKey = "mover";
      c.keySet = true;
      c.newElement(kindBox)->Size(20, 20);
    });
  });
  EXPECT_TRUE(m.s.rt().trans.empty());
  EXPECT_FALSE(m.st()->trec) << "dropping the record clears the state's pointer";
  m.s.frameAt(ms(32), [&](node* n) {
    n->Children([&] {
      n->c->nextKey = "mover";
      n->c->keySet = true;
      transitioning = n->c->newElement(kindBox)->Transitioning();
    });
  });
  EXPECT_FALSE(transitioning);
}

TEST(LayoutAnimation, OnlyTheOutermostNewElementEnters) {
  Scene s;
  ElementTransition t;
  t.Enter = std::make_shared<Motion>(Motion{40, 0, 0, false, 0, 0});
  node *outer = nullptr, *inner = nullptr;
  // This empty frame lets the parent be born before the new elements. If both came in one frame,
  // outer would not count as the outermost new element and would skip its enter motion.
  s.frameAt(ms(0), [&](node*) {});
  s.frameAt(ms(16), [&](node* n) {
    context& c = *n->c;
    n->Children([&] {
      outer = c.newElement(kindBox)->Size(50, 50)->Transition(t);
      outer->Children([&] { inner = c.newElement(kindBox)->Size(10, 10)->Transition(t); });
    });
  });
  ASSERT_TRUE(outer && inner);
  EXPECT_FLOAT_EQ(outer->x, 40) << "the entering element starts at its far box";
  EXPECT_FLOAT_EQ(outer->opacity, 0);
  EXPECT_FALSE(inner->opacitySet) << "its new child comes with it";
}

}  // namespace
}  // namespace ui

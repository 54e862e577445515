/*
 * Drives small element trees through whole frames in a test window and checks what the engine
 * retains afterwards: states, hits, focus order, cursor calls and window services. A view lambda
 * builds the tree and saves element identifiers in captured variables, and the test then looks the
 * states up by those identifiers, since nodes belong to one pass's arena. Changing a captured
 * variable between frames makes the next build differ, which is how pruning and hiding are
 * provoked. The cursor tests set hover or press by hand after a frame and call updateCursor
 * directly.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <vector>
#include <thread>

#include "qelo/ui/engine.h"
#include "qelo/ui/testkit/window.h"

namespace ui {
namespace {

using testkit::HeadlessHost;
using testkit::Window;

// The flags are added to those newElement has set, not put in their place. The returned node
// serves for chaining or reading the identifier within the current pass.
node* sizedBox(context& c, float w, float h, uint32_t flags = 0) {
  node* n = c.newElement(kindBox);
  n->width = {w, unit::points};
  n->height = {h, unit::points};
  n->flags |= flags;
  return n;
}

// The flag sits on the parent and the checks are on the child. Invisible and inert travel down as
// the hidden argument of commitElement, while disabled is copied from the parent's state, so a
// disabled child still takes hits but leaves the focus order.
TEST(Commit, HiddenAndDisabledReachEveryDescendant) {
  struct row {
    const char* name;
    uint32_t parentFlags;
    bool hit, focusable, disabledState;
  };
  for (row r : {row{"plain", 0, true, true, false}, row{"invisible", flagInvisible, false, false, false},
                row{"inert", flagInert, false, false, false}, row{"disabled", flagDisabled, true, false, true}}) {
    Window w;
    uint64_t childID = 0;
    w.view = [&](context& c) {
      sizedBox(c, 100, 50, r.parentFlags)->Children([&] { childID = sizedBox(c, 20, 20, flagFocusable)->id; });
    };
    w.rt->focused = 0;
    w.frame();
    state* st = w.rt->states.at(childID).get();
    bool hit = false;
    for (auto& h : w.rt->hits) hit |= h.st == st;
    EXPECT_EQ(hit, r.hit) << r.name;
    // The child is the only element this view marks focusable, so an empty order means that the
    // child was left out.
    EXPECT_EQ(!w.rt->focusOrder.empty(), r.focusable) << r.name;
    EXPECT_EQ((st->flags & flagDisabled) != 0, r.disabledState) << r.name;
    if (!r.hit) EXPECT_EQ(st->vw, 0) << r.name;
  }
}

TEST(Commit, HiddenFocusedElementLosesFocus) {
  Window w;
  uint64_t id = 0;
  bool hide = false;
  w.view = [&](context& c) { id = sizedBox(c, 10, 10, flagFocusable | (hide ? flagInvisible : 0))->id; };
  w.frame();
  w.rt->focused = id;
  // The element must first be committed visible, so that focus rests on a real identifier. The
  // second frame builds it in the same position, and the commit clears focus only on an identifier
  // match.
  hide = true;
  w.frame();
  EXPECT_EQ(w.rt->focused, 0u);
}

// An element's world map is its parent's composed with its own; an element
// with no map of its own takes its parent's, and the overlay root starts
// again from its own, whatever the root carries.
TEST(Commit, WorldMapsComposeDownTheTree) {
  struct row {
    const char* name;
    bool rootMoves, parentMoves, childMoves, inOverlay;
    float wantX, wantY;  // where the child's local (1, 2) lands
    bool wantSet;
  };
  // In the row with both maps, the child's move takes (1, 2) to (1, 9) and the parent's then takes
  // it to (11, 9). With no map at all the result stays unset, and an unset map leaves points where
  // they are.
  for (row r : {row{"no maps", false, false, false, false, 1, 2, false},
                row{"the parent's map", false, true, false, false, 11, 2, true},
                row{"both maps", false, true, true, false, 11, 9, true},
                row{"the root's map", true, false, false, false, 101, 2, true},
                row{"overlay under a moved root", true, false, false, true, 1, 2, false},
                row{"own map in the overlay", true, false, true, true, 1, 9, true}}) {
    Window w;
    uint64_t child = 0;
    w.view = [&](context& c) {
      if (r.rootMoves) c.root->Translate(100, 0);
      node* under = r.inOverlay ? c.overlayRoot() : c.root;
      under->Children([&] {
        node* p = sizedBox(c, 50, 50);
        if (r.parentMoves) p->Translate(10, 0);
        p->Children([&] {
          node* n = sizedBox(c, 10, 10);
          if (r.childMoves) n->Translate(0, 7);
          child = n->id;
        });
      });
    };
    w.frame();
    const scene::Affine& m = w.rt->states.at(child)->world;
    scene::Vec2 at = m.Point(1, 2);
    EXPECT_EQ(at.X, r.wantX) << r.name;
    EXPECT_EQ(at.Y, r.wantY) << r.name;
    EXPECT_EQ(m.Set, r.wantSet) << r.name;
  }
}

TEST(Commit, OutOfFlowChildrenComeAfterTheirSiblings) {
  Window w;
  uint64_t abs = 0, flow = 0;
  w.view = [&](context& c) {
    // The absolute box is built first on purpose: build order and commit order then differ, and
    // only the second walk over the children can put it last.
    abs = sizedBox(c, 10, 10, flagAbsolute | flagFocusable)->id;
    flow = sizedBox(c, 10, 10, flagFocusable)->id;
  };
  w.frame();
  ASSERT_EQ(w.rt->focusOrder.size(), 2u);
  EXPECT_EQ(w.rt->focusOrder[0], flow);
  EXPECT_EQ(w.rt->focusOrder[1], abs);
  EXPECT_EQ(w.rt->hits.back().st->id, abs);
}

TEST(Commit, ClippedOutElementKeepsItsBoxButIsNotVisible) {
  Window w;
  uint64_t inner = 0;
  w.view = [&](context& c) {
    // The second box starts at y 20, exactly where the clip ends. Touching edges count as an empty
    // intersection, and cut then zeroes both sizes, so the visible width is 0 although only the
    // height is clipped.
    sizedBox(c, 100, 20, flagClipY)->Children([&] {
      sizedBox(c, 100, 20);
      inner = sizedBox(c, 100, 20)->id;  // laid out below the clip
    });
  };
  w.frame();
  state* st = w.rt->states.at(inner).get();
  EXPECT_EQ(st->y, 20);
  EXPECT_EQ(st->h, 20);
  EXPECT_EQ(st->vw, 0);
  EXPECT_EQ(st->vh, 0);
}

TEST(Prune, DroppedStatesAreRecycledUpTo256) {
  Window w;
  int n = 300;
  w.view = [&](context& c) {
    for (int i = 0; i < n; ++i) sizedBox(c, 1, 1);
  };
  w.frame();
  size_t before = w.rt->states.size();
  n = 0;
  w.frame();
  // The count is compared with the earlier one because the map can also hold states for elements
  // the view did not build itself.
  EXPECT_EQ(w.rt->states.size(), before - 300);
  // All 300 states leave the map, but the free list stops at 256 and the other 44 are destroyed.
  EXPECT_EQ(w.rt->free.size(), 256u);
}

TEST(Prune, StatesBuiltOnlyInAnEarlierPassAreDropped) {
  Window w;
  uint64_t early = 0;
  w.view = [&](context& c) {
    // Setting consumed brings on another pass of the same frame, which does not build the element.
    // Its state then matches the frame but not the pass, and prune requires both.
    if (c.rt->pass == 0) {
      c.nextKey = "only-in-pass-0";
      c.keySet = true;
      early = c.newElement(kindBox)->id;
      c.rt->consumed = true;
    }
  };
  w.frame();
  EXPECT_EQ(w.rt->states.count(early), 0u);
}

// The end of a pass clears the one-pass input results of exactly the states
// that the pass built: keyed twice, re-keyed or built only in a later pass.
TEST(EndPass, ClearsOnePassResultsOfTheStatesThePassBuilt) {
  Window w;
  auto keyed = [](context& c, const char* k) {
    c.nextKey = k;
    c.keySet = true;
    return c.newElement(kindBox);
  };
  std::map<std::string, uint64_t> ids;
  std::map<std::string, int64_t> seenInPass1;
  bool twoPasses = false;
  w.view = [&](context& c) {
    ids["every pass"] = keyed(c, "a")->id;
    ids["twice in a pass"] = keyed(c, "d")->id;
    keyed(c, "d");
    node* r = c.newElement(kindBox);
    ids["positional before a key"] = r->id;
    // Key changes the identifier after a state was made under the positional one. Both are
    // recorded, and both states must exist later, since states.at throws on a missing identifier.
    r->Key("r");
    ids["re-keyed"] = r->id;
    if (!twoPasses) return;
    if (c.rt->pass == 0) {
      c.rt->consumed = true;
    } else {
      // Read here, clicks shows what the end of pass 0 left behind. The later element was not
      // built in that pass, so its 5 survives until the end of the pass that builds it.
      for (auto& [name, id] : ids) seenInPass1[name] = c.rt->states.at(id)->clicks;
      ids["later pass only"] = keyed(c, "later")->id;
    }
  };
  w.frame();
  twoPasses = true;
  w.frame();  // makes the later element's state
  auto clickAll = [&] {
    for (auto& [name, id] : ids) w.rt->states.at(id)->clicks = 5;
  };
  clickAll();
  w.frame();
  for (auto& [name, id] : ids) {
    EXPECT_EQ(w.rt->states.at(id)->clicks, 0) << name << ": built in the final pass";
    int64_t want = name == "later pass only" ? 5 : 0;
    EXPECT_EQ(seenInPass1[name], want) << name << ": after the first pass";
  }
}

// A frame that builds every element drops no state; one that leaves an
// element out drops exactly its state.
TEST(Prune, DropsExactlyTheStatesNotBuilt) {
  Window w;
  int n = 40;
  std::vector<uint64_t> ids;
  w.view = [&](context& c) {
    ids.clear();
    for (int i = 0; i < n; ++i) ids.push_back(sizedBox(c, 1, 1)->id);
  };
  w.frame();
  size_t all = w.rt->states.size();
  w.frame();
  EXPECT_EQ(w.rt->states.size(), all);
  n = 39;
  // Taken before the frame, because the view clears ids and refills it with 39 entries.
  uint64_t last = ids.back();
  w.frame();
  EXPECT_EQ(w.rt->states.size(), all - 1);
  EXPECT_EQ(w.rt->states.count(last), 0u);
  for (uint64_t id : ids) EXPECT_EQ(w.rt->states.count(id), 1u);
}

TEST(Prune, KeptRouterPagesKeepTheirStates) {
  Window w;
  bool show = true;
  uint64_t page = 0, inside = 0;
  w.view = [&](context& c) {
    if (show) {
      node* p = sizedBox(c, 10, 10, flagRouterPages);
      page = p->id;
      p->Children([&] { inside = sizedBox(c, 5, 5)->id; });
    }
    // The mark is set even when the page is not built, using the identifier saved from the first
    // frame. The inner box is kept through its state's page field, which leads prune to the marked
    // page.
    c.rt->kept[page] = true;
  };
  w.frame();
  show = false;
  w.frame();
  EXPECT_EQ(w.rt->states.count(page), 1u);
  EXPECT_EQ(w.rt->states.count(inside), 1u);
  w.view = [](context&) {};
  w.frame();
  EXPECT_EQ(w.rt->states.count(inside), 0u);
}

TEST(Prune, LostPressAndFocusOnUnbuiltElement) {
  Window w;
  bool build = true;
  uint64_t id = 0;
  w.view = [&](context& c) {
    if (build) id = sizedBox(c, 10, 10, flagFocusable)->id;
  };
  w.frame();
  // The engine holds a raw pointer to the state, so prune must null it before the state is
  // recycled.
  w.rt->pressed = w.rt->states.at(id).get();
  w.rt->focused = id;
  build = false;
  w.frame();
  EXPECT_EQ(w.rt->pressed, nullptr);
  EXPECT_EQ(w.rt->states.count(id), 0u);
}

TEST(Cursor, ChosenFromPressOrHoverChain) {
  struct row {
    const char* name;
    uint8_t innerCursor, outerCursor;  // stored plus one
    uint32_t innerFlags;
    bool pressOuter;
    Cursor want;
  };
  for (row r : {
           row{"innermost with a cursor", 3, 5, 0, false, 2},
           row{"inherits from outer", 0, 5, 0, false, 4},
           row{"clickable stops the walk", 0, 5, flagClicks, false, 0},
           row{"press wins", 3, 5, 0, true, 4},
           row{"none", 0, 0, 0, false, 0},
       }) {
    Window w;
    uint64_t inner = 0, outer = 0;
    w.view = [&](context& c) {
      node* o = sizedBox(c, 50, 50);
      o->cursor = r.outerCursor;
      outer = o->id;
      o->Children([&] {
        node* i = sizedBox(c, 10, 10, r.innerFlags);
        i->cursor = r.innerCursor;
        inner = i->id;
      });
    };
    w.frame();
    // The chain runs from the innermost element outwards, and updateCursor stops at the first
    // state with a cursor or the clicks flag. A stored 3 gives cursor 2, as 0 is kept for no
    // cursor.
    w.rt->hover = {inner, outer};
    if (r.pressOuter) w.rt->pressed = w.rt->states.at(outer).get();
    // No row wants 255, so the host is called in each one, even where the result is 0.
    w.rt->cursor = 255;
    w.rt->updateCursor();
    ASSERT_FALSE(w.host->cursors.empty()) << r.name;
    EXPECT_EQ(w.host->cursors.back(), r.want) << r.name;
  }
}

TEST(Cursor, WebViewHoverResendsAfterwards) {
  Window w;
  uint64_t web = 0, plain = 0;
  static int view;
  w.view = [&](context& c) {
    node* a = sizedBox(c, 10, 10);
    a->webView = &view;
    web = a->id;
    plain = sizedBox(c, 10, 10)->id;
  };
  w.frame();
  w.rt->hover = {plain};
  w.rt->updateCursor();
  int sent = int(w.host->cursors.size());
  w.rt->hover = {web};
  // Over a web view the host gets no call and the remembered cursor becomes 255. Returning to the
  // plain box therefore counts as a change, and the same cursor is sent again.
  w.rt->updateCursor();
  EXPECT_EQ(w.rt->cursor, 255);
  w.rt->hover = {plain};
  w.rt->updateCursor();
  EXPECT_EQ(int(w.host->cursors.size()), sent + 1);
}

TEST(Services, ClosedOrGoneEngine) {
  Window w;
  w.host->writeClipboard("kept");
  Services s = makeContext(&w.rt->c)->Services();
  EXPECT_EQ(s.ReadClipboard(), "kept");
  w.rt->close();
  EXPECT_EQ(s.ReadClipboard(), "");
  s.WriteClipboard("lost");
  s.OpenURL("https://example.com/");
  // Counted after the close, so that calls made by closing do not enter the comparison.
  int before = w.host->calls(HeadlessHost::Invalidate);
  s.Invalidate();
  EXPECT_EQ(w.host->calls(HeadlessHost::Invalidate), before + 1) << "invalidate still reaches a closed window";
  EXPECT_EQ(w.host->clipboard(), "kept");
  EXPECT_TRUE(w.host->urls().empty());
  // Destroying the engine, unlike closing it, also ends invalidation, while the host lives on to
  // be counted.
  w.rt.reset();
  s.Invalidate();
  EXPECT_EQ(w.host->calls(HeadlessHost::Invalidate), before + 1);
  EXPECT_EQ(Services().ReadClipboard(), "");
}

// Meant for the thread sanitizer: services used on four threads while the
// UI thread closes and destroys the engine.
TEST(Services, FourThreadsWhileTheEngineClosesAndGoes) {
  Window w;
  Services s = makeContext(&w.rt->c)->Services();
  std::atomic<bool> stop{false};
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;  // test threads hammering the services
  for (int i = 0; i < 4; ++i) {
    // The index is captured by value because the loop changes it while the threads run. The rest
    // is captured by reference, so the threads must be joined before those locals go.
    threads.emplace_back([&, i] {
      ++ready;
      while (!stop.load()) {
        s.Invalidate();
        s.WriteClipboard(std::to_string(i));
        (void)s.ReadClipboard();
        s.OpenURL("https://example.com/");
      }
    });
  }
  while (ready.load() < 4) std::this_thread::yield();
  w.frame();
  w.rt->close();
  w.rt.reset();
  // Set only after the engine is gone, so the threads go on calling the services throughout its
  // teardown.
  stop = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(s.ReadClipboard(), "");
}

}  // namespace
}  // namespace ui

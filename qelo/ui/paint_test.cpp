/*
 * Exercises the paint walk over whole elements: the order of an element's layers, clipping,
 * opacity, culling, pixel snapping, paint callbacks, the debug overlay and the focus ring. Most
 * tests build a small tree in one frame and compare the scene's dump, whose coordinates are device
 * pixels in paint order. Some change runtime state or clear the world maps afterwards and call
 * paint again directly, which starts a fresh scene without building the tree anew. Two go lower
 * still: one calls snap on a painter of its own, the other calls element on the runtime's painter.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "qelo/ui/engine.h"
#include "qelo/ui/layout_testing.h"
#include "qelo/ui/paint.h"
#include "testsupport/scene_dump.h"

namespace ui {
namespace {

using layouttest::box;
using layouttest::Tree;

// An absolutely placed box at (x, y) of w x h points.
node* at(context& c, float x, float y, float w, float h, const std::function<void(node*)>& set = {},
         const std::function<void()>& kids = {}) {
  return box(
      c,
      [&](node* n) {
        n->Absolute()->Left(x)->Top(y)->Size(w, h);
        // Runs after the placement, so a test can override it. The check matters because calling
        // an empty std::function throws.
        if (set) set(n);
      },
      kids);
}

std::string dump(Tree& t) { return testsupport::DumpOps(t.rt().scene); }

// Paints the last frame again with every world map cleared, so the walk is
// seen on its own, without what the commit composed.
void repaintFlat(Tree& t, float w, float h, float scale) {
  // A lambda cannot name itself, so it receives itself as the first argument in order to recurse.
  auto flat = [](auto& self, node* n) -> void {
    n->world = {};
    for (node* c = n->first; c; c = c->next) self(self, c);
  };
  flat(flat, t.rt().c.root);
  // Painting directly, rather than through another frame, keeps the cleared maps cleared.
  t.rt().paint(t.rt().c.root, w, h, scale);
}

// 100.3 points at scale 2 are 200.6 pixels and 50.2 are 100.4. Both round up, to 201 and 101, so a
// partly covered last pixel still belongs to the scene.
TEST(Paint, SceneSizeRoundsUpDevicePixels) {
  Tree t(100.3f, 50.2f);
  t.win.host->scale = 2;
  t.frame([](context&) {});
  EXPECT_EQ(t.rt().scene.Width, 201);
  EXPECT_EQ(t.rt().scene.Height, 101);
  EXPECT_EQ(t.rt().scene.Scale, 2);
  EXPECT_EQ(t.rt().scene.Clear, scene::Color{}) << "the clear colour is transparent";
}

// Fixes the full order: outer shadow, background, inset shadow, paintFn, the clipped children,
// border, paintAfterFn. With children present the border becomes an op of its own above them, and
// both callbacks draw outside the clip.
TEST(Paint, LayersOfAClippedElementComeInOrder) {
  Tree t(200, 100);
  t.win.host->scale = 2;
  t.frame([](context& c) { c.root->bg = Color{};
    node* n = at(
        c, 10, 10, 100, 60,
        [](node* n) {
          n->Clip()->Radius({12})->Border(2, Color{0, 0, 0, 255})->Background(Color{255, 255, 255, 255});
          n->Shadow(0, 2, 4, 0, Color{0, 0, 0, 80});
          n->InsetShadow(0, 1, 2, 0, Color{0, 0, 0, 40});
          n->paintFn = [](Painter& p, Rect r) { p.Fill(Rect{r.X, r.Y, 5, 5}, Color{1, 1, 1, 255}, 0); };
          n->paintAfterFn = [](Painter& p, Rect r) { p.Fill(Rect{r.X, r.Y, 6, 6}, Color{2, 2, 2, 255}, 0); };
        },
        [&] { at(c, 20, 20, 10, 10, [](node* k) { k->Background(Color{3, 3, 3, 255}); }); });
    (void)n;
  });
  repaintFlat(t, 200, 100, 2);
  // The border is 4 pixels, so the clip starts at 24 and its radius is 24 - 4 = 20. The child
  // stands at 10 + 2 + 20 = 32 points, pixel 64, because its offset counts from inside the border.
  EXPECT_EQ(dump(t),
            "shadow 20,24 200x120 r24,24,24,24 #00000050 blur 8 cast 20,20 200x120 r24,24,24,24\n"
            "fill 20,20 200x120 r24,24,24,24 #ffffffff\n"
            "shadow 24,26 192x112 r20,20,20,20 #00000028 inset blur 4 cast 24,24 192x112 r20,20,20,20\n"
            "fill 20,20 10x10 #010101ff\n"
            "push 24,24 192x112 r20,20,20,20\n"
            "fill 64,64 20x20 #030303ff\n"
            "pop\n"
            "fill 20,20 200x120 r24,24,24,24 #00000000 border 4,4,4,4 #000000ff\n"
            "fill 20,20 12x12 #020202ff\n");
}

// With no children to lie above, the border shares the background's op, even on an element that
// clips. The clip is still pushed and popped, one pixel inside the border.
TEST(Paint, BorderJoinsTheBackgroundWithoutChildren) {
  Tree t;
  t.frame([](context& c) { c.root->bg = Color{};
    at(c, 0, 0, 50, 20, [](node* n) { n->Clip()->Border(1, Color{9, 9, 9, 255}); });
  });
  EXPECT_EQ(dump(t),
            "fill 0,0 50x20 #00000000 border 1,1,1,1 #090909ff\n"
            "push 1,1 48x18 r0,0,0,0\n"
            "pop\n");
}

TEST(Paint, OneAxisClipsAndInnerRadii) {
  struct row {
    const char* name;
    std::function<void(node*)> set;
    std::string push;
  };
  // A clip on one axis reaches a million pixels either way along the other and has square corners,
  // whatever the radius. On both axes it lies inside the border: 40 - 2 * 2 = 36 wide with radius
  // 12 - 2 = 10. A border with a clear colour still takes up its width.
  for (const row& r : {
           row{"horizontal only", [](node* n) { n->ClipX()->Radius({8}); },
               "push 10,-1000000 40x2000000 r0,0,0,0"},
           row{"vertical only", [](node* n) { n->ClipY(); }, "push -1000000,10 2000000x40 r0,0,0,0"},
           row{"both, inside a 2-point border", [](node* n) { n->Clip()->Radius({12})->Border(2, Color{}); },
               "push 12,12 36x36 r10,10,10,10"},
           row{"scrolling", [](node* n) { n->flags |= flagScrollY; n->Radius({12})->BorderWidth({2}); },
               "push 12,12 36x36 r10,10,10,10"},
       }) {
    Tree t;
    t.frame([&](context& c) { c.root->bg = Color{}; at(c, 10, 10, 40, 40, r.set, [&] { at(c, 0, 0, 5, 5); }); });
    EXPECT_NE(dump(t).find(r.push + "\n"), std::string::npos) << r.name << "\n" << dump(t);
  }
}

// Opacity multiplies down the tree, and each disabled element halves it once more: 0.5 becomes
// 0.25 for a disabled parent and 0.125 for a disabled child inside it. The cut lies at 0.001,
// which no longer paints.
TEST(Paint, OpacityCascadesAndCullsFaintElements) {
  struct row {
    const char* name;
    float parent;  // 0: not set
    bool disabled, childDisabled;
    std::string want;
  };
  for (const row& r : {
           row{"exactly 0.001 paints nothing, children neither", 0.001f, false, false, ""},
           row{"0.0011 paints", 0.0011f, false, false, "opacity 0.0011"},
           row{"disabled at 0.5", 0.5f, true, false, "opacity 0.25"},
           row{"disabled child of it", 0.5f, true, true, "opacity 0.125"},
       }) {
    Tree t;
    t.frame([&](context& c) { c.root->bg = Color{};
      at(
          c, 0, 0, 50, 50,
          [&](node* n) {
            n->Opacity(r.parent);
            if (r.disabled) n->flags |= flagDisabled;
          },
          [&] {
            at(c, 0, 0, 10, 10, [&](node* k) {
              k->Background(Color{5, 5, 5, 255});
              if (r.childDisabled) k->flags |= flagDisabled;
            });
          });
    });
    std::string d = dump(t);
    if (r.want.empty()) {
      EXPECT_EQ(d, "") << r.name;
    } else {
      // The parent has no background, so the only op is the child's and its opacity shows the
      // whole product.
      EXPECT_EQ(d, "fill 0,0 10x10 #050505ff " + r.want + "\n") << r.name;
    }
  }
}

// Three cases in one frame. The invisible element hides its child as well. The element at x 500 is
// culled, yet its child at 500 - 500 = 0 is painted. The clipping element below the window paints
// nothing but still leaves a matched push and pop.
TEST(Paint, InvisibleHidesASubtreeButOffscreenChildrenAreVisited) {
  Tree t(100, 100);
  t.frame([](context& c) { c.root->bg = Color{};
    at(c, 0, 0, 10, 10, [](node* n) { n->flags |= flagInvisible; },
       [&] { at(c, 0, 0, 5, 5, [](node* k) { k->Background(Color{1, 0, 0, 255}); }); });
    // Outside the window, but its child is placed back inside.
    at(c, 500, 0, 10, 10, [](node* n) { n->Background(Color{2, 0, 0, 255}); },
       [&] { at(c, -500, 20, 5, 5, [](node* k) { k->Background(Color{3, 0, 0, 255}); }); });
    // Clipped to nothing: its push and pop still pair.
    at(c, 0, 200, 10, 10, [](node* n) { n->Clip(); },
       [&] { at(c, 0, 0, 5, 5, [](node* k) { k->Background(Color{4, 0, 0, 255}); }); });
  });
  repaintFlat(t, 100, 100, 1);
  EXPECT_EQ(dump(t),
            "fill 0,20 5x5 #030000ff\n"
            "push 0,200 10x10 r0,0,0,0\n"
            "pop\n");
}

TEST(Paint, SnapMovesEdgesNotSizes) {
  Painter p;
  // At scale 2 the edges fall at 0.5 and 20.5 and round to 1 and 21, so the width stays 20. At
  // scale 1 they fall at 0.25 and 10.25 and round to 0 and 10.
  for (auto [scale, want] : {std::pair{2.0f, scene::Rect{1, 1, 20, 20}}, std::pair{1.0f, scene::Rect{0, 0, 10, 10}}}) {
    p.scale = scale;
    scene::Rect r = p.snap(Rect{0.25f, 0.25f, 10, 10});
    EXPECT_EQ(std::tie(r.X, r.Y, r.W, r.H), std::tie(want.X, want.Y, want.W, want.H)) << "scale " << scale;
  }
  p.scale = 1;
  // The shared edge at 10.5 must round the same way whether it is the end of one box or the start
  // of the next; otherwise a gap or an overlap of one pixel would show.
  scene::Rect a = p.snap(Rect{0, 0, 10.5f, 1}), b = p.snap(Rect{10.5f, 0, 10, 1});
  EXPECT_EQ(a.X + a.W, b.X) << "boxes that share an edge in points share it in pixels";
}

// Reads the painter's opaque flag from inside a child's callback. Opacity below 1, a rotation or a
// hole under the child each clear it for that panel, while an opaque root behind a translucent
// panel sets it again.
TEST(Paint, TextOnAnOpaquePanelIsCovered) {
  struct row {
    const char* name;
    std::function<void(node*)> panel;
    bool opaqueRoot, hole, want;
  };
  auto white = [](node* n) { n->Background(Color{255, 255, 255, 255}); };
  for (const row& r : {
           row{"opaque panel", white, false, false, true},
           row{"translucent panel", [&](node* n) { white(n); n->Opacity(0.99f); }, false, false, false},
           row{"rotated panel",
               [&](node* n) { white(n); n->Transform(ui::Transform{scene::Rotation(10), nullptr}); }, false, false,
               false},
           row{"hole across the text", white, false, true, false},
           row{"translucent panel on an opaque root", [&](node* n) { white(n); n->Opacity(0.99f); }, true, false,
               true},
       }) {
    Tree t;
    // The flags are written by the callback through references, so the repaint has to happen
    // within this loop iteration. seen tells an opaque of false that was reported from one that
    // was never written.
    bool seen = false, opaque = false;
    t.frame([&](context& c) { c.root->bg = Color{};
      if (r.opaqueRoot) c.root->Background(Color{0, 0, 0, 255});
      at(
          c, 10, 10, 100, 50,
          [&](node* n) {
            r.panel(n);
            // The panel's callback runs before its children, so the hole is known when the child
            // is visited. It spans 15 to 25, and the child begins at 10 + 12 = 22, so they
            // overlap.
            if (r.hole) n->paintFn = [](Painter& p, Rect) { p.holes.push_back(Rect{15, 15, 10, 10}); };
          },
          [&] {
            at(c, 12, 12, 40, 20, [&](node* k) {
              k->paintFn = [&](Painter& p, Rect) {
                seen = true;
                opaque = p.opaque;
              };
            });
          });
    });
    if (!r.panel) continue;
    // The commit gives children of a moved panel a world map of their own;
    // only the panel's own transform should count here.
    auto flat = [&](auto& self, node* n, bool turned) -> void {
      // Passed down by value: once an element has a transform of its own, it and its descendants
      // keep their maps, while its siblings are still cleared.
      turned = turned || n->transform.m.Set;
      if (!turned) n->world = {};
      for (node* k = n->first; k; k = k->next) self(self, k, turned);
    };
    flat(flat, t.rt().c.root, false);
    t.rt().paint(t.rt().c.root, 300, 200, 1);
    ASSERT_TRUE(seen) << r.name;
    EXPECT_EQ(opaque, r.want) << r.name;
  }
}

// Clip takes its contents as a function, so the pop follows on its own and the painter's clip
// returns to what it was. The 50x50 fill keeps its full size in the dump, since the push is what
// cuts it.
TEST(Paint, ClipInACallbackPairsAroundItsOps) {
  Tree t;
  Rect before, inside, after;
  t.frame([&](context& c) { c.root->bg = Color{};
    at(c, 0, 0, 100, 100, [&](node* n) {
      n->paintFn = [&](Painter& p, Rect) {
        p.Fill(Rect{0, 0, 1, 1}, Color{1, 0, 0, 255}, 0);
        before = p.clip;
        p.Clip(Rect{10, 10, 20, 20}, 4, [&] {
          inside = p.clip;
          p.Fill(Rect{0, 0, 50, 50}, Color{2, 0, 0, 255}, 0);
        });
        after = p.clip;
        p.Fill(Rect{0, 0, 1, 1}, Color{3, 0, 0, 255}, 0);
      };
    });
  });
  EXPECT_EQ(dump(t),
            "fill 0,0 1x1 #010000ff\n"
            "push 10,10 20x20 r4,4,4,4\n"
            "fill 0,0 50x50 #020000ff\n"
            "pop\n"
            "fill 0,0 1x1 #030000ff\n");
  EXPECT_EQ(std::tie(inside.X, inside.Y, inside.W, inside.H), std::make_tuple(10.f, 10.f, 20.f, 20.f));
  EXPECT_EQ(std::tie(after.X, after.Y, after.W, after.H), std::tie(before.X, before.Y, before.W, before.H));
}

// The order 200, 50, 100 checks both directions: a shorter delay replaces a longer one, and a
// longer one that comes later does not replace it.
TEST(Paint, EarliestRepaintRequestWins) {
  Tree t;
  t.frame([&](context& c) { c.root->bg = Color{};
    at(c, 0, 0, 10, 10, [&](node* n) {
      n->paintFn = [&](Painter& p, Rect) {
        p.After(std::chrono::milliseconds(200));
        p.After(std::chrono::milliseconds(50));
        p.After(std::chrono::milliseconds(100));
        EXPECT_TRUE(p.Now().Equal(t.rt().c.now));
        EXPECT_TRUE(t.rt().repaintAt.Equal(p.Now().Add(std::chrono::milliseconds(50))));
      };
    });
  });
}

// Both elements carry the flag, yet each box is outlined once, because the outer one's overlay
// already covers the child. The first op is the content area, 40 - 2 * 2 = 36 wide inside the
// padding.
TEST(Paint, DebugOverlayOnceFromTheOutermostFlaggedElement) {
  Tree t;
  t.frame([](context& c) { c.root->bg = Color{};
    at(c, 0, 0, 40, 40, [](node* n) { n->flags |= flagDebug; n->Padding({2}); },
       [&] { at(c, 5, 5, 10, 10, [](node* k) { k->flags |= flagDebug; }); });
  });
  EXPECT_EQ(dump(t),
            "fill 2,2 36x36 #00000000 border 1,1,1,1 #22c55ecc\n"
            "fill 0,0 40x40 #00000000 border 1,1,1,1 #3b82f6e6\n"
            "fill 5,5 10x10 #00000000 border 1,1,1,1 #3b82f6e6\n");
}

// The ring lies 3 pixels outside the box on each side: 10 - 3 = 7, 100 + 6 = 106 and radius 6 + 3
// = 9. The second element can take focus too but does not have it, so it adds no op.
TEST(Paint, FocusRingOnTheFocusedElementOnly) {
  Tree t;
  uint64_t id = 0;
  t.frame([&](context& c) { c.root->bg = Color{};
    id = at(c, 10, 10, 100, 30, [](node* n) { n->flags |= flagFocusable; n->Radius({6}); })->id;
    at(c, 10, 50, 100, 30, [](node* n) { n->flags |= flagFocusable; });
  });
  t.rt().focused = id;
  t.rt().focusVisible = true;
  t.rt().paint(t.rt().c.root, 300, 200, 1);
  EXPECT_EQ(dump(t), "fill 7,7 106x36 r9,9,9,9 #00000000 border 2,2,2,2 #2563eb8c\n");
  t.rt().windowFocused = false;
  t.rt().paint(t.rt().c.root, 300, 200, 1);
  EXPECT_EQ(dump(t), "") << "no ring while the window is not focused";
}

// Gives the painter values that differ from the defaults, lets a nested callback throw, and
// expects the same values afterwards. Opacity, clip and rotation are set on the outer element so
// that the walk has something to change and put back.
TEST(Paint, WalkRestoresThePainterWhenACallbackThrows) {
  Tree t;
  node* outer = nullptr;
  t.frame([&](context& c) { c.root->bg = Color{};
    outer = at(c, 0, 0, 50, 50, [](node* n) { n->Opacity(0.5f)->Clip(); },
               [&] { at(c, 0, 0, 10, 10, [](node* k) { k->Background(Color{1, 1, 1, 255}); }); });
  });
  // Set after the frame, so that the frame itself completes and only the direct walk below throws.
  outer->first->paintFn = [](Painter&, Rect) { throw std::runtime_error("drawing failed"); };
  outer->world = scene::Rotation(30);
  Painter& p = t.rt().painter;
  p.s = &t.rt().scene;
  p.opacity = 0.8f;
  p.transform = scene::Rotation(5);
  p.clip = Rect{0, 0, 300, 200};
  // One entry is there beforehand, so the later size check catches both a leftover push and a pop
  // too many.
  p.under.assign(1, opaqueBox{Rect{0, 0, 300, 200}, 0});
  EXPECT_THROW(p.element(outer), std::runtime_error);
  EXPECT_EQ(p.opacity, 0.8f);
  EXPECT_EQ(p.transform.A, scene::Rotation(5).A);
  EXPECT_EQ(p.inline_, nullptr);
  EXPECT_EQ(p.under.size(), 1u);
  EXPECT_EQ(p.clip.W, 300);
}

}  // namespace
}  // namespace ui

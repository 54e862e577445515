/*
 * Checks the box layers at three levels: single Painter methods on a bare painter, element trees
 * compared through a text dump of their scene ops, and one picture compared with a golden image
 * and with the GPU. A Tree builds a frame from a callback and leaves the painted ops in its
 * runtime's scene. The dump lists ops in paint order in device pixels, so at scale 2 the expected
 * numbers are twice the points given to the elements. Clearing the root's bg first keeps an op for
 * the root out of the dumps.
 */
#include <gtest/gtest.h>

#include "qelo/ui/gpu_parity_test.h"
#include "qelo/ui/engine.h"
#include "qelo/ui/layout_testing.h"
#include "qelo/ui/paint.h"
#include "testsupport/golden.h"
#include "testsupport/scene_dump.h"
#include "testsupport/scene_file.h"

namespace ui {
namespace {

using layouttest::box;
using layouttest::Tree;

// A painter on its own scene, at a scale, with a clip that shows everything.
struct Bare {
  // The painter keeps a pointer to this scene, so a Bare must stay where it was made: a copy's
  // painter would still draw into the first one's scene.
  scene::Scene s;
  Painter p;
  explicit Bare(float scale) {
    p.s = &s;
    p.scale = scale;
    p.clip = Rect{-1e6f, -1e6f, 2e6f, 2e6f};
  }
  std::string dump() const { return testsupport::DumpOps(s); }
};

TEST(PaintBox, BorderWidthsAreWholePixels) {
  struct row {
    float points, scale, want;
  };
  // 1.25 at scale 2 is 2.5 and rounds away from zero to 3; 0.4 at scale 1 rounds to 0 and is
  // lifted to 1; 0 and -1 pass through unscaled.
  for (row r : {row{0.3f, 2, 1}, row{1.25f, 2, 3}, row{0, 2, 0}, row{-1, 2, -1}, row{0.4f, 1, 1}}) {
    Bare b(r.scale);
    EXPECT_EQ(b.p.borders({r.points, 0, 0, 0})[0], r.want) << r.points << " at " << r.scale;
  }
}

TEST(PaintBox, GradientLine) {
  struct row {
    const char* name;
    float angle, start, end;
    std::array<float, 4> want;
  };
  // The rows share a 100x50 box with its centre at 50,25. At angle 0 the line is 50 long and runs
  // upwards, from y 50 to y 0.
  for (const row& r : {
           row{"90 runs left to right", 90, 0, 0, {0, 25, 100, 25}},
           row{"0 runs bottom to top", 0, 0, 0, {50, 50, 50, 0}},
           row{"0 and 0 mean 0 and 1", 90, 0, 1, {0, 25, 100, 25}},
           row{"a ramp of nothing is a half-pixel hard edge", 90, 0.5f, 0.5f, {50, 25, 50.5f, 25}},
       }) {
    Bare b(1);
    scene::Op op;
    // gradient() takes its line from this rect, so it has to be set first.
    op.Rect = {0, 0, 100, 50};
    b.p.gradient(LinearGradient{Color{1, 2, 3, 255}, Color{4, 5, 6, 255}, r.angle, r.start, r.end, false}, &op);
    // Compared with a tolerance because the float cosine of 90 degrees is not exactly 0.
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(op.Gradient[i], r.want[i], 1e-4) << r.name << " [" << i << "]";
    EXPECT_EQ(op.Paint, scene::PaintGradient);
  }
}

// Each box is 20x10 points at the origin, hence 40x20 pixels in the dump. The first adds no op, so
// the expected text starts with the second.
TEST(PaintBox, BackgroundsStripesAndShadows) {
  Tree t(200, 100);
  t.win.host->scale = 2;
  t.frame([](context& c) { c.root->bg = Color{};
    auto at = [&](float x, float y, const std::function<void(node*)>& set) {
      box(c, [&](node* n) {
        n->Absolute()->Left(x)->Top(y)->Size(20, 10);
        set(n);
      });
    };
    at(0, 0, [](node* n) { n->Background(Color{}); });                          // nothing at all
    at(0, 0, [](node* n) { n->Border(1, Color{0, 0, 0, 255}); });               // border, clear fill
    at(0, 0, [](node* n) { n->Stripes(Color{255, 0, 0, 255}, 0.1f, -3, 0); });  // thin, no gap
    at(0, 0, [](node* n) {
      // Spread 4 takes the radius from 8 to 12 points, 24 pixels, while the cast keeps 16. Spread
      // -10 would take it below 0, so it stops at 0 and the dump shows no radius for the shape.
      n->Radius({8});
      n->Shadow(0, 0, 0, 4, Color{0, 0, 0, 255});
      n->Shadow(0, 0, 0, -10, Color{0, 0, 0, 255});
    });
    at(0, 0, [](node* n) {
      // The same spread on a square box must leave the shadow's corners square.
      n->Shadow(0, 0, 0, 4, Color{0, 0, 0, 255});
    });
    // The spread of 60 pixels exceeds the 40x20 box, so the rect starts at 60,60 and its size is
    // held at 0.
    at(0, 0, [](node* n) { n->InsetShadow(0, 0, 0, 30, Color{0, 0, 0, 255}); });
  });
  EXPECT_EQ(testsupport::DumpOps(t.rt().scene),
            "fill 0,0 40x20 #00000000 border 2,2,2,2 #000000ff\n"
            "fill 0,0 40x20 #ff0000ff stripes #00000000 [1,0,0.5,0.5]\n"
            "shadow -8,-8 56x36 r24,24,24,24 #000000ff cast 0,0 40x20 r16,16,16,16\n"
            "shadow 20,20 0x-20 #000000ff cast 0,0 40x20 r16,16,16,16\n"
            "shadow -8,-8 56x36 #000000ff cast 0,0 40x20 r0,0,0,0\n"
            "shadow 60,60 0x0 #000000ff inset cast 0,0 40x20 r0,0,0,0\n");
}

// A shadow's blur that a spring carries below 0 reaches the scene as 0: the
// one rule by which the renderers draw and bound every shadow.
TEST(PaintBox, ANegativeShadowBlurIsSharp) {
  for (bool inset : {false, true}) {
    Bare b(2);
    ui::shadow sh{.blur = -3, .color = Color{0, 0, 0, 255}};
    if (inset) {
      b.p.insetShadow(Rect{0, 0, 20, 10}, {}, {}, sh);
    } else {
      b.p.shadow(Rect{0, 0, 20, 10}, {}, sh);
    }
    // An assertion rather than an expectation, because the next line reads Ops[0].
    ASSERT_EQ(b.s.Ops.size(), 1u) << inset;
    EXPECT_EQ(b.s.Ops[0].Blur, 0) << inset;
  }
}

TEST(PaintBox, Dividers) {
  struct row {
    const char* name;
    std::function<void(node*)> container;
    int items;
    std::string want;
  };
  // Items are 10x10, so in the column the boundaries lie at 10 and 20. The lines still run the
  // full 100 because the container is wider than its items.
  for (const row& r : {
           row{"column", [](node*) {}, 3, "fill 0,10 100x1\nfill 0,20 100x1\n"},
           row{"row", [](node* n) { layouttest::makeRow(n); }, 3, "fill 10,0 1x100\nfill 20,0 1x100\n"},
           row{"reversed row",
               [](node* n) {
                 layouttest::makeRow(n);
                 // The items now stand at 90, 80 and 70, which puts the shared edges at 90 and 80.
                 n->reverse = true;
               },
               3, "fill 90,0 1x100\nfill 80,0 1x100\n"},
           row{"wrapped row: none between lines",
               [](node* n) {
                 layouttest::makeRow(n);
                 n->wrap = true;
                 n->align = AlignStart;
                 // Two items fit in 25 points and the third wraps. Its vertical span does not
                 // overlap the second's, so only the divider between the first two remains.
                 n->Width(25);
               },
               3, "fill 10,0 1x100\n"},
       }) {
    Tree t(100, 100);
    t.frame([&](context& c) { c.root->bg = Color{};
      node* n = box(
          c,
          [&](node* n) {
            n->Absolute()->Left(0)->Top(0)->Size(100, 100);
            r.container(n);
          },
          [&] {
            for (int i = 0; i < r.items; ++i) {
              box(c, [](node* k) { k->Size(10, 10); });
            }
          });
      n->Dividers(0.4f, Color{9, 9, 9, 255});
    });
    std::string d = testsupport::DumpOps(t.rt().scene), got;
    // Keeps the kind, position and size of each fill and cuts at the colour, so the rows above can
    // list geometry alone.
    for (size_t at = 0; (at = d.find("fill", at)) != std::string::npos;) {
      size_t end = d.find(" #", at);
      got += d.substr(at, end - at) + "\n";
      at = end;
    }
    EXPECT_EQ(got, r.want) << r.name << "\n" << d;
  }
}

// Gradients, stripes, borders (solid and dashed), shadows, dividers and the
// focus ring as the software renderer draws them.
TEST(PaintBox, GoldenBoxes) {
  Tree t(160, 90);
  t.win.host->scale = 2;
  uint64_t focus = 0;
  auto build = [&](context& c) { c.root->bg = Color{};
    c.root->Background(Color{248, 250, 252, 255});
    auto at = [&](float x, float y, float w, float h, const std::function<void(node*)>& set) {
      return box(c, [&](node* n) {
        n->Absolute()->Left(x)->Top(y)->Size(w, h);
        set(n);
      });
    };
    at(8, 8, 40, 30, [](node* n) { n->Gradient(Color{37, 99, 235, 255}, Color{236, 72, 153, 255}, 90)->Radius({6}); });
    at(56, 8, 40, 30, [](node* n) {
      // Runs from top to bottom. The box is 60 pixels high, so the ramp goes from pixel 12 to
      // pixel 48 and the end colours fill the rest.
      n->LinearGradient(LinearGradient{Color{250, 204, 21, 255}, Color{22, 163, 74, 255}, 180, 0.2f, 0.8f, true});
    });
    at(104, 8, 40, 30, [](node* n) {
      n->Background(Color{255, 255, 255, 255})->Stripes(Color{148, 163, 184, 255}, 2, 3, 45)->Radius({4});
    });
    at(8, 48, 40, 30, [](node* n) {
      n->Background(Color{255, 255, 255, 255})->Radius({8})->Shadow(0, 2, 6, 0, Color{0, 0, 0, 90});
      n->Border(1, Color{203, 213, 225, 255});
    });
    at(56, 48, 40, 30, [](node* n) {
      n->Border(2, Color{239, 68, 68, 255})->BorderStyle(BorderDashed)->Radius({4});
      n->InsetShadow(0, 2, 4, 0, Color{0, 0, 0, 80});
    });
    node* row = at(104, 48, 48, 30, [](node* n) {
      layouttest::makeRow(n);
      n->Background(Color{255, 255, 255, 255})->Radius({4});
      n->flags |= flagFocusable;
    });
    row->Children([&] {
      for (int i = 0; i < 3; ++i) box(c, [](node* k) { k->Grow(1); });
    });
    row->Dividers(1, Color{148, 163, 184, 255});
    focus = row->id;
  };
  // The first frame is needed to learn the row's id. The second, built by the same callback,
  // paints with the focus set, and it is that picture which is compared.
  t.frame(build);
  t.rt().focused = focus;
  t.rt().focusVisible = true;
  t.frame(build);
  EXPECT_TRUE(testsupport::MatchesGolden(testsupport::FromBGRA(t.win.host->image), "paint_boxes.png", {.MaxDiff = 2, .Pixels = 0}));
  EXPECT_TRUE(DrawsAlikeOnTheGPU(t.win.rt->scene, "paint_boxes"));
}

}  // namespace
}  // namespace ui

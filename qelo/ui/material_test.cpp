/*
 * Records what Painter calls and materials draw and compares it with a text dump of the scene.
 * Each test builds a small tree, paints it in one frame and dumps the ops in drawing order, so an
 * extra, lacking or reordered op fails as well as a wrong number. The root background is made
 * transparent to keep it out of the dump.
 */
#include <gtest/gtest.h>

#include "qelo/ui/engine.h"
#include "qelo/ui/layout_testing.h"
#include "qelo/ui/paint.h"
#include "testsupport/scene_dump.h"

namespace ui {
namespace {

using layouttest::box;
using layouttest::Tree;

// Draws in a callback of one 200 x 100 element at a scale; returns the dump.
std::string drawn(float scale, const std::function<void(Painter&)>& fn, Tree* keep = nullptr) {
  // A caller that wants to inspect the scene afterwards passes its own tree, since the local one
  // ends with this call. The scale must be set before the frame, as painting turns points into
  // pixels with it.
  Tree local(200, 100);
  Tree& t = keep ? *keep : local;
  t.win.host->scale = scale;
  t.frame([&](context& c) { c.root->bg = Color{};
    box(c, [&](node* n) {
      n->Absolute()->Left(0)->Top(0)->Size(200, 100);
      n->paintFn = [&](Painter& p, Rect) { fn(p); };
    });
  });
  return testsupport::DumpOps(t.rt().scene);
}

TEST(Drawing, PublicOperations) {
  const Color c{10, 20, 30, 255};
  struct row {
    const char* name;
    float scale;
    std::function<void(Painter&)> fn;
    std::string want;
  };
  // Expected geometry by hand: the line from 0,0 to 10,3 is longer along x, so it becomes a bar 10
  // wide whose top is 0 - 2 / 2 = -1. The focus ring grows the box by 3 on each side, so 10
  // becomes 7, 100 becomes 106 and radius 6 becomes 9. The shadow spreads by 2 and moves down by
  // 2: x is 10 - 2 = 8, y is 10 - 2 + 2 = 10, the size 24.
  for (const row& r : {
           // At scale 2 a stroke of 0.2 is 0.4 pixels and is raised to 1. A width of 0 is not
           // raised: the op is still recorded, but with no border and a transparent fill.
           row{"fill radius 4 at scale 2", 2, [&](Painter& p) { p.Fill(Rect{1, 1, 10, 10}, c, 4); },
               "fill 2,2 20x20 r8,8,8,8 #0a141eff\n"},
           row{"thin stroke is one pixel", 2, [&](Painter& p) { p.Stroke(Rect{1, 1, 10, 10}, c, 0, 0.2f); },
               "fill 2,2 20x20 #00000000 border 1,1,1,1 #0a141eff\n"},
           row{"stroke of width 0 draws nothing", 1, [&](Painter& p) { p.Stroke(Rect{1, 1, 10, 10}, c, 0, 0); },
               "fill 1,1 10x10 #00000000\n"},
           row{"dashed stroke", 1, [&](Painter& p) { p.StrokeDashed(Rect{1, 1, 10, 10}, c, 2, 1); },
               "fill 1,1 10x10 r2,2,2,2 #00000000 border 1,1,1,1 #0a141eff dashed\n"},
           row{"slanted line along x", 1, [&](Painter& p) { p.Line(0, 0, 10, 3, 2, c); }, "fill 0,-1 10x2 #0a141eff\n"},
           row{"slanted line along y", 1, [&](Painter& p) { p.Line(5, 0, 4, 20, 2, c); }, "fill 3,0 2x20 #0a141eff\n"},
           row{"focus ring", 1, [&](Painter& p) { p.FocusRing(Rect{10, 10, 100, 30}, {6, 6, 6, 6}); },
               "fill 7,7 106x36 r9,9,9,9 #00000000 border 2,2,2,2 #2563eb8c\n"},
           row{"shadow", 1, [&](Painter& p) { p.Shadow(Rect{10, 10, 20, 20}, 4, 0, 2, 6, 2, c); },
               "shadow 8,10 24x24 r6,6,6,6 #0a141eff blur 6 cast 10,10 20x20 r4,4,4,4\n"},
           row{"gradient", 1,
               [&](Painter& p) { p.FillGradient(Rect{0, 0, 100, 50}, LinearGradient{c, Color{}, 90}, 0); },
               "fill 0,0 100x50 #0a141eff gradient #00000000 [0,25,100,25]\n"},
       }) {
    EXPECT_EQ(drawn(r.scale, r.fn), r.want) << r.name;
  }
}

TEST(Drawing, EffectsAndTheirColours) {
  auto e = std::make_shared<scene::Effect>();
  e->Name = "frost";
  Tree t(200, 100);
  std::pair<std::array<float, 4>, std::array<float, 4>> plain, wide1;
  std::string d = drawn(
      2,
      [&](Painter& p) {
        p.Effect(e, Rect{0, 0, 10, 10}, {1, 1, 1, 1}, 8, {});
        // A null effect and an empty rectangle return before adding an op or an entry, so the last
        // Effect call gets index 1.
        p.Effect(nullptr, Rect{0, 0, 10, 10}, {}, 0, {});
        p.Effect(e, Rect{0, 0, 0, 10}, {}, 0, {});
        p.Effect(e, Rect{10, 0, 10, 10}, {}, 0, {});
        plain = p.EffectColor(Color{255, 128, 0, 255});
        // Red above 1 does not fit an 8-bit channel, so the two halves of the result may differ
        // here, unlike for the plain colour.
        Color w = fromWide(1.2f, 0.5f, 0);
        wide1 = p.EffectColor(w);
        p.EffectColor(w);
      },
      &t);
  EXPECT_EQ(d, "effect 0,0 20x20 r2,2,2,2 effect 0\neffect 20,0 20x20 effect 1\n");
  const scene::Scene& s = t.rt().scene;
  ASSERT_EQ(s.Effects.size(), 2u);
  EXPECT_EQ(s.Effects[0].Blur, 8) << "blur is not scaled";
  EXPECT_EQ(plain.first, plain.second);
  EXPECT_NEAR(plain.first[1], 0.50196f, 1e-5);
  EXPECT_NEAR(wide1.second[0], 1.2f, 1.0f / 8192);
  EXPECT_EQ(s.Wide.size(), 1u) << "the same wide colour twice adds one entry";
}

struct tint : Material {
  void PaintMaterial(Painter& p, Rect r, std::array<float, 4> radii) override {
    p.Fill(r, Color{200, 0, 0, 255}, radii[0]);
  }
};

struct perElement : nodeMaterialBuilder {
  std::vector<node*> built;
  std::shared_ptr<Material> BuildMaterial(node* n) override {
    built.push_back(n);
    return std::make_shared<tint>();
  }
  // Draws nothing, so if the builder were kept as the material instead of the tint it returns, the
  // third fill would be lost from the dump.
  void PaintMaterial(Painter&, Rect, std::array<float, 4>) override {}
};

TEST(Drawing, Materials) {
  auto builder = std::make_shared<perElement>();
  Tree t(200, 100);
  t.frame([&](context& c) { c.root->bg = Color{};
    box(c, [&](node* n) {
      n->Absolute()->Left(0)->Top(0)->Size(20, 10)->Radius({3})->Opacity(0.5f);
      n->Material(std::make_shared<tint>());
    });
    box(c, [&](node* n) {
      n->Absolute()->Left(0)->Top(20)->Size(20, 10)->Border(1, Color{0, 0, 0, 255});
      // A null material passes through the builder cast unharmed, and the border is still drawn
      // around a transparent fill.
      n->Material(nullptr);
    });
    box(c, [&](node* n) {
      n->Absolute()->Left(0)->Top(40)->Size(20, 10);
      n->Material(builder);
    });
  });
  EXPECT_EQ(testsupport::DumpOps(t.rt().scene),
            "fill 0,0 20x10 r3,3,3,3 #c80000ff opacity 0.5\n"
            "fill 0,20 20x10 #00000000 border 1,1,1,1 #000000ff\n"
            "fill 0,40 20x10 #c80000ff\n");
  // Setting the material asks the builder once for the element; painting does not ask again.
  EXPECT_EQ(builder->built.size(), 1u);
}

}  // namespace
}  // namespace ui

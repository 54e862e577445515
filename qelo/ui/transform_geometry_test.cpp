/*
 * Lays out small trees of absolutely placed boxes and checks hit testing, point mapping and
 * bounds, first against fixed numbers and then against rendered pixels. A Tree's frame runs the
 * building callback; only after it do the nodes carry the boxes, world maps and clip shapes that
 * the checks read. The last test draws the element and each clipping ancestor separately through
 * its world map and compares the masks with the hit test's answer. Its scenes come from seeded
 * generators, and a failure names its seed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "qelo/internal/raster/raster.h"
#include "qelo/ui/layout_testing.h"
#include "qelo/ui/transform.h"

namespace ui {
namespace {

using namespace layouttest;

// An absolutely placed box at (x, y) of its parent's padding box.
node* at(context& c, float x, float y, float w, float h, const std::function<void(node*)>& set = {},
         const std::function<void()>& kids = {}) {
  return box(c, [&](node* n) {
    n->flags |= flagAbsolute;
    // Index 3 holds the offset from the left and index 0 the offset from the top.
    n->inset[3] = pt(x), n->inset[0] = pt(y);
    n->width = pt(w), n->height = pt(h);
    // Runs after the placement, so it can add flags to flagAbsolute or override the size.
    if (set) set(n);
  }, kids);
}

// The box is passed in layout coordinates, since contains carries the window point back through
// the inverse world map before comparing.
bool hits(engine& e, const node* n, float x, float y) { return e.contains(n->st, Rect{n->x, n->y, n->w, n->h}, x, y); }

TEST(HitGeometry, EdgesWindowAndZeroScale) {
  Tree t(200, 100);
  node *n = nullptr, *wide = nullptr, *flat = nullptr;
  t.frame([&](context& c) {
    box(c, {}, [&] {
      n = at(c, 10, 10, 50, 50);
      wide = at(c, 150, 0, 100, 50);
      // A zero scale leaves the world map without an inverse, so no window point can be carried
      // back into this box.
      flat = at(c, 10, 70, 50, 20, [](node* b) { b->Scale(0, 1); });
    });
  });
  engine& e = t.rt();
  struct row {
    const node* n;
    float x, y;
    bool want;
  };
  // Left and top edges belong to the box and right and bottom ones do not: 10 hits and 60 misses.
  // The wide box runs from 150 to 250, so at 200 it is the window's edge that cuts it. NaN fails
  // every range comparison and misses.
  for (row r : {row{n, 10, 10, true}, row{n, 59.99f, 59.99f, true}, row{n, 60, 30, false}, row{n, 30, 60, false},
                row{n, 9.99f, 30, false}, row{n, NAN, 30, false}, row{wide, 199.9f, 10, true},
                row{wide, 200, 10, false}, row{wide, 220, 10, false}, row{flat, 35, 80, false}}) {
    EXPECT_EQ(hits(e, r.n, r.x, r.y), r.want) << r.x << "," << r.y;
  }
  // With no inverse, local and vector answer with zeros, while WindowToLocal also reports the
  // failure in its third value.
  EXPECT_EQ(flat->st->local(35, 80).X, 0);
  EXPECT_EQ(flat->st->vector(35, 80, 5, 5).Y, 0);
  EXPECT_FALSE(std::get<2>(flat->WindowToLocal(35, 80)));
}

TEST(HitGeometry, ClippingAncestorsCutEveryHitThroughTheirOwnMaps) {
  Tree t(200, 200);
  node *child = nullptr, *inner = nullptr;
  t.frame([&](context& c) {
    box(c, {}, [&] {
      // A rounded clipping parent with a child overflowing it on every side.
      at(c, 20, 20, 100, 100, [](node* p) { p->flags |= flagClipX | flagClipY, p->radius = {30, 30, 30, 30}; },
         [&] { child = at(c, -20, -20, 140, 140); });
      // A clip turned a quarter about its centre, holding a narrower clip: a
      // point must pass both.
      at(c, 140, 20, 40, 80, [](node* p) { p->flags |= flagClipX | flagClipY, p->Transform(Rotation(90)); }, [&] {
        // Laid out at x 140..180, y 20..60, and turned with its parent about (160, 60), which
        // takes (x, y) to (220 - y, x - 100). The point (180, 60) comes from (160, 40), inside
        // both clips; (130, 60) comes from (160, 90), inside the outer one only.
        at(c, 0, 0, 40, 40, [](node* q) { q->flags |= flagClipX | flagClipY; },
           [&] { inner = at(c, -50, -50, 200, 200); });
      });
    });
  });
  engine& e = t.rt();
  struct row {
    const char* name;
    const node* n;
    float x, y;
    bool want;
  };
  // The child spans 0..140, so it contains the missed points too and only the clip at 20..120 can
  // refuse them. At (22, 22) the point is about 40 from the corner circle's centre (50, 50),
  // beyond the radius of 30.
  for (row r : {row{"interior", child, 70, 70, true}, row{"cut-off corner", child, 22, 22, false},
                row{"outside the parent", child, 125, 70, false}, row{"edge midpoint", child, 20, 70, true},
                // The rotated outer clip covers x 120..200, y 40..80; the
                // inner one, turned with it, covers x 160..200 of that band.
                row{"inside both", inner, 180, 60, true}, row{"outer only", inner, 130, 60, false},
                row{"laid-out outer clip, not painted", inner, 160, 30, false}}) {
    EXPECT_EQ(hits(e, r.n, r.x, r.y), r.want) << r.name;
  }
  EXPECT_TRUE(roundedContains({0, 0, 10, 10}, {0, 0, 0, 0}, 0, 0));
  // The half-open rectangle test comes before the outline test, so x = 10 is refused even with
  // square corners.
  EXPECT_FALSE(roundedContains({0, 0, 10, 10}, {0, 0, 0, 0}, 10, 5));
}

TEST(HitGeometry, BoundsAndPointMapping) {
  Tree t(300, 300);
  node *plain = nullptr, *moved = nullptr, *turned = nullptr, *eye = nullptr;
  t.frame([&](context& c) {
    box(c, {}, [&] {
      plain = at(c, 10, 20, 40, 40);
      moved = at(c, 10, 80, 40, 40, [](node* n) { n->Translate(10, 0); });
      turned = at(c, 100, 100, 100, 50, [](node* n) { n->Transform(Rotation(90)); });
      eye = at(c, 50, 200, 200, 50, [](node* n) { n->RotateY(80)->Perspective(50); });
    });
  });
  Point p = plain->LocalToWindow(0, 0);
  EXPECT_EQ(p.X, 10);
  EXPECT_EQ(p.Y, 20);
  p = moved->LocalToWindow(0, 0);
  EXPECT_EQ(p.X, 20);
  EXPECT_EQ(p.Y, 80);

  Rect lb = turned->LayoutBounds(), b = turned->Bounds();
  EXPECT_EQ(lb.X, 100);
  EXPECT_EQ(lb.W, 100);
  EXPECT_EQ(lb.H, 50);
  // The centre (150, 125) stays put while the sides swap: 150 - 50 / 2 = 125 and 125 - 100 / 2 =
  // 75.
  EXPECT_FLOAT_EQ(b.X, 125);
  EXPECT_FLOAT_EQ(b.Y, 75);
  EXPECT_FLOAT_EQ(b.W, 50);
  EXPECT_FLOAT_EQ(b.H, 100);
  platform::RectF ab = accessBounds(turned);
  EXPECT_DOUBLE_EQ(ab.W, 50);
  EXPECT_DOUBLE_EQ(ab.H, 100);

  // The side turned towards the viewer passes behind the eye.
  Rect far = eye->Bounds();
  // At the left edge, 100 from the centre, w = 1 - 100 * sin(80) / 50, about -0.97. No finite box
  // describes that, so the oversized one stands in.
  EXPECT_EQ(far.X, -1e6f);
  EXPECT_EQ(far.Y, -1e6f);
  EXPECT_EQ(far.W, 2e6f);
  EXPECT_EQ(far.H, 2e6f);

  // While laying out, the visual box is the one the commit then paints.
  for (const node* n : {plain, moved, turned}) {
    // For a node seen in the current frame, laidOutVisualBox builds the map anew from the layout
    // by walking up the parents; it has to match the committed result.
    Rect v = laidOutVisualBox(n), want = n->Bounds();
    EXPECT_FLOAT_EQ(v.X, want.X);
    EXPECT_FLOAT_EQ(v.Y, want.Y);
    EXPECT_FLOAT_EQ(v.W, want.W);
    EXPECT_FLOAT_EQ(v.H, want.H);
  }

  // A closed window answers nothing.
  t.rt().closed = true;
  EXPECT_EQ(plain->LayoutBounds().W, 0);
  // Both mappings ask live() before they touch the state.
  EXPECT_EQ(plain->LocalToWindow(5, 5).X, 0);
  EXPECT_FALSE(std::get<2>(plain->WindowToLocal(15, 25)));
  t.rt().closed = false;
}

// A random 2D or projective transform of moderate size.
void randomTransform(std::mt19937& rng, node* n) {
  // Draws from the caller's generator, so the transform follows from the same seed as the boxes.
  auto u = [&](float a, float b) { return std::uniform_real_distribution<float>(a, b)(rng); };
  if (u(0, 1) < 0.3f) n->TransformOrigin(u(0, 1), u(0, 1));
  switch (rng() % 5) {
    case 0: n->Transform(Rotation(u(-180, 180))); break;
    case 1: n->Scale(u(0.6f, 1.4f), u(0.6f, 1.4f))->Skew(u(-25, 25), u(-25, 25)); break;
    case 2: n->Translate(u(-15, 15), u(-15, 15))->Transform(Rotation(u(-40, 40))); break;
    // The limits keep the eye clear of the element's own plane: at most 110 from the origin, w
    // stays above 1 - 110 * 0.82 / 250, about 0.64.
    case 3: n->RotateY(u(-55, 55))->Perspective(u(250, 600)); break;
    default: n->RotateX(u(-55, 55))->Perspective(u(250, 600))->Translate(u(-10, 10), 0); break;
  }
}

// The alpha of a white fill of r (radii, continuous corners) mapped by m.
std::vector<uint8_t> coverage(int w, int h, scene::Affine m, Rect r, std::array<float, 4> radii) {
  scene::Scene s;
  s.Scale = 1;
  s.Reset(w, h, {});
  scene::Op op;
  op.Kind = scene::KindFill;
  op.Rect = {r.X, r.Y, r.W, r.H};
  op.Transform = m;
  op.Radii = radii;
  // Matches the true that roundedContains passes to raster::Contains; with another corner shape
  // the two would disagree near the corners.
  op.Continuous = true;
  op.Color = {255, 255, 255, 255};
  s.Ops.push_back(op);
  raster::Image img;
  img.Resize(w, h);
  raster::Render(&img, &s);
  std::vector<uint8_t> a(size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) a[size_t(y) * w + x] = img.Pix[size_t(y) * img.Stride + 4 * x + 3];
  return a;
}

// Under random maps and rounded clipping ancestors the hit test agrees with
// the pixels the renderer draws wherever a pixel centre is plainly in or out.
TEST(HitGeometry, AgreesWithRenderedPixelsUnderRandomMaps) {
  const int W = 160, H = 160;
  for (uint32_t seed = 1; seed <= 24; ++seed) {
    std::mt19937 rng(seed);
    auto u = [&](float a, float b) { return std::uniform_real_distribution<float>(a, b)(rng); };
    Tree t(W, H);
    std::vector<node*> clips;
    node* leaf = nullptr;
    t.frame([&](context& c) {
      box(c, {}, [&] {
        at(c, u(10, 40), u(10, 40), u(70, 110), u(70, 110), [&](node* a) {
          a->flags |= flagClipX | flagClipY;
          a->radius = {u(0, 30), u(0, 30), u(0, 30), u(0, 30)};
          randomTransform(rng, a);
          clips.push_back(a);
        }, [&] {
          at(c, u(-10, 30), u(-10, 30), u(40, 90), u(40, 90), [&](node* b) {
            b->flags |= flagClipX | flagClipY;
            b->radius = {u(0, 25), u(0, 25), u(0, 25), u(0, 25)};
            if (rng() % 2) randomTransform(rng, b);
            clips.push_back(b);
          }, [&] {
            leaf = at(c, u(-20, 20), u(-20, 20), u(30, 90), u(30, 90), [&](node* l) { randomTransform(rng, l); });
          });
        });
      });
    });
    engine& e = t.rt();
    // The leaf is masked by its own box and the ancestors by clipRect and clipRadii, the same
    // shapes that contains tests.
    std::vector<std::vector<uint8_t>> masks{coverage(W, H, leaf->world, {leaf->x, leaf->y, leaf->w, leaf->h}, {})};
    for (const node* a : clips) masks.push_back(coverage(W, H, a->world, a->st->clipRect, a->st->clipRadii));
    int in = 0, out = 0;
    for (int y = 0; y < H; ++y) {
      for (int x = 0; x < W; ++x) {
        bool full = true, empty = false;
        for (const auto& m : masks) {
          uint8_t v = m[size_t(y) * W + x];
          full &= v == 255;
          empty |= v == 0;
        }
        // A pixel covered in every mask must hit and one uncovered in some mask must miss. The
        // rest lie on an edge, where the centre alone does not settle the answer.
        if (!full && !empty) continue;
        bool got = hits(e, leaf, x + 0.5f, y + 0.5f);
        ASSERT_EQ(got, full) << "seed " << seed << " pixel " << x << "," << y;
        (got ? in : out)++;
      }
    }
    // Shows that the comparison was not empty. The clips may cut the leaf away whole, so no hits
    // are demanded.
    EXPECT_GT(out, 0) << seed;

    for (int i = 0; i < 20; ++i) {
      float lx = u(0, leaf->w), ly = u(0, leaf->h);
      Point wp = leaf->LocalToWindow(lx, ly);
      auto [bx, by, ok] = leaf->WindowToLocal(wp.X, wp.Y);
      ASSERT_TRUE(ok) << seed;
      // Clips play no part in the mapping, so points cut from view must return too. The tolerance
      // grows with the coordinate: about 0.18 at 90.
      EXPECT_NEAR(bx, lx, 2e-3f * (1 + std::fabs(lx))) << seed;
      EXPECT_NEAR(by, ly, 2e-3f * (1 + std::fabs(ly))) << seed;
    }
  }
}

}  // namespace
}  // namespace ui

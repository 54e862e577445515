// Layout screens: every laid-out box outlined where it is painted, coloured
// by its depth, so that a change in placement shows as a picture diff.
#include <gtest/gtest.h>

#include "qelo/internal/raster/raster.h"
#include "qelo/ui/grid.h"
#include "qelo/ui/layout_testing.h"
#include "testsupport/golden.h"

namespace ui {
namespace {

using namespace layouttest;

constexpr int W = 240, H = 160;

// Draws a parent before its children, so an inner outline stays visible where the two coincide.
// Siblings share a colour, and the six colours repeat from depth 6 on.
void outline(scene::Scene& s, const node* n, int depth) {
  static const scene::Color palette[] = {{40, 40, 40, 255},  {220, 50, 50, 255},  {40, 150, 60, 255},
                                         {40, 90, 220, 255}, {200, 140, 20, 255}, {150, 50, 190, 255}};
  scene::Op op;
  op.Kind = scene::KindFill;
  op.Rect = {n->x, n->y, n->w, n->h};
  // Rect is the untransformed layout box; the node's world transform goes with it into the scene,
  // so rotated and skewed boxes show as such.
  op.Transform = n->world;
  op.Border = {1, 1, 1, 1};
  op.BorderColor = palette[depth % 6];
  s.Ops.push_back(op);
  for (const node* c = n->first; c; c = c->next) outline(s, c, depth + 1);
}

// Lays out one frame with build's nodes under a box of their own, outlines them in a scene,
// rasterises that and repacks the pixels. Window, scene and image share W and H at scale 1, so one
// layout point is one pixel.
testsupport::RGBAImage screen(const std::function<void(context&)>& build) {
  Tree t(W, H);
  node* root = nullptr;
  t.frame([&](context& c) { root = box(c, {}, [&] { build(c); }); });
  scene::Scene s;
  s.Scale = 1;
  s.Reset(W, H, {255, 255, 255, 255});
  outline(s, root, 0);
  raster::Image img;
  img.Resize(W, H);
  raster::Render(&img, &s);
  testsupport::RGBAImage out{W, H, std::vector<uint8_t>(size_t(W) * H * 4)};
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      // Source rows are Stride bytes apart, while the result is packed at 4 * W.
      const uint8_t* p = &img.Pix[size_t(y) * img.Stride + 4 * x];
      uint8_t* q = &out.Pix[(size_t(y) * W + x) * 4];
      // Bytes 0 and 2 change places: the raster image holds blue first, the golden image red.
      q[0] = p[2], q[1] = p[1], q[2] = p[0], q[3] = p[3];
    }
  }
  return out;
}

TEST(LayoutScreens, FlexibleRowsAndColumns) {
  auto img = screen([](context& c) {
    box(c, [](node* n) { n->Padding({8})->Gap(6); }, [&] {
      box(c, [](node* n) { makeRow(n), n->Gap(4), n->height = pt(30); }, [&] {
        sized(c, 30, 20);
        // This grower and the next share what the fixed 30 and 20 and three gaps of 4 leave, in
        // the ratio 1 to 2.
        box(c, [](node* n) { makeGrow(n, 1), n->height = pt(20); });
        box(c, [](node* n) { makeGrow(n, 2), n->height = pt(10), n->self = AlignEnd; });
        sized(c, 20, 30);
      });
      box(c, [](node* n) { makeRow(n), n->Wrap(), n->Gap(5), n->width = pt(150); }, [&] {
        // Widths are 20, 26, 32, 38, 44, 50 and 56. With gaps of 5 the first four take 131 of the
        // 150, then 44 and 50 take 99, and 56 stands alone: three lines.
        for (int i = 0; i < 7; ++i) sized(c, 20 + 6 * i, 14);
      });
      box(c, [](node* n) { makeRow(n), n->justify = AlignSpaceBetween, n->height = pt(24), n->Padding({3}); }, [&] {
        sized(c, 40, 18);
        sized(c, 40, 12);
        box(c, [](node* n) { n->width = pt(40), n->margin[0] = unbounded; }, [&] { sized(c, 10, 6); });
      });
    });
  });
  EXPECT_TRUE(testsupport::MatchesGolden(img, "layout_flex.png", {.MaxDiff = 2}));
}

TEST(LayoutScreens, AbsoluteAndAttached) {
  auto img = screen([](context& c) {
    box(c, [](node* n) { n->width = pt(W), n->height = pt(H); }, [&] {
      box(c, [](node* n) {
        // No width is set, so the side insets decide it: 240 - 20 - 20 = 200.
        n->flags |= flagAbsolute, n->inset[3] = n->inset[1] = pt(20), n->inset[0] = pt(10), n->height = pt(40);
      }, [&] {
        box(c, [](node* n) {
          n->flags |= flagAbsolute, n->inset[1] = n->inset[2] = pt(4), n->width = pt(30), n->height = pt(20);
        });
      });
      // The target ends at y 150 and x 230. The 40-high box attached to it would reach 190 below
      // it, past 160, so it goes above at 120 - 40 = 80; 90 wide from 180 it would reach 270, so
      // it moves left to 150.
      node* target = box(c, [](node* n) {
        n->flags |= flagAbsolute, n->inset[3] = pt(180), n->inset[0] = pt(120), n->width = pt(50), n->height = pt(30);
      });
      // Opens below its target, flips above it at the window's bottom and
      // stays inside the window's right edge.
      box(c, [&](node* n) { n->AttachTo(target, AnchorBottomLeft, AnchorTopLeft), n->width = pt(90), n->height = pt(40); });
      box(c, [](node* n) { n->Attach(AnchorCenter, AnchorCenter), n->width = pt(60), n->height = pt(30); });
    });
  });
  EXPECT_TRUE(testsupport::MatchesGolden(img, "layout_absolute.png", {.MaxDiff = 2}));
}

TEST(LayoutScreens, Grid) {
  auto img = screen([](context& c) {
    box(c, [](node* n) {
      nodeGrid(n);
      n->ColumnTracks({Track{1, 40}, Track{2, 1}, Track{2, 2}, Track{0, 0}});
      n->Gap(4), n->Padding({6}), n->width = pt(228);
    }, [&] {
      sized(c, 20, 20);
      box(c, [](node* n) { nodeColumnSpan(n, 2), n->height = pt(16); });
      sized(c, 30, 24);
      box(c, [](node* n) { nodeRowSpan(n, 2), nodeColumnStart(n, 2), n->height = pt(10); });
      for (int i = 0; i < 6; ++i) sized(c, 12 + 4 * i, 12);
      box(c, [](node* n) { nodeColumnSpan(n, -1), n->height = pt(10); });
    });
  });
  EXPECT_TRUE(testsupport::MatchesGolden(img, "layout_grid.png", {.MaxDiff = 2}));
}

TEST(LayoutScreens, Transforms) {
  auto img = screen([](context& c) {
    box(c, [](node* n) { makeRow(n), n->Gap(16), n->Padding({24}); }, [&] {
      box(c, [](node* n) { n->width = n->height = pt(40), n->Transform(Rotation(30)); }, [&] { sized(c, 20, 10); });
      box(c, [](node* n) { n->width = n->height = pt(40), n->Skew(20, 0)->Scale(1.2f, 0.8f); });
      box(c, [](node* n) { n->width = pt(60), n->height = pt(40), n->RotateY(50)->Perspective(300); },
          [&] { sized(c, 30, 30); });
      // Turns about origin 0, 0, where the first box of the row keeps the default origin.
      box(c, [](node* n) { n->width = n->height = pt(40), n->TransformOrigin(0, 0), n->Transform(Rotation(-20)); });
    });
  });
  EXPECT_TRUE(testsupport::MatchesGolden(img, "layout_transform.png", {.MaxDiff = 2}));
}

}  // namespace
}  // namespace ui

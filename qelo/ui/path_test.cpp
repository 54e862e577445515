/*
 * Checks path flattening, trimming and stroking as plain geometry, then paints such outlines
 * through a whole window. The geometry tests compare vertices, or stroke masks with distance
 * functions written by hand. The paint tests run frames through PathWindow, which wraps the
 * rasterize hook of the engine's path scratch, so a test can count the masks really drawn and read
 * their widths as well as the glyphs left in the scene. The last test compares pixels with a
 * stored image and then hands the same scene to the GPU comparison.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "base/errors.h"
#include "qelo/ui/gpu_parity_test.h"
#include "qelo/ui/engine.h"
#include "qelo/ui/layout_testing.h"
#include "qelo/ui/paint.h"
#include "qelo/ui/path.h"
#include "testsupport/golden.h"
#include "testsupport/scene_file.h"

namespace ui {
namespace {

// Copies each subpath out of the flat arrays, because poly returns views, while nested vectors
// compare by value.
std::vector<std::vector<fpt>> polys(const flatPath& f) {
  std::vector<std::vector<fpt>> out;
  for (int64_t i = 0; i < f.polys(); ++i) out.emplace_back(f.poly(i).begin(), f.poly(i).end());
  return out;
}

TEST(Path, Flattening) {
  struct row {
    const char* name;
    Path p;
    std::vector<std::vector<fpt>> want;
    std::vector<uint8_t> closed;
  };
  // A polyline needs two vertices to be kept. The lone move at (0, 0) therefore vanishes, and so
  // does the line after a close, whose new subpath holds just (0, 10).
  for (const row& r : {
           row{"empty", Path{}, {}, {}},
           row{"a lone move is dropped", Path{}.MoveTo(0, 0).MoveTo(5, 5).LineTo(10, 5), {{{5, 5}, {10, 5}}}, {0}},
           row{"a second close adds nothing",
               Path{}.MoveTo(0, 0).LineTo(4, 0).LineTo(4, 4).Close().Close(),
               {{{0, 0}, {4, 0}, {4, 4}}},
               {1}},
           row{"a line after a close starts alone and is dropped",
               Path{}.MoveTo(0, 0).LineTo(10, 0).LineTo(10, 10).Close().LineTo(0, 10),
               {{{0, 0}, {10, 0}, {10, 10}}},
               {1}},
           row{"a path may begin with a line", Path{}.LineTo(3, 4).LineTo(5, 4), {{{3, 4}, {5, 4}}}, {0}},
           row{"a point-like quadratic gives two vertices", Path{}.MoveTo(1, 1).QuadTo(1, 1, 1, 1),
               {{{1, 1}, {1, 1}, {1, 1}}}, {0}},
       }) {
    flatPath f;
    r.p.flatten(&f, 1);
    EXPECT_EQ(polys(f), r.want) << r.name;
    EXPECT_EQ(f.closed, r.closed) << r.name;
  }
  flatPath f;
  // No move comes first, so the curve has no start vertex of its own: the outline begins with the
  // first point along it.
  Path{}.CubeTo(0, 0, 0, 0, 0, 1).flatten(&f, 1);
  for (const fpt& p : f.pts) EXPECT_EQ(p[0], 0);
  EXPECT_NE(f.pts.front(), (fpt{0, 0})) << "a leading curve does not contain the origin";

  // The control points span 50 + 0 + 50 = 100 here and get 20 steps; the next curve is twenty
  // times as long and gets just 64.
  EXPECT_EQ(curveSteps({0, 0}, {50, 0}, {50, 0}, {100, 0}), 20);
  EXPECT_EQ(curveSteps({0, 0}, {1000, 0}, {1000, 0}, {2000, 0}), 64);
  // A NaN control point must still give a usable count. The point-like quadratic above also gets
  // two steps, which with its start make three equal vertices.
  EXPECT_EQ(curveSteps({0, 0}, {NAN, 0}, {0, 0}, {0, 0}), 2);

  // f still holds the curve from before, so finding a single subpath also shows that flatten
  // clears its output first.
  Path{}.Circle(0, 0, 10).flatten(&f, 2);
  ASSERT_EQ(f.polys(), 1);
  // 45 is one start vertex plus 4 times 11, as four quarter curves of 11 steps give. The last
  // vertex meets the first only within rounding, hence the tolerance below.
  EXPECT_EQ(f.poly(0).size(), 45u);
  EXPECT_EQ(f.closed[0], 1);
  EXPECT_NEAR(f.pts.back()[0], f.pts.front()[0], 1e-4);
  EXPECT_NEAR(f.pts.back()[1], f.pts.front()[1], 1e-4);

  // A quarter turn takes the x axis to positive y, which is clockwise where y grows downwards.
  fpt q = rotate(0, 0, 90)(1, 0);
  EXPECT_NEAR(q[0], 0, 1e-6);
  EXPECT_NEAR(q[1], 1, 1e-6);
}

TEST(Path, Trimming) {
  // Trim changes the path it is called on, so square and line are copied before each trim and stay
  // whole.
  Path square = Path{}.MoveTo(0, 0).LineTo(10, 0).LineTo(10, 10).LineTo(0, 10).Close();
  flatPath f;
  Path{square}.Trim(0, 1).flatten(&f, 1);
  // Even a full trim turns the closing edge into a real one: the start point is repeated at the
  // end. The kept length includes that edge, 4 times 10 = 40.
  EXPECT_EQ(polys(f), (std::vector<std::vector<fpt>>{{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}}));
  EXPECT_EQ(f.closed, std::vector<uint8_t>{0}) << "every kept piece is open";
  EXPECT_EQ(f.kept, 40);
  Path{}.Circle(30, 30, 20).Trim(0, 0.5f).flatten(&f, 2);
  EXPECT_EQ(f.polys(), 1) << "rounding along the arc must not split the piece";

  struct row {
    const char* name;
    Path p;
    std::vector<std::vector<fpt>> want;
  };
  Path line = Path{}.MoveTo(0, 0).LineTo(100, 0);
  // Fractions run over the summed length of all subpaths. Two lines of 10 make 20, so 0.25 to 0.75
  // keeps 5 to 15: the last half of the first line and the first half of the second, as separate
  // pieces. Finite values outside 0 to 1 are clamped.
  for (const row& r : {
           row{"middle half", Path{line}.Trim(0.25f, 0.75f), {{{25, 0}, {75, 0}}}},
           row{"reversed range", Path{line}.Trim(0.6f, 0.4f), {}},
           row{"empty range", Path{line}.Trim(0.5f, 0.5f), {}},
           row{"clamped", Path{line}.Trim(-1, 2), {{{0, 0}, {100, 0}}}},
           row{"across two subpaths",
               Path{}.MoveTo(0, 0).LineTo(10, 0).MoveTo(0, 5).LineTo(10, 5).Trim(0.25f, 0.75f),
               {{{5, 0}, {10, 0}}, {{0, 5}, {5, 5}}}},
           row{"a zero-length segment does not split", Path{}.MoveTo(0, 0).LineTo(5, 0).LineTo(5, 0).LineTo(10, 0).Trim(0, 1),
               {{{0, 0}, {5, 0}, {10, 0}}}},
       }) {
    r.p.flatten(&f, 1);
    EXPECT_EQ(polys(f), r.want) << r.name;
  }
  // Values that are not finite are refused, not clamped. p is read after the throw, so Trim has to
  // check both arguments before it sets the flag.
  for (auto [a, b] : {std::pair{NAN, 1.0f}, std::pair{0.0f, INFINITY}}) {
    Path p;
    EXPECT_THROW(p.Trim(a, b), base::PanicError);
    EXPECT_FALSE(p.trimmed) << "nothing changes before the panic";
  }
}

// Coverage of strokes against the shapes they must cover.
TEST(Path, StrokeOutlinesCoverTheirBand) {
  // Runs draw on a fresh rasterizer and returns its coverage row by row, w bytes to a row, so
  // pixel (x, y) is at y * w + x.
  auto mask = [](const std::function<void(vec::Rasterizer&, std::vector<fpt>&)>& draw, int w, int h) {
    vec::Rasterizer r;
    r.Reset(w, h);
    std::vector<fpt> loop;
    draw(r, loop);
    std::vector<uint8_t> m(size_t(w * h));
    r.Mask(m, w);
    return m;
  };
  // At scale 1 the points of the path are also the pixels of the mask.
  auto flat = [](const Path& p) {
    flatPath f;
    p.flatten(&f, 1);
    return f;
  };
  // Pixel centres decide: inside the shape by more than half a pixel means
  // full, outside by more than that means empty.
  struct row {
    const char* name;
    flatPath f;
    // Half the stroke width: the 2 in these rows makes a band 4 pixels wide.
    float hw;
    std::function<float(float, float)> distance;  // signed distance to the covered shape
  };
  // Clamping x to 5..15 finds the nearest point of the line, which gives round caps. The pixel
  // centre (10.5, 10.5) is 0.5 from the line, so its signed distance is 0.5 - 2 = -1.5, well
  // inside.
  auto capsule = [](float x, float y) {
    float cx = std::clamp(x, 5.0f, 15.0f);
    return std::hypot(x - cx, y - 10) - 2;
  };
  auto band = [](float x, float y) {
    // Distance to the square outline (5,5)-(15,15), minus the half width.
    float dx = std::max({5 - x, x - 15, 0.0f}), dy = std::max({5 - y, y - 15, 0.0f});
    float outside = std::hypot(dx, dy);
    // Inside the square the nearest edge counts, so the centre (10, 10) gets 5 - 2 = 3 and must be
    // empty. Both drawing directions have to leave this same hole.
    float inside = std::min({x - 5, 15 - x, y - 5, 15 - y});
    return (outside > 0 ? outside : inside) - 2;
  };
  auto dot = [](float x, float y) { return std::hypot(x - 10, y - 10) - 2; };
  for (const row& r : {
           row{"capsule", flat(Path{}.MoveTo(5, 10).LineTo(15, 10)), 2, capsule},
           row{"closed two-vertex path is a capsule too", flat(Path{}.MoveTo(5, 10).LineTo(15, 10).Close()), 2,
               capsule},
           row{"square band", flat(Path{}.MoveTo(5, 5).LineTo(15, 5).LineTo(15, 15).LineTo(5, 15).Close()), 2, band},
           row{"square band the other way round",
               flat(Path{}.MoveTo(5, 5).LineTo(5, 15).LineTo(15, 15).LineTo(15, 5).Close()), 2, band},
           row{"zero-length line is a dot", flat(Path{}.MoveTo(10, 10).LineTo(10, 10)), 2, dot},
           row{"repeated vertices add no joins", flat(Path{}.MoveTo(5, 10).LineTo(10, 10).LineTo(10, 10).LineTo(15, 10)),
               2, capsule},
       }) {
    std::vector<uint8_t> m = mask([&](vec::Rasterizer& ras, std::vector<fpt>& loop) { strokeInto(ras, loop, r.f, r.hw, 0, 0); }, 20, 20);
    int wrong = 0;
    for (int y = 0; y < 20; ++y) {
      for (int x = 0; x < 20; ++x) {
        float d = r.distance(x + 0.5f, y + 0.5f);
        uint8_t v = m[size_t(y * 20 + x)];
        // 0.75 is a little more than the 0.707 from a pixel's centre to its corner, so beyond it
        // the pixel lies wholly inside or outside the shape. Pixels nearer the edge may be partly
        // covered and are not judged.
        if ((d < -0.75f && v < 250) || (d > 0.75f && v > 5)) ++wrong;
      }
    }
    EXPECT_EQ(wrong, 0) << r.name;
  }
}

// A window of 200 by 100 with one box over all of it, painted by draw, which must be set before
// frame is called. The rasterize hook keeps a pointer to this object, so it must not move once a
// frame has run.
struct PathWindow {
  layouttest::Tree t{200, 100};
  int rasterized = 0;
  std::vector<int> widths;  // of the masks rasterised
  std::function<void(Painter&)> draw;

  void frame() {
    // An empty background colour keeps the root out of the scene; DrawnMasks expects no ops at all
    // when a path draws nothing.
    t.frame([&](context& c) { c.root->bg = Color{};
      layouttest::box(c, [&](node* n) {
        n->Absolute()->Left(0)->Top(0)->Size(200, 100);
        n->paintFn = [&](Painter& p, Rect) {
          // Installed while the hook is still empty and before draw runs, so that painting calls
          // this wrapper. It notes the job's width, then rasterises as usual; a cache hit does not
          // reach it.
          if (!p.rt->paths.rasterize) p.rt->paths.rasterize = [ps = &p.rt->paths, this] {
            ++rasterized;
            widths.push_back(ps->job.w);
            return ps->rasterizePath();
          };
          draw(p);
        };
      });
    });
  }
  const scene::Scene& scene() { return t.rt().scene; }
};

TEST(PathPaint, MasksAreCachedAcrossFramesAndWholePixelMoves) {
  PathWindow w;
  Path p = Path{}.MoveTo(10.25f, 10).LineTo(30, 12).LineTo(20, 30).Close();
  w.draw = [&](Painter& pp) {
    pp.FillPath(p, Color{0, 0, 0, 255});
    pp.Clip(Rect{0, 0, 200, 100}, 0, [&] {
      scene::Affine saved = pp.transform;
      Path moved;
      for (pathCmd c : p.cmds) {
        // A close has no point to shift, and moves and lines use just the first of the three. A
        // shift of 3 keeps the fraction, 10.25 to 13.25, so the shape fits the same mask.
        if (c.op < 4) c.pts[0][0] += 3;
        moved.cmds.push_back(c);
      }
      pp.FillPath(moved, Color{0, 0, 0, 255});
      pp.transform = saved;
    });
  };
  std::vector<int> counts;
  for (int i = 0; i < 3; ++i) {
    // Reset so that counts holds masks per frame. Both fills run in each frame, so a count of 1
    // means the second fill took the mask of the first.
    w.rasterized = 0;
    w.frame();
    counts.push_back(w.rasterized);
  }
  // The atlas is shared by the whole test program: a first frame that finds
  // its room for new masks used up by earlier tests makes room and paints
  // again, drawing the mask once more.
  EXPECT_GE(counts[0], 1) << "first frame";
  EXPECT_EQ(counts[1], 1) << "placed for good in the second";
  EXPECT_EQ(counts[2], 0) << "then reused";
  const scene::Scene& s = w.scene();
  ASSERT_EQ(s.Glyphs.size(), 2u);
  EXPECT_EQ(s.Glyphs[1].X - s.Glyphs[0].X, 3);
  // Equal atlas coordinates show that both glyphs read one mask and differ just in where they are
  // placed.
  EXPECT_EQ(s.Glyphs[0].U, s.Glyphs[1].U);
  EXPECT_EQ(s.Glyphs[0].V, s.Glyphs[1].V);
}

TEST(PathPaint, DrawnMasks) {
  struct row {
    const char* name;
    std::function<void(Painter&)> draw;
    std::function<void(const scene::Scene&)> check;
  };
  // Declared before the rows because two of the checks capture it by reference; it is refilled
  // after each frame, ahead of the check.
  std::vector<int> widths;
  Path square = Path{}.MoveTo(0.3f, 0.3f).LineTo(10.3f, 0.3f).LineTo(10.3f, 10.3f).LineTo(0.3f, 10.3f).Close();
  // The expected alphas are 255 times a fraction, rounded. A line of 100 trimmed to 0.02 is 2
  // long, half the stroke width of 4, so it fades to 127.5, stored as 128. Trimmed to 0.04 it is
  // as long as it is wide and keeps 255.
  for (const row& r : {
           row{"empty path", [](Painter& p) { p.FillPath(Path{}, Color{0, 0, 0, 255}); },
               [](const scene::Scene& s) { EXPECT_TRUE(s.Ops.empty() && s.Glyphs.empty()); }},
           row{"trimmed to nothing",
               [](Painter& p) { p.FillPath(Path{}.MoveTo(0, 0).LineTo(10, 0).LineTo(5, 5).Trim(0.5f, 0.5f), Color{0, 0, 0, 255}); },
               [](const scene::Scene& s) { EXPECT_TRUE(s.Ops.empty()); }},
           row{"square at 0.3",
               [&](Painter& p) { p.FillPath(square, Color{0, 0, 0, 255}); },
               [](const scene::Scene& s) {
                 ASSERT_EQ(s.Glyphs.size(), 1u);
                 const scene::Glyph& g = s.Glyphs[0];
                 // From 0.3 to 10.3 the outline touches pixels 0 to 10, eleven of them, and the
                 // mask has one more. In the same way an outline from 0 to 4095 needs 4096, the
                 // widest mask drawn.
                 EXPECT_EQ(std::tie(g.X, g.Y, g.W, g.H), std::make_tuple(0.f, 0.f, 12.f, 12.f));
                 EXPECT_EQ(s.Ops[0].Kind, scene::KindGlyphs);
                 EXPECT_EQ(s.Ops[0].End - s.Ops[0].Start, 1);
               }},
           row{"widest mask",
               [](Painter& p) { p.FillPath(Path{}.MoveTo(0, 0).LineTo(4095, 0).LineTo(4095, 10).Close(), Color{0, 0, 0, 255}); },
               [&](const scene::Scene&) { EXPECT_EQ(widths, std::vector<int>{4096}); }},
           row{"one pixel too wide",
               [](Painter& p) { p.FillPath(Path{}.MoveTo(0, 0).LineTo(4095.5f, 0).LineTo(4095.5f, 10).Close(), Color{0, 0, 0, 255}); },
               [&](const scene::Scene& s) { EXPECT_TRUE(s.Glyphs.empty() && widths.empty()); }},
           row{"opacity reaches the glyph",
               [&](Painter& p) { p.opacity = 0.5f; p.FillPath(square, Color{0, 0, 0, 255}); },
               [](const scene::Scene& s) { EXPECT_EQ(s.Glyphs.at(0).Color.A, 128); }},
           row{"a stroke trimmed to half its width fades",
               [](Painter& p) { p.StrokePath(Path{}.MoveTo(10, 10).LineTo(110, 10).Trim(0, 0.02f), 4, Color{0, 0, 0, 255}); },
               [](const scene::Scene& s) { EXPECT_EQ(s.Glyphs.at(0).Color.A, 128); }},
           row{"a stroke trimmed to its width does not",
               [](Painter& p) { p.StrokePath(Path{}.MoveTo(10, 10).LineTo(110, 10).Trim(0, 0.04f), 4, Color{0, 0, 0, 255}); },
               [](const scene::Scene& s) { EXPECT_EQ(s.Glyphs.at(0).Color.A, 255); }},
           row{"gradient fill of a circle",
               [](Painter& p) {
                 p.opacity = 0.5f;
                 p.FillPathGradient(Path{}.Circle(50, 50, 10), LinearGradient{Color{255, 0, 0, 255}, Color{0, 0, 255, 255}, 90});
               },
               [](const scene::Scene& s) {
                 const scene::Op& op = s.Ops.at(0);
                 // The op carries the bounds of the circle itself, 50 - 10 = 40 and 2 times 10 =
                 // 20, not those of the larger mask.
                 EXPECT_NEAR(op.Rect.X, 40, 1e-3);
                 EXPECT_NEAR(op.Rect.W, 20, 1e-3);
                 EXPECT_EQ(op.Opacity, 0.5f);
                 EXPECT_EQ(op.Paint, scene::PaintGradient);
                 // The glyph carries the gradient's first colour with the opacity worked into its
                 // alpha.
                 EXPECT_EQ(s.Glyphs.at(0).Color, (scene::Color{255, 0, 0, 128}));
               }},
       }) {
    PathWindow w;
    w.draw = r.draw;
    w.frame();
    widths = w.widths;
    r.check(w.scene());
  }
}

TEST(PathPaint, FillAndStrokeOfOneOutlineAreDifferentMasks) {
  PathWindow w;
  Path p = Path{}.MoveTo(10, 10).LineTo(40, 10).LineTo(40, 40).Close();
  w.draw = [&](Painter& pp) {
    pp.FillPath(p, Color{0, 0, 0, 255});
    pp.StrokePath(p, 2, Color{0, 0, 0, 255});
    pp.StrokePath(p, 3, Color{0, 0, 0, 255});
    pp.StrokePath(p, 0, Color{0, 0, 0, 255});  // a stroke without width fills
  };
  w.frame();
  const scene::Scene& s = w.scene();
  ASSERT_EQ(s.Glyphs.size(), 4u);
  // Folds the two atlas coordinates into one number. Different sums can only come from different
  // places, so unequal values prove distinct masks.
  EXPECT_NE(s.Glyphs[0].U + 10000 * s.Glyphs[0].V, s.Glyphs[1].U + 10000 * s.Glyphs[1].V);
  EXPECT_NE(s.Glyphs[1].U + 10000 * s.Glyphs[1].V, s.Glyphs[2].U + 10000 * s.Glyphs[2].V);
  // The stroke of width 0 must find the mask that FillPath cached, not make its own.
  EXPECT_EQ(s.Glyphs[0].U, s.Glyphs[3].U);
  EXPECT_EQ(s.Glyphs[0].V, s.Glyphs[3].V);
}

TEST(PathPaint, GoldenPaths) {
  PathWindow w;
  // Set before the frame, so that 200 by 100 points are painted as 400 by 200 device pixels.
  w.t.win.host->scale = 2;
  w.draw = [](Painter& p) {
    p.Fill(Rect{0, 0, 200, 100}, Color{255, 255, 255, 255}, 0);
    p.FillPath(Path{}.Circle(30, 30, 20), Color{37, 99, 235, 255});
    // Partly transparent, so the golden image also covers blending over the full circle beneath.
    p.FillPath(Path{}.Circle(30, 30, 20).Trim(0, 0.5f), Color{236, 72, 153, 200});
    p.StrokePath(Path{}.MoveTo(60, 20).CubeTo(80, -10, 100, 70, 120, 30), 3, Color{22, 163, 74, 255});
    p.StrokePathGradient(Path{}.MoveTo(140, 15).LineTo(185, 15).LineTo(160, 50).Close(), 4,
                         LinearGradient{Color{250, 204, 21, 255}, Color{239, 68, 68, 255}, 90});
    p.FillPathGradient(Path{}.MoveTo(20, 60).QuadTo(60, 100, 100, 60).Close(),
                       LinearGradient{Color{99, 102, 241, 255}, Color{14, 165, 233, 255}, 180, 0, 0, true});
    // A line without length still paints a round dot, here 6 points across.
    p.StrokePath(Path{}.MoveTo(120, 80).LineTo(120, 80), 6, Color{0, 0, 0, 255});
  };
  w.frame();
  EXPECT_TRUE(testsupport::MatchesGolden(testsupport::FromBGRA(w.t.win.host->image), "paint_paths.png",
                                         {.MaxDiff = 2, .Pixels = 0}));
  EXPECT_TRUE(DrawsAlikeOnTheGPU(w.t.win.rt->scene, "paint_paths"));
}

}  // namespace
}  // namespace ui

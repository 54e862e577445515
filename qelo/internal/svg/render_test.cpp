#include "qelo/internal/svg/render.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qelo/internal/svg/render_testing.h"
#include "qelo/internal/svg/svg.h"

namespace svg {
namespace {

// A w × h renderer with the tiny canvases these tests draw on.
struct canvas {
  renderer r;
  std::unique_ptr<layer> l;

  canvas(int w, int h) {
    r.w = w;
    r.h = h;
    l = r.take();
  }
  rgba8 at(int x, int y) const {
    const uint8_t* p = l->at(x, y);
    return {p[0], p[1], p[2], p[3]};
  }
  void set(int x, int y, rgba8 v) {
    uint8_t* p = l->at(x, y);
    for (int i = 0; i < 4; i++) p[i] = v[i];
    l->dirty = l->dirty.unite({x, y, x + 1, y + 1});
  }
};

polys rectPolys(double x0, double y0, double x1, double y1) {
  path p;
  p.rect(x0, y0, x1 - x0, y1 - y0, 0, 0);
  polys out;
  p.flatten(identity, true, out);
  return out;
}

TEST(SvgPixels, OverAndPremul) {
  uint8_t white[4] = {255, 255, 255, 255};
  over(white, 128, 64, 0, 128);
  EXPECT_EQ((rgba8{white[0], white[1], white[2], white[3]}), (rgba8{255, 191, 127, 255}));
  uint8_t keep[4] = {1, 2, 3, 4};
  over(keep, 0, 0, 0, 0);
  EXPECT_EQ((rgba8{keep[0], keep[1], keep[2], keep[3]}), (rgba8{1, 2, 3, 4}));
  uint8_t replace[4] = {1, 2, 3, 4};
  over(replace, 9, 8, 7, 255);
  EXPECT_EQ((rgba8{replace[0], replace[1], replace[2], replace[3]}), (rgba8{9, 8, 7, 255}));

  uint8_t black[4] = {0, 0, 0, 255};
  over(black, 128, 128, 128, 128);
  EXPECT_EQ((rgba8{black[0], black[1], black[2], black[3]}), (rgba8{128, 128, 128, 255}));

  EXPECT_EQ(premul(1, 0.5, 0, 1, 0.5), (rgba8{128, 64, 0, 128}));
  EXPECT_EQ(premul(2, -1, NAN, 1, 1), (rgba8{255, 0, 0, 255}));
  EXPECT_EQ(premul(1, 1, 1, NAN, 1), (rgba8{0, 0, 0, 0}));
  for (uint32_t t = 0; t <= 65025; t++) ASSERT_EQ(div255(t), static_cast<uint32_t>(std::lround(t / 255.0))) << t;
}

TEST(SvgPaintPixels, SolidColours) {
  canvas c(2, 1);
  c.r.cov = {255, 128};
  c.r.paint(*c.l, {0, 0, 2, 1}, svg::paint{1, {1, 0, 0, 1}}, 1, {}, identity);
  EXPECT_EQ(c.at(0, 0), (rgba8{255, 0, 0, 255}));
  EXPECT_EQ(c.at(1, 0), (rgba8{128, 0, 0, 128}));

  canvas faint(1, 1);
  faint.r.cov = {255};
  faint.r.paint(*faint.l, {0, 0, 1, 1}, svg::paint{1, {1, 0, 0, 1}}, 1.0 / 600, {}, identity);
  EXPECT_TRUE(faint.l->dirty.empty()) << "an alpha that rounds to 0 draws nothing";

  canvas cur(1, 1);
  cur.r.current = {0, 0, 1, 1};
  cur.r.cov = {255};
  cur.r.paint(*cur.l, {0, 0, 1, 1}, svg::paint{2}, 1, {}, identity);
  EXPECT_EQ(cur.at(0, 0), (rgba8{0, 0, 255, 255}));
}

gradient linear(double x1, double x2, std::vector<stop> stops, uint8_t spread = 0) {
  gradient g;
  g.bbox = false;
  g.x1 = x1, g.x2 = x2;
  g.stops = std::move(stops);
  g.spread = spread;
  return g;
}

TEST(SvgPaintPixels, GradientTables) {
  std::array<rgba8, 256> table;
  gradient redBlue = linear(0, 10, {{0, {1, 0, 0, 1}}, {1, {0, 0, 1, 1}}});
  gradientLUT(redBlue, table, {}, 1);
  canvas c(10, 1);
  c.r.cov.assign(10, 255);
  auto grad = std::make_shared<gradient>(redBlue);
  c.r.paint(*c.l, {0, 0, 10, 1}, svg::paint{3, {}, grad}, 1, {}, identity);
  EXPECT_EQ(c.at(4, 0), table[115]) << "t = 0.45 takes entry 115";

  gradient fade = linear(0, 1, {{0, {1, 0, 0, 1}}, {1, {1, 0, 0, 0}}});
  gradientLUT(fade, table, {}, 1);
  EXPECT_EQ(table[127], (rgba8{128, 0, 0, 128}));
  EXPECT_EQ(table[128], (rgba8{127, 0, 0, 127}));
  EXPECT_EQ(table[255], (rgba8{0, 0, 0, 0}));

  gradient inner = linear(0, 1, {{0.2, {1, 0, 0, 1}}, {0.8, {0, 0, 1, 1}}});
  gradientLUT(inner, table, {}, 1);
  EXPECT_EQ(table[51], (rgba8{255, 0, 0, 255})) << "up to t = 0.2 the first stop's colour";
  EXPECT_EQ(table[204], (rgba8{0, 0, 255, 255})) << "from t = 0.8 the last stop's colour";

  gradient current = linear(0, 1, {{0, {}, true, 0.5}});
  gradientLUT(current, table, {0, 1, 0, 1}, 1);
  EXPECT_EQ(table[0], (rgba8{0, 128, 0, 128}));
}

TEST(SvgPaintPixels, GradientParameter) {
  struct Case {
    uint8_t spread;
    double x;
    double want;
  } cases[] = {
      {0, 1.25, 1}, {1, 1.25, 0.75}, {2, 1.25, 0.25}, {0, -0.25, 0}, {1, -0.25, 0.25}, {2, -0.25, 0.75},
  };
  for (const Case& c : cases) {
    auto [t, ok] = gradientAt(linear(0, 1, {}, c.spread), c.x, 0);
    EXPECT_TRUE(ok);
    EXPECT_DOUBLE_EQ(t, c.want) << int(c.spread) << " at " << c.x;
  }
  EXPECT_EQ(gradientAt(linear(0, 0, {}), 5, 5).first, 1) << "a degenerate linear gradient shows its end";
  gradient radial;
  radial.radial = true;
  radial.r = 10;
  radial.fx = 5;
  EXPECT_NEAR(gradientAt(radial, 10, 0).first, 1, 1e-12);
  EXPECT_NEAR(gradientAt(radial, 5, 0).first, 0, 1e-12);
  radial.r = 0;
  EXPECT_EQ(gradientAt(radial, 3, 3).first, 1);
  gradient outside;
  outside.radial = true;
  outside.r = 1;
  outside.fx = 5;
  EXPECT_FALSE(gradientAt(outside, 5, 3).second) << "a point on no circle gets no colour";
}

TEST(SvgCover, LimitsAndEdges) {
  canvas c(4, 4);
  EXPECT_FALSE(c.r.cover(rectPolys(-10, 0, -5, 4), false).second);
  auto [r, ok] = c.r.cover(rectPolys(-10, 0, 2, 4), false);
  ASSERT_TRUE(ok);
  EXPECT_EQ(c.r.cov[0], 255) << "area left of the canvas folds into column 0";
  EXPECT_EQ(c.r.cov[1], 255);
  EXPECT_EQ(c.r.cov[2], 0);
  EXPECT_EQ(r.x1, 3);
  EXPECT_EQ(c.r.partial, 0);
  for (double bad : {double(NAN), double(INFINITY)}) {
    polys p = rectPolys(0, 0, 1, 1);
    p.pts[0].x = bad;
    EXPECT_FALSE(c.r.cover(p, false).second) << bad;
    EXPECT_EQ(c.r.partial, cutPlacement) << bad << ": a shape no draw can place is said to be left out";
  }
}

// Points too far out for coverage to add up in single precision are
// brought near the canvas first: every pixel is covered as by the same
// lines ending nearer.
TEST(SvgCover, FarPointsCoverAsNearOnes) {
  constexpr double F = 1073741824;  // 2^30
  auto closed = [](std::initializer_list<point> pts) {
    polys p;
    for (point q : pts) p.building ? p.lineTo(q) : p.moveTo(q);
    p.end(true);
    return p;
  };
  struct Case {
    std::string name;
    polys far, near;
  } cases[] = {
      {"a vertex at 2^24", closed({{0, 0}, {16777216, 2}, {0, 4}}),
       closed({{0, 0}, {1048576, 0.125}, {1048576, 3.875}, {0, 4}})},
      {"a band to the far right", closed({{2, 3}, {2 + F, 3 + F / 2}, {2 + F, 9 + F / 2}, {2, 9}}),
       closed({{2, 3}, {18, 11}, {18, 17}, {2, 9}})},
      {"a band to the far left, closed across the canvas",
       closed({{12 - F, 2 + F / 2}, {12 - F, 14 + F / 2}, {12, 14}, {12, 2}}),
       closed({{-4, 10}, {-4, 22}, {12, 14}, {12, 2}})},
      {"edges with both ends far away", closed({{-F, -F}, {F, F}, {F, F + 6}, {-F, -F + 6}}),
       closed({{-4, -4}, {20, 20}, {20, 26}, {-4, 2}})},
      {"past every double's half", closed({{2, 3}, {1e308, 3 + 5e307}, {1e308, 9 + 5e307}, {2, 9}}),
       closed({{2, 3}, {18, 11}, {18, 17}, {2, 9}})},
  };
  for (const Case& c : cases) {
    for (bool evenOdd : {false, true}) {
      canvas far(16, 16), near(16, 16);
      auto [fr, fok] = far.r.cover(c.far, evenOdd);
      auto [nr, nok] = near.r.cover(c.near, evenOdd);
      ASSERT_TRUE(fok && nok) << c.name;
      EXPECT_EQ(fr.x0, nr.x0) << c.name;
      EXPECT_EQ(fr.y0, nr.y0) << c.name;
      EXPECT_EQ(fr.x1, nr.x1) << c.name;
      EXPECT_EQ(fr.y1, nr.y1) << c.name;
      int covered = 0;
      for (uint8_t v : near.r.cov) covered += v != 0;
      EXPECT_GT(covered, 8) << c.name;
      EXPECT_EQ(far.r.cov, near.r.cov) << c.name;
      EXPECT_EQ(far.r.partial, 0) << c.name;
    }
  }
}

// A rectangle whose sides lie on pixel edges, or outside the canvas, is
// covered without the rasteriser; it must give the rasteriser's bytes.
TEST(SvgCover, AlignedRectanglesAsTheRasteriserCovers) {
  struct Case {
    double x0, y0, x1, y1;
  } cases[] = {
      {2, 3, 9, 7},       {9, 7, 2, 3},         {-40.3, -7.9, 50.2, 33.7}, {-5, 2, 4, 6},   {0, 0, 12, 10},
      {3, 3, 3, 8},       {-9, -9, -2, 20},     {14, 1, 30, 4},            {2.5, 3, 9, 7},  {2, 3, 9, 7.25},
      {1e-9, 0, 12, 10},  {-0.5, -0.5, 12.5, 10.5},
  };
  for (const Case& c : cases) {
    for (bool reversed : {false, true}) {
      polys p;
      p.moveTo({c.x0, c.y0});
      if (reversed) {
        p.lineTo({c.x0, c.y1}), p.lineTo({c.x1, c.y1}), p.lineTo({c.x1, c.y0});
      } else {
        p.lineTo({c.x1, c.y0}), p.lineTo({c.x1, c.y1}), p.lineTo({c.x0, c.y1});
      }
      p.end(true);
      canvas fast(12, 10);
      auto [r, ok] = fast.r.cover(p, false);
      canvas slow(12, 10);
      // The same coverage through the rasteriser, as cover makes it.
      vec::Rasterizer z;
      std::vector<uint8_t> want;
      if (ok) {
        z.Reset(r.width(), r.height());
        z.MoveTo(static_cast<float>(p.pts[0].x - r.x0), static_cast<float>(p.pts[0].y - r.y0));
        for (int i = 1; i < 4; i++) z.LineTo(static_cast<float>(p.pts[i].x - r.x0), static_cast<float>(p.pts[i].y - r.y0));
        want.resize(static_cast<size_t>(r.width()) * r.height());
        z.Mask(want, r.width());
      }
      std::vector<uint8_t> got(fast.r.cov.begin(), fast.r.cov.begin() + static_cast<ptrdiff_t>(want.size()));
      EXPECT_EQ(got, want) << c.x0 << "," << c.y0 << " " << c.x1 << "," << c.y1 << (reversed ? " reversed" : "");
    }
  }
}

TEST(SvgLayers, CompositeScaleRelease) {
  canvas c(2, 1);
  auto src = c.r.take();
  uint8_t* p = src->pix.data();
  p[0] = 200, p[1] = 100, p[2] = 50, p[3] = 255;
  src->dirty = {0, 0, 1, 1};
  c.r.composite(*c.l, *src, 1);
  EXPECT_EQ(c.at(0, 0), (rgba8{200, 100, 50, 255}));
  canvas half(2, 1);
  half.r.composite(*half.l, *src, 0.5);
  EXPECT_EQ(half.at(0, 0), (rgba8{100, 50, 25, 128}));
  EXPECT_EQ(half.l->dirty.x1, 1);

  std::vector<uint8_t> zero = {0};
  c.r.scale(*src, zero.data());
  EXPECT_EQ(src->pix[3], 0);
  p[0] = 9, p[3] = 9;
  src->dirty = {0, 0, 1, 1};
  c.r.release(std::move(src));
  ASSERT_EQ(c.r.free.size(), 1u);
  EXPECT_TRUE(c.r.free.back()->dirty.empty());
  for (uint8_t b : c.r.free.back()->pix) EXPECT_EQ(b, 0);
}

TEST(SvgClipPixels, UnionOfChildren) {
  canvas c(2, 1);
  c.set(0, 0, {255, 255, 255, 255});
  clipDef def;
  for (int i = 0; i < 2; i++) {
    auto n = std::make_unique<node>();
    n->shape = std::make_unique<shape>();
    auto half = std::make_shared<path>();
    half->rect(0, 0, 0.5, 1, 0, 0);
    n->shape->p = std::move(half);
    def.kids.push_back(std::move(n));
  }
  std::vector<uint8_t> m = c.r.clipMask(def, identity, {}, false, {0, 0, 2, 1});
  EXPECT_EQ(m[0], 192) << "128 + 128 - 64";
  EXPECT_EQ(m[1], 0);

  clipDef boxed;
  boxed.bbox = true;
  boxed.kids.push_back(std::move(def.kids[0]));
  EXPECT_EQ(c.r.clipMask(boxed, identity, {0, 0, 5, 0}, true, {0, 0, 2, 1})[0], 0) << "a box of zero height clips all";
}

TEST(SvgMaskPixels, LuminanceAndAlpha) {
  struct Case {
    std::string content;
    std::string type;
    uint8_t alpha;
  } cases[] = {
      {"fill=\"white\"", "", 255},
      {"fill=\"black\"", "", 0},
      {"fill=\"white\" fill-opacity=\"0.5\"", "", 128},
      {"fill=\"black\"", " mask-type=\"alpha\"", 255},
  };
  for (const Case& c : cases) {
    Doc d = parse("<svg width=\"4\" height=\"4\"><mask id=\"m\"" + c.type + "><rect width=\"4\" height=\"4\" " + c.content +
                  "/></mask><rect width=\"4\" height=\"4\" fill=\"red\" mask=\"url(#m)\"/></svg>");
    EXPECT_EQ(pixel(render(d, 4, 4), 4, 1, 1)[3], c.alpha) << c.content << c.type;
  }
  Doc outside = parse(
      "<svg width=\"4\" height=\"4\"><mask id=\"m\" maskUnits=\"userSpaceOnUse\" x=\"10\" y=\"10\" width=\"5\" height=\"5\">"
      "<rect width=\"20\" height=\"20\" fill=\"white\"/></mask><rect width=\"4\" height=\"4\" fill=\"red\" mask=\"url(#m)\"/></svg>");
  EXPECT_EQ(pixel(render(outside, 4, 4), 4, 1, 1)[3], 0) << "a region that misses the layer removes everything";
}

TEST(SvgDraw, OpacityGroupsAndLayers) {
  // Where fill and stroke overlap on a node of opacity 0.5, the stroke hides the fill first.
  Doc both = parse("<svg width=\"10\" height=\"10\"><rect x=\"2\" y=\"2\" width=\"6\" height=\"6\" fill=\"red\" stroke=\"blue\" stroke-width=\"4\" opacity=\"0.5\"/></svg>");
  EXPECT_EQ(pixel(render(both, 10, 10), 10, 2, 2), (rgba8{0, 0, 128, 128}));
  Doc fillOnly = parse("<svg width=\"10\" height=\"10\"><rect width=\"10\" height=\"10\" fill=\"red\" opacity=\"0.5\"/></svg>");
  EXPECT_EQ(pixel(render(fillOnly, 10, 10), 10, 5, 5), (rgba8{128, 0, 0, 128}));
  Doc overlap = parse(
      "<svg width=\"10\" height=\"10\"><g opacity=\"0.5\"><rect width=\"10\" height=\"10\" fill=\"red\"/>"
      "<rect width=\"10\" height=\"10\" fill=\"blue\"/></g></svg>");
  EXPECT_EQ(pixel(render(overlap, 10, 10), 10, 5, 5), (rgba8{0, 0, 128, 128})) << "the overlap does not show through";
  Doc none = parse("<svg width=\"4\" height=\"4\"><g opacity=\"0\"><rect width=\"4\" height=\"4\"/></g></svg>");
  for (uint8_t b : render(none, 4, 4)) ASSERT_EQ(b, 0);
}

TEST(SvgDraw, StrokeTolerance) {
  canvas c(64, 64);
  shape s;
  s.p = std::make_shared<path>(parsePath("M1 1 L5 5"));
  s.stroke = svg::paint{1, {0, 0, 0, 1}};
  s.width = 1;
  c.r.stroke(s, *c.l, {10, 0, 0, 10, 0, 0}, {}, 1);
  EXPECT_DOUBLE_EQ(c.r.strk.tol, 0.01);
  c.r.stroke(s, *c.l, {2, 0, 0, 0.5, 0, 0}, {}, 1);
  EXPECT_DOUBLE_EQ(c.r.strk.tol, 0.05) << "the stroke is measured where the scale is widest";
}

// A stroke outline stops at its cap: an outline that ends on the cap is
// whole, and one with a piece past it is said to be drawn in part. Each
// outline is millions of points.
TEST(SlowSvgDraw, StrokeOutlineCap) {
  // Dots so wide that each is a disc of 256 outline points.
  const auto dots = static_cast<int64_t>(maxOutlinePoints / 256);
  for (int64_t extra : {0, 1}) {
    canvas c(8, 8);
    shape s;
    auto p = std::make_shared<path>();
    for (int64_t i = 0; i < dots + extra; i++) p->moveTo({4, 4}), p->close();
    s.p = p;
    s.stroke = svg::paint{1, {0, 0, 0, 1}};
    s.cap = 1;
    s.width = 4000;
    c.r.stroke(s, *c.l, identity, {}, 1);
    EXPECT_EQ(c.r.outline.pts.size(), maxOutlinePoints) << extra;
    EXPECT_EQ(c.r.partial, extra == 0 ? 0 : cutOutline) << extra;
  }
}

// A long line's stroke covers about width × length.
TEST(SvgDraw, StrokeAreaProperty) {
  Doc d = parse("<svg width=\"200\" height=\"40\"><line x1=\"10\" y1=\"13\" x2=\"190\" y2=\"27\" stroke=\"black\" stroke-width=\"6\"/></svg>");
  std::vector<uint8_t> pix = render(d, 200, 40);
  double area = 0;
  for (size_t i = 3; i < pix.size(); i += 4) area += pix[i] / 255.0;
  double want = 6 * std::hypot(180, 14);
  EXPECT_NEAR(area, want, want * 0.01);
}

// The pixels of an RGBA picture that are not wholly transparent.
int inkedPixels(const std::vector<uint8_t>& pix) {
  int n = 0;
  for (size_t i = 3; i < pix.size(); i += 4) n += pix[i] != 0;
  return n;
}

// Strokes that leave the canvas and come back: only what can reach the
// canvas is dashed and outlined, and the pixels are those of a canvas large
// enough to hold every part of them, dashes where they were.
TEST(SvgDraw, StrokesCutToTheCanvasKeepTheirPixels) {
  const std::string out = "M-1 -1 L30 10 L300 12 L20 20 L50 400 L40 30 C 900 -500 -800 -300 60 60 L10 60 L-900 50 L5 40";
  struct Case {
    std::string name;
    std::string body;
  } cases[] = {
      {"dashes", "<path d=\"" + out + "\" stroke-dasharray=\"3 2 1 2\" stroke-dashoffset=\"1.5\"/>"},
      {"round dashes", "<path d=\"" + out + "\" stroke-dasharray=\"0.5 3\" stroke-linecap=\"round\"/>"},
      {"square dashes, skewed", "<path d=\"" + out + "\" stroke-dasharray=\"4 1\" stroke-linecap=\"square\" transform=\"matrix(1 0.2 0.3 0.8 0 0)\"/>"},
      {"miter joins", "<path d=\"" + out + "\" stroke-linejoin=\"miter\" stroke-miterlimit=\"10\"/>"},
      {"closed, round joins", "<path d=\"" + out + " Z\" stroke-linejoin=\"round\" stroke-width=\"5\"/>"},
      {"closed, dashed", "<path d=\"" + out + " Z\" stroke-dasharray=\"7 3\"/>"},
  };
  for (const Case& c : cases) {
    Doc d = parse("<svg><g fill=\"none\" stroke=\"black\" stroke-width=\"3\">" + c.body + "</g></svg>");
    auto draw = [&](int side) {
      renderer r;
      r.w = r.h = side;
      std::vector<uint8_t> pix(64 * 64 * 4, 0);
      EXPECT_TRUE(r.draw(*d.root, identity, [&](const layer& l) {
        for (int y = l.dirty.y0; y < std::min(l.dirty.y1, 64); y++) {
          for (int x = l.dirty.x0; x < std::min(l.dirty.x1, 64); x++) std::memcpy(&pix[(y * 64 + x) * 4], l.at(x, y), 4);
        }
      })) << c.name;
      return pix;
    };
    std::vector<uint8_t> cut = draw(64), whole = draw(2048);
    const int inked = inkedPixels(cut);
    EXPECT_GT(inked, 200) << c.name;
    EXPECT_EQ(cut, whole) << c.name;
  }
}

// body in a side × side view, drawn into as many pixels; whole takes what
// the draw answers.
std::vector<uint8_t> drawSquare(int side, const std::string& body, bool* whole) {
  std::vector<uint8_t> pix(static_cast<size_t>(side) * side * 4, 0);
  const std::string n = std::to_string(side);
  *whole = parse("<svg viewBox=\"0 0 " + n + " " + n + "\">" + body + "</svg>")
               .Draw(RGBA{pix.data(), side * 4, {0, 0, side, side}}, {}, false);
  return pix;
}

// A path of data d stroked in black with the style's attributes.
std::string strokedPath(const std::string& d, const std::string& style) {
  return "<path d=\"" + d + "\" fill=\"none\" stroke=\"#000\" " + style + "/>";
}

// body drawn on a 100 × 100 canvas, whole and as its twin is, pixel for
// pixel; the twin's inked pixels.
int drawnAsItsTwin(const std::string& name, const std::string& body, const std::string& twin) {
  bool whole = false, twinWhole = false;
  std::vector<uint8_t> got = drawSquare(100, body, &whole), want = drawSquare(100, twin, &twinWhole);
  EXPECT_TRUE(twinWhole) << name;
  EXPECT_TRUE(whole) << name;
  EXPECT_EQ(got, want) << name;
  return inkedPixels(want);
}

// A shape that reaches far beyond the canvas draws its part on it, as the
// same lines ending nearer draw, and the draw answers that it drew
// everything. A shape with points that are no numbers once drawn is left
// out, and the draw says so.
TEST(SvgDraw, ShapesReachingFarAwayDrawTheirPartOnTheCanvas) {
  const std::string far = "M2 3 L1073741826 536870915 L1073741826 536870921 L2 9 Z";
  const std::string near = "M2 3 L18 11 L18 17 L2 9 Z";
  auto fill = [](const std::string& d) { return "<path d=\"" + d + "\" fill=\"red\"/>"; };
  auto stroke = [](const std::string& d) {
    return "<path d=\"" + d + "\" fill=\"none\" stroke=\"blue\" stroke-width=\"3\" stroke-linejoin=\"round\"/>";
  };
  auto clipped = [](const std::string& d) {
    return "<clipPath id=\"c\"><path d=\"" + d + "\"/></clipPath><rect width=\"16\" height=\"16\" clip-path=\"url(#c)\"/>";
  };
  struct Case {
    std::string name;
    std::string body, want;
    bool whole;
  } cases[] = {
      {"a fill", fill(far), fill(near), true},
      {"a stroke", stroke("M1073741826 536870920 L2 8 L10 2"), stroke("M34 24 L2 8 L10 2"), true},
      {"a clip path", clipped(far), clipped(near), true},
      {"a mask whose region reaches far",
       "<mask id=\"m\" maskUnits=\"userSpaceOnUse\" x=\"-1e9\" y=\"-1e9\" width=\"3e9\" height=\"3e9\">"
       "<rect width=\"16\" height=\"16\" fill=\"white\"/></mask><path d=\"" + near + "\" fill=\"red\" mask=\"url(#m)\"/>",
       fill(near), true},
      {"a stroke under a scale past every double",
       "<path d=\"M2 2 L4 4\" stroke=\"blue\" transform=\"scale(1e200) scale(1e200)\"/><rect width=\"4\" height=\"4\"/>",
       "<rect width=\"4\" height=\"4\"/>", false},
  };
  for (const Case& c : cases) {
    bool whole = false, nearWhole = false;
    std::vector<uint8_t> got = drawSquare(16, c.body, &whole), want = drawSquare(16, c.want, &nearWhole);
    ASSERT_TRUE(nearWhole) << c.name;
    EXPECT_EQ(whole, c.whole) << c.name;
    EXPECT_EQ(got, want) << c.name;
  }
}

// A dashed stroke that comes onto the canvas from far away draws the dashes
// its near twin draws there, and the draw answers that it drew everything:
// the twin ends nearer by whole periods of the pattern, so that the pattern
// lands on the canvas at the same phase, yet far enough out that its own
// ends stay off the canvas.
TEST(SvgDraw, DashesComingFromFarAwayLandWhereTheirNearTwinsDo) {
  auto across = [](const std::string& x1, const std::string& x2) { return "M" + x1 + " 50 L" + x2 + " 50"; };
  const std::string tens = "stroke-width=\"6\" stroke-dasharray=\"10 10\"";
  struct Case {
    std::string name;
    std::string far, twin;  // path data
    std::string style;
  } cases[] = {
      // Lengths 999,999,990 and 110 are both 10 past whole periods of 20.
      {"from x = 1e9", across("1000000000", "10"), across("120", "10"), tens},
      {"from x = 1e7", across("10000000", "10"), across("120", "10"), tens},
      {"from x = 1e5", across("100000", "10"), across("120", "10"), tens},
      {"from x = -1e9", across("-1000000000", "90"), across("-20", "90"), tens},
      {"from x = -1e7", across("-10000000", "90"), across("-20", "90"), tens},
      {"from x = -1e5", across("-100000", "90"), across("-20", "90"), tens},
      // A length of 999,999,999,999,990 has a last place of 1/8, and the
      // part the canvas sees starts 12.4 + 2 past x = 100: its phase is
      // reckoned from the near end.
      {"from x = 1e15", across("1000000000000000", "10"), across("120", "10"),
       "stroke-width=\"6.2\" stroke-dasharray=\"10 10\""},
      {"with an offset", across("1000000000", "10"), across("120", "10"), tens + " stroke-dashoffset=\"3.5\""},
      // 999,999,990 and 126 are both 6 past whole periods of 12.
      {"zero-length dashes, round caps", across("1000000000", "10"), across("136", "10"),
       "stroke-width=\"6\" stroke-dasharray=\"0 12\" stroke-linecap=\"round\""},
      {"zero-length dashes, square caps", across("1000000000", "10"), across("136", "10"),
       "stroke-width=\"6\" stroke-dasharray=\"0 12\" stroke-linecap=\"square\""},
      // Lengths 1e9 and 200: whole periods.
      {"a diagonal", "M600000010 800000010 L10 10", "M130 170 L10 10", tens},
      {"closed, back the other way", "M10 50 L10 90 L1000000000 90 L1000000000 50 Z", "M10 50 L10 90 L120 90 L120 50 Z",
       tens},
      {"then a curve", "M1000000000 30 L10 30 C70 30 70 80 10 80", "M120 30 L10 30 C70 30 70 80 10 80", tens},
      // A dash runs through the vertex just off the canvas, whose miter
      // reaches onto it: 999,999,897 and 97 are both 17 past periods of 40.
      {"a miter off the canvas", "M1000000000 50 L103 50 L203 -50", "M200 50 L103 50 L203 -50",
       "stroke-width=\"6\" stroke-dasharray=\"30 10\""},
      // In user units, 499,999,995 and 55 are both 5 past periods of 10;
      // 1,999,999,980 and 220 both 20 past periods of 40.
      {"scaled up", "M500000000 25 L5 25", "M60 25 L5 25",
       "stroke-width=\"3\" stroke-dasharray=\"5 5\" transform=\"scale(2)\""},
      {"scaled down", "M2000000000 100 L20 100", "M240 100 L20 100",
       "stroke-width=\"12\" stroke-dasharray=\"20 20\" transform=\"scale(0.5)\""},
  };
  for (const Case& c : cases) {
    EXPECT_GT(drawnAsItsTwin(c.name, strokedPath(c.far, c.style), strokedPath(c.twin, c.style)), 0) << c.name;
  }
}

// Dashes that cannot reach the canvas are neither made nor counted against
// the cap of their stroke: a line on the canvas after many that come close
// to it, in the same path, gets the dashes it gets alone.
TEST(SvgDraw, DashesThatCannotReachTheCanvasLeaveTheCapToThoseThatDo) {
  auto lines = [](double y, double step) {
    std::string d;
    for (int i = 0; i < 6; i++) d += "M0 " + std::to_string(y - i * step) + " H100 ";
    return d;
  };
  auto zigzag = [](double y) {
    std::string d = "M0 " + std::to_string(y);
    for (int x = 1; x <= 100; x++) d += " L" + std::to_string(x) + " " + std::to_string(x % 2 != 0 ? y - 1.5 : y);
    return d + " ";
  };
  const std::string tiny = "stroke-width=\"2\" stroke-dasharray=\"0.004 0.004\"";
  struct Case {
    std::string name;
    std::string near;  // path data that stays off the canvas
    std::string style;
  } cases[] = {
      {"lines just above", lines(-4.6, 0.24), tiny},
      {"lines nearer than twice their reach", lines(-1.2, 0.3), tiny},
      {"round caps", lines(-1.4, 0.3), tiny + " stroke-linecap=\"round\""},
      {"square caps", lines(-1.5, 0.28), tiny + " stroke-linecap=\"square\""},
      {"corners whose miters stop short", zigzag(-4.2) + zigzag(-4.5) + zigzag(-4.8) + zigzag(-5.1), tiny},
  };
  const std::string seen = "M0 50 H100";
  for (const Case& c : cases) {
    EXPECT_EQ(drawnAsItsTwin(c.name, strokedPath(c.near + seen, c.style), strokedPath(seen, c.style)), 200) << c.name;
  }
}

// A dash that runs round a corner beyond its stroke's reach is drawn where
// the corner's miter reaches the canvas, as it is on a canvas that sees the
// whole corner; where the pattern has a gap at the corner, there is no join.
TEST(SvgDraw, AMiterReachingTheCanvasFromACornerBeyondItIsDrawn) {
  const std::string vee = "M45 -30 L50 -3 L55 -30";
  struct Case {
    std::string name;
    std::string style;
    bool inks;
  } cases[] = {
      {"a dash round the corner", "stroke-dasharray=\"0.5 0.5\"", true},
      {"a gap at the corner", "stroke-dasharray=\"0.5 0.5\" stroke-dashoffset=\"0.5\"", false},
      {"a long dash round the corner", "stroke-dasharray=\"10 17\"", true},
  };
  for (const Case& c : cases) {
    const std::string style = "fill=\"none\" stroke=\"#000\" stroke-width=\"2\" stroke-miterlimit=\"10\" " + c.style;
    bool whole = false, wideWhole = false;
    std::vector<uint8_t> got = drawSquare(100, "<path d=\"" + vee + "\" " + style + "/>", &whole);
    std::vector<uint8_t> wide =
        drawSquare(140, "<path transform=\"translate(20 40)\" d=\"" + vee + "\" " + style + "/>", &wideWhole);
    ASSERT_TRUE(whole && wideWhole) << c.name;
    std::vector<uint8_t> seen;
    for (int y = 40; y < 140; y++) {
      const auto row = wide.begin() + (static_cast<ptrdiff_t>(y) * 140 + 20) * 4;
      seen.insert(seen.end(), row, row + 100 * 4);
    }
    const int inked = inkedPixels(got);
    EXPECT_EQ(inked > 0, c.inks) << c.name;
    EXPECT_EQ(got, seen) << c.name;
  }
}

TEST(SvgDraw, Fitting) {
  Doc square = parse("<svg viewBox=\"0 0 24 24\"><rect width=\"24\" height=\"24\" fill=\"red\"/></svg>");
  std::vector<uint8_t> stretched = render(square, 48, 24, {}, true);
  EXPECT_EQ(pixel(stretched, 48, 0, 0)[3], 255);
  EXPECT_EQ(pixel(stretched, 48, 47, 23)[3], 255);
  std::vector<uint8_t> centred = render(square, 48, 24);
  EXPECT_EQ(pixel(centred, 48, 11, 10)[3], 0);
  EXPECT_EQ(pixel(centred, 48, 12, 10)[3], 255);
  EXPECT_EQ(pixel(centred, 48, 35, 10)[3], 255);
  EXPECT_EQ(pixel(centred, 48, 36, 10)[3], 0);

  Doc wide = parse("<svg viewBox=\"0 0 40 20\"><rect width=\"40\" height=\"20\" fill=\"red\"/><rect width=\"10\" height=\"20\" fill=\"blue\"/></svg>");
  std::vector<uint8_t> pix(20 * 40 * 4, 0);
  wide.DrawRotated(RGBA{pix.data(), 20 * 4, {0, 0, 20, 40}}, {}, 40, 20, 90);
  for (size_t i = 3; i < pix.size(); i += 4) ASSERT_EQ(pix[i], 255) << "fills the destination exactly";
  EXPECT_EQ(pixel(pix, 20, 10, 2), (rgba8{0, 0, 255, 255})) << "turned clockwise: the left end is on top";
  EXPECT_EQ(pixel(pix, 20, 10, 37), (rgba8{255, 0, 0, 255}));
}

TEST(SvgDraw, BoundsAndDestinations) {
  Doc d = parse("<svg width=\"4\" height=\"4\"><rect x=\"-10\" y=\"-10\" width=\"40\" height=\"40\" fill=\"#808080\" fill-opacity=\"0.5\"/><rect width=\"2\" height=\"2\" fill=\"white\"/></svg>");
  const int full = 20;
  std::vector<uint8_t> pix(full * full * 4, 7);
  for (size_t i = 3; i < pix.size(); i += 4) pix[i] = 255;
  // Bounds at (10, 20) inside a 20 × 20 image whose row 4 is row 20: Pix points at pixel (10, 20).
  RGBA dst{pix.data() + (4 * full + 10) * 4, full * 4, {10, 20, 14, 24}};
  d.Draw(dst, {}, false);
  for (int y = 0; y < full; y++) {
    for (int x = 0; x < full; x++) {
      bool inside = x >= 10 && x < 14 && y >= 4 && y < 8;
      rgba8 p = pixel(pix, full, x, y);
      if (!inside) {
        ASSERT_EQ(p, (rgba8{7, 7, 7, 255})) << x << "," << y;
      }
    }
  }
  EXPECT_EQ(pixel(pix, full, 10, 4), (rgba8{255, 255, 255, 255}));
  EXPECT_EQ(pixel(pix, full, 13, 7)[0], 64 + div255(7 * 127)) << "half-transparent grey over the old pixel";

  std::vector<uint8_t> untouched(16, 9);
  d.Draw(RGBA{untouched.data(), 0, {0, 0, 0, 4}}, {}, false);
  for (uint8_t b : untouched) EXPECT_EQ(b, 9);
  d.Draw(RGBA{untouched.data(), 4, {0, 0, 2147483647, 2147483647}}, {}, false);
  for (uint8_t b : untouched) EXPECT_EQ(b, 9) << "a layer size that overflows 64 bits: nothing is drawn";
#ifndef __SANITIZE_ADDRESS__
  // The address sanitizer stops the process at such a request instead of failing it.
  d.Draw(RGBA{untouched.data(), 4, {0, 0, 1 << 30, 1 << 30}}, {}, false);
  for (uint8_t b : untouched) EXPECT_EQ(b, 9) << "too large to allocate: nothing is drawn";
#endif
}

TEST(SvgDraw, SizesAndCurrentColour) {
  Doc d = parse("<svg viewBox=\"0 0 4 4\"><rect width=\"4\" height=\"4\" fill=\"currentColor\"/></svg>");
  EXPECT_TRUE(d.UsesCurrentColor());
  EXPECT_EQ(pixel(render(d, 8, 8, {255, 0, 0, 255}), 8, 7, 7), (rgba8{255, 0, 0, 255}));
  EXPECT_EQ(pixel(render(d, 3, 5, {0, 0, 255, 255}), 3, 2, 3), (rgba8{0, 0, 255, 255}));
  EXPECT_EQ(pixel(render(d, 8, 8, {0, 255, 0, 255}), 8, 7, 7), (rgba8{0, 255, 0, 255}));
  Doc hidden = parse("<svg width=\"4\" height=\"4\" display=\"none\"><rect width=\"4\" height=\"4\"/></svg>");
  for (uint8_t b : render(hidden, 4, 4)) ASSERT_EQ(b, 0);
}

TEST(SvgDraw, NothingOutsideTheDocumentIsRead) {
  const std::string shapes = "<rect width=\"8\" height=\"8\" fill=\"url(other.svg#g) #36c\"/><circle cx=\"4\" cy=\"4\" r=\"3\" fill=\"white\"/>";
  Doc plain = parse("<svg width=\"8\" height=\"8\">" + shapes + "</svg>");
  Doc external = parse(
      "<!DOCTYPE svg [<!ENTITY ext SYSTEM \"file:///etc/passwd\">]><svg width=\"8\" height=\"8\" xmlns:xlink=\"x\">"
      "<style>@import url(http://127.0.0.1:9/x.css); @import \"file:///etc/passwd\";</style>"
      "<use href=\"http://127.0.0.1:9/a.svg#r\"/><use xlink:href=\"file:///etc/passwd#x\"/>"
      "<image href=\"file:///etc/passwd\" width=\"8\" height=\"8\"/><text>&ext;</text>"
      "<pattern id=\"p\"><rect width=\"8\" height=\"8\"/></pattern>" + shapes + "<rect width=\"8\" height=\"8\" fill=\"url(#p)\"/></svg>");
  EXPECT_EQ(render(external, 8, 8), render(plain, 8, 8));
}

// Levels of group opacity, clip path and mask in turn, each painting a rect
// of the given size before the next level.
std::string nested(int levels, const std::string& rect) {
  std::string doc =
      "<svg viewBox=\"0 0 100 100\"><clipPath id=\"c\"><circle cx=\"50\" cy=\"50\" r=\"48\"/></clipPath>"
      "<mask id=\"m\"><rect width=\"100\" height=\"100\" fill=\"#ddd\"/></mask>";
  const char* kinds[] = {"opacity=\"0.9\"", "clip-path=\"url(#c)\"", "mask=\"url(#m)\""};
  for (int i = 0; i < levels; i++) {
    doc += std::string("<g ") + kinds[i % 3] + "><rect " + rect + " fill=\"#" + (i % 2 ? "c0f" : "0c3") + "\"/>";
  }
  for (int i = 0; i < levels; i++) doc += "</g>";
  return doc + "</svg>";
}

TEST(SvgLayers, CoverOnlyTheirContent) {
  Doc d = parse(nested(200, "x=\"20\" y=\"20\" width=\"2\" height=\"2\""));
  renderer r;
  std::vector<uint8_t> pix = drawWith(r, d, 512, 512);
  EXPECT_GT(pixel(pix, 512, 105, 105)[3], 0);
  EXPECT_LT(r.layerPeak, 512 * 1024) << "200 layers of a 10-pixel square, not of the 1 MB canvas";

  // A stroke's miter reaches past its points: the layer holds its tip.
  Doc miter = parse(
      "<svg width=\"100\" height=\"100\"><g opacity=\"0.5\"><rect x=\"50\" y=\"60\" width=\"1\" height=\"1\"/>"
      "<path d=\"M10 80 L50 40 L90 80\" fill=\"none\" stroke=\"black\" stroke-width=\"20\" stroke-miterlimit=\"10\"/></g></svg>");
  EXPECT_GT(pixel(render(miter, 100, 100), 100, 50, 27)[3], 0);
}

TEST(SvgLayers, BandsKeepTheBudget) {
  Doc d = parse(nested(40, "width=\"100\" height=\"100\""));
  renderer whole;
  std::vector<uint8_t> want = drawWith(whole, d, 128, 128);
  EXPECT_GT(whole.layerPeak, 20 * 128 * 128 * 4) << "full-canvas levels, each holding its own layer";
  EXPECT_EQ(render(d, 128, 128), want) << "a draw's work limits leave room for all 40 levels";
  renderer banded;
  banded.layerLimit = 256 * 1024;
  std::vector<uint8_t> got = drawWith(banded, d, 128, 128);
  EXPECT_LE(banded.layerPeak, banded.layerLimit);
  int off = 0;
  for (size_t i = 0; i < want.size(); i++) off += std::abs(int(got[i]) - int(want[i])) > 1;
  EXPECT_EQ(off, 0) << "bands draw the same picture";

  renderer starved;
  starved.layerLimit = 100;
  bool drawn = true;
  for (uint8_t b : drawWith(starved, d, 128, 128, &drawn)) ASSERT_EQ(b, 0) << "not one row fits: nothing is drawn";
  EXPECT_FALSE(drawn) << "and the draw says so";
}

// A layer composited onto an empty one is that layer faded: nested groups
// whose first content is the next group share one layer.
TEST(SvgLayers, OnAnEmptyTargetInPlace) {
  Doc d = parse(
      "<svg width=\"4\" height=\"4\"><g opacity=\"0.5\"><g opacity=\"0.5\"><rect width=\"4\" height=\"4\" fill=\"red\"/>"
      "<rect width=\"4\" height=\"4\" fill=\"blue\"/></g><rect width=\"2\" height=\"2\" fill=\"white\"/></g></svg>");
  renderer r;
  std::vector<uint8_t> pix = drawWith(r, d, 4, 4);
  EXPECT_EQ(pixel(pix, 4, 3, 3), (rgba8{0, 0, 64, 64})) << "blue at 128, then at 128 again";
  EXPECT_EQ(pixel(pix, 4, 0, 0), (rgba8{128, 128, 128, 128})) << "white over the inner group, at 128";
  EXPECT_EQ(r.layerPeak, 4 * 4 * 4) << "the root's layer alone";
}

// Ten to the power of five instances of a 100-point path: the instances
// past what the work limit allows are left out, and the draw says so.
TEST(SvgDraw, WorkLimitLeavesInstancesOut) {
  Doc d = parse(manyInstances());
  renderer r;
  r.pathWork.limit = 1000000;
  bool whole = true;
  std::vector<uint8_t> pix = drawWith(r, d, 64, 64, &whole);
  EXPECT_FALSE(whole);
  // Past the limit, each node left out costs only its visit.
  EXPECT_LE(r.pathWork.done, r.pathWork.limit + 2 * d.root->steps);
  EXPECT_GT(pixel(pix, 64, 0, 0)[3], 0) << "what came before the limit is drawn";
}

}  // namespace
}  // namespace svg

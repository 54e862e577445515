/*
 * Runs icons and pictures through whole frames of a test window and checks the masks, rasters and
 * scene ops that result. IconWindow is the shared harness: a test sets its draw function, calls
 * frame, then reads the rasterisation count, the recorded jobs or the scene. The icon tests cover
 * mask sharing, canvas sizes, refused input and parse errors, and compare a rendered sheet with a
 * golden image and the GPU. The picture tests watch the engine's raster cache over one or several
 * frames, because reuse and eviction depend on which frame last used an entry.
 */
#include <gtest/gtest.h>

#include "base/errors.h"
#include "qelo/ui/gpu_parity_test.h"
#include "qelo/ui/engine.h"
#include "qelo/ui/layout_testing.h"
#include "qelo/ui/paint.h"
#include "qelo/ui/svg.h"
#include "testsupport/golden.h"
#include "testsupport/scene_file.h"

namespace ui {
namespace {

// An arrow pointing right, in currentColor, so rotations show.
constexpr std::string_view arrow =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16" width="16" height="16">)"
    R"(<path d="M2 7h8V3l5 5-5 5V9H2z" fill="currentColor"/></svg>)";
// Twice as wide as high, so mixed-up sides would show in the canvas sizes. Its fill is fixed, not
// currentColor.
constexpr std::string_view badge =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 20 10" width="20" height="10">)"
    R"(<rect x="1" y="1" width="18" height="8" rx="3" fill="#e11d48"/></svg>)";

struct IconWindow {
  layouttest::Tree t{200, 100};
  int rasterized = 0;
  std::vector<iconJob> jobs;
  // Must be set before frame is called; it runs inside the paint function of a box that fills the
  // window.
  std::function<void(Painter&)> draw;

  void frame() {
    t.frame([&](context& c) { c.root->bg = Color{};
      layouttest::box(c, [&](node* n) {
        n->Absolute()->Left(0)->Top(0)->Size(200, 100);
        n->paintFn = [&](Painter& p, Rect) {
          // The text system's atlas is shared with every window before this
          // one: when it is full, the frame paints again once it has made
          // room, and only the pass that is presented counts.
          rasterized = 0;
          jobs.clear();
          // drawIcon binds its own callback only when none is set, so this counting one has to be
          // in place before the first icon is drawn.
          if (!p.rt->icons.draw) p.rt->icons.draw = [is = &p.rt->icons, this] {
            ++rasterized;
            jobs.push_back(is->job);
            return is->rasterizeIcon();
          };
          draw(p);
        };
      });
    });
  }
  const scene::Scene& scene() { return t.rt().scene; }
};

// Each row draws two icons that differ in colour and in the angle as written, but not in the angle
// once it is normalised: 0.03 * 16 = 0.48 rounds to 0, 370 wraps to 10 and -90 becomes 270.
TEST(Icons, OneMaskServesEveryColourAndEquivalentAngles) {
  std::shared_ptr<const SVG> s = MustParseSVG(arrow);
  struct row {
    const char* name;
    float a, b;  // two rotations that must share a mask
  };
  for (const row& r : {row{"tiny angle rounds to 0", 0.03f, 0}, row{"a full turn more", 370, 10},
                       row{"negative turns", -90, 270}}) {
    IconWindow w;
    w.t.win.host->scale = 2;
    w.draw = [&](Painter& p) {
      p.drawIcon(s.get(), Rect{10, 10, 16, 16}, r.a, Color{0, 0, 0, 255});
      p.drawIcon(s.get(), Rect{40, 10, 16, 16}, r.b, Color{255, 0, 0, 255});
    };
    w.frame();
    // The second icon must find the first one's mask, so the callback runs once.
    EXPECT_EQ(w.rasterized, 1) << r.name;
    const scene::Scene& sc = w.scene();
    ASSERT_EQ(sc.Glyphs.size(), 2u) << r.name;
    // Equal atlas coordinates show that both glyphs read the same mask; the tint lives in the
    // glyph alone.
    EXPECT_EQ(sc.Glyphs[0].U, sc.Glyphs[1].U) << r.name;
    EXPECT_EQ(sc.Glyphs[0].V, sc.Glyphs[1].V) << r.name;
    EXPECT_EQ(sc.Glyphs[1].Color, (scene::Color{255, 0, 0, 255})) << r.name;
  }
}

TEST(Icons, CanvasesOfTurnedIcons) {
  std::shared_ptr<const SVG> s = MustParseSVG(badge);
  struct row {
    float w, rotate;
    int pw, cw, ch;
  };
  // Unturned, the canvas equals the box. At 45 degrees a 20 x 10 icon spans 21.2 each way, rounded
  // up to 22 and padded to 24. A width of 21 also needs 22, but the odd difference adds one more
  // pixel, giving 25.
  for (row r : {row{16, 0, 16, 16, 8}, row{20, 45, 20, 24, 24}, row{21, 45, 21, 25, 24}}) {
    IconWindow w;
    w.draw = [&](Painter& p) { p.drawIcon(s.get(), Rect{50, 50, r.w, r.w == 16 ? 8.0f : 10.0f}, r.rotate, Color{0, 0, 0, 255}); };
    w.frame();
    ASSERT_EQ(w.jobs.size(), 1u) << r.w;
    EXPECT_EQ(w.jobs[0].w, r.pw);
    EXPECT_EQ(w.jobs[0].cw, r.cw) << r.w << " at " << r.rotate;
    EXPECT_EQ(w.jobs[0].ch, r.ch) << r.w << " at " << r.rotate;
    const scene::Glyph& g = w.scene().Glyphs.at(0);
    // For both turned rows the canvas is 4 wider than the icon, so the glyph starts at 50 - 2 =
    // 48.
    EXPECT_EQ(g.X, 50 - (r.cw - r.pw) / 2) << "the canvas is centred on the box";
  }
}

TEST(Icons, TooSmallOrTooLargeOrClearDrawNothing) {
  std::shared_ptr<const SVG> s = MustParseSVG(arrow);
  // The first box is too thin to fill a device pixel; the second is one pixel over the limit.
  for (Rect r : {Rect{10, 10, 0.4f, 16}, Rect{0, 0, 4097, 10}}) {
    IconWindow w;
    w.draw = [&](Painter& p) { p.drawIcon(s.get(), r, 0, Color{0, 0, 0, 255}); };
    w.frame();
    EXPECT_TRUE(w.scene().Glyphs.empty()) << r.W;
  }
  IconWindow w;
  w.draw = [&](Painter& p) {
    // A clear colour and a null document both return before a mask is asked for.
    p.drawIcon(s.get(), Rect{0, 0, 10, 10}, 0, Color{0, 0, 0, 0});
    p.drawIcon(nullptr, Rect{0, 0, 10, 10}, 0, Color{0, 0, 0, 255});
  };
  w.frame();
  EXPECT_TRUE(w.scene().Glyphs.empty());
}

TEST(Icons, ParseErrors) {
  EXPECT_FALSE(ParseSVG("not an svg").ok());
  try {
    MustParseSVG("not an svg");
    ADD_FAILURE() << "must panic";
  } catch (const base::PanicError& e) {
    // The first prefix comes from MustParseSVG, the second from the parser's error text.
    EXPECT_EQ(std::string(e.what()).rfind("ui: svg: ", 0), 0u) << e.what();
  }
  std::shared_ptr<const SVG> a = MustParseSVG(arrow), b = MustParseSVG(arrow);
  // The same text parsed twice still makes two documents with rising ids.
  EXPECT_GT(b->id, a->id);
  EXPECT_EQ(a->Size(), (std::pair<float, float>{16, 16}));
}

TEST(Icons, GoldenIcons) {
  std::shared_ptr<const SVG> s = MustParseSVG(arrow), b = MustParseSVG(badge);
  layouttest::Tree t(120, 40);
  t.win.host->scale = 2;
  t.frame([&](context& c) { c.root->bg = Color{};
    c.root->Background(Color{255, 255, 255, 255});
    float x = 4;
    // Four turns side by side, 20 units apart, covering the unturned path, a right angle, a
    // diagonal and a negative angle.
    for (float rot : {0.0f, 90.0f, 45.0f, -30.0f}) {
      node* n = coreIcon(c, s);
      n->Absolute()->Left(x)->Top(4)->Size(16, 16);
      n->TextColor(Color{37, 99, 235, 255});
      n->rotate = rot;
      x += 20;
    }
    node* g = coreIcon(c, s);
    g->Absolute()->Left(x)->Top(4)->Size(16, 16);
    g->TextColor(Color{220, 38, 38, 255});
    g->gray = true;
    // The badge's own red must not show: only its coverage is kept, so it appears in the text
    // colour.
    node* p = coreIcon(c, b);
    p->Absolute()->Left(4)->Top(24)->Size(24, 12);
    p->TextColor(Color{22, 163, 74, 255});
  });
  EXPECT_TRUE(testsupport::MatchesGolden(testsupport::FromBGRA(t.win.host->image), "paint_icons.png",
                                         {.MaxDiff = 2, .Pixels = 0}));
  // The same scene is then drawn by the GPU path and has to agree.
  EXPECT_TRUE(DrawsAlikeOnTheGPU(t.win.rt->scene, "paint_icons"));
}

}  // namespace
}  // namespace ui

namespace ui {
namespace {

constexpr std::string_view redDot =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10" width="10" height="10">)"
    R"(<rect width="10" height="10" fill="#ff0000"/></svg>)";
constexpr std::string_view blueDot =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10" width="10" height="10">)"
    R"(<rect width="10" height="10" fill="#0000ff"/></svg>)";
constexpr std::string_view tinted =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10" width="10" height="10">)"
    R"(<rect width="10" height="10" fill="currentColor"/></svg>)";

// Finds the i-th image op. The kind is tested first, so seen counts image ops only. When there is
// none, the failure is recorded and a static empty op is returned, which keeps the reference
// valid.
const scene::Op& imageOp(const scene::Scene& s, size_t i = 0) {
  size_t seen = 0;
  for (const scene::Op& op : s.Ops) {
    if (op.Kind == scene::KindImage && seen++ == i) return op;
  }
  static scene::Op none;
  ADD_FAILURE() << "no image op " << i;
  return none;
}

// The two draws differ only in place and current colour. The red document's key ignores that
// colour, so both ops hold the same image; the tinted one needs a raster for each.
TEST(Pictures, OneRasterPerColourOnlyWithCurrentColor) {
  struct row {
    std::string_view doc;
    bool shared;
  };
  for (row r : {row{redDot, true}, row{tinted, false}}) {
    std::shared_ptr<const SVG> s = MustParseSVG(r.doc);
    IconWindow w;
    w.draw = [&](Painter& p) {
      p.drawSVG(s.get(), Rect{0, 0, 10, 10}, 0, {}, false, Color{255, 0, 0, 255});
      p.drawSVG(s.get(), Rect{20, 0, 10, 10}, 0, {}, false, Color{0, 255, 0, 255});
    };
    w.frame();
    EXPECT_EQ(imageOp(w.scene(), 0).Image == imageOp(w.scene(), 1).Image, r.shared);
  }
}

TEST(Pictures, CoverIsCroppedContainIsNot) {
  std::shared_ptr<const SVG> s = MustParseSVG(redDot);
  IconWindow w;
  w.draw = [&](Painter& p) {
    // Covering scales 10 x 10 by 4 to 40 x 40, of which the middle 20 rows are shown: Src starts
    // at Y = 10. Containing scales by 2, so the 20 x 20 picture is centred at X = 10 with nothing
    // cut.
    p.drawSVG(s.get(), Rect{0, 0, 40, 20}, 1, {}, false, Color{});
    p.drawSVG(s.get(), Rect{0, 30, 40, 20}, 0, {}, false, Color{});
  };
  w.frame();
  const scene::Op &cover = imageOp(w.scene(), 0), &contain = imageOp(w.scene(), 1);
  EXPECT_EQ(std::tie(cover.Rect.X, cover.Rect.Y, cover.Rect.W, cover.Rect.H), std::make_tuple(0.f, 0.f, 40.f, 20.f));
  EXPECT_EQ(std::tie(cover.Src.X, cover.Src.Y, cover.Src.W, cover.Src.H), std::make_tuple(0.f, 10.f, 40.f, 20.f));
  EXPECT_EQ(std::tie(contain.Rect.X, contain.Rect.Y, contain.Rect.W, contain.Rect.H),
            std::make_tuple(10.f, 30.f, 20.f, 20.f));
}

TEST(Pictures, ACurrentColorPictureRecoloursInPlace) {
  std::shared_ptr<const SVG> s = MustParseSVG(tinted);
  IconWindow w;
  // Captured by reference, so each frame draws another green: 0, 50, then 100.
  uint8_t g = 0;
  w.draw = [&](Painter& p) { p.drawSVG(s.get(), Rect{0, 0, 10, 10}, 0, {}, false, Color{0, g, 0, 255}); };
  std::vector<uint64_t> ids, versions;
  for (int i = 0; i < 3; ++i, g += 50) {
    w.frame();
    ids.push_back(imageOp(w.scene()).Image->ID());
    versions.push_back(imageOp(w.scene()).Image->Version());
  }
  // Each new colour takes over the storage of the raster that the frame before used, so the ID
  // stays while the version rises.
  EXPECT_EQ(ids[0], ids[2]) << "the same image is drawn again";
  EXPECT_LT(versions[0], versions[2]);
  EXPECT_EQ(w.t.rt().svgs.pictures.size(), 1u);
}

// A live resize used to keep a raster per size for 30 frames.
TEST(Pictures, AResizeKeepsOneRaster) {
  std::shared_ptr<const SVG> s = MustParseSVG(redDot);
  IconWindow w;
  float size = 10;
  // Mode 2 stretches to the box, so each new size is a new key. The colour key stays zero, which
  // makes the previous size stale and drops it.
  w.draw = [&](Painter& p) { p.drawSVG(s.get(), Rect{0, 0, size, size}, 2, {}, false, Color{}); };
  for (int i = 0; i < 12; ++i, size += 3) {
    w.frame();
    EXPECT_EQ(w.t.rt().svgs.pictures.size(), 1u) << "frame " << i;
  }
}

// Keys once held the document's address: a new document at a freed one's
// address was shown with the old raster.
TEST(Pictures, ANewDocumentNeverGetsAnOldRaster) {
  IconWindow w;
  std::shared_ptr<const SVG> s = MustParseSVG(redDot);
  w.draw = [&](Painter& p) { p.drawSVG(s.get(), Rect{0, 0, 10, 10}, 0, {}, false, Color{}); };
  w.frame();
  // The old document is freed before the new one is parsed, which gives the allocator the chance
  // to hand out the same address.
  s.reset();
  s = MustParseSVG(blueDot);
  w.frame();
  const scene::Image& img = *imageOp(w.scene()).Image;
  // Pixels are stored as RGBA, so index 0 is red and index 2 is blue.
  EXPECT_EQ(img.Pix[0], 0) << "red";
  EXPECT_EQ(img.Pix[2], 255) << "blue";
}

}  // namespace
}  // namespace ui

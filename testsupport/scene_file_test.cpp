/*
 * Checks that a scene file's JSON becomes the expected display list and that drawing it gives the
 * expected pixels. The golden tests read files from testdata, render them and compare the picture
 * with a stored PNG. The fixture's tests write a small file into a temporary folder, read it back
 * and look at ops, glyphs, paths and masks directly, mostly at scale 2 so that a missed or doubled
 * scaling shows up in the numbers. Broken files must fail with a text that names the mistake, and
 * the last test checks the conversion from premultiplied pixels by itself.
 */
#include "testsupport/scene_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "base/fs.h"
#include "qelo/internal/raster/raster.h"
#include "testsupport/golden.h"
#include "testsupport/source_file.h"

namespace testsupport {
namespace {

using ::testing::HasSubstr;

// The folder is found from this source file, not the working directory, so the tests can be
// started from anywhere. SourceFile is needed because __FILE__ may be relative to the build
// folder.
std::string testdata(const std::string& name) {
  return base::fs::Join(base::fs::Dir(SourceFile(__FILE__)), "testdata", name);
}

class SceneFiles : public ::testing::Test {
 protected:
  // The icon is copied next to where read() writes its scene, because image names are resolved
  // beside the scene file. A fatal assertion here keeps the test body from running.
  void SetUp() override {
    base::Result<std::string> dir = base::fs::MkdirTemp(base::fs::TempDir(), "scene-*");
    ASSERT_TRUE(dir.ok()) << dir.error().Text();
    dir_ = *dir;
    base::Result<std::string> icon = base::fs::ReadFile(testdata("scene_icon.png"));
    ASSERT_TRUE(icon.ok()) << icon.error().Text();
    // WriteFile returns an error that tests true on failure, so false means the icon was written.
    ASSERT_FALSE(base::fs::WriteFile(base::fs::Join(dir_, "icon.png"), *icon, 0644));
  }
  void TearDown() override { base::fs::RemoveAll(dir_); }

  // A scene file of 40 x 20 points at scale 2 with the given ops, beside icon.png.
  base::Result<std::unique_ptr<SceneFile>> read(const std::string& ops, const std::string& extra = "") {
    // Each call overwrites the same s.json; scenes read earlier are already in memory.
    std::string path = base::fs::Join(dir_, "s.json");
    // extra lands between two members of the JSON object, so it has to begin with its own comma.
    // ops is the inside of the array: objects separated by commas, without the brackets.
    std::string text = R"({"width": 40, "height": 20, "scale": 2, "clear": "#ffffff")" + extra + R"(, "ops": [)" + ops + "]}";
    if (base::Error err = base::fs::WriteFile(path, text, 0644)) return err;
    return ReadSceneFile(path);
  }

  std::string dir_;
};

TEST(SceneGoldens, FilesDrawAsBefore) {
  struct golden {
    const char* scene;
    GoldenTolerance tolerance;
  };
  // Text goes through the installed FreeType, so its edges may move by a level.
  for (golden g : {golden{"scene_shapes", {}}, golden{"scene_text", {.MaxDiff = 2}},
                   golden{"scene_frost", {.MaxDiff = 2}}}) {
    SCOPED_TRACE(g.scene);
    base::Result<std::unique_ptr<SceneFile>> f = ReadSceneFile(testdata(std::string(g.scene) + ".json"));
    ASSERT_TRUE(f.ok()) << f.error().Text();
    // s refers into the SceneFile owned by f, so f has to outlive the rendering.
    const scene::Scene& s = (*f)->Scene;
    raster::Image img;
    // The image takes the scene's size in pixels, with the file's scale already applied.
    img.Resize(s.Width, s.Height);
    raster::Render(&img, &s);
    EXPECT_TRUE(MatchesGolden(FromBGRA(img), std::string(g.scene) + ".png", g.tolerance));
  }
}

TEST_F(SceneFiles, LengthsAreScaledAndDirectionsAndSourcePixelsAreNot) {
  base::Result<std::unique_ptr<SceneFile>> f = read(
      R"({"op": "fill", "rect": [1, 2, 3, 4], "radii": [1, 2, 3, 4], "border": 1, "borderColor": "#102030",
          "paint": "gradient", "gradient": [0, 1, 2, 3], "color": "#10203040"},
         {"op": "fill", "rect": [0, 0, 8, 8], "paint": "stripes", "gradient": [0.6, 0.8, 2, 5]},
         {"op": "shadow", "rect": [1, 1, 4, 4], "blur": 3, "cast": [2, 2, 2, 2], "castRadii": 1, "inset": true},
         {"op": "image", "image": "icon", "rect": [0, 0, 10, 10], "src": [1, 2, 3, 4], "opacity": 0.5},
         {"op": "image", "image": "icon", "rect": [0, 0, 10, 10]},
         {"op": "effect", "effect": "frost", "rect": [0, 0, 10, 10], "blur": 5, "tint": "#ff000080"})",
      R"(, "images": {"icon": "icon.png"})");
  ASSERT_TRUE(f.ok()) << f.error().Text();
  const scene::Scene& s = (*f)->Scene;
  EXPECT_EQ(s.Width, 80);
  EXPECT_EQ(s.Height, 40);
  EXPECT_EQ(s.Scale, 2);
  // Fatal on a mismatch, since the lines below index the ops.
  ASSERT_EQ(s.Ops.size(), 6u);
  const scene::Op& fill = s.Ops[0];
  EXPECT_EQ(fill.Rect.X, 2);
  EXPECT_EQ(fill.Rect.H, 8);
  EXPECT_EQ(fill.Radii, (scene::Radii{2, 4, 6, 8}));
  // The single border width of 1 point spreads to all four sides, each 1 * 2 = 2 pixels.
  EXPECT_EQ(fill.Border, (std::array<float, 4>{2, 2, 2, 2}));
  EXPECT_EQ(fill.BorderColor, (scene::Color{16, 32, 48, 255}));
  EXPECT_EQ(fill.Color, (scene::Color{16, 32, 48, 64}));
  EXPECT_EQ(fill.Gradient, (std::array<float, 4>{0, 2, 4, 6}));
  // For stripes the first two numbers are a direction and stay 0.6 and 0.8; only width and period
  // are lengths, so 2 and 5 become 4 and 10.
  EXPECT_EQ(s.Ops[1].Gradient, (std::array<float, 4>{0.6f, 0.8f, 4, 10}));
  const scene::Op& shadow = s.Ops[2];
  EXPECT_EQ(shadow.Blur, 6);
  EXPECT_TRUE(shadow.Inset);
  EXPECT_EQ(shadow.Cast.X, 4);
  EXPECT_EQ(shadow.CastRadii[3], 2);
  // Source rectangles count image pixels, so the width stays 3 at scale 2.
  EXPECT_EQ(s.Ops[3].Src.W, 3);
  EXPECT_EQ(s.Ops[3].Opacity, 0.5f);
  EXPECT_EQ(s.Ops[4].Src.W, 48) << "no src is the whole image";
  EXPECT_EQ(s.Ops[3].Image, s.Ops[4].Image) << "one image per name";
  ASSERT_EQ(s.Effects.size(), 1u);
  // The effect's values live in the scene's own Effects list. Its sigma is a length: 5 * 2 = 10.
  EXPECT_EQ(s.Effects[0].Blur, 10);
  EXPECT_EQ(s.Effects[0].Params[0][0], 1);
  // The alpha byte 0x80 is 128, stored as the fraction 128 / 255, about 0.502; it is compared with
  // a margin because of float rounding.
  EXPECT_NEAR(s.Effects[0].Params[0][3], 128 / 255.0, 1e-6);
}

TEST_F(SceneFiles, TextSitsOnWholePixelsAndSharesItsGlyphImages) {
  base::Result<std::unique_ptr<SceneFile>> f = read(
      R"({"op": "text", "id": "a", "x": 2.3, "y": 10.2, "size": 9, "text": "a a", "color": "#000000"},
         {"op": "text", "id": "b", "x": 2, "y": 18, "size": 9, "text": "a", "color": "#ff0000"})");
  ASSERT_TRUE(f.ok()) << f.error().Text();
  const SceneFile& sf = **f;
  const scene::Scene& s = sf.Scene;
  // Two from "a a" and one from the second op.
  ASSERT_EQ(s.Glyphs.size(), 3u) << "the space leaves no quad";
  EXPECT_EQ(sf.IDs.at("b"), 1u);
  const scene::Op& op = s.Ops[0];
  EXPECT_EQ(op.Kind, scene::KindGlyphs);
  EXPECT_EQ(op.Start, 0);
  // Start and End are a half-open range into the scene's shared glyph list: 0 and 1 belong to this
  // op, 2 to the next.
  EXPECT_EQ(op.End, 2);
  for (const scene::Glyph& g : s.Glyphs) {
    EXPECT_EQ(g.X, std::round(g.X));
    EXPECT_EQ(g.Y, std::round(g.Y));
    EXPECT_EQ(g.U, s.Glyphs[0].U) << "one atlas place per glyph and size";
    EXPECT_EQ(g.V, s.Glyphs[0].V);
  }
  // More than one glyph width apart, because the space still advances the pen though it draws
  // nothing.
  EXPECT_GT(s.Glyphs[1].X, s.Glyphs[0].X + s.Glyphs[0].W);
  ASSERT_EQ(sf.Runs.size(), 2u);
  EXPECT_EQ(sf.Runs[0].Size, 18);
  ASSERT_EQ(sf.Runs[0].Glyphs.size(), 2u);
  // Scaling comes before rounding: 2.3 * 2 = 4.6 gives 5, and 10.2 * 2 = 20.4 gives 20.
  EXPECT_EQ(sf.Runs[0].Glyphs[0].X, 5) << "the pen starts at the rounded position";
  EXPECT_EQ(sf.Runs[0].Glyphs[0].Y, 20);
  EXPECT_EQ(sf.Runs[1].Color, (scene::Color{255, 0, 0, 255}));
}

TEST_F(SceneFiles, APathIsFilledIntoTheMaskAtlasAndDrawnInItsColour) {
  // A 2 x 2 point square at scale 2 covers frame pixels 2..5 in both directions exactly.
  base::Result<std::unique_ptr<SceneFile>> f =
      read(R"({"op": "path", "d": "M1 1 L3 1 L3 3 L1 3 Z", "color": "#0000ff"})");
  ASSERT_TRUE(f.ok()) << f.error().Text();
  SceneFile& sf = **f;
  ASSERT_EQ(sf.Paths.size(), 1u);
  // The right and bottom edges are exclusive, so 2 to 6 covers pixels 2 to 5. The four samples
  // below sit on both sides of these edges.
  EXPECT_EQ(sf.Paths[0].Frame, scene::Pixels(2, 2, 6, 6));
  raster::Image img;
  img.Resize(sf.Scene.Width, sf.Scene.Height);
  raster::Render(&img, &sf.Scene);
  RGBAImage rgba = FromBGRA(img);
  auto at = [&](int x, int y) {
    const uint8_t* p = &rgba.Pix[(size_t(y) * rgba.W + x) * 4];
    return std::array<int, 4>{p[0], p[1], p[2], p[3]};
  };
  EXPECT_EQ(at(2, 2), (std::array<int, 4>{0, 0, 255, 255}));
  EXPECT_EQ(at(5, 5), (std::array<int, 4>{0, 0, 255, 255}));
  EXPECT_EQ(at(6, 5), (std::array<int, 4>{255, 255, 255, 255}));
  EXPECT_EQ(at(1, 2), (std::array<int, 4>{255, 255, 255, 255}));

  // Filling the masks again leaves the same bytes and tells the atlas's readers.
  std::vector<uint8_t> before = sf.Scene.MaskAtlas->Pix;
  uint64_t version = sf.Scene.MaskAtlas->Version();
  sf.RedrawPaths();
  EXPECT_EQ(sf.Scene.MaskAtlas->Pix, before);
  // The version must rise even though the bytes are equal, as it is what readers go by.
  EXPECT_GT(sf.Scene.MaskAtlas->Version(), version);
}

TEST_F(SceneFiles, MistakesAreNamedWithTheirOp) {
  struct mistake {
    std::string ops, want;
  };
  // Each text is matched as a substring. Op numbers start at 0: in the second case the lone pop is
  // accepted as op 0, so the error names op 1.
  for (const mistake& m : {
           mistake{R"({"op": "fill"})", "op 0 (fill): rect needs four numbers"},
           mistake{R"({"op": "pop"}, {"op": "circle", "rect": [0, 0, 1, 1]})", "op 1 (circle): unknown op \"circle\""},
           mistake{R"({"op": "fill", "rect": [0, 0, 1, 1], "color": "red"})", "colour \"red\" is not #rrggbb"},
           mistake{R"({"op": "fill", "rect": [0, 0, 1, 1], "color": "#12345g"})", "is not #rrggbb or #rrggbbaa"},
           mistake{R"({"op": "fill", "rect": [0, 0, 1, 1], "radii": [1, 2]})", "radii needs a number or four numbers"},
           mistake{R"({"op": "fill", "rect": [0, 0, 1, 1], "paint": "conic"})", "unknown paint \"conic\""},
           mistake{R"({"op": "fill", "rect": [0, 0, 1, 1], "paint": "gradient"})", "gradient needs four numbers"},
           mistake{R"({"op": "image", "image": "logo", "rect": [0, 0, 1, 1]})", "no image \"logo\""},
           mistake{R"({"op": "effect", "effect": "glow", "rect": [0, 0, 1, 1]})", "unknown effect \"glow\""},
           mistake{R"({"op": "path", "d": "M0 0 A1 1 0 0 1 2 2"})", "path command \"A\" is not one of M L Q C Z"},
           mistake{R"({"op": "path", "d": "M0 0 L1"})", "path command L needs 2 numbers"},
           mistake{R"({"op": "path", "d": "M0 0 L4 0"})", "the path covers no area"},
           mistake{R"({"op": "text", "text": "a"})", "text needs a size above 0"},
           mistake{R"({"op": "fill", "rect": "wide"})", "json: cannot unmarshal string"},
       }) {
    base::Result<std::unique_ptr<SceneFile>> f = read(m.ops);
    ASSERT_FALSE(f.ok()) << m.ops;
    EXPECT_THAT(f.error().Text(), HasSubstr(m.want));
  }
  // No op uses the icon here, so a missing image file fails the reading by itself.
  base::Result<std::unique_ptr<SceneFile>> f = read("", R"(, "images": {"icon": "missing.png"})");
  ASSERT_FALSE(f.ok());
  EXPECT_THAT(f.error().Text(), HasSubstr("image icon: read"));
}

TEST(SceneFromBGRA, UndoesThePremultiplication) {
  struct pixel {
    std::array<uint8_t, 4> bgra, rgba;
  };
  // Each colour byte is value * 255 / alpha: 128 at alpha 128 gives 255, and 1 at alpha 3 gives
  // 85. Opaque pixels only swap their byte order, and alpha 0 must give zeros.
  for (pixel p : {pixel{{0, 0, 128, 128}, {255, 0, 0, 128}}, pixel{{10, 20, 30, 255}, {30, 20, 10, 255}},
                  pixel{{1, 0, 0, 3}, {0, 0, 85, 3}}, pixel{{0, 0, 0, 0}, {0, 0, 0, 0}}}) {
    RGBAImage img = FromBGRA(p.bgra.data(), 1, 1, 4);
    EXPECT_EQ(img.Pix, std::vector<uint8_t>(p.rgba.begin(), p.rgba.end()));
  }
}

}  // namespace
}  // namespace testsupport

/*
 * Drives the glyph and mask caches through whole frames against a fake engine that records its
 * calls. A frame begins, images are requested, and if Full reports a shortage, MakeRoom runs and
 * the requests are repeated before the frame ends. Counting engine calls or mask callbacks shows
 * whether an answer came from a cache, and looking at atlas bytes shows whether a moved image kept
 * its content. Tests that need an image to look unused end one frame and begin another first.
 */
#include <gtest/gtest.h>

#include <map>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "qelo/internal/text/glyph_engine_test.h"
#include "qelo/internal/text/system.h"

namespace text {
namespace {

using testing::coded;
using testing::glyphSystem;
using testing::holds;

TEST(TextGlyphCache, SubpixelPlacement) {
  struct Case {
    int64_t phases;
    bool round;
    float x;
    float subX;  // what the engine is asked to draw
    float left;  // the image's Left: the bitmap's 1, plus a whole pixel when rounding carries
  } cases[] = {
      {1, true, 10.6f, 0, 2},          {1, true, 10.4f, 0, 1},       {3, false, 10.7f, 2.0f / 3, 1},
      {3, false, -0.2f, 2.0f / 3, 1},  {0, true, 10.6f, 0, 2},       {4, true, 3.9f, 0, 2},
      {4, true, 3.3f, 0.25f, 1},
  };
  Font f{.Size = 10};
  for (const Case& c : cases) {
    // A new system for each row, because placements are cached by font, scale and subpixel, and a
    // changed phase count would go unnoticed.
    glyphSystem s;
    s.eng->phases = c.phases;
    s.eng->round = c.round;
    GlyphImage g = s.sys->Glyph(&f, 7, 1, c.x, 0, false);
    ASSERT_TRUE(g.OK);
    ASSERT_EQ(s.eng->calls.size(), 1u);
    EXPECT_FLOAT_EQ(s.eng->calls[0].subX, c.subX) << c.x << " in " << c.phases;
    EXPECT_EQ(g.Left, c.left) << c.x << " in " << c.phases;
    s.sys->Glyph(&f, 7, 1, c.x, 0, false);
    EXPECT_EQ(s.eng->calls.size(), 1u) << "the second request is a hit";
  }
}

TEST(TextGlyphCache, ShadesAFontHonours) {
  struct Case {
    Font font;
    Shade asked, drawn;
  } cases[] = {
      {{.thickens = true}, 4, 4}, {{.shaded = true}, 5, 5}, {{.shaded = true}, 4, 3}, {{.shaded = true}, 2, 2},
      {{}, 3, 0},                 {{}, 4, 0},               {{.thickens = true}, 2, 0},
  };
  for (Case& c : cases) {
    glyphSystem s;
    s.sys->Glyph(&c.font, 1, 1, 0, c.asked, false);
    // Asking for the drawn shade directly must hit the same entry, which requires that reducing a
    // shade twice changes nothing more.
    s.sys->Glyph(&c.font, 1, 1, 0, c.drawn, false);
    ASSERT_EQ(s.eng->calls.size(), 1u) << int(c.asked) << ": one image for both shades";
    EXPECT_EQ(s.eng->calls[0].shade, c.drawn) << int(c.asked);
  }
}

TEST(TextGlyphCache, ImagesOfAtMost2048Pixels) {
  glyphSystem s;
  Font f;
  s.eng->sizes = {{1, {2048, 10}}, {2, {2049, 10}}, {3, {0, 5}}};
  EXPECT_TRUE(s.sys->Glyph(&f, 1, 1, 0, 0, false).OK);
  // With padding the image needs 2049 pixels, one more than 2048, so the width goes on to 4096.
  EXPECT_EQ(s.sys->MaskAtlas->W, 4096) << "a fresh atlas grows to its first image";
  // One image is too wide by a pixel and the other is empty. Neither counts as a shortage of room,
  // so the empty answer is cached and the second request does not reach the engine.
  for (uint32_t id : {2u, 3u}) {
    EXPECT_FALSE(s.sys->Glyph(&f, id, 1, 0, 0, false).OK);
    EXPECT_FALSE(s.sys->Glyph(&f, id, 1, 0, 0, false).OK);
    EXPECT_EQ(s.eng->callsOf(id), 1u) << id << ": no image is an answer too";
  }
  EXPECT_FALSE(s.sys->Full());
}

TEST(TextGlyphCache, TheFirstColourGlyphSizesTheColourAtlas) {
  glyphSystem s;
  Font f;
  s.eng->colored = {1, 2};
  s.eng->sizes = {{1, {30, 20}}, {2, {40, 40}}};
  GlyphImage g = s.sys->Glyph(&f, 1, 1, 0, 0, false);
  ASSERT_TRUE(g.OK);
  EXPECT_TRUE(g.Colored);
  // 30 by 20 needs 31 by 21 with padding, which 32 by 32 holds. The second glyph needs 41 each way
  // and cannot fit until the atlas grows.
  EXPECT_EQ(s.sys->ColorAtlas->W, 32);
  EXPECT_EQ(s.sys->ColorAtlas->H, 32);
  EXPECT_GT(s.sys->ColorAtlas->Version(), 0u);
  EXPECT_TRUE(holds(*s.sys->ColorAtlas, g, 1));
  EXPECT_FALSE(s.sys->Glyph(&f, 2, 1, 0, 0, false).OK) << "later shortages wait for MakeRoom";
  EXPECT_TRUE(s.sys->Full());
  s.sys->MakeRoom();
  EXPECT_TRUE(s.sys->Glyph(&f, 2, 1, 0, 0, false).OK);
}

TEST(TextGlyphCache, AGlyphWithoutRoomIsDrawnAgainNextTime) {
  glyphSystem s;
  Font f;
  s.eng->sizes = {{1, {200, 200}}, {2, {200, 200}}};
  ASSERT_TRUE(s.sys->Glyph(&f, 1, 1, 0, 0, false).OK);
  // Two images of 201 with padding need 402 across or down, more than the 256 pixel atlas has. The
  // failure is not cached, so the next request draws again.
  EXPECT_FALSE(s.sys->Glyph(&f, 2, 1, 0, 0, false).OK);
  EXPECT_FALSE(s.sys->Glyph(&f, 2, 1, 0, 0, false).OK);
  EXPECT_EQ(s.eng->callsOf(2), 2u);
  EXPECT_EQ(systemTestPeer::want(*s.sys)[0], 2 * 201 * 201) << "every failed request counts";
  EXPECT_TRUE(s.sys->Full());
  s.sys->BeginFrame();
  EXPECT_FALSE(s.sys->Full());
}

TEST(TextGlyphCache, MakeRoomRepacksWhatIsInUseWithItsBytes) {
  glyphSystem s;
  Font f;
  for (uint32_t id = 1; id <= 40; id++) s.eng->sizes[id] = {10 + id % 7 * 5, 6 + id % 5 * 7};
  s.eng->sizes[99] = {200, 200};
  for (uint32_t id = 1; id <= 40; id++) ASSERT_TRUE(s.sys->Glyph(&f, id, 1, 0, 0, false).OK) << id;
  // Moves on to another frame, so that the glyphs drawn so far count as unused unless they are
  // requested again below.
  s.sys->EndFrame();

  s.sys->BeginFrame();
  std::map<uint32_t, GlyphImage> used;
  for (uint32_t id = 1; id <= 40; id += 3) used[id] = s.sys->Glyph(&f, id, 1, 0, 0, false);
  EXPECT_FALSE(s.sys->Glyph(&f, 99, 1, 0, 0, false).OK);
  ASSERT_TRUE(s.sys->Full());
  uint64_t gen = s.sys->MaskAtlas->Generation();
  size_t calls = s.eng->calls.size();
  s.sys->MakeRoom();
  EXPECT_GT(s.sys->MaskAtlas->Generation(), gen);

  for (auto& [id, before] : used) {
    GlyphImage now = s.sys->Glyph(&f, id, 1, 0, 0, false);
    EXPECT_EQ(now.W, before.W);
    // Compares the atlas bytes with the glyph's id, so a repack that updated positions without
    // moving the pixels would fail here.
    EXPECT_TRUE(holds(*s.sys->MaskAtlas, now, id)) << id;
  }
  EXPECT_EQ(s.eng->calls.size(), calls) << "images in use move, they are not drawn again";
  GlyphImage big = s.sys->Glyph(&f, 99, 1, 0, 0, false);
  EXPECT_TRUE(big.OK);
  EXPECT_TRUE(holds(*s.sys->MaskAtlas, big, 99));
  // The ids used in this frame are 1, 4, 7 and so on; 2 is not among them, so it lost its image
  // and is drawn a second time.
  s.sys->Glyph(&f, 2, 1, 0, 0, false);
  EXPECT_EQ(s.eng->callsOf(2), 2u) << "an image not used in the frame was dropped";
}

TEST(TextGlyphCache, MakeRoomWithNothingInUseEmptiesTheAtlas) {
  glyphSystem s;
  Font f;
  s.eng->sizes = {{1, {100, 100}}, {2, {100, 100}}, {3, {100, 160}}};  // 3 fits only alone
  // Side by side the two take 202 of 256 columns and 101 rows, leaving 54 columns or 155 rows.
  // Glyph 3 needs 101 by 161 with padding, so it finds no room.
  s.sys->Glyph(&f, 1, 1, 0, 0, false);
  s.sys->Glyph(&f, 2, 1, 0, 0, false);
  s.sys->EndFrame();
  s.sys->BeginFrame();
  ASSERT_FALSE(s.sys->Glyph(&f, 3, 1, 0, 0, false).OK);
  uint64_t gen = s.sys->MaskAtlas->Generation();
  uint64_t version = s.sys->MaskAtlas->Version();
  s.sys->MakeRoom();
  EXPECT_EQ(s.sys->MaskAtlas->Generation(), gen + 1);
  EXPECT_GT(s.sys->MaskAtlas->Version(), version);
  GlyphImage g = s.sys->Glyph(&f, 3, 1, 0, 0, false);
  EXPECT_EQ(std::make_pair(g.X, g.Y), std::make_pair(uint16_t{0}, uint16_t{0})) << "an empty atlas";
  s.sys->Glyph(&f, 1, 1, 0, 0, false);
  EXPECT_EQ(s.eng->callsOf(1), 2u);
}

TEST(TextGlyphCache, TheSecondMakeRoomOfAFrameGrowsFirst) {
  // A one-frame mask holds the bottom of the atlas, so a glyph finds no room;
  // the first MakeRoom needs no more area, the repaint fails again, and the
  // second MakeRoom grows the atlas.
  glyphSystem s;
  Font f;
  s.eng->sizes = {{1, {100, 100}}};
  auto paint = [&] {
    s.sys->Mask(5, [] { return Coverage{128, 150, std::vector<uint8_t>(128 * 150, 9)}; });
    return s.sys->Glyph(&f, 1, 1, 0, 0, false).OK;
  };
  s.sys->BeginFrame();
  EXPECT_FALSE(paint());
  // The demand is 101 * 101 for the glyph plus 129 * 151 for the mask, 29680 together. Twice that
  // is 59360, below the 65536 pixels of a 256 by 256 atlas, so the area alone gives no reason to
  // grow.
  s.sys->MakeRoom();
  EXPECT_EQ(s.sys->MaskAtlas->W, 256);
  EXPECT_FALSE(paint());
  s.sys->MakeRoom();
  EXPECT_EQ(s.sys->MaskAtlas->W, 512);
  EXPECT_TRUE(paint());
}

TEST(TextGlyphCache, AFontAtAFreedFontsAddressIsANewFont) {
  // Caches key fonts by serial: a font made where a freed one lived must not
  // be handed the freed one's images.
  glyphSystem s;
  // Placement new into one buffer makes both fonts share an address for certain, where the heap
  // might not reuse it. Size is equal too, so only the serial can tell them apart.
  alignas(Font) unsigned char storage[sizeof(Font)];
  Font* first = new (storage) Font{.Size = 10};
  s.sys->Glyph(first, 1, 1, 0, 0, false);
  first->~Font();
  Font* second = new (storage) Font{.Size = 10};
  ASSERT_EQ(static_cast<void*>(first), static_cast<void*>(second));
  s.sys->Glyph(second, 1, 1, 0, 0, false);
  EXPECT_EQ(s.eng->callsOf(1), 2u);
  second->~Font();
}

TEST(TextGlyphCache, SubpixelImagesOnlyWhenTheEngineSwitchesThemOn) {
  struct Case {
    bool engineSwitch, asked, drawn;
  } cases[] = {{false, true, false}, {true, true, true}, {true, false, false}};
  for (const Case& c : cases) {
    glyphSystem s;
    Font f;
    s.eng->subpixelSwitch = c.engineSwitch;
    s.sys->Glyph(&f, 1, 1, 0, 0, c.asked);  // before TextParams the switch is off
    EXPECT_EQ(s.sys->TextParams(), (scene::TextParams{.GammaRatios = {1, 2, 3, 4}, .Contrast = 0.5f}));
    // Another id than before, so that this request cannot be answered from the cache and calls[1]
    // is sure to be its own.
    s.sys->Glyph(&f, 2, 1, 0, 0, c.asked);
    EXPECT_FALSE(s.eng->calls[0].subpixel);
    EXPECT_EQ(s.eng->calls[1].subpixel, c.drawn);
  }
}

TEST(TextGlyphCache, AChangeOfFontRenderingDropsGlyphsButNotTheAtlas) {
  // The override does nothing, so the second drawing checked below can only come from the System
  // dropping its cached glyphs.
  struct renderingEngine : testing::glyphEngine, fontRenderer {
    void setFontRendering(const std::string&, const std::string&, const std::string&) override {}
  };
  testing::engineSystem<renderingEngine> s;
  Font f;
  GlyphImage before = s.sys->Glyph(&f, 1, 1, 0, 0, false);
  uint64_t version = s.sys->MaskAtlas->Version();
  s.sys->SetFontRendering("on", "none", "none");
  EXPECT_EQ(s.sys->MaskAtlas->Version(), version);
  GlyphImage after = s.sys->Glyph(&f, 1, 1, 0, 0, false);
  EXPECT_EQ(s.eng->callsOf(1), 2u);
  EXPECT_NE(after.X, before.X) << "the old image still holds its room until MakeRoom";
  EXPECT_EQ(s.sys->Baseline(3.7f), 3.7f) << "the engine's own snapping";
}

TEST(TextMasks, LastingOnlyWhenAskedForAgainWithinEightFrames) {
  struct Case {
    int framesLater;
    int draws;
    bool lasting;
  } cases[] = {{0, 1, false}, {1, 2, true}, {8, 2, true}, {9, 2, false}};
  // With 0 frames between, the first image is still there and one draw suffices. After 1 or 8
  // frames the mask is drawn again, now to last. After 9 the first request is forgotten, so the
  // second counts as a first one and is transient again.
  for (const Case& c : cases) {
    glyphSystem s;
    int draws = 0;
    auto draw = [&] {
      draws++;
      return Coverage{4, 3, std::vector<uint8_t>(12, 200)};
    };
    // Starts the count away from the first frame, so the window has to be measured from the
    // request itself.
    for (int i = 0; i < 5; i++) s.sys->EndFrame();
    s.sys->BeginFrame();
    GlyphImage first = s.sys->Mask(42, draw);
    EXPECT_GT(first.Y, 200) << "one frame's masks lie at the bottom";
    for (int i = 0; i < c.framesLater; i++) {
      s.sys->EndFrame();
      s.sys->BeginFrame();
    }
    GlyphImage again = s.sys->Mask(42, draw);
    EXPECT_TRUE(again.OK);
    EXPECT_EQ(draws, c.draws) << c.framesLater;
    // Lasting images are placed from the top, so a Y of 0 tells them from one frame's masks at the
    // bottom.
    EXPECT_EQ(again.Y == 0, c.lasting) << c.framesLater;
    if (!c.lasting) continue;
    s.sys->EndFrame();
    s.sys->BeginFrame();
    s.sys->Mask(42, draw);
    EXPECT_EQ(draws, c.draws) << c.framesLater << ": a lasting mask is not drawn again";
  }
}

TEST(TextMasks, BrokenOrHopelessCallbacksGiveNoImageAndNoRecord) {
  struct Case {
    std::string name;
    Coverage c;
  } cases[] = {
      {"empty", {0, 5, {}}},
      {"wider than any atlas", {4096, 1, std::vector<uint8_t>(4096, 1)}},
      {"higher than any atlas", {1, 4096, std::vector<uint8_t>(4096, 1)}},
      {"too few bytes", {3, 3, std::vector<uint8_t>(8, 1)}},
      {"too many bytes", {3, 3, std::vector<uint8_t>(10, 1)}},
  };
  for (const Case& c : cases) {
    glyphSystem s;
    int draws = 0;
    auto draw = [&] {
      draws++;
      return c.c;
    };
    EXPECT_FALSE(s.sys->Mask(1, draw).OK) << c.name;
    EXPECT_FALSE(s.sys->Mask(1, draw).OK) << c.name;
    // Unlike a glyph without an image, a refused mask leaves no answer behind, so the callback
    // runs for both requests. The sizes are refused before any room is sought, which is why
    // nothing is added to the demand.
    EXPECT_EQ(draws, 2) << c.name;
    EXPECT_FALSE(s.sys->Full()) << c.name << ": nothing to make room for";
    EXPECT_EQ(systemTestPeer::want(*s.sys)[0], 0) << c.name;
  }
}

TEST(TextMasks, AMaskOfTheWholeWidthFitsTheLargestAtlas) {
  glyphSystem s;
  // 4095 plus 1 of padding is exactly 4096. A first request takes transient room, which does not
  // grow a fresh atlas, so it fails and records a wanted width of 4096; MakeRoom then grows until
  // the atlas is that wide.
  auto draw = [] { return Coverage{4095, 2, std::vector<uint8_t>(4095 * 2, 7)}; };
  EXPECT_FALSE(s.sys->Mask(1, draw).OK);
  ASSERT_TRUE(s.sys->Full());
  s.sys->MakeRoom();
  EXPECT_EQ(s.sys->MaskAtlas->W, 4096);
  EXPECT_TRUE(s.sys->Mask(1, draw).OK);
}

}  // namespace
}  // namespace text

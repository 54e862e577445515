/*
 * Drives a System through its calls and watches its caches from outside: LayoutsMade grows when a
 * layout is computed rather than found, Generation shows when shaped text went stale, and a
 * scripted engine's fontRequests show which fonts were really asked for. Layouts are cached by
 * whole request, fonts by normalised style, and EndFrame moves the clock that ages layouts and
 * triggers the font purge. Since the counters accumulate over a test, the expected numbers depend
 * on the order of the calls before them.
 */
#include "qelo/internal/text/system.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "qelo/internal/text/scripted_engine_test.h"

namespace text {
namespace {

using testing::scriptedEngine;
using testing::scriptedSystem;

TEST(TextSystemLayout, SameRequestIsComputedOnceAndShared) {
  System sys(testing::fixedEngine);
  Params p{.Text = "hello", .Style = {.Size = 10}};
  auto a = sys.Layout(p);
  auto b = sys.Layout(p);
  EXPECT_EQ(sys.LayoutsMade(), 1u);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->Params, p);

  // The two requests differ only inside the encoded spans string, so this fails if the weight is
  // lost in encoding or Spans is left out of the key. Computed so far: p, bolder, boldest, hence
  // 3.
  Params bolder = p;
  bolder.Spans = EncodeSpans(std::vector<Span>{{.End = 2, .Weight = 700}});
  Params boldest = p;
  boldest.Spans = EncodeSpans(std::vector<Span>{{.End = 2, .Weight = 800}});
  EXPECT_NE(sys.Layout(bolder), sys.Layout(boldest));
  EXPECT_EQ(sys.LayoutsMade(), 3u);

  // p.Width is +0 and equals -0 under Params' comparison, but their bits differ. The hash has to
  // treat both zeros alike, or the lookup would miss.
  Params negativeZero = p;
  negativeZero.Width = -0.0f;
  sys.Layout(negativeZero);
  EXPECT_EQ(sys.LayoutsMade(), 3u) << "-0 and +0 are one key";

  // Shape goes past the cache: it does not return the stored layout a for the same request, nor
  // share its own result. It still counts as work, so 3 becomes 5.
  auto s1 = sys.Shape(p);
  auto s2 = sys.Shape(p);
  EXPECT_NE(s1, s2);
  EXPECT_NE(s1, a);
  EXPECT_EQ(sys.LayoutsMade(), 5u);
}

TEST(TextSystemLayout, BudgetOfEightMebibytes) {
  Params p{.Text = "some text", .Style = {.Size = 10}};
  // The size with an empty ellipsis. Padding the ellipsis with budget - base + extra bytes then
  // lands exactly on 8388608 or one byte above it.
  int64_t base = layoutBytes(*System(testing::fixedEngine).Shape(p));
  struct Case {
    int64_t extra;
    bool cached;
  } cases[] = {{0, true}, {1, false}};
  for (const Case& c : cases) {
    System sys(testing::fixedEngine);
    Params big = p;
    big.Ellipsis = std::string(static_cast<size_t>(layoutCache::budget - base + c.extra), '.');
    // Guards the padding arithmetic: the case tests the boundary only if each ellipsis byte adds
    // one to the estimate. This Shape call raises LayoutsMade too, which is why before is read
    // after it.
    ASSERT_EQ(layoutBytes(*sys.Shape(big)), layoutCache::budget + c.extra);
    uint64_t before = sys.LayoutsMade();
    auto a = sys.Layout(big);
    auto b = sys.Layout(big);
    // An entry of exactly the budget is kept. One byte more and the layout is still handed out but
    // not stored, so the second call computes it again.
    EXPECT_EQ(sys.LayoutsMade() - before, c.cached ? 1u : 2u) << c.extra;
    EXPECT_EQ(a == b, c.cached);
  }
}

TEST(TextSystemLayout, LeastRecentlyUsedGoesAtFourThousandNinetySix) {
  System sys(testing::fixedEngine);
  auto request = [](int i) { return Params{.Text = std::to_string(i)}; };
  for (int i = 0; i < 4096; i++) sys.Layout(request(i));
  sys.Layout(request(0));  // a hit: now the newest
  ASSERT_EQ(sys.LayoutsMade(), 4096u);
  auto held = sys.Layout(request(1));  // a hit too
  // Touching 1 and then 2 to 4095 leaves the order, oldest first, as 0, 1, 2 up to 4095. Request 0
  // is the victim although it was refreshed earlier.
  for (int i = 2; i < 4096; i++) sys.Layout(request(i));
  sys.Layout(request(4096));  // evicts request 0, the least recently used
  EXPECT_EQ(sys.LayoutsMade(), 4097u);
  sys.Layout(request(1));
  EXPECT_EQ(sys.LayoutsMade(), 4097u);
  sys.Layout(request(0));
  EXPECT_EQ(sys.LayoutsMade(), 4098u);
  EXPECT_EQ(held->Runes, U"1");
}

TEST(TextSystemLayout, UnusedLayoutsExpireAfterTwoHundredFortyFrames) {
  // Last used in frame 10, the entry is idle for 250 - 10 = 240 frames, which is still allowed, or
  // for 241, which is not.
  struct Case {
    int lastFrame;
    bool cached;
  } cases[] = {{250, true}, {251, false}};
  for (const Case& c : cases) {
    System sys(testing::fixedEngine);
    Params p{.Text = "x"};
    for (int i = 0; i < 10; i++) sys.EndFrame();
    auto held = sys.Layout(p);  // used in frame 10
    for (int frame = 10; frame < c.lastFrame; frame++) sys.EndFrame();
    sys.Layout(p);
    EXPECT_EQ(sys.LayoutsMade(), c.cached ? 1u : 2u) << c.lastFrame;
    EXPECT_EQ(held->Runes, U"x") << "a held layout outlives its entry";
  }
}

TEST(TextSystemLayout, RequestsHoldingNaNAreComputedEveryTimeAndStillLeave) {
  System sys(testing::fixedEngine);
  Params p{.Text = "x", .Width = std::numeric_limits<float>::quiet_NaN()};
  sys.Layout(p);
  sys.Layout(p);
  EXPECT_EQ(sys.LayoutsMade(), 2u);
  // As many newer requests as the cache holds push out whatever was stored for the NaN ones.
  // Removing such an entry by key needs an equality where NaN matches itself, unlike the one
  // Params uses.
  for (int i = 0; i < 4096; i++) sys.Layout(Params{.Text = std::to_string(i)});
  for (int i = 0; i < 300; i++) sys.EndFrame();
  // This text was laid out in the loop, so a hit would leave the count at 2 + 4096 = 4098. The 300
  // idle frames exceed 240, and it is computed anew.
  sys.Layout(Params{.Text = "0"});
  EXPECT_EQ(sys.LayoutsMade(), 4099u) << "everything expired";
}

TEST(TextSystemFonts, NormalisedStylesShareOneFont) {
  scriptedSystem s;
  s.sys->Metrics(Style{.Size = 0, .Weight = 1000});
  // Size 0 and 14 both mean 14, weights 1000 and 999 both mean 999. Line height, letter spacing
  // and features do not select a font, so the engine sees them at their defaults.
  s.sys->Metrics(Style{.Size = 14, .Weight = 999, .LineHeight = 2, .LetterSpacing = 1, .Features = "liga=0"});
  ASSERT_EQ(s.eng->fontRequests.size(), 1u);
  EXPECT_EQ(s.eng->fontRequests[0], (Style{.Size = 14, .Weight = 999}));
  s.sys->Metrics(Style{.Weight = 0});
  s.sys->Metrics(Style{.Weight = -5});
  s.sys->Metrics(Style{.Weight = 400, .Italic = false});
  ASSERT_EQ(s.eng->fontRequests.size(), 2u);
  EXPECT_EQ(s.eng->fontRequests[1], (Style{.Size = 14, .Weight = 400}));
}

TEST(TextSystemFonts, FontMapEmptiesAtOneThousandTwentyFour) {
  scriptedSystem s;
  for (int i = 1; i <= 1024; i++) s.sys->Metrics(Style{.Size = static_cast<float>(i)});
  s.sys->Metrics(Style{.Size = 1});
  EXPECT_EQ(s.eng->fontRequests.size(), 1024u);
  s.sys->Metrics(Style{.Size = 1025});  // the map is full: emptied before this one is stored
  // Size 1 was a hit before the map was emptied and is asked for again now: 1024 + 1 + 1 requests.
  s.sys->Metrics(Style{.Size = 1});
  EXPECT_EQ(s.eng->fontRequests.size(), 1026u);
}

TEST(TextSystemFonts, MetricsOfFixedFontsAndLineHeights) {
  System sys(testing::fixedEngine);
  EXPECT_EQ(sys.Metrics(Style{.Size = 10}), std::make_tuple(8.0f, 2.0f, 10.0f));
  EXPECT_EQ(sys.Metrics(Style{.Size = 10, .LineHeight = 1.5f}), std::make_tuple(8.0f, 2.0f, 15.0f));
  // The line height is ascent + descent + gap, here 9 + 3 + 2 = 14. A negative gap counts as 0,
  // giving 12 below.
  Font gap{.Size = 10, .Ascent = 9, .Descent = 3, .LineGap = 2};
  EXPECT_EQ(metricsOf(&gap, Style{.Size = 10}), std::make_tuple(9.0f, 3.0f, 14.0f));
  Font negative{.Size = 10, .Ascent = 9, .Descent = 3, .LineGap = -2};
  EXPECT_EQ(metricsOf(&negative, Style{.Size = 10}), std::make_tuple(9.0f, 3.0f, 12.0f));
  // Without an ascent the metrics fall back to 0.8 and 0.2 of the style's size, 20 here, not of
  // the font's own 10. A null font takes the same path with the default size 14.
  Font noAscent{.Size = 10};
  EXPECT_EQ(metricsOf(&noAscent, Style{.Size = 20}), std::make_tuple(16.0f, 4.0f, 20.0f));
  EXPECT_EQ(metricsOf(nullptr, Style{}), std::make_tuple(0.8f * 14, 0.2f * 14, 0.8f * 14 + 0.2f * 14));
}

// A size past any page is laid out at the largest size, so every height and
// width of the layout stays finite; a NaN size is the default.
TEST(TextSystemFonts, SizesBeyondTheLargestAreHeldToIt) {
  struct row {
    const char* name;
    Style style, as;
  };
  const float huge = 3e38f, nan = std::numeric_limits<float>::quiet_NaN();
  const row rows[] = {
      {"size 3e38", {.Size = huge}, {.Size = kMaxFontSize}},
      {"size infinity", {.Size = std::numeric_limits<float>::infinity()}, {.Size = kMaxFontSize}},
      {"size NaN", {.Size = nan}, {.Size = 14}},
      {"line height 3e38", {.Size = 20, .LineHeight = huge}, {.Size = 20, .LineHeight = kMaxLineHeight}},
      {"both", {.Size = huge, .LineHeight = huge}, {.Size = kMaxFontSize, .LineHeight = kMaxLineHeight}},
  };
  for (const row& r : rows) {
    System sys(testing::fixedEngine);
    // Three paragraphs make the height a sum. At an unlimited 3e38, two line heights already
    // exceed the float range of about 3.4e38 and the total would be infinite.
    std::string text = "wide text\nand a second paragraph\nand a third";
    auto got = sys.Layout(Params{.Text = text, .Style = r.style});
    auto want = sys.Layout(Params{.Text = text, .Style = r.as});
    EXPECT_TRUE(std::isfinite(got->Height) && std::isfinite(got->Width)) << r.name;
    EXPECT_EQ(got->Height, want->Height) << r.name;
    EXPECT_EQ(got->Width, want->Width) << r.name;
    EXPECT_EQ(sys.Metrics(r.style), sys.Metrics(r.as)) << r.name;
  }
}

// An engine with every optional capability, recording what it is handed.
class capableEngine : public scriptedEngine, public fontForgetter, public fontRenderer, public uiFamilySetter {
 public:
  // Set by a test to pose as the number of fonts the engine holds; it is independent of the fonts
  // really made.
  int64_t count = 0;
  int forgets = 0;
  std::vector<std::string> calls;

  int64_t fontCount() override { return count; }
  void forgetFonts() override {
    forgets++;
    // Drops the engine's own references, so that a test can tell whether anyone else still keeps a
    // font alive.
    fonts_.clear();
  }
  void setFontRendering(const std::string& a, const std::string& h, const std::string& s) override {
    calls.push_back("rendering " + a + " " + h + " " + s);
  }
  void setUIFamily(const std::string& family) override { calls.push_back("family " + family); }
};

using capableSystem = testing::engineSystem<capableEngine>;

TEST(TextSystemSettings, StoredUntilAnEngineTakesThem) {
  capableSystem c;
  c.sys->SetUIFamily("Inter");
  c.sys->SetFontRendering("on", "slight", "rgb");
  EXPECT_EQ(c.sys->Generation(), 0u);
  EXPECT_TRUE(c.eng->calls.empty()) << "no engine yet";
  // Creates the engine and hands it the stored settings, family first. Nothing was shaped under
  // older settings, so the generation stays 0.
  c.sys->Preload();
  EXPECT_EQ(c.eng->calls, (std::vector<std::string>{"family Inter", "rendering on slight rgb"}));
  EXPECT_EQ(c.sys->Generation(), 0u);
}

TEST(TextSystemSettings, WhatEachChangeFlushes) {
  capableSystem c;
  Params p{.Text = "x"};
  c.sys->Layout(p);
  c.sys->SetUIFamily("");  // equal to the stored one: nothing happens
  c.sys->Layout(p);
  EXPECT_EQ(c.sys->LayoutsMade(), 1u);
  EXPECT_EQ(c.sys->Generation(), 0u);

  struct Step {
    std::string name;
    std::function<void(System&)> change;
    // The generation expected after the step; it accumulates over the steps because they share one
    // system.
    uint64_t gen;
  } steps[] = {
      {"family", [](System& s) { s.SetUIFamily("Inter"); }, 1},
      {"same family", [](System& s) { s.SetUIFamily("Inter"); }, 1},
      {"rendering", [](System& s) { s.SetFontRendering("on", "full", "none"); }, 2},
      {"same rendering", [](System& s) { s.SetFontRendering("on", "full", "none"); }, 2},
      {"register", [](System& s) { EXPECT_FALSE(s.RegisterFont("font", "Mine")); }, 3},
  };
  for (const Step& step : steps) {
    uint64_t made = c.sys->LayoutsMade();
    step.change(*c.sys);
    EXPECT_EQ(c.sys->Generation(), step.gen) << step.name;
    c.sys->Layout(p);
    bool same = step.name.starts_with("same");
    EXPECT_EQ(c.sys->LayoutsMade() - made, same ? 0u : 1u) << step.name << ": the layout cache";
  }
  // The first entry is the empty family, passed on when the first Layout brought in the engine;
  // rendering, not yet set then, was not. Steps that repeat a value reach the engine no more than
  // they flush the cache.
  EXPECT_EQ(c.eng->calls, (std::vector<std::string>{"family ", "family Inter", "rendering on full none"}));
}

TEST(TextSystemSettings, FixedMetricsEngineStoresSettingsOnlyAndRefusesFonts) {
  System sys(testing::fixedEngine);
  sys.Layout(Params{.Text = "x"});
  sys.SetUIFamily("Inter");
  sys.SetFontRendering("on", "full", "rgb");
  base::Error err = sys.RegisterFont("data", "Mine");
  EXPECT_EQ(err.Text(), "qelo: this system has no text engine to add fonts to");
  // Still a hit: neither the stored settings nor the refused font flushed anything.
  sys.Layout(Params{.Text = "x"});
  EXPECT_EQ(sys.LayoutsMade(), 1u);
  EXPECT_EQ(sys.Generation(), 0u);
}

TEST(TextSystemFonts, PurgePastFiveHundredTwelveLeavesHeldLayoutsTheirFonts) {
  capableSystem c;
  Params p{.Text = "keep me", .Style = {.Size = 12}};
  auto held = c.sys->Layout(p);
  // Weak, so that the test itself does not keep the font alive.
  std::weak_ptr<const Font> font = held->Lines[0].Glyphs[0].Font;

  c.eng->count = 512;
  c.sys->EndFrame();
  EXPECT_EQ(c.eng->forgets, 0);
  EXPECT_EQ(c.sys->Generation(), 0u);

  c.eng->count = 513;
  c.sys->EndFrame();
  EXPECT_EQ(c.eng->forgets, 1);
  EXPECT_EQ(c.sys->Generation(), 1u);
  c.sys->Layout(p);
  EXPECT_EQ(c.sys->LayoutsMade(), 2u) << "the layout cache was emptied";
  // The Layout above already asked for the font a second time, and Metrics finds that one. A map
  // that had survived the purge would leave the count at 1.
  c.sys->Metrics(p.Style);
  EXPECT_EQ(c.eng->fontRequests.size(), 2u) << "the font map was emptied";

  // The engine and the system let go of the font; the held layout has not.
  EXPECT_FALSE(font.expired());
  EXPECT_EQ(held->Lines[0].Glyphs[6].Font->Size, 12);
  held.reset();
  EXPECT_TRUE(font.expired()) << "nothing else kept it";
}

}  // namespace
}  // namespace text

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "qelo/internal/text/text.h"
#include "qelo/ui/bitmap.h"
#include "qelo/ui/bitmap_fixture_test.h"
#include "qelo/ui/motion_testing.h"
#include "qelo/ui/paint.h"
#include "qelo/ui/svg.h"
#include "qelo/ui/transition.h"
#include "testsupport/golden.h"
#include "testsupport/scene_file.h"

namespace ui {
namespace {

using namespace motiontest;

constexpr Color ink{20, 20, 20, 255};

// One text or icon element at (10, 10) whose content the test changes from
// frame to frame; frames run at chosen times on the manual clock.
struct Shown {
  testkit::Window win;
  base::Time t0 = win.clk.Now();
  std::string text = "Paused";
  std::shared_ptr<const SVG> icon;
  std::shared_ptr<Bitmap> bitmap;
  ContentTransition ct;
  bool built = true;
  std::function<void(node*)> extra;
  node* el = nullptr;

  explicit Shown(float w = 200, float h = 60) {
    win.host->w = w;
    win.host->h = h;
    win.view = [this](context& c) {
      el = nullptr;
      if (!built) return;
      el = c.newElement(bitmap ? kindImage : icon ? kindIcon : kindText);
      el->Absolute()->Left(10)->Top(10);
      if (bitmap) {
        el->image = bitmap;
        el->Size(20, 20);
      } else if (icon) {
        el->svg = icon;
        el->Size(32, 32);
      } else {
        el->text = text;
      }
      el->FontSize(20)->TextColor(ink);
      el->ContentTransition(ct);
      if (extra) extra(el);
    };
  }
  void linear(int ms) {
    ct.Animation = std::make_shared<Animation>();
    ct.Animation->Duration = motiontest::ms(ms);
    ct.Animation->Ease = &Linear;
  }
  void advanceTo(int at) {
    base::Duration d = t0.Add(ms(at)).Sub(win.clk.Now());
    if (d > base::Duration(0)) win.clk.Advance(d);
  }
  void frameAt(int at) {
    advanceTo(at);
    win.frame();
  }
  // A paint-only frame, as the host's tick runs it while only painting moves.
  void tickAt(int at) {
    advanceTo(at);
    win.rt->surfaceFrame();
  }
  const scene::Scene& scene() const { return win.rt->scene; }
  testsupport::RGBAImage picture() const { return testsupport::FromBGRA(win.host->image); }
  contentRec* rec() {
    for (auto& [id, st] : win.rt->states) {
      if (st->crec) return st->crec.get();
    }
    return nullptr;
  }
};

// Ops whose Opacity the renderers read; glyph quads carry theirs in their colour.
bool drawn(const scene::Op& op) {
  return op.Kind == scene::KindFill || op.Kind == scene::KindImage || op.Kind == scene::KindShadow;
}

// The opacity a glyph op was painted at (its colours are opaque), to two places.
float glyphOpacity(const scene::Scene& s, const scene::Op& op) {
  if (op.Start >= op.End) return 0;
  return std::round(s.Glyphs[size_t(op.Start)].Color.A / 255.0f * 100) / 100;
}

// Opacities of the glyph ops, in painting order.
std::vector<float> glyphLayers(const scene::Scene& s) {
  std::vector<float> out;
  for (const scene::Op& op : s.Ops) {
    if (op.Kind == scene::KindGlyphs) out.push_back(glyphOpacity(s, op));
  }
  return out;
}

int zeroOpacityOps(const scene::Scene& s) {
  int n = 0;
  for (const scene::Op& op : s.Ops) n += drawn(op) && op.Opacity == 0;
  return n;
}

// One band clip of a rolled text and the glyphs painted through it.
struct band {
  scene::Rect clip;
  float opacity = 0;
  float top = 1e9f;  // the highest glyph quad
};

std::vector<band> bands(const scene::Scene& s) {
  std::vector<band> out;
  bool open = false;
  for (const scene::Op& op : s.Ops) {
    if (op.Kind == scene::KindPushClip) {
      out.push_back(band{op.Rect});
      open = true;
    } else if (op.Kind == scene::KindPopClip) {
      open = false;
    } else if (open && op.Kind == scene::KindGlyphs) {
      out.back().opacity = glyphOpacity(s, op);
      for (int32_t i = op.Start; i < op.End; ++i) out.back().top = std::min(out.back().top, s.Glyphs[size_t(i)].Y);
    }
  }
  return out;
}

TEST(ContentTransition, CrossFadeStartsOnTheOldPictureAndEndsOnTheNew) {
  Shown s;
  s.linear(100);
  s.frameAt(0);
  EXPECT_EQ(glyphLayers(s.scene()), std::vector<float>{1}) << "a first paint shows no transition";
  s.frameAt(16);
  testsupport::RGBAImage before = s.picture();

  s.text = "Printing";
  s.frameAt(32);
  EXPECT_EQ(zeroOpacityOps(s.scene()), 0) << "the incoming layer at t = 0 is left out, not drawn at opacity 0";
  EXPECT_TRUE(testsupport::MatchesPicture(s.picture(), before, "content_first_frame", {}));
  EXPECT_TRUE(s.win.rt->repainting) << "a running transition asks for the next paint";

  s.tickAt(82);
  std::vector<float> mid = glyphLayers(s.scene());
  ASSERT_EQ(mid.size(), 2u) << "the old text, then the new one";
  EXPECT_FLOAT_EQ(mid[0], 0.5f);
  EXPECT_FLOAT_EQ(mid[1], 0.5f);

  s.tickAt(140);
  EXPECT_EQ(glyphLayers(s.scene()), std::vector<float>{1});
  ASSERT_TRUE(s.rec());
  EXPECT_FALSE(s.rec()->oldTL) << "the old layout is let go once the transition ends";
  Shown fresh;
  fresh.text = "Printing";
  fresh.frameAt(0);
  EXPECT_TRUE(testsupport::MatchesPicture(s.picture(), fresh.picture(), "content_last_frame", {}));
}

std::shared_ptr<Bitmap> solid(std::array<uint8_t, 4> c) {
  return DecodeBitmap(bitmaptest::encodePNG(bitmaptest::filled(8, 8, c))).value();
}

// No frame of a transition, a bouncing spring's clamped end included,
// carries a drawing op of opacity 0, which renderers draw as opaque: not the
// underline of the incoming or outgoing text, nor either image.
TEST(ContentTransition, NoLayerIsDrawnAtOpacityZero) {
  for (bool image : {false, true}) {
    Shown s;
    if (image) {
      s.bitmap = solid({255, 0, 0, 255});
    } else {
      s.extra = [](node* n) { n->Underline(); };
    }
    s.ct.Animation = std::make_shared<Animation>();
    s.ct.Animation->Spring.Duration = ms(200);
    s.ct.Animation->Spring.Bounce = 0.6;
    s.frameAt(0);
    s.text = "Printing";
    if (image) s.bitmap = solid({0, 0, 255, 255});
    s.frameAt(16);
    int frames = 0;
    for (int at = 16; at < 3000 && s.win.rt->repainting; at += 16, ++frames) {
      EXPECT_EQ(zeroOpacityOps(s.scene()), 0) << (image ? "image" : "text") << " at " << at << " ms";
      s.tickAt(at + 16);
    }
    EXPECT_GT(frames, 5) << image;
    EXPECT_FALSE(s.win.rt->repainting) << image << ": the spring comes to rest";
  }
}

TEST(ContentTransition, NumericRollsOnlyTheChangedCharacters) {
  struct row {
    std::string from, to;
    bool down;
    int64_t stay, tail;  // unchanged code points at the start and at the end
  };
  const row rows[] = {
      {"99", "100", false, 0, 0},
      {"128", "129", false, 2, 0},
      {"12.50", "12.75", false, 3, 0},
      {"1,250 kg", "1,350 kg", true, 2, 5},
      // A shared first byte of two characters is no shared character.
      {"1\xC3\xA9", "1\xC3\xA8", false, 1, 0},
      // Nor is a shared last byte.
      {"\xC3\xA9" "1", "\xC4\xA9" "1", false, 0, 1},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.from + " -> " + r.to);
    Shown s;
    s.linear(100);
    s.ct.Numeric = true;
    s.ct.Down = r.down;
    s.extra = [](node* n) { n->Width(120); };
    s.text = r.from;
    s.frameAt(0);
    s.text = r.to;
    s.frameAt(16);
    s.tickAt(66);
    auto* l = static_cast<text::Layout*>(s.el->tl.get());
    std::vector<band> b = bands(s.scene());
    ASSERT_EQ(b.size(), size_t(2 + (r.stay > 0) + (r.tail > 0)));
    size_t i = 0;
    if (r.stay > 0) {
      EXPECT_EQ(b[i].opacity, 1);
      EXPECT_NEAR(b[i].clip.X + b[i].clip.W, 10 + std::get<0>(l->Caret(r.stay)), 1) << "the unchanged start";
      ++i;
    }
    if (r.tail > 0) EXPECT_EQ(b[i++].opacity, 1);
    const band &gone = b[i], &coming = b[i + 1];
    EXPECT_FLOAT_EQ(gone.opacity, 0.5f);
    EXPECT_FLOAT_EQ(coming.opacity, 0.5f);
    float h = l->Lines[0].Height;
    // Half-way the old characters are 0.3 line heights out one way and the
    // new ones 0.3 line heights out the other.
    EXPECT_NEAR(coming.top - gone.top, (r.down ? -1 : 1) * 0.6f * h, 3);
  }
}

TEST(ContentTransition, NumericCrossFadesWrappedTextAndUnderReduceMotion) {
  struct row {
    const char* name;
    bool wrap, reduce;
  };
  for (const row& r : {row{"two lines", true, false}, row{"reduce motion", false, true}}) {
    Shown s;
    s.linear(100);
    s.ct.Numeric = true;
    s.text = r.wrap ? "12 345 678" : "128";
    if (r.wrap) s.extra = [](node* n) { n->Width(40); };
    s.win.host->prefs.ReduceMotion = r.reduce;
    s.frameAt(0);
    s.text = r.wrap ? "12 345 679" : "129";
    s.frameAt(16);
    s.tickAt(66);
    EXPECT_TRUE(bands(s.scene()).empty()) << r.name;
    EXPECT_EQ(glyphLayers(s.scene()), (std::vector<float>{0.5f, 0.5f})) << r.name;
  }
}

TEST(ContentTransition, ChangesShowAtOnceWhereNoTransitionCanRun) {
  // After a pass without the element, in an instant frame, and for an
  // element whose text comes from inline children.
  Shown s;
  s.linear(100);
  s.frameAt(0);
  s.built = false;
  s.frameAt(16);
  s.built = true;
  s.text = "Printing";
  s.frameAt(32);
  EXPECT_EQ(glyphLayers(s.scene()), std::vector<float>{1}) << "after a pass without the element";

  s.text = "Done";
  s.extra = [](node* n) { n->c->DisableAnimations(); };
  s.frameAt(48);
  EXPECT_EQ(glyphLayers(s.scene()), std::vector<float>{1}) << "in an instant frame";

  Shown inl;
  inl.linear(100);
  inl.extra = [](node* n) { n->Children([&] { n->c->newElement(kindText)->text = " now"; }); };
  inl.frameAt(0);
  inl.text = "Printing";
  inl.frameAt(16);
  EXPECT_FALSE(inl.rec()) << "an element with children never steps a content transition";
}

TEST(ContentTransition, AChangeMidwayStartsFromTheTextPaintedLast) {
  Shown s;
  s.linear(100);
  s.text = "A";
  s.frameAt(0);
  s.text = "B";
  s.frameAt(16);
  s.text = "A";
  s.frameAt(66);
  ASSERT_TRUE(s.rec());
  EXPECT_EQ(s.rec()->oldText, "B");
  EXPECT_EQ(s.rec()->text, "A");
  EXPECT_EQ(glyphLayers(s.scene()), std::vector<float>{1}) << "t is 0 again: only the outgoing B shows";
}

TEST(ContentTransition, IconsShrinkAndGrowUnlessMotionIsReduced) {
  const std::string_view arrow =
      R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16"><path d="M2 7h8V3l5 5-5 5V9H2z"/></svg>)";
  for (bool reduce : {false, true}) {
    Shown s;
    s.linear(100);
    s.icon = MustParseSVG(arrow);
    s.win.host->prefs.ReduceMotion = reduce;
    s.frameAt(0);
    s.icon = MustParseSVG(arrow);  // the same drawing in a new object is a change
    s.frameAt(16);
    s.tickAt(66);
    std::vector<const scene::Op*> icons;
    for (const scene::Op& op : s.scene().Ops) {
      if (op.Kind == scene::KindGlyphs) icons.push_back(&op);
    }
    ASSERT_EQ(icons.size(), 2u) << reduce;
    for (const scene::Op* op : icons) {
      EXPECT_FLOAT_EQ(glyphOpacity(s.scene(), *op), 0.5f);
      // Half-way both are at three quarters of their size: the old one
      // shrinking towards half, the new one growing from half.
      EXPECT_FLOAT_EQ(op->Transform.Set ? op->Transform.A : 1, reduce ? 1 : 0.75f) << reduce;
    }
  }
}

TEST(ContentTransition, ImagesCrossFadeFromTheOldBitmap) {
  // The scene images drawn, with their opacities.
  auto images = [](const scene::Scene& sc) {
    std::vector<std::pair<const scene::Image*, float>> out;
    for (const scene::Op& op : sc.Ops) {
      if (op.Kind == scene::KindImage) out.emplace_back(op.Image.get(), op.Opacity);
    }
    return out;
  };
  Shown s;
  s.linear(100);
  std::shared_ptr<Bitmap> before = solid({255, 0, 0, 255}), after = solid({0, 0, 255, 255});
  s.bitmap = before;
  s.frameAt(0);
  s.bitmap = after;
  s.frameAt(16);
  using drawn = std::vector<std::pair<const scene::Image*, float>>;
  EXPECT_EQ(images(s.scene()), (drawn{{before->img.get(), 1.0f}})) << "the first frame shows only the old bitmap";
  s.tickAt(66);
  EXPECT_EQ(images(s.scene()), (drawn{{before->img.get(), 0.5f}, {after->img.get(), 0.5f}}));
  s.tickAt(120);
  EXPECT_EQ(images(s.scene()), (drawn{{after->img.get(), 1.0f}}));
  ASSERT_TRUE(s.rec());
  EXPECT_FALSE(s.rec()->oldImg) << "the old bitmap is let go";
}

TEST(ContentTransition, DefaultsToA350msSpring) {
  Shown s;
  s.frameAt(0);
  s.text = "Printing";
  s.frameAt(16);
  ASSERT_TRUE(s.rec());
  const channel& k = s.rec()->k;
  double w = 2 * std::numbers::pi / 0.35;
  EXPECT_FALSE(k.curve);
  EXPECT_NEAR(k.k, w * w, 1e-9);
  EXPECT_NEAR(k.c, 2 * w, 1e-9) << "critically damped";
}

}  // namespace
}  // namespace ui

/*
 * Checks what a renderer reports as changed between frames and whether its kept image stays right.
 * Most tests render a scene once to set the remembered state, edit the scene, render again with
 * the same Renderer, and compare the returned rectangles with worked-out bounds. The random test
 * instead compares the kept image with a fresh render of the same scene. The last two tests use
 * the replaced global operator new: they warm the renderer up, set the counting flag around the
 * measured calls, and clear it before asserting.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>

#include "qelo/internal/raster/testing_test.h"

// Counts allocations while a check asks for it; everything else passes through.
namespace {
// Both are atomic because the renderer's team allocates on its own threads while the test thread
// sets the flag and reads the total.
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
}  // namespace

// Replaces the global operator for the whole test binary. The default array and nothrow forms end
// up here too, so they are counted; the forms taking an alignment do not.
void* operator new(size_t n) {
  if (counting.load(std::memory_order_relaxed)) allocations++;
  // malloc(0) may return null, which would look like a failed allocation, so a request for zero
  // bytes becomes one byte.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// Memory from the operator above comes from malloc, so both delete forms must give it back through
// free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace raster {
namespace {

using namespace raster::testing;
using Rects = std::vector<scene::PixelRect>;

// A renderer with nothing remembered reports the whole frame: on first use, after Invalidate and
// after Release. The same scene again reports nothing. A frame of zero width still reports its own
// rectangle, because its size differs from the last one.
TEST(Damage, FirstFramesAndUnchangedFrames) {
  scene::Scene s = sceneOf(50, 40, {fillOp({5, 5, 10, 10}, {0, 0, 0, 255})});
  Renderer r;
  EXPECT_EQ(r.Render(s), (Rects{scene::Pixels(0, 0, 50, 40)}));
  EXPECT_TRUE(r.Render(s).empty());
  r.Invalidate();
  EXPECT_EQ(r.Render(s), (Rects{scene::Pixels(0, 0, 50, 40)}));
  r.Release();
  EXPECT_EQ(r.Image.W, 0);
  EXPECT_EQ(r.Render(s), (Rects{scene::Pixels(0, 0, 50, 40)}));
  scene::Scene empty = sceneOf(0, 40, {});
  EXPECT_EQ(r.Render(empty), (Rects{scene::Pixels(0, 0, 0, 40)}));
}

TEST(Damage, WhatCountsAsAChange) {
  scene::Scene base = sceneOf(200, 100, {fillOp({10, 10, 10, 10}, {0, 0, 0, 255}), fillOp({150, 50, 10, 10}, {0, 0, 0, 255})});
  base.Glyphs.resize(2);
  // Gives the edit below a Wide[0] to write to.
  base.Wide.resize(1);
  struct Case {
    const char* name;
    std::function<void(scene::Scene&)> edit;
    Rects want;
  } cases[] = {
      {"clear colour: whole", [](scene::Scene& s) { s.Clear.R = 1; }, {scene::Pixels(0, 0, 200, 100)}},
      {"scale and wide colours: nothing",
       [](scene::Scene& s) {
         s.Scale = 3;
         s.Wide[0].Set = 1;
         s.Ops[0].Wide = 1;
       },
       {}},
      {"text parameters: whole, since glyph coverage depends on them",
       [](scene::Scene& s) { s.Text.Contrast = 0.5f; }, {scene::Pixels(0, 0, 200, 100)}},
      {"a small move: old and new bounds merge",
       [](scene::Scene& s) { s.Ops[0].Rect.X = 13; }, {scene::Pixels(9, 9, 24, 21)}},
      {"two changes far apart: two rectangles",
       [](scene::Scene& s) {
         s.Ops[0].Color.R = 9;
         s.Ops[1].Color.R = 9;
       },
       {scene::Pixels(9, 9, 21, 21), scene::Pixels(149, 49, 161, 61)}},
      {"an inserted op: only its bounds",
       [](scene::Scene& s) { s.Ops.insert(s.Ops.begin() + 1, fillOp({50, 50, 5, 5}, {1, 1, 1, 255})); },
       {scene::Pixels(49, 49, 56, 56)}},
  };
  // A new renderer for each case keeps the remembered state down to the base scene, so the edits
  // do not add up.
  for (const Case& c : cases) {
    Renderer r;
    r.Render(base);
    scene::Scene next = base;
    c.edit(next);
    EXPECT_EQ(r.Render(next), c.want) << c.name;
  }
}

// Nine changed ops, 40 pixels apart, come back as one rectangle, although two distant ones stay
// apart in the test above. The last op spans 320..324, so the union ends at 325 after widening,
// and the left and top edges are cut off at 0. That is 1,625 of 160,000 pixels, far from the half
// at which the whole frame is reported.
TEST(Damage, NineChangesBecomeOneAndHalfTheFrameIsWhole) {
  std::vector<scene::Op> ops;
  for (int i = 0; i < 9; i++) ops.push_back(fillOp({float(i * 40), 0, 4, 4}, {0, 0, 0, 255}));
  scene::Scene s = sceneOf(400, 400, ops);
  Renderer r;
  r.Render(s);
  for (scene::Op& op : s.Ops) op.Color.G = 7;
  EXPECT_EQ(r.Render(s), (Rects{scene::Pixels(0, 0, 325, 5)}));

  // One op whose bounds are exactly half of a 100 x 20 frame, or just under.
  for (auto [width, whole] : {std::pair{48.0f, true}, std::pair{47.0f, false}}) {
    // With width 48 the op spans 1..49 and widens to 0..50, so 50 x 20 = 1,000 of 2,000 pixels:
    // exactly half already counts as whole. Width 47 gives 980 and stays a rectangle.
    scene::Scene h = sceneOf(100, 20, {fillOp({1, 1, width, 18}, {0, 0, 0, 255})});
    Renderer hr;
    hr.Render(h);
    h.Ops[0].Color.B = 1;  // old and new bounds, 50 x 20 (or 49 x 20), merge into one
    Rects got = hr.Render(h);
    EXPECT_EQ(got.size() == 1 && got[0] == scene::Pixels(0, 0, 100, 20), whole) << width;
  }
}

TEST(Damage, ImagesAtlasesAndEffects) {
  auto img = std::make_shared<scene::Image>(2, 2);
  scene::Op image;
  image.Kind = scene::KindImage;
  image.Image = img;
  image.Rect = {10, 10, 10, 10};
  image.Src = {0, 0, 2, 2};
  scene::Scene s = sceneOf(200, 100, {image});
  s.MaskAtlas = scene::NewAtlas(1, 16, 16);
  Renderer r;
  r.Render(s);
  // No pixel is altered here: calling Changed is enough to have the ops that use the image
  // redrawn.
  img->Changed();
  EXPECT_EQ(r.Render(s), (Rects{scene::Pixels(9, 9, 21, 21)}));

  scene::Op glyphs;
  glyphs.Kind = scene::KindGlyphs;
  glyphs.End = 1;
  s.Ops.push_back(glyphs);
  s.Glyphs.push_back({.X = 100, .Y = 50, .W = 4, .H = 4, .UW = 4, .VH = 4, .Color = {0, 0, 0, 255}});
  // Takes the new op and glyph into the remembered state, so the next result shows the atlas write
  // alone.
  r.Render(s);
  const uint8_t px[4] = {255, 255, 255, 255};
  s.MaskAtlas->Put(2, 2, 2, 2, px, 2);  // under the glyph's texels
  EXPECT_EQ(r.Render(s), (Rects{scene::Pixels(99, 49, 105, 55)}));
  // The glyph reads texels 0..4 in both directions, so a write at 10..12 touches nothing that is
  // drawn.
  s.MaskAtlas->Put(10, 10, 2, 2, px, 2);  // elsewhere
  EXPECT_TRUE(r.Render(s).empty());
  // Subpixel glyphs sample the colour atlas, so its changes damage them.
  s.ColorAtlas = scene::NewAtlas(4, 8, 8);
  s.Glyphs[0].Subpixel = true;
  // Switching the atlas and the glyph's mode is itself a change; this frame absorbs it before the
  // write is measured.
  r.Render(s);
  const uint8_t rgba[4] = {255, 0, 0, 255};
  s.ColorAtlas->Put(1, 1, 1, 1, rgba, 4);
  EXPECT_EQ(r.Render(s), (Rects{scene::Pixels(99, 49, 105, 55)}));
  s.Glyphs[0].Subpixel = false;
  r.Render(s);
  // Growing an atlas, like putting another in its place, is answered with the whole frame and not
  // with the bounds of the glyphs that use it.
  s.MaskAtlas->Grow();
  EXPECT_EQ(r.Render(s), (Rects{scene::Pixels(0, 0, 200, 100)}));
  s.MaskAtlas = scene::NewAtlas(1, 16, 16);
  EXPECT_EQ(r.Render(s), (Rects{scene::Pixels(0, 0, 200, 100)}));
}

// A single slot of storage that hands itself out whenever it is free, so an
// object made after another one died takes its address.
struct slotArena {
  // Static, so allocators for different types share the one slot. allocate_shared rebinds the
  // allocator to its own internal type, which would otherwise get separate storage.
  alignas(64) static inline unsigned char slot[4096];
  static inline bool taken = false;
};
template <class T>
struct slotAllocator {
  using value_type = T;
  slotAllocator() = default;
  template <class U>
  slotAllocator(const slotAllocator<U>&) {}
  T* allocate(size_t n) {
    // While the slot is in use, or for a request too large for it, the heap serves instead. An
    // object still held elsewhere therefore forces its successor to a different address.
    if (!slotArena::taken && n * sizeof(T) <= sizeof(slotArena::slot)) {
      slotArena::taken = true;
      return reinterpret_cast<T*>(slotArena::slot);
    }
    return static_cast<T*>(::operator new(n * sizeof(T)));
  }
  void deallocate(T* p, size_t) {
    // The address tells where the memory came from; only the slot's own address marks it free
    // again.
    if (reinterpret_cast<unsigned char*>(p) == slotArena::slot) {
      slotArena::taken = false;
    } else {
      ::operator delete(p);
    }
  }
  template <class U>
  bool operator==(const slotAllocator<U>&) const { return true; }
};

// Gives the same colour at every point and ignores the backdrop, so a pixel of the frame tells
// which instance drew it.
class solidPixels : public scene::EffectPixels {
 public:
  explicit solidPixels(std::array<float, 4> c) : c_(c) {}
  void Begin(const scene::EffectOp&, const scene::Rect&, const scene::Radii&) override {}
  std::array<float, 4> Color(float, float, const scene::BackdropImage*) override { return c_; }

 private:
  std::array<float, 4> c_;
};

// Two objects built in turn in one storage: the second is never taken for the
// first, because the renderer keeps what it remembers alive and compares
// images by id.
TEST(Damage, ObjectsMadeAtAFreedAddressAreNew) {
  auto effectOf = [](std::array<float, 4> c) {
    auto e = std::allocate_shared<scene::Effect>(slotAllocator<scene::Effect>());
    // The drawer keeps the made pixels in a map keyed by the effect. If that key did not hold the
    // effect alive, a second effect at the same address would find the first one's red.
    e->Pixels = [c] { return std::make_shared<solidPixels>(c); };
    return e;
  };
  scene::Op op;
  op.Kind = scene::KindEffect;
  op.Rect = {0, 0, 4, 4};
  scene::Scene s = sceneOf(4, 4, {op});
  s.Effects.push_back({effectOf({1, 0, 0, 1}), 0, {}});
  Renderer r;
  r.Render(s);
  // The old reference goes first, so the slot is free for the next effect unless the renderer
  // still holds the old one. Assigning directly would build the new effect while the old one still
  // occupied the slot.
  s.Effects[0].Effect.reset();
  s.Effects[0].Effect = effectOf({0, 0, 1, 1});
  r.Render(s);
  // Frame bytes run blue, green, red, alpha, so the second effect's blue reads 255, 0, 0, 255. A
  // stale red would read 0, 0, 255, 255.
  EXPECT_EQ(at(r.Image, 1, 1), (Bytes{255, 0, 0, 255}));

  auto imageOf = [](uint8_t red) {
    auto img = std::allocate_shared<scene::Image>(slotAllocator<scene::Image>(), 1, 1);
    img->Pix = {red, 0, 0, 255};
    return img;
  };
  scene::Op image;
  image.Kind = scene::KindImage;
  image.Rect = {0, 0, 4, 4};
  image.Src = {0, 0, 1, 1};
  image.Image = imageOf(255);
  scene::Scene t = sceneOf(4, 4, {image});
  Renderer ri;
  ri.Render(t);
  // Same order as for the effect: release, then build, so that the address can be reused.
  t.Ops[0].Image.reset();
  t.Ops[0].Image = imageOf(0);
  ri.Render(t);
  EXPECT_EQ(at(ri.Image, 1, 1), (Bytes{0, 0, 0, 255}));
}

// The run 2..9 first reaches past a list of three, where index 2 alone exists; after the shrink
// even its start lies beyond the single glyph left. Both frames must render, and the second must
// report no damage.
TEST(Damage, GlyphRunsOutsideTheListAreSafe) {
  scene::Op glyphs;
  glyphs.Kind = scene::KindGlyphs;
  glyphs.Start = 2;
  glyphs.End = 9;
  scene::Scene s = sceneOf(10, 10, {glyphs});
  s.Glyphs.resize(3);
  Renderer r;
  r.Render(s);
  s.Glyphs.resize(1);
  EXPECT_TRUE(r.Render(s).empty());
}

scene::Scene oracleScene(std::mt19937& rng, int w, int h, const std::shared_ptr<scene::Image>& img,
                         const std::shared_ptr<scene::Effect>& effect) {
  scene::Scene s = sceneOf(w, h, {}, {250, 250, 250, 255});
  s.MaskAtlas = scene::NewAtlas(1, 32, 32);
  s.Effects.push_back({effect, 3, {}});
  for (int g = 0; g < 12; g++) {
    // Offsets go up to 25, so a glyph of 6 texels ends at 31 at most, inside the 32 x 32 atlas.
    s.Glyphs.push_back({.X = float(rng() % w), .Y = float(rng() % h), .W = 6, .H = 6, .U = uint16_t(rng() % 26),
                        .V = uint16_t(rng() % 26), .UW = 6, .VH = 6, .Color = {20, 20, 20, 255}});
  }
  return s;
}

// Makes an op that may hang over any edge of the frame: positions start at -10 and sizes reach 60.
// Three of the nine draws fall to the default, a plain fill.
scene::Op randomOp(std::mt19937& rng, int w, int h, const std::shared_ptr<scene::Image>& img) {
  std::uniform_real_distribution<float> x(-10, float(w)), y(-10, float(h)), size(2, 60), unit(0, 1);
  scene::Op op;
  op.Rect = {x(rng), y(rng), size(rng), size(rng)};
  op.Radii = {8 * unit(rng), 0, 8 * unit(rng), 0};
  // The high bit keeps alpha at 128 or more, so an op is not lost by being nearly transparent; 5
  // becomes 133. Values in braces are evaluated left to right, which keeps the sequence of draws
  // fixed.
  op.Color = {uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), uint8_t(rng() | 0x80)};
  switch (rng() % 9) {
    case 0:
      op.Kind = scene::KindShadow;
      op.Blur = 10 * unit(rng);
      break;
    case 1:
      op.Kind = scene::KindGlyphs;
      op.Start = int32_t(rng() % 10);
      // The start is at most 9, so the run ends at 11 or before, within the twelve glyphs of the
      // scene.
      op.End = op.Start + 2;
      break;
    case 2:
      op.Kind = scene::KindImage;
      op.Image = img;
      op.Src = {0, 0, 4, 4};
      break;
    case 3:
      op.Kind = scene::KindEffect;
      op.Start = 0;
      break;
    case 4:
      op.Kind = scene::KindHole;
      break;
    case 5:
      op.Transform = scene::Rotation(30 * unit(rng));
      break;
    default:
      op.Kind = scene::KindFill;
      break;
  }
  return op;
}

// 1,000 random edits: every frame equals a fresh whole render, and every
// pixel that changed lies in the rectangles the renderer returned.
TEST(Damage, RandomEditsMatchAFreshRender) {
  std::mt19937 rng(2024);
  int w = 160, h = 120;
  auto img = std::make_shared<scene::Image>(4, 4);
  for (uint8_t& b : img->Pix) b = uint8_t(rng() | 0x80);
  auto effect = std::make_shared<scene::Effect>();
  effect->Backdrop = true;
  effect->Pixels = [] { return std::make_shared<solidPixels>(std::array<float, 4>{0.1f, 0.2f, 0.3f, 0.5f}); };
  // Returns the sampled backdrop with its channels rotated and opaque, so a change beneath the
  // effect shows in its own pixels, and a stale backdrop fails the comparison.
  struct sampling : scene::EffectPixels {
    void Begin(const scene::EffectOp&, const scene::Rect&, const scene::Radii&) override {}
    std::array<float, 4> Color(float x, float y, const scene::BackdropImage* b) override {
      auto c = b ? b->Sample(x, y) : std::array<float, 3>{};
      return {c[2], c[0], c[1], 1};
    }
  };
  effect->Pixels = [] { return std::make_shared<sampling>(); };
  scene::Scene s = oracleScene(rng, w, h, img, effect);
  for (int i = 0; i < 25; i++) s.Ops.push_back(randomOp(rng, w, h, img));
  // Starts with a balanced clip and pop, but later edits may erase either one or insert ops
  // between them, so unbalanced clip stacks are tried too.
  s.Ops.insert(s.Ops.begin() + 5, clipOp({20, 10, 100, 90}, {12, 12, 12, 12}));
  s.Ops.insert(s.Ops.begin() + 15, popOp());
  Renderer r;
  std::vector<uint8_t> before;
  for (int frame = 0; frame < 1000; frame++) {
    switch (rng() % 12) {
      case 0:
        // The cast to int comes before the subtraction, which would wrap in unsigned arithmetic;
        // the shift is -3 to 3.
        if (!s.Ops.empty()) s.Ops[rng() % s.Ops.size()].Rect.X += float(int(rng() % 7) - 3);
        break;
      case 1:
        // The extra 1 allows a position at the end, which appends.
        s.Ops.insert(s.Ops.begin() + std::ptrdiff_t(rng() % (s.Ops.size() + 1)), randomOp(rng, s.Width, s.Height, img));
        break;
      case 2:
        if (s.Ops.size() > 3) s.Ops.erase(s.Ops.begin() + std::ptrdiff_t(rng() % s.Ops.size()));
        break;
      case 3:
        if (!s.Ops.empty()) s.Ops[rng() % s.Ops.size()].Color.G = uint8_t(rng());
        break;
      case 4: {
        uint8_t px[9];
        for (uint8_t& b : px) b = uint8_t(rng());
        s.MaskAtlas->Put(int(rng() % 29), int(rng() % 29), 3, 3, px, 3);
        break;
      }
      case 5:
        img->Pix[rng() % img->Pix.size()] |= uint8_t(rng());
        // Bytes written straight into Pix must be followed by Changed, since images are compared
        // by id and not by content.
        img->Changed();
        break;
      case 6:
        img->Resize(2 + int(rng() % 4), 2 + int(rng() % 4));
        for (uint8_t& b : img->Pix) b = uint8_t(rng() | 0x80);
        break;
      case 7:
        s.Effects[0].Blur = float(rng() % 12);
        s.Effects[0].Params[0][0] = float(rng() % 3);
        break;
      case 8:
        s.Text.Contrast = rng() % 2 ? 0 : 0.5f;
        break;
      case 9:
        s.Clear.B = uint8_t(rng() % 2 ? 250 : 200);
        break;
      case 10:
        if (rng() % 4 == 0) {
          s.Width = 120 + int(rng() % 80);
          s.Height = 100 + int(rng() % 40);
        }
        break;
      default:
        break;
    }
    // Copied before Render, which updates the image in place.
    Image prev = makeImage(r.Image.W, r.Image.H);
    std::copy(r.Image.Pix.begin(), r.Image.Pix.end(), prev.Pix.begin());
    Rects damage = r.Render(s);
    Image fresh = draw(s);
    ASSERT_TRUE(std::equal(fresh.Pix.begin(), fresh.Pix.end(), r.Image.Pix.begin(), r.Image.Pix.end())) << "frame " << frame;
    // Across a change of size there is no pixel to pair with, so only the comparison with the
    // fresh render applies.
    if (prev.W != s.Width || prev.H != s.Height) continue;
    for (int y = 0; y < s.Height; y++) {
      for (int x = 0; x < s.Width; x++) {
        // The check runs one way: a changed pixel must be covered, while damage over unchanged
        // pixels is allowed.
        if (at(prev, x, y) == at(r.Image, x, y)) continue;
        bool covered = false;
        for (const scene::PixelRect& d : damage) covered = covered || d.Overlaps(scene::Pixels(x, y, x + 1, y + 1));
        ASSERT_TRUE(covered) << "frame " << frame << " pixel " << x << "," << y;
      }
    }
  }
}

// Frames after the first few allocate nothing: neither a redrawn widget nor
// a whole frame drawn by a team of workers.
TEST(Damage, SteadyFramesAllocateNothing) {
  std::mt19937 rng(8);
  auto img = std::make_shared<scene::Image>(4, 4);
  auto effect = std::make_shared<scene::Effect>();
  effect->Backdrop = true;
  effect->Pixels = [] { return std::make_shared<solidPixels>(std::array<float, 4>{0.1f, 0.2f, 0.3f, 0.5f}); };
  scene::Scene a = oracleScene(rng, 1024, 600, img, effect);
  for (int i = 0; i < 60; i++) a.Ops.push_back(randomOp(rng, 1024, 600, img));
  scene::Scene b = a;
  b.Ops[30].Color.R ^= 0x55;
  SetProcessors(4);
  Renderer r;
  // Warm-up draws both scenes whole several times, so buffers reach the size either needs before
  // counting starts.
  for (int i = 0; i < 6; i++) {
    r.Render(i % 2 ? b : a);
    r.Invalidate();
    r.Render(i % 2 ? a : b);
  }
  allocations = 0;
  counting = true;
  for (int i = 0; i < 10; i++) {
    // Frame 0 repeats the last warm-up scene. Frames 1, 4 and 7 follow an Invalidate and draw
    // whole; the others see just the difference between a and b, which is one op's colour.
    r.Render(i % 2 ? b : a);
    if (i % 3 == 0) r.Invalidate();
  }
  // Cleared before the assertion, which may allocate for its own messages.
  counting = false;
  SetProcessors(0);
  EXPECT_EQ(allocations.load(), 0);
}

// Which member of a team draws which band changes from frame to frame, and a
// busy machine may leave a member without a band for many frames: whatever
// a frame's scene asks of any member is made before the team starts. Here a
// small image lies in the top band alone, so one member drew it; every
// member must be able to draw that band without allocating.
TEST(Damage, EveryMemberCanDrawAnyBandWithoutAllocating) {
  auto img = std::make_shared<scene::Image>(4, 4);
  std::fill(img->Pix.begin(), img->Pix.end(), 200);
  scene::Op icon;
  icon.Kind = scene::KindImage;
  icon.Rect = {3, 3, 9, 9};
  icon.Image = img;
  icon.Src = {0, 0, 4, 4};
  scene::Scene s = sceneOf(1024, 600, {fillOp({0, 0, 1024, 600}, {240, 240, 240, 255}), icon});
  SetProcessors(4);
  Renderer r;
  r.Render(s);
  SetProcessors(0);
  std::vector<renderer>& members = rendererPeer::members(r);
  ASSERT_EQ(members.size(), 4u) << "the frame was drawn by a team of four";
  // Built before counting starts, because the vector allocates.
  std::vector<scene::PixelRect> bounds = rendererPeer::opBounds(s);
  for (size_t i = 0; i < members.size(); i++) {
    allocations = 0;
    counting = true;
    // Calls each member directly on this thread for rows 0..64, where the icon at 3..12 lies, so
    // the result does not depend on how the team shares out bands.
    members[i].render(&r.Image, &s, scene::Pixels(0, 0, 1024, 64), 0, int(s.Ops.size()), bounds, nullptr, nullptr);
    counting = false;
    EXPECT_EQ(allocations.load(), 0) << "member " << i;
  }
}

}  // namespace
}  // namespace raster

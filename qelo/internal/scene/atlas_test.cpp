/*
 * Pins down the atlas from single rules to random use. A table of allocations fixes exact shelf
 * positions; after it come the bytes Put writes, the rectangles Changes reports, and what Grow,
 * Repack and Reset keep or drop. Some tests write into Pix directly to plant a byte they can
 * follow. The last test ties the calls together: it drives an atlas at random while a copy is fed
 * only through Changes, and the two must stay equal whenever the copy is refreshed.
 */
#include "qelo/internal/scene/atlas.h"

#include <gtest/gtest.h>

#include <random>

#include "base/errors.h"

namespace scene {
namespace {

// One request of a table and the corner it must get, nullopt when it must fail. Steps of a case
// share an atlas, so each result depends on the shelves opened before it.
struct Step {
  bool transient;
  int w, h;
  std::optional<Point> want;
};

// Each table runs its allocations in order in a fresh 256 x 256 atlas.
TEST(Atlas, ShelfAllocation) {
  // Columns advance by w + 1, so images 10 wide land at 0, 11 and 22. A transient image 12 high
  // takes a shelf of 16 rows, and 256 - 16 gives row 240. The one 250 high gets a shelf cut to 256
  // rows, which starts at row 0 and leaves the lasting request nothing.
  struct Case {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"a shelf fits heights from h + 1 to h + (h + 1) / 4 + 3",
       {{false, 10, 12, Point{0, 0}},     // opens a shelf of 16 (step 4)
        {false, 10, 12, Point{11, 0}},
        {false, 10, 15, Point{22, 0}},    // 16 <= 15 + 4 + 3
        {false, 10, 16, Point{0, 16}}}},  // needs 17 rows: a new shelf
      {"a shelf too high for the image is not taken",
       {{false, 10, 19, Point{0, 0}},     // shelf of 20
        {false, 10, 12, Point{0, 20}}}},  // 20 > 12 + 3 + 3
      {"transient shelves start from the last row",
       {{true, 10, 12, Point{0, 240}}}},
      {"the margin column must fit too", {{false, 256, 1, std::nullopt}, {false, 255, 1, Point{0, 0}}}},
      {"the margin row must fit too", {{false, 1, 256, std::nullopt}}},
      {"a shelf is cut to the rows left", {{true, 10, 250, Point{0, 0}}, {false, 10, 4, std::nullopt}}},
  };
  for (const Case& c : cases) {
    Atlas a(1, 256, 256);
    for (const Step& s : c.steps) {
      std::optional<Point> got = s.transient ? a.AllocTransient(s.w, s.h) : a.Alloc(s.w, s.h);
      EXPECT_EQ(got.has_value(), s.want.has_value()) << c.name << " " << s.w << "x" << s.h;
      // Both must hold a value before they are dereferenced; a mismatch was already recorded by
      // the check above.
      if (got && s.want) {
        EXPECT_EQ(*got, *s.want) << c.name << " " << s.w << "x" << s.h;
      }
    }
  }
}

TEST(Atlas, NewAtlasIsEmptyAndUnseen) {
  std::shared_ptr<Atlas> a = NewAtlas(4, 3, 2);
  EXPECT_EQ(a->BPP, 4);
  EXPECT_EQ(a->W, 3);
  EXPECT_EQ(a->H, 2);
  EXPECT_EQ(a->Pix, std::vector<uint8_t>(24));
  // Generations start at 1, so a reader that holds 0 matches no state of the atlas.
  EXPECT_EQ(a->Generation(), 1u);
  EXPECT_EQ(a->Version(), 0u);
  std::vector<PixelRect> rects;
  EXPECT_TRUE(a->Changes(0, 0, &rects));  // a reader starts at generation 0
}

TEST(Atlas, PutCopiesAndClearsItsMargin) {
  Atlas a(1, 4, 4);
  // Filling with 9 keeps three outcomes apart: untouched bytes stay 9, copied ones are 1 to 4, and
  // margin bytes become 0.
  std::fill(a.Pix.begin(), a.Pix.end(), 9);
  // The 0xAA bytes are row padding; one of them in the result would mean the stride was ignored.
  const uint8_t src[] = {1, 2, 0xAA, 3, 4, 0xAA};  // two rows of 2, stride 3
  a.Put(1, 1, 2, 2, src, 3);
  const std::vector<uint8_t> want = {9, 9, 9, 9,  //
                                     9, 1, 2, 0,  //
                                     9, 3, 4, 0,  //
                                     9, 0, 0, 0};
  EXPECT_EQ(a.Pix, want);
  std::vector<PixelRect> rects;
  EXPECT_FALSE(a.Changes(1, 0, &rects));
  // The logged rectangle ends at 1 + 2 + 1 = 4 on both axes, because the cleared margin must be
  // uploaded as well.
  EXPECT_EQ(rects, std::vector<PixelRect>{Pixels(1, 1, 4, 4)});
}

TEST(Atlas, ChangesSinceAReaderLooked) {
  Atlas a(1, 256, 256);
  std::vector<uint8_t> img(120, 7);
  a.Put(0, 0, 10, 12, img, 10);
  std::vector<PixelRect> rects;
  EXPECT_FALSE(a.Changes(1, 0, &rects));
  EXPECT_EQ(rects, std::vector<PixelRect>{Pixels(0, 0, 11, 13)});
  // A reader already at the current version gets an empty list, so rects must lose what the
  // previous call left in it.
  EXPECT_FALSE(a.Changes(1, 1, &rects));
  EXPECT_TRUE(rects.empty());
  EXPECT_TRUE(a.Changes(0, 1, &rects));

  uint64_t seen = a.Version();
  // The last write lands at column 39 * 5 = 195 and is one pixel wide plus its margin, so the
  // union ends at 197; one row plus margin from row 20 ends at 22.
  for (int i = 0; i < 40; i++) a.Put(i * 5, 20, 1, 1, img, 1);
  EXPECT_FALSE(a.Changes(1, seen, &rects));
  EXPECT_EQ(rects, std::vector<PixelRect>{Pixels(0, 20, 197, 22)});  // more than 32: one union

  for (int i = 0; i < 600; i++) a.Put(0, 40, 1, 1, img, 1);
  EXPECT_TRUE(a.Changes(1, seen, &rects));  // the log was cut past the reader
  // Three writes behind is still within the log. The three rectangles are identical, yet they are
  // reported one by one.
  EXPECT_FALSE(a.Changes(1, a.Version() - 3, &rects));
  EXPECT_EQ(rects.size(), 3u);
}

TEST(Atlas, GrowKeepsLastingImages) {
  Atlas one(4, 1, 1);
  ASSERT_TRUE(one.Grow());
  EXPECT_EQ(one.W, 2);
  EXPECT_EQ(one.H, 2);
  EXPECT_EQ(one.Pix.size(), 16u);
  // Growing raises both counters, so a reader of the old size cannot mistake the new buffer for a
  // small change.
  EXPECT_EQ(one.Generation(), 2u);
  EXPECT_EQ(one.Version(), 1u);

  Atlas a(1, 8, 8);
  std::optional<Point> at = a.Alloc(2, 2);
  ASSERT_TRUE(at);
  const uint8_t px[] = {1, 2, 3, 4};
  a.Put(at->X, at->Y, 2, 2, px, 2);
  ASSERT_TRUE(a.AllocTransient(2, 2));
  ASSERT_TRUE(a.Grow());
  EXPECT_EQ(a.W, 16);
  EXPECT_EQ(a.Pix[0], 1);
  // Pixel (1, 1) sat at index 8 + 1 before and sits at 16 + 1 now: the rows have to be laid out
  // again for the doubled width.
  EXPECT_EQ(a.Pix[16 + 1], 4);
  // Three rows plus the margin need 4, so a fresh shelf starts at 16 - 4 = 12.
  EXPECT_EQ(a.AllocTransient(3, 3), (Point{0, 12}));  // transient shelves were dropped

  // A side already at the limit stays while the other doubles; Grow fails only when neither can.
  Atlas big(1, 4096, 1024);
  ASSERT_TRUE(big.Grow());
  EXPECT_EQ(big.W, 4096);
  EXPECT_EQ(big.H, 2048);
  Atlas max(1, 4096, 4096);
  EXPECT_FALSE(max.Grow());
}

TEST(Atlas, RepackPlacesTallestFirstAndMovesPixels) {
  Atlas a(1, 64, 64);
  std::vector<PixelRect> rects = {Pixels(0, 0, 3, 5), Pixels(10, 0, 14, 20), Pixels(20, 0, 22, 12)};
  a.Pix[10] = 42;  // top-left pixel of the 20-high rectangle
  std::optional<std::vector<Point>> at = a.Repack(rects);
  ASSERT_TRUE(at);
  // Corners come back in input order although packing goes by height, so index 1, the tallest, is
  // the one at the origin.
  EXPECT_EQ((*at)[1], (Point{0, 0}));
  EXPECT_EQ(a.Pix[0], 42);
  EXPECT_EQ(a.Generation(), 2u);

  Atlas small(1, 8, 8);
  small.Pix[0] = 5;
  // With its margin a 7 x 7 image needs the full 8 x 8, so a second one cannot fit.
  std::vector<PixelRect> tooMany = {Pixels(0, 0, 7, 7), Pixels(0, 0, 7, 7)};
  EXPECT_FALSE(small.Repack(tooMany));
  EXPECT_EQ(small.Pix[0], 5);
  EXPECT_EQ(small.Generation(), 1u);
}

TEST(Atlas, ResetKeepsTheSize) {
  Atlas a(1, 16, 8);
  a.Alloc(4, 4);
  a.Pix[3] = 1;
  a.Reset();
  EXPECT_EQ(a.W, 16);
  EXPECT_EQ(a.H, 8);
  EXPECT_EQ(a.Pix, std::vector<uint8_t>(128));
  // Getting the origin again shows that the shelves were dropped along with the pixels.
  EXPECT_EQ(a.Alloc(4, 4), (Point{0, 0}));
}

TEST(Atlas, WritesOutsideTheAtlasPanic) {
  Atlas a(1, 8, 8);
  // 64 bytes are plenty for the small writes below, so those panics come from the rectangle or the
  // stride; only the 10-byte span is too short.
  std::vector<uint8_t> src(64);
  EXPECT_THROW(a.Put(6, 0, 4, 1, src, 4), base::PanicError);
  EXPECT_THROW(a.Put(-1, 0, 1, 1, src, 1), base::PanicError);
  EXPECT_THROW(a.Put(0, 0, 4, 4, std::span<const uint8_t>(src.data(), 10), 4), base::PanicError);
  EXPECT_THROW(a.Put(0, 0, 4, 2, src, 2), base::PanicError);  // stride shorter than a row
  std::vector<PixelRect> outside = {Pixels(4, 4, 9, 5)};
  EXPECT_THROW(a.Repack(outside), base::PanicError);
  // W is a public field, so it can drift from Pix: 9 * 8 asks for 72 bytes where 64 are held.
  a.W = 9;  // the pixels no longer match the size
  EXPECT_THROW(a.Put(0, 0, 1, 1, src, 1), base::PanicError);
}

// A renderer's copy of an atlas, fed only by Changes(), equals the atlas after
// any sequence of allocations, writes, growth, repacks and resets.
TEST(Atlas, MirrorFedByChangesFollowsThePixels) {
  // A fixed seed makes a failing step repeat on the next run.
  std::mt19937 rng(11);
  for (int bpp : {1, 4}) {
    Atlas a(bpp, 16, 16);
    std::vector<uint8_t> mirror;
    int mw = 0;
    uint64_t gen = 0, version = 0;
    // live holds the lasting rectangles without their margins, the form Repack takes.
    std::vector<PixelRect> live, rects;
    for (int step = 0; step < 3000; step++) {
      int w = 1 + int(rng() % 9), h = 1 + int(rng() % 9);
      switch (rng() % 12) {
        case 0:
          if (a.W < 128) a.Grow();
          break;
        case 1: {
          std::vector<PixelRect> keep;
          for (const PixelRect& r : live) {
            if (rng() % 2) keep.push_back(r);
          }
          // On failure the atlas is untouched, so the old places in live still hold and must not
          // be cleared.
          if (auto at = a.Repack(keep)) {
            live.clear();
            for (size_t i = 0; i < keep.size(); i++) {
              live.push_back(Pixels((*at)[i].X, (*at)[i].Y, (*at)[i].X + keep[i].Dx(), (*at)[i].Y + keep[i].Dy()));
            }
          }
          break;
        }
        case 2:
          if (rng() % 8 == 0) {
            a.Reset();
            live.clear();
          }
          break;
        case 3:
          a.ResetTransient();
          break;
        default: {
          bool transient = rng() % 3 == 0;
          std::optional<Point> at = transient ? a.AllocTransient(w, h) : a.Alloc(w, h);
          // This leaves only the switch; the reader may still look in this step.
          if (!at) break;
          // Transient places end with the next repack or reset, so they must never be handed to
          // Repack.
          if (!transient) live.push_back(Pixels(at->X, at->Y, at->X + w, at->Y + h));
          std::vector<uint8_t> src(size_t(w * h * bpp));
          for (uint8_t& b : src) b = uint8_t(rng());
          a.Put(at->X, at->Y, w, h, src, w * bpp);
        }
      }
      if (rng() % 3 != 0) continue;  // the reader looks only now and then
      // Growth changes the generation and so arrives here, which is why mw equals a.W whenever
      // single rectangles are copied below.
      if (a.Changes(gen, version, &rects)) {
        mirror = a.Pix;
        mw = a.W;
      } else {
        for (const PixelRect& r : rects) {
          for (int y = r.Min.Y; y < r.Max.Y; y++) {
            // x counts bytes, not pixels, hence the factor bpp on both ends.
            for (int x = r.Min.X * bpp; x < r.Max.X * bpp; x++) mirror[size_t(y) * mw * bpp + x] = a.Pix[size_t(y) * a.W * bpp + x];
          }
        }
      }
      gen = a.Generation();
      version = a.Version();
      ASSERT_EQ(mirror, a.Pix) << "bpp " << bpp << " step " << step;
    }
  }
}

}  // namespace
}  // namespace scene

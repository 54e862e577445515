/*
 * These tests encode small pictures in memory, decode them and compare single pixels, then check
 * what is built on a decoded bitmap: halving, turning by EXIF orientation, the cached smaller
 * levels, fitting into a box and the image ops a painted frame records. The helpers at the top
 * read and print pixels, and a decode that fails is reported through the running test. Expected
 * pixels are premultiplied RGBA, while the fixture's pictures hold straight alpha. The last test
 * draws a whole frame and compares it with a stored image and with the GPU's drawing.
 */
#include "qelo/ui/bitmap.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

#include "qelo/ui/bitmap_fixture_test.h"
#include "qelo/ui/engine.h"
#include "qelo/ui/gpu_parity_test.h"
#include "qelo/ui/layout_testing.h"
#include "qelo/ui/svg.h"
#include "testsupport/golden.h"
#include "testsupport/scene_file.h"

namespace ui {
namespace {

using namespace bitmaptest;
using px = std::array<uint8_t, 4>;

// Rows are taken as tightly packed, four bytes a pixel, and x and y are not checked against the
// picture's sides.
px pixelOf(const scene::Image& img, int x, int y) {
  const uint8_t* p = img.Pix.data() + (size_t(y) * size_t(img.W) + size_t(x)) * 4;
  return {p[0], p[1], p[2], p[3]};
}

// The tolerance holds for each channel by itself, alpha included; with tol 0 this is plain
// equality.
bool near(px a, px b, int tol) {
  for (int i = 0; i < 4; ++i) {
    if (std::abs(int(a[i]) - int(b[i])) > tol) return false;
  }
  return true;
}

std::string show(px p) {
  return "(" + std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]) + "," +
         std::to_string(p[3]) + ")";
}

// ADD_FAILURE records the error without ending the test, so a Bitmap must still be returned. The
// empty one has no img, which is where the callers' ASSERT_TRUE(b->img) stops.
std::shared_ptr<Bitmap> mustDecode(const bytes& b) {
  base::Result<std::shared_ptr<Bitmap>> r = DecodeBitmap(b);
  if (!r.ok()) {
    ADD_FAILURE() << r.error().Text();
    return std::make_shared<Bitmap>();
  }
  return *r;
}

// A 2 x 2 picture: opaque red, half-transparent green, clear, opaque blue.
rgba quad() {
  // Starting from clear pixels leaves (0, 1), which is not written below, as the transparent one.
  rgba p = filled(2, 2, {0, 0, 0, 0});
  std::memcpy(p.at(0, 0), px{255, 0, 0, 255}.data(), 4);
  std::memcpy(p.at(1, 0), px{0, 255, 0, 128}.data(), 4);
  std::memcpy(p.at(1, 1), px{0, 0, 255, 255}.data(), 4);
  return p;
}

TEST(DecodeBitmap, EachFormatGivesPremultipliedPixels) {
  // Straight green 255 at alpha 128 becomes 255 * 128 / 255 = 128 once premultiplied, so a decoder
  // that skipped that step would give 255 here.
  const px red{255, 0, 0, 255}, halfGreen{0, 128, 0, 128}, clear{0, 0, 0, 0}, blue{0, 0, 255, 255};
  struct row {
    const char* name;
    bytes data;
    std::array<px, 4> want;  // (0,0), (1,0), (0,1), (1,1)
    int tol;
  };
  // Index i is the pixel i in row order, so palette entry 2 lands at (0, 1): clear when it is
  // named transparent, and the opaque grey 9, 9, 9 when it is not.
  const bytes gifIdx{0, 1, 2, 3};
  const row rows[] = {
      {"png", encodePNG(quad()), {red, halfGreen, clear, blue}, 0},
      {"webp lossless", encodeWebP(quad()), {red, halfGreen, clear, blue}, 0},
      {"gif with a transparent index", encodeGIF(2, 2, {{255, 0, 0}, {0, 255, 0}, {9, 9, 9}, {0, 0, 255}}, gifIdx, 2),
       {red, px{0, 255, 0, 255}, clear, blue}, 0},
      {"interlaced gif", encodeGIF(2, 2, {{255, 0, 0}, {0, 255, 0}, {9, 9, 9}, {0, 0, 255}}, gifIdx, -1, true),
       {red, px{0, 255, 0, 255}, px{9, 9, 9, 255}, blue}, 0},
  };
  for (const row& r : rows) {
    std::shared_ptr<Bitmap> b = mustDecode(r.data);
    ASSERT_TRUE(b->img) << r.name;
    EXPECT_EQ(b->Size(), (std::pair<int, int>{2, 2})) << r.name;
    const px got[4] = {pixelOf(*b->img, 0, 0), pixelOf(*b->img, 1, 0), pixelOf(*b->img, 0, 1),
                       pixelOf(*b->img, 1, 1)};
    for (int i = 0; i < 4; ++i) {
      EXPECT_TRUE(near(got[i], r.want[size_t(i)], r.tol)) << r.name << " pixel " << i << " " << show(got[i]);
    }
    // Decoding leaves a first version and no halved levels, as those are made when a drawing asks
    // for them.
    EXPECT_EQ(b->img->Version(), 1u);
    EXPECT_TRUE(b->levels.empty());
  }
  // Lossy JPEG: blocks of one colour come back within a few levels, opaque.
  rgba j = filled(16, 8, {200, 40, 90, 255});
  std::shared_ptr<Bitmap> b = mustDecode(encodeJPEG(j));
  EXPECT_EQ(b->Size(), (std::pair<int, int>{16, 8}));
  EXPECT_TRUE(near(pixelOf(*b->img, 5, 5), px{200, 40, 90, 255}, 3)) << show(pixelOf(*b->img, 5, 5));
  // CMYK, which the library does not turn into RGB itself: no cyan and full
  // magenta and yellow is red; half black halves it.
  bytes inks;
  // The left eight columns have no black and the right eight have 128, which leaves 255 - 128 =
  // 127 of red at column 12. Each half is one block wide, so the two colours do not mix in the
  // compression.
  for (int i = 0; i < 64; ++i) inks.insert(inks.end(), {0, 255, 255, uint8_t(i % 16 < 8 ? 0 : 128)});
  std::shared_ptr<Bitmap> cmyk = mustDecode(encodeCMYKJPEG(16, 4, inks));
  EXPECT_TRUE(near(pixelOf(*cmyk->img, 3, 1), px{255, 0, 0, 255}, 3)) << show(pixelOf(*cmyk->img, 3, 1));
  EXPECT_TRUE(near(pixelOf(*cmyk->img, 12, 1), px{127, 0, 0, 255}, 3)) << show(pixelOf(*cmyk->img, 12, 1));
}

TEST(DecodeBitmap, BMPDepthsMasksAndRowOrders) {
  const px red{255, 0, 0, 255}, green{0, 255, 0, 255}, blue{0, 0, 255, 255}, white{255, 255, 255, 255};
  // The order matters: indices 0 to 3 are red, green, blue and white, so the packed rows below can
  // be read directly as colours.
  const std::vector<std::array<uint8_t, 3>> pal{{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
  // Every case is 2 x 2 with red, green on the top row and blue, white below.
  struct row {
    const char* name;
    bmpSpec spec;
    std::array<px, 4> want;
  };
  // Rows are stored bottom first unless the height is negative, and are padded to four bytes. With
  // 2 bits a pixel, 0xB0 is 10 11, blue and white for the bottom row, and 0x10 is 00 01, red and
  // green for the top one. The 1-bit case has two colours, so it expects blue, red over red, blue
  // instead. In the last case green with alpha 128 comes out premultiplied and blue with alpha 0
  // comes out clear.
  const row rows[] = {
      {"1 bit, bottom-up", {2, 2, 1, 0, 40, {}, {{255, 0, 0}, {0, 0, 255}}, {0x40, 0, 0, 0, 0x80, 0, 0, 0}},
       {blue, red, red, blue}},
      {"2 bits", {2, 2, 2, 0, 40, {}, pal, {0xB0, 0, 0, 0, 0x10, 0, 0, 0}}, {red, green, blue, white}},
      {"4 bits, top-down", {2, -2, 4, 0, 40, {}, pal, {0x01, 0, 0, 0, 0x23, 0, 0, 0}}, {red, green, blue, white}},
      {"8 bits", {2, 2, 8, 0, 40, {}, pal, {2, 3, 0, 0, 0, 1, 0, 0}}, {red, green, blue, white}},
      {"16 bits 5-5-5", {2, 2, 16, 0, 40, {}, {}, {0x1F, 0, 0xFF, 0x7F, 0x00, 0x7C, 0xE0, 0x03}},
       {red, green, blue, white}},
      {"16 bits 5-6-5 fields",
       {2, 2, 16, 3, 40, {0xF800, 0x07E0, 0x001F}, {}, {0x1F, 0, 0xFF, 0xFF, 0x00, 0xF8, 0xE0, 0x07}},
       {red, green, blue, white}},
      {"24 bits", {2, 2, 24, 0, 40, {}, {}, {255, 0, 0, 255, 255, 255, 0, 0, 0, 0, 255, 0, 255, 0, 0, 0}},
       {red, green, blue, white}},
      {"32 bits, alpha byte ignored",
       {2, -2, 32, 0, 40, {}, {}, {0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0}},
       {red, green, blue, white}},
      {"32 bits, alpha field in a version 4 header",
       {2, -2, 32, 3, 108, {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}, {},
        {0, 0, 255, 255, 0, 255, 0, 128, 255, 0, 0, 0, 255, 255, 255, 255}},
       {red, px{0, 128, 0, 128}, px{0, 0, 0, 0}, white}},
  };
  for (const row& r : rows) {
    std::shared_ptr<Bitmap> b = mustDecode(buildBMP(r.spec));
    ASSERT_TRUE(b->img) << r.name;
    ASSERT_EQ(b->Size(), (std::pair<int, int>{2, 2})) << r.name;
    const px got[4] = {pixelOf(*b->img, 0, 0), pixelOf(*b->img, 1, 0), pixelOf(*b->img, 0, 1),
                       pixelOf(*b->img, 1, 1)};
    for (int i = 0; i < 4; ++i) {
      // Nothing is lost in these files, so the match is exact; a full 5-bit or 6-bit field must
      // widen to 255, not to 248 or 252.
      EXPECT_TRUE(near(got[i], r.want[size_t(i)], 0)) << r.name << " pixel " << i << " " << show(got[i]);
    }
  }
}

TEST(DecodeBitmap, Failures) {
  bytes png = encodePNG(quad());
  // No rows are supplied, yet the expected error is about the size, so the dimensions have to be
  // checked before the pixel data. The product, 10,000,000,000 pixels, does not fit in 32 bits.
  bmpSpec tooBig{100000, 100000, 24, 0, 40, {}, {}, {}};
  // Eight bytes are enough for two padded rows of 8-bit pixels, which leaves the compression value
  // 1 as the reason to refuse.
  bmpSpec rle{2, 2, 8, 1, 40, {}, {{0, 0, 0}}, bytes(8)};
  // Two pixels of 24 bits take 6 bytes, padded to 8, so the two rows need 16 bytes and 10 are too
  // few.
  bmpSpec shortRows{2, 2, 24, 0, 40, {}, {}, bytes(10)};
  bmpSpec depth{2, 2, 7, 0, 40, {}, {}, bytes(8)};
  // A GIF whose screen and frame claim 65535 x 65535 pixels of one-byte data.
  bytes hugeGIF = encodeGIF(2, 2, {{0, 0, 0}, {1, 1, 1}}, {0, 1, 1, 0}, -1);
  // The logical screen's width and height are the two-byte fields at offsets 6 and 8, right after
  // the six-byte signature.
  for (size_t at : {size_t(6), size_t(8)}) hugeGIF[at] = hugeGIF[at + 1] = 0xFF;
  // The search starts after the 13 bytes of signature and screen descriptor and the 6 bytes of a
  // two-colour palette, so a palette byte cannot be taken for the descriptor's 0x2C.
  for (size_t i = 13 + 6; i + 9 < hugeGIF.size(); ++i) {
    if (hugeGIF[i] == 0x2C) {  // the image descriptor: its width and height follow left and top
      for (size_t k = 5; k < 9; ++k) hugeGIF[i + k] = 0xFF;
      break;
    }
  }
  struct row {
    const char* name;
    bytes data;
    std::string prefix;  // the error's leading text
  };
  // Leading bytes choose the decoder, and the prefix shows which one reported the failure. A PNG's
  // signature and IHDR chunk take 8 + 25 = 33 bytes, so the 40-byte case ends inside the next
  // chunk, while the 8-byte case is the signature alone.
  const row rows[] = {
      {"empty", {}, "image: unknown format"},
      {"text", {'h', 'e', 'l', 'l', 'o'}, "image: unknown format"},
      {"truncated png", bytes(png.begin(), png.begin() + 40), "png: "},
      {"png header only", bytes(png.begin(), png.begin() + 8), "png: "},
      {"jpeg start only", {0xFF, 0xD8, 0xFF}, "jpeg: "},
      {"gif signature only", {'G', 'I', 'F', '8', '9', 'a'}, "gif: "},
      {"gif too large", hugeGIF, "gif: image too large"},
      {"bmp too large", buildBMP(tooBig), "bmp: image too large: 100000x100000"},
      {"bmp run-length", buildBMP(rle), "bmp: unsupported compression"},
      {"bmp short rows", buildBMP(shortRows), "bmp: truncated pixel data"},
      {"bmp odd depth", buildBMP(depth), "bmp: unsupported bit depth"},
      {"bmp header cut", {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0}, "bmp: truncated header"},
      {"webp riff only", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', ' '}, "webp: "},
  };
  for (const row& r : rows) {
    base::Result<std::shared_ptr<Bitmap>> b = DecodeBitmap(r.data);
    ASSERT_FALSE(b.ok()) << r.name;
    // rfind with position 0 tests for a leading prefix without searching further; the text after
    // it may come from a library and is left open.
    EXPECT_EQ(b.error().Text().rfind(r.prefix, 0), 0u) << r.name << ": " << b.error().Text();
  }
}

// A 16 x 16 JPEG in four blocks of 8 x 8: red top left, green top right, blue
// bottom left, white bottom right, each block one colour so that it survives
// compression.
rgba quadrants() {
  rgba p = filled(16, 16, {0, 0, 0, 255});
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      px c = y < 8 ? (x < 8 ? px{255, 0, 0, 255} : px{0, 255, 0, 255}) : (x < 8 ? px{0, 0, 255, 255} : px{255, 255, 255, 255});
      std::memcpy(p.at(x, y), c.data(), 4);
    }
  }
  return p;
}

TEST(DecodeBitmap, JPEGOrientationTurnsThePictureUpright) {
  // The enumerators index colours, so their order has to match that array.
  enum { R, G, B, W };
  const px colours[] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}};
  // The stored quadrant at the result's top left, top right and bottom left.
  struct row {
    int o;
    int tl, tr, bl;
  };
  // Orientation 6 turns the stored picture a quarter clockwise: R G over B W becomes B R over W G,
  // hence B, R, W. Three corners are enough to tell the eight orientations apart.
  for (row r : {row{1, R, G, B}, row{2, G, R, W}, row{3, W, B, G}, row{4, B, W, R}, row{5, R, B, G},
                row{6, B, R, W}, row{7, W, G, B}, row{8, G, W, R}}) {
    // The same tag is written in both TIFF byte orders, II and MM.
    for (bool big : {false, true}) {
      std::shared_ptr<Bitmap> b = mustDecode(encodeJPEG(quadrants(), exifBlock(big, {{0x0112, 3, uint32_t(r.o)}})));
      ASSERT_TRUE(b->img);
      // The sample points lie inside the 8 x 8 blocks, away from the edges where colours meet.
      for (auto [x, y, want] : {std::tuple{3, 3, r.tl}, std::tuple{12, 3, r.tr}, std::tuple{3, 12, r.bl}}) {
        px got = pixelOf(*b->img, x, y);
        EXPECT_TRUE(near(got, colours[want], 4)) << "orientation " << r.o << (big ? " MM" : " II") << " at " << x
                                                 << "," << y << " " << show(got);
      }
    }
  }
  // Stored 16 x 8 with orientation 6: 8 x 16, its top left the stored bottom left.
  rgba wide = filled(16, 8, {0, 0, 255, 255});
  // The right half becomes yellow. Sides of different length are needed here because the 16 x 16
  // picture above cannot show whether width and height were swapped.
  for (int x = 0; x < 8; ++x) {
    for (int y = 0; y < 8; ++y) std::memcpy(wide.at(x + 8, y), px{255, 255, 0, 255}.data(), 4);
  }
  std::shared_ptr<Bitmap> b = mustDecode(encodeJPEG(wide, exifBlock(false, {{0x0112, 3, 6}})));
  EXPECT_EQ(b->Size(), (std::pair<int, int>{8, 16}));
  EXPECT_TRUE(near(pixelOf(*b->img, 0, 0), px{0, 0, 255, 255}, 4));
  // The clockwise turn brings the stored left edge to the top and the right edge to the bottom, so
  // blue is above yellow.
  EXPECT_TRUE(near(pixelOf(*b->img, 0, 15), px{255, 255, 0, 255}, 4));
}

TEST(ExifOrientation, SegmentWalkAndTIFFDirectory) {
  // Only the start marker and the segments are written: the orientation is looked up from the
  // headers, so no image data is needed.
  auto jpeg = [](std::vector<bytes> segments) {
    bytes out{0xFF, 0xD8};
    for (const bytes& s : segments) out.insert(out.end(), s.begin(), s.end());
    return out;
  };
  // A segment's length counts its own two bytes but not the marker, so a payload of 14 bytes is
  // written with length 16.
  auto segment = [](uint8_t marker, const bytes& payload) {
    bytes s{0xFF, marker, uint8_t((payload.size() + 2) >> 8), uint8_t(payload.size() + 2)};
    s.insert(s.end(), payload.begin(), payload.end());
    return s;
  };
  const bytes six = exifBlock(false, {{0x0112, 3, 6}});
  bytes cut = segment(0xE1, six);
  // The three bytes removed belong to the next-directory offset that ends the block, so the
  // orientation entry is still whole. The expected 0 shows that a segment running past the end of
  // the data is refused as a unit.
  cut.resize(cut.size() - 3);
  // The offset field starts 4 bytes into the TIFF structure, which itself follows the 6 bytes of
  // the Exif prefix. A value this close to 2^32 would wrap if a small amount were added to it in
  // 32 bits.
  bytes badDir = exifBlock(true, {{0x0112, 3, 6}});
  badDir[6 + 4] = badDir[6 + 5] = badDir[6 + 6] = 0xFF;  // the first directory at 0xFFFFFF08
  struct row {
    const char* name;
    bytes data;
    int want;
  };
  // A result of 0 stands for no usable orientation. An entry of the wrong type is passed over and
  // the search goes on, so a LONG 6 followed by a SHORT 3 gives 3. The walk ends at the scan
  // marker 0xDA, at a missing 0xFF and at a length below 2, even though a good APP1 segment
  // follows in those cases.
  const row rows[] = {
      {"APP1 first", jpeg({segment(0xE1, six)}), 6},
      {"APP1 after APP0 and a comment", jpeg({segment(0xE0, bytes(14)), segment(0xFE, {'h', 'i'}), segment(0xE1, six)}), 6},
      {"big-endian", jpeg({segment(0xE1, exifBlock(true, {{0x0112, 3, 8}}))}), 8},
      {"a LONG orientation is skipped", jpeg({segment(0xE1, exifBlock(false, {{0x0112, 4, 6}, {0x0112, 3, 3}}))}), 3},
      {"only a LONG orientation", jpeg({segment(0xE1, exifBlock(false, {{0x0112, 4, 6}}))}), 0},
      {"after other tags", jpeg({segment(0xE1, exifBlock(true, {{0x010F, 2, 0}, {0x0112, 3, 5}}))}), 5},
      {"out of range", jpeg({segment(0xE1, exifBlock(false, {{0x0112, 3, 9}}))}), 0},
      {"truncated segment", jpeg({cut}), 0},
      {"scan before APP1", jpeg({segment(0xDA, bytes(4)), segment(0xE1, six)}), 0},
      {"no marker byte", jpeg({bytes{0x00, 0xE1, 0, 4, 0, 0}, segment(0xE1, six)}), 0},
      {"length below 2", jpeg({bytes{0xFF, 0xE0, 0, 1}, segment(0xE1, six)}), 0},
      {"directory offset past the end", jpeg({segment(0xE1, badDir)}), 0},
      {"not Exif", jpeg({segment(0xE1, bytes(20, 'x'))}), 0},
      {"not a JPEG", encodePNG(quad()), 0},
      {"too short", {0xFF, 0xD8, 0xFF}, 0},
  };
  for (const row& r : rows) EXPECT_EQ(exifOrientation(r.data), r.want) << r.name;
  // exifBlock can write no byte order other than II or MM, so a bad one is passed straight to the
  // directory reader, without the Exif prefix.
  EXPECT_EQ(tiffOrientation(bytes{'X', 'X', 0, 42, 0, 0, 0, 8, 0, 0}), 0);
}

// Since 7 and 256 share no factor, the bytes repeat only after 256 of them. The 24 bytes of a 3 x
// 2 picture are therefore distinct, and a misplaced pixel cannot go unnoticed.
std::shared_ptr<scene::Image> numbered(int w, int h) {
  auto img = std::make_shared<scene::Image>(w, h);
  for (size_t i = 0; i < img->Pix.size(); ++i) img->Pix[i] = uint8_t(i * 7);
  return img;
}

TEST(Bitmaps, HalvingRoundsOddSidesUp) {
  auto src = std::make_shared<scene::Image>(5, 3);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 5; ++x) {
      uint8_t* p = src->Pix.data() + (y * 5 + x) * 4;
      p[0] = uint8_t(10 * x + y);
      // Green is set in the odd last column alone, so 201 survives there only if that column is
      // averaged with itself and not with its neighbour or with zeros.
      p[1] = uint8_t(x == 4 ? 201 : 0);
      p[2] = 3;
      p[3] = 255;
    }
  }
  std::shared_ptr<scene::Image> half = halve(*src);
  ASSERT_EQ(half->W, 3);
  ASSERT_EQ(half->H, 2);
  EXPECT_NE(half->ID(), src->ID());
  // (0 + 10 + 1 + 11 + 2) / 4 = 6; the last column averages column 4 with itself;
  // the last row repeats row 2.
  EXPECT_EQ(pixelOf(*half, 0, 0), (px{6, 0, 3, 255}));
  // Red in column 4 is 40 and 41, so (40 + 40 + 41 + 41 + 2) / 4 = 41.
  EXPECT_EQ(pixelOf(*half, 2, 0), (px{41, 201, 3, 255}));
  // Row 2 is used twice: (22 + 32 + 22 + 32 + 2) / 4 = 27.5, cut to 27.
  EXPECT_EQ(pixelOf(*half, 1, 1), (px{27, 0, 3, 255}));
  EXPECT_EQ(pixelOf(*half, 2, 1), (px{42, 201, 3, 255}));
  // Sides round up, so a single pixel halves to a single pixel and a side cannot reach 0.
  std::shared_ptr<scene::Image> one = halve(scene::Image(1, 1));
  EXPECT_EQ(std::make_pair(one->W, one->H), std::make_pair(1, 1));
}

TEST(Bitmaps, OrientationsMapEveryPixel) {
  std::shared_ptr<scene::Image> src = numbered(3, 2);
  auto at = [&](int x, int y) { return pixelOf(*src, x, y); };
  struct row {
    int o;
    int w, h;
    // where destination (x, y) is read from
    std::pair<int, int> (*from)(int x, int y);
  };
  // Orientations 5 to 8 exchange the sides, so 3 x 2 becomes 2 x 3. For 6 the destination's (0, 0)
  // is read from (0, 1), the stored bottom left. The value 0, which the EXIF lookup gives when it
  // finds nothing, behaves like 1.
  const row rows[] = {
      {1, 3, 2, [](int x, int y) { return std::pair{x, y}; }},
      {2, 3, 2, [](int x, int y) { return std::pair{2 - x, y}; }},
      {3, 3, 2, [](int x, int y) { return std::pair{2 - x, 1 - y}; }},
      {4, 3, 2, [](int x, int y) { return std::pair{x, 1 - y}; }},
      {5, 2, 3, [](int x, int y) { return std::pair{y, x}; }},
      {6, 2, 3, [](int x, int y) { return std::pair{y, 1 - x}; }},
      {7, 2, 3, [](int x, int y) { return std::pair{2 - y, 1 - x}; }},
      {8, 2, 3, [](int x, int y) { return std::pair{2 - y, x}; }},
      {0, 3, 2, [](int x, int y) { return std::pair{x, y}; }},
  };
  for (const row& r : rows) {
    std::shared_ptr<scene::Image> d = orient(*src, r.o);
    ASSERT_EQ(std::make_pair(d->W, d->H), std::make_pair(r.w, r.h)) << r.o;
    // The result is a separate image even when nothing is turned.
    EXPECT_NE(d->ID(), src->ID());
    for (int y = 0; y < d->H; ++y) {
      for (int x = 0; x < d->W; ++x) {
        auto [sx, sy] = r.from(x, y);
        EXPECT_EQ(pixelOf(*d, x, y), at(sx, sy)) << "orientation " << r.o << " at " << x << "," << y;
      }
    }
  }
}

TEST(Bitmaps, LevelsAreMadeOnDemandAndRefilledAfterAnUpdate) {
  Bitmap b;
  b.img = numbered(1000, 10);
  b.w = 1000;
  b.h = 10;
  EXPECT_EQ(b.smaller(1.67f), b.img) << "drawn 600 wide: full size";
  // Drawn 240 wide the ratio is about 4.17, which allows two halvings, 1000 to 500 to 250, but not
  // a third, as 125 would be too few pixels. levels[0] is the picture halved once and levels[1]
  // halved twice.
  std::shared_ptr<scene::Image> l = b.smaller(1000.0f / 240);
  ASSERT_EQ(b.levels.size(), 2u);
  EXPECT_EQ(l, b.levels[1]);
  EXPECT_EQ(l->W, 250);
  // fresh counts the steps that match the current pixels, and reaches 2 here although the first
  // slot holds no image.
  EXPECT_EQ(b.fresh, 2u);
  EXPECT_EQ(l->Pix, halve(*halve(*b.img))->Pix);
  EXPECT_FALSE(b.levels[0]) << "the step on the way is not kept";
  uint64_t levelID = l->ID(), levelVersion = l->Version();
  EXPECT_EQ(b.smaller(5), l) << "drawn again: nothing made";
  EXPECT_EQ(l->Version(), levelVersion);

  // The same size as the bitmap, so the update writes into the existing image: its ID stays and
  // its version rises by one.
  scene::Picture same{scene::PixelFormat::NRGBA, scene::Pixels(0, 0, 1000, 10), 4000,
                      std::vector<uint8_t>(40000, 255)};
  uint64_t id = b.img->ID(), version = b.img->Version();
  b.Update(same);
  EXPECT_EQ(b.img->ID(), id);
  EXPECT_EQ(b.img->Version(), version + 1);
  EXPECT_EQ(b.fresh, 0u);
  EXPECT_EQ(b.levels.size(), 2u) << "kept, stale";
  EXPECT_EQ(b.smaller(4.17f), l) << "refilled in place, through a step made again";
  EXPECT_EQ(l->ID(), levelID);
  EXPECT_EQ(l->Version(), levelVersion + 1);
  // The sides go 1000 x 10, 500 x 5, 250 x 3, so (249, 2) is the level's last pixel and the check
  // covers the rounded-up bottom row too.
  EXPECT_EQ(pixelOf(*l, 249, 2), (px{255, 255, 255, 255})) << "refilled from the new pixels";
  EXPECT_FALSE(b.levels[0]);
  EXPECT_EQ(b.fresh, 2u);

  // A level that was only a step is made again when drawn, and then held.
  std::shared_ptr<scene::Image> half = b.smaller(2.5f);
  EXPECT_EQ(half, b.levels[0]);
  EXPECT_EQ(half->W, 500);
  EXPECT_EQ(b.smaller(4.17f), l);
  EXPECT_EQ(b.levels[0], half) << "a level drawn from stays when a smaller one is drawn";
  // Now both levels are held, so one draw of the smaller has to bring the larger up to date on the
  // way. Its version goes from 1 when made to 2 when refilled.
  b.Update(same);
  EXPECT_EQ(b.smaller(4.17f), l);
  EXPECT_EQ(b.levels[0], half) << "refilled, not let go";
  EXPECT_EQ(half->Version(), 2u);

  // A different size cannot be written into the old image, so a new one with a new ID replaces it
  // and the old levels are dropped.
  scene::Picture other{scene::PixelFormat::Gray, scene::Pixels(0, 0, 4, 4), 4, std::vector<uint8_t>(16, 9)};
  b.Update(other);
  EXPECT_NE(b.img->ID(), id);
  EXPECT_EQ(b.Size(), (std::pair<int, int>{4, 4}));
  EXPECT_TRUE(b.levels.empty());

  Bitmap dot;
  dot.img = numbered(1, 1);
  dot.w = dot.h = 1;
  // Nothing smaller than a pixel exists, so a large, infinite or NaN ratio must return the picture
  // itself and not keep halving.
  EXPECT_EQ(dot.smaller(8), dot.img);
  EXPECT_EQ(dot.smaller(INFINITY), dot.img);
  EXPECT_EQ(dot.smaller(NAN), dot.img);

  Bitmap line;  // halves down to a pixel, then stops
  line.img = numbered(4, 1);
  line.w = 4;
  line.h = 1;
  // A ratio of 64 would allow six halvings, but 4 x 1 reaches 1 x 1 after two, and the list ends
  // there.
  std::shared_ptr<scene::Image> end = line.smaller(64);
  EXPECT_EQ(std::make_pair(end->W, end->H), std::make_pair(1, 1));
  ASSERT_EQ(line.levels.size(), 2u);
  EXPECT_FALSE(line.levels[0]);
  EXPECT_EQ(line.levels[1], end);
}

TEST(Bitmaps, FitIn) {
  struct row {
    const char* name;
    Fit fit;
    float iw, ih;
    Rect dest, src;
  };
  const Rect box{0, 0, 100, 100};
  // For a 400 x 100 picture at its own size, x is (100 - 400) / 2 = -150, so the source starts at
  // 150 / 400 = 0.375 and spans 100 / 400 = 0.25. The expected fractions are exact in binary,
  // which is why plain equality works.
  const row rows[] = {
      {"contain", FitContain, 200, 100, {0, 25, 100, 50}, {0, 0, 1, 1}},
      {"cover", FitCover, 200, 100, {0, 0, 100, 100}, {0.25f, 0, 0.5f, 1}},
      {"fill", FitFill, 200, 100, {0, 0, 100, 100}, {0, 0, 1, 1}},
      {"none", FitNone, 50, 50, {25, 25, 50, 50}, {0, 0, 1, 1}},
      {"scale down", FitScaleDown, 50, 50, {25, 25, 50, 50}, {0, 0, 1, 1}},
      {"scale down of a large image", FitScaleDown, 400, 200, {0, 25, 100, 50}, {0, 0, 1, 1}},
      {"none of a large image", FitNone, 400, 100, {0, 0, 100, 100}, {0.375f, 0, 0.25f, 1}},
  };
  for (const row& r : rows) {
    auto [dest, src] = fitIn(r.fit, box, r.iw, r.ih);
    EXPECT_EQ(std::tie(dest.X, dest.Y, dest.W, dest.H), std::tie(r.dest.X, r.dest.Y, r.dest.W, r.dest.H)) << r.name;
    EXPECT_EQ(std::tie(src.X, src.Y, src.W, src.H), std::tie(r.src.X, r.src.Y, r.src.W, r.src.H)) << r.name;
  }
  // Only the destination is compared, since the source part of an empty destination has no
  // meaning.
  EXPECT_EQ(fitIn(FitContain, Rect{0, 0, 0, 50}, 10, 10).first.W, 0);
}

constexpr std::string_view redDot =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10" width="10" height="10">)"
    R"(<rect width="10" height="10" fill="#ff0000"/></svg>)";

// The pointers refer into the scene's own list, so they hold only while that scene is left
// unchanged.
std::vector<const scene::Op*> imageOps(const scene::Scene& s) {
  std::vector<const scene::Op*> out;
  for (const scene::Op& op : s.Ops) {
    if (op.Kind == scene::KindImage) out.push_back(&op);
  }
  return out;
}

TEST(Bitmaps, ImageOps) {
  auto big = std::make_shared<Bitmap>();
  big->img = numbered(400, 200);
  big->w = 400;
  big->h = 200;
  auto empty = std::make_shared<Bitmap>();
  std::shared_ptr<const SVG> dot = MustParseSVG(redDot);
  layouttest::Tree t(200, 100);
  t.win.host->scale = 2;
  t.frame([&](context& c) {
    // Contained in 100 x 100 at scale 2 the picture is 200 x 100 device
    // pixels: ratio 2, one halving; the radii round the picture, not the box.
    node* a = coreImage(c, big);
    a->Absolute()->Left(0)->Top(0)->Size(100, 100);
    a->radius = {4, 4, 4, 4};
    a->gray = true;
    // With both a bitmap and an SVG on the node, the SVG is to be painted.
    node* both = coreImage(c, big);
    both->svg = dot;
    both->Absolute()->Left(100)->Top(0)->Size(20, 20);
    // A bitmap without pixels must add no op, which the count of three below depends on.
    node* none = coreImage(c, empty);
    none->Absolute()->Left(120)->Top(0)->Size(20, 20);
    node* drawn = layouttest::box(c);
    drawn->Absolute()->Left(140)->Top(0)->Size(40, 40);
    drawn->Opacity(0.5f);
    // Three calls, but the empty bitmap and the empty source draw nothing, so this node adds a
    // single op.
    drawn->paintFn = [&](Painter& p, Rect r) {
      p.Image(big, r, FitCover);
      p.Image(empty, r, FitCover);
      p.Image(ImageSource(), r, FitCover);
    };
  });
  std::vector<const scene::Op*> ops = imageOps(t.rt().scene);
  ASSERT_EQ(ops.size(), 3u);
  const scene::Op& a = *ops[0];
  EXPECT_EQ(a.Image, big->levels.at(0));
  // Contained, the picture is 100 x 50 at y = 25 in the box, and scale 2 turns that into 200 x 100
  // at y = 50. Src is in pixels of the halved 200 x 100 level, not of the 400 x 200 original.
  EXPECT_EQ(std::tie(a.Rect.X, a.Rect.Y, a.Rect.W, a.Rect.H), std::make_tuple(0.f, 50.f, 200.f, 100.f));
  EXPECT_EQ(std::tie(a.Src.X, a.Src.Y, a.Src.W, a.Src.H), std::make_tuple(0.f, 0.f, 200.f, 100.f));
  EXPECT_EQ(a.Radii[0], 8);
  EXPECT_TRUE(a.Continuous);
  EXPECT_TRUE(a.Grayscale);
  EXPECT_EQ(a.Opacity, 1);
  EXPECT_NE(ops[1]->Image, big->img) << "the SVG is shown";
  EXPECT_NE(ops[1]->Image, big->levels.at(0));
  const scene::Op& cover = *ops[2];
  EXPECT_EQ(cover.Image, big->levels.at(0)) << "80 x 80 device pixels of a 200 x 200 crop: ratio 2.5";
  // Covering 40 x 40 shows the middle half of the width, from a quarter in; on the 200-pixel-wide
  // level that is x = 50 and 100 pixels across.
  EXPECT_EQ(std::tie(cover.Src.X, cover.Src.Y, cover.Src.W, cover.Src.H), std::make_tuple(50.f, 0.f, 100.f, 100.f));
  EXPECT_EQ(cover.Opacity, 0.5f);
  EXPECT_FALSE(cover.Grayscale);
  EXPECT_EQ(cover.Radii[0], 0);
}

TEST(Bitmaps, ImageElementSizesFromTheSource) {
  auto b = std::make_shared<Bitmap>();
  b->img = numbered(40, 20);
  b->w = 40;
  b->h = 20;
  EXPECT_EQ(ImageSource(b).imageSize(), (std::pair<float, float>{40, 20}));
  // A null bitmap pointer counts as no source at all.
  EXPECT_EQ(ImageSource(std::shared_ptr<Bitmap>()).imageSize(), (std::pair<float, float>{0, 0}));
  EXPECT_EQ(ImageSource(MustParseSVG(redDot)).imageSize(), (std::pair<float, float>{10, 10}));
  layouttest::Tree t(200, 100);
  node* n = nullptr;
  t.frame([&](context& c) { n = coreImage(c, b); });
  EXPECT_EQ(n->kind, kindImage);
  EXPECT_EQ(n->aspect, 2);
}

// Contain, cover with radii, grey and an EXIF-turned JPEG at scale 2.
TEST(Bitmaps, GoldenBitmaps) {
  rgba stripes = filled(32, 16, {0, 0, 0, 255});
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 32; ++x) {
      // Three flat areas make cropping, stretching and grey easy to see; the yellow one is
      // translucent so that the cell's background shows through it.
      px c = x < 16 ? px{220, 38, 38, 255} : (y < 8 ? px{37, 99, 235, 255} : px{250, 204, 21, 160});
      std::memcpy(stripes.at(x, y), c.data(), 4);
    }
  }
  std::shared_ptr<Bitmap> png = mustDecode(encodePNG(stripes));
  std::shared_ptr<Bitmap> turned = mustDecode(encodeJPEG(quadrants(), exifBlock(false, {{0x0112, 3, 6}})));
  layouttest::Tree t(160, 48);
  t.win.host->scale = 2;
  t.frame([&](context& c) {
    c.root->Background(Color{255, 255, 255, 255});
    struct cell {
      std::shared_ptr<Bitmap> b;
      Fit fit;
      float radius;
      bool gray;
    };
    float x = 4;
    // The cells are 36 wide and start 39 apart, at 4, 43, 82 and 121, so the last ends at 157
    // inside the 160-wide window.
    for (cell k : {cell{png, FitContain, 0, false}, cell{png, FitCover, 8, false}, cell{png, FitFill, 4, true},
                   cell{turned, FitContain, 0, false}}) {
      node* n = coreImage(c, k.b);
      n->Absolute()->Left(x)->Top(4)->Size(36, 40);
      // The background fills the whole cell, which makes the strips left free by a contained
      // picture visible in the golden image.
      n->Background(Color{226, 232, 240, 255});
      n->fit = k.fit;
      n->radius = {k.radius, k.radius, k.radius, k.radius};
      n->gray = k.gray;
      x += 39;
    }
  });
  EXPECT_TRUE(testsupport::MatchesGolden(testsupport::FromBGRA(t.win.host->image), "paint_bitmaps.png",
                                         {.MaxDiff = 2, .Pixels = 0}));
  // The same recorded scene is used again here, so it is the two ways of drawing that are
  // compared, not two layouts.
  EXPECT_TRUE(DrawsAlikeOnTheGPU(t.win.rt->scene, "paint_bitmaps"));
}

}  // namespace
}  // namespace ui

/*
 * Pins the colour arithmetic to exact bytes, from hex parsing through alpha and mixing to wide
 * colours. The last test passes wide colours to a Painter and checks how it numbers and shares the
 * entries of the scene's wide table. Most cases are rows of input and expected value, with the
 * row's name or input printed on failure.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/errors.h"
#include "qelo/ui/color.h"
#include "qelo/ui/paint.h"

namespace ui {
namespace {

// Takes ints so that the rows can use plain literals and hex values without a cast each.
Color rgba(int r, int g, int b, int a) { return Color{uint8_t(r), uint8_t(g), uint8_t(b), uint8_t(a)}; }

TEST(Color, HexNotation) {
  struct row {
    std::string in;
    Color want;
  };
  for (const row& r : {row{"#FFF", rgba(255, 255, 255, 255)}, row{"#0000", rgba(0, 0, 0, 0)},
                       row{" #12345678 ", rgba(0x12, 0x34, 0x56, 0x78)}, row{"abc", rgba(0xAA, 0xBB, 0xCC, 255)},
                       row{"#a0B1c2", rgba(0xA0, 0xB1, 0xC2, 255)}}) {
    base::Result<Color> c = parseHex(r.in);
    ASSERT_TRUE(c.ok()) << r.in;
    EXPECT_EQ(*c, r.want) << r.in;
    EXPECT_FALSE(c->wide.ok()) << r.in;
  }
  // Covers the lengths between the accepted ones, a second #, of which only one is stripped, and a
  // non-hex letter. The padded entry shows that the error quotes the untrimmed text.
  for (std::string bad : {"", "#", "#12", "#12345", "#1234567", "#123456789", "##fff", "#ggg", " #12 "}) {
    base::Result<Color> c = parseHex(bad);
    ASSERT_FALSE(c.ok()) << bad;
    EXPECT_EQ(c.error().Text(), "ui: invalid color \"" + bad + "\"") << "the argument exactly as passed";
  }
  EXPECT_EQ(Hex("#336699"), rgba(0x33, 0x66, 0x99, 255));
  try {
    Hex("#12");
    // Reached only if Hex returns normally.
    ADD_FAILURE() << "a malformed hex colour must panic";
  } catch (const base::PanicError& e) {
    EXPECT_NE(std::string(e.what()).find("ui: invalid color \"#12\""), std::string::npos) << e.what();
  }
}

TEST(Color, ByteArithmetic) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct row {
    const char* name;
    Color got, want;
  };
  for (const row& r : {
           row{"alpha half of 128", rgba(9, 8, 7, 128).Alpha(0.5f), rgba(9, 8, 7, 64)},
           row{"alpha doubled saturates", rgba(0, 0, 0, 128).Alpha(2), rgba(0, 0, 0, 255)},
           row{"negative alpha", rgba(0, 0, 0, 128).Alpha(-1), rgba(0, 0, 0, 0)},
           row{"NaN alpha", rgba(0, 0, 0, 128).Alpha(nan), rgba(0, 0, 0, 0)},
           row{"mix half", rgba(0, 0, 0, 0).Mix(rgba(255, 255, 255, 255), 0.5f), rgba(128, 128, 128, 128)},
           row{"mix clamped below", rgba(10, 20, 30, 40).Mix(rgba(255, 255, 255, 255), -3), rgba(10, 20, 30, 40)},
           row{"mix clamped above", rgba(10, 20, 30, 40).Mix(rgba(1, 2, 3, 4), 7), rgba(1, 2, 3, 4)},
           row{"over: translucent white on black", rgba(255, 255, 255, 128).Over(rgba(0, 0, 0, 255)),
               rgba(128, 128, 128, 255)},
           row{"over: opaque keeps its channels, takes the backdrop alpha",
               rgba(10, 20, 30, 255).Over(rgba(200, 200, 200, 17)), rgba(10, 20, 30, 17)},
           row{"over: clear shows the backdrop", rgba(10, 20, 30, 0).Over(rgba(200, 100, 50, 90)),
               rgba(200, 100, 50, 90)},
           row{"gray of red keeps alpha", rgba(255, 0, 0, 200).gray(), rgba(54, 54, 54, 200)},
           row{"RGBA", RGBA(1, 2, 3, 0.5f), rgba(1, 2, 3, 128)},
       }) {
    EXPECT_EQ(r.got, r.want) << r.name;
  }
  // 0.999 * 255 = 254.7 rounds up to 255, while 0.001 * 255 = 0.26 rounds down to 0.
  EXPECT_EQ(alphaByte(0.999f), 255);
  EXPECT_EQ(alphaByte(0.001f), 0);
}

TEST(Color, WideColours) {
  Color inside = fromWide(1.001f, 0.5f, 0);
  EXPECT_FALSE(inside.wide.ok()) << "within the tolerance the colour stays plain";
  EXPECT_EQ(inside, rgba(255, 128, 0, 255));

  Color out = fromWide(1.1f, 0.5f, 0);
  ASSERT_TRUE(out.wide.ok());
  // Components are stored times 8192: 1.1 gives 9011.2, kept as 9011, and 0.5 gives 4096.
  EXPECT_EQ(out.wide.q, (std::array<int16_t, 3>{9011, 4096, 0}));
  EXPECT_EQ(out.A, 255);
  EXPECT_EQ(out.R, 255) << "the fallback is gamut-mapped, red stays full";
  EXPECT_GT(out.G, 100);
  EXPECT_LT(out.G, 160);

  // A NaN or infinite component yields opaque black.
  EXPECT_EQ(fromWide(std::nanf(""), 0, 0), rgba(0, 0, 0, 255));
  EXPECT_EQ(fromWide(INFINITY, 0, 0), rgba(0, 0, 0, 255));
  // 10 * 8192 = 81920 does not fit in 16 bits. The negative limit is -32767, so the range is
  // symmetric.
  EXPECT_EQ(toWide(10), 32767) << "the fixed point saturates";
  EXPECT_EQ(toWide(-10), -32767);
  EXPECT_EQ(toWide(-0.5f / 8192), -1) << "halves go away from zero";

  // Colours equal in bytes differ by their wide components.
  Color same8 = out.SRGB();
  // Equality includes the wide part, so a wide colour and its own fallback compare unequal.
  EXPECT_NE(same8, out);
  EXPECT_FALSE(same8.wide.ok());

  // A plain mix stays plain; a mix with a wide operand is rebuilt wide.
  EXPECT_FALSE(rgba(255, 0, 0, 255).Mix(rgba(0, 0, 255, 255), 0.3f).wide.ok());
  Color mixed = out.Mix(rgba(255, 128, 0, 255), 0.5f);
  EXPECT_TRUE(mixed.wide.ok());
  // Halfway between 1.1 and 1 is 1.05; the tolerance is one fixed-point step.
  EXPECT_NEAR(mixed.extended()[0], (1.1f + 1) / 2, 1.0f / 8192);
  EXPECT_EQ(mixed.A, 255);
  // Half of 255 rounds to 128, and mixing that halfway to 0 gives 64.
  EXPECT_EQ(out.Alpha(0.5f).Mix(rgba(0, 0, 0, 0), 0.5f).A, 64) << "alpha is mixed on bytes";

  std::array<float, 4> w;
  EXPECT_TRUE(out.wideRGBA(w));
  EXPECT_FALSE(out.Alpha(0).wideRGBA(w)) << "a clear wide colour has nothing to show";
}

// The returned number is one-based and 0 stands for no entry, so entry 4 is found at Wide[3]. A
// new entry is added unless the request equals the last one.
TEST(Color, WideTableSharesRunsAndFillsUp) {
  scene::Scene s;
  Painter p;
  // The painter writes into this scene through a pointer, which is why the table can be read from
  // s below.
  p.s = &s;
  Color a = fromWide(1.2f, 0, 0), b = fromWide(0, 1.2f, 0);
  EXPECT_EQ(p.wide(rgba(1, 2, 3, 255), Color{}, Color{}), 0) << "plain colours need no entry";
  EXPECT_EQ(p.wide(a, Color{}, Color{}), 1);
  EXPECT_EQ(p.wide(a, Color{}, Color{}), 1) << "consecutive ops share an entry";
  EXPECT_EQ(p.wide(b, Color{}, Color{}), 2);
  EXPECT_EQ(p.wide(a, Color{}, Color{}), 3) << "only the last entry is shared";
  EXPECT_EQ(p.wide(Color{}, Color{}, a), 4) << "the border slot is a different entry";
  EXPECT_EQ(s.Wide[3].Set, scene::WideBorder);
  EXPECT_EQ(p.wide(a.Alpha(0), Color{}, Color{}), 0) << "clear wide colours need no entry";
  EXPECT_EQ(p.glyphWide(a.Alpha(0)), 0);
  EXPECT_EQ(p.glyphWide(b), 5);

  // Fills the table directly instead of painting tens of thousands of different colours.
  s.Wide.resize(65535);
  EXPECT_EQ(p.glyphWide(a), 0) << "a full table draws 8-bit colours only";
  // The refused colour must not have grown the table either.
  EXPECT_EQ(s.Wide.size(), 65535u);
}

}  // namespace
}  // namespace ui

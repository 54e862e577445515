#include "agent-client/native_images.h"

#include <gtest/gtest.h>

#include <vector>

#include "qelo/internal/svg/svg.h"

namespace agentclient {
namespace {

// The icon drawn at its own 24 × 24 size in opaque red; the alpha at a point.
struct drawnIcon {
  std::vector<uint8_t> pix = std::vector<uint8_t>(24 * 24 * 4);
  explicit drawnIcon(const ui::SVG& icon) {
    icon.doc.Draw(svg::RGBA{pix.data(), 24 * 4, svg::Rect{0, 0, 24, 24}}, svg::Color{255, 0, 0, 255}, false);
  }
  uint8_t alpha(int x, int y) const { return pix[(y * 24 + x) * 4 + 3]; }
  bool onlyCurrentColour() const {
    for (size_t i = 0; i < pix.size(); i += 4) {
      if (pix[i + 1] != 0 || pix[i + 2] != 0) return false;
    }
    return true;
  }
};

TEST(NativeImages, SixOutlineIconsInTheCurrentColour) {
  prepareNativeImages();
  prepareNativeImages();  // a second call changes nothing
  const iconSet& icons = nativeIcons();
  std::vector<std::string> names;
  for (const auto& [name, icon] : icons) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"computer", "dashboard", "jobs", "logs", "printers", "settings"}));
  for (const auto& [name, icon] : icons) {
    SCOPED_TRACE(name);
    EXPECT_EQ(icon->Size(), (std::pair<float, float>{24, 24}));
    EXPECT_TRUE(icon->doc.UsesCurrentColor());
    EXPECT_TRUE(drawnIcon(*icon).onlyCurrentColour());
  }
  // Pixel centres inside a shape: strokes are outlines, only the knobs fill.
  struct Case {
    const char* icon;
    int x, y;
    bool inked;
  };
  const Case cases[] = {
      {"dashboard", 3, 6, true},     // a square's left edge
      {"dashboard", 6, 6, false},    // its inside
      {"dashboard", 11, 11, false},  // between the squares
      {"settings", 9, 6, true},      // a knob's centre
      {"settings", 15, 12, true},
      {"settings", 20, 9, false},    // between the rails
      {"computer", 11, 10, false},   // the screen
      {"computer", 12, 19, true},    // the stand
      {"logs", 4, 5, true},          // the upper rule
      {"jobs", 11, 9, false},        // the page
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.icon << " at " << c.x << "," << c.y);
    uint8_t a = drawnIcon(*icons.at(c.icon)).alpha(c.x, c.y);
    if (c.inked) {
      EXPECT_GT(a, 100);
    } else {
      EXPECT_EQ(a, 0);
    }
  }
}

TEST(NativeImages, LogoIsA1024SquareOfEightBitRGBA) {
  prepareNativeImages();
  const std::shared_ptr<ui::Bitmap>& logo = nativeLogo();
  ASSERT_TRUE(logo);
  EXPECT_EQ(logo->Size(), (std::pair<int, int>{1024, 1024}));
  EXPECT_EQ(kLogoPNG.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(uint8_t(kLogoPNG[25]), 6) << "RGBA";
  EXPECT_EQ(uint8_t(kLogoPNG[24]), 8) << "8 bits a channel";
}

TEST(NativeImages, ABrokenLogoNamesItself) {
  auto truncated = decodeNativeLogo(kLogoPNG.substr(0, 100));
  ASSERT_FALSE(truncated.ok());
  EXPECT_TRUE(truncated.error().Text().starts_with("decode Orvanta logo: ")) << truncated.error().Text();
  auto garbage = decodeNativeLogo("not an image");
  ASSERT_FALSE(garbage.ok());
  EXPECT_TRUE(garbage.error().Text().starts_with("decode Orvanta logo: ")) << garbage.error().Text();
}

}  // namespace
}  // namespace agentclient

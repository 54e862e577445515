// Elements turned in perspective in a real window: what is drawn and what is
// hit do not depend on where in the window the element sits.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>

#include "qelo/ui/builder.h"
#include "qelo/ui/modifiers.h"
#include "testsupport/ui_window.h"

namespace ui {
namespace {

using testsupport::RGBAImage;
using testsupport::UIWindow;

constexpr float kSide = 60, kNear = 20, kFar = 400, kMargin = 20;

RGBAImage crop(const RGBAImage& img, int x0, int y0, int w, int h) {
  RGBAImage out{w, h, std::vector<uint8_t>(size_t(w) * size_t(h) * 4)};
  for (int y = 0; y < h; ++y) {
    const uint8_t* from = img.Pix.data() + (size_t(y0 + y) * size_t(img.W) + size_t(x0)) * 4;
    std::copy(from, from + size_t(w) * 4, out.Pix.begin() + ptrdiff_t(size_t(y) * size_t(w) * 4));
  }
  return out;
}

// The same element near the top-left corner and far towards the bottom
// right, where the window's own origin lies behind the eye of its map for
// one sign of the angle and beyond its horizon for the other.
TEST(PerspectiveWindow, AnElementDrawsAndIsHitAlikeWhereverItSits) {
  struct row {
    const char* name;
    std::function<Element(Element)> turn;
  };
  const std::vector<row> rows = {
      {"RotateY(35)", [](Element e) { return e.RotateY(35).Perspective(200); }},
      {"RotateY(-35)", [](Element e) { return e.RotateY(-35).Perspective(200); }},
      {"RotateX(35)", [](Element e) { return e.RotateX(35).Perspective(200); }},
      {"RotateX(-35)", [](Element e) { return e.RotateX(-35).Perspective(200); }},
      {"RotateY(145), its back turned", [](Element e) { return e.RotateY(145).Perspective(200); }},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    std::array<int, 2> downs{};
    UIWindow w(
        [&](Context& c) {
          Column(c).Size(480, 480).Background(Color{255, 255, 255, 255}).Children([&] {
            for (size_t i = 0; i < 2; ++i) {
              float at = i == 0 ? kNear : kFar;
              r.turn(Column(c).Absolute().Left(at).Top(at).Size(kSide, kSide).Radius(8).Background(
                         Color{30, 60, 200, 255}))
                  .HandleInput([&downs, i](const InputEvent& ev) {
                    if (ev.Kind == InputPointerDown) ++downs[i];
                    return false;
                  });
            }
          });
        },
        {.Width = 480, .Height = 480});
    ASSERT_TRUE(w.NextFrame());
    RGBAImage all = w.Pixels();
    int side = int(kSide + 2 * kMargin);
    RGBAImage near = crop(all, int(kNear - kMargin), int(kNear - kMargin), side, side);
    RGBAImage far = crop(all, int(kFar - kMargin), int(kFar - kMargin), side, side);
    EXPECT_NE(near.Pix, crop(all, 200, 200, side, side).Pix) << "the near element is drawn";
    EXPECT_TRUE(testsupport::MatchesPicture(far, near, std::string("perspective-window/") + r.name,
                                            {.MaxDiff = 2, .Pixels = 0}));

    // Points about the centre, inside the turned square whichever way it turns.
    for (auto [dx, dy] : std::array<std::array<float, 2>, 5>{{{0, 0}, {-15, 0}, {15, 0}, {0, -15}, {0, 15}}}) {
      downs = {};
      for (float at : {kNear, kFar}) w.Click(at + kSide / 2 + dx, at + kSide / 2 + dy);
      EXPECT_EQ(downs, (std::array<int, 2>{1, 1})) << dx << "," << dy;
    }
  }
}

}  // namespace
}  // namespace ui

/*
 * Checks the colour step by painting a bordered box on a chosen clock and reading back pixels.
 * Each test first paints a settled colour, then changes it and compares later frames with the mix
 * expected at that time. Times matter: a fade begins in the frame that first sees the change, and
 * a colour step must have run in the frame before for there to be a fade at all.
 */
#include <gtest/gtest.h>

#include "qelo/ui/motion_testing.h"
#include "qelo/ui/transition.h"

namespace ui {
namespace {

using namespace motiontest;

constexpr Color fadeRed{255, 0, 0, 255}, fadeBlue{0, 0, 255, 255}, fadeGreen{0, 128, 0, 255}, fadeBlack{0, 0, 0, 255};

// The box of a Scene, painted in bg with a border of colour border under t.
struct Painted {
  Scene s;
  // With no flag set, colours may fade; setting Position or Size without Colors stops that.
  ElementTransition t;
  Color bg = fadeRed, border = fadeBlack;
  std::function<void(node*)> extra;

  void frameAt(int at) {
    s.frameAt(ms(at), [&](node* n) {
      n->Background(bg)->Border(4, border)->Transition(t);
      if (extra) extra(n);
    });
  }
  std::array<uint8_t, 4> inside() { return s.win.host->pixel(20, 10); }
  std::array<uint8_t, 4> onBorder() { return s.win.host->pixel(1, 10); }
};

std::array<uint8_t, 4> rgba(Color c) { return {c.R, c.G, c.B, c.A}; }

void expectNear(std::array<uint8_t, 4> got, Color want, const std::string& what) {
  // Alpha is not compared, and a difference of 1 allows for rounding.
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], rgba(want)[i], 1) << what << " channel " << i;
}

TEST(ColorTransition, FadesWithEaseOutAndRestartsFromWhatWasPainted) {
  Painted p;
  p.frameAt(0);
  p.frameAt(16);
  expectNear(p.inside(), fadeRed, "at rest");
  p.bg = fadeBlue;
  p.border = fadeGreen;
  p.frameAt(32);
  expectNear(p.inside(), fadeRed, "a fade starts from the colour painted last");
  EXPECT_TRUE(p.s.rt().animating);
  // The fade began at 32 ms, so 100 of its 200 ms have passed and the eased progress is
  // EaseOut(0.5).
  p.frameAt(132);
  Color half = mixPremultiplied(fadeRed, fadeBlue, EaseOut(0.5f));
  expectNear(p.inside(), half, "half-way through the default 200 ms");
  expectNear(p.onBorder(), mixPremultiplied(fadeBlack, fadeGreen, EaseOut(0.5f)), "the border fades alongside");

  p.bg = fadeRed;
  p.frameAt(148);
  expectNear(p.inside(), half, "a new change starts from the half-mixed colour");
  p.frameAt(248);
  expectNear(p.inside(), mixPremultiplied(half, fadeRed, EaseOut(0.5f)), "and takes its own 200 ms");
  // The second fade began at 148 ms and ends at 348 ms.
  p.frameAt(400);
  expectNear(p.inside(), fadeRed, "done");
  EXPECT_FALSE(p.s.rt().animating);
}

TEST(ColorTransition, JumpsWhereColoursMayNotMove) {
  struct row {
    const char* name;
    bool position, colors, instant, reduce;
    bool fades;
  };
  for (const row& r : {row{"only Position", true, false, false, false, false},
                       row{"Position and Colors", true, true, false, false, true},
                       row{"an instant frame", false, false, true, false, false},
                       row{"reduce motion leaves colours alone", false, false, false, true, true}}) {
    Painted p;
    p.t.Position = r.position;
    p.t.Colors = r.colors;
    p.s.reduceMotion(r.reduce);
    p.frameAt(0);
    p.frameAt(16);
    p.bg = fadeBlue;
    if (r.instant) p.extra = [](node* n) { n->c->DisableAnimations(); };
    // This frame sees the change; 100 ms later a fading row is half-way and a jumping row is plain
    // blue.
    p.frameAt(32);
    p.frameAt(132);
    expectNear(p.inside(), r.fades ? mixPremultiplied(fadeRed, fadeBlue, EaseOut(0.5f)) : fadeBlue, r.name);
  }
}

TEST(ColorTransition, AnElementBackAfterAMissedFrameShowsItsColoursAtOnce) {
  Painted p;
  p.frameAt(0);
  // Skipping one frame leaves colorFrame two behind at the next step, so blue is taken as it is
  // instead of starting a fade.
  p.s.frameAt(ms(16), [](node*) {});  // built without the transition
  p.bg = fadeBlue;
  p.frameAt(32);
  expectNear(p.inside(), fadeBlue, "the last colour step is older than the previous frame");
}

}  // namespace
}  // namespace ui

// Pointer input and handles end to end: events injected through the
// stand-in reach a real framework window, and what they change shows in the
// presented pixels and in the window the system sees.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "qelo/ui/builder.h"
#include "qelo/ui/handles.h"
#include "qelo/ui/modifiers.h"
#include "qelo/ui/scroll.h"
#include "qelo/window.h"
#include "standin/control/input.h"
#include "standin/control/windows.h"
#include "testsupport/ui_window.h"

namespace ui {
namespace {

using testsupport::UIWindow;

constexpr Color keyRed{220, 40, 40, 255}, keyBlue{30, 60, 200, 255};

std::array<uint8_t, 4> rgba(Color c) { return {c.R, c.G, c.B, c.A}; }

Element placedBox(Context& c, float x, float y, float w, float h) {
  return Column(c).Absolute().Left(x).Top(y).Size(w, h);
}

// One phase of the left button at a content point, as the system sends it.
void press(UIWindow& w, double x, double y, standin::input::Phase phase) {
  standin::input::Button(w.Handle(), 0, phase, x, y);
  w.Settle();
}

// Makes w the key window, as a click on its title bar does.
void makeKey(UIWindow& w) {
  w.Window()->Focus();
  w.Settle();
}

TEST(WindowInput, AClickRecoloursABoxInThePresentedPixels) {
  bool on = false;
  UIWindow w([&](Context& c) {
    Element b = placedBox(c, 10, 10, 60, 40);
    if (b.Clicked()) on = !on;
    b.Background(on ? keyBlue : keyRed);
  });
  ASSERT_TRUE(w.NextFrame());
  EXPECT_EQ(w.Pixel(30, 30), rgba(keyRed));
  w.Click(30, 30);
  ASSERT_TRUE(w.NextFrame());
  EXPECT_EQ(w.Pixel(30, 30), rgba(keyBlue));
  w.Click(100, 100);
  w.Settle();
  EXPECT_EQ(w.Pixel(30, 30), rgba(keyBlue)) << "a click beside the box";
  w.Click(30, 30);
  ASSERT_TRUE(w.NextFrame());
  EXPECT_EQ(w.Pixel(30, 30), rgba(keyRed));
}

// The window stops being key while a button is held over a box: the box
// hears one release, and the real release that follows is no click.
TEST(WindowInput, LosingKeyMidPressGivesOnePointerUpAndNoClick) {
  int ups = 0, clicks = 0;
  bool pressed = false;
  UIWindow a([&](Context& c) {
    Element b = placedBox(c, 10, 10, 60, 40).HandleInput([&](const InputEvent& ev) {
      if (ev.Kind == InputPointerUp) ++ups;
      return false;
    });
    if (b.Clicked()) ++clicks;
    pressed = b.Pressed();
  });
  ASSERT_TRUE(a.NextFrame());
  UIWindow other([](Context& c) { placedBox(c, 0, 0, 20, 20).Background(keyRed); });
  ASSERT_TRUE(other.NextFrame());
  makeKey(a);
  ASSERT_EQ(standin::windows::KeyWindow(), a.Handle());

  press(a, 30, 30, standin::input::Phase::Press);
  ASSERT_TRUE(a.NextFrame());
  ASSERT_TRUE(pressed);
  makeKey(other);
  ASSERT_TRUE(a.NextFrame()) << "losing key asks for a frame";
  EXPECT_EQ(ups, 1);
  EXPECT_FALSE(pressed);
  press(a, 30, 30, standin::input::Phase::Release);
  EXPECT_EQ(ups, 1) << "the press already ended";
  EXPECT_EQ(clicks, 0);
}

// A drag area moves the window on a single press and zooms it on a double
// press, as a title bar does; a third press in a row drags again.
TEST(WindowInput, ADragAreaDragsOnOneAndThreePressesAndZoomsOnTwo) {
  UIWindow w([](Context& c) { placedBox(c, 0, 0, 320, 30).DragWindow(); });
  ASSERT_TRUE(w.NextFrame());
  makeKey(w);
  struct step {
    int64_t drags;
    bool zoomed;
  };
  const step want[] = {{1, false}, {1, true}, {2, true}};
  for (int i = 0; i < 3; ++i) {
    w.Click(100, 15);
    standin::windows::Window got = standin::windows::Describe(w.Handle());
    EXPECT_EQ(got.windowDrags, want[i].drags) << "press " << i + 1;
    EXPECT_EQ(got.zoomed, want[i].zoomed) << "press " << i + 1;
  }
}

// The system's drag events move a scroll bar's thumb: the whole travel of
// 222 points (a 74-point thumb on a 300-point track) is the whole range.
TEST(WindowInput, DraggingAScrollBarThumbScrollsToTheEnd) {
  ScrollState s;
  UIWindow w([&](Context& c) {
    Scroll(c).Absolute().Left(0).Top(0).Size(100, 200).TrackScroll(&s).Children([&] {
      Column(c).Size(100, 800).Shrink(0);
    });
  });
  ASSERT_TRUE(w.NextFrame());
  makeKey(w);
  w.MovePointer(95, 10);
  using standin::input::Phase;
  press(w, 95, 10, Phase::Press);
  // 200 points of track hold a thumb of 196 · 200 / 800 = 49 points: 147 of travel.
  press(w, 95, 10 + 73.5, Phase::Drag);
  EXPECT_EQ(s.Y, 300) << "half the travel";
  press(w, 95, 10 + 147, Phase::Drag);
  EXPECT_EQ(s.Y, 600) << "the whole travel";
  press(w, 95, 10 + 147, Phase::Release);
  press(w, 95, 50, Phase::Press);
  press(w, 95, 50, Phase::Release);
  EXPECT_EQ(s.Y, 420) << "a press above the thumb pages up by 0.9 of the box";
}

TEST(WindowInput, AHandleBoundInTwoWindowsFocusesOnlyThroughAContext) {
  Handle h;
  Context *first = nullptr, *second = nullptr;
  UIWindow a([&](Context& c) {
    first = &c;
    placedBox(c, 10, 10, 60, 40).Focusable().Bind(&h);
  });
  UIWindow b([&](Context& c) {
    second = &c;
    placedBox(c, 10, 10, 60, 40).Focusable().Bind(&h);
  });
  ASSERT_TRUE(a.NextFrame());
  ASSERT_TRUE(b.NextFrame());
  std::string message;
  try {
    h.Focus();
  } catch (const base::PanicError& p) {
    message = p.message();
  }
  EXPECT_EQ(message, "ui: Handle.Focus needs a Context when bound in several windows");

  makeKey(b);
  h.Focus(*second);
  ASSERT_TRUE(b.NextFrame());
  a.Settle();
  EXPECT_TRUE(h.Focused(*second));
  EXPECT_FALSE(h.FocusWithin(*first)) << "the other window's control keeps no focus";
}

}  // namespace
}  // namespace ui

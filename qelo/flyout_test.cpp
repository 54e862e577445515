/*
 * Tests flyout windows against a fake backend that records the placements it is asked for. A
 * flyout is built on a parent window with a fixed anchor, then resized, re-anchored, moved along
 * with its parent or dismissed with escape, and the recorded anchors and sizes are compared.
 * Ordinary windows go through several of the same calls to show that flyout handling leaves them
 * alone. The tray case runs the application in a child process.
 */
#include <gtest/gtest.h>

#include "qelo/app.h"
#include "qelo/tray.h"
#include "qelo/window.h"
#include "qelo/window_harness_test.h"

namespace qelo {
namespace {

class Flyout : public wintest::WindowTest {
 protected:
  std::shared_ptr<Window> flyoutOf(const std::shared_ptr<Window>& parent, WindowOptions o = {}) {
    o.Parent = parent;
    // The null tray leaves the rectangle below as the anchor.
    flyoutOptions fly{std::make_shared<platform::Flyout>(), nullptr};
    fly.flyout->Anchor = {10, 10, 20, 20};
    fly.flyout->Focusable = true;
    auto w = newWindow(o, nullptr, 0, &fly);
    // The new window's fake is taken as the last in the backend's list, so no other window may be
    // created between newWindow and this line.
    fakes[w.get()] = fake()->Windows().back();
    return w;
  }
  size_t placed(const std::shared_ptr<Window>& w) { return fakes[w.get()]->placements.size(); }
  platform::Size lastSize(const std::shared_ptr<Window>& w) { return fakes[w.get()]->placements.back().second; }

  std::map<Window*, std::shared_ptr<testsupport::FakeWindow>> fakes;
};

TEST_F(Flyout, CreatedWithItsAnchoringAndTheRequestedSize) {
  auto parent = make();
  auto f = flyoutOf(parent, {.Width = 240, .Height = 0, .X = 5, .Y = 5});
  auto n = fakes[f.get()];
  ASSERT_TRUE(n->options.Flyout.has_value());
  EXPECT_EQ(n->options.Flyout->Anchor, (platform::Rect{10, 10, 20, 20}));
  EXPECT_TRUE(n->options.Focusable);
  EXPECT_FALSE(n->options.Center);
  // The requested height of 0 becomes 600, while the width of 240 is kept.
  EXPECT_EQ(windowAccess::flyoutSize(*f), (platform::Size{240, 600}));
  EXPECT_TRUE(f->IsFlyout());
  EXPECT_FALSE(parent->IsFlyout());
}

TEST_F(Flyout, SizesGoToThePlacement) {
  auto f = flyoutOf(make());
  auto n = fakes[f.get()];
  platform::Rect frame = n->bounds;
  // setFlyoutSize raises both values to at least 1, so 0 by -5 is placed as 1 by 1.
  f->SetSize(0, -5);
  EXPECT_EQ(lastSize(f), (platform::Size{1, 1}));
  f->SetContentSize(300, 200);
  EXPECT_EQ(lastSize(f), (platform::Size{300, 200}));
  EXPECT_EQ(n->bounds, frame) << "the native window is not resized directly";

  // Only the anchor changes; the size remembered from the last call, 300 by 200, is sent with it
  // again.
  f->SetAnchor({40, 50, 10, 10});
  EXPECT_EQ(n->placements.back().first.Anchor, (platform::Rect{40, 50, 10, 10}));
  EXPECT_EQ(lastSize(f), (platform::Size{300, 200}));

  auto plain = make();
  plain->SetAnchor({1, 2, 3, 4});
  plain->SetSize(320, 240);
  EXPECT_EQ(fakeOf(plain)->bounds.Width, 320) << "an ordinary window resizes";
  EXPECT_TRUE(fakeOf(plain)->placements.empty());

  f->Destroy();
  // n keeps the fake alive after Destroy, so its placements can still be counted.
  size_t before = n->placements.size();
  f->SetAnchor({0, 0, 1, 1});
  f->SetSize(5, 5);
  EXPECT_EQ(n->placements.size(), before) << "nothing once closed";
}

TEST_F(Flyout, AParentsMovesReplaceOnlyItsOwnFlyouts) {
  auto a = make();
  auto b = make();
  auto fa = flyoutOf(a);
  auto fb = flyoutOf(b);
  auto childOfA = make({.Parent = a});
  // Counts are taken after creation, so the checks below see only what the parent's move and
  // resize add: one placement for each of the two.
  size_t pa = placed(fa);
  size_t pb = placed(fb);
  fakeOf(a)->UserMove(100, 100);
  fakeOf(a)->UserResize(500, 400);
  EXPECT_EQ(placed(fa), pa + 2);
  EXPECT_EQ(placed(fb), pb);
  EXPECT_TRUE(fakeOf(childOfA)->placements.empty()) << "a child that is no flyout stays where it is";
}

TEST_F(Flyout, EscapeClosesThroughTheCloseListeners) {
  auto content = std::make_shared<wintest::testContent>();
  auto f = flyoutOf(make(), {.Content = content});
  bool refuse = true;
  f->OnClose([&](CloseEvent& ev) {
    if (refuse) ev.PreventDefault();
  });
  content->conn->Escape();
  EXPECT_FALSE(f->IsDestroyed()) << "posted, not closed at once";
  drain();
  EXPECT_FALSE(f->IsDestroyed()) << "the listener keeps it open";
  // The listener reads refuse by reference, so the same listener now lets the second escape close
  // the flyout.
  refuse = false;
  content->conn->Escape();
  drain();
  EXPECT_TRUE(f->IsDestroyed());

  auto [plain, ui] = makeWithContent();
  ui->conn->Escape();
  drain();
  EXPECT_FALSE(plain->IsDestroyed()) << "escape in an ordinary window does nothing";
}

TEST(FlyoutDeathTest, ATrayAnchorsItsFlyoutUntilDestroyed) {
  auto body = [] {
    wintest::runInApp([] {
      auto tray = *NewTray({.Title = "T"});
      auto f = NewFlyout({.Window = {.Width = 200, .Height = 100}, .Tray = tray, .Gap = 4, .Popover = true});
      auto n = fake()->Windows().back();
      ASSERT_TRUE(n->options.Flyout.has_value());
      EXPECT_EQ(n->options.Flyout->Tray, fake()->Trays().back());
      EXPECT_EQ(n->options.Flyout->Gap, 4);
      EXPECT_TRUE(n->options.Flyout->Popover);
      tray->Destroy();
      // The tray was alive for the first flyout, so only this second call meets a destroyed one;
      // the panic arrives as an exception and its text is checked.
      try {
        NewFlyout({.Tray = tray});
        ADD_FAILURE() << "no panic";
      } catch (const base::PanicError& e) {
        EXPECT_EQ(e.message(), "qelo: NewFlyout: the tray was destroyed");
      }
    });
  };
  // The body runs in a child process that must exit with code 0; the empty pattern accepts
  // whatever it prints.
  EXPECT_EXIT(body(), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace qelo

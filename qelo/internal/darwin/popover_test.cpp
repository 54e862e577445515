/*
 * Runs popover windows through the backend and compares what the system side received, read back
 * with standin::menus, with what the window's handler heard. The fixture opens a parent of known
 * size and popovers attached to it or to a status item, and keeps every window it opens so that
 * TearDown can close them. The tests cover anchor geometry, hiding against closing, the two
 * closing behaviours and a press on the popover's own status item.
 */
#include <gtest/gtest.h>

#include "qelo/internal/darwin/harness_test.h"
#include "qelo/internal/darwin/menu.h"
#include "qelo/internal/darwin/window.h"
#include "standin/control/menus.h"
#include "standin/control/windows.h"

namespace darwin {
namespace {

namespace menus = standin::menus;

class NoClicks final : public platform::TrayHandler {
 public:
  void Clicked() override {}
  void RightClicked() override {}
};

struct opened {
  std::shared_ptr<window> w;
  std::shared_ptr<WindowRecorder> h;
};

class Popovers : public QuietBackend {
 protected:
  opened open(platform::WindowOptions o) {
    auto h = std::make_shared<WindowRecorder>();
    auto made = backend().NewWindow(&o, h);
    EXPECT_TRUE(made.ok()) << made.error().Text();
    opened out{asWindow(*made), h};
    all_.push_back(out);
    return out;
  }

  opened parentWindow() {
    platform::WindowOptions o;
    o.Width = 600;
    o.Height = 400;
    // Without a frame the content is the full 400 high, and the expected y values in the tests are
    // worked out from that height.
    o.Frameless = true;
    o.Opacity = 1;
    auto p = open(o);
    p.w->Show();
    return p;
  }

  // f is a copy, so a test can change its own Flyout and pass it again for a second popover.
  opened popover(platform::Flyout f, std::shared_ptr<window> parent) {
    f.Popover = true;
    platform::WindowOptions o;
    o.Width = 200;
    o.Height = 100;
    o.Opacity = 1;
    o.Parent = parent;
    o.Flyout = f;
    return open(o);
  }

  // Matches on the native handle, since several popovers can exist at once. A miss records a
  // failure and returns an empty description, so the test goes on to its other checks.
  static menus::Popover described(const opened& p) {
    for (const auto& d : menus::Popovers()) {
      if (d.handle == p.w->popover.v) return d;
    }
    ADD_FAILURE() << "no such popover";
    return {};
  }

  void TearDown() override {
    // Newest first, so popovers close before the parent they hang from. Windows a test has already
    // closed are closed again, which reports nothing more.
    for (auto it = all_.rbegin(); it != all_.rend(); ++it) it->w->Close();
    all_.clear();
    QuietBackend::TearDown();
  }

 private:
  std::vector<opened> all_;
};

TEST_F(Popovers, AnchoredInTheParentContent) {
  auto p = parentWindow();
  // The expected y is 400 - 20 - 30 = 350. An empty anchor is widened to 1 by 1, which gives 400 -
  // 20 - 1 = 379.
  struct Row {
    platform::Rect anchor;
    platform::Side side;
    menus::Rect rect;
    uint64_t edge;
  } rows[] = {
      {{10, 20, 100, 30}, platform::SideAbove, {10, 350, 100, 30}, 3},
      {{10, 20, 100, 30}, platform::SideBelow, {10, 350, 100, 30}, 1},
      {{10, 20, 0, 0}, 2, {10, 379, 1, 1}, 2},
      {{10, 20, 0, 0}, 3, {10, 379, 1, 1}, 0},
  };
  for (const Row& r : rows) {
    platform::Flyout f;
    f.Anchor = r.anchor;
    f.Side = r.side;
    auto pop = popover(f, p.w);
    EXPECT_FALSE(pop.w->IsVisible()) << "created hidden";
    pop.w->Show();
    auto d = described(pop);
    EXPECT_TRUE(d.shown);
    EXPECT_EQ(d.positioningRect, r.rect);
    EXPECT_EQ(d.edge, r.edge);
    EXPECT_EQ(d.positioningView, sendID(p.w->win, "contentView").v);
    EXPECT_EQ(d.width, 200);
    EXPECT_EQ(windowByNSWindow(pop.w->win), pop.w) << "its window is adopted";
    pop.w->Close();
  }
}

TEST_F(Popovers, HideAndShowReportNothingAndCloseReportsOnce) {
  auto p = parentWindow();
  platform::Flyout f;
  f.Anchor = {10, 20, 100, 30};
  f.Focusable = true;
  auto pop = popover(f, p.w);
  pop.w->Show();
  pop.w->Hide();
  EXPECT_FALSE(pop.w->IsVisible());
  EXPECT_FALSE(pop.w->closed);
  pop.w->Show();
  EXPECT_TRUE(pop.w->IsVisible());
  EXPECT_EQ(pop.h->takeOnly({"ShouldClose", "Closed"}), "");
  // Placing a popover that is shown moves and resizes it at once: y becomes 400 - 60 - 10 = 330,
  // and the width 300.
  pop.w->PlaceFlyout(platform::Flyout{.Anchor = {50, 60, 10, 10}, .Focusable = true, .Popover = true}, {300, 150});
  auto d = described(pop);
  EXPECT_EQ(d.positioningRect, (menus::Rect{50, 330, 10, 10}));
  EXPECT_EQ(d.width, 300);
  pop.w->Close();
  pop.w->Close();
  // Two Close calls give one Closed. ShouldClose is absent because a close by the program does not
  // ask the handler.
  EXPECT_EQ(pop.h->takeOnly({"ShouldClose", "Closed"}), "Closed");
}

TEST_F(Popovers, TransientOnesCloseOnAClickElsewhere) {
  auto p = parentWindow();
  platform::Flyout f;
  f.Anchor = {10, 20, 100, 30};
  f.Focusable = true;
  auto transient = popover(f, p.w);
  // Focusable alone decides the behaviour: true gives 1, transient, and false gives 0,
  // application-defined.
  f.Focusable = false;
  auto defined = popover(f, p.w);
  EXPECT_EQ(sendInt(transient.w->popover, "behavior"), 1);
  EXPECT_EQ(sendInt(defined.w->popover, "behavior"), 0);
  transient.w->Show();
  defined.w->Show();
  standin::windows::ClickInAnotherApplication(5, 5);
  settle();
  EXPECT_EQ(transient.h->takeOnly({"ShouldClose", "Closed"}), "ShouldClose Closed");
  EXPECT_TRUE(transient.w->closed);
  EXPECT_FALSE(defined.w->closed) << "only the program closes it";
  EXPECT_EQ(defined.h->takeOnly({"ShouldClose", "Closed"}), "");
}

TEST_F(Popovers, AStatusItemPopoverKeepsItsOwnPress) {
  auto made = backend().NewTray(std::make_shared<NoClicks>());
  ASSERT_TRUE(made.ok());
  auto t = std::dynamic_pointer_cast<tray>(*made);
  platform::Flyout f;
  f.Tray = t;
  f.Focusable = true;
  auto pop = popover(f, nullptr);
  pop.w->Show();
  auto d = described(pop);
  EXPECT_EQ(d.positioningView, t->button.v);
  size_t index = 0;
  auto items = menus::StatusItems();
  for (size_t i = 0; i < items.size(); i++) {
    if (items[i].item == t->item.v) index = i;
  }
  // Pressed but not yet released, because shouldClose refuses only while the item reports itself
  // pressed.
  menus::PressStatusItem(index);
  ASSERT_FALSE(pop.w->closed) << "the press is left to the item's own click";
  menus::ReleaseStatusItem(index);
  // The refusal comes before the handler is asked, so not even ShouldClose is recorded.
  EXPECT_EQ(pop.h->takeOnly({"ShouldClose"}), "");

  t->Destroy();
  // Hidden first: Show returns early for a popover already on screen, and IsVisible would then
  // stay true whatever the anchor.
  pop.w->Hide();
  pop.w->Show();
  EXPECT_FALSE(pop.w->IsVisible()) << "a destroyed status item anchors nothing";
}

}  // namespace
}  // namespace darwin

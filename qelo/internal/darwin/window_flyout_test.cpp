/*
 * Drives flyout panels through a simulated window system and checks where they appear, who holds
 * key status and when they close. The fixture opens each window through the backend, pairs it with
 * a recorder of handler calls and closes everything in reverse order at the end. A flyout is
 * created hidden, so tests of focus and dismissal call Show first, then discard the calls this
 * caused before acting. Dismissal after a loss of key status is posted, so those tests settle
 * before they look at the recorder.
 */
#include <gtest/gtest.h>

#include "qelo/internal/darwin/harness_test.h"
#include "qelo/internal/darwin/menu.h"
#include "qelo/internal/darwin/window.h"
#include "standin/control/app.h"
#include "standin/control/menus.h"
#include "standin/control/screens.h"
#include "standin/control/windows.h"

namespace darwin {
namespace {

namespace sw = standin::windows;

struct flyoutOpened {
  std::shared_ptr<window> w;
  std::shared_ptr<WindowRecorder> h;
};

class Flyouts : public QuietBackend {
 protected:
  flyoutOpened open(platform::WindowOptions o) {
    auto h = std::make_shared<WindowRecorder>();
    auto made = backend().NewWindow(&o, h);
    EXPECT_TRUE(made.ok()) << made.error().Text();
    flyoutOpened out{asWindow(*made), h};
    all_.push_back(out);
    return out;
  }

  // A frameless window whose content is its frame: 400 × 300 at (100, 200).
  flyoutOpened parentWindow() {
    platform::WindowOptions o;
    o.X = 100;
    o.Y = 200;
    o.Width = 400;
    o.Height = 300;
    o.Frameless = true;
    o.Opacity = 1;
    auto p = open(o);
    p.w->Show();
    return p;
  }

  flyoutOpened flyout(platform::Flyout f, std::shared_ptr<window> parent, int width = 200, int height = 100) {
    platform::WindowOptions o;
    o.Title = "Flyout";
    o.Width = width;
    o.Height = height;
    o.Opacity = 1;
    o.Parent = parent;
    o.Flyout = f;
    return open(o);
  }

  void TearDown() override {
    // Going backwards closes a flyout before the parent opened ahead of it. Some tests have
    // already closed a window listed here, so Close must accept a second call.
    for (auto it = all_.rbegin(); it != all_.rend(); ++it) it->w->Close();
    all_.clear();
    QuietBackend::TearDown();
  }

 private:
  std::vector<flyoutOpened> all_;
};

TEST_F(Flyouts, AStatusItemOffScreenCentresTheFlyout) {
  // A status item whose button has no window: its bounds are zero.
  auto offScreen = std::make_shared<tray>();
  // PlaceFlyout takes the status item path only for a tray of the window's own backend, so the
  // bare tray needs this pointer.
  offScreen->b = &backend();
  struct Row {
    int width, height;
    platform::Rect want;
  } rows[] = {{400, 300, {520, 312, 400, 300}}, {2000, 300, {0, 312, 1440, 300}}};
  // The first row is centred: (1440 - 400) / 2 = 520. The second is wider than the work area, so
  // it is cut to 1440 and starts at 0.
  for (const Row& r : rows) {
    platform::Flyout f;
    f.Tray = offScreen;
    auto fl = flyout(f, nullptr, r.width, r.height);
    EXPECT_EQ(fl.w->Bounds(), r.want);
    auto d = sw::Describe(fl.w->Handle());
    EXPECT_EQ(d.className, "QeloFlyout");
    EXPECT_EQ(d.styleMask, 0x80u);
    EXPECT_EQ(d.collectionBehavior, 0x148u);
    EXPECT_EQ(d.level, 101);
    EXPECT_FALSE(d.visible) << "created hidden";
  }
}

TEST_F(Flyouts, TheFallbackFollowsTheScreensAsTheyAreNow) {
  // A larger primary screen with a taller menu bar, and a second one.
  standin::screens::Set({{.Number = 1, .Frame = {0, 0, 1920, 1080}, .Visible = {0, 0, 1920, 1050}},
                         {.Number = 2, .Frame = {1920, 0, 1280, 800}}});
  auto offScreen = std::make_shared<tray>();
  offScreen->b = &backend();
  platform::Flyout f;
  // The work area starts 30 below the top and is 1050 high, which gives X = (1920 - 400) / 2 = 760
  // and Y = 30 + (1050 - 300) / 2 = 405.
  f.Tray = offScreen;
  auto fl = flyout(f, nullptr, 400, 300);
  EXPECT_EQ(fl.w->Bounds(), (platform::Rect{760, 405, 400, 300})) << "centred in the primary's work area";
  // The screens are shared state, so they are put back for the tests that follow.
  standin::screens::Reset();
}

TEST_F(Flyouts, AnAnchorInTheParentMovesWithItsContent) {
  auto p = parentWindow();
  ASSERT_EQ(p.w->ContentBounds(), (platform::Rect{100, 200, 400, 300}));
  platform::Flyout f;
  f.Anchor = {10, 20, 50, 30};
  f.Side = platform::SideBelow;
  auto fl = flyout(f, p.w);
  EXPECT_EQ(fl.w->Bounds(), (platform::Rect{110, 250, 200, 100})) << "below the anchor (110, 220, 50, 30)";
  // Only a flyout with a tray is raised to the pop-up menu level; one anchored in a window keeps
  // the normal level.
  EXPECT_EQ(sw::Describe(fl.w->Handle()).level, 0);

  f.Side = platform::SideAbove;
  // Placing an existing flyout again moves it without opening a new one. Above the anchor, its top
  // is 220 - 100 = 120.
  fl.w->PlaceFlyout(f, {200, 100});
  EXPECT_EQ(fl.w->Bounds(), (platform::Rect{110, 120, 200, 100}));
}

TEST_F(Flyouts, FocusDecidesKeyStatus) {
  auto p = parentWindow();
  // Show passes Focusable on as the activate flag, so the passive panel is ordered front while the
  // parent remains key.
  for (bool focusable : {false, true}) {
    platform::Flyout f;
    f.Anchor = {10, 20, 50, 30};
    f.Focusable = focusable;
    auto fl = flyout(f, p.w);
    fl.w->Show();
    auto d = sw::Describe(fl.w->Handle());
    EXPECT_TRUE(d.visible) << focusable;
    EXPECT_EQ(d.parent, p.w->Handle()) << "a child of its parent";
    EXPECT_EQ(sw::KeyWindow() == fl.w->Handle(), focusable);
    fl.w->Hide();
    EXPECT_FALSE(sw::Describe(fl.w->Handle()).visible);
    EXPECT_EQ(sw::KeyWindow(), p.w->Handle()) << "key status goes back to the parent";
  }
}

TEST_F(Flyouts, PressesOnTheAnchorAreSwallowed) {
  auto p = parentWindow();
  platform::Flyout f;
  f.Anchor = {10, 20, 50, 30};
  f.Focusable = true;
  auto fl = flyout(f, p.w);
  // A refusing handler keeps the panel open, so the whole gesture can be checked against the same
  // flyout.
  fl.h->closeAnswer = false;
  fl.w->Show();
  fl.h->take();
  using B = sw::Button;
  using P = sw::Phase;
  uintptr_t parent = p.w->Handle();
  // Window coordinates count y upwards: the anchor's top left is (10, 280).
  EXPECT_FALSE(sw::Mouse(parent, B::Left, P::Press, 10, 280)) << "the top-left edge is inside";
  EXPECT_FALSE(sw::Mouse(parent, B::Left, P::Drag, 12, 270));
  EXPECT_TRUE(sw::Mouse(parent, B::Right, P::Release, 12, 270)) << "another button's release passes";
  EXPECT_FALSE(sw::Mouse(parent, B::Left, P::Release, 12, 270));
  settle();
  EXPECT_EQ(fl.h->takeOnly({"ShouldClose", "Closed"}), "ShouldClose") << "asked once, and the panel kept key status";
  EXPECT_FALSE(fl.w->closed) << "the handler said no; the press is still consumed";

  // The anchor spans x from 10 up to, but not including, 60, so this press is not swallowed and
  // reaches the parent.
  EXPECT_TRUE(sw::Mouse(parent, B::Left, P::Press, 60, 280)) << "the right edge is outside";
  EXPECT_TRUE(sw::Mouse(parent, B::Left, P::Release, 60, 280));

  // The press that passed may have moved key status to the parent, so the panel is shown again and
  // the calls from that are dropped.
  fl.w->Show();
  fl.h->take();
  fl.h->closeAnswer = true;
  // In content coordinates this is (30, 300 - 260 = 40), well inside the anchor.
  EXPECT_FALSE(sw::Mouse(parent, B::Left, P::Press, 30, 260));
  // The flyout is already closed here, yet the release is swallowed: the monitor remembers the
  // gesture by event type, not by flyout.
  EXPECT_FALSE(sw::Mouse(parent, B::Left, P::Release, 30, 260));
  EXPECT_TRUE(fl.w->closed);
  EXPECT_EQ(fl.h->takeOnly({"ShouldClose", "Closed"}), "ShouldClose Closed");
}

TEST_F(Flyouts, ClicksInAnotherApplicationCloseFocusablePanelsThatAgree) {
  auto p = parentWindow();
  platform::Flyout f;
  f.Anchor = {10, 20, 50, 30};
  f.Focusable = true;
  auto agrees = flyout(f, p.w);
  auto refuses = flyout(f, p.w);
  refuses.h->closeAnswer = false;
  // Each flyout got its own copy of f, so this affects only the one opened next.
  f.Focusable = false;
  auto passive = flyout(f, p.w);
  refuses.w->Show();
  agrees.w->Show();
  passive.w->Show();
  agrees.h->take();
  refuses.h->take();
  // One refusal must not stop the others from being asked, and the passive panel must not be asked
  // at all.
  sw::ClickInAnotherApplication(5, 5);
  EXPECT_TRUE(agrees.w->closed);
  EXPECT_EQ(agrees.h->takeOnly({"ShouldClose", "Closed"}), "ShouldClose Closed");
  EXPECT_FALSE(refuses.w->closed);
  EXPECT_FALSE(passive.w->closed);
  EXPECT_EQ(passive.h->takeOnly({"ShouldClose"}), "");
}

TEST_F(Flyouts, ANestedFlyoutKeepsTheOuterOne) {
  auto p = parentWindow();
  platform::Flyout f;
  f.Anchor = {10, 20, 50, 30};
  f.Focusable = true;
  auto outer = flyout(f, p.w);
  outer.w->Show();
  // The inner flyout's parent is the outer one, which is the link dismissFlyout follows up from
  // the key window.
  auto inner = flyout(f, outer.w);
  inner.w->Show();
  settle();
  EXPECT_FALSE(outer.w->closed);
  EXPECT_EQ(outer.h->takeOnly({"ShouldClose"}), "") << "focus went into a flyout anchored in it";

  // With the inner flyout gone and the parent focused, the walk from the key window no longer
  // meets the outer flyout, so it is asked to close.
  inner.w->Close();
  outer.h->take();
  p.w->Focus();
  settle();
  EXPECT_EQ(outer.h->takeOnly({"ShouldClose", "Closed"}), "ShouldClose Closed") << "focus went to the parent";
  EXPECT_TRUE(outer.w->closed);
}

// Ignores clicks on the status item, so whatever happens to the flyout comes from the loss of key
// status alone.
class Quiet final : public platform::TrayHandler {
 public:
  void Clicked() override {}
  void RightClicked() override {}
};

TEST_F(Flyouts, APressOnItsOwnStatusItemIsLeftToTheItem) {
  auto made = backend().NewTray(std::make_shared<Quiet>());
  ASSERT_TRUE(made.ok());
  auto t = std::dynamic_pointer_cast<tray>(*made);
  platform::Flyout f;
  f.Tray = t;
  f.Focusable = true;
  auto fl = flyout(f, nullptr);
  EXPECT_EQ(fl.w->Bounds().Y, 25) << "below the menu bar, inside the work area";
  fl.w->Show();
  ASSERT_EQ(sw::KeyWindow(), fl.w->Handle());
  fl.h->take();

  // Starts one past the end, so an item that isn't found doesn't pass for a real index.
  size_t index = standin::menus::StatusItems().size();
  for (size_t i = 0; i < standin::menus::StatusItems().size(); i++) {
    if (standin::menus::StatusItems()[i].item == t->item.v) index = i;
  }
  standin::menus::PressStatusItem(index);
  EXPECT_NE(sw::KeyWindow(), fl.w->Handle()) << "the press took key status from the panel";
  // Settling while the item is still held gives a posted dismissal its chance to run, so the check
  // below would notice one.
  settle();
  standin::menus::ReleaseStatusItem(index);
  EXPECT_EQ(fl.h->takeOnly({"ShouldClose"}), "");
  EXPECT_FALSE(fl.w->closed);
  fl.w->Close();
  t->Destroy();
}

}  // namespace
}  // namespace darwin

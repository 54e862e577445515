#include <gtest/gtest.h>

#include "base/fs.h"
#include "qelo/internal/darwin/harness_test.h"
#include "qelo/internal/darwin/menu.h"
#include "standin/control/menus.h"
#include "testsupport/png.h"

namespace darwin {
namespace {

namespace menus = standin::menus;

class TrayRecorder final : public platform::TrayHandler {
 public:
  void Clicked() override { calls += calls.empty() ? "Clicked" : " Clicked"; }
  void RightClicked() override { calls += calls.empty() ? "RightClicked" : " RightClicked"; }
  // Empties the record, so each check sees only what came since the last one.
  std::string take() { return std::exchange(calls, ""); }
  std::string calls;
};

// A PNG file of the size: the image's size in points is its pixels'.
std::vector<uint8_t> png(uint32_t width, uint32_t height) {
  // Opaque white, four bytes a pixel; the width is widened to size_t before the multiplication,
  // which would otherwise be done in 32 bits.
  testsupport::RGBAImage img{int(width), int(height), std::vector<uint8_t>(size_t(width) * height * 4, 255)};
  std::string path = testing::TempDir() + "/tray-" + std::to_string(width) + "x" + std::to_string(height) + ".png";
  EXPECT_TRUE(testsupport::WritePNG(path, img).ok());
  auto bytes = base::fs::ReadFile(path);
  EXPECT_TRUE(bytes.ok());
  return bytes.ok() ? std::vector<uint8_t>(bytes->begin(), bytes->end()) : std::vector<uint8_t>{};
}

std::shared_ptr<platform::MenuItem> trayItem(int id, std::string label) {
  auto i = std::make_shared<platform::MenuItem>();
  i->ID = id;
  i->Label = std::move(label);
  i->Enabled = i->Visible = true;
  return i;
}

class Trays : public QuietBackend {
 protected:
  struct made {
    std::shared_ptr<tray> t;
    std::shared_ptr<TrayRecorder> h;
  };
  // The tray is cast from the platform interface to the concrete class, as the tests read its
  // native item and button, and is kept in all_ so that TearDown destroys it.
  made make() {
    auto h = std::make_shared<TrayRecorder>();
    auto r = backend().NewTray(h);
    EXPECT_TRUE(r.ok());
    auto t = std::dynamic_pointer_cast<tray>(*r);
    all_.push_back(t);
    return {t, h};
  }
  // The stand-in's view of a tray: its index among the status items.
  static size_t indexOf(const std::shared_ptr<tray>& t) {
    // Items are matched by native handle. Positions may change as items come and go, so the tests
    // look the index up again at each use.
    auto items = menus::StatusItems();
    for (size_t i = 0; i < items.size(); i++) {
      if (items[i].item == t->item.v) return i;
    }
    ADD_FAILURE() << "no such status item";
    return 0;
  }
  void TearDown() override {
    // Also reaches trays a test destroyed itself, so Destroy has to bear a further call.
    for (auto& t : all_) t->Destroy();
    all_.clear();
    menus::RefuseStatusItems(false);
    QuietBackend::TearDown();
  }

 private:
  std::vector<std::shared_ptr<tray>> all_;
};

TEST_F(Trays, AStatusBarWithoutRoomGivesAnErrorAndKeepsNothing) {
  size_t before = backend().trays.size();
  menus::RefuseStatusItems(true);
  auto r = backend().NewTray(std::make_shared<TrayRecorder>());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "qelo: cannot create status item");
  EXPECT_EQ(backend().trays.size(), before);
}

TEST_F(Trays, ItemsActOnReleaseOfEitherButton) {
  auto a = make();
  auto d = menus::StatusItems()[indexOf(a.t)];
  EXPECT_EQ(d.action, "qeloTrayClicked:");
  EXPECT_EQ(d.target, "QeloTrayTarget");
  // AppKit's mask bits for left (1 << 2) and right (1 << 4) mouse-up: 4 + 16 = 0x14.
  EXPECT_EQ(d.sendActionOn, 0x14u);

  struct Row {
    menus::Button button;
    uint64_t flags;
    const char* want;
  } rows[] = {{menus::Button::Left, 0, "Clicked"},
              {menus::Button::Right, 0, "RightClicked"},
              {menus::Button::Left, 0x40000, "Clicked"}};
  for (const Row& r : rows) {
    menus::ClickStatusItem(indexOf(a.t), r.button, r.flags);
    EXPECT_EQ(a.h->take(), r.want);
  }
}

TEST_F(Trays, IconsAreEighteenPointsHigh) {
  auto a = make();
  // The width follows the height's scale: 64 by 32 becomes 64 * 18 / 32 = 36 by 18.
  struct Row {
    uint32_t w, h;
    double wantW, wantH;
  } rows[] = {{36, 36, 18, 18}, {64, 32, 36, 18}};
  for (const Row& r : rows) {
    EXPECT_TRUE(a.t->SetImage(png(r.w, r.h), true).ok());
    auto d = menus::StatusItems()[indexOf(a.t)];
    EXPECT_EQ(d.imageWidth, r.wantW);
    EXPECT_EQ(d.imageHeight, r.wantH);
    EXPECT_TRUE(d.imageTemplate);
  }
  auto bad = a.t->SetImage({1, 2, 3}, false);
  EXPECT_EQ(bad.Text(), "qelo: invalid image data");
  EXPECT_EQ(a.t->SetImage({}, false).Text(), "qelo: invalid image data");
  // 36 is the width the last good row left.
  EXPECT_EQ(menus::StatusItems()[indexOf(a.t)].imageWidth, 36) << "the previous image stays";

  a.t->SetTitle("Orvanta");
  a.t->SetToolTip("Printing");
  auto d = menus::StatusItems()[indexOf(a.t)];
  EXPECT_EQ(d.title, "Orvanta");
  EXPECT_EQ(d.toolTip, "Printing");
}

TEST_F(Trays, AMenuOpensInsteadOfAClick) {
  auto a = make();
  platform::Menu menu{{trayItem(70, "Open"), trayItem(71, "Quit")}};
  a.t->SetMenu(&menu);
  menus::ChooseNext("Quit");
  recorder().take();
  menus::ClickStatusItem(indexOf(a.t));
  EXPECT_EQ(a.h->take(), "") << "a click with a menu reports nothing";
  EXPECT_EQ(recorder().take(), "MenuItemClicked(71)");

  a.t->SetMenu(nullptr);
  menus::ClickStatusItem(indexOf(a.t));
  EXPECT_EQ(a.h->take(), "Clicked");
  // Taking the menu away also has to remove its items from the table keyed by id.
  EXPECT_EQ(nativeItems.count(70), 0u);
}

TEST_F(Trays, PopUpMenuRestoresThePreviousMenu) {
  auto a = make();
  platform::Menu own{{trayItem(80, "Own")}};
  platform::Menu once{{trayItem(81, "Once")}};
  a.t->SetMenu(&own);
  menus::ChooseNext("Once");
  recorder().take();
  a.t->PopUpMenu(&once);
  EXPECT_EQ(recorder().take(), "MenuItemClicked(81)");
  auto d = menus::StatusItems()[indexOf(a.t)];
  ASSERT_TRUE(d.hasMenu);
  EXPECT_EQ(d.menu[0].title, "Own");
  EXPECT_EQ(nativeItems.count(81), 0u) << "the pop-up's items are dropped";

  // This tray has no menu of its own, so the state to restore is none. The pop-up closes without a
  // choice, and that must not be reported as a click.
  auto bare = make();
  menus::DismissNext();
  bare.t->PopUpMenu(&once);
  EXPECT_FALSE(menus::StatusItems()[indexOf(bare.t)].hasMenu);
  EXPECT_EQ(bare.h->take(), "");

  bare.t->PopUpMenu(nullptr);
  bare.t->Destroy();
  bare.t->Destroy();
  // Forgets the pop-ups shown so far, so that only one from the destroyed tray could fill the list
  // again.
  menus::ClearPopUps();
  bare.t->PopUpMenu(&once);
  EXPECT_TRUE(menus::PopUps().empty()) << "a destroyed item pops nothing up";
}

TEST_F(Trays, PlacedRightToLeftAndRemovable) {
  auto a = make();
  auto b = make();
  platform::Rect ra = a.t->Bounds(), rb = b.t->Bounds();
  EXPECT_EQ(ra.Y, 0);
  EXPECT_EQ(ra.Height, 24);
  EXPECT_LT(rb.X, ra.X) << "newer items go to the left";
  size_t before = menus::StatusItems().size();
  a.t->Destroy();
  EXPECT_EQ(menus::StatusItems().size(), before - 1);
  // The backend's table is keyed by the tray's button, and a destroyed tray must leave no entry
  // there.
  EXPECT_EQ(backend().trays.count(a.t->button), 0u);
}

}  // namespace
}  // namespace darwin

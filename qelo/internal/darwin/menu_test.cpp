#include "qelo/internal/darwin/menu.h"

#include <gtest/gtest.h>

#include "qelo/internal/darwin/harness_test.h"
#include "qelo/internal/darwin/services.h"
#include "qelo/internal/darwin/window.h"
#include "standin/control/app.h"
#include "standin/control/menus.h"
#include "standin/control/windows.h"
#include "standin/control/world.h"

namespace darwin {
namespace {

namespace menus = standin::menus;

constexpr uint64_t kCommand = 0x100000;

// Enabled and visible are set here so that a test spells out just what it changes; the type stays
// at its default. The item is shared, so a test can keep the pointer, alter the item after the
// menu is built and pass it to UpdateMenuItem.
std::shared_ptr<platform::MenuItem> item(int id, std::string label, std::string role = "", std::string accel = "") {
  auto i = std::make_shared<platform::MenuItem>();
  i->ID = id;
  i->Label = std::move(label);
  i->Role = std::move(role);
  i->Accelerator = std::move(accel);
  i->Enabled = true;
  i->Visible = true;
  return i;
}

// An empty list still gives the item a child menu, which the Services case relies on.
std::shared_ptr<platform::MenuItem> submenu(int id, std::string label, std::vector<std::shared_ptr<platform::MenuItem>> items,
                                            std::string role = "") {
  auto i = item(id, std::move(label), std::move(role));
  i->Type = platform::MenuItemSubmenu;
  i->Submenu = std::make_shared<platform::Menu>(platform::Menu{std::move(items)});
  return i;
}

// Looks up with find because operator[] would add an empty entry to the global map for an ID that
// has none.
size_t registered(int id) {
  auto it = nativeItems.find(id);
  return it == nativeItems.end() ? 0 : it->second.size();
}

class Menus : public QuietBackend {
 protected:
  // The bar goes before the base fixture is torn down, so its items leave the registry before the
  // next test counts them.
  void TearDown() override {
    backend().SetApplicationMenu(nullptr);
    menus::ClearPopUps();
    QuietBackend::TearDown();
  }
};

// A mask is the sum of its modifiers: Shift+Alt+CmdOrCtrl+V is 0x20000 + 0x80000 + 0x100000 =
// 0x1A0000. Function keys count on from F1 at U+F704, so F12 is eleven further at U+F70F and F24
// twenty-three further at U+F71B. Plus is spelt out as a word because the sign itself separates
// the parts.
TEST(KeyEquivalent, AcceleratorsBecomeAppKitKeysAndMasks) {
  struct Row {
    const char* accel;
    std::string key;
    uint64_t mask;
  } rows[] = {
      {"Shift+CmdOrCtrl+Z", "z", 0x120000},
      {"Alt+Cmd+I", "i", 0x180000},
      {"Ctrl+Cmd+F", "f", 0x140000},
      {"CmdOrCtrl+Plus", "+", 0x100000},
      {"Shift+Alt+CmdOrCtrl+V", "v", 0x1A0000},
      {"F5", "\xEF\x9C\x88", 0},              // U+F708
      {"Shift+F12", "\xEF\x9C\x8F", 0x20000},  // U+F70F
      {"F24", "\xEF\x9C\x9B", 0},              // U+F71B
      {"CmdOrCtrl+Up", "\xEF\x9C\x80", 0x100000},
      {"Backspace", "\x08", 0},
      {"Delete", "\xEF\x9C\xA8", 0},  // U+F728
      {"Enter", "\r", 0},
      {"VolumeUp", "", 0},
      {"Num5", "", 0},
      {"", "", 0},
      {"Cmd+Nonsense+", "", 0},
  };
  for (const Row& r : rows) {
    auto [key, mask] = keyEquivalent(r.accel);
    EXPECT_EQ(key, r.key) << r.accel;
    // The rows with an empty key expect a mask of 0 too, so the Cmd of the accelerator that does
    // not parse must not be left behind.
    EXPECT_EQ(mask, r.mask) << r.accel;
  }
}

TEST_F(Menus, TheMenuBarShowsItemsAndReportsClicks) {
  auto check = item(11, "Bold", "", "CmdOrCtrl+B");
  check->Type = platform::MenuItemCheckbox;
  check->Checked = true;
  // An ordinary item that is checked all the same, to show that the type decides whether Checked
  // becomes a native state.
  auto plainChecked = item(12, "Plain");
  plainChecked->Checked = true;
  auto sep = item(13, "");
  sep->Type = platform::MenuItemSeparator;
  sep->Visible = false;
  auto tip = item(14, "Tip");
  tip->ToolTip = "Explains";
  platform::Menu bar{{submenu(10, "Format", {check, plainChecked, sep, tip})}};
  backend().SetApplicationMenu(&bar);

  auto top = menus::MenuBar();
  ASSERT_EQ(top.size(), 1u);
  EXPECT_EQ(top[0].action, "") << "a submenu's item performs nothing";
  auto items = top[0].submenu;
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].state, 1);
  EXPECT_EQ(items[0].keyEquivalent, "b");
  EXPECT_EQ(items[0].modifierMask, kCommand);
  EXPECT_EQ(items[0].tag, 11);
  EXPECT_EQ(items[0].target, "QeloMenuTarget");
  EXPECT_EQ(items[1].state, 0) << "only checkbox and radio items show a check";
  EXPECT_TRUE(items[2].separator);
  EXPECT_TRUE(items[2].hidden);
  EXPECT_EQ(items[3].toolTip, "Explains");

  recorder().take();
  EXPECT_TRUE(menus::ClickMenuBarItem("Format/Tip"));
  // The accelerator's capital B was stored as a lower-case key; Shift would have to appear in the
  // mask. The key press reports item 11 just as a click would.
  EXPECT_TRUE(menus::PressKey("b", kCommand));
  EXPECT_EQ(recorder().take(), "MenuItemClicked(14) MenuItemClicked(11)");

  // An update that clears the tool tip leaves it; a radio update reaches the state.
  tip->ToolTip = "";
  // The label changes together with the tool tip, so the new title proves that the update arrived
  // and the old tip was left on purpose.
  tip->Label = "Tip 2";
  backend().UpdateMenuItem(tip.get());
  items = menus::MenuBar()[0].submenu;
  EXPECT_EQ(items[3].title, "Tip 2");
  EXPECT_EQ(items[3].toolTip, "Explains");

  backend().SetApplicationMenu(nullptr);
  EXPECT_FALSE(menus::HasMenuBar());
  EXPECT_EQ(registered(11) + registered(13), 0u) << "the bar's items are released";
}

TEST_F(Menus, TheDockMenuIsBuiltAndReplaced) {
  appController app(&backend());
  platform::Menu first{{item(41, "New Window"), item(42, "Pause Printing")}};
  app.SetDockMenu(&first);
  ASSERT_TRUE(backend().dockMenu);
  EXPECT_EQ(sendInt(backend().dockMenu, "numberOfItems"), 2);
  EXPECT_EQ(registered(41), 1u) << "its items take updates like any menu's";

  // Remembered to compare after a replacement and after a removal. Since the number stays the
  // same, the old menu's items must be dropped before the new ones are tracked under it.
  const int owner = backend().dockMenuOwner;
  EXPECT_GT(owner, 1) << "not the menu bar's";

  platform::Menu second{{item(43, "Resume Printing")}};
  app.SetDockMenu(&second);
  EXPECT_EQ(sendInt(backend().dockMenu, "numberOfItems"), 1);
  EXPECT_EQ(backend().dockMenuOwner, owner) << "the owner number is kept";
  EXPECT_EQ(registered(41), 0u) << "the replaced menu's items are dropped";
  EXPECT_EQ(registered(43), 1u);

  app.SetDockMenu(nullptr);
  EXPECT_FALSE(backend().dockMenu);
  EXPECT_EQ(registered(43), 0u);
  app.SetDockMenu(&first);
  EXPECT_EQ(backend().dockMenuOwner, owner) << "and again after a removal";
  // This fixture's own TearDown clears the menu bar but not the Dock menu, so the test takes it
  // down itself.
  app.SetDockMenu(nullptr);
}

TEST_F(Menus, TheDockMenuIsLetGoWhenTheLoopEnds) {
  appController app(&backend());
  // Counted before the menu exists, so that the exact comparison at the end shows a single leaked
  // menu or item, nested ones included.
  long live = standin::world::LiveObjects();
  platform::Menu dock{{item(44, "New Window"), submenu(45, "Printers", {item(46, "Office")})}};
  app.SetDockMenu(&dock);
  ASSERT_GT(standin::world::LiveObjects(), live);
  // Arranged before Run, which comes back once the loop has been told to quit.
  standin::app::Perform([] { backend().Quit(); });
  EXPECT_FALSE(backend().Run());
  EXPECT_FALSE(backend().dockMenu);
  EXPECT_EQ(registered(44) + registered(46), 0u);
  EXPECT_EQ(standin::world::LiveObjects(), live) << "the menu and its items are released";
}

// One framework item becomes two native ones: the visible item with the key + and a hidden twin
// with =, the same key without Shift on a US keyboard. Both carry tag 20 and sit in the registry
// under 20, so either reports the same ID and updates find both.
TEST_F(Menus, ZoomInHasAHiddenCommandEqualsAlternate) {
  auto zoom = item(20, "Zoom In", "zoomIn", "CmdOrCtrl+Plus");
  platform::Menu bar{{submenu(19, "View", {zoom})}};
  backend().SetApplicationMenu(&bar);
  auto items = menus::MenuBar()[0].submenu;
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1].tag, 20);
  EXPECT_TRUE(items[1].hidden);
  EXPECT_TRUE(items[1].keyEquivalentWhenHidden);
  EXPECT_EQ(items[1].keyEquivalent, "=");
  EXPECT_EQ(items[1].modifierMask, kCommand);
  EXPECT_EQ(registered(20), 2u);

  recorder().take();
  EXPECT_TRUE(menus::PressKey("=", kCommand));
  EXPECT_EQ(recorder().take(), "MenuItemClicked(20)");

  // Two properties change in one update because they spread differently: the enabled state goes to
  // both copies, the title to the visible one alone.
  zoom->Enabled = false;
  zoom->Label = "Enlarge";
  backend().UpdateMenuItem(zoom.get());
  items = menus::MenuBar()[0].submenu;
  EXPECT_FALSE(items[0].enabled);
  EXPECT_FALSE(items[1].enabled) << "disabling reaches the alternate";
  EXPECT_EQ(items[0].title, "Enlarge");
  EXPECT_EQ(items[1].title, "Zoom In") << "the alternate keeps its title";
  EXPECT_EQ(items[1].keyEquivalent, "=");
}

TEST_F(Menus, RoleItemsTravelTheResponderChain) {
  platform::WindowOptions o;
  o.Width = 400;
  o.Height = 300;
  // AppKit's performMiniaturize: works on a window that has a minimize button, so the window must
  // be minimizable for the key press to succeed.
  o.Closable = o.Minimizable = o.Resizable = o.Movable = true;
  o.Opacity = 1;
  auto made = backend().NewWindow(&o, std::make_shared<WindowRecorder>());
  ASSERT_TRUE(made.ok());
  auto w = asWindow(*made);
  w->Show();

  auto minimize = item(31, "Minimize", "minimize", "CmdOrCtrl+M");
  auto quitItem = item(32, "Quit", "quit");
  // A role that would normally bring an action, put on an item with a submenu, to show that the
  // submenu wins.
  auto withSub = submenu(33, "Edit", {item(34, "Copy", "copy")}, "copy");
  platform::Menu bar{{submenu(30, "Window", {minimize, quitItem}), withSub}};
  backend().SetApplicationMenu(&bar);
  auto top = menus::MenuBar();
  EXPECT_EQ(top[0].submenu[0].action, "performMiniaturize:");
  // With no target AppKit looks for a responder that takes the action, starting from the key
  // window.
  EXPECT_EQ(top[0].submenu[0].target, "");
  EXPECT_EQ(top[0].submenu[1].action, "terminate:");
  EXPECT_EQ(top[1].action, "") << "a submenu's item has no action, whatever its role";
  EXPECT_EQ(top[1].target, "");

  recorder().take();
  EXPECT_TRUE(menus::PressKey("m", kCommand));
  EXPECT_TRUE(w->IsMinimized()) << "the key window performed it";
  EXPECT_EQ(recorder().take(), "") << "no MenuItemClicked for a role AppKit performs";
  w->Close();
}

// The role on the submenu's item decides which of the application's special menus it becomes; the
// titles tell them apart here. The Services menu is given empty.
TEST_F(Menus, SpecialSubmenusRegisterWithTheApplication) {
  platform::Menu bar{{submenu(40, "Help", {item(41, "Search")}, "help"),
                      submenu(42, "Window", {item(43, "Front")}, "windowMenu"),
                      submenu(44, "Services", {}, "services")}};
  backend().SetApplicationMenu(&bar);
  EXPECT_EQ(menus::HelpMenu(), "Help");
  EXPECT_EQ(menus::WindowsMenu(), "Window");
  EXPECT_EQ(menus::ServicesMenu(), "Services");
}

bool yes(objc::ID, objc::SEL) { return true; }

// A view that counts y downwards, as web views do.
objc::ID flippedView(NSRect frame) {
  // A static initializer runs once per process, as a class name can be registered with the runtime
  // just once.
  static bool declared = [] {
    classDef("QeloTestFlippedView", "NSView", {}, {method<&yes>("isFlipped")});
    return true;
  }();
  (void)declared;
  // The caller owns the view returned and has to release it.
  return msgRectGetID(sendID(class_("QeloTestFlippedView"), "alloc"), sel("initWithFrame:"), frame);
}

TEST_F(Menus, PopUpsPointInTheContentAndLeaveNoRegistryEntry) {
  platform::WindowOptions o;
  o.Width = 300;
  o.Height = 300;
  // The size then means the content area, which makes it as tall as the 300-point views placed in
  // it.
  o.UseContentSize = true;
  o.Opacity = 1;
  auto made = backend().NewWindow(&o, std::make_shared<WindowRecorder>());
  ASSERT_TRUE(made.ok());
  auto w = asWindow(*made);
  platform::Menu menu{{item(51, "First"), submenu(52, "More", {item(53, "Deep")})}};
  platform::Point at{10, 20};

  struct Row {
    const char* name;
    objc::ID view;
    double y;
  } rows[] = {
      {"unflipped", msgRectGetID(sendID(class_("NSView"), "alloc"), sel("initWithFrame:"), NSRect{{0, 0}, {300, 300}}),
       280},
      {"flipped", flippedView(NSRect{{0, 0}, {300, 300}}), 20},
  };
  for (const Row& r : rows) {
    // Takes the place of the web view, in whose coordinates the pop-up is placed. The requested
    // point is 20 from the top: an unflipped view counts from the bottom, so y becomes 300 - 20 =
    // 280, while a flipped one keeps 20.
    w->web = r.view;
    send(w->view, "addSubview:", r.view);
    menus::ClearPopUps();
    // The choice is scripted beforehand because the menu has already been shown and closed when
    // PopupMenu returns.
    menus::ChooseNext("More/Deep");
    recorder().take();
    backend().PopupMenu(&menu, w, &at);
    auto shown = menus::PopUps();
    ASSERT_EQ(shown.size(), 1u) << r.name;
    EXPECT_EQ(shown[0].x, 10) << r.name;
    EXPECT_EQ(shown[0].y, r.y) << r.name;
    EXPECT_EQ(shown[0].view, r.view.v) << r.name;
    EXPECT_EQ(recorder().take(), "MenuItemClicked(53)") << r.name;
    // The pop-up's items, nested ones too, are dropped once it closes, yet the click on 53 was
    // still reported.
    EXPECT_EQ(registered(51) + registered(52) + registered(53), 0u) << r.name;
    send(r.view, "removeFromSuperview");
    release(r.view);
  }
  // The last view has been released, so the window must not keep its pointer when it closes.
  w->web = {};

  // Without a window of this backend: the mouse position on the screen, no view.
  menus::ClearPopUps();
  menus::DismissNext();
  backend().PopupMenu(&menu, nullptr, &at);
  ASSERT_EQ(menus::PopUps().size(), 1u);
  EXPECT_EQ(menus::PopUps()[0].view, 0u);
  EXPECT_EQ(recorder().take(), "") << "a dismissed pop-up reports nothing";
  EXPECT_EQ(registered(51), 0u);
  w->Close();
}

TEST_F(Menus, AnUpdateReachesEveryCopy) {
  auto shared = item(60, "Shared");
  platform::Menu bar{{submenu(61, "File", {shared})}};
  backend().SetApplicationMenu(&bar);
  int owner = ++menuOwnerCounter;
  // The second menu is autoreleased and may go when this pool ends. Its items stay valid in the
  // registry, which retains them until dropOwner.
  withPool([&] {
    objc::ID other = backend().buildMenu(&bar, "", owner);
    ASSERT_TRUE(other);
    EXPECT_EQ(registered(60), 2u);
    shared->Checked = true;
    // The type changes as well because a plain item would show no check for Checked.
    shared->Type = platform::MenuItemRadio;
    backend().UpdateMenuItem(shared.get());
    for (const nativeItem& n : nativeItems[60]) EXPECT_EQ(sendInt(n.item, "state"), 1);
  });
  dropOwner(owner);
  EXPECT_EQ(registered(60), 1u) << "the bar's copy stays";
}

}  // namespace
}  // namespace darwin

// Test control of menus, status items and popovers: what the application put
// in the menu bar, in a status item or in a pop-up menu, and what the user does
// to them.
//
// Main thread only. A click, a key or a choice is carried out before the call
// returns, as AppKit would handle the event it stands for. A menu that opens
// (a pop-up, or a status item's menu) is tracked until it gets an answer: one
// given beforehand with ChooseNext or DismissNext, or one given while it is
// open from work that runs during tracking (standin::app::Perform):
//
//   standin::menus::ChooseNext("Zoom/Bigger");
//   backend->PopupMenu(&menu, window, &at);            // returns after the choice
//   EXPECT_EQ(standin::menus::PopUps().back().x, 10);
//
//   standin::menus::RefuseStatusItems(true);           // statusItemWithLength: answers nil
//   standin::menus::ClickStatusItem(0, standin::menus::Button::Right);
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace standin::menus {

struct Item {
  std::string title;
  int64_t tag = 0;
  bool separator = false;
  std::string keyEquivalent;
  uint64_t modifierMask = 0;
  bool enabled = false;
  bool hidden = false;
  bool keyEquivalentWhenHidden = false;
  int64_t state = 0;
  std::string toolTip;
  std::string action;  // selector name, empty for none
  std::string target;  // class name of the target, empty for nil
  bool hasSubmenu = false;
  std::string submenuTitle;
  std::vector<Item> submenu;
};

// ---- the menu bar
bool HasMenuBar();
std::vector<Item> MenuBar();
// Titles of the menus the application registered as its help, windows and
// services menus; empty for none.
std::string HelpMenu();
std::string WindowsMenu();
std::string ServicesMenu();
// The user picks the menu-bar item at a path of titles ("Edit/Copy"); false
// when there is no such visible, enabled item.
bool ClickMenuBarItem(const std::string& path);
// A key pressed with NSEvent modifier flags (shift 0x20000, control 0x40000,
// option 0x80000, command 0x100000); key is what it types ("z", "=", "\x1b",
// or a function key's character). True when a menu item's key equivalent took it.
bool PressKey(const std::string& key, uint64_t modifierFlags, uint16_t keyCode = 0);

// ---- menus that open: pop-up menus and the menus of status items
struct PopUp {
  std::vector<Item> items;
  double x = 0;  // the location asked for: in the view, or on the screen without one
  double y = 0;
  uintptr_t view = 0;
  int statusItem = -1;  // the status item whose menu it is, or -1
};
// Every menu tracked so far, oldest first.
std::vector<PopUp> PopUps();
void ClearPopUps();
// Answers for the next menus that open, in order.
void ChooseNext(const std::string& path);
void DismissNext();
// While a menu is open.
bool MenuOpen();
bool ChooseInOpenMenu(const std::string& path);
void DismissOpenMenu();

// ---- status items
struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct StatusItem {
  uintptr_t item = 0;
  uintptr_t button = 0;
  std::string title;
  std::string toolTip;
  bool hasImage = false;
  double imageWidth = 0;
  double imageHeight = 0;
  bool imageTemplate = false;
  Rect frame;  // the button's window in screen coordinates, y upwards
  bool hasMenu = false;
  std::vector<Item> menu;
  std::string action;
  std::string target;
  uint64_t sendActionOn = 0;
};

// The status bar's items, right to left as it places them (newest leftmost).
std::vector<StatusItem> StatusItems();
// While on, statusItemWithLength: answers nil, as when the status bar has no room.
void RefuseStatusItems(bool refuse);

enum class Button { Left, Right };
// A press and a release on the status item's button (by StatusItems index).
void ClickStatusItem(size_t index, Button button = Button::Left, uint64_t modifierFlags = 0);
void PressStatusItem(size_t index, Button button = Button::Left, uint64_t modifierFlags = 0);
void ReleaseStatusItem(size_t index, Button button = Button::Left, uint64_t modifierFlags = 0);

// ---- popovers
struct Popover {
  uintptr_t handle = 0;
  uintptr_t window = 0;  // while shown
  bool shown = false;
  int64_t behavior = 0;
  uint64_t edge = 0;
  Rect positioningRect;
  uintptr_t positioningView = 0;
  double width = 0;
  double height = 0;
  bool animates = true;
};
// Live popovers, oldest first.
std::vector<Popover> Popovers();

}  // namespace standin::menus

// Menus: plain trees of items that an application builds and changes from any
// thread, for the application menu, window menus, the Dock, tray icons and
// pop-ups.
//
// The framework numbers every item the first time it is added to a menu and
// finds it again by that number when the system reports a click, without
// keeping it alive. The backend only ever sees copies; changing an item through
// its setters updates its native counterpart on the main thread.
//
//   auto status = qelo::NewMenuItem({.Label = "Connected", .Disabled = true});
//   auto menu = qelo::NewMenu({
//       status,
//       qelo::NewMenuItem({.Type = "separator"}),
//       qelo::NewMenuItem({.Label = "Settings", .Click = [](auto, auto) { showSettings(); }}),
//       qelo::NewMenuItem({.Role = "quit"}),          // "Quit <name>", Cmd+Q
//   });
//   status->SetLabel("Disconnected");                 // any thread
//
// Standard roles ("copy", "quit", "editMenu", ...) fill in a label, an
// accelerator and, for the five menu roles, a standard submenu.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qelo {

class Menu;
class Window;
struct menuAccess;

// "normal", "separator", "submenu", "checkbox" or "radio".
using MenuItemType = std::string;
// A standard action such as "copy", "quit" or "editMenu"; empty for none.
using MenuRole = std::string;

// The framework's own part of an item. A copied item is a new item, so a copy
// starts without a number, menu or child menu.
class menuItemState {
 public:
  menuItemState() = default;
  menuItemState(const menuItemState&) {}
  menuItemState& operator=(const menuItemState&) { return *this; }

 private:
  friend struct menuAccess;
  int uid = 0;                  // 0 until first added to a menu
  std::weak_ptr<Menu> parent;   // the menu it was last added to
  std::shared_ptr<Menu> sub;    // built from Submenu when last prepared
};

struct MenuItem {
  using ClickFn = std::function<void(const std::shared_ptr<MenuItem>& item, const std::shared_ptr<Window>& window)>;

  std::string ID;  // the application's own identifier, for Menu::ItemByID only
  std::string Label;
  MenuItemType Type;  // empty: "normal", or "submenu" with a Submenu
  MenuRole Role;
  std::string Accelerator;  // such as "CmdOrCtrl+Z"
  bool Disabled = false;
  bool Hidden = false;
  bool Checked = false;  // checkbox and radio items
  std::string ToolTip;
  std::vector<std::shared_ptr<MenuItem>> Submenu;
  // Called on the main thread after a click, with the window concerned (or
  // none); it sees the new check state.
  ClickFn Click;

  // Once an item is in a menu, change it only through these (any thread).
  void SetEnabled(bool enabled);
  bool IsEnabled();
  void SetVisible(bool visible);
  bool IsVisible();
  // Checking a radio item unchecks the rest of its group.
  void SetChecked(bool checked);
  bool IsChecked();
  void SetLabel(std::string label);
  void SetAccelerator(std::string accelerator);

  menuItemState internal_;
};

// An item for a menu, from the fields given.
std::shared_ptr<MenuItem> NewMenuItem(MenuItem fields);

class Menu : public std::enable_shared_from_this<Menu> {
  struct token {};

 public:
  explicit Menu(token) {}
  Menu(const Menu&) = delete;
  Menu& operator=(const Menu&) = delete;

  // A copy of the list; the items themselves are shared.
  std::vector<std::shared_ptr<MenuItem>> Items();
  // Adds the items at the end, then refreshes the application and window menus.
  void Append(std::vector<std::shared_ptr<MenuItem>> items);
  // Inserts at the index clamped to 0 .. length, then refreshes.
  void Insert(int index, std::shared_ptr<MenuItem> item);
  // The first item with that ID, depth first in menu order; none when absent.
  std::shared_ptr<MenuItem> ItemByID(const std::string& id);
  // Shows the menu over the window (none: at the pointer) and returns when it
  // has closed. From ready work only.
  void Popup(const std::shared_ptr<Window>& window);
  void PopupAt(const std::shared_ptr<Window>& window, int x, int y);

 private:
  friend struct menuAccess;
  friend std::shared_ptr<Menu> NewMenu(std::vector<std::shared_ptr<MenuItem>> items);

  std::vector<std::shared_ptr<MenuItem>> items;
};

// A menu holding the items in order, each prepared for it (number, role
// defaults, child menu).
std::shared_ptr<Menu> NewMenu(std::vector<std::shared_ptr<MenuItem>> items = {});

}  // namespace qelo

// AppKit's menus as the stand-in keeps them: menus and items, key
// equivalents, actions sent along the responder chain, and menu tracking,
// where the test chooses an item or dismisses the menu.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "standin/appkit/geometry.h"
#include "standin/control/menus.h"

namespace standin {

struct MenuObj : Object {
  std::string title;
  std::vector<id> items;  // retained
  bool autoenables = true;
  id supermenu = nullptr;  // not retained
  ~MenuObj();
  static Class klass;
};

struct MenuItemObj : Object {
  std::string title;
  SEL action = nullptr;
  id target = nullptr;  // not retained, as AppKit does not
  std::string keyEquivalent;
  uint64_t keyMask = 0x100000;  // Command
  int64_t tag = 0;
  bool enabled = true;
  bool hidden = false;
  bool allowsWhenHidden = false;
  bool separator = false;
  int64_t state = 0;
  std::string toolTip;
  id submenu = nullptr;  // retained
  id menu = nullptr;     // not retained: the menu that holds the item
  ~MenuItemObj();
  static Class klass;
};

// What a menu shows, for the test control.
std::vector<menus::Item> describeMenu(id menu);
// The item at a path of titles ("File/Close") among the menu's items, or nil.
id itemAtPath(id menu, const std::string& path);
// Performs a chosen item as AppKit does when the user picks it: its action
// goes to its target, or along the responder chain when the target is nil.
bool performItem(id item);

// Tracks a menu until the test chooses or dismisses (a scripted answer, or
// one given while it is open); records it among the shown pop-ups. Returns
// the chosen item, or nil. Runs the main run loop in the event-tracking mode.
id trackMenu(id menu, PointD location, id view, int statusItem);

// The application's menus.
id mainMenu();

void declareMenus();

}  // namespace standin

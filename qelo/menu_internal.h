// The menu machinery that the framework's other parts and the menu tests use.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qelo/app_services.h"
#include "qelo/internal/platform/backend.h"
#include "qelo/menu.h"

namespace qelo {

// The item with that number, or none when it is not registered or gone.
std::shared_ptr<MenuItem> lookupMenuItem(int uid);
// The framework's number of an item; 0 while it was never added to a menu.
int menuItemUID(const std::shared_ptr<MenuItem>& item);
// How many numbers the registry holds, live or not.
size_t menuRegistrySize();

// A role's default label and accelerator; the application's name is read on
// every call.
std::pair<std::string, std::string> roleDefaults(const MenuRole& role, const std::string& appName);
// New items of a role's standard submenu; empty for roles without one.
std::vector<std::shared_ptr<MenuItem>> roleSubmenu(const MenuRole& role);

// Main thread: carries out a role on a window (none allowed).
void performRole(const MenuRole& role, const std::shared_ptr<Window>& window);
// Main thread: the part of performRole that acts on a window's native side.
void performRoleOn(const MenuRole& role, const roleTarget& target);

// Shows a copy of the menu over the window (none: the screen) at the point in
// its content (none: the pointer) and returns when it has closed; the native
// work runs on the main thread.
void popupMenu(Menu& menu, const std::shared_ptr<Window>& window, const platform::Point* point);

// When the application is ready, posts the refresh of the application menu and
// of every window menu.
void refreshMenus();

// The backend's copy of one item.
std::unique_ptr<platform::MenuItem> menuItemSnapshot(const std::shared_ptr<MenuItem>& item);

}  // namespace qelo

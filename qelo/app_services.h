// The steps of the application's life that belong to the framework's other
// services (menus, windows, clipboard, theme, shortcuts, notifications, launch
// arguments, declarations). The application calls them at fixed points of its
// lifecycle; each service provides its own. Private to the framework.
#pragma once

#include <memory>
#include <string>

#include "base/errors.h"
#include "qelo/internal/platform/backend.h"

namespace qelo {

class Menu;

// Writes the TypeScript declarations of the bound methods (a generation run).
base::Error writeTypeScript(const std::string& path);
// Hands an appearance source chosen before Run to the backend.
void applyThemeSource();
// The menu installed when the application chose none.
std::shared_ptr<Menu> defaultMenu();
// The backend's copy of a menu taken under the menu lock; none for no menu.
std::unique_ptr<platform::Menu> menuSnapshot(const std::shared_ptr<Menu>& menu);
// Turns the launch arguments into open-URL and open-file events.
void launchArgs();
// Closes every window in order; false at the first whose close was prevented.
bool closeAllWindows();
// Makes lazily offered clipboard data concrete.
base::Error flushClipboard();
// Marks the clipboard service finished, so that queued clipboard work does nothing.
void closeClipboardService();
// Saves the state of the windows that keep one.
void saveWindowStates();
// A click on a menu item that reached the framework.
void menuItemClicked(int id);
// The system appearance changed: backgrounds, native content, theme listeners.
void themeChanged();
// Fires the display-change listeners.
void displaysChanged();
// A registered global shortcut was pressed.
void hotkeyPressed(int id);
// A notification was clicked.
void notificationClicked(const std::string& id);

}  // namespace qelo

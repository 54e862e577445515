// The steps of the application's life that belong to the framework's other
// services (menus, windows, clipboard, theme, shortcuts, notifications, launch
// arguments, declarations). The application calls them at fixed points of its
// lifecycle; each service provides its own. Private to the framework.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/errors.h"
#include "qelo/internal/platform/backend.h"

namespace platform {
struct SurfaceEvent;
}  // namespace platform

namespace qelo {

class Menu;
class Window;

// Hands an appearance source chosen before Run to the backend.
void applyThemeSource();
// The menu installed when the application chose none.
std::shared_ptr<Menu> defaultMenu();
// The backend's copy of a menu taken under the menu lock; none for no menu.
std::unique_ptr<platform::Menu> menuSnapshot(const std::shared_ptr<Menu>& menu);
// Turns the launch arguments into open-URL and open-file events.
void launchArgs();
// Fires the open-URL and open-file events for a launch's arguments, relative
// paths taken from its working directory.
void deliverArgs(const std::vector<std::string>& args, const std::string& workingDir);
// Closes every window in order; false at the first whose close was prevented.
bool closeAllWindows();
// Makes lazily offered clipboard data concrete.
base::Error flushClipboard();
// Marks the clipboard service finished, so that queued clipboard work does nothing.
void closeClipboardService();
// Saves the state of the windows that keep one.
void saveWindowStates();
// A click on a menu item that reached the framework, for the focused window.
void menuItemClicked(int id);
// Main thread: a click on a menu item for a window (none allowed).
void menuItemClicked(int id, const std::shared_ptr<Window>& window);
// The system appearance changed: backgrounds, native content, theme listeners.
void themeChanged();
// Fires the display-change listeners.
void displaysChanged();
// A registered global shortcut was pressed.
void hotkeyPressed(int id);
// A notification was clicked.
void notificationClicked(const std::string& id);

// What menus, pop-ups and dialogs need of the windows.

// The focused window, or none.
std::shared_ptr<Window> focusedWindow();
// Main thread: a window's native window; none for no window or once destroyed.
std::shared_ptr<platform::Window> nativeWindow(const std::shared_ptr<Window>& window);
// Main thread: every open window that has both a menu and a native window, in
// window order, with that menu.
std::vector<std::pair<std::shared_ptr<platform::Window>, std::shared_ptr<Menu>>> windowMenus();

// What the standard menu roles act on in one window.
struct roleTarget {
  std::shared_ptr<platform::Window> native;  // none: the role does nothing
  bool content = false;                      // shows native content instead of a page
  bool connected = false;                    // has a content connection
  std::function<void()> toggleDevTools;      // the connection's toggle; may be none
  std::function<void()> close;               // closes through the window's close listeners
  // The window handler's surface events: edit commands for native content.
  std::function<bool(const platform::SurfaceEvent&)> surfaceEvent;
};
// Main thread: the role target of a window (none allowed).
roleTarget windowRoleTarget(const std::shared_ptr<Window>& window);

// Re-applies the theme-dependent background colour of every page window.
void updateBackgrounds();
// Tells the native content of every window that the theme changed.
void contentThemeChanged();

}  // namespace qelo

// The lifecycle steps of services that this program does not have yet: no
// menus, windows, clipboard writes, theme choice, shortcuts or notifications
// can exist without them, so each step has nothing to do. A service that
// arrives takes its step out of this file and provides it itself.
#include "base/errors.h"
#include "qelo/app_internal.h"
#include "qelo/app_services.h"

namespace qelo {

base::Error writeTypeScript(const std::string& path) {
  return base::NewError("qelo: cannot write TypeScript declarations to " + path +
                        ": this program binds no methods");
}

void applyThemeSource() {}

void launchArgs() {}

// This program declares no URL schemes and no document extensions, so no
// argument becomes an open event.
void deliverArgs(const std::vector<std::string>&, const std::string&) {}

bool closeAllWindows() { return true; }

base::Error flushClipboard() { return {}; }

void closeClipboardService() {}

void saveWindowStates() {}

void themeChanged() {}

void displaysChanged() {}

void hotkeyPressed(int) {}

void notificationClicked(const std::string& id) { fire1(appInternal::onNotificationClick(), id); }

std::shared_ptr<Window> focusedWindow() { return nullptr; }

std::shared_ptr<platform::Window> nativeWindow(const std::shared_ptr<Window>&) { return nullptr; }

std::vector<std::pair<std::shared_ptr<platform::Window>, std::shared_ptr<Menu>>> windowMenus() { return {}; }

roleTarget windowRoleTarget(const std::shared_ptr<Window>&) { return {}; }

void updateBackgrounds() {}

void contentThemeChanged() {}

}  // namespace qelo

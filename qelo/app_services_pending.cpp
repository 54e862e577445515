// The lifecycle steps and window queries of services that this program does
// not have yet: no windows or bound methods exist without them, so each step
// has nothing to do and each query finds nothing. A service that arrives takes
// its part out of this file and provides it itself.
#include "base/errors.h"
#include "qelo/app_internal.h"
#include "qelo/app_services.h"

namespace qelo {

base::Error writeTypeScript(const std::string& path) {
  return base::NewError("qelo: cannot write TypeScript declarations to " + path +
                        ": this program binds no methods");
}

bool closeAllWindows() { return true; }

void saveWindowStates() {}

std::shared_ptr<Window> focusedWindow() { return nullptr; }

std::shared_ptr<platform::Window> nativeWindow(const std::shared_ptr<Window>&) { return nullptr; }

std::vector<std::pair<std::shared_ptr<platform::Window>, std::shared_ptr<Menu>>> windowMenus() { return {}; }

roleTarget windowRoleTarget(const std::shared_ptr<Window>&) { return {}; }

void updateBackgrounds() {}

void contentThemeChanged() {}

}  // namespace qelo

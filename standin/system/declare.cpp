/*
 * Calls the declare functions of the system services one after another, and lets a caller mark an
 * optional framework present or absent by name. A name outside the three-entry table changes no
 * framework.
 */
#include "standin/control/system.h"
#include "standin/system/services.h"

namespace standin {

void declareApplicationServices() {
  declareImages();
  declareDock();
  declareWorkspace();
  declareScreens();
  declareDialogs();
  declarePower();
  declareHotKeys();
  declareLaunch();
  declareNotificationCenter();
}

namespace system {

void SetFrameworkPresent(const std::string& name, bool present) {
  const std::pair<const char*, Framework> optional[] = {{"UserNotifications", Framework::UserNotifications},
                                                        {"UniformTypeIdentifiers", Framework::UniformTypeIdentifiers},
                                                        {"ServiceManagement", Framework::ServiceManagement}};
  for (const auto& [n, fw] : optional) {
    if (name == n) setFrameworkAbsent(fw, !present);
  }
  // Runs after the flags change, so that no method lookup cached under the earlier setting is used
  // afterwards.
  flushMethodCaches();
}

}  // namespace system
}  // namespace standin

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

}  // namespace standin

// The order in which the window, view, menu and status-bar classes are declared.
#include "standin/appkit/events.h"
#include "standin/appkit/menus.h"
#include "standin/appkit/values.h"
#include "standin/appkit/views.h"
#include "standin/appkit/windows.h"

namespace standin {

void declareStatusBar();
void declarePopovers();

void declareViewsAndWindows() {
  declareResponder();
  declareViews();
  declareWindows();
}

void declareWindowing() {
  declareAppKitValues();
  declareEventExtras();
  declareMenus();
  declareStatusBar();
  declarePopovers();
}

}  // namespace standin

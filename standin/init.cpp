// Declares the stand-in's classes, in dependency order, when the library loads.
#include "standin/appkit/appkit.h"
#include "standin/cf/runloop.h"
#include "standin/foundation/foundation.h"
#include "standin/objc/objects.h"
#include "standin/system/services.h"

namespace standin {

void declareFoundation() {
  declareStrings();
  declareValues();
  declareCollections();
  declareURLs();
  declareErrors();
  declareNotifications();
  declareBundles();
  declareAppleEvents();
  declareRunLoopClasses();
  declareRunLoopConstants();
}

void declareAppKit() {
  declareShells();
  declareApplication();
  declareEvents();
  declareSystemActions();
}

namespace {

const bool declared = [] {
  declareRootClass();
  declareBlockClasses();
  declareFoundation();
  declareAppKit();
  declareApplicationServices();
  return true;
}();

}  // namespace
}  // namespace standin

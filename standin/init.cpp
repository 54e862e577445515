// Declares the stand-in's classes, in dependency order, when the library loads.
#include "standin/appkit/appkit.h"
#include "standin/appkit/display.h"
#include "standin/appkit/dragging.h"
#include "standin/appkit/pasteboard.h"
#include "standin/cf/runloop.h"
#include "standin/coretext/coretext.h"
#include "standin/foundation/foundation.h"
#include "standin/metal/metal.h"
#include "standin/objc/objects.h"
#include "standin/system/services.h"
#include "standin/webkit/webkit.h"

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
  declareAttributedStrings();
  declareUTTypes();
  declareRunLoopClasses();
  declareRunLoopConstants();
}

void declareAppKit() {
  declareShells();
  declareApplication();
  declareEvents();
  declareSystemActions();
  declareWindowing();
  declarePasteboard();
}

namespace {

const bool declared = [] {
  declareRootClass();
  declareBlockClasses();
  declareFoundation();
  declareAppKit();
  declareQuartzCore();
  declareMetal();
  declareMetalCommands();
  declareCoreText();
  declareApplicationServices();
  // Web views are views, show images and print.
  declareURLLoading();
  declarePrinting();
  declareWebKit();
  declareWebKitObjects();
  declareEmbedding();
  // The display pass adds to NSScreen, which the application services declare.
  declareDisplay();
  // Dragging adds to NSView, NSImage and NSEvent.
  declareDragging();
  return true;
}();

}  // namespace
}  // namespace standin

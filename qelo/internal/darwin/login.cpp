// Whether this launch came from a login item: the launch's Apple event
// carries keyAEPropData ('prdt') with the value keyAELaunchedAsLogInItem ('lgit').
#include "qelo/internal/darwin/app.h"

namespace darwin {

namespace {
constexpr uint32_t keyAEPropData = 0x70726474;             // 'prdt'
constexpr uint32_t keyAELaunchedAsLogInItem = 0x6c676974;  // 'lgit'
}  // namespace

bool launchedAsLoginItem() {
  objc::ID manager = sendID(class_("NSAppleEventManager"), "sharedAppleEventManager");
  objc::ID event = sendID(manager, "currentAppleEvent");
  if (!event) return false;
  objc::ID prop = sendID(event, "paramDescriptorForKeyword:", keyAEPropData);
  if (!prop) return false;
  return static_cast<uint32_t>(send(prop, "enumCodeValue")) == keyAELaunchedAsLogInItem;
}

}  // namespace darwin

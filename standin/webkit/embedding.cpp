// What a web view embedded among other views needs of AppKit beyond the
// view tree: the ancestry test of a first responder, the synthetic exit
// event a covered web view hears, and a colour as its CGColor.
#include "standin/appkit/appkit.h"
#include "standin/appkit/views.h"
#include "standin/foundation/foundation.h"
#include "standin/webkit/webkit.h"

namespace standin {
namespace {

bool isDescendantOf(id self, SEL, id ancestor) {
  for (id at = self; at; at = viewOf(at)->superview) {
    if (at == ancestor) return true;
  }
  return false;
}

id enterExitEvent(id cls, SEL, uint64_t type, PointD location, uint64_t flags, double timestamp, int64_t windowNumber,
                  id, int64_t eventNumber, int64_t trackingNumber, void*) {
  id e = allocInstance(reinterpret_cast<Class>(cls));
  auto* s = static_cast<EventObj*>(e);
  s->type = type;
  s->location = location;
  s->modifierFlags = flags;
  s->timestamp = timestamp;
  s->windowNumber = windowNumber;
  s->data1 = eventNumber;
  s->data2 = trackingNumber;
  return autoreleaseObj(e);
}

// CGColorRef and NSColor are one object here, as CF types are.
id cgColor(id self, SEL) { return self; }

}  // namespace

void declareEmbedding() {
  ClassBuilder(classNamed("NSView")).method<&isDescendantOf>("isDescendantOf:");
  ClassBuilder(EventObj::klass)
      .anyThreadClass<&enterExitEvent>(
          "enterExitEventWithType:location:modifierFlags:timestamp:windowNumber:context:eventNumber:trackingNumber:"
          "userData:");
  ClassBuilder(classNamed("NSColor")).anyThread<&cgColor>("CGColor");
}

}  // namespace standin

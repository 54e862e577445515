// NSEvent: the records the event queue holds. Making an application-defined
// event is safe from any thread, since posting one is.
#include "standin/appkit/appkit.h"
#include "standin/appkit/windows.h"
#include "standin/foundation/foundation.h"

namespace standin {

// Gives event records their Objective-C face: one class method fills a fresh EventObj, and a row
// of getters reads the fields back. The constructor, type, subtype, data1 and data2 are registered
// for use from any thread, while the other getters use the plain registration. Nothing here
// changes an event once otherEvent has returned it.
Class EventObj::klass = nullptr;

namespace {

EventObj* ev(id self) { return static_cast<EventObj*>(self); }

// The unnamed id is the context argument, which is dropped. Characters, key code, click count and
// button are not set here and stay as allocation left them.
id otherEvent(id cls, SEL, uint64_t type, PointD location, uint64_t flags, double timestamp, int64_t windowNumber,
              id, int16_t subtype, int64_t data1, int64_t data2) {
  id e = allocInstance(reinterpret_cast<Class>(cls));
  EventObj* s = ev(e);
  s->type = type;
  s->location = location;
  s->modifierFlags = flags;
  s->timestamp = timestamp;
  s->windowNumber = windowNumber;
  s->subtype = subtype;
  s->data1 = data1;
  s->data2 = data2;
  return autoreleaseObj(e);
}

uint64_t type(id self, SEL) { return ev(self)->type; }
int16_t subtype(id self, SEL) { return ev(self)->subtype; }
int64_t data1(id self, SEL) { return ev(self)->data1; }
int64_t data2(id self, SEL) { return ev(self)->data2; }
PointD locationInWindow(id self, SEL) { return ev(self)->location; }
uint64_t modifierFlags(id self, SEL) { return ev(self)->modifierFlags; }
double timestamp(id self, SEL) { return ev(self)->timestamp; }
int64_t windowNumber(id self, SEL) { return ev(self)->windowNumber; }
// The event holds only the window's number, so the window is looked up again at each call and is
// not kept alive by the event.
id window(id self, SEL) { return windowWithNumber(ev(self)->windowNumber); }
id characters(id self, SEL) { return string(ev(self)->characters); }
uint16_t keyCode(id self, SEL) { return ev(self)->keyCode; }
int64_t clickCount(id self, SEL) { return ev(self)->clickCount; }
// A stored button of 0 or more wins. A negative one means unset, and the type decides: a right
// press (3) gives 1, an other-button drag (27) gives 2, a left press (1) gives 0.
int64_t buttonNumber(id self, SEL) {
  if (ev(self)->button >= 0) return ev(self)->button;
  switch (ev(self)->type) {
    case 3: case 4: case 7: return 1;
    case 25: case 26: case 27: return 2;
    default: return 0;
  }
}

}  // namespace

void declareEvents() {
  declare<EventObj>("NSEvent", "NSObject", Framework::AppKit)
      .anyThreadClass<&otherEvent>(
          "otherEventWithType:location:modifierFlags:timestamp:windowNumber:context:subtype:data1:data2:")
      .anyThread<&type>("type")
      .anyThread<&subtype>("subtype")
      .anyThread<&data1>("data1")
      .anyThread<&data2>("data2")
      .method<&locationInWindow>("locationInWindow")
      .method<&modifierFlags>("modifierFlags")
      .method<&timestamp>("timestamp")
      .method<&windowNumber>("windowNumber")
      .method<&window>("window")
      .method<&characters>("characters")
      .method<&characters>("charactersIgnoringModifiers")
      .method<&keyCode>("keyCode")
      .method<&clickCount>("clickCount")
      .method<&buttonNumber>("buttonNumber");
}

}  // namespace standin

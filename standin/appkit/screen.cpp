// NSScreen: one primary screen of 1440 × 900 points whose top 25 points the
// menu bar takes, which is what the windows' zoom, centring and full screen
// measure against.
#include "standin/appkit/windows.h"
#include "standin/foundation/foundation.h"

namespace standin {
namespace {

struct ScreenObj : Object {
  RectD frame = rectOf(0, 0, 1440, 900);
  RectD visibleFrame = rectOf(0, 0, 1440, 875);
  static Class klass;
};
Class ScreenObj::klass = nullptr;

ScreenObj* primary() {
  static auto* s = static_cast<ScreenObj*>(makeImmortal(allocInstance(ScreenObj::klass)));
  return s;
}

id screens(id, SEL) { return autoreleaseObj(newArray({primary()})); }
id mainScreen(id, SEL) { return primary(); }
RectD frame(id self, SEL) { return static_cast<ScreenObj*>(self)->frame; }
RectD visibleFrame(id self, SEL) { return static_cast<ScreenObj*>(self)->visibleFrame; }
double backingScaleFactor(id, SEL) { return 2.0; }

}  // namespace

RectD screenFrame() { return primary()->frame; }
RectD screenVisibleFrame() { return primary()->visibleFrame; }

void declareScreens() {
  declare<ScreenObj>("NSScreen", "NSObject", Framework::AppKit)
      .classMethod<&screens>("screens")
      .classMethod<&mainScreen>("mainScreen")
      .method<&frame>("frame")
      .method<&visibleFrame>("visibleFrame")
      .method<&backingScaleFactor>("backingScaleFactor");
}

}  // namespace standin

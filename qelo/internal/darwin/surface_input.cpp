// The surface view's pointer, scroll, key, modifier, focus and edit-command
// methods: AppKit's events as the content's surface events.
#include <map>

#include "qelo/internal/darwin/cf.h"
#include "qelo/internal/darwin/surface.h"

namespace darwin {
namespace {

constexpr uint32_t kKeyboardISO = 0x49534F20;  // 'ISO '

struct keyboardFunctions {
  int64_t (*eventIntegerField)(objc::ID, int32_t) = nullptr;
  uint32_t (*layoutType)(int16_t) = nullptr;
  uint8_t (*kbdType)() = nullptr;
};

const keyboardFunctions& keyboard() {
  static const keyboardFunctions k = [] {
    keyboardFunctions out;
    out.eventIntegerField =
        reinterpret_cast<decltype(out.eventIntegerField)>(bindSymbol(libs.coreGraphics, "CGEventGetIntegerValueField"));
    out.layoutType = reinterpret_cast<decltype(out.layoutType)>(bindSymbol(libs.carbon, "KBGetLayoutType"));
    out.kbdType = reinterpret_cast<decltype(out.kbdType)>(bindSymbol(libs.carbon, "LMGetKbdType"));
    return out;
  }();
  return k;
}

// Keys that are the same whatever the layout: macOS virtual key code to key.
const std::map<uint16_t, platform::Key>& specialKeys() {
  static const std::map<uint16_t, platform::Key> m = {
      {36, 1},  {76, 1},  {53, 2},  {51, 3},  {48, 4},  {49, 5},  {117, 6}, {114, 7},  {115, 8},  {119, 9},
      {116, 10}, {121, 11}, {123, 12}, {124, 13}, {126, 14}, {125, 15}, {122, 16}, {120, 17}, {99, 18},  {118, 19},
      {96, 20},  {97, 21},  {98, 22},  {100, 23}, {101, 24}, {109, 25}, {103, 26}, {111, 27}, {110, 39},
  };
  return m;
}

// Key positions on a US-ANSI keyboard.
const std::map<uint16_t, platform::Key>& physicalKeys() {
  static const std::map<uint16_t, platform::Key> m = {
      {0, 50},  {11, 51}, {8, 52},  {2, 53},  {14, 54}, {3, 55},  {5, 56},  {4, 57},  {34, 58}, {38, 59},
      {40, 60}, {37, 61}, {46, 62}, {45, 63}, {31, 64}, {35, 65}, {12, 66}, {15, 67}, {1, 68},  {17, 69},
      {32, 70}, {9, 71},  {13, 72}, {7, 73},  {16, 74}, {6, 75},  {29, 40}, {18, 41}, {19, 42}, {20, 43},
      {21, 44}, {23, 45}, {22, 46}, {26, 47}, {28, 48}, {25, 49}, {27, 28}, {24, 29}, {43, 30}, {47, 31},
      {44, 32}, {41, 33}, {39, 34}, {33, 35}, {30, 36}, {42, 37}, {50, 38},
  };
  return m;
}

char32_t firstRune(const std::string& s) {
  if (s.empty()) return 0;
  auto b = static_cast<unsigned char>(s[0]);
  int n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (n == 0 || static_cast<int>(s.size()) < n) return 0xFFFD;
  char32_t r = n == 1 ? b : b & (0x7F >> n);
  for (int i = 1; i < n; i++) r = (r << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
  return r;
}

}  // namespace

platform::Modifiers eventMods(objc::ID event) {
  auto flags = static_cast<uint64_t>(send(event, "modifierFlags"));
  platform::Modifiers m = 0;
  if (flags & 0x20000) m |= platform::ModShift;
  if (flags & 0x40000) m |= platform::ModControl;
  if (flags & 0x80000) m |= platform::ModOption;
  if (flags & 0x100000) m |= platform::ModCommand;
  return m;
}

platform::Key eventKey(objc::ID event) {
  auto code = static_cast<uint16_t>(send(event, "keyCode"));
  auto it = specialKeys().find(code);
  if (it != specialKeys().end()) return it->second;
  std::string t = fromNSString(sendID(event, "charactersIgnoringModifiers"));
  if (t.empty()) return 0;
  return platform::KeyForRune(firstRune(t));
}

platform::Key physicalKey(objc::ID event) {
  auto code = static_cast<uint16_t>(send(event, "keyCode"));
  if (code == 10 || code == 50) {
    const keyboardFunctions& k = keyboard();
    objc::ID cg = sendID(event, "CGEvent");
    int64_t type = cg ? k.eventIntegerField(cg, 10) : 0;
    if ((type & 0xFFFF) == 0) type = k.kbdType();
    if (k.layoutType(static_cast<int16_t>(type)) == kKeyboardISO) return code == 10 ? 38 : 0;
  }
  auto it = specialKeys().find(code);
  if (it != specialKeys().end()) return it->second;
  auto p = physicalKeys().find(code);
  return p == physicalKeys().end() ? 0 : p->second;
}

std::pair<double, double> surface::location(objc::ID event) {
  NSPoint p = msgPointIDGetPoint(view, sel("convertPoint:fromView:"), msgGetPoint(event, sel("locationInWindow")), {});
  return {p.X, p.Y};
}

void surface::mouse(platform::SurfaceEventKind kind, objc::ID event, int button) {
  platform::SurfaceEvent ev{};
  ev.Kind = kind;
  std::tie(ev.X, ev.Y) = location(event);
  ev.Button = button;
  ev.Clicks = static_cast<int>(sendInt(event, "clickCount"));
  ev.Mods = eventMods(event);
  send(ev);
}

void surface::sideButton(platform::SurfaceEventKind kind, bool first, platform::Modifiers mods) {
  if (kind != platform::EventPointerDown && kind != platform::EventPointerUp) return;
  platform::SurfaceEvent ev{};
  ev.Kind = kind == platform::EventPointerDown ? platform::EventKeyDown : platform::EventKeyUp;
  ev.Key = first ? platform::KeyMouseBack : platform::KeyMouseForward;
  ev.Mods = mods;
  send(ev);
}

void window::surfaceKeyChanged(bool becameKey) {
  if (!surface || sendID(win, "firstResponder") != surface->view) return;
  surface->send(becameKey ? platform::EventFocusIn : platform::EventFocusOut);
}

namespace {

// One body for the ten pointer selectors, with the selector's button and kind.
template <int B, platform::SurfaceEventKind K>
void pointer(objc::ID self, objc::SEL, objc::ID event) {
  auto s = surfaceOf(self);
  if (!s) return;
  int button = B;
  if (B == 2) {
    int64_t n = sendInt(event, "buttonNumber");
    if (n == 3 || n == 4) {
      s->sideButton(K, n == 3, eventMods(event));
      return;
    }
    button = n <= 2 ? static_cast<int>(n) : 2;
  }
  if (B == 0 && K == platform::EventPointerDown) s->ctrlClick = (eventMods(event) & platform::ModControl) != 0;
  if (B == 0 && s->ctrlClick) button = 1;
  if (K == platform::EventPointerDown) {
    if (button == 0) {
      retain(event);
      release(s->w->lastMouseDown);
      s->w->lastMouseDown = event;
    }
    send(s->w->win, "makeFirstResponder:", self);
  }
  s->mouse(K, event, button);
  if (K == platform::EventPointerUp && B == 0) s->ctrlClick = false;
}

void scrollWheel(objc::ID self, objc::SEL, objc::ID event) {
  auto s = surfaceOf(self);
  if (!s) return;
  platform::SurfaceEvent ev{};
  ev.Kind = platform::EventScroll;
  std::tie(ev.X, ev.Y) = s->location(event);
  double dx = msgGetFloat(event, sel("scrollingDeltaX"));
  double dy = msgGetFloat(event, sel("scrollingDeltaY"));
  ev.Precise = sendBool(event, "hasPreciseScrollingDeltas");
  if (!ev.Precise) {
    dx *= 40;
    dy *= 40;
  }
  ev.DX = -dx;
  ev.DY = -dy;
  ev.Mods = eventMods(event);
  s->send(ev);
}

void keyDown(objc::ID self, objc::SEL, objc::ID event) {
  auto s = surfaceOf(self);
  if (!s) return;
  platform::Modifiers mods = eventMods(event);
  bool textInput = s->input.Active && (mods & (platform::ModControl | platform::ModCommand)) == 0;
  if (!textInput || !s->hasMarkedText()) {
    platform::SurfaceEvent ev{};
    ev.Kind = platform::EventKeyDown;
    ev.Key = eventKey(event);
    ev.PhysicalKey = physicalKey(event);
    ev.Mods = mods;
    ev.Repeat = sendBool(event, "isARepeat");
    s->send(ev);
  }
  if (textInput) {
    s->keyDown = true;
    send(self, "interpretKeyEvents:", nsArray({event}));
    s->keyDown = false;
  }
}

void keyUp(objc::ID self, objc::SEL, objc::ID event) {
  auto s = surfaceOf(self);
  if (!s) return;
  platform::SurfaceEvent ev{};
  ev.Kind = platform::EventKeyUp;
  ev.Key = eventKey(event);
  ev.PhysicalKey = physicalKey(event);
  ev.Mods = eventMods(event);
  s->send(ev);
}

void flagsChanged(objc::ID self, objc::SEL, objc::ID event) {
  auto s = surfaceOf(self);
  if (!s) return;
  platform::SurfaceEvent ev{};
  ev.Kind = platform::EventModifiers;
  ev.Mods = eventMods(event);
  s->send(ev);
}

template <const char* Name>
void editCommand(objc::ID self, objc::SEL, objc::ID) {
  auto s = surfaceOf(self);
  if (!s) return;
  platform::SurfaceEvent ev{};
  ev.Kind = platform::EventEditCommand;
  ev.Text = Name;
  s->send(ev);
}
constexpr char kCopy[] = "copy";
constexpr char kCut[] = "cut";
constexpr char kPaste[] = "paste";
constexpr char kSelectAll[] = "selectAll";
constexpr char kUndo[] = "undo";
constexpr char kRedo[] = "redo";
constexpr char kDelete[] = "delete";

bool becomeFirstResponder(objc::ID self, objc::SEL) {
  if (auto s = surfaceOf(self)) s->send(platform::EventFocusIn);
  return true;
}

bool resignFirstResponder(objc::ID self, objc::SEL) {
  if (auto s = surfaceOf(self)) s->send(platform::EventFocusOut);
  return true;
}

objc::ID hitTest(objc::ID self, objc::SEL cmd, NSPoint p) {
  // Embedded web views, which take the points they cover, come with their own part.
  return sendSuperPoint(self, "QeloSurfaceView", cmd, p);
}

bool yes(objc::ID, objc::SEL) { return true; }
bool no(objc::ID, objc::SEL) { return false; }
bool yesFor(objc::ID, objc::SEL, objc::ID) { return true; }
void doCommand(objc::ID, objc::SEL, objc::SEL) {}

}  // namespace

std::vector<MethodDef> surfaceInputMethods() {
  return {
      method<&yes>("isFlipped"),
      method<&hitTest>("hitTest:"),
      method<&no>("mouseDownCanMoveWindow"),
      method<&becomeFirstResponder>("becomeFirstResponder"),
      method<&resignFirstResponder>("resignFirstResponder"),
      method<&pointer<0, platform::EventPointerDown>>("mouseDown:"),
      method<&pointer<0, platform::EventPointerUp>>("mouseUp:"),
      method<&pointer<0, platform::EventPointerMove>>("mouseDragged:"),
      method<&pointer<1, platform::EventPointerDown>>("rightMouseDown:"),
      method<&pointer<1, platform::EventPointerUp>>("rightMouseUp:"),
      method<&pointer<1, platform::EventPointerMove>>("rightMouseDragged:"),
      method<&pointer<2, platform::EventPointerDown>>("otherMouseDown:"),
      method<&pointer<2, platform::EventPointerUp>>("otherMouseUp:"),
      method<&pointer<2, platform::EventPointerMove>>("otherMouseDragged:"),
      method<&pointer<0, platform::EventPointerMove>>("mouseMoved:"),
      method<&scrollWheel>("scrollWheel:"),
      method<&keyDown>("keyDown:"),
      method<&keyUp>("keyUp:"),
      method<&flagsChanged>("flagsChanged:"),
      method<&editCommand<kCopy>>("copy:"),
      method<&editCommand<kCut>>("cut:"),
      method<&editCommand<kPaste>>("paste:"),
      method<&editCommand<kSelectAll>>("selectAll:"),
      method<&editCommand<kUndo>>("undo:"),
      method<&editCommand<kRedo>>("redo:"),
      method<&editCommand<kDelete>>("delete:"),
      method<&editCommand<kPaste>>("pasteAsPlainText:"),
      method<&yesFor>("validateMenuItem:"),
      method<&doCommand>("doCommandBySelector:"),
  };
}

}  // namespace darwin

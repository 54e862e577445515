// Global hot keys through the Carbon event manager: the accelerator's key
// becomes a virtual key code of the ANSI keyboard, its modifiers Carbon's,
// and one application-wide handler reports presses by the caller's id.
#include <map>

#include "base/format.h"
#include "qelo/internal/accelerator/accelerator.h"
#include "qelo/internal/darwin/cf.h"
#include "qelo/internal/darwin/services.h"

namespace darwin {

namespace {

constexpr uint32_t kSignature = 0x51656c6f;           // 'Qelo'
constexpr uint32_t kEventClassKeyboard = 0x6b657962;  // 'keyb'
constexpr uint32_t kEventHotKeyPressed = 5;
constexpr uint32_t kEventParamDirectObject = 0x2d2d2d2d;  // '----'
constexpr uint32_t kTypeEventHotKeyID = 0x686b6964;       // 'hkid'

constexpr uint32_t kCmdKey = 0x100;
constexpr uint32_t kShiftKey = 0x200;
constexpr uint32_t kOptionKey = 0x800;
constexpr uint32_t kControlKey = 0x1000;

struct eventHotKeyID {
  uint32_t Signature;
  uint32_t ID;
};

struct eventTypeSpec {
  uint32_t Class;
  uint32_t Kind;
};

// Key names as the accelerator parser gives them, to Carbon's virtual key
// codes (positions on the ANSI keyboard).
const std::map<std::string, uint32_t>& keyCodes() {
  static const auto* codes = new std::map<std::string, uint32_t>{
      {"a", 0},          {"s", 1},         {"d", 2},         {"f", 3},        {"h", 4},          {"g", 5},
      {"z", 6},          {"x", 7},         {"c", 8},         {"v", 9},        {"b", 11},         {"q", 12},
      {"w", 13},         {"e", 14},        {"r", 15},        {"y", 16},       {"t", 17},         {"o", 31},
      {"u", 32},         {"i", 34},        {"p", 35},        {"l", 37},       {"j", 38},         {"k", 40},
      {"n", 45},         {"m", 46},        {"1", 18},        {"2", 19},       {"3", 20},         {"4", 21},
      {"6", 22},         {"5", 23},        {"9", 25},        {"7", 26},       {"8", 28},         {"0", 29},
      {"=", 24},         {"-", 27},        {"]", 30},        {"[", 33},       {"'", 39},         {";", 41},
      {"\\", 42},        {",", 43},        {"/", 44},        {".", 47},       {"`", 50},         {"Enter", 36},
      {"Tab", 48},       {"Space", 49},    {"Backspace", 51}, {"Escape", 53}, {"Delete", 117},   {"Home", 115},
      {"End", 119},      {"PageUp", 116},  {"PageDown", 121}, {"Insert", 114}, {"Left", 123},    {"Right", 124},
      {"Down", 125},     {"Up", 126},      {"F1", 122},      {"F2", 120},     {"F3", 99},        {"F4", 118},
      {"F5", 96},        {"F6", 97},       {"F7", 98},       {"F8", 100},     {"F9", 101},       {"F10", 109},
      {"F11", 103},      {"F12", 111},     {"F13", 105},     {"F14", 107},    {"F15", 113},      {"F16", 106},
      {"F17", 64},       {"F18", 79},      {"F19", 80},      {"F20", 90},     {"VolumeUp", 72},  {"VolumeDown", 73},
      {"VolumeMute", 74}, {"Num0", 82},    {"Num1", 83},     {"Num2", 84},    {"Num3", 85},      {"Num4", 86},
      {"Num5", 87},      {"Num6", 88},     {"Num7", 89},     {"Num8", 91},    {"Num9", 92},      {"NumDec", 65},
      {"NumMult", 67},   {"NumAdd", 69},   {"NumDiv", 75},   {"NumSub", 78},
  };
  return *codes;
}

// Carbon calls it during the main thread's event dispatch; the press still
// goes through runOnMain so that it reaches the framework on the main thread
// whatever thread delivers it.
int32_t hotKeyPressed(void*, void* event, void*) {
  return fromSystem<int32_t>([&] {
    eventHotKeyID hk{};
    int32_t status = cf.getEventParameter(event, kEventParamDirectObject, kTypeEventHotKeyID, nullptr, sizeof hk,
                                          nullptr, &hk);
    if (status == 0 && theBackend) {
      int id = static_cast<int>(hk.ID);
      theBackend->runOnMain([id] {
        if (theBackend->h) theBackend->h->HotkeyPressed(id);
      });
    }
    return 0;
  });
}

uint32_t carbonModifiers(accelerator::Modifiers m) {
  uint32_t out = 0;
  if (m & accelerator::Command) out |= kCmdKey;
  if (m & accelerator::Control) out |= kControlKey;
  if (m & accelerator::Alt) out |= kOptionKey;
  if (m & accelerator::Shift) out |= kShiftKey;
  return out;
}

}  // namespace

base::Error Backend::RegisterHotkey(int id, const std::string& accel) {
  base::Result<accelerator::Parsed> parsed = accelerator::Parse(accel, "darwin");
  if (!parsed.ok()) return parsed.error();
  std::string key = parsed->Key;
  uint32_t mods = carbonModifiers(parsed->Modifiers);
  if (key == "+") {  // typed as shift and equals
    key = "=";
    mods |= kShiftKey;
  }
  auto code = keyCodes().find(key);
  if (code == keyCodes().end()) return base::Errorf("qelo: key %q cannot be used in a global shortcut", parsed->Key);

  if (!hkInstalled) {
    eventTypeSpec type{kEventClassKeyboard, kEventHotKeyPressed};
    void* handlerRef = nullptr;
    int32_t status = cf.installEventHandler(cf.getApplicationEventTarget(), reinterpret_cast<void*>(&hotKeyPressed),
                                            1, &type, nullptr, &handlerRef);
    if (status != 0) return base::Errorf("qelo: cannot install hot key handler (%d)", status);
    hkInstalled = true;
  }

  // A hot key left registered under a replaced id would stay active with no
  // way to remove it.
  UnregisterHotkey(id);
  eventHotKeyID hk{kSignature, static_cast<uint32_t>(id)};
  uint64_t hkWord = uint64_t{hk.ID} << 32 | hk.Signature;
  void* ref = nullptr;
  int32_t status = cf.registerEventHotKey(code->second, mods, hkWord, cf.getApplicationEventTarget(), 0, &ref);
  if (status != 0) {
    return base::Errorf("qelo: cannot register shortcut %s, it may be used by another application (%d)", accel,
                        status);
  }
  hotkeys[id] = reinterpret_cast<uintptr_t>(ref);
  return {};
}

void Backend::UnregisterHotkey(int id) {
  auto it = hotkeys.find(id);
  if (it == hotkeys.end()) return;
  cf.unregisterEventHotKey(reinterpret_cast<void*>(it->second));
  hotkeys.erase(it);
}

}  // namespace darwin

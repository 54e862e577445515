// The shell (opening URLs and files, the Finder, the Trash, the beep), the
// displays and the pointer, and the appearance with the user's accent colour
// and accessibility display options.
#include <algorithm>
#include <cmath>

#include "base/format.h"
#include "qelo/internal/darwin/cf.h"
#include "qelo/internal/darwin/services.h"

namespace darwin {

namespace {

// Sends Objective-C messages to AppKit and Foundation and hands back plain C++ values. Backend
// makes a new service object on each request; only the theme is given the Backend, through which
// it reaches the application object. Most calls run in a lambda under withPool, so results go to
// captured locals before the pool ends, and a return inside leaves the lambda alone.
constexpr const char* kAqua = "NSAppearanceNameAqua";
constexpr const char* kDarkAqua = "NSAppearanceNameDarkAqua";

// Halves away from zero, as the displays' coordinates are rounded.
int rounded(double v) { return static_cast<int>(std::lround(v)); }

uint8_t component(double v) { return static_cast<uint8_t>(std::clamp(v, 0.0, 1.0) * 255 + 0.5); }

}  // namespace

std::shared_ptr<platform::Shell> Backend::Shell() { return std::make_shared<shell>(); }
std::shared_ptr<platform::Screen> Backend::Screen() { return std::make_shared<screen>(); }
std::shared_ptr<platform::Theme> Backend::Theme() { return std::make_shared<theme>(this); }

objc::ID workspace() { return sendID(class_("NSWorkspace"), "sharedWorkspace"); }

// ---- shell
void shell::Beep() { cf.nsBeep(); }

base::Error shell::OpenExternal(const std::string& url) {
  base::Error err;
  withPool([&] {
    objc::ID u = nsURL(url);
    if (!u) {
      err = base::Errorf("qelo: invalid URL %q", url);
    } else if (!sendBool(workspace(), "openURL:", u)) {
      err = base::Errorf("qelo: no application can open %q", url);
    }
  });
  return err;
}

base::Error shell::OpenPath(const std::string& path) {
  base::Error err;
  withPool([&] {
    if (!sendBool(workspace(), "openURL:", fileURL(path))) err = base::Errorf("qelo: cannot open %q", path);
  });
  return err;
}

void shell::ShowItemInFolder(const std::string& path) {
  withPool([&] { send(workspace(), "activateFileViewerSelectingURLs:", nsArray({fileURL(path)})); });
}

base::Error shell::TrashItem(const std::string& path) {
  base::Error err;
  withPool([&] {
    // Filled in by the trash call on failure. The error object belongs to the pool, so nsError
    // reads it before the lambda ends; the fixed text covers a refusal that left no error object.
    objc::ID failure;
    objc::ID manager = sendID(class_("NSFileManager"), "defaultManager");
    if (sendBool(manager, "trashItemAtURL:resultingItemURL:error:", fileURL(path), objc::Ptr{}, &failure)) return;
    err = failure ? nsError(failure) : base::NewError("qelo: cannot move to trash");
  });
  return err;
}

// ---- screen
std::vector<platform::Display> screen::Displays() {
  std::vector<platform::Display> out;
  withPool([&] {
    std::vector<objc::ID> screens = arrayItems(sendID(class_("NSScreen"), "screens"));
    for (size_t i = 0; i < screens.size(); i++) {
      objc::ID s = screens[i];
      // NSScreenNumber is the CoreGraphics display id, which serves as the ID and as the key for
      // the rotation and built-in queries below.
      objc::ID number = sendID(sendID(s, "deviceDescription"), "objectForKey:", nsString("NSScreenNumber"));
      auto display = static_cast<uint32_t>(send(number, "unsignedIntValue"));
      platform::Display d;
      d.ID = display;
      d.Bounds = rectFromMac(msgGetRect(s, sel("frame")));
      d.WorkArea = rectFromMac(msgGetRect(s, sel("visibleFrame")));
      d.ScaleFactor = msgGetFloat(s, sel("backingScaleFactor"));
      d.Rotation = rounded(cf.cgDisplayRotation(display));
      d.Internal = cf.cgDisplayIsBuiltin(display) != 0;
      d.Primary = i == 0;
      if (respondsTo(s, "localizedName")) d.Label = fromNSString(sendID(s, "localizedName"));
      out.push_back(d);
    }
  });
  return out;
}

platform::Point screen::CursorPoint() {
  NSPoint p = msgGetPoint(class_("NSEvent"), sel("mouseLocation"));
  // AppKit measures y upwards from the primary screen's bottom. The flip comes before the
  // rounding, which matters at halves: with a height of 900, y 450.5 gives 449.5 and then 450,
  // while rounding first would give 449.
  return {rounded(p.X), rounded(primaryScreenHeight() - p.Y)};
}

// ---- theme
bool theme::IsDark() {
  bool dark = false;
  withPool([&] {
    objc::ID names = nsArray({nsString(kAqua), nsString(kDarkAqua)});
    // Other appearances, such as the high-contrast ones, are matched to the nearer of the two
    // names, so a plain comparison suffices below.
    objc::ID best = sendID(sendID(b->app, "effectiveAppearance"), "bestMatchFromAppearancesWithNames:", names);
    dark = fromNSString(best) == kDarkAqua;
  });
  return dark;
}

platform::Preferences theme::Preferences() {
  platform::Preferences p;
  withPool([&] {
    objc::ID ws = workspace();
    p.ReduceMotion = sendBool(ws, "accessibilityDisplayShouldReduceMotion");
    p.HighContrast = sendBool(ws, "accessibilityDisplayShouldIncreaseContrast");

    // The accent is a dynamic colour: it resolves against the application's
    // appearance only while that is the current one.
    objc::Class appearance = class_("NSAppearance");
    objc::ID previous = sendID(appearance, "currentAppearance");
    send(appearance, "setCurrentAppearance:", sendID(b->app, "effectiveAppearance"));
    objc::ID accent = sendID(class_("NSColor"), "controlAccentColor");
    objc::ID srgb;
    if (accent) srgb = sendID(accent, "colorUsingColorSpace:", sendID(class_("NSColorSpace"), "sRGBColorSpace"));
    // Put back before the null check, so the path without an accent restores it too, but after the
    // conversion, which needs the application's appearance to be current.
    send(appearance, "setCurrentAppearance:", previous);
    if (!srgb) return;
    double r = 0, g = 0, bl = 0, a = 0;
    send(srgb, "getRed:green:blue:alpha:", &r, &g, &bl, &a);
    p.Accent = {component(r), component(g), component(bl), 255};
  });
  return p;
}

void theme::SetSource(const std::string& source) {
  withPool([&] {
    // Stays null for anything but the exact words "dark" and "light"; a null appearance makes the
    // application follow the system again.
    objc::ID appearance;
    if (source == "dark" || source == "light") {
      appearance = sendID(class_("NSAppearance"), "appearanceNamed:", nsString(source == "dark" ? kDarkAqua : kAqua));
    }
    send(b->app, "setAppearance:", appearance);
  });
}

}  // namespace darwin

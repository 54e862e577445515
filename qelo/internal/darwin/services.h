// The application services of the macOS backend: the value facades that
// Backend::App, Dialogs, Shell, Screen, Theme and Power hand out, and the
// helpers they share. The facades keep no state of their own; what lasts
// lives in the backend record.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "qelo/internal/darwin/app.h"
#include "qelo/internal/platform/geometry.h"

namespace darwin {

// Activation, the Dock, the About panel, the package's identity, web data
// (app.cpp, dock.cpp), URL schemes (deeplink.cpp) and start at login (login.cpp).
class appController final : public platform::AppController {
 public:
  explicit appController(Backend* backend) : b(backend) {}

  void Activate() override;
  std::string Badge() override;
  int Bounce(bool critical) override;
  void CancelBounce(int id) override;
  void ClearBrowsingData(std::function<void(base::Error)> done) override;
  void Hide() override;
  bool IsHidden() override;
  bool IsURLSchemeRegistered(const std::string& scheme, const std::string&, const std::string&) override;
  std::string Locale() override;
  bool OpenAtLogin(const std::string& label, const std::string&, const std::string&) override;
  bool OpenedAtLogin() override;
  std::optional<platform::PackageInfo> Package() override;
  base::Error RegisterURLScheme(const std::string& scheme, const std::string&, const std::string&) override;
  void SetActivationPolicy(const std::string& policy) override;
  void SetBadge(const std::string& text) override;
  base::Error SetDockIcon(const std::vector<uint8_t>& image) override;
  void SetDockMenu(const platform::Menu* menu) override;
  base::Error SetOpenAtLogin(bool enable, const std::string& label, const std::string& displayName,
                             const std::string& argument) override;
  void ShowAboutPanel(platform::AboutPanelOptions options) override;
  void Unhide() override;
  base::Error UnregisterURLScheme(const std::string&, const std::string&, const std::string&) override;

 private:
  Backend* b;
};

// system.cpp
class shell final : public platform::Shell {
 public:
  void Beep() override;
  base::Error OpenExternal(const std::string& url) override;
  base::Error OpenPath(const std::string& path) override;
  void ShowItemInFolder(const std::string& path) override;
  base::Error TrashItem(const std::string& path) override;
};

class screen final : public platform::Screen {
 public:
  platform::Point CursorPoint() override;
  std::vector<platform::Display> Displays() override;
};

class theme final : public platform::Theme {
 public:
  explicit theme(Backend* backend) : b(backend) {}

  platform::FontRendering FontRendering() override { return {}; }
  bool IsDark() override;
  platform::Preferences Preferences() override;
  void SetSource(const std::string& source) override;
  std::string UIFont() override { return ""; }

 private:
  Backend* b;
};

// power.cpp
class power final : public platform::Power {
 public:
  explicit power(Backend* backend) : b(backend) {}

  base::Duration IdleTime() override;
  std::function<void()> KeepAwake(bool display, const std::string& reason) override;
  bool OnBattery() override;
  void Watch() override;

 private:
  Backend* b;
};

// The shared NSWorkspace.
objc::ID workspace();
// The main bundle's path, or empty when it does not end in ".app".
std::string appBundlePath();

// The coordinate flip between AppKit's screens (origin at the bottom left of
// the primary screen, y upwards) and the framework's (top left, y downwards).
double primaryScreenHeight();
platform::Rect rectFromMac(NSRect r);
// An 8-bit colour as an autoreleased sRGB NSColor.
objc::ID nsColor(platform::Color c);

}  // namespace darwin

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

// The most bytes of one piece of data the backend reads on behalf of another
// party: a clipboard representation, a dropped representation, a custom-scheme
// request body.
inline constexpr uint64_t kMaxData = 64ull << 20;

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

// dialog.cpp. The dialog code reaches the process's one backend directly.
class dialogs final : public platform::Dialogs {
 public:
  explicit dialogs(Backend* backend) : b(backend) {}

  void ShowMessageBox(std::shared_ptr<platform::Window> parent, const platform::MessageBoxOptions* options,
                      std::function<void(platform::MessageBoxResult, base::Error)> done) override;
  void ShowOpenDialog(std::shared_ptr<platform::Window> parent, const platform::OpenDialogOptions* options,
                      std::function<void(std::vector<std::string>, base::Error)> done) override;
  void ShowSaveDialog(std::shared_ptr<platform::Window> parent, const platform::SaveDialogOptions* options,
                      std::function<void(std::string, base::Error)> done) override;

 private:
  [[maybe_unused]] Backend* b;
};

// What open and save panels share.
struct panelOptions {
  std::string title, message, prompt, defaultPath;
  const std::vector<platform::FileFilter>* filters;
  bool showHidden, createDirectories, packagesAsDirectories;
};
void setupSavePanel(objc::ID panel, const panelOptions& options);
// Shows a panel or alert as a sheet on sheetWindow, or application-modal when
// it is nil, and hands its response number to response: for a sheet later,
// from AppKit's completion handler; application-modal before returning, and
// then a quit asked for during the run is carried out.
void runPanel(objc::ID object, objc::ID sheetWindow, std::function<void(int64_t)> response);
// An autoreleased NSAlert: style by type, Return on defaultID, Escape on cancelID.
objc::ID newAlert(const std::string& type, const std::string& message, const std::string& detail,
                  const std::vector<std::string>& buttons, int defaultID, int cancelID);
// The dialogs a web page opens; each calls WebKit's completion block once.
// sheetWindow is the page's NSWindow, or nil for an application-modal dialog.
void jsAlert(objc::ID sheetWindow, const std::string& message, objc::ID completion);
void jsConfirm(objc::ID sheetWindow, const std::string& message, objc::ID completion);
void jsPrompt(objc::ID sheetWindow, const std::string& prompt, const std::string& defaultText, objc::ID completion);
void jsFileInput(objc::ID sheetWindow, objc::ID parameters, objc::ID completion);

// The shared NSWorkspace.
objc::ID workspace();
// The main bundle's path, or empty when it does not end in ".app".
std::string appBundlePath();

// The coordinate flip between AppKit's screens (origin at the bottom left of
// the primary screen, y upwards) and the framework's (top left, y downwards).
double primaryScreenHeight();
platform::Rect rectFromMac(NSRect r);
NSRect rectToMac(platform::Rect r);
// An 8-bit colour as an autoreleased sRGB NSColor.
objc::ID nsColor(platform::Color c);

}  // namespace darwin

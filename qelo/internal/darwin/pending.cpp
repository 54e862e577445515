// Contract operations whose system side is not built yet: they answer zero
// values, and platform::ErrUnsupported where they report an error; callbacks
// are still called once, on the main thread.
#include "qelo/internal/darwin/app.h"
#include "qelo/internal/platform/window.h"

namespace darwin {
namespace {

using platform::ErrUnsupported;

// Holds no state, and Backend::App makes a new one for each call, so a setter called here changes
// no later answer. OpenedAtLogin is the one method that looks outside the class.
class appController final : public platform::AppController {
 public:
  void Activate() override {}
  std::string Badge() override { return ""; }
  // Each request gets the id 0, and CancelBounce ignores its argument, so passing the id back has
  // no effect.
  int Bounce(bool) override { return 0; }
  void CancelBounce(int) override {}
  // done runs inside the call, before ClearBrowsingData returns, so whatever it touches must be
  // ready beforehand. An empty function would throw std::bad_function_call.
  void ClearBrowsingData(std::function<void(base::Error)> done) override { done(ErrUnsupported); }
  void Hide() override {}
  bool IsHidden() override { return false; }
  bool IsURLSchemeRegistered(const std::string&, const std::string&, const std::string&) override { return false; }
  std::string Locale() override { return ""; }
  bool OpenAtLogin(const std::string&, const std::string&, const std::string&) override { return false; }
  // theBackend is tested first, so a call made while it is null answers false instead of
  // dereferencing it.
  bool OpenedAtLogin() override { return theBackend && theBackend->openedAtLogin; }
  std::optional<platform::PackageInfo> Package() override { return std::nullopt; }
  base::Error RegisterURLScheme(const std::string&, const std::string&, const std::string&) override {
    return ErrUnsupported;
  }
  void SetActivationPolicy(const std::string&) override {}
  void SetBadge(const std::string&) override {}
  base::Error SetDockIcon(const std::vector<uint8_t>&) override { return ErrUnsupported; }
  void SetDockMenu(const platform::Menu*) override {}
  base::Error SetOpenAtLogin(bool, const std::string&, const std::string&, const std::string&) override {
    return ErrUnsupported;
  }
  void ShowAboutPanel(platform::AboutPanelOptions) override {}
  void Unhide() override {}
  base::Error UnregisterURLScheme(const std::string&, const std::string&, const std::string&) override {
    return ErrUnsupported;
  }
};

class dialogs final : public platform::Dialogs {
 public:
  void ShowMessageBox(std::shared_ptr<platform::Window>, const platform::MessageBoxOptions*,
                      std::function<void(platform::MessageBoxResult, base::Error)> done) override {
    // The result is value-initialised and means nothing by itself; the error is what tells the
    // caller that no choice was made.
    done({}, ErrUnsupported);
  }
  void ShowOpenDialog(std::shared_ptr<platform::Window>, const platform::OpenDialogOptions*,
                      std::function<void(std::vector<std::string>, base::Error)> done) override {
    // The empty list comes with an error, so a caller has to look at the error before it reads the
    // list as an answer.
    done({}, ErrUnsupported);
  }
  void ShowSaveDialog(std::shared_ptr<platform::Window>, const platform::SaveDialogOptions*,
                      std::function<void(std::string, base::Error)> done) override {
    done("", ErrUnsupported);
  }
};

// One stateless class implements four interfaces, so a single object can answer for all of them
// through its different bases.
class system final : public platform::Shell, public platform::Screen, public platform::Theme, public platform::Power {
 public:
  void Beep() override {}
  base::Error OpenExternal(const std::string&) override { return ErrUnsupported; }
  base::Error OpenPath(const std::string&) override { return ErrUnsupported; }
  void ShowItemInFolder(const std::string&) override {}
  base::Error TrashItem(const std::string&) override { return ErrUnsupported; }

  platform::Point CursorPoint() override { return {}; }
  std::vector<platform::Display> Displays() override { return {}; }

  platform::FontRendering FontRendering() override { return {}; }
  bool IsDark() override { return false; }
  platform::Preferences Preferences() override { return {}; }
  void SetSource(const std::string&) override {}
  std::string UIFont() override { return ""; }

  base::Duration IdleTime() override { return {}; }
  std::function<void()> KeepAwake(bool, const std::string&) override {
    // A callable that does nothing, not an empty std::function: the caller can invoke it without a
    // test, and as often as it likes.
    return [] {};
  }
  bool OnBattery() override { return false; }
  void Watch() override {}
};

// The static is built on the first call, and its reference keeps the object alive between callers.
// Each getter below converts the same pointer to its own interface, so the four share one object
// and one reference count.
std::shared_ptr<system> systemServices() {
  static auto s = std::make_shared<system>();
  return s;
}

}  // namespace

std::shared_ptr<platform::AppController> Backend::App() { return std::make_shared<appController>(); }
std::shared_ptr<platform::Dialogs> Backend::Dialogs() { return std::make_shared<dialogs>(); }
std::shared_ptr<platform::Shell> Backend::Shell() { return systemServices(); }
std::shared_ptr<platform::Screen> Backend::Screen() { return systemServices(); }
std::shared_ptr<platform::Theme> Backend::Theme() { return systemServices(); }
std::shared_ptr<platform::Power> Backend::Power() { return systemServices(); }

bool Backend::NotificationsSupported() { return false; }
base::Error Backend::RegisterHotkey(int, const std::string&) { return ErrUnsupported; }
void Backend::RemoveAllNotifications() {}
void Backend::RemoveNotification(const std::string&) {}
// The notification is not read, so its content makes no difference; done gets the error before
// this function returns.
void Backend::ShowNotification(const platform::Notification*, std::function<void(base::Error)> done) {
  done(ErrUnsupported);
}
void Backend::UnregisterHotkey(int) {}

}  // namespace darwin

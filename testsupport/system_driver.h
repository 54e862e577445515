// What the operating system does to a running application, and what it saw
// the application do, for framework tests that run on either backend: the
// in-process FakeBackend, or the macOS backend over the stand-in of the
// system frameworks.
//
//   testsupport::SystemDriver& system = driver();    // one per test binary
//   qelo::App.WhenReady([&] {
//     system.OpenURLs({"orvanta://print"});
//     system.Post([] { qelo::App.Quit(); });         // after the URLs arrived
//   });
//   qelo::App.Run();
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

class FakeBackend;

class SystemDriver {
 public:
  virtual ~SystemDriver() = default;

  // ---- actions; any thread, carried out on the main thread in order
  // The system asks the application to quit, as the Dock's Quit or a log-out does.
  virtual void RequestQuit() = 0;
  // The application is told to terminate, as by the application menu's Quit:
  // it negotiates like a quit and the loop ends only when that goes ahead.
  virtual void Terminate() = 0;
  // URLs handed to the running application.
  virtual void OpenURLs(std::vector<std::string> urls) = 0;
  // A click on the Dock icon of the running application.
  virtual void Reopen(bool hasVisibleWindows) = 0;
  // Runs fn on the main thread after the actions queued before it.
  virtual void Post(std::function<void()> fn) = 0;
  // A power event: "suspend", "resume", "lock-screen" or "unlock-screen"
  // (any other is one the application does not know). The macOS backend
  // reports it only once its power watch runs.
  virtual void PowerEvent(const std::string& kind) = 0;
  // The user presses the global shortcut registered under id.
  virtual void PressHotkey(int id) = 0;
  // The user clicks the notification shown under id.
  virtual void ClickNotification(const std::string& id) = 0;
  // The system's appearance turns dark or light.
  virtual void SetSystemDark(bool dark) = 0;
  // The displays change (their arrangement stays the default one).
  virtual void ChangeDisplays() = 0;
  // The user picks the application-menu item at a path of labels ("File/Open").
  virtual void ClickMenu(const std::string& path) = 0;
  // The answer of the next menu that opens: the item at a path of labels, or
  // "" to dismiss it. Give it before the menu opens; from the main thread it
  // is in place at once.
  virtual void AnswerNextMenu(const std::string& path) = 0;
  // A click on a tray (by its index in Trays()), with the right button or the left.
  virtual void ClickTray(size_t index, bool right = false) = 0;
  // The answer of the next message box: the button clicked and the check box's state.
  virtual void AnswerNextMessage(int button, bool checkbox = false) = 0;

  // ---- settings; main thread
  // While on, the status bar has no room for a tray (the fake refuses the next one).
  virtual void RefuseTrays(bool refuse) = 0;
  // Before App.Run: whether the system lets the application show
  // notifications (on macOS: whether it runs from an application bundle).
  virtual void SetNotificationsSupported(bool supported) = 0;

  // ---- the clipboard as other applications meet it; main thread
  // The text another application reads from it; "" when there is none.
  virtual std::string ClipboardText() = 0;
  // How many items it holds.
  virtual size_t ClipboardItems() = 0;
  // Another application copies right after the application's next write to
  // it, before that write returns; the written data is released at once.
  virtual void CopyAfterNextClipboardWrite() = 0;

  // ---- records
  // Nothing waits for the main thread: no queued action, event or wake-up.
  virtual bool Idle() = 0;
  // How many times the main thread has begun waiting for the system.
  virtual int Waits() = 0;

  // The rest: main thread.
  // The application menu as the system shows it: one line per visible item,
  // its label with " *" when checked and " (off)" when disabled, children
  // indented by two spaces, separators "---".
  virtual std::string MenuBar() = 0;
  struct MenuShown {
    std::string items;  // the labels of its visible items, joined by ","
    bool tray = false;  // a tray's menu, else a pop-up menu
  };
  // The menus that opened, oldest first (the fake lists pop-ups before tray menus).
  virtual std::vector<MenuShown> MenusShown() = 0;
  struct TrayShown {
    std::string title;
    std::string toolTip;
    bool image = false;
    bool imageTemplate = false;
    std::string menu;  // the labels of its menu's items, joined by ","; empty without one
  };
  // The trays alive, oldest first.
  virtual std::vector<TrayShown> Trays() = 0;
  struct MessageShown {
    std::string message;
    std::string detail;
    std::vector<std::string> buttons;
    int defaultButton = -1;  // the one Return clicks
    int cancelButton = -1;   // the one Escape clicks
  };
  // Every message box shown, oldest first.
  virtual std::vector<MessageShown> Messages() = 0;
  // The ids of the global shortcuts registered now.
  virtual std::vector<int> Hotkeys() = 0;
  // The notifications shown and not removed, as "id" or "id(silent)".
  virtual std::vector<std::string> Notifications() = 0;
  // The URLs handed to other applications.
  virtual std::vector<std::string> OpenedExternally() = 0;
  // The appearance the application chose: "dark", "light", or "system".
  virtual std::string ThemeSource() = 0;
};

std::unique_ptr<SystemDriver> NewFakeSystemDriver(std::shared_ptr<FakeBackend> fake);
// The stand-in's system, which the default backend runs on.
std::unique_ptr<SystemDriver> NewStandinSystemDriver();

}  // namespace testsupport

// Tray icons: items in the system's status bar with an image, an optional
// title, tooltip and menu, and click listeners.
//
// Create trays once the application is ready; any thread may then change them,
// and every native call is made on the main thread while the caller waits.
//
//   qelo::App.WhenReady([] {
//     auto tray = qelo::NewTray({.Icon = logoPNG, .IconIsTemplate = true, .Menu = statusMenu});
//     if (!tray.ok()) { log("tray unavailable: " + tray.error().Text()); return; }
//     (*tray)->SetToolTip("Orvanta");
//   });
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/errors.h"
#include "qelo/events.h"
#include "qelo/internal/platform/backend.h"
#include "qelo/menu.h"

namespace qelo {

struct TrayOptions {
  std::vector<uint8_t> Icon;  // encoded image bytes; empty for none
  bool IconIsTemplate = false;  // tinted by the system for the menu bar's appearance
  std::string Title;            // empty for none
  std::string ToolTip;          // empty for none
  std::shared_ptr<qelo::Menu> Menu;  // none for no menu
};

// The icon's bounds on the screen, in points.
struct Rectangle {
  int X = 0;
  int Y = 0;
  int Width = 0;
  int Height = 0;
  friend bool operator==(const Rectangle&, const Rectangle&) = default;
};

class Tray {
  struct token {};

 public:
  explicit Tray(token) {}
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // The backend's error for bytes that are no image; none once destroyed.
  base::Error SetIcon(const std::vector<uint8_t>& image, bool isTemplate);
  void SetTitle(const std::string& title);
  void SetToolTip(const std::string& tip);
  // Keeps the menu and shows a copy of it (none removes the menu). Later
  // changes to the menu's list reach the tray only through another SetMenu.
  void SetMenu(std::shared_ptr<qelo::Menu> menu);
  // Opens a copy of the kept menu under the icon now.
  void PopUpMenu();
  // All zero without a native icon or once the main loop has stopped.
  Rectangle Bounds();
  // Removes the icon once; later changes do nothing and no clicks arrive.
  void Destroy();
  // A primary click (only while no menu is attached).
  Remover OnClick(std::function<void()> fn);
  // A secondary click (only while no menu is attached).
  Remover OnRightClick(std::function<void()> fn);

 private:
  friend class trayHandler;
  friend base::Result<std::shared_ptr<Tray>> NewTray(TrayOptions options);
  friend std::shared_ptr<platform::Tray> nativeTray(const Tray& tray);

  // Main thread, waiting: fn with the native icon, when there still is one.
  void do_(const std::function<void(platform::Tray&)>& fn);

  std::shared_ptr<platform::Tray> native;  // main thread only
  std::mutex menuMu_;                      // lets SetMenu and PopUpMenu come from any thread
  std::shared_ptr<qelo::Menu> menu;
  listeners<void()> onClick;
  listeners<void()> onRight;
};

// Creates a status-bar icon. On the main thread only from ready work (it stops
// the program before readiness); on other threads it first waits until the
// application is ready.
base::Result<std::shared_ptr<Tray>> NewTray(TrayOptions options);

}  // namespace qelo

// Native menus built from the framework's menu snapshots: the menu bar, the
// Dock menu, status-item menus and pop-ups. Every native item built is kept in
// a registry under its framework item ID, so that an update reaches each copy
// of the item wherever it is shown; the items of one menu share an owner
// number and are dropped together when that menu is replaced.
//
//   int owner = ++menuOwnerCounter;
//   objc::ID m = b.buildMenu(&menu, "", owner);   // autoreleased
//   ...
//   dropOwner(owner);
//
// Main thread only.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qelo/internal/darwin/app.h"

namespace darwin {

struct nativeItem {
  int owner = 0;
  objc::ID item;  // retained by the registry
};

// Item ID to its native items, in registration order.
extern std::map<int, std::vector<nativeItem>> nativeItems;
// The last owner number handed out; take one with ++menuOwnerCounter. Owner 0
// is the menu bar.
extern int menuOwnerCounter;

void track(int owner, int id, objc::ID item);
void dropOwner(int owner);
void applyItemState(objc::ID native, const platform::MenuItem& item);

// The AppKit key equivalent and modifier mask of an accelerator; an empty key
// when it has none on this platform or does not parse.
std::pair<std::string, uint64_t> keyEquivalent(std::string_view accelerator);

std::vector<MethodDef> menuTargetMethods();

// A status item in the system status bar: the framework's tray.
struct tray final : platform::Tray {
  Backend* b = nullptr;
  std::shared_ptr<platform::TrayHandler> h;
  objc::ID item;    // retained; none after Destroy
  objc::ID button;  // the item's
  int owner = 0;    // of the item's own menu

  // Whether the event being handled is a mouse press inside the button.
  bool pressed();

  platform::Rect Bounds() override;
  void Destroy() override;
  void PopUpMenu(const platform::Menu* menu) override;
  base::Error SetImage(const std::vector<uint8_t>& image, bool isTemplate) override;
  void SetMenu(const platform::Menu* menu) override;
  void SetTitle(const std::string& title) override;
  void SetToolTip(const std::string& tip) override;
};

std::vector<MethodDef> trayTargetMethods();

}  // namespace darwin

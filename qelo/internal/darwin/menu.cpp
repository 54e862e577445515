// The menu builder, the registry of native items, key equivalents, the menu
// bar and pop-up menus.
#include "qelo/internal/darwin/menu.h"

#include <charconv>
#include <utility>

#include "qelo/internal/accelerator/accelerator.h"
#include "qelo/internal/darwin/services.h"
#include "qelo/internal/darwin/window.h"

namespace darwin {

// Native items by the framework's item id. An id can have several entries, because the same item
// may sit in the menu bar and a tray menu, or have a hidden zoom twin. Each entry owns one
// reference, taken in track and given back in dropOwner.
std::map<int, std::vector<nativeItem>> nativeItems;
// Owners take ++menuOwnerCounter, so the first number given out is 2. Zero stays with the menu
// bar, and in dockMenuOwner it means that no number has been taken.
int menuOwnerCounter = 1;

namespace {

// AppKit's modifier flags. They are not interchangeable with the Carbon masks of hotkey.cpp, where
// Command is 0x100.
constexpr uint64_t kShift = 0x20000;
constexpr uint64_t kControl = 0x40000;
constexpr uint64_t kOption = 0x80000;
constexpr uint64_t kCommand = 0x100000;

// Roles AppKit performs itself; their items travel the responder chain.
const std::map<std::string, std::string>& roleSelectors() {
  static const std::map<std::string, std::string> m = {
      {"undo", "undo:"},
      {"redo", "redo:"},
      {"cut", "cut:"},
      {"copy", "copy:"},
      {"paste", "paste:"},
      {"pasteAndMatchStyle", "pasteAsPlainText:"},
      {"delete", "delete:"},
      {"selectAll", "selectAll:"},
      {"minimize", "performMiniaturize:"},
      {"zoom", "performZoom:"},
      {"close", "performClose:"},
      {"front", "arrangeInFront:"},
      {"togglefullscreen", "toggleFullScreen:"},
      {"about", "orderFrontStandardAboutPanel:"},
      {"hide", "hide:"},
      {"hideOthers", "hideOtherApplications:"},
      {"unhide", "unhideAllApplications:"},
      {"quit", "terminate:"},
      {"startSpeaking", "startSpeaking:"},
      {"stopSpeaking", "stopSpeaking:"},
  };
  return m;
}

// The characters AppKit expects for keys that print nothing: control codes such as 0x1B, and its
// function-key characters from U+F700 on.
const std::map<std::string, char32_t>& namedKeys() {
  static const std::map<std::string, char32_t> m = {
      {"Enter", 0x0D},    {"Tab", 0x09},      {"Space", 0x20},   {"Backspace", 0x08}, {"Delete", 0xF728},
      {"Escape", 0x1B},   {"Up", 0xF700},     {"Down", 0xF701},  {"Left", 0xF702},    {"Right", 0xF703},
      {"Home", 0xF729},   {"End", 0xF72B},    {"PageUp", 0xF72C}, {"PageDown", 0xF72D}, {"Insert", 0xF727},
      {"PrintScreen", 0xF72E},
  };
  return m;
}

// Handles code points up to U+FFFF, which covers the keys here. Up, 0xF700, becomes the three
// bytes EF 9C 80.
std::string utf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
  return out;
}

bool checkable(const platform::MenuItem& item) {
  return item.Type == platform::MenuItemCheckbox || item.Type == platform::MenuItemRadio;
}

// The action of items without an AppKit role. buildItem puts the framework's id in the tag, so the
// sender is enough to tell which item was chosen.
void menuItemClicked(objc::ID, objc::SEL, objc::ID sender) {
  if (theBackend && theBackend->h) theBackend->h->MenuItemClicked(static_cast<int>(sendInt(sender, "tag")));
}

}  // namespace

void track(int owner, int id, objc::ID item) { nativeItems[id].push_back({owner, retain(item)}); }

// Entries of other owners under the same id are kept in order. An id left without entries is
// erased, and erase already gives the next position, so only the other branch advances.
void dropOwner(int owner) {
  for (auto it = nativeItems.begin(); it != nativeItems.end();) {
    std::vector<nativeItem> kept;
    for (const nativeItem& n : it->second) {
      if (n.owner == owner) {
        release(n.item);
      } else {
        kept.push_back(n);
      }
    }
    if (kept.empty()) {
      it = nativeItems.erase(it);
    } else {
      it->second = std::move(kept);
      ++it;
    }
  }
}

void applyItemState(objc::ID native, const platform::MenuItem& item) {
  send(native, "setEnabled:", boolArg(item.Enabled));
  send(native, "setHidden:", boolArg(!item.Visible));
  // Checked has no effect on other item types, whose state is set to 0.
  send(native, "setState:", int64_t{item.Checked && checkable(item) ? 1 : 0});
  if (!item.ToolTip.empty()) send(native, "setToolTip:", nsString(item.ToolTip));
}

// Gives the key string and modifier mask for a native item: Command with "=" becomes {"=",
// 0x100000}. An empty, unparsable or unmapped accelerator gives an empty key, so the item appears
// without a shortcut instead of failing.
std::pair<std::string, uint64_t> keyEquivalent(std::string_view accelerator) {
  if (accelerator.empty()) return {};
  auto parsed = accelerator::Parse(accelerator, "darwin");
  if (!parsed.ok()) return {};
  uint64_t mask = 0;
  if (parsed->Modifiers & accelerator::Command) mask |= kCommand;
  if (parsed->Modifiers & accelerator::Control) mask |= kControl;
  if (parsed->Modifiers & accelerator::Alt) mask |= kOption;
  if (parsed->Modifiers & accelerator::Shift) mask |= kShift;
  const std::string& name = parsed->Key;
  if (name.size() == 1) return {name, mask};
  if (auto it = namedKeys().find(name); it != namedKeys().end()) return {utf8(it->second), mask};
  if (name.size() > 1 && name[0] == 'F') {
    int n = 0;
    auto [end, ec] = std::from_chars(name.data() + 1, name.data() + name.size(), n);
    // F1 is 0xF704 in AppKit, so F5 gives 0xF703 + 5 = 0xF708. The whole rest of the name has to
    // be a number.
    if (ec == std::errc{} && end == name.data() + name.size()) return {utf8(char32_t(0xF703 + n)), mask};
  }
  return {};
}

// Calls buildItem for each line, which calls back here for submenus, all under the same owner. The
// result is autoreleased: callers work inside withPool and attach or retain the menu before the
// pool ends.
objc::ID Backend::buildMenu(const platform::Menu* menu, const std::string& title, int owner) {
  objc::ID m = sendID(sendID(class_("NSMenu"), "alloc"), "initWithTitle:", nsString(title));
  if (m) autorelease(m);
  // With automatic enabling, AppKit would decide by the target and override the state that
  // applyItemState sets.
  send(m, "setAutoenablesItems:", boolArg(false));
  for (const auto& item : menu->Items) {
    if (item->Type == platform::MenuItemSeparator) {
      objc::ID sep = sendID(class_("NSMenuItem"), "separatorItem");
      send(sep, "setHidden:", boolArg(!item->Visible));
      send(m, "addItem:", sep);
      // Separators are tracked too, so that UpdateMenuItem can show and hide them.
      track(owner, item->ID, sep);
      continue;
    }
    send(m, "addItem:", buildItem(item.get(), owner));
    if (item->Role == "zoomIn") {
      // Command-= zooms in as well, while one "Zoom In" line shows.
      platform::MenuItem alt;
      // Sharing the id makes the twin report the same choice and lets UpdateMenuItem find both.
      alt.ID = item->ID;
      alt.Label = item->Label;
      alt.Role = item->Role;
      alt.Enabled = item->Enabled;
      alt.Accelerator = "CmdOrCtrl+=";
      objc::ID n = buildItem(&alt, owner);
      // Comes after buildItem because applyItemState in there sets the hidden state from
      // alt.Visible.
      send(n, "setHidden:", boolArg(true));
      // A hidden item ignores its key unless told otherwise, and sending the setter to a system
      // without it would raise an exception.
      if (respondsTo(n, "setAllowsKeyEquivalentWhenHidden:")) {
        send(n, "setAllowsKeyEquivalentWhenHidden:", boolArg(true));
      }
      send(m, "addItem:", n);
    }
  }
  return m;
}

objc::ID Backend::buildItem(const platform::MenuItem* item, int owner) {
  objc::SEL action = sel("qeloMenuItemClicked:");
  objc::ID target = menuTarget;
  if (auto it = roleSelectors().find(item->Role); it != roleSelectors().end()) {
    action = sel(it->second);
    // With a nil target AppKit searches for a receiver itself, so "copy:" reaches the focused
    // view.
    target = {};
  }
  auto [key, mask] = keyEquivalent(item->Accelerator);
  // An item with a submenu only opens it, so it gets no action, even if its role has a selector.
  if (item->Submenu) {
    action = {};
    target = {};
  }
  objc::ID n = sendID(sendID(class_("NSMenuItem"), "alloc"), "initWithTitle:action:keyEquivalent:",
                      nsString(item->Label), action, nsString(key));
  if (n) autorelease(n);
  // A new NSMenuItem has Command as its mask. Setting it even when it is 0 keeps a plain F5 from
  // becoming Command-F5.
  if (!key.empty()) send(n, "setKeyEquivalentModifierMask:", mask);
  send(n, "setTarget:", target);
  send(n, "setTag:", int64_t{item->ID});
  applyItemState(n, *item);
  if (item->Submenu) {
    objc::ID sub = buildMenu(item->Submenu.get(), item->Label, owner);
    send(n, "setSubmenu:", sub);
    // Told which menus these are, AppKit adds its own content, such as the help search field, the
    // window list and the services.
    if (item->Role == "help") {
      send(app, "setHelpMenu:", sub);
    } else if (item->Role == "window" || item->Role == "windowMenu") {
      send(app, "setWindowsMenu:", sub);
    } else if (item->Role == "services") {
      send(app, "setServicesMenu:", sub);
    }
  }
  track(owner, item->ID, n);
  return n;
}

void Backend::SetApplicationMenu(const platform::Menu* menu) {
  withPool([&] {
    // Dropped before building, since the new items register under the same owner 0 and would be
    // lost if this came second.
    dropOwner(0);
    send(app, "setMainMenu:", menu ? buildMenu(menu, "", 0) : objc::ID{});
  });
}

// The Dock menu replaces the previous one with its items; the application
// delegate hands it to AppKit when the Dock asks.
// Every Dock menu registers its items under the one owner number taken by
// the first.
void appController::SetDockMenu(const platform::Menu* menu) {
  if (b->dockMenuOwner == 0) b->dockMenuOwner = ++menuOwnerCounter;
  withPool([&] {
    b->releaseDockMenu();
    if (!menu) return;
    // buildMenu's result ends with the pool, and the Dock asks for the menu later.
    if (objc::ID built = b->buildMenu(menu, "", b->dockMenuOwner)) b->dockMenu = retain(built);
  });
}

// Drops the registry entries and then the menu. The owner number stays for the next Dock menu.
void Backend::releaseDockMenu() {
  if (dockMenuOwner) dropOwner(dockMenuOwner);
  release(std::exchange(dockMenu, objc::ID{}));
}

// Brings each native copy of an item up to date; an id that has no native item is ignored.
void Backend::UpdateMenuItem(const platform::MenuItem* item) {
  withPool([&] {
    auto it = nativeItems.find(item->ID);
    if (it == nativeItems.end()) return;
    auto [key, mask] = keyEquivalent(item->Accelerator);
    for (const nativeItem& entry : it->second) {
      objc::ID n = entry.item;
      // Recognises the hidden zoom twin by its being hidden yet still taking keys. It follows only
      // the enabled state: the full update could make it visible and would replace its "="
      // shortcut.
      bool alternate = item->Role == "zoomIn" && sendBool(n, "isHidden") &&
                       respondsTo(n, "allowsKeyEquivalentWhenHidden") && sendBool(n, "allowsKeyEquivalentWhenHidden");
      if (alternate) {
        send(n, "setEnabled:", boolArg(item->Enabled));
        continue;
      }
      if (item->Type != platform::MenuItemSeparator) {
        send(n, "setTitle:", nsString(item->Label));
        // The menu bar displays the submenu's title, not the item's, so both change.
        if (objc::ID sub = sendID(n, "submenu")) send(sub, "setTitle:", nsString(item->Label));
        send(n, "setKeyEquivalent:", nsString(key));
        send(n, "setKeyEquivalentModifierMask:", mask);
      }
      applyItemState(n, *item);
    }
  });
}

void Backend::PopupMenu(const platform::Menu* menu, std::shared_ptr<platform::Window> window,
                        const platform::Point* at) {
  int owner = ++menuOwnerCounter;
  // Declared outside the pool, so the entries are dropped after the pop-up call has returned,
  // whichever way the function is left.
  struct dropAtEnd {
    int owner;
    ~dropAtEnd() { dropOwner(owner); }
  } drop{owner};
  withPool([&] {
    objc::ID m = buildMenu(menu, "", owner);
    objc::ID view;
    NSPoint location;
    auto w = asWindow(window);
    // Without an open window of this backend the view stays nil, and AppKit then takes the
    // location as screen coordinates, here the mouse's.
    if (w && w->b == this && !w->closed) {
      view = w->surface ? w->surfaceView() : w->web;
      if (at) {
        // The caller measures down from the top, an unflipped view up from the bottom: at height
        // 600, Y 20 becomes 580.
        double y = sendBool(view, "isFlipped") ? at->Y : msgGetRect(view, sel("bounds")).Size.Height - at->Y;
        location = {double(at->X), y};
      } else {
        location = msgPointIDGetPoint(view, sel("convertPoint:fromView:"),
                                      msgGetPoint(w->win, sel("mouseLocationOutsideOfEventStream")), objc::ID{});
      }
    } else {
      location = msgGetPoint(class_("NSEvent"), sel("mouseLocation"));
    }
    msgIDPointIDGetBool(m, sel("popUpMenuPositioningItem:atLocation:inView:"), objc::ID{}, location, view);
  });
}

std::vector<MethodDef> menuTargetMethods() { return {method<&menuItemClicked>("qeloMenuItemClicked:")}; }

// ---- status items

namespace {

constexpr double kVariableLength = -1.0;
constexpr uint64_t kLeftAndRightMouseUp = 0x14;
constexpr int64_t kLeftMouseDown = 1;
constexpr int64_t kRightMouseDown = 3;
constexpr int64_t kRightMouseUp = 4;
constexpr double kIconHeight = 18.0;

// One target serves all trays; trayClicked tells them apart by the button that sent the action.
objc::ID trayTarget;

objc::ID statusBar() { return sendID(class_("NSStatusBar"), "systemStatusBar"); }

void trayClicked(objc::ID, objc::SEL, objc::ID sender) {
  if (!theBackend) return;
  auto it = theBackend->trays.find(sender);
  if (it == theBackend->trays.end()) return;
  // A copy of the shared pointer keeps the tray alive if its handler destroys it and so erases the
  // map entry.
  auto t = it->second;
  objc::ID event = sendID(theBackend->app, "currentEvent");
  if (event && sendInt(event, "type") == kRightMouseUp) {
    t->h->RightClicked();
  } else {
    t->h->Clicked();
  }
}

}  // namespace

std::vector<MethodDef> trayTargetMethods() { return {method<&trayClicked>("qeloTrayClicked:")}; }

base::Result<std::shared_ptr<platform::Tray>> Backend::NewTray(std::shared_ptr<platform::TrayHandler> handler) {
  if (!trayTarget) trayTarget = alloc("QeloTrayTarget");
  auto t = std::make_shared<tray>();
  t->b = this;
  t->h = std::move(handler);
  withPool([&] {
    objc::ID item = msgFloatGetID(statusBar(), sel("statusItemWithLength:"), kVariableLength);
    if (!item) return;
    // The tray's own reference, held until Destroy.
    t->item = retain(item);
    t->button = sendID(item, "button");
    send(t->button, "setTarget:", trayTarget);
    send(t->button, "setAction:", sel("qeloTrayClicked:"));
    // Without this the button would not send its action for right clicks, and trayClicked could
    // not report them.
    send(t->button, "sendActionOn:", kLeftAndRightMouseUp);
  });
  // A status bar without room gives no item: the framework's tray-unavailable
  // path runs instead of holding a dead tray.
  if (!t->item) return base::NewError("qelo: cannot create status item");
  t->owner = ++menuOwnerCounter;
  trays[t->button] = t;
  return std::shared_ptr<platform::Tray>(t);
}

base::Error tray::SetImage(const std::vector<uint8_t>& bytes, bool isTemplate) {
  base::Error err;
  withPool([&] {
    objc::ID image = sendID(sendID(class_("NSImage"), "alloc"), "initWithData:", nsData(bytes));
    if (!image) {
      err = base::NewError("qelo: invalid image data");
      return;
    }
    autorelease(image);
    NSSize size = msgGetSize(image, sel("size"));
    // Scales to 18 points high and keeps the proportions: 64 by 32 becomes 36 by 18. A height of 0
    // is left alone to avoid dividing by it.
    if (size.Height > 0) msgSetSize(image, sel("setSize:"), NSSize{size.Width * kIconHeight / size.Height, kIconHeight});
    send(image, "setTemplate:", boolArg(isTemplate));
    send(button, "setImage:", image);
  });
  return err;
}

void tray::SetTitle(const std::string& title) {
  withPool([&] { send(button, "setTitle:", nsString(title)); });
}

void tray::SetToolTip(const std::string& tip) {
  withPool([&] { send(button, "setToolTip:", nsString(tip)); });
}

void tray::SetMenu(const platform::Menu* menu) {
  withPool([&] {
    // As in SetApplicationMenu, the old entries go first because the new menu uses the same owner.
    // A null menu takes the menu off the item.
    dropOwner(owner);
    send(item, "setMenu:", menu ? b->buildMenu(menu, "", owner) : objc::ID{});
  });
}

// Shows a menu once by lending it to the status item: it is set, a click is simulated to open it,
// and the earlier menu is put back.
void tray::PopUpMenu(const platform::Menu* menu) {
  if (!menu || !item) return;
  int once = ++menuOwnerCounter;
  objc::ID previous;
  // Holds previous by reference, because the menu is only fetched later; on leaving, its reference
  // and the temporary items are given up.
  struct restoreAtEnd {
    int owner;
    objc::ID& previous;
    ~restoreAtEnd() {
      release(previous);
      dropOwner(owner);
    }
  } restore{once, previous};
  withPool([&] {
    objc::ID m = b->buildMenu(menu, "", once);
    // Retained because the item lets go of this menu when the next line replaces it.
    previous = retain(sendID(item, "menu"));
    send(item, "setMenu:", m);
    send(button, "performClick:", objc::ID{});
    // A menu something else set meanwhile stays.
    if (item && sendID(item, "menu") == m) send(item, "setMenu:", previous);
  });
}

platform::Rect tray::Bounds() {
  objc::ID window = sendID(button, "window");
  if (!window) return {};
  return rectFromMac(msgGetRect(window, sel("frame")));
}

// Clearing item at the end makes a second call return at once, and PopUpMenu and pressed also test
// it.
void tray::Destroy() {
  if (!item) return;
  b->trays.erase(button);
  dropOwner(owner);
  send(statusBar(), "removeStatusItem:", item);
  release(item);
  item = {};
}

// Tells whether the event now being handled is a mouse press on this tray's button.
bool tray::pressed() {
  objc::ID event = sendID(b->app, "currentEvent");
  if (!event || !item) return false;
  int64_t type = sendInt(event, "type");
  if (type != kLeftMouseDown && type != kRightMouseDown) return false;
  objc::ID window = sendID(button, "window");
  // Event positions are relative to their window, so they can be compared only within the button's
  // own.
  if (!window || window != sendID(event, "window")) return false;
  NSPoint p = msgPointIDGetPoint(button, sel("convertPoint:fromView:"), msgGetPoint(event, sel("locationInWindow")),
                                 objc::ID{});
  NSRect r = msgGetRect(button, sel("bounds"));
  // The far edges lie outside: with an origin of 0 and a width of 24, x = 0 is a hit and x = 24 is
  // not.
  return p.X >= r.Origin.X && p.Y >= r.Origin.Y && p.X < r.Origin.X + r.Size.Width &&
         p.Y < r.Origin.Y + r.Size.Height;
}

}  // namespace darwin

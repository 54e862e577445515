/*
 * Keeps the application's menus as trees of shared items and has the backend's native menus follow
 * them. Items joining a menu are prepared under menuMu: they get a number, the defaults of their
 * role and a child menu. The backend only receives platform copies taken under that lock, and
 * works on them after it is released. A change to one item posts copies of that item and its radio
 * group, while adding items resends whole menus through refreshMenus. A click comes back as an
 * item number, which leads through the weak registry to the item, its check state, its role and
 * finally its callback.
 */
#include "qelo/menu.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "qelo/app.h"
#include "qelo/app_internal.h"
#include "qelo/backend.h"
#include "qelo/internal/platform/surface.h"
#include "qelo/internal/platform/window.h"
#include "qelo/loop.h"
#include "qelo/menu_internal.h"

namespace qelo {

// Reaches the framework's part of items and menus; every use holds menuMu.
struct menuAccess {
  // Zero until the item first joins a menu; prepareLocked and update both rely on that.
  static int& uid(MenuItem& item) { return item.internal_.uid; }
  // Weak because the parent already owns the item; a strong pointer here would make a cycle and
  // keep both alive.
  static std::weak_ptr<Menu>& parent(MenuItem& item) { return item.internal_.parent; }
  static std::shared_ptr<Menu>& sub(MenuItem& item) { return item.internal_.sub; }
  static std::vector<std::shared_ptr<MenuItem>>& items(Menu& menu) { return menu.items; }
  static std::shared_ptr<Menu> make() { return std::make_shared<Menu>(Menu::token{}); }
};

namespace {

// One lock for all menus and items of the process; never held while the
// backend or a callback runs.
std::mutex menuMu;
// Item numbers to the items, held weakly; created on first use.
std::unordered_map<int, std::weak_ptr<MenuItem>>* menuRegistry;
// The last number handed out, guarded by menuMu. It is raised before use, so the first item gets 1
// and 0 stays free to mean unnumbered.
int nextMenuUID;

using A = menuAccess;

// The caller holds menuMu. The registry entry does not keep the item alive, and numbers are not
// reused, so a late click cannot reach a different item.
void registerLocked(const std::shared_ptr<MenuItem>& item) {
  if (!menuRegistry) menuRegistry = new std::unordered_map<int, std::weak_ptr<MenuItem>>;
  int uid = ++nextMenuUID;
  A::uid(*item) = uid;
  (*menuRegistry)[uid] = item;
  // Sweeping only at 512, 768, ... keeps adding an item a map insertion.
  size_t n = menuRegistry->size();
  // With 512 entries of which 300 have expired, the sweep leaves 212. Between sweeps expired
  // entries stay in the map and count towards its size.
  if (n > 256 && n % 256 == 0) std::erase_if(*menuRegistry, [](const auto& e) { return e.second.expired(); });
}

std::shared_ptr<MenuItem> separator() { return NewMenuItem({.Type = "separator"}); }
std::shared_ptr<MenuItem> roleItem(const MenuRole& role) { return NewMenuItem({.Role = role}); }

// Runs under menuMu and descends through the whole submenu tree. An item that already has a number
// keeps it, so preparing it again does not break clicks on native items that carry it. The role
// fills only fields that are still empty, so what the application set wins.
void prepareLocked(const std::shared_ptr<MenuItem>& item, const std::shared_ptr<Menu>& parent, const std::string& appName) {
  A::parent(*item) = parent;
  if (A::uid(*item) == 0) registerLocked(item);
  if (!item->Role.empty()) {
    auto [label, accel] = roleDefaults(item->Role, appName);
    if (item->Label.empty()) item->Label = label;
    if (item->Accelerator.empty()) item->Accelerator = accel;
    // Can run under menuMu because building role items only allocates them and takes no lock;
    // their numbers and labels come from the recursion below.
    if (item->Submenu.empty()) item->Submenu = roleSubmenu(item->Role);
  }
  // Decided after the role has supplied its submenu: an item with only the role editMenu becomes a
  // submenu, one with the role copy becomes normal.
  if (item->Type.empty()) item->Type = item->Submenu.empty() ? "normal" : "submenu";
  if (item->Submenu.empty()) {
    // Drops the child menu of an earlier preparation, which would otherwise still show up in
    // snapshots.
    A::sub(*item) = nullptr;
    return;
  }
  auto sub = A::make();
  // The child menu gets its own list but shares the item objects with Submenu.
  A::items(*sub) = item->Submenu;
  for (const auto& child : A::items(*sub)) prepareLocked(child, sub, appName);
  // This is the strong reference that keeps the child menu alive; the children's parent pointers
  // to it are weak.
  A::sub(*item) = sub;
}

// Any type that is not listed, including a misspelt one, becomes a normal item.
platform::MenuItemType nativeType(const MenuItemType& t) {
  if (t == "separator") return platform::MenuItemSeparator;
  if (t == "submenu") return platform::MenuItemSubmenu;
  if (t == "checkbox") return platform::MenuItemCheckbox;
  if (t == "radio") return platform::MenuItemRadio;
  return platform::MenuItemNormal;
}

// Declared ahead because menu and item snapshots call each other, one level of submenu at a time.
std::unique_ptr<platform::Menu> menuSnapshotLocked(Menu& menu);

std::unique_ptr<platform::MenuItem> itemSnapshotLocked(MenuItem& item) {
  auto out = std::make_unique<platform::MenuItem>();
  // This is the registry number, not the application's string ID; menuItemClicked looks the item
  // up by it.
  out->ID = A::uid(item);
  out->Type = nativeType(item.Type);
  out->Label = item.Label;
  out->Role = item.Role;
  out->Accelerator = item.Accelerator;
  out->Enabled = !item.Disabled;
  out->Visible = !item.Hidden;
  out->Checked = item.Checked;
  out->ToolTip = item.ToolTip;
  if (auto& sub = A::sub(item)) out->Submenu = menuSnapshotLocked(*sub);
  return out;
}

std::unique_ptr<platform::Menu> menuSnapshotLocked(Menu& menu) {
  auto out = std::make_unique<platform::Menu>();
  for (const auto& item : A::items(menu)) out->Items.push_back(itemSnapshotLocked(*item));
  return out;
}

// The run of adjacent radio items in the parent menu that holds the item; the
// item alone when its parent does not hold it.
std::vector<MenuItem*> radioGroupLocked(MenuItem& item) {
  auto parent = A::parent(item).lock();
  if (!parent) return {&item};
  auto& items = A::items(*parent);
  auto at = std::find_if(items.begin(), items.end(), [&](const auto& i) { return i.get() == &item; });
  if (at == items.end()) return {&item};
  // Grows outwards from the item while the neighbours are radios. In normal, radio, radio,
  // separator, radio, starting from index 2, the group is indexes 1 and 2; the separator keeps the
  // last radio out.
  auto first = at;
  while (first != items.begin() && (*(first - 1))->Type == "radio") --first;
  auto last = at;
  while (last + 1 != items.end() && (*(last + 1))->Type == "radio") ++last;
  std::vector<MenuItem*> group;
  for (auto it = first; it != last + 1; ++it) group.push_back(it->get());
  return group;
}

// Clears the item itself too, so the caller must set its Checked afterwards.
void uncheckRadioSiblingsLocked(MenuItem& item) {
  if (!A::parent(item).lock()) return;
  for (MenuItem* i : radioGroupLocked(item)) i->Checked = false;
}

// Makes a change under menuMu and has the native items follow on the main
// thread: the item first, then the rest of its radio group.
void update(MenuItem& item, const std::function<void()>& change) {
  // Filled under the lock, so all copies show the same moment, and used after it, so the backend
  // never runs with menuMu held.
  std::vector<std::unique_ptr<platform::MenuItem>> copies;
  {
    std::lock_guard lock(menuMu);
    change();
    // An item without a number has not joined a menu, so only its fields change and nothing is
    // posted.
    if (A::uid(item) != 0) {
      copies.push_back(itemSnapshotLocked(item));
      // Checking one radio unchecks others, so the native side needs their new state as well.
      if (item.Type == "radio" && A::parent(item).lock()) {
        for (MenuItem* other : radioGroupLocked(item)) {
          if (other != &item) copies.push_back(itemSnapshotLocked(*other));
        }
      }
    }
  }
  if (copies.empty()) return;
  // A workItem is a std::function and must be copyable, which a vector of unique_ptr is not; the
  // shared pointer makes the capture copyable.
  auto shared = std::make_shared<std::vector<std::unique_ptr<platform::MenuItem>>>(std::move(copies));
  postMain([shared] {
    for (const auto& c : *shared) backend()->UpdateMenuItem(c.get());
  });
}

// Copies the field out under menuMu so that the caller can use it, or call it, without the lock.
// Must not be used where menuMu is already held, since the mutex is not recursive.
template <class T>
T get(const T& field) {
  std::lock_guard lock(menuMu);
  return field;
}

// Searches depth first, testing an item before its submenu, so among items with the same ID the
// first from the top wins. Gives null when none matches.
std::shared_ptr<MenuItem> itemByIDLocked(Menu& menu, const std::string& id) {
  for (const auto& item : A::items(menu)) {
    if (item->ID == id) return item;
    if (auto& sub = A::sub(*item)) {
      if (auto found = itemByIDLocked(*sub, id)) return found;
    }
  }
  return nullptr;
}

void popup(Menu& menu, const std::shared_ptr<Window>& window, const platform::Point* point) {
  std::unique_ptr<platform::Menu> snap;
  {
    std::lock_guard lock(menuMu);
    snap = menuSnapshotLocked(menu);
  }
  // The lock is already released, so callbacks that run while the menu is open can use the items.
  // Capturing locals by reference works because onMain returns only when the call has run or been
  // refused.
  onMain([&] { backend()->PopupMenu(snap.get(), nativeWindow(window), point); });
}

// Must stay in ascending order; both searches below depend on it.
const double zoomSteps[] = {0.25, 0.33, 0.5, 0.67, 0.75, 0.8, 0.9, 1.0, 1.1, 1.25, 1.5, 1.75, 2.0, 2.5, 3.0, 4.0, 5.0};

// The margin of 0.001 absorbs rounding: at 1.0999999 the step 1.1 counts as reached and the result
// is 1.25. A value between steps moves to the next one, 0.95 to 1.0, and from 5.0 upwards the
// result is 5.0.
double zoomIn(double current) {
  for (double s : zoomSteps) {
    if (s > current + 0.001) return s;
  }
  return 5.0;
}

double zoomOut(double current) {
  double found = 0.25;
  bool any = false;
  for (double s : zoomSteps) {
    if (s < current - 0.001) {
      // Each smaller step overwrites the one before, so the largest one below the current zoom
      // remains: 1.0 gives 0.9. At 0.25 nothing is smaller and the zoom stays there.
      found = s;
      any = true;
    }
  }
  return any ? found : 0.25;
}

// A target with content gets the command as a surface event, or nothing when it has no handler;
// otherwise the native window's page runs it. The command goes into the script unquoted, and
// performRoleOn passes only fixed names such as selectAll.
void editCommand(const roleTarget& t, const std::string& command) {
  if (t.content) {
    if (!t.surfaceEvent) return;
    platform::SurfaceEvent ev;
    ev.Kind = platform::EventEditCommand;
    ev.Text = command;
    t.surfaceEvent(ev);
    return;
  }
  t.native->Eval("document.execCommand(\"" + command + "\")");
}

}  // namespace

// The item has no number and no role defaults until it joins a menu. Takes no lock, which
// prepareLocked depends on.
std::shared_ptr<MenuItem> NewMenuItem(MenuItem fields) { return std::make_shared<MenuItem>(std::move(fields)); }

std::shared_ptr<Menu> NewMenu(std::vector<std::shared_ptr<MenuItem>> items) {
  // Read before menuMu is taken, so that no call into App happens under the lock.
  std::string appName = App.Name();
  auto menu = A::make();
  std::lock_guard lock(menuMu);
  menu->items = std::move(items);
  for (const auto& item : menu->items) prepareLocked(item, menu, appName);
  return menu;
}

std::vector<std::shared_ptr<MenuItem>> Menu::Items() {
  // The caller gets its own list, so changing it leaves the menu alone, but the items in it are
  // the shared ones.
  std::lock_guard lock(menuMu);
  return items;
}

void Menu::Append(std::vector<std::shared_ptr<MenuItem>> add) {
  std::string appName = App.Name();
  {
    std::lock_guard lock(menuMu);
    // Needs the menu to be owned by a shared_ptr, which menuAccess::make sees to.
    auto self = shared_from_this();
    for (const auto& item : add) {
      prepareLocked(item, self, appName);
      items.push_back(item);
    }
  }
  refreshMenus();
}

void Menu::Insert(int index, std::shared_ptr<MenuItem> item) {
  std::string appName = App.Name();
  {
    std::lock_guard lock(menuMu);
    int n = static_cast<int>(items.size());
    // With three items, -1 becomes 0 and 10 becomes 3, which appends.
    index = std::clamp(index, 0, n);
    // Has to come before the insertion, which moves the pointer out of item.
    prepareLocked(item, shared_from_this(), appName);
    items.insert(items.begin() + index, std::move(item));
  }
  refreshMenus();
}

std::shared_ptr<MenuItem> Menu::ItemByID(const std::string& id) {
  std::lock_guard lock(menuMu);
  return itemByIDLocked(*this, id);
}

void Menu::Popup(const std::shared_ptr<Window>& window) {
  requireInitialized("Menu.Popup");
  popup(*this, window, nullptr);
}

void Menu::PopupAt(const std::shared_ptr<Window>& window, int x, int y) {
  requireInitialized("Menu.PopupAt");
  // Lives on this stack frame, which is enough because popup returns only once the backend call is
  // over.
  platform::Point at{x, y};
  popup(*this, window, &at);
}

// Opens the file-local popup to the rest of the framework, without the initialization check of the
// public methods.
void popupMenu(Menu& menu, const std::shared_ptr<Window>& window, const platform::Point* point) {
  popup(menu, window, point);
}

// The lambda runs inside update with menuMu held, here and in the setters below, so it must touch
// the fields directly; a getter would lock the mutex a second time.
void MenuItem::SetEnabled(bool enabled) {
  update(*this, [&] { Disabled = !enabled; });
}
bool MenuItem::IsEnabled() { return !get(Disabled); }

void MenuItem::SetVisible(bool visible) {
  update(*this, [&] { Hidden = !visible; });
}
bool MenuItem::IsVisible() { return !get(Hidden); }

void MenuItem::SetChecked(bool checked) {
  update(*this, [&] {
    // In a group of three with the second checked, checking the third clears all three and then
    // sets the third. Unchecking leaves the siblings alone, so a group can end up with none
    // checked.
    if (checked && Type == "radio") uncheckRadioSiblingsLocked(*this);
    Checked = checked;
  });
}
bool MenuItem::IsChecked() { return get(Checked); }

void MenuItem::SetLabel(std::string label) {
  update(*this, [&] { Label = std::move(label); });
}

void MenuItem::SetAccelerator(std::string accelerator) {
  update(*this, [&] { Accelerator = std::move(accelerator); });
}

// Takes menuMu itself, so it must not be called with the lock held. A null menu gives a null
// snapshot.
std::unique_ptr<platform::Menu> menuSnapshot(const std::shared_ptr<Menu>& menu) {
  if (!menu) return nullptr;
  std::lock_guard lock(menuMu);
  return menuSnapshotLocked(*menu);
}

std::unique_ptr<platform::MenuItem> menuItemSnapshot(const std::shared_ptr<MenuItem>& item) {
  std::lock_guard lock(menuMu);
  return itemSnapshotLocked(*item);
}

// Null for an unknown number and for an item that is gone. The strong pointer returned keeps the
// item alive while its click is handled.
std::shared_ptr<MenuItem> lookupMenuItem(int uid) {
  std::lock_guard lock(menuMu);
  if (!menuRegistry) return nullptr;
  auto it = menuRegistry->find(uid);
  return it == menuRegistry->end() ? nullptr : it->second.lock();
}

int menuItemUID(const std::shared_ptr<MenuItem>& item) {
  std::lock_guard lock(menuMu);
  return A::uid(*item);
}

size_t menuRegistrySize() {
  std::lock_guard lock(menuMu);
  return menuRegistry ? menuRegistry->size() : 0;
}

// Does nothing before the application is ready. The snapshots are taken when the posted work runs,
// not at the call, so they include changes made in between.
void refreshMenus() {
  if (!App.IsReady()) return;
  postMain([] {
    if (auto menu = App.Menu()) {
      auto snap = menuSnapshot(menu);
      backend()->SetApplicationMenu(snap.get());
    }
    for (const auto& [native, menu] : windowMenus()) {
      auto snap = menuSnapshot(menu);
      native->SetMenu(snap.get());
    }
  });
}

void menuItemClicked(int id) { menuItemClicked(id, focusedWindow()); }

void menuItemClicked(int id, const std::shared_ptr<Window>& window) {
  std::shared_ptr<MenuItem> item = lookupMenuItem(id);
  // A native menu can still show an item the application has dropped; such a click is ignored.
  if (!item) return;
  MenuItemType type = get(item->Type);
  if (type == "radio") {
    // Clicking a checked radio leaves it checked, unlike a checkbox, which flips.
    item->SetChecked(true);
  } else if (type == "checkbox") {
    item->SetChecked(!item->IsChecked());
  }
  performRole(get(item->Role), window);
  // Comes last, so the callback sees the new check state and runs after the role. It is a copy
  // called without menuMu, so it may change menus itself.
  if (MenuItem::ClickFn click = get(item->Click)) click(item, window);
}

void performRole(const MenuRole& role, const std::shared_ptr<Window>& window) {
  if (role.empty()) return;
  // Tested before the window because quitting needs none; every other role is dropped when there
  // is no window.
  if (role == "quit") {
    App.Quit();
    return;
  }
  if (!window) return;
  performRoleOn(role, windowRoleTarget(window));
}

// Roles without a branch here, such as hide or startSpeaking, have no effect in this function.
void performRoleOn(const MenuRole& role, const roleTarget& t) {
  if (!t.native) return;
  bool pageOnly = role == "reload" || role == "forceReload" || role == "zoomIn" || role == "zoomOut" || role == "resetZoom";
  // Reloading and page zoom act on the native window's own page, so they are skipped for a target
  // with content.
  if (pageOnly && t.content) return;
  // A connected target never falls through to the native developer tools, even when it has no
  // toggle of its own.
  if (role == "toggleDevTools" && t.connected) {
    if (t.toggleDevTools) t.toggleDevTools();
    return;
  }
  platform::Window& w = *t.native;
  if (role == "undo" || role == "redo" || role == "cut" || role == "copy" || role == "paste" || role == "delete" ||
      role == "selectAll") {
    editCommand(t, role);
  } else if (role == "pasteAndMatchStyle") {
    editCommand(t, "paste");
  } else if (role == "zoom") {
    // This role switches between maximized and normal size; the page's scale belongs to zoomIn,
    // zoomOut and resetZoom.
    if (w.IsMaximized()) {
      w.Unmaximize();
    } else {
      w.Maximize();
    }
  } else if (role == "close") {
    if (t.close) t.close();
  } else if (role == "minimize") {
    w.Minimize();
  } else if (role == "reload") {
    w.Reload(false);
  } else if (role == "forceReload") {
    w.Reload(true);
  } else if (role == "resetZoom") {
    w.SetZoom(1.0);
  } else if (role == "zoomIn") {
    w.SetZoom(zoomIn(w.Zoom()));
  } else if (role == "zoomOut") {
    w.SetZoom(zoomOut(w.Zoom()));
  } else if (role == "toggleDevTools") {
    if (w.IsDevToolsOpened()) {
      w.CloseDevTools();
    } else {
      w.OpenDevTools();
    }
  } else if (role == "togglefullscreen") {
    w.SetFullScreen(!w.IsFullScreen());
  }
}

// Returns the label first and the accelerator second; an empty accelerator means the role has no
// shortcut by default.
std::pair<std::string, std::string> roleDefaults(const MenuRole& role, const std::string& appName) {
  struct entry {
    const char* role;
    const char* label;
    const char* accel;
  };
  static const entry table[] = {
      {"undo", "Undo", "CmdOrCtrl+Z"},
      {"redo", "Redo", "Shift+CmdOrCtrl+Z"},
      {"cut", "Cut", "CmdOrCtrl+X"},
      {"copy", "Copy", "CmdOrCtrl+C"},
      {"paste", "Paste", "CmdOrCtrl+V"},
      {"pasteAndMatchStyle", "Paste and Match Style", "Shift+Alt+CmdOrCtrl+V"},
      {"delete", "Delete", ""},
      {"selectAll", "Select All", "CmdOrCtrl+A"},
      {"reload", "Reload", "CmdOrCtrl+R"},
      {"forceReload", "Force Reload", "Shift+CmdOrCtrl+R"},
      {"toggleDevTools", "Toggle Developer Tools", "Alt+Cmd+I"},
      {"resetZoom", "Actual Size", "CmdOrCtrl+0"},
      {"zoomIn", "Zoom In", "CmdOrCtrl+Plus"},
      {"zoomOut", "Zoom Out", "CmdOrCtrl+-"},
      {"togglefullscreen", "Toggle Full Screen", "Ctrl+Cmd+F"},
      {"minimize", "Minimize", "CmdOrCtrl+M"},
      {"zoom", "Zoom", ""},
      {"close", "Close Window", "CmdOrCtrl+W"},
      {"front", "Bring All to Front", ""},
      {"hideOthers", "Hide Others", "Alt+Cmd+H"},
      {"unhide", "Show All", ""},
      {"services", "Services", ""},
      {"startSpeaking", "Start Speaking", ""},
      {"stopSpeaking", "Stop Speaking", ""},
      {"fileMenu", "File", ""},
      {"editMenu", "Edit", ""},
      {"viewMenu", "View", ""},
      {"windowMenu", "Window", ""},
      {"window", "Window", ""},
      {"help", "Help", ""},
  };
  // These labels contain the application's name, so they are built per call instead of standing in
  // the table.
  if (role == "about") return {"About " + appName, ""};
  if (role == "hide") return {"Hide " + appName, "Cmd+H"};
  if (role == "quit") return {"Quit " + appName, "Cmd+Q"};
  if (role == "appMenu") return {appName, ""};
  for (const entry& e : table) {
    if (role == e.role) return {e.label, e.accel};
  }
  // An unknown role shows its own name as the label, so the item is not left blank.
  return {role, ""};
}

// Builds new items on each call, because an item has just one parent pointer and cannot belong to
// two menus at once.
std::vector<std::shared_ptr<MenuItem>> roleSubmenu(const MenuRole& role) {
  if (role == "appMenu") {
    return {roleItem("about"), separator(), roleItem("services"), separator(), roleItem("hide"),
            roleItem("hideOthers"), roleItem("unhide"), separator(), roleItem("quit")};
  }
  if (role == "fileMenu") return {roleItem("close")};
  if (role == "editMenu") {
    return {roleItem("undo"),   roleItem("redo"),      separator(), roleItem("cut"),
            roleItem("copy"),   roleItem("paste"),     roleItem("pasteAndMatchStyle"),
            roleItem("delete"), roleItem("selectAll"), separator(),
            NewMenuItem({.Label = "Speech", .Submenu = {roleItem("startSpeaking"), roleItem("stopSpeaking")}})};
  }
  if (role == "viewMenu") {
    return {roleItem("reload"),    roleItem("forceReload"), roleItem("toggleDevTools"),
            separator(),           roleItem("resetZoom"),   roleItem("zoomIn"),
            roleItem("zoomOut"),   separator(),             roleItem("togglefullscreen")};
  }
  if (role == "windowMenu") return {roleItem("minimize"), roleItem("zoom"), separator(), roleItem("front")};
  // The roles window and help also end here: they have a label but no items, so they become
  // submenus only if the application fills Submenu.
  return {};
}

// Only the five top-level items are made here; NewMenu expands each role into its label and
// submenu while preparing them.
std::shared_ptr<Menu> defaultMenu() {
  return NewMenu({roleItem("appMenu"), roleItem("fileMenu"), roleItem("editMenu"), roleItem("viewMenu"),
                  roleItem("windowMenu")});
}

}  // namespace qelo

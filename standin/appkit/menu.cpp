// NSMenu and NSMenuItem, the application's menus, key equivalents, actions
// along the responder chain, and menu tracking.
//
// A key equivalent matches a key-down whose typed character is the item's key
// (an upper-case letter also asks for Shift) and whose Shift, Control, Option
// and Command flags are exactly the item's mask. Hidden items match only when
// they allow it; disabled items never do. An action without a target goes to
// the key window's first responder and up its chain, then the key window's
// delegate, the main window's chain and delegate, the application and its
// delegate: the first that responds performs it.
#include <cctype>
#include <deque>
#include <optional>
#include <utility>

#include "standin/appkit/events.h"
#include "standin/appkit/menus.h"
#include "standin/appkit/views.h"
#include "standin/appkit/windows.h"
#include "standin/cf/clock.h"
#include "standin/cf/runloop.h"
#include "standin/foundation/foundation.h"

namespace standin {

// Keeps the menu tree, finds the item that a key, a title path or a test's answer means, and sends
// its action to the first object that takes it. Key-downs enter at mainMenuKeyEquivalent and walk
// down the tree, while trackMenu opens one menu and waits for an answer, queued beforehand or
// given while it is open. These routes meet in performItem, which checks the item and calls
// sendAction. Menus own their items and items own their submenus; the links back up and the
// targets are plain pointers. The state shared by these functions has no lock and belongs to the
// main thread.
Class MenuObj::klass = nullptr;
Class MenuItemObj::klass = nullptr;

// An item can outlive its menu when someone else retains it, so its link back is cleared before
// the release.
MenuObj::~MenuObj() {
  for (id item : items) {
    static_cast<MenuItemObj*>(item)->menu = nullptr;
    releaseObj(item);
  }
}

// The submenu may live on elsewhere, so it must forget its supermenu while this item's reference
// still keeps it alive.
MenuItemObj::~MenuItemObj() {
  if (MenuObj* sub = stateOf<MenuObj>(submenu)) sub->supermenu = nullptr;
  releaseObj(submenu);
}

namespace {

constexpr double kTrackingBound = 30;  // seconds of real time a menu waits for an answer

// The application's menus, retained; main thread.
id theMainMenu = nullptr;
id theHelpMenu = nullptr;
id theWindowsMenu = nullptr;
id theServicesMenu = nullptr;

// One menu being tracked. It lives on trackMenu's stack, and the open list points to it only
// during that call. Setting done ends the wait; chosen stays null when the menu is dismissed.
struct tracking {
  id menu = nullptr;
  bool done = false;
  id chosen = nullptr;
};
std::vector<tracking*> open;                        // innermost last
// Answers given ahead of time: each tracked menu takes one from the front, in the order they were
// queued.
std::deque<std::optional<std::string>> answers;     // nullopt dismisses
std::vector<menus::PopUp> shown;
// This only counts up, so PressKey can compare it before and after a dispatch.
int keyEquivalentsTaken = 0;

MenuObj* m(id self) { return static_cast<MenuObj*>(self); }
MenuItemObj* it(id self) { return static_cast<MenuItemObj*>(self); }

// The new value is retained before the old one is released. When both are the same object, the
// other order could destroy it in between.
void keep(id& slot, id value) {
  retainObj(value);
  releaseObj(std::exchange(slot, value));
}

// ---- NSMenu
id initWithTitle(id self, SEL, id title) {
  m(self)->title = stringOf(title);
  return self;
}
id menuTitle(id self, SEL) { return string(m(self)->title); }
void setMenuTitle(id self, SEL, id title) { m(self)->title = stringOf(title); }
// An object that is no menu item is ignored. The menu retains the item but the item does not
// retain the menu, which avoids a cycle.
void addItem(id self, SEL, id item) {
  MenuItemObj* s = stateOf<MenuItemObj>(item);
  if (!s) return;
  m(self)->items.push_back(retainObj(item));
  s->menu = self;
}
id itemArray(id self, SEL) { return autoreleaseObj(newArray(m(self)->items)); }
int64_t numberOfItems(id self, SEL) { return static_cast<int64_t>(m(self)->items.size()); }
id itemAtIndex(id self, SEL, int64_t i) {
  return i >= 0 && i < numberOfItems(self, nullptr) ? m(self)->items[static_cast<size_t>(i)] : nullptr;
}
// The flag is only stored here. Matching and choosing look at each item's own enabled flag.
void setAutoenables(id self, SEL, signed char on) { m(self)->autoenables = on != 0; }
bool autoenables(id self, SEL) { return m(self)->autoenables; }
id supermenu(id self, SEL) { return m(self)->supermenu; }

bool matches(MenuItemObj* s, const EventObj* ev) {
  if (s->keyEquivalent.empty() || !s->enabled || (s->hidden && !s->allowsWhenHidden)) return false;
  std::string key = s->keyEquivalent;
  uint64_t mask = s->keyMask & kModifierFlags;
  // An item with key "S" and mask 0x100000 is compared as "s" with 0x120000, so it takes an event
  // whose characters are "s" and whose flags are Shift and Command. Keys longer than one byte are
  // compared as they stand.
  if (key.size() == 1 && std::isupper(static_cast<unsigned char>(key[0]))) {
    key[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(key[0])));
    mask |= kShiftFlag;
  }
  // Both masks are cut down to the four modifier flags, so other bits in the event do not prevent
  // a match.
  return key == ev->characters && mask == (ev->modifierFlags & kModifierFlags);
}

bool performKeyEquivalent(id self, SEL, id event) {
  auto* ev = static_cast<EventObj*>(event);
  // The walk goes over a copy, so a change to the menu's items in the meantime does not disturb
  // the iteration.
  std::vector<id> items = m(self)->items;
  for (id item : items) {
    MenuItemObj* s = it(item);
    // An item with a submenu is not matched itself; its submenu is asked instead. Its own hidden
    // and enabled flags are not looked at, so an item below a hidden parent can still match.
    if (s->submenu) {
      if (send<bool>(s->submenu, "performKeyEquivalent:", event)) return true;
      continue;
    }
    if (matches(s, ev)) {
      trace("key equivalent " + s->keyEquivalent + " chose \"" + s->title + "\"");
      // The key counts as taken once an item matches, even if its action then finds no target. The
      // key-down therefore does not go on to the window.
      keyEquivalentsTaken++;
      performItem(item);
      return true;
    }
  }
  return false;
}

// The positioning item is ignored. True means that an item was chosen, not that its action found a
// target.
bool popUp(id self, SEL, id, PointD location, id view) { return trackMenu(self, location, view, -1) != nullptr; }

// ---- NSMenuItem
id separatorItem(id, SEL) {
  id item = allocInstance(MenuItemObj::klass);
  it(item)->separator = true;
  return autoreleaseObj(item);
}
id initItem(id self, SEL, id title, SEL action, id key) {
  it(self)->title = stringOf(title);
  it(self)->action = action;
  it(self)->keyEquivalent = stringOf(key);
  return self;
}
id itemTitle(id self, SEL) { return string(it(self)->title); }
void setItemTitle(id self, SEL, id title) { it(self)->title = stringOf(title); }
SEL itemAction(id self, SEL) { return it(self)->action; }
void setItemAction(id self, SEL, SEL action) { it(self)->action = action; }
id itemTarget(id self, SEL) { return it(self)->target; }
// The target is not retained, so whoever sets it must keep it alive for as long as the item can be
// used.
void setItemTarget(id self, SEL, id target) { it(self)->target = target; }
id keyEquivalent(id self, SEL) { return string(it(self)->keyEquivalent); }
void setKeyEquivalent(id self, SEL, id key) { it(self)->keyEquivalent = stringOf(key); }
uint64_t keyMask(id self, SEL) { return it(self)->keyMask; }
void setKeyMask(id self, SEL, uint64_t mask) { it(self)->keyMask = mask; }
int64_t tag(id self, SEL) { return it(self)->tag; }
void setTag(id self, SEL, int64_t tag) { it(self)->tag = tag; }
bool isEnabled(id self, SEL) { return it(self)->enabled; }
void setEnabled(id self, SEL, signed char on) { it(self)->enabled = on != 0; }
bool isHidden(id self, SEL) { return it(self)->hidden; }
void setHidden(id self, SEL, signed char on) { it(self)->hidden = on != 0; }
int64_t state(id self, SEL) { return it(self)->state; }
void setState(id self, SEL, int64_t s) { it(self)->state = s; }
// An empty tip reads back as nil, so an unset tip and an empty one look the same.
id toolTip(id self, SEL) { return it(self)->toolTip.empty() ? nullptr : string(it(self)->toolTip); }
void setToolTip(id self, SEL, id tip) { it(self)->toolTip = stringOf(tip); }
id submenu(id self, SEL) { return it(self)->submenu; }
void setSubmenu(id self, SEL, id sub) {
  // The old submenu loses its link before keep can release it. Setting the same submenu again
  // works too, since the link is written anew below.
  if (MenuObj* old = stateOf<MenuObj>(it(self)->submenu)) old->supermenu = nullptr;
  keep(it(self)->submenu, sub);
  if (MenuObj* s = stateOf<MenuObj>(sub)) s->supermenu = it(self)->menu;
}
bool hasSubmenu(id self, SEL) { return it(self)->submenu != nullptr; }
bool isSeparator(id self, SEL) { return it(self)->separator; }
bool allowsWhenHidden(id self, SEL) { return it(self)->allowsWhenHidden; }
void setAllowsWhenHidden(id self, SEL, signed char on) { it(self)->allowsWhenHidden = on != 0; }
id itemMenu(id self, SEL) { return it(self)->menu; }

// ---- NSApplication
id appMainMenu(id, SEL) { return theMainMenu; }
void setMainMenu(id, SEL, id menu) { keep(theMainMenu, menu); }
id helpMenu(id, SEL) { return theHelpMenu; }
void setHelpMenu(id, SEL, id menu) { keep(theHelpMenu, menu); }
id windowsMenu(id, SEL) { return theWindowsMenu; }
void setWindowsMenu(id, SEL, id menu) { keep(theWindowsMenu, menu); }
id servicesMenu(id, SEL) { return theServicesMenu; }
void setServicesMenu(id, SEL, id menu) { keep(theServicesMenu, menu); }

// ---- the responder chain
bool offer(id responder, SEL action, id sender) {
  if (!responder || !responds(responder, action)) return false;
  callOut<void>(responder, selName(action), "v@:@", sender);
  return true;
}

// Climbs from the first responder through nextResponder until nil, then tries the window itself
// and last its delegate, stopping at the first that responds.
bool alongWindow(id window, SEL action, id sender) {
  if (!window) return false;
  for (id r = send(window, "firstResponder"); r; r = send(r, "nextResponder")) {
    if (offer(r, action, sender)) return true;
  }
  return offer(window, action, sender) || offer(windowOf(window)->delegate, action, sender);
}

// The first item along a path of titles, among visible items.
id findPath(id menu, const std::string& path) {
  // "File/Open" gives the head "File" and leaves "Open" for the submenu. Without a slash, substr
  // runs to the end and the head is the whole path. A title that itself contains a slash cannot be
  // reached this way.
  size_t slash = path.find('/');
  std::string head = path.substr(0, slash);
  for (id item : m(menu)->items) {
    MenuItemObj* s = it(item);
    if (s->separator || s->hidden || s->title != head) continue;
    if (slash == std::string::npos) return item;
    // The first visible item with this title and a submenu settles the search: if the rest is not
    // found below it, later items of the same title are not tried. One without a submenu is passed
    // over.
    if (s->submenu) return findPath(s->submenu, path.substr(slash + 1));
  }
  return nullptr;
}

// Copies an item into plain values, going down through describeMenu for a submenu. An unset action
// or target becomes an empty string, and a target is recorded by its class name.
menus::Item describeItem(id item) {
  MenuItemObj* s = it(item);
  menus::Item d;
  d.title = s->title;
  d.tag = s->tag;
  d.separator = s->separator;
  d.keyEquivalent = s->keyEquivalent;
  d.modifierMask = s->keyMask;
  d.enabled = s->enabled;
  d.hidden = s->hidden;
  d.keyEquivalentWhenHidden = s->allowsWhenHidden;
  d.state = s->state;
  d.toolTip = s->toolTip;
  d.action = s->action ? selName(s->action) : "";
  d.target = s->target ? className(s->target->isa) : "";
  if (s->submenu) {
    d.hasSubmenu = true;
    d.submenuTitle = m(s->submenu)->title;
    d.submenu = describeMenu(s->submenu);
  }
  return d;
}

// Any answer ends the tracking, even a path that finds nothing. Only an enabled item without a
// submenu becomes the choice, and its action runs later, in trackMenu.
void answer(tracking* t, const std::optional<std::string>& path) {
  t->done = true;
  if (!path) return;
  id item = findPath(t->menu, *path);
  if (item && it(item)->enabled && !it(item)->submenu) {
    t->chosen = item;
  } else {
    trace("menu choice \"" + *path + "\" is no enabled item: dismissed");
  }
}

}  // namespace

// Anything that is no menu gives an empty list, as MenuBar does while no main menu is set.
std::vector<menus::Item> describeMenu(id menu) {
  std::vector<menus::Item> out;
  if (!stateOf<MenuObj>(menu)) return out;
  for (id item : m(menu)->items) out.push_back(describeItem(item));
  return out;
}

id itemAtPath(id menu, const std::string& path) { return stateOf<MenuObj>(menu) ? findPath(menu, path) : nullptr; }

bool sendAction(SEL action, id target, id sender) {
  if (!action) return false;
  // An explicit target is asked alone: if it does not respond, the action does not fall back to
  // the responder chain.
  if (target) return offer(target, action, sender);
  id key = currentKeyWindow();
  id main = currentMainWindow();
  id app = send(reinterpret_cast<id>(classNamed("NSApplication")), "sharedApplication");
  // The operands stand in search order, and || stops at the first taker. The main window is tried
  // only when it differs from the key window, so the same chain is not walked twice.
  if (alongWindow(key, action, sender) || (main != key && alongWindow(main, action, sender)) ||
      offer(app, action, sender) || offer(send(app, "delegate"), action, sender)) {
    return true;
  }
  trace(std::string("action ") + selName(action) + " found no target");
  return false;
}

// False covers both an item that cannot be performed and an action that nobody took. Hidden is not
// checked here, because matches and findPath have their own rules for it.
bool performItem(id item) {
  MenuItemObj* s = stateOf<MenuItemObj>(item);
  if (!s || !s->enabled || s->submenu) return false;
  return sendAction(s->action, s->target, item);
}

bool mainMenuKeyEquivalent(id event) {
  return theMainMenu && send<bool>(theMainMenu, "performKeyEquivalent:", event);
}

id trackMenu(id menu, PointD location, id view, int statusItem) {
  if (!stateOf<MenuObj>(menu)) return nullptr;
  // The menu is described as it opens, so later changes do not alter the record. The view is kept
  // only as a number and is not retained.
  shown.push_back({describeMenu(menu), location.x, location.y, reinterpret_cast<uintptr_t>(view), statusItem});
  tracking t{menu};
  open.push_back(&t);
  // A queued answer is used at once, without running the run loop.
  if (!answers.empty()) {
    std::optional<std::string> a = std::move(answers.front());
    answers.pop_front();
    answer(&t, a);
  } else {
    // Under a manual clock the wait has no deadline, so it lasts until something answers.
    // Otherwise it ends after 30 seconds at the latest, and the menu counts as dismissed.
    double deadline = clockManual() ? kNoDeadline : clockSeconds() + kTrackingBound;
    mainRunLoop()->run(kEventTrackingMode, deadline, [&] { return t.done; }, false);
    if (!t.done) trace("menu dismissed: no answer in time");
  }
  // The entry must go before t does, since the list holds its address. Removing it before the
  // action runs also means that this menu no longer counts as open, and the action may track
  // another.
  open.pop_back();
  if (t.chosen) performItem(t.chosen);
  return t.chosen;
}

id mainMenu() { return theMainMenu; }

void declareMenus() {
  declare<MenuObj>("NSMenu", "NSObject", Framework::AppKit)
      .method<&initWithTitle>("initWithTitle:")
      .method<&menuTitle>("title")
      .method<&setMenuTitle>("setTitle:")
      .method<&addItem>("addItem:")
      .method<&itemArray>("itemArray")
      .method<&numberOfItems>("numberOfItems")
      .method<&itemAtIndex>("itemAtIndex:")
      .method<&setAutoenables>("setAutoenablesItems:")
      .method<&autoenables>("autoenablesItems")
      .method<&supermenu>("supermenu")
      .method<&performKeyEquivalent>("performKeyEquivalent:")
      .method<&popUp>("popUpMenuPositioningItem:atLocation:inView:");
  declare<MenuItemObj>("NSMenuItem", "NSObject", Framework::AppKit)
      .classMethod<&separatorItem>("separatorItem")
      .method<&initItem>("initWithTitle:action:keyEquivalent:")
      .method<&itemTitle>("title")
      .method<&setItemTitle>("setTitle:")
      .method<&itemAction>("action")
      .method<&setItemAction>("setAction:")
      .method<&itemTarget>("target")
      .method<&setItemTarget>("setTarget:")
      .method<&keyEquivalent>("keyEquivalent")
      .method<&setKeyEquivalent>("setKeyEquivalent:")
      .method<&keyMask>("keyEquivalentModifierMask")
      .method<&setKeyMask>("setKeyEquivalentModifierMask:")
      .method<&tag>("tag")
      .method<&setTag>("setTag:")
      .method<&isEnabled>("isEnabled")
      .method<&setEnabled>("setEnabled:")
      .method<&isHidden>("isHidden")
      .method<&setHidden>("setHidden:")
      .method<&state>("state")
      .method<&setState>("setState:")
      .method<&toolTip>("toolTip")
      .method<&setToolTip>("setToolTip:")
      .method<&submenu>("submenu")
      .method<&setSubmenu>("setSubmenu:")
      .method<&hasSubmenu>("hasSubmenu")
      .method<&isSeparator>("isSeparatorItem")
      .method<&allowsWhenHidden>("allowsKeyEquivalentWhenHidden")
      .method<&setAllowsWhenHidden>("setAllowsKeyEquivalentWhenHidden:")
      .method<&itemMenu>("menu");
  // These methods are added to a class found by name, so NSApplication has to be declared first.
  ClassBuilder(classNamed("NSApplication"))
      .method<&appMainMenu>("mainMenu")
      .method<&setMainMenu>("setMainMenu:")
      .method<&helpMenu>("helpMenu")
      .method<&setHelpMenu>("setHelpMenu:")
      .method<&windowsMenu>("windowsMenu")
      .method<&setWindowsMenu>("setWindowsMenu:")
      .method<&servicesMenu>("servicesMenu")
      .method<&setServicesMenu>("setServicesMenu:");
}

}  // namespace standin

// ---- test control
namespace standin::menus {

bool HasMenuBar() { return theMainMenu != nullptr; }
std::vector<Item> MenuBar() { return describeMenu(theMainMenu); }
std::string HelpMenu() { return theHelpMenu ? m(theHelpMenu)->title : ""; }
std::string WindowsMenu() { return theWindowsMenu ? m(theWindowsMenu)->title : ""; }
std::string ServicesMenu() { return theServicesMenu ? m(theServicesMenu)->title : ""; }

bool ClickMenuBarItem(const std::string& path) {
  bool done = false;
  // The pool releases what the action autoreleases. The result is false without a main menu, for
  // an unknown path, for an item that cannot be performed and when nobody takes the action.
  withPool([&] { done = theMainMenu && performItem(itemAtPath(theMainMenu, path)); });
  return done;
}

bool PressKey(const std::string& key, uint64_t modifierFlags, uint16_t keyCode) {
  bool taken = false;
  withPool([&] {
    // dispatchEvent's result cannot serve here, as it is also true for a key that went to the
    // window. The counter moves only when a menu item matched.
    int before = keyEquivalentsTaken;
    dispatchEvent(newKeyEvent(kKeyDown, currentKeyWindow(), key, keyCode, modifierFlags));
    taken = keyEquivalentsTaken != before;
  });
  return taken;
}

std::vector<PopUp> PopUps() { return shown; }
void ClearPopUps() { shown.clear(); }
// The path is looked up only when a menu opens and takes this answer, so a wrong one shows up
// then, as a dismissal.
void ChooseNext(const std::string& path) { answers.push_back(path); }
void DismissNext() { answers.push_back(std::nullopt); }
bool MenuOpen() { return !open.empty(); }
// This answers the innermost open menu. A path that is no enabled item returns false but still
// dismisses the menu. After true the action has yet to run: trackMenu performs it when its wait
// ends.
bool ChooseInOpenMenu(const std::string& path) {
  if (open.empty()) return false;
  answer(open.back(), path);
  return open.back()->chosen != nullptr;
}
// With no menu open this does nothing and, unlike DismissNext, leaves no answer for a later one.
void DismissOpenMenu() {
  if (!open.empty()) answer(open.back(), std::nullopt);
}

}  // namespace standin::menus

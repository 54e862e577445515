// Menus: preparing the native snapshot, clicks, radio groups, roles and
// pop-ups. Built into qelo_test over the fake backend and into
// qelo_darwin_test over the macOS backend on the stand-in, where clicks and
// pop-ups come from the system (the role table acts on a fake window in
// both); what only the fake records is in menu_fake_test.cpp.
#include "qelo/menu.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/strings.h"
#include "base/task.h"
#include "qelo/app.h"
#include "qelo/harness_test.h"
#include "qelo/internal/platform/surface.h"
#include "qelo/loop.h"
#include "qelo/menu_internal.h"
#include "qelo/scenario_test.h"

namespace qelo {
namespace {

// Exercises menus from their fields to the clicks and compares nearly everything as short text.
// Snapshot tests build a menu, take the backend's copy and render it with indentation. Click tests
// pass an item's number straight to menuItemClicked, as if the system had reported it, and role
// tests apply performRoleOn to a fake window. The scenarios near the end run an application
// instead: they set a menu up, wait for readiness, note events in order and quit, and the joined
// notes are the result.
std::shared_ptr<MenuItem> item(MenuItem fields) { return NewMenuItem(std::move(fields)); }

// One line per item, "label[accelerator]", children indented; separators "---".
void render(const platform::Menu& menu, std::string& out, const std::string& indent = "") {
  for (const auto& it : menu.Items) {
    // Handled before the label is looked at, so a separator shows as dashes whatever its other
    // fields hold.
    if (it->Type == platform::MenuItemSeparator) {
      out += indent + "---\n";
      continue;
    }
    out += indent + it->Label;
    if (!it->Accelerator.empty()) out += "[" + it->Accelerator + "]";
    out += "\n";
    // Each level adds two spaces, so a grandchild of the menu is indented by four.
    if (it->Submenu) render(*it->Submenu, out, indent + "  ");
  }
}

// Goes through a new snapshot each time, so the text shows what the backend would get now, with
// role defaults filled in and earlier changes included.
std::string render(const std::shared_ptr<Menu>& menu) {
  std::string out;
  render(*menuSnapshot(menu), out);
  return out;
}

TEST(Menu, PreparingFillsTypesAndRoleDefaults) {
  // Taken from the application rather than written out, so the "quit" row holds under whatever
  // name the test binary runs.
  const std::string name = App.Name();
  struct Case {
    const char* name;
    MenuItem fields;
    platform::MenuItemType type;
    std::string label;
    std::string accel;
    std::string submenu;  // the rendered child menu
  } cases[] = {
      {"no type, no submenu", {.Label = "Plain"}, platform::MenuItemNormal, "Plain", "", ""},
      {"no type with a submenu", {.Label = "More", .Submenu = {item({.Label = "Child"})}},
       platform::MenuItemSubmenu, "More", "", "Child\n"},
      {"a checkbox keeps its type and gets a child menu",
       {.Label = "Opts", .Type = "checkbox", .Submenu = {item({.Label = "Child"})}}, platform::MenuItemCheckbox,
       "Opts", "", "Child\n"},
      {"an unknown type is a normal native item", {.Label = "Odd", .Type = "fancy"}, platform::MenuItemNormal, "Odd",
       "", ""},
      {"a role keeps a label of its own", {.Label = "Duplicate", .Role = "copy"}, platform::MenuItemNormal,
       "Duplicate", "CmdOrCtrl+C", ""},
      {"a role keeps an accelerator of its own", {.Role = "copy", .Accelerator = "Alt+D"}, platform::MenuItemNormal,
       "Copy", "Alt+D", ""},
      {"a menu role keeps its own submenu", {.Role = "editMenu", .Submenu = {item({.Label = "Mine"})}},
       platform::MenuItemSubmenu, "Edit", "", "Mine\n"},
      {"a menu role gets its standard submenu", {.Role = "windowMenu"}, platform::MenuItemSubmenu, "Window", "",
       "Minimize[CmdOrCtrl+M]\nZoom\n---\nBring All to Front\n"},
      {"the application's name", {.Role = "quit"}, platform::MenuItemNormal, "Quit " + name, "Cmd+Q", ""},
      {"a role without accelerator", {.Role = "delete"}, platform::MenuItemNormal, "Delete", "", ""},
      {"an unknown role is its own label", {.Role = "sparkle"}, platform::MenuItemNormal, "sparkle", "", ""},
      {"help", {.Role = "help"}, platform::MenuItemNormal, "Help", "", ""},
  };
  for (const Case& c : cases) {
    // NewMenuItem gets a copy of the fields, and a copied item starts without number or menu, so
    // the table entry itself stays unprepared.
    auto it = item(c.fields);
    auto menu = NewMenu({it});
    auto snap = menuSnapshot(menu);
    // Has to stop the test on failure, because the next line reads the first element.
    ASSERT_EQ(snap->Items.size(), 1u) << c.name;
    const platform::MenuItem& got = *snap->Items[0];
    EXPECT_EQ(got.Type, c.type) << c.name;
    EXPECT_EQ(got.Label, c.label) << c.name;
    EXPECT_EQ(got.Accelerator, c.accel) << c.name;
    std::string sub;
    // Without a child menu the text stays empty, which is what rows with an empty last column
    // expect.
    if (got.Submenu) render(*got.Submenu, sub);
    EXPECT_EQ(sub, c.submenu) << c.name;
    // The copy carries the item's number, since that is what comes back when the system reports a
    // click.
    EXPECT_EQ(got.ID, menuItemUID(it)) << c.name;
    // The native flags are the reverse of Disabled and Hidden, which no row sets, so both must
    // come out true.
    EXPECT_TRUE(got.Enabled && got.Visible) << c.name;
  }
}

TEST(Menu, DefaultMenuShowsTheStandardMenus) {
  const std::string n = App.Name();
  // The whole text is compared, so a changed order, label or accelerator fails as well as a
  // missing item. The application's name goes into four lines: the first title, About, Hide and
  // Quit. Speech has a child menu of its own, hence the deeper indentation.
  EXPECT_EQ(render(defaultMenu()), n + "\n"
                                       "  About " + n + "\n"
                                       "  ---\n"
                                       "  Services\n"
                                       "  ---\n"
                                       "  Hide " + n + "[Cmd+H]\n"
                                       "  Hide Others[Alt+Cmd+H]\n"
                                       "  Show All\n"
                                       "  ---\n"
                                       "  Quit " + n + "[Cmd+Q]\n"
                                       "File\n"
                                       "  Close Window[CmdOrCtrl+W]\n"
                                       "Edit\n"
                                       "  Undo[CmdOrCtrl+Z]\n"
                                       "  Redo[Shift+CmdOrCtrl+Z]\n"
                                       "  ---\n"
                                       "  Cut[CmdOrCtrl+X]\n"
                                       "  Copy[CmdOrCtrl+C]\n"
                                       "  Paste[CmdOrCtrl+V]\n"
                                       "  Paste and Match Style[Shift+Alt+CmdOrCtrl+V]\n"
                                       "  Delete\n"
                                       "  Select All[CmdOrCtrl+A]\n"
                                       "  ---\n"
                                       "  Speech\n"
                                       "    Start Speaking\n"
                                       "    Stop Speaking\n"
                                       "View\n"
                                       "  Reload[CmdOrCtrl+R]\n"
                                       "  Force Reload[Shift+CmdOrCtrl+R]\n"
                                       "  Toggle Developer Tools[Alt+Cmd+I]\n"
                                       "  ---\n"
                                       "  Actual Size[CmdOrCtrl+0]\n"
                                       "  Zoom In[CmdOrCtrl+Plus]\n"
                                       "  Zoom Out[CmdOrCtrl+-]\n"
                                       "  ---\n"
                                       "  Toggle Full Screen[Ctrl+Cmd+F]\n"
                                       "Window\n"
                                       "  Minimize[CmdOrCtrl+M]\n"
                                       "  Zoom\n"
                                       "  ---\n"
                                       "  Bring All to Front\n");
}

TEST(Menu, InsertClampsAndItemByIDSearchesDepthFirst) {
  auto menu = NewMenu({item({.Label = "a"}), item({.Label = "b"}), item({.Label = "c"})});
  // The index -5 becomes 0. The list then has four items, so 99 becomes 4 and adds at the end.
  // Index 2 of first, a, b, c, last is the place of b, which moves back by one.
  menu->Insert(-5, item({.Label = "first"}));
  menu->Insert(99, item({.Label = "last"}));
  menu->Insert(2, item({.Label = "middle"}));
  EXPECT_EQ(render(menu), "first\na\nmiddle\nb\nc\nlast\n");

  // Shares its ID with a top-level item that comes later, but sits two levels down inside the
  // first item. Depth first reaches this one before the other; a search level by level would find
  // "later".
  auto deep = item({.ID = "dup", .Label = "deep"});
  auto tree = NewMenu({
      item({.ID = "top", .Label = "top", .Submenu = {item({.ID = "inner", .Label = "inner", .Submenu = {deep}})}}),
      item({.ID = "dup", .Label = "later"}),
      item({.Label = "no id"}),
  });
  // An empty ID is looked up like any other and finds the first item that has none.
  struct Case {
    std::string id;
    std::string want;  // label, or empty for none
  } cases[] = {{"inner", "inner"}, {"dup", "deep"}, {"top", "top"}, {"", "no id"}, {"absent", ""}};
  for (const Case& c : cases) {
    auto found = tree->ItemByID(c.id);
    // A missing item is turned into an empty label, so the "absent" row can be compared without
    // reading through a null pointer.
    EXPECT_EQ(found ? found->Label : "", c.want) << "id " << c.id;
  }
  // Compares pointers: the search must return the application's own item, so that setters called
  // on the result affect the menu.
  EXPECT_EQ(tree->ItemByID("dup"), deep);
}

TEST(MenuClick, TogglesChecksAndCallsTheCallback) {
  std::vector<std::string> seen;
  auto record = [&](const std::shared_ptr<MenuItem>& it, const std::shared_ptr<Window>& w) {
    // Reads the check state inside the callback, which shows whether the toggle came before the
    // call. A checkbox that has just been switched on gives "box+".
    seen.push_back(it->ID + (it->IsChecked() ? "+" : "-") + (w ? "w" : ""));
  };
  auto box = item({.ID = "box", .Type = "checkbox", .Click = record});
  auto r1 = item({.ID = "r1", .Type = "radio", .Checked = true, .Click = record});
  auto r2 = item({.ID = "r2", .Type = "radio", .Click = record});
  auto plain = item({.ID = "plain", .Click = record});
  // The two radio items are neighbours and form one group; the checkbox and the plain item must
  // keep out of it.
  auto menu = NewMenu({box, r1, r2, plain});

  struct Case {
    const char* name;
    std::shared_ptr<MenuItem> clicked;
    std::string want;  // what the callback saw
    std::string checked;
  } cases[] = {
      {"a checkbox flips before its callback", box, "box+", "box r1"},
      {"and back", box, "box-", "r1"},
      {"a checked radio item stays checked", r1, "r1+", "r1"},
      {"another radio item takes the check", r2, "r2+", "r2"},
      {"a plain item", plain, "plain-", "r2"},
  };
  // One menu serves all rows, so each starts from the state the last one left. The checkbox goes
  // on and off again, and r1 keeps its check until r2 takes it.
  for (const Case& c : cases) {
    seen.clear();
    // No window is passed, so none of the expected strings ends in "w".
    menuItemClicked(menuItemUID(c.clicked), nullptr);
    EXPECT_EQ(base::Join(seen, ","), c.want) << c.name;
    std::vector<std::string> checked;
    for (const auto& it : {box, r1, r2, plain}) {
      if (it->IsChecked()) checked.push_back(it->ID);
    }
    EXPECT_EQ(base::Join(checked, " "), c.checked) << c.name;
  }
  // Runs what the clicks queued, so that it isn't left over for a later test.
  mainQueue().drain();

  seen.clear();
  // 0 is the number of an item that was never added to a menu, and the next one lies far above the
  // numbers handed out here. Neither may reach a callback.
  menuItemClicked(0, nullptr);
  menuItemClicked(1 << 30, nullptr);
  EXPECT_TRUE(seen.empty()) << "unknown numbers are ignored";
}

TEST(MenuClick, GoneItemsAreIgnored) {
  std::atomic<int> calls = 0;
  int uid;
  {
    // The item and its menu live just for this block; the number is all that outlasts it.
    auto gone = item({.Label = "gone", .Click = [&](auto, auto) { calls++; }});
    auto menu = NewMenu({gone});
    uid = menuItemUID(gone);
    // Shows that the number worked while the item was alive, so the failed lookup after the block
    // is due to its end.
    ASSERT_EQ(lookupMenuItem(uid), gone);
  }
  // The registry holds no owning reference, so the item died with the block and its number now
  // leads nowhere.
  EXPECT_EQ(lookupMenuItem(uid), nullptr);
  menuItemClicked(uid, nullptr);
  EXPECT_EQ(calls, 0);
}

TEST(MenuRegistry, SweepDropsGoneItemsAndKeepsLiveOnes) {
  // Keeps these items alive through the whole test, so every sweep must leave them registered.
  std::vector<std::shared_ptr<MenuItem>> live;
  for (int i = 0; i < 20; i++) live.push_back(item({.Label = "live" + std::to_string(i)}));
  auto keep = NewMenu(live);
  std::vector<int> goneUIDs;
  // With the 20 live items this registers 1120 numbers, more than twice the 512 checked below, so
  // the test passes only if dead entries are dropped along the way.
  for (int i = 0; i < 1100; i++) {
    auto temp = item({.Label = "temp"});
    // The returned menu is dropped at once and the item at the end of the round, leaving a dead
    // entry in the registry.
    NewMenu({temp});
    goneUIDs.push_back(menuItemUID(temp));
  }
  // Sweeps at 512, 768, ... keep the registry below the next threshold.
  EXPECT_LT(menuRegistrySize(), 512u);
  for (const auto& it : live) EXPECT_EQ(lookupMenuItem(menuItemUID(it)), it) << it->Label;
  // Stops at the first number still found, rather than reporting up to 1100 failures.
  for (int uid : goneUIDs) ASSERT_EQ(lookupMenuItem(uid), nullptr);
  // 1100 items numbered one after another span 1099. A number used twice would make the span
  // smaller.
  EXPECT_EQ(goneUIDs.back() - goneUIDs.front(), 1099) << "numbers are never reused";
}

// A window as the roles see it: a fake native window and what it was asked.
struct roleWindow {
  // The same object as target.native, kept under its concrete type so that tests can set and read
  // the fake's own fields.
  std::shared_ptr<testsupport::FakeWindow> native;
  roleTarget target;
  std::vector<std::string> events;
  bool closed = false;
  int toggles = 0;

  explicit roleWindow(bool content, bool connected = false, bool toggle = false) {
    platform::WindowOptions o;
    // Matches the "zoom=1" of the idle state that the expectations start from.
    o.Zoom = 1.0;
    native = std::make_shared<testsupport::FakeWindow>(o, nullptr);
    target.native = native;
    target.content = content;
    target.connected = connected;
    // Left empty unless asked for, which makes a content connection without tools of its own
    // possible.
    if (toggle) target.toggleDevTools = [this] { toggles++; };
    // This callback and the ones around it hold the address of this object, so a roleWindow must
    // stay where it was built and not be copied or moved.
    target.close = [this] { closed = true; };
    target.surfaceEvent = [this](const platform::SurfaceEvent& ev) {
      // The kind goes in as a number, followed by the text, which gives entries such as "14:copy".
      events.push_back(std::to_string(ev.Kind) + ":" + ev.Text);
      return true;
    };
  }

  std::string state() {
    std::vector<std::string> reloads;
    for (bool r : native->reloads) reloads.push_back(r ? "hard" : "soft");
    // One "key=value" per field, separated by spaces. The expectations in ActsOnTheWindow replace
    // single fields of this text, so keys and order must match the idle string there.
    return base::Sprintf("zoom=%g max=%t full=%t min=%t dev=%t toggles=%d closed=%t reloads=%s evals=%s events=%s",
                         native->Zoom(), native->maximized, native->fullScreen, native->minimized,
                         native->devToolsOpen, toggles, closed, base::Join(reloads, ","),
                         base::Join(native->evals, ";"), base::Join(events, ";"));
  }
};

TEST(MenuRole, ActsOnTheWindow) {
  const std::string idle =
      "zoom=1 max=false full=false min=false dev=false toggles=0 closed=false reloads= evals= events=";
  // For "zoom=1.1" the key is "zoom=", found at position 0, and the text up to the next space,
  // "zoom=1", is replaced. The events field comes last and has no space after it, so there the
  // replacement runs to the end of the string.
  auto with = [&](const std::string& change) {
    // idle with one "key=value" replaced
    std::string key = change.substr(0, change.find('=') + 1);
    std::string out = idle;
    size_t at = out.find(key);
    size_t end = out.find(' ', at);
    return out.replace(at, (end == std::string::npos ? out.size() : end) - at, change);
  };
  // The zoom rows pin how steps are chosen. 1.0 goes up to 1.1, but 1.0995 goes to 1.25, so a
  // value just short of a step counts as being on it. At the ends, 5.0 and 0.25, nothing changes,
  // and a value beyond them is brought back: zooming in at 7.0 gives 5, zooming out at 0.2 gives
  // 0.25.
  struct Case {
    const char* name;
    std::string role;
    bool content;
    // Puts the window into its starting state before the role is performed; null leaves it idle.
    std::function<void(roleWindow&)> setup;
    std::string want;
  } cases[] = {
      {"copy on a page", "copy", false, nullptr, with("evals=document.execCommand(\"copy\")")},
      {"cut on a page", "cut", false, nullptr, with("evals=document.execCommand(\"cut\")")},
      {"paste and match style pastes", "pasteAndMatchStyle", false, nullptr,
       with("evals=document.execCommand(\"paste\")")},
      {"copy on native content is an edit command event", "copy", true, nullptr, with("events=14:copy")},
      {"select all on native content", "selectAll", true, nullptr, with("events=14:selectAll")},
      {"zoom maximises", "zoom", false, nullptr, with("max=true")},
      {"zoom restores a maximised window", "zoom", false, [](roleWindow& w) { w.native->maximized = true; }, idle},
      {"minimize", "minimize", true, nullptr, with("min=true")},
      {"close goes through the close listeners", "close", false, nullptr, with("closed=true")},
      {"full screen toggles", "togglefullscreen", false, [](roleWindow& w) { w.native->fullScreen = true; }, idle},
      {"reload keeps caches", "reload", false, nullptr, with("reloads=soft")},
      {"force reload", "forceReload", false, nullptr, with("reloads=hard")},
      {"reload does nothing to native content", "reload", true, nullptr, idle},
      {"zoom in does nothing to native content", "zoomIn", true, nullptr, idle},
      {"zoom in at 1.0", "zoomIn", false, nullptr, with("zoom=1.1")},
      {"zoom in at 1.0995", "zoomIn", false, [](roleWindow& w) { w.native->SetZoom(1.0995); }, with("zoom=1.25")},
      {"zoom in at 5.0 stays", "zoomIn", false, [](roleWindow& w) { w.native->SetZoom(5.0); }, with("zoom=5")},
      {"zoom in above the steps", "zoomIn", false, [](roleWindow& w) { w.native->SetZoom(7.0); }, with("zoom=5")},
      {"zoom out at 1.0", "zoomOut", false, nullptr, with("zoom=0.9")},
      {"zoom out at 0.25 stays", "zoomOut", false, [](roleWindow& w) { w.native->SetZoom(0.25); }, with("zoom=0.25")},
      {"zoom out below the steps", "zoomOut", false, [](roleWindow& w) { w.native->SetZoom(0.2); }, with("zoom=0.25")},
      {"reset zoom", "resetZoom", false, [](roleWindow& w) { w.native->SetZoom(2.5); }, idle},
      {"developer tools open", "toggleDevTools", false, nullptr, with("dev=true")},
      {"developer tools close", "toggleDevTools", false, [](roleWindow& w) { w.native->devToolsOpen = true; },
       with("dev=false")},
      {"a role the system performs does nothing here", "hide", false, nullptr, idle},
      {"an unknown role does nothing", "sparkle", false, nullptr, idle},
  };
  for (const Case& c : cases) {
    // A new window for each row, so that no zoom level, reload or event carries over to the next.
    roleWindow w(c.content);
    if (c.setup) c.setup(w);
    performRoleOn(c.role, w.target);
    EXPECT_EQ(w.state(), c.want) << c.name;
  }

  // Native content with a connection that has a toggle. The count goes up while "dev" stays false,
  // so the native window's own tools aren't opened too.
  roleWindow connected(true, true, true);
  performRoleOn("toggleDevTools", connected.target);
  EXPECT_EQ(connected.state(), with("toggles=1")) << "a content connection toggles its own tools";
  roleWindow silent(true, true, false);
  performRoleOn("toggleDevTools", silent.target);
  EXPECT_EQ(silent.state(), idle) << "a connection without a toggle: nothing";

  roleWindow gone(false);
  // A missing native window stands for one already destroyed. The close callback is still set, so
  // it would be noticed if the role called it.
  gone.target.native = nullptr;
  performRoleOn("close", gone.target);
  EXPECT_FALSE(gone.closed) << "a destroyed window is left alone";
}

TEST(MenuPopup, OnTheMainThreadBeforeRunStops) {
  auto menu = NewMenu({item({.Label = "One"})});
  // Both methods are tried because the message names the one that was called.
  struct Case {
    std::function<void()> call;
    std::string want;
  } cases[] = {
      {[&] { menu->Popup(nullptr); },
       "qelo: Menu.Popup called before App.Run; call it once the application is ready (App.WhenReady)"},
      {[&] { menu->PopupAt(nullptr, 1, 2); },
       "qelo: Menu.PopupAt called before App.Run; call it once the application is ready (App.WhenReady)"},
  };
  for (const Case& c : cases) {
    try {
      c.call();
      // Reached only when the call returned, which on this thread before Run it must not do.
      ADD_FAILURE() << "no panic";
    } catch (const base::PanicError& e) {
      EXPECT_EQ(e.message(), c.want);
    }
  }
}

// ---- through the system: the application menu and pop-ups of a running application

using scenario::note;

// The items under a top-level menu of the application menu as the system
// shows it, comma-separated, " *" marking the checked ones; main thread.
std::string shown(const std::string& top) {
  std::vector<std::string> out;
  // True while the lines belong to the wanted top-level menu. Each line without indentation is a
  // title and sets it anew, so the next title ends the list.
  bool in = false;
  for (const std::string& line : base::Split(driver().MenuBar(), "\n")) {
    if (line.empty()) continue;
    if (line[0] != ' ') {
      in = line == top;
      continue;
    }
    // Direct children are indented by two spaces, which are cut off, so "  R1 *" becomes "R1 *".
    // Four spaces mean a deeper level, and those lines are left out.
    if (in && line.rfind("    ", 0) != 0) out.push_back(line.substr(2));
  }
  return base::Join(out, ",");
}

// Runs fn after the system's actions queued so far and the framework's work
// they queued in turn.
void later(std::function<void()> fn) {
  // Two hops are needed. The first waits behind the system's queued actions, such as clicks; the
  // second puts fn behind the work those actions have posted to the main thread. With the first
  // alone, fn could read the menu before that work was done.
  driver().Post([fn = std::move(fn)] { postMain(fn); });
}

void noteClick(const std::shared_ptr<MenuItem>& it, const std::shared_ptr<Window>& w) {
  note(it->ID + (it->IsChecked() ? "+" : "-") + (w ? "w" : ""));
}

void menuBarClicks() {
  // Set before the application is ready, so the start note also shows that the menu was installed
  // by then.
  App.SetMenu(NewMenu({item({.Label = "Opts",
                             .Submenu = {item({.ID = "box", .Label = "Box", .Type = "checkbox", .Click = noteClick}),
                                         item({.ID = "r1", .Label = "R1", .Type = "radio", .Checked = true,
                                               .Click = noteClick}),
                                         item({.ID = "r2", .Label = "R2", .Type = "radio", .Click = noteClick}),
                                         item({.ID = "off", .Label = "Off", .Disabled = true, .Click = noteClick}),
                                         item({.ID = "plain", .Label = "Plain", .Click = noteClick})}})}));
  App.WhenReady([] {
    note("start=" + shown("Opts"));
    // Five of these six clicks leave a note: box+, r2+, r2+, plain- and box-. Box is clicked twice
    // and ends up unchecked, while R2 takes the check from R1 and keeps it.
    driver().ClickMenu("Opts/Box");
    driver().ClickMenu("Opts/R2");
    driver().ClickMenu("Opts/R2");  // stays checked
    driver().ClickMenu("Opts/Off");  // disabled: no click
    driver().ClickMenu("Opts/Plain");
    driver().ClickMenu("Opts/Box");
    // Has to come after the clicks, since it waits just for what is already queued.
    later([] {
      note("now=" + shown("Opts"));
      App.Quit();
    });
  });
}

// Changes made by the application reach the menu the system shows.
void radioUpdates() {
  // Static because the callbacks run after this function has returned, and captureless lambdas can
  // still use them.
  static std::shared_ptr<MenuItem> b, c, y;
  b = item({.Label = "B", .Type = "radio"});
  c = item({.Label = "C", .Type = "radio", .Checked = true});
  y = item({.Label = "Y", .Type = "radio"});
  App.SetMenu(NewMenu({item({.Label = "Mode",
                             .Submenu = {item({.Label = "A", .Type = "radio", .Checked = true}), b, c,
                                         item({.Type = "separator"}),
                                         item({.Label = "X", .Type = "radio", .Checked = true}), y}})}));
  App.WhenReady([] {
    note("start=" + shown("Mode"));
    // A and C both start checked, and both must lose the check to B. X lies behind the separator
    // and keeps its own.
    b->SetChecked(true);
    later([] {
      note("b=" + shown("Mode"));
      base::Go([] {
        y->SetChecked(true);  // from another thread
        c->SetLabel("C2");
        // Disabling leaves the check alone, so the menu shows "B * (off)".
        b->SetEnabled(false);
        // Called from the same task after the three setters, so their updates are queued ahead of
        // the reading.
        later([] {
          note("later=" + shown("Mode"));
          App.Quit();
        });
      });
    });
  });
}

// A pop-up asked for on another thread returns once the system answered it;
// the chosen item's click arrives like any other.
void popUps() {
  App.WhenReady([] {
    // Static so that it outlives this callback, as the task below goes on using it.
    static auto menu = NewMenu({item({.ID = "one", .Label = "One", .Click = noteClick}),
                                item({.ID = "two", .Label = "Two", .Click = noteClick})});
    // Both answers are lined up before the first pop-up is asked for, one for each, in the order
    // of the calls.
    driver().AnswerNextMenu("Two");
    driver().AnswerNextMenu("");
    // Each call holds up its caller until the menu has closed, so it is made from a task and
    // leaves the main thread free to show the menu.
    base::Go([] {
      menu->Popup(nullptr);
      // The expected text has "two-" before this note, so the chosen item's callback has run by
      // the time Popup returns.
      note("first-returned");
      menu->PopupAt(nullptr, 10, 20);
      note("second-returned");
      driver().Post([] {
        std::vector<std::string> menus;
        for (const auto& m : driver().MenusShown()) menus.push_back(m.items);
        note("shown=" + base::Join(menus, "|"));
        App.Quit();
      });
    });
  });
}

// GoogleTest runs suites whose names end in "DeathTest" ahead of the others, so the suffix affects
// the order.
TEST(MenuDeathTest, ThroughTheSystem) {
  // Each row gives a description, the function that sets the application up, and the notes
  // expected from it, in order and joined by spaces.
  scenario::expectEach({
      {"menu-bar clicks toggle checks before the callback; disabled items stay silent", menuBarClicks, nullptr,
       "start=Box,R1 *,R2,Off (off),Plain box+ r2+ r2+ plain- box- now=Box,R1,R2 *,Off (off),Plain"},
      {"radio groups end at separators; later changes from any thread reach the menu", radioUpdates, nullptr,
       "start=A *,B,C *,---,X *,Y b=A,B *,C,---,X *,Y later=A,B * (off),C2,---,X,Y *"},
      {"pop-ups from another thread wait for the answer", popUps, nullptr,
       "two- first-returned second-returned shown=One,Two|One,Two"},
  });
}

}  // namespace
}  // namespace qelo

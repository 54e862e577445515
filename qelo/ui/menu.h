// Button and context menus. A menu is declared by its build callback on every
// pass that builds its element; nothing of it is stored between passes. The
// callback runs once to collect the items when the menu is asked for, and
// once more in the pass after a pick, where the picked item answers true to
// Chosen:
//
//   ui::Button(c, "More").Menu([&](ui::Menu& m) {
//     if (m.Item("Rename").Shortcut(ui::ModCommand, ui::Key(platform::KeyA + 17)).Chosen()) rename();
//     m.Separator();
//     m.Submenu("Sort", [&](ui::Menu& s) { if (s.Item("By name").Checked(byName).Chosen()) byName = true; });
//   });
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qelo/ui/func.h"
#include "qelo/ui/types.h"

namespace platform {
struct Menu;
struct MenuItem;
}  // namespace platform

namespace ui {

struct engine;
struct state;

// One run of a build callback, shared by the menu and all its submenus.
struct menuRun {
  bool collect = false;  // collecting items, else delivering a choice
  // Every item, separator and submenu takes the next number from 1, across
  // submenus, in call order.
  int64_t seq = 0;
  std::vector<std::string> labels;    // collect run: by sequence number, empty for a separator
  std::vector<std::string> commands;  // collect run: the edit command of standard edit items
  int64_t choice = 0;                 // chosen run: the picked sequence number
  std::string label;                  // chosen run: the picked item's label as shown
  bool chosen = false;
};

// The handle of one item; its setters return it so calls chain.
class MenuItem {
 public:
  // A disabled item is shown greyed and never reports Chosen.
  MenuItem& Disabled(bool d);
  // Makes the item a checkbox; a submenu stays a submenu.
  MenuItem& Checked(bool c);
  // Labels the item with the shortcut's text; it registers no shortcut.
  MenuItem& Shortcut(Modifiers mods, ui::Key key);
  // True in the pass after the user picked this very item.
  bool Chosen();

  menuRun* run = nullptr;
  int64_t seq = 0;
  std::string label;
  bool disabled = false;
  bool sub = false;
  platform::MenuItem* p = nullptr;  // collect run only
};

// What a build callback receives.
class Menu {
 public:
  MenuItem Item(const std::string& label);
  void Separator();
  // build runs at once with a handle that continues the numbering.
  MenuItem Submenu(const std::string& label, const Func<void(Menu&)>& build);
  // "Cut", "Copy", "Paste", a separator and "Select All" for the text the
  // menu was opened on; nothing when there is none, or in a submenu.
  void EditItems();

  menuRun* run = nullptr;
  platform::Menu* menu = nullptr;  // collect run only
  engine* rt = nullptr;            // none in a submenu
  state* text = nullptr;           // none in a submenu, or without text
};

// A collected menu waiting for the end of the frame.
struct shownMenu {
  uint64_t id = 0;  // the owner
  bool button = false;
  std::shared_ptr<platform::Menu> menu;
  std::vector<std::string> labels;
  std::vector<std::string> commands;  // empty when no item carries a command
  float x = 0, y = 0;                 // anchor, window points
  uint64_t text = 0;
};

// One standard edit entry; an empty name is a separator.
struct editItem {
  std::string label;
  std::string name;
  bool on = false;
};

// The standard edit entries of a text element's editor.
std::vector<editItem> editCommands(engine& e, state* st);

// The text a menu shows for a shortcut ("Super+Shift+s"), in words the
// accelerator parser reads; empty for a key without a name.
std::string accelerator(Modifiers mods, ui::Key key);
// A key's name in accelerator texts; empty for keys that have none.
std::string keyName(ui::Key key);

}  // namespace ui

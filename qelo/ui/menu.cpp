// Menus: the requests that input makes, the collect and chosen runs of a
// build callback, the standard edit menu of text, and the hand-over to the
// window host's pop-up and back.
#include "qelo/ui/menu.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "qelo/internal/platform/backend.h"
#include "qelo/ui/editor.h"
#include "qelo/ui/engine.h"
#include "qelo/ui/modifiers.h"

namespace ui {

namespace {


bool holdsText(const state* st) { return (st->flags & (flagEditable | flagSelectable)) && st->editor; }

std::shared_ptr<platform::MenuItem> nativeItem(int64_t id, platform::MenuItemType type, const std::string& label) {
  auto p = std::make_shared<platform::MenuItem>();
  p->ID = int(id);
  p->Type = type;
  p->Label = label;
  p->Enabled = p->Visible = true;
  return p;
}

// The innermost element of ids (innermost first) whose context menu
// applies: a text input, a context menu or selectable text. Elements
// without state and disabled ones are passed over; an unselectable one met
// first means there is none.
state* menuTarget(const engine& e, const std::vector<uint64_t>& ids) {
  for (uint64_t id : ids) {
    state* st = e.stateOf(id);
    if (!st || isDisabled(st)) continue;
    if (st->flags & (flagEditable | flagContextMenu | flagSelectable)) return st;
    if (st->flags & flagUnselectable) return nullptr;
  }
  return nullptr;
}

// Who owns the menu opened on target, and the text element it concerns. A
// text element without a menu of its own hands it to its text scope when
// that has one.
std::pair<state*, uint64_t> menuOwner(const engine& e, state* target) {
  if (!target->editor) return {target, 0};
  state* owner = target;
  if (!(target->flags & flagContextMenu)) {
    state* scope = e.stateOf(target->textScope);
    if (scope && (scope->flags & flagContextMenu) && !isDisabled(scope)) owner = scope;
  }
  return {owner, target->id};
}

// A secondary press on text: the caret moves under the pointer unless the
// press lands inside the selection, which Cut and Copy then act on.
void placeCaret(engine& e, state* st, float x, float y) {
  editor& ed = *st->editor;
  e.focused = st->id;
  e.focusVisible = false;
  e.blinkStart = e.now();
  if (!ed.laidOut()) return;
  // The layout shows composed text the document holds only once it is
  // committed: commit it first, as a primary press does, so that the offset
  // under the pointer counts it.
  if (!ed.compose.empty()) ed.commitCompose();
  Point p = st->local(x, y);
  int64_t at = ed.hitPosition(p.X, p.Y).Index;
  auto [lo, hi] = ed.span();
  if (lo != hi && at >= lo && at <= hi) return;
  ed.commitCompose();
  // A text area also scrolls a line it showed only in part into view.
  ed.movePosition(at, text::Downstream, false);
}

// The bottom-left corner of the caret in window points.
Point caretCorner(state* st) {
  Rect r = st->editor->caretRect(st);
  scene::Vec2 p = st->world.Point(r.X, r.Y + r.H);
  return {p.X, p.Y};
}

void editMenu(engine& e, state* st) {
  auto shown = std::make_shared<shownMenu>();
  shown->id = st->id;
  shown->menu = std::make_shared<platform::Menu>();
  int64_t id = 0;
  for (const editItem& it : editCommands(e, st)) {
    auto p = nativeItem(++id, it.name.empty() ? platform::MenuItemSeparator : platform::MenuItemNormal, it.label);
    p->Enabled = it.on;
    shown->menu->Items.push_back(std::move(p));
    shown->labels.push_back(it.label);
    shown->commands.push_back(it.name);
  }
  shown->x = e.menu.x;
  shown->y = e.menu.y;
  shown->text = e.menu.text;
  e.menu.pending = std::move(shown);
}

// A pick from the pop-up. Edit commands go to the text element at once;
// any other pick waits for the owner's next build.
void menuChosen(engine& e, const shownMenu& shown, int64_t id) {
  if (id <= 0 || id > int64_t(shown.labels.size())) return;
  size_t i = size_t(id - 1);
  if (!shown.commands.empty() && !shown.commands[i].empty()) {
    const std::string& name = shown.commands[i];
    state* st = e.stateOf(shown.text ? shown.text : shown.id);
    if (st && st->editor) {
      // The text the menu was opened on, which need not hold the focus by now.
      if (!e.textSelectionCommand(st, name)) st->editor->queue.push_back(editEvent{.kind = editCommand, .text = name});
      e.blinkStart = e.now();
    }
  } else {
    e.menu.chosen = shown.id;
    e.menu.chosenButton = shown.button;
    e.menu.choice = id;
    e.menu.label = shown.labels[i];
    e.menu.chosenText = shown.text;
  }
  e.requestFrame();
}

}  // namespace

// ---- requests from input

void engine::askMenu(state* st, float x, float y, bool button) {
  menu.asked = st->id;
  menu.x = x;
  menu.y = y;
  menu.button = button;
  menu.text = 0;
  // Releasing the button that opened the menu must not click the element.
  if (pressed) {
    pressed->pressed = false;
    pressed = nullptr;
  }
  requestFrame();
}

bool engine::menuPress(const std::vector<uint64_t>& chain, float x, float y) {
  state* target = menuTarget(*this, chain);
  if (!target) return false;
  // On a selectable box the menu concerns the text under the pointer, or
  // the nearest one when the press lands between texts.
  if ((target->flags & flagSelectable) && !target->editor) {
    textPoint p = textSelectionAt(target->id, x, y);
    if (state* hit = p.id != 0 ? stateOf(p.id) : nullptr) target = hit;
  }
  // Text of a selectable scope keeps the window's selection when the press
  // lands in it, so Copy acts on all of it; other text moves its caret.
  if (!textSelectionMenu(target, x, y) && holdsText(target)) placeCaret(*this, target, x, y);
  auto [owner, text] = menuOwner(*this, target);
  askMenu(owner, x, y, false);
  menu.text = text;
  return true;
}

bool engine::menuRelease() { return false; }

bool engine::menuKey() {
  std::vector<uint64_t> ids;
  for (state* st = stateOf(focused); st; st = stateOf(st->parent)) ids.push_back(st->id);
  state* target = menuTarget(*this, ids);
  if (!target) return false;
  // A tall element would put the menu far from where the user looks.
  float x = target->vx, y = target->vy + std::min(target->vh, 32.0f);
  state* owner = target;
  uint64_t text = 0;
  if (holdsText(target)) {
    Point p = caretCorner(target);
    x = p.X;
    y = p.Y;
    std::tie(owner, text) = menuOwner(*this, target);
  }
  askMenu(owner, x, y, false);
  menu.text = text;
  return true;
}

// ---- the frame's steps

void engine::resolveMenu() {
  if (menu.asked == 0) return;
  state* st = stateOf(menu.asked);
  menu.asked = 0;
  if (st && st->seen == frame && st->editor && !menu.button) editMenu(*this, st);
}

void engine::showMenu() {
  if (!menu.pending) return;
  std::shared_ptr<shownMenu> shown = std::move(menu.pending);
  // The pick comes after the frame, perhaps after the window closed: the
  // callback finds the engine through the link, which closing clears.
  std::weak_ptr<servicesLink> weak = link;
  host->popupMenu(shown->menu.get(), shown->x, shown->y, [weak, shown](int64_t id) {
    std::shared_ptr<servicesLink> l = weak.lock();
    if (!l || l->closed.load() || !l->rt || l->rt->closed) return;
    menuChosen(*l->rt, *shown, id);
  });
}

std::vector<editItem> editCommands(engine& e, state* st) {
  const editor& ed = *st->editor;
  auto [lo, hi] = ed.span();
  bool selected = lo != hi, secret = ed.password;
  // Text of a selectable scope shows only its share of the window's
  // selection; what Cut and Copy would take is the whole of it.
  if (st->textScope != 0 && e.selection.scope == st->textScope) selected = std::get<2>(e.textSelectionBounds());
  bool cut = selected && !secret;
  bool all = ed.n() > 0;
  if (ed.readOnly) return {{"Copy", "copy", cut}, {"", "", false}, {"Select All", "selectAll", all}};
  return {{"Cut", "cut", cut}, {"Copy", "copy", cut}, {"Paste", "paste", true}, {"", "", false},
          {"Select All", "selectAll", all}};
}

// ---- the build callback's runs

node* node::Menu(const Func<void(ui::Menu&)>& build) {
  flags |= flagClicks | flagFocusable | flagMenu;
  if (role == 0 || role == 4) role = 30;
  buildMenu(true, build);
  return this;
}

void node::buildMenu(bool menuButton, const Func<void(ui::Menu&)>& build) {
  engine* e = c ? c->rt : nullptr;
  if (!e) return;
  menuState& m = e->menu;
  if (m.asked == id && m.asked != 0 && m.button == menuButton) {
    m.asked = 0;
    if (!st || e->closed || nodeIsDisabled(this) || isDisabled(st)) return;
    menuRun run{.collect = true};
    auto native = std::make_shared<platform::Menu>();
    ui::Menu h{.run = &run, .menu = native.get(), .rt = e, .text = e->stateOf(m.text)};
    build(h);
    if (native->Items.empty()) return;
    auto shown = std::make_shared<shownMenu>();
    shown->id = id;
    shown->button = menuButton;
    shown->menu = std::move(native);
    shown->labels = std::move(run.labels);
    if (std::any_of(run.commands.begin(), run.commands.end(), [](const std::string& s) { return !s.empty(); })) {
      shown->commands = std::move(run.commands);
    }
    shown->x = m.x;
    shown->y = m.y;
    shown->text = m.text;
    m.pending = std::move(shown);
    return;
  }
  if (m.chosen == id && m.chosen != 0 && m.chosenButton == menuButton) {
    m.chosen = 0;
    menuRun run{.choice = m.choice, .label = m.label};
    ui::Menu h{.run = &run, .rt = e, .text = e->stateOf(m.chosenText)};
    build(h);
    if (run.chosen) e->consumed = true;
  }
}

MenuItem Menu::Item(const std::string& label) {
  MenuItem it;
  it.run = run;
  it.seq = ++run->seq;
  it.label = label;
  if (run->collect && menu) {
    auto p = nativeItem(it.seq, platform::MenuItemNormal, label);
    it.p = p.get();
    menu->Items.push_back(std::move(p));
    run->labels.push_back(label);
    run->commands.emplace_back();
  }
  return it;
}

void Menu::Separator() {
  int64_t seq = ++run->seq;
  if (run->collect && menu) {
    menu->Items.push_back(nativeItem(seq, platform::MenuItemSeparator, ""));
    run->labels.emplace_back();
    run->commands.emplace_back();
  }
}

MenuItem Menu::Submenu(const std::string& label, const Func<void(ui::Menu&)>& build) {
  MenuItem it = Item(label);
  it.sub = true;
  ui::Menu inner{.run = run};
  if (it.p) {
    it.p->Type = platform::MenuItemSubmenu;
    it.p->Submenu = std::make_shared<platform::Menu>();
    inner.menu = it.p->Submenu.get();
  }
  build(inner);
  return it;
}

void Menu::EditItems() {
  if (!rt || !text || !text->editor) return;
  for (const editItem& entry : editCommands(*rt, text)) {
    if (entry.name.empty()) {
      Separator();
      continue;
    }
    MenuItem it = Item(entry.label);
    it.Disabled(!entry.on);
    if (run->collect && menu) run->commands[size_t(it.seq - 1)] = entry.name;
  }
}

MenuItem& MenuItem::Disabled(bool d) {
  disabled = d;
  if (p) p->Enabled = !d;
  return *this;
}

MenuItem& MenuItem::Checked(bool c) {
  if (p && !sub) {
    p->Type = platform::MenuItemCheckbox;
    p->Checked = c;
  }
  return *this;
}

MenuItem& MenuItem::Shortcut(Modifiers mods, ui::Key key) {
  if (p) p->Accelerator = accelerator(mods, key);
  return *this;
}

bool MenuItem::Chosen() {
  if (!run || run->collect || sub || disabled) return false;
  if (seq != run->choice || label != run->label) return false;
  run->chosen = true;
  return true;
}

// ---- accelerator texts

std::string keyName(ui::Key key) {
  static constexpr std::array<std::string_view, 15> named = {
      "Enter", "Escape", "Backspace", "Tab",  "Space", "Delete", "Insert", "Home",
      "End",   "PageUp", "PageDown",  "Left", "Right", "Up",     "Down"};
  static constexpr std::string_view punctuation = "-=,./;'[]\\`";
  if (key >= 1 && key <= 15) return std::string(named[key - 1]);
  if (key >= platform::KeyF1 && key <= platform::KeyF1 + 11) return "F" + std::to_string(key - 15);
  if (key >= platform::KeyMinus && key <= platform::KeyGrave) return std::string(1, punctuation[key - platform::KeyMinus]);
  if (key >= platform::Key0 && key <= platform::Key0 + 9) return std::string(1, char('0' + (key - platform::Key0)));
  if (key >= platform::KeyA && key <= platform::KeyA + 25) return std::string(1, char('a' + (key - platform::KeyA)));
  return "";
}

std::string accelerator(Modifiers mods, ui::Key key) {
  std::string name = keyName(key);
  if (name.empty()) return "";
  std::string out;
  if (mods & ModCommand) out += "Super+";
  if (mods & ModControl) out += "Ctrl+";
  if (mods & ModOption) out += "Alt+";
  if (mods & ModShift) out += "Shift+";
  return out + name;
}

}  // namespace ui

// The accessibility tree of a frame and the actions assistive software
// performs on it. The tree is rebuilt from the frame's nodes each time;
// actions work on retained states, so they also arrive between frames.
#include "qelo/ui/access.h"

#include <algorithm>

#include "qelo/ui/editor.h"
#include "qelo/ui/engine.h"
#include "qelo/ui/list.h"

namespace ui {

namespace {

// Tells whether an element without a label may be named after the text inside it. Leaf roles may,
// since accessElement does not go below them and their text would otherwise be lost; three
// container roles, given by number, may as well.
bool namedFromContent(platform::AccessRole r) {
  return !containerRole(r) || r == 20 || r == 22 || r == 27;
}

// Joins the texts depth first with single spaces, so "Save" and "all" give "Save all". An
// invisible node hides its whole subtree.
void collectText(const node* n, std::string& out) {
  if (n->has(flagInvisible)) return;
  if (n->kind == kindText && !n->text.empty()) {
    if (!out.empty()) out += ' ';
    out += n->text;
    return;
  }
  for (const node* ch = n->first; ch; ch = ch->next) collectText(ch, out);
}

// Inside border and padding; pad and border run top, right, bottom, left.
platform::RectF innerBox(const node* n) {
  double l = n->border[3] + n->pad[3], t = n->border[0] + n->pad[0];
  double r = n->border[1] + n->pad[1], b = n->border[2] + n->pad[2];
  // Clamped so that large insets give an empty box: a width of 10 with 8 on either side gives 0,
  // not -6.
  return {n->x + l, n->y + t, std::max(0.0, n->w - l - r), std::max(0.0, n->h - t - b)};
}

// Disabling is inherited: the flag on an ancestor counts as much as one on the node itself.
bool disabledUp(const node* n) {
  for (; n; n = n->parent) {
    if (n->has(flagDisabled)) return true;
  }
  return false;
}

void reveal(engine& e, uint64_t id) {
  // An id already waiting is not added again, so repeated requests leave one entry.
  if (std::find(e.revealIDs.begin(), e.revealIDs.end(), id) == e.revealIDs.end()) e.revealIDs.push_back(id);
}

}  // namespace

// Tells whether accessElement goes on to the children of an exposed element with this role. A role
// outside the list ends the branch there, so adding one here exposes its children as elements of
// their own.
bool containerRole(platform::AccessRole r) {
  switch (uint8_t(r)) {
    case 0: case 11: case 12: case 13: case 14: case 17: case 20: case 21: case 22: case 23: case 25: case 27:
    case 29: case 30: case 37: case 38: case 39:
      return true;
    default:
      return false;
  }
}

// Gives the role and whether the node becomes an element itself; with false, its children are
// still visited. Without an explicit role the first matching test wins, so an editable node that
// also takes focus is a text field and not a group.
std::pair<platform::AccessRole, bool> accessRole(const node* n) {
  // A set role is stored two above the platform's number, so 22 stands for 20. The value 0 means
  // unset and 1 hides the node itself.
  if (n->role != 0) return {platform::AccessRole(uint8_t(n->role - 2)), n->role != 1};
  if (n->has(flagEditable)) return {platform::AccessRole::TextField, true};
  if (n->kind == kindText) return {platform::AccessRole::Text, !n->text.empty()};
  if (n->kind == kindImage || n->kind == kindIcon) return {platform::AccessRole::Image, !n->label.empty()};
  // Both flags are needed: a node that takes clicks but no focus falls through to the tests below.
  if (n->has(flagClicks) && n->has(flagFocusable)) return {platform::AccessRole::Button, true};
  if (scrolls(n->flags)) return {platform::AccessRole::ScrollArea, true};
  if (!n->label.empty()) return {platform::AccessRole::Group, true};
  if (n->has(flagFocusable)) return {platform::AccessRole::Group, true};
  return {platform::AccessRole::Group, false};
}

std::string innerText(const node* n) {
  std::string out;
  collectText(n, out);
  return out;
}

// Builds the tree from the root or, while a modal layer is open, from the overlay alone, and then
// settles which element has the focus.
platform::AccessTree engine::buildAccessTree() {
  platform::AccessTree t;
  node* focusedNode = nullptr;
  if (node* root = c.root) {
    if (modal != 0 && modalLayer != 0 && c.overlay) {
      // Overlay children ahead of the modal layer lie behind it and are left out. With children A,
      // M and B and M as the modal layer, M and B are walked.
      bool behind = true;
      for (node* ch = c.overlay->first; ch; ch = ch->next) {
        if (ch->id == modalLayer) behind = false;
        if (!behind) accessElement(t, ch, -1, false, &focusedNode);
      }
    } else {
      accessElement(t, root, -1, false, &focusedNode);
    }
  }
  if (windowFocused && focused != 0) {
    uint64_t candidate = focused;
    // A focused list speaks through its current row when that row is built.
    if (focusedNode && focusedNode->rowsOf && focusedNode->rowsOf->s) {
      if (const int64_t* row = focusedNode->rowsOf->s->selection()) {
        for (node* r = focusedNode->first; r; r = r->next) {
          if (r->listRow && r->rowIndex == *row) {
            candidate = r->id;
            break;
          }
        }
      }
    }
    // An explicit active descendant wins over the list row picked above.
    if (focusedNode && focusedNode->activeDescendant) candidate = focusedNode->activeDescendant->id;
    auto in = [&](uint64_t id) {
      return std::any_of(t.Nodes.begin(), t.Nodes.end(), [&](const platform::AccessNode& a) { return a.ID == id; });
    };
    // Focus may only name an element that is in the tree. A candidate that is absent gives way to
    // the focused node, and if that is absent too, Focus keeps its default.
    if (in(candidate)) {
      t.Focus = candidate;
    } else if (in(focused)) {
      t.Focus = focused;
    }
  }
  t.Announcements = announcements;
  return t;
}

void engine::accessTree() {
  platform::AccessTree t = buildAccessTree();
  // The host gets a pointer to a local tree, which is valid only during the call.
  host->updateAccessibility(&t);
}

// Appends n and then its descendants, so a parent's index in t.Nodes is smaller than its
// children's. A node that is not exposed hands its parent's index on, which attaches its children
// to the nearest exposed ancestor; -1 marks the top.
void engine::accessElement(platform::AccessTree& t, node* n, int parent, bool inScroll, node** focusedNode) {
  if (n->has(flagInvisible) || n->has(flagInert)) return;
  // Noted before the exposure test, so the focused node is found even when it has no element of
  // its own.
  if (n->id == focused) *focusedNode = n;
  auto [role, exposed] = accessRole(n);
  int q = parent;
  if (exposed) {
    platform::AccessNode a;
    a.ID = n->id;
    a.Parent = parent;
    a.Role = role;
    a.Label = n->label;
    a.Bounds = accessBounds(n);
    a.Actions = inScroll ? platform::ActionScrollIntoView : 0;
    accessDetails(n, a);
    t.Nodes.push_back(std::move(a));
    q = int(t.Nodes.size()) - 1;
    if (n->kind == kindText) {
      accessInline(t, n, q);
      return;
    }
  }
  // Handled before the return for leaf roles, so a web view inside such an element is still
  // exposed.
  if (n->webView) {
    if (std::shared_ptr<platform::WebView> pw = host->platformWebView(n->webView)) {
      platform::AccessNode w;
      w.ID = n->id ^ webNodeMix;
      w.Parent = q;
      w.Role = platform::AccessRole::Group;
      w.Bounds = innerBox(n);
      w.WebView = std::move(pw);
      t.Nodes.push_back(std::move(w));
    }
  }
  if (exposed && !containerRole(role)) return;
  // Counts from the children down: a scroll area gets ActionScrollIntoView only when it lies
  // inside another one.
  bool scrolled = inScroll || scrolls(n->flags);
  for (node* ch = n->first; ch; ch = ch->next) {
    if (!ch->has(flagAbsolute)) accessElement(t, ch, q, scrolled, focusedNode);
  }
  // Absolute children come after their siblings in the flow, whatever their place in the list.
  for (node* ch = n->first; ch; ch = ch->next) {
    if (ch->has(flagAbsolute)) accessElement(t, ch, q, scrolled, focusedNode);
  }
}

// Adds states, names, values and actions to an element. The order matters: text from the content
// is used only when neither the label nor nameFrom gave a name, and the list blocks overwrite an
// earlier position or set size.
void engine::accessDetails(node* n, platform::AccessNode& a) {
  bool disabled = disabledUp(n);
  if (disabled) a.States |= platform::StateDisabled;
  if (n->segment) a.States |= platform::StateSegment;
  if (n->vertical) a.States |= platform::StateVertical;
  if (n->search) a.States |= platform::StateSearch;
  if (n->invalid) a.States |= platform::StateInvalid;
  if (n->sort == 1) a.States |= platform::StateSortAscending;
  if (n->sort == 2) a.States |= platform::StateSortDescending;
  a.Description = n->description;
  // The other node's name fills in for a missing one. With nameJoin it goes in front, so "Volume"
  // there and "Left" here give "Volume Left".
  if (const node* m = n->nameFrom) {
    std::string other = !m->label.empty() ? m->label : m->kind == kindText ? m->text : std::string();
    if (a.Label.empty()) {
      a.Label = other;
    } else if (n->nameJoin && !other.empty()) {
      a.Label = other + " " + a.Label;
    }
  }
  if (n->setSize > 0) {
    a.PosInSet = int(n->setPos);
    a.SetSize = int(n->setSize);
  }
  if (n->choosesItems) a.States |= platform::StateSelectable;
  if (n->chooseMany) a.States |= platform::StateMultiSelectable;
  if (a.Label.empty() && namedFromContent(a.Role)) a.Label = innerText(n);
  if (n->checked == 2) a.States |= platform::StateChecked;
  if (n->checked == 3) a.States |= platform::StateMixed;
  if (n->expanded) a.States |= platform::StateExpanded;
  if (n->expandable) a.States |= platform::StateExpandable;
  a.Level = int(n->level);
  a.Value = n->accValue;
  if (n->hasRange) {
    a.Min = n->accRange[0];
    a.Max = n->accRange[1];
    a.Now = n->accRange[2];
    a.Step = n->accStep;
  }
  if (n->listRow && n->parent && n->parent->list) {
    // Rows count from 0 and positions from 1, so row 4 of 100 is reported as 5 of 100, counting
    // rows that are not built.
    a.PosInSet = int(n->rowIndex + 1);
    a.SetSize = int(n->parent->list->n);
  }
  if (const listFrame* f = n->rowsOf) {
    a.SetSize = int(f->n);
    if (f->s && (f->s->Selected || f->s->Selection)) a.States |= platform::StateSelectable;
    if (f->s && f->s->Selection) a.States |= platform::StateMultiSelectable;
  }
  if (n->has(flagItem)) a.States |= platform::StateSelectable;
  // A node without an area or a retained state is not reported as off screen.
  if (n->w > 0 && n->h > 0 && n->st && (n->st->vw <= 0 || n->st->vh <= 0)) a.States |= platform::StateOffScreen;
  // A disabled element keeps the states and value set so far but gets none of the actions below.
  if (disabled) return;
  if (n->flags & (flagFocusable | flagEditable | flagItem)) {
    a.States |= platform::StateFocusable;
    a.Actions |= platform::ActionFocus;
  }
  if (n->has(flagClicks)) a.Actions |= platform::ActionPress;
  if (a.Role == platform::AccessRole::Slider || a.Role == platform::AccessRole::SpinButton) {
    a.Actions |= platform::ActionIncrement | platform::ActionDecrement;
  }
  if (n->expandable) a.Actions |= platform::ActionExpandCollapse;
  const editor* ed = editorOf(n);
  if (!ed || !n->has(flagEditable)) return;
  if (ed->readOnly) {
    a.States |= platform::StateReadOnly;
  } else {
    a.Actions |= platform::ActionSetValue;
  }
  if (ed->multiline) a.States |= platform::StateMultiLine;
  a.Placeholder = ed->placeholder;
  if (ed->password) {
    // Neither a secret's text nor where its caret is goes out.
    a.States |= platform::StateSecret;
    return;
  }
  a.Value = ed->String();
  if (ed->sel.visualSelection) {
    const std::vector<text::Range>& r = ed->sel.selected;
    // A visual selection may have several ranges, reported as one span: 2 to 4 and 7 to 9 give 2
    // to 9. Without a range both ends are the caret.
    a.SelStart = int(r.empty() ? ed->sel.caret : r.front().Start);
    a.SelEnd = int(r.empty() ? ed->sel.caret : r.back().End);
  } else {
    // The anchor may lie on either side of the caret: caret 3 with anchor 8 gives 3 to 8, as does
    // the reverse.
    a.SelStart = int(std::min(ed->sel.caret, ed->sel.anchor));
    a.SelEnd = int(std::max(ed->sel.caret, ed->sel.anchor));
  }
}

void engine::accessibilityOn() {
  if (!access) {
    access = true;
    // Asked for only on the first call, and only when no frame has been built or is under way. The
    // tree sent below has no nodes while there is no root.
    if (!c.root && !inFrame) requestFrame();
  }
  platform::AccessTree t = buildAccessTree();
  host->updateAccessibility(&t);
}

// Carries out an action on the state kept under the event's id. An unknown id, a disabled state or
// a refused value returns without a frame; the other paths leave their effect in the state or
// engine and request one at the end.
void engine::accessAction(const platform::SurfaceEvent& ev) {
  auto it = states.find(ev.ID);
  if (it == states.end()) return;
  state* s = it->second.get();
  if (s->flags & flagDisabled) return;
  auto click = [&] {
    s->clicks += 1;
    s->clickMods = 0;
  };
  switch (ev.Action) {
    case platform::AccessPress:
      // A menu comes before a click, and a node with neither just takes the focus. The menu opens
      // at the node's lower edge: with vy 10 and vh 20, at 30.
      if (s->flags & flagMenu) {
        askMenu(s, s->vx, s->vy + s->vh, true);
      } else if (s->flags & flagClicks) {
        click();
      } else {
        focusOn(s);
      }
      break;
    case platform::AccessFocus:
      // An item is chosen by a click, so focusing it counts as one.
      if (s->flags & flagItem) {
        click();
      } else {
        focusOn(s);
      }
      break;
    case platform::AccessIncrement:
    case platform::AccessDecrement: {
      // The queued key names no target, so the element has to have the focus first.
      focusOn(s);
      bool up = ev.Action == platform::AccessIncrement;
      // An incrementor steps with Up and Down, everything else sideways.
      Key k = s->role == 37 ? (up ? platform::KeyUp : platform::KeyDown) : (up ? platform::KeyRight : platform::KeyLeft);
      keys.push_back(keyEvent{k, k, 0, false});
      break;
    }
    case platform::AccessSetValue:
      // Values are typed into editors; without an editable one nothing happens.
      if (!s->editor || !(s->flags & flagEditable) || !setValueByTyping(s, ev.Text)) return;
      break;
    case platform::AccessScrollIntoView:
      // Inside a list, the list brings the row holding the element near
      // first: a row outside the built ones has no box to scroll to yet.
      for (state* a = s; a && a->parent;) {
        state* p = stateOf(a->parent);
        if (!p) break;
        // a is the link directly below p, so its id is the one to look up. Climbing on to the top
        // also covers a list inside another list's row.
        if (ListState* l = p->list) {
          if (auto [row, known] = l->rowOf(a->id, l->frame.n); known) l->ScrollIntoView(row);
        }
        a = p;
      }
      reveal(*this, s->id);
      break;
    case platform::AccessExpand:
      // 1 asks for expanding and -1 for collapsing.
      s->expand = 1;
      break;
    case platform::AccessCollapse:
      s->expand = -1;
      break;
    default:
      break;
  }
  requestFrame();
}

// Does nothing for a state that cannot take focus. The caret's blink restarts only when the focus
// moves, but an element that already has it is still marked visible and revealed.
void engine::focusOn(state* s) {
  if (!(s->flags & (flagFocusable | flagEditable))) return;
  if (focused != s->id) {
    focused = s->id;
    blinkStart = now();
  }
  focusVisible = true;
  reveal(*this, s->id);
}

// ---- the node's accessibility properties

node* node::Role(ui::Role r) {
  role = r;
  return this;
}

node* node::Checked(bool on) {
  // Stores 2 for on and 1 for off; of these and Mixed's 3, accessDetails reports only 2 and 3 as
  // states.
  checked = on ? 2 : 1;
  return this;
}

node* node::Mixed() {
  checked = 3;
  return this;
}

node* node::Expanded(bool on) {
  expanded = on;
  return this;
}

node* node::Value(const std::string& text) {
  accValue = text;
  return this;
}

node* node::Range(double min, double max, double now) {
  accRange = {min, max, now};
  // Marks the range as given, so that even 0, 0, 0 is passed on.
  hasRange = true;
  return this;
}

node* node::Level(int64_t v) {
  level = std::max<int64_t>(0, v);
  return this;
}

node* node::ActiveDescendant(node* other) {
  // Read when the tree is built, so the other node has to live until then. It becomes the focus
  // only if it has an element in the tree.
  activeDescendant = other;
  return this;
}

}  // namespace ui

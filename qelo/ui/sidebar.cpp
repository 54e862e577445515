/*
 * Builds a navigation list for one pass and turns clicks, keys and typed letters into writes of
 * the caller's selected string. coreSidebar puts a sidebarBuild record into the context while the
 * build callback runs; items and sections find it there, record their entries and queue their
 * actions. Those actions and keys wait in the engine's afterInputs, so a new selection or a
 * changed open flag shows in the elements of the next build. The public functions at the end
 * resolve the Context and pass on to the core ones.
 */
#include "qelo/ui/sidebar.h"

#include <algorithm>

#include "base/errors.h"
#include "base/strings.h"
#include "base/unicode.h"
#include "qelo/ui/collapsible.h"
#include "qelo/ui/engine.h"
#include "qelo/ui/local.h"
#include "qelo/ui/paint.h"
#include "qelo/ui/value_input.h"

namespace ui {

namespace {

// A label or title: takes the rest of its row, on one line at most.
node* rowText(context& c, const std::string& text) {
  node* t = c.newElement(kindText);
  t->text = text;
  return t->Grow(1)->BasisPercent(0)->MaxLines(1);
}

void afterInput(context& c, node* n, Func<void()> fn) { c.rt->afterInputs.push_back(inputAction{n, std::move(fn)}); }

// The sidebar is active while it holds the keyboard focus of a focused window.
bool active(const engine& rt, const node* sidebar) {
  return sidebar && sidebar->st && rt.focused == sidebar->id && rt.windowFocused;
}

// lowered must be in lower case already; only the label is folded here. For "re" the label "Recent
// jobs" becomes "recent jobs" and matches.
bool startsWithFolded(const std::string& label, const std::string& lowered) {
  return base::ToLower(label).starts_with(lowered);
}

}  // namespace

bool sidebarBuild::choose(const std::string& id) {
  if (!selected || *selected == id) return false;
  *selected = id;
  // Reported after the write, so the change action already reads the new identifier.
  if (e->st) reportChange(e->st);
  return true;
}

void sidebarBuild::keys() {
  int64_t n = int64_t(last.size());
  // Stays -1 when no item carries the selected identifier; Down then gives min(-1 + 1, n - 1) = 0,
  // the first item, and Up gives max(-2, 0) = 0 as well.
  int64_t cur = -1;
  for (int64_t i = 0; i < n; ++i) {
    if (last[size_t(i)].id == *selected) {
      cur = i;
      break;
    }
  }
  // Every key is read so that each stays registered; the first one wins.
  bool down = e->Shortcut(0, platform::KeyDown);
  bool up = e->Shortcut(0, platform::KeyUp);
  bool home = e->Shortcut(0, platform::KeyHome);
  bool end = e->Shortcut(0, platform::KeyEnd);
  int64_t t = -1;
  if (down) {
    t = std::min(cur + 1, n - 1);
  } else if (up) {
    t = std::max<int64_t>(cur - 1, 0);
  } else if (home) {
    t = 0;
  } else if (end) {
    t = n - 1;
  }
  if (e->st && e->st->typing && !e->st->typed.empty() && n > 0) {
    const std::string& typed = e->st->typed;
    // One letter steps on from the selection; a longer text tries the
    // selected item first and keeps it while it still matches.
    int64_t base = base::RuneCount(typed) == 1 ? cur : cur - 1;
    std::string lowered = base::ToLower(typed);
    for (int64_t i = 1; i <= n; ++i) {
      // The added n keeps the left side of % from going negative, since base can be -2. With five
      // items and cur = 4, one letter tries (4 + 1 + 5) % 5 = 0 first and comes back to 4 last.
      int64_t j = (base + i + n) % n;
      if (startsWithFolded(last[size_t(j)].label, lowered)) {
        t = j;
        break;
      }
    }
  }
  // An empty sidebar ends here: Up and Home give 0, which is not below n = 0, and Down and End
  // give -1. The input counts as consumed only when the selection really changed.
  if (t >= 0 && t < n && choose(last[size_t(t)].id)) e->c->rt->consumed = true;
}

node* coreSidebar(context& c, std::string* selected, const Func<void()>& build) {
  if (!selected) base::Panic("ui: Sidebar needs a selected identifier to read and write");
  const Theme& t = themeOf(c);
  node* e = c.newElement(kindBox);
  e->flags |= flagScrollY | flagHover | flagFocusable | flagNoFocusRing | flagList;
  float p = t.Space(2.5f);
  e->pad = {p, p, p, p};
  e->gapX = e->gapY = t.Space(0.5f);
  e->Background(t.Surface);
  e->shrink = 0;
  e->widget = "Sidebar";
  e->role = 27;
  e->choosesItems = true;

  // The record lives in the sidebar's state from pass to pass, so a steady
  // sidebar reuses its entries' storage; this pass's actions hold it too.
  std::shared_ptr<sidebarBuild> rec =
      e->st ? *coreLocal<std::shared_ptr<sidebarBuild>>(e, AnyKey("record"),
                                                         [] { return std::make_shared<sidebarBuild>(); })
            : std::make_shared<sidebarBuild>();
  rec->e = e;
  rec->selected = selected;
  rec->depth = 0;
  rec->chosen = nullptr;
  // Last pass's entries become `last`; this pass overwrites the older ones.
  rec->last.swap(rec->items);
  rec->used = 0;
  sidebarBuild* saved = c.sidebar;
  c.sidebar = rec.get();
  // Puts the outer record back even when build throws, so a sidebar inside another one cannot
  // leave the context pointing at the wrong record.
  struct restore {
    context& c;
    sidebarBuild* saved;
    ~restore() { c.sidebar = saved; }
  } guard{c, saved};
  e->Children(build);
  // Drops entries left over from a longer older build. Children has to have run build by now,
  // since the items count used up in it.
  rec->items.resize(rec->used);
  if (c.rt) afterInput(c, e, [rec] { rec->keys(); });
  e->activeDescendant = rec->chosen;
  return e;
}

node* coreSidebarItem(context& c, const std::string& id, std::shared_ptr<const SVG> icon, const std::string& label) {
  const Theme& t = themeOf(c);
  sidebarBuild* rec = c.sidebar;
  node* n = c.newElement(kindBox);
  n->row = true;
  n->grid = false;
  n->align = AlignCenter;
  c.rekey(n, AnyKey(id));
  n->gapX = n->gapY = t.Space(2);
  float py = t.Space(1.5f), px = t.Space(2);
  n->pad = {py, px, py, px};
  corners(n, t.Radius);
  n->shrink = 0;
  n->role = 28;
  n->widget = "SidebarItem";
  n->flags |= flagClicks | flagHover | flagItem;

  bool selected = false;
  if (rec) {
    n->level = rec->depth + 1;
    size_t index = rec->used++;
    if (index < rec->items.size()) {
      rec->items[index].id = id;
      rec->items[index].label = label;
    } else {
      rec->items.push_back(sidebarEntry{id, label});
    }
    // Items sharing an identifier would all be marked here, with chosen on the last of them, while
    // keys starts from the first.
    if (*rec->selected == id) {
      selected = true;
      rec->chosen = n;
    }
    // The record outlives the pass's actions through the sidebar's own action.
    afterInput(c, n, [rec, n, index] {
      if (n->Clicked()) rec->choose(rec->items[index].id);
    });
  }

  Color iconColor = t.Accent;
  if (selected) {
    n->checked = 2;
    engine* rt = c.rt;
    node* sidebar = rec ? rec->e : nullptr;
    if (rt && active(*rt, sidebar)) {
      n->Background(t.Accent);
      n->TextColor(t.AccentText);
      iconColor = t.AccentText;
    } else {
      n->Background(t.SurfacePressed);
    }
    if (rt && sidebar) {
      // The ring is decided at paint time, so the sidebar is captured by its id and looked up
      // again; one whose state is gone draws no ring.
      uint64_t sid = sidebar->id;
      n->paintAfterFn = [rt, sid, n](Painter& p, Rect b) {
        if (rt->focused == sid && rt->windowFocused && rt->focusVisible && rt->stateOf(sid)) p.FocusRing(b, n->radius);
      };
    }
  } else {
    n->checked = 1;
    Color hover = t.SurfaceHover;
    n->styleFn = [hover](node* m) {
      if (isUnset(m->bg) && m->Hovered()) m->bg = hover;
    };
  }

  n->Children([&] {
    if (icon) {
      coreIcon(c, icon)->FontSize(16)->TextColor(iconColor);
    }
    rowText(c, label)->SingleLine();
  });
  return n;
}

node* coreSidebarSection(context& c, const std::string& title, bool* open, const Func<void()>& build) {
  const Theme& t = themeOf(c);
  // Read before the section's own element is made, so it tells of earlier siblings only.
  bool follows = c.parent && c.parent->nchild > 0;
  node* sec = c.newElement(kindBox);
  sec->gapX = sec->gapY = t.Space(0.5f);
  if (follows) sec->margin[0] = t.Space(3);
  sec->shrink = 0;
  sec->widget = "SidebarSection";
  sec->role = 1;

  bool shown = open ? *open : true;
  sidebarBuild* rec = c.sidebar;
  // Built through a one-reference closure, which the children's callback
  // holds without allocating.
  auto children = [&] {
    node* h = c.newElement(kindBox);
    h->row = true;
    h->grid = false;
    h->align = AlignCenter;
    float py = t.Space(1), px = t.Space(2);
    h->pad = {py, px, py, px};
    corners(h, t.Radius);
    h->role = 28;
    h->level = 1;
    if (open) {
      h->flags |= flagClicks | flagHover;
      h->expandable = true;
      h->expanded = shown;
      afterInput(c, h, [h, open] {
        state* st = h->st;
        // A waiting expand request goes before a click: above 0 opens, below 0 closes. It is
        // cleared so that it acts once, and the return keeps a click in the same pass from
        // flipping the flag back.
        if (st && st->expand != 0) {
          bool want = st->expand > 0;
          st->expand = 0;
          if (*open != want) {
            *open = want;
            h->expanded = want;
          }
          h->c->rt->consumed = true;
          return;
        }
        if (h->Clicked()) {
          *open = !*open;
          h->expanded = *open;
          h->c->rt->consumed = true;
        }
      });
    }
    h->Children([&] {
      rowText(c, title)->FontSize(t.FontSize - 1)->FontWeight(600)->TextColor(t.TextMuted);
      if (!open) return;
      node* arrow = disclosureArrow(c, 0);
      float angle = arrow->AnimateTo(AnyKey("open"), shown ? 90.f : 0.f,
                                     Animation{.Duration = 150 * base::Millisecond, .Ease = EaseOut});
      Color muted = t.TextMuted;
      // The angle is fixed at build time, but hover is tested at paint time; an undrawn arrow
      // still keeps its place in the row.
      arrow->paintFn = [h, angle, muted](Painter& p, Rect b) {
        if (h->Hovered()) strokeChevron(p, b, angle, muted);
      };
    });
    if (shown) {
      // Items in here get level depth + 1: 2 within one section, 3 within a nested one. A closed
      // section skips build, so its items leave no entries and the keys pass them over.
      if (rec) rec->depth++;
      build();
      if (rec) rec->depth--;
    }
  };
  sec->Children([&children] { children(); });
  return sec;
}

namespace {

template <class F>
Element make(Context& c, F&& fn) {
  // Without a build context fn is not called: nothing is built and the caller gets an empty
  // Element.
  context* bc = c.resolve();
  return bc ? elementOf(fn(*bc)) : Element{};
}

}  // namespace

Element Sidebar(Context& c, std::string* selected, const Func<void()>& build) {
  return make(c, [&](context& bc) { return coreSidebar(bc, selected, build); });
}

Element SidebarSection(Context& c, const std::string& title, bool* open, const Func<void()>& build) {
  return make(c, [&](context& bc) { return coreSidebarSection(bc, title, open, build); });
}

Element SidebarItem(Context& c, const std::string& id, std::shared_ptr<const SVG> icon, const std::string& label) {
  return make(c, [&](context& bc) { return coreSidebarItem(bc, id, std::move(icon), label); });
}

}  // namespace ui

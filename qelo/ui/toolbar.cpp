// The toolbar's overflow: which trailing controls a too-narrow row hides,
// what they offer in the overflow list, and the overflow button's menu that
// activates them.
#include "qelo/ui/toolbar.h"

#include <vector>

#include "qelo/ui/access.h"
#include "qelo/ui/builder.h"
#include "qelo/ui/engine.h"
#include "qelo/ui/layout.h"
#include "qelo/ui/local.h"
#include "qelo/ui/menu.h"
#include "qelo/ui/modifiers.h"

namespace ui {

namespace {

constexpr uint32_t hiddenFlags = flagAbsolute | flagInvisible;

void hide(node* n) {
  n->flags |= hiddenFlags;
  n->collapsed = true;
}

float outerWidth(node* n) { return intrinsic(n, true) + marginX(n); }

// A pick from the overflow menu, carried into the next pass: the hidden
// control is clicked (or its menu asked for) before it is built again, so
// that it reports the click where the application reads it.
struct overflowPick {
  uint64_t id = 0;
  bool menu = false;
  float x = 0, y = 0;  // where a hidden control's menu opens
};

struct toolbarLocals {
  std::vector<toolbarItem> overflow;
  std::vector<overflowPick> picks;
};

void applyPicks(engine& e, std::vector<overflowPick>& picks) {
  for (const overflowPick& p : picks) {
    state* st = e.stateOf(p.id);
    if (!st || (st->flags & flagDisabled)) continue;
    if (p.menu) {
      e.askMenu(st, p.x, p.y, true);
    } else {
      st->clicks += 1;
      st->clickMods = 0;
    }
  }
  picks.clear();
}

}  // namespace

void appendToolbarItems(std::vector<toolbarItem>& list, node* n) {
  if (n->has(flagClicks) || n->has(flagMenu)) {
    toolbarItem it;
    it.id = n->id;
    it.label = n->label.empty() ? innerText(n) : n->label;
    it.toggle = n->has(flagToggle);
    it.checked = n->checked == 2;
    it.menu = n->has(flagMenu);
    it.disabled = nodeIsDisabled(n);
    list.push_back(std::move(it));
    return;
  }
  for (node* ch = n->first; ch; ch = ch->next) appendToolbarItems(list, ch);
}

namespace {

// The first child from ch on that the row lays out.
node* inFlow(node* ch) {
  while (ch && ch->has(flagAbsolute)) ch = ch->next;
  return ch;
}

}  // namespace

void layoutToolbar(node* n, float w) {
  // Every layout starts from the full row, so a control comes back as soon
  // as there is room for it again. The walks follow the child links: a
  // layout pass of a steady toolbar allocates nothing.
  node* more = nullptr;
  for (node* ch = n->first; ch; ch = ch->next) {
    if (ch->collapsed) {
      ch->flags &= ~hiddenFlags;
      ch->collapsed = false;
    }
    if (!ch->has(flagAbsolute)) more = ch;
  }
  if (!more) return;
  node* first = inFlow(n->first);
  node* cut = more;
  float gap = n->gapX, total = 0;
  for (node* ch = first; ch != more; ch = inFlow(ch->next)) total += outerWidth(ch) + (ch != first ? gap : 0);
  // Half a point of slack absorbs rounding in the widths.
  if (total > w + 0.5f) {
    float avail = w - outerWidth(more) - gap + 0.5f, sum = 0;
    for (cut = first; cut != more; cut = inFlow(cut->next)) {
      float need = outerWidth(cut) + (cut != first ? gap : 0);
      if (sum + need > avail) break;
      sum += need;
    }
  }
  std::vector<toolbarItem>& list = *n->overflow;
  list.clear();
  bool lastWasGroup = false;
  for (node* ch = cut; ch != more;) {
    node* next = inFlow(ch->next);
    size_t before = list.size();
    appendToolbarItems(list, ch);
    hide(ch);
    ch = next;
    size_t added = list.size() - before;
    if (added == 0) continue;
    list[before].startsGroup = added >= 2 || lastWasGroup;
    lastWasGroup = added >= 2;
  }
  if (cut == more) hide(more);
}

namespace layoutHooks {
void layoutToolbar(node* n, float cw) { ui::layoutToolbar(n, cw); }
}  // namespace layoutHooks

node* coreToolbar(context& c, const Func<void()>& build) {
  node* bar = c.newElement(kindBox);
  bar->Row();
  bar->AlignItems(AlignCenter);
  if (!bar->st || !c.rt) {
    bar->Children(build);
    return bar;
  }
  toolbarLocals& locals = *coreLocal<toolbarLocals>(bar, "toolbar", [] { return toolbarLocals(); });
  applyPicks(*c.rt, locals.picks);
  bar->overflow = &locals.overflow;
  bar->Children([&] {
    build();
    node* more = button(c, "\u2026", false);
    more->label = "More";
    more->Menu([&locals, more](ui::Menu& m) {
      for (size_t i = 0; i < locals.overflow.size(); ++i) {
        const toolbarItem& it = locals.overflow[i];
        if (it.startsGroup && i > 0) m.Separator();
        MenuItem item = m.Item(it.label);
        item.Disabled(it.disabled);
        if (it.toggle) item.Checked(it.checked);
        if (!item.Chosen()) continue;
        const state* st = more->st;
        float x = st ? st->vx : 0, y = st ? st->vy + st->vh : 0;
        locals.picks.push_back({it.id, it.menu, x, y});
      }
    });
  });
  return bar;
}

Element Toolbar(Context& c, const Func<void()>& build) {
  context* bc = c.resolve();
  if (!bc) return {};
  return elementOf(coreToolbar(*bc, build));
}

}  // namespace ui

// The accessibility update pass, which keeps one element per node of the
// content's latest snapshot, and the surface view's accessibility answers.
//
// A pass over an unchanged snapshot sends no setter and posts nothing, and
// copies no node: an element keeps the only copy of its node and the surface
// keeps the order of identifiers.
#include <algorithm>
#include <unordered_set>

#include "qelo/internal/darwin/access.h"
#include "qelo/internal/darwin/surface.h"

namespace darwin {
namespace {

using role = platform::AccessRole;

bool rowRole(uint8_t r) { return r == role::ListItem || r == role::TreeItem || r == role::Row; }
bool holdsRows(uint8_t r) { return r == role::List || r == role::Table || r == role::Tree; }

// Clears the flag however the pass ends.
struct updatingScope {
  bool& flag;
  explicit updatingScope(bool& f) : flag(f) { flag = true; }
  ~updatingScope() { flag = false; }
};

// The children of each position, as ranges of one flat list.
struct families {
  std::vector<uint32_t> start;  // per position, then one past the last
  std::vector<uint64_t> ids;
  std::vector<objc::ID> objs;
  std::vector<uint32_t> index;  // the child's position
};

bool sameIDs(const std::vector<uint64_t>& recorded, const uint64_t* ids, size_t n) {
  return recorded.size() == n && std::equal(recorded.begin(), recorded.end(), ids);
}

}  // namespace

NSRect surface::screenRect(const platform::RectF& r) {
  if (!w) return {};
  NSRect inWindow = msgRectIDGetRect(view, sel("convertRect:toView:"), NSRect{{r.X, r.Y}, {r.W, r.H}}, objc::ID{});
  return msgRectGetRect(w->win, sel("convertRectToScreen:"), inWindow);
}

void surface::accessRequested() {
  if (accessOn) return;
  accessOn = true;
  send(platform::EventAccessStart);
}

void surface::UpdateAccessibility(const platform::AccessTree* tree) {
  if (!tree || !w || w->closed) return;
  loadAccess();
  const std::vector<platform::AccessNode>& N = tree->Nodes;
  withPool([&] {
    updatingScope guard(updating);
    uint64_t pass = ++accessPass;
    size_t n = N.size();
    bool structure = false;

    // Elements, created or updated, by identifier. An identifier stands for
    // one element: a position that repeats one already seen in this pass has
    // no element (at stays null), so its twin is neither its own ancestor nor
    // given two nodes' attributes and places on every pass.
    std::vector<accessElement*> at(n);
    std::vector<objc::ID> objs(n);
    std::vector<bool> created(n);
    std::vector<objc::ID> valueChanged;
    for (size_t i = 0; i < n; i++) {
      auto& slot = elements[N[i].ID];
      if (slot && slot->pass == pass) continue;
      if (slot) {
        if (slot->apply(N[i], false)) valueChanged.push_back(slot->obj);
      } else {
        created[i] = true;
        slot = std::make_shared<accessElement>();
        slot->obj = alloc("QeloAccessibilityElement");
        slot->s = this;
        w->b->byAccess[slot->obj] = slot;
        slot->apply(N[i], true);
        structure = true;
      }
      slot->pass = pass;
      at[i] = slot.get();
      objs[i] = slot->obj;
    }

    // Families. The toolkit lists a parent before its descendants: a Parent
    // naming the node itself or a later one would make an element its own
    // ancestor, so such a node is top-level, as is one whose parent is a
    // repeated position.
    auto parentOf = [&](size_t i) -> long {
      long p = N[i].Parent;
      if (p < 0 || static_cast<size_t>(p) >= i || !at[static_cast<size_t>(p)]) return -1;
      return p;
    };
    families fam;
    fam.start.assign(n + 1, 0);
    std::vector<long> parents(n, -1);
    for (size_t i = 0; i < n; i++) {
      if (!at[i]) continue;
      parents[i] = parentOf(i);
      if (parents[i] >= 0) fam.start[static_cast<size_t>(parents[i]) + 1]++;
    }
    for (size_t i = 0; i < n; i++) fam.start[i + 1] += fam.start[i];
    fam.ids.resize(fam.start[n]);
    fam.objs.resize(fam.start[n]);
    fam.index.resize(fam.start[n]);
    std::vector<objc::ID> tops;
    {
      std::vector<uint32_t> fill(fam.start.begin(), fam.start.end() - 1);
      for (size_t i = 0; i < n; i++) {
        if (!at[i]) continue;
        if (parents[i] < 0) {
          tops.push_back(objs[i]);
          continue;
        }
        uint32_t k = fill[static_cast<size_t>(parents[i])]++;
        fam.ids[k] = N[i].ID;
        fam.objs[k] = objs[i];
        fam.index[k] = static_cast<uint32_t>(i);
      }
    }

    // Parents, children and embedded web views.
    std::unordered_set<const window*> claimed;
    for (size_t i = 0; i < n; i++) {
      accessElement* e = at[i];
      if (!e) continue;
      objc::ID parent = parents[i] >= 0 ? objs[static_cast<size_t>(parents[i])] : view;
      if (parent != e->parent) {
        e->parent = parent;
        darwin::send(e->obj, "setAccessibilityParent:", parent);
      }
      const window* web = nullptr;
      if (N[i].WebView) {
        auto ev = std::dynamic_pointer_cast<window>(N[i].WebView);
        if (ev && ev->host == w && !ev->closed && claimed.insert(ev.get()).second) {
          web = ev.get();
          ev->accessParent = e->obj;
        }
      }
      const uint64_t* ids = fam.ids.data() + fam.start[i];
      size_t count = fam.start[i + 1] - fam.start[i];
      if (!sameIDs(e->children, ids, count) || web != e->webView) {
        e->children.assign(ids, ids + count);
        e->webView = web;
        std::vector<objc::ID> kids;
        kids.reserve(count + 1);
        if (web) kids.push_back(web->web);
        kids.insert(kids.end(), fam.objs.begin() + fam.start[i], fam.objs.begin() + fam.start[i + 1]);
        darwin::send(e->obj, "setAccessibilityChildren:", nsArray(kids));
        structure = true;
      }
    }
    for (const auto& ev : w->webViews) {
      if (!claimed.count(ev.get())) ev->accessParent = {};
    }

    // Rows of lists, tables and trees.
    std::vector<objc::ID> selectionChanged;
    for (size_t t = 0; t < n; t++) {
      if (!at[t] || !holdsRows(N[t].Role)) continue;
      accessElement* e = at[t];
      std::vector<objc::ID> rows, visible, selected;
      std::vector<uint64_t> chosen;
      for (uint32_t k = fam.start[t]; k < fam.start[t + 1]; k++) {
        const platform::AccessNode& r = N[fam.index[k]];
        if (!rowRole(r.Role) || (N[t].SetSize > 0 && r.PosInSet == 0)) continue;
        if (r.PosInSet == 0) darwin::send(fam.objs[k], "setAccessibilityIndex:", static_cast<int64_t>(rows.size()));
        rows.push_back(fam.objs[k]);
        if (!(r.States & platform::StateOffScreen)) visible.push_back(fam.objs[k]);
        if ((r.States & platform::StateSelectable) && (r.States & platform::StateChecked)) {
          selected.push_back(fam.objs[k]);
          chosen.push_back(r.ID);
        }
      }
      int rowCount = N[t].SetSize != 0 ? N[t].SetSize : static_cast<int>(rows.size());
      if (rowCount != e->count) {
        e->count = rowCount;
        darwin::send(e->obj, "setAccessibilityRowCount:", static_cast<int64_t>(rowCount));
      }
      darwin::send(e->obj, "setAccessibilityRows:", nsArray(rows));
      darwin::send(e->obj, "setAccessibilityVisibleRows:", nsArray(visible));
      darwin::send(e->obj, "setAccessibilitySelectedRows:", nsArray(selected));
      if (chosen != e->chosen) {
        e->chosen = std::move(chosen);
        if (!created[t]) selectionChanged.push_back(e->obj);
      }
    }

    // The top level, rebuilt every pass.
    if (topLevel) release(topLevel);
    topLevel = retain(nsArray(tops));

    // Elements whose node is gone.
    std::vector<uint64_t> gone;
    for (const auto& [id, e] : elements) {
      if (e->pass != pass) gone.push_back(id);
    }
    for (uint64_t id : gone) {
      auto e = elements[id];
      postNote(e->obj, "AXUIElementDestroyed");
      w->b->byAccess.erase(e->obj);
      release(e->obj);
      elements.erase(id);
      structure = true;
    }

    if (structure) postNote(view, "AXLayoutChanged");
    for (objc::ID o : valueChanged) postNote(o, "AXValueChanged");
    for (objc::ID o : selectionChanged) postNote(o, "AXSelectedRowsChanged");
    if (tree->Focus != accessFocus) {
      auto it = elements.find(tree->Focus);
      if (it != elements.end()) postNote(it->second->obj, "AXFocusedUIElementChanged");
    }
    for (const std::string& text : tree->Announcements) announce(w->b->app, text);

    accessOrder.clear();
    for (size_t i = 0; i < n; i++) {
      if (at[i]) accessOrder.push_back(N[i].ID);
    }
    accessFocus = tree->Focus;
  });
}

void surface::destroyAccess() {
  if (w) {
    for (const auto& ev : w->webViews) ev->accessParent = {};
  }
  for (const auto& [id, e] : elements) {
    postNote(e->obj, "AXUIElementDestroyed");
    if (theBackend) theBackend->byAccess.erase(e->obj);
    release(e->obj);
    e->s = nullptr;
  }
  elements.clear();
  if (topLevel) release(topLevel);
  topLevel = {};
}

// ---- the surface view's answers

namespace {

bool notAnElement(objc::ID, objc::SEL) { return false; }

objc::ID children(objc::ID self, objc::SEL) {
  auto s = surfaceOf(self);
  if (!s) return {};
  s->accessRequested();
  return s->topLevel ? s->topLevel : nsArray({});
}

objc::ID hitTest(objc::ID self, objc::SEL, NSPoint screen) {
  auto s = surfaceOf(self);
  if (!s) return self;
  loadAccess();
  s->accessRequested();
  NSPoint inWindow = msgPointGetPoint(s->w->win, sel("convertPointFromScreen:"), screen);
  NSPoint p = msgPointIDGetPoint(self, sel("convertPoint:fromView:"), inWindow, objc::ID{});
  objc::ID found = self;
  for (uint64_t id : s->accessOrder) {
    auto it = s->elements.find(id);
    if (it == s->elements.end()) continue;
    const platform::RectF& b = it->second->node.Bounds;
    if (b.X <= p.X && p.X < b.X + b.W && b.Y <= p.Y && p.Y < b.Y + b.H) found = it->second->obj;
  }
  return found;
}

objc::ID focusedElement(objc::ID self, objc::SEL) {
  auto s = surfaceOf(self);
  if (!s) return self;
  s->accessRequested();
  auto it = s->elements.find(s->accessFocus);
  return it == s->elements.end() ? self : it->second->obj;
}

}  // namespace

std::vector<MethodDef> accessViewMethods() {
  return {
      method<&notAnElement>("isAccessibilityElement"),
      method<&children>("accessibilityChildren"),
      method<&hitTest>("accessibilityHitTest:"),
      method<&focusedElement>("accessibilityFocusedUIElement"),
  };
}

}  // namespace darwin

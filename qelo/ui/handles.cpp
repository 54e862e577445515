// Handles: bindings per window, focus requests that wait until their
// control is built and enabled, and the handle queries.
#include "qelo/ui/handles.h"

#include "base/errors.h"
#include "qelo/ui/engine.h"
#include "qelo/ui/modifiers.h"

namespace ui {

namespace {

// A closed window counts as no window, so callers need a single null check.
engine* windowOf(const Context* c) {
  if (!c || !c->rt || c->rt->closed) return nullptr;
  return c->rt;
}

// Tells whether a binding can still take a focus request; closed is tested before the window
// pointer is followed.
bool open(const refState* r) { return r && !r->closed && r->window && r->window->rt && !r->window->rt->closed; }

// The node the binding's element names in the current pass, or null.
node* current(const refState* r) { return r->element.resolve(); }

bool enabledNode(const node* n) {
  return n->st && !disabledNow(n);
}

}  // namespace

// Accepts null for either argument, so the queries can pass an unbound handle or a closed window
// straight through.
refState* bindingOf(handleState* hs, engine* e) {
  if (!hs || !e) return nullptr;
  for (auto& r : hs->bindings) {
    if (r->window == e->public_) return r.get();
  }
  return nullptr;
}

// Looks for an existing binding before making one, which keeps it to one binding per window.
refState* Handle::binding(engine* e, bool create) {
  if (!e) return nullptr;
  if (!state) {
    if (!create) return nullptr;
    state = std::make_shared<handleState>();
  }
  if (refState* r = bindingOf(state.get(), e)) return r;
  if (!create) return nullptr;
  auto r = std::make_shared<refState>();
  r->window = e->public_;
  // The first binding made takes over a request that was waiting on the handle; clearing pending
  // keeps a second window from taking it too.
  r->requested = state->pending;
  state->pending = false;
  // Shared by the handle and the engine, so the engine can mark it closed while the handle still
  // holds it.
  state->bindings.push_back(r);
  e->refs.push_back(r);
  return r.get();
}

void Handle::focus(const Context* c) {
  refState* r = nullptr;
  if (c) {
    r = binding(windowOf(c), true);
    if (!r) return;
  } else {
    if (state) {
      for (auto& b : state->bindings) {
        if (!open(b.get())) continue;
        // A second open binding makes the target ambiguous. Closed windows were skipped above and
        // do not count.
        if (r) base::Panic("ui: Handle.Focus needs a Context when bound in several windows");
        r = b.get();
      }
    }
    if (!r) {
      if (!state) state = std::make_shared<handleState>();
      state->pending = true;
      return;
    }
  }
  if (r->closed) return;
  r->requested = true;
  // Within a pass no new frame is requested.
  if (engine* e = windowOf(r->window); e && !e->inFrame) e->requestFrame();
}

void Handle::cancel(const Context* c) {
  if (!state) return;
  if (!c) {
    state->pending = false;
    for (auto& b : state->bindings) b->requested = false;
    return;
  }
  if (refState* r = bindingOf(state.get(), windowOf(c))) r->requested = false;
}

bool Handle::Focused(const Context& c) const {
  engine* e = windowOf(&c);
  refState* r = bindingOf(state.get(), e);
  // The id stays 0 until applyFocusRequests has seen the control built.
  if (!r || r->closed || r->id == 0) return false;
  return r->id == e->focused && e->windowFocused;
}

bool Handle::FocusWithin(const Context& c) const {
  engine* e = windowOf(&c);
  refState* r = bindingOf(state.get(), e);
  if (!r || r->closed || r->id == 0) return false;
  const ui::state* s = e->stateOf(e->focused);
  // Climbs from the focused control through its parents. The step limit ends the walk even if the
  // parent links form a loop.
  for (size_t steps = 0; s && steps <= e->states.size(); ++steps) {
    if (s->id == r->id) return true;
    s = e->stateOf(s->parent);
  }
  return false;
}

Rect Handle::Bounds(const Context& c) const {
  engine* e = windowOf(&c);
  refState* r = bindingOf(state.get(), e);
  if (!r || r->closed) return {};
  const ui::state* s = e->stateOf(r->id);
  return s ? Rect{s->x, s->y, s->w, s->h} : Rect{};
}

void Handle::OnShortcut(const Context& c, Modifiers m, ui::Key k, Func<void()> fn) {
  engine* e = windowOf(&c);
  // Shortcuts belong to the pass that makes them; a call outside a pass is ignored.
  if (!e || !e->inFrame || !fn) return;
  if (!state) state = std::make_shared<handleState>();
  action a;
  a.handle = state;
  a.window = &c;
  a.kind = actionShortcut;
  a.mods = m;
  a.key = k;
  a.fn = std::move(fn);
  e->actions.push_back(std::move(a));
}

Element Element::Bind(Handle* h) const {
  node* n = resolve();
  if (!n || !h) return *this;
  refState* r = h->binding(n->c->rt, true);
  // Binding the same node twice is fine, as is a new node in a later pass, when the old element no
  // longer resolves.
  if (node* was = current(r); was && was != n) base::Panic("ui: Handle bound to two controls in one build");
  r->element = *this;
  return *this;
}

Element Element::Ref(Handle* h) const { return Bind(h); }

bool Context::Focused(const Handle& h) const { return h.Focused(*this); }
bool Context::FocusWithin(const Handle& h) const { return h.FocusWithin(*this); }
Element Context::Resolve(const Handle& h) const {
  refState* r = bindingOf(h.state.get(), windowOf(this));
  if (!r || r->closed) return {};
  return current(r) ? r->element : Element{};
}

void engine::applyFocusRequests() {
  // By index: refs only grows during a pass, and nothing here calls out.
  for (size_t i = 0; i < refs.size(); ++i) {
    refState* r = refs[i].get();
    if (r->closed) continue;
    node* n = current(r);
    // Updated without a request too, because Focused, FocusWithin and Bounds look the control up
    // by this id.
    if (n) r->id = n->id;
    // The request stays set while the control is not built or is disabled, and is tried again in a
    // later pass.
    if (!r->requested || !n || n->c != &c || !enabledNode(n)) continue;
    r->requested = false;
    // A control that already has the focus uses up the request without a further Focus call.
    if (focused != n->id) {
      n->Focus();
      consumed = true;
    }
  }
  applyFocusBindings();
}

// Handles may outlive the window and keep these bindings, so they are marked closed before the
// engine lets go of them.
void engine::closeRefs() {
  for (auto& r : refs) {
    r->requested = false;
    r->closed = true;
  }
  refs.clear();
}

}  // namespace ui

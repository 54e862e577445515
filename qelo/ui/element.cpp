// Handles and the services link: everything here resolves before it acts and
// does nothing for a handle whose pass, frame or engine has gone.
#include "qelo/ui/element.h"

#include <type_traits>

#include "qelo/ui/engine.h"

namespace ui {

// Handles are copied freely by value, into callbacks and lists.
static_assert(std::is_trivially_copyable_v<Element>);

node* Element::resolve() const {
  if (!owner || !owner->rt) return nullptr;
  engine* e = owner->rt;
  if (owner->generation != gen || !e->inFrame) return nullptr;
  return e->c.at(int64_t(slot));
}

uint64_t Element::ID() const {
  node* n = resolve();
  return n ? n->id : 0;
}

Element Element::Children(const Func<void()>& build) const {
  if (node* n = resolve(); n && build) n->Children(build);
  return *this;
}

Element Element::Key(const AnyKey& key, std::source_location loc) const {
  if (node* n = resolve()) n->Key(key, &loc);
  return *this;
}

Rect Element::Bounds() const {
  node* n = resolve();
  return n ? n->Bounds() : Rect{};
}

Element elementOf(const node* n) {
  if (!n || !n->c || !n->c->rt || n->serial == 0) return {};
  return Element{n->c->rt->arena, uint32_t(n->serial - 1), uint32_t(n->epoch)};
}

bool Context::Valid() const { return rt && !rt->closed && rt->inFrame; }

void Context::Key(const AnyKey& key, std::source_location loc) {
  if (!Valid()) return;
  rt->c.nextKey = key;
  rt->c.keySet = true;
  rt->c.keyWhere = loc;
}

void Services::Invalidate() const {
  if (auto l = owner_.lock(); l && l->h) l->h->invalidate();
}

std::string Services::ReadClipboard() const {
  auto l = owner_.lock();
  if (!l || !l->h || l->closed.load()) return "";
  return l->h->readClipboard();
}

void Services::WriteClipboard(const std::string& text) const {
  if (auto l = owner_.lock(); l && l->h && !l->closed.load()) l->h->writeClipboard(text);
}

void Services::OpenURL(const std::string& url) const {
  if (auto l = owner_.lock(); l && l->h && !l->closed.load()) l->h->openURL(url, nullptr);
}

}  // namespace ui

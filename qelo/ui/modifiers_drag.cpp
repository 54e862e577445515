// Drag sources, file-drop targets and the paste handler of text inputs. They
// declare what the element offers for this pass; the drag-and-drop code
// starts and ends drags from these declarations and fills the drops.
#include "base/errors.h"
#include "qelo/ui/engine.h"

namespace ui {

namespace {

constexpr uint32_t sourceFlags = flagDrags | flagHover;

Element dataSourceOf(const Element& e, Func<transfer::Data()> source, transfer::DragOptions options) {
  node* n = e.resolve();
  if (!n) return {};
  if (!source) base::Panic("ui: nil drag data source");
  n->flags |= sourceFlags;
  if (n->st) {
    auto s = std::make_shared<dataSource>();
    s->data = std::move(source);
    s->options = std::move(options);
    n->st->dataSource = std::move(s);
  }
  return elementOf(n);
}

Element capturedData(const Element& e, transfer::Data data, transfer::DragOptions options) {
  // A stale handle ignores the call without keeping a copy of the data.
  if (!e.resolve()) return {};
  return dataSourceOf(e, [d = std::make_shared<transfer::Data>(std::move(data))] { return *d; }, std::move(options));
}

}  // namespace

Element Element::Drag(std::any value) const {
  node* n = resolve();
  if (!n) return {};
  n->flags |= sourceFlags;
  if (n->st) n->st->dragValue = value;
  // The drag in progress carries the newest value and this pass's node, so
  // a drop sees what the view gives now. A drag handed to the system keeps
  // the value it started with: the data already left the process.
  if (valueDrag* d = n->c->rt->drag.get(); d && d->src == n->id) {
    d->elem = n;
    if (!d->native) d->value = std::move(value);
  }
  return elementOf(n);
}

Element Element::DragData(transfer::Data data) const { return capturedData(*this, std::move(data), {}); }
Element Element::DragData(transfer::Data data, transfer::DragOptions options) const {
  return capturedData(*this, std::move(data), std::move(options));
}
Element Element::DragDataFrom(Func<transfer::Data()> source) const {
  return dataSourceOf(*this, std::move(source), {});
}
Element Element::DragDataFrom(Func<transfer::Data()> source, transfer::DragOptions options) const {
  return dataSourceOf(*this, std::move(source), std::move(options));
}

std::vector<std::string> Element::DroppedFiles() const {
  node* n = resolve();
  if (!n) return {};
  n->flags |= flagFileDrop;
  if (!n->st || n->st->dropped.empty()) return {};
  // The drop changes what the view shows: build again with it applied.
  n->c->rt->consumed = true;
  return n->st->dropped;
}

bool Element::FileDragOver() const {
  node* n = resolve();
  if (!n) return false;
  n->flags |= flagFileDrop;
  return n->c->rt->dropOver == n->id;
}

Element Element::OnPaste(Func<bool(const std::string&)> fn) const {
  node* n = resolve();
  if (!n) return {};
  if (n->has(flagEditable) && n->st && n->st->editor) setPasteHandler(*n->st->editor, std::move(fn));
  return elementOf(n);
}

}  // namespace ui

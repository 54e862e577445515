// Drops from the system: data and file drags over the window, found a
// target by hit testing, delivered into the target's state, and the formats
// the window's surface registers for.
#include "qelo/ui/drop.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "qelo/internal/platform/surface.h"
#include "qelo/ui/dragdrop.h"
#include "qelo/ui/engine.h"

namespace ui {

namespace {

// A null state counts as disabled, so the result of stateOf can be passed in directly.
bool enabled(const state* st) { return st && !(st->flags & flagDisabled); }

// st must not be null. Testing accepts as well keeps an empty function from being called.
bool takesValue(const state* st) { return (st->flags & flagReorder) && st->accepts; }

// Formats live in one table for the process, so a registered list of
// pointers stays valid whatever the targets that declared them do, and two
// lists compare by pointer. The table only grows by the formats a program
// names, a handful.
transfer::Format* interned(std::string_view f) {
  // The table is never freed, so its pointers stay valid through program exit. Each format has its
  // own allocation and does not move when the table rehashes.
  static auto* table = new std::unordered_map<std::string_view, std::unique_ptr<transfer::Format>>;
  auto it = table->find(f);
  if (it != table->end()) return it->second.get();
  auto owned = std::make_unique<transfer::Format>(f);
  transfer::Format* p = owned.get();
  // The key views the stored copy, not f, whose characters may be gone after the call.
  table->emplace(std::string_view(*p), std::move(owned));
  return p;
}

// Comparing pointers is enough because interned gives equal formats the same one.
void addOnce(std::vector<transfer::Format*>& list, transfer::Format* f) {
  if (std::find(list.begin(), list.end(), f) == list.end()) list.push_back(f);
}

}  // namespace

// Goes through the hit chain and writes its choice into d. At each element a local value is tried
// first, then the declared formats; an element that fails leaves d empty for the next.
state* dataTargetAt(engine& e, platform::DataDragEvent& d, float x, float y) {
  d.Operation = 0;
  d.Formats.clear();
  for (uint64_t id : hitChain(e, x, y)) {
    state* st = e.stateOf(id);
    if (!enabled(st)) continue;
    if (takesValue(st) && d.Local.has_value() && st->accepts(d.Local)) {
      // A value can only be copied. A drag that allows just a move gets 0 here and goes on to the
      // element's data formats.
      d.Operation = transfer::Negotiate(d.Offer, transfer::OperationCopy);
      if (d.Operation != 0) return st;
    }
    const transfer::DropOptions* t = st->dataTarget.get();
    if (!t) continue;
    // Looping over the target's list rather than the offer keeps the target's order of preference.
    for (const transfer::Format& f : t->Formats) {
      // This format marks a drag session and carries nothing to deliver, so it is skipped even
      // when both sides name it.
      if (f == transfer::FormatDragSession) continue;
      const auto& offered = d.Offer.Formats;
      if (std::find(offered.begin(), offered.end(), f) == offered.end()) continue;
      if (std::find(d.Formats.begin(), d.Formats.end(), f) == d.Formats.end()) d.Formats.push_back(f);
    }
    d.Operation = transfer::Negotiate(d.Offer, transfer::Allowed(t->Operations));
    if (!d.Formats.empty() && d.Operation != 0) return st;
    // Formats may have matched without a common operation, or the reverse; both are cleared so
    // that half a match does not mix with an outer target's.
    d.Operation = 0;
    d.Formats.clear();
  }
  return nullptr;
}

bool engine::dataDragOver(platform::DataDragEvent* d, float x, float y) {
  if (!d) return false;
  // Runs before the copy below, so incoming also holds the chosen operation and formats.
  state* t = dataTargetAt(*this, *d, x, y);
  // Assigned into the kept copy, so hovering reuses its storage.
  if (!incoming) incoming = std::make_shared<platform::DataDragEvent>();
  *incoming = *d;
  dataOver = t ? t->id : 0;
  pointerX = x;
  pointerY = y;
  requestFrame();
  return t != nullptr;
}

// Does nothing without a hover, and a closed engine is not asked for another frame.
void engine::clearDataOver() {
  if (!incoming) return;
  incoming.reset();
  dataOver = 0;
  if (!closed) requestFrame();
}

bool engine::dataDrop(platform::DataDragEvent* d, float x, float y) {
  // The hover ends even when the drop is refused. The target is then searched for anew at the drop
  // point, not taken from dataOver.
  clearDataOver();
  if (!d) return false;
  state* t = dataTargetAt(*this, *d, x, y);
  if (!t) return false;
  if (takesValue(t) && d->Local.has_value() && t->accepts(d->Local)) {
    t->droppedValue = d->Local;
    t->hasDropped = true;
    t->dropX = x;
    t->dropY = y;
  } else {
    // Reads just the formats the target collected, and does so before its state is touched: a
    // failed read delivers nothing and reports operation 0.
    base::Result<transfer::Data> data = d->Data.Materialize(d->Formats);
    if (!data) {
      d->Operation = 0;
      return false;
    }
    t->dataDropped = std::make_shared<transfer::Drop>(transfer::Drop{std::move(*data), d->Operation});
  }
  requestFrame();
  return true;
}

// Gathers the built-in formats and those of the enabled targets seen in this pass, and tells the
// host only when the set differs from the last one.
void engine::syncDropFormats() {
  static transfer::Format* const builtIn[] = {interned(transfer::FormatFileList), interned(transfer::FormatURIList),
                                              interned(transfer::FormatDragSession)};
  std::vector<transfer::Format*>& next = dropScratch;
  next.assign(std::begin(builtIn), std::end(builtIn));
  for (const auto& [id, stp] : states) {
    const state* st = stp.get();
    if (!st->dataTarget || st->seen != frame || st->pass != pass || !enabled(st)) continue;
    for (const transfer::Format& f : st->dataTarget->Formats) addOnce(next, interned(f));
  }
  // Sorting by text makes the list independent of the order in which states are visited, so the
  // comparison below sees real changes only.
  std::sort(next.begin(), next.end(), [](const transfer::Format* a, const transfer::Format* b) { return *a < *b; });
  if (next == dropFormats) return;
  // Swapping keeps the storage of both lists for later calls. From here next refers to the old
  // list.
  std::swap(dropFormats, dropScratch);
  host->setDropFormats(dropFormats);
}

state* dropTarget(engine& e, float x, float y) {
  for (uint64_t id : hitChain(e, x, y)) {
    state* st = e.stateOf(id);
    if (enabled(st) && (st->flags & flagFileDrop)) return st;
  }
  return nullptr;
}

bool engine::fileDrag(float x, float y) {
  // A negative coordinate means that no element is hovered; fileDrop uses this to end the hover.
  state* t = x < 0 || y < 0 ? nullptr : dropTarget(*this, x, y);
  uint64_t id = t ? t->id : 0;
  if (id != dropOver) {
    dropOver = id;
    requestFrame();
  }
  return t != nullptr;
}

bool engine::fileDrop(float x, float y, const std::vector<std::string>& files) {
  fileDrag(-1, -1);
  state* t = dropTarget(*this, x, y);
  if (!t || files.empty()) return false;
  // Appended, so two drops before the next build both arrive, in order.
  t->dropped.insert(t->dropped.end(), files.begin(), files.end());
  requestFrame();
  return true;
}

Element AcceptData(const Element& e, transfer::DropOptions options) {
  node* n = e.resolve();
  if (!n) return {};
  // Without a state there is nowhere to keep the options, and the element is returned without
  // becoming a target.
  if (n->st) n->st->dataTarget = std::make_shared<transfer::DropOptions>(std::move(options));
  return elementOf(n);
}

std::optional<transfer::Drop> DroppedData(const Element& e) {
  node* n = e.resolve();
  if (!n || !n->st || !n->st->dataDropped) return std::nullopt;
  // Reading a drop marks the pass as consumed, which brings the extra build. The state keeps the
  // drop, and the caller gets a copy.
  n->c->rt->consumed = true;
  return *n->st->dataDropped;
}

bool DataDragOver(const Element& e) {
  node* n = e.resolve();
  if (!n) return false;
  const engine& rt = *n->c->rt;
  return rt.incoming && rt.dataOver == n->id;
}

Element AcceptDrop(const Element& e, Func<bool(const std::any&)> accept) {
  node* n = e.resolve();
  if (!n) return {};
  n->flags |= flagReorder;
  if (n->st) n->st->accepts = std::move(accept);
  return elementOf(n);
}

std::optional<std::any> DroppedValue(const Element& e) {
  node* n = e.resolve();
  if (!n || !n->st || !n->st->hasDropped) return std::nullopt;
  n->c->rt->consumed = true;
  return n->st->droppedValue;
}

}  // namespace ui

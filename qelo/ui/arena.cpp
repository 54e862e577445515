// The build context: arena slots, pass start and frame end, element creation
// and re-keying.
#include <algorithm>

#include "base/errors.h"
#include "qelo/ui/context.h"
#include "qelo/ui/engine.h"

namespace ui {

namespace {

// The image every slot is reset from. Copy-assigning it keeps the capacity
// of the node's lists and strings, so a steady view stops allocating for
// them after its first frames.
const node& freshNode() {
  static const node image{};
  return image;
}

int64_t chunksFor(int64_t used) { return (used + chunkSize - 1) / chunkSize; }

void clearSlots(std::vector<chunk>& chunks, int64_t from, int64_t to) {
  to = std::min<int64_t>(to, int64_t(chunks.size()) * chunkSize);
  for (int64_t s = from; s < to; ++s) chunks[s / chunkSize][s % chunkSize] = freshNode();
}

}  // namespace

node* context::at(int64_t s) const {
  if (s < 0 || s >= used) return nullptr;
  return &chunks[s / chunkSize][s % chunkSize];
}

node* context::alloc() {
  int64_t slot = used;
  size_t ci = size_t(slot / chunkSize);
  if (ci == chunks.size()) chunks.push_back(std::make_unique<node[]>(chunkSize));
  ++used;
  node* n = &chunks[ci][slot % chunkSize];
  *n = freshNode();
  n->serial = int32_t(used);
  n->epoch = rt ? rt->epoch : 0;
  return n;
}

void context::reset(base::Time frameNow, float width, float height) {
  engine& e = *rt;
  ++e.epoch;
  e.inputAt = 0;
  e.afterInputAt = 0;
  for (state* st : e.notices) {
    if (st->typing) e.typedInputs.push_back(st);
    st->changed = st->submitted = st->noticeQueued = st->changeDelivered = st->submitDelivered = false;
  }
  e.notices.clear();
  uint32_t low = uint32_t(e.epoch);
  if (low == 0) {
    // Handles of the retired owner can never match a later generation with
    // the same number.
    e.arena->rt = nullptr;
    e.arena = newOwner(&e);
  }
  e.arena->generation = low;
  keySet = false;
  nextKey = AnyKey();
  e.afterInputs.clear();
  e.inputs.clear();
  e.actions.clear();
  dirty = std::max(dirty, used);
  used = 0;
  now = frameNow;
  w = width;
  h = height;
  theme = e.defaultTheme();
  tree = nullptr;
  overlay = nullptr;
  reveal.clear();
  transitions.clear();
  sortedUses.clear();
  dividers.clear();
  router = nullptr;
  routers = 0;
  inert = false;

  node* r = alloc();
  r->c = this;
  r->id = rootID;
  r->kind = kindBox;
  r->width = {width, unit::points};
  r->height = {height, unit::points};
  r->st = e.lookState(rootID).first;
  r->bg = theme->Background;
  r->ts.family = theme->Font;
  r->ts.size = theme->FontSize;
  r->ts.color = theme->Text;
  r->ts.set = textStyle::bitFamily | textStyle::bitSize | textStyle::bitColor;
  root = r;
  parent = r;
}

node* context::newElement(kind k) {
  if (!parent) base::Panic("ui: element created outside of a view function");
  if (parent->kind == kindText && k != kindText) base::Panic("ui: only text elements (Text, Link, RichText) go inside a text");
  node* n = alloc();
  n->c = this;
  n->kind = k;
  n->id = positionalID(parent->id, k, parent->nchild);
  bool keyed = keySet;
  if (keyed) {
    n->id = keyedID(parent->id, nextKey);
    n->key = std::move(nextKey);
    keySet = false;
    nextKey = AnyKey();
  }
  n->parent = parent;
  n->depth = parent->depth + 1;
  if (parent->last) {
    parent->last->next = n;
  } else {
    parent->first = n;
  }
  parent->last = n;
  ++parent->nchild;
  auto [st, dup] = rt->lookState(n->id);
  n->st = st;
  if (keyed && dup) rt->duplicateKey(n->id, n->key, &keyWhere);
  return n;
}

void context::rekey(node* n, const AnyKey& key, const std::source_location* where) {
  uint64_t id = keyedID(n->parent ? n->parent->id : 0, key);
  auto [st, dup] = rt->lookState(id);
  if (dup && n->id != id) rt->duplicateKey(id, key, where);
  n->id = id;
  n->st = st;
}

node* context::overlayRoot() {
  if (overlay) return overlay;
  node* n = alloc();
  n->c = this;
  n->id = overlayID;
  n->kind = kindBox;
  n->flags = flagAbsolute | flagPassThrough;
  for (auto& l : n->inset) l = {0, unit::points};
  n->depth = 1;
  n->st = rt->lookState(overlayID).first;
  overlay = n;
  return n;
}

void trimArena(std::vector<chunk>& chunks, int64_t used, int64_t dirty) {
  int64_t inUse = chunksFor(used);
  int64_t keep = inUse + 1;
  clearSlots(chunks, used, std::min(dirty, keep * chunkSize));
  if (int64_t(chunks.size()) > inUse && int64_t(chunks.size()) > keep) chunks.resize(size_t(keep));
}

void context::finish() {
  trimArena(chunks, used, std::max(dirty, used));
  size_t n = size_t(rt && rt->exitsBuilt ? chunksFor(used) + 1 : 1);
  n = std::min(n, spare.size());
  clearSlots(spare, 0, std::min<int64_t>(spareDirty, int64_t(n) * chunkSize));
  spare.resize(n);
  dirty = used;
  spareDirty = 0;
}

void context::swapArenas() {
  std::swap(chunks, spare);
  std::swap(dirty, spareDirty);
  used = dirty;
}

std::pair<state*, bool> engine::lookState(uint64_t id) {
  state* st;
  bool dup = false;
  auto it = states.find(id);
  if (it != states.end()) {
    st = it->second.get();
    dup = st->seen == frame && st->pass == pass;
  } else {
    std::unique_ptr<state> fresh;
    if (!free.empty()) {
      fresh = std::move(free.back());
      free.pop_back();
      *fresh = state();
    } else {
      fresh = std::make_unique<state>();
    }
    fresh->id = id;
    fresh->born = frame;
    st = fresh.get();
    states.emplace(id, std::move(fresh));
  }
  st->rt = this;
  st->seen = frame;
  st->pass = pass;
  st->dragValue.reset();
  st->dragFn.reset();
  st->accepts.reset();
  st->dataSource.reset();
  st->dataTarget.reset();
  return {st, dup};
}

}  // namespace ui

// The build context: arena slots, pass start and frame end, element creation
// and re-keying.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>

#include "base/errors.h"
#include "qelo/ui/context.h"
#include "qelo/ui/engine.h"

namespace ui {

namespace {

// The image every slot is reset from.
const node& freshNode() {
  // Built once on first use; it must stay unchanged, since each reset copies from it.
  static const node image{};
  return image;
}

// Resetting a slot is the bulk of building a node, so it is done by hand:
// the members that own storage are emptied in place (lists and texts keep
// their capacity, so a steady view stops allocating for them after its first
// frames), and every run of plain members between them is copied from the
// image as bytes. The member tables below list every member in declaration
// order; the compile-time checks make sure that they cover each record whole,
// so a member added without being listed, or a member owning storage placed
// inside a run of plain ones, stops the build.
struct member {
  size_t at, size, align;
  bool plain;  // trivially copyable: copied with its run as bytes
};
// A half-open range of byte offsets, from included and to excluded.
struct byteRun {
  size_t from, to;
};

#define QELO_MEMBER(T, f)                                                                            \
  member {                                                                                           \
    offsetof(T, f), sizeof(T::f), alignof(decltype(T::f)), std::is_trivially_copyable_v<decltype(T::f)> \
  }

template <size_t N>
constexpr bool tiles(const std::array<member, N>& ms, size_t size, size_t align) {
  // Walks the members by offset. A member that starts before the previous end is out of order. A
  // gap as large as the next member's alignment cannot be padding: after an end at 4, an 8-aligned
  // member at 8 is accepted, but at 16 the gap of 12 means something is unlisted.
  size_t end = 0;
  for (const member& m : ms) {
    if (m.at < end || m.at - end >= m.align) return false;  // only padding between neighbours
    end = m.at + m.size;
  }
  // The same test for the tail: what remains after the last member must be smaller than the
  // record's alignment.
  return end <= size && size - end < align;
}

template <size_t N>
constexpr size_t countRuns(const std::array<member, N>& ms) {
  // Counts the plain members that start a run, those at the front or right after an owning one.
  // Plain, plain, owning, plain gives 2.
  size_t n = 0;
  for (size_t i = 0; i < N; ++i) n += ms[i].plain && (i == 0 || !ms[i - 1].plain);
  return n;
}

template <size_t N>
constexpr size_t countOwning(const std::array<member, N>& ms) {
  // Used only in the compile-time check below. When its result changes, clearNode has to be
  // brought in line before the number there is.
  size_t n = 0;
  for (const member& m : ms) n += !m.plain;
  return n;
}

template <size_t R, size_t N>
constexpr std::array<byteRun, R> runsOf(const std::array<member, N>& ms) {
  // R must be countRuns of the same table. Plain members at 0 and 8, each 8 long, an owning one at
  // 16 and a plain one of 4 at 48 give the runs 0 to 16 and 48 to 52. Padding inside a run is
  // copied along with it.
  std::array<byteRun, R> runs{};
  size_t r = 0;
  for (size_t i = 0; i < N; ++i) {
    if (!ms[i].plain) continue;
    if (i == 0 || !ms[i - 1].plain) runs[r++] = {ms[i].at, ms[i].at};
    runs[r - 1].to = ms[i].at + ms[i].size;
  }
  return runs;
}

// Copies the plain runs of a record from its image, each with a size known
// at compile time.
template <const auto& runs, class T, size_t... I>
void copyRuns(T& to, const T& from, std::index_sequence<I...>) {
  // The bytes are copied over a live object, which is allowed only because each run holds nothing
  // but trivially copyable members.
  auto* d = reinterpret_cast<unsigned char*>(&to);
  auto* s = reinterpret_cast<const unsigned char*>(&from);
  (std::memcpy(d + runs[I].from, s + runs[I].from, runs[I].to - runs[I].from), ...);
}
template <const auto& runs, class T>
void copyRuns(T& to, const T& from) {
  copyRuns<runs>(to, from, std::make_index_sequence<runs.size()>());
}

template <class T>
void drop(std::shared_ptr<T>& p) {
  // An empty pointer is left alone. Both tests are needed: a shared_ptr can own something while
  // get() is null, or hold an address without owning anything, and either one must be reset.
  if (p.get() || p.use_count()) p.reset();
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
#define M(f) QELO_MEMBER(node, f)
// The order must be that of the declaration, because tiles and runsOf read neighbouring entries as
// neighbours in memory.
constexpr std::array nodeMembers{
    M(epoch), M(key), M(valueInput), M(c), M(id), M(kind), M(flags), M(parent), M(first), M(last), M(next),
    M(nchild), M(depth), M(st), M(track), M(row), M(wrap), M(reverse), M(wrapReverse), M(justify), M(align),
    M(self), M(alignContent), M(gapX), M(gapY), M(pad), M(margin), M(width), M(height), M(minW), M(minH), M(maxW),
    M(maxH), M(grow), M(shrink), M(basis), M(inset), M(aspect), M(grid), M(cols), M(rows), M(justifyItems),
    M(cell), M(justifySelf), M(transform), M(originX), M(originY), M(originSet), M(world), M(content),
    M(contentSet), M(pose), M(poseAnim), M(poseSet), M(poseM), M(poseFade), M(reposed), M(backface), M(bg),
    M(fill), M(grad), M(stripes), M(border), M(borderC), M(borderStyle), M(radius), M(shadows), M(material),
    M(opacity), M(opacitySet), M(cursor), M(paintFn), M(styleFn), M(paintAfterFn), M(inputFn), M(textClient),
    M(caret), M(takesText), M(text), M(spans), M(spansKey), M(ownText), M(paragraph), M(merged), M(runes),
    M(frags), M(ts), M(maxLines), M(single), M(noWrap), M(ellipsis), M(image), M(svg), M(webView), M(fit),
    M(gray), M(dismissed), M(rotate), M(label), M(widget), M(role), M(checked), M(expanded), M(vertical), M(tip),
    M(highlighted), M(accValue), M(accRange), M(hasRange), M(accStep), M(x), M(y), M(w), M(h), M(contentW),
    M(contentH), M(barInset), M(scrollBase), M(popover), M(list), M(listRow), M(rowIndex), M(rowsOf),
    M(focusGroup), M(groupSelects), M(overflow), M(collapsed), M(segment), M(activeDescendant), M(nameFrom),
    M(nameJoin), M(setPos), M(setSize), M(choosesItems), M(search), M(description), M(invalid), M(field),
    M(form), M(baselines), M(rowMinW), M(followX), M(sort), M(colFit), M(level), M(expandable), M(chooseMany),
    M(gridFit), M(tl), M(measures), M(nmeasure), M(leaf), M(leafOK), M(intr), M(intrOK), M(leaving), M(ghosts),
    M(attach), M(serial)};
#undef M
#define M(f) QELO_MEMBER(textStyle, f)
constexpr std::array styleMembers{M(set),       M(family),    M(size),      M(weight),     M(italic),
                                  M(color),     M(lineHeight), M(fixedLine), M(align),      M(underline),
                                  M(wavy),      M(strike),    M(spacing),   M(features),   M(decoColor),
                                  M(decoThick), M(background), M(selection)};
#undef M
#define M(f) QELO_MEMBER(Transform, f)
constexpr std::array transformMembers{M(m), M(d3)};
#undef M
#define M(f) QELO_MEMBER(ContentTransition, f)
constexpr std::array contentMembers{M(Numeric), M(Down), M(Animation)};
#undef M
#pragma GCC diagnostic pop
#undef QELO_MEMBER

// offsetof is guaranteed only for standard-layout types, and all the tables depend on it.
static_assert(std::is_standard_layout_v<node> && std::is_standard_layout_v<textStyle> && std::is_standard_layout_v<Transform> &&
              std::is_standard_layout_v<ContentTransition>);
static_assert(tiles(nodeMembers, sizeof(node), alignof(node)), "every member of ui::node is listed, in order");
static_assert(tiles(styleMembers, sizeof(textStyle), alignof(textStyle)));
static_assert(tiles(transformMembers, sizeof(Transform), alignof(Transform)));
static_assert(tiles(contentMembers, sizeof(ContentTransition), alignof(ContentTransition)));
// The members that own storage, each emptied by name in clearNode.
static_assert(countOwning(nodeMembers) == 28 && countOwning(styleMembers) == 2 &&
              countOwning(transformMembers) == 1 && countOwning(contentMembers) == 1);

// Worked out at compile time, so a reset only runs a fixed series of copies.
constexpr auto nodeRuns = runsOf<countRuns(nodeMembers)>(nodeMembers);
constexpr auto styleRuns = runsOf<countRuns(styleMembers)>(styleMembers);
constexpr auto transformRuns = runsOf<countRuns(transformMembers)>(transformMembers);
constexpr auto contentRuns = runsOf<countRuns(contentMembers)>(contentMembers);

// Makes n equal to the image, keeping the capacity of its lists and texts.
void clearNode(node& n) {
  const node& img = freshNode();
  // Skips every owning member. Those are emptied by name below, and one left out would carry its
  // old content into the next element that gets this slot.
  copyRuns<nodeRuns>(n, img);
  if (!n.key.IsNull()) n.key = AnyKey();
  n.valueInput.reset();
  n.cols.clear();
  n.rows.clear();
  // Transform, content and text style each own storage, so the node's runs pass over them whole.
  // Each has a table of its own for its plain part.
  copyRuns<transformRuns>(n.transform, img.transform);
  drop(n.transform.d3);
  copyRuns<contentRuns>(n.content, img.content);
  drop(n.content.Animation);
  n.poseAnim.clear();
  n.shadows.clear();
  drop(n.material);
  n.paintFn.reset();
  n.styleFn.reset();
  n.paintAfterFn.reset();
  n.inputFn.reset();
  drop(n.textClient);
  n.text.clear();
  n.spans.clear();
  n.spansKey.clear();
  n.ownText.clear();
  n.frags.clear();
  // Only the plain part of the style; family and features follow by clear(), which keeps their
  // capacity.
  copyRuns<styleRuns>(n.ts, img.ts);
  n.ts.family.clear();
  n.ts.features.clear();
  n.ellipsis.clear();
  drop(n.image);
  drop(n.svg);
  n.label.clear();
  n.widget.clear();
  n.accValue.clear();
  n.description.clear();
  drop(n.tl);
}

// Rounds up: 0 slots need 0 chunks, chunkSize slots need 1 and one more slot needs 2.
int64_t chunksFor(int64_t used) { return (used + chunkSize - 1) / chunkSize; }

// Empties the slots from the first up to but not including the second bound, cut to the chunks
// that exist, so callers may pass a bound beyond the storage.
void clearSlots(std::vector<chunk>& chunks, int64_t from, int64_t to) {
  to = std::min<int64_t>(to, int64_t(chunks.size()) * chunkSize);
  for (int64_t s = from; s < to; ++s) clearNode(chunks[s / chunkSize][s % chunkSize]);
}

}  // namespace

node* context::at(int64_t s) const {
  // Slots past used may exist and still hold nodes of an earlier pass, so the limit is used and
  // not the storage size.
  if (s < 0 || s >= used) return nullptr;
  return &chunks[s / chunkSize][s % chunkSize];
}

// Takes the next slot and adds a chunk when the last is full. Each chunk is its own heap array, so
// growing the vector moves no node and earlier node pointers stay valid.
node* context::alloc() {
  int64_t slot = used;
  size_t ci = size_t(slot / chunkSize);
  if (ci == chunks.size()) chunks.push_back(std::make_unique<node[]>(chunkSize));
  ++used;
  node* n = &chunks[ci][slot % chunkSize];
  clearNode(*n);
  // used has already been raised, so serials start at 1: slot 0 gets serial 1.
  n->serial = int32_t(used);
  n->epoch = rt ? rt->epoch : 0;
  return n;
}

// Starts a pass: retires the previous one's handles, notices and callbacks, rewinds the arena and
// creates the root. The epoch must rise before the first alloc, which stamps it on the node.
void context::reset(base::Time frameNow, float width, float height) {
  engine& e = *rt;
  ++e.epoch;
  e.inputAt = 0;
  e.afterInputAt = 0;
  for (state* st : e.notices) {
    // Recorded before the flags are cleared and the list is emptied, as the list is what names
    // these states.
    if (st->typing) e.typedInputs.push_back(st);
    st->changed = st->submitted = st->noticeQueued = st->changeDelivered = st->submitDelivered = false;
  }
  e.notices.clear();
  // Handles compare only the low 32 bits. When those wrap to 0, a new owner takes over so that
  // numbers can be used again.
  uint32_t low = uint32_t(e.epoch);
  if (low == 0) {
    // Handles of the retired owner can never match a later generation with
    // the same number.
    e.arena->rt = nullptr;
    e.arena = newOwner(&e);
  }
  e.arena->generation = low;
  // A key that was set but never taken by an element must not reach the first element of this
  // pass.
  keySet = false;
  nextKey = AnyKey();
  e.afterInputs.clear();
  e.inputs.clear();
  e.actions.clear();
  // Remembers the highest slot filled by any pass since the last finish(). If one pass used 300
  // slots and the next uses 50, slots 50 to 299 still hold old content that finish() has to clear.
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

  // The arena was just rewound, so the root takes slot 0. It needs a state like any other node but
  // bypasses newElement, which requires a parent.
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
  // Marks the three text members assigned above as set on the root.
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
  // Built from the parent's id, the kind and the number of siblings so far. Inserting an element
  // earlier therefore shifts the ids after it, and with them the retained state, unless a key
  // replaces the position.
  n->id = positionalID(parent->id, k, parent->nchild);
  bool keyed = keySet;
  if (keyed) {
    // The key is used up here: moved into the node, then reset, so the next sibling is positional
    // again.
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
  // Only a keyed element reports a duplicate, as only there did the caller choose the id.
  if (keyed && dup) rt->duplicateKey(n->id, n->key, &keyWhere);
  return n;
}

// Gives a built node a keyed id and the state that goes with it. The node's place in the tree is
// untouched, and ids of children already built from the old id do not change.
void context::rekey(node* n, const AnyKey& key, const std::source_location* where) {
  uint64_t id = keyedID(n->parent ? n->parent->id : 0, key);
  auto [st, dup] = rt->lookState(id);
  // Looking up the node's own id again in the same pass also counts as a duplicate, so the ids are
  // compared first.
  if (dup && n->id != id) rt->duplicateKey(id, key, where);
  n->id = id;
  n->st = st;
}

// Created on first request and then shared until the next reset. It is linked to no parent, so a
// walk from root does not meet it.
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

// Keeps the chunks in use plus one, so a view that grows slightly need not allocate. With 2 in
// use, 5 chunks become 3. Used-up slots in the kept chunks are cleared so that they let go of what
// they own; the dropped chunks do so when destroyed.
void trimArena(std::vector<chunk>& chunks, int64_t used, int64_t dirty) {
  int64_t inUse = chunksFor(used);
  int64_t keep = inUse + 1;
  clearSlots(chunks, used, std::min(dirty, keep * chunkSize));
  if (int64_t(chunks.size()) > inUse && int64_t(chunks.size()) > keep) chunks.resize(size_t(keep));
}

void context::finish() {
  trimArena(chunks, used, std::max(dirty, used));
  // The spare arena is kept as large as the main one only while exitsBuilt is set; otherwise it
  // shrinks to a single chunk at most.
  size_t n = size_t(rt && rt->exitsBuilt ? chunksFor(used) + 1 : 1);
  n = std::min(n, spare.size());
  clearSlots(spare, 0, std::min<int64_t>(spareDirty, int64_t(n) * chunkSize));
  spare.resize(n);
  // After the clearing, only the slots in use hold content, so dirty falls back to used.
  // swapArenas relies on this.
  dirty = used;
  spareDirty = 0;
}

void context::swapArenas() {
  std::swap(chunks, spare);
  std::swap(dirty, spareDirty);
  // Only the dirty mark travels with the chunks, so the number of slots in use is taken from it.
  used = dirty;
}

// Finds or creates the retained state for an id and marks it as built in this pass. The flag is
// true when the same id was already looked up in the same frame and pass.
std::pair<state*, bool> engine::lookState(uint64_t id) {
  if (builtFrame != frame || builtPass != pass) {
    // A frame or pass number is never current twice, so no state is built
    // in the new one yet.
    built.clear();
    builtFrame = frame;
    builtPass = pass;
  }
  state* st;
  bool dup = false;
  auto it = states.find(id);
  if (it != states.end()) {
    st = it->second.get();
    // Must be read before seen and pass are overwritten below, or every lookup would look like a
    // duplicate.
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
    // The map owns the state through a unique_ptr, so the pointer stays valid as entries are
    // added.
    st = fresh.get();
    states.emplace(id, std::move(fresh));
  }
  // A state enters built once per pass, however often its id is looked up.
  if (!dup) built.push_back(st);
  st->rt = this;
  st->seen = frame;
  st->pass = pass;
  // Drag and drop settings last for one build only: each lookup drops them, and the view has to
  // attach them again.
  st->dragValue.reset();
  st->dragFn.reset();
  st->accepts.reset();
  drop(st->dataSource);
  drop(st->dataTarget);
  return {st, dup};
}

}  // namespace ui

// The list model between frames: scroll requests, resynchronising anchor,
// selection and pivot with changed data, the plan of rows to build, the
// section-header lookup and what a layout leaves for the next frame.
#include "qelo/ui/list.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "qelo/ui/engine.h"
#include "qelo/ui/layout.h"
#include "qelo/ui/scroll.h"

namespace ui {

namespace {

// A key that has moved more than this many rows from its last known index counts as gone. It
// bounds the calls to Key that one lookup can make.
constexpr int64_t maxKeySearch = 1000;
// Limits each direction of the plan's walk, so rows of tiny or zero height cannot make it run over
// the whole list.
constexpr int64_t maxPlanWalk = 4096;
constexpr int64_t maxHeaderSearch = 100000;
constexpr int64_t overscan = 2;

// Maps refilled every pass keep their nodes for the next fill, so the steady
// frames of a list allocate nothing. One spare list per map type serves all
// lists, which live on the UI thread only.
template <class Map>
std::vector<typename Map::node_type>& spareNodes() {
  // Allocated once and never freed, so it stays usable while other statics are destroyed at exit.
  static auto* spare = new std::vector<typename Map::node_type>;
  return *spare;
}

template <class Map>
void recycle(Map& m) {
  auto& spare = spareNodes<Map>();
  while (!m.empty()) spare.push_back(m.extract(m.begin()));
}

// m[k] = v, in a recycled node when there is one.
template <class Map>
void put(Map& m, const typename Map::key_type& k, typename Map::mapped_type v) {
  auto& spare = spareNodes<Map>();
  if (spare.empty()) {
    m.insert_or_assign(k, std::move(v));
    return;
  }
  // While a node is outside its map its key may be rewritten, which is what lets it serve a new
  // row without an allocation.
  typename Map::node_type node = std::move(spare.back());
  spare.pop_back();
  node.key() = k;
  node.mapped() = std::move(v);
  auto r = m.insert(std::move(node));
  // A key already present makes insert hand the node back in r.node. The new value still wins, and
  // the node returns to the spares.
  if (!r.inserted) {
    r.position->second = std::move(r.node.mapped());
    spare.push_back(std::move(r.node));
  }
}

}  // namespace

// Only records the request. The next plan and layout both read it, and remember clears it once the
// layout has applied it.
void ListState::ScrollTo(int64_t row, Align align) { req = listRequest{.set = true, .row = row, .align = align}; }

void ListState::ScrollIntoView(int64_t row) { req = listRequest{.set = true, .near = true, .row = row}; }

void ListState::ScrollToEnd() { req = listRequest{.set = true, .end = true}; }

std::pair<int64_t, int64_t> ListState::Visible() {
  // Marks the answer as used, so that remember asks for another frame if the coming layout changes
  // it. AtEnd does the same.
  read = true;
  if (!laidOut) return {0, -1};
  return {first, last};
}

bool ListState::AtEnd() {
  read = true;
  return atEnd;
}

// Searches outward from hint, upwards first at each distance: from 10 it tries 10, 9, 11, 8, 12.
// With duplicate keys the nearest one is therefore found. It gives up once both sides have left
// the list or the search limit is reached.
std::pair<int64_t, bool> ListState::find(const AnyKey& key, int64_t hint, int64_t n) const {
  for (int64_t d = 0; d <= maxKeySearch; ++d) {
    int64_t up = hint - d, down = hint + d;
    if (up < 0 && down >= n) break;
    if (up >= 0 && up < n && keyOf(up) == key) return {up, true};
    if (d > 0 && down >= 0 && down < n && keyOf(down) == key) return {down, true};
  }
  return {-1, false};
}

// padTop includes the border, so y + border - padTop is the row coordinate at the inner top edge.
// With border 1, padTop 9 and y 100 the lookup is at 92; if the row there has its top at 80, the
// result is 80 + 9 - 100 = -11.
std::pair<int64_t, double> ListState::anchorAt(double y) {
  int64_t row = heights.rowAt(std::max(0.0, y + border - padTop), gap);
  return {row, heights.top(row, gap) + padTop - y};
}

// Runs before plan. Keys are resolved first, against the heights and indices of the last layout;
// only then are the heights cut to n and the anchor clamped.
void ListState::sync(node* e, int64_t n) {
  if (!started) {
    started = true;
    following = FollowEnd;
    selRow = lead = pivot = -1;
    header.row = -1;
  }
  const Theme* t = e->c->theme;
  // Eight spacing units, or 32 when there is no theme or its spacing is not positive.
  heights.def = 8 * (t && t->Spacing > 0 ? t->Spacing : 4);
  if (Key && n > 0) {
    if (!anchorKey.IsNull()) {
      auto [at, ok] = find(anchorKey, anchor, n);
      if (ok && at != anchor) {
        // Room for both the old and the new count during the shift; the resize further down brings
        // the heights to exactly n.
        heights.resize(std::max(n, heights.n));
        heights.shift(at - anchor);
        anchor = at;
        header.ok = false;
      }
    }
    // The selection follows its key only while *sel still holds the index noted at the last
    // layout. If the application has written another index since, that choice stands. A key that
    // is not found clears the selection to -1.
    if (int64_t* sel = selection(); sel && *sel == selRow && !selKey.IsNull()) {
      auto [at, ok] = find(selKey, selRow, n);
      *sel = selRow = ok ? at : -1;
    }
    if (!pivotKey.IsNull()) {
      auto [at, ok] = find(pivotKey, pivot, n);
      pivot = ok ? at : -1;
    }
  }
  if (heights.n != n) {
    heights.resize(n);
    header.ok = false;
  }
  anchor = n > 0 ? std::clamp<int64_t>(anchor, 0, n - 1) : 0;

  ui::state* st = e->st;
  if (!st) return;
  engine& rt = *e->c->rt;
  // wroteY can be compared with scrollY only if this list already laid out this state in an
  // earlier frame.
  if (st->list == this && st->born != rt.frame && laidOut) {
    if (st->scrollY != wroteY && !req.set) {
      double H = st->h;
      double maxY = std::max(0.0, st->contentH - H);
      double y = std::clamp(st->scrollY, 0.0, maxY);
      bool end = maxY > 0 && y >= maxY - 0.5;
      if (end) {
        req = listRequest{.set = true, .end = true};
      } else if (double d = y - wroteY; -2 * H <= d && d <= 2 * H) {
        inset += d;
      } else {
        req = listRequest{.set = true, .offset = true, .y = y};
      }
      // Scrolling away from the end stops the following, and scrolling back to it resumes it.
      following = FollowEnd && end;
    }
  } else {
    if (st->moveFrame == rt.frame && st->startY != st->scrollY && !req.set) {
      req = listRequest{.set = true, .offset = true, .y = std::max(0.0, st->scrollY)};
    }
    st->list = this;
  }
  wroteY = st->scrollY;
}

// Walks from the anchor through known or estimated heights to choose the rows to build. It may
// guess wrong, as layout builds rows that turn out to be needed.
ListState::plan_ ListState::plan(node* e, int64_t n) {
  if (n == 0) return {};
  double H = e->st ? e->st->h : 0;
  if (!(H > 0)) H = e->c->h;
  int64_t a = anchor;
  double at = padTop - inset, bound = 0;
  bool toEnd = false;
  if (req.set) {
    if (req.offset) {
      std::tie(a, at) = anchorAt(req.y);
      if (req.hint) {
        a = std::clamp<int64_t>(req.row, 0, n - 1);
        at = heights.top(a, gap) + padTop - req.y;
      }
    } else if (req.end) {
      toEnd = true;
    } else {
      a = std::clamp<int64_t>(req.row, 0, n - 1);
      at = 0;
      // The alignment is settled only in layout, so a viewport is planned on both sides of the
      // row. With H 200, rows of 20 and no gap, row 50 gives 40 to 60, and 38 to 62 with overscan,
      // if the list is that long.
      bound = -H;
    }
  } else if (following) {
    toEnd = true;
  }
  if (toEnd) {
    a = n - 1;
    at = H - heights.height(n - 1);
  }
  int64_t i = a;
  for (double y = at; i < n && y < H && i - a < maxPlanWalk; ++i) y += heights.height(i) + gap;
  int64_t j = a;
  for (double y = at; j > 0 && y > bound && a - j < maxPlanWalk; --j) y -= heights.height(j - 1) + gap;
  return {a, std::max<int64_t>(0, j - overscan), std::min(n, i + overscan)};
}

int64_t ListState::headerAbove(int64_t row, int64_t count) {
  if (!Header) return -1;
  // A remembered header is reused only if it is still a header in the current data. sync drops the
  // whole record when the count changes or the anchor's key has moved.
  bool usable = header.ok && (header.row == -1 || (header.row < count && Header(header.row)));
  if (usable && header.from <= row && row <= header.from + maxHeaderSearch) {
    // Only the rows below the last lookup need testing; if none is a header, the old answer holds
    // and the record is extended to row.
    for (int64_t r = row; r > header.from; --r) {
      if (Header(r)) {
        header = listHeader{r, row, r, true};
        return r;
      }
    }
    header.from = row;
    return header.row;
  }
  // A remembered -1 counts only if its search reached row 0. One cut off at a later row may have
  // missed a header further up.
  if (usable && row >= header.stop && (header.row >= 0 || header.stop == 0)) return header.row;
  int64_t low = std::max<int64_t>(row - maxHeaderSearch, 0);
  for (int64_t r = row; r >= low; --r) {
    if (Header(r)) {
      header = listHeader{r, row, r, true};
      return r;
    }
  }
  header = listHeader{-1, row, low, true};
  return -1;
}

void ListState::remember(node* e, int64_t fv, int64_t lv, bool end, double y) {
  // Compared before the fields below are overwritten: a caller that read the old values needs
  // another frame to see the new ones.
  if (read && (fv != first || lv != last || end != atEnd)) {
    if (engine* rt = e->c->rt) rt->animating = true;
  }
  int64_t count = frame.n;
  req = listRequest{};
  laidOut = true;
  wroteY = y;
  read = false;
  first = fv;
  last = lv;
  atEnd = end;
  following = FollowEnd && end;
  anchor = std::max<int64_t>(fv, 0);
  anchorKey = AnyKey();
  if (count == 0) {
    inset = 0;
  } else if (Key) {
    anchorKey = Key(anchor);
  }
  // Keys are noted together with their indices, so the next sync can find the same rows after the
  // data has changed.
  selKey = pivotKey = AnyKey();
  if (int64_t* sel = selection()) {
    selRow = *sel;
    if (Key && selRow >= 0 && selRow < count) selKey = Key(selRow);
  }
  if (Key && Selection && pivot >= 0 && pivot < count) pivotKey = Key(pivot);
  recycle(rows);
  for (const listRow& r : frame.rows) put(rows, r.e->id, listRowID{r.i, r.key});
}

// One layout of a list element: measure the built rows, place the anchor
// row, fill and clamp, then position, pin and remember. Rows are in the
// box's own coordinates, its outer top at 0.
namespace {

constexpr size_t maxBuiltRows = 4096;

// Rows first to last form an unbroken run of built, measured rows, with yFirst and yLast the tops
// of its two ends. Fill, clamp and alignment change only this run's ends; the rows get their own y
// later, in run.
struct listLayout {
  node* n;
  listFrame& f;
  ListState& s;
  int64_t count;
  float W = 0;
  double gap = 0, padTop = 0, padBottom = 0, H = 0, topEdge = 0, bottomEdge = 0;
  int64_t first = 0, last = 0;
  double yFirst = 0, yLast = 0;

  double height(int64_t i) { return s.heights.height(i); }
  double top(int64_t i) { return s.heights.top(i, gap); }
  double bottomInset() const { return H - padBottom; }

  // The row must have been built, as at() throws otherwise. The reference does not survive a later
  // add, which may reallocate f.rows.
  listRow& rowOf(int64_t i) { return f.rows[size_t(f.at.at(i))]; }

  void measure(int64_t i) {
    node* e = rowOf(i).e;
    s.heights.set(i, heightAt(e, W, unbounded));
  }

  // Builds row i late when the plan left it out; false at the cap.
  bool ensure(int64_t i) {
    if (f.at.count(i)) return true;
    if (f.rows.size() >= maxBuiltRows) return false;
    add(i);
    return true;
  }

  void add(int64_t i) {
    f.buildLate(i);
    // Relies on buildLate having appended the row at the end of f.rows.
    put(f.at, i, int64_t(f.rows.size()) - 1);
    measure(i);
  }

  void fill() {
    while (last < count - 1 && yLast + height(last) + gap < bottomEdge && ensure(last + 1)) {
      yLast += height(last) + gap;
      ++last;
    }
    // ensure builds and measures the row before its height is subtracted, so yFirst moves by the
    // real height and not an estimate.
    while (first > 0 && yFirst > topEdge && ensure(first - 1)) {
      --first;
      yFirst -= height(first) + gap;
    }
  }

  void move(double d) {
    yFirst += d;
    yLast += d;
  }

  // The anchor row and its top from the pending request.
  std::pair<int64_t, double> anchor();
  double rowRequestTop(int64_t a);
  void clampEnds();
  void alignAll();
  node* pinHeader(int64_t topRow, int64_t lastRow, double edge);
  void relink(node* pinned);
  void run(float w, float h);
  void empty(float h);
};

// Tests the cases in the same order of precedence as plan. Each case calls ensure first, so that
// the row has been measured before its height is used.
std::pair<int64_t, double> listLayout::anchor() {
  const listRequest& r = s.req;
  if (r.end || (s.following && !r.set)) {
    int64_t a = count - 1;
    ensure(a);
    return {a, bottomInset() - height(a)};
  }
  if (r.offset) {
    int64_t a = s.anchorAt(r.y).first;
    if (r.hint) a = std::clamp<int64_t>(r.row, 0, count - 1);
    ensure(a);
    return {a, top(a) + padTop - r.y};
  }
  if (r.set) {
    int64_t a = std::clamp<int64_t>(r.row, 0, count - 1);
    ensure(a);
    return {a, rowRequestTop(a)};
  }
  int64_t a = std::clamp<int64_t>(s.anchor, 0, count - 1);
  ensure(a);
  return {a, padTop - s.inset};
}

// Where a requested row goes; a pinned section header above it narrows the
// band it may rest in.
double listLayout::rowRequestTop(int64_t a) {
  const listRequest& r = s.req;
  double hr = height(a);
  double limit = topEdge, rest = padTop;
  if (s.Header && !s.Header(a)) {
    int64_t h = s.headerAbove(a, count);
    if (h >= 0 && ensure(h)) {
      limit = topEdge + height(h);
      rest = std::max(padTop, limit);
    }
  }
  if (r.near) {
    // The row's present position, since the last offset equals the old anchor's top plus inset. A
    // row wholly inside the band stays put. With no padding or border, H 200 and height 30, a row
    // at 190 moves to 170 and one at -10 to the top.
    double v = top(a) + padTop - (top(s.anchor) + s.inset);
    if (v < limit || hr > bottomEdge - limit) return rest;
    if (v + hr > bottomEdge) return bottomInset() - hr;
    return v;
  }
  if (r.align == AlignCenter) return (limit + bottomEdge - hr) / 2;
  if (r.align == AlignEnd) return bottomInset() - hr;
  return rest;
}

void listLayout::clampEnds() {
  // Each move can expose rows whose measured heights differ from their estimates and open a gap
  // again, so the check repeats, at most four times.
  for (int pass = 0; pass < 4; ++pass) {
    if (first == 0 && last == count - 1) return;
    double below = yLast + height(last) + padBottom;
    // The rows end above the bottom, so they are pulled down: with H 200 and below 180 they move
    // by 20.
    if (first > 0 && last == count - 1 && below < H) {
      move(H - below);
    } else if (first == 0 && last < count - 1 && yFirst > padTop) {
      move(padTop - yFirst);
    } else {
      return;
    }
    fill();
  }
}

// Every row is placed: rows that fit follow the element's justification,
// rows that do not keep no gap at the start or the end.
void listLayout::alignAll() {
  double off = yFirst - padTop;
  double bottom = yLast + height(last) + padBottom;
  if (H >= bottom - off) {
    if (n->justify == AlignCenter) {
      // Takes the present offset into account: with H 200, off 20 and bottom 120 the content is
      // 100 high, the move is 30 and the final offset 50, which is (200 - 100) / 2.
      move((H - bottom - off) / 2);
    } else if (n->justify == AlignEnd) {
      move(H - bottom);
    } else {
      move(-off);
    }
  } else if (off > 0) {
    move(-off);
  } else if (H > bottom) {
    move(H - bottom);
  }
}

// Returns the header's element only if it was moved from its natural place, otherwise null.
node* listLayout::pinHeader(int64_t topRow, int64_t lastRow, double edge) {
  int64_t h = s.headerAbove(topRow, count);
  if (h < 0) return nullptr;
  if (!f.at.count(h)) {
    add(h);
    // A header above the run has no position yet, so it is derived from its distance to topRow.
    rowOf(h).y = rowOf(topRow).y - (top(topRow) - top(h));
  }
  double hh = height(h);
  listRow& hr = rowOf(h);
  double pin = std::max(edge, hr.y);
  for (int64_t r = std::max(h, topRow) + 1; r <= lastRow; ++r) {
    if (s.Header(r)) {
      // The next header pushes the pinned one out: with a height of 24 and the next header at 10,
      // the pin is at -14.
      pin = std::min(pin, rowOf(r).y - hh);
      break;
    }
  }
  if (pin == hr.y) return nullptr;
  hr.y = pin;
  return hr.e;
}

// The child chain becomes the rows in index order, then the absolutely
// positioned children that are not rows; anything else is left out.
// The buffers of a list's relink, reused from layout to layout so a steady
// frame allocates nothing: one pair per nesting depth, as a row laid out
// below may hold a list of its own. UI thread only.
struct relinkScratch {
  std::vector<node*> others;
  std::vector<int64_t> order;
};

// Claims one scratch per nesting level for its lifetime. The pool holds pointers, so when an inner
// list makes it grow, the buffers of the outer one stay where they are.
struct relinkDepth {
  relinkScratch* s;
  relinkDepth() {
    static auto* pool = new std::vector<std::unique_ptr<relinkScratch>>;
    if (pool->size() <= depth) pool->push_back(std::make_unique<relinkScratch>());
    s = (*pool)[depth++].get();
    s->others.clear();
    s->order.clear();
  }
  ~relinkDepth() { --depth; }
  static inline size_t depth = 0;
};

void listLayout::relink(node* pinned) {
  relinkDepth scratch;
  std::vector<node*>& others = scratch.s->others;
  // Collected before the chain is reset, since the loop depends on the old next links.
  for (node* ch = n->first; ch; ch = ch->next) {
    if (!ch->listRow && ch->has(flagAbsolute)) others.push_back(ch);
  }
  std::vector<int64_t>& order = scratch.s->order;
  order.reserve(f.rows.size());
  for (size_t k = 0; k < f.rows.size(); ++k) order.push_back(int64_t(k));
  // Rows built late sit at the end of f.rows, so build order is not index order.
  std::sort(order.begin(), order.end(), [&](int64_t a, int64_t b) { return f.rows[size_t(a)].i < f.rows[size_t(b)].i; });
  n->first = n->last = nullptr;
  n->nchild = 0;
  float x = n->border[3] + n->pad[3];
  for (int64_t k : order) {
    listRow& r = f.rows[size_t(k)];
    appendChild(n, r.e);
    r.e->x = x;
    r.e->y = float(r.y);
    layoutBox(r.e, W, float(height(r.i)));
  }
  for (node* o : others) appendChild(n, o);
  layoutAbsolute(n);
  // Set only after layoutAbsolute has run, so that call does not meet the header as an absolute
  // child.
  if (pinned) pinned->flags |= flagAbsolute;
}

// Without rows the remaining children are laid out as in an ordinary box. The remembered range is
// 0 to -1, and the list counts as being at its end.
void listLayout::empty(float h) {
  float padY = n->pad[0] + n->pad[2] + n->border[0] + n->border[2];
  float padX = n->pad[1] + n->pad[3] + n->border[1] + n->border[3];
  float c = boxLayout(n, W, unbounded, true).second;
  n->contentW = double(W + padX);
  n->contentH = double(padY + std::max(c, std::max(0.0f, h - padY)));
  layoutAbsolute(n);
  n->scrollBase = 0;
  s.remember(n, 0, -1, true, n->st ? n->st->scrollY : 0);
}

void listLayout::run(float w, float h) {
  float padX = n->pad[1] + n->pad[3] + n->border[1] + n->border[3];
  W = std::max(0.0f, w - padX);
  if (n->rowMinW > 0) W = std::max(W, n->rowMinW);
  // Heights were measured at the old width and no longer hold.
  if (W != s.width) {
    s.heights.clear();
    s.width = W;
  }
  gap = std::max(0.0f, n->gapY);
  padTop = n->border[0] + n->pad[0];
  padBottom = n->border[2] + n->pad[2];
  s.gap = gap;
  s.padTop = padTop;
  s.border = n->border[0];
  if (n->st) n->st->list = &s;
  if (count == 0) {
    empty(h);
    return;
  }
  H = h;
  topEdge = n->border[0];
  bottomEdge = H - n->border[2];

  // Rebuilt from f.rows each time, because the same frame can be laid out again with rows added
  // late.
  recycle(f.at);
  for (size_t k = 0; k < f.rows.size(); ++k) put(f.at, f.rows[k].i, int64_t(k));
  for (const listRow& r : f.rows) measure(r.i);

  auto [a, y0] = anchor();
  // ensure fails only at the row cap, so f.rows is not empty here and its first row can stand in.
  if (!f.at.count(a)) a = f.rows.front().i;
  first = last = a;
  yFirst = yLast = y0;
  fill();
  clampEnds();
  if (first == 0 && last == count - 1) alignAll();
  // Added after clamping, so these extra rows have no influence on where the visible ones rest.
  for (int k = 0; k < overscan && last < count - 1 && ensure(last + 1); ++k) {
    yLast += height(last) + gap;
    ++last;
  }
  for (int k = 0; k < overscan && first > 0 && ensure(first - 1); ++k) {
    --first;
    yFirst -= height(first) + gap;
  }

  // top(count) includes a gap after the last row, which is taken off. C is at least H, which keeps
  // the clamp range below valid.
  double C = std::max(H, padTop + padBottom + top(count) - gap);
  double S = std::clamp(top(first) + padTop - yFirst, 0.0, C - H);
  // Gives built rows outside the run a place too; the loop below then overwrites the run's rows
  // with their exact tops.
  for (listRow& r : f.rows) r.y = top(r.i) + padTop - S;
  double y = yFirst;
  for (int64_t i = first; i <= last; ++i) {
    rowOf(i).y = y;
    y += height(i) + gap;
  }

  int64_t fv = -1, lv = -1;
  for (int64_t i = first; i <= last; ++i) {
    double ry = rowOf(i).y;
    if (ry + height(i) > topEdge && ry < bottomEdge) {
      if (fv < 0) fv = i;
      lv = i;
    }
  }
  // Nothing overlaps the viewport: the anchor is kept with an empty range, which also skips
  // pinning.
  if (fv < 0) {
    fv = a;
    lv = a - 1;
  }
  // Must be read before pinHeader, which may move this very row. With padTop 0 and the row at -12
  // the inset is 12, and the next layout puts it back at -12.
  double inset = padTop - rowOf(fv).y;
  node* pinned = s.Header && lv >= fv ? pinHeader(fv, last, topEdge) : nullptr;
  relink(pinned);

  n->contentW = double(W + padX);
  n->contentH = C;
  n->scrollBase = S;
  if (state* st = n->st) {
    st->scrollY = S;
    if (st->track) {
      st->track->X = float(st->scrollX);
      st->track->Y = float(S);
    }
  }
  s.inset = inset;
  bool end = last == count - 1 && H + 0.5 >= yLast + height(last) + padBottom;
  s.remember(n, fv, lv, end, S);
}

}  // namespace

void layoutList(node* n, float w, float h) {
  listFrame& f = *n->list;
  listLayout l{n, f, *f.s, f.n};
  l.run(w, h);
}

// Goes through a pending offset request. If target is one of the built rows it becomes the anchor
// through hint; otherwise the row is found from y. With no rows built, only the offset is stored.
void relayoutList(node* n, node* target, double y) {
  listFrame& f = *n->list;
  if (f.rows.empty()) {
    if (state* st = n->st) {
      st->scrollY = y;
      if (st->track) {
        st->track->X = float(st->scrollX);
        st->track->Y = float(y);
      }
    }
    return;
  }
  ListState& s = *f.s;
  s.req = listRequest{.set = true, .offset = true, .y = y};
  for (const listRow& r : f.rows) {
    if (r.e == target) {
      s.req.row = r.i;
      s.req.hint = true;
      break;
    }
  }
  layoutBox(n, n->w, n->h);
}

namespace layoutHooks {

bool layoutList(node* n, float w, float h) {
  // A record that names another element as its list is not this node's to lay out; false tells the
  // caller that nothing was done.
  if (!n->list || n->list->e != n || !n->list->s) return false;
  ui::layoutList(n, w, h);
  return true;
}

// A list's content is every row at its measured or estimated height.
bool listHeight(node* n, float gap, float& out) {
  if (!n->list || n->list->e != n || n->list->n == 0) return false;
  ListState& s = *n->list->s;
  out = float(s.heights.top(n->list->n, gap) - gap);
  return true;
}

}  // namespace layoutHooks

int64_t listRows(const node* n) { return n->list ? n->list->n : 0; }

}  // namespace ui

// Presses and drags on the overlay scroll bars: a press on a track pages, a
// press on a thumb starts a drag that follows the pointer until any button
// is released.
#include <algorithm>

#include "qelo/ui/engine.h"
#include "qelo/ui/layout.h"
#include "qelo/ui/scroll.h"

namespace ui {

namespace {

constexpr float defaultBarWidth = 6;
constexpr double pageShare = 0.9;


float barWidth(const engine& e) {
  const Theme* th = e.c.theme;
  return th && th->ScrollbarWidth > 0 ? th->ScrollbarWidth : defaultBarWidth;
}

// The window point in st's layout coordinates, where its bars are laid out.
Point layoutPoint(const state* st, float x, float y) {
  Point p = st->local(x, y);
  return {p.X + st->x, p.Y + st->y};
}

scrollGeometry barsOf(const state* st, double contentW, double contentH, float width) {
  return scrollBars(st->flags, st->x, st->y, st->w, st->h, float(contentW), float(contentH), float(st->scrollX),
                    float(st->scrollY), width, st->barInset);
}

// One axis of a bar press: the thumb's extent [lo, lo + len), the point p
// along the axis, and the offset with its box size and content size.
struct axis {
  float lo, len, p;
  double& offset;
  float box;
  double content;
};

// Pages towards the point; the drag of the thumb under it is the caller's.
void page(axis a) {
  if (a.lo > a.p) {
    a.offset = std::max(0.0, a.offset - pageShare * a.box);
  } else {
    a.offset = std::min(a.content - a.box, a.offset + pageShare * a.box);
  }
}

// The offset for the pointer at p along a thumb travel: the fraction of the
// range at the press plus the pointer's share of the travel, applied to the
// range now, so the thumb stays under the pointer while the content grows.
double dragged(const scrollDrag& d, float p, float travel, double capturedContent, double content, float box) {
  double rangeAtPress = capturedContent - box, rangeNow = content - box;
  if (rangeAtPress <= 0 || rangeNow <= 0) return 0;
  double fraction = std::clamp(d.from / rangeAtPress + double(p - d.start) / travel, 0.0, 1.0);
  return rangeNow * fraction;
}

}  // namespace

bool engine::scrollbarPress(float x, float y) {
  float width = barWidth(*this);
  for (size_t i = 0; i < hover.size(); ++i) {
    state* st = stateOf(hover[i]);
    if (!st || !scrolls(st->flags)) continue;
    Point p = layoutPoint(st, x, y);
    scrollGeometry g = barsOf(st, st->contentW, st->contentH, width);
    bool vertical = g.vShown && g.vTrack.Contains(p);
    if (!vertical && !(g.hShown && g.hTrack.Contains(p))) continue;
    axis a = vertical ? axis{g.vThumb.Y, g.vThumb.H, p.Y, st->scrollY, st->h, st->contentH}
                      : axis{g.hThumb.X, g.hThumb.W, p.X, st->scrollX, st->w, st->contentW};
    if (a.lo <= a.p && a.p < a.lo + a.len) {
      scrollDrag = ui::scrollDrag{st->id, a.p, a.offset, st->contentW, st->contentH, !vertical};
      stopGlide(st);
    } else {
      // Paging leaves an application's glide running.
      page(a);
      layoutHooks::syncScrollHandle(st);
    }
    requestFrame();
    return true;
  }
  return false;
}

void engine::scrollbarDrag(float x, float y) {
  if (state* st = stateOf(scrollDrag.id)) {
    const ui::scrollDrag& d = scrollDrag;
    Point p = layoutPoint(st, x, y);
    scrollGeometry g = barsOf(st, d.contentW, d.contentH, barWidth(*this));
    if (d.horizontal) {
      float travel = g.hTrack.W - 4 - g.hThumb.W;
      if (travel > 0) st->scrollX = dragged(d, p.X, travel, d.contentW, st->contentW, st->w);
    } else {
      float travel = g.vTrack.H - 4 - g.vThumb.H;
      if (travel > 0) st->scrollY = dragged(d, p.Y, travel, d.contentH, st->contentH, st->h);
    }
    layoutHooks::syncScrollHandle(st);
  }
  pointerX = x;
  pointerY = y;
  requestFrame();
}

}  // namespace ui

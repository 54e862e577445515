// Draggable elements: an element that follows the pointer while pressed,
// within optional bounds and along chosen axes, and settles after release
// with an animation or a spring started at the release velocity. The offset
// is shown as a pose translation, so dragging never changes layout.
//
//   ui::Point at;  // lives in the application
//   ui::DraggableOptions o;
//   o.Axis = ui::OrientationHorizontal;
//   o.Bounds = ui::Rect{0, 0, 200, 0};
//   Column(c).Size(40, 40).Draggable(&at, o);
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "qelo/internal/scene/affine.h"
#include "qelo/ui/func.h"
#include "qelo/ui/neighbours.h"
#include "qelo/ui/types.h"

namespace ui {

struct engine;
struct node;
struct state;

struct DraggableOptions {
  Orientation Axis = 0;         // 0: both axes
  std::optional<Rect> Bounds;   // the allowed offsets, in the parent's space
  bool Rigid = false;           // clamp at the bounds instead of a rubber band
  Func<Point(Point)> Snap;      // the resting point for a projected landing point
  ui::Animation Animation;      // how the element moves to a new resting point
};

// A draggable's record, kept in its element's state.
struct dragRec {
  std::array<channel, 2> ch;
  uint64_t frame = 0;  // last frame built with Draggable; 0: never
  Orientation axes = OrientationBoth;
  Rect bounds;
  bool bounded = false;
  bool rigid = false;
  bool pressing = false;
  bool caught = false;
  Point from;
  Point own;

  // Built with Draggable in this frame or the one before.
  bool current(uint64_t now) const { return frame != 0 && (frame == now || frame + 1 == now); }
  // The channel values; a rigid, bounded record never shows them outside.
  Point shown() const;
  // The followed offset for a raw one: fixed axes stay at from, and past
  // the bounds the offset is clamped or stretched by a rubber band.
  Point band(const node* n, Point raw) const;
  // Moves to a resting point after a release, starting at velocity v.
  void settle(Point target, Point v, const ui::Animation& a, bool instant, base::Time now);
  // Moves to a position the application wrote, after a's delay.
  void head(Point to, const ui::Animation& a, bool instant, base::Time now);
};

// The release velocity with its magnitude capped at 8000 points per second;
// a non-finite magnitude gives none.
Point flingVelocity(float vx, float vy);

// The drag offset that the pose display adds to st's translation: zero
// unless st's record is current; busy is set while the record still moves.
Point dragPose(engine& e, state* st, bool& busy);
// Whether st's current record still moves, so paint-only frames must show it.
bool dragMoving(const state* st);

}  // namespace ui

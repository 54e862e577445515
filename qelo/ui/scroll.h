// Scrolling from the application's side: the ScrollState handle with its
// animated glides, scrolling elements into view, and the overlay scroll bars
// whose geometry the engine's bar press and drag share.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "qelo/ui/handles.h"
#include "qelo/ui/motion.h"
#include "qelo/ui/types.h"

namespace ui {

struct node;
struct state;

struct scrollGlide {
  std::array<channel, 2> ch;  // x and y
  float toX = 0, toY = 0;
  Animation a;
  bool moved = false;  // a new request waits to be applied
  uint64_t frame = 0;  // the engine frame in which the glide last ran
  bool placed = false;
};

// A container's scroll offsets and limits, kept by the application across
// frames and bound to the element that calls TrackScroll with it; as a
// handle it names that element, to focus it, find its bounds or give it
// shortcuts.
class ScrollState : public Handle {
 public:
  float X = 0, Y = 0;
  // The largest offsets, written by every layout of the tracking element.
  float MaxX = 0, MaxY = 0;
  std::shared_ptr<scrollGlide> glide;
  // Set once a layout has written the limits; glides wait for it, so that a
  // request made before the first layout is not clamped to limits of zero.
  bool laid = false;

  // Glides to (x, y), clamped to the limits, with a; the tracking element
  // applies it in its next build or layout.
  void ScrollTo(float x, float y, const Animation& a);
  // Whether a glide is in progress.
  bool Scrolling() const { return glide != nullptr; }
};

// Adopts the tracked state's requested offsets into the element's state;
// true when they changed.
bool adoptScroll(node* n);

// Ends the glide of the state tracking st, as user scrolling does: wheel
// scrolling and bar presses call this when they move the element.
void stopGlide(state* st);

// Scrolls the enclosing containers of each identified element just enough
// to bring it between their borders.
void revealAll(node* root, std::vector<uint64_t>& ids);
void reveal(node* t);

struct scrollGeometry {
  bool vShown = false, hShown = false;
  Rect vThumb, hThumb, vTrack, hTrack;
};

// The bars of a box (x, y, w, h) with content (cw, ch) at offsets (sx, sy),
// bars t points thick and insets top, right, bottom, left.
scrollGeometry scrollBars(uint32_t flags, float x, float y, float w, float h, float cw, float ch, float sx, float sy,
                          float t, std::array<float, 4> insets);

}  // namespace ui

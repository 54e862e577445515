// Dragging a value from one element onto another inside a window: the
// engine starts a drag from pointer moves on an element that declared a
// value, steers it and auto-scrolls each frame, paints the dragged element
// again under the pointer, and delivers the value into the accepting
// element's state at the release.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qelo/ui/key.h"

namespace ui {

class ListState;
struct engine;
struct node;
struct state;

// What a row drag carries: the dragged rows of s, ascending, with their keys
// when the list has keys, and the row count when the drag started. The drop
// finds the rows again by key, so data changed mid-drag never moves rows
// other than the dragged ones.
struct rowDrag {
  ListState* s = nullptr;
  std::vector<int64_t> rows;
  std::vector<AnyKey> keys;  // empty: the list has no keys
  int64_t n = 0;

  // The number of rows, shown as the preview's badge above one.
  int64_t dragCount() const { return int64_t(rows.size()); }
};

// Whether n or any descendant paints under a world transform.
bool hasVisualTransform(const node* n);
// Moves the subtree by a translation put onto its world transforms, and
// takes the transforms back from the retained states.
void shiftVisual(node* n, float dx, float dy);
void restoreVisual(node* n);
// The decimal digits of a count.
std::string itoa(int64_t n);

// The hit chain at a window point, innermost first. The list is reused by
// the next call.
std::vector<uint64_t>& hitChain(engine& e, float x, float y);

// Hands a drag from an element with a data source to the system.
void beginDataDrag(engine& e, state* st, float x, float y);

}  // namespace ui

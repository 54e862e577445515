// Grid layout internals and the node operations that configure a grid.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "qelo/ui/func.h"
#include "qelo/ui/node.h"

namespace ui {

void nodeGrid(node* n);
void nodeColumns(node* n, int count);
void nodeRows(node* n, int count);
void nodeColumnStart(node* n, int line);
void nodeRowStart(node* n, int line);
void nodeColumnSpan(node* n, int count);
void nodeRowSpan(node* n, int count);

// The items of one grid call: count entries of the scratch from i0, with
// every start filled in, and the grid's extent.
struct gridPlacement {
  size_t i0 = 0, count = 0;
  int64_t ncols = 1, nrows = 0;
};

gridPlacement gridPlace(node* n, gridScratch& sc);
// Sizes the columns; returns the index in sc.f of the ncols column sizes.
size_t gridColumns(node* n, gridScratch& sc, const gridPlacement& p, float avail, float ref, bool intrinsicOnly);
void sizeTracks(const std::vector<Track>& tracks, int64_t count, const contrib* cs, size_t ncs, bool intrinsicOnly,
                bool stretch, float avail, float gap, float* base, float* limit);
std::pair<float, float> gridPlaceIn(node* item, float area, length size, float margins, int startSide, int endSide,
                                    Align align, float ref, const Func<float(float)>& fit,
                                    float (*fixed)(const node*, float, float));

}  // namespace ui

// The segmented control: mutually exclusive text segments in one rounded
// track, bound to the index of the selected segment. The track is one focus
// group, so the arrow keys move the selection.
//
//   int64_t mode = 0;
//   if (ui::Segmented(c, &mode, {"Account", "Device code"}).Changed()) saveMode(mode);
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qelo/ui/element.h"

namespace ui {

struct context;
struct node;

// What the track hands its segments while they are built.
struct segmentedParts {
  node* Track = nullptr;
  context* c = nullptr;
  int64_t* selected = nullptr;
  int64_t n = 0;

  // Segment i: a radio element bound to the selection with value i.
  node* Segment(int64_t i) const;
};

// The bare track; the selection is clamped into the segments when there
// are any.
segmentedParts coreSegmentedBase(context& c, int64_t* selected, int64_t n);
// The track with one segment per label.
node* coreSegmented(context& c, int64_t* selected, const std::vector<std::string>& labels);
Element Segmented(Context& c, int64_t* selected, const std::vector<std::string>& labels);

}  // namespace ui

// Drag and drop as the stand-in runs it. An outgoing session that a view
// begins keeps its items on a pasteboard of its own until the test drops it
// somewhere, releases it over nothing or an Escape key-down reaches the
// application; its source then hears the end. An incoming drag of another
// application visits the views that registered for one of its types.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "standin/appkit/geometry.h"
#include "standin/objc/runtime.h"

namespace standin {

struct DraggingItemObj : Object {
  id writer = nullptr;    // retained: the NSPasteboardItem
  RectD frame;            // in the view that begins the drag
  id contents = nullptr;  // retained: the image
  ~DraggingItemObj();
  static Class klass;
};

struct DraggingSessionObj : Object {
  id source = nullptr;      // retained
  id view = nullptr;        // retained
  id pasteboard = nullptr;  // retained: holds the items' pasteboard items
  std::vector<id> items;    // retained NSDraggingItem, in order
  bool animatesBack = false;
  ~DraggingSessionObj();
  static Class klass;
};

struct DraggingInfoObj : Object {
  id pasteboard = nullptr;  // retained
  uint64_t sourceMask = 0;
  PointD location;  // window coordinates
  int64_t sequence = 0;
  ~DraggingInfoObj();
  static Class klass;
};

// The outgoing sessions still running, oldest first (retained).
std::vector<id>& runningDrags();
// Ends a running session: it leaves the list and its source hears
// draggingSession:endedAtPoint:operation:.
void endDrag(id session, PointD at, uint64_t operation);
// A key-down of Escape ends the newest running session with no operation, as
// the system's drag loop takes it; false when no session runs.
bool escapeEndsDrag(id event);
// While on, beginDraggingSessionWithItems:event:source: answers nil.
void setRefuseDrags(bool refuse);
// The types a view registered with registerForDraggedTypes:, and how often
// it called it.
std::vector<std::string> draggedTypes(id view);
int64_t draggedTypeRegistrations(id view);
void forgetDraggedTypes(id view);
// The name an image was found under with imageNamed:, "" for the others.
std::string imageName(id image);
// A new pasteboard apart from the general one; the caller owns it.
id newPasteboard();
void declareDragging();

}  // namespace standin

// Test control of the general pasteboard: what is on it, and what another
// application does with it.
//
// Another application's copy empties the pasteboard the way AppKit does
// (the change count moves on and every provider of the old content hears
// that the pasteboard is done with it) and puts its own items there. Its
// read of a promised type calls the provider that promised it.
//
//   standin::pasteboard::OtherAppCopies({{{"public.utf16-plain-text", standin::pasteboard::UTF16("hé")}}});
//   std::optional<std::vector<uint8_t>> url = standin::pasteboard::OtherAppReads(0, "public.url");
//   standin::pasteboard::RefuseWrites(true);   // writeObjects: answers NO
//
// Drags: an outgoing drag that a view began runs until the test ends it, by a
// drop somewhere that takes it with an operation, a release over nothing, or
// the Escape key-down that reaches the application; its source then hears the
// end. Another application's drag visits the views registered for its types.
//
//   auto drag = standin::pasteboard::CurrentDrag();    // frames, images, promised types
//   standin::pasteboard::DropReads(0, "public.url");   // asks the item's provider
//   standin::pasteboard::DropDrag(16);                 // the receiver moved the items
//
//   standin::pasteboard::IncomingDrag in(window, {{{"public.file-url", url}}}, 1 | 16);
//   uint64_t shown = in.Move(20, 30);                  // draggingEntered:, then draggingUpdated:
//   bool taken = in.Drop();                            // prepareForDragOperation:, performDragOperation:
//
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace standin::pasteboard {

struct Rep {
  std::string type;
  std::vector<uint8_t> bytes;
};

// Another application replaces the content with one item per entry.
void OtherAppCopies(const std::vector<std::vector<Rep>>& items);
// Another application replaces the content right after the application's
// next accepted write, before writeObjects: returns (once).
void OtherAppCopiesAfterNextWrite(const std::vector<std::vector<Rep>>& items);
// Another application puts a list of paths under "NSFilenamesPboardType".
void OtherAppCopiesFileNames(const std::vector<std::string>& paths);
// The bytes of a type of the item at index, produced on request when only
// promised; nothing when the item lacks the type or its provider gave nothing.
std::optional<std::vector<uint8_t>> OtherAppReads(size_t item, const std::string& type);
// The types of each item, in order.
std::vector<std::vector<std::string>> Types();
int64_t ChangeCount();
void RefuseWrites(bool refuse);
// Empties the pasteboard (as another application's clearContents) and lets it
// accept writes again; forgets running drags without telling their sources,
// and lets drags start again.
void Reset();

// ---- content as other applications write it
// Little-endian UTF-16 without a byte-order mark.
std::vector<uint8_t> UTF16(const std::string& utf8);
// A baseline TIFF (uncompressed RGBA) of straight-alpha rows.
std::vector<uint8_t> TIFF(int width, int height, const std::vector<uint8_t>& rgba);

// ---- outgoing drags
struct DragItem {
  double x = 0, y = 0, width = 0, height = 0;  // the dragging frame, in the view's coordinates
  std::string image;               // "NSMultipleDocuments", or "<w>x<h>" pixels of an image made from data
  std::vector<uint8_t> pixels;     // an image made from data: its rows of R, G, B, A
  std::vector<std::string> types;  // what the item's pasteboard item holds or promises, in order
};
struct Drag {
  uintptr_t view = 0;  // the view that began it
  std::vector<DragItem> items;
  bool animatesBack = false;  // setAnimatesToStartingPositionsOnCancelOrFail:
};
// The newest running drag; nothing when none runs.
std::optional<Drag> CurrentDrag();
// The operations the newest drag's source allows (draggingSession:
// sourceOperationMaskForDraggingContext:; 0 outside the application, 1 inside).
uint64_t DragSourceMask(int64_t context);
// A receiver reads a type of an item of the newest drag; a promised type asks
// the item's provider. Nothing when the item lacks the type or no drag runs.
std::optional<std::vector<uint8_t>> DropReads(size_t item, const std::string& type);
// The newest drag ends over a receiver that took it with an operation mask.
void DropDrag(uint64_t operation);
// The newest drag is released over nothing: it ends with no operation.
void ReleaseOverNothing();
// While on, beginDraggingSessionWithItems:event:source: answers nil.
void RefuseDrags(bool refuse);
// The types a view takes in drags (registerForDraggedTypes:), and how many
// times it registered them.
std::vector<std::string> RegisteredTypes(uintptr_t view);
int64_t Registrations(uintptr_t view);

// ---- another application's drag
// Over a window, with items as OtherAppCopies takes them and the operations
// its source allows; points are in the window's content, from its top-left
// corner, y downwards. The view told is the deepest one under the point that
// registered for one of the drag's types (or has an ancestor that did).
class IncomingDrag {
 public:
  IncomingDrag(uintptr_t window, const std::vector<std::vector<Rep>>& items, uint64_t sourceMask);
  ~IncomingDrag();
  IncomingDrag(const IncomingDrag&) = delete;
  IncomingDrag& operator=(const IncomingDrag&) = delete;
  // The modifier flags of the current event while the views are told.
  void HoldModifiers(uint64_t flags);
  // draggingEntered: of a view newly under the pointer (after draggingExited:
  // of the one before), else draggingUpdated:; the view's operation mask, 0
  // over no registered view.
  uint64_t Move(double x, double y);
  // draggingExited: of the view under the pointer, if any.
  void Exit();
  // prepareForDragOperation:, and when it says YES performDragOperation:; the
  // answer, false over no registered view.
  bool Drop();

 private:
  struct state;
  std::unique_ptr<state> s_;
};

}  // namespace standin::pasteboard

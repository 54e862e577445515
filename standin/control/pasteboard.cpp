/*
 * Turns a test's plain values into pasteboard and drag objects and reads the application's answers
 * back out as copies. Rep lists become entry lists, which go either onto the general pasteboard or
 * onto the separate one an IncomingDrag makes. The functions for outgoing drags work on the last
 * element of the shared runningDrags() list and do nothing or return an empty value when there is
 * none. An IncomingDrag remembers the view it told last, so Exit and Drop have an effect only
 * after a Move has found a registered view. Changes to the general pasteboard last beyond the
 * call, so tests that share it need Reset between them.
 */
#include "standin/control/pasteboard.h"

#include <algorithm>

#include "standin/appkit/appkit.h"
#include "standin/appkit/dragging.h"
#include "standin/appkit/events.h"
#include "standin/appkit/images.h"
#include "standin/appkit/pasteboard.h"
#include "standin/appkit/views.h"
#include "standin/appkit/windows.h"
#include "standin/foundation/foundation.h"

namespace standin::pasteboard {
namespace {

std::vector<std::vector<PasteboardEntry>> entriesOf(const std::vector<std::vector<Rep>>& items) {
  std::vector<std::vector<PasteboardEntry>> out;
  for (const auto& reps : items) {
    // An item is added even when its list of representations is empty, so item indexes stay the
    // same as in the caller's list.
    auto& entries = out.emplace_back();
    for (const Rep& r : reps) entries.push_back({r.type, true, r.bytes, false, {}});
  }
  return out;
}

}  // namespace

void OtherAppCopies(const std::vector<std::vector<Rep>>& items) {
  withPool([&] { replaceWithItems(generalPasteboard(), entriesOf(items)); });
}

void OtherAppCopiesAfterNextWrite(const std::vector<std::vector<Rep>>& items) {
  // The items are converted now and wait on the pasteboard object. A second call before the write
  // replaces them, and Reset drops them.
  generalPasteboard()->copyAfterNextWrite = entriesOf(items);
}

void OtherAppCopiesFileNames(const std::vector<std::string>& paths) {
  PasteboardEntry e{"NSFilenamesPboardType"};
  // The paths travel as a list value in one entry of one item, not as bytes, so several paths
  // still make a single item.
  e.isList = true;
  e.list = paths;
  withPool([&] { replaceWithItems(generalPasteboard(), {{e}}); });
}

std::optional<std::vector<uint8_t>> OtherAppReads(size_t index, const std::string& type) {
  std::optional<std::vector<uint8_t>> out;
  withPool([&] {
    PasteboardObj* pb = generalPasteboard();
    if (index >= pb->items.size()) return;
    // The bytes are copied out inside withPool, so the result does not depend on the item's
    // storage afterwards. An index past the end or a null answer leaves it empty.
    if (const auto* b = itemData(static_cast<PasteboardItemObj*>(pb->items[index]), type)) out = *b;
  });
  return out;
}

std::vector<std::vector<std::string>> Types() {
  std::vector<std::vector<std::string>> out;
  for (id o : generalPasteboard()->items) {
    auto& types = out.emplace_back();
    for (const auto& e : static_cast<PasteboardItemObj*>(o)->entries) types.push_back(e.type);
  }
  return out;
}

int64_t ChangeCount() { return generalPasteboard()->changeCount; }

void RefuseWrites(bool refuse) { generalPasteboard()->refuseWrites = refuse; }

void Reset() {
  withPool([] {
    clearPasteboard(generalPasteboard());
    // The list's references are given up without endDrag, which is why the sources hear nothing.
    // The list is then cleared, as newest() would otherwise return a released session.
    for (id d : runningDrags()) releaseObj(d);
    runningDrags().clear();
  });
  RefuseWrites(false);
  // A copy still waiting for a write would otherwise replace what the next test writes.
  generalPasteboard()->copyAfterNextWrite.reset();
  setRefuseDrags(false);
}

// Decodes one code point per round and writes it as one or two 16-bit units, low byte first. The
// input is expected to be valid UTF-8; the decoder does not check it.
std::vector<uint8_t> UTF16(const std::string& utf8) {
  std::vector<uint8_t> out;
  auto unit = [&](uint32_t u) { out.push_back(uint8_t(u)), out.push_back(uint8_t(u >> 8)); };
  for (size_t i = 0; i < utf8.size();) {
    auto c = static_cast<uint8_t>(utf8[i]);
    int n = c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
    // The shift leaves the payload bits of the lead byte: 0x1f for two bytes, 0x0f for three, 0x07
    // for four. For "é" (c3 a9) that is 3, then 3 << 6 | 0x29 = 0xe9, written as e9 00.
    uint32_t cp = n == 1 ? c : c & (0x7f >> n);
    // The second condition stops a sequence cut off by the end of the string from reading past it.
    for (int k = 1; k < n && i + k < utf8.size(); k++) cp = cp << 6 | (utf8[i + k] & 0x3f);
    i += n;
    if (cp >= 0x10000) {
      // Code points beyond 16 bits become a surrogate pair. U+1F600 leaves 0xf600, whose upper
      // bits 0x3d give d83d and whose lower ten bits 0x200 give de00.
      cp -= 0x10000;
      unit(0xd800 + (cp >> 10));
      unit(0xdc00 + (cp & 0x3ff));
    } else {
      unit(cp);
    }
  }
  return out;
}

std::vector<uint8_t> TIFF(int width, int height, const std::vector<uint8_t>& rgba) {
  return encodeTIFF(RGBARows{width, height, rgba});
}

// ---- outgoing drags

namespace {

// New sessions are expected at the back of the list. The pointer is borrowed, so it must not be
// kept past the end of the drag.
DraggingSessionObj* newest() {
  return runningDrags().empty() ? nullptr : static_cast<DraggingSessionObj*>(runningDrags().back());
}

std::string describeContents(id image) {
  std::string name = imageName(image);
  if (!name.empty()) return name;
  // An unnamed image is described by its pixel size, such as "32x16"; contents that are no image
  // give "none".
  auto* img = stateOf<ImageObj>(image);
  return img ? std::to_string(img->pixels.w) + "x" + std::to_string(img->pixels.h) : "none";
}

}  // namespace

std::optional<Drag> CurrentDrag() {
  DraggingSessionObj* d = newest();
  if (!d) return std::nullopt;
  Drag out{reinterpret_cast<uintptr_t>(d->view), {}, d->animatesBack};
  for (id i : d->items) {
    auto* it = static_cast<DraggingItemObj*>(i);
    DragItem item{it->frame.origin.x, it->frame.origin.y, it->frame.size.width, it->frame.size.height,
                  describeContents(it->contents), {}, {}};
    // Pixels are copied just for images without a name, the same ones that describeContents
    // reports by size.
    if (auto* img = stateOf<ImageObj>(it->contents); img && imageName(it->contents).empty()) {
      item.pixels = img->pixels.rgba;
    }
    // A writer that is not a pasteboard item leaves the types empty, but the item is still listed.
    if (auto* pbItem = stateOf<PasteboardItemObj>(it->writer)) {
      for (const auto& e : pbItem->entries) item.types.push_back(e.type);
    }
    out.items.push_back(std::move(item));
  }
  return out;
}

uint64_t DragSourceMask(int64_t context) {
  DraggingSessionObj* d = newest();
  if (!d) return 0;
  // The source is asked anew on each call. The encoding "Q@:@q" stands for an unsigned 64-bit
  // answer, with the session object and a signed 64-bit context as arguments.
  return callOut<uint64_t>(d->source, "draggingSession:sourceOperationMaskForDraggingContext:", "Q@:@q",
                           static_cast<id>(d), context);
}

std::optional<std::vector<uint8_t>> DropReads(size_t index, const std::string& type) {
  std::optional<std::vector<uint8_t>> out;
  DraggingSessionObj* d = newest();
  if (!d) return out;
  withPool([&] {
    // Reads from the drag's own pasteboard, so the general one is neither consulted nor changed.
    auto* pb = static_cast<PasteboardObj*>(d->pasteboard);
    if (index >= pb->items.size()) return;
    if (const auto* b = itemData(static_cast<PasteboardItemObj*>(pb->items[index]), type)) out = *b;
  });
  return out;
}

void DropDrag(uint64_t operation) {
  if (DraggingSessionObj* d = newest()) endDrag(d, PointD{}, operation);
}

void ReleaseOverNothing() { DropDrag(0); }

void RefuseDrags(bool refuse) { setRefuseDrags(refuse); }

std::vector<std::string> RegisteredTypes(uintptr_t view) { return draggedTypes(reinterpret_cast<id>(view)); }
int64_t Registrations(uintptr_t view) { return draggedTypeRegistrations(reinterpret_cast<id>(view)); }

// ---- another application's drag

struct IncomingDrag::state {
  id window = nullptr;  // not retained: the test keeps it open
  id info = nullptr;    // retained NSDraggingInfo
  id target = nullptr;  // retained: the view told last
  uint64_t flags = 0;

  // Tells the target, with the held modifiers on the current event.
  void tell(const std::function<void()>& fn) {
    withPool([&] {
      // The event takes its place from the dragging info, so Move must store the new location
      // before it tells a view.
      id event = newMouseEvent(kLeftMouseDragged, window, static_cast<DraggingInfoObj*>(info)->location, flags, 0);
      withCurrentEvent(event, fn);
    });
  }
  uint64_t mask(const char* selector) {
    uint64_t out = 0;
    tell([&] { out = callOut<uint64_t>(target, selector, "Q@:@", info); });
    return out;
  }
  bool answer(const char* selector) {
    bool out = false;
    tell([&] { out = callOut<bool>(target, selector, "B@:@", info); });
    return out;
  }

  // The deepest view under the point that is registered for a type on the pasteboard.
  id viewAt(PointD inWindow) {
    WindowObj* wo = windowOf(window);
    if (!wo || !wo->frameView) return nullptr;
    // Types of all items are pooled, so a view qualifies when it registered for a type of one
    // item, whichever that is.
    std::vector<std::string> offered;
    for (id o : static_cast<PasteboardObj*>(static_cast<DraggingInfoObj*>(info)->pasteboard)->items) {
      for (const auto& e : static_cast<PasteboardItemObj*>(o)->entries) offered.push_back(e.type);
    }
    // Climbs from the view that was hit towards the root. A plain label inside a registered list
    // is passed over, and the list is returned.
    for (id v = hitTestWindow(wo->frameView, inWindow); v; v = viewOf(v) ? viewOf(v)->superview : nullptr) {
      for (const std::string& t : draggedTypes(v)) {
        if (std::find(offered.begin(), offered.end(), t) != offered.end()) return v;
      }
    }
    return nullptr;
  }
};

IncomingDrag::IncomingDrag(uintptr_t window, const std::vector<std::vector<Rep>>& items, uint64_t sourceMask)
    : s_(std::make_unique<state>()) {
  // Shared by all incoming drags, so each gets a new number, starting from 1.
  static int64_t sequence = 0;
  s_->window = reinterpret_cast<id>(window);
  withPool([&] {
    id pb = newPasteboard();
    replaceWithItems(static_cast<PasteboardObj*>(pb), entriesOf(items));
    s_->info = allocInstance(DraggingInfoObj::klass);
    auto* i = static_cast<DraggingInfoObj*>(s_->info);
    i->pasteboard = pb;
    i->sourceMask = sourceMask;
    i->sequence = ++sequence;
  });
}

// Destroying a drag that is still over a view lets go of the view without sending draggingExited:.
IncomingDrag::~IncomingDrag() {
  releaseObj(s_->target);
  releaseObj(s_->info);
}

void IncomingDrag::HoldModifiers(uint64_t flags) { s_->flags = flags; }

uint64_t IncomingDrag::Move(double x, double y) {
  WindowObj* wo = windowOf(s_->window);
  if (!wo || !wo->contentView) return 0;
  RectD content = viewOf(wo->contentView)->frame;
  PointD p{content.origin.x + x, content.origin.y + content.size.height - y};
  static_cast<DraggingInfoObj*>(s_->info)->location = p;
  id view = s_->viewAt(p);
  if (view != s_->target) {
    // Going from view A to view B sends A its exit first and then B its entry. Exit also clears
    // the target, so over no registered view the state is empty and the next hit counts as an
    // entry.
    if (s_->target) Exit();
    if (!view) return 0;
    // Must be set before mask(), which sends its message to s_->target.
    s_->target = retainObj(view);
    return s_->mask("draggingEntered:");
  }
  return view ? s_->mask("draggingUpdated:") : 0;
}

void IncomingDrag::Exit() {
  if (!s_->target) return;
  s_->tell([&] { callOut<void>(s_->target, "draggingExited:", "v@:@", s_->info); });
  // The field is emptied before the release, so a second Exit, or a Drop after it, finds no target
  // and does nothing.
  releaseObj(std::exchange(s_->target, nullptr));
}

bool IncomingDrag::Drop() {
  if (!s_->target) return false;
  bool taken = s_->answer("prepareForDragOperation:") && s_->answer("performDragOperation:");
  // The target is let go whether or not the drop was taken, so a second Drop answers false and a
  // later Move enters the view afresh.
  releaseObj(std::exchange(s_->target, nullptr));
  return taken;
}

}  // namespace standin::pasteboard

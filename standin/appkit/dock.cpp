// The application's presence in the Dock and the application menu's standard
// panels: the Dock tile (badge, content view, redraws), attention requests,
// the application icon, hiding, and the About panel, whose options are kept
// for the test control.
#include <algorithm>
#include <mutex>

#include "standin/appkit/appkit.h"
#include "standin/appkit/events.h"
#include "standin/appkit/images.h"
#include "standin/appkit/views.h"
#include "standin/control/system.h"
#include "standin/foundation/foundation.h"

namespace standin {
namespace {

// Records what the application does to its Dock tile, icon, visibility and About panel, for the
// functions in namespace system to read back. The Objective-C methods write one process-wide
// dockState, and readers on other threads copy values out, so its mutex guards the fields on both
// sides. Releasing replaced objects and describing the content view wait until the lock is let go,
// because both may run code that comes back here. A world reset clears the logs through
// resetRecords.
struct DockTileObj : Object {
  static Class klass;
};
Class DockTileObj::klass = nullptr;

constexpr double kTileSide = 128;

// Main thread writes; the test control reads under the lock.
struct dockState {
  std::mutex mu;
  std::string badge;
  id content = nullptr;  // retained
  int redraws = 0;
  std::vector<int64_t> attention;
  std::vector<int64_t> cancelled;
  std::vector<int64_t> open;  // request numbers not yet cancelled
  // Counted up before use, so the first request is number 1. resetRecords leaves it alone, so a
  // number is not handed out again after a reset.
  int64_t lastRequest = 0;
  std::vector<std::string> aboutPanels;
  id icon = nullptr;  // retained; nil: the bundle's
  bool hidden = false;
};

dockState& dock() {
  static auto* d = new dockState;
  return *d;
}

id bundleIcon() {
  // Built once and immortal, so callers get the same pointer each time and cannot free it by
  // releasing it.
  static id const icon = [] {
    id i = makeImmortal(allocInstance(ImageObj::klass));
    static_cast<ImageObj*>(i)->pixels = Pixels{int(kTileSide), int(kTileSide), {}, "bundle"};
    static_cast<ImageObj*>(i)->size = SizeD{kTileSide, kTileSide};
    return i;
  }();
  return icon;
}

void swapRetained(id& slot, id value) {
  // The new value is retained before the old one is released, so setting the object that is
  // already in the slot does not free it.
  retainObj(value);
  id old;
  {
    std::lock_guard lock(dock().mu);
    old = slot;
    slot = value;
  }
  // Released outside the lock: a destructor may call back into a method that takes the mutex,
  // which is not recursive, and would deadlock.
  releaseObj(old);
}

// ---- NSDockTile
id dockTile(id, SEL) {
  static id const tile = makeImmortal(allocInstance(DockTileObj::klass));
  return tile;
}
void setBadgeLabel(id, SEL, id label) {
  std::lock_guard lock(dock().mu);
  dock().badge = stringOf(label);
}
id badgeLabel(id, SEL) {
  std::lock_guard lock(dock().mu);
  // An empty badge reads back as nil, so setting "" looks the same as having no badge.
  return dock().badge.empty() ? nullptr : string(dock().badge);
}
SizeD tileSize(id, SEL) { return SizeD{kTileSide, kTileSide}; }
void setContentView(id, SEL, id view) { swapRetained(dock().content, view); }
id contentView(id, SEL) {
  std::lock_guard lock(dock().mu);
  return dock().content;
}
void display(id, SEL) {
  std::lock_guard lock(dock().mu);
  // Nothing is drawn; a redraw is just counted.
  dock().redraws++;
}

// ---- NSApplication
int64_t requestUserAttention(id, SEL, uint64_t kind) {
  std::lock_guard lock(dock().mu);
  dock().attention.push_back(static_cast<int64_t>(kind));
  // The first request returns 1 and puts 1 in open. Cancelling it empties open, while attention
  // still holds the request's kind for the test control.
  dock().open.push_back(++dock().lastRequest);
  return dock().lastRequest;
}
void cancelUserAttentionRequest(id, SEL, int64_t request) {
  std::lock_guard lock(dock().mu);
  dock().cancelled.push_back(request);
  // A number that is not open is still logged as cancelled, but removes nothing here.
  std::erase(dock().open, request);
}
void setApplicationIconImage(id, SEL, id image) { swapRetained(dock().icon, image); }
id applicationIconImage(id, SEL) {
  std::lock_guard lock(dock().mu);
  return dock().icon ? dock().icon : bundleIcon();
}
void hide(id, SEL, id) {
  std::lock_guard lock(dock().mu);
  dock().hidden = true;
}
void unhide(id, SEL, id) {
  std::lock_guard lock(dock().mu);
  dock().hidden = false;
}
bool isHidden(id, SEL) {
  std::lock_guard lock(dock().mu);
  return dock().hidden;
}

// Text is written out directly and other objects by their description. The attributed case adds a
// wrapper, so a test can tell attributed("Hi") from a plain Hi.
std::string describeOption(id value) {
  if (auto* a = stateOf<AttributedStringObj>(value)) return "attributed(\"" + a->text + "\")";
  if (stateOf<StringObj>(value)) return stringOf(value);
  return describe(value, sel("description"));
}

void orderFrontAboutPanel(id, SEL, id options) {
  std::vector<std::string> entries;
  // Options that are not a dictionary still record a panel, as an empty line.
  if (auto* d = stateOf<DictObj>(options)) {
    for (auto& [k, v] : d->items) entries.push_back(stringOf(k) + "=" + describeOption(v));
  }
  // Sorted so that the same options give the same line whatever the dictionary's order: Version 2
  // and Name Demo become "Name=Demo Version=2".
  std::sort(entries.begin(), entries.end());
  std::string line;
  for (const std::string& e : entries) line += (line.empty() ? "" : " ") + e;
  // Locked just for the append, because describing an option may send description to an object
  // that calls back into this code.
  std::lock_guard lock(dock().mu);
  dock().aboutPanels.push_back(line);
}

// Clears just the logs and the redraw count. The badge, content view, icon and hidden flag are
// state, not records, and stay.
void resetRecords() {
  std::lock_guard lock(dock().mu);
  dock().redraws = 0;
  dock().attention.clear();
  dock().cancelled.clear();
  dock().open.clear();
  dock().aboutPanels.clear();
}

}  // namespace

// The numbers of requests still open, unlike system::AttentionRequests, which returns the kinds of
// cancelled requests too.
std::vector<int64_t> attentionRequests() {
  std::lock_guard lock(dock().mu);
  return dock().open;
}

void declareDock() {
  declare<DockTileObj>("NSDockTile", "NSObject", Framework::AppKit)
      .method<&setBadgeLabel>("setBadgeLabel:")
      .method<&badgeLabel>("badgeLabel")
      .method<&tileSize>("size")
      .method<&setContentView>("setContentView:")
      .method<&contentView>("contentView")
      .method<&display>("display");
  ClassBuilder(classNamed("NSApplication"))
      .method<&dockTile>("dockTile")
      .method<&requestUserAttention>("requestUserAttention:")
      .method<&cancelUserAttentionRequest>("cancelUserAttentionRequest:")
      .method<&setApplicationIconImage>("setApplicationIconImage:")
      .method<&applicationIconImage>("applicationIconImage")
      .method<&hide>("hide:")
      .method<&unhide>("unhide:")
      .method<&isHidden>("isHidden")
      .method<&orderFrontAboutPanel>("orderFrontStandardAboutPanelWithOptions:");
  onWorldReset(resetRecords);
}

namespace system {

DockTile Dock() {
  DockTile out;
  id content;
  {
    std::lock_guard lock(dock().mu);
    out.Badge = dock().badge;
    out.Redraws = dock().redraws;
    // Retained while locked, because the main thread may replace and release the content view as
    // soon as the lock is let go.
    content = retainObj(dock().content);
  }
  if (content) out.Content = describeView(content);
  releaseObj(content);
  return out;
}

std::vector<int64_t> AttentionRequests() {
  std::lock_guard lock(dock().mu);
  return dock().attention;
}

std::vector<int64_t> CancelledAttentionRequests() {
  std::lock_guard lock(dock().mu);
  return dock().cancelled;
}

std::vector<std::string> AboutPanels() {
  std::lock_guard lock(dock().mu);
  return dock().aboutPanels;
}

std::string ApplicationIcon() {
  std::lock_guard lock(dock().mu);
  // Described under the lock, so the icon cannot be swapped out and freed meanwhile.
  return dock().icon ? describeImage(dock().icon) : "bundle";
}

bool Hidden() {
  std::lock_guard lock(dock().mu);
  return dock().hidden;
}

std::string ForcedAppearance() {
  ApplicationObj* a = sharedApp();
  return a ? forcedAppearance(a) : "";
}

}  // namespace system
}  // namespace standin

// ui::engine: one per window. It owns everything that outlives a build pass:
// the build context and arena, the retained states, the display list, focus,
// press and shortcut bookkeeping, timers and caches. All of it runs on the
// window's UI thread; only the wake-up timers and Services reach it from
// other threads, through wakeMu and the services link.
#pragma once

#include <array>
#include <functional>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "base/time.h"
#include "base/timer.h"
#include "qelo/internal/scene/scene.h"
#include "qelo/ui/bitmap.h"
#include "qelo/ui/clock.h"
#include "qelo/ui/context.h"
#include "qelo/ui/element.h"
#include "qelo/ui/focusbind.h"
#include "qelo/ui/handles.h"
#include "qelo/ui/host.h"
#include "qelo/ui/paint.h"
#include "qelo/ui/svg.h"
#include "qelo/ui/stats.h"
#include "qelo/ui/theme.h"
#include "qelo/ui/transform.h"
#include "qelo/ui/transition.h"
#include "qelo/ui/webview.h"

namespace text {
class System;
}
namespace platform {
struct DataDragEvent;
}

namespace ui {

struct inputAction {
  node* n = nullptr;
  Func<void()> fn;
};
using actionKind = uint8_t;
inline constexpr actionKind actionClick = 0, actionChange = 1, actionSubmit = 2, actionShortcut = 3,
                            actionWindowShortcut = 4;
// One callback registered during a pass, run between the view function and
// the end of the pass.
struct action {
  Element element;                  // empty for window shortcuts
  const Context* window = nullptr;  // the context a window shortcut came through
  actionKind kind = 0;
  Modifiers mods = 0;
  ui::Key key = 0;
  Func<void()> fn;
  bool ready = false;
  std::shared_ptr<handleState> handle;  // set: the action follows the handle's control
};
struct focusScope {
  uint64_t modal = 0;
  uint64_t anchor = 0;
  uint64_t group = 0;
};
struct groupInfo {
  Orientation orient = 0;
  bool selects = false;
  uint64_t checked = 0;
};
struct shortcutReg {
  uint64_t id = 0;  // 0: window-wide
  Modifiers mods = 0;
  ui::Key key = 0;
  bool overlay = false;
  int64_t serial = 0;
};
struct keyEvent {
  ui::Key key = 0, physical = 0;
  Modifiers mods = 0;
  bool repeat = false;
};
struct hit {
  state* st = nullptr;
  Rect r;  // in the element's layout coordinates
  uint32_t flags = 0;
};
// Where a hit entry may lie in window points, kept in a list of its own
// beside the entries: the edges of its rectangle when the element's map is
// a plain translation, else everything. The scan of every pointer move turns
// most entries away with it, reading nothing else.
struct hitBox {
  float x0, y0, x1, y1;
  bool has(float x, float y) const { return x0 <= x && x < x1 && y0 <= y && y < y1; }
};
struct svgs {
  std::unordered_map<uint64_t, std::shared_ptr<void>> pictures;
  std::unordered_map<uint64_t, uint64_t> used;  // frame of each picture's last use
};
struct imeState {
  platform::TextInputState state;
  int64_t base = 0;
};
struct lastPressRec {
  base::Time at;
  float x = 0, y = 0;
  uint64_t id = 0;
  int64_t clicks = 0;
};

using anyKeyMap = std::unordered_map<AnyKey, bool, AnyKeyHash>;
struct editEvent;

struct engine {
  // keys, handles and per-pass lists
  std::unordered_map<ui::Key, bool> byPosition;
  std::weak_ptr<servicesLink> owner;
  uint64_t epoch = 0;
  Context* public_ = nullptr;
  elementOwner* arena = nullptr;
  std::vector<inputAction> afterInputs;
  std::vector<node*> inputs;
  int64_t inputAt = 0, afterInputAt = 0;
  bool applyingInputs = false;
  std::vector<state*> notices;
  std::vector<state*> typedInputs;
  std::unordered_map<focusKey, std::unique_ptr<focusField>, focusKeyHash> focusFields;
  std::vector<std::shared_ptr<refState>> refs;
  std::vector<action> actions;
  bool textInputClosed = false;
  // the frame's machinery
  Func<void(context&)> view;
  std::shared_ptr<ui::host> host;
  context c;
  text::System* text = nullptr;
  scene::Scene scene;
  Painter painter;
  ui::glyphRun glyphRun;
  std::array<measuredSpans, 8> measured{};
  int64_t nextMeasured = 0;
  ui::paths paths;
  ui::svgs svgs;
  iconScratch icons;
  flexScratch flex;
  gridScratch grid;
  std::vector<opaqueBox> under;
  std::vector<Rect> holes;
  // retained state and the commit
  std::unordered_map<uint64_t, std::unique_ptr<state>> states;
  std::vector<std::unique_ptr<state>> free;
  uint64_t frame = 0;
  int64_t pass = 0;
  // The states looked up since frame or pass last changed (builtFrame and
  // builtPass tell which), each once: exactly those built in the current
  // pass, so the end of a pass and the prune need not walk the whole table.
  std::vector<state*> built;
  uint64_t builtFrame = 0;
  int64_t builtPass = -1;
  std::vector<hit> hits;
  std::vector<hitBox> hitBoxes;  // one for each entry of hits
  std::vector<uint64_t> focusOrder;
  std::vector<focusScope> focusScopes;
  uint64_t modal = 0, modalLayer = 0;
  focusScope commitScope;
  std::vector<webPlace> webPlaces;
  std::vector<placedWebView*> webOut;
  std::vector<std::unique_ptr<placedWebView>> webStore;  // what webOut points at, reused
  bool webShown = false;
  std::unordered_map<uint64_t, groupInfo> groups;
  std::unordered_map<uint64_t, uint64_t> memberOf, groupLast;
  std::unordered_map<uint64_t, uint64_t> openers;
  std::vector<uint64_t> downs;
  std::vector<shortcutReg> regs, nextRegs, delivered;
  // motion
  std::unordered_map<uint64_t, std::shared_ptr<transition>> trans;
  std::unordered_map<AnyKey, std::shared_ptr<matchRec>, AnyKeyHash> matched;
  uint64_t instantFrame = 0;
  uint64_t paints = 0;
  std::vector<node*> posed;
  bool exitsBuilt = false;
  float laidW = 0, laidH = 0;
  std::unordered_map<uint64_t, node*> byID;
  std::vector<std::unique_ptr<transitionUse>> usePool;  // storage of the pass's registrations
  // diagnostics
  std::unordered_map<uint64_t, bool> dupKeys;
  // pointer, focus and keys
  float pointerX = 0, pointerY = 0;
  bool pointerIn = false;
  std::vector<uint64_t> hover;
  std::vector<uint64_t> chain;
  state* pressed = nullptr;
  int64_t pressButton = 0;
  uint64_t focused = 0;
  std::vector<state*> texts;
  textSelection selection;
  bool focusVisible = false;
  bool windowFocused = true;
  std::vector<keyEvent> keys;
  menuState menu;
  std::vector<std::unique_ptr<toast>> toasts;
  uint64_t nextToast = 0;
  std::vector<Toast> toastList;
  bool toastsPaused = false;
  uint64_t toastFrame = 0;
  int64_t toastPass = 0;
  Modifiers mods = 0;
  bool consumed = false;
  // scheduling
  bool animating = false;
  bool repainting = false;
  base::Time repaintAt;
  bool redraw = false;
  bool held = false;
  std::array<float, 3> painted{};
  uint64_t gen = 0;
  std::unique_ptr<clockTimer> repaintTimer;
  base::Time repaintDue;
  bool late = false;
  std::vector<uint64_t> revealIDs;
  std::mutex wakeMu;
  base::Time wakeAt;
  std::unique_ptr<clockTimer> timer;
  Cursor cursor = 255;
  imeState ime;
  // drag and drop
  std::shared_ptr<valueDrag> drag;
  std::shared_ptr<platform::DataDragEvent> incoming;
  uint64_t dataOver = 0;
  // lifecycle, pages and platform
  bool closed = false;
  bool closing = false;
  std::vector<transfer::Format*> dropFormats, dropScratch;
  std::unordered_map<uint64_t, bool> kept;
  uint64_t commitPage = 0;
  std::vector<std::string> announcements;
  std::shared_ptr<frameStats> stats;
  uint64_t dropOver = 0;
  bool access = false;
  base::Time blinkStart;
  bool inFrame = false;
  // Calls from outside a frame that are running on the engine: the host's
  // events and captures, the input method's calls through an adapter. The
  // window host lets a closed engine go only once the outermost of them has
  // returned; leave, when set, runs then (and may destroy the engine).
  int entries = 0;
  std::function<void()> leave;
  // theme cache
  bool dark = false, darkKnown = false;
  Preferences prefs;
  bool prefsKnown = false;
  Theme theme;
  bool themeOK = false;
  Theme passTheme;
  // other
  ui::tooltips tips;
  ui::scrollDrag scrollDrag;
  lastPressRec lastPress;

  // Not in the record's interface: the services link that outlives the
  // engine, and the clock the engine schedules on.
  std::shared_ptr<servicesLink> link;
  clock* clk = nullptr;

  engine() = default;
  engine(const engine&) = delete;
  engine& operator=(const engine&) = delete;
  ~engine();

  std::pair<state*, bool> lookState(uint64_t id);
  void duplicateKey(uint64_t id, const AnyKey& key, const std::source_location* where);
  Theme* defaultTheme();
  Preferences preferences();

  // The frame (frame.cpp).
  void surfaceFrame();
  void runFrame();
  // The build passes of a full frame, one to three; false when the engine
  // was asked to close during them.
  bool buildPasses(base::Time t, float w, float h);
  void repaintFrame(float w, float h, float scale);
  void endPass();
  void endFrame();
  void close();

  // Commit and prune (commit.cpp).
  void commit(node* root, float w, float h);
  void commitElement(node* n, Rect clip, bool hidden);
  void prune();
  void updateCursor();
  // Focus scopes and groups, and hover (filled in by their own code).
  focusScope enterScope(node* n);
  void arrangeFocus();
  void noteGroups();
  void samplePose(node* n);
  void noteWebView(node* n, Rect clip, bool inert);
  // This frame's placements for the host (webview.cpp).
  const std::vector<placedWebView*>& webViewPlacements();
  // Appends a hit entry and its box.
  void addHit(state* st, Rect r, uint32_t flags);
  void appendHitChain(float x, float y, std::vector<uint64_t>& out);
  // Whether the window point (x, y) hits st's element over r (laid-out
  // window coordinates), inside every clipping ancestor and the window.
  bool contains(const state* st, Rect r, float x, float y) const;
  // Makes chain the hover chain, giving chain the old chain's storage;
  // chain is left empty either way. False when the chain did not change.
  bool setHover(std::vector<uint64_t>& chain);

  // Accessibility (access.cpp): the frame's tree, published to the host.
  void accessTree();
  platform::AccessTree buildAccessTree();
  void accessElement(platform::AccessTree& t, node* n, int parent, bool inScroll, node** focusedNode);
  void accessDetails(node* n, platform::AccessNode& a);
  // The pressable and focusable inline parts of a text, under its node (inline.cpp).
  void accessInline(platform::AccessTree& t, node* n, int parent);
  void accessibilityOn();
  void accessAction(const platform::SurfaceEvent& ev);
  void focusOn(state* s);
  // Replaces an editor's text as typing would; false when it cannot.
  bool setValueByTyping(state* s, const std::string& text);

  // A surface event from the window host; true when the engine took it.
  bool event(const platform::SurfaceEvent& ev);
  // Keyboard focus left an embedded web view: focus returns to the element
  // hosting it and Tab traversal moves on from there.
  void webViewTabOut(void* webView, bool backward);

  // Hands an event to the element's own input handler; true when taken.
  bool deliver(state* st, InputEvent ev);

  // Scheduling (schedule.cpp).
  base::Time now();
  void next();
  void armTimer();
  void scheduleAt(base::Time t);
  void requestFrame();
  void repaintNow();

  // Input (input.cpp, pointer.cpp, keys.cpp, focus.cpp, actions.cpp).
  state* stateOf(uint64_t id) const;
  void focusChain(std::vector<uint64_t>& out) const;
  bool claimedBy(Modifiers m, ui::Key k, bool global);
  void focusLost();
  void pointerMove(float x, float y);
  void pointerDown(float x, float y, int64_t button, Modifiers m, int64_t platformClicks);
  void pointerUp(int64_t button, int64_t platformClicks);
  void pressMove(float px, float py, float x, float y);
  void beginPress(state* st, int64_t button, Modifiers m, float x, float y);
  void modsChanged(Modifiers m);
  bool keyDownPhysical(Modifiers m, ui::Key k, ui::Key physical, bool repeat);
  void keyUp(Modifiers m, ui::Key k, ui::Key physical);
  void moveFocus(bool backward);
  bool takeDelivered(uint64_t id, Modifiers m, ui::Key k);
  void placePopovers(std::vector<uint64_t>& order, std::vector<focusScope>& scopes);
  void addAction(node* n, actionKind k, Modifiers m, ui::Key key, Func<void()> fn);
  node* actionNode(const action& a);
  void applyFocusBindings();
  void closeRefs();
  // The current press was taken by an element's own input handler.
  bool pressOwned = false;
  std::vector<uint64_t> focusScratch;

  // What input hands to scrolling, text editing, menus, drag and drop and
  // web views (filled in by their own code).
  void scroll(float dx, float dy, Modifiers m, bool precise);
  bool scrollbarPress(float x, float y);
  void scrollbarDrag(float x, float y);
  bool scrollKey(Modifiers m, ui::Key k);
  void revealLater(uint64_t id);
  void textEvent(const platform::SurfaceEvent& ev);
  bool editorWants(state* st, Modifiers m, ui::Key k);
  void editorKey(state* st, Modifiers m, ui::Key k);
  void editorPress(state* st, Modifiers m, int64_t count);
  void editorRelease(state* st);
  void selectAllText(state* st);
  bool textSelectionKey(Modifiers m, ui::Key k);
  bool pressTextSelection(state* st, Modifiers m, int64_t count);
  void moveTextSelection(float x, float y);
  bool groupKey(Modifiers m, ui::Key k);
  bool tabStop(uint64_t id);
  bool dragCancel();
  void dragMove(float x, float y);
  bool dragEnd();
  bool dragEndedRecently(const state* st);
  // The innermost element under (x, y) that accepts value; 0 for none.
  uint64_t valueTarget(float x, float y, const std::any& value);
  bool menuKey();
  bool menuPress(const std::vector<uint64_t>& chain, float x, float y);
  bool menuRelease();
  // Asks for st's button menu (or, button false, its context menu) at (x, y).
  void askMenu(state* st, float x, float y, bool button = true);
  bool fileDrag(float x, float y);
  bool fileDrop(float x, float y, const std::vector<std::string>& files);
  bool dataDragOver(platform::DataDragEvent* d, float x, float y);
  void clearDataOver();
  bool dataDrop(platform::DataDragEvent* d, float x, float y);
  void webViewPress(float x, float y, int64_t button);

  // Steps that later parts of the toolkit fill in.
  void routeKeys();
  void dragScroll();
  void scrollTextSelection();
  void buildToasts(context& c);
  void applyInputs();
  void runNoticeActions();
  void applyFocusRequests();
  void runActions();
  void prepareSelectable(node* root);
  void resolveMenu();
  void collectSelectable(node* root);
  void syncTextSelection();
  void paint(node* root, float w, float h, float scale);
  // The raster of an SVG picture, from the cache or drawn (svg.cpp).
  std::shared_ptr<scene::Image> picture(const pictureKey& key, const SVG& s);
  void placeWebViews();
  void syncDropFormats();
  void updateTextInput();
  void showMenu();
  void repose();

  // Text input (input_text.cpp): an edit routed to the focused element, and
  // an edit given the range its surface event replaces.
  void editEvent(ui::editEvent e);
  ui::editEvent replaced(ui::editEvent e, const platform::SurfaceEvent& v);
  // The window's text selection takes copy and select-all; true when taken.
  bool textSelectionCommand(const std::string& name);
  // The cross-element text selection (textselection.cpp): its ends in
  // document order (nonEmpty false when collapsed or none), whether it
  // reaches a text, the text point under a window point, and the forms of
  // the press, key, command and context-menu entries for a given state.
  std::tuple<textPoint, textPoint, bool> textSelectionBounds() const;
  bool textSelectionIncludes(uint64_t id) const;
  textPoint textSelectionAt(uint64_t scope, float x, float y);
  bool pressTextSelection(state* st, float x, float y, Modifiers m, int64_t clicks);
  bool textSelectionKey(state* st, Modifiers m, ui::Key k);
  bool textSelectionCommand(state* st, const std::string& name);
  bool textSelectionMenu(state* st, float x, float y);
};

// Counts one outside call into the engine (see engine::entries) for as long
// as it lives; the last to go runs the engine's pending leave. Nothing may
// touch the engine after the outermost entry of a closed one has ended.
class engineEntry {
 public:
  explicit engineEntry(engine* e) : e_(e) {
    if (e_) ++e_->entries;
  }
  ~engineEntry() {
    if (!e_ || --e_->entries > 0 || !e_->leave) return;
    std::function<void()> leave = std::move(e_->leave);
    e_->leave = nullptr;
    leave();
  }
  engineEntry(const engineEntry&) = delete;
  engineEntry& operator=(const engineEntry&) = delete;

 private:
  engine* e_;
};

// Moves s's offsets by local deltas within its content; false when neither
// offset changed (scroll.cpp).
bool scrollBy(state* s, float dx, float dy);

// A new engine for a window: the view is called once per build pass. The
// clock defaults to the system clock.
std::unique_ptr<engine> newRuntime(Func<void(context&)> view, std::shared_ptr<ui::host> h, clock* clk = nullptr);

// Lays the tree out for a window of w x h points.
void layoutTree(node* root, float w, float h);
// The node's clip: its box inside the border, with the inner corner radii.
std::pair<Rect, std::array<float, 4>> clipRectOf(const node* n);
// Places a paragraph's inline children, giving each its frags.
void placeInline(node* n);

// A new element owner and public context from the never-freed slab.
elementOwner* newOwner(engine* rt);
Context* newPublicContext(engine* rt, Services services);

// The public context of a build context; null without an engine.
Context* makeContext(context* c);

}  // namespace ui

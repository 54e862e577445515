// The frame engine: creation, full and paint-only frames, the end of a pass
// and closing.
#include <algorithm>
#include <cmath>

#include "qelo/internal/text/system.h"
#include "qelo/ui/engine.h"
#include "qelo/ui/input_text.h"
#include "qelo/ui/layout.h"

namespace ui {

namespace {

// Runs endFrame on every way out of a frame, the view throwing included.
struct frameExit {
  engine* e;
  ~frameExit() { e->endFrame(); }
};

// The toolkit's start-up runs before the first engine, whatever makes it.
void ensureInit() { init(); }

// Clears the input results that last one pass.
void clearPassInput(state* st) {
  st->clicks = st->rightClicks = st->doubleClicks = 0;
  st->pressPending = st->released = false;
  st->dragX = st->dragY = 0;
  st->dropped.clear();
  st->droppedValue.reset();
  st->hasDropped = false;
  st->dataDropped.reset();
}

}  // namespace

// The engine and its link share the host, so h is copied first and moved last. The link has to
// exist before the owner, from which the public context's services are made.
std::unique_ptr<engine> newRuntime(Func<void(context&)> view, std::shared_ptr<ui::host> h, clock* clk) {
  ensureInit();
  auto e = std::make_unique<engine>();
  e->text = &text::Shared();
  e->view = std::move(view);
  e->host = h;
  e->clk = clk ? clk : &systemClock();
  e->windowFocused = true;
  e->c.rt = e.get();
  e->link = std::make_shared<servicesLink>();
  e->link->h = std::move(h);
  e->link->rt = e.get();
  e->owner = e->link;
  e->arena = newOwner(e.get());
  e->public_ = newPublicContext(e.get(), Services(e->owner));
  e->stats = newFrameStats();
  return e;
}

Context* makeContext(context* c) {
  if (!c || !c->rt) return nullptr;
  return c->rt->public_;
}

// Clearing inFrame keeps close from putting the work off to a frame end that will not come.
engine::~engine() {
  inFrame = false;
  close();
}

// Repaints the tree of the last full frame when a redraw was asked and size, scale and text
// generation are unchanged; otherwise asks for a full frame. A NaN size is unequal even to itself,
// so it takes the full path.
void engine::surfaceFrame() {
  HostSize s = host->size();
  bool sameSize = painted[0] == s.w && painted[1] == s.h && painted[2] == s.scale;
  if (redraw && !inFrame && c.root && sameSize && text->Generation() == gen) {
    repaintFrame(s.w, s.h, s.scale);
    return;
  }
  runFrame();
}

// Does nothing inside a frame or after closing. frameExit is made right after inFrame is set, so
// an early return or a throwing view still clears it and carries out a close asked for meanwhile.
void engine::runFrame() {
  if (inFrame || closed) return;
  inFrame = true;
  frameExit exit{this};
  ++frame;
  base::Time t = now();
  HostSize s = host->size();
  c.titleBar = host->titleBar();
  c.vibrancy = host->vibrancy();
  text->BeginFrame();
  gen = text->Generation();
  painted = {s.w, s.h, s.scale};
  if (stats) stats->begin(*this);
  animating = repainting = false;
  repaintAt = base::Time();
  routeKeys();
  if (drag) dragScroll();
  scrollTextSelection();
  if (exitsBuilt) c.swapArenas();

  if (!buildPasses(t, s.w, s.h)) return;
  if (stats) {
    stats->passes = pass + 1;
    stats->lap(*this, 0);
  }

  layoutTree(c.root, s.w, s.h);
  commit(c.root, s.w, s.h);
  if (stats) stats->lap(*this, 1);
  texts.clear();
  collectSelectable(c.root);
  syncTextSelection();
  paint(c.root, s.w, s.h, s.scale);
  // When painting has filled the text system, room is made and the scene painted again, at most
  // twice more.
  for (int i = 0; i < 2 && text->Full(); ++i) {
    text->MakeRoom();
    paint(c.root, s.w, s.h, s.scale);
  }
  if (stats) stats->lap(*this, 2);
  host->present(&scene);
  placeWebViews();
  if (stats) stats->lap(*this, 3);
  prune();
  syncDropFormats();
  // A picture last used in frame 10 stays through frame 40 and goes in frame 41. Its entry in used
  // is erased with it, so the two maps stay in step.
  std::erase_if(svgs.pictures, [&](const auto& p) {
    if (frame - svgs.used[p.first] <= 30) return false;
    svgs.used.erase(p.first);
    return true;
  });
  text->EndFrame();
  std::swap(regs, nextRegs);
  updateTextInput();
  updateCursor();
  if (access) accessTree();
  announcements.clear();
  next();
  armTimer();
  showMenu();
  c.finish();
  byID.clear();
  if (stats) stats->end(*this);
}

// Builds the view again as long as a pass sets consumed, three passes at most. Breaking out on
// pass 2 leaves pass at the index of the last pass built, which runFrame needs for its count.
// False means the engine is closing.
bool engine::buildPasses(base::Time t, float w, float h) {
  for (pass = 0; pass <= 2; ++pass) {
    // The drag's node is the source's of an earlier pass, whose slot another
    // element may hold now: the source gives it again when it is built.
    if (drag) drag->elem = nullptr;
    consumed = false;
    nextRegs.clear();
    kept.clear();
    c.reset(t, w, h);
    if (view) view(c);
    if (closing) return false;
    buildToasts(c);
    if (node* o = c.overlay) appendChild(c.root, o);
    applyInputs();
    for (state* st : typedInputs) st->typing = false;
    typedInputs.clear();
    runNoticeActions();
    applyFocusRequests();
    runActions();
    prepareSelectable(c.root);
    resolveMenu();
    endPass();
    if (closing) return false;
    if (!consumed || pass == 2) break;
  }
  return true;
}

// Runs no build pass and does not advance frame; the existing tree is painted again. inFrame is
// set so that a close asked for meanwhile waits for the end.
void engine::repaintFrame(float w, float h, float scale) {
  inFrame = true;
  frameExit exit{this};
  c.now = now();
  text->BeginFrame();
  repainting = false;
  repaintAt = base::Time();
  if (stats) stats->begin(*this);
  repose();
  paint(c.root, w, h, scale);
  for (int i = 0; i < 2 && text->Full(); ++i) {
    text->MakeRoom();
    paint(c.root, w, h, scale);
  }
  if (stats) stats->lap(*this, 2);
  host->present(&scene);
  // A fade may have punched or withdrawn a hole; the host drops an unchanged list.
  placeWebViews();
  if (stats) stats->lap(*this, 3);
  text->EndFrame();
  next();
  if (stats) stats->end(*this);
}

// Input results are cleared here, or the next pass would see the same click again. The built list
// serves when it belongs to this pass; otherwise the states are searched by their frame and pass
// stamps.
void engine::endPass() {
  if (builtFrame == frame && builtPass == pass) {
    for (state* st : built) clearPassInput(st);
  } else {
    for (auto& [id, st] : states) {
      if (st->seen == frame && st->pass == pass) clearPassInput(st.get());
    }
  }
  menu.chosen = 0;
  delivered.clear();
  downs.clear();
  for (node* n : c.reveal) {
    if (std::find(revealIDs.begin(), revealIDs.end(), n->id) == revealIDs.end()) revealIDs.push_back(n->id);
  }
}

void engine::endFrame() {
  inFrame = false;
  if (closing) close();
}

// Inside a frame the request is only noted, and endFrame calls again. closed is set before the
// teardown, so a call made during it returns at once.
void engine::close() {
  if (inFrame) {
    closing = true;
    return;
  }
  if (closed) return;
  closed = true;
  closing = false;
  // Compositions end while the adapters can still find their elements.
  for (auto& [id, st] : states) {
    if (st->textAdapter) st->textAdapter->release();
  }
  link->closed.store(true);
  link->rt = nullptr;
  focusFields.clear();
  closeRefs();
  typedInputs.clear();
  notices.clear();
  afterInputs.clear();
  inputs.clear();
  actions.clear();
  arena->rt = nullptr;
  public_->rt = nullptr;
  textInputClosed = true;
  if (drag && drag->native) host->cancelDataDrag();
  drag.reset();
  incoming.reset();
  for (auto& [id, st] : states) st->textAdapter.reset();
  if (timer) timer->Stop();
  if (repaintTimer) repaintTimer->Stop();
}

// Rebuilds the cached theme when darkness or preferences are no longer known. The result points to
// a copy refreshed on each call, so changes made to it do not reach the cache.
Theme* engine::defaultTheme() {
  if (!darkKnown) {
    dark = host->isDark();
    darkKnown = true;
    themeOK = false;
  }
  if (!prefsKnown) themeOK = false;
  if (!themeOK) {
    theme = dark ? DarkTheme() : LightTheme();
    theme.follow(preferences());
    themeOK = true;
  }
  passTheme = theme;
  return &passTheme;
}

Preferences engine::preferences() {
  if (!prefsKnown) {
    platform::Preferences p = host->preferences();
    prefs.Accent = Color{p.Accent.R, p.Accent.G, p.Accent.B, p.Accent.A};
    prefs.ReduceMotion = p.ReduceMotion;
    prefs.HighContrast = p.HighContrast;
    prefs.TextScale = float(p.TextScale);
    // Written as a negation so that NaN falls back to 1 along with zero and negative scales.
    if (!(prefs.TextScale > 0)) prefs.TextScale = 1;
    prefsKnown = true;
  }
  return prefs;
}

}  // namespace ui

// The build context: the per-window arena that a pass's nodes come from, the
// insertion point, the identifiers of new elements and the lookup of their
// retained states. One context lives in each engine; reset starts a pass and
// finish ends a frame.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <source_location>
#include <span>
#include <vector>

#include "base/time.h"
#include "qelo/ui/key.h"
#include "qelo/ui/node.h"
#include "qelo/ui/state.h"
#include "qelo/ui/theme.h"

namespace ui {

class Router;

inline constexpr int chunkSize = 32;
using chunk = std::unique_ptr<node[]>;

// The owner of element handles; retired (rt null) at the 2^32 pass wrap and
// when the engine closes. Owners are never freed, so a stale handle can
// always read its owner safely.
struct elementOwner {
  engine* rt = nullptr;
  uint32_t generation = 0;
};

struct context {
  engine* rt = nullptr;
  node* parent = nullptr;
  node* root = nullptr;
  std::vector<chunk> chunks;
  int64_t used = 0;
  int64_t dirty = 0;
  ui::Theme* theme = nullptr;
  base::Time now;
  float w = 0, h = 0;
  ui::TitleBar titleBar;
  bool vibrancy = false;
  node* overlay = nullptr;
  AnyKey nextKey;
  bool keySet = false;
  // Where the application gave nextKey, for the duplicate-key report.
  std::source_location keyWhere;
  treeBuild* tree = nullptr;
  buttonStyle buttons;
  formBuild* form = nullptr;
  accordionBuild* accordion = nullptr;
  checkGroup* checks = nullptr;
  rowBuild* row = nullptr;
  sidebarBuild* sidebar = nullptr;
  std::vector<node*> reveal;
  Router* router = nullptr;
  int64_t routers = 0;
  bool inert = false;
  std::vector<chunk> spare;
  int64_t spareDirty = 0;
  std::vector<transitionUse*> transitions;
  std::vector<ui::dividers> dividers;
  std::vector<transitionUse*> sortedUses;
  std::vector<int64_t> depthStarts;

  node* alloc();
  void reset(base::Time now, float w, float h);
  void finish();
  node* overlayRoot();
  node* newElement(kind k);
  void rekey(node* n, const AnyKey& key, const std::source_location* where = nullptr);
  // Exchanges the arena with the spare one, so last frame's nodes stay
  // intact while this frame builds.
  void swapArenas();
  // The node in slot s of this pass, or null past used.
  node* at(int64_t s) const;

  // Window services for the view (services.cpp).
  ui::Theme* Theme() { return theme; }
  void SetTheme(ui::Theme* t);
  std::pair<float, float> Size() const { return {w, h}; }
  ui::TitleBar TitleBar() const { return titleBar; }
  bool Vibrancy() const { return vibrancy; }
  base::Time Now() const { return now; }
  node* Root() const { return root; }
  void Invalidate();
  void AnimationFrame();
  void DisableAnimations();
  void After(base::Duration d);
  std::string ReadClipboard();
  void WriteClipboard(const std::string& text);
  void Announce(const std::string& text);
  void OpenURL(const std::string& url);
  void OpenURLThen(const std::string& url, std::function<void(base::Error)> done);
  bool Shortcut(Modifiers m, ui::Key k);
  std::string AddToast(ui::Toast t);
  void CloseToast(const std::string& id);
  // The laid-out size of a span list at a width (richtext.cpp).
  std::pair<float, float> MeasureText(float width, std::span<const Span> spans);
};

// The chunk list cut to the chunks in use plus one spare, with the slots
// past used cleared up to dirty.
void trimArena(std::vector<chunk>& chunks, int64_t used, int64_t dirty);

// The theme of the window being built; the light theme outside a window.
inline const Theme& themeOf(context& c) {
  static const Theme fallback = LightTheme();
  return c.theme ? *c.theme : fallback;
}

// Whether the last commit found the element disabled (by itself or an ancestor).
inline bool isDisabled(const state* st) { return (st->flags & flagDisabled) != 0; }

// The text editor in the retained state of a node, if any.
inline editor* editorOf(const node* n) { return n->st ? n->st->editor.get() : nullptr; }

}  // namespace ui

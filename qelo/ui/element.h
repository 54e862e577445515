// The three small values application code holds: Element names one element
// of the pass that made it, Context is the window's build interface (valid
// only while a frame runs), and Services reach the window from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <source_location>
#include <functional>
#include <string>
#include <utility>

#include "base/errors.h"
#include "base/time.h"

#include "qelo/ui/func.h"
#include "qelo/ui/key.h"
#include "qelo/ui/types.h"

namespace ui {

struct engine;
struct node;
class Painter;
struct InputEvent;
struct elementOwner;
class host;

using InputKind = uint8_t;
inline constexpr InputKind InputKeyDown = 1, InputKeyUp = 2, InputText = 3, InputComposition = 4,
                           InputCommand = 5, InputPointerDown = 6, InputPointerUp = 7, InputPointerMove = 8,
                           InputScroll = 9;

struct InputEvent {
  InputKind Kind = 0;
  ui::Key Key = 0;
  ui::Key PhysicalKey = 0;
  Modifiers Mods = 0;
  bool Repeat = false;
  std::string Text;
  int64_t Caret = 0;
  float X = 0, Y = 0;
  int64_t Button = 0;
  int64_t Clicks = 0;
  float DX = 0, DY = 0;
  bool Precise = false;
};

// The part of an engine that other threads may reach. It owns the window
// host's thread-safe operations and outlives the engine; closed is set by
// the UI thread when the engine closes.
struct servicesLink {
  std::shared_ptr<host> h;
  std::atomic<bool> closed{false};
  // The engine, for work posted to the UI thread; read and cleared there only.
  engine* rt = nullptr;
};

class Services {
 public:
  Services() = default;
  explicit Services(std::weak_ptr<servicesLink> l) : owner_(std::move(l)) {}

  void Invalidate() const;
  std::string ReadClipboard() const;
  void WriteClipboard(const std::string& text) const;
  void OpenURL(const std::string& url) const;

 private:
  std::weak_ptr<servicesLink> owner_;
};

// A handle to one element of one build pass. Trivially copyable; the zero
// value names nothing and every modifier on it does nothing.
struct Element {
  elementOwner* owner = nullptr;
  uint32_t slot = 0;
  uint32_t gen = 0;

  node* resolve() const;
  bool Valid() const { return resolve() != nullptr; }
  uint64_t ID() const;
  Element Children(const Func<void()>& build) const;
  Element Key(const AnyKey& key, std::source_location loc = std::source_location::current()) const;
  Rect Bounds() const;

  // Behaviour flags, drawing callbacks and input hooks (modifiers.h).
  inline Element Disabled(bool on) const;
  inline bool IsDisabled() const;
  inline Element Focusable() const;
  inline Element DragWindow() const;
  inline Element PassThrough() const;
  inline Element FocusRing(bool on) const;
  inline Element Debug() const;
  inline Element Invisible() const;
  inline Element Draw(Func<void(Painter&, Rect)> fn) const;
  inline Element DrawOver(Func<void(Painter&, Rect)> fn) const;
  inline Element Label(const std::string& text) const;
  inline Element HandleInput(Func<bool(const InputEvent&)> fn) const;
  inline Element TextCaret(Rect r) const;
  inline Element ActiveDescendant(Element other) const;
};

// The handle of a node: the zero handle for a node without an engine.
Element elementOf(const node* n);

struct Theme;
struct Preferences;
struct context;

// The window's build interface, handed to the view function. Every method
// first checks that the window is open and inside a frame, and otherwise
// does nothing and returns a zero value.
class Context {
 public:
  engine* rt = nullptr;
  ui::Services services;

  bool Valid() const;
  void Key(const AnyKey& key, std::source_location loc = std::source_location::current());
  void Invalidate() const { services.Invalidate(); }
  ui::Services Services() const { return services; }

  ui::Theme* Theme() const;
  void SetTheme(ui::Theme* t) const;
  std::pair<float, float> Size() const;
  ui::TitleBar TitleBar() const;
  bool Vibrancy() const;
  base::Time Now() const;
  Element Root() const;
  ui::Modifiers Modifiers() const;
  ui::Preferences Preferences() const;
  void AnimationFrame() const;
  void DisableAnimations() const;
  void After(base::Duration d) const;
  std::string ReadClipboard() const;
  void WriteClipboard(const std::string& text) const;
  void OpenURL(const std::string& url) const;
  void OpenURLThen(const std::string& url, std::function<void(base::Error)> done) const;
  void Announce(const std::string& text) const;
  bool Shortcut(ui::Modifiers m, ui::Key k) const;

  // The build context when the window is open and inside a frame, else null.
  context* resolve() const;
};

}  // namespace ui

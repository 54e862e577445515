// The three small values application code holds: Element names one element
// of the pass that made it, Context is the window's build interface (valid
// only while a frame runs), and Services reach the window from any thread.
#pragma once

#include <any>
#include <atomic>
#include <concepts>
#include <cstdint>
#include <memory>
#include <mutex>
#include <source_location>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/errors.h"
#include "base/time.h"

#include "qelo/transfer/transfer.h"
#include "qelo/ui/func.h"
#include "qelo/ui/key.h"
#include "qelo/ui/types.h"

namespace surface {
class WebView;
}  // namespace surface

namespace ui {

struct engine;
struct node;
class Painter;
struct InputEvent;
struct elementOwner;
class host;
class Handle;
class Menu;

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

// False for any types, so that an overload taking more options than a
// modifier allows fails to compile with the modifier's message.
template <class...>
inline constexpr bool tooMany = false;

// A handle to one element of one build pass. Trivially copyable; the zero
// value names nothing and every modifier on it does nothing.
struct Keyframe;
struct KeyframeOptions;
struct ElementTransition;
class ScrollState;
struct TextRange;
struct TextLines;
struct DraggableOptions;
struct ListRow;
class Selector;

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

  // Layout, paint, text style, grid and geometry modifiers (modifiers.h);
  // each does what the node's same-named method does.
  inline Element Row() const;
  inline Element Column() const;
  inline Element Reverse() const;
  inline Element Wrap() const;
  inline Element WrapReverse() const;
  inline Element Gap(float v) const;
  inline Element GapX(float v) const;
  inline Element GapY(float v) const;
  inline Element Justify(Align a) const;
  inline Element AlignItems(Align a) const;
  inline Element AlignSelf(Align a) const;
  inline Element AlignContent(Align a) const;
  inline Element Center() const;
  inline Element Grow(float g) const;
  inline Element Shrink(float s) const;
  inline Element Basis(float v) const;
  inline Element BasisPercent(float p) const;
  inline Element Width(float v) const;
  inline Element Height(float v) const;
  inline Element Size(float w, float h) const;
  inline Element WidthPercent(float p) const;
  inline Element HeightPercent(float p) const;
  inline Element FillWidth() const;
  inline Element FillHeight() const;
  inline Element Fill() const;
  inline Element MinWidth(float v) const;
  inline Element MinHeight(float v) const;
  inline Element MaxWidth(float v) const;
  inline Element MaxHeight(float v) const;
  inline Element MinWidthPercent(float p) const;
  inline Element MinHeightPercent(float p) const;
  inline Element MaxWidthPercent(float p) const;
  inline Element MaxHeightPercent(float p) const;
  inline Element AspectRatio(float r) const;
  inline Element PaddingX(float v) const;
  inline Element PaddingY(float v) const;
  inline Element MarginX(float v) const;
  inline Element MarginY(float v) const;
  inline Element Absolute() const;
  inline Element Top(float v) const;
  inline Element Right(float v) const;
  inline Element Bottom(float v) const;
  inline Element Left(float v) const;
  inline Element TopPercent(float p) const;
  inline Element RightPercent(float p) const;
  inline Element BottomPercent(float p) const;
  inline Element LeftPercent(float p) const;
  inline Element Attach(Anchor a, Anchor b) const;
  inline Element Clip() const;
  inline Element ClipX() const;
  inline Element ClipY() const;
  inline Element Background(Color c) const;
  // Paints the background with m; a MaterialBuilder is first asked for the
  // material of this element.
  Element Material(std::shared_ptr<ui::Material> m) const;
  inline Element Gradient(Color from, Color to, float angle) const;
  inline Element LinearGradient(const ui::LinearGradient& g) const;
  inline Element Stripes(Color c, float width, float gap, float angle) const;
  inline Element Border(float width, Color c) const;
  inline Element BorderColor(Color c) const;
  inline Element BorderStyle(ui::BorderStyle s) const;
  inline Element Shadow(float x, float y, float blur, float spread, Color c) const;
  inline Element InsetShadow(float x, float y, float blur, float spread, Color c) const;
  inline Element Opacity(float v) const;
  inline Element Cursor(ui::Cursor code) const;
  inline Element Dividers(float width, Color c) const;
  inline Element Font(const std::string& family) const;
  inline Element FontSize(float size) const;
  inline Element FontWeight(int64_t weight) const;
  inline Element Bold() const;
  inline Element Italic() const;
  inline Element TextColor(Color c) const;
  inline Element LineHeight(float multiple) const;
  inline Element FixedLineHeight(float points) const;
  inline Element TextAlign(Align a) const;
  inline Element Underline() const;
  inline Element WavyUnderline() const;
  inline Element Strikethrough() const;
  inline Element LetterSpacing(float points) const;
  inline Element DecorationColor(Color c) const;
  inline Element DecorationThickness(float points) const;
  inline Element TextBackground(Color c) const;
  inline Element SelectionColor(Color c) const;
  inline Element MaxLines(int64_t n) const;
  inline Element SingleLine() const;
  inline Element NoWrap() const;
  inline Element Ellipsis(const std::string& text) const;
  inline Element Grid() const;
  inline Element Columns(int64_t count) const;
  inline Element GridRows(int64_t count) const;
  inline Element ColumnStart(int64_t line) const;
  inline Element RowStart(int64_t line) const;
  inline Element ColumnSpan(int64_t span) const;
  inline Element RowSpan(int64_t span) const;
  inline Element JustifyItems(Align a) const;
  inline Element JustifySelf(Align a) const;
  inline Element RowWidth(float width) const;
  inline Element ScrollIntoView() const;
  inline Element TrackScroll(ScrollState* s) const;
  inline Element Transform(const ui::Transform& t) const;
  inline Element Translate(float x, float y) const;
  inline Element Scale(float x, float y) const;
  inline Element Skew(float x, float y) const;
  inline Element Rotate(float degrees) const;
  inline Element RotateX(float degrees) const;
  inline Element RotateY(float degrees) const;
  inline Element Perspective(float distance) const;
  inline Element TransformOrigin(float x, float y) const;
  inline Element BackfaceHidden() const;
  inline Element WebView(surface::WebView* view) const;
  inline Element Fit(ui::Fit f) const;
  inline Element Grayscale() const;
  template <class... V>
  Element Padding(const V&... v) const;
  template <class... V>
  Element Margin(const V&... v) const;
  template <class... V>
  Element ScrollbarInsets(const V&... v) const;
  template <class... V>
  Element BorderWidth(const V&... v) const;
  template <class... V>
  Element Radius(const V&... v) const;
  template <class... V>
  Element FontFeatures(const V&... v) const;
  template <class... V>
  Element ColumnTracks(const V&... v) const;
  template <class... V>
  Element RowTracks(const V&... v) const;
  inline Element AttachTo(Element target, Anchor a, Anchor b) const;
  inline Element ScrollWith(Element other) const;
  inline bool InView() const;
  inline Rect LayoutBounds() const;
  inline Point LocalToWindow(float x, float y) const;
  inline std::tuple<float, float, bool> WindowToLocal(float x, float y) const;

  // Input (actions.cpp, element_input.cpp): callbacks run after the view
  // function, and the queries of the pointer, focus and shortcuts.
  Element OnClick(Func<void()> fn) const;
  Element OnChange(Func<void()> fn) const;
  Element OnSubmit(Func<void()> fn) const;
  Element OnShortcut(ui::Modifiers m, ui::Key key, Func<void()> fn) const;
  void on(uint8_t kind, ui::Modifiers m, ui::Key key, Func<void()> fn) const;
  bool Clicked() const;
  int64_t Clicks() const;
  ui::Modifiers ClickModifiers() const;
  bool DoubleClicked() const;
  bool RightClicked() const;
  bool Hovered() const;
  bool Pressed() const;
  std::tuple<float, float, bool> PointerPosition() const;
  std::tuple<float, float, bool> Dragged() const;
  std::pair<float, float> DragVelocity() const;
  std::tuple<float, float, bool> DragEnded() const;
  bool Shortcut(ui::Modifiers m, ui::Key k) const;
  bool OverlayShortcut(ui::Modifiers m, ui::Key k) const;
  bool Focused() const;
  bool FocusVisible() const;
  bool FocusWithin() const;
  Element Focus() const;
  Element AutoFocus() const;
  Element Modal() const;
  Element FocusGroup(ui::Orientation o) const;
  bool PressedOutside() const;
  // Binds h to this element in its window (handles.cpp).
  Element Bind(Handle* h) const;
  Element Ref(Handle* h) const;
  // Ties focus to *field: this element stands for value (focusbind.h).
  template <std::equality_comparable T>
  Element FocusBind(T* field, T value) const;

  // Text input (input_text.cpp, modifiers_text.cpp): the value queries, and
  // the settings of text inputs and of selectable text.
  bool Changed() const;
  bool Submitted() const;
  bool Dismissed() const;
  Element Password() const;
  Element Placeholder(const std::string& text) const;
  Element ReadOnly(bool on) const;
  Element Lines(int64_t min, int64_t max) const;
  bool Composing() const;
  Element TextRanges(const std::vector<TextRange>& ranges) const;
  template <class... R>
  Element TextRanges(const R&... ranges) const {
    return TextRanges(std::vector<TextRange>{ranges...});
  }
  std::pair<int64_t, int64_t> TextSelection() const;
  Element SetTextSelection(int64_t start, int64_t end) const;
  Element HandleTextInput(std::shared_ptr<TextInputClient> client) const;
  Element TrackLines(TextLines* lines) const;
  Element Selectable() const;
  Element Unselectable() const;
  // Drag sources, file drops and paste (modifiers_drag.cpp). A drag is of
  // an in-process value, or of system data made now (DragData) or when the
  // drag starts (DragDataFrom).
  Element Drag(std::any value) const;
  Element DragData(transfer::Data data) const;
  Element DragData(transfer::Data data, transfer::DragOptions options) const;
  template <class... More>
  Element DragData(const transfer::Data&, const transfer::DragOptions&, const transfer::DragOptions&,
                   const More&...) const {
    static_assert(tooMany<More...>, "ui: DragData expects at most one options value");
    return {};
  }
  Element DragDataFrom(Func<transfer::Data()> source) const;
  Element DragDataFrom(Func<transfer::Data()> source, transfer::DragOptions options) const;
  template <class... More>
  Element DragDataFrom(const Func<transfer::Data()>&, const transfer::DragOptions&, const transfer::DragOptions&,
                       const More&...) const {
    static_assert(tooMany<More...>, "ui: DragData expects at most one options value");
    return {};
  }
  std::vector<std::string> DroppedFiles() const;
  bool FileDragOver() const;
  Element OnPaste(Func<bool(const std::string&)> fn) const;

  // Menus, tooltips, form messages and state (modifiers_state.cpp).
  Element ContextMenu(Func<void(ui::Menu&)> build) const;
  Element Menu(Func<void(ui::Menu&)> build) const;
  Element Tooltip(const std::string& text) const;
  Element Description(const std::string& text) const;
  Element Error(const std::string& text) const;
  Element Selected(bool on) const;
  bool Highlighted() const;
  Element Step(double step) const;
  Element Vertical() const;

  // Motion (modifiers.h): values for this frame of motions named by key.
  inline float Animate(const AnyKey& key, float target, base::Duration d) const;
  inline float AnimateWith(const AnyKey& key, float target, base::Duration d, Easing ease) const;
  inline float AnimateTo(const AnyKey& key, float target, const Animation& a) const;
  inline float Spring(const AnyKey& key, float target) const;
  inline float Spring(const AnyKey& key, float target, const SpringOptions& o) const;
  template <class... More>
  float Spring(const AnyKey&, float, const SpringOptions&, const SpringOptions&, const More&...) const {
    static_assert(tooMany<More...>, "ui: Spring takes at most one SpringOptions");
    return 0;
  }
  inline float Jump(const AnyKey& key, float value) const;
  inline float Loop(const AnyKey& key, base::Duration period, const Easing& ease) const;
  inline Color AnimateColor(const AnyKey& key, Color target, const Animation& a) const;
  inline bool Arrived(const AnyKey& key) const;
  inline bool Settled(const AnyKey& key) const;
  inline float Velocity(const AnyKey& key) const;
  inline bool Transitioning() const;
  inline Element AnimatePose(const Pose& p, const Animation& a) const;
  inline float Keyframes(const AnyKey& key, const std::vector<Keyframe>& frames) const;
  inline float Keyframes(const AnyKey& key, const std::vector<Keyframe>& frames,
                         const std::vector<KeyframeOptions>& opts) const;
  inline Element Transition(const ElementTransition& t) const;
  inline Element ContentTransition(const ui::ContentTransition& t) const;

  // Draggable elements (draggable.cpp).
  Element Draggable(Point* position, const DraggableOptions& o) const;
  Point DragOffset() const;
  bool Dragging() const;
  // Lists (list_builder.cpp): the row builder and the row keys of a List.
  Element Rows(Func<void(ListRow)> fn) const;
  Element ItemKey(std::function<AnyKey(int64_t)> fn) const;
  // The List's multi-selection set (value_input_list.cpp).
  Element Selection(Selector* sel) const;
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
  // Runs fn when the shortcut is pressed: window-wide at the top level of the
  // view, the enclosing element's shortcut inside its children.
  void OnShortcut(ui::Modifiers m, ui::Key k, Func<void()> fn) const;
  // The handle queries with this window (handles.cpp).
  bool Focused(const Handle& h) const;
  bool FocusWithin(const Handle& h) const;
  Element Resolve(const Handle& h) const;
  std::string AddToast(ui::Toast t) const;
  // A toast identified by its message, so showing it again updates it.
  std::string Toast(const std::string& message) const;
  std::string ToastAction(const std::string& message, const std::string& action, std::function<void()> onAction) const;
  void CloseToast(const std::string& id) const;
  // The size that Painter::RichText would give the spans at a width; (0, 0)
  // outside a frame or on a closed window.
  std::pair<float, float> MeasureText(float width, std::span<const Span> spans) const;
  std::pair<float, float> MeasureText(float width, std::initializer_list<Span> spans) const;

  // The build context when the window is open and inside a frame, else null.
  context* resolve() const;
};

}  // namespace ui

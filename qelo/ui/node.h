// ui::node: one element of the current build pass. Nodes live in the
// window's per-pass arena (context.h), are filled by constructors and
// modifiers while the view function runs, and are read by layout, painting,
// the commit and input. What must outlast the pass lives in the node's state.
#pragma once

#include <array>
#include <initializer_list>
#include <cstdint>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "qelo/internal/scene/affine.h"
#include "qelo/ui/func.h"
#include "qelo/ui/key.h"
#include "qelo/ui/neighbours.h"
#include "qelo/ui/types.h"

namespace surface {
class WebView;
}  // namespace surface

namespace ui {

struct context;
struct state;
class Painter;
struct InputEvent;
struct node;
struct Keyframe;
struct KeyframeOptions;
struct ElementTransition;
struct DraggableOptions;

// Joins the texts of a text element's inline children into it.
void inlineText(node* n);

// Flag bits of node::flags.
enum : uint32_t {
  flagClicks = 1u << 0,
  flagFocusable = 1u << 1,
  flagEditable = 1u << 2,
  flagDragWindow = 1u << 3,
  flagScrollX = 1u << 4,
  flagScrollY = 1u << 5,
  flagClipX = 1u << 6,
  flagClipY = 1u << 7,
  flagAbsolute = 1u << 8,
  flagDisabled = 1u << 9,
  flagPointer = 1u << 10,
  flagPassThrough = 1u << 11,
  flagDrags = 1u << 12,
  flagHover = 1u << 13,
  flagNoFocusRing = 1u << 14,
  flagFileDrop = 1u << 15,
  flagContextMenu = 1u << 16,
  flagSelectable = 1u << 17,
  flagInvisible = 1u << 18,
  flagDebug = 1u << 19,
  flagToggle = 1u << 20,
  flagItem = 1u << 21,
  flagModal = 1u << 22,
  flagList = 1u << 23,
  flagMenu = 1u << 24,
  flagUnused25 = 1u << 25,
  flagReorder = 1u << 26,
  flagInert = 1u << 27,
  flagRouterPages = 1u << 28,
  flagRouterPage = 1u << 29,
  flagDividers = 1u << 30,
  flagUnselectable = 1u << 31,
};

// Whether an element with these flags (its node's, or its state's since the
// last commit) scrolls along either axis.
inline bool scrolls(uint32_t flags) { return (flags & (flagScrollX | flagScrollY)) != 0; }
// The flags that make an element cut what it shows to its box.
inline constexpr uint32_t clipsOrScrolls = flagScrollX | flagScrollY | flagClipX | flagClipY;

// A large plain member that few elements set, kept outside the node: the
// node carries one pointer, the record is made at the first write and kept
// when the arena slot is reused, so a slot pays for it once. An unset one
// reads as T's default.
template <class T>
class sideRecord {
 public:
  sideRecord() = default;
  sideRecord(const sideRecord& o) : p_(o.p_ ? std::make_unique<T>(*o.p_) : nullptr) {}
  sideRecord& operator=(const sideRecord& o) {
    if (!o.p_) {
      clear();
    } else if (this != &o) {
      make() = *o.p_;
    }
    return *this;
  }
  sideRecord& operator=(const T& v) {
    make() = v;
    return *this;
  }
  const T& get() const { return p_ ? *p_ : none(); }
  operator const T&() const { return get(); }  // NOLINT: reads as the member it stands for
  // Back to the default, keeping the storage.
  void clear() {
    if (p_) *p_ = T();
  }

 private:
  static const T& none() {
    static const T value{};
    return value;
  }
  T& make() {
    if (!p_) p_ = std::make_unique<T>();
    return *p_;
  }

  std::unique_ptr<T> p_;
};

struct node {
  // identity and tree links
  uint64_t epoch = 0;
  AnyKey key;
  FuncBox<void(node*)> valueInput;
  context* c = nullptr;
  uint64_t id = 0;
  ui::kind kind = kindBox;
  uint32_t flags = 0;
  node* parent = nullptr;
  node* first = nullptr;
  node* last = nullptr;
  node* next = nullptr;
  int64_t nchild = 0;
  int64_t depth = 0;
  state* st = nullptr;
  ScrollState* track = nullptr;
  // flex layout
  bool row = false, wrap = false, reverse = false, wrapReverse = false;
  Align justify = alignUnset, align = alignUnset, self = alignUnset, alignContent = alignUnset;
  float gapX = 0, gapY = 0;
  // box and size
  std::array<float, 4> pad{}, margin{};
  length width, height, minW, minH, maxW, maxH;
  float grow = 0, shrink = 1;
  length basis;
  std::array<length, 4> inset{};
  float aspect = 0;
  // grid
  bool grid = false;
  std::vector<Track> cols, rows;
  Align justifyItems = alignUnset;
  gridCell cell;
  Align justifySelf = alignUnset;
  // transform and pose
  ui::Transform transform;
  float originX = 0, originY = 0;
  bool originSet = false;
  scene::Affine world;
  ui::ContentTransition content;
  bool contentSet = false;
  ui::Pose pose;
  sideRecord<Animation> poseAnim;
  bool poseSet = false;
  scene::Affine poseM;
  float poseFade = 0;
  bool reposed = false, backface = false;
  // paint
  Color bg;
  fillKind fill = 0;
  ui::LinearGradient grad;
  ui::stripes stripes;
  std::array<float, 4> border{};
  Color borderC;
  ui::BorderStyle borderStyle = BorderSolid;
  std::array<float, 4> radius{};
  std::vector<shadow> shadows;
  std::shared_ptr<ui::Material> material;
  float opacity = 0;
  bool opacitySet = false;
  ui::Cursor cursor = 0;
  // callbacks and input hooks
  FuncBox<void(Painter&, Rect)> paintFn;
  FuncBox<void(node*)> styleFn;
  FuncBox<void(Painter&, Rect)> paintAfterFn;
  Func<bool(const InputEvent&)> inputFn;
  std::shared_ptr<TextInputClient> textClient;
  Rect caret;
  bool takesText = false;
  // text
  std::string text;
  std::vector<Span> spans;
  std::string spansKey;
  std::string ownText;
  bool paragraph = false;
  bool merged = false;
  std::array<int64_t, 2> runes{};
  std::vector<Rect> frags;
  textStyle ts;
  int64_t maxLines = 0;
  bool single = false, noWrap = false;
  std::string ellipsis;
  // images, icons and web views
  std::shared_ptr<Bitmap> image;
  std::shared_ptr<const SVG> svg;
  void* webView = nullptr;
  ui::Fit fit = 0;
  bool gray = false, dismissed = false;
  float rotate = 0;
  // accessibility and widget identity
  std::string label;
  std::string widget;
  ui::Role role = 0;
  int8_t checked = 0;
  bool expanded = false, vertical = false, tip = false, highlighted = false;
  std::string accValue;
  std::array<double, 3> accRange{};
  bool hasRange = false;
  double accStep = 0;
  // layout results
  float x = 0, y = 0, w = 0, h = 0;
  double contentW = 0, contentH = 0;
  std::array<float, 4> barInset{};
  double scrollBase = 0;
  // links to widgets and collections
  node* popover = nullptr;
  listFrame* list = nullptr;
  bool listRow = false;
  int64_t rowIndex = 0;
  listFrame* rowsOf = nullptr;
  Orientation focusGroup = 0;
  bool groupSelects = false;
  std::vector<toolbarItem>* overflow = nullptr;
  bool collapsed = false, segment = false;
  node* activeDescendant = nullptr;
  node* nameFrom = nullptr;
  bool nameJoin = false;
  int64_t setPos = 0, setSize = 0;
  bool choosesItems = false, search = false;
  std::string description;
  bool invalid = false;
  fieldParts* field = nullptr;
  formBuild* form = nullptr;
  bool baselines = false;
  float rowMinW = 0;
  node* followX = nullptr;
  int8_t sort = 0;
  tableFit* colFit = nullptr;
  int64_t level = 0;
  bool expandable = false, chooseMany = false;
  ui::gridFit* gridFit = nullptr;
  // layout caches and exit animation
  std::shared_ptr<void> tl;  // the laid-out text
  std::array<measure, 4> measures{};
  int64_t nmeasure = 0;
  std::array<float, 2> leaf{};
  bool leafOK = false;
  std::array<float, 2> intr{};  // intrinsic widths, maximum and minimum
  uint8_t intrOK = 0;           // 1: maximum known, 2: minimum known
  uint8_t leaving = 0;
  bool ghosts = false;
  attachment attach = 0;
  int32_t serial = 0;

  node* Children(const Func<void()>& build);
  node* Key(const AnyKey& k, const std::source_location* where = nullptr);
  uint64_t ID() const { return id; }
  Rect Bounds() const;
  bool has(uint32_t bit) const { return (flags & bit) != 0; }

  // Modifiers that widgets call on nodes directly; each returns the node so
  // calls chain (modifiers.cpp).
  // flex direction and alignment
  node* Row();
  node* Column();
  node* Reverse();
  node* Wrap();
  node* WrapReverse();
  node* Gap(float v);
  node* GapX(float v);
  node* GapY(float v);
  node* Justify(Align a);
  node* AlignItems(Align a);
  node* AlignSelf(Align a);
  node* AlignContent(Align a);
  node* Center();
  node* Grow(float g);
  node* Shrink(float s);
  node* Basis(float v);
  node* BasisPercent(float p);
  // size and its bounds
  node* Width(float v);
  node* Height(float v);
  node* Size(float w, float h);
  node* WidthPercent(float p);
  node* HeightPercent(float p);
  node* FillWidth();
  node* FillHeight();
  node* Fill();
  node* MinWidth(float v);
  node* MinHeight(float v);
  node* MaxWidth(float v);
  node* MaxHeight(float v);
  node* MinWidthPercent(float p);
  node* MinHeightPercent(float p);
  node* MaxWidthPercent(float p);
  node* MaxHeightPercent(float p);
  node* AspectRatio(float r);
  // padding, margins and scroll-bar insets: one to four values, box-style
  node* Padding(std::initializer_list<float> v);
  node* PaddingX(float v);
  node* PaddingY(float v);
  node* Margin(std::initializer_list<float> v);
  node* MarginX(float v);
  node* MarginY(float v);
  node* ScrollbarInsets(std::initializer_list<float> v);
  // out-of-flow position, attachment and clipping
  node* Absolute();
  node* Top(float v);
  node* Right(float v);
  node* Bottom(float v);
  node* Left(float v);
  node* TopPercent(float p);
  node* RightPercent(float p);
  node* BottomPercent(float p);
  node* LeftPercent(float p);
  node* Attach(Anchor a, Anchor b);
  node* AttachTo(node* target, Anchor a, Anchor b);
  node* Clip();
  node* ClipX();
  node* ClipY();
  // paint
  node* Background(Color c);
  node* Material(std::shared_ptr<ui::Material> m);
  node* Gradient(Color from, Color to, float angle);
  node* LinearGradient(const ui::LinearGradient& g);
  node* Stripes(Color c, float width, float gap, float angle);
  node* Border(float width, Color c);
  node* BorderWidth(std::initializer_list<float> v);
  node* BorderColor(Color c);
  node* BorderStyle(ui::BorderStyle s);
  node* Radius(std::initializer_list<float> v);
  node* Shadow(float x, float y, float blur, float spread, Color c);
  node* InsetShadow(float x, float y, float blur, float spread, Color c);
  node* Opacity(float v);
  node* Cursor(ui::Cursor c);
  node* Dividers(float width, Color c);
  // text style, inherited property by property
  node* Font(const std::string& family);
  node* FontSize(float size);
  node* FontWeight(int64_t weight);
  node* Bold();
  node* Italic();
  node* TextColor(Color c);
  node* LineHeight(float multiple);
  node* FixedLineHeight(float points);
  node* TextAlign(Align a);
  node* Underline();
  node* WavyUnderline();
  node* Strikethrough();
  node* LetterSpacing(float points);
  node* FontFeatures(std::initializer_list<std::string_view> features);
  node* DecorationColor(Color c);
  node* DecorationThickness(float points);
  node* TextBackground(Color c);
  node* SelectionColor(Color c);
  // text limits, for this element alone
  node* MaxLines(int64_t n);
  node* SingleLine();
  node* NoWrap();
  node* Ellipsis(const std::string& text);
  // grid placement, list rows and scrolling
  node* Grid();
  node* Columns(int64_t count);
  node* GridRows(int64_t count);
  node* ColumnTracks(std::initializer_list<Track> tracks);
  node* RowTracks(std::initializer_list<Track> tracks);
  node* ColumnStart(int64_t line);
  node* RowStart(int64_t line);
  node* ColumnSpan(int64_t span);
  node* RowSpan(int64_t span);
  node* JustifyItems(Align a);
  node* JustifySelf(Align a);
  node* RowWidth(float width);
  node* ScrollIntoView();
  node* TrackScroll(ScrollState* s);
  node* ScrollWith(node* other);
  bool InView() const;
  // accessibility properties (access.cpp); each sets only its own fields
  node* Role(ui::Role r);
  node* Checked(bool on);
  node* Mixed();
  node* Expanded(bool on);
  node* Value(const std::string& text);
  node* Range(double min, double max, double now);
  node* Level(int64_t level);
  node* ActiveDescendant(node* other);
  // transform and geometry that this layer decides
  node* Transform(const ui::Transform& t);
  node* Translate(float x, float y);
  node* Scale(float x, float y);
  node* Skew(float x, float y);
  node* Rotate(float degrees);
  node* RotateX(float degrees);
  node* RotateY(float degrees);
  node* Perspective(float distance);
  node* TransformOrigin(float x, float y);
  node* BackfaceHidden();
  // Shows a native web view in the element's content box; null takes it away.
  node* WebView(surface::WebView* view);
  node* Fit(ui::Fit f);
  node* Grayscale();
  Rect LayoutBounds() const;
  // Local points of the committed box to painted window points and back;
  // WindowToLocal is false where the world map has no inverse.
  Point LocalToWindow(float x, float y) const;
  std::tuple<float, float, bool> WindowToLocal(float x, float y) const;
  // true while the node's state is live in an open engine
  bool live() const;

  // Input queries of the build (queries.cpp): the pointer, clicks, focus,
  // shortcuts and overlays. Each marks the node as watched for what it asks.
  bool Clicked();
  int64_t Clicks();
  Modifiers ClickModifiers() const;
  bool DoubleClicked();
  bool RightClicked();
  bool Hovered();
  bool Pressed();
  std::tuple<float, float, bool> PointerPosition();
  std::tuple<float, float, bool> Dragged();
  std::pair<float, float> DragVelocity();
  std::tuple<float, float, bool> DragEnded();
  bool Shortcut(Modifiers m, ui::Key k);
  bool OverlayShortcut(Modifiers m, ui::Key k);
  bool Focused() const;
  bool FocusVisible() const;
  bool FocusWithin() const;
  node* Focus();
  node* AutoFocus();
  node* Modal();
  node* FocusGroup(Orientation o);
  bool PressedOutside();

  // Motion: the motion code drives these channels in the node's state.
  float AnimateTo(const AnyKey& key, float target, const Animation& a);
  float Spring(const AnyKey& key, float target, const SpringOptions& o = {});
  float Jump(const AnyKey& key, float value);
  float Loop(const AnyKey& key, base::Duration period, const Easing& ease);
  Color AnimateColor(const AnyKey& key, Color target, const Animation& a);
  bool Arrived(const AnyKey& key) const;
  bool Settled(const AnyKey& key) const;
  bool Transitioning() const;
  node* Transition(const ElementTransition& t);
  node* AnimatePose(const ui::Pose& p, const Animation& a);
  float Keyframes(const AnyKey& key, const std::vector<Keyframe>& frames);
  float Keyframes(const AnyKey& key, const std::vector<Keyframe>& frames, const std::vector<KeyframeOptions>& opts);
  node* ContentTransition(const ui::ContentTransition& t);

  // Menus, tooltips, form messages and ranged controls, done by the
  // widgets, menus and forms that own them.
  void buildMenu(bool menuButton, const Func<void(ui::Menu&)>& build);
  node* Menu(const Func<void(ui::Menu&)>& build);
  node* Tooltip(const std::string& text);
  node* Description(const std::string& text);
  node* Error(const std::string& text);
  node* Step(double step);
  node* Vertical();
  // Draggable elements (draggable.cpp): the element follows presses of the
  // pointer; DragOffset is the offset shown, dragSpace maps window points
  // into the parent's space.
  node* Draggable(Point* position, const DraggableOptions& o);
  Point DragOffset();
  // A value drag from this element runs, or its draggable record follows
  // the press (dragdrop.cpp).
  bool Dragging();
  std::pair<scene::Affine, bool> dragSpace() const;
};

// Whether n is an inline child: a part of its parent text's paragraph.
inline bool inlineChild(const node* n) { return n->parent && n->parent->kind == kindText; }
// All four corners of n rounded by r.
inline void corners(node* n, float r) { n->radius = {r, r, r, r}; }

}  // namespace ui

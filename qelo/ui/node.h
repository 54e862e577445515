// ui::node: one element of the current build pass. Nodes live in the
// window's per-pass arena (context.h), are filled by constructors and
// modifiers while the view function runs, and are read by layout, painting,
// the commit and input. What must outlast the pass lives in the node's state.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <source_location>
#include <string>
#include <vector>

#include "qelo/internal/scene/affine.h"
#include "qelo/ui/func.h"
#include "qelo/ui/key.h"
#include "qelo/ui/neighbours.h"
#include "qelo/ui/types.h"

namespace ui {

struct context;
struct state;
class Painter;
struct InputEvent;
struct node;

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

struct node {
  // identity and tree links
  uint64_t epoch = 0;
  AnyKey key;
  Func<void(node*)> valueInput;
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
  Transform transform;
  float originX = 0, originY = 0;
  bool originSet = false;
  scene::Affine world;
  ContentTransition content;
  bool contentSet = false;
  Pose pose;
  Animation poseAnim;
  bool poseSet = false;
  scene::Affine poseM;
  float poseFade = 0;
  bool reposed = false, backface = false;
  // paint
  Color bg;
  fillKind fill = 0;
  LinearGradient grad;
  ui::stripes stripes;
  std::array<float, 4> border{};
  Color borderC;
  BorderStyle borderStyle = BorderSolid;
  std::array<float, 4> radius{};
  std::vector<shadow> shadows;
  std::shared_ptr<Material> material;
  float opacity = 0;
  bool opacitySet = false;
  Cursor cursor = 0;
  // callbacks and input hooks
  Func<void(Painter&, Rect)> paintFn;
  Func<void(node*)> styleFn;
  Func<void(Painter&, Rect)> paintAfterFn;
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
  std::shared_ptr<SVG> svg;
  void* webView = nullptr;
  Fit fit = 0;
  bool gray = false, dismissed = false;
  float rotate = 0;
  // accessibility and widget identity
  std::string label;
  std::string widget;
  Role role = 0;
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
  std::vector<toolbarItem*>* overflow = nullptr;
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
  uint8_t leaving = 0;
  bool ghosts = false;
  attachment attach = 0;
  int32_t serial = 0;

  node* Children(const Func<void()>& build);
  node* Key(const AnyKey& k, const std::source_location* where = nullptr);
  uint64_t ID() const { return id; }
  Rect Bounds() const;
  bool has(uint32_t bit) const { return (flags & bit) != 0; }
};

}  // namespace ui

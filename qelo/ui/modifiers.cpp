// The node forms of the layout, paint, text, grid and geometry modifiers.
// They only record values; layout, painting and the text engine read them
// after the view function returns.
#include <algorithm>
#include <cmath>
#include <limits>

#include "base/errors.h"
#include "qelo/ui/context.h"
#include "qelo/ui/engine.h"
#include "qelo/ui/modifiers.h"

namespace ui {

// Writes layout, paint, text and grid settings straight into a node's fields and returns the same
// node, so a view function can chain calls while it builds its tree. A later call usually replaces
// what an earlier one wrote to the same field; shadows, flags and a few defaults that yield to an
// explicit choice behave differently. Text setters also raise a bit in ts.set beside each value.
// Dividers and scroll requests go to lists on the context c, while InView, LayoutBounds and
// velocityOf read the retained state st and therefore test live() first.
bool disabledNow(const node* n) { return nodeIsDisabled(n) || (n->st && isDisabled(n->st)); }

namespace {

// Box shorthand: a; a b; a b c; a b c d (top, right, bottom, left). Anything
// else writes zeros, so a malformed call still replaces what was set.
std::array<float, 4> sides(std::initializer_list<float> v) {
  const float* p = v.begin();
  switch (v.size()) {
    case 1:
      return {p[0], p[0], p[0], p[0]};
    case 2:
      return {p[0], p[1], p[0], p[1]};
    // Left reuses the second value here and in the two-value form: {4, 8, 2} gives top 4, right 8,
    // bottom 2, left 8.
    case 3:
      return {p[0], p[1], p[2], p[1]};
    case 4:
      return {p[0], p[1], p[2], p[3]};
    // An empty list ends up here too, and p is not read, which matters because an empty list has
    // no first element.
    default:
      return {0, 0, 0, 0};
  }
}

// Grid lines and spans are 16-bit; values outside that range are clamped
// rather than wrapped, so a huge line never lands on a small one.
int16_t clamp16(int64_t v) {
  // The clamp runs in 64 bits, before the cast: 70000 becomes 32767, where a bare cast would wrap
  // it to 4464.
  return int16_t(std::clamp<int64_t>(v, std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max()));
}

// Replaces the whole list with count identical tracks; a count of zero or less skips the loop and
// leaves the list empty.
void setTracks(std::vector<Track>& to, int64_t count) {
  to.clear();
  for (int64_t i = 0; i < count; ++i) to.push_back(Track{2, 1});
}

// Indexes into pad, margin and inset. They must match the order in which sides() returns its
// values, or Padding and PaddingX would disagree about which side is which.
constexpr int top = 0, right = 1, bottom = 2, left = 3;

}  // namespace

// Tests each pointer before following it. Once this is true, callers may use c, c->rt and st
// without checks of their own.
bool node::live() const { return c && c->rt && !c->rt->closed && st; }

// flex direction and alignment

node* node::Row() {
  row = true;
  grid = false;
  // Fills in a default only, so an AlignItems made before Row survives and one made after it
  // simply overwrites the centring.
  if (align == alignUnset) align = AlignCenter;
  return this;
}
node* node::Column() {
  row = false;
  grid = false;
  return this;
}
node* node::Reverse() {
  reverse = true;
  return this;
}
node* node::Wrap() {
  wrap = true;
  return this;
}
node* node::WrapReverse() {
  // Sets wrap as well, so no separate Wrap call is needed.
  wrap = wrapReverse = true;
  return this;
}
node* node::Gap(float v) {
  gapX = gapY = v;
  return this;
}
node* node::GapX(float v) {
  gapX = v;
  return this;
}
node* node::GapY(float v) {
  gapY = v;
  return this;
}
node* node::Justify(Align a) {
  justify = a;
  return this;
}
node* node::AlignItems(Align a) {
  align = a;
  return this;
}
node* node::AlignSelf(Align a) {
  self = a;
  return this;
}
node* node::AlignContent(Align a) {
  alignContent = a;
  return this;
}
node* node::Center() {
  justify = align = AlignCenter;
  return this;
}
// The zero basis is written only if none is set yet; a Basis call made after Grow still overwrites
// it.
node* node::Grow(float g) {
  grow = g;
  // A growing element shares free space from nothing unless told otherwise.
  if (!basis.set()) basis = percent(0);
  return this;
}
node* node::Shrink(float s) {
  shrink = s;
  return this;
}
node* node::Basis(float v) {
  basis = points(v);
  return this;
}
node* node::BasisPercent(float p) {
  basis = percent(p);
  return this;
}

// size and its bounds

node* node::Width(float v) {
  width = points(v);
  return this;
}
node* node::Height(float v) {
  height = points(v);
  return this;
}
node* node::Size(float w, float h) {
  width = points(w);
  height = points(h);
  return this;
}
// Shares its field with Width, so the two are alternatives and the later call wins. The percent
// forms of height, bounds, basis and insets work the same way.
node* node::WidthPercent(float p) {
  width = percent(p);
  return this;
}
node* node::HeightPercent(float p) {
  height = percent(p);
  return this;
}
node* node::FillWidth() { return WidthPercent(100); }
node* node::FillHeight() { return HeightPercent(100); }
node* node::Fill() { return WidthPercent(100)->HeightPercent(100); }
node* node::MinWidth(float v) {
  minW = points(v);
  return this;
}
node* node::MinHeight(float v) {
  minH = points(v);
  return this;
}
node* node::MaxWidth(float v) {
  maxW = points(v);
  return this;
}
node* node::MaxHeight(float v) {
  maxH = points(v);
  return this;
}
node* node::MinWidthPercent(float p) {
  minW = percent(p);
  return this;
}
node* node::MinHeightPercent(float p) {
  minH = percent(p);
  return this;
}
node* node::MaxWidthPercent(float p) {
  maxW = percent(p);
  return this;
}
node* node::MaxHeightPercent(float p) {
  maxH = percent(p);
  return this;
}
node* node::AspectRatio(float r) {
  aspect = r;
  return this;
}

// padding, margins and scroll-bar insets

node* node::Padding(std::initializer_list<float> v) {
  pad = sides(v);
  return this;
}
node* node::PaddingX(float v) {
  pad[right] = pad[left] = v;
  return this;
}
node* node::PaddingY(float v) {
  pad[top] = pad[bottom] = v;
  return this;
}
node* node::Margin(std::initializer_list<float> v) {
  margin = sides(v);
  return this;
}
node* node::MarginX(float v) {
  margin[right] = margin[left] = v;
  return this;
}
node* node::MarginY(float v) {
  margin[top] = margin[bottom] = v;
  return this;
}
node* node::ScrollbarInsets(std::initializer_list<float> v) {
  barInset = sides(v);
  return this;
}

// out-of-flow position, attachment and clipping

node* node::Absolute() {
  flags |= flagAbsolute;
  return this;
}
// Records the offset and nothing more; it is Absolute or Attach that raises flagAbsolute.
node* node::Top(float v) {
  inset[top] = points(v);
  return this;
}
node* node::Right(float v) {
  inset[right] = points(v);
  return this;
}
node* node::Bottom(float v) {
  inset[bottom] = points(v);
  return this;
}
node* node::Left(float v) {
  inset[left] = points(v);
  return this;
}
node* node::TopPercent(float p) {
  inset[top] = percent(p);
  return this;
}
node* node::RightPercent(float p) {
  inset[right] = percent(p);
  return this;
}
node* node::BottomPercent(float p) {
  inset[bottom] = percent(p);
  return this;
}
node* node::LeftPercent(float p) {
  inset[left] = percent(p);
  return this;
}
node* node::Attach(Anchor a, Anchor b) {
  flags |= flagAbsolute;
  // Packs both anchors into one number from 1 to 81, which leaves 0 outside the range. Anchors 2
  // and 5 give 1 + 18 + 5 = 24. Capping each at 8 keeps a large b from spilling into the codes of
  // the next a.
  attach = attachment(1 + 9 * std::min<int>(a, 8) + std::min<int>(b, 8));
  return this;
}
node* node::AttachTo(node* target, Anchor a, Anchor b) {
  // Without a target nothing is written, not even flagAbsolute, so the node stays where normal
  // flow puts it.
  if (!target) return this;
  popover = target;
  return Attach(a, b);
}
node* node::Clip() {
  flags |= flagClipX | flagClipY;
  return this;
}
node* node::ClipX() {
  flags |= flagClipX;
  return this;
}
node* node::ClipY() {
  flags |= flagClipY;
  return this;
}

// paint

node* node::Background(Color col) {
  // The colour is stored whatever the fill kind is. Kind 1 is what Gradient and LinearGradient
  // write, so a background set after a gradient takes its place.
  bg = col;
  // Stripes and materials keep their kind: for stripes bg is the colour
  // between them.
  if (fill == 1) fill = 0;
  return this;
}
node* node::Gradient(Color from, Color to, float angle) {
  grad = ui::LinearGradient{from, to, angle, 0, 0, false};
  fill = 1;
  return this;
}
node* node::LinearGradient(const ui::LinearGradient& g) {
  grad = g;
  fill = 1;
  return this;
}
node* node::Stripes(Color col, float w, float gap, float angle) {
  stripes = ui::stripes{col, w, gap, angle};
  // Gradients and stripes share this one field, so the last call decides the kind, while the data
  // of the other kind stays in the node unselected.
  fill = 2;
  return this;
}
node* node::Border(float w, Color col) {
  border = {w, w, w, w};
  borderC = col;
  return this;
}
// Leaves the colour alone: Border(1, col) followed by BorderWidth({0, 0, 1, 0}) keeps col and only
// the bottom edge.
node* node::BorderWidth(std::initializer_list<float> v) {
  border = sides(v);
  return this;
}
node* node::BorderColor(Color col) {
  borderC = col;
  return this;
}
node* node::BorderStyle(ui::BorderStyle s) {
  borderStyle = s;
  return this;
}
node* node::Radius(std::initializer_list<float> v) {
  // Unlike the box shorthands, two or three values mean nothing here.
  const float* p = v.begin();
  // Any other count, an empty list included, keeps the earlier radius, whereas sides() would write
  // zeros.
  if (v.size() == 1) radius = {p[0], p[0], p[0], p[0]};
  if (v.size() == 4) radius = {p[0], p[1], p[2], p[3]};
  return this;
}
node* node::Shadow(float sx, float sy, float blur, float spread, Color col) {
  // Appends, so repeated calls stack. Inset shadows go into the same list in call order, told
  // apart by the last member.
  shadows.push_back(shadow{sx, sy, blur, spread, col, false});
  return this;
}
node* node::InsetShadow(float sx, float sy, float blur, float spread, Color col) {
  shadows.push_back(shadow{sx, sy, blur, spread, col, true});
  return this;
}
node* node::Opacity(float v) {
  opacity = std::clamp(v, 0.0f, 1.0f);
  // Tells an explicit opacity of 1 from one that was not given.
  opacitySet = true;
  return this;
}
node* node::Cursor(ui::Cursor code) {
  // Stored one higher, so that 0 keeps meaning "no cursor of its own".
  cursor = ui::Cursor(code + 1);
  return this;
}
node* node::Dividers(float w, Color col) {
  // Written as a negated comparison so that a NaN width is turned away along with zero and
  // negative ones.
  if (!(w > 0) || col.A == 0) return this;
  flags |= flagDividers;
  // The node itself carries only the flag; width and colour sit in the context's list beside a
  // pointer to the node.
  if (c) c->dividers.push_back(ui::dividers{this, w, col});
  return this;
}

// text style

node* node::Font(const std::string& family) {
  ts.family = family;
  // The bit marks the value as given. Every text setter here needs its own, since the value alone
  // cannot show whether it was set.
  ts.set |= textStyle::bitFamily;
  return this;
}
node* node::FontSize(float size) {
  ts.size = size;
  ts.set |= textStyle::bitSize;
  return this;
}
node* node::FontWeight(int64_t weight) {
  ts.weight = weight;
  ts.set |= textStyle::bitWeight;
  return this;
}
node* node::Bold() { return FontWeight(700); }
node* node::Italic() {
  ts.italic = true;
  ts.set |= textStyle::bitItalic;
  return this;
}
node* node::TextColor(Color col) {
  ts.color = col;
  ts.set |= textStyle::bitColor;
  return this;
}
node* node::LineHeight(float multiple) {
  ts.lineHeight = multiple;
  // Both line-height forms share one value and one bit, so each must write this switch. Without
  // it, FixedLineHeight(20) followed by LineHeight(1.5) would leave 1.5 marked as points.
  ts.fixedLine = false;
  ts.set |= textStyle::bitLineHeight;
  return this;
}
node* node::FixedLineHeight(float pts) {
  ts.lineHeight = pts;
  ts.fixedLine = true;
  ts.set |= textStyle::bitLineHeight;
  return this;
}
node* node::TextAlign(Align a) {
  ts.align = a;
  ts.set |= textStyle::bitAlign;
  return this;
}
node* node::Underline() {
  ts.underline = true;
  // Lets Underline after WavyUnderline go back to a straight line.
  ts.wavy = false;
  ts.set |= textStyle::bitUnderline;
  return this;
}
node* node::WavyUnderline() {
  ts.underline = ts.wavy = true;
  ts.set |= textStyle::bitUnderline;
  return this;
}
node* node::Strikethrough() {
  ts.strike = true;
  ts.set |= textStyle::bitStrike;
  return this;
}
node* node::LetterSpacing(float pts) {
  ts.spacing = pts;
  ts.set |= textStyle::bitSpacing;
  return this;
}
node* node::FontFeatures(std::initializer_list<std::string_view> features) {
  // Clearing first makes a second call replace the list instead of extending it. "tnum" and "zero"
  // are joined as "tnum,zero", with no comma at either end.
  ts.features.clear();
  for (const std::string_view* f = features.begin(); f != features.end(); ++f) {
    if (f != features.begin()) ts.features += ',';
    ts.features += *f;
  }
  ts.set |= textStyle::bitFeatures;
  return this;
}
node* node::DecorationColor(Color col) {
  ts.decoColor = col;
  ts.set |= textStyle::bitDecoColor;
  return this;
}
node* node::DecorationThickness(float pts) {
  ts.decoThick = pts;
  ts.set |= textStyle::bitDecoThick;
  return this;
}
node* node::TextBackground(Color col) {
  ts.background = col;
  ts.set |= textStyle::bitBackground;
  return this;
}
node* node::SelectionColor(Color col) {
  ts.selection = col;
  ts.set |= textStyle::bitSelection;
  return this;
}
node* node::MaxLines(int64_t n) {
  maxLines = n;
  return this;
}
node* node::SingleLine() {
  single = true;
  // Overwrites an earlier MaxLines; a later one changes the count but leaves single set.
  maxLines = 1;
  return this;
}
node* node::NoWrap() {
  noWrap = true;
  return this;
}
node* node::Ellipsis(const std::string& text) {
  ellipsis = text;
  return this;
}

// grid placement, list rows and scrolling

node* node::Grid() {
  // Undo only the centring a row applies by default.
  if (row && align == AlignCenter) align = alignUnset;
  grid = true;
  // Must follow the test above: with row cleared first, the row's centring would carry over into
  // the grid.
  row = false;
  return this;
}
node* node::Columns(int64_t count) {
  setTracks(cols, count);
  return this;
}
node* node::GridRows(int64_t count) {
  setTracks(rows, count);
  return this;
}
node* node::ColumnTracks(std::initializer_list<Track> tracks) {
  cols.assign(tracks.begin(), tracks.end());
  return this;
}
node* node::RowTracks(std::initializer_list<Track> tracks) {
  rows.assign(tracks.begin(), tracks.end());
  return this;
}
node* node::ColumnStart(int64_t line) {
  // Lines count from 1, so -3 and 0 both become 1, and 40000 becomes 32767.
  cell.col = line <= 0 ? 1 : clamp16(line);
  return this;
}
node* node::RowStart(int64_t line) {
  cell.row = line <= 0 ? 1 : clamp16(line);
  return this;
}
node* node::ColumnSpan(int64_t span) {
  cell.colSpan = clamp16(span);
  return this;
}
node* node::RowSpan(int64_t span) {
  cell.rowSpan = clamp16(span);
  return this;
}
node* node::JustifyItems(Align a) {
  justifyItems = a;
  return this;
}
node* node::JustifySelf(Align a) {
  justifySelf = a;
  return this;
}
node* node::RowWidth(float w) {
  // Negative widths count as zero, and zero takes the scroll flag away again, so RowWidth(0)
  // undoes RowWidth(600).
  rowMinW = std::max(w, 0.0f);
  if (rowMinW > 0) {
    flags |= flagScrollX;
  } else {
    flags &= ~flagScrollX;
  }
  return this;
}
node* node::ScrollIntoView() {
  // Queues a request on the context, so the node must have a live one; otherwise the request is
  // dropped.
  if (live()) c->reveal.push_back(this);
  return this;
}
node* node::ScrollWith(node* other) {
  followX = other;
  return this;
}
// With seen at 41 the frame test passes in frames 41 and 42 and fails in 43. Both visible extents
// must be positive, so an element clipped to zero height is out of view.
bool node::InView() const {
  // Built in this frame or the one before, and something of it was visible
  // at the last commit.
  return live() && st->seen + 1 >= c->rt->frame && st->vw > 0 && st->vh > 0;
}

// transform and geometry

node* node::Fit(ui::Fit f) {
  fit = f;
  return this;
}
node* node::Grayscale() {
  gray = true;
  return this;
}
node* node::ContentTransition(const ui::ContentTransition& t) {
  // A bad spring fails here rather than when the transition first runs,
  // half-way through a frame.
  if (t.Animation) checkAnimation(*t.Animation);
  // Both writes come after the check, so if it throws, the node keeps the transition it had.
  content = t;
  contentSet = true;
  return this;
}

Animation timedAnimation(base::Duration d, Easing ease) {
  // Never a spring, and never the motion code's error for a negative time.
  Animation a;
  // Zero is lifted too: -5 ms and 0 both become 1 ms, and longer times pass unchanged.
  a.Duration = std::max(d, base::Millisecond);
  a.Ease = std::move(ease);
  return a;
}

float velocityOf(const node* n, const AnyKey& key) {
  if (!n->live()) return 0;
  // Uses find, not operator[], so asking for a velocity does not create a channel. An entry
  // holding a null pointer counts as no channel.
  auto it = n->st->motions.find(key);
  return it == n->st->motions.end() || !it->second ? 0 : float(it->second->velocity());
}

Rect node::LayoutBounds() const {
  if (!live()) return {};
  // Retained geometry, not the fields written by the setters: a Width call in the current pass
  // does not show here.
  return {st->x, st->y, st->w, st->h};
}

}  // namespace ui

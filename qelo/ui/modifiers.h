// Element modifiers: each resolves its handle, writes the node in place and
// returns the handle rebuilt from the node, so calls chain. On a stale or
// zero handle they change nothing and return zero values.
//
//   ui::Row(c).Focusable().Label("Printers").Disabled(!online);
#pragma once

#include "qelo/ui/element.h"
#include "qelo/ui/motion.h"
#include "qelo/ui/node.h"

namespace ui {

namespace detail {
// Connects Element handles to the node methods that do the real work. Setters pass a lambda to
// detail::modify, which resolves the handle, runs the lambda at once and at most once, and drops
// whatever the node method returned; that is why capturing arguments by reference and moving them
// out is sound. Queries use detail::query or an equivalent null test. Each link of a chain
// resolves its handle again. Methods that take a second Element compare its owner with the
// receiver's before resolving it, and Keyframes still checks its arguments when the handle is
// stale.
template <class F>
Element modify(const Element& e, F&& f) {
  node* n = e.resolve();
  if (!n) return {};
  f(n);
  return elementOf(n);
}
// Touches only the given bit, so the other flags of the node survive.
inline void setFlag(node* n, uint32_t bit, bool on) { n->flags = on ? (n->flags | bit) : (n->flags & ~bit); }
}  // namespace detail

// Node forms, which widgets call directly.
inline node* nodeDisabled(node* n, bool on) {
  // Marks this node alone. Descendants are not written; they find the flag through the walk in
  // nodeIsDisabled.
  detail::setFlag(n, flagDisabled, on);
  return n;
}
inline bool nodeIsDisabled(const node* n) {
  // Starts at the node itself and climbs to the root, stopping at the first flag. A child with
  // Disabled(false) inside a disabled panel is therefore still disabled. A null node gives false.
  for (; n; n = n->parent) {
    if (n->has(flagDisabled)) return true;
  }
  return false;
}
// Disabled now: the node, an ancestor node of this pass, or the retained
// state (disabled at the last commit) carries the disabled flag.
bool disabledNow(const node* n);

Element Element::Disabled(bool on) const {
  return detail::modify(*this, [&](node* n) { nodeDisabled(n, on); });
}
bool Element::IsDisabled() const {
  // Looks at the nodes of this pass only. disabledNow also consults the retained state, so the two
  // can differ in a pass that has just enabled an element.
  node* n = resolve();
  return n && nodeIsDisabled(n);
}
Element Element::Focusable() const {
  // Raises the bit with no argument to lower it again, as do DragWindow, PassThrough, Debug and
  // Invisible; Disabled and FocusRing can go both ways.
  return detail::modify(*this, [](node* n) { n->flags |= flagFocusable; });
}
Element Element::DragWindow() const {
  return detail::modify(*this, [](node* n) { n->flags |= flagDragWindow; });
}
Element Element::PassThrough() const {
  return detail::modify(*this, [](node* n) { n->flags |= flagPassThrough; });
}
Element Element::FocusRing(bool on) const {
  // The flag is negative, hence the inversion: FocusRing(false) sets it, FocusRing(true) clears
  // it, and a node without the flag has not opted out.
  return detail::modify(*this, [&](node* n) { detail::setFlag(n, flagNoFocusRing, !on); });
}
Element Element::Debug() const {
  return detail::modify(*this, [](node* n) { n->flags |= flagDebug; });
}
Element Element::Invisible() const {
  return detail::modify(*this, [](node* n) { n->flags |= flagInvisible; });
}
Element Element::Draw(Func<void(Painter&, Rect)> fn) const {
  // There is one slot for each node, so a second Draw replaces the first function. On a stale
  // handle the function is destroyed unused.
  return detail::modify(*this, [&](node* n) { n->paintFn = std::move(fn); });
}
Element Element::DrawOver(Func<void(Painter&, Rect)> fn) const {
  // Kept in a slot of its own, so Draw and DrawOver can both be set on one element.
  return detail::modify(*this, [&](node* n) { n->paintAfterFn = std::move(fn); });
}
Element Element::Label(const std::string& text) const {
  return detail::modify(*this, [&](node* n) { n->label = text; });
}
Element Element::HandleInput(Func<bool(const InputEvent&)> fn) const {
  // Replaces an earlier handler; handlers are not chained, so one that should add to another has
  // to call it itself.
  return detail::modify(*this, [&](node* n) { n->inputFn = std::move(fn); });
}
Element Element::TextCaret(Rect r) const {
  // Giving a caret also marks the node as taking text, so the two facts cannot get out of step.
  return detail::modify(*this, [&](node* n) {
    n->caret = r;
    n->takesText = true;
  });
}
// A handle of another window or a stale one clears the active descendant.
Element Element::ActiveDescendant(Element other) const {
  return detail::modify(*this, [&](node* n) {
    n->activeDescendant = other.owner == owner ? other.resolve() : nullptr;
  });
}


// Handle forms of the layout, paint, text style, grid and geometry modifiers.
Element Element::Row() const {
  // Switches a grid off again, as Column does: among Row, Column and Grid the last call decides.
  return detail::modify(*this, [&](node* nd) { nd->Row(); });
}
Element Element::Column() const {
  return detail::modify(*this, [&](node* nd) { nd->Column(); });
}
Element Element::Reverse() const {
  return detail::modify(*this, [&](node* nd) { nd->Reverse(); });
}
Element Element::Wrap() const {
  return detail::modify(*this, [&](node* nd) { nd->Wrap(); });
}
Element Element::WrapReverse() const {
  return detail::modify(*this, [&](node* nd) { nd->WrapReverse(); });
}
// Writes both axes, so order matters: Gap(8).GapX(4) leaves 4 across and 8 down, while
// GapX(4).Gap(8) leaves 8 for both.
Element Element::Gap(float v) const {
  return detail::modify(*this, [&](node* nd) { nd->Gap(v); });
}
Element Element::GapX(float v) const {
  return detail::modify(*this, [&](node* nd) { nd->GapX(v); });
}
Element Element::GapY(float v) const {
  return detail::modify(*this, [&](node* nd) { nd->GapY(v); });
}
Element Element::Justify(Align a) const {
  return detail::modify(*this, [&](node* nd) { nd->Justify(a); });
}
Element Element::AlignItems(Align a) const {
  return detail::modify(*this, [&](node* nd) { nd->AlignItems(a); });
}
Element Element::AlignSelf(Align a) const {
  return detail::modify(*this, [&](node* nd) { nd->AlignSelf(a); });
}
Element Element::AlignContent(Align a) const {
  return detail::modify(*this, [&](node* nd) { nd->AlignContent(a); });
}
// Writes the same two fields as Justify and AlignItems and replaces what they set; AlignSelf and
// AlignContent are left alone.
Element Element::Center() const {
  return detail::modify(*this, [&](node* nd) { nd->Center(); });
}
// To combine growth with a starting size, give a Basis as well; otherwise the basis becomes 0
// percent.
Element Element::Grow(float g) const {
  return detail::modify(*this, [&](node* nd) { nd->Grow(g); });
}
Element Element::Shrink(float s) const {
  return detail::modify(*this, [&](node* nd) { nd->Shrink(s); });
}
Element Element::Basis(float v) const {
  return detail::modify(*this, [&](node* nd) { nd->Basis(v); });
}
Element Element::BasisPercent(float p) const {
  return detail::modify(*this, [&](node* nd) { nd->BasisPercent(p); });
}
Element Element::Width(float v) const {
  return detail::modify(*this, [&](node* nd) { nd->Width(v); });
}
Element Element::Height(float v) const {
  return detail::modify(*this, [&](node* nd) { nd->Height(v); });
}
// Both values are in points. To mix units, chain the single-axis forms, as in
// Width(200).HeightPercent(50).
Element Element::Size(float w, float h) const {
  return detail::modify(*this, [&](node* nd) { nd->Size(w, h); });
}
// Percentages run to 100, not to 1: FillWidth is WidthPercent(100), so half the width is 50.
Element Element::WidthPercent(float p) const {
  return detail::modify(*this, [&](node* nd) { nd->WidthPercent(p); });
}
Element Element::HeightPercent(float p) const {
  return detail::modify(*this, [&](node* nd) { nd->HeightPercent(p); });
}
Element Element::FillWidth() const {
  return detail::modify(*this, [&](node* nd) { nd->FillWidth(); });
}
Element Element::FillHeight() const {
  return detail::modify(*this, [&](node* nd) { nd->FillHeight(); });
}
// Sets each axis separately, so Fill().Width(200) keeps the full height and changes only the
// width.
Element Element::Fill() const {
  return detail::modify(*this, [&](node* nd) { nd->Fill(); });
}
// Bounds have fields of their own and are not compared with the width or with each other here; a
// minimum above the maximum is recorded as given.
Element Element::MinWidth(float v) const {
  return detail::modify(*this, [&](node* nd) { nd->MinWidth(v); });
}
Element Element::MinHeight(float v) const {
  return detail::modify(*this, [&](node* nd) { nd->MinHeight(v); });
}
Element Element::MaxWidth(float v) const {
  return detail::modify(*this, [&](node* nd) { nd->MaxWidth(v); });
}
Element Element::MaxHeight(float v) const {
  return detail::modify(*this, [&](node* nd) { nd->MaxHeight(v); });
}
Element Element::MinWidthPercent(float p) const {
  return detail::modify(*this, [&](node* nd) { nd->MinWidthPercent(p); });
}
Element Element::MinHeightPercent(float p) const {
  return detail::modify(*this, [&](node* nd) { nd->MinHeightPercent(p); });
}
Element Element::MaxWidthPercent(float p) const {
  return detail::modify(*this, [&](node* nd) { nd->MaxWidthPercent(p); });
}
Element Element::MaxHeightPercent(float p) const {
  return detail::modify(*this, [&](node* nd) { nd->MaxHeightPercent(p); });
}
// Stores the ratio only; neither width nor height is worked out from it at this point.
Element Element::AspectRatio(float r) const {
  return detail::modify(*this, [&](node* nd) { nd->AspectRatio(r); });
}
// Changes two sides and keeps the others: Padding(8).PaddingX(12) gives top 8, right 12, bottom 8,
// left 12. In the reverse order Padding would overwrite all four.
Element Element::PaddingX(float v) const {
  return detail::modify(*this, [&](node* nd) { nd->PaddingX(v); });
}
Element Element::PaddingY(float v) const {
  return detail::modify(*this, [&](node* nd) { nd->PaddingY(v); });
}
Element Element::MarginX(float v) const {
  return detail::modify(*this, [&](node* nd) { nd->MarginX(v); });
}
Element Element::MarginY(float v) const {
  return detail::modify(*this, [&](node* nd) { nd->MarginY(v); });
}
Element Element::Absolute() const {
  return detail::modify(*this, [&](node* nd) { nd->Absolute(); });
}
// An offset by itself does not take the element out of flow; chain Absolute or Attach for that.
Element Element::Top(float v) const {
  return detail::modify(*this, [&](node* nd) { nd->Top(v); });
}
Element Element::Right(float v) const {
  return detail::modify(*this, [&](node* nd) { nd->Right(v); });
}
Element Element::Bottom(float v) const {
  return detail::modify(*this, [&](node* nd) { nd->Bottom(v); });
}
Element Element::Left(float v) const {
  return detail::modify(*this, [&](node* nd) { nd->Left(v); });
}
Element Element::TopPercent(float p) const {
  return detail::modify(*this, [&](node* nd) { nd->TopPercent(p); });
}
Element Element::RightPercent(float p) const {
  return detail::modify(*this, [&](node* nd) { nd->RightPercent(p); });
}
Element Element::BottomPercent(float p) const {
  return detail::modify(*this, [&](node* nd) { nd->BottomPercent(p); });
}
Element Element::LeftPercent(float p) const {
  return detail::modify(*this, [&](node* nd) { nd->LeftPercent(p); });
}
// Takes the element out of flow on its own, so no Absolute is needed beside it.
Element Element::Attach(Anchor a, Anchor b) const {
  return detail::modify(*this, [&](node* nd) { nd->Attach(a, b); });
}
// Same as ClipX and ClipY together. The bits only add up, so ClipX().Clip() clips both axes.
Element Element::Clip() const {
  return detail::modify(*this, [&](node* nd) { nd->Clip(); });
}
Element Element::ClipX() const {
  return detail::modify(*this, [&](node* nd) { nd->ClipX(); });
}
Element Element::ClipY() const {
  return detail::modify(*this, [&](node* nd) { nd->ClipY(); });
}
// After a gradient this switches back to the plain colour; after Stripes the stripes stay.
Element Element::Background(Color c) const {
  return detail::modify(*this, [&](node* nd) { nd->Background(c); });
}
// A shorthand for LinearGradient that fills the same record, so it also resets the members that
// only LinearGradient lets a caller choose.
Element Element::Gradient(Color from, Color to, float angle) const {
  return detail::modify(*this, [&](node* nd) { nd->Gradient(from, to, angle); });
}
Element Element::LinearGradient(const ui::LinearGradient& g) const {
  return detail::modify(*this, [&](node* nd) { nd->LinearGradient(g); });
}
Element Element::Stripes(Color c, float width, float gap, float angle) const {
  return detail::modify(*this, [&](node* nd) { nd->Stripes(c, width, gap, angle); });
}
// Sets one width for all edges and the colour, but not the style, which BorderStyle may set before
// or after.
Element Element::Border(float width, Color c) const {
  return detail::modify(*this, [&](node* nd) { nd->Border(width, c); });
}
Element Element::BorderColor(Color c) const {
  return detail::modify(*this, [&](node* nd) { nd->BorderColor(c); });
}
Element Element::BorderStyle(ui::BorderStyle s) const {
  return detail::modify(*this, [&](node* nd) { nd->BorderStyle(s); });
}
// Each call adds a shadow, and no modifier here removes one, so a conditional shadow needs a
// conditional call.
Element Element::Shadow(float x, float y, float blur, float spread, Color c) const {
  return detail::modify(*this, [&](node* nd) { nd->Shadow(x, y, blur, spread, c); });
}
Element Element::InsetShadow(float x, float y, float blur, float spread, Color c) const {
  return detail::modify(*this, [&](node* nd) { nd->InsetShadow(x, y, blur, spread, c); });
}
// Limited to the range 0 to 1: 1.5 is kept as 1 and -0.2 as 0.
Element Element::Opacity(float v) const {
  return detail::modify(*this, [&](node* nd) { nd->Opacity(v); });
}
Element Element::Cursor(ui::Cursor code) const {
  return detail::modify(*this, [&](node* nd) { nd->Cursor(code); });
}
// A width of zero or a fully transparent colour makes the call do nothing; it does not take back
// dividers set earlier in the chain.
Element Element::Dividers(float width, Color c) const {
  return detail::modify(*this, [&](node* nd) { nd->Dividers(width, c); });
}
Element Element::Font(const std::string& family) const {
  return detail::modify(*this, [&](node* nd) { nd->Font(family); });
}
Element Element::FontSize(float size) const {
  return detail::modify(*this, [&](node* nd) { nd->FontSize(size); });
}
Element Element::FontWeight(int64_t weight) const {
  return detail::modify(*this, [&](node* nd) { nd->FontWeight(weight); });
}
// Plain FontWeight(700), so in Bold().FontWeight(400) the 400 wins.
Element Element::Bold() const {
  return detail::modify(*this, [&](node* nd) { nd->Bold(); });
}
Element Element::Italic() const {
  return detail::modify(*this, [&](node* nd) { nd->Italic(); });
}
Element Element::TextColor(Color c) const {
  return detail::modify(*this, [&](node* nd) { nd->TextColor(c); });
}
// A factor, where FixedLineHeight takes points. The two replace each other, so use one or the
// other.
Element Element::LineHeight(float multiple) const {
  return detail::modify(*this, [&](node* nd) { nd->LineHeight(multiple); });
}
Element Element::FixedLineHeight(float points) const {
  return detail::modify(*this, [&](node* nd) { nd->FixedLineHeight(points); });
}
Element Element::TextAlign(Align a) const {
  return detail::modify(*this, [&](node* nd) { nd->TextAlign(a); });
}
Element Element::Underline() const {
  return detail::modify(*this, [&](node* nd) { nd->Underline(); });
}
Element Element::WavyUnderline() const {
  return detail::modify(*this, [&](node* nd) { nd->WavyUnderline(); });
}
Element Element::Strikethrough() const {
  return detail::modify(*this, [&](node* nd) { nd->Strikethrough(); });
}
Element Element::LetterSpacing(float points) const {
  return detail::modify(*this, [&](node* nd) { nd->LetterSpacing(points); });
}
// Records a colour only; the line itself still needs Underline, WavyUnderline or Strikethrough.
Element Element::DecorationColor(Color c) const {
  return detail::modify(*this, [&](node* nd) { nd->DecorationColor(c); });
}
Element Element::DecorationThickness(float points) const {
  return detail::modify(*this, [&](node* nd) { nd->DecorationThickness(points); });
}
Element Element::TextBackground(Color c) const {
  return detail::modify(*this, [&](node* nd) { nd->TextBackground(c); });
}
Element Element::SelectionColor(Color c) const {
  return detail::modify(*this, [&](node* nd) { nd->SelectionColor(c); });
}
Element Element::MaxLines(int64_t n) const {
  return detail::modify(*this, [&](node* nd) { nd->MaxLines(n); });
}
Element Element::SingleLine() const {
  return detail::modify(*this, [&](node* nd) { nd->SingleLine(); });
}
Element Element::NoWrap() const {
  return detail::modify(*this, [&](node* nd) { nd->NoWrap(); });
}
// Stores the text without limiting the lines; MaxLines, SingleLine or NoWrap have to be called
// separately.
Element Element::Ellipsis(const std::string& text) const {
  return detail::modify(*this, [&](node* nd) { nd->Ellipsis(text); });
}
Element Element::Grid() const {
  return detail::modify(*this, [&](node* nd) { nd->Grid(); });
}
// Records equal tracks but does not turn the element into a grid; Grid does that, before or after.
Element Element::Columns(int64_t count) const {
  return detail::modify(*this, [&](node* nd) { nd->Columns(count); });
}
Element Element::GridRows(int64_t count) const {
  return detail::modify(*this, [&](node* nd) { nd->GridRows(count); });
}
// Line numbers start at 1, and anything lower is raised to 1.
Element Element::ColumnStart(int64_t line) const {
  return detail::modify(*this, [&](node* nd) { nd->ColumnStart(line); });
}
Element Element::RowStart(int64_t line) const {
  return detail::modify(*this, [&](node* nd) { nd->RowStart(line); });
}
// Limited to 16 bits only; unlike a start line, a span is not raised to 1.
Element Element::ColumnSpan(int64_t span) const {
  return detail::modify(*this, [&](node* nd) { nd->ColumnSpan(span); });
}
Element Element::RowSpan(int64_t span) const {
  return detail::modify(*this, [&](node* nd) { nd->RowSpan(span); });
}
Element Element::JustifyItems(Align a) const {
  return detail::modify(*this, [&](node* nd) { nd->JustifyItems(a); });
}
Element Element::JustifySelf(Align a) const {
  return detail::modify(*this, [&](node* nd) { nd->JustifySelf(a); });
}
// A positive width also turns on horizontal scrolling, and zero or less turns it off.
Element Element::RowWidth(float width) const {
  return detail::modify(*this, [&](node* nd) { nd->RowWidth(width); });
}
// Handed on as a plain pointer; this layer neither copies the state nor takes ownership of it.
Element Element::TrackScroll(ScrollState* s) const {
  return detail::modify(*this, [&](node* nd) { nd->TrackScroll(s); });
}
// A request and not a lasting property: each call on a live node adds one entry to the context's
// queue.
Element Element::ScrollIntoView() const {
  return detail::modify(*this, [&](node* nd) { nd->ScrollIntoView(); });
}
Element Element::Transform(const ui::Transform& t) const {
  return detail::modify(*this, [&](node* nd) { nd->Transform(t); });
}
Element Element::Translate(float x, float y) const {
  return detail::modify(*this, [&](node* nd) { nd->Translate(x, y); });
}
Element Element::Scale(float x, float y) const {
  return detail::modify(*this, [&](node* nd) { nd->Scale(x, y); });
}
Element Element::Skew(float x, float y) const {
  return detail::modify(*this, [&](node* nd) { nd->Skew(x, y); });
}
Element Element::Rotate(float degrees) const {
  return detail::modify(*this, [&](node* nd) { nd->Rotate(degrees); });
}
Element Element::RotateX(float degrees) const {
  return detail::modify(*this, [&](node* nd) { nd->RotateX(degrees); });
}
Element Element::RotateY(float degrees) const {
  return detail::modify(*this, [&](node* nd) { nd->RotateY(degrees); });
}
Element Element::Perspective(float distance) const {
  return detail::modify(*this, [&](node* nd) { nd->Perspective(distance); });
}
Element Element::TransformOrigin(float x, float y) const {
  return detail::modify(*this, [&](node* nd) { nd->TransformOrigin(x, y); });
}
Element Element::BackfaceHidden() const {
  return detail::modify(*this, [&](node* nd) { nd->BackfaceHidden(); });
}
Element Element::WebView(surface::WebView* view) const {
  return detail::modify(*this, [&](node* nd) { nd->WebView(view); });
}
Element Element::Fit(ui::Fit f) const {
  return detail::modify(*this, [&](node* nd) { nd->Fit(f); });
}
Element Element::Grayscale() const {
  return detail::modify(*this, [&](node* nd) { nd->Grayscale(); });
}
// The number of arguments picks the shorthand: Padding(8, 12) gives top 8, right 12, bottom 8,
// left 12. The explicit float(v) is needed because a braced list would refuse to narrow int or
// double variables.
template <class... V>
Element Element::Padding(const V&... v) const {
  return detail::modify(*this, [&](node* nd) { nd->Padding({float(v)...}); });
}
template <class... V>
Element Element::Margin(const V&... v) const {
  return detail::modify(*this, [&](node* nd) { nd->Margin({float(v)...}); });
}
template <class... V>
Element Element::ScrollbarInsets(const V&... v) const {
  return detail::modify(*this, [&](node* nd) { nd->ScrollbarInsets({float(v)...}); });
}
// Follows the same one-to-four shorthand as Padding, and changes widths only, not the colour.
template <class... V>
Element Element::BorderWidth(const V&... v) const {
  return detail::modify(*this, [&](node* nd) { nd->BorderWidth({float(v)...}); });
}
// Compiles with any number of arguments, but only one or four have an effect; other counts keep
// the radius already set.
template <class... V>
Element Element::Radius(const V&... v) const {
  return detail::modify(*this, [&](node* nd) { nd->Radius({float(v)...}); });
}
// The views only borrow the caller's strings. The node method copies the characters into its own
// string before returning, so temporaries may be passed.
template <class... V>
Element Element::FontFeatures(const V&... v) const {
  return detail::modify(*this, [&](node* nd) { nd->FontFeatures({std::string_view(v)...}); });
}
// Accepts whatever Track can be built from. The new list replaces tracks from an earlier
// ColumnTracks or Columns call, and an empty call clears them.
template <class... V>
Element Element::ColumnTracks(const V&... v) const {
  return detail::modify(*this, [&](node* nd) { nd->ColumnTracks({Track(v)...}); });
}
template <class... V>
Element Element::RowTracks(const V&... v) const {
  return detail::modify(*this, [&](node* nd) { nd->RowTracks({Track(v)...}); });
}

// Targets and followed elements are taken only from the receiver's own window.
Element Element::AttachTo(Element target, Anchor a, Anchor b) const {
  return detail::modify(*this, [&](node* nd) {
    // With a target from another window the element is left as it was. A stale target ends the
    // same way, because it resolves to null and the node form ignores null.
    if (target.owner == owner) nd->AttachTo(target.resolve(), a, b);
  });
}
Element Element::ScrollWith(Element other) const {
  // Unlike AttachTo, a foreign or stale element is not ignored here: it becomes null and ends any
  // following set before.
  return detail::modify(*this, [&](node* nd) { nd->ScrollWith(other.owner == owner ? other.resolve() : nullptr); });
}
bool Element::InView() const {
  node* nd = resolve();
  // False can mean a stale handle, an element not built recently, or one with nothing visible; the
  // caller cannot tell which.
  return nd && nd->InView();
}
Rect Element::LayoutBounds() const {
  node* nd = resolve();
  // An empty Rect stands for a stale handle and equally for a node without a live state, so it
  // does not prove that the element has no size.
  return nd ? nd->LayoutBounds() : Rect{};
}
Point Element::LocalToWindow(float x, float y) const {
  node* nd = resolve();
  return nd ? nd->LocalToWindow(x, y) : Point{};
}
std::tuple<float, float, bool> Element::WindowToLocal(float x, float y) const {
  node* nd = resolve();
  // The false in third place separates this result from a real point at 0, 0, which LocalToWindow
  // cannot do with its plain Point.
  return nd ? nd->WindowToLocal(x, y) : std::tuple<float, float, bool>{0, 0, false};
}

// An eased timed animation of at least 1 ms, as Animate and AnimateWith run.
Animation timedAnimation(base::Duration d, Easing ease);
// The rate of the scalar channel under the key; 0 without one or a live state.
float velocityOf(const node* n, const AnyKey& key);

namespace detail {
// The query's result on the live node, or the zero value on a stale handle.
template <class R, class F>
R query(const Element& e, F&& f) {
  // Callers name R themselves, so the lambda's result is converted to it. R{} is 0 for float and
  // false for bool.
  node* n = e.resolve();
  return n ? f(n) : R{};
}
}  // namespace detail

// Runs with EaseOut and a time of at least 1 ms. On a stale handle the result is 0, not the
// target, so a size or opacity taken from it drops to 0.
float Element::Animate(const AnyKey& key, float target, base::Duration d) const {
  return detail::query<float>(*this, [&](node* n) { return n->AnimateTo(key, target, timedAnimation(d, EaseOut)); });
}
// The easing is taken by value and moved on into the animation; that works because query runs the
// lambda no more than once.
float Element::AnimateWith(const AnyKey& key, float target, base::Duration d, Easing ease) const {
  return detail::query<float>(*this,
                              [&](node* n) { return n->AnimateTo(key, target, timedAnimation(d, std::move(ease))); });
}
// Passes the animation on as it is; the 1 ms minimum of timedAnimation does not apply.
float Element::AnimateTo(const AnyKey& key, float target, const Animation& a) const {
  return detail::query<float>(*this, [&](node* n) { return n->AnimateTo(key, target, a); });
}
float Element::Spring(const AnyKey& key, float target) const {
  return detail::query<float>(*this, [&](node* n) { return n->Spring(key, target); });
}
float Element::Spring(const AnyKey& key, float target, const SpringOptions& o) const {
  return detail::query<float>(*this, [&](node* n) { return n->Spring(key, target, o); });
}
float Element::Jump(const AnyKey& key, float value) const {
  return detail::query<float>(*this, [&](node* n) { return n->Jump(key, value); });
}
float Element::Loop(const AnyKey& key, base::Duration period, const Easing& ease) const {
  return detail::query<float>(*this, [&](node* n) { return n->Loop(key, period, ease); });
}
Color Element::AnimateColor(const AnyKey& key, Color target, const Animation& a) const {
  return detail::query<Color>(*this, [&](node* n) { return n->AnimateColor(key, target, a); });
}
bool Element::Arrived(const AnyKey& key) const {
  return detail::query<bool>(*this, [&](node* n) { return n->Arrived(key); });
}
// False on a stale handle, although an element without motions is settled.
bool Element::Settled(const AnyKey& key) const {
  return detail::query<bool>(*this, [&](node* n) { return n->Settled(key); });
}
// Gives 0 for a stale handle, for a missing channel and for a channel at rest alike.
float Element::Velocity(const AnyKey& key) const {
  return detail::query<float>(*this, [&](node* n) { return velocityOf(n, key); });
}
bool Element::Transitioning() const {
  return detail::query<bool>(*this, [&](node* n) { return n->Transitioning(); });
}
// Does not use modify, because the new handle is built from what the node method returns and not
// from the node resolved here.
Element Element::AnimatePose(const Pose& p, const Animation& a) const {
  node* n = resolve();
  return n ? elementOf(n->AnimatePose(p, a)) : Element{};
}
// The first keyframe's value on a stale handle, as on a node outside a frame.
float Element::Keyframes(const AnyKey& key, const std::vector<Keyframe>& frames) const {
  // The empty options list selects the three-argument overload, so both forms share one path,
  // stale handles included.
  return Keyframes(key, frames, {});
}
float Element::Keyframes(const AnyKey& key, const std::vector<Keyframe>& frames,
                         const std::vector<KeyframeOptions>& opts) const {
  node* n = resolve();
  if (n) return n->Keyframes(key, frames, opts);
  // Keeps bad arguments from going unnoticed just because the handle is stale. It has to stay
  // ahead of frames[0], which needs at least one keyframe.
  checkKeyframes(frames, opts);
  return frames[0].Value;
}
Element Element::Transition(const ElementTransition& t) const {
  return detail::modify(*this, [&](node* nd) { nd->Transition(t); });
}
// The spring check sits in the node form, so on a stale handle it does not run, in contrast to
// Keyframes.
Element Element::ContentTransition(const ui::ContentTransition& t) const {
  return detail::modify(*this, [&](node* nd) { nd->ContentTransition(t); });
}

}  // namespace ui

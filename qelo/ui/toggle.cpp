// The segmented control: a track of radio segments in the segment button
// look, the selected one raised on the track.
#include "qelo/ui/toggle.h"

#include "qelo/ui/base.h"
#include "qelo/ui/engine.h"
#include "qelo/ui/modifiers.h"
#include "qelo/ui/value_input.h"
#include "qelo/ui/widgets.h"

namespace ui {

namespace {

constexpr Role roleRadioButton = 7, roleRadioGroup = 32;
constexpr Orientation bothAxes = 3;

}  // namespace

node* segmentedParts::Segment(int64_t i) const {
  context& bc = *c;
  node* n = coreButtonBase(bc);
  n->flags |= flagToggle;
  n->role = roleRadioButton;
  n->segment = true;
  // 2 marks the selected segment and 1 the others; with a null selected, each segment gets 1.
  n->checked = selected && *selected == i ? 2 : 1;
  if (selected) bindRadio<int64_t>(n, selected, i);
  // The application asks the track, not the segment, whether the choice
  // changed: a segment's change is passed on once the inputs are applied.
  if (bc.rt && Track) {
    bc.rt->afterInputs.push_back(inputAction{n, [n, track = Track] {
      if (n->st && n->st->changed && track->st) reportChange(track->st);
    }});
  }
  return n;
}

// Builds the track and brings the caller's index into range before any segment reads it: with
// three segments, 5 becomes 2 and -1 becomes 0. A null pointer or a count of zero leaves the index
// alone.
segmentedParts coreSegmentedBase(context& c, int64_t* selected, int64_t n) {
  node* t = c.newElement(kindBox);
  t->Row();
  if (t->align == alignUnset) t->align = AlignCenter;
  t->shrink = 0;
  t->widget = "Segmented";
  t->role = roleRadioGroup;
  t->FocusGroup(bothAxes);
  t->groupSelects = true;
  if (selected && n > 0) {
    if (*selected < 0) *selected = 0;
    if (*selected >= n) *selected = n - 1;
  }
  return segmentedParts{t, &c, selected, n};
}

node* coreSegmented(context& c, int64_t* selected, const std::vector<std::string>& labels) {
  const Theme& th = themeOf(c);
  segmentedParts p = coreSegmentedBase(c, selected, int64_t(labels.size()));
  node* t = p.Track;
  float half = th.Space(0.5f);
  // Replaces the centring from the base, so that the segments fill the track's height.
  t->align = AlignStretch;
  t->pad = {half, half, half, half};
  t->gapX = t->gapY = half;
  t->radius = {th.Radius, th.Radius, th.Radius, th.Radius};
  t->Background(th.Surface);
  t->Border(1, th.Border);
  // Puts the caller's button look back on every way out, so that buttons built after the track do
  // not take the segment look.
  struct restore {
    context& c;
    uint8_t look;
    ~restore() { c.buttons.look = look; }
  } guard{c, c.buttons.look};
  c.buttons.look = buttonsSegment;
  t->Children([&] {
    // p.n is the number of labels, which keeps the index into labels in range.
    for (int64_t i = 0; i < p.n; ++i) {
      node* s = p.Segment(i);
      styleButton(c, s, false);
      if (selected && *selected == i) {
        // Over a track filled with Surface, a dark theme raises the segment with SurfacePressed
        // and a light one with Background.
        s->Background(th.Dark ? th.SurfacePressed : th.Background);
        s->shadows.push_back(shadow{0, 1, 2, 0, Color{0, 0, 0, 31}, false});
      }
      s->Children([&] {
        node* text = c.newElement(kindText);
        text->text = labels[size_t(i)];
        text->SingleLine();
      });
    }
  });
  return t;
}

// When the context does not resolve, nothing is built and an empty Element comes back.
Element Segmented(Context& pc, int64_t* selected, const std::vector<std::string>& labels) {
  context* c = pc.resolve();
  return c ? elementOf(coreSegmented(*c, selected, labels)) : Element{};
}

}  // namespace ui

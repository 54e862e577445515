// Layout, paint, text style, grid and geometry modifiers: what each writes
// into the node, the defaults it adds and its clamps.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "qelo/ui/builder.h"
#include "qelo/ui/engine.h"
#include "qelo/ui/testkit/window.h"
#include "qelo/ui/transform.h"
#include "qelo/ui/transition.h"

namespace ui {
namespace {

using testkit::Window;

// Each call makes a new node, so a test can compare several independent boxes within one frame.
Element styledBoxIn(context& c) { return elementOf(c.newElement(kindBox)); }

// Calls f with the values of v as separate arguments (up to five).
template <class F>
void spread(const std::vector<float>& v, F f) {
  // The compiler instantiates every case whatever the size of v, so f has to accept any count from
  // zero to five; the tests pass generic variadic lambdas. A vector longer than five would lose
  // its tail in the default case.
  switch (v.size()) {
    case 0: f(); break;
    case 1: f(v[0]); break;
    case 2: f(v[0], v[1]); break;
    case 3: f(v[0], v[1], v[2]); break;
    case 4: f(v[0], v[1], v[2], v[3]); break;
    default: f(v[0], v[1], v[2], v[3], v[4]); break;
  }
}

// Runs one frame whose view builds a box and hands its handle to the test.
template <class F>
void withBox(F test) {
  Window w;
  // The checks run inside the view, while the frame is being built and the handle can still be
  // resolved. Capturing test by reference is fine because the frame runs before withBox returns.
  w.view = [&](context& c) { test(c, styledBoxIn(c)); };
  w.frame();
}

// A default-constructed handle has no owner and so no node to write to. Each modifier has to hand
// back an equally ownerless handle, which lets a chain on such a handle run to its end without a
// crash. A new modifier that returns an Element belongs in this list.
TEST(StyleModifiers, EveryModifierOnTheZeroElementIsInert) {
  Element z;
  Color red{255, 0, 0, 255};
  // The NAN arguments to TransformOrigin and Rotate matter: on a live element they throw, so
  // getting through this list shows that an empty handle is dealt with before the value is
  // checked.
  std::vector<Element> results = {
      z.Row(), z.Column(), z.Reverse(), z.Wrap(), z.WrapReverse(), z.Gap(1), z.GapX(1), z.GapY(1),
      z.Justify(AlignEnd), z.AlignItems(AlignEnd), z.AlignSelf(AlignEnd), z.AlignContent(AlignEnd), z.Center(),
      z.Grow(1), z.Shrink(1), z.Basis(1), z.BasisPercent(1), z.Width(1), z.Height(1), z.Size(1, 1),
      z.WidthPercent(1), z.HeightPercent(1), z.FillWidth(), z.FillHeight(), z.Fill(), z.MinWidth(1), z.MinHeight(1),
      z.MaxWidth(1), z.MaxHeight(1), z.MinWidthPercent(1), z.MinHeightPercent(1), z.MaxWidthPercent(1),
      z.MaxHeightPercent(1), z.AspectRatio(1), z.Padding(1), z.PaddingX(1), z.PaddingY(1), z.Margin(1, 2),
      z.MarginX(1), z.MarginY(1), z.ScrollbarInsets(1), z.Absolute(), z.Top(1), z.Right(1), z.Bottom(1), z.Left(1),
      z.TopPercent(1), z.RightPercent(1), z.BottomPercent(1), z.LeftPercent(1), z.Attach(1, 2), z.AttachTo(z, 1, 2),
      z.Clip(), z.ClipX(), z.ClipY(), z.Background(red), z.Gradient(red, red, 1), z.LinearGradient({}),
      z.Stripes(red, 1, 1, 1), z.Border(1, red), z.BorderWidth(1), z.BorderColor(red), z.BorderStyle(BorderDashed),
      z.Radius(1), z.Shadow(1, 1, 1, 1, red), z.InsetShadow(1, 1, 1, 1, red), z.Opacity(1), z.Cursor(1),
      z.Dividers(1, red), z.Font("x"), z.FontSize(1), z.FontWeight(1), z.Bold(), z.Italic(), z.TextColor(red),
      z.LineHeight(1), z.FixedLineHeight(1), z.TextAlign(AlignEnd), z.Underline(), z.WavyUnderline(),
      z.Strikethrough(), z.LetterSpacing(1), z.FontFeatures("tnum"), z.DecorationColor(red),
      z.DecorationThickness(1), z.TextBackground(red), z.SelectionColor(red), z.MaxLines(1), z.SingleLine(),
      z.NoWrap(), z.Ellipsis("x"), z.Grid(), z.Columns(2), z.GridRows(2), z.ColumnTracks(Track{2, 1}),
      z.RowTracks(Track{2, 1}), z.ColumnStart(1), z.RowStart(1), z.ColumnSpan(1), z.RowSpan(1),
      z.JustifyItems(AlignEnd), z.JustifySelf(AlignEnd), z.RowWidth(1), z.ScrollIntoView(), z.ScrollWith(z),
      z.Transform({}), z.TransformOrigin(NAN, 0), z.BackfaceHidden(), z.Fit(1), z.Grayscale(), z.Rotate(NAN),
      z.Transition({})};
  for (const Element& e : results) EXPECT_EQ(e.owner, nullptr);
  EXPECT_FALSE(z.InView());
  EXPECT_EQ(z.LayoutBounds().W, 0);
}

// The forms follow the CSS order. Two values are vertical then horizontal, so {8, 16} gives 8, 16,
// 8, 16; three are top, horizontal and bottom, so {1, 2, 3} gives 1, 2, 3, 2. No values, or more
// than four, give zero on all sides.
TEST(StyleModifiers, BoxShorthandsExpandOneToFourValues) {
  struct row {
    std::vector<float> values;
    std::array<float, 4> sides;  // top, right, bottom, left
  };
  for (const row& r : {row{{5}, {5, 5, 5, 5}}, row{{8, 16}, {8, 16, 8, 16}}, row{{1, 2, 3}, {1, 2, 3, 2}},
                       row{{1, 2, 3, 4}, {1, 2, 3, 4}}, row{{}, {0, 0, 0, 0}}, row{{1, 2, 3, 4, 5}, {0, 0, 0, 0}}}) {
    withBox([&](context&, Element e) {
      node* n = e.resolve();
      // Starting from 9 shows that a zero result was really written and is not just the node's
      // initial value.
      e.Padding(9).Margin(9).ScrollbarInsets(9).BorderWidth(9);  // each form replaces all four sides
      spread(r.values, [&](auto... v) { e.Padding(v...).Margin(v...).ScrollbarInsets(v...).BorderWidth(v...); });
      EXPECT_EQ(n->pad, r.sides) << r.values.size() << " values";
      EXPECT_EQ(n->margin, r.sides) << r.values.size() << " values";
      EXPECT_EQ(n->barInset, r.sides) << r.values.size() << " values";
      EXPECT_EQ(n->border, r.sides) << r.values.size() << " values";
    });
  }
  // Corner radii take one or four values; any other count changes nothing.
  struct radii {
    std::vector<float> values;
    std::array<float, 4> corners;
  };
  for (const radii& r : {radii{{8}, {8, 8, 8, 8}}, radii{{1, 2, 3, 4}, {1, 2, 3, 4}}, radii{{1, 2}, {7, 7, 7, 7}},
                         radii{{1, 2, 3}, {7, 7, 7, 7}}, radii{{}, {7, 7, 7, 7}}}) {
    withBox([&](context&, Element e) {
      // The starting value of 7 tells the two outcomes apart: unlike the side shorthands, an
      // unsupported count must leave the old corners alone and not reset them to zero.
      e.Radius(7);
      spread(r.values, [&](auto... v) { e.Radius(v...); });
      EXPECT_EQ(e.resolve()->radius, r.corners) << r.values.size() << " values";
    });
  }
}

TEST(StyleModifiers, LayoutFieldsAndTheirInteractions) {
  withBox([](context& c, Element e) {
    node* n = e.resolve();
    // Sides are stored as top, right, bottom, left, so PaddingX touches only indexes 1 and 3 and
    // the 4 from the earlier call survives above and below.
    e.Padding(4).PaddingX(10);
    EXPECT_EQ(n->pad, (std::array<float, 4>{4, 10, 4, 10}));
    e.MarginY(3);
    EXPECT_EQ(n->margin, (std::array<float, 4>{3, 0, 3, 0}));

    // Row centres its children across the axis only when no alignment has been chosen yet, so the
    // order of AlignItems and Row does not lose an explicit choice. Column adds no such default.
    EXPECT_TRUE(styledBoxIn(c).AlignItems(AlignEnd).Row().resolve()->align == AlignEnd) << "an alignment set before stays";
    EXPECT_EQ(styledBoxIn(c).Row().resolve()->align, AlignCenter);
    EXPECT_EQ(styledBoxIn(c).Column().resolve()->align, alignUnset);
    node* center = styledBoxIn(c).Center().resolve();
    EXPECT_EQ(center->justify, AlignCenter);
    EXPECT_EQ(center->align, AlignCenter);

    // Grow supplies a basis of 0 percent only when none is set. Basis(40) before it therefore
    // stays at 40 points, and BasisPercent(30) after it simply replaces the zero.
    node* g = styledBoxIn(c).Grow(2).resolve();
    EXPECT_EQ(g->basis.u, unit::percent) << "a fresh growing node starts from a zero basis";
    EXPECT_EQ(g->basis.v, 0);
    node* kept = styledBoxIn(c).Basis(40).Grow(1).resolve();
    EXPECT_EQ(kept->basis.u, unit::points);
    EXPECT_EQ(kept->basis.v, 40);
    EXPECT_EQ(styledBoxIn(c).Grow(1).BasisPercent(30).resolve()->basis.v, 30);

    // Fill writes 100 percent on both axes, and a later Width replaces just its own axis, so the
    // height is still 100 percent.
    node* f = styledBoxIn(c).Fill().Width(50).resolve();
    EXPECT_EQ(f->width.u, unit::points);
    EXPECT_EQ(f->width.v, 50);
    EXPECT_EQ(f->height.u, unit::percent);
    EXPECT_EQ(f->height.v, 100);

    // Insets use the same side order as padding, index 0 for the top and 3 for the left, and each
    // side carries its own unit, so points and percentages can be mixed on one element.
    e.Top(10).LeftPercent(5);
    EXPECT_FALSE(n->has(flagAbsolute)) << "an inset alone keeps the element in the flow";
    EXPECT_EQ(n->inset[0].u, unit::points);
    EXPECT_EQ(n->inset[3].u, unit::percent);

    // Both anchors are packed into one number, 1 + 9 * first + second. The first is clamped to 8,
    // so 20 and 8 both give 1 + 72 + 4 = 77. The leading 1 keeps the pair 0, 0 distinct from a
    // stored 0, which means no attachment.
    node* clamped = styledBoxIn(c).Attach(20, 4).resolve();
    node* exact = styledBoxIn(c).Attach(8, 4).resolve();
    EXPECT_EQ(clamped->attach, exact->attach);
    EXPECT_EQ(exact->attach, 1 + 9 * 8 + 4);
    EXPECT_TRUE(exact->has(flagAbsolute));

    Element target = styledBoxIn(c);
    node* none = styledBoxIn(c).AttachTo(Element{}, 1, 2).resolve();
    EXPECT_FALSE(none->has(flagAbsolute)) << "no target changes nothing";
    EXPECT_EQ(none->attach, 0);
    // A valid target is stored as a node pointer next to the packed anchors, here 1 + 9 * 1 + 2 =
    // 12, and the element leaves the flow just as it does with Attach.
    node* to = styledBoxIn(c).AttachTo(target, 1, 2).resolve();
    EXPECT_TRUE(to->has(flagAbsolute));
    EXPECT_EQ(to->popover, target.resolve());
    EXPECT_EQ(to->attach, 1 + 9 + 2);

    EXPECT_EQ(styledBoxIn(c).Clip().resolve()->flags & (flagClipX | flagClipY), flagClipX | flagClipY);
  });
}

TEST(StyleModifiers, AttachToATargetOfAnotherWindowChangesNothing) {
  Window other;
  Element foreign;
  other.view = [&](context& c) { foreign = styledBoxIn(c); };
  other.frame();
  // Without this the handle would stop resolving once its frame ended, and the test would exercise
  // the stale-handle path instead of the check that both elements belong to the same window.
  other.rt->inFrame = true;  // keep the foreign handle resolvable
  withBox([&](context&, Element e) {
    // Guards the premise: the foreign handle must still be valid here, or the expectations below
    // would pass for the wrong reason.
    ASSERT_TRUE(foreign.Valid());
    e.AttachTo(foreign, 1, 1).ScrollWith(foreign);
    EXPECT_FALSE(e.resolve()->has(flagAbsolute));
    EXPECT_EQ(e.resolve()->popover, nullptr);
    EXPECT_EQ(e.resolve()->followX, nullptr);
  });
  // Restores the state that was forced above before the other window is destroyed.
  other.rt->inFrame = false;
}

TEST(StyleModifiers, PaintFields) {
  // The last colour has an alpha of 0, which makes it invisible whatever its other channels hold;
  // the divider checks depend on that.
  Color red{255, 0, 0, 255}, blue{0, 0, 255, 255}, clear{0, 0, 255, 0};
  withBox([&](context& c, Element e) {
    struct row {
      const char* name;
      std::function<void(Element)> apply;
      uint8_t fill;
      Color bg;
    };
    for (const row& r : {
             // The fill values seen here are 0 for none, 1 for a gradient and 2 for stripes.
             // Background removes an earlier gradient but leaves stripes, which are drawn together
             // with the colour, and a gradient set later keeps the stored background colour.
             row{"gradient then background", [&](Element x) { x.Gradient(red, blue, 90).Background(blue); }, 0, blue},
             row{"stripes then background", [&](Element x) { x.Stripes(red, 2, 3, 45).Background(blue); }, 2, blue},
             row{"background then gradient", [&](Element x) { x.Background(blue).Gradient(red, blue, 0); }, 1, blue},
         }) {
      node* n = styledBoxIn(c).resolve();
      r.apply(elementOf(n));
      EXPECT_EQ(n->fill, r.fill) << r.name;
      EXPECT_EQ(n->bg, r.bg) << r.name;
    }
    node* g = styledBoxIn(c).Gradient(red, blue, 30).resolve();
    EXPECT_EQ(g->grad.From, red);
    EXPECT_EQ(g->grad.Angle, 30);
    EXPECT_EQ(g->grad.End, 0);
    EXPECT_FALSE(g->grad.Oklab);

    node* n = e.resolve();
    // Opacity is clamped to the range 0 to 1, so -0.5 is stored as 0 and 3 as 1. The separate
    // opacitySet flag is what tells an explicit 0 from an opacity that was never set.
    e.Opacity(-0.5f);
    EXPECT_EQ(n->opacity, 0);
    EXPECT_TRUE(n->opacitySet);
    EXPECT_EQ(e.Opacity(3).resolve()->opacity, 1);

    // Shadows accumulate in call order, and outer and inset ones share one list, told apart by
    // their inset flag. A second call therefore adds a shadow and does not replace the first.
    e.Shadow(1, 1, 2, 0, red).Shadow(2, 2, 4, 0, blue).InsetShadow(0, 1, 1, 0, red);
    ASSERT_EQ(n->shadows.size(), 3u);
    EXPECT_EQ(n->shadows[1].x, 2);
    EXPECT_FALSE(n->shadows[1].inset);
    EXPECT_TRUE(n->shadows[2].inset);

    // The stored value is the argument plus one, so cursor 0 is kept as 1 and can still be told
    // from a node that sets none.
    EXPECT_EQ(e.Cursor(0).resolve()->cursor, 1) << "a stored 0 means no cursor of its own";
    // BorderColor changes only the colour; the widths of 2 from Border must survive.
    e.Border(2, red).BorderColor(blue);
    EXPECT_EQ(n->border, (std::array<float, 4>{2, 2, 2, 2}));
    EXPECT_EQ(n->borderC, blue);

    size_t before = c.dividers.size();
    // A width of zero or a fully transparent colour would draw nothing, so neither call may set
    // the flag or add a record to the context.
    node* quiet = styledBoxIn(c).Dividers(0, red).Dividers(1, clear).resolve();
    EXPECT_FALSE(quiet->has(flagDividers));
    EXPECT_EQ(c.dividers.size(), before);
    // Each visible call appends its own record, so two calls leave two entries and the newest is
    // last. The count is taken relative to before, so it does not depend on what the list held
    // earlier.
    e.Dividers(1, red).Dividers(2, blue);
    EXPECT_TRUE(n->has(flagDividers));
    ASSERT_EQ(c.dividers.size(), before + 2);
    EXPECT_EQ(c.dividers.back().e, n);
    EXPECT_EQ(c.dividers.back().width, 2);
  });
}

// The set mask records which fields an element states itself. Comparing the whole mask, and not
// just testing one bit, also catches a modifier that marks a field it does not own.
TEST(StyleModifiers, TextStyleSetsFieldAndBit) {
  Color red{255, 0, 0, 255};
  struct row {
    const char* name;
    std::function<void(Element)> apply;
    uint16_t bit;
  };
  for (const row& r : {
           row{"Font", [](Element e) { e.Font("Noto Sans"); }, textStyle::bitFamily},
           row{"FontSize", [](Element e) { e.FontSize(18); }, textStyle::bitSize},
           row{"Bold", [](Element e) { e.Bold(); }, textStyle::bitWeight},
           row{"Italic", [](Element e) { e.Italic(); }, textStyle::bitItalic},
           row{"TextColor", [&](Element e) { e.TextColor(red); }, textStyle::bitColor},
           row{"FixedLineHeight", [](Element e) { e.FixedLineHeight(20); }, textStyle::bitLineHeight},
           row{"TextAlign", [](Element e) { e.TextAlign(AlignEnd); }, textStyle::bitAlign},
           row{"WavyUnderline", [](Element e) { e.WavyUnderline(); }, textStyle::bitUnderline},
           row{"Strikethrough", [](Element e) { e.Strikethrough(); }, textStyle::bitStrike},
           row{"LetterSpacing", [](Element e) { e.LetterSpacing(1); }, textStyle::bitSpacing},
           row{"FontFeatures none", [](Element e) { e.FontFeatures(); }, textStyle::bitFeatures},
           row{"DecorationColor", [&](Element e) { e.DecorationColor(red); }, textStyle::bitDecoColor},
           row{"DecorationThickness", [](Element e) { e.DecorationThickness(2); }, textStyle::bitDecoThick},
           row{"TextBackground", [&](Element e) { e.TextBackground(red); }, textStyle::bitBackground},
           row{"SelectionColor", [&](Element e) { e.SelectionColor(red); }, textStyle::bitSelection},
       }) {
    withBox([&](context&, Element e) {
      r.apply(e);
      EXPECT_EQ(e.resolve()->ts.set, r.bit) << r.name;
    });
  }
  withBox([](context& c, Element e) {
    node* n = e.resolve();
    e.Underline().WavyUnderline();
    EXPECT_TRUE(n->ts.underline && n->ts.wavy);
    // The last underline call decides the shape: a plain Underline after a wavy one clears wavy,
    // while the reverse order sets both fields.
    node* straight = styledBoxIn(c).WavyUnderline().Underline().resolve();
    EXPECT_TRUE(straight->ts.underline);
    EXPECT_FALSE(straight->ts.wavy);
    // Both kinds of line height share one field, so LineHeight has to clear fixedLine, or the
    // factor 1.5 would be taken for a fixed height.
    e.FixedLineHeight(20).LineHeight(1.5f);
    EXPECT_FALSE(n->ts.fixedLine);
    EXPECT_EQ(n->ts.lineHeight, 1.5f);
    e.FontFeatures("tnum", "liga=0");
    EXPECT_EQ(n->ts.features, "tnum,liga=0");
    EXPECT_EQ(e.Bold().resolve()->ts.weight, 700);
    // SingleLine sets the limit to 1 and a separate flag. A later MaxLines changes the limit
    // alone, so the node ends with a limit of 3 and single still true.
    e.MaxLines(3).SingleLine();
    EXPECT_EQ(n->maxLines, 1);
    e.MaxLines(3);
    EXPECT_EQ(n->maxLines, 3);
    EXPECT_TRUE(n->single);
    EXPECT_EQ(e.Ellipsis("…").resolve()->ellipsis, "…");
  });
}

TEST(StyleModifiers, GridPlacementClampsLinesAndKeepsSpans) {
  withBox([](context& c, Element e) {
    node* n = e.resolve();
    // Columns(3) expands to three equal tracks, each of kind 2 with value 1, the same shape that
    // Track{2, 1} gives by hand.
    e.Columns(3);
    ASSERT_EQ(n->cols.size(), 3u);
    EXPECT_EQ(n->cols[2].kind, 2);
    EXPECT_EQ(n->cols[2].v, 1);
    EXPECT_FALSE(n->grid) << "tracks alone do not make a grid";
    e.Columns(2);
    EXPECT_EQ(n->cols.size(), 2u) << "a second call replaces";
    // A count of zero or less clears the list, and it must do so before the value is used as a
    // size, where -2 would become a huge unsigned number.
    for (int64_t none : {0, -2}) EXPECT_TRUE(e.Columns(none).resolve()->cols.empty());
    e.RowTracks(Track{1, 40}, Track{2, 1});
    ASSERT_EQ(n->rows.size(), 2u);
    EXPECT_EQ(n->rows[0].v, 40);

    struct row {
      int64_t in;
      int16_t line, span;
    };
    // Cells hold 16-bit numbers. Start lines are clamped to 1 through 32767, while spans are
    // limited only to the int16_t range, so 0 and -5 are stored as given. Clamping before
    // narrowing matters: a plain conversion would wrap 40000 to -25536.
    for (row r : {row{0, 1, 0}, row{-5, 1, -5}, row{7, 7, 7}, row{40000, 32767, 32767}, row{-40000, 1, -32768}}) {
      e.ColumnStart(r.in).RowStart(r.in).ColumnSpan(r.in).RowSpan(r.in);
      EXPECT_EQ(n->cell.col, r.line) << r.in;
      EXPECT_EQ(n->cell.row, r.line) << r.in;
      EXPECT_EQ(n->cell.colSpan, r.span) << r.in;
      EXPECT_EQ(n->cell.rowSpan, r.span) << r.in;
    }

    // A negative width becomes 0 and does not make the element scroll; a positive one stores the
    // minimum row width and turns on horizontal scrolling as well.
    e.RowWidth(-10);
    EXPECT_EQ(n->rowMinW, 0);
    EXPECT_FALSE(n->has(flagScrollX));
    e.RowWidth(600);
    EXPECT_EQ(n->rowMinW, 600);
    EXPECT_TRUE(n->has(flagScrollX));

    // Grid removes the centring that Row added as a default but keeps an alignment the caller
    // chose. The node therefore has to remember where its alignment came from, as the value alone
    // could not tell.
    EXPECT_EQ(styledBoxIn(c).Row().Grid().resolve()->align, alignUnset) << "a row's own centring is undone";
    node* end = styledBoxIn(c).Row().AlignItems(AlignEnd).Grid().resolve();
    EXPECT_EQ(end->align, AlignEnd);
    EXPECT_TRUE(end->grid);
    EXPECT_FALSE(end->row);
  });
}

TEST(StyleModifiers, ScrollLinksAndRevealRequests) {
  Window w;
  Element stale;
  w.view = [&](context& c) {
    Element a = styledBoxIn(c), b = styledBoxIn(c);
    a.ScrollWith(b);
    EXPECT_EQ(a.resolve()->followX, b.resolve());
    // In the first frame stale is still an empty handle, and in the second it is the box from the
    // frame before. Both must clear the link just set to b, unlike a live handle from another
    // window, which leaves the element untouched.
    a.ScrollWith(stale);
    EXPECT_EQ(a.resolve()->followX, nullptr) << "a stale handle of the same window clears the link";
    stale = b;
    b.ScrollIntoView();
    a.ScrollIntoView();
    b.ScrollIntoView();
    // Requests are kept in call order and repeats are not merged, so asking for b, a and b again
    // leaves three entries.
    ASSERT_EQ(c.reveal.size(), 3u);
    EXPECT_EQ(c.reveal[0], b.resolve());
    EXPECT_EQ(c.reveal[1], a.resolve());
  };
  // The second frame is needed because only then does stale hold a handle that was once valid.
  w.frame();
  w.frame();
}

TEST(StyleModifiers, QueriesReadTheLastCommit) {
  Window w;
  int frame = 0;
  // The results start with values the first frame must change, so a query that was never made
  // cannot pass for one that answered false or zero.
  bool inView = true, outInView = true;
  Rect bounds{1, 1, 1, 1};
  w.view = [&](context& c) {
    ++frame;
    Element clip = styledBoxIn(c).Size(100, 40).Clip();
    clip.Children([&] {
      Element e = styledBoxIn(c).Size(30, 20);
      // The clip is 40 high and this box starts 200 below its top, so no part of it can show.
      Element out = styledBoxIn(c).Size(30, 20).Absolute().Top(200);
      inView = e.InView();
      outInView = out.InView();
      bounds = e.LayoutBounds();
    });
  };
  w.frame();
  EXPECT_FALSE(inView) << "nothing is committed in the first frame";
  EXPECT_EQ(bounds.W, 0);
  // The queries run while the tree is being built, before the new layout exists, so this frame
  // sees the positions committed by the first one.
  w.frame();
  EXPECT_TRUE(inView);
  EXPECT_FALSE(outInView) << "wholly outside its clip";
  EXPECT_EQ(bounds.W, 30);
  EXPECT_EQ(bounds.H, 20);
}

TEST(StyleModifiers, TransformOriginMustBeFinite) {
  withBox([](context&, Element e) {
    node* n = e.resolve();
    e.TransformOrigin(0, 0);
    // A separate flag is needed because 0, 0 is a legitimate origin and its value could not show
    // that it had been set.
    EXPECT_TRUE(n->originSet) << "an origin of zero is explicit";
    for (float bad : {NAN, INFINITY, -INFINITY}) {
      // The failure is recorded only if the call returns normally, so each of the three values has
      // to throw.
      try {
        e.TransformOrigin(bad, 0);
        ADD_FAILURE() << bad;
      } catch (const base::PanicError& err) {
        EXPECT_STREQ(err.what(), "ui: transform values must be finite");
      }
    }
    ui::Transform t;
    // A scale of 2 with an offset of 5 differs from the identity, so reading back A as 2 shows
    // that the given matrix was stored.
    t.m = scene::Affine{2, 0, 0, 2, 5, 5};
    e.Transform(t).BackfaceHidden().Fit(2).Grayscale();
    EXPECT_EQ(n->transform.m.A, 2);
    EXPECT_TRUE(n->backface && n->gray);
    EXPECT_EQ(n->fit, 2);
  });
}

// An icon turns its picture inside its box and keeps its transform; any
// other element composes the turn after what it already has.
TEST(StyleModifiers, RotateTurnsAnIconsPictureOrComposes) {
  Window w;
  w.view = [&](context& c) {
    Element icon = elementOf(c.newElement(kindIcon));
    // The angle goes to the separate rotate field, so the matrix keeps the offset of 10 and its
    // identity entries A = 1 and B = 0.
    icon.Translate(10, 0).Rotate(45);
    node* in = icon.resolve();
    EXPECT_EQ(in->rotate, 45);
    EXPECT_EQ(in->transform.m.X, 10) << "only the translation";
    EXPECT_EQ(in->transform.m.A, 1);
    EXPECT_EQ(in->transform.m.B, 0);

    Element box = styledBoxIn(c).Translate(10, 0).Rotate(90);
    node* bn = box.resolve();
    EXPECT_EQ(bn->rotate, 0);
    // The order is significant: the box is moved first and then turned, and the reverse order
    // would give a different translation.
    Transform want = Translation(10, 0).Then(Rotation(90));
    // The matrix entries come from floating-point trigonometry, so all six are compared within a
    // small tolerance and not for equality.
    for (auto [got, wanted] : {std::pair{bn->transform.m.A, want.m.A}, {bn->transform.m.B, want.m.B},
                               {bn->transform.m.C, want.m.C}, {bn->transform.m.D, want.m.D},
                               {bn->transform.m.X, want.m.X}, {bn->transform.m.Y, want.m.Y}}) {
      EXPECT_NEAR(got, wanted, 1e-5f);
    }
    // Guards the comparison above: if Rotation gave an identity matrix, an element that ignored
    // Rotate would still match.
    EXPECT_NE(want.m.B, 0) << "a quarter turn";

    for (float bad : {NAN, INFINITY}) {
      // Icons and boxes store a turn in different places, so both paths need the finite check.
      for (Element e : {icon, box}) {
        try {
          e.Rotate(bad);
          ADD_FAILURE() << bad;
        } catch (const base::PanicError& err) {
          EXPECT_STREQ(err.what(), "ui: transform values must be finite");
        }
      }
    }
    // The check has to come before the write, so the icon still holds the 45 it was given earlier.
    EXPECT_EQ(in->rotate, 45) << "a refused angle changes nothing";
  };
  w.frame();
}

TEST(StyleModifiers, EachTransitionCallAddsOneRecordInCallOrder) {
  Window w;
  size_t before = 0, after = 0;
  node* first = nullptr;
  w.view = [&](context& c) {
    Element e = styledBoxIn(c).Size(10, 10);
    first = e.resolve();
    // Positions are taken relative to the list's size at this point, so entries already in it do
    // not affect the checks.
    before = c.transitions.size();
    ElementTransition slow, fast;
    slow.Duration = 300 * base::Millisecond;
    fast.Duration = 100 * base::Millisecond;
    e.Transition(slow).Transition(fast);
    after = c.transitions.size();
    // The assertion also protects the indexing below, which would read past the end if a record
    // were missing.
    ASSERT_EQ(after, before + 2);
    // The record points at the node that made the call, and the slow transition comes before the
    // fast one because nothing merges or sorts them.
    EXPECT_EQ(c.transitions[before]->e, first);
    EXPECT_EQ(c.transitions[before]->t.Duration, 300 * base::Millisecond);
    EXPECT_EQ(c.transitions[before + 1]->t.Duration, 100 * base::Millisecond);
    EXPECT_EQ(c.transitions[before + 1]->r, nullptr);
  };
  w.frame();
}

}  // namespace
}  // namespace ui

namespace ui {
namespace {

// Durations below one millisecond are raised to it, so 0, -5 ms and half a millisecond all become
// 1 ms, while 300 ms passes through. The floor keeps a duration of zero or less out of the
// animation, where it could not serve as a divisor for progress.
TEST(MotionModifiers, AnimateRunsATimedCurveOfAtLeastOneMillisecond) {
  struct row {
    base::Duration in, want;
  };
  for (row r : {row{base::Duration(0), base::Millisecond}, row{-5 * base::Millisecond, base::Millisecond},
                row{base::Millisecond / 2, base::Millisecond}, row{300 * base::Millisecond, 300 * base::Millisecond}}) {
    Animation a = timedAnimation(r.in, EaseOut);
    EXPECT_EQ(a.Duration, r.want) << r.in.Milliseconds();
    EXPECT_EQ(a.Delay, base::Duration(0));
    ASSERT_TRUE(bool(a.Ease));
    // The midpoint identifies the curve: 1 - 0.5 cubed is 0.875, whereas a linear curve would give
    // 0.5.
    EXPECT_FLOAT_EQ(a.Ease(0.5f), 0.875f) << "ease-out by default";
  }
  // A curve of the caller's own must be kept, so the midpoint is now 0.5 even though the duration
  // is raised as before.
  Animation own = timedAnimation(base::Duration(0), [](float t) { return t; });
  EXPECT_FLOAT_EQ(own.Ease(0.5f), 0.5f);
}

// The targets are 5, so an answer of 0 shows that an empty handle does not even pass the target
// through. The yes-or-no queries answer false, which means that neither Arrived nor Settled can be
// used to detect a missing element.
TEST(MotionModifiers, StaleHandlesAnswerZeroAndLeaveNoState) {
  Element z;
  Animation a;
  EXPECT_EQ(z.Animate("k", 5, base::Millisecond), 0);
  EXPECT_EQ(z.AnimateWith("k", 5, base::Millisecond, EaseOut), 0);
  EXPECT_EQ(z.AnimateTo("k", 5, a), 0);
  EXPECT_EQ(z.Spring("k", 5), 0);
  EXPECT_EQ(z.Spring("k", 5, SpringOptions{}), 0);
  EXPECT_EQ(z.Jump("k", 5), 0);
  EXPECT_EQ(z.Loop("k", base::Millisecond, EaseOut), 0);
  EXPECT_EQ(z.AnimateColor("k", Color{1, 2, 3, 255}, a), Color{});
  EXPECT_FALSE(z.Arrived("k"));
  EXPECT_FALSE(z.Settled("k")) << "a stale handle is not settled";
  EXPECT_EQ(z.Velocity("k"), 0);
  EXPECT_FALSE(z.Transitioning());
  EXPECT_EQ(z.AnimatePose({}, a).owner, nullptr);
  EXPECT_EQ(z.ContentTransition({}).owner, nullptr);
}

TEST(MotionModifiers, VelocityReadsOnlyScalarChannels) {
  Window w;
  // Starting at -1 separates a query that answered 0 from one that never ran.
  float scalar = -1, colourOnly = -1, none = -1;
  uint64_t id = 0;
  w.view = [&](context& c) {
    Element e = elementOf(c.newElement(kindBox));
    id = e.ID();
    scalar = e.Velocity("x");
    colourOnly = e.Velocity("tint");
    none = e.Velocity("nothing");
  };
  w.frame();
  // The first frame is there to create the element's state and to learn its ID; at() throws if
  // that state is missing. The box gets the same ID in the next frame, which is how the channels
  // planted here are found again.
  state* st = w.rt->states.at(id).get();
  auto moving = std::make_shared<channel>();
  moving->setVelocity(2.5);
  moving->moving = true;
  st->motions["x"] = moving;
  // Only the name is put in the colour map, with no channel behind it, so the velocity query must
  // neither take the name for a scalar nor follow the null pointer.
  st->colorMotions["tint"] = nullptr;
  w.frame();
  EXPECT_EQ(scalar, 2.5f);
  EXPECT_EQ(colourOnly, 0);
  EXPECT_EQ(none, 0);
}

TEST(MotionModifiers, PoseAndContentTransitionAreRecorded) {
  withBox([](context&, Element e) {
    node* n = e.resolve();
    ui::ContentTransition up, down;
    down.Down = true;
    e.ContentTransition(up).ContentTransition(down);
    // A node holds one content transition, so the second call replaces the first; contentSet marks
    // that one was given at all.
    EXPECT_TRUE(n->contentSet);
    EXPECT_TRUE(n->content.Down) << "a later call in the pass overwrites";
    Animation a;
    a.Duration = 200 * base::Millisecond;
    Element same = e.AnimatePose(Pose{10, 0, 1, 0, 1}, a);
    // The same slot shows that the modifier returned a handle to the same element, so calls can go
    // on being chained.
    EXPECT_EQ(same.slot, e.slot);
    // The pose and its animation are stored on the node together, and the flag separates a given
    // pose from the node's initial values.
    EXPECT_TRUE(n->poseSet);
    EXPECT_EQ(n->pose.X, 10);
    EXPECT_EQ(n->poseAnim.get().Duration, a.Duration);
  });
}

}  // namespace
}  // namespace ui

/*
 * Builds paragraphs with element children, runs a frame and checks what became of them: joined
 * text, merged spans, places on the laid-out lines, focus rings and accessibility nodes. Node
 * pointers caught during a build are read once the frame has laid out and painted the tree. Tests
 * that need focus run one frame to learn an element's ID, set the engine's focus fields by hand
 * and run the same build again. The last part draws two whole screens and compares them with
 * stored images.
 */
#include "qelo/ui/inline.h"

#include <gtest/gtest.h>

#include "qelo/ui/engine.h"
#include "qelo/ui/layout_testing.h"
#include "qelo/ui/paint.h"
#include "testsupport/golden.h"
#include "testsupport/scene_file.h"

namespace ui {
namespace {

using layouttest::el;
using layouttest::Tree;

const Color inlineRed{220, 38, 38, 255};
const Color inlineBlue{37, 99, 235, 255};

// A paragraph at (10, 10), w points wide, holding own and the children kids
// builds.
node* inlineParagraph(context& c, const std::string& own, const std::function<void()>& kids, float w = 280) {
  return el(
      c, kindText,
      [&](node* n) {
        n->text = own;
        // A fixed place, so that expected coordinates can be worked out from 10 plus the padding.
        n->Absolute()->Left(10)->Top(10)->Width(w);
        n->FontSize(14);
      },
      kids);
}

// Shares its name with the engine's inlineText(node*), and the parameters tell the two apart. The
// text is assigned before set runs, so set could still replace it.
node* inlineText(context& c, const std::string& s, const std::function<void(node*)>& set = {},
                 const std::function<void()>& kids = {}) {
  return el(
      c, kindText,
      [&](node* n) {
        n->text = s;
        if (set) set(n);
      },
      kids);
}

// Leaves the styles out, so a test can check how the text was split and ordered in one comparison.
std::vector<std::string> texts(const std::vector<Span>& spans) {
  std::vector<std::string> out;
  for (const Span& s : spans) out.push_back(s.Text);
  return out;
}

TEST(InlineText, TheParagraphJoinsItsChildrenAndStylesThemAsSpans) {
  Tree t;
  node *p = nullptr, *world = nullptr, *empty = nullptr, *lead = nullptr;
  t.frame([&](context& c) {
    p = inlineParagraph(c, "Hello ", [&] { world = inlineText(c, "world", [](node* n) { n->FontWeight(700); }); });
    empty = inlineParagraph(c, "", [&] {
      lead = inlineText(c, "Lead", [](node* n) { n->Italic(); });
      // Still yields a span with empty text, and takes a place in the list of siblings.
      inlineText(c, "");  // a child without text
      inlineText(c, " tail");
    });
  });
  EXPECT_EQ(p->text, "Hello world");
  EXPECT_EQ(texts(p->spans), (std::vector<std::string>{"Hello ", "world"}));
  EXPECT_EQ(p->spans[0].Weight, 0) << "the own text keeps the paragraph's style";
  EXPECT_EQ(p->spans[1].Weight, 700);
  // "Hello " has 6 runes and "world" 5, so the child covers 6 up to but not including 11.
  EXPECT_EQ(world->runes, (std::array<int64_t, 2>{6, 11}));
  EXPECT_FALSE(p->spansKey.empty());
  // The same key on the layout shows that it was made from the merged spans and not from the plain
  // text.
  EXPECT_EQ(static_cast<text::Layout*>(p->tl.get())->Params.Spans, p->spansKey);

  EXPECT_EQ(texts(empty->spans), (std::vector<std::string>{"Lead", "", " tail"})) << "no own span";
  EXPECT_TRUE(empty->spans[0].Italic);
  // Siblings are linked in build order, so this is the child without text. Its range is empty, it
  // has no fragments, and its box is therefore zero.
  node* none = lead->next;
  EXPECT_EQ(none->runes, (std::array<int64_t, 2>{4, 4}));
  EXPECT_TRUE(none->frags.empty());
  EXPECT_EQ(none->w, 0);
  EXPECT_EQ(none->h, 0);
  // The empty child moved nothing on: " tail" starts at 4, right after "Lead", and its 5 runes end
  // at 9.
  EXPECT_EQ(none->next->runes, (std::array<int64_t, 2>{4, 9}));
}

TEST(InlineText, ChildrenAddedTwiceKeepTheOwnTextOnce) {
  Tree t;
  node *p = nullptr, *b = nullptr;
  t.frame([&](context& c) {
    p = inlineParagraph(c, "Queue: ", [&] { inlineText(c, "3 jobs"); });
    // The second call adds a child and joins the text anew from the saved own text. The 7 runes of
    // "Queue: " and 6 of "3 jobs" put the new child at 13, and its 9 runes end at 22.
    p->Children([&] { b = inlineText(c, " (paused)"); });
  });
  EXPECT_EQ(p->text, "Queue: 3 jobs (paused)");
  EXPECT_EQ(b->runes, (std::array<int64_t, 2>{13, 22}));
}

// Each row styles an outer and an inner element and checks the one span that results. The inner
// style is laid over the outer one, so values are replaced while line flags add up.
TEST(InlineText, NestedStylesMerge) {
  struct row {
    const char* name;
    std::function<void(node*)> child, grandchild;
    std::function<void(const Span&)> check;
  };
  for (const row& r : {
           row{"the inner element adds to the outer",
               [](node* n) { n->TextColor(inlineRed); }, [](node* n) { n->FontWeight(700); },
               [](const Span& s) {
                 EXPECT_EQ(s.Color, inlineRed);
                 EXPECT_EQ(s.Weight, 700);
               }},
           row{"the inner element's value wins", [](node* n) { n->TextColor(inlineRed); },
               [](node* n) { n->TextColor(inlineBlue); }, [](const Span& s) { EXPECT_EQ(s.Color, inlineBlue); }},
           row{"lines accumulate", [](node* n) { n->Underline(); }, [](node* n) { n->Strikethrough(); },
               [](const Span& s) {
                 EXPECT_TRUE(s.Underline);
                 EXPECT_TRUE(s.Strikethrough);
                 EXPECT_FALSE(s.WavyUnderline);
               }},
           row{"a wavy underline is only wavy", [](node*) {}, [](node* n) { n->WavyUnderline(); },
               [](const Span& s) {
                 EXPECT_TRUE(s.WavyUnderline);
                 EXPECT_FALSE(s.Underline);
               }},
           row{"a background colour shows behind the text", [](node* n) { n->Background(inlineBlue); }, [](node*) {},
               [](const Span& s) { EXPECT_EQ(s.Background, inlineBlue); }},
           row{"a text background wins over the box's", [](node* n) { n->Background(inlineBlue); },
               [](node* n) { n->TextBackground(inlineRed); }, [](const Span& s) { EXPECT_EQ(s.Background, inlineRed); }},
       }) {
    Tree t;
    node* p = nullptr;
    t.frame([&](context& c) {
      // The outer element has no text of its own and adds no span, so the paragraph has two: its
      // own text and the inner element's.
      p = inlineParagraph(c, "See ", [&] { inlineText(c, "", r.child, [&] { inlineText(c, "this", r.grandchild); }); });
    });
    // Must stop on a mismatch, because the next lines index the second span.
    ASSERT_EQ(texts(p->spans), (std::vector<std::string>{"See ", "this"})) << r.name;
    SCOPED_TRACE(r.name);
    r.check(p->spans[1]);
    // The children's styles must not leak into the paragraph's own text.
    EXPECT_EQ(p->spans[0].Color.A, 0) << "the own text is plain";
  }
}

// Disabled halves the alpha: 255 times 0.5 is 127.5, rounded to 128. Half opacity on top leaves a
// quarter, 63.75, rounded to 64. Opacity 1 dims nothing, so the span's colour stays unset and its
// alpha reads 0.
TEST(InlineText, DisabledAndTranslucentChildrenFadeThroughTheirColour) {
  struct row {
    const char* name;
    std::function<void(node*)> set;
    uint8_t alpha;
  };
  for (const row& r : {
           row{"disabled", [](node* n) { n->flags |= flagDisabled; }, 128},
           row{"disabled at half opacity",
               [](node* n) {
                 n->flags |= flagDisabled;
                 n->Opacity(0.5f);
               },
               64},
           row{"fully transparent", [](node* n) { n->Opacity(0); }, 0},
           row{"opaque: the paragraph's colour applies", [](node* n) { n->Opacity(1); }, 0},
       }) {
    Tree t;
    node* p = nullptr;
    t.frame([&](context& c) {
      p = inlineParagraph(c, "Plain ", [&] { inlineText(c, "faded", r.set); });
      // Set after the children were built and still picked up, because the spans are merged later,
      // when they are first needed.
      p->TextColor(inlineRed);
    });
    EXPECT_EQ(p->spans[1].Color.A, r.alpha) << r.name;
    if (r.alpha > 0) {
      EXPECT_EQ(p->spans[1].Color.SRGB(), (Color{inlineRed.R, inlineRed.G, inlineRed.B, r.alpha})) << "the resolved colour, " << r.name;
    }
  }
  // A node without a parent has nowhere to inherit a colour from, so there is nothing to dim and
  // the alpha stays 0.
  node lone;
  lone.flags = flagDisabled;
  EXPECT_EQ(spanStyle(&lone).Color.A, 0) << "without a text colour anywhere, the span keeps the paragraph's";
}

TEST(InlineText, OverFillsUnsetFieldsFromTheBase) {
  Span base;
  base.Font = "DejaVu Serif";
  base.Size = 20;
  base.Weight = 300;
  base.Color = inlineRed;
  base.DecorationColor = inlineBlue;
  base.DecorationThickness = 2;
  base.Background = inlineBlue;
  base.LetterSpacing = 1;
  base.Features = "tnum";
  base.Italic = base.Underline = base.WavyUnderline = base.Strikethrough = true;
  base.Text = "base";
  Span top;
  top.Text = "top";
  Span got = over(top, base);
  // Comparing whole spans means that a field set on the base above and not carried over fails the
  // test.
  Span want = base;
  want.Text = "top";
  EXPECT_EQ(got, want);
  // From here top has values of its own, which must win over the base's 300 and red.
  top.Weight = 700;
  top.Color = inlineBlue;
  EXPECT_EQ(over(top, base).Weight, 700);
  EXPECT_EQ(over(top, base).Color, inlineBlue);
  // Flags add up, so with both sides clear the result must be clear as well.
  EXPECT_FALSE(over(Span{}, Span{}).Underline);
}

// The width of 160 makes the link wrap, which gives it several fragments. Its box must enclose
// them all, while the nested child has to be found through its parent's start.
TEST(InlineText, ChildrenArePlacedOnTheirFragments) {
  Tree t(300, 200);
  node *p = nullptr, *link = nullptr, *inner = nullptr;
  t.frame([&](context& c) {
    p = inlineParagraph(
        c, "Your label printer is ",
        [&] {
          link = inlineText(c, "waiting for ", {}, [&] {
            inner = inlineText(c, "paper");
            inlineText(c, " to be loaded");
          });
        },
        160);
    // Top 3 and left 5 differ, so swapping the two sides when placing the children would show.
    p->Padding({3, 0, 0, 5});
  });
  auto* l = static_cast<text::Layout*>(p->tl.get());
  ASSERT_GE(l->Lines.size(), 2u);
  ASSERT_GE(link->frags.size(), 2u) << "the link wraps";
  Rect a = link->frags.front(), b = link->frags.back();
  EXPECT_LT(a.Y, b.Y);
  // The widest line may be any of them, so left and right are gathered over all fragments. Top and
  // bottom come from the first and the last.
  float left = a.X, right = a.X + a.W;
  for (const Rect& f : link->frags) {
    left = std::min(left, f.X);
    right = std::max(right, f.X + f.W);
  }
  EXPECT_EQ(link->x, left) << "the box is the union of the fragments";
  EXPECT_FLOAT_EQ(link->x + link->w, right);
  EXPECT_EQ(link->y, a.Y);
  EXPECT_FLOAT_EQ(link->y + link->h, b.Y + b.H);
  // The link is a direct child, so its range already counts from the start of the paragraph and
  // needs no offset.
  std::vector<text::Rect> want = l->SelectionVisual(link->runes[0], link->runes[1], false);
  EXPECT_EQ(a.X, want[0].X + 10 + 5) << "moved by the paragraph's place and padding";
  EXPECT_EQ(a.Y, want[0].Y + 10 + 3);
  // "waiting for " is 12 runes long and "paper" 5, counted from the start of the link's text.
  EXPECT_EQ(inner->runes, (std::array<int64_t, 2>{12, 17})) << "relative to the link";
  ASSERT_EQ(inner->frags.size(), 1u);
  // "Your label printer is " takes 22 runes, so "paper" lies at 34 to 39 of the paragraph. Its
  // left edge is moved by 15: 10 for the place and 5 for the padding.
  std::vector<text::Rect> paper = l->SelectionVisual(22 + 12, 22 + 17, false);
  EXPECT_EQ(inner->frags[0].X, paper[0].X + 15) << "nested ranges are offset by the parent's start";
  // The state kept between frames has to take over the place found after layout, not an earlier
  // one.
  EXPECT_EQ(inner->st->x, inner->x) << "the commit keeps the place";
}

// Ops of the focus ring: a stroke-only fill in the theme's focus colour.
int focusRings(engine& e) {
  int n = 0;
  for (const scene::Op& op : e.scene.Ops) {
    // Adds the result of the comparison, 1 for a ring and 0 for another op.
    n += op.Kind == scene::KindFill && op.Color.A == 0 && op.BorderColor == e.c.theme->Focus.scene();
  }
  return n;
}

TEST(InlineText, AFocusedLinkRingsEachFragment) {
  Tree t(300, 200);
  node* link = nullptr;
  auto build = [&](context& c) {
    c.root->bg = Color{};
    inlineParagraph(
        c, "Your label printer is ",
        [&] {
          link = inlineText(c, "waiting for paper to be loaded", [](node* n) {
            n->flags |= flagClicks | flagFocusable;
          });
          inlineText(c, "");  // empty, focusable: nothing to ring
        },
        160);
  };
  t.frame(build);
  // Nothing is focused yet, so the rings counted later come from the focus alone.
  EXPECT_EQ(focusRings(t.rt()), 0);
  // The ID must be the same in the next build, or the focus would point at nothing and no ring
  // would be drawn.
  t.rt().focused = link->id;
  t.rt().focusVisible = true;
  t.rt().windowFocused = true;
  t.frame(build);
  // The build assigned link again, so these are the fragments of the frame just painted.
  ASSERT_GE(link->frags.size(), 2u);
  EXPECT_EQ(focusRings(t.rt()), int(link->frags.size())) << "one ring per fragment";
  t.rt().focusVisible = false;
  t.frame(build);
  EXPECT_EQ(focusRings(t.rt()), 0) << "only while focus is visible";
}

TEST(InlineText, InvisibleChildrenKeepTheirTextButNotTheirParts) {
  Tree t(300, 100);
  node *p = nullptr, *hidden = nullptr;
  auto build = [&](context& c) {
    c.root->bg = Color{};
    p = inlineParagraph(c, "Shown ", [&] {
      hidden = inlineText(
          c, "hidden ", [](node* n) { n->flags |= flagInvisible; },
          [&] { inlineText(c, "link", [](node* n) { n->flags |= flagClicks | flagFocusable; }); });
    });
  };
  // The same words as one plain paragraph give the number of glyphs that the version with a hidden
  // child must reach.
  t.frame([&](context& c) {
    c.root->bg = Color{};
    inlineParagraph(c, "Shown hidden link", {});
  });
  size_t plain = t.rt().scene.Glyphs.size();
  t.frame(build);
  EXPECT_EQ(p->text, "Shown hidden link");
  EXPECT_EQ(t.rt().scene.Glyphs.size(), plain) << "all of the text is drawn";
  // The link inside the hidden element is focused, with focus visible and the window active, so
  // just its parent's invisibility can keep the ring away.
  t.rt().focused = hidden->first->id;
  t.rt().focusVisible = t.rt().windowFocused = true;
  t.frame(build);
  EXPECT_EQ(focusRings(t.rt()), 0) << "the hidden element's children are not painted";
  platform::AccessTree tree = t.rt().buildAccessTree();
  // The accessibility walk skips an invisible child together with everything below it, so the link
  // must not appear under another parent either.
  for (const platform::AccessNode& a : tree.Nodes) EXPECT_NE(a.ID, hidden->first->id);
}

TEST(InlineText, PressableChildrenAreExposedUnderTheParagraph) {
  Tree t(300, 100);
  node *p = nullptr, *link = nullptr, *inner = nullptr, *bold = nullptr;
  t.frame([&](context& c) {
    p = inlineParagraph(c, "Read the ", [&] {
      bold = inlineText(c, "setup ", [](node* n) { n->FontWeight(700); },
                        [&] { inner = inlineText(c, "guide", [](node* n) { n->flags |= flagClicks | flagFocusable; }); });
      link = inlineText(c, " or help", [](node* n) {
        n->flags |= flagClicks | flagFocusable;
        n->label = "Help";
      });
      inlineText(c, "", [](node* n) { n->flags |= flagClicks | flagFocusable; });  // no fragments
    });
  });
  platform::AccessTree tree = t.rt().buildAccessTree();
  // A node names its parent by index in the list and not by ID, so the paragraph's index has to be
  // found first.
  int para = -1;
  for (size_t i = 0; i < tree.Nodes.size(); ++i) {
    if (tree.Nodes[i].ID == p->id) para = int(i);
  }
  ASSERT_GE(para, 0);
  std::vector<uint64_t> under;
  for (const platform::AccessNode& a : tree.Nodes) {
    if (a.Parent == para) under.push_back(a.ID);
  }
  // The order follows the text: the link inside the bold child comes before the one after it.
  EXPECT_EQ(under, (std::vector<uint64_t>{inner->id, link->id}))
      << "a plain styled child is looked through; the empty one has no place";
  for (const platform::AccessNode& a : tree.Nodes) {
    if (a.ID != link->id) continue;
    EXPECT_EQ(a.Label, "Help");
    EXPECT_TRUE(a.Actions & platform::ActionPress);
    EXPECT_EQ(a.Bounds.X, link->x);
  }
  (void)bold;
}

}  // namespace
}  // namespace ui

namespace ui {
namespace {

// Wavy, struck and highlighted inline spans and a focused inline link that
// wraps, at scale 2.
testsupport::RGBAImage richScreen(const std::vector<std::string>& words) {
  Tree t(260, 96);
  // Set before the first frame, so both frames are laid out and drawn at the same scale.
  t.win.host->scale = 2;
  node* link = nullptr;
  auto build = [&](context& c) {
    c.root->Background(Color{255, 255, 255, 255});
    // Needs eight words, as the indices are not checked: 0 to 5 fill the first paragraph, 6 is the
    // own text of the second and 7 its link.
    inlineParagraph(c, words[0], [&] {
      inlineText(c, words[1], [](node* n) { n->WavyUnderline()->DecorationColor(inlineRed); });
      inlineText(c, words[2]);
      inlineText(c, words[3], [](node* n) { n->Strikethrough(); });
      inlineText(c, words[4]);
      inlineText(c, words[5], [](node* n) { n->Background(Color{254, 240, 138, 255}); });
    }, 240)->TextColor(Color{15, 23, 42, 255});
    el(c, kindText, [&](node* n) {
      n->text = words[6];
      // Narrower than the first paragraph, so that the link breaks over lines and shows a ring for
      // each piece.
      n->Absolute()->Left(10)->Top(50)->Width(150);
      n->FontSize(14)->TextColor(Color{15, 23, 42, 255});
    }, [&] {
      link = inlineText(c, words[7], [](node* n) {
        n->flags |= flagClicks | flagFocusable;
        n->TextColor(inlineBlue)->Underline();
      });
    });
  };
  // The first frame supplies the link's ID; the second is painted with the focus set and leaves
  // the image with the rings.
  t.frame(build);
  t.rt().focused = link->id;
  t.rt().focusVisible = t.rt().windowFocused = true;
  t.frame(build);
  return testsupport::FromBGRA(t.win.host->image);
}

TEST(RichScreens, InlineSpansAndALinkFocusRing) {
  // Both screens share one build and the same roles for the words, so the images differ by text
  // and script alone. The Chinese words have no spaces, so line breaks must be found between
  // characters.
  EXPECT_TRUE(testsupport::MatchesGolden(
      richScreen({"Paper ", "jammed", " in ", "tray 1", ", use ", "tray 2", "Details in the ", "printer setup guide"}),
      "rich_english.png", {.MaxDiff = 2, .Pixels = 0}));
  EXPECT_TRUE(testsupport::MatchesGolden(
      richScreen({"纸张", "卡住", "在", "纸盒一", "，请用", "纸盒二", "详情见", "打印机设置指南和常见问题"}),
      "rich_chinese.png", {.MaxDiff = 2, .Pixels = 0}));
}

}  // namespace
}  // namespace ui

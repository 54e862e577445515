/*
 * Checks sizing rules one at a time: how widths resolve against limits and references, what a
 * node's intrinsic widths are, when stored measurements may be reused, and how scrolling shifts
 * children. A typical test builds a small tree in one frame, keeps pointers to the nodes of
 * interest, then reads their boxes or calls a sizing function on them. The default window is 300
 * by 200. Where caches are involved the order of calls matters, since the frame or an earlier call
 * may already have filled them.
 */
#include <gtest/gtest.h>

#include "qelo/internal/text/system.h"
#include "qelo/ui/bitmap.h"
#include "qelo/ui/form.h"
#include "qelo/ui/layout_testing.h"
#include "qelo/ui/svg.h"

namespace ui {
namespace {

using namespace layouttest;

TEST(BoxSizing, PercentWidthsNeedAKnownReference) {
  struct row {
    const char* name;
    float avail, pw, want;
  };
  // The child makes the content 80 wide. Half of 300 gives 150; an unbounded or negative reference
  // leaves the percentage unresolved, and the width falls back to the content.
  for (row r : {row{"unlimited parent: unset, fits its content", unbounded, unbounded, 80},
                row{"300-pt parent", 300, 300, 150}, row{"negative reference is indefinite", 300, -1, 80}}) {
    Tree t;
    node* n = nullptr;
    t.frame([&](context& c) {
      n = box(c, [](node* n) { n->width = pc(50); }, [&] { sized(c, 80, 10); });
    });
    EXPECT_EQ(fitWidth(n, r.avail, r.pw), r.want) << r.name;
  }
}

TEST(BoxSizing, LimitsAndMargins) {
  Tree t;
  node *n = nullptr, *root = nullptr;
  t.frame([&](context& c) {
    root = c.root;
    root->width = pt(10);  // the root takes the window size whatever it says
    root->maxH = pt(5);
    n = box(c, [](node* n) {
      n->minW = pt(200);
      n->maxW = pt(100);
      // Top and left are automatic, so only the right margin of 3 counts across.
      n->margin = {unbounded, 3, 0, unbounded};
    });
  });
  // The maximum alone would cut 150 to 100, yet the minimum of 200 has the last word; -50 ends at
  // the same value.
  EXPECT_EQ(clampW(n, 150, 300), 200) << "the minimum wins over the maximum";
  EXPECT_EQ(clampW(n, -50, 300), 200);
  EXPECT_EQ(n->w, 200);
  EXPECT_EQ(marginX(n), 3) << "automatic margins count nothing";
  EXPECT_EQ(marginY(n), 0);
  EXPECT_EQ(root->w, 300);
  EXPECT_EQ(root->h, 200);
}

TEST(BoxSizing, RelativeOffsetsPreferLeftAndTop) {
  Tree t;
  node *a = nullptr, *b = nullptr;
  t.frame([&](context& c) {
    a = box(c, [](node* n) {
      // Top 5, right 7, bottom 9, left 10 percent. Left and top win where both sides are set, so
      // the offset is 10 percent of 300 = 30 across and 5 down.
      n->inset = {pt(5), pt(7), pt(9), pc(10)};
      n->height = pt(20);
    });
    b = box(c, [](node* n) {
      n->inset[1] = pt(7);
      n->inset[2] = pc(50);
      n->height = pt(20);
    });
  });
  EXPECT_EQ(relative(a, 300, 200), (std::pair<float, float>{30, 5}));
  // Only right and bottom are set, so they push the other way: 7 to the left and half of 200 up.
  // Without a known height the percentage counts as 0.
  EXPECT_EQ(relative(b, 300, 200), (std::pair<float, float>{-7, -100}));
  EXPECT_EQ(relative(b, 300, unbounded), (std::pair<float, float>{-7, 0}));
  EXPECT_EQ(a->x, 30);
  EXPECT_EQ(a->y, 5);
  // b starts at 20, under a's full height, because a's own offset does not move its siblings.
  EXPECT_EQ(b->y, 20 - 100);
}

TEST(BoxSizing, IntrinsicWidthsOfRows) {
  struct row {
    const char* name;
    bool wrap, scroll;
    float max, min;
  };
  // The row needs 30 + 10 + 40 = 80, plus 4 for padding and border. Wrapping lowers the minimum to
  // the widest item, 40 + 4, and a vertical scroll container keeps only the 4. The absolute
  // child's 500 counts in neither width.
  for (row r : {row{"row without wrapping", false, false, 80 + 4, 80 + 4}, row{"wrapping row", true, false, 84, 44},
                row{"vertical scroll container", false, true, 84, 4}}) {
    Tree t;
    node* n = nullptr;
    t.frame([&](context& c) {
      n = box(
          c,
          [&](node* n) {
            makeRow(n);
            n->wrap = r.wrap;
            n->gapX = 10;
            n->pad = {0, 1, 0, 1};
            n->border = {0, 1, 0, 1};
            if (r.scroll) n->flags |= flagScrollY;
          },
          [&] {
            sized(c, 30, 5);
            sized(c, 40, 5);
            box(c, [](node* n) { n->flags |= flagAbsolute, n->width = pt(500); });
          });
    });
    EXPECT_EQ(intrinsic(n, true), r.max) << r.name;
    EXPECT_EQ(intrinsic(n, false), r.min) << r.name;
  }
}

// Aligning a form's labels measures them and then gives them all the widest
// width; anything measured afterwards must see that width, not the one the
// label had before.
TEST(BoxSizing, AlignedLabelsMeasureAtTheirNewWidth) {
  Tree t(600, 200);
  formBuild fb;
  node *form = nullptr, *shortLabel = nullptr;
  t.frame([&](context& c) {
    box(c, makeRow, [&] {
      // No automatic minimum: the row sizes the form from its max-content width alone.
      form = box(c, [&](node* n) { n->form = &fb, n->minW = pt(0); }, [&] {
        box(c, makeRow, [&] {
          shortLabel = el(c, kindText, [](node* n) { n->text = "Name"; });
          sized(c, 200, 10);
        });
        box(c, makeRow, [&] {
          el(c, kindText, [](node* n) { n->text = "Printer queue"; });
          sized(c, 10, 10);
        });
      });
    });
    // The form is put together by hand, so its labels are listed here too. This happens inside the
    // callback, before the frame lays the tree out.
    fb.labels.clear();
    for (node* row = form->first; row; row = row->next) fb.labels.push_back(row->first);
  });
  ASSERT_TRUE(fb.aligned);
  float w = shortLabel->width.v;
  EXPECT_GT(w, 0);
  EXPECT_EQ(intrinsic(shortLabel, true), w);
  // The long label's row needs only w + 10, so the short label's row decides the form's width.
  EXPECT_EQ(form->w, w + 200) << "the short label's row is as wide as its aligned label and its box";
}

TEST(BoxSizing, HeightCacheKeepsFourWidths) {
  Tree t;
  node* n = nullptr;
  t.frame([&](context& c) { n = el(c, kindText, [](node* n) { n->text = "A few words to wrap at several widths"; }); });
  // Forgets the heights that the frame stored, so that the calls below fill the cache from its
  // first slot.
  n->nmeasure = 0;
  float first = heightAt(n, 40, unbounded);
  // Together with 40 these make five widths for four slots. 40 to 70 are kept, and 80 goes
  // unstored instead of pushing out an older entry.
  for (float w : {50.0f, 60.0f, 70.0f, 80.0f}) heightAt(n, w, unbounded);
  EXPECT_EQ(n->nmeasure, 4);
  EXPECT_EQ(n->measures[0].availW, 40);
  EXPECT_EQ(n->measures[3].availW, 70);
  n->measures[0].h = -123;  // a marker: only the cache can answer this
  EXPECT_EQ(heightAt(n, 40, unbounded), -123);
  EXPECT_GT(heightAt(n, 80, unbounded), 0) << "the fifth width is computed again";
  EXPECT_GT(first, heightAt(n, 300, unbounded)) << "narrower text wraps onto more lines";
}

// A row child with a percent maximum height is first measured while its
// column measures the row (no reference height), then committed at the
// row's definite height: the second call must not reuse the first answer.
TEST(BoxSizing, PercentHeightLimitsAreNotServedFromTheWidthCache) {
  Tree t;
  node* child = nullptr;
  t.frame([&](context& c) {
    box(
        c,
        [](node* n) {
          makeRow(n);
          n->align = AlignStart;
        },
        [&] {
          child = box(c, [](node* n) { n->maxH = pc(50); }, [&] { sized(c, 30, 80); });
        });
  });
  // Without a reference height the limit does not apply, so the child's 80 sets the row's height.
  // The limit then resolves to half of that, 40.
  EXPECT_EQ(child->parent->h, 80);
  EXPECT_EQ(child->h, 40);
}

TEST(BoxSizing, AspectAndImagesKeepTheirProportions) {
  Tree t;
  node *a = nullptr, *img = nullptr;
  t.frame([&](context& c) {
    a = box(c, [](node* n) {
      n->aspect = 2;
      n->height = pt(30);
      // Keeps the column from stretching the box to 300, so the width comes from the height: 30 *
      // 2 = 60.
      n->self = AlignStart;
    });
    img = el(c, kindImage);
  });
  EXPECT_EQ(a->w, 60);
  EXPECT_EQ(a->h, 30);
  EXPECT_EQ(heightAt(img, 100, unbounded), 0) << "an image without a picture is 0 high";
}

// An image with no size of its own takes its picture's natural size,
// wherever it stands (it used to measure 0 × 0 and vanish), and an icon is as
// tall as the text around it with its drawing's proportions.
TEST(BoxSizing, ImagesAndIconsHaveTheirNaturalSize) {
  auto bitmap = std::make_shared<Bitmap>();
  bitmap->img = std::make_shared<scene::Image>(40, 20);
  bitmap->w = 40;
  bitmap->h = 20;
  std::shared_ptr<const SVG> wide =
      MustParseSVG("<svg xmlns='http://www.w3.org/2000/svg' width='24' height='12'><rect width='24' height='12'/></svg>");
  struct row {
    const char* name;
    std::function<node*(context&)> make;
    float w, h;
  };
  auto image = [](const ImageSource& src) { return [src](context& c) { return coreImage(c, src); }; };
  const row rows[] = {
      {"bitmap image", image(bitmap), 40, 20},
      {"SVG image", image(wide), 24, 12},
      {"2:1 icon at 13 points", [&](context& c) { return coreIcon(c, wide); }, 26, 13},
      {"icon without a drawing", [](context& c) { return coreIcon(c, nullptr); }, 13, 13},
  };
  struct place {
    const char* name;
    std::function<void(node*)> parent;  // the container's setup
    std::function<void(node*)> child;   // the element's setup
  };
  const place places[] = {
      {"in a row", makeRow, {}},
      {"out of flow", {}, [](node* n) { n->Absolute(); }},
      {"in a column that does not stretch", [](node* n) { n->align = AlignStart; }, {}},
  };
  // The four elements run in each of the three places with a new Tree, so no size stored in one
  // case can answer for the next.
  for (const row& r : rows) {
    for (const place& p : places) {
      SCOPED_TRACE(std::string(r.name) + ", " + p.name);
      Tree t;
      node* n = nullptr;
      t.frame([&](context& c) {
        box(
            c,
            [&](node* b) {
              // The bit below marks the size as set on this box. Icons inside inherit it, so the
              // 2:1 drawing becomes 13 high and 26 wide.
              b->ts.size = 13;
              b->ts.set |= textStyle::bitSize;
              if (p.parent) p.parent(b);
            },
            [&] {
              n = r.make(c);
              if (p.child) p.child(n);
            });
      });
      EXPECT_EQ(n->w, r.w);
      EXPECT_EQ(n->h, r.h);
    }
  }
}

TEST(BoxSizing, TextLeavesMeasureThroughTheTextEngine) {
  struct row {
    const char* name;
    std::string text;
    bool noWrap, single;
    std::string widest;  // the text whose width is the min-content width; empty: 0
  };
  for (row r : {row{"English wraps at words", "Printer queue", false, false, "Printer"},
                row{"noWrap keeps one line", "Printer queue", true, false, "Printer queue"},
                row{"single-line text truncates", "Printer queue", false, true, ""},
                row{"Chinese breaks between ideographs", "打印机队列", false, false, "打"}}) {
    Tree t;
    node* n = nullptr;
    t.frame([&](context& c) {
      n = el(c, kindText, [&](node* n) {
        n->text = r.text;
        n->noWrap = r.noWrap;
        n->single = r.single;
        n->maxLines = r.single ? 1 : 0;
      });
    });
    // A width of 0 stands for no limit here, which gives the length of the text on one line.
    text::Params p = textParams(n, 0);
    float whole = t.rt().text->Layout(p)->Width;
    EXPECT_EQ(intrinsic(n, true), whole) << r.name;
    // Stays 0 for the truncating case, since single-line text may shrink to nothing.
    float want = 0;
    if (!r.widest.empty()) {
      p.Text = r.widest;
      want = t.rt().text->Layout(p)->Width;
    }
    // Each ideograph may stand alone on a line, so the widest of the five sets the minimum.
    if (r.widest == "打") {
      for (const char* ch : {"印", "机", "队", "列"}) {
        p.Text = ch;
        want = std::max(want, t.rt().text->Layout(p)->Width);
      }
    }
    EXPECT_GT(whole, 0) << r.name;
    EXPECT_EQ(intrinsic(n, false), want) << r.name;
    EXPECT_TRUE(n->leafOK) << r.name;
  }
}

// One pass asks for the same label many times; every leaf must still be
// measured and laid out with its own inherited style, whatever answered.
TEST(BoxSizing, RepeatedLabelsKeepTheirOwnStyleInOnePass) {
  auto sizeTo = [](node* n, float size) {
    n->ts.set |= textStyle::bitSize;
    n->ts.size = size;
  };
  // The text is the same throughout, so only the font size tells the labels apart.
  auto label = [](context& c) { return el(c, kindText, [](node* n) { n->text = "Queue paused"; }); };
  Tree t(600, 300);
  std::vector<node*> small, large;
  t.frame([&](context& c) {
    // Laid out but not painted: the glyphs need not join the shared atlas.
    box(c, [&](node* n) { makeRow(n), n->flags |= flagInvisible; }, [&] {
      box(c, [&](node* n) { sizeTo(n, 12); }, [&] {
        small = {label(c), label(c)};
        // The first large label sets 24 itself inside a box of 12; the other two inherit 24 from
        // theirs.
        large.push_back(el(c, kindText, [&](node* n) {
          n->text = "Queue paused";
          sizeTo(n, 24);
        }));
      });
      box(c, [&](node* n) { sizeTo(n, 24); }, [&] { large.push_back(label(c)), large.push_back(label(c)); });
    });
  });
  auto laid = [](node* n) { return static_cast<text::Layout*>(n->tl.get()); };
  for (node* n : small) ASSERT_EQ(laid(n)->Params, textParams(n, n->w)) << "a small label";
  for (node* n : large) ASSERT_EQ(laid(n)->Params, textParams(n, n->w)) << "a large label";
  EXPECT_EQ(small[0]->leaf, small[1]->leaf);
  EXPECT_EQ(large[0]->leaf, large[1]->leaf) << "a label setting its own size measures as one inheriting it";
  EXPECT_EQ(large[1]->leaf, large[2]->leaf);
  // The font size doubles; 1.5 leaves room for glyph widths that do not scale exactly.
  EXPECT_GT(large[0]->leaf[0], small[0]->leaf[0] * 1.5f);
  EXPECT_GT(large[1]->h, small[0]->h);
}

// Labels of one text and one style that differ only in their own limits
// must not answer for each other, in whatever order a pass meets them.
TEST(BoxSizing, RepeatedLabelsKeepTheirOwnLimitsInOnePass) {
  struct variant {
    const char* name;
    std::function<void(node*)> set;
  };
  std::vector<variant> variants = {
      {"plain", [](node*) {}},
      {"noWrap", [](node* n) { n->noWrap = true; }},
      {"two lines", [](node* n) { n->maxLines = 2; }},
      {"one line with a mark", [](node* n) { n->maxLines = 1, n->ellipsis = ">"; }},
      {"single", [](node* n) { n->single = true, n->maxLines = 1; }},
  };
  // Narrow enough that the text wraps onto more than two lines, which the height comparisons at
  // the end need.
  Tree t(80, 400);
  std::vector<std::pair<const char*, node*>> labels;
  t.frame([&](context& c) {
    box(c, [](node* n) { n->flags |= flagInvisible; }, [&] {
      // The second round meets each variant after all the others have been measured, so an answer
      // stored for a different variant would show.
      for (int round = 0; round < 2; ++round) {
        for (const variant& v : variants) {
          // A row measures its label's intrinsic widths before sizing it.
          box(c, makeRow, [&] {
            labels.emplace_back(v.name, el(c, kindText, [&](node* n) {
              n->text = "Queue paused while the printer is offline";
              v.set(n);
            }));
          });
        }
      }
    });
  });
  for (auto [name, n] : labels) {
    ASSERT_NE(n->tl, nullptr) << name;
    EXPECT_EQ(static_cast<text::Layout*>(n->tl.get())->Params, textParams(n, n->w)) << name;
    ASSERT_TRUE(n->leafOK) << name;
    EXPECT_EQ(n->leaf[0], t.rt().text->Layout(textParams(n, 0))->Width) << name;
  }
  // Returns the first match, a label of the first round; an unknown name gives -1.
  auto height = [&](const char* name) {
    for (auto [k, n] : labels) {
      if (std::string_view(k) == name) return n->h;
    }
    return -1.0f;
  };
  EXPECT_GT(height("plain"), height("two lines"));
  EXPECT_GT(height("two lines"), height("noWrap"));
  EXPECT_EQ(height("one line with a mark"), height("noWrap"));
}

TEST(BoxSizing, IconsTakeTheSizeOfTheTextAround) {
  Tree t;
  node *icon = nullptr, *row = nullptr;
  t.frame([&](context& c) {
    row = box(
        c,
        [](node* n) {
          makeRow(n);
          n->ts.size = 20;
          n->ts.set |= textStyle::bitSize;
        },
        [&] {
          el(c, kindText, [](node* n) { n->text = "Ink"; });
          // Asks for stretching, which the icon must ignore: without a drawing it stays a square
          // of the text size, 20.
          icon = el(c, kindIcon, [](node* n) { n->self = AlignStretch; });
        });
  });
  EXPECT_EQ(icon->w, 20);
  EXPECT_EQ(icon->h, 20) << "icons never stretch";
  EXPECT_EQ(leafWidths(icon), (std::pair<float, float>{20, 20}));
}

TEST(Place, ScrollOffsetsClampAndAbsoluteChildrenStay) {
  Tree t;
  node *scroller = nullptr, *inFlow = nullptr, *pinned = nullptr;
  // Returns the callback for one frame; content is copied because the parameter is gone when the
  // callback runs.
  auto build = [&](float content) {
    return [&, content](context& c) {
      scroller = box(
          c,
          [](node* n) {
            n->flags |= flagScrollY;
            n->height = pt(100);
          },
          [&] {
            inFlow = sized(c, 50, content);
            pinned = box(c, [](node* n) {
              n->flags |= flagAbsolute;
              n->inset[0] = pt(10);
              n->width = n->height = pt(5);
            });
          });
    };
  };
  t.frame(build(400));
  EXPECT_EQ(scroller->contentH, 400);
  // The offset lives in st, which carries over to the next frame's scroller. The largest offset is
  // 400 - 100 = 300, so 150 stands and no further frame is asked for.
  scroller->st->scrollY = 150;
  t.frame(build(400));
  EXPECT_EQ(inFlow->y, -150) << "in-flow content scrolls";
  EXPECT_EQ(pinned->y, 10) << "an absolute child keeps its place";
  EXPECT_FALSE(t.rt().animating);
  // Now the largest offset is 180 - 100 = 80, so 150 is clamped to it, while startY still holds
  // 150.
  t.frame(build(180));
  EXPECT_EQ(scroller->st->scrollY, 80) << "content shrank below the offset";
  EXPECT_EQ(inFlow->y, -80);
  EXPECT_EQ(scroller->st->startY, 150);
  EXPECT_TRUE(t.rt().animating) << "a clamped scroll asks for another frame";
}

}  // namespace
}  // namespace ui

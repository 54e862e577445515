// The segmented control: clamping the bound selection, picking by pointer
// and keyboard, the track's change notice and the look of the selection.
#include "qelo/ui/toggle.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qelo/ui/input_fixture_test.h"
#include "standin/control/access.h"
#include "testsupport/ui_window.h"

namespace ui {
namespace {

using inputtest::appWindow;
using inputtest::Box;

// Drives a segmented control through a simulated window one frame at a time. Each frame rebuilds
// the track from the fixture's bound index and labels, and the build itself reads the change
// notice, so input sent between frames is checked only after another frame has run. Separate cases
// cover a context that resolves to nothing, where no track is built, and a window searched and
// pressed through its accessibility tree.
const std::vector<std::string> three = {"Account", "Device code", "Token"};

// Three segments in a box at the window's origin.
struct segmentedWindow {
  appWindow w;
  Theme t = LightTheme();
  int64_t selected = 0;
  std::vector<std::string> labels = three;
  node* track = nullptr;
  int changes = 0;

  // The app callback captures this, so the fixture must stay at one address: a copy's callback
  // would still write to the original.
  segmentedWindow() {
    w.host->w = 400;
    w.app = [this](Context& c) {
      c.SetTheme(&t);
      Box(c, 0, 0, 400, 60).Children([&] {
        Element e = Segmented(c, &selected, labels);
        // Taken again on every build, so track and segment() refer to the latest frame; before the
        // first frame track is null.
        track = e.resolve();
        if (e.Changed()) ++changes;
      });
    };
  }
  // Follows the sibling links from the first child, so i must be below the track's nchild; a
  // larger i runs off the end of the list.
  node* segment(int i) {
    node* s = track->first;
    while (i-- > 0) s = s->next;
    return s;
  }
  // Aims at the centre of the bounds kept in the segment's state, so a frame must already have
  // run. The closing frame rebuilds the track, which is where Changed() is read.
  void click(int i) {
    state* st = w.rt->stateOf(segment(i)->id);
    w.click(st->x + st->w / 2, st->y + st->h / 2);
    w.frame();
  }
};

TEST(Segmented, TheSelectionIsClampedIntoTheSegments) {
  struct {
    int64_t selected;
    std::vector<std::string> labels;
    // With three segments 7 becomes 2, the last index; with no labels there is no index to clamp
    // to, so 5 and -3 stay.
    int64_t want;
  } cases[] = {{-1, three, 0}, {7, three, 2}, {1, three, 1}, {5, {}, 5}, {-3, {}, -3}};
  for (const auto& k : cases) {
    segmentedWindow sw;
    sw.selected = k.selected;
    sw.labels = k.labels;
    sw.w.frame();
    EXPECT_EQ(sw.selected, k.want) << k.selected << " of " << k.labels.size();
    EXPECT_EQ(sw.track->nchild, int64_t(k.labels.size()));
    // A checked value of 2 marks the selected segment and 1 the others; with no labels the loop
    // has nothing to check.
    for (int64_t i = 0; i < sw.track->nchild; ++i) EXPECT_EQ(sw.segment(int(i))->checked, i == k.want ? 2 : 1);
  }
}

TEST(Segmented, APickChangesTheTrackOnceAndARepeatedPickNothing) {
  segmentedWindow sw;
  sw.w.frame();
  sw.click(1);
  EXPECT_EQ(sw.selected, 1);
  EXPECT_EQ(sw.changes, 1);
  sw.click(1);
  EXPECT_EQ(sw.selected, 1);
  EXPECT_EQ(sw.changes, 1) << "the selected segment picked again";
  sw.click(2);
  EXPECT_EQ(sw.selected, 2);
  EXPECT_EQ(sw.changes, 2);
}

TEST(Segmented, ArrowKeysWrapAndSelectWhatTheyReach) {
  segmentedWindow sw;
  sw.w.frame();
  // Starts at the last segment, so the first key, Right, has to wrap from 2 to 0.
  sw.click(2);
  ASSERT_EQ(sw.selected, 2);
  struct {
    platform::Key key;
    int64_t want;
  } keys[] = {
      {platform::KeyRight, 0}, {platform::KeyLeft, 2}, {platform::KeyUp, 1},  {platform::KeyDown, 2},
      {platform::KeyDown, 0},  {platform::KeyEnd, 2},  {platform::KeyHome, 0},
  };
  // Each row starts where the previous one ended, and every row moves the selection, so the count
  // must grow by exactly one per key. A row that wants the current index would break this.
  int changes = sw.changes;
  for (const auto& k : keys) {
    sw.w.key(k.key);
    sw.w.frame();
    EXPECT_EQ(sw.selected, k.want) << "key " << int(k.key);
    EXPECT_EQ(sw.changes, ++changes) << "key " << int(k.key);
    EXPECT_EQ(sw.w.rt->focused, sw.segment(int(k.want))->id);
  }
}

TEST(Segmented, TrackAndSegmentsTakeTheirLookFromTheTheme) {
  struct {
    bool dark;
    float spacing;
    // Half, one and three times the spacing: 6 gives 3, 6 and 18. A spacing of 0 expects the same
    // values as 4.
    float trackPad, segPadY, segPadX;
  } cases[] = {{false, 4, 2, 4, 12}, {false, 0, 2, 4, 12}, {true, 6, 3, 6, 18}};
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::Message() << "dark " << k.dark << ", spacing " << k.spacing);
    segmentedWindow sw;
    sw.t = k.dark ? DarkTheme() : LightTheme();
    sw.t.Spacing = k.spacing;
    sw.t.Radius = 8;
    // Selecting the middle segment leaves an unselected one on either side to compare with.
    sw.selected = 1;
    sw.w.frame();
    node* t = sw.track;
    EXPECT_EQ(t->pad, (std::array<float, 4>{k.trackPad, k.trackPad, k.trackPad, k.trackPad}));
    EXPECT_EQ(t->gapX, k.trackPad);
    EXPECT_EQ(t->radius[0], 8);
    EXPECT_TRUE(t->bg == sw.t.Surface);
    EXPECT_EQ(t->border, (std::array<float, 4>{1, 1, 1, 1}));
    EXPECT_EQ(t->role, 32);
    EXPECT_EQ(t->widget, "Segmented");
    for (int i = 0; i < 3; ++i) {
      node* s = sw.segment(i);
      EXPECT_EQ(s->pad, (std::array<float, 4>{k.segPadY, k.segPadX, k.segPadY, k.segPadX}));
      EXPECT_TRUE(s->segment);
      EXPECT_EQ(s->role, 7);
      // Asserted rather than expected, because the next line dereferences the first child.
      ASSERT_EQ(s->nchild, 1);
      EXPECT_TRUE(s->first->single);
      if (i != 1) {
        EXPECT_TRUE(s->bg == Color{}) << i;
        EXPECT_TRUE(s->shadows.empty()) << i;
        continue;
      }
      EXPECT_TRUE(s->bg == (k.dark ? sw.t.SurfacePressed : sw.t.Background));
      ASSERT_EQ(s->shadows.size(), 1u);
      EXPECT_EQ(s->shadows[0].y, 1);
      EXPECT_EQ(s->shadows[0].blur, 2);
      EXPECT_TRUE(s->shadows[0].color == (Color{0, 0, 0, 31}));
    }
    EXPECT_EQ(sw.w.rt->c.buttons.look, 0) << "the plain look is back after the track";
  }
}

TEST(Segmented, OutsideAFrameNothingIsBuilt) {
  Context none;
  // Out of range for three labels, so building the track would clamp it to 2; a 9 afterwards shows
  // that the bound value was not touched.
  int64_t selected = 9;
  EXPECT_FALSE(Segmented(none, &selected, three).Valid());
  EXPECT_EQ(selected, 9);
}

TEST(SegmentedAccess, ARadioGroupOfSegmentsThatTheClientCanPress) {
  // Declared before the window, whose build callback holds a reference to it.
  int64_t selected = 0;
  testsupport::UIWindow w([&](Context& c) {
    Column(c).Padding(10).Children([&] { Segmented(c, &selected, {"Overview", "Printers"}); });
  });
  ASSERT_TRUE(w.NextFrame());
  std::string tree = w.Accessibility();
  EXPECT_NE(tree.find("AXRadioGroup"), std::string::npos) << tree;
  EXPECT_NE(tree.find("AXRadioButton:AXSegment \"Printers\""), std::string::npos) << tree;
  std::vector<uintptr_t> todo = standin::access::Children(standin::access::Root(w.Handle()));
  uintptr_t printers = 0;
  // Depth-first search with an explicit stack that ends at the first match; printers stays 0 if
  // none is found.
  while (!todo.empty() && !printers) {
    uintptr_t e = todo.back();
    todo.pop_back();
    if (standin::access::Attribute(e, "AXRole") == "AXRadioButton" &&
        (standin::access::Attribute(e, "AXDescription") == "Printers" ||
         standin::access::Attribute(e, "AXTitle") == "Printers")) {
      printers = e;
    }
    for (uintptr_t ch : standin::access::Children(e)) todo.push_back(ch);
  }
  ASSERT_NE(printers, 0u) << tree;
  EXPECT_EQ(standin::access::Attribute(printers, "AXValue"), "0");
  EXPECT_TRUE(standin::access::Perform(printers, "AXPress"));
  w.NextFrame();
  EXPECT_EQ(selected, 1);
}

}  // namespace
}  // namespace ui

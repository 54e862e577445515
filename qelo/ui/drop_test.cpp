#include "qelo/ui/drop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <any>
#include <optional>
#include <string>
#include <vector>

#include "qelo/internal/platform/surface.h"
#include "qelo/ui/input_fixture_test.h"
#include "qelo/ui/window_host.h"
#include "standin/control/pasteboard.h"
#include "testsupport/ui_window.h"

namespace ui {
namespace {

using inputtest::appWindow;
using inputtest::Box;
using Formats = std::vector<transfer::Format>;
namespace pb = standin::pasteboard;

// A failed read becomes its error text in angle brackets, so it does not match the expected text
// and shows up in the failure message.
std::string textOf(const transfer::Data& d, std::string_view format) {
  base::Result<std::vector<uint8_t>> b = d.Read(format);
  return b ? std::string(b->begin(), b->end()) : "<" + b.error().Text() + ">";
}

// ops is a bit set: the tests pass 1 for copy alone and 3 for copy and move. No data is attached,
// so a test that expects a drop to be read sets Data itself.
platform::DataDragEvent offer(Formats formats, transfer::Operation ops, transfer::Operation suggested = 0) {
  platform::DataDragEvent d;
  d.Offer.Formats = std::move(formats);
  d.Offer.Operations = ops;
  d.Offer.Suggested = suggested;
  return d;
}

// A 400 × 300 window with a target at (0, 0, 200, 200) declaring outer and,
// inside it at (100, 100, 100, 100), one declaring inner (or nothing when
// inner is absent) that takes even ints dragged in the process. What they
// received and whether a data drag hovers them is kept per pass.
struct dropWindow : appWindow {
  // Read at every build, so a test sets these and runs a frame before it sends a drag.
  std::optional<transfer::DropOptions> outer, inner;
  bool innerDisabled = false;
  // Written when a pass sees a drop and not cleared by later passes, so a test that looks for a
  // second delivery must reset them first. The hover flags below are different: each build
  // overwrites them.
  std::optional<transfer::Drop> outerGot, innerGot;
  std::optional<std::any> innerValue;
  bool outerOver = false, innerOver = false;
  int views = 0;
  uint64_t outerID = 0, innerID = 0;

  dropWindow() {
    host->w = 400;
    host->h = 300;
    app = [this](Context& c) {
      ++views;
      Element o = Box(c, 0, 0, 200, 200);
      if (outer) AcceptData(o, *outer);
      if (auto d = DroppedData(o)) outerGot = d;
      outerOver = DataDragOver(o);
      outerID = o.ID();
      // The inner box lies in the outer one's space. (150, 150) is therefore over both boxes,
      // while (50, 50) and (20, 20) are over the outer one alone.
      o.Children([&] {
        Element i = Box(c, 100, 100, 100, 100).Disabled(innerDisabled);
        if (inner) AcceptData(i, *inner);
        AcceptDrop(i, [](const std::any& v) {
          // The pointer form of any_cast gives null for a value of another type, where the
          // reference form would throw.
          const int* n = std::any_cast<int>(&v);
          return n && *n % 2 == 0;
        });
        if (auto d = DroppedData(i)) innerGot = d;
        if (auto v = DroppedValue(i)) innerValue = v;
        innerOver = DataDragOver(i);
        innerID = i.ID();
      });
    };
    frame();
  }
  // The answer tells whether some target takes the drag, and d comes back with that target's
  // formats and operation.
  bool over(platform::DataDragEvent& d, double x, double y) {
    return send({.Kind = platform::EventDataDragOver, .X = x, .Y = y, .Drag = &d});
  }
  bool drop(platform::DataDragEvent& d, double x, double y) {
    return send({.Kind = platform::EventDataDrop, .X = x, .Y = y, .Drag = &d});
  }
};

// The formats collected in the target's order, and the one operation chosen
// from what both sides allow, the suggestion first.
TEST(DataDrop, TargetChoosesFormatsInItsOrderAndOneOperation) {
  const std::string session(transfer::FormatDragSession);
  struct {
    const char* name;
    transfer::DropOptions target;
    platform::DataDragEvent drag;
    Formats formats;
    transfer::Operation op;
  } cases[] = {
      {"the target's order", {{"text/plain", "text/html"}, 0}, offer({"text/html", "text/plain"}, 1),
       {"text/plain", "text/html"}, transfer::OperationCopy},
      {"move only over a suggested copy", {{"text/plain"}, transfer::OperationMove},
       offer({"text/plain"}, 3, transfer::OperationCopy), {"text/plain"}, transfer::OperationMove},
      {"the suggested move", {{"text/plain"}, 3}, offer({"text/plain"}, 3, transfer::OperationMove), {"text/plain"},
       transfer::OperationMove},
      {"copy only against a move only drag", {{"text/plain"}, 0}, offer({"text/plain"}, transfer::OperationMove), {},
       0},
      {"no common format", {{"image/png"}, 0}, offer({"text/plain"}, 3), {}, 0},
      {"the session mark is never a format", {{session, "text/plain"}, 0}, offer({session, "text/plain"}, 1),
       {"text/plain"}, transfer::OperationCopy},
  };
  // Not const, because over writes its choice into the case's drag event.
  for (auto& tc : cases) {
    dropWindow w;
    w.outer = tc.target;
    w.frame();
    // inner is not set and the drag carries no local value, so the outer target alone decides the
    // result.
    EXPECT_EQ(w.over(tc.drag, 50, 50), tc.op != 0) << tc.name;
    // For a refused drag the list must be empty again, even where a format matched and only the
    // operation did not, as with the copy-only target and the move-only drag.
    EXPECT_EQ(tc.drag.Formats, tc.formats) << tc.name;
    EXPECT_EQ(tc.drag.Operation, tc.op) << tc.name;
    // The view learns of the hover while building, so outerOver needs a frame after the event.
    w.frame();
    EXPECT_EQ(w.outerOver, tc.op != 0) << tc.name;
    EXPECT_EQ(w.rt->dataOver, tc.op != 0 ? w.outerID : 0) << tc.name;
  }
}

TEST(DataDrop, TheInnermostEnabledTargetThatTakesTheDragWins) {
  struct {
    const char* name;
    std::optional<transfer::DropOptions> inner;
    bool disabled;
    bool innerWins;
  } cases[] = {
      {"both take it", transfer::DropOptions{{"text/plain"}, 0}, false, true},
      {"the inner one wants another format", transfer::DropOptions{{"image/png"}, 0}, false, false},
      {"the inner one is disabled", transfer::DropOptions{{"text/plain"}, 0}, true, false},
      {"the inner one declares nothing", std::nullopt, false, false},
  };
  for (auto& tc : cases) {
    dropWindow w;
    w.outer = transfer::DropOptions{{"text/plain"}, 0};
    w.inner = tc.inner;
    w.innerDisabled = tc.disabled;
    w.frame();
    // No local value is set, so the inner box's AcceptDrop plays no part and its data formats
    // alone decide.
    platform::DataDragEvent d = offer({"text/plain"}, 1);
    d.Data = transfer::TextData("hi");
    EXPECT_TRUE(w.over(d, 150, 150)) << tc.name;
    EXPECT_EQ(w.rt->dataOver, tc.innerWins ? w.innerID : w.outerID) << tc.name;
    EXPECT_TRUE(w.drop(d, 150, 150)) << tc.name;
    // Checked before the next frame: the hover is gone as soon as the drop is handled, not at the
    // next build.
    EXPECT_EQ(w.rt->incoming, nullptr) << "a drop ends the hover";
    w.frame();
    // Exactly one of the two receives the drop; one taken by the inner target does not reach the
    // outer one as well.
    EXPECT_EQ(w.innerGot.has_value(), tc.innerWins) << tc.name;
    EXPECT_EQ(w.outerGot.has_value(), !tc.innerWins) << tc.name;
  }
}

// What the target collected is read in full at the drop, and only that; the
// drop is seen for one pass, and the pass that reads it builds once more.
TEST(DataDrop, DeliversTheCollectedFormatsForOnePass) {
  dropWindow w;
  w.outer = transfer::DropOptions{{"text/plain"}, 3};
  w.frame();
  platform::DataDragEvent d = offer({"text/html", "text/plain"}, 3, transfer::OperationMove);
  // One item in two formats. The target names just text/plain, so text/html must be missing from
  // what is delivered.
  d.Data = transfer::NewData({transfer::NewItem(
      {transfer::Bytes("text/html", {'<', 'b', '>'}), transfer::Bytes("text/plain", {'h', 'i'})})});
  ASSERT_TRUE(w.over(d, 20, 20));
  ASSERT_TRUE(w.drop(d, 20, 20));
  // Counting starts after the events, so views holds the builds of the next frame alone.
  w.views = 0;
  w.frame();
  ASSERT_TRUE(w.outerGot);
  // The first pass reads the drop and the second lets the view show its effect.
  EXPECT_EQ(w.views, 2);
  EXPECT_EQ(w.outerGot->Operation, transfer::OperationMove);
  EXPECT_EQ(w.outerGot->Data.Formats(), Formats{"text/plain"});
  EXPECT_EQ(textOf(w.outerGot->Data, "text/plain"), "hi");
  // The view does not clear this member, so without the reset the old drop would look like a
  // second delivery.
  w.outerGot.reset();
  w.views = 0;
  w.frame();
  EXPECT_FALSE(w.outerGot);
  EXPECT_EQ(w.views, 1);
}

TEST(DataDrop, AFailedReadRefusesTheDrop) {
  dropWindow w;
  w.outer = transfer::DropOptions{{"text/plain"}, 0};
  w.frame();
  // Offered, but the data cannot give it.
  platform::DataDragEvent d = offer({"text/plain"}, 1);
  // The reader runs when the format is read, not when it is offered, so the target is found first
  // and the failure comes during the drop.
  d.Data = transfer::NewData({transfer::NewItem({transfer::Lazy(
      "text/plain", []() -> base::Result<std::vector<uint8_t>> { return base::NewError("gone"); })})});
  EXPECT_FALSE(w.drop(d, 20, 20));
  // A copy had been agreed on; the failed read must take it back so that the source is not told
  // that the drop succeeded.
  EXPECT_EQ(d.Operation, 0);
  w.frame();
  EXPECT_FALSE(w.outerGot);
}

// A drag of this process carries its value: a target whose test takes it
// gets it as a value drop with copy; a value it refuses falls to the data.
TEST(DataDrop, AValueFromThisProcessDropsAsAValue) {
  struct {
    int value;
    transfer::Operation ops;
    bool taken;
  } cases[] = {{42, 3, true}, {41, 3, false}, {42, transfer::OperationMove, false}};
  // 42 is even and passes the inner test, 41 is odd and fails it, and a move-only drag cannot give
  // the copy that a value drop needs. Neither box declares data formats here, so a refused value
  // has nowhere else to go.
  for (const auto& tc : cases) {
    dropWindow w;
    platform::DataDragEvent d = offer({"text/plain"}, tc.ops, transfer::OperationMove);
    d.Local = tc.value;
    d.Resolved = true;
    EXPECT_EQ(w.over(d, 150, 150), tc.taken) << tc.value;
    // The drag suggests a move, yet a value is taken with copy.
    EXPECT_EQ(d.Operation, tc.taken ? transfer::OperationCopy : 0) << tc.value;
    EXPECT_EQ(w.drop(d, 150, 150), tc.taken) << tc.value;
    w.frame();
    ASSERT_EQ(w.innerValue.has_value(), tc.taken) << tc.value;
    if (tc.taken) {
      EXPECT_EQ(std::any_cast<int>(*w.innerValue), tc.value);
      // The value must not arrive a second time as data.
      EXPECT_FALSE(w.innerGot);
    }
  }
}

TEST(DataDrop, HoverEndsWithTheDragLeaving) {
  dropWindow w;
  w.outer = transfer::DropOptions{{"text/plain"}, 0};
  w.frame();
  platform::DataDragEvent d = offer({"text/plain"}, 1);
  ASSERT_TRUE(w.over(d, 20, 20));
  w.frame();
  EXPECT_TRUE(w.outerOver);
  // Leaving is no offer to a target, so the answer is false even though the hover is cleared.
  EXPECT_FALSE(w.send({.Kind = platform::EventDataDragLeave, .Drag = &d}));
  w.frame();
  EXPECT_FALSE(w.outerOver);
  EXPECT_EQ(w.rt->dataOver, 0u);
}

// A 400 × 300 window with a file target at (0, 0, 200, 200) that collects
// its drops and a disabled one at (200, 0, 200, 200).
struct fileWindow : appWindow {
  // Gets one entry for each pass that saw files, so the number of entries also shows whether a
  // drop was seen twice.
  std::vector<std::vector<std::string>> got;
  bool over = false;
  int views = 0;

  fileWindow() {
    app = [this](Context& c) {
      ++views;
      Element t = Box(c, 0, 0, 200, 200);
      // No other call declares this box: asking for its files and its hover is what makes it a
      // target.
      if (auto files = t.DroppedFiles(); !files.empty()) got.push_back(files);
      over = t.FileDragOver();
      (void)Box(c, 200, 0, 200, 200).Disabled(true).DroppedFiles();
    };
    host->w = 400;
    host->h = 300;
    frame();
  }
  bool dragAt(double x, double y) { return send({.Kind = platform::EventFileDragOver, .X = x, .Y = y}); }
  bool dropAt(double x, double y, std::vector<std::string> files) {
    return send({.Kind = platform::EventFileDrop, .X = x, .Y = y, .Files = std::move(files)});
  }
};

TEST(FileDrop, TwoDropsBeforeABuildArriveTogetherInOrder) {
  fileWindow w;
  EXPECT_TRUE(w.dropAt(10, 10, {"/a", "/b"}));
  EXPECT_TRUE(w.dropAt(20, 20, {"/c"}));
  w.views = 0;
  w.frame();
  // One entry with three paths: the second drop is added to the waiting list and does not replace
  // the first.
  EXPECT_EQ(w.got, (std::vector<std::vector<std::string>>{{"/a", "/b", "/c"}}));
  EXPECT_EQ(w.views, 2) << "the pass that reads the drop builds once more";
  w.frame();
  // Later passes must not see the same files again.
  EXPECT_EQ(w.got.size(), 1u);
}

TEST(FileDrop, RefusedWithoutTargetOrPaths) {
  struct {
    const char* name;
    double x, y;
    std::vector<std::string> files;
  } cases[] = {
      {"no target", 100, 250, {"/a"}},
      {"a disabled target", 300, 100, {"/a"}},
      {"no paths", 100, 100, {}},
  };
  // (100, 250) is below both boxes, which end at 200, and (300, 100) is on the disabled one. The
  // last case hits the enabled target, so the empty list alone causes the refusal.
  for (auto& tc : cases) {
    fileWindow w;
    EXPECT_FALSE(w.dropAt(tc.x, tc.y, tc.files)) << tc.name;
    w.frame();
    EXPECT_TRUE(w.got.empty()) << tc.name;
  }
}

// The hover can end in two ways, and both are tried: moving to a place that takes no files, and
// leaving the window.
TEST(FileDrop, ALeavingDragClearsTheHover) {
  fileWindow w;
  EXPECT_TRUE(w.dragAt(50, 50));
  w.frame();
  EXPECT_TRUE(w.over);
  EXPECT_FALSE(w.dragAt(300, 50)) << "over the disabled target";
  w.frame();
  EXPECT_FALSE(w.over);
  EXPECT_TRUE(w.dragAt(50, 50));
  EXPECT_FALSE(w.send({.Kind = platform::EventFileDragLeave}));
  w.frame();
  EXPECT_FALSE(w.over);
}

// A host that keeps every list of drop formats it is given.
struct formatsHost : testkit::HeadlessHost {
  // One entry per call, so comparing the whole list checks both the formats and how often the host
  // was told.
  std::vector<Formats> sets;
  void setDropFormats(const std::vector<transfer::Format*>& f) override {
    HeadlessHost::setDropFormats(f);
    Formats out;
    // Copies the text behind the pointers, so that lists are compared by content.
    for (const transfer::Format* p : f) out.push_back(*p);
    sets.push_back(out);
  }
};

// The window registers the built-in formats and its enabled targets'
// formats, sorted, each once, and again only when that set changes.
TEST(DropFormats, RegisteredSortedAndOnlyWhenTheyChange) {
  auto h = std::make_shared<formatsHost>();
  testkit::ManualClock clk;
  std::vector<transfer::DropOptions> targets;
  bool disabled = false;
  auto rt = newRuntime(
      [&](context& c) {
        Context& pc = *makeContext(&c);
        // The boxes lie on top of each other, which does not matter because no pointer event is
        // sent in this test.
        for (const auto& t : targets) AcceptData(Box(pc, 0, 0, 10, 10).Disabled(disabled), t);
      },
      h, &clk);
  const Formats builtIn{"application/x-qelo-drag-session", "application/x-qelo-file-list", "text/uri-list"};
  const Formats withTargets{"application/x-qelo-drag-session", "application/x-qelo-file-list", "image/png",
                            "text/html", "text/plain", "text/uri-list"};
  // Two frames and one entry: the second frame finds the same list and does not tell the host
  // again.
  rt->runFrame();
  rt->runFrame();
  EXPECT_EQ(h->sets, std::vector<Formats>{builtIn});
  // text/plain is named by both targets and text/uri-list is built in already, so the three
  // built-in formats grow by three names, not five.
  targets = {{{"text/plain", "text/html"}, 0}, {{"text/uri-list", "image/png", "text/plain"}, 0}};
  rt->runFrame();
  rt->runFrame();
  // The same set declared anew, in another order.
  targets = {{{"image/png"}, 0}, {{"text/html", "text/plain"}, 0}};
  // text/uri-list is no longer named by a target but stays in the list as a built-in format, so
  // the set is the same and no entry is added.
  rt->runFrame();
  EXPECT_EQ(h->sets, (std::vector<Formats>{builtIn, withTargets}));
  // A disabled target's formats are left out although it still declares them, which brings the
  // list back to the built-in ones.
  disabled = true;
  rt->runFrame();
  EXPECT_EQ(h->sets, (std::vector<Formats>{builtIn, withTargets, builtIn}));
}

// ---- on a framework window, through the stand-in's pasteboard

constexpr uint64_t optionFlag = 1 << 19, commandFlag = 1 << 20;

std::vector<uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// Another application drags "hello" as text; the target shows the operation
// that it and the drag allow, the held keys suggesting one, and takes the
// text with it.
TEST(DataDropWindow, TextFromAnotherApplicationWithTheOperationChoice) {
  struct {
    const char* name;
    transfer::Operation target;
    uint64_t sourceMask, mods;
    uint64_t shown;  // the system's mask: copy 1, move 16
  } cases[] = {
      {"copy suggested by Option", 3, 1 | 16, optionFlag, 1},
      {"move suggested by Command", 3, 1 | 16, commandFlag, 16},
      {"copy by default", 3, 1 | 16, 0, 1},
      {"a move-only target over a suggested copy", transfer::OperationMove, 1 | 16, optionFlag, 16},
      {"a copy target and a move-only source", 0, 16, 0, 0},
  };
  for (auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    std::optional<transfer::Drop> got;
    bool over = false;
    testsupport::UIWindow w([&](Context& c) {
      Element t = Box(c, 20, 20, 200, 100);
      // The drag below offers the system's type name while the target asks for text/plain, so the
      // test also covers the translation between the two.
      AcceptData(t, {{"text/plain"}, tc.target});
      if (auto d = DroppedData(t)) got = d;
      over = DataDragOver(t);
    });
    ASSERT_TRUE(w.NextFrame());
    pb::IncomingDrag in(w.Handle(), {{{"public.utf8-plain-text", bytes("hello")}}}, tc.sourceMask);
    in.HoldModifiers(tc.mods);
    // The target covers 20 to 220 across and 20 to 120 down. Move returns the operation mask shown
    // to the source, and 0 means refused.
    EXPECT_EQ(in.Move(250, 150), 0u) << "beside the target";
    // The held key only suggests. With Option on a move-only target the suggested copy is not
    // allowed, so 16 is shown; a copy target and a move-only source share nothing and give 0.
    EXPECT_EQ(in.Move(60, 60), tc.shown);
    w.NextFrame();
    EXPECT_EQ(over, tc.shown != 0);
    EXPECT_EQ(in.Drop(), tc.shown != 0);
    w.NextFrame();
    // A drop ends the hover, and so must a refused one, as in the last case.
    EXPECT_FALSE(over);
    ASSERT_EQ(got.has_value(), tc.shown != 0);
    if (got) {
      EXPECT_EQ(textOf(got->Data, "text/plain"), "hello");
      // Translates the system's mask back: 16 is a move and the other accepted value, 1, is a
      // copy.
      EXPECT_EQ(got->Operation, tc.shown == 16 ? transfer::OperationMove : transfer::OperationCopy);
    }
  }
}

// The surface is told the window's formats once, and again only when the
// targets' formats change.
TEST(DataDropWindow, TheViewRegistersItsFormatsOnce) {
  int clicks = 0, builds = 0;
  testsupport::UIWindow w([&](Context& c) {
    ++builds;
    AcceptData(Box(c, 0, 0, 50, 50), {{"text/plain", "text/html"}, 0});
    // The first click only rebuilds; the second drops the image target.
    if (clicks < 2) AcceptData(Box(c, 50, 0, 50, 50), {{"image/png", "text/plain"}, 0});
    // Read after the image target is declared, so the pass that sees the second click still
    // contains that target and a later pass drops it.
    if (Box(c, 0, 100, 50, 50).Clicked()) ++clicks;
  });
  ASSERT_TRUE(w.NextFrame());
  // Asks the view for its registered types on each call, so the answer reflects the moment of the
  // check.
  auto has = [&](const std::string& type) {
    std::vector<std::string> types = pb::RegisteredTypes(w.View());
    return std::find(types.begin(), types.end(), type) != types.end();
  };
  EXPECT_TRUE(has("public.png"));
  EXPECT_TRUE(has("public.html"));
  EXPECT_TRUE(has("public.utf8-plain-text"));
  // Neither target names files; this type comes from the built-in formats.
  EXPECT_TRUE(has("public.file-url"));
  int64_t registered = pb::Registrations(w.View());
  int before = builds;
  w.Click(25, 125);
  w.NextFrame();
  // Makes sure that a build took place; otherwise an unchanged registration count would prove
  // nothing.
  EXPECT_GT(builds, before);
  EXPECT_EQ(pb::Registrations(w.View()), registered);
  EXPECT_TRUE(has("public.png"));
  w.Click(25, 125);
  w.NextFrame();
  EXPECT_FALSE(has("public.png"));
  // Both formats of the remaining target must survive the new registration, which replaces the
  // list in one call.
  EXPECT_TRUE(has("public.html"));
  EXPECT_EQ(pb::Registrations(w.View()), registered + 1);
}

}  // namespace
}  // namespace ui

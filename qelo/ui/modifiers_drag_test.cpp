/*
 * Runs small views in test windows and checks what drag sources and drop targets leave behind. A
 * view is put in w.app, w.frame() runs it, and the test then looks at the runtime through the
 * element's ID, because the element handle itself serves only the pass that made it. Drags and
 * drops are not performed: the tests call a stored source by hand, or write the running drag, the
 * dropped paths or the hovered target straight into the runtime and run another frame.
 */
#include <any>
#include <string>
#include <vector>

#include "qelo/ui/input_fixture_test.h"
#include "qelo/ui/motion_testing.h"

namespace ui {
namespace {

using namespace inputtest;
using motiontest::panicOf;

// A failed read gives an empty string, so it shows up as a failed text comparison and the bytes of
// a failed result are not touched.
std::string textOf(const transfer::Data& d) {
  auto bytes = d.Read("text/plain");
  return bytes.ok() ? std::string(bytes->begin(), bytes->end()) : "";
}

TEST(DragSources, DragDataKeepsItsDataAndAtMostOneOptions) {
  appWindow w;
  struct row {
    const char* name;
    std::function<Element(Element)> declare;
    transfer::Operation ops;
  };
  // The rows capture this by reference, so it must be declared before them and outlive the loop.
  transfer::DragOptions copy;
  copy.Operations = transfer::OperationCopy;
  std::vector<row> rows = {
      {"no options", [](Element e) { return e.DragData(transfer::TextData("one")); }, 0},
      {"one options value", [&](Element e) { return e.DragData(transfer::TextData("one"), copy); },
       transfer::OperationCopy},
      {"from a source, no options", [](Element e) { return e.DragDataFrom([] { return transfer::TextData("one"); }); },
       0},
      {"from a source, one options value",
       [&](Element e) { return e.DragDataFrom([] { return transfer::TextData("one"); }, copy); },
       transfer::OperationCopy},
  };
  for (const row& r : rows) {
    // Reset for each row, so a view that did not run fails the ID check instead of passing on the
    // previous row's ID.
    uint64_t id = 0;
    uint32_t flags = 0;
    w.app = [&](Context& c) {
      Element e = r.declare(Box(c, 0, 0, 50, 50));
      id = e.ID();
      flags = e.resolve()->flags;
    };
    w.frame();
    EXPECT_NE(id, 0u) << r.name << ": the element comes back for chaining";
    EXPECT_EQ(flags & (flagDrags | flagHover), flagDrags | flagHover) << r.name;
    std::shared_ptr<dataSource> s = w.rt->stateOf(id)->dataSource;
    // Asserts rather than expects, since the lines below dereference s and call its data function.
    ASSERT_TRUE(s && s->data) << r.name;
    EXPECT_EQ(s->options.Operations, r.ops) << r.name;
    EXPECT_EQ(textOf(s->data()), "one") << r.name;
  }
}

// DragData copies the text while the view runs; the DragDataFrom lambda holds a reference and
// reads the text when it is called.
TEST(DragSources, DragDataCapturesAtTheCallAndDragDataFromAtTheDrag) {
  appWindow w;
  std::string text = "first";
  int made = 0;
  uint64_t captured = 0, late = 0;
  w.app = [&](Context& c) {
    captured = Box(c, 0, 0, 50, 50).DragData(transfer::TextData(text)).ID();
    late = Box(c, 60, 0, 50, 50)
               .DragDataFrom([&] {
                 ++made;
                 return transfer::TextData(text);
               })
               .ID();
  };
  w.frame();
  // No frame follows this change, so the two sources can differ only by when they read the text.
  text = "second";
  EXPECT_EQ(made, 0) << "the source runs only when a drag starts";
  EXPECT_EQ(textOf(w.rt->stateOf(captured)->dataSource->data()), "first");
  // Calling the stored function takes the place of a drag start: it reads "second" and raises made
  // from 0 to 1.
  EXPECT_EQ(textOf(w.rt->stateOf(late)->dataSource->data()), "second");
  EXPECT_EQ(made, 1);
}

TEST(DragSources, ANullSourceStopsTheProgramUnlessTheHandleIsStale) {
  appWindow w;
  Element stale;
  // Neither expected message equals this start value, so a view that did not run cannot pass.
  std::string message = "not run";
  w.app = [&](Context& c) {
    stale = Box(c, 0, 0, 50, 50);
    message = panicOf([&] { stale.DragDataFrom(nullptr); });
  };
  w.frame();
  EXPECT_EQ(message, "ui: nil drag data source");
  // This view builds no box, so the handle from the earlier pass no longer resolves. DragDataFrom
  // returns before it looks at the null source, and no panic text is caught.
  w.app = [&](Context&) { message = panicOf([&] { stale.DragDataFrom(nullptr); }); };
  w.frame();
  EXPECT_EQ(message, "") << "a stale handle ignores the call before checking it";
}

// The view's Drag call during a running drag of the element hands the drag
// the newest value, unless the drag was handed to the system as data.
TEST(DragSources, DragUpdatesTheRunningDragButNotASystemOne) {
  for (bool native : {false, true}) {
    appWindow w;
    int value = 1;
    uint64_t id = 0;
    node* latest = nullptr;
    w.app = [&](Context& c) {
      Element e = Box(c, 0, 0, 50, 50).Drag(value);
      id = e.ID();
      latest = e.resolve();
      // Has another ID than the drag's source, so it must leave the drag alone. If it did not,
      // d->value would hold a string and the int cast below would throw.
      Box(c, 60, 0, 50, 50).Drag(std::string("other"));
    };
    w.frame();
    w.press(25, 25);  // a drag lives only while its press does
    auto d = std::make_shared<valueDrag>();
    d->src = id;
    // Starts equal to the view's first value. After the second pass a value drag holds 2 and a
    // system drag still 1, while the element's own dragValue is 2 in both cases.
    d->value = 1;
    d->native = native;
    w.rt->drag = d;
    value = 2;
    w.frame();
    EXPECT_EQ(std::any_cast<int>(w.rt->stateOf(id)->dragValue), 2);
    EXPECT_EQ(d->elem, latest) << "the drag follows the source's node of the pass";
    EXPECT_EQ(std::any_cast<int>(d->value), native ? 1 : 2) << (native ? "system drag" : "value drag");
  }
}

TEST(DropTargets, DroppedFilesIsEmptyWithoutADropAndConsumesOne) {
  appWindow w;
  uint64_t id = 0;
  std::vector<std::vector<std::string>> seen;  // per pass
  std::vector<bool> consumed;
  w.app = [&](Context& c) {
    Element e = Box(c, 0, 0, 50, 50);
    id = e.ID();
    seen.push_back(e.DroppedFiles());
    // Read straight after DroppedFiles in the same pass, so it shows what that call did to the
    // flag.
    consumed.push_back(w.rt->consumed);
    EXPECT_TRUE(e.resolve()->has(flagFileDrop)) << "declared a drop target";
  };
  w.frame();
  // One empty list inside the outer vector, which also proves that exactly one pass ran.
  EXPECT_EQ(seen, std::vector<std::vector<std::string>>{{}});
  EXPECT_EQ(consumed, std::vector<bool>{false}) << "no drop, nothing consumed, one pass";

  seen.clear();
  consumed.clear();
  // Stands for a finished drop. The first pass returns both paths and sets consumed, which makes
  // the same frame() run a second pass, where the list is empty again.
  w.rt->stateOf(id)->dropped = {"/tmp/a.pdf", "/tmp/b.pdf"};
  w.frame();
  std::vector<std::vector<std::string>> want = {{"/tmp/a.pdf", "/tmp/b.pdf"}, {}};
  EXPECT_EQ(seen, want) << "the drop, then a pass with it applied";
  EXPECT_EQ(consumed, (std::vector<bool>{true, false}));
}

TEST(DropTargets, FileDragOverIsTrueOnTheTargetOnly) {
  appWindow w;
  uint64_t target = 0;
  // Each starts as the opposite of what is expected, so the view has to write all three.
  bool parentOver = true, targetOver = false, sibling = true;
  w.app = [&](Context& c) {
    Element parent = Box(c, 0, 0, 100, 100);
    parent.Children([&] {
      Element t = Column(c).Size(50, 50);
      target = t.ID();
      targetOver = t.FileDragOver();
      sibling = Column(c).Size(50, 50).FileDragOver();
    });
    parentOver = parent.FileDragOver();
  };
  w.frame();
  // Needs the first frame, which supplies the ID. FileDragOver compares IDs for equality, so the
  // parent around the target answers false.
  w.rt->dropOver = target;
  w.frame();
  EXPECT_TRUE(targetOver);
  EXPECT_FALSE(parentOver) << "not its ancestors";
  EXPECT_FALSE(sibling);
}

TEST(DragSources, StaleHandlesChangeNothing) {
  appWindow w;
  Element stale;
  int built = 0;
  w.app = [&](Context& c) { stale = Box(c, 0, 0, 50, 50); };
  w.frame();
  // Replaces the view that made the box, so every call here works on an outdated handle and must
  // give back an empty element, list or false.
  w.app = [&](Context&) {
    EXPECT_EQ(stale.Drag(1).ID(), 0u);
    EXPECT_EQ(stale.DragData(transfer::TextData("x")).ID(), 0u);
    EXPECT_EQ(stale.DragDataFrom([&] {
                     ++built;
                     return transfer::Data();
                   }).ID(),
              0u);
    EXPECT_TRUE(stale.DroppedFiles().empty());
    EXPECT_FALSE(stale.FileDragOver());
    EXPECT_EQ(stale.OnPaste([](const std::string&) { return true; }).ID(), 0u);
  };
  w.frame();
  EXPECT_EQ(built, 0);
}

}  // namespace
}  // namespace ui

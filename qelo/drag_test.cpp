/*
 * Runs outgoing drags against windows with a fake surface, which keeps every request it gets and
 * lets a test play the native end with EndDrag. StartDataDrag takes the process's one drag slot at
 * once but posts the start, so a test calls drain() before it looks at the surface's drags. The
 * fixture keeps what Done reports as text, and its TearDown demands an empty slot, so each test
 * has to end the drags it starts.
 */
#include <gtest/gtest.h>

#include "base/format.h"
#include "base/strings.h"
#include "qelo/loop.h"
#include "qelo/window.h"
#include "qelo/window_harness_test.h"

namespace qelo {
namespace {

// The slot belongs to the process, not to a window: a drag left over from one test would make the
// next test's starts fail as already active.
class DataDrag : public wintest::WindowTest {
 protected:
  void TearDown() override {
    EXPECT_FALSE(dataDragActive()) << "a test left a drag running";
    WindowTest::TearDown();
  }

  // Done's results as text, in order.
  std::function<void(transfer::Result)> record() {
    // Appends to the fixture's list, so a test that starts several drags clears results between
    // them.
    return [this](transfer::Result r) {
      results.push_back(base::Sprintf("op=%d canceled=%t err=%v", r.Operation, r.Canceled, r.Err));
    };
  }
  std::vector<std::string> results;
};

const transfer::Data hello = transfer::TextData("hello");

// The byte count is separate from the size, so that a case can ask for too few bytes, such as 15
// for 2x2, or for bytes without a size.
transfer::Image image(int w, int h, size_t bytes) { return {w, h, std::vector<uint8_t>(bytes, 200)}; }

// Each row is one call, and its outcome becomes one text: the request's size and operations, the
// error, or the panic. The last row breaks several rules at once to pin their order: the preview
// is checked before the window and the data.
TEST_F(DataDrag, RefusalsAndPreviews) {
  auto [w, ui] = makeWithContent();
  auto page = make();
  auto closed = makeWithContent().first;
  closed->Destroy();
  // One item with an ordinary and the reserved representation: a single reserved format is enough
  // for a refusal.
  auto session = transfer::NewData({transfer::NewItem(
      {transfer::Bytes("text/plain", {'x'}), transfer::Bytes(std::string(transfer::FormatDragSession), {'t'})})});
  const std::string size = "panic: qelo: drag preview size must be 1..4096 pixels";
  struct Case {
    const char* name;
    std::shared_ptr<Window> window;
    transfer::Data data;
    transfer::DragOptions options;
    std::string want;  // "ok WxH", an error text, or "panic: " and its text
  } cases[] = {
      {"no operations is copy, no preview", w, hello, {}, "ok 0x0 ops=1"},
      {"copy and move", w, hello, {.Operations = 3}, "ok 0x0 ops=3"},
      {"other bits only", w, hello, {.Operations = 4}, "qelo: no supported drag operation"},
      {"the reserved representation", w, session, {}, "qelo: a data drag needs non-reserved representations"},
      {"no data", w, transfer::Data{}, {}, "qelo: a data drag needs non-reserved representations"},
      {"a page window", page, hello, {}, "qelo: a data drag requires native UI"},
      {"a closed window", closed, hello, {}, "qelo: window has been destroyed"},
      {"4096 wide", w, hello, {.Preview = image(4096, 1, 4096 * 4)}, "ok 4096x1 ops=1"},
      {"4096 high", w, hello, {.Preview = image(1, 4096, 4096 * 4)}, "ok 1x4096 ops=1"},
      {"4097 wide", w, hello, {.Preview = image(4097, 1, 4097 * 4)}, size},
      {"no width", w, hello, {.Preview = image(0, 10, 0)}, size},
      {"a negative height", w, hello, {.Preview = image(2, -1, 0)}, size},
      {"no size but pixels", w, hello, {.Preview = image(0, 0, 4)}, size},
      {"fewer pixels than the size", page, hello, {.Preview = image(2, 2, 15)},
       "panic: qelo: drag preview of 2x2 pixels needs 16 bytes, not 15"},
      {"the preview comes before the other checks", closed, transfer::Data{}, {.Preview = image(5000, 1, 0)}, size},
  };
  for (Case& c : cases) {
    results.clear();
    c.options.Done = record();
    std::string got;
    // A bad preview panics, which arrives here as an exception and would otherwise end the whole
    // table.
    try {
      base::Error err = c.window->StartDataDrag(c.data, c.options);
      got = err ? err.Text() : "ok";
    } catch (const base::PanicError& e) {
      got = "panic: " + e.message();
    }
    if (got == "ok") {
      // Checked before drain(): the slot is taken by the call itself, not by the posted start.
      EXPECT_TRUE(dataDragActive()) << c.name;
      drain();
      const platform::DragRequest& req = fakeOf(c.window)->surface->drags.back();
      got += base::Sprintf(" %dx%d ops=%d", req.Width, req.Height, req.Operations);
      // 4096x1 needs 16384 bytes; without a preview both sides are 0 and so is the buffer.
      EXPECT_EQ(req.Preview.size(), size_t(req.Width) * req.Height * 4) << c.name;
      // StartDataDrag on a window takes no pointer position and passes -1 for both coordinates.
      EXPECT_EQ(req.X, -1) << c.name;
      // Frees the slot; the next row would otherwise be refused as already active.
      fakeOf(c.window)->surface->EndDrag({transfer::OperationCopy, false, {}});
    } else {
      EXPECT_FALSE(dataDragActive()) << c.name;
      EXPECT_TRUE(results.empty()) << c.name << ": a refusal leaves no trace";
    }
    EXPECT_EQ(got, c.want) << c.name;
  }
}

// Three pixels: half-transparent red, an opaque colour whose bytes just change order, and a
// half-transparent grey. For the grey, 128 * 257 * 128 / 255 = 16512, and shifted right by 8 that
// is 64.
TEST_F(DataDrag, PreviewPixelsArePremultipliedBGRA) {
  transfer::Image img{3, 1, {255, 0, 0, 128, 10, 20, 30, 255, 128, 128, 128, 128}};
  dragPixels px = dragImage(img);
  EXPECT_EQ(px.width, 3);
  EXPECT_EQ(px.height, 1);
  EXPECT_EQ(px.pixels, (std::vector<uint8_t>{0, 0, 128, 128, 30, 20, 10, 255, 64, 64, 64, 128}));
}

// The slot is shared by all windows: b is refused while a's drag runs, even before that drag has
// reached the surface, and accepted once it has ended.
TEST_F(DataDrag, OneDragInTheProcess) {
  auto [a, ua] = makeWithContent();
  auto [b, ub] = makeWithContent();
  EXPECT_FALSE(a->StartDataDrag(hello, {.Done = record()}));
  EXPECT_EQ(b->StartDataDrag(hello, {}).Text(), "qelo: a native data drag is already active");
  drain();
  ASSERT_EQ(fakeOf(a)->surface->drags.size(), 1u);
  // A reference into a's own list, which stays valid because the later drag is recorded on b's
  // surface.
  const platform::DragRequest& req = fakeOf(a)->surface->drags[0];
  EXPECT_EQ(req.Session.size(), 26u);
  EXPECT_EQ(req.Data.Formats(), (std::vector<transfer::Format>{"text/plain"}));
  fakeOf(a)->surface->EndDrag({transfer::OperationCopy, false, {}});
  EXPECT_EQ(results, std::vector<std::string>{"op=1 canceled=false err=<nil>"});
  EXPECT_FALSE(b->StartDataDrag(hello, {.Done = record()})) << "after the first ended";
  drain();
  fakeOf(b)->surface->EndDrag({0, true, {}});
  EXPECT_NE(fakeOf(b)->surface->drags[0].Session, req.Session) << "a fresh token for every drag";
}

// Drives every branch of finish. Operation 2 on a copy drag fails the mask (2 & 1 = 0); 3 passes
// the mask when both are allowed but is no single operation. A cancel or an error clears the
// operation, and an error is kept as it came.
TEST_F(DataDrag, TheEndIsReportedOnceAndNormalised) {
  struct Case {
    const char* name;
    transfer::Operation allowed;
    transfer::Operation op;  // what the native side reports
    bool canceled;
    const char* err;  // nullptr for none
    const char* want;
  } cases[] = {
      {"copied", 1, 1, false, nullptr, "op=1 canceled=false err=<nil>"},
      {"moved when allowed", 3, 2, false, nullptr, "op=2 canceled=false err=<nil>"},
      {"moved on a copy drag", 1, 2, false, nullptr,
       "op=0 canceled=false err=qelo: destination returned a disallowed drag operation"},
      {"both at once", 3, 3, false, nullptr,
       "op=0 canceled=false err=qelo: destination returned a disallowed drag operation"},
      {"nothing done", 1, 0, false, nullptr, "op=0 canceled=true err=<nil>"},
      {"cancelled with an operation", 1, 1, true, nullptr, "op=0 canceled=true err=<nil>"},
      {"a failure", 1, 0, false, "qelo: AppKit failed to start drag",
       "op=0 canceled=false err=qelo: AppKit failed to start drag"},
      {"a failure with an operation", 1, 1, false, "lost", "op=0 canceled=false err=lost"},
  };
  for (const Case& c : cases) {
    auto [w, ui] = makeWithContent();
    results.clear();
    ASSERT_FALSE(w->StartDataDrag(hello, {.Operations = c.allowed, .Done = record()}));
    drain();
    fakeOf(w)->surface->EndDrag({c.op, c.canceled, c.err ? base::NewError(c.err) : base::Error()});
    // Reports a successful copy straight to the request's callback. The drag is finished, so
    // results must still hold one entry.
    fakeOf(w)->surface->drags.back().Done({1, false, {}});  // a second report changes nothing
    EXPECT_EQ(results, std::vector<std::string>{c.want}) << c.name;
    EXPECT_FALSE(dataDragActive()) << c.name;
  }
}

// Three ways to end a drag early: cancelling it, closing its window while it runs, and closing the
// window before the posted start. Each must report one cancelled result.
TEST_F(DataDrag, CancelAndClose) {
  auto [w, ui] = makeWithContent();
  auto [other, uo] = makeWithContent();
  ASSERT_FALSE(w->StartDataDrag(hello, {.Done = record()}));
  drain();
  // CancelDataDrag compares the drag's owner with its own window, so this call must do nothing.
  other->CancelDataDrag();
  EXPECT_TRUE(dataDragActive()) << "another window's cancel leaves it";
  w->CancelDataDrag();
  EXPECT_FALSE(dataDragActive());
  EXPECT_EQ(fakeOf(w)->surface->dragCancels, 1);
  EXPECT_EQ(results, std::vector<std::string>{"op=0 canceled=true err=<nil>"}) << "at once";
  fakeOf(w)->surface->EndDrag({transfer::OperationCopy, false, {}});
  EXPECT_EQ(results.size(), 1u) << "the late native end finds it finished";

  results.clear();
  // Started through the content's connection, which unlike the window's own method passes a
  // pointer position; X = 3 must reach the surface.
  ASSERT_FALSE(ui->conn->StartDataDrag(hello, {}, {.Done = record()}, 3, 4));
  drain();
  EXPECT_EQ(fakeOf(w)->surface->drags.back().X, 3);
  w->Destroy();
  EXPECT_EQ(results, std::vector<std::string>{"op=0 canceled=true err=<nil>"}) << "closing cancels the drag";

  results.clear();
  ASSERT_FALSE(other->StartDataDrag(hello, {.Done = record()}));
  // Counted before the close, so that the check below shows that the posted start added no
  // request.
  size_t started = fakeOf(other)->surface->drags.size();
  other->Destroy();
  drain();
  EXPECT_EQ(results, std::vector<std::string>{"op=0 canceled=true err=<nil>"});
  EXPECT_EQ(fakeOf(other)->surface->drags.size(), started) << "closed before the posted start";
}

// A drag that passes over another window of the process must bring the source's data and its local
// value, which is an int and so needs any_cast<int>. Events of other sessions must bring neither.
TEST_F(DataDrag, AnotherWindowOfTheProcessGetsTheDataAndTheValue) {
  auto [source, us] = makeWithContent();
  auto [target, ut] = makeWithContent();
  std::vector<std::string> seen;
  // Notes what the target's content sees after the event was resolved, and accepts by setting the
  // operation, which the surface call returns.
  ut->consume = [&](const platform::SurfaceEvent& ev) {
    if (!ev.Drag) return false;
    const platform::DataDragEvent& d = *ev.Drag;
    std::string local = d.Local.has_value() ? std::to_string(std::any_cast<int>(d.Local)) : "none";
    auto body = d.Data.Read("text/plain");
    seen.push_back(base::Sprintf("%d local=%s resolved=%t data=%s formats=%s", ev.Kind, local, d.Resolved,
                                 body.ok() ? std::string(body->begin(), body->end()) : "none",
                                 base::Join(d.Offer.Formats, ",")));
    ev.Drag->Operation = transfer::OperationCopy;
    return true;
  };
  ASSERT_FALSE(us->conn->StartDataDrag(hello, 42, {}, 1, 1));
  drain();
  std::string token = fakeOf(source)->surface->drags.back().Session;

  platform::DataDragEvent ours;
  ours.Session = token;
  // The event offers a different type name on purpose: once resolved, the formats are those of the
  // source's data, so the target sees text/plain.
  ours.Offer = {{"public.utf8-plain-text"}, 1, 1};
  auto over = fakeOf(target)->surface->DataDrag(platform::EventDataDragOver, 5, 5, ours);
  EXPECT_TRUE(over.accepted);
  EXPECT_EQ(over.operation, transfer::OperationCopy);

  // Carries the data and the value 42 from the first event. With an unknown session both must be
  // gone; the formats stay, because resolving clears the data and the value but not the offer.
  platform::DataDragEvent stale = over.drag;  // a resolved event handed in again, now for a stranger
  stale.Session = "NOT-OURS";
  fakeOf(target)->surface->DataDrag(platform::EventDataDrop, 5, 5, stale);
  // Has no session at all, as a drag that this process did not start.
  platform::DataDragEvent elsewhere;
  elsewhere.Offer = {{"text/plain"}, 1, 1};
  fakeOf(target)->surface->DataDrag(platform::EventDataDrop, 5, 5, elsewhere);
  // The leading numbers are the event kinds passed above: 21 for the drag over the window, 23 for
  // the two drops.
  EXPECT_EQ(base::Join(seen, " | "),
            "21 local=42 resolved=true data=hello formats=text/plain | "
            "23 local=none resolved=false data=none formats=text/plain | "
            "23 local=none resolved=false data=none formats=text/plain");
  // Ends the source's drag, as TearDown requires.
  fakeOf(source)->surface->EndDrag({transfer::OperationCopy, false, {}});
}

}  // namespace
}  // namespace qelo

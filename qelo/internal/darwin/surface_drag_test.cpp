/*
 * Exercises a surface's drag and drop in both directions through a real window, with a simulated
 * pasteboard and pointer taking the place of the system. Outgoing tests press the pointer, call
 * StartDataDrag, act as the receiver through the pasteboard calls, and check what the request's
 * Done callback heard. Incoming tests install a content's answer on the window recorder, move a
 * drag over the view, and compare the operation shown with the events recorded. The simulated
 * pasteboard and input hold state shared by the tests, so the fixture resets both around each one,
 * and loops end one drag before starting the next.
 */
#include <gtest/gtest.h>

#include "qelo/internal/darwin/clipboard.h"
#include "qelo/internal/darwin/harness_test.h"
#include "qelo/internal/darwin/services.h"
#include "qelo/internal/darwin/surface.h"
#include "standin/control/input.h"
#include "standin/control/pasteboard.h"

namespace darwin {
namespace {

namespace pb = standin::pasteboard;

// The modifierFlags bits that eventMods reads as Option and Command.
constexpr uint64_t kOptionFlag = 0x80000;
constexpr uint64_t kCommandFlag = 0x100000;
// AppKit's operation bits are copy 1, link 2 and move 16, so a mask of 17 means copy and move.
constexpr uint64_t kLinkMask = 2;

std::vector<uint8_t> dragBytes(std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); }
std::string dragText(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }
std::string dragText(const std::optional<std::vector<uint8_t>>& b) { return b ? dragText(*b) : "<none>"; }

std::string sessionType() { return macType(std::string(transfer::FormatDragSession)); }

// What Done heard, and how often.
struct outcome {
  // A count rather than a flag, so that a second call to Done fails a test.
  int calls = 0;
  transfer::Result last;
};

// Opens one visible surface window per test and offers helpers for the press, the request and the
// recorded events.
class Drags : public QuietBackend {
 protected:
  void SetUp() override {
    QuietBackend::SetUp();
    standin::input::Reset();
    pb::Reset();
    platform::WindowOptions o;
    o.Title = "Drags";
    o.Width = 200;
    o.Height = 100;
    o.Closable = true;
    o.Opacity = 1.0;
    o.Surface = true;
    h_ = std::make_shared<WindowRecorder>();
    auto made = backend().NewWindow(&o, h_);
    // A failure here skips the test body, but TearDown still runs, which is why it checks h_ and
    // w_ for null.
    ASSERT_TRUE(made.ok());
    w_ = asWindow(*made);
    w_->Show();
    settle();
    s_ = w_->surface;
    // Showing the window may already have sent events; dropping them lets kinds() report just what
    // the test causes.
    h_->surfaceEvents.clear();
  }
  void TearDown() override {
    pb::Reset();
    // The answer usually points into a content on the test's stack, which is gone by now. It has
    // to be dropped before Close, which can still send events.
    if (h_) h_->answer = nullptr;
    if (w_) w_->Close();
    w_.reset();
    s_.reset();
    standin::input::Reset();
    QuietBackend::TearDown();
  }

  // Starting a native drag needs a pointer gesture first, so outgoing tests call this before
  // StartDataDrag.
  void press(double x, double y) {
    standin::input::Button(w_->Handle(), 0, standin::input::Phase::Press, x, y);
  }

  // A request whose Done counts into out.
  platform::DragRequest request(transfer::Data data, std::shared_ptr<outcome> out) {
    platform::DragRequest r;
    r.Data = std::move(data);
    r.Operations = transfer::OperationCopy | transfer::OperationMove;
    r.Session = "session-7";
    // With no hot spot the first item lands here; tests of the position work from 50, 40.
    r.X = 50;
    r.Y = 40;
    // Done shares ownership of out, so a late call still has somewhere to write.
    r.Done = [out](transfer::Result res) {
      out->calls++;
      out->last = res;
    };
    return r;
  }

  // The kinds of the surface events since the last call, as "21 23".
  std::string kinds() {
    // Reading also clears the record, so a bare call to kinds() serves to discard earlier events.
    std::string out;
    for (const auto& e : h_->surfaceEvents) out += (out.empty() ? "" : " ") + std::to_string(int(e.Kind));
    h_->surfaceEvents.clear();
    return out;
  }

  std::shared_ptr<WindowRecorder> h_;
  std::shared_ptr<window> w_;
  std::shared_ptr<surface> s_;
};

// The lazy producer keeps the raw pointer, so the counter must outlive the returned data.
transfer::Data twoItems(int* produced) {
  return transfer::NewData({
      transfer::NewItem({transfer::Bytes("text/plain", dragBytes("first")),
                         transfer::Lazy("text/uri-list",
                                        [produced]() -> base::Result<std::vector<uint8_t>> {
                                          ++*produced;
                                          // The spaces, the CRLF and the second line make trimming
                                          // and first-line selection visible in the result.
                                          return dragBytes("  https://a.example/x \r\nhttps://b.example/\n");
                                        })}),
      transfer::NewItem({transfer::Bytes("text/plain", dragBytes("second"))}),
  });
}

TEST_F(Drags, ItemsAreOffsetByThreePointsAndPromiseTheirFormatsAndTheSession) {
  press(10, 20);
  int produced = 0;
  auto out = std::make_shared<outcome>();
  platform::DragRequest r = request(twoItems(&produced), out);
  // The hot spot is subtracted from the position: 50 - 5 = 45 and 40 - 6 = 34 for the first item.
  // The second adds three points to both, giving 48 and 37.
  r.HotX = 5;
  r.HotY = 6;
  s_->StartDataDrag(std::move(r));

  std::optional<pb::Drag> drag = pb::CurrentDrag();
  ASSERT_TRUE(drag);
  EXPECT_EQ(drag->view, s_->view.v);
  EXPECT_TRUE(drag->animatesBack);
  ASSERT_EQ(drag->items.size(), 2u);
  EXPECT_EQ(drag->items[0].x, 45);
  EXPECT_EQ(drag->items[0].y, 34);
  EXPECT_EQ(drag->items[1].x, 48);
  EXPECT_EQ(drag->items[1].y, 37);
  for (const pb::DragItem& item : drag->items) {
    EXPECT_EQ(item.image, "NSMultipleDocuments");
    EXPECT_EQ(item.width, 32);
    EXPECT_EQ(item.height, 32);
  }
  // The URI list is promised under two types, its own and public.url, and the session type comes
  // last.
  EXPECT_EQ(drag->items[0].types, (std::vector<std::string>{"public.utf8-plain-text", macType("text/uri-list"),
                                                            "public.url", sessionType()}));
  EXPECT_EQ(drag->items[1].types, (std::vector<std::string>{"public.utf8-plain-text", sessionType()}));
  EXPECT_EQ(produced, 0) << "nothing is produced before a receiver asks";

  // A URL type carries one URL: the first line, trimmed; the list keeps them all.
  EXPECT_EQ(dragText(pb::DropReads(0, "public.url")), "https://a.example/x");
  EXPECT_EQ(dragText(pb::DropReads(0, macType("text/uri-list"))), "  https://a.example/x \r\nhttps://b.example/\n");
  // Two types were read, public.url and the list, yet the producer ran once: its bytes are kept
  // after the first read.
  EXPECT_EQ(produced, 1);
  EXPECT_EQ(dragText(pb::DropReads(1, "public.utf8-plain-text")), "second");
  EXPECT_EQ(dragText(pb::DropReads(1, sessionType())), "session-7");
  // Reading data does not end the drag; Done waits for the drop or the cancel.
  EXPECT_EQ(out->calls, 0);
}

TEST_F(Drags, TheSourceOffersTheRequestsOperationsInEveryContext) {
  struct row {
    transfer::Operation ops;
    uint64_t mask;
  };
  for (row c : {row{transfer::OperationCopy, 1}, row{transfer::OperationMove, 16},
                row{transfer::OperationCopy | transfer::OperationMove, 17}}) {
    press(10, 20);
    auto out = std::make_shared<outcome>();
    platform::DragRequest r = request(transfer::TextData("x"), out);
    r.Operations = c.ops;
    s_->StartDataDrag(std::move(r));
    // AppKit's dragging contexts are 0 for outside the application and 1 for within it. Both must
    // give the same mask.
    EXPECT_EQ(pb::DragSourceMask(0), c.mask) << int(c.ops);
    EXPECT_EQ(pb::DragSourceMask(1), c.mask) << int(c.ops);
    // Ends this row's drag so that the next row can start its own.
    pb::ReleaseOverNothing();
  }
}

// A receiver's operation counts as far as the request offered it. Link was not offered, so a link
// drop ends as canceled with operation 0, just like a release over nothing.
TEST_F(Drags, TheEndReportsTheReceiversOperationOnce) {
  struct row {
    std::string name;
    std::function<void(surface&)> end;
    transfer::Operation op;
    bool canceled;
  };
  std::vector<row> rows = {
      {"move", [](surface&) { pb::DropDrag(16); }, transfer::OperationMove, false},
      {"copy", [](surface&) { pb::DropDrag(1); }, transfer::OperationCopy, false},
      {"copy and move", [](surface&) { pb::DropDrag(17); }, transfer::OperationCopy | transfer::OperationMove, false},
      {"link only", [](surface&) { pb::DropDrag(kLinkMask); }, 0, true},
      {"over nothing", [](surface&) { pb::ReleaseOverNothing(); }, 0, true},
      {"cancelled by Escape",
       [](surface& s) {
         s.CancelDataDrag();
         // The cancel is posted rather than carried out at once, so the loop has to run before
         // Done is checked.
         settle();
       },
       0, true},
  };
  for (const row& c : rows) {
    press(10, 20);
    auto out = std::make_shared<outcome>();
    s_->StartDataDrag(request(transfer::TextData("x"), out));
    // dataDrag is held while the drag runs and must be gone after its end, or the surface would
    // still count as dragging.
    ASSERT_TRUE(s_->dataDrag) << c.name;
    c.end(*s_);
    EXPECT_EQ(out->calls, 1) << c.name;
    EXPECT_EQ(out->last.Operation, c.op) << c.name;
    EXPECT_EQ(out->last.Canceled, c.canceled) << c.name;
    EXPECT_FALSE(out->last.Err) << c.name;
    EXPECT_FALSE(s_->dataDrag) << c.name;
    EXPECT_FALSE(pb::CurrentDrag()) << c.name;
  }
  // With no drag, a cancel posts nothing that could end a later one.
  s_->CancelDataDrag();
  // Gives a wrongly posted cancel the chance to arrive; the second settle below does the same once
  // a new drag is running.
  settle();
  press(10, 20);
  auto out = std::make_shared<outcome>();
  s_->StartDataDrag(request(transfer::TextData("x"), out));
  settle();
  EXPECT_TRUE(pb::CurrentDrag());
  EXPECT_EQ(out->calls, 0);
}

TEST_F(Drags, ClosingTheWindowCancelsItsDrag) {
  press(10, 20);
  auto out = std::make_shared<outcome>();
  s_->StartDataDrag(request(transfer::TextData("x"), out));
  // Done must still be called when the window goes away in mid-drag, since the caller waits for it
  // to finish the request.
  w_->Close();
  settle();
  EXPECT_EQ(out->calls, 1);
  EXPECT_TRUE(out->last.Canceled);
  EXPECT_FALSE(pb::CurrentDrag());
}

TEST_F(Drags, ANegativePositionStartsAtTheLastPress) {
  press(30, 25);
  auto out = std::make_shared<outcome>();
  platform::DragRequest r = request(transfer::TextData("x"), out);
  // One negative coordinate discards the pair: Y is 70, yet the press at 30, 25 is used for both.
  // Less the hot spot that gives 30 - 4 = 26 and 25 - 2 = 23; keeping Y would have given 68.
  r.X = -1;
  r.Y = 70;
  r.HotX = 4;
  r.HotY = 2;
  s_->StartDataDrag(std::move(r));
  std::optional<pb::Drag> drag = pb::CurrentDrag();
  ASSERT_TRUE(drag);
  ASSERT_EQ(drag->items.size(), 1u);
  EXPECT_EQ(drag->items[0].x, 26);
  EXPECT_EQ(drag->items[0].y, 23);
}

// A preview needs width × height × 4 bytes. Too few bytes or a size that is not positive falls
// back to the 32 by 32 default image, and the drag starts regardless.
TEST_F(Drags, APreviewIsDrawnInRGBAOrderAndAWrongOneGivesTheDefaultImage) {
  // Two pixels, blue-green-red-alpha: pure blue, then pure red.
  std::vector<uint8_t> bgra = {255, 0, 0, 255, 0, 0, 255, 255};
  struct row {
    std::string name;
    std::vector<uint8_t> preview;
    int width, height;
    std::string image;
  };
  std::vector<row> rows = {
      {"whole", bgra, 2, 1, "2x1"},
      {"longer than needed", {255, 0, 0, 255, 0, 0, 255, 255, 9, 9, 9, 9}, 2, 1, "2x1"},
      {"one byte short", {255, 0, 0, 255, 0, 0, 255}, 2, 1, "NSMultipleDocuments"},
      {"a row short", bgra, 2, 2, "NSMultipleDocuments"},
      {"zero width", bgra, 0, 1, "NSMultipleDocuments"},
      {"negative height", bgra, 2, -1, "NSMultipleDocuments"},
      // 4 × 32768 × 32768 is 2^32: zero in 32-bit arithmetic.
      {"overflowing size", bgra, 32768, 32768, "NSMultipleDocuments"},
      {"largest size", bgra, 0x7fffffff, 0x7fffffff, "NSMultipleDocuments"},
  };
  for (const row& c : rows) {
    press(10, 20);
    auto out = std::make_shared<outcome>();
    platform::DragRequest r = request(transfer::TextData("x"), out);
    r.Preview = c.preview;
    r.Width = c.width;
    r.Height = c.height;
    s_->StartDataDrag(std::move(r));
    std::optional<pb::Drag> drag = pb::CurrentDrag();
    ASSERT_TRUE(drag) << c.name;
    EXPECT_EQ(drag->items[0].image, c.image) << c.name;
    if (c.image == "2x1") {
      EXPECT_EQ(drag->items[0].pixels, (std::vector<uint8_t>{0, 0, 255, 255, 255, 0, 0, 255})) << c.name;
      EXPECT_EQ(drag->items[0].width, 2) << c.name;
      EXPECT_EQ(drag->items[0].height, 1) << c.name;
    } else {
      EXPECT_EQ(drag->items[0].width, 32) << c.name;
      EXPECT_EQ(drag->items[0].height, 32) << c.name;
    }
    pb::ReleaseOverNothing();
  }
}

TEST_F(Drags, FailuresReachDoneWithTheirErrors) {
  // No press has happened since SetUp, so the request fails before any native drag exists.
  auto out = std::make_shared<outcome>();
  s_->StartDataDrag(request(transfer::TextData("x"), out));
  EXPECT_EQ(out->calls, 1);
  EXPECT_EQ(out->last.Err.Text(), "qelo: native drag needs a pointer gesture");
  EXPECT_FALSE(out->last.Canceled);
  EXPECT_FALSE(pb::CurrentDrag());

  press(10, 20);
  pb::RefuseDrags(true);
  out = std::make_shared<outcome>();
  s_->StartDataDrag(request(transfer::TextData("x"), out));
  EXPECT_EQ(out->calls, 1);
  EXPECT_EQ(out->last.Err.Text(), "qelo: AppKit failed to start drag");
  EXPECT_EQ(out->last.Operation, 0);
  // An error is not a cancel: Done gets Err with Canceled false, so a caller can tell failure from
  // a user who gave up.
  EXPECT_FALSE(out->last.Canceled);
  // A refused drag must not leave dataDrag set, as the next request in this test needs a free
  // surface.
  EXPECT_FALSE(s_->dataDrag);
  pb::RefuseDrags(false);

  // A failed read leaves the type without data and makes the drop an error.
  const base::Error broken = base::NewError("producer broke");
  out = std::make_shared<outcome>();
  transfer::Data data = transfer::NewData({transfer::NewItem(
      {transfer::Lazy("text/plain", [broken]() -> base::Result<std::vector<uint8_t>> { return broken; })})});
  s_->StartDataDrag(request(data, out));
  EXPECT_FALSE(pb::DropReads(0, "public.utf8-plain-text"));
  EXPECT_FALSE(pb::DropReads(0, "public.png")) << "a format the item lacks";
  // The receiver claims a copy, but the failed read outweighs it: the operation is 0 and Err
  // carries the producer's error.
  pb::DropDrag(1);
  EXPECT_EQ(out->calls, 1);
  EXPECT_EQ(out->last.Operation, 0);
  EXPECT_FALSE(out->last.Canceled);
  EXPECT_TRUE(base::Is(out->last.Err, broken)) << out->last.Err.Text();
}

// ---- incoming drags

// Answers every drag event as the content would, and keeps what it was offered.
struct content {
  // What the answer returns; false refuses the drag whatever op says.
  bool accept = true;
  transfer::Operation op = transfer::OperationCopy;
  std::vector<transfer::Format> wanted = {"text/uri-list"};
  std::vector<platform::DataDragEvent> seen;  // copies, taken when told
  std::vector<std::pair<double, double>> at;  // the events' positions

  // The function captures this, so the content must stay alive for as long as the recorder may
  // call it.
  std::function<bool(const platform::SurfaceEvent&)> answer() {
    return [this](const platform::SurfaceEvent& ev) {
      // Pointer, focus and other events carry no drag; they are declined and not recorded.
      if (!ev.Drag) return false;
      // Copied before the answer is written, so seen holds what the surface offered and not what
      // the content replied.
      seen.push_back(*ev.Drag);
      at.push_back({ev.X, ev.Y});
      ev.Drag->Operation = op;
      ev.Drag->Formats = wanted;
      return accept;
    };
  }
};

TEST_F(Drags, FilesFromAnotherApplicationAreOfferedWithTheSuggestedOperation) {
  content c;
  h_->answer = c.answer();
  struct row {
    uint64_t flags;
    transfer::Operation suggested;
  };
  // Option suggests copy, Command suggests move, and Option wins when both are held. Without
  // either, nothing is suggested.
  for (row m : {row{0, 0}, row{kOptionFlag, transfer::OperationCopy}, row{kCommandFlag, transfer::OperationMove},
                row{kOptionFlag | kCommandFlag, transfer::OperationCopy}}) {
    pb::IncomingDrag in(w_->Handle(),
                        {{{"public.file-url", dragBytes("file:///tmp/a.txt")}, {"public.utf8-plain-text", dragBytes("a")}},
                         {{"public.file-url", dragBytes("file:///tmp/b.txt")}}},
                        1 | 16 | kLinkMask);
    in.HoldModifiers(m.flags);
    c.seen.clear();
    EXPECT_EQ(in.Move(20, 30), 1u);
    ASSERT_EQ(c.seen.size(), 1u);
    const platform::DataDragEvent& e = c.seen[0];
    EXPECT_EQ(e.Offer.Formats, (std::vector<transfer::Format>{"application/x-qelo-file-list", "text/uri-list",
                                                              "text/plain"}));
    // The source also allows link, which the surface leaves out of the offer.
    EXPECT_EQ(e.Offer.Operations, transfer::OperationCopy | transfer::OperationMove);
    EXPECT_EQ(e.Offer.Suggested, m.suggested) << m.flags;
    EXPECT_TRUE(e.HasFiles);
    EXPECT_EQ(e.Session, "");
    in.Exit();
  }
  // Discards the loop's events so that the sequence below starts empty.
  kinds();

  pb::IncomingDrag in(w_->Handle(),
                      {{{"public.file-url", dragBytes("file:///tmp/a.txt")}, {"public.utf8-plain-text", dragBytes("a")}},
                       {{"public.file-url", dragBytes("file:///tmp/b.txt")}}},
                      1);
  c.seen.clear();
  c.at.clear();
  EXPECT_EQ(in.Move(20, 30), 1u);
  EXPECT_EQ(in.Move(25, 35), 1u);
  EXPECT_TRUE(in.Drop());
  // Kind 21 is the drag over the view, 22 its leaving and 23 the drop. Two moves give two 21s; the
  // drop asks once more, then delivers.
  EXPECT_EQ(kinds(), "21 21 21 23");
  ASSERT_EQ(c.seen.size(), 4u);
  // In the view's coordinates, from its top left; the drop where the drag was last.
  EXPECT_EQ(c.at, (std::vector<std::pair<double, double>>{{20, 30}, {25, 35}, {25, 35}, {25, 35}}));
  // Each file URL arrives as the URI list the content asked for.
  const transfer::Data& dropped = c.seen[3].Data;
  ASSERT_EQ(dropped.Items().size(), 2u);
  EXPECT_EQ(dragText(*dropped.Items()[0].Read("text/uri-list")), "file:///tmp/a.txt");
  EXPECT_EQ(dragText(*dropped.Items()[1].Read("text/uri-list")), "file:///tmp/b.txt");
  // The item also had plain text, but just the formats the content wanted reach the dropped data.
  EXPECT_EQ(dropped.Items()[0].Formats(), std::vector<transfer::Format>{"text/uri-list"});
}

TEST_F(Drags, TheContentsAnswerDecidesTheOperationShownAndTheDrop) {
  s_->SetDropFormats({"text/plain"});
  struct row {
    bool accept;
    transfer::Operation op;
    uint64_t mask;
    bool dropped;
  };
  for (row r : {row{true, transfer::OperationCopy, 1, true}, row{true, transfer::OperationMove, 16, true},
                row{true, transfer::OperationCopy | transfer::OperationMove, 17, true},
                row{false, transfer::OperationCopy, 0, false}}) {
    content c;
    c.accept = r.accept;
    c.op = r.op;
    c.wanted = {"text/plain"};
    h_->answer = c.answer();
    pb::IncomingDrag in(w_->Handle(), {{{"public.utf8-plain-text", dragBytes("hello")}}}, 1 | 16);
    // The answer's operation comes back as AppKit's mask: copy 1, move 16, both 17. A refusal
    // gives 0 even though op says copy.
    EXPECT_EQ(in.Move(10, 10), r.mask) << int(r.op);
    EXPECT_EQ(in.Drop(), r.dropped) << int(r.op);
    // A refused drop asks the content again and then stops, with neither a drop nor a leave.
    EXPECT_EQ(kinds(), r.accept ? "21 21 23" : "21 21") << int(r.op);
    if (r.accept) {
      EXPECT_EQ(dragText(*c.seen.back().Data.Read("text/plain")), "hello");
    }
  }
}

TEST_F(Drags, AnExitIsALeaveWithoutPositionAndTheSessionOfOurOwnDragIsRead) {
  content c;
  h_->answer = c.answer();
  pb::IncomingDrag in(w_->Handle(),
                      {{{"public.file-url", dragBytes("file:///tmp/a.txt")}, {sessionType(), dragBytes("session-9")}}}, 1);
  in.Move(40, 30);
  in.Exit();
  EXPECT_EQ(kinds(), "21 22");
  ASSERT_EQ(c.seen.size(), 2u);
  // A leave has no position of its own, so it reports 0, 0 rather than the last move at 40, 30.
  EXPECT_EQ(c.at[1], (std::pair<double, double>{0, 0}));
  EXPECT_EQ(c.seen[1].Session, "session-9");
  // The session type is read into Session and is not listed among the formats offered.
  EXPECT_EQ(c.seen[1].Offer.Formats,
            (std::vector<transfer::Format>{"application/x-qelo-file-list", "text/uri-list"}));
}

TEST_F(Drags, ARepresentationOverTheLimitFailsTheDrop) {
  s_->SetDropFormats({"text/plain"});
  content c;
  c.wanted = {"text/plain"};
  h_->answer = c.answer();
  // Checks both sides of the limit: exactly kMaxData bytes are delivered, one more fails the drop.
  for (uint64_t size : {kMaxData, kMaxData + 1}) {
    c.seen.clear();
    {
      pb::IncomingDrag in(w_->Handle(), {{{"public.utf8-plain-text", std::vector<uint8_t>(size, 'a')}}}, 1);
      in.Move(10, 10);
      // Drops the move's events, leaving those that Drop itself sends.
      kinds();
      bool dropped = in.Drop();
      if (size == kMaxData) {
        EXPECT_TRUE(dropped);
        EXPECT_EQ(kinds(), "21 23");
        EXPECT_EQ(c.seen.back().Data.Read("text/plain")->size(), kMaxData);
      } else {
        EXPECT_FALSE(dropped);
        EXPECT_EQ(kinds(), "21 22") << "the content hears the drag leave rather than a drop";
      }
    }
    c.seen.clear();
  }
}

}  // namespace
}  // namespace darwin

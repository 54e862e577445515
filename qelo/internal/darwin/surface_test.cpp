/*
 * Drives a drawn window's surface through a simulated system (clock, input, pixels, windows,
 * release) and checks the events that its content would receive. The fixtures build on one
 * another: the first opens a window and counts frames, the second turns pointer and key events
 * into readable lines, the third opens a window with text input active. A test opens its window,
 * changes the simulated state or calls the view's methods, lets the backend step where needed, and
 * then reads the recorder. The reading helpers empty the event list, so a check sees just what
 * happened since the last one.
 */
#include "qelo/internal/darwin/surface.h"

#include <gtest/gtest.h>

#include "qelo/internal/darwin/harness_test.h"
#include "standin/control/clock.h"
#include "standin/control/input.h"
#include "standin/control/pixels.h"
#include "standin/control/windows.h"
#include "standin/control/world.h"
#include "testsupport/png.h"

namespace darwin {
namespace {

// The tests rely on these numbers: with 200 by 100 points, a pointer at 10,10 is inside the window
// and one at 500,500 is outside.
platform::WindowOptions drawn() {
  platform::WindowOptions o;
  o.Title = "Drawn";
  o.X = 100;
  o.Y = 100;
  o.Width = 200;
  o.Height = 100;
  o.Closable = true;
  o.Resizable = true;
  o.Movable = true;
  o.Opacity = 1.0;
  o.Surface = true;
  return o;
}

class Surfaces : public QuietBackend {
 protected:
  void SetUp() override {
    QuietBackend::SetUp();
    // The input state outlives a single test, so it is reset on both sides of one. Otherwise a
    // pointer position, keyboard type or input method set by one test could change the next.
    standin::input::Reset();
  }
  // Undoes the setup in reverse order: the window has to go while the backend and the simulated
  // input still work. The pointer is null when a test opened no window or has already released its
  // own.
  void TearDown() override {
    if (w_) w_->Close();
    w_.reset();
    standin::input::Reset();
    QuietBackend::TearDown();
  }

  // Opens and shows a drawn window; the profile must be set before.
  std::shared_ptr<surface> open(bool show = true) {
    // A new recorder for each window keeps late events of an earlier window out of the list that
    // the test reads.
    h_ = std::make_shared<WindowRecorder>();
    auto made = backend().NewWindow(&opts_, h_);
    EXPECT_TRUE(made.ok());
    w_ = asWindow(*made);
    if (show) w_->Show();
    // Lets the work caused by opening and showing finish, then drops its events, so that tests
    // count from zero. Clearing before settling would let the opening frame leak into the first
    // count.
    settle();
    h_->surfaceEvents.clear();
    return w_->surface;
  }

  // The kinds of the surface events since the last call, as "0 1 0".
  std::string kinds() {
    std::string out;
    for (const auto& e : h_->surfaceEvents) out += (out.empty() ? "" : " ") + std::to_string(int(e.Kind));
    h_->surfaceEvents.clear();
    return out;
  }
  // Counts the frames but discards the other kinds too, so a bare call also serves to empty the
  // list.
  int frames() {
    int n = 0;
    for (const auto& e : h_->surfaceEvents) n += e.Kind == platform::EventFrame;
    h_->surfaceEvents.clear();
    return n;
  }
  void steps(int n) {
    for (int i = 0; i < n; i++) backend().Step();
  }
  // Asks the view itself, because a frame can be owed through AppKit's display pass as well as
  // through the link or the timer.
  bool needsDisplay(const std::shared_ptr<surface>& s) { return sendBool(s->view, "needsDisplay"); }

  platform::WindowOptions opts_ = drawn();
  std::shared_ptr<WindowRecorder> h_;
  std::shared_ptr<window> w_;
};

TEST_F(Surfaces, FrameIntervalFollowsTheScreenRate) {
  auto s = open();
  struct row {
    int fps;
    int64_t interval;
  };
  // The interval is a billion nanoseconds divided by the rate, rounded down: 120 gives 8333333. A
  // rate of 24 would give 41666666 but is held at 33333333, the interval for 30, and a rate of 0
  // counts as 60.
  for (row r : {row{120, 8333333}, row{24, 33333333}, row{0, 16666666}, row{60, 16666666}}) {
    standin::input::SetScreenRate(r.fps);
    EXPECT_EQ(s->refresh(), r.interval) << r.fps << " fps";
  }
}

// A content may hold its surface past the window (an event in progress when
// a handler closes the window): what it asks then has neutral answers and
// touches no freed window. Under the address sanitizer a read of the gone
// window fails here.
TEST_F(Surfaces, ASurfaceHeldPastItsWindowAnswersWithoutIt) {
  auto s = open();
  // Puts the pointer over the window, so that the later cursor change is not merely the case of a
  // pointer outside.
  standin::input::MovePointer(w_->Handle(), 20, 20);
  w_->Close();
  settle();
  // Gives up the test's own reference after the close has settled. From here the surface lives
  // through s alone, and its back pointer to the window must have become null.
  w_.reset();
  EXPECT_EQ(s->w, nullptr);
  s->RequestFrame();
  s->SetCursor(platform::CursorText);
  EXPECT_TRUE(s->Occluded());
  EXPECT_FALSE(s->WideGamut());
  EXPECT_FALSE(s->ShowsMaterial());
  EXPECT_EQ(s->RefreshRate(), 0);
}

TEST_F(Surfaces, FirstRequestOnAVisibleWindowDrawsInTheNextDisplayPass) {
  auto s = open();
  // The rest of the test is about the choice between display pass and link, which exists only when
  // the surface has a link at all.
  ASSERT_TRUE(s->link);
  s->RequestFrame();
  EXPECT_TRUE(needsDisplay(s));
  EXPECT_FALSE(s->linkRunning);
  backend().Step();
  EXPECT_EQ(frames(), 1);
}

TEST_F(Surfaces, FirstRequestOnAnOccludedWindowStartsTheLink) {
  auto s = open();
  // A hidden window cannot count on a display pass, so the request must start the link and leave
  // the view unmarked.
  standin::windows::SetOccluded(w_->Handle(), true);
  s->RequestFrame();
  EXPECT_TRUE(s->linkRunning);
  EXPECT_FALSE(needsDisplay(s));
  backend().Step();
  EXPECT_EQ(frames(), 1);
}

TEST_F(Surfaces, RequestsCoalesceAndTheLinkPausesOneTickAfterTheLast) {
  auto s = open();
  standin::windows::SetOccluded(w_->Handle(), true);
  s->RequestFrame();
  s->RequestFrame();
  EXPECT_TRUE(s->linkRunning);
  standin::clock::Advance(1.0 / 60);  // the first tick: the frame
  backend().Step();
  EXPECT_EQ(frames(), 1);
  EXPECT_FALSE(s->linkRunning);  // the next tick found nothing due and paused the link
  // Had the two requests been kept apart, the second frame would come out in these extra steps.
  steps(2);
  EXPECT_EQ(frames(), 0);
}

TEST_F(Surfaces, ATickWhileTheLayerNeedsDisplayLeavesTheFrameToUpdateLayer) {
  auto s = open();
  // Hiding the window for the request is what gets the link running. Showing it again and marking
  // the view then leaves both routes pending at once, and the tick has to give way or the content
  // would draw twice.
  standin::windows::SetOccluded(w_->Handle(), true);
  s->RequestFrame();
  standin::windows::SetOccluded(w_->Handle(), false);
  send(s->view, "setNeedsDisplay:", true);
  standin::clock::Advance(1.0 / 60);  // the tick comes before the display pass
  backend().Step();
  EXPECT_EQ(frames(), 1);
}

TEST_F(Surfaces, TwoLayerUpdatesInOnePassGiveOneFrameOutsideLiveResize) {
  auto s = open();
  // Calls the layer update directly, twice with no step between, so both fall into one pass. The
  // second sends no frame but asks for another one later, by whichever route applies.
  send(s->view, "updateLayer");
  send(s->view, "updateLayer");
  EXPECT_EQ(frames(), 1);
  EXPECT_TRUE(s->linkRunning || needsDisplay(s));  // re-requested

  // During a live resize the limit is lifted and both updates send a frame.
  standin::input::SetLiveResize(w_->Handle(), true);
  backend().Step();
  // Throws away what the step above produced, including the frame that was asked for again, so the
  // count below covers the two direct updates alone.
  frames();
  send(s->view, "updateLayer");
  send(s->view, "updateLayer");
  EXPECT_EQ(frames(), 2);
}

TEST_F(Surfaces, ASizeChangeSendsKindOneBeforeTheNextFrame) {
  auto s = open();
  // The new size is only noted in a flag here. The next frame sends the size event first and
  // clears the flag, so the content knows the size before it draws.
  msgSetSize(s->view, sel("setFrameSize:"), NSSize{300, 150});
  EXPECT_TRUE(s->resized);
  backend().Step();
  EXPECT_EQ(kinds(), "1 0");
  EXPECT_FALSE(s->resized);
  auto [width, height, scale] = s->Size();
  EXPECT_EQ(width, 300);
  EXPECT_EQ(height, 150);
  EXPECT_EQ(scale, 2);
}

TEST_F(Surfaces, WithoutADisplayLinkATimerAbsorbsFurtherRequests) {
  // Views hand out display links from macOS 14 on, so release 13 forces the timer route. The
  // release must be set before the window opens, because the surface has its link, or none, by the
  // time open returns.
  standin::world::Reset(13);
  auto s = open();
  ASSERT_FALSE(s->link);
  s->RequestFrame();  // nothing drawn yet: at once
  EXPECT_TRUE(needsDisplay(s));
  send(s->view, "updateLayer");
  EXPECT_EQ(frames(), 1);
  // The update above has just drawn, so this request is too early for another frame and waits on
  // the timer. While the timing flag is set a further request adds nothing, which is why two
  // requests end in one frame.
  s->RequestFrame();  // within the interval: a timer
  EXPECT_TRUE(s->timing);
  s->RequestFrame();
  steps(3);
  EXPECT_FALSE(s->timing);
  EXPECT_EQ(frames(), 1);
}

TEST_F(Surfaces, PresentedBytesReadBackUnchanged) {
  auto s = open();
  // Three pixels take 12 bytes, so a stride of 16 leaves 4 bytes of padding in each row. The
  // comparison covers them too: rows must be passed on with their stride, not packed.
  std::vector<uint8_t> px(16 * 2);
  // The largest value is 31 times 7, or 217, so no byte wraps and all 32 differ. Swapped channels
  // or rows would therefore show.
  for (size_t i = 0; i < px.size(); i++) px[i] = static_cast<uint8_t>(i * 7);
  s->PresentPixels(px, 3, 2, 16);
  auto f = standin::pixels::Presented(s->view.v);
  EXPECT_EQ(f.bgra, px);
  EXPECT_EQ(f.width, 3);
  EXPECT_EQ(f.height, 2);
  EXPECT_EQ(f.stride, 16);
  EXPECT_EQ(f.scale, 2);
  EXPECT_EQ(f.bitmapInfo, 0x2002u);
}

TEST_F(Surfaces, PixelsThatDoNotFitTheSizesShowNothing) {
  auto s = open();
  struct row {
    const char* what;
    size_t bytes;
    int width, height, stride;
  };
  // The rows are variations on a picture that fits, 100 by 50 with stride 400 and 20000 bytes. In
  // the overflow row, stride times height is 2 to the power 60, which is 0 in 32 bits, so a
  // product taken in int would let the 64 bytes pass.
  const row rows[] = {
      {"one byte short", 19999, 100, 50, 400},
      {"stride below four bytes a pixel", 20000, 100, 50, 399},
      {"negative stride", 20000, 100, 50, -400},
      {"stride times height overflows int", 64, 1, 0x40000000, 0x40000000},
      {"zero width", 20000, 0, 50, 400},
      {"negative height", 20000, 100, -50, 400},
  };
  for (const row& r : rows) {
    std::vector<uint8_t> px(r.bytes, 0xff);
    s->PresentPixels(px, r.width, r.height, r.stride);
    EXPECT_TRUE(standin::pixels::Presented(s->view.v).bgra.empty()) << r.what;
  }
  // A fitting picture on the same surface must still appear. This shows that the empty results
  // above come from the sizes and that a refused picture does no lasting harm.
  std::vector<uint8_t> px(20000, 0xff);
  s->PresentPixels(px, 100, 50, 400);
  EXPECT_EQ(standin::pixels::Presented(s->view.v).width, 100);
}

TEST_F(Surfaces, ADrawnTestPatternMatchesItsGoldenPicture) {
  auto s = open();
  // Premultiplied blue, green, red, alpha: four opaque colours, then half-covered
  // red, black, nothing and grey.
  const std::vector<uint8_t> px = {0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 255, 255, 255, 255, 255,
                                   0, 0, 128, 128, 0, 0, 0, 255, 0, 0, 0, 0, 128, 128, 128, 255};
  s->PresentPixels(px, 4, 2, 16);
  std::string path = testing::TempDir() + "surface_pattern.png";
  ASSERT_TRUE(standin::pixels::WritePNG(standin::pixels::Presented(s->view.v), path));
  // Both pictures go through the same decoder and are compared by pixels, so a different PNG
  // compression does not matter.
  auto got = testsupport::ReadPNG(path);
  auto want = testsupport::ReadPNG(std::string(DARWIN_TESTDATA) + "/surface_pattern.png");
  ASSERT_TRUE(got.ok() && want.ok());
  EXPECT_EQ(got->W, want->W);
  EXPECT_EQ(got->H, want->H);
  EXPECT_EQ(got->Pix, want->Pix);
}

TEST_F(Surfaces, CursorsFollowTheSystemRelease) {
  struct row {
    int release;
    platform::Cursor cursor;
    std::string shown;
  };
  // The same cursor is asked for on different releases within one process, so a cursor remembered
  // from an earlier release would fail here. The value 99 is no known cursor and falls back to the
  // arrow.
  const row rows[] = {
      {13, platform::CursorColumnResize, "resizeLeftRightCursor"},
      {15, platform::CursorColumnResize, "columnResizeCursor"},
      {15, platform::CursorResizeNWSE, "frameResize:3:3"},
      {14, platform::CursorResizeNWSE, "_windowResizeNorthWestSouthEastCursor"},
      {15, platform::CursorNone, "image"},
      {15, 99, "arrowCursor"},
      {15, platform::CursorText, "IBeamCursor"},
  };
  for (const row& r : rows) {
    standin::world::Reset(r.release);
    send(nsCursor(r.cursor), "set");
    EXPECT_EQ(standin::input::Cursor(), r.shown) << "cursor " << int(r.cursor) << " on " << r.release;
  }
}

TEST_F(Surfaces, ACursorSetOutsideWaitsForThePointerToEnter) {
  auto s = open();
  standin::input::MovePointer(w_->Handle(), 500, 500);
  // Outside the window the surface may only remember the cursor, since the pointer then belongs to
  // something else. The shown cursor changes once the pointer moves in.
  s->SetCursor(platform::CursorText);
  EXPECT_EQ(standin::input::Cursor(), "arrowCursor");
  standin::input::MovePointer(w_->Handle(), 10, 10);
  EXPECT_EQ(standin::input::Cursor(), "IBeamCursor");
}

TEST_F(Surfaces, ClosingGivesBackEveryObject) {
  standin::world::Reset(15);
  w_.reset();
  auto round = [&] {
    // Autoreleased objects count as live until their pool drains, so the whole life of the window
    // runs inside one. The local surface reference ends with the inner function, before the drain.
    withPool([&] {
      auto s = open();
      // The requested frame and the presented picture are still in place when the window closes,
      // so closing has to give back their objects as well.
      s->RequestFrame();
      std::vector<uint8_t> px(4 * 4 * 4, 0x80);
      s->PresentPixels(px, 4, 4, 16);
      w_->Close();
      w_.reset();
      settle();
    });
    settle();
  };
  // The first window also brings up what the system keeps for the whole
  // process (screens, the main run loop); only later windows are counted.
  round();
  long before = standin::world::LiveObjects();
  round();
  EXPECT_EQ(standin::world::LiveObjects(), before);
}


// ---- pointer and key events

using standin::input::Phase;

// Repeat, precise and modifiers are written only when set, which keeps the expected lines short.
// Scroll distances keep six decimals, as in -40.000000, while pointer positions are cut to whole
// numbers.
std::string describe(const platform::SurfaceEvent& e) {
  std::string out = "kind " + std::to_string(int(e.Kind));
  switch (e.Kind) {
    case platform::EventPointerMove:
    case platform::EventPointerDown:
    case platform::EventPointerUp:
      out += " at " + std::to_string(int(e.X)) + "," + std::to_string(int(e.Y)) + " button " +
             std::to_string(e.Button) + " clicks " + std::to_string(e.Clicks);
      break;
    case platform::EventKeyDown:
    case platform::EventKeyUp:
      out += " key " + std::to_string(e.Key) + " physical " + std::to_string(e.PhysicalKey);
      if (e.Repeat) out += " repeat";
      break;
    case platform::EventScroll:
      out += " d " + std::to_string(e.DX) + "," + std::to_string(e.DY) + (e.Precise ? " precise" : "");
      break;
    default:
      break;
  }
  if (e.Mods) out += " mods " + std::to_string(int(e.Mods));
  return out;
}

class SurfaceInput : public Surfaces {
 protected:
  // Frames and size changes are left out because they depend on display timing, not on the input
  // under test.
  std::vector<std::string> events() {
    std::vector<std::string> out;
    for (const auto& e : h_->surfaceEvents) {
      if (e.Kind != platform::EventFrame && e.Kind != platform::EventResize) out.push_back(describe(e));
    }
    h_->surfaceEvents.clear();
    return out;
  }
  uintptr_t win() { return w_->Handle(); }
};

using Lines = std::vector<std::string>;

TEST_F(SurfaceInput, AControlClickIsASecondaryPressUntilItsRelease) {
  open();
  standin::input::Button(win(), 0, Phase::Press, 10, 20, 1, 0x40000);
  standin::input::Button(win(), 0, Phase::Drag, 12, 22, 1, 0x40000);
  // The release comes without the Control flag and must still report button 1: the surface
  // remembers what the press became until the button goes up. The next plain press is button 0
  // again.
  standin::input::Button(win(), 0, Phase::Release, 12, 22, 1);
  standin::input::Button(win(), 0, Phase::Press, 30, 40, 2);
  EXPECT_EQ(events(), (Lines{"kind 3 at 10,20 button 1 clicks 1 mods 2", "kind 2 at 12,22 button 1 clicks 1 mods 2",
                             "kind 4 at 12,22 button 1 clicks 1", "kind 3 at 30,40 button 0 clicks 2"}));
}

TEST_F(SurfaceInput, SideButtonsAreKeysAndHigherButtonsAreOther) {
  open();
  // Buttons 3 and 4 arrive as keys 76 and 77, down on press and up on release. A drag with one of
  // them sends nothing, as a key has no position. Button 5 is a pointer press again, reported as
  // button 2.
  standin::input::Button(win(), 3, Phase::Press, 5, 5);
  standin::input::Button(win(), 3, Phase::Drag, 6, 6);
  standin::input::Button(win(), 4, Phase::Release, 6, 6);
  standin::input::Button(win(), 5, Phase::Press, 7, 7);
  EXPECT_EQ(events(), (Lines{"kind 7 key 76 physical 0", "kind 8 key 77 physical 0",
                             "kind 3 at 7,7 button 2 clicks 1"}));
}

TEST_F(SurfaceInput, OnlyPlainLeftPressesReplaceTheWindowsLastPress) {
  open();
  standin::input::Button(win(), 0, Phase::Press, 5, 5);
  objc::ID left = w_->lastMouseDown;
  ASSERT_TRUE(left);
  standin::input::Button(win(), 0, Phase::Release, 5, 5);
  // Neither a right press nor a left press with Control may replace the stored event, so the test
  // compares the object itself and not its contents.
  standin::input::Button(win(), 1, Phase::Press, 5, 5);
  standin::input::Button(win(), 0, Phase::Press, 5, 5, 1, 0x40000);
  EXPECT_EQ(w_->lastMouseDown, left);
}

TEST_F(SurfaceInput, WheelLinesAreFortyPointsAndTrackpadDeltasPassAsTheyAre) {
  open();
  // The sign is turned round, so one line up becomes -40. The horizontal zero is negated too and
  // prints as -0.000000.
  standin::input::Scroll(win(), 10, 10, 0, 1, false);
  // Precise distances are only negated, not scaled. The flag 0x20000 becomes modifier 1 and
  // 0x100000 becomes 8, together 9.
  standin::input::Scroll(win(), 10, 10, 0.5, 2.5, true, 0x20000 | 0x100000);
  EXPECT_EQ(events(), (Lines{"kind 6 d -0.000000,-40.000000", "kind 6 d -0.500000,-2.500000 precise mods 9"}));
}

TEST_F(SurfaceInput, KeysByTableCharacterAndPosition) {
  open();
  w_->Focus();
  events();
  struct row {
    uint16_t code;
    const char* chars;
    uint64_t flags;
    std::string want;
  };
  // The key follows the typed character and the physical key follows the key code, which is why
  // the AZERTY row has 50 for one and 66 for the other. What neither table knows is reported as 0,
  // not dropped.
  const row rows[] = {
      {36, "\r", 0, "kind 7 key 1 physical 1"},                  // Return
      {76, "\x03", 0, "kind 7 key 1 physical 1"},                // keypad Enter
      {114, "", 0, "kind 7 key 7 physical 7"},                    // Help is Insert
      {0, "a", 0x20000 | 0x100000, "kind 7 key 50 physical 50 mods 9"},
      {12, "a", 0, "kind 7 key 50 physical 66"},                  // Q's place typing a (AZERTY)
      {50, "`", 0, "kind 7 key 38 physical 38"},
      {10, "§", 0, "kind 7 key 0 physical 0"},
  };
  for (const row& r : rows) {
    standin::input::KeyDown(win(), r.code, r.chars, r.flags);
    // Each row must give exactly one line, so this also shows that no text event follows a key
    // while text input is inactive.
    EXPECT_EQ(events(), Lines{r.want}) << "key code " << r.code;
  }
  standin::input::KeyDown(win(), 0, "a", 0, true);
  standin::input::KeyUp(win(), 0, "a");
  standin::input::FlagsChanged(win(), 0x80000);
  EXPECT_EQ(events(), (Lines{"kind 7 key 50 physical 50 repeat", "kind 8 key 50 physical 50", "kind 9 mods 4"}));
}

TEST_F(SurfaceInput, AnISOKeyboardSwapsTheSectionAndGraveKeys) {
  open();
  w_->Focus();
  standin::input::SetKeyboardISO(true);
  events();
  // On an ISO keyboard code 10 takes the place that code 50 has in the previous test, physical key
  // 38, and code 50 becomes the unnamed one.
  standin::input::KeyDown(win(), 10, "`");
  standin::input::KeyDown(win(), 50, "<");
  EXPECT_EQ(events(), (Lines{"kind 7 key 38 physical 38", "kind 7 key 0 physical 0"}));
}

TEST_F(SurfaceInput, FocusFollowsTheWindowOnlyWhileTheSurfaceIsFirstResponder) {
  open();
  w_->Focus();
  events();
  w_->surfaceKeyChanged(false);
  w_->surfaceKeyChanged(true);
  EXPECT_EQ(events(), (Lines{"kind 13", "kind 12"}));
  // Makes the window itself first responder, which takes the focus from the surface. The events of
  // that change are dropped, so the last check sees only that the window's key change stays
  // silent.
  send(w_->win, "makeFirstResponder:", w_->win);
  events();
  w_->surfaceKeyChanged(true);
  EXPECT_EQ(events(), Lines{});
}

TEST_F(SurfaceInput, EditCommandsCarryTheirNames) {
  open();
  for (const char* cmd : {"copy:", "cut:", "paste:", "pasteAsPlainText:", "selectAll:", "undo:", "redo:", "delete:"}) {
    send(w_->surface->view, cmd, objc::ID{});
  }
  // The event text is the command without its colon, except that pasting as plain text is reported
  // as an ordinary paste.
  std::string texts;
  for (const auto& e : h_->surfaceEvents) texts += e.Text + " ";
  EXPECT_EQ(texts, "copy cut paste paste selectAll undo redo delete ");
}

// ---- text input

constexpr uint64_t kNotFound = 0x7FFFFFFFFFFFFFFF;
// AppKit's way to say that there is no range. The tests pass it for text without a replacement
// range and expect it back when nothing is marked.
const nsRange none{kNotFound, 0};

// Records what the input system asks of the content, in UTF-16 offsets.
class RecordingClient final : public platform::TextInputClient {
 public:
  std::tuple<platform::RectF, platform::TextRange, bool> BoundsForRange(platform::TextRange r) override {
    calls.push_back("bounds " + range(r));
    return {platform::RectF{10, 20, 0, 16}, r, true};
  }
  std::optional<int> IndexForPoint(double x, double y) override {
    calls.push_back("index " + std::to_string(int(x)) + "," + std::to_string(int(y)));
    return 3;
  }
  // The test sets this value itself. SetMarkedText only records the call, so a composition sent to
  // this client does not become marked here.
  std::optional<platform::TextRange> MarkedRange() override { return marked; }
  void ReplaceText(const platform::TextRange* r, const std::string& text) override {
    calls.push_back("replace " + (r ? range(*r) : std::string("none")) + " " + text);
  }
  platform::TextSelection Selection() override { return {{2, 4}, true}; }
  void SetMarkedText(const platform::TextRange* r, const std::string& text, platform::TextRange sel) override {
    calls.push_back("mark " + (r ? range(*r) : std::string("none")) + " " + text + " " + range(sel));
  }
  // Answers with two units whatever length was asked for, so a test can tell whether the surface
  // reports the client's range or merely repeats the request.
  std::tuple<std::string, platform::TextRange> TextForRange(platform::TextRange r) override {
    calls.push_back("text " + range(r));
    return {"xy", {r.Start, r.Start + 2}};
  }
  void UnmarkText() override { calls.push_back("unmark"); }

  static std::string range(platform::TextRange r) { return std::to_string(r.Start) + "-" + std::to_string(r.End); }
  std::optional<platform::TextRange> marked;
  std::vector<std::string> calls;
};

class SurfaceText : public SurfaceInput {
 protected:
  // Start and End count whole characters, while nsRange counts UTF-16 units, so the two differ as
  // soon as the text holds a character outside the basic plane.
  std::shared_ptr<surface> active(const std::string& text, int start, int end) {
    auto s = open();
    platform::TextInputState st;
    st.Active = true;
    st.Text = text;
    st.Start = start;
    st.End = end;
    st.Caret = {40, 8, 0, 14};
    s->SetTextInput(st);
    return s;
  }
  // Formats only inserts and compositions, and adds the replaced range only when the event has
  // one, so a plain insert stays short.
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (const auto& e : h_->surfaceEvents) {
      if (e.Kind != platform::EventTextInsert && e.Kind != platform::EventTextMarked) continue;
      std::string line = std::to_string(int(e.Kind)) + " '" + e.Text + "'";
      if (e.Kind == platform::EventTextMarked) line += " caret " + std::to_string(e.Caret);
      if (e.Replace) line += " replace " + std::to_string(e.From) + "-" + std::to_string(e.To);
      out.push_back(line);
    }
    h_->surfaceEvents.clear();
    return out;
  }
  cgRect firstRect(const std::shared_ptr<surface>& s, nsRange r, nsRange* actual) {
    using fn = cgRect (*)(objc::ID, objc::SEL, nsRange, nsRange*);
    // On x86-64 a rectangle is too large for the return registers, and Objective-C needs a
    // separate entry point for such calls. The cast must match the method's signature exactly, or
    // the arguments arrive in the wrong places.
    return reinterpret_cast<fn>(rt.msgSendStret)(s->view, sel("firstRectForCharacterRange:actualRange:"), r, actual);
  }
};

TEST_F(SurfaceText, SelectedRangesCountUTF16Units) {
  auto s = active("abcde", 5, 5);
  EXPECT_EQ(s->selectedRange(), (nsRange{5, 0}));
  s = nullptr;
  w_->Close();
  // The character in the middle takes two UTF-16 units, so offset 2 in the state becomes 1 + 2 =
  // 3.
  auto t = active("a\U0001F600b", 2, 2);
  EXPECT_EQ(t->selectedRange(), (nsRange{3, 0}));
  EXPECT_EQ(t->markedRange(), none);
}

TEST_F(SurfaceText, ACompositionThenItsCommit) {
  auto s = active("xy", 1, 1);
  // The composition starts at the caret, offset 1, and is 2 units long, so the marked range is 1
  // with length 2. The caret inside it, at 2, is reported as 1 + 2 = 3.
  s->setMarkedText("ab", {2, 0}, none);
  EXPECT_EQ(texts(), Lines{"11 'ab' caret 2"});
  EXPECT_TRUE(s->hasMarkedText());
  EXPECT_EQ(s->markedRange(), (nsRange{1, 2}));
  EXPECT_EQ(s->selectedRange(), (nsRange{3, 0}));
  // A commit first empties the composition and then inserts, so the content never holds both the
  // marked and the final text.
  s->insertText("cd", none);
  EXPECT_EQ(texts(), (Lines{"11 '' caret 0", "10 'cd'"}));
  EXPECT_FALSE(s->hasMarkedText());
}

TEST_F(SurfaceText, RangesAroundACompositionMapToTheFieldsText) {
  auto s = active("abcdef", 3, 4);
  // The composition takes the place of the selected d, so the input system sees abcXYef. Offset 6
  // there is the f, at 5 in the field, and a position inside the composition maps to the whole
  // replaced range, 3 to 4. A range past the end is cut to the text.
  s->setMarkedText("XY", {2, 0}, none);
  EXPECT_EQ(s->textRange({6, 1}), (std::pair<int, int>{5, 6}));
  EXPECT_EQ(s->textRange({4, 0}), (std::pair<int, int>{3, 4}));
  nsRange actual{};
  EXPECT_EQ(s->substring({2, 3}, &actual), "cXY");
  EXPECT_EQ(actual, (nsRange{2, 3}));
  EXPECT_EQ(s->substring({5, 100}, &actual), "ef");
}

TEST_F(SurfaceText, AnInputMethodReadsARangeAsANewAttributedString) {
  auto s = active("abcdef", 3, 4);
  s->setMarkedText("XY", {2, 0}, none);
  auto ask = [&](nsRange r, nsRange* actual) {
    using fn = objc::ID (*)(objc::ID, objc::SEL, nsRange, nsRange*);
    return reinterpret_cast<fn>(rt.msgSend)(s->view, sel("attributedSubstringForProposedRange:actualRange:"), r,
                                            actual);
  };
  nsRange actual{};
  objc::ID first = ask({2, 3}, &actual);
  ASSERT_TRUE(first);
  EXPECT_TRUE(sendBool(first, "isKindOfClass:", class_("NSAttributedString")));
  EXPECT_EQ(stringOf(first), "cXY");
  EXPECT_EQ(actual, (nsRange{2, 3}));
  objc::ID second = ask({2, 3}, nullptr);
  EXPECT_NE(second, first);
  EXPECT_EQ(stringOf(second), "cXY");

  // With a client the text comes from the client. One unit is asked for, two come back, and the
  // actual range has to say so.
  auto client = std::make_shared<RecordingClient>();
  platform::TextInputState st = s->input;
  st.Client = client;
  s->SetTextInput(st);
  EXPECT_EQ(stringOf(ask({4, 1}, &actual)), "xy");
  EXPECT_EQ(actual, (nsRange{4, 2}));
}

// AppKit drains its pool once the event is over, so a window the content
// closes while handling the window's own event lives until the event ends.
TEST_F(SurfaceText, AWindowClosedByItsOwnEventOutlivesTheEvent) {
  struct Row {
    const char* name;
    platform::SurfaceEventKind closesOn;
    std::function<void(uintptr_t)> event;
  } rows[] = {
      {"a typed key", platform::EventKeyDown, [](uintptr_t w) { standin::input::KeyDown(w, 0xFF, "a"); }},
      {"a click", platform::EventPointerDown,
       [](uintptr_t w) { standin::input::Button(w, 0, standin::input::Phase::Press, 10, 10); }},
  };
  for (const Row& r : rows) {
    // Plays the part of AppKit's pool around one event. What the close releases must last until
    // the pop, because the view's own method is still running when the handler returns.
    void* pool = rt.poolPush();
    // Text input is active so that a typed key still has its way to the input method ahead of it
    // after the handler has closed the window.
    active("", 0, 0);
    w_->Focus();
    h_->onSurfaceEvent = [&](const platform::SurfaceEvent& e) {
      if (e.Kind == r.closesOn) w_->Close();
    };
    r.event(win());
    // The callback refers to the loop's row, so it is taken away before that row goes out of
    // scope.
    h_->onSurfaceEvent = nullptr;
    EXPECT_TRUE(w_->closed) << r.name;
    EXPECT_EQ(h_->takeOnly({"Closed"}), "Closed") << r.name;
    rt.poolPop(pool);
  }
}

TEST_F(SurfaceText, AnEmptyInsertSendsNoCommit) {
  auto s = active("ab", 1, 1);
  s->insertText("", none);
  EXPECT_EQ(texts(), Lines{});
  // Empty text with a range is a deletion and must reach the content, unlike empty text without
  // one, which changes nothing.
  s->insertText("", {0, 1});
  EXPECT_EQ(texts(), Lines{"10 '' replace 0-1"});
}

TEST_F(SurfaceText, TheCaretMovingInvalidatesCoordinatesTheTextAloneDoesNot) {
  auto s = active("ab", 1, 1);
  int before = standin::input::Invalidations(s->view.v);
  platform::TextInputState st = s->input;
  st.Text = "abc";
  s->SetTextInput(st);
  EXPECT_EQ(standin::input::Invalidations(s->view.v), before);
  // The input system keeps the place of its candidate window until told otherwise, so a moved
  // caret must invalidate it exactly once.
  st.Caret.X = 50;
  s->SetTextInput(st);
  EXPECT_EQ(standin::input::Invalidations(s->view.v), before + 1);
}

TEST_F(SurfaceText, DeactivatingDuringACompositionDiscardsItSilently) {
  auto s = active("ab", 1, 1);
  s->setMarkedText("x", {1, 0}, none);
  texts();
  platform::TextInputState st = s->input;
  st.Active = false;
  s->SetTextInput(st);
  // The input system has to be told to drop its composition, or it would carry on with text that
  // the field no longer takes. The content gets no event, since it switched the input off itself.
  EXPECT_EQ(standin::input::Discards(s->view.v), 1);
  EXPECT_FALSE(s->hasMarkedText());
  EXPECT_EQ(texts(), Lines{});
}

TEST_F(SurfaceText, WithoutAClientTheCaretIsTheRectangleAndPointsFindNothing) {
  auto s = active("ab", 1, 1);
  cgRect r = firstRect(s, {0, 1}, nullptr);
  // The caret has width 0 but the answer is 1 wide, so the input system gets a rectangle that is
  // not empty.
  EXPECT_EQ(r.W, 1);
  EXPECT_EQ(r.H, 14);
  using fn = uint64_t (*)(objc::ID, objc::SEL, NSPoint);
  EXPECT_EQ(reinterpret_cast<fn>(rt.msgSend)(s->view, sel("characterIndexForPoint:"), NSPoint{150, 150}), kNotFound);
}

TEST_F(SurfaceText, TypedKeysReachTheInputMethodUnlessCommandIsHeld) {
  auto s = active("", 0, 0);
  w_->Focus();
  struct row {
    standin::input::InputMethod im;
    std::vector<const char*> keys;
    Lines want;
  };
  // Key code 0xFF has no place on the keyboard, hence physical 0. Only the first key of a
  // composition is reported as a key: once text is marked, the keys belong to the input method,
  // even the Return that commits.
  const row rows[] = {
      {standin::input::InputMethod::Direct, {"a"}, {"kind 7 key 50 physical 0", "10 'a'"}},
      {standin::input::InputMethod::DeadKey, {"`", "e"}, {"kind 7 key 38 physical 0", "11 '`' caret 1", "11 '' caret 0",
                                                         "10 '\u00e8'"}},
      {standin::input::InputMethod::Composing, {"n", "i", "\r"}, {"kind 7 key 63 physical 0", "11 'n' caret 1",
                                                                  "11 'ni' caret 1", "11 '' caret 0", "10 'ni'"}},
  };
  for (const row& r : rows) {
    standin::input::SetInputMethod(r.im);
    h_->surfaceEvents.clear();
    for (const char* k : r.keys) standin::input::KeyDown(win(), 0xFF, k);
    Lines got;
    for (const auto& e : h_->surfaceEvents) {
      if (e.Kind == platform::EventKeyDown) got.push_back(describe(e));
      if (e.Kind == platform::EventTextInsert || e.Kind == platform::EventTextMarked) {
        got.push_back(std::to_string(int(e.Kind)) + " '" + e.Text + "'" +
                      (e.Kind == platform::EventTextMarked ? " caret " + std::to_string(e.Caret) : ""));
      }
    }
    EXPECT_EQ(got, r.want);
  }
  // Back to direct typing, where a plain c would insert text. That no text follows below is
  // therefore due to the Command flag alone.
  standin::input::SetInputMethod(standin::input::InputMethod::Direct);
  h_->surfaceEvents.clear();
  standin::input::KeyDown(win(), 0xFF, "c", 0x100000);
  EXPECT_EQ(events(), Lines{"kind 7 key 52 physical 0 mods 8"});
}

TEST_F(SurfaceText, AClientHearsUTF16RangesCappedAtItsLargestOffset) {
  auto s = active("", 0, 0);
  auto client = std::make_shared<RecordingClient>();
  platform::TextInputState st = s->input;
  st.Client = client;
  s->SetTextInput(st);
  s->setMarkedText("ab", {1, 1}, none);
  s->setMarkedText("ab", {1, 0}, {3, 2});
  // The client's offsets are int, so a start just below the not-found value is capped at
  // 2147483647, and so is the end.
  s->insertText("z", {kNotFound - 1, 5});
  s->unmarkText();
  nsRange actual{};
  s->substring({4, 1}, &actual);
  EXPECT_EQ(actual, (nsRange{4, 2}));
  EXPECT_EQ(s->selectedRange(), (nsRange{2, 2}));
  EXPECT_FALSE(s->hasMarkedText());
  client->marked = platform::TextRange{1, 3};
  EXPECT_EQ(s->markedRange(), (nsRange{1, 2}));
  firstRect(s, {2, 1}, &actual);
  // A missing range gives an empty rectangle without asking the client, so the call list below has
  // one bounds entry.
  EXPECT_EQ(firstRect(s, none, nullptr).W, 0);
  EXPECT_EQ(client->calls, (Lines{"mark none ab 1-2", "mark 3-5 ab 1-1", "replace 2147483647-2147483647 z", "unmark",
                                  "text 4-5", "bounds 2-3"}));
  // With a client the edits go to it as direct calls. Sending them as events too would apply the
  // text twice.
  EXPECT_EQ(texts(), Lines{});
}

}  // namespace
}  // namespace darwin

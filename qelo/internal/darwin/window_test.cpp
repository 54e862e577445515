/*
 * Drives the macOS window backend against a simulated window system and checks both sides of each
 * operation: the native state, read back through Describe, and the callbacks the window sends to
 * its handler. The fixture opens every window with a recorder, which turns the callbacks into a
 * space-separated string in order of arrival. Tests of callbacks usually open and show a window,
 * empty the recorder with take, act, and then compare what takeOnly lets through. User actions are
 * simulated by clicks on the title bar buttons, and settings a test changes in the simulated
 * system are put back before it ends.
 */
#include "qelo/internal/darwin/window.h"

#include <gtest/gtest.h>

#include "base/log.h"
#include "qelo/internal/darwin/harness_test.h"
#include "standin/control/system.h"
#include "standin/control/windows.h"
#include "standin/control/world.h"

namespace darwin {
namespace {

using standin::windows::Describe;

// Every option explicit: a zero Opacity would be an invisible window.
platform::WindowOptions plain() {
  platform::WindowOptions o;
  o.Title = "Main";
  o.X = 100;
  o.Y = 50;
  o.Width = 800;
  o.Height = 600;
  o.Closable = true;
  o.Minimizable = true;
  o.Maximizable = true;
  o.Resizable = true;
  o.Movable = true;
  o.Fullscreenable = true;
  o.HasShadow = true;
  o.Opacity = 1.0;
  return o;
}

// Keeps the windows of a test in all_, so that each one stays alive until TearDown closes it, even
// when the test only looked at its handle and dropped the result.
class Windows : public QuietBackend {
 protected:
  struct opened {
    std::shared_ptr<window> w;
    std::shared_ptr<WindowRecorder> h;
    uintptr_t handle() const { return w->Handle(); }
  };

  // Goes through the backend's public NewWindow, then casts the result to the concrete window so
  // that tests can read fields such as win, delegate and sheet. The copy in all_ shares ownership
  // with the one returned.
  opened open(const platform::WindowOptions& o) {
    auto h = std::make_shared<WindowRecorder>();
    auto made = backend().NewWindow(&o, h);
    EXPECT_TRUE(made.ok()) << made.error().Text();
    opened out{asWindow(*made), h};
    all_.push_back(out);
    return out;
  }

  void TearDown() override {
    // Windows a test has already closed are closed again here, which relies on a second Close
    // doing nothing. This has to run before the base fixture's TearDown, while the backend is
    // still up for the windows.
    for (auto& o : all_) o.w->Close();
    all_.clear();
    QuietBackend::TearDown();
  }

 private:
  std::vector<opened> all_;
};

}  // namespace

// ---- creation

TEST_F(Windows, StyleMaskFollowsTheOptions) {
  struct Row {
    const char* name;
    bool closable, minimizable, resizable, frameless;
    std::string titleBarStyle;
    // Bits of the AppKit style mask: 1 titled, 2 closable, 4 miniaturizable, 8 resizable, 0x8000
    // full-size content. All three options give 1 + 2 + 4 + 8 = 15, and the titled bit is there
    // even for a frameless window.
    uint64_t mask;
    bool toolbar;
  } rows[] = {
      {"all three, standard title bar", true, true, true, false, "", 15, false},
      {"titled only", false, false, false, false, "", 1, false},
      {"frameless without closable", false, false, false, true, "", 1 | 0x8000, false},
      {"hidden", true, false, false, false, "hidden", 3 | 0x8000, false},
      {"hiddenInset adds a toolbar", true, false, false, false, "hiddenInset", 3 | 0x8000, true},
      {"hiddenInset when frameless has no toolbar", true, false, false, true, "hiddenInset", 3 | 0x8000, false},
      {"letter case differs", true, false, false, false, "Hidden", 3, false},
      {"trailing space", true, false, false, false, "hidden ", 3, false},
  };
  for (const Row& r : rows) {
    // Maximizable stays true in every row and leaves no trace in the mask, since AppKit has no
    // style bit for it.
    auto o = plain();
    o.Closable = r.closable;
    o.Minimizable = r.minimizable;
    o.Resizable = r.resizable;
    o.Frameless = r.frameless;
    o.TitleBarStyle = r.titleBarStyle;
    auto d = Describe(open(o).handle());
    EXPECT_EQ(d.className, "QeloWindow") << r.name;
    EXPECT_EQ(d.styleMask, r.mask) << r.name;
    EXPECT_EQ(d.toolbar, r.toolbar ? "qelo.titlebar" : "") << r.name;
    // The transparent title bar and the hidden title go together with the full-size content bit,
    // so the expectations are derived from the mask. A misspelt style such as "Hidden" falls back
    // to the standard title bar and must show none of the three.
    bool fullSize = (r.mask & 0x8000) != 0;
    EXPECT_EQ(d.titlebarTransparent, fullSize) << r.name;
    EXPECT_EQ(d.titleVisibility, fullSize ? 1 : 0) << r.name;
    // Only a frameless window hides its buttons. The hidden title bar styles keep all three on
    // screen.
    EXPECT_EQ(d.buttonsHidden, std::vector<bool>(3, r.frameless)) << r.name;
    // 2 is AppKit's disallowed mode, which keeps the system from merging windows into tabs.
    EXPECT_EQ(d.tabbingMode, 2) << r.name;
    // With AppKit's default of true, closing would release the window once more than its owner
    // expects and leave win dangling.
    EXPECT_FALSE(d.releasedWhenClosed) << r.name;
    EXPECT_FALSE(d.visible) << r.name << ": a new window waits for Show";
  }
}

TEST_F(Windows, SizeAndPlaceAreTheOuterFrameInTopLeftCoordinates) {
  struct Row {
    const char* name;
    bool useContentSize;
    std::string titleBarStyle;
    // AppKit measures y upwards from the bottom of the 900 point screen, so a top edge at 50 and a
    // height of 600 give 900 - 50 - 600 = 250. The standard title bar takes 28 points: it leaves
    // 572 of an outer 600, or adds up to 628 when 600 is the content height, and then y is 900 -
    // 50 - 628 = 222.
    standin::windows::Rect frame, content;
  } rows[] = {
      {"frame size, standard title bar", false, "", {100, 250, 800, 600}, {0, 0, 800, 572}},
      {"frame size, full-size content", false, "hidden", {100, 250, 800, 600}, {0, 0, 800, 600}},
      {"content size, standard title bar", true, "", {100, 222, 800, 628}, {0, 0, 800, 600}},
  };
  for (const Row& r : rows) {
    auto o = plain();
    o.UseContentSize = r.useContentSize;
    o.TitleBarStyle = r.titleBarStyle;
    auto w = open(o);
    auto d = Describe(w.handle());
    EXPECT_EQ(d.frame, r.frame) << r.name;
    EXPECT_EQ(d.content, r.content) << r.name;
    // Bounds reports the outer frame, so the last row gives back 628 although 600 was asked for.
    // The top left corner is 100,50 in all rows because a taller frame grows downwards.
    EXPECT_EQ(w.w->Bounds(), (platform::Rect{100, 50, 800, r.frame.height})) << r.name;
  }
}

TEST_F(Windows, OptionsReachTheWindow) {
  auto o = plain();
  // Each limit leaves one dimension at zero, to show that width and height are handled separately
  // and that zero means no limit for both the minimum and the maximum.
  o.MinSize = {0, 200};
  o.MaxSize = {900, 0};
  o.Movable = false;
  o.Fullscreenable = false;
  o.AlwaysOnTop = true;
  o.HasShadow = false;
  o.Opacity = 0.5;
  o.Transparent = true;
  o.BackgroundColor = platform::Color{255, 0, 0, 255};
  auto d = Describe(open(o).handle());
  EXPECT_EQ(d.minWidth, 0);
  EXPECT_EQ(d.minHeight, 200);
  EXPECT_EQ(d.maxWidth, 900);
  EXPECT_GT(d.maxHeight, 1e30) << "a zero maximum is unlimited";
  EXPECT_FALSE(d.movable);
  // 0x200 is AppKit's full-screen-none behaviour. The second window below has Fullscreenable set
  // and gets 0x80, full-screen-primary.
  EXPECT_EQ(d.collectionBehavior, 0x200u);
  // 3 is AppKit's floating level, above the normal level 0.
  EXPECT_EQ(d.level, 3);
  EXPECT_FALSE(d.hasShadow);
  EXPECT_EQ(d.alpha, 0.5);
  EXPECT_FALSE(d.opaque);
  EXPECT_EQ(d.background, "clear") << "transparency wins over a background colour";

  auto opaque = plain();
  opaque.BackgroundColor = platform::Color{10, 20, 30, 255};
  opaque.MinSize = {0, 0};
  auto e = Describe(open(opaque).handle());
  EXPECT_EQ(e.background, "10,20,30,255");
  EXPECT_EQ(e.alpha, 1.0);
  EXPECT_EQ(e.collectionBehavior, 0x80u);
  EXPECT_EQ(e.minWidth, 0);
  EXPECT_EQ(e.minHeight, 0);
}

TEST_F(Windows, CentredMaximizedAndFullScreenAtCreation) {
  auto centred = plain();
  centred.Center = true;
  auto c = Describe(open(centred).handle());
  // Only x is compared, since AppKit's own centring puts a window somewhat above the vertical
  // middle.
  EXPECT_EQ(c.frame.x, (1440 - 800) / 2);

  auto maximized = plain();
  maximized.Maximized = true;
  auto m = open(maximized);
  EXPECT_TRUE(m.w->IsMaximized());
  EXPECT_EQ(m.h->takeOnly({"Maximized"}), "Maximized") << "registered before the zoom, so the resize reports it";

  auto full = plain();
  full.FullScreen = true;
  // Both states are asked for at once; full screen has to win in what the window reports.
  full.Maximized = true;
  auto f = open(full);
  EXPECT_TRUE(f.w->IsFullScreen());
  EXPECT_FALSE(f.w->IsMaximized()) << "full screen is not maximized";
}

// A plain TEST without the fixture, so it calls backend() and holds an autorelease pool itself.
// Each field is rounded on its own after the flip: 10.5 becomes 11, the top edge 900 - 100.4 -
// 200.5 = 599.1 becomes 599, and the sizes 300.5 and 200.5 become 301 and 201.
TEST(Coordinates, RectFromMacRoundsHalvesAwayFromZero) {
  backend();
  void* pool = rt.poolPush();
  // The primary screen is 900 points high.
  EXPECT_EQ(rectFromMac(NSRect{{10.5, 100.4}, {300.5, 200.5}}), (platform::Rect{11, 599, 301, 201}));
  // A negative half goes down to -3, where rounding by floor(v + 0.5) would give -2.
  EXPECT_EQ(rectFromMac(NSRect{{-2.5, 0}, {2.5, 900}}), (platform::Rect{-3, 0, 3, 900}));
  NSRect back = rectToMac({100, 50, 800, 600});
  EXPECT_EQ(back.Origin.Y, 250);
  EXPECT_EQ(rectFromMac(back), (platform::Rect{100, 50, 800, 600}));
  rt.poolPop(pool);
}

// ---- closing

TEST_F(Windows, TheUserClosesThroughShouldClose) {
  auto w = open(plain());
  // Copied before the window closes, because the last check looks the native window up by this
  // value and uses it as a key only.
  objc::ID win = w.w->win;
  w.w->Show();
  // The handler refuses the first click, so the window must stay visible and open with no Closed
  // reported. The second click, with the answer changed, runs the whole sequence.
  w.h->closeAnswer = false;
  w.h->take();
  standin::windows::ClickCloseButton(w.handle());
  EXPECT_EQ(w.h->take(), "ShouldClose");
  EXPECT_TRUE(Describe(w.handle()).visible);
  EXPECT_FALSE(w.w->closed);

  w.h->closeAnswer = true;
  standin::windows::ClickCloseButton(w.handle());
  EXPECT_EQ(w.h->takeOnly({"ShouldClose", "Closed"}), "ShouldClose Closed");
  EXPECT_TRUE(w.w->closed);
  EXPECT_EQ(windowByNSWindow(win), nullptr);
}

TEST_F(Windows, CloseTearsDownOnceWithoutAsking) {
  auto w = open(plain());
  w.w->Show();
  objc::ID win = w.w->win;
  objc::ID delegate = w.w->delegate;
  bool tornDownFirst = false;
  // Runs inside Close, at the moment Closed is reported, and records whether the closed flag was
  // set and both lookups were already empty by then. It refers to locals of this test that are
  // gone when TearDown calls Close again, so it depends on Closed being reported just once.
  w.h->onClosed = [&] { tornDownFirst = w.w->closed && !windowByDelegate(delegate) && !windowByNSWindow(win); };
  w.w->Close();
  // The second call must add nothing to the recorder. ShouldClose is in the filter below to prove
  // that a programmatic Close does not ask the handler.
  w.w->Close();
  EXPECT_EQ(w.h->takeOnly({"ShouldClose", "Closed"}), "Closed");
  EXPECT_TRUE(tornDownFirst) << "Closed comes after teardown";
}

TEST_F(Windows, CloseEndsASheetFirst) {
  auto parent = open(plain());
  parent.w->Show();
  auto o = plain();
  o.Parent = parent.w;
  // Parent and Modal together make the window a sheet, and Show is what attaches it to the parent.
  o.Modal = true;
  auto sheet = open(o);
  sheet.w->Show();
  EXPECT_EQ(Describe(parent.handle()).attachedSheet, sheet.handle());
  sheet.w->Close();
  // A parent that still had an attached sheet would stay blocked for the user after the sheet's
  // window was gone.
  EXPECT_EQ(Describe(parent.handle()).attachedSheet, 0u);
  EXPECT_EQ(sheet.h->takeOnly({"Closed"}), "Closed");
  EXPECT_FALSE(sheet.w->sheet);
}


TEST_F(Windows, AWindowTheSystemRefusesIsAnErrorAndLeavesNothing) {
  // Compared with the sizes after the failure, so that an entry registered for a window that never
  // came to exist would show up.
  size_t delegates = backend().byDelegate.size(), windows = backend().byNSWindow.size();
  standin::windows::RefuseWindows(true);
  // Calls NewWindow directly because the fixture's open expects success and uses the result at
  // once.
  auto h = std::make_shared<WindowRecorder>();
  auto o = plain();
  auto made = backend().NewWindow(&o, h);
  // Switched back before the first ASSERT, which leaves the test when it fails and would otherwise
  // keep refusing windows in later tests.
  standin::windows::RefuseWindows(false);
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.error().Text(), "qelo: cannot create window");
  EXPECT_EQ(backend().byDelegate.size(), delegates);
  EXPECT_EQ(backend().byNSWindow.size(), windows);
}

// ---- properties

TEST_F(Windows, SizeLimits) {
  auto w = open(plain());
  struct Row {
    platform::Size max;
    double width, height;  // 0 for unlimited
  } rows[] = {{{0, 500}, 0, 500}, {{800, -1}, 800, 0}};
  for (const Row& r : rows) {
    w.w->SetMaximumSize(r.max);
    auto d = Describe(w.handle());
    // An unlimited dimension reads back as a huge number, which is folded to 0 to match the table.
    EXPECT_EQ(d.maxWidth > 1e30 ? 0 : d.maxWidth, r.width);
    EXPECT_EQ(d.maxHeight > 1e30 ? 0 : d.maxHeight, r.height);
  }
  // A real minimum is set first, so that the zeros are seen to clear it and not just to leave the
  // initial state alone.
  w.w->SetMinimumSize({300, 200});
  w.w->SetMinimumSize({0, 0});
  EXPECT_EQ(Describe(w.handle()).minWidth, 0);
  EXPECT_EQ(Describe(w.handle()).minHeight, 0);
}

TEST_F(Windows, StyleFlagsAndButtons) {
  auto w = open(plain());
  w.w->SetClosable(false);
  EXPECT_FALSE(w.w->IsClosable());
  EXPECT_EQ(Describe(w.handle()).styleMask & 1, 1u) << "the title bar stays";
  EXPECT_EQ(Describe(w.handle()).content.height, 572);

  uint64_t mask = Describe(w.handle()).styleMask;
  auto enabled = Describe(w.handle()).buttonsEnabled;
  w.w->SetMaximizable(false);
  EXPECT_FALSE(w.w->IsMaximizable());
  // The buttons are in the order close, miniaturize, zoom, so index 2 is the zoom button.
  enabled[2] = false;
  EXPECT_EQ(Describe(w.handle()).buttonsEnabled, enabled);
  EXPECT_EQ(Describe(w.handle()).styleMask, mask) << "only the zoom button changes";

  w.w->SetResizable(false);
  w.w->SetMinimizable(false);
  EXPECT_FALSE(w.w->IsResizable());
  EXPECT_FALSE(w.w->IsMinimizable());
  // The mask was 15; without closable (2), resizable (8) and miniaturizable (4) the titled bit is
  // left.
  EXPECT_EQ(Describe(w.handle()).styleMask, 1u);

  w.w->SetVisibleOnAllWorkspaces(true);
  // 0x80 for full screen plus 0x1 for joining all spaces. The setter has to change its own bit and
  // leave the others.
  EXPECT_EQ(Describe(w.handle()).collectionBehavior, 0x81u) << "the full-screen bit is kept";
  w.w->SetVisibleOnAllWorkspaces(false);
  EXPECT_EQ(Describe(w.handle()).collectionBehavior, 0x80u);

  w.w->SetContentProtection(true);
  // 0 is AppKit's sharing type none, which keeps the window's content out of other processes'
  // captures.
  EXPECT_EQ(Describe(w.handle()).sharingType, 0);
  w.w->SetAlwaysOnTop(true);
  EXPECT_TRUE(w.w->IsAlwaysOnTop());
  w.w->SetOpacity(0.25);
  EXPECT_EQ(w.w->Opacity(), 0.25);
  w.w->SetTitle("Renamed");
  EXPECT_EQ(w.w->Title(), "Renamed");
}

TEST_F(Windows, ZoomMinimizeAndFullScreenStates) {
  auto w = open(plain());
  w.w->Show();
  w.w->Maximize();
  EXPECT_TRUE(w.w->IsMaximized());
  auto zoomed = Describe(w.handle()).frame;
  // 900 points of screen less a 25 point menu bar leave 875, starting at the bottom edge.
  EXPECT_EQ(zoomed, (standin::windows::Rect{0, 0, 1440, 875})) << "the screen's visible frame";
  // AppKit's zoom is a toggle, so Maximize has to look at the current state first. The repeated
  // calls to SetFullScreen and Unmaximize below check the same for theirs.
  w.w->Maximize();
  EXPECT_TRUE(w.w->IsMaximized()) << "a second Maximize does not toggle back";
  w.w->Restore();
  EXPECT_TRUE(w.w->IsMaximized()) << "Restore only brings back a minimized window";

  w.w->SetFullScreen(true);
  w.w->SetFullScreen(true);
  EXPECT_TRUE(w.w->IsFullScreen());
  EXPECT_FALSE(w.w->IsMaximized()) << "a zoomed window in full screen is not maximized";
  w.w->SetFullScreen(false);
  w.w->SetFullScreen(false);
  EXPECT_FALSE(w.w->IsFullScreen());

  // The window is still zoomed from before full screen, so the first call has something to undo,
  // and the second must not zoom it again.
  w.w->Unmaximize();
  w.w->Unmaximize();
  EXPECT_FALSE(w.w->IsMaximized());

  w.w->Minimize();
  EXPECT_TRUE(w.w->IsMinimized());
  w.w->Restore();
  EXPECT_FALSE(w.w->IsMinimized());
}

TEST_F(Windows, ProgressBarIsTheDockTiles) {
  auto w = open(plain());
  w.w->SetProgressBar("normal", 0.5);
  EXPECT_TRUE(standin::system::Dock().Content) << "the bar is drawn on the Dock tile";
  // An empty state removes the bar, and with it the custom content of the Dock tile.
  w.w->SetProgressBar("", 0);
  EXPECT_FALSE(standin::system::Dock().Content);
}

TEST_F(Windows, FlashFrameKeepsOneRequest) {
  auto w = open(plain());
  w.w->FlashFrame(true);
  auto first = standin::windows::AttentionRequests();
  ASSERT_EQ(first.size(), 1u);
  w.w->FlashFrame(true);
  auto second = standin::windows::AttentionRequests();
  ASSERT_EQ(second.size(), 1u) << "the first request is cancelled before the next";
  // The ids differ, so the single request left is the new one and not the first one kept.
  EXPECT_NE(second[0], first[0]);
  w.w->FlashFrame(false);
  EXPECT_TRUE(standin::windows::AttentionRequests().empty());
  // Zero marks that no request is pending, so there is nothing to cancel next time.
  EXPECT_EQ(w.w->attention, 0);
}

TEST_F(Windows, StartDragNeedsAPress) {
  auto w = open(plain());
  w.w->Show();
  // Emptied so that the check below sees only calls made by StartDrag. AppKit needs a mouse event
  // to drag a window with, and no button has been pressed here.
  standin::world::ClearTrace();
  w.w->StartDrag();
  EXPECT_FALSE(standin::world::Traced("performWindowDragWithEvent:"));
}

TEST_F(Windows, ModalChildIsASheetUnlessShownInactive) {
  auto parent = open(plain());
  parent.w->Show();
  auto o = plain();
  o.Parent = parent.w;
  o.Modal = true;
  auto child = open(o);
  child.w->Show();
  EXPECT_EQ(Describe(parent.handle()).attachedSheet, child.handle());
  // Hiding has to end the sheet on the parent as well, and clear the flag so that the next show
  // can choose its way of attaching afresh.
  child.w->Hide();
  EXPECT_EQ(Describe(parent.handle()).attachedSheet, 0u);
  EXPECT_FALSE(child.w->sheet);

  child.w->ShowInactive();
  auto p = Describe(parent.handle());
  EXPECT_EQ(p.attachedSheet, 0u);
  // The same window with the same options is now an ordinary child window: attached to its parent,
  // but neither a sheet nor key.
  EXPECT_EQ(p.children, std::vector<uintptr_t>{child.handle()});
  EXPECT_TRUE(Describe(child.handle()).visible);
  EXPECT_NE(standin::windows::KeyWindow(), child.handle()) << "shown without focus";
}

TEST_F(Windows, ShowMakesKeyAndHideOrdersOut) {
  auto a = open(plain());
  auto b = open(plain());
  a.w->Show();
  b.w->Show();
  EXPECT_TRUE(b.w->IsFocused());
  // a got the focus from its own Show and lost it to b, in that order.
  EXPECT_EQ(a.h->takeOnly({"Focused", "Blurred"}), "Focused Blurred") << "resign before become";
  a.w->Focus();
  EXPECT_TRUE(a.w->IsFocused());
  b.w->Hide();
  EXPECT_FALSE(b.w->IsVisible());
  EXPECT_TRUE(a.w->IsVisible());
}

// ---- title bar and vibrancy

TEST_F(Windows, TrafficLightsAtACustomPlace) {
  auto o = plain();
  o.TitleBarStyle = "hidden";
  o.TrafficLightPosition = platform::Point{20, 18};
  auto w = open(o);
  auto d = Describe(w.handle());
  // The bar leaves 18 points above and below a 14 point button: 2 * 18 + 14 = 50. Its y of 550 is
  // measured from the bottom of a 600 point window.
  EXPECT_EQ(d.titleBar.height, 50);
  EXPECT_EQ(d.titleBar.y, 600 - 50) << "at the top edge";
  ASSERT_EQ(d.buttons.size(), 3u);
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(d.buttons[i].x, 20 + 20 * i);
    EXPECT_EQ(d.buttons[i].y, 18);
  }
  // The width runs from the window's left edge to the end of the zoom button: 20 to the first
  // button, two steps of 20, and 14 for the last button, 74 in all.
  EXPECT_EQ(w.w->TitleBar(), (platform::TitleBar{50, 74, 0}));

  w.w->SetTitle("Again");  // lays out again: nothing moves
  EXPECT_EQ(Describe(w.handle()).buttons, d.buttons);

  w.h->take();
  w.w->SetFullScreen(true);
  EXPECT_EQ(w.w->TitleBar(), (platform::TitleBar{}));
  EXPECT_EQ(w.h->takeOnly({"EnteredFullScreen", "TitleBarChanged"}), "EnteredFullScreen TitleBarChanged");
  w.w->SetFullScreen(false);
  EXPECT_EQ(w.h->takeOnly({"LeftFullScreen", "TitleBarChanged"}), "LeftFullScreen TitleBarChanged");
  EXPECT_EQ(w.w->TitleBar(), (platform::TitleBar{50, 74, 0}));
  EXPECT_EQ(Describe(w.handle()).buttons, d.buttons) << "laid out again on leaving full screen";
}

TEST_F(Windows, TitleBarGeometryRows) {
  struct Row {
    const char* name;
    bool frameless;
    std::string style;
    std::optional<platform::Point> lights;
    // With the system layout the buttons start at 7, so the width is 7 + 40 + 14 = 61 and the
    // height is the standard 28. A frameless window reports an empty title bar even when a style
    // and a position are given, since its buttons are hidden.
    platform::TitleBar want;
  } rows[] = {
      {"standard title bar", false, "", std::nullopt, {}},
      {"hidden, system layout", false, "hidden", std::nullopt, {28, 7 + 40 + 14, 0}},
      {"frameless with a position", true, "hidden", platform::Point{20, 18}, {}},
  };
  for (const Row& r : rows) {
    auto o = plain();
    o.Frameless = r.frameless;
    o.TitleBarStyle = r.style;
    o.TrafficLightPosition = r.lights;
    auto w = open(o);
    EXPECT_EQ(w.w->TitleBar(), r.want) << r.name;
    w.h->take();
    w.w->SetFullScreen(true);
    // TitleBarChanged is expected only where there was a title bar to lose, which leaves the
    // hidden row alone.
    EXPECT_EQ(w.h->takeOnly({"EnteredFullScreen", "TitleBarChanged"}),
              r.frameless || r.style.empty() ? "EnteredFullScreen" : "EnteredFullScreen TitleBarChanged")
        << r.name;
    w.w->SetFullScreen(false);
  }
}

TEST_F(Windows, VibrancyMaterials) {
  auto w = open(plain());
  // Counts effect views by searching the dump of the view tree for their class name, so a second
  // view left behind by a material change would be noticed.
  auto effects = [&] {
    std::string views = standin::windows::Views(Describe(w.handle()).contentView);
    size_t n = 0;
    for (size_t at = views.find("NSVisualEffectView"); at != std::string::npos;
         at = views.find("NSVisualEffectView", at + 1)) {
      n++;
    }
    return n;
  };
  w.w->SetVibrancy("sidebar");
  ASSERT_TRUE(w.w->effect);
  EXPECT_EQ(sendInt(w.w->effect, "material"), 7);
  EXPECT_EQ(sendInt(w.w->effect, "blendingMode"), 0);
  EXPECT_EQ(sendInt(w.w->effect, "state"), 1);
  w.w->SetVibrancy("mica");
  // "mica" has no material of its own on macOS and shares 21 with "under-window".
  EXPECT_EQ(sendInt(w.w->effect, "material"), 21);
  EXPECT_EQ(effects(), 1u) << "one view, its material switched";
  w.w->SetVibrancy("");
  EXPECT_FALSE(w.w->effect);
  EXPECT_EQ(effects(), 0u);

  std::vector<std::string> lines;
  auto sink = base::StdLogger().AddSink([&](std::string_view line) {
    lines.emplace_back(line);
    return base::Error{};
  });
  // Names are case sensitive, so this one is unknown: it gives no view and exactly one log line.
  w.w->SetVibrancy("Sidebar");
  // The sink writes into a local vector, so it is removed before the ASSERT below can leave the
  // test.
  base::StdLogger().RemoveSink(sink);
  EXPECT_FALSE(w.w->effect);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("qelo: unknown vibrancy \"Sidebar\""), std::string::npos) << lines[0];
}

TEST_F(Windows, TitleBarDoubleClickFollowsThePreference) {
  struct Row {
    std::string pref;
    bool zoomed, minimized;
  } rows[] = {{"", true, false}, {"Maximize", true, false}, {"Minimize", false, true}, {"None", false, false}};
  for (const Row& r : rows) {
    standin::windows::SetUserDefault("AppleActionOnDoubleClick", r.pref);
    auto w = open(plain());
    w.w->Show();
    w.h->take();
    w.w->TitleBarDoubleClicked();
    EXPECT_EQ(w.w->IsMaximized(), r.zoomed) << r.pref;
    EXPECT_EQ(w.w->IsMinimized(), r.minimized) << r.pref;
    if (r.zoomed) EXPECT_EQ(w.h->takeOnly({"Maximized", "Resized"}), "Maximized Resized") << r.pref;
  }
  // The preference belongs to the simulated system and not to a window, so it would carry over
  // into later tests.
  standin::windows::SetUserDefault("AppleActionOnDoubleClick", "");
}

// ---- the window classes and the delegate

TEST_F(Windows, FramelessWindowsBecomeKeyAndMain) {
  auto o = plain();
  o.Frameless = true;
  auto w = open(o);
  // Hidden buttons must not cost the window its keyboard focus or its main status.
  w.w->Show();
  EXPECT_EQ(standin::windows::KeyWindow(), w.handle());
  EXPECT_EQ(standin::windows::MainWindow(), w.handle());
}

TEST_F(Windows, ResizesReportZoomChangesOnce) {
  auto w = open(plain());
  w.w->Show();
  w.h->take();
  w.w->SetBounds({100, 50, 700, 500});
  EXPECT_EQ(w.h->takeOnly({"Maximized", "Unmaximized", "Resized"}), "Resized") << "no zoom change, no report";
  standin::windows::ClickZoomButton(w.handle());
  EXPECT_EQ(w.h->takeOnly({"Maximized", "Unmaximized", "Resized"}), "Maximized Resized");
  // The window keeps the zoomed height of 875 and the top edge below the menu bar, but 1000 is
  // narrower than the screen's 1440, so it no longer counts as zoomed.
  w.w->SetBounds({0, 25, 1000, 875});
  EXPECT_EQ(w.h->takeOnly({"Maximized", "Unmaximized", "Resized"}), "Unmaximized Resized");
}

TEST_F(Windows, MiniaturiseAndMoveReachTheHandler) {
  auto w = open(plain());
  w.w->Show();
  w.h->take();
  standin::windows::ClickMiniaturizeButton(w.handle());
  standin::windows::Deminiaturize(w.handle());
  // Only x differs from the opening bounds, which makes this a move without a resize.
  w.w->SetBounds({200, 50, 800, 600});
  EXPECT_EQ(w.h->takeOnly({"Minimized", "Restored", "Moved"}), "Minimized Restored Moved");
}

TEST_F(Windows, HiddenInsetToolbarHidesWithTheMenuBar) {
  auto o = plain();
  o.TitleBarStyle = "hiddenInset";
  auto inset = open(o);
  auto standard = open(plain());
  inset.w->SetFullScreen(true);
  standard.w->SetFullScreen(true);
  // 0x800 is AppKit's presentation option to hide the toolbar automatically. A window without the
  // toolbar must not ask for it.
  EXPECT_EQ(Describe(inset.handle()).presentationOptions & 0x800, 0x800u);
  EXPECT_EQ(Describe(standard.handle()).presentationOptions & 0x800, 0u);
}

TEST_F(Windows, LateCallbacksOfAClosedWindowAreIgnored) {
  auto w = open(plain());
  objc::ID delegate = w.w->delegate;
  // Keeps the delegate alive beyond Close, so that the messages below reach an object that no
  // longer has a window behind it.
  retain(delegate);
  w.w->Close();
  w.h->take();
  send(delegate, "windowWillClose:", objc::ID{});
  send(delegate, "windowDidResize:", objc::ID{});
  // Without a window there is nobody to ask, so the delegate allows the close, and the empty
  // recorder shows that the handler was not called.
  EXPECT_TRUE(sendBool(delegate, "windowShouldClose:", objc::ID{}));
  EXPECT_EQ(w.h->take(), "");
  release(delegate);
}

}  // namespace darwin

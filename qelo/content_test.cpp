/*
 * Checks how a window and its native content work together, using a fake backend that records what
 * reaches it. A test makes a window with or without content, acts through the fake window, the
 * connection or the window's own methods, and compares what the content, the listeners and the
 * fake saw. Rebuilds, popups and other posted work wait in the main loop, so the tests call drain
 * before they look at the result, and sometimes look before it to show that nothing ran early. The
 * last tests decode or reject captured pixels.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "base/format.h"
#include "base/fs.h"
#include "base/strings.h"
#include "base/task.h"
#include "qelo/app_services.h"
#include "qelo/loop.h"
#include "qelo/window.h"
#include "qelo/window_harness_test.h"
#include "testsupport/png.h"

namespace qelo {
namespace {

using NativeContent = wintest::WindowTest;

// FormatFileList as a std::string, to compare with the formats a drag was left with.
const std::string fileList(transfer::FormatFileList);

// What a surface event did: the answer, the drag's operation and formats as
// the window left them, the file drops, and the kinds the content saw.
struct routed {
  // In the fields below, formats are joined by commas, each drop reads as paths@x,y, and seen
  // lists the event kinds as numbers in the order the content got them.
  bool answer = false;
  transfer::Operation operation = 0;
  std::string formats;
  std::string drops;
  std::string seen;
  bool operator==(const routed&) const = default;
};

// GoogleTest finds this through argument-dependent lookup, so it must stay in the namespace of
// routed. Without it a failed comparison would print raw bytes.
void PrintTo(const routed& r, std::ostream* os) {
  *os << base::Sprintf("{answer=%t op=%d formats=%q drops=%q seen=%q}", r.answer, r.operation, r.formats, r.drops,
                       r.seen);
}

// The kinds are written as numbers: 15, 16 and 17 are files over, leaving and dropped; 21, 22 and
// 23 are the same for data drags. "21 15" in seen therefore means that the content declined the
// data drag and was then asked again with a file event.
TEST_F(NativeContent, SurfaceEventsFileDropsAndDataDrags) {
  auto files = *transfer::FileData({"/data/b.txt"});
  struct Case {
    const char* name;
    platform::SurfaceEventKind kind;
    std::vector<int> takes;  // the kinds the content consumes
    bool listener;
    transfer::Operation offered;
    bool hasFiles;
    std::vector<std::string> eventFiles;
    routed want;
    // These two have defaults so that most rows can leave them out.
    transfer::Data data = {};
    std::vector<transfer::Format> offerFormats = {};
  } cases[] = {
      {"files over, declined, a listener takes them", 15, {}, true, 0, false, {}, {true, 0, "", "", "15"}},
      {"files over, nobody takes them", 15, {}, false, 0, false, {}, {false, 0, "", "", "15"}},
      {"files over, the content takes them", 15, {15}, false, 0, false, {}, {true, 0, "", "", "15"}},
      {"files leave", 16, {}, true, 0, false, {}, {false, 0, "", "", "16"}},
      {"files dropped on a listener", 17, {}, true, 0, false, {"/a"}, {true, 0, "", "/a@10,-20", "17"}},
      {"files dropped, no listener", 17, {}, false, 0, false, {"/a"}, {false, 0, "", "", "17"}},
      {"files dropped on the content", 17, {17}, true, 0, false, {"/a"}, {true, 0, "", "", "17"}},
      {"data with files over a listener", 21, {}, true, transfer::OperationCopy, true, {},
       {true, transfer::OperationCopy, fileList, "", "21 15"}},
      {"data with files, no listener", 21, {}, false, transfer::OperationCopy, true, {},
       {false, 0, fileList, "", "21 15"}},
      {"the file-list format counts as files", 21, {}, true, 3, false, {},
       {true, transfer::OperationCopy, fileList, "", "21 15"}, {}, {fileList}},
      {"files offered for moving only", 21, {}, true, transfer::OperationMove, true, {}, {false, 0, "", "", "21"}},
      {"data without files", 21, {}, true, transfer::OperationCopy, false, {}, {false, 0, "", "", "21"}},
      {"data the content takes", 21, {21}, true, transfer::OperationCopy, true, {}, {true, 0, "", "", "21"}},
      {"files the content takes as files", 21, {15}, false, transfer::OperationCopy, true, {},
       {true, transfer::OperationCopy, fileList, "", "21 15"}},
      {"data with files dropped on a listener", 23, {}, true, transfer::OperationCopy, true, {"/a", "/b"},
       {true, transfer::OperationCopy, fileList, "/a,/b@10,-20", "23 17"}},
      {"dropped files read from the data", 23, {}, true, transfer::OperationCopy, true, {},
       {true, transfer::OperationCopy, fileList, "/data/b.txt@10,-20", "23 17"}, files},
      {"dropped, but no files to be found", 23, {}, true, transfer::OperationCopy, true, {}, {false, 0, "", "", "23"}},
      {"data with files dropped, no listener", 23, {}, false, transfer::OperationCopy, true, {"/a"},
       {false, 0, fileList, "", "23 17"}},
      {"dropped for moving only", 23, {}, true, transfer::OperationMove, true, {"/a"}, {false, 0, "", "", "23"}},
      {"data leaves", 22, {}, true, transfer::OperationCopy, true, {}, {false, 0, "", "", "22 16"}},
  };
  // Take "data with files, no listener": the content declines 21, the copy is negotiated and the
  // formats set, then 15 is declined too and no listener exists. The answer is false and the
  // operation back at 0, but the formats stay. With "files offered for moving only" the
  // negotiation gives 0, so 15 is not sent and the formats stay empty.
  for (const Case& c : cases) {
    auto [w, ui] = makeWithContent();
    // Drops whatever the content received while the window was being made, so seen holds this
    // row's events alone.
    ui->events.clear();
    ui->consume = [takes = c.takes](const platform::SurfaceEvent& ev) {
      return std::find(takes.begin(), takes.end(), int(ev.Kind)) != takes.end();
    };
    std::vector<std::string> drops;
    if (c.listener) {
      w->OnFileDrop([&](const FileDropEvent& d) {
        drops.push_back(base::Join(d.Paths, ",") + base::Sprintf("@%d,%d", d.X, d.Y));
      });
    }
    routed got;
    // The data drag kinds are numbered from EventDataDragOver upwards and need a DataDragEvent
    // beside the event; the file kinds lie below it and are delivered directly.
    if (c.kind >= platform::EventDataDragOver) {
      platform::DataDragEvent drag;
      drag.Offer = {c.offerFormats, c.offered, 0};
      drag.HasFiles = c.hasFiles;
      drag.Data = c.data;
      // The fractions show how the position is converted: 10.7 and -20.2 must arrive as 10 and
      // -20, where rounding would give 11 and flooring -21.
      testsupport::FakeDragAnswer a = fakeOf(w)->surface->DataDrag(c.kind, 10.7, -20.2, drag, c.eventFiles);
      got.answer = a.accepted;
      got.operation = a.drag.Operation;
      got.formats = base::Join(a.drag.Formats, ",");
    } else {
      platform::SurfaceEvent ev;
      ev.Kind = c.kind;
      ev.X = 10.7;
      ev.Y = -20.2;
      ev.Files = c.eventFiles;
      got.answer = fakeOf(w)->Deliver(ev);
    }
    got.drops = base::Join(drops, " ");
    got.seen = ui->kinds();
    EXPECT_EQ(got, c.want) << c.name;
    w->Destroy();
  }
}

// Set by the destructor of what a content's event callback holds; a global,
// because the callback must not read its own captures to find out.
bool eventCallbackGone = false;
// A copy of eventCallbackGone taken while the callback is still running; true would mean that the
// closure was destroyed under its own feet.
bool eventCallbackGoneMidCall = false;

// Held by the event closure alone once AttachContent has returned, so its destructor marks the
// moment the closure goes away.
struct callbackSentinel {
  ~callbackSentinel() { eventCallbackGone = true; }
};

// A content that closes the window from its own event callback, the way a
// toolkit does when a click or a key press closes it; it lets go of the
// connection when it is detached.
class closingContent : public Content {
 public:
  std::shared_ptr<surface::Conn> conn;
  // Weak, so that the content does not keep alive the window that owns it.
  std::weak_ptr<Window> window;
  bool consume = true;

  void AttachContent(std::shared_ptr<surface::Conn> c) override {
    conn = c;
    auto sentinel = std::make_shared<callbackSentinel>();
    c->Event = [this, sentinel](const platform::SurfaceEvent& ev) {
      // Frames are let through, or the window would close on its first frame, before the case has
      // sent its event.
      if (ev.Kind == platform::EventFrame) return false;
      // A declined data drag leave gets here twice, first as itself and then as a file drag leave,
      // the second time with the window already destroyed.
      if (auto w = window.lock()) w->Destroy();
      eventCallbackGoneMidCall = eventCallbackGone;
      return consume;
    };
    // With the content's reference gone too, the one surfaceEvent holds for the length of the call
    // is what keeps the running closure alive.
    c->Detach = [this] { conn = nullptr; };
  }
};

// Each case closes the window from inside the callback and checks two moments: the closure must
// survive until the callback returns, and must be gone once the delivery has ended. No file
// listener is set, so a declined event answers false.
TEST_F(NativeContent, AContentMayCloseItsWindowFromItsOwnEventCallback) {
  struct Case {
    const char* name;
    platform::SurfaceEventKind kind;
    bool consume;
  } cases[] = {
      {"a click the content takes", platform::EventPointerDown, true},
      {"a key the content declines", platform::EventKeyDown, false},
      {"a data drag leaving, declined", platform::EventDataDragLeave, false},
      {"files dropped, declined", platform::EventFileDrop, false},
  };
  for (const Case& c : cases) {
    auto content = std::make_shared<closingContent>();
    content->consume = c.consume;
    WindowOptions options;
    options.Content = content;
    auto w = make(std::move(options));
    // Set after make, since the content must exist before its window does.
    content->window = w;
    drain();
    // Cleared after the drain, so the flags speak of this case's event and not of the previous
    // case.
    eventCallbackGone = eventCallbackGoneMidCall = false;
    bool answer;
    if (c.kind >= platform::EventDataDragOver) {
      platform::DataDragEvent drag;
      drag.Offer = {{fileList}, transfer::OperationCopy, 0};
      drag.HasFiles = true;
      answer = fakeOf(w)->surface->DataDrag(c.kind, 1, 1, drag, {"/a"}).accepted;
    } else {
      platform::SurfaceEvent ev;
      ev.Kind = c.kind;
      ev.Files = {"/a"};
      answer = fakeOf(w)->Deliver(ev);
    }
    EXPECT_EQ(answer, c.consume) << c.name;
    EXPECT_FALSE(eventCallbackGoneMidCall) << c.name << ": the callback was destroyed while it ran";
    EXPECT_TRUE(eventCallbackGone) << c.name << ": the closed window let go of its content's callback";
    drain();
  }
}

// Without a connection surfaceEvent returns before it reaches fileEvent, so the file listener does
// not turn the answer into true.
TEST_F(NativeContent, AWindowWithoutContentTakesNoEvents) {
  auto w = make();
  w->OnFileDrop([](const FileDropEvent&) {});
  platform::SurfaceEvent ev;
  ev.Kind = platform::EventFileDrop;
  ev.Files = {"/a"};
  EXPECT_FALSE(windowAccess::surfaceEvent(*w, ev));
}

// The 100 calls from four threads all come before the drain, so the first one posts and the other
// 99 find the flag set.
TEST_F(NativeContent, ManyInvalidatesFromManyThreadsGiveOneRebuild) {
  auto [w, ui] = makeWithContent();
  drain();
  int before = ui->changed;
  base::WaitGroup wg;
  for (int t = 0; t < 4; t++) {
    wg.Go([w = w] {
      for (int i = 0; i < 25; i++) w->Invalidate();
    });
  }
  ASSERT_TRUE(wg.WaitFor(30 * base::Second));
  drain();
  EXPECT_EQ(ui->changed - before, 1);

  // A call during the rebuild asks for the next one.
  bool again = true;
  // Replaces the content's own callback but keeps counting in ui->changed. The exchange makes it
  // ask again just once; otherwise each rebuild would post another and drain would not come to an
  // end.
  ui->conn->Changed = [&] {
    ui->changed++;
    if (std::exchange(again, false)) w->Invalidate();
  };
  w->Invalidate();
  drain();
  // One rebuild from the threads, one from the call above and one asked for during that rebuild
  // make 3.
  EXPECT_EQ(ui->changed - before, 3);
}

// Updates are not merged, and each one's rebuild comes before the next callable, which the order
// string shows.
TEST_F(NativeContent, UpdateRunsEveryCallThenRebuilds) {
  auto [w, ui] = makeWithContent();
  drain();
  std::vector<std::string> order;
  ui->conn->Changed = [&] { order.push_back("changed"); };
  for (int i = 0; i < 3; i++) w->Update([&, i] { order.push_back(std::to_string(i)); });
  drain();
  EXPECT_EQ(base::Join(order, " "), "0 changed 1 changed 2 changed");

  auto plain = make();
  bool ran = false;
  plain->Update([&] { ran = true; });
  plain->Invalidate();
  drain();
  EXPECT_TRUE(ran) << "a window without content still runs the update";

  auto [frames, quiet] = makeWithContent();
  (void)quiet;
  // Holding the surface here keeps its counter readable after the window is destroyed.
  auto surface = fakeOf(frames)->surface;
  windowAccess::conn(*frames)->Changed = nullptr;
  int requested = surface->frameRequests;
  frames->Invalidate();
  drain();
  EXPECT_EQ(surface->frameRequests, requested + 1) << "without Changed the window asks for a frame";

  frames->Destroy();
  bool late = false;
  // Both calls come after the close: the update still runs its callable, but contentChanged finds
  // no native window, so the frame count stays at requested + 1.
  frames->Update([&] { late = true; });
  frames->Invalidate();
  drain();
  EXPECT_TRUE(late) << "an update's callable runs even after the close";
  EXPECT_EQ(surface->frameRequests, requested + 1);
}

// Two frames are delivered, yet the listener must hear once. The first check, before the drain,
// shows that the content reports readiness through Post.
TEST_F(NativeContent, ReadyToShowFollowsTheFirstFrameOnce) {
  auto [w, ui] = makeWithContent({.Hidden = true});
  int ready = 0;
  w->OnReadyToShow([&] { ready++; });
  EXPECT_EQ(fakeOf(w)->surface->frameRequests, 1) << "the content asked for its first frame";
  platform::SurfaceEvent frame;
  EXPECT_FALSE(fakeOf(w)->Deliver(frame));
  EXPECT_EQ(ready, 0) << "handed to Post, not called inside the frame";
  drain();
  fakeOf(w)->Deliver(frame);
  drain();
  EXPECT_EQ(ready, 1);
}

// Uses the connection as content would and compares each answer with the fake backend or the fake
// window.
TEST_F(NativeContent, TheWindowsHalfOfTheConnection) {
  auto [w, ui] = makeWithContent({.Page = {.DevTools = 2}});
  const auto& c = *ui->conn;
  EXPECT_EQ(std::any_cast<std::shared_ptr<Window>>(c.Window), w);
  c.Clipboard->WriteText("from the content");
  EXPECT_EQ(fake()->Clipboard()->ReadText(), "from the content") << "the backend's clipboard, reached on the main thread";
  EXPECT_EQ(c.Surface, fakeOf(w)->surface);
  EXPECT_FALSE(c.DevTools);
  EXPECT_FALSE(c.IsDark());
  fake()->SetSystemDark(true);
  EXPECT_TRUE(c.IsDark()) << "asked of the backend each time";
  EXPECT_EQ(c.Preferences().Accent, (platform::Color{0, 122, 255, 255}));
  c.TitleBarDoubleClicked();
  EXPECT_TRUE(fakeOf(w)->maximized);

  themeChanged();
  EXPECT_EQ(ui->themeChanges, 1);
  // The second window joins after the first theme change, so it counts 1 where the first counts 2.
  auto [other, ui2] = makeWithContent();
  themeChanged();
  EXPECT_EQ(ui->themeChanges, 2);
  EXPECT_EQ(ui2->themeChanges, 1);

  w->Destroy();
  // The connection is still reachable here, but its callback finds native null and does nothing.
  c.TitleBarDoubleClicked();
  EXPECT_TRUE(fakeOf(w)->maximized) << "nothing once closed";
  themeChanged();
  EXPECT_EQ(ui->themeChanges, 2);
}

TEST_F(NativeContent, OpenURLReportsOnTheMainThreadWhileOpen) {
  auto [w, ui] = makeWithContent();
  std::vector<std::string> outcomes;
  ui->conn->OpenURL("https://orvanta.example/help", [&](base::Error err) {
    EXPECT_TRUE(isMainThread());
    outcomes.push_back(err.Text());
  });
  // The shell call runs in a task of its own, so a single drain could come back before the result
  // has been posted; pumping goes on until it arrives.
  ASSERT_TRUE(pumpUntil([&] { return !outcomes.empty(); }));
  EXPECT_EQ(outcomes, std::vector<std::string>{"<nil>"});
  EXPECT_EQ(fake()->OpenedExternally().back(), "https://orvanta.example/help");

  size_t opened = fake()->OpenedExternally().size();
  ui->conn->OpenURL("https://orvanta.example/late", [&](base::Error err) { outcomes.push_back(err.Text()); });
  w->Destroy();
  // done must not run this time, so the wait watches the fake's list of opened URLs instead. The
  // URL is opened although the window has closed.
  ASSERT_TRUE(pumpUntil([&] { return fake()->OpenedExternally().size() > opened; }));
  drain();
  EXPECT_EQ(outcomes.size(), 1u) << "a closed window hears nothing";
}

TEST_F(NativeContent, PopupMenusAreRoundedAndConverted) {
  auto [w, ui] = makeWithContent();
  platform::Menu menu;
  auto item = [](int id, platform::MenuItemType type, std::string label) {
    auto it = std::make_shared<platform::MenuItem>();
    it->ID = id;
    it->Type = type;
    it->Label = std::move(label);
    it->Enabled = true;
    it->Visible = true;
    return it;
  };
  // The last item has type 42, which contentMenu does not know, so its Type must come out empty.
  menu.Items = {item(7, platform::MenuItemNormal, "Open"), item(0, platform::MenuItemSeparator, ""),
                item(8, platform::MenuItemSubmenu, "More"), item(9, platform::MenuItemCheckbox, "Wrap"),
                item(10, platform::MenuItemRadio, "Small"), item(11, 42, "Odd")};
  menu.Items[0]->Accelerator = "CmdOrCtrl+O";
  // Role and ToolTip are set to show that they are left behind: the expected text has only the
  // accelerator in that place.
  menu.Items[0]->Role = "copy";
  menu.Items[0]->ToolTip = "tip";
  menu.Items[3]->Checked = true;
  menu.Items[4]->Enabled = false;
  menu.Items[5]->Visible = false;

  std::vector<int> chosen;
  auto items = contentMenu(&menu, [&](int id) { chosen.push_back(id); });
  ASSERT_EQ(items.size(), 6u);
  std::vector<std::string> got;
  for (const auto& it : items) {
    got.push_back(base::Sprintf("%s:%s:%s:%t%t%t:%d", it->Label, it->Type, it->Accelerator + it->Role + it->ToolTip,
                                it->Checked, it->Disabled, it->Hidden, int(it->Submenu.size())));
    // Clicking each item shows that it reports its own ID, the separator's 0 included.
    it->Click(it, nullptr);
  }
  EXPECT_EQ(base::Join(got, " "),
            "Open::CmdOrCtrl+O:falsefalsefalse:0 :separator::falsefalsefalse:0 More:submenu::falsefalsefalse:0 "
            "Wrap:checkbox::truefalsefalse:0 Small:radio::falsetruefalse:0 Odd:::falsefalsetrue:0");
  EXPECT_EQ(chosen, (std::vector<int>{7, 0, 8, 9, 10, 11}));

  struct Case {
    double x, y;
    // Halves go away from zero, so 10.5 gives 11, -2.5 gives -3 and -0.5 gives -1, while 10.49
    // gives 10.
    platform::Point want;
  } points[] = {{10.5, -2.5, {11, -3}}, {10.49, 0.51, {10, 1}}, {-0.5, 3, {-1, 3}}};
  for (const Case& p : points) {
    size_t before = fake()->Popups().size();
    ui->conn->PopupMenu(&menu, p.x, p.y, [](int) {});
    EXPECT_EQ(fake()->Popups().size(), before) << "posted, not shown at once";
    drain();
    ASSERT_EQ(fake()->Popups().size(), before + 1);
    testsupport::FakePopup shown = fake()->Popups().back();
    EXPECT_EQ(shown.point, p.want) << p.x << "," << p.y;
    EXPECT_EQ(shown.window, fakeOf(w));
    EXPECT_EQ(shown.menu.Items.size(), 6u);
  }
  // Posted while the window is open and run after the close: the test of native happens at run
  // time, so no popup appears.
  ui->conn->PopupMenu(&menu, 1, 1, [](int) {});
  w->Destroy();
  size_t before = fake()->Popups().size();
  drain();
  EXPECT_EQ(fake()->Popups().size(), before) << "not once the window has closed";
}

// The same operations are tried on both kinds of window: a content window gives an empty value and
// no reload, a page window gives its URL and one reload.
TEST_F(NativeContent, PageOperationsLeaveContentWindowsAlone) {
  auto content = makeWithContent().first;
  auto page = make();
  fakeOf(page)->url = "https://orvanta.example/";
  bool asked = false;
  auto url = [&](platform::Window& n) {
    asked = true;
    return n.URL();
  };
  EXPECT_EQ(pageGet<std::string>(*content, url), "");
  EXPECT_FALSE(asked) << "no hop to the main thread for a content window";
  EXPECT_EQ(pageGet<std::string>(*page, url), "https://orvanta.example/");
  windowAccess::page(*content, [&](platform::Window& n) { n.Reload(false); });
  windowAccess::page(*page, [&](platform::Window& n) { n.Reload(false); });
  EXPECT_TRUE(fakeOf(content)->reloads.empty());
  EXPECT_EQ(fakeOf(page)->reloads.size(), 1u);
  // Once closed, a page window gives a zero value as well.
  page->Destroy();
  EXPECT_EQ(pageGet<double>(*page, [](platform::Window& n) { return n.Zoom(); }), 0.0) << "closed";
}

class ContentCapture : public wintest::WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    dir = *base::fs::MkdirTemp("", "capture-");
  }
  void TearDown() override {
    base::fs::RemoveAll(dir);
    WindowTest::TearDown();
  }
  // ReadPNG takes a path, so the bytes go through a file in the test's temporary directory. A
  // failed write is returned as the error.
  base::Result<testsupport::RGBAImage> decode(const std::vector<uint8_t>& png) {
    std::string path = base::fs::Join(dir, "capture.png");
    if (base::Error err = base::fs::WriteFile(path, std::string(png.begin(), png.end()), 0644)) return err;
    return testsupport::ReadPNG(path);
  }
  std::string dir;
};

TEST_F(ContentCapture, PremultipliedPixelsBecomeAStraightAlphaPNG) {
  auto [w, ui] = makeWithContent();
  // Three pixels for three paths: red 128 at alpha 128 becomes 255, a fully transparent pixel
  // stays zero, and an opaque one is left as it is.
  ui->capture = {3, 1, {128, 0, 0, 128, 0, 0, 0, 0, 10, 20, 30, 255}};
  auto png = windowAccess::captureContent(*w);
  ASSERT_TRUE(png.ok()) << png.error().Text();
  auto img = decode(*png);
  ASSERT_TRUE(img.ok()) << img.error().Text();
  EXPECT_EQ(img->W, 3);
  EXPECT_EQ(img->H, 1);
  EXPECT_EQ(img->Pix, (std::vector<uint8_t>{255, 0, 0, 128, 0, 0, 0, 0, 10, 20, 30, 255}));
}

// The short buffer is one byte under the 2 * 2 * 4 = 16 needed. For 65536x65536 the byte count is
// 2 to the power 34, which 32 bits would cut to 0, so the 16 bytes given would seem enough.
TEST_F(ContentCapture, Failures) {
  struct Case {
    const char* name;
    std::tuple<int, int, std::vector<uint8_t>> capture;
    std::string want;
  } cases[] = {
      {"zero width", {0, 4, {}}, "qelo: the window's content has no size"},
      {"zero height", {4, 0, {}}, "qelo: the window's content has no size"},
      {"fewer pixels than claimed", {2, 2, std::vector<uint8_t>(15)},
       "qelo: the window's content gave 15 bytes of pixels for 2x2"},
      {"a size whose byte count overflows", {65536, 65536, std::vector<uint8_t>(16)},
       "qelo: the window's content gave 16 bytes of pixels for 65536x65536"},
  };
  for (const Case& c : cases) {
    auto [w, ui] = makeWithContent();
    ui->capture = c.capture;
    auto png = windowAccess::captureContent(*w);
    EXPECT_EQ(png.ok() ? "ok" : png.error().Text(), c.want) << c.name;
  }

  auto [closed, ui] = makeWithContent();
  closed->Destroy();
  EXPECT_EQ(windowAccess::captureContent(*closed).error(), errWindowDestroyed);
  auto [bare, silent] = makeWithContent();
  // Content that offers no Capture gives the same error as a closed window, since in both cases no
  // pixels were fetched.
  silent->conn->Capture = nullptr;
  EXPECT_EQ(windowAccess::captureContent(*bare).error(), errWindowDestroyed) << "content without a capture";
}

}  // namespace
}  // namespace qelo

// The toolkit in a framework window on the macOS backend over the stand-in:
// frames as the system shows them, readiness, work from other threads in
// strict mode, capture, detach and the idle release, and the GPU path drawn
// by the stand-in's Metal against the software picture.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "qelo/internal/gpu/cpuexec/commands.h"
#include "qelo/ui/builder.h"
#include "standin/control/access.h"
#include "qelo/ui/gpu.h"
#include "qelo/ui/input_text.h"
#include "qelo/ui/window_host.h"
#include "qelo/window.h"
#include "standin/control/clock.h"
#include "standin/control/input.h"
#include "standin/control/metal.h"
#include "standin/control/pasteboard.h"
#include "standin/control/system.h"
#include "testsupport/scoped_env.h"
#include "testsupport/ui_window.h"

namespace ui {
namespace {

using testsupport::UIWindow;

const Color markRed{220, 40, 40, 255};
const Color markBlue{30, 60, 200, 255};
const Color standinGreen{40, 160, 90, 255};

// The same boxes as the recording host's golden picture: what the stand-in
// shows must be what the host handed over.
void colouredBoxes(Context& c) {
  Column(c).Children([&] {
    Column(c).Size(120, 70).Background(markRed);
    Column(c).Size(80, 50).Background(markBlue);
    Column(c).Size(200, 40).Background(standinGreen);
    Column(c).Size(150, 30).Background(Color{240, 200, 40, 128});
  });
}

// A renderer that fails every frame, as a lost device does.
class lostDevice final : public gpuRenderer {
 public:
  void Release() override {}
  base::Error Render(const scene::Scene&) override { return base::NewError("device lost"); }
};

// Replaces the GPU factory for one test.
struct gpuFactoryScope {
  gpuFactory saved = newGPURenderer;
  explicit gpuFactoryScope(gpuFactory f) { newGPURenderer = std::move(f); }
  ~gpuFactoryScope() { newGPURenderer = saved; }
};

// The view's services, kept from its last build for other threads.
struct servicesBox {
  std::mutex mu;
  Services s;
  void keep(Context& c) {
    std::lock_guard l(mu);
    s = c.Services();
  }
  Services get() {
    std::lock_guard l(mu);
    return s;
  }
};

TEST(UIWindow, TheFirstFrameComesThenReadyOnce) {
  struct row {
    const char* name;
    bool lost;  // every GPU renderer fails: the window falls back to software
  };
  for (row r : {row{"no GPU", false}, row{"across a GPU fallback", true}}) {
    gpuFactoryScope gpu(r.lost ? gpuFactory([](const platform::SurfaceNative&) {
      return base::Result<std::unique_ptr<gpuRenderer>>(std::unique_ptr<gpuRenderer>(std::make_unique<lostDevice>()));
    })
                               : newGPURenderer);
    std::atomic<int> shade{0};
    UIWindow w([&](Context& c) { Column(c).Size(50, 50).Background(Color{uint8_t(shade * 40), 80, 120, 255}); });
    EXPECT_EQ(w.Frames(), 0) << r.name;
    EXPECT_EQ(w.Readies(), 0) << r.name;
    ASSERT_TRUE(w.NextFrame()) << r.name;
    EXPECT_EQ(w.Host()->framePath(), "drawn in memory") << r.name;
    EXPECT_EQ(w.Readies(), 1) << r.name;
    EXPECT_EQ(w.Pixel(10, 10), (std::array<uint8_t, 4>{0, 80, 120, 255})) << r.name;
    for (int i = 1; i <= 3; ++i) {
      shade = i;
      w.Window()->Invalidate();
      ASSERT_TRUE(w.NextFrame()) << r.name << ": frame " << i;
      EXPECT_EQ(w.Pixel(10, 10)[0], i * 40) << r.name;
    }
    EXPECT_EQ(w.Readies(), 1) << r.name;
  }
}

TEST(UIWindow, ColouredBoxesMatchTheGoldenPicture) {
  UIWindow w(colouredBoxes);
  ASSERT_TRUE(w.NextFrame());
  EXPECT_EQ(w.Pixels().W, 320);
  EXPECT_EQ(w.Pixels().H, 240);
  EXPECT_TRUE(w.MatchesGolden("window_boxes.png", {.MaxDiff = 1, .Pixels = 0}));
}

TEST(UIWindow, InvalidateFromWorkersGivesOneRebuild) {
  std::atomic<int> builds{0};
  servicesBox box;
  UIWindow w([&](Context& c) {
    ++builds;
    box.keep(c);
    Column(c).Size(20, 20).Background(markRed);
  });
  ASSERT_TRUE(w.NextFrame());
  w.Advance(base::Second);
  int before = builds.load();
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        if (t % 2 == 0) {
          box.get().Invalidate();
        } else {
          w.Window()->Invalidate();
        }
      }
    });
  }
  for (auto& t : workers) t.join();
  ASSERT_TRUE(w.NextFrame());
  w.Advance(base::Second);
  EXPECT_EQ(builds.load(), before + 1);
}

TEST(UIWindow, ClipboardAndLinksFromAWorkerRunOnTheMainThread) {
  servicesBox box;
  UIWindow w([&](Context& c) { box.keep(c); });
  ASSERT_TRUE(w.NextFrame());
  const std::string url = "https://example.com/help/printers";
  std::atomic<bool> done{false};
  std::string read;
  // Strict mode ends the process at the first AppKit message off the main thread.
  std::thread worker([&] {
    Services s = box.get();
    s.WriteClipboard("ORV-1234");
    read = s.ReadClipboard();
    s.OpenURL(url);
    done = true;
  });
  bool finished = w.RunUntil([&] { return done.load(); });
  worker.join();
  ASSERT_TRUE(finished);
  EXPECT_EQ(read, "ORV-1234");
  auto copied = standin::pasteboard::OtherAppReads(0, "public.utf8-plain-text");
  ASSERT_TRUE(copied.has_value());
  EXPECT_EQ(std::string(copied->begin(), copied->end()), "ORV-1234");
  auto opened = [&] {
    for (const std::string& u : standin::system::Opened()) {
      if (u == url) return true;
    }
    return false;
  };
  EXPECT_TRUE(w.RunUntil(opened)) << "the link opens from a task of its own";
}

// The window's page capture as PNG bytes, decoded.
base::Result<testsupport::RGBAImage> capturePage(UIWindow& w) {
  base::Result<std::vector<uint8_t>> png = w.Window()->CapturePage();
  if (!png.ok()) return png.error();
  std::string path = ::testing::TempDir() + "/ui-window-capture.png";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return base::NewError("cannot write " + path);
  std::fwrite(png->data(), 1, png->size(), f);
  std::fclose(f);
  return testsupport::ReadPNG(path);
}

TEST(UIWindow, CaptureBeforeTheFirstFrameDrawsOneAndLeavesTheWindowAlone) {
  UIWindow w(colouredBoxes);
  ASSERT_EQ(w.Frames(), 0);
  base::Result<testsupport::RGBAImage> img = capturePage(w);
  ASSERT_TRUE(img.ok()) << img.error().Text();
  EXPECT_EQ(img->W, 320);
  EXPECT_EQ(img->H, 240);
  EXPECT_TRUE(testsupport::MatchesGolden(*img, "window_boxes.png", {.MaxDiff = 1, .Pixels = 0}));
  EXPECT_EQ(w.Frames(), 0) << "the capture presents nothing";
  ASSERT_TRUE(w.NextFrame()) << "the frame it asked for";
  EXPECT_TRUE(w.MatchesGolden("window_boxes.png", {.MaxDiff = 1, .Pixels = 0}));
}

TEST(UIWindow, CaptureOfAWindowWithoutAreaHasNoPixels) {
  UIWindow w(colouredBoxes);
  w.Window()->SetContentSize(0, 0);
  w.Settle();
  base::Result<testsupport::RGBAImage> img = capturePage(w);
  ASSERT_FALSE(img.ok());
  EXPECT_EQ(img.error().Text(), "qelo: the window's content has no size");
}

TEST(UIWindow, ADetachWithAnIdleReleasePostedLetsTheReleaseGo) {
  UIWindow w(colouredBoxes);
  ASSERT_TRUE(w.NextFrame());
  std::weak_ptr<windowHost> host = w.Host();
  ASSERT_FALSE(host.expired());
  // The idle timer fires and posts the release; the window closes before it runs.
  w.AdvanceClocks(3 * base::Second);
  w.Window()->Destroy();
  w.Settle();
  EXPECT_TRUE(host.expired()) << "nothing keeps the host once the window has closed";
}

TEST(UIWindow, PixelsAreFreedTwoSecondsAfterTheLastFrameAndTheNextIsDrawnWhole) {
  std::atomic<bool> changed{false};
  auto view = [&](Context& c) {
    Column(c).Children([&] {
      Column(c).Size(120, 70).Background(changed ? standinGreen : markRed);
      Column(c).Size(80, 50).Background(markBlue);
    });
  };
  UIWindow w(view);
  ASSERT_TRUE(w.NextFrame());
  // The display link's next tick: the first frame asks for one more.
  w.Advance(20 * base::Millisecond);
  int frames = w.Frames();
  EXPECT_GT(w.Host()->software().Image.Pix.size(), 0u);
  // The clocks count in floating-point seconds: a few microseconds either side.
  w.Advance(1990 * base::Millisecond);
  ASSERT_EQ(w.Frames(), frames) << "no frame meanwhile";
  EXPECT_GT(w.Host()->software().Image.Pix.size(), 0u) << "not before 2 s";
  w.Advance(20 * base::Millisecond);
  EXPECT_EQ(w.Host()->software().Image.Pix.size(), 0u) << "freed 2 s after the last frame";

  changed = true;
  w.Window()->Invalidate();
  ASSERT_TRUE(w.NextFrame());
  UIWindow fresh(view);
  ASSERT_TRUE(fresh.NextFrame());
  EXPECT_TRUE(testsupport::MatchesPicture(w.Pixels(), fresh.Pixels(), "ui-window-after-idle", {}))
      << "the frame after the release is drawn whole, not only around the change";
}

// With the stand-in's Metal device on, its command buffers run on the CPU.
class UIWindowGPU : public ::testing::Test {
 protected:
  void SetUp() override {
    standin::metal::Reset();
    standin::metal::SetDevice(true);
    cpuexec::RunCommits();
  }
  void TearDown() override { standin::metal::Reset(); }
};

TEST_F(UIWindowGPU, FramesMatchTheSoftwarePicture) {
  struct row {
    const char* gpu;  // QELO_GPU; null: unset
    const char* path;
  };
  for (row r : {row{"0", "drawn in memory"}, row{"00", "drawn on the GPU"}, row{nullptr, "drawn on the GPU"}}) {
    const char* name = r.gpu ? r.gpu : "unset";
    testsupport::ScopedEnv env("QELO_GPU", r.gpu);
    UIWindow w(colouredBoxes);
    ASSERT_TRUE(w.NextFrame()) << name;
    EXPECT_EQ(w.Host()->framePath(), r.path) << name;
    EXPECT_EQ(w.Readies(), 1) << name;
    EXPECT_TRUE(w.MatchesGolden("window_boxes.png", {.MaxDiff = 2, .Pixels = 0})) << name;
  }
}

}  // namespace
}  // namespace ui

namespace ui {
namespace {

using testsupport::UIWindow;

// An element's own text that closes its window when the input method commits
// text to it, as an application's "type a name and it's done" field may.
struct closingClient : TextInputClient {
  std::function<void()> onCommit;
  std::tuple<platform::RectF, platform::TextRange, bool> BoundsForRange(platform::TextRange) override { return {}; }
  std::optional<int> IndexForPoint(double, double) override { return std::nullopt; }
  std::optional<platform::TextRange> MarkedRange() override { return std::nullopt; }
  void ReplaceText(const platform::TextRange*, const std::string&) override { onCommit(); }
  platform::TextSelection Selection() override { return {}; }
  void SetMarkedText(const platform::TextRange*, const std::string&, platform::TextRange) override {}
  std::tuple<std::string, platform::TextRange> TextForRange(platform::TextRange) override { return {"", {}}; }
  void UnmarkText() override {}
};

// Closing the window from a handler that runs outside a frame (a pointer or
// key handler, the input method's client): the engine stays while the
// handler and the call that reached it unwind, and goes once they have.
// Under the address sanitizer a use of the engine after it went fails here.
TEST(UIWindow, ClosingTheWindowFromAnInputHandlerLetsTheEngineGoOnlyAfterTheCall) {
  struct row {
    const char* name;
    InputKind kind;  // the handler's event; 0: the text-input client
    std::function<void(UIWindow&)> act;
  };
  // Only the press: the window is gone before a release could come.
  auto press = [](UIWindow& w) { standin::input::Button(w.Handle(), 0, standin::input::Phase::Press, 20, 20); };
  auto keyDown = [](UIWindow& w) { standin::input::KeyDown(w.Handle(), 0, "a"); };
  const row rows[] = {
      {"pointer handler", InputPointerDown, press},
      {"key handler", InputKeyDown, keyDown},
      {"text-input client", 0, keyDown},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    std::weak_ptr<windowHost> host;
    int closes = 0;
    bool engineDuringClose = false;
    std::shared_ptr<qelo::Window> window;
    auto close = [&] {
      ++closes;
      window->Destroy();
      auto h = host.lock();
      engineDuringClose = h && h->runtime() != nullptr;
    };
    auto client = std::make_shared<closingClient>();
    client->onCommit = close;
    UIWindow w([&](Context& c) {
      Element e = Column(c).Size(100, 100).Focusable().Focus();
      if (r.kind == 0) {
        e.HandleTextInput(client);
      } else {
        e.HandleInput([&](const InputEvent& ev) {
          if (ev.Kind != r.kind) return false;
          close();
          return true;
        });
      }
    });
    window = w.Window();
    ASSERT_TRUE(w.NextFrame());
    host = w.Host();
    r.act(w);
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(engineDuringClose) << "the engine outlives the handler that closed its window";
    window.reset();
    w.Settle();
    EXPECT_TRUE(host.expired()) << "and nothing keeps it once the call has returned";
  }
}

// What an assistive application reads of a window and what its press does.
TEST(UIWindow, AnAssistiveClientReadsTheTreeAndPresses) {
  int pressed = 0;
  UIWindow w([&](Context& c) {
    Column(c).Children([&] {
      Text(c, "Labels waiting: 3");
      if (Button(c, "Print").Clicked()) pressed++;
    });
  });
  ASSERT_TRUE(w.NextFrame());
  std::string tree = w.Accessibility();
  EXPECT_NE(tree.find("AXButton \"Print\""), std::string::npos) << tree;
  EXPECT_NE(tree.find("Labels waiting: 3"), std::string::npos) << tree;
  // Press the button as the client does, by its element.
  uintptr_t button = 0;
  std::vector<uintptr_t> todo = standin::access::Children(standin::access::Root(w.Handle()));
  while (!todo.empty() && !button) {
    uintptr_t e = todo.back();
    todo.pop_back();
    if (standin::access::Attribute(e, "AXRole") == "AXButton") button = e;
    for (uintptr_t ch : standin::access::Children(e)) todo.push_back(ch);
  }
  ASSERT_NE(button, 0u) << tree;
  EXPECT_TRUE(standin::access::Perform(button, "AXPress"));
  EXPECT_TRUE(w.NextFrame());
  EXPECT_EQ(pressed, 1);
}

}  // namespace
}  // namespace ui

#include "qelo/internal/darwin/window.h"

#include <gtest/gtest.h>

#include "base/log.h"
#include "qelo/internal/darwin/harness_test.h"
#include "standin/control/windows.h"

namespace darwin {
namespace {

using standin::windows::Describe;

// Records the window's events in order; ShouldClose answers as told.
class WindowRecorder final : public platform::WindowHandler {
 public:
  void Blurred() override { note("Blurred"); }
  void Closed() override {
    note("Closed");
    if (onClosed) onClosed();
  }
  void ClosedByPage() override { note("ClosedByPage"); }
  void DownloadFinished(const std::string&, const std::string&, base::Error) override { note("DownloadFinished"); }
  std::string DownloadStarted(const std::string&, const std::string&) override { return ""; }
  void EnteredFullScreen() override { note("EnteredFullScreen"); }
  void Focused() override { note("Focused"); }
  void LeftFullScreen() override { note("LeftFullScreen"); }
  void LoadFailed(const std::string&, int, const std::string&) override { note("LoadFailed"); }
  void LoadFinished() override { note("LoadFinished"); }
  void Maximized() override { note("Maximized"); }
  void MenuItemClicked(int id) override { note("MenuItemClicked(" + std::to_string(id) + ")"); }
  void Message(const std::string&) override { note("Message"); }
  void Minimized() override { note("Minimized"); }
  void Moved() override { note("Moved"); }
  void NavigationCommitted(const std::string&) override {}
  void NavigationStarted(const std::string&) override {}
  std::shared_ptr<platform::Window> NewWindow(platform::NewWindowRequest) override { return nullptr; }
  bool PermissionRequested(const std::vector<std::string>&, const std::string&) override { return false; }
  void RenderProcessGone(const std::string&) override {}
  void Resized() override { note("Resized"); }
  void Restored() override { note("Restored"); }
  void SchemeDownload(const std::string&) override {}
  void SchemeRequest(std::shared_ptr<platform::SchemeRequest>) override {}
  bool ShouldClose() override {
    note("ShouldClose");
    return closeAnswer;
  }
  bool SurfaceEvent(const platform::SurfaceEvent&) override { return false; }
  void TitleBarChanged() override { note("TitleBarChanged"); }
  void TitleChanged(const std::string&) override {}
  void Unmaximized() override { note("Unmaximized"); }
  bool WillNavigate(platform::Navigation) override { return true; }

  void note(const std::string& what) { calls.push_back(what); }
  std::string take() {
    std::string out;
    for (const auto& c : calls) out += (out.empty() ? "" : " ") + c;
    calls.clear();
    return out;
  }
  // Only the named events, space-separated.
  std::string takeOnly(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& c : calls) {
      for (const auto& n : names) {
        if (c == n) out += (out.empty() ? "" : " ") + c;
      }
    }
    calls.clear();
    return out;
  }

  std::vector<std::string> calls;
  bool closeAnswer = true;
  std::function<void()> onClosed;
};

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

class Windows : public QuietBackend {
 protected:
  struct opened {
    std::shared_ptr<window> w;
    std::shared_ptr<WindowRecorder> h;
    uintptr_t handle() const { return w->Handle(); }
  };

  opened open(const platform::WindowOptions& o) {
    auto h = std::make_shared<WindowRecorder>();
    auto made = backend().NewWindow(&o, h);
    EXPECT_TRUE(made.ok()) << made.error().Text();
    opened out{asWindow(*made), h};
    all_.push_back(out);
    return out;
  }

  void TearDown() override {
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
    bool fullSize = (r.mask & 0x8000) != 0;
    EXPECT_EQ(d.titlebarTransparent, fullSize) << r.name;
    EXPECT_EQ(d.titleVisibility, fullSize ? 1 : 0) << r.name;
    EXPECT_EQ(d.buttonsHidden, std::vector<bool>(3, r.frameless)) << r.name;
    EXPECT_EQ(d.tabbingMode, 2) << r.name;
    EXPECT_FALSE(d.releasedWhenClosed) << r.name;
    EXPECT_FALSE(d.visible) << r.name << ": a new window waits for Show";
  }
}

TEST_F(Windows, SizeAndPlaceAreTheOuterFrameInTopLeftCoordinates) {
  struct Row {
    const char* name;
    bool useContentSize;
    std::string titleBarStyle;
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
    EXPECT_EQ(w.w->Bounds(), (platform::Rect{100, 50, 800, r.frame.height})) << r.name;
  }
}

TEST_F(Windows, OptionsReachTheWindow) {
  auto o = plain();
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
  EXPECT_EQ(d.collectionBehavior, 0x200u);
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
  EXPECT_EQ(c.frame.x, (1440 - 800) / 2);

  auto maximized = plain();
  maximized.Maximized = true;
  auto m = open(maximized);
  EXPECT_TRUE(m.w->IsMaximized());
  EXPECT_EQ(m.h->takeOnly({"Maximized"}), "Maximized") << "registered before the zoom, so the resize reports it";

  auto full = plain();
  full.FullScreen = true;
  full.Maximized = true;
  auto f = open(full);
  EXPECT_TRUE(f.w->IsFullScreen());
  EXPECT_FALSE(f.w->IsMaximized()) << "full screen is not maximized";
}

TEST(Coordinates, RectFromMacRoundsHalvesAwayFromZero) {
  backend();
  // The primary screen is 900 points high.
  EXPECT_EQ(rectFromMac(NSRect{{10.5, 100.4}, {300.5, 200.5}}), (platform::Rect{11, 599, 301, 201}));
  EXPECT_EQ(rectFromMac(NSRect{{-2.5, 0}, {2.5, 900}}), (platform::Rect{-3, 0, 3, 900}));
  NSRect back = rectToMac({100, 50, 800, 600});
  EXPECT_EQ(back.Origin.Y, 250);
  EXPECT_EQ(rectFromMac(back), (platform::Rect{100, 50, 800, 600}));
}

// ---- closing

TEST_F(Windows, TheUserClosesThroughShouldClose) {
  auto w = open(plain());
  objc::ID win = w.w->win;
  w.w->Show();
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
  w.h->onClosed = [&] { tornDownFirst = w.w->closed && !windowByDelegate(delegate) && !windowByNSWindow(win); };
  w.w->Close();
  w.w->Close();
  EXPECT_EQ(w.h->takeOnly({"ShouldClose", "Closed"}), "Closed");
  EXPECT_TRUE(tornDownFirst) << "Closed comes after teardown";
}

TEST_F(Windows, CloseEndsASheetFirst) {
  auto parent = open(plain());
  parent.w->Show();
  auto o = plain();
  o.Parent = parent.w;
  o.Modal = true;
  auto sheet = open(o);
  sheet.w->Show();
  EXPECT_EQ(Describe(parent.handle()).attachedSheet, sheet.handle());
  sheet.w->Close();
  EXPECT_EQ(Describe(parent.handle()).attachedSheet, 0u);
  EXPECT_EQ(sheet.h->takeOnly({"Closed"}), "Closed");
  EXPECT_FALSE(sheet.w->sheet);
}


}  // namespace darwin

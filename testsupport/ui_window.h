// UIWindow: a framework window on the macOS backend over the stand-in whose
// content is a toolkit view, for tests of what a user sees and does. The
// stand-in's clock is Manual and the toolkit's clock follows it, so time
// moves only when the test advances it or waits for a frame; the main loop
// turns only inside the fixture's calls, on the test's (main) thread.
//
//   testsupport::UIWindow w([](ui::Context& c) { ui::Column(c).Size(40, 40).Background(red); });
//   ASSERT_TRUE(w.NextFrame());
//   EXPECT_TRUE(w.MatchesGolden("boxes.png", {.MaxDiff = 1}));
//   w.Click(20, 20);                      // through the stand-in's input control
//   w.Advance(2 * base::Second);           // both clocks; due timers fire
//
// With QELO_STANDIN_DUMP naming a folder every presented frame is left there
// as a PNG: the stand-in writes the software frames, the fixture the frames
// the GPU presented ("gpu-frame-<n>.png").
//
// The assistive client is the stand-in's accessibility control
// (standin/control/access.h), reached through Accessibility and Handle.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>

#include "base/time.h"
#include "testsupport/golden.h"
#include "testsupport/png.h"

namespace qelo {
class Window;
}
namespace surface {
struct Conn;
}
namespace ui {
class Context;
class windowHost;
}  // namespace ui

namespace testsupport {

struct UIWindowOptions {
  int Width = 320;  // of the content, in points
  int Height = 240;
  double Scale = 1;  // the window's backing scale
  std::string Title = "UIWindow";
};

class UIWindow {
 public:
  explicit UIWindow(std::function<void(ui::Context&)> view, UIWindowOptions options = {});
  // Destroys the window (its content detaches) and runs what that leaves.
  ~UIWindow();
  UIWindow(const UIWindow&) = delete;
  UIWindow& operator=(const UIWindow&) = delete;

  std::shared_ptr<qelo::Window> Window() const { return window_; }
  // The connection the window filled for its content; none once closed.
  std::shared_ptr<surface::Conn> Conn() const;
  // The toolkit's host of the window; none once detached.
  std::shared_ptr<ui::windowHost> Host() const;
  // The native window and its drawn view, as the stand-in's controls name them.
  uintptr_t Handle() const { return handle_; }
  uintptr_t View() const { return view_; }

  // ---- the main loop
  // Runs the main loop until the content presents another frame (software
  // or GPU); false when none comes within a bounded number of turns. Time
  // moves only as far as the loop's own deadlines take it.
  bool NextFrame();
  // Runs what waits for the main thread, without letting time pass.
  void Settle();
  // Moves the stand-in's clock and the toolkit's forward, fires the timers
  // that fell due and settles.
  void Advance(base::Duration d);
  // Moves both clocks and fires the toolkit's timers that fell due, but runs
  // nothing they post to the main thread: the state a window is in just
  // before the loop's next turn.
  void AdvanceClocks(base::Duration d);
  // Turns the main loop until done() holds (other threads may be waiting for
  // it); false when it still does not after a bounded number of turns.
  bool RunUntil(const std::function<bool()>& done);
  // Runs fn on the main thread through the framework's queue, then settles.
  void Run(const std::function<void()>& fn);

  // ---- what the window shows
  // Frames presented since the window was made, software and GPU.
  int Frames() const;
  // How often the window was ready to show.
  int Readies() const { return readies_; }
  // The last presented frame as un-premultiplied RGBA: the layer's image, or
  // the drawable the GPU presented when that is newer. Empty before any.
  RGBAImage Pixels() const;
  // R, G, B, A of one pixel of Pixels().
  std::array<uint8_t, 4> Pixel(int x, int y) const;
  base::Error WritePNG(const std::string& path) const;
  ::testing::AssertionResult MatchesGolden(std::string_view name, GoldenTolerance tolerance,
                                           std::source_location caller = std::source_location::current()) const;

  // ---- input through the stand-in, in content points; each settles after
  void MovePointer(double x, double y);
  // A press and release of the left button.
  void Click(double x, double y, uint64_t flags = 0);
  void Key(uint16_t keyCode, const std::string& characters, uint64_t flags = 0);
  void Scroll(double x, double y, double dx, double dy);

  // ---- the assistive client
  // The window's elements as an assistive application sees them, one line
  // each (standin/control/access.h's Dump). The first question turns the
  // content's accessibility on; the frames that follow publish the tree.
  std::string Accessibility();

 private:
  void pump(int turns);
  int gpuFrames() const;

  std::shared_ptr<qelo::Window> window_;
  std::weak_ptr<surface::Conn> conn_;
  std::weak_ptr<ui::windowHost> host_;
  uintptr_t handle_ = 0;
  void* pool_ = nullptr;  // the autorelease pool of the window's life
  uintptr_t view_ = 0;
  uintptr_t layer_ = 0;
  long softwareBase_ = 0;
  int gpuBase_ = 0;
  int readies_ = 0;
  int gpuSeen_ = 0;
  bool lastWasGPU_ = false;
};

}  // namespace testsupport

// An application window on the headless host for the input tests: the view
// is a function of the public Context, surface events go in through the
// engine's event entry and time moves only on the manual clock.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

#include "qelo/ui/builder.h"
#include "qelo/ui/engine.h"
#include "qelo/ui/modifiers.h"
#include "qelo/ui/focusbind.h"
#include "qelo/ui/handles.h"
#include "qelo/ui/testkit/window.h"
#include "standin/control/input.h"

namespace ui::inputtest {

using testkit::HeadlessHost;
using namespace std::chrono_literals;

// A box placed out of flow at (x, y) with size w x h.
inline Element Box(Context& c, float x, float y, float w, float h) {
  return Column(c).Absolute().Left(x).Top(y).Size(w, h);
}

struct appWindow {
  std::shared_ptr<HeadlessHost> host = std::make_shared<HeadlessHost>();
  testkit::ManualClock clk;
  std::function<void(Context&)> app = [](Context&) {};
  std::shared_ptr<Content> content = View([this](Context& c) { app(c); });
  std::unique_ptr<engine> rt = newRuntime([this](context& c) { content->view(c); }, host, &clk);

  appWindow() { send({.Kind = platform::EventFocusIn}); }

  void frame() { rt->runFrame(); }
  bool send(platform::SurfaceEvent ev) { return rt->event(ev); }
  void move(double x, double y) { send({.Kind = platform::EventPointerMove, .X = x, .Y = y}); }
  void press(double x, double y, int button = 0, platform::Modifiers m = 0) {
    send({.Kind = platform::EventPointerDown, .X = x, .Y = y, .Button = button, .Clicks = 1, .Mods = m});
  }
  void release(double x, double y, int button = 0) {
    send({.Kind = platform::EventPointerUp, .X = x, .Y = y, .Button = button, .Clicks = 1});
  }
  void click(double x, double y, int button = 0) {
    press(x, y, button);
    release(x, y, button);
  }
  bool key(platform::Key k, platform::Modifiers m = 0, platform::Key physical = 0) {
    bool taken = send({.Kind = platform::EventKeyDown, .Key = k, .PhysicalKey = physical ? physical : k, .Mods = m});
    send({.Kind = platform::EventKeyUp, .Key = k, .PhysicalKey = physical ? physical : k, .Mods = m});
    return taken;
  }
  state* stateOf(const Element& e) { return rt->stateOf(e.ID()); }
};

// The stand-in's composing input method for one test.
struct composingInputMethod {
  composingInputMethod() { standin::input::SetInputMethod(standin::input::InputMethod::Composing); }
  ~composingInputMethod() { standin::input::SetInputMethod(standin::input::InputMethod::Direct); }
};

}  // namespace ui::inputtest

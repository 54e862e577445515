// A headless window for tests: one engine on a HeadlessHost and a
// ManualClock, whose view the test sets.
#pragma once

#include <functional>
#include <memory>

#include "qelo/ui/engine.h"
#include "qelo/ui/testkit/headless_host.h"
#include "qelo/ui/testkit/manual_clock.h"

namespace ui::testkit {

struct Window {
  std::shared_ptr<HeadlessHost> host = std::make_shared<HeadlessHost>();
  ManualClock clk;
  std::function<void(context&)> view = [](context&) {};
  std::unique_ptr<engine> rt = newRuntime([this](context& c) { view(c); }, host, &clk);

  void frame() { rt->runFrame(); }
};

}  // namespace ui::testkit

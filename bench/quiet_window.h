// A toolkit window on a headless host that presents nothing: its frames cost
// what the toolkit does (build, layout, commit, paint), not the compositing.
//
//   bench::quietWindow w([&](ui::Context& c) { ui::Text(c, "Printers"); }, 400, 300);
//   w.rt->runFrame();
#pragma once

#include <functional>
#include <memory>

#include "qelo/ui/builder.h"
#include "qelo/ui/engine.h"
#include "qelo/ui/testkit/headless_host.h"

namespace bench {

struct quietHost : ui::testkit::HeadlessHost {
  void present(scene::Scene*) override {}
};

// Runs its first frame when made.
struct quietWindow {
  std::shared_ptr<quietHost> host = std::make_shared<quietHost>();
  std::shared_ptr<ui::Content> content;
  std::unique_ptr<ui::engine> rt;
  quietWindow(std::function<void(ui::Context&)> view, float w, float h) {
    host->w = w, host->h = h;
    content = ui::View(std::move(view));
    rt = ui::newRuntime([this](ui::context& c) { content->view(c); }, host);
    rt->runFrame();
  }
};

}  // namespace bench

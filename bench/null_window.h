// A window handler that ignores every event, for benches that need a window.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "qelo/internal/platform/window.h"

namespace bench {

// Answers each window callback with an empty body or a fixed value, so a bench measures little
// handler work beyond the virtual call. It adds no state of its own, so no answer depends on
// earlier events or their order.
class QuietWindow final : public platform::WindowHandler {
 public:
  void Blurred() override {}
  void Closed() override {}
  void ClosedByPage() override {}
  void DownloadFinished(const std::string&, const std::string&, base::Error) override {}
  std::string DownloadStarted(const std::string&, const std::string&) override { return ""; }
  void EnteredFullScreen() override {}
  void Focused() override {}
  void LeftFullScreen() override {}
  void LoadFailed(const std::string&, int, const std::string&) override {}
  void LoadFinished() override {}
  void Maximized() override {}
  void MenuItemClicked(int) override {}
  void Message(const std::string&) override {}
  void Minimized() override {}
  void Moved() override {}
  void NavigationCommitted(const std::string&) override {}
  void NavigationStarted(const std::string&) override {}
  // Makes no window whatever the request asks for, so a bench has to create any further window
  // itself.
  std::shared_ptr<platform::Window> NewWindow(platform::NewWindowRequest) override { return nullptr; }
  bool PermissionRequested(const std::vector<std::string>&, const std::string&) override { return false; }
  void RenderProcessGone(const std::string&) override {}
  void Resized() override {}
  void Restored() override {}
  void SchemeDownload(const std::string&) override {}
  // The handler's reference to the request is released on return, with no reply made from here.
  void SchemeRequest(std::shared_ptr<platform::SchemeRequest>) override {}
  bool ShouldClose() override { return true; }
  bool SurfaceEvent(const platform::SurfaceEvent&) override { return false; }
  void TitleBarChanged() override {}
  void TitleChanged(const std::string&) override {}
  // False for the bench's own page too, so a bench that needs a trusted page needs another
  // handler.
  bool TrustsPage(const std::string&) override { return false; }
  void Unmaximized() override {}
  bool WillNavigate(platform::Navigation) override { return true; }
};

}  // namespace bench

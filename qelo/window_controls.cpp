// The window controls of the page runtime: the framework's own service
// "qelo:window", through which a page minimizes, maximizes, closes or retitles
// the window it is shown in.
#include "qelo/window.h"
#include "qelo/window_internal.h"

namespace qelo {

// Each method acts on the calling page's top-level window; a call that
// carries no page does nothing.
struct windowControls {
  void Close(const base::Context& ctx) {
    if (auto w = callerWindow(ctx)) w->Close();
  }
  bool IsMaximized(const base::Context& ctx) {
    auto w = callerWindow(ctx);
    return w && w->IsMaximized();
  }
  void Maximize(const base::Context& ctx) {
    if (auto w = callerWindow(ctx)) w->Maximize();
  }
  void Minimize(const base::Context& ctx) {
    if (auto w = callerWindow(ctx)) w->Minimize();
  }
  void SetTitle(const base::Context& ctx, std::string title) {
    if (auto w = callerWindow(ctx)) w->SetTitle(title);
  }
  void ToggleFullScreen(const base::Context& ctx) {
    if (auto w = callerWindow(ctx)) w->ToggleFullScreen();
  }
  void ToggleMaximize(const base::Context& ctx) {
    if (auto w = callerWindow(ctx)) w->ToggleMaximize();
  }
  void Unmaximize(const base::Context& ctx) {
    if (auto w = callerWindow(ctx)) w->Unmaximize();
  }
};

}  // namespace qelo

QELO_SERVICE(qelo::windowControls, Close, IsMaximized, Maximize, Minimize, SetTitle, ToggleFullScreen, ToggleMaximize,
             Unmaximize);

namespace qelo {

builtinService windowControlsService() {
  static windowControls controls;
  using of = detail::ServiceOf<windowControls>;
  return {detail::ServiceDecl{of::kTypeName, of::kFile}, of::methods(&controls)};
}

}  // namespace qelo

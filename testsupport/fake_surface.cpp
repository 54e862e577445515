// The parts of the fake backend that stand for what the user and the system
// do to a window, and the drawing surface of native-content windows.
#include <utility>

#include "base/errors.h"
#include "testsupport/fake_backend.h"

namespace testsupport {

std::shared_ptr<platform::Surface> FakeWindow::Surface() { return surface; }

void FakeWindow::UserFocus() { userChange(focused, true, &platform::WindowHandler::Focused); }
void FakeWindow::UserBlur() { userChange(focused, false, &platform::WindowHandler::Blurred); }

void FakeWindow::UserMove(int x, int y) {
  // A closed window reports nothing. Otherwise the bounds change before the call, so a handler
  // that reads them sees the new position.
  if (closed) return;
  bounds.X = x;
  bounds.Y = y;
  handler->Moved();
}

void FakeWindow::UserResize(int width, int height) {
  if (closed) return;
  bounds.Width = width;
  bounds.Height = height;
  handler->Resized();
}

// Sets the flag first, then calls the given handler method: UserMinimize makes minimized true and
// reports Minimized. The old value is not compared, so repeating an action reports it again.
void FakeWindow::userChange(bool& field, bool value, void (platform::WindowHandler::*report)()) {
  if (closed) return;
  field = value;
  (handler.get()->*report)();
}

void FakeWindow::UserMinimize() { userChange(minimized, true, &platform::WindowHandler::Minimized); }
void FakeWindow::UserRestore() { userChange(minimized, false, &platform::WindowHandler::Restored); }
void FakeWindow::UserMaximize() { userChange(maximized, true, &platform::WindowHandler::Maximized); }
void FakeWindow::UserUnmaximize() { userChange(maximized, false, &platform::WindowHandler::Unmaximized); }
void FakeWindow::UserEnterFullScreen() { userChange(fullScreen, true, &platform::WindowHandler::EnteredFullScreen); }
void FakeWindow::UserLeaveFullScreen() { userChange(fullScreen, false, &platform::WindowHandler::LeftFullScreen); }

void FakeWindow::ChangeTitleBar(platform::TitleBar bar) {
  if (closed) return;
  titleBar = bar;
  handler->TitleBarChanged();
}

// False means either that the window is closed, in which case the handler is not called, or that
// the handler declined the event.
bool FakeWindow::Deliver(const platform::SurfaceEvent& event) { return !closed && handler->SurfaceEvent(event); }

base::Result<std::shared_ptr<platform::WebView>> FakeSurface::NewWebView(
    const platform::WindowOptions* options, std::shared_ptr<platform::WindowHandler> handler) {
  // The exchange clears the planned error, so it fails one call and the next one succeeds.
  if (base::Error err = std::exchange(failNextWebView, base::Error())) return err;
  auto web = std::make_shared<FakeWebView>(*options, std::move(handler));
  webViews.push_back(web);
  return std::shared_ptr<platform::WebView>(web);
}

std::tuple<double, double, double> FakeSurface::Size() {
  return {double(window_->bounds.Width), double(window_->bounds.Height), 2.0};
}

void FakeSurface::StartDataDrag(platform::DragRequest request) {
  if (window_->closed) {
    // A refused drag is answered at once through Done and is not added to drags.
    if (request.Done) request.Done({0, false, base::NewError("qelo: native drag needs a pointer gesture")});
    return;
  }
  drags.push_back(std::move(request));
  dragging_ = true;
}

void FakeSurface::EndDrag(transfer::Result result) {
  if (!dragging_) return;
  // Cleared before Done runs, so a Done that starts another drag keeps that one active. The
  // callback is copied out because such a start can reallocate drags.
  dragging_ = false;
  if (auto done = drags.back().Done) done(std::move(result));
}

void FakeSurface::CancelDataDrag() {
  // The system ends a cancelled session later, through Done: the test's EndDrag.
  dragCancels++;
}

FakeDragAnswer FakeSurface::DataDrag(platform::SurfaceEventKind kind, double x, double y, platform::DataDragEvent drag,
                                     std::vector<std::string> files) {
  FakeDragAnswer out;
  platform::SurfaceEvent ev;
  ev.Kind = kind;
  ev.X = x;
  ev.Y = y;
  ev.Files = std::move(files);
  // The handler answers by writing into this local copy through the pointer, so the results are
  // read only after Deliver returns.
  ev.Drag = &drag;
  out.accepted = window_->Deliver(ev);
  // The operation counts for accepted over and drop events, the formats for a drop alone;
  // otherwise those fields keep their defaults.
  if (out.accepted && (kind == platform::EventDataDragOver || kind == platform::EventDataDrop)) {
    out.operation = drag.Operation;
    if (kind == platform::EventDataDrop) out.read = drag.Formats;
  }
  // Moved last, because the operation and formats are read from it above.
  out.drag = std::move(drag);
  return out;
}

}  // namespace testsupport

// Flyouts: windows that the backend places against an anchor, placed again when
// their parent moves or resizes, when their anchor moves and when they are resized.
#include <algorithm>

#include "qelo/color.h"
#include "qelo/loop.h"
#include "qelo/window.h"
#include "qelo/window_internal.h"

namespace qelo {

std::shared_ptr<platform::Tray> nativeTray(const Tray& tray) { return tray.native; }

std::shared_ptr<Window> NewFlyout(FlyoutOptions options) {
  auto bg = backgroundOption(options.Window.BackgroundColor);
  if (!bg.ok()) base::Panic(bg.error().Text());
  flyoutOptions fly;
  fly.flyout = std::make_shared<platform::Flyout>();
  fly.flyout->Anchor = {options.Anchor.X, options.Anchor.Y, options.Anchor.Width, options.Anchor.Height};
  fly.flyout->Side = options.Side;
  fly.flyout->Align = options.Align;
  fly.flyout->Gap = options.Gap;
  fly.flyout->Focusable = options.Focusable;
  fly.flyout->Popover = options.Popover;
  fly.tray = options.Tray;
  return createWindow("NewFlyout", options.Window, *bg, &fly);
}

void Window::SetAnchor(Rectangle anchor) {
  onMain([&] {
    if (!flyout || !native) return;
    flyout->Anchor = {anchor.X, anchor.Y, anchor.Width, anchor.Height};
    placeFlyout();
  });
}

void Window::placeFlyout() {
  if (native) native->PlaceFlyout(*flyout, flyoutSize);
}

void Window::placeFlyouts() {
  auto self = shared_from_this();
  for (const auto& w : Windows()) {
    // An anchor in the parent's content moves with the parent.
    if (w->parent == self && w->flyout && w->native) w->placeFlyout();
  }
}

bool Window::setFlyoutSize(int width, int height) {
  if (!flyout) return false;
  flyoutSize = {std::max(1, width), std::max(1, height)};
  if (native) placeFlyout();
  return true;
}

void Window::escape() {
  if (!flyout) return;
  auto self = shared_from_this();
  // Posted, so that a close listener still finds the flyout and may keep it open.
  postMain([self] { self->close(); });
}

}  // namespace qelo

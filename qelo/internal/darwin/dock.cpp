// The Dock tile: the application icon, and the progress bar that every
// window's SetProgressBar draws over it (one bar for the whole application).
#include <algorithm>

#include "qelo/internal/darwin/services.h"

namespace darwin {

namespace {

// AppKit honours the fill colour, border and corner radius only on a box of the custom type.
constexpr int64_t kBoxCustom = 4;
constexpr int64_t kNoTitle = 0;
constexpr double kInset = 6;
constexpr double kBarHeight = 14;

// Hands back the caller's own reference, on top of the one the parent view holds;
// updateDockProgress releases it when the bar goes.
objc::ID newBar(objc::ID parent, platform::Color fill, platform::Color border, double borderWidth) {
  objc::ID bar = alloc("NSBox");
  send(bar, "setBoxType:", kBoxCustom);
  send(bar, "setTitlePosition:", kNoTitle);
  send(bar, "setFillColor:", nsColor(fill));
  send(bar, "setBorderColor:", nsColor(border));
  msgSetFloat(bar, sel("setBorderWidth:"), borderWidth);
  msgSetFloat(bar, sel("setCornerRadius:"), 7);
  send(parent, "addSubview:", bar);
  return bar;
}

// An empty state takes the bar down; any other builds the views on first use, then only updates
// them. The tile does not repaint by itself, so each change ends in display.
void updateDockProgress(Backend* b, const std::string& state, double progress) {
  objc::ID tile = sendID(b->app, "dockTile");
  dockProgress& p = b->dockProgress;
  if (state.empty()) {
    if (!p.view) return;
    // Detached before the views are released, and p is cleared after, so the next call builds
    // afresh.
    send(tile, "setContentView:", objc::ID{});
    for (objc::ID v : {p.view, p.icon, p.track, p.fill}) release(v);
    p = {};
    send(tile, "display");
    return;
  }
  NSSize size = msgGetSize(tile, sel("size"));
  double w = size.Width, h = size.Height;
  if (!p.view) {
    p.view = alloc("NSView");
    msgSetRect(p.view, sel("setFrame:"), NSRect{{0, 0}, {w, h}});
    p.icon = alloc("NSImageView");
    msgSetRect(p.icon, sel("setFrame:"), NSRect{{0, 0}, {w, h}});
    send(p.view, "addSubview:", p.icon);
    p.track = newBar(p.view, {40, 40, 40, 200}, {160, 160, 160, 255}, 1.5);
    p.fill = newBar(p.view, {51, 153, 255, 255}, {160, 160, 160, 255}, 0);
    send(tile, "setContentView:", p.view);
  }
  // The content view replaces the tile's own drawing, so the icon is drawn here, and fetched each
  // time to follow SetDockIcon.
  send(p.icon, "setImage:", sendID(b->app, "applicationIconImage"));
  msgSetRect(p.track, sel("setFrame:"), NSRect{{kInset, kInset}, {w - 2 * kInset, kBarHeight}});
  double v = state == "indeterminate" ? 1.0 : progress;
  // Hidden at zero, because the minimum width below would still show a dot.
  send(p.fill, "setHidden:", boolArg(v <= 0));
  // Never narrower than the bar is high: a round dot at the bar's left end.
  double fillWidth = std::max(kBarHeight, (w - 2 * kInset) * v);
  msgSetRect(p.fill, sel("setFrame:"), NSRect{{kInset, kInset}, {fillWidth, kBarHeight}});
  send(tile, "display");
}

}  // namespace

void Backend::setDockProgress(const std::string& state, double progress) {
  withPool([&] { updateDockProgress(this, state, progress); });
}

base::Error appController::SetDockIcon(const std::vector<uint8_t>& image) {
  if (image.empty()) {
    // A nil image brings back the bundle's icon.
    send(b->app, "setApplicationIconImage:", objc::ID{});
    return {};
  }
  base::Error err;
  withPool([&] {
    objc::ID icon = sendID(sendID(class_("NSImage"), "alloc"), "initWithData:", nsData(image));
    if (!icon) {
      // The return leaves only the lambda; err carries the failure out, and the current icon
      // stays.
      err = base::NewError("qelo: invalid image data");
      return;
    }
    send(b->app, "setApplicationIconImage:", icon);
    release(icon);  // AppKit keeps its own reference
  });
  return err;
}

}  // namespace darwin

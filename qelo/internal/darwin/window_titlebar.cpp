// The title bar of windows whose content runs under it: the room it takes,
// the custom place of the window buttons, the user's double-click action and
// the visual-effect view behind the content.
#include <cmath>
#include <map>

#include "base/log.h"
#include "qelo/internal/darwin/window.h"

namespace darwin {
namespace {

constexpr uint64_t kFullScreen = 0x4000;
constexpr uint64_t kCloseButton = 0;
constexpr uint64_t kMiniaturizeButton = 1;
constexpr uint64_t kZoomButton = 2;
constexpr int64_t kBehindWindow = 0;
constexpr int64_t kAlwaysActive = 1;
// The sum of AppKit's width-sizable bit 2 and height-sizable bit 16.
constexpr uint64_t kWidthAndHeightSizable = 18;
constexpr int64_t kBelow = -1;

// Maps vibrancy names to AppKit's material numbers. Several names share one: "mica" and "tabbed"
// get the material of "under-window", and "acrylic" that of "hud". The lookup is exact, so letter
// case matters.
const std::map<std::string, int64_t>& materials() {
  static const std::map<std::string, int64_t> m = {
      {"titlebar", 3}, {"selection", 4},      {"menu", 5},           {"popover", 6},     {"sidebar", 7},
      {"header", 10},  {"sheet", 11},         {"window", 12},        {"hud", 13},        {"fullscreen-ui", 15},
      {"tooltip", 17}, {"content", 18},       {"under-window", 21},  {"under-page", 22}, {"mica", 21},
      {"tabbed", 21},  {"acrylic", 13},
  };
  return m;
}

// AppKit sets this style bit itself while a window is in full screen, so no state of our own has
// to follow the transitions.
bool inFullScreen(objc::ID win) { return (static_cast<uint64_t>(send(win, "styleMask")) & kFullScreen) != 0; }

bool hiddenTitleBar(const platform::WindowOptions& o) {
  return !o.Frameless && (o.TitleBarStyle == "hidden" || o.TitleBarStyle == "hiddenInset");
}

}  // namespace

// Height and width of the area the window buttons take out of the content, or an empty value when
// there is none: other styles, frameless, closed or in full screen.
platform::TitleBar window::TitleBar() {
  if (!hiddenTitleBar(opts) || closed || inFullScreen(win)) return {};
  objc::ID close = sendID(win, "standardWindowButton:", kCloseButton);
  objc::ID zoom = sendID(win, "standardWindowButton:", kZoomButton);
  if (!close || !zoom) return {};
  NSRect c = msgGetRect(close, sel("frame"));
  NSRect z = msgGetRect(zoom, sel("frame"));
  // Computed from the wanted position, with distances taken relative to the close button, so the
  // answer is the same before and after layoutTrafficLights has run. For position 20,18 and 14
  // point buttons 20 apart it is 2 * 18 + 14 = 50 high and 20 + 40 + 14 = 74 wide.
  if (trafficLights) {
    return {static_cast<int>(std::llround(2.0 * trafficLights->Y + c.Size.Height)),
            static_cast<int>(std::ceil(trafficLights->X + z.Origin.X + z.Size.Width - c.Origin.X)), 0};
  }
  // The layout rectangle leaves out the title bar even when the content runs under it, so the
  // height is what remains above it: 600 - 0 - 572 = 28.
  NSRect frame = msgGetRect(win, sel("frame"));
  NSRect layout = msgGetRect(win, sel("contentLayoutRect"));
  return {static_cast<int>(std::llround(frame.Size.Height - layout.Origin.Y - layout.Size.Height)),
          static_cast<int>(std::ceil(z.Origin.X + z.Size.Width)), 0};
}

void window::layoutTrafficLights() {
  if (!trafficLights || closed || inFullScreen(win)) return;
  objc::ID close = sendID(win, "standardWindowButton:", kCloseButton);
  if (!close) return;
  // The buttons sit in a title bar view inside a container, and it is the container that has to
  // grow to make room for them.
  objc::ID container = sendID(sendID(close, "superview"), "superview");
  if (!container) return;
  NSRect c = msgGetRect(close, sel("frame"));
  double barHeight = 2.0 * trafficLights->Y + c.Size.Height;
  double frameHeight = msgGetRect(win, sel("frame")).Size.Height;
  NSRect bar = msgGetRect(container, sel("frame"));
  // Window coordinates run upwards, so the taller bar is anchored at the top by its lower edge:
  // 600 - 50 = 550.
  msgSetRect(container, sel("setFrame:"),
             NSRect{{bar.Origin.X, frameHeight - barHeight}, {bar.Size.Width, barHeight}});
  // Measured before any button moves; the last layout left them this far apart.
  double spacing = msgGetRect(sendID(win, "standardWindowButton:", kMiniaturizeButton), sel("frame")).Origin.X -
                   c.Origin.X;
  // The button numbers 0, 1 and 2 also serve as the count of steps from the left, giving x = 20,
  // 40, 60 for a spacing of 20. Y is measured from the bottom of the bar, which equals the
  // distance from the top because the bar has the same margin on both sides.
  for (uint64_t i : {kCloseButton, kMiniaturizeButton, kZoomButton}) {
    msgSetPoint(sendID(win, "standardWindowButton:", i), sel("setFrameOrigin:"),
                NSPoint{trafficLights->X + double(i) * spacing, double(trafficLights->Y)});
  }
}

void window::TitleBarDoubleClicked() {
  std::string action;
  // The string is copied into action before the pool releases the Objective-C objects.
  withPool([&] {
    objc::ID defaults = sendID(class_("NSUserDefaults"), "standardUserDefaults");
    action = fromNSString(sendID(defaults, "stringForKey:", nsString("AppleActionOnDoubleClick")));
  });
  if (action == "None") return;
  // Everything but "None" and "Minimize" zooms, including an unset preference.
  send(win, action == "Minimize" ? "performMiniaturize:" : "performZoom:", objc::ID{});
}

void window::SetVibrancy(const std::string& name) {
  withPool([&] {
    auto it = materials().find(name);
    // An empty name and an unknown one both remove the view; only the unknown one is logged.
    if (it == materials().end()) {
      if (!name.empty()) base::Logf("qelo: unknown vibrancy %q", name);
      if (effect) {
        send(effect, "removeFromSuperview");
        // Balances the alloc below. Clearing effect lets a later call create a new view.
        release(effect);
        effect = {};
      }
      return;
    }
    if (!effect) {
      objc::ID content = sendID(win, "contentView");
      effect = msgRectGetID(sendID(class_("NSVisualEffectView"), "alloc"), sel("initWithFrame:"),
                            msgGetRect(content, sel("bounds")));
      send(effect, "setBlendingMode:", kBehindWindow);
      send(effect, "setState:", kAlwaysActive);
      send(effect, "setAutoresizingMask:", kWidthAndHeightSizable);
      // Below all siblings, so that the effect stays behind the page.
      send(content, "addSubview:positioned:relativeTo:", effect, kBelow, objc::ID{});
      // The web view's own opaque background would cover the effect.
      send(web, "setValue:forKey:", nsBool(false), nsString("drawsBackground"));
    }
    // Reached by new and existing views alike, so a change of name keeps the view.
    send(effect, "setMaterial:", it->second);
  });
}

}  // namespace darwin

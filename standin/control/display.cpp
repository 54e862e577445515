// The test controls of input.h's display and pointer half, and of pixels.h.
#include <png.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "standin/appkit/appkit.h"
#include "standin/appkit/display.h"
#include "standin/appkit/events.h"
#include "standin/appkit/views.h"
#include "standin/appkit/windows.h"
#include "standin/control/input.h"
#include "standin/control/pixels.h"
#include "standin/metal/metal.h"
#include "standin/webkit/webkit.h"

namespace standin {
namespace {

// Atomic because FramesPresented reads it without a lock. Both threaded and unthreaded frames
// would draw from the same sequence, which numbers the first frame 1.
std::atomic<long> framesPresented{0};

id asId(uintptr_t v) { return reinterpret_cast<id>(v); }

// Every view below root, front to back last, for the tracking areas.
void collect(id root, std::vector<id>& out) {
  // A hidden view is left out with its whole subtree. A parent enters the list before its
  // subviews, and siblings follow in the order of their subviews list.
  ViewObj* v = viewOf(root);
  if (!v || v->hidden) return;
  out.push_back(root);
  for (id sub : v->subviews) collect(sub, out);
}

// The encoding "v@:@" describes a method that returns nothing and takes self, the selector and one
// object, so the selectors passed here must have that shape.
void sendTracking(id view, const char* selector, id event) {
  callOut<void>(view, selector, "v@:@", event);
}

}  // namespace

// Every image handed to a layer counts as a presented frame, and is written out
// when QELO_STANDIN_DUMP names a folder.
// A frame of a window that shows real pages holds them too, beneath the drawing
// (main thread): the frame and the contents it was composed for, by layer.
struct composedFrame {
  id contents = nullptr;  // not retained: compared only
  pixels::Frame frame;
};
std::map<id, composedFrame>& composed() {
  static std::map<id, composedFrame> frames;
  return frames;
}

// Takes one readable image through counting, composing and dumping. The composed copy is kept for
// Presented; a frame without pages is not stored, since Presented can read it from the layer
// again.
void layerContentsChanged(id layer, id contents) {
  ImageBytes img;
  if (!cgImageBytes(contents, img)) {
    // Contents that give no image bytes are not counted as a frame. The old entry goes too, so the
    // map holds no frame for contents the layer has given up.
    composed().erase(layer);
    return;
  }
  // The number is taken once and kept in n, so the file name belongs to this frame even if the
  // counter moves on before the write.
  long n = ++framesPresented;
  pixels::Frame f;
  f.width = img.width;
  f.height = img.height;
  f.stride = img.stride;
  f.bitmapInfo = img.bitmapInfo;
  f.scale = send<double>(layer, "contentsScale");
  if (composeWithPages(layer, img.bytes, img.width, img.height, img.stride, f.scale, f.bgra)) {
    // The composed rows are packed, so the image's own stride no longer applies: 100 pixels take
    // 400 bytes here, even if the image padded its rows to 448.
    f.stride = img.width * 4;
    composed()[layer] = composedFrame{contents, f};
  } else {
    composed().erase(layer);
    // The bytes are copied with their row padding, which is why f.stride stays the image's stride
    // in this branch.
    f.bgra.assign(img.bytes, img.bytes + img.length);
  }
  const char* dir = std::getenv("QELO_STANDIN_DUMP");
  if (!dir || !*dir) return;
  pixels::WritePNG(f, std::string(dir) + "/frame-" + std::to_string(n) + ".png");
}

}  // namespace standin

namespace standin::pixels {

Frame Presented(uintptr_t view) {
  Frame f;
  ViewObj* v = viewOf(asId(view));
  if (!v || !v->layer) return f;
  id contents = send(v->layer, "contents");
  // The composed frame counts only while the layer still holds the contents it was made for.
  // Otherwise the code below reads the current image, without pages.
  if (auto it = composed().find(v->layer); it != composed().end() && it->second.contents == contents) {
    return it->second.frame;
  }
  ImageBytes img;
  if (!cgImageBytes(contents, img)) return f;
  f.bgra.assign(img.bytes, img.bytes + img.length);
  f.width = img.width;
  f.height = img.height;
  f.stride = img.stride;
  f.bitmapInfo = img.bitmapInfo;
  f.scale = send<double>(v->layer, "contentsScale");
  return f;
}

long FramesPresented() { return framesPresented.load(); }

bool WritePNG(const Frame& f, const std::string& path) {
  // These checks keep the loops below inside f.bgra: a row must hold 4 bytes per pixel, and the
  // buffer must cover every row with its padding. An empty Frame, as Presented returns for a view
  // without a layer, ends here with false.
  if (f.width <= 0 || f.height <= 0 || f.stride < 4 * f.width ||
      f.bgra.size() < static_cast<size_t>(f.stride) * static_cast<size_t>(f.height)) {
    return false;
  }
  std::vector<uint8_t> rgba(static_cast<size_t>(f.width) * f.height * 4);
  for (int y = 0; y < f.height; y++) {
    for (int x = 0; x < f.width; x++) {
      const uint8_t* p = &f.bgra[static_cast<size_t>(y) * f.stride + x * 4];
      uint8_t* q = &rgba[(static_cast<size_t>(y) * f.width + x) * 4];
      uint8_t a = p[3];
      // Undoes premultiplied alpha, rounding to nearest by adding half of a. With a = 128 and c =
      // 64 it gives (16320 + 64) / 128 = 128. Alpha 0 gives 0 instead of dividing by zero, and a
      // component larger than its alpha is capped at 255.
      auto un = [a](uint8_t c) { return static_cast<uint8_t>(a ? std::min(255, (c * 255 + a / 2) / a) : 0); };
      // Source pixels are read as B, G, R, A while PNG_FORMAT_RGBA wants red first, so bytes 0 and
      // 2 change places.
      q[0] = un(p[2]);
      q[1] = un(p[1]);
      q[2] = un(p[0]);
      q[3] = a;
    }
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(f.width);
  image.height = static_cast<png_uint_32>(f.height);
  image.format = PNG_FORMAT_RGBA;
  // The row stride of 0 tells libpng that the rows are packed, as rgba is; the source's padding
  // was dropped in the loop.
  return png_image_write_to_file(&image, path.c_str(), 0, rgba.data(), 0, nullptr) != 0;
}

}  // namespace standin::pixels

namespace standin::input {

void SetScreenRate(int fps) { setScreenRate(fps); }

void SetBackingScale(uintptr_t window, double scale) {
  id w = asId(window);
  // The scale is set before the views are told, so a view that asks for it in its callback gets
  // the new value. The views are gathered beforehand, and hidden ones are not told.
  setWindowBackingScale(w, scale);
  WindowObj* wo = windowOf(w);
  if (!wo || !wo->frameView) return;
  std::vector<id> views;
  collect(wo->frameView, views);
  for (id v : views) callOut<void>(v, "viewDidChangeBackingProperties", "v@:");
}

void SetLiveResize(uintptr_t window, bool on) { setLiveResize(asId(window), on); }

void MovePointer(uintptr_t window, double x, double y) {
  id w = asId(window);
  WindowObj* wo = windowOf(w);
  if (!wo || !wo->contentView) return;
  RectD content = viewOf(wo->contentView)->frame;
  // Turns a point measured down from the content's top into window coordinates measured up from
  // the bottom: with a content origin of 0 and a height of 600, y = 20 becomes 580.
  PointD inWindow{content.origin.x + x, content.origin.y + content.size.height - y};
  setMouseLocation({wo->frame.origin.x + inWindow.x, wo->frame.origin.y + inWindow.y});
  std::vector<id> views;
  collect(wo->frameView, views);
  for (id view : views) {
    ViewObj* v = viewOf(view);
    if (v->trackingAreas.empty()) continue;
    PointD local = fromWindow(view, inWindow);
    // The whole view counts as the tracked region; the rectangles of its tracking areas are not
    // consulted.
    bool inside = RectD{{0, 0}, v->frame.size}.contains(local);
    bool was = v->pointerInside;
    // Stored before the callbacks, so a handler that moves the pointer again compares against the
    // new state.
    v->pointerInside = inside;
    if (was && !inside) sendTracking(view, "mouseExited:", newMouseEvent(9, w, inWindow, 0, 0));
    if (!was && inside) sendTracking(view, "mouseEntered:", newMouseEvent(8, w, inWindow, 0, 0));
    // Sent on every call while the pointer is inside, also right after mouseEntered: and when the
    // point has not changed.
    if (inside) {
      sendTracking(view, "mouseMoved:", newMouseEvent(5, w, inWindow, 0, 0));
      sendTracking(view, "cursorUpdate:", newMouseEvent(17, w, inWindow, 0, 0));
    }
  }
}

namespace {

// Makes the same flip as MovePointer. It dereferences the content view, so callers check that
// there is one first.
PointD contentPoint(WindowObj* wo, double x, double y) {
  RectD content = viewOf(wo->contentView)->frame;
  return {content.origin.x + x, content.origin.y + content.size.height - y};
}

// As NSApplication's sendEvent: would: the current event while the window handles it.
void deliver(id window, id event) { send<void>(window, "sendEvent:", event); }

}  // namespace

void Button(uintptr_t window, int number, Phase phase, double x, double y, int clicks, uint64_t flags) {
  id w = asId(window);
  WindowObj* wo = windowOf(w);
  if (!wo || !wo->contentView) return;
  // Rows are left, right and other buttons; columns follow the order of Phase, so reordering that
  // enum would send wrong event types. Button 4 with Release uses row 2, column 2, which is 26.
  static const uint64_t types[3][3] = {{1, 6, 2}, {3, 7, 4}, {25, 27, 26}};
  uint64_t type = types[number < 2 ? number : 2][static_cast<int>(phase)];
  PointD p = contentPoint(wo, x, y);
  setMouseLocation({wo->frame.origin.x + p.x, wo->frame.origin.y + p.y});
  id e = newMouseEvent(type, w, p, flags, clicks);
  // Buttons from 2 up share one row of types, so the event must carry the real number to tell them
  // apart.
  static_cast<EventObj*>(e)->button = number;
  deliver(w, e);
}

void Scroll(uintptr_t window, double x, double y, double dx, double dy, bool precise, uint64_t flags) {
  id w = asId(window);
  WindowObj* wo = windowOf(w);
  if (!wo || !wo->contentView) return;
  PointD p = contentPoint(wo, x, y);
  id e = newMouseEvent(22, w, p, flags, 0);
  auto* ev = static_cast<EventObj*>(e);
  ev->scrollX = dx;
  ev->scrollY = dy;
  ev->precise = precise;
  // The event goes straight to the view under the point, not through the window's sendEvent: as
  // Button's does. Nothing is sent when no view is hit.
  id target = hitTestWindow(wo->frameView, p);
  if (target) callOut<void>(target, "scrollWheel:", "v@:@", e);
}

void KeyDown(uintptr_t window, uint16_t keyCode, const std::string& characters, uint64_t flags, bool repeat) {
  id w = asId(window);
  id e = newKeyEvent(10, w, characters, keyCode, flags);
  // Set before delivery, because the window handles the event inside deliver.
  static_cast<EventObj*>(e)->repeat = repeat;
  deliver(w, e);
}

void KeyUp(uintptr_t window, uint16_t keyCode, const std::string& characters, uint64_t flags) {
  id w = asId(window);
  deliver(w, newKeyEvent(11, w, characters, keyCode, flags));
}

void FlagsChanged(uintptr_t window, uint64_t flags) {
  id w = asId(window);
  WindowObj* wo = windowOf(w);
  if (!wo) return;
  id e = newKeyEvent(12, w, "", 0, flags);
  // Modifier changes go directly to the first responder, with no characters and key code 0,
  // bypassing sendEvent:.
  id target = send(w, "firstResponder");
  if (target) callOut<void>(target, "flagsChanged:", "v@:@", e);
}

void SetKeyboardISO(bool iso) { setKeyboardISO(iso); }
// The mode crosses over as its enum position, so Direct is 0, DeadKey 1 and Composing 2; the order
// must match what setInputMethod expects.
void SetInputMethod(InputMethod im) { setInputMethod(static_cast<int>(im)); }
void SetConversion(const std::string& reading, const std::string& text) { setConversion(reading, text); }

int Discards(uintptr_t view) { return inputContextCounts(asId(view)).first; }
int Invalidations(uintptr_t view) { return inputContextCounts(asId(view)).second; }

std::string Cursor() { return currentCursorName(); }

void Reset() { resetDisplay(); }

}  // namespace standin::input

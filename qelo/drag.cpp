// Outgoing data drags: at most one in the process, started on a window's
// surface from a pointer gesture, ended exactly once, and recognised by the
// framework's own windows when it passes over them.
#include <algorithm>

#include "base/format.h"
#include "qelo/loop.h"
#include "qelo/window.h"
#include "qelo/window_internal.h"

namespace qelo {

// The one outgoing drag; touched only on the main thread.
struct dataSource {
  // A strong reference, so the posted start can still look at the window after its other owners
  // have let go.
  std::shared_ptr<Window> w;
  // Sent out with the drag as its session; resolveDataDrag compares it to recognise the process's
  // own drag.
  std::string token;
  transfer::Data data;
  // Handed to the process's own windows by resolveDataDrag; it is not part of the request given to
  // the surface.
  std::any local;
  std::function<void(transfer::Result)> done;
  bool finished = false;
  transfer::Operation operations = 0;

  void finish(transfer::Result r);
};

namespace {

constexpr int kMaxPreviewSide = 4096;

std::shared_ptr<dataSource>& activeDrag() {
  static auto* active = new std::shared_ptr<dataSource>;
  return *active;
}

transfer::Result canceled() { return {0, true, {}}; }

}  // namespace

// An image with no size and no bytes means no preview. Otherwise each side must be 1..4096 and
// there must be at least width * height * 4 bytes; surplus bytes are ignored.
dragPixels dragImage(const transfer::Image& image) {
  if (image.Width == 0 && image.Height == 0 && image.Pix.empty()) return {};
  if (image.Width <= 0 || image.Height <= 0 || image.Width > kMaxPreviewSide || image.Height > kMaxPreviewSide) {
    base::Panic("qelo: drag preview size must be 1..4096 pixels");
  }
  // Multiplied after the range check: a negative side would turn into a huge size_t. The largest
  // result is 4096 * 4096 * 4 = 67108864.
  size_t n = size_t(image.Width) * size_t(image.Height) * 4;
  if (image.Pix.size() < n) {
    base::Panic(base::Sprintf("qelo: drag preview of %dx%d pixels needs %d bytes, not %d", image.Width, image.Height,
                              n, image.Pix.size()));
  }
  dragPixels out{std::vector<uint8_t>(n), image.Width, image.Height};
  const uint8_t* src = image.Pix.data();
  uint8_t* dst = out.pixels.data();
  for (size_t i = 0; i < n; i += 4) {
    uint32_t a = src[i + 3];
    // Straight to premultiplied as the 16-bit conversion does it, then R and B swapped.
    auto premul = [a](uint32_t c) { return uint8_t((c * 0x101 * a / 0xff) >> 8); };
    // Red 255 at alpha 128 gives 255 * 257 * 128 / 255 = 32896, and shifted right by 8 that is
    // 128. The largest product, 255 * 257 * 255, still fits 32 bits.
    dst[i] = premul(src[i + 2]);
    dst[i + 1] = premul(src[i + 1]);
    dst[i + 2] = premul(src[i]);
    dst[i + 3] = uint8_t(a);
  }
  return out;
}

base::Error Window::StartDataDrag(transfer::Data data, transfer::DragOptions options) {
  // Converted on the calling thread, before the window is looked at, so a bad preview panics in
  // the caller even when the window is closed.
  dragPixels preview = dragImage(options.Preview);
  return onMainValue([&] {
    return startDataDragPrepared(std::move(data), {}, options, -1, -1, std::move(preview.pixels), preview.width,
                                 preview.height);
  });
}

void Window::CancelDataDrag() {
  onMain([this] { cancelDataDrag(); });
}

base::Error Window::startDataDrag(transfer::Data data, std::any local, transfer::DragOptions options, double x,
                                  double y) {
  dragPixels preview = dragImage(options.Preview);
  return startDataDragPrepared(std::move(data), std::move(local), options, x, y, std::move(preview.pixels),
                               preview.width, preview.height);
}

// Runs on the main thread, which owns activeDrag. Every refusal comes before the slot is taken, so
// a refused drag changes no state and does not call Done.
base::Error Window::startDataDragPrepared(transfer::Data data, std::any local, const transfer::DragOptions& options,
                                          double x, double y, std::vector<uint8_t> pixels, int width, int height) {
  if (!native) return errWindowDestroyed;
  if (!conn) return base::NewError("qelo: a data drag requires native UI");
  if (activeDrag()) return base::NewError("qelo: a native data drag is already active");
  std::vector<transfer::Format> formats = data.Formats();
  if (formats.empty() ||
      std::find(formats.begin(), formats.end(), transfer::FormatDragSession) != formats.end()) {
    return base::NewError("qelo: a data drag needs non-reserved representations");
  }
  transfer::Operation ops = transfer::Allowed(options.Operations);
  if (ops == 0) return base::NewError("qelo: no supported drag operation");

  auto src = std::make_shared<dataSource>();
  src->w = shared_from_this();
  src->token = randomText();
  src->data = data.Snapshot();
  src->local = std::move(local);
  src->done = options.Done;
  src->operations = ops;
  // Taken here and not in the posted start, so a second drag asked for before the loop turns is
  // already refused.
  activeDrag() = src;

  platform::DragRequest req;
  req.Data = src->data;
  req.Operations = ops;
  req.Session = src->token;
  req.X = x;
  req.Y = y;
  req.Preview = std::move(pixels);
  req.Width = width;
  req.Height = height;
  req.HotX = options.Hotspot.X;
  req.HotY = options.Hotspot.Y;
  // The callback shares ownership of the record, so a native end that arrives after a cancel still
  // finds it, sees finished and does nothing.
  req.Done = [src](transfer::Result r) { src->finish(std::move(r)); };
  // Started once the current event has been handled, so a drag asked for
  // during a pointer event begins after it.
  postMain([src, req = std::move(req)]() mutable {
    // A cancel may have come between the post and this turn; starting now would run a native drag
    // that no slot tracks.
    if (src->finished) return;
    if (!src->w->native || !src->w->conn) {
      src->finish(canceled());
      return;
    }
    src->w->conn->Surface->StartDataDrag(std::move(req));
  });
  return {};
}

// Reports the end once, in a normal form. An operation must be exactly copy or move and among
// those offered: 2 on a copy drag (operations 1) is an error, and so is 3 even when both were
// offered.
void dataSource::finish(transfer::Result r) {
  if (finished) return;
  finished = true;
  if (r.Operation != 0) {
    bool single = r.Operation == transfer::OperationCopy || r.Operation == transfer::OperationMove;
    if (!single || (r.Operation & operations) == 0) {
      r = {0, false, base::NewError("qelo: destination returned a disallowed drag operation")};
    }
  }
  if (r.Err || r.Canceled) r.Operation = 0;
  // Must follow the line above: no operation and no error means that nobody took the data, which
  // counts as cancelled.
  if (r.Operation == 0 && !r.Err) r.Canceled = true;
  // cancelDataDrag has emptied the slot already, and a later drag may hold it by now, so it is
  // cleared only when it is still this one.
  if (activeDrag().get() == this) activeDrag() = nullptr;
  data = {};
  local.reset();
  // Moved out and called last, when the slot is free, so the callback can start the next drag.
  std::function<void(transfer::Result)> fn = std::move(done);
  done = nullptr;
  if (fn) fn(r);
}

// Only the window that started the drag can cancel it. The local src keeps the record alive once
// the slot is empty, and Done runs before this returns.
void Window::cancelDataDrag() {
  std::shared_ptr<dataSource> src = activeDrag();
  if (!src || src->w.get() != this) return;
  activeDrag() = nullptr;
  if (conn) conn->Surface->CancelDataDrag();
  src->finish(canceled());
}

void resolveDataDrag(platform::DataDragEvent* drag) {
  if (!drag) return;
  drag->Local.reset();
  // An event can be handed in again after it was resolved. Its data came from the earlier drag and
  // must not reach a window under another session; data that was not put there by this function
  // stays.
  if (drag->Resolved) {
    drag->Data = {};
    drag->Resolved = false;
  }
  const std::shared_ptr<dataSource>& src = activeDrag();
  // An empty session matches nothing, so drags from elsewhere keep their own offer and stay
  // unresolved.
  if (!src || drag->Session.empty() || drag->Session != src->token) return;
  drag->Local = src->local;
  drag->Data = src->data;
  drag->Resolved = true;
  drag->Offer.Formats = src->data.Formats();
}

bool dataDragActive() { return activeDrag() != nullptr; }

}  // namespace qelo

// Drags of system data from an element: the start hands the source's data
// to the window host with a preview cut from the last painted frame, and the
// completion that the platform calls once at the end puts the engine back
// to rest.
#pragma once

#include <functional>
#include <memory>

#include "qelo/transfer/transfer.h"

namespace ui {

struct engine;
struct state;
struct servicesLink;
struct valueDrag;

// The preview of a data drag and the point of it that follows the pointer.
struct dataPreviewImage {
  transfer::Image image;
  transfer::Point hotspot;
};

// The visible box of st as the last frame showed it: one pixel per point,
// at most 512 on either side, sampled from the frame at the window's
// backing scale without filtering. The hotspot is the press point, clamped
// into the image. An empty box gives no image and hotspot (0, 0).
dataPreviewImage dataPreview(engine& e, const state* st);

// What the platform calls when a data drag ends, or the start calls at once
// when the host refuses it. It holds the engine through its services link
// only, so a drag that outlives its window ends without touching the
// engine; it runs done, the application's own callback, in either case and
// acts only once, whoever calls it again.
std::function<void(transfer::Result)> nativeDragDone(engine& e, const std::shared_ptr<valueDrag>& drag,
                                                     std::function<void(transfer::Result)> done);

}  // namespace ui

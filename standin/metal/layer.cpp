// Core Animation for the GPU renderer: layers with bounds and sublayers,
// the CAMetalLayer with two drawables in CPU memory, transactions, and the
// colour space (from the CoreGraphics stand-in) the layer is given.
#include <array>
#include <utility>

#include "standin/coregraphics/coregraphics.h"
#include "standin/foundation/foundation.h"
#include "standin/metal/metal.h"

namespace standin {
namespace {

// State for both CALayer and CAMetalLayer, so one cast serves the methods of either class.
// References run downwards: a layer owns its sublayers and drawables, while the pointers back up
// to the layer are not retained, which avoids reference cycles.
struct LayerObj : Object {
  CGRectRec bounds;
  CGRectRec frame;
  double contentsScale = 1;
  bool opaque = false;
  uint64_t autoresizing = 0;
  id superlayer = nullptr;       // not retained
  std::vector<id> sublayers;     // retained
  id contents = nullptr;         // retained: what a software-drawn view shows
  std::string contentsGravity = "resize";
  bool needsDisplay = false;
  bool masksToBounds = false;
  id backgroundColor = nullptr;  // retained
  // CAMetalLayer only.
  id device = nullptr;           // retained
  id colorspace = nullptr;       // retained
  uint64_t pixelFormat = 80;
  bool framebufferOnly = true;
  // Stored as given, but nextDrawable goes by the size of the drawables array, which is two.
  uint64_t maxDrawables = 3;
  bool presentsWithTransaction = false;
  CGSizeRec drawableSize;
  std::array<id, 2> drawables{};  // retained
  // Index of the slot that nextDrawable uses next, either 0 or 1.
  size_t next = 0;
  ~LayerObj() {
    for (id s : sublayers) {
      // A sublayer may live on if someone else holds it, so its back pointer is cleared before the
      // release; otherwise it would point to a destroyed layer.
      static_cast<LayerObj*>(s)->superlayer = nullptr;
      releaseObj(s);
    }
    releaseObj(contents);
    releaseObj(backgroundColor);
    releaseObj(device);
    releaseObj(colorspace);
    for (id d : drawables) releaseObj(d);
  }
  static Class klass;
};
Class LayerObj::klass = nullptr;

struct DrawableObj : Object {
  id texture = nullptr;  // retained
  id layer = nullptr;    // not retained; the layer outlives its drawables
  ~DrawableObj() { releaseObj(texture); }
  static Class klass;
};
Class DrawableObj::klass = nullptr;


// Unchecked cast, meant for self. An object that comes in as an argument is tested with stateOf
// first, as in addSublayer.
LayerObj* lay(id self) { return static_cast<LayerObj*>(self); }
// Short text for a number: to_string gives six decimals, then trailing zeros and a bare point are
// removed. 1.5 goes from "1.500000" to "1.5", and 800 from "800.000000" by way of "800." to "800".
// The point stops the erasure from reaching the zeros of 800 itself.
std::string num(double v) {
  std::string s = std::to_string(v);
  s.erase(s.find_last_not_of('0') + 1);
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

// ---- CALayer
CGRectRec bounds(id self, SEL) { return lay(self)->bounds; }
// Bounds, frame and drawableSize are independent values here: setting one does not recompute the
// others.
void setBounds(id self, SEL cmd, CGRectRec r) {
  metalCall(self, cmd, num(r.x) + " " + num(r.y) + " " + num(r.w) + " " + num(r.h));
  lay(self)->bounds = r;
}
CGRectRec frame(id self, SEL) { return lay(self)->frame; }
void setFrame(id self, SEL cmd, CGRectRec r) {
  metalCall(self, cmd, num(r.x) + " " + num(r.y) + " " + num(r.w) + " " + num(r.h));
  lay(self)->frame = r;
}
double contentsScale(id self, SEL) { return lay(self)->contentsScale; }
void setContentsScale(id self, SEL cmd, double v) {
  metalCall(self, cmd, num(v));
  lay(self)->contentsScale = v;
}
void setOpaque(id self, SEL cmd, signed char v) {
  metalCall(self, cmd, std::to_string(int(v)));
  lay(self)->opaque = v != 0;
}
void setAutoresizingMask(id self, SEL cmd, uint64_t v) {
  metalCall(self, cmd, std::to_string(v));
  lay(self)->autoresizing = v;
}
// Does nothing further for a layer without a superlayer. Otherwise it takes the layer out of the
// parent's list and gives up the reference that list held.
void removeFromSuperlayer(id self, SEL cmd) {
  metalCall(self, cmd);
  id super = lay(self)->superlayer;
  if (!super) return;
  auto& subs = lay(super)->sublayers;
  for (auto it = subs.begin(); it != subs.end(); ++it) {
    if (*it == self) {
      subs.erase(it);
      // Has to precede the release, which may destroy self if the list held the last reference.
      // Nothing touches self after that.
      lay(self)->superlayer = nullptr;
      releaseObj(self);
      return;
    }
  }
}
// Appends the layer after taking it out of its present parent, so adding a layer again moves it to
// the end rather than listing it twice. Objects that are not layers are ignored.
void addSublayer(id self, SEL cmd, id layer) {
  metalCall(self, cmd);
  if (!stateOf<LayerObj>(layer)) return;
  // Retained before the removal, because removeFromSuperlayer releases the old parent's reference,
  // which might be the last. This retain then becomes the one that the sublayers list owns.
  retainObj(layer);
  send(layer, "removeFromSuperlayer");
  lay(layer)->superlayer = self;
  lay(self)->sublayers.push_back(layer);
}
// Wraps the list in a new array for each call; it is autoreleased, so the caller does not own it.
id sublayers(id self, SEL) {
  id a = newArray(lay(self)->sublayers);
  return autoreleaseObj(a);
}
id superlayer(id self, SEL) { return lay(self)->superlayer; }

// ---- CAMetalLayer
void setDevice(id self, SEL cmd, id device) {
  metalCall(self, cmd);
  releaseObj(lay(self)->device);
  lay(self)->device = retainObj(device);
}
id device(id self, SEL) { return lay(self)->device; }
void setPixelFormat(id self, SEL cmd, uint64_t v) {
  metalCall(self, cmd, std::to_string(v));
  lay(self)->pixelFormat = v;
}
uint64_t pixelFormat(id self, SEL) { return lay(self)->pixelFormat; }
void setFramebufferOnly(id self, SEL cmd, signed char v) {
  metalCall(self, cmd, std::to_string(int(v)));
  lay(self)->framebufferOnly = v != 0;
}
void setMaximumDrawableCount(id self, SEL cmd, uint64_t v) {
  metalCall(self, cmd, std::to_string(v));
  lay(self)->maxDrawables = v;
}
void setPresentsWithTransaction(id self, SEL cmd, signed char v) {
  metalCall(self, cmd, std::to_string(int(v)));
  lay(self)->presentsWithTransaction = v != 0;
}
bool presentsWithTransaction(id self, SEL) { return lay(self)->presentsWithTransaction; }
void setColorspace(id self, SEL cmd, id space) {
  auto* cs = stateOf<ColorSpaceObj>(space);
  metalCall(self, cmd, cs ? cs->name : "nil");
  releaseObj(lay(self)->colorspace);
  lay(self)->colorspace = retainObj(space);
}
// Leaves existing textures alone. nextDrawable compares sizes and replaces each drawable's texture
// when its turn comes.
void setDrawableSize(id self, SEL cmd, CGSizeRec s) {
  metalCall(self, cmd, num(s.w) + " " + num(s.h));
  lay(self)->drawableSize = s;
}
CGSizeRec drawableSize(id self, SEL) { return lay(self)->drawableSize; }

// The next of the layer's two drawables, its texture made again when the
// layer's size or pixel format changed.
id nextDrawable(id self, SEL cmd) {
  metalCall(self, cmd);
  LayerObj* l = lay(self);
  // Leaves before the wait and before next is advanced, so a withheld drawable does not disturb
  // the rotation.
  if (drawableWithheld()) return nullptr;
  drawableWait();
  // Fractions are cut off: 100.7 becomes 100, and a size below 1 becomes 0 and yields no drawable.
  uint64_t w = uint64_t(l->drawableSize.w), h = uint64_t(l->drawableSize.h);
  if (w == 0 || h == 0 || !l->device) return nullptr;
  size_t i = l->next;
  // Alternates between the slots: 0 gives 1, and (1 + 1) % 2 gives 0. The index moves on even if
  // making the texture fails below.
  l->next = (l->next + 1) % l->drawables.size();
  if (!l->drawables[i]) {
    l->drawables[i] = allocInstance(DrawableObj::klass);
    static_cast<DrawableObj*>(l->drawables[i])->layer = self;
  }
  auto* d = static_cast<DrawableObj*>(l->drawables[i]);
  auto* t = stateOf<TextureObj>(d->texture);
  // Each drawable checks its own texture, so after a resize the two are replaced on two successive
  // calls. A texture that could not be made last time is null and is tried again here.
  if (!t || t->rec.format != l->pixelFormat || uint64_t(t->rec.w) != w || uint64_t(t->rec.h) != h) {
    releaseObj(d->texture);
    id desc = send(reinterpret_cast<id>(classNamed("MTLTextureDescriptor")),
                   "texture2DDescriptorWithPixelFormat:width:height:mipmapped:", l->pixelFormat, w, h, false);
    // 5 is 4 with the lowest bit added, so a layer that is not framebuffer-only asks for one more
    // usage.
    send(desc, "setUsage:", uint64_t(l->framebufferOnly ? 4 : 5));
    // A "new" method returns an owned reference, so it is stored without another retain and
    // released by the drawable.
    d->texture = send(l->device, "newTextureWithDescriptor:", desc);
  }
  if (!d->texture) return nullptr;
  // The layer keeps its own reference for reuse; the extra retain, paired with the autorelease,
  // keeps the drawable alive for the caller until the pool drains.
  return autoreleaseObj(retainObj(d));
}

// ---- drawables
id drawableTexture(id self, SEL) { return static_cast<DrawableObj*>(self)->texture; }
// Passes on the layer and the texture itself, not a copy of the pixels. The drawable stays in its
// slot and comes round again.
void present(id self, SEL cmd) {
  metalCall(self, cmd);
  auto* d = static_cast<DrawableObj*>(self);
  presented(d->layer, d->texture);
}

void setMasksToBounds(id self, SEL, signed char v) { lay(self)->masksToBounds = v != 0; }
bool masksToBounds(id self, SEL) { return lay(self)->masksToBounds; }
void setBackgroundColor(id self, SEL, id color) {
  // Retained before the old colour is released, so setting the same object again cannot destroy it
  // in between.
  retainObj(color);
  releaseObj(lay(self)->backgroundColor);
  lay(self)->backgroundColor = color;
}
id backgroundColor(id self, SEL) { return lay(self)->backgroundColor; }
id contents(id self, SEL) { return lay(self)->contents; }
void setContents(id self, SEL, id image) {
  retainObj(image);
  // The new image is in place before the old one is released, and layerContentsChanged runs last,
  // when the layer already shows the new state.
  releaseObj(std::exchange(lay(self)->contents, image));
  layerContentsChanged(self, image);
}
id contentsGravity(id self, SEL) { return string(lay(self)->contentsGravity); }
void setContentsGravity(id self, SEL, id gravity) { lay(self)->contentsGravity = stringOf(gravity); }
bool needsDisplay(id self, SEL) { return lay(self)->needsDisplay; }
void setNeedsDisplay(id self, SEL) { lay(self)->needsDisplay = true; }
// Only clears the flag set by setNeedsDisplay; no drawing is started from here.
void displayIfNeeded(id self, SEL) { lay(self)->needsDisplay = false; }

// ---- transactions
void txBegin(id self, SEL cmd) { metalCall(self, cmd); }
// Transactions hold no state: layer setters take effect at once, whether or not they are called
// between begin and commit.
void txCommit(id self, SEL cmd) { metalCall(self, cmd); }
void txSetDisableActions(id self, SEL cmd, signed char v) { metalCall(self, cmd, std::to_string(int(v))); }

}  // namespace

// Registers the layer classes. nextDrawable also looks up MTLTextureDescriptor by name, so
// declareMetal must have run before drawables are requested.
void declareQuartzCore() {
  declare<LayerObj>("CALayer", "NSObject", Framework::QuartzCore)
      .method<&bounds>("bounds")
      .method<&setBounds>("setBounds:")
      .method<&frame>("frame")
      .method<&setFrame>("setFrame:")
      .method<&contentsScale>("contentsScale")
      .method<&setContentsScale>("setContentsScale:")
      .method<&setOpaque>("setOpaque:")
      .method<&setAutoresizingMask>("setAutoresizingMask:")
      .method<&removeFromSuperlayer>("removeFromSuperlayer")
      .method<&addSublayer>("addSublayer:")
      .method<&sublayers>("sublayers")
      .method<&superlayer>("superlayer")
      .method<&setMasksToBounds>("setMasksToBounds:")
      .method<&masksToBounds>("masksToBounds")
      .method<&setBackgroundColor>("setBackgroundColor:")
      .method<&backgroundColor>("backgroundColor")
      .method<&contents>("contents")
      .method<&setContents>("setContents:")
      .method<&contentsGravity>("contentsGravity")
      .method<&setContentsGravity>("setContentsGravity:")
      .method<&needsDisplay>("needsDisplay")
      .method<&setNeedsDisplay>("setNeedsDisplay")
      .method<&displayIfNeeded>("displayIfNeeded");
  // Names CALayer as its parent and no C++ type of its own. Its methods cast self to LayerObj, so
  // they depend on instances getting the state that CALayer is declared with.
  declare("CAMetalLayer", "CALayer", Framework::QuartzCore)
      .method<&setDevice>("setDevice:")
      .method<&device>("device")
      .method<&setPixelFormat>("setPixelFormat:")
      .method<&pixelFormat>("pixelFormat")
      .method<&setFramebufferOnly>("setFramebufferOnly:")
      .method<&setMaximumDrawableCount>("setMaximumDrawableCount:")
      .method<&setPresentsWithTransaction>("setPresentsWithTransaction:")
      .method<&presentsWithTransaction>("presentsWithTransaction")
      .method<&setColorspace>("setColorspace:")
      .method<&setDrawableSize>("setDrawableSize:")
      .method<&drawableSize>("drawableSize")
      .method<&nextDrawable>("nextDrawable");
  declare<DrawableObj>("CAMetalDrawable", "NSObject", Framework::QuartzCore)
      .method<&drawableTexture>("texture")
      .method<&present>("present");
  declare("CATransaction", "NSObject", Framework::QuartzCore)
      .classMethod<&txBegin>("begin")
      .classMethod<&txCommit>("commit")
      .classMethod<&txSetDisableActions>("setDisableActions:");
}

}  // namespace standin


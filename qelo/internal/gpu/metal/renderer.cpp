/*
 * Creates the Metal renderer in two stages. New() loads the system libraries, takes the device and
 * adds a configured CAMetalLayer under the caller's layer; initGPU() makes the queue, the sampler
 * and a 1 x 1 texture, and can be repeated after a failure. Messages are sent by selector name, so
 * need() checks an object for the required ones before they are used.
 */
#include "qelo/internal/gpu/metal/internal.h"

namespace metal {

// cur_ points into formats_, 8-bit first and float16 second, and imageFn_ captures this. The
// object therefore has to stay at one address, which New() ensures by making it on the heap.
Renderer::Renderer() : now_([] { return base::Now(); }) {
  formats_[0].format = kBGRA8Unorm;
  formats_[1].format = kRGBA16Float;
  cur_ = &formats_[0];
  imageFn_ = [this](const scene::Image& img) { return imageTexture(img); };
}

Renderer::~Renderer() { Release(); }

base::Result<std::unique_ptr<Renderer>> New(id layer) {
  if (layer == 0) return base::Errorf("metal: no layer");
  if (base::Error err = load()) return err;
  auto r = std::make_unique<Renderer>();
  if (base::Error err = pool([&] { return r->init(); })) {
    r->Release();
    return err;
  }
  base::Error err = pool([&]() -> base::Error {
    id cls = sys().getClass("CAMetalLayer");
    if (cls == 0) return base::Errorf("metal: no CAMetalLayer");
    r->layer_ = send(send(cls, "alloc"), "init");
    if (base::Error e = need(r->layer_, "CAMetalLayer",
                             {"setDevice:", "setPixelFormat:", "setFramebufferOnly:", "setPresentsWithTransaction:",
                              "setColorspace:", "setDrawableSize:", "setContentsScale:", "setFrame:",
                              "setAutoresizingMask:", "nextDrawable"})) {
      release(&r->layer_);
      return e;
    }
    send(r->layer_, "setDevice:", r->device_);
    send(r->layer_, "setPixelFormat:", kBGRA8Unorm);
    // The backdrop passes read the drawable's texture.
    send(r->layer_, "setFramebufferOnly:", false);
    // Not in the need() list above, so a layer without this selector is accepted and keeps its own
    // limit.
    if (respondsTo(r->layer_, "setMaximumDrawableCount:")) send(r->layer_, "setMaximumDrawableCount:", 2);
    send(r->layer_, "setPresentsWithTransaction:", true);
    r->synced_ = true;
    send(r->layer_, "setColorspace:", sys().srgb);
    send(r->layer_, "setOpaque:", false);
    send(r->layer_, "setAutoresizingMask:", 18);  // width and height sizable
    // Comes after the steps that can fail, so an error above leaves the caller's layer untouched.
    send(layer, "addSublayer:", r->layer_);
    r->superlayer_ = layer;
    return {};
  });
  if (err) {
    r->Release();
    return err;
  }
  return r;
}

base::Error Renderer::init() {
  device_ = sys().createDevice();
  return need(device_, "Metal device",
              {"newCommandQueue", "newLibraryWithSource:options:error:", "newRenderPipelineStateWithDescriptor:error:",
               "newSamplerStateWithDescriptor:", "newTextureWithDescriptor:", "newBufferWithLength:options:"});
}

base::Error Renderer::initGPU() {
  if (queue_ != 0) return {};
  id queue = send(device_, "newCommandQueue");
  if (queue == 0) return base::Errorf("metal: no command queue");
  id desc = send(send(sys().getClass("MTLSamplerDescriptor"), "alloc"), "init");
  send(desc, "setMinFilter:", 1);
  send(desc, "setMagFilter:", 1);
  id sampler = send(device_, "newSamplerStateWithDescriptor:", desc);
  release(&desc);
  const uint8_t zero[4] = {};
  id empty = newTexture(1, 1, kRGBA8Unorm, kUsageShaderRead, zero, 4);
  if (empty == 0 || sampler == 0) {
    release(&queue);
    release(&sampler);
    release(&empty);
    return base::Errorf("metal: cannot create a texture");
  }
  // queue_ doubles as the mark that set-up is done. It is assigned only once all three objects
  // exist, so a failed attempt leaves it 0 and the next call starts over.
  queue_ = queue;
  sampler_ = sampler;
  empty_ = empty;
  return {};
}

id Renderer::newTexture(int w, int h, uint64_t format, uint64_t usage, const uint8_t* pix, int64_t stride) {
  // This class method returns an autoreleased descriptor, unlike alloc and init in initGPU(), so
  // it is not released here.
  id desc = send(sys().getClass("MTLTextureDescriptor"), "texture2DDescriptorWithPixelFormat:width:height:mipmapped:",
                 format, uint64_t(w), uint64_t(h), false);
  if (desc == 0) return 0;
  send(desc, "setUsage:", usage);
  if ((usage & kUsageRenderTarget) != 0) send(desc, "setStorageMode:", 1);  // managed
  id tex = send(device_, "newTextureWithDescriptor:", desc);
  if (tex != 0 && pix) {
    sys().replaceRegion(tex, sel("replaceRegion:mipmapLevel:withBytes:bytesPerRow:"),
                        {0, 0, 0, uint64_t(w), uint64_t(h), 1}, 0, pix, uint64_t(stride));
  }
  return tex;
}

}  // namespace metal

/*
 * Draws one scene into the layer's next drawable. Render opens an autorelease pool; render waits
 * for the previous frame, fits the layer, decides between skipping, transactional and plain
 * presentation, and commits what encode recorded. encode brings atlases, instances and backdrop
 * textures up to date before it opens a pass, then draws the batches in order and splits the pass
 * wherever a batch reads a backdrop. Waiting first matters: the instance buffer and textures are
 * reused between frames and written directly by the CPU.
 */
#include <algorithm>
#include <cstring>

#include "qelo/internal/gpu/metal/internal.h"

namespace metal {

namespace {

constexpr base::Duration kWaitedTooLong = 4 * base::Millisecond;
constexpr base::Duration kFramesApart = 50 * base::Millisecond;
constexpr base::Duration kSkipAtMost = base::Second;
constexpr uint64_t kSweepEvery = 120;
constexpr int kMinInstances = 1024;

// Rounds up for positive b: 10 over 4 gives 3.
int ceilDiv(int a, int b) { return (a + b - 1) / b; }

}  // namespace

base::Error Renderer::Render(const scene::Scene& s) {
  if (s.Width <= 0 || s.Height <= 0 || scene::FrameTooLarge(s.Width, s.Height) || layer_ == 0) return {};
  return pool([&] { return render(s); });
}

base::Error Renderer::render(const scene::Scene& s) {
  // The GPU may still be reading the shared buffer and textures, so nothing below may touch them
  // before this returns.
  waitLast();
  // A failed frame's error is kept, so every later call ends here too.
  if (err_) return err_;
  double scale = s.Scale > 0 ? double(s.Scale) : 1;
  cur_ = wide_ ? &formats_[1] : &formats_[0];
  bool layerChanged = setLayerWide(wide_);
  bool resized = fit(s.Width, s.Height, scale);
  bool hasHole = std::any_of(s.Ops.begin(), s.Ops.end(), [](const scene::Op& op) { return op.Kind == scene::KindHole; });
  // Changes to the layer must appear together with the frame that matches them. holes_ still holds
  // the previous frame's answer here, so the first frame without a hole is transactional as well.
  bool transaction = resized || layerChanged || hasHole || holes_;
  holes_ = hasHole;
  base::Time now = now_();
  // Gives up one frame when the last one waited long for its drawable. For example, after a 10 ms
  // wait, a call 16 ms after the last render is skipped if the previous skip was over a second
  // ago.
  bool skip = !transaction && waited_ && now.Sub(lastRender_) < kFramesApart && now.Sub(skippedAt_) > kSkipAtMost;
  behind_ = skip;
  // Cleared before the skip returns, so two calls in a row are never skipped.
  waited_ = false;
  if (skip) {
    skippedAt_ = now;
    return {};
  }
  if (synced_ != transaction) {
    send(layer_, "setPresentsWithTransaction:", transaction);
    synced_ = transaction;
  }
  id drawable = send(layer_, "nextDrawable");
  if (drawable == 0) return {};
  // Transactional frames are left out, so a slow one does not cause a skip.
  waited_ = !transaction && now_().Sub(now) > kWaitedTooLong;
  id target = send(drawable, "texture");
  base::Result<id> cmd = encode(s, target);
  if (!cmd.ok()) return cmd.error();
  // With a transaction the drawable is presented directly once the commands are scheduled, so it
  // joins the current Core Animation transaction. Otherwise the present is queued on the command
  // buffer, which must happen before commit.
  if (transaction) {
    send(*cmd, "commit");
    send(*cmd, "waitUntilScheduled");
    send(drawable, "present");
  } else {
    send(*cmd, "presentDrawable:", drawable);
    send(*cmd, "commit");
  }
  // The command buffer is autoreleased and the pool ends with this call; waitLast gives this
  // reference back.
  last_ = send(*cmd, "retain");
  lastRender_ = now_();
  armTrim();
  if (frame_ % kSweepEvery == 0) sweepImages();
  return {};
}

void Renderer::waitLast() {
  if (last_ == 0) return;
  send(last_, "waitUntilCompleted");
  // The status is final only after the wait. An earlier error is not overwritten.
  if (send(last_, "status") == kStatusError && !err_) {
    err_ = base::Errorf("metal: a frame failed: %s", describe(send(last_, "error")));
  }
  release(&last_);
}

bool Renderer::fit(int w, int h, double scale) {
  cgRect b = superlayer_ != 0 ? sys().getRect(superlayer_, sel("bounds")) : cgRect{};
  // trimmed_ forces the layer settings to be applied again even when size, scale and bounds are
  // unchanged.
  if (w == w_ && h == h_ && scale == scale_ && b == bounds_ && !trimmed_) return false;
  id tx = sys().getClass("CATransaction");
  send(tx, "begin");
  // Keeps Core Animation from animating the new frame and scale.
  send(tx, "setDisableActions:", true);
  sys().setRect(layer_, sel("setFrame:"), b);
  sys().setDouble(layer_, sel("setContentsScale:"), scale);
  sys().setSize(layer_, sel("setDrawableSize:"), {double(w), double(h)});
  send(tx, "commit");
  w_ = w;
  h_ = h;
  scale_ = scale;
  bounds_ = b;
  trimmed_ = false;
  return true;
}

base::Result<id> Renderer::encode(const scene::Scene& s, id target) {
  if (base::Error err = initGPU()) return err;
  if (cur_->pipeline == 0) {
    if (base::Error err = makePipelines(cur_)) return err;
  }
  // Advanced before Build, so images used by this frame are stamped with its number.
  frame_++;
  if (base::Error err = syncAtlas(&mask_, s.MaskAtlas, kR8Unorm)) return err;
  if (base::Error err = syncAtlas(&color_, s.ColorAtlas, kRGBA8Unorm)) return err;
  b_.Wide = cur_->format == kRGBA16Float;
  b_.Build(&s, imageFn_);
  size_t n = b_.Instances.size();
  if (size_t(instCap_) < n) {
    release(&instBuf_);
    // Half as much again saves a new buffer for each small growth: 1000 instances reserve 1500,
    // while 100 reserve the minimum of 1024. The old contents are not carried over, as the whole
    // list is copied below.
    int64_t cap = std::max<int64_t>(int64_t(n) * 3 / 2, kMinInstances);
    instBuf_ = send(device_, "newBufferWithLength:options:", uint64_t(cap) * sizeof(gpu::Instance), 0);
    if (instBuf_ == 0) {
      instCap_ = 0;
      return base::Errorf("metal: cannot create the instance buffer");
    }
    instCap_ = int(cap);
  }
  if (n > 0) {
    void* contents = reinterpret_cast<void*>(send(instBuf_, "contents"));
    std::memcpy(contents, b_.Instances.data(), n * sizeof(gpu::Instance));
  }
  // Needs the backdrops that Build collected, and must come before the passes that draw into these
  // textures.
  if (base::Error err = fitBackdrop()) return err;
  id cmd = send(queue_, "commandBuffer");
  if (!checked_) {
    if (base::Error err = need(cmd, "command buffer",
                               {"renderCommandEncoderWithDescriptor:", "commit", "presentDrawable:", "waitUntilScheduled",
                                "waitUntilCompleted", "status", "blitCommandEncoder"})) {
      return err;
    }
  }
  base::Result<id> enc = begin(cmd, target, kLoadClear, s);
  if (!enc.ok()) return enc.error();
  // These mirror what begin has just set on the encoder, so that repeated state is not sent again.
  id bound = cur_->pipeline, boundImage = empty_;
  for (const gpu::Batch& batch : b_.Batches) {
    // Metal rejects a scissor that leaves the target. In a frame 30 wide, -5 to 40 becomes 0 to
    // 30, and an empty result skips the batch.
    int left = std::max<int>(batch.Scissor.Left, 0), top = std::max<int>(batch.Scissor.Top, 0);
    int right = std::min<int>(batch.Scissor.Right, s.Width), bottom = std::min<int>(batch.Scissor.Bottom, s.Height);
    if (batch.Count == 0 || right <= left || bottom <= top) continue;
    id pipeline = cur_->pipeline;
    if (batch.Effect) {
      pipeline = effectPipeline(batch.Effect);
      if (pipeline == 0) continue;
    } else if (batch.Hole) {
      pipeline = cur_->holePipe;
    }
    // The target cannot be sampled while it is being drawn to, so the pass ends, the area is
    // copied out, and a new pass loads what was drawn so far. The new encoder starts without the
    // old state, hence the resets of bound and boundImage.
    if (batch.Backdrop != 0) {
      send(*enc, "endEncoding");
      readBackdrop(cmd, target, b_.Backdrops[size_t(batch.Backdrop - 1)]);
      enc = begin(cmd, target, kLoadLoad, s);
      if (!enc.ok()) return enc.error();
      send(*enc, "setFragmentTexture:atIndex:", cur_->backdrop[0].tex, 3);
      bound = cur_->pipeline;
      boundImage = empty_;
    }
    if (pipeline != bound) {
      send(*enc, "setRenderPipelineState:", pipeline);
      bound = pipeline;
    }
    // A batch without an image leaves the previous one bound; the clip mask below is set for every
    // batch instead.
    if (batch.Image != 0 && batch.Image != boundImage) {
      send(*enc, "setFragmentTexture:atIndex:", batch.Image, 2);
      boundImage = batch.Image;
    }
    send(*enc, "setFragmentTexture:atIndex:", batch.ClipMask != 0 ? batch.ClipMask : empty_, 4);
    // Moving the buffer start makes the shader's instance 0 the batch's first: Start = 10 gives
    // 2240 bytes.
    uint64_t offset = uint64_t(batch.Start) * sizeof(gpu::Instance);
    send(*enc, "setVertexBuffer:offset:atIndex:", instBuf_, offset, 0);
    send(*enc, "setFragmentBuffer:offset:atIndex:", instBuf_, offset, 0);
    sys().setScissorRect(*enc, sel("setScissorRect:"),
                         {uint64_t(left), uint64_t(top), uint64_t(right - left), uint64_t(bottom - top)});
    send(*enc, "drawPrimitives:vertexStart:vertexCount:instanceCount:", kTriangleStrip, 0, 4, uint64_t(batch.Count));
  }
  send(*enc, "endEncoding");
  return cmd;
}

base::Result<id> Renderer::begin(id cmd, id target, uint64_t load, const scene::Scene& s) {
  id desc = send(sys().getClass("MTLRenderPassDescriptor"), "renderPassDescriptor");
  id att = send(send(desc, "colorAttachments"), "objectAtIndexedSubscript:", 0);
  send(att, "setTexture:", target);
  send(att, "setLoadAction:", load);
  send(att, "setStoreAction:", kStoreStore);
  // The clear colour is premultiplied: red 200 with alpha 128 becomes about 0.39.
  float a = float(s.Clear.A) / 255;
  sys().setClearColor(att, sel("setClearColor:"),
                      {double(float(s.Clear.R) / 255 * a), double(float(s.Clear.G) / 255 * a),
                       double(float(s.Clear.B) / 255 * a), double(a)});
  id enc = send(cmd, "renderCommandEncoderWithDescriptor:", desc);
  if (!checked_) {
    base::Error err =
        need(enc, "render encoder",
             {"setRenderPipelineState:", "setVertexBytes:length:atIndex:", "setVertexBuffer:offset:atIndex:",
              "setFragmentBuffer:offset:atIndex:", "setFragmentBytes:length:atIndex:", "setFragmentTexture:atIndex:",
              "setFragmentSamplerState:atIndex:", "setScissorRect:",
              "drawPrimitives:vertexStart:vertexCount:instanceCount:", "endEncoding"});
    if (err) {
      // An encoder must be ended before it is let go, even when the check fails.
      if (enc != 0) send(enc, "endEncoding");
      return err;
    }
    // Set only after both the command buffer and the encoder have passed, so the checks run once
    // per renderer and repeat after a failure.
    checked_ = true;
  }
  send(enc, "setRenderPipelineState:", cur_->pipeline);
  float globals[4] = {float(s.Width), float(s.Height), cur_->format == kRGBA16Float ? 1.0f : 0.0f, 0};
  // The bytes are copied during the call, so a local array is enough.
  send(enc, "setVertexBytes:length:atIndex:", word(globals), sizeof globals, 1);
  send(enc, "setFragmentBytes:length:atIndex:", word(globals), sizeof globals, 1);
  send(enc, "setFragmentSamplerState:atIndex:", sampler_, 0);
  send(enc, "setFragmentTexture:atIndex:", mask_.tex != 0 ? mask_.tex : empty_, 0);
  send(enc, "setFragmentTexture:atIndex:", color_.tex != 0 ? color_.tex : empty_, 1);
  send(enc, "setFragmentTexture:atIndex:", empty_, 2);
  send(enc, "setFragmentTexture:atIndex:", empty_, 3);
  return enc;
}

void Renderer::readBackdrop(id cmd, id target, const scene::Backdrop& b) {
  int down = std::max(b.Down, 1);
  // Rounded up so a partial block at the edge still gets a texel: 101 pixels at a factor of 4 give
  // 26. Limit is inclusive, hence the - 1 on the exclusive Max.
  int tw = ceilDiv(b.Area.Dx(), down), th = ceilDiv(b.Area.Dy(), down);
  gpu::Pass p{.Origin = {b.Area.Min.X, b.Area.Min.Y}, .Limit = {b.Area.Max.X - 1, b.Area.Max.Y - 1}, .Down = b.Down};
  pass(cmd, cur_->downPipe, target, cur_->backdrop[0].tex, tw, th, p);
  if (b.Radius == 0) return;
  // One pass blurs along x from texture 0 to 1, the next along y from 1 back to 0. The result
  // therefore ends in texture 0 with or without a blur, and that is the one encode binds. Limit
  // now counts reduced texels.
  gpu::Pass blur{.Limit = {tw - 1, th - 1}, .Dir = {1, 0}, .Radius = b.Radius, .Sigma = b.Sigma};
  pass(cmd, cur_->blurPipe, cur_->backdrop[0].tex, cur_->backdrop[1].tex, tw, th, blur);
  blur.Dir = {0, 1};
  pass(cmd, cur_->blurPipe, cur_->backdrop[1].tex, cur_->backdrop[0].tex, tw, th, blur);
}

void Renderer::pass(id cmd, id pipeline, id src, id dst, int w, int h, const gpu::Pass& p) {
  id desc = send(sys().getClass("MTLRenderPassDescriptor"), "renderPassDescriptor");
  id att = send(send(desc, "colorAttachments"), "objectAtIndexedSubscript:", 0);
  send(att, "setTexture:", dst);
  // The old contents are not needed because the draw covers the scissored w by h area; texels
  // beyond it are undefined and must not be read.
  send(att, "setLoadAction:", kLoadDontCare);
  send(att, "setStoreAction:", kStoreStore);
  id enc = send(cmd, "renderCommandEncoderWithDescriptor:", desc);
  send(enc, "setRenderPipelineState:", pipeline);
  send(enc, "setFragmentTexture:atIndex:", src, 0);
  send(enc, "setFragmentBytes:length:atIndex:", word(&p), sizeof p, 0);
  sys().setScissorRect(enc, sel("setScissorRect:"), {0, 0, uint64_t(w), uint64_t(h)});
  send(enc, "drawPrimitives:vertexStart:vertexCount:instanceCount:", kTriangleStrip, 0, 4, 1);
  send(enc, "endEncoding");
}

base::Error Renderer::fitBackdrop() {
  auto [maxW, maxH] = b_.BackdropSize();
  if (maxW == 0) return {};
  std::array<texture, 2>& pair = cur_->backdrop;
  if (pair[0].tex != 0 && pair[1].tex != 0 && pair[0].w >= maxW && pair[0].h >= maxH) return {};
  // Taken before the loop clears the old sizes. A quarter is added and neither side shrinks: a
  // need of 400 by 300 makes at least 500 by 375.
  int w = std::max(maxW + maxW / 4, pair[0].w), h = std::max(maxH + maxH / 4, pair[0].h);
  base::Error err;
  for (texture& t : pair) {
    release(&t.tex);
    t = texture{};
    t.tex = newTexture(w, h, cur_->format, kUsageShaderRead | kUsageRenderTarget, nullptr, 0);
    if (t.tex == 0) {
      err = base::Errorf("metal: cannot create a backdrop texture");
      // The failed texture keeps handle 0, so the next frame that needs a backdrop tries again.
      continue;
    }
    t.w = w;
    t.h = h;
  }
  return err;
}

base::Error Renderer::syncAtlas(texture* t, const std::shared_ptr<scene::Atlas>& atlas, uint64_t format) {
  if (!atlas) return {};
  int64_t row = int64_t(atlas->BPP) * atlas->W;
  // Only the same atlas object with the same generation and size can be patched in place; anything
  // else gets a new texture below.
  if (t->tex != 0 && t->atlas == atlas && atlas->Generation() == t->gen && atlas->W == t->w && atlas->H == t->h) {
    std::vector<scene::PixelRect>& rects = changed_;
    rects.clear();
    // A true result means the list of changes cannot be used, so the whole atlas is uploaded.
    if (atlas->Changes(t->gen, t->ver, &rects)) {
      rects.assign(1, scene::Pixels(0, 0, atlas->W, atlas->H));
    }
    for (const scene::PixelRect& r : rects) {
      // Points at the rectangle's first pixel, while the row length stays that of the whole atlas.
      // With 4 bytes per pixel and W = 512, Min (8, 2) starts at byte 4128.
      const uint8_t* from = atlas->Pix.data() + int64_t(atlas->BPP) * (int64_t(atlas->W) * r.Min.Y + r.Min.X);
      sys().replaceRegion(t->tex, sel("replaceRegion:mipmapLevel:withBytes:bytesPerRow:"),
                          {uint64_t(r.Min.X), uint64_t(r.Min.Y), 0, uint64_t(r.Dx()), uint64_t(r.Dy()), 1}, 0, from,
                          uint64_t(row));
    }
    t->ver = atlas->Version();
    return {};
  }
  release(&t->tex);
  t->tex = newTexture(atlas->W, atlas->H, format, kUsageShaderRead, atlas->Pix.data(), row);
  // The handle is already 0 here, so the next call takes this path again whatever the other fields
  // say.
  if (t->tex == 0) return base::Errorf("metal: cannot create an atlas texture");
  t->w = atlas->W;
  t->h = atlas->H;
  t->gen = atlas->Generation();
  t->ver = atlas->Version();
  t->atlas = atlas;
  return {};
}

gpu::Texture Renderer::imageTexture(const scene::Image& img) {
  auto it = images_.find(img.ID());
  int64_t stride = int64_t(img.W) * 4;
  if (it == images_.end() || it->second.w != img.W || it->second.h != img.H) {
    // Made before the old texture is released, so a failure returns 0 and leaves the cached entry
    // as it was.
    id tex = newTexture(img.W, img.H, kRGBA8Unorm, kUsageShaderRead, img.Pix.data(), stride);
    if (tex == 0) return 0;
    if (it == images_.end()) it = images_.emplace(img.ID(), texture{}).first;
    release(&it->second.tex);
    it->second = texture{.tex = tex, .w = img.W, .h = img.H, .ver = img.Version()};
  } else if (it->second.ver != img.Version()) {
    sys().replaceRegion(it->second.tex, sel("replaceRegion:mipmapLevel:withBytes:bytesPerRow:"),
                        {0, 0, 0, uint64_t(img.W), uint64_t(img.H), 1}, 0, img.Pix.data(), uint64_t(stride));
    it->second.ver = img.Version();
  }
  // Stamped on every use, including unchanged images. The returned handle stays owned by images_,
  // so the caller must not release it.
  it->second.lastFrame = frame_;
  return it->second.tex;
}

}  // namespace metal

// Command queues, command buffers, render passes and their encoders. An
// encoder records each draw with everything bound at that moment; commit
// hands the command buffer's record to the function the tests attached and
// then presents the drawables it was asked to.
#include "standin/foundation/foundation.h"
#include "standin/metal/metal.h"

namespace standin {
namespace {

// Records Metal rendering instead of performing it. A pass descriptor leads through its attachment
// array to one colour attachment; renderEncoder copies that attachment's settings into a new pass
// of the command buffer, and the encoder then adds draws to this pass. The record holds plain
// pointers into textures, pipelines and buffers, so the command buffer retains those objects until
// it is destroyed. Commit works synchronously: the record is handed over first, then the status is
// set, and the drawables are presented last.
struct PassAttachmentObj : Object {
  id texture = nullptr;
  uint64_t load = 0, store = 0;
  MTLClearColorRec clear;
  ~PassAttachmentObj() { releaseObj(texture); }
  static Class klass;
};
Class PassAttachmentObj::klass = nullptr;

// Holds the single attachment that is supported, the one at index 0.
struct PassAttachmentsObj : Object {
  id first = nullptr;
  ~PassAttachmentsObj() { releaseObj(first); }
  static Class klass;
};
Class PassAttachmentsObj::klass = nullptr;

struct PassDescObj : Object {
  id attachments = nullptr;
  ~PassDescObj() { releaseObj(attachments); }
  static Class klass;
};
Class PassDescObj::klass = nullptr;

// Owns the record and what keeps it valid. The pointers in rec do not own their targets, so an
// object recorded there must also be in kept, or it could be freed before commit reads it.
struct CommandBufferObj : Object {
  metal::CommandBufferRecord rec;
  std::vector<id> kept;      // objects the recorded commands refer to
  std::vector<id> drawables;  // presented once committed
  // Stays 0 until commit sets it.
  uint64_t status = 0;
  std::string failure;
  bool committed = false;
  ~CommandBufferObj() {
    for (id o : kept) releaseObj(o);
    for (id o : drawables) releaseObj(o);
  }
  static Class klass;
};
Class CommandBufferObj::klass = nullptr;

// Gathers the current bindings in state; each draw takes a copy of them.
struct EncoderObj : Object {
  id buffer = nullptr;  // retained command buffer
  // An index into the buffer's passes, which stays right when further passes are appended.
  size_t pass = 0;
  bool ended = false;
  metal::DrawRecord state;
  ~EncoderObj() { releaseObj(buffer); }
  static Class klass;
};
Class EncoderObj::klass = nullptr;

std::string num(uint64_t v) { return std::to_string(v); }

// ---- render pass descriptors
id renderPassDescriptor(id cls, SEL) { return autoreleaseObj(allocInstance(reinterpret_cast<Class>(cls))); }
id passColorAttachments(id self, SEL) {
  auto* d = static_cast<PassDescObj*>(self);
  // Made on first use and owned by the descriptor. Later calls return the same array, so settings
  // made through it are still there when renderEncoder reads them.
  if (!d->attachments) d->attachments = allocInstance(PassAttachmentsObj::klass);
  return d->attachments;
}
id passAttachmentAt(id self, SEL, uint64_t i) {
  auto* a = static_cast<PassAttachmentsObj*>(self);
  // Other indices give nil, so a second colour attachment cannot be set up.
  if (i != 0) return nullptr;
  if (!a->first) a->first = allocInstance(PassAttachmentObj::klass);
  return a->first;
}
PassAttachmentObj* pa(id self) { return static_cast<PassAttachmentObj*>(self); }
void setTexture(id self, SEL, id t) {
  releaseObj(pa(self)->texture);
  pa(self)->texture = retainObj(t);
}
void setLoadAction(id self, SEL cmd, uint64_t v) {
  metalCall(self, cmd, num(v));
  pa(self)->load = v;
}
void setStoreAction(id self, SEL, uint64_t v) { pa(self)->store = v; }
void setClearColor(id self, SEL cmd, MTLClearColorRec c) {
  metalCall(self, cmd,
            std::to_string(c.r) + " " + std::to_string(c.g) + " " + std::to_string(c.b) + " " + std::to_string(c.a));
  pa(self)->clear = c;
}

// ---- queues and command buffers
id commandBuffer(id self, SEL cmd) {
  metalCall(self, cmd);
  // A new buffer has no passes; it does not refer back to its queue.
  return autoreleaseObj(allocInstance(CommandBufferObj::klass));
}

CommandBufferObj* cb(id self) { return static_cast<CommandBufferObj*>(self); }

id renderEncoder(id self, SEL cmd, id desc) {
  metalCall(self, cmd);
  // Follows descriptor, array, attachment and texture, stopping at the first one missing. Without
  // a texture the result is nil and no pass is added.
  auto* d = stateOf<PassDescObj>(desc);
  auto* list = d ? stateOf<PassAttachmentsObj>(d->attachments) : nullptr;
  auto* a = list ? stateOf<PassAttachmentObj>(list->first) : nullptr;
  auto* t = a ? stateOf<TextureObj>(a->texture) : nullptr;
  if (!t) return nullptr;
  CommandBufferObj* b = cb(self);
  metal::PassRecord& p = b->rec.passes.emplace_back();
  // Points into the texture object, which is why the texture goes into kept below.
  p.target = &t->rec;
  // Load, store and clear are copied, so the descriptor can be changed for another pass without
  // altering this one.
  p.load = a->load;
  p.store = a->store;
  p.clear[0] = a->clear.r, p.clear[1] = a->clear.g, p.clear[2] = a->clear.b, p.clear[3] = a->clear.a;
  b->kept.push_back(retainObj(a->texture));
  auto* e = static_cast<EncoderObj*>(allocInstance(EncoderObj::klass));
  // The encoder reaches its pass through the command buffer, so it must keep the buffer alive.
  e->buffer = retainObj(self);
  e->pass = b->rec.passes.size() - 1;
  return autoreleaseObj(e);
}

void commit(id self, SEL cmd) {
  CommandBufferObj* b = cb(self);
  metalCall(self, cmd, num(b->rec.passes.size()) + " passes");
  // A second commit is logged and reported, but the record is not handed over again and nothing is
  // presented twice.
  if (b->committed) {
    recordUnemulated("-[MTLCommandBuffer commit] twice");
    return;
  }
  // Set before the attached function runs, so a commit made from inside that function counts as
  // the second one.
  b->committed = true;
  committed(b->rec);
  // Taken after the attached function returns, so a failure which that function requests through
  // FailCommands already applies to this buffer.
  auto [status, failure] = nextCommandStatus();
  b->status = status;
  b->failure = failure;
  // Presented after the attached function, so pixels it writes to the textures are there when the
  // picture is taken. This happens whatever the status is.
  for (id d : b->drawables) send(d, "present");
}

void presentDrawable(id self, SEL cmd, id drawable) {
  metalCall(self, cmd);
  // Retained until the buffer is destroyed. Only drawables added before commit get presented.
  if (drawable) cb(self)->drawables.push_back(retainObj(drawable));
}
// Commit has done all its work by the time it returns, so both waits have nothing to wait for and
// are only logged.
void waitUntilScheduled(id self, SEL cmd) { metalCall(self, cmd); }
void waitUntilCompleted(id self, SEL cmd) { metalCall(self, cmd); }
uint64_t status(id self, SEL) { return cb(self)->status; }
id commandError(id self, SEL) {
  CommandBufferObj* b = cb(self);
  // Status 5 is the one nextCommandStatus gives for a failure. A failure without a description has
  // that status but still returns nil here.
  if (b->status != 5) return nullptr;
  if (b->failure.empty()) return nullptr;
  id info = newDictionary({{string("NSLocalizedDescription"), string(b->failure)}});
  id e = send(reinterpret_cast<id>(classNamed("NSError")), "errorWithDomain:code:userInfo:",
              string("MTLCommandBufferErrorDomain"), int64_t(1), info);
  // The dictionary is owned here, so it is released once the error has been made.
  releaseObj(info);
  return e;
}
id blitCommandEncoder(id self, SEL cmd) {
  metalCall(self, cmd);
  return nullptr;
}

// ---- render command encoders
EncoderObj* enc(id self) { return static_cast<EncoderObj*>(self); }
// Looked up afresh at each use, because appending a pass can move the earlier ones.
metal::PassRecord& passOf(id self) { return cb(enc(self)->buffer)->rec.passes[enc(self)->pass]; }
// Ties the object's life to the command buffer and not to the encoder, since the record is read at
// commit, when the encoder may be gone.
void keep(id self, id o) {
  if (o) cb(enc(self)->buffer)->kept.push_back(retainObj(o));
}

void setRenderPipelineState(id self, SEL cmd, id pipeline) {
  metalCall(self, cmd);
  auto* p = stateOf<PipelineObj>(pipeline);
  keep(self, pipeline);
  // An object that is not a pipeline clears the binding, and later draws record a null pipeline.
  enc(self)->state.pipeline = p ? &p->rec : nullptr;
}
// Copies at once, because the caller may reuse its memory right after the call. The copy lives in
// the pass, and its data pointer survives the growth of the surrounding list, as moving a vector
// keeps its storage.
const uint8_t* copyBytes(id self, const void* bytes, uint64_t length) {
  std::vector<uint8_t>& copy = passOf(self).bytes.emplace_back(static_cast<const uint8_t*>(bytes),
                                                               static_cast<const uint8_t*>(bytes) + length);
  return copy.data();
}
void setVertexBytes(id self, SEL cmd, const void* bytes, uint64_t length, uint64_t index) {
  metalCall(self, cmd, num(length) + " at " + num(index));
  // Slots 0 to 7 are recorded; a higher index only appears in the call log.
  if (index < 8) enc(self)->state.vertexBuffers[index] = copyBytes(self, bytes, length);
}
void setFragmentBytes(id self, SEL cmd, const void* bytes, uint64_t length, uint64_t index) {
  metalCall(self, cmd, num(length) + " at " + num(index));
  if (index < 8) enc(self)->state.fragmentBuffers[index] = copyBytes(self, bytes, length);
}
const uint8_t* bufferAt(id self, id buffer, uint64_t offset) {
  auto* b = stateOf<BufferObj>(buffer);
  keep(self, buffer);
  // Points into the buffer's own bytes, not a copy, so contents changed between draw and commit
  // are seen at commit. An offset equal to the size is accepted and points just past the end; a
  // larger one gives null.
  return b && offset <= b->bytes.size() ? b->bytes.data() + offset : nullptr;
}
void setVertexBuffer(id self, SEL cmd, id buffer, uint64_t offset, uint64_t index) {
  metalCall(self, cmd, num(offset) + " at " + num(index));
  if (index < 8) enc(self)->state.vertexBuffers[index] = bufferAt(self, buffer, offset);
}
void setFragmentBuffer(id self, SEL cmd, id buffer, uint64_t offset, uint64_t index) {
  metalCall(self, cmd, num(offset) + " at " + num(index));
  if (index < 8) enc(self)->state.fragmentBuffers[index] = bufferAt(self, buffer, offset);
}
void setFragmentTexture(id self, SEL cmd, id texture, uint64_t index) {
  metalCall(self, cmd, "at " + num(index));
  auto* t = stateOf<TextureObj>(texture);
  keep(self, texture);
  if (index < 8) enc(self)->state.fragmentTextures[index] = t ? &t->rec : nullptr;
}
void setFragmentSamplerState(id self, SEL cmd, id sampler, uint64_t index) {
  metalCall(self, cmd, "at " + num(index));
  // Samplers are retained and logged but are not part of the draw record.
  keep(self, sampler);
}
void setScissorRect(id self, SEL cmd, MTLScissorRec r) {
  metalCall(self, cmd, num(r.x) + " " + num(r.y) + " " + num(r.w) + " " + num(r.h));
  uint64_t* s = enc(self)->state.scissor;
  s[0] = r.x, s[1] = r.y, s[2] = r.w, s[3] = r.h;
}
void drawPrimitives(id self, SEL cmd, uint64_t primitive, uint64_t start, uint64_t count, uint64_t instances) {
  metalCall(self, cmd, num(primitive) + " " + num(start) + " " + num(count) + " " + num(instances));
  // Copies the bindings, so later changes touch only later draws: scissor A, draw, scissor B, draw
  // leaves one record with A and one with B.
  metal::DrawRecord d = enc(self)->state;
  d.primitive = primitive;
  d.vertexStart = start;
  d.vertexCount = count;
  d.instanceCount = instances;
  passOf(self).draws.push_back(d);
}
void endEncoding(id self, SEL cmd) {
  metalCall(self, cmd);
  enc(self)->ended = true;
}

}  // namespace

void declareMetalCommands() {
  declare<PassAttachmentObj>("MTLRenderPassColorAttachmentDescriptor", "NSObject", Framework::Metal)
      .method<&setTexture>("setTexture:")
      .method<&setLoadAction>("setLoadAction:")
      .method<&setStoreAction>("setStoreAction:")
      .method<&setClearColor>("setClearColor:");
  declare<PassAttachmentsObj>("MTLRenderPassColorAttachmentDescriptorArray", "NSObject", Framework::Metal)
      .method<&passAttachmentAt>("objectAtIndexedSubscript:");
  declare<PassDescObj>("MTLRenderPassDescriptor", "NSObject", Framework::Metal)
      .classMethod<&renderPassDescriptor>("renderPassDescriptor")
      .method<&passColorAttachments>("colorAttachments");
  // The queue needs no state of its own, so it is declared without a type.
  declare("MTLCommandQueue", "NSObject", Framework::Metal).method<&commandBuffer>("commandBuffer");
  declare<CommandBufferObj>("MTLCommandBuffer", "NSObject", Framework::Metal)
      .method<&renderEncoder>("renderCommandEncoderWithDescriptor:")
      .method<&commit>("commit")
      .method<&presentDrawable>("presentDrawable:")
      .method<&waitUntilScheduled>("waitUntilScheduled")
      .method<&waitUntilCompleted>("waitUntilCompleted")
      .method<&status>("status")
      .method<&commandError>("error")
      .method<&blitCommandEncoder>("blitCommandEncoder");
  declare<EncoderObj>("MTLRenderCommandEncoder", "NSObject", Framework::Metal)
      .method<&setRenderPipelineState>("setRenderPipelineState:")
      .method<&setVertexBytes>("setVertexBytes:length:atIndex:")
      .method<&setVertexBuffer>("setVertexBuffer:offset:atIndex:")
      .method<&setFragmentBuffer>("setFragmentBuffer:offset:atIndex:")
      .method<&setFragmentBytes>("setFragmentBytes:length:atIndex:")
      .method<&setFragmentTexture>("setFragmentTexture:atIndex:")
      .method<&setFragmentSamplerState>("setFragmentSamplerState:atIndex:")
      .method<&setScissorRect>("setScissorRect:")
      .method<&drawPrimitives>("drawPrimitives:vertexStart:vertexCount:instanceCount:")
      .method<&endEncoding>("endEncoding");
}

}  // namespace standin

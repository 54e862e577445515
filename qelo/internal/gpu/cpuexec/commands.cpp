/*
 * Walks a recorded command buffer pass by pass, clears the target where asked and turns each
 * usable draw into a Draw that DrawStrip rasterises straight away. A pipeline carries its shader
 * source as text, so the compiled functions are found by the digest of that text. Digests stay
 * cached behind a mutex for the life of the process.
 */
#include "qelo/internal/gpu/cpuexec/commands.h"

#include <map>
#include <mutex>

#include "qelo/internal/gpu/cpuexec/library.h"
#include "qelo/internal/gpu/gpu.h"

namespace cpuexec {

namespace {

constexpr uint64_t kLoadClear = 2;
constexpr uint64_t kTriangleStrip = 4;

TextureView viewOf(const standin::metal::TextureRecord* t) {
  if (!t) return {};
  return {Format(t->format), t->w, t->h, t->pix, t->stride};
}

// Libraries by the text they were compiled from; the digest is worked out
// once per text.
const Library* libraryOf(const std::string& source) {
  static std::mutex mu;
  static std::map<std::string, std::string>* sums = new std::map<std::string, std::string>;
  std::lock_guard lock(mu);
  auto it = sums->find(source);
  if (it == sums->end()) it = sums->emplace(source, gpu::SourceSum(source)).first;
  // Only the digest is cached, so a library registered after a failed lookup is still found the
  // next time.
  return Find(it->second);
}

}  // namespace

void Run(const standin::metal::CommandBufferRecord& cb) {
  MainLibrary();
  for (const standin::metal::PassRecord& pass : cb.passes) {
    TextureView target = viewOf(pass.target);
    if (!target.Valid()) continue;
    if (pass.load == kLoadClear) {
      Clear(target, {float(pass.clear[0]), float(pass.clear[1]), float(pass.clear[2]), float(pass.clear[3])});
    }
    for (const standin::metal::DrawRecord& draw : pass.draws) {
      const standin::metal::PipelineRecord* p = draw.pipeline;
      if (!p || draw.primitive != kTriangleStrip) continue;
      const Library* vl = libraryOf(p->vertex.source);
      const Library* fl = libraryOf(p->fragment.source);
      // A source with no registered library drops this draw without an error; later draws still
      // run.
      if (!vl || !fl) continue;
      std::array<TextureView, 8> textures;
      Draw d;
      d.vertex = vl->Vertex(p->vertex.name);
      d.fragment = fl->Fragment(p->fragment.name);
      d.vs.buffers = draw.vertexBuffers;
      d.fs.buffers = draw.fragmentBuffers;
      for (size_t i = 0; i < textures.size(); i++) {
        // The pointers in d.fs lead into this local array, so it has to live until DrawStrip
        // returns.
        textures[i] = viewOf(draw.fragmentTextures[i]);
        d.fs.textures[i] = draw.fragmentTextures[i] ? &textures[i] : nullptr;
      }
      d.blend = {p->blending, uint32_t(p->srcRGB), uint32_t(p->dstRGB), uint32_t(p->srcAlpha), uint32_t(p->dstAlpha)};
      // Zero width and height together mean unset and give the whole target, but {10, 10, 0, 5}
      // counts as set and lets no pixel through.
      bool scissored = draw.scissor[2] != 0 || draw.scissor[3] != 0;
      d.scissor = scissored ? Rect{int(draw.scissor[0]), int(draw.scissor[1]), int(draw.scissor[2]), int(draw.scissor[3])}
                            : Rect{0, 0, target.w, target.h};
      d.vertexStart = uint32_t(draw.vertexStart);
      d.vertexCount = uint32_t(draw.vertexCount);
      d.instanceCount = uint32_t(draw.instanceCount);
      DrawStrip(target, d);
    }
  }
}

void RunCommits() { standin::metal::OnCommit(&Run); }

}  // namespace cpuexec

/*
 * Builds the Metal render pipelines for a target format, compiles and caches those of custom
 * effects, and switches between normal and wide colour. Both kinds of pipeline prefer a
 * precompiled library, accepted when its checksum matches the current source, and otherwise
 * compile that source at run time. The wide set is made on the first request, and its failure is
 * remembered.
 */
#include "qelo/internal/gpu/metal/internal.h"

namespace metal {

// The embedded files (generated from the shader by stored_library.cmake).
extern const std::string_view kStoredLibrary;
extern const std::string_view kStoredLibrarySum;

// The span points straight at the embedded bytes, which last as long as the program; just the
// checksum is copied.
precompiled builtLibrary() {
  return {std::span(reinterpret_cast<const uint8_t*>(kStoredLibrary.data()), kStoredLibrary.size()),
          std::string(kStoredLibrarySum)};
}

// Made on first use and never freed. The reference is mutable, so a change made through it affects
// later calls of compiledLibrary.
precompiled& storedLibrary() {
  static precompiled* p = new precompiled(builtLibrary());
  return *p;
}

// Puts the effect's source where the template has its marker line, or at the end if it has none. A
// template "A", marker, "B" yields the define, the shader, A, the source, then B. The define comes
// first so that the shader text can react to it. Any change to this layout changes the checksum
// that effectPipeline compares.
std::string effectSource(std::string_view tmpl, std::string_view shader, std::string_view source) {
  std::string_view head = tmpl, tail;
  constexpr std::string_view marker = "\n// effect\n";
  if (size_t at = tmpl.find(marker); at != std::string_view::npos) {
    head = tmpl.substr(0, at);
    tail = tmpl.substr(at + marker.size());
  }
  std::string text = "#define EFFECT\n";
  text.append(shader).append("\n").append(head).append("\n").append(source).append("\n").append(tail);
  return text;
}

std::string EffectSource(std::string_view source) {
  return effectSource(gpu::EffectTemplate(), gpu::ShaderSource(), source);
}

base::Error Renderer::makePipelines(formatState* st) {
  id library = compiledLibrary();
  id err = 0;
  if (library == 0) {
    library = send(device_, "newLibraryWithSource:options:error:", nsString(gpu::ShaderSource()), 0, word(&err));
  }
  if (library == 0) return base::Errorf("metal: cannot compile the shader: %s", describe(err));
  base::Error failed;
  // Once one pipeline fails, the remaining steps do nothing, so the first error is the one
  // returned.
  auto step = [&](id* out, const std::function<base::Result<id>()>& make) {
    if (failed) return;
    base::Result<id> made = make();
    if (made.ok()) {
      *out = *made;
    } else {
      failed = made.error();
    }
  };
  step(&st->pipeline, [&] { return newPipeline(library, "ps", st->format, false); });
  // Uses the same fragment function as the line above; a hole differs in its blending alone.
  step(&st->holePipe, [&] { return newPipeline(library, "ps", st->format, true); });
  step(&st->downPipe, [&] { return passPipeline(library, "down", st->format); });
  step(&st->blurPipe, [&] { return passPipeline(library, "blur", st->format); });
  // All or nothing: pipelines made before the failure are released too, so no half-filled state is
  // left behind.
  if (failed) {
    release(&st->pipeline);
    release(&st->holePipe);
    release(&st->downPipe);
    release(&st->blurPipe);
  }
  release(&library);
  return failed;
}

namespace {

// A pipeline of the library's vertex and fragment functions, its colour
// attachment set up by attach; the functions and the descriptor are
// released in every case.
base::Result<id> makePipeline(id device, id library, const std::string& vertex, const std::string& fragment,
                              const std::function<void(id attachment)>& attach) {
  id vs = send(library, "newFunctionWithName:", nsString(vertex));
  id fs = send(library, "newFunctionWithName:", nsString(fragment));
  // One of the two may have been found, so both are released before returning.
  if (vs == 0 || fs == 0) {
    release(&vs);
    release(&fs);
    return base::Errorf("metal: the shader has no %s or %s", vertex, fragment);
  }
  id desc = send(send(sys().getClass("MTLRenderPipelineDescriptor"), "alloc"), "init");
  send(desc, "setVertexFunction:", vs);
  send(desc, "setFragmentFunction:", fs);
  attach(send(send(desc, "colorAttachments"), "objectAtIndexedSubscript:", 0));
  id err = 0;
  id pipe = send(device, "newRenderPipelineStateWithDescriptor:error:", desc, word(&err));
  release(&vs);
  release(&fs);
  release(&desc);
  if (pipe == 0) return base::Errorf("metal: cannot create the %s pipeline: %s", fragment, describe(err));
  return pipe;
}

}  // namespace

// Blends with a second fragment output that holds coverage per channel. Normal drawing gives
// source + target * (1 - coverage), so 0.5 over 0.4 at coverage 0.5 is 0.7. A hole drops the
// source term and just fades the target, alpha included.
base::Result<id> Renderer::newPipeline(id library, const std::string& fragment, uint64_t format, bool hole) {
  return makePipeline(device_, library, "vs", fragment, [&](id att) {
    send(att, "setPixelFormat:", format);
    send(att, "setBlendingEnabled:", true);
    send(att, "setSourceRGBBlendFactor:", hole ? kBlendZero : kBlendOne);
    send(att, "setDestinationRGBBlendFactor:", kBlendOneMinusSource1Color);
    send(att, "setSourceAlphaBlendFactor:", hole ? kBlendZero : kBlendOne);
    send(att, "setDestinationAlphaBlendFactor:", kBlendOneMinusSource1Alpha);
  });
}

// Sets no blending, which Metal leaves off by default, so a pass overwrites its target.
base::Result<id> Renderer::passPipeline(id library, const std::string& fragment, uint64_t format) {
  return makePipeline(device_, library, "passVS", fragment, [&](id att) { send(att, "setPixelFormat:", format); });
}

id Renderer::compiledLibrary() {
  const precompiled& p = storedLibrary();
  std::string sum = gpu::SourceSum(gpu::ShaderSource());
  // The length check keeps two empty or malformed checksums from counting as a match. Returning 0
  // makes the caller compile the source.
  if (sum.size() != 64 || sum != p.sum || p.library.empty()) return 0;
  return libraryFromData(p.library);
}

id Renderer::libraryFromData(std::span<const uint8_t> bytes) {
  if (!sys().dispatchDataCreate || !respondsTo(device_, "newLibraryWithData:error:")) return 0;
  // A null destructor makes libdispatch copy the bytes, so the span need not outlive the call.
  void* data = sys().dispatchDataCreate(bytes.data(), bytes.size(), nullptr, nullptr);
  if (!data) return 0;
  id err = 0;
  id library = send(device_, "newLibraryWithData:error:", word(data), word(&err));
  sys().dispatchRelease(data);
  return library;
}

id Renderer::effectPipeline(const std::shared_ptr<scene::Effect>& effect) {
  // The entry is inserted before compiling, so a failed effect is remembered with pipe 0 and is
  // not compiled again on each use. Entries belong to the current format's state.
  auto [it, fresh] = cur_->effects.try_emplace(effect);
  effectPipe& entry = it->second;
  if (!fresh) return entry.pipe;
  std::string text = EffectSource(effect->Metal.Source);
  id library = 0;
  // The sum covers the assembled text, so a changed shader or template also rejects the
  // precompiled effect.
  if (!effect->Metal.Compiled.empty() && gpu::SourceSum(text) == effect->Metal.Sum) {
    library = libraryFromData(effect->Metal.Compiled);
  }
  if (library == 0) {
    id err = 0;
    library = send(device_, "newLibraryWithSource:options:error:", nsString(text), 0, word(&err));
    if (library == 0) entry.err = base::Errorf("metal: cannot compile the effect %s: %s", effect->Name, describe(err));
  }
  if (library != 0) {
    base::Result<id> pipe = newPipeline(library, "effect_ps", cur_->format, false);
    if (pipe.ok()) {
      entry.pipe = *pipe;
    } else {
      entry.err = pipe.error();
    }
    release(&library);
  }
  if (entry.err && !err_) errorLine(entry.err.Text() + "\n");
  return entry.pipe;
}

bool Renderer::SetWide(bool on) {
  if (!on) {
    wide_ = false;
    return false;
  }
  if (formats_[1].pipeline != 0) {
    wide_ = true;
    return true;
  }
  // An earlier failure is final, which avoids retrying and logging it again.
  if (wideErr_) {
    wide_ = false;
    return false;
  }
  // Stands as the error unless the colour space exists, in which case the result of makePipelines
  // replaces it.
  wideErr_ = base::Errorf("metal: no extended sRGB color space");
  if (sys().extendedSRGB != 0) wideErr_ = pool([&] { return makePipelines(&formats_[1]); });
  if (wideErr_) errorLine(base::Sprintf("%v: drawing the nearest sRGB colors\n", wideErr_));
  wide_ = !wideErr_;
  return wide_;
}

bool Renderer::setLayerWide(bool wanted) {
  if (layerWide_ == wanted || layer_ == 0) return false;
  id tx = sys().getClass("CATransaction");
  // One transaction with actions disabled applies the format and the colour space together,
  // without an implicit animation.
  send(tx, "begin");
  send(tx, "setDisableActions:", true);
  send(layer_, "setPixelFormat:", wanted ? kRGBA16Float : kBGRA8Unorm);
  send(layer_, "setColorspace:", wanted ? sys().extendedSRGB : sys().srgb);
  send(tx, "commit");
  layerWide_ = wanted;
  return true;
}

}  // namespace metal

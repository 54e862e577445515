/*
 * Provides one tint in two forms: Metal shader text compiled here as C++ in its own namespace, and
 * a small class that computes the mix per pixel. TintEffect registers the compiled form before it
 * hands out the effect, so a draw whose pipeline carries that source can find its functions by
 * digest. The library is built once and shared.
 */
#include "qelo/internal/gpu/cpuexec/effects.h"

#include "qelo/internal/gpu/cpuexec/library.h"
#include "qelo/internal/gpu/gpu.h"
#include "qelo/internal/gpu/metal/metal.h"

#include "qelo/internal/gpu/cpuexec/metal_words.h"
namespace cpuexec::msl::lib_tint {
#define EFFECT
#include "qelo/internal/gpu/shader.metal"
#include "effect_head.metal"
#include "qelo/internal/gpu/cpuexec/tint.metal"
#include "effect_tail.metal"
#undef EFFECT
}  // namespace cpuexec::msl::lib_tint
#include "qelo/internal/gpu/cpuexec/metal_words_end.h"

namespace cpuexec {

extern const std::string_view kTintText;

namespace {

class tint : public scene::EffectPixels {
 public:
  void Begin(const scene::EffectOp& op, const scene::Rect&, const scene::Radii&) override { tint_ = op.Params[0]; }
  // With backdrop 0.2, tint 1 and a = 0.25, a channel becomes 0.2 * 0.75 + 1 * 0.25 = 0.4.
  std::array<float, 4> Color(float x, float y, const scene::BackdropImage* b) override {
    std::array<float, 3> back = b ? b->Sample(x, y) : std::array<float, 3>{};
    float a = tint_[3];
    return {back[0] * (1 - a) + tint_[0] * a, back[1] * (1 - a) + tint_[1] * a, back[2] * (1 - a) + tint_[2] * a,
            1};
  }

 private:
  std::array<float, 4> tint_{};
};

const Library& tintLibrary() {
  static const Library* lib = [] {
    namespace m = msl::lib_tint;
    auto* l = new Library;
    l->vertex["vs"] = adapt::quadVertex<&m::vs>::fn;
    l->fragment["effect_ps"] = adapt::effectFragment<&m::effect_ps>::fn;
    // The key has to be the digest of the text EffectSource returns, since lookups hash a
    // pipeline's whole source and not kTintText alone.
    Register(gpu::SourceSum(metal::EffectSource(std::string(kTintText))), l);
    return l;
  }();
  return *lib;
}

}  // namespace

std::shared_ptr<scene::Effect> TintEffect() {
  tintLibrary();
  auto fx = std::make_shared<scene::Effect>();
  fx->Name = "tint";
  fx->Backdrop = true;
  fx->Metal.Source = std::string(kTintText);
  fx->Pixels = [] { return std::make_shared<tint>(); };
  return fx;
}

void UseTintForFrost(scene::Scene* s) {
  std::shared_ptr<scene::Effect> tint;
  for (scene::EffectOp& e : s->Effects) {
    if (!e.Effect || e.Effect->Name != "frost") continue;
    // Made on first need, so a scene without frost registers nothing here.
    if (!tint) tint = TintEffect();
    e.Effect = tint;
  }
}

}  // namespace cpuexec

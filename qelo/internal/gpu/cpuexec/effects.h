// Effects whose Metal source and CPU implementation draw the same pixels,
// for comparing the two renderers: the Metal text's C++ build is registered
// under the digest of the effect library the Metal renderer makes from it.
#pragma once

#include <memory>

#include "qelo/internal/scene/scene.h"

namespace cpuexec {

// The blurred backdrop with a tint over it: backdrop * (1 - a) + tint * a
// for the tint's straight colour and alpha a (Params[0]); opaque. Without a
// backdrop it is the tint over black. Each call makes a new effect.
std::shared_ptr<scene::Effect> TintEffect();
// Gives every effect of the scene named "frost" (the scene files' test
// effect, whose rule is the tint's) one tint effect in its place, so the GPU
// path draws it.
void UseTintForFrost(scene::Scene* s);

}  // namespace cpuexec

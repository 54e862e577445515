// Metal's enumeration values and the package's shared internals.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "qelo/internal/gpu/metal/binding.h"
#include "qelo/internal/gpu/metal/metal.h"

namespace metal {

inline constexpr uint64_t kR8Unorm = 10;
inline constexpr uint64_t kRGBA8Unorm = 70;
inline constexpr uint64_t kBGRA8Unorm = 80;
inline constexpr uint64_t kRGBA16Float = 115;

inline constexpr uint64_t kLoadDontCare = 0;
inline constexpr uint64_t kLoadLoad = 1;
inline constexpr uint64_t kLoadClear = 2;
inline constexpr uint64_t kStoreStore = 1;
inline constexpr uint64_t kTriangleStrip = 4;
inline constexpr uint64_t kStatusError = 5;
inline constexpr uint64_t kUsageShaderRead = 1;
inline constexpr uint64_t kUsageRenderTarget = 4;

inline constexpr uint64_t kBlendZero = 0;
inline constexpr uint64_t kBlendOne = 1;
inline constexpr uint64_t kBlendOneMinusSource1Color = 16;
inline constexpr uint64_t kBlendOneMinusSource1Alpha = 18;

// A precompiled shader library and the digest of the source it was built
// from.
struct precompiled {
  std::span<const uint8_t> library;
  std::string sum;
};
// The library the build stored with the program, made from the shader.
precompiled builtLibrary();
// The library the renderer loads: the built one (tests replace it).
precompiled& storedLibrary();

// An effect library's text from a template, the shader and the effect's source.
std::string effectSource(std::string_view tmpl, std::string_view shader, std::string_view source);

}  // namespace metal

/*
 * Hands out the embedded shader texts and computes the digest that ties a precompiled library to
 * its source.
 */
#include "base/crypto.h"
#include "qelo/internal/gpu/gpu.h"

namespace gpu {

// The embedded files (generated from shader.metal and effect.metal).
extern const std::string_view kShaderText;
extern const std::string_view kEffectText;

std::string SourceSum(std::string_view source) {
  std::string text;
  text.reserve(source.size());
  for (size_t i = 0; i < source.size(); i++) {
    // Drops a CR only in front of an LF, so "a\r\nb" and "a\nb" share a digest while a lone CR
    // still counts.
    if (source[i] == '\r' && i + 1 < source.size() && source[i + 1] == '\n') continue;
    text.push_back(source[i]);
  }
  return base::Sha256Hex(text);
}

std::string_view ShaderSource() { return kShaderText; }
std::string_view EffectTemplate() { return kEffectText; }

}  // namespace gpu

// Textures in CPU memory as the executor and the shader shim see them:
// a pixel format of the GPU interface and rows of bytes.
//
//   cpuexec::TextureView t{cpuexec::Format::BGRA8Unorm, w, h, pix, 4 * w};
//   std::array<float, 4> c = t.Read(x, y);   // red, green, blue, alpha
//   t.Write(x, y, c);                        // rounded and clamped for 8-bit formats
#pragma once

#include <array>
#include <cstdint>

namespace cpuexec {

// Metal's pixel format numbers.
enum class Format : uint32_t {
  Invalid = 0,
  R8Unorm = 10,
  RGBA8Unorm = 70,
  BGRA8Unorm = 80,
  RGBA16Float = 115,
};

// Bytes per pixel; 0 for a format the executor does not know.
int BytesPerPixel(Format f);

struct TextureView {
  Format format = Format::Invalid;
  int w = 0;
  int h = 0;
  uint8_t* pix = nullptr;
  int64_t stride = 0;

  // The texel as red, green, blue, alpha, the way a shader reads it: a
  // one-channel format gives (r, 0, 0, 1). Coordinates are clamped inside.
  std::array<float, 4> Read(int x, int y) const;
  // Stores a colour in the format: 8-bit channels as 0 at or below 0, 255
  // at or above 1, else the integer part of v * 255 + 0.5.
  void Write(int x, int y, const std::array<float, 4>& c) const;
  bool Valid() const { return pix && w > 0 && h > 0 && BytesPerPixel(format) > 0; }
};

}  // namespace cpuexec

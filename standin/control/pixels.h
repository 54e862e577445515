// Test control: what a software-drawn view shows.
//
// The view's layer holds the last CGImage it was given; reading it back takes
// the provider's bytes as they are (blue, green, red, alpha, premultiplied).
//
//   standin::pixels::Frame f = standin::pixels::Presented(view);
//   EXPECT_EQ(f.width, 200);
//   standin::pixels::WritePNG(f, "/tmp/frame.png");   // unpremultiplied RGBA
//
// With QELO_STANDIN_DUMP naming a folder, every image given to a layer is
// written there as frame-<n>.png.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace standin::pixels {

struct Frame {
  std::vector<uint8_t> bgra;  // stride × height bytes; empty when nothing is shown
  int width = 0;
  int height = 0;
  int stride = 0;
  double scale = 0;  // the layer's contentsScale
  uint32_t bitmapInfo = 0;
};

// The view's layer's contents; an empty frame without a layer or an image.
Frame Presented(uintptr_t view);
// Images given to layers since the process started.
long FramesPresented();
// False when the file cannot be written.
bool WritePNG(const Frame& f, const std::string& path);

}  // namespace standin::pixels

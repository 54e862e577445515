// Test control of the stand-in's Metal and Core Animation.
//
// Metal records what it is asked and draws nothing: buffers and textures
// keep their bytes on the CPU, and each committed command buffer is handed,
// as a record of its passes and draws, to the function a test attached
// (OnCommit), which may run it on the CPU. The default device is nil until a
// test turns it on, so code that asks for Metal draws in software.
//
//   standin::metal::Reset();
//   standin::metal::SetDevice(true);
//   standin::metal::OnCommit([](const standin::metal::CommandBufferRecord& cb) { run(cb); });
//   ... the renderer draws a frame into a CAMetalLayer ...
//   std::vector<uint8_t> bgra = standin::metal::Presented(layer).BGRA();
//   EXPECT_TRUE(standin::metal::Called("-[MTLRenderCommandEncoder drawPrimitives:"));
//
// Injected faults: a compiler message for texts that contain a marker,
// textures and buffers that cannot be made, command buffers that end with
// status 5 (Error), nil drawables, a missing extended-sRGB colour space and
// selectors taken away from a class.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace standin::metal {

// ---- records of a command buffer

// A texture's memory: Metal pixel format number, size and rows.
struct TextureRecord {
  uint64_t format = 0;
  int w = 0;
  int h = 0;
  uint8_t* pix = nullptr;
  int64_t stride = 0;
};

struct FunctionRecord {
  std::string name;
  std::string source;  // the text of the library it came from
};

struct PipelineRecord {
  FunctionRecord vertex;
  FunctionRecord fragment;
  uint64_t format = 0;
  bool blending = false;
  uint64_t srcRGB = 1, dstRGB = 0, srcAlpha = 1, dstAlpha = 0;
};

// One draw with everything bound at that moment. Buffers point at the
// bound offset; bytes set directly are copies owned by the pass.
struct DrawRecord {
  const PipelineRecord* pipeline = nullptr;
  std::array<const uint8_t*, 8> vertexBuffers{};
  std::array<const uint8_t*, 8> fragmentBuffers{};
  std::array<const TextureRecord*, 8> fragmentTextures{};
  uint64_t scissor[4] = {};  // x, y, width, height; all 0 when never set
  uint64_t primitive = 0;
  uint64_t vertexStart = 0;
  uint64_t vertexCount = 0;
  uint64_t instanceCount = 0;
};

struct PassRecord {
  const TextureRecord* target = nullptr;
  uint64_t load = 0;
  uint64_t store = 0;
  double clear[4] = {};
  std::vector<DrawRecord> draws;
  std::deque<std::vector<uint8_t>> bytes;  // what setVertexBytes / setFragmentBytes copied
};

struct CommandBufferRecord {
  std::deque<PassRecord> passes;
};

// ---- steering
// No device, no faults, no attached function, empty call log.
void Reset();
void SetDevice(bool present);
// The device's newCommandQueue answers nil.
void FailQueues(bool fail);
// Texts containing `marker` fail to compile with the message.
void FailCompile(std::string marker, std::string message);
// Pipelines for which the function answers true are not made; the error says why.
void FailPipelines(std::function<bool(const PipelineRecord&)> fail, std::string message);
// Textures (and buffers) for which the filter answers false are not made.
void FilterTextures(std::function<bool(uint64_t format, int w, int h, uint64_t usage)> allow);
void FilterBuffers(std::function<bool(uint64_t length)> allow);
// The next `count` committed command buffers end with status 5 and this description.
void FailCommands(int count, std::string description);
// The next `count` nextDrawable calls answer nil.
void WithholdDrawables(int count);
// Each nextDrawable advances the manual clock by this many seconds.
void SetDrawableWait(double seconds);
void SetExtendedColorSpace(bool present);
// Takes a selector away from an emulated class until Reset.
void Hide(const std::string& className, const std::string& selector);
// Called at every commit with the command buffer's record, on the committing thread.
void OnCommit(std::function<void(const CommandBufferRecord&)> fn);

// ---- what was asked
// Every call of an emulated Metal or Core Animation object, in order:
// "-[MTLTexture replaceRegion:mipmapLevel:withBytes:bytesPerRow:] 0,0 4x4".
std::vector<std::string> Calls();
void ClearCalls();
// Calls that start with the text.
int Count(std::string_view prefix);
bool Called(std::string_view prefix);

// Textures and buffers alive now.
int LiveTextures();
int LiveBuffers();

// The drawable a layer last presented, as B, G, R, A bytes, premultiplied
// (float16 components rounded to bytes); empty before any presentation.
struct Picture {
  int w = 0;
  int h = 0;
  uint64_t format = 0;
  std::vector<uint8_t> bgra;
};
Picture Presented(uintptr_t layer);

}  // namespace standin::metal

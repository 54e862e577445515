// Metal and Core Animation as the stand-in keeps them: objects that hold
// their memory on the CPU and record what they are asked, for the GPU
// renderer's tests. Nothing is drawn here; a command buffer's record is
// handed at commit to whoever the tests attached (control/metal.h), which
// may run it on the CPU.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "standin/control/metal.h"
#include "standin/objc/runtime.h"

namespace standin {

// Apple's record layouts, passed by value.
struct CGRectRec {
  double x = 0, y = 0, w = 0, h = 0;
};
struct CGSizeRec {
  double w = 0, h = 0;
};
struct MTLClearColorRec {
  double r = 0, g = 0, b = 0, a = 0;
};
struct MTLScissorRec {
  uint64_t x = 0, y = 0, w = 0, h = 0;
};
struct MTLRegionRec {
  uint64_t x = 0, y = 0, z = 0, w = 0, h = 0, d = 0;
};

struct TextureObj : Object {
  metal::TextureRecord rec;
  uint64_t usage = 0;
  std::vector<uint8_t> bytes;
  static Class klass;
};

struct BufferObj : Object {
  std::vector<uint8_t> bytes;
  static Class klass;
};

struct LibraryObj : Object {
  std::string source;
  std::vector<std::string> functions;
  static Class klass;
};

struct FunctionObj : Object {
  std::string name;
  id library = nullptr;  // retained
  ~FunctionObj();
  static Class klass;
};

struct PipelineObj : Object {
  metal::PipelineRecord rec;
  id vertex = nullptr;  // retained functions
  id fragment = nullptr;
  ~PipelineObj();
  static Class klass;
};

// What the tests set (control.cpp).
bool metalDeviceOn();
bool queuesFail();
// The compiler's message for a text the tests made fail, else empty.
std::string compileFailure(const std::string& source);
bool textureAllowed(uint64_t format, int w, int h, uint64_t usage);
bool bufferAllowed(uint64_t length);
// The error text for a pipeline the tests made fail (empty: no NSError).
std::optional<std::string> pipelineFailure(const metal::PipelineRecord& p);

// One call of a Metal object for the call log, as "-[MTLTexture replaceRegion:...] detail".
void metalCall(id self, SEL cmd, const std::string& detail = "");
// The names of the functions a Metal text defines, after its #ifdef blocks.
std::vector<std::string> metalFunctions(const std::string& source);
// Advances the manual clock by the drawable wait the tests set.
void drawableWait();
// Whether the tests take the next drawable away (counts it down).
bool drawableWithheld();
// The status and description the next committed command buffer ends with.
std::pair<uint64_t, std::string> nextCommandStatus();
void committed(const metal::CommandBufferRecord& rec);
void presented(id layer, id texture);
bool hasExtendedColorSpace();

// Declarations, called from init.cpp.
// Provided by appkit/display.cpp: a layer was given new contents (a CGImage or nil).
void layerContentsChanged(id layer, id contents);
void declareQuartzCore();
void declareMetal();
void declareMetalCommands();

}  // namespace standin

extern "C" {
// The C functions of Metal and libdispatch the stand-in exports.
standin::id MTLCreateSystemDefaultDevice();
void* dispatch_data_create(const void* buffer, size_t size, void* queue, void* destructor);
void dispatch_release(void* object);
}

// The Metal device and what it makes: libraries (any text compiles unless a
// test says otherwise, and offers the functions it defines), functions,
// render pipelines, samplers, textures and buffers in CPU memory.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <set>

#include "standin/foundation/foundation.h"
#include "standin/metal/metal.h"

namespace standin {

// These class pointers start as null and are filled when declareMetal registers the classes, so it
// has to run before anything is allocated from them. TextureObj and BufferObj are assigned there
// by hand; the others are given as the type argument of declare.
Class TextureObj::klass = nullptr;
Class BufferObj::klass = nullptr;
Class LibraryObj::klass = nullptr;
Class FunctionObj::klass = nullptr;
Class PipelineObj::klass = nullptr;

// Balances the retain in newFunctionWithName. A pipeline holds its two functions and each function
// holds its library, so the source text stays reachable for as long as the pipeline or a function
// lives.
FunctionObj::~FunctionObj() { releaseObj(library); }
PipelineObj::~PipelineObj() {
  releaseObj(vertex);
  releaseObj(fragment);
}

namespace {

// Raised and lowered by the create and drop functions in counted, and atomic so that objects may
// be made and freed on different threads.
std::atomic<int> liveTextures{0};
std::atomic<int> liveBuffers{0};

// Inclusive limit for each side: 16384 passes, 16385 is refused. It also keeps both sides within
// int, to which newTextureWithDescriptor casts them.
constexpr uint64_t kMaxTextureSide = 16384;
// Inclusive limit in bytes: 4294967296 itself still passes the length check.
constexpr uint64_t kMaxBuffer = uint64_t(1) << 32;

struct TextureDescObj : Object {
  uint64_t format = 0, w = 0, h = 0, usage = 1, storage = 0;
  static Class klass;
};
Class TextureDescObj::klass = nullptr;

struct AttachmentDescObj : Object {
  uint64_t format = 0;
  bool blending = false;
  uint64_t srcRGB = 1, dstRGB = 0, srcAlpha = 1, dstAlpha = 0;
  static Class klass;
};
Class AttachmentDescObj::klass = nullptr;

// colorAttachments of a descriptor: eight slots, made on first use.
struct AttachmentArrayObj : Object {
  // Class of the objects that fill the slots, set by attachmentArray straight after allocation.
  // objectAtIndexedSubscript needs it to make a slot's object.
  Class itemClass = nullptr;
  std::array<id, 8> items{};
  ~AttachmentArrayObj() {
    for (id o : items) releaseObj(o);
  }
  static Class klass;
};
Class AttachmentArrayObj::klass = nullptr;

struct PipelineDescObj : Object {
  id vertex = nullptr;
  id fragment = nullptr;
  // Stays null until colorAttachments is first asked for. A descriptor whose attachments were
  // never touched is therefore refused by newRenderPipelineState for want of a colour format.
  id attachments = nullptr;
  ~PipelineDescObj() {
    releaseObj(vertex);
    releaseObj(fragment);
    releaseObj(attachments);
  }
  static Class klass;
};
Class PipelineDescObj::klass = nullptr;

struct SamplerDescObj : Object {
  uint64_t minFilter = 0, magFilter = 0;
  static Class klass;
};
Class SamplerDescObj::klass = nullptr;

struct DispatchDataObj : Object {
  std::vector<uint8_t> bytes;
  static Class klass;
};
Class DispatchDataObj::klass = nullptr;

// Size of one pixel in bytes, with 0 meaning that the format is not supported.
// newTextureWithDescriptor refuses a format that gives 0, so replaceRegion can use the result for
// an existing texture without testing it again.
int bytesPerPixel(uint64_t format) {
  switch (format) {
    case 10:
      return 1;
    case 70:
    case 80:
      return 4;
    case 115:
      return 8;
    default:
      return 0;
  }
}

// Builds an NSError whose localized description is the text. The dictionary is owned here and
// released once the error has been made from it; the error itself comes from a class convenience
// method, so by Cocoa convention the caller does not own it.
id errorWith(const std::string& text) {
  id info = newDictionary({{string("NSLocalizedDescription"), string(text)}});
  id e = send(reinterpret_cast<id>(classNamed("NSError")), "errorWithDomain:code:userInfo:", string("MTLLibraryErrorDomain"),
              int64_t(3), info);
  releaseObj(info);
  return e;
}

// The error pointer is optional, as in Cocoa: with a null pointer the caller learns of the failure
// from the null result alone.
void setError(id* out, const std::string& text) {
  if (out) *out = errorWith(text);
}

// ---- the device
id newCommandQueue(id self, SEL cmd) {
  metalCall(self, cmd);
  if (queuesFail()) return nullptr;
  return allocInstance(classNamed("MTLCommandQueue"));
}

// Shared end of both ways to make a library. A non-empty message from compileFailure means the
// source is rejected; otherwise the library gets its function list and keeps the text, which
// pipelines later copy into their record.
id makeLibrary(std::string source, id* error) {
  if (std::string message = compileFailure(source); !message.empty()) {
    setError(error, message);
    return nullptr;
  }
  auto* lib = static_cast<LibraryObj*>(allocInstance(LibraryObj::klass));
  // The scan has to come before the move on the next line, which leaves source without its text.
  lib->functions = metalFunctions(source);
  lib->source = std::move(source);
  return lib;
}

id newLibraryWithSource(id self, SEL cmd, id source, id options, id* error) {
  (void)options;
  metalCall(self, cmd);
  return makeLibrary(stringOf(source), error);
}

// The stand-in's precompiled format: "MTLB" and the source text.
id newLibraryWithData(id self, SEL cmd, id data, id* error) {
  metalCall(self, cmd);
  auto* d = stateOf<DispatchDataObj>(data);
  // The size test must stay ahead of memcmp, which reads four bytes. Data of exactly four bytes
  // passes and yields an empty source, hence a library that offers no functions.
  if (!d || d->bytes.size() < 4 || std::memcmp(d->bytes.data(), "MTLB", 4) != 0) {
    setError(error, "Invalid library file");
    return nullptr;
  }
  return makeLibrary(std::string(d->bytes.begin() + 4, d->bytes.end()), error);
}

// Checks the descriptor, copies what it says into a PipelineObj record, then lets pipelineFailure
// decide on the finished record. Since the values are copied, changing the descriptor afterwards
// does not alter the pipeline.
id newRenderPipelineState(id self, SEL cmd, id desc, id* error) {
  metalCall(self, cmd);
  auto* d = stateOf<PipelineDescObj>(desc);
  auto* vf = stateOf<FunctionObj>(d ? d->vertex : nullptr);
  auto* ff = stateOf<FunctionObj>(d ? d->fragment : nullptr);
  // Covers a missing descriptor as well as a missing function. Below this point d is used without
  // a test of its own, which relies on stateOf giving null for a null object.
  if (!vf || !ff) {
    setError(error, "pipeline without a vertex and a fragment function");
    return nullptr;
  }
  // Slot 0 alone is examined; settings in slots 1 to 7 have no effect on the pipeline. An array or
  // slot that was never made ends in the same error as a format left at 0.
  auto* att = stateOf<AttachmentDescObj>(stateOf<AttachmentArrayObj>(d->attachments)
                                             ? stateOf<AttachmentArrayObj>(d->attachments)->items[0]
                                             : nullptr);
  if (!att || att->format == 0) {
    setError(error, "pipeline without a colour attachment format");
    return nullptr;
  }
  auto* p = static_cast<PipelineObj*>(allocInstance(PipelineObj::klass));
  p->vertex = retainObj(d->vertex);
  p->fragment = retainObj(d->fragment);
  // The record takes the function's name together with the whole library source, so a reader of
  // the record needs neither the function nor the library object.
  p->rec.vertex = {vf->name, stateOf<LibraryObj>(vf->library)->source};
  p->rec.fragment = {ff->name, stateOf<LibraryObj>(ff->library)->source};
  p->rec.format = att->format;
  p->rec.blending = att->blending;
  p->rec.srcRGB = att->srcRGB;
  p->rec.dstRGB = att->dstRGB;
  p->rec.srcAlpha = att->srcAlpha;
  p->rec.dstAlpha = att->dstAlpha;
  // No value means success. A value means failure, and an empty string in it is a failure that
  // leaves the caller's error untouched.
  if (std::optional<std::string> message = pipelineFailure(p->rec)) {
    // Drops the reference from allocInstance; the destructor then gives back the two functions
    // retained above.
    releaseObj(p);
    if (!message->empty()) setError(error, *message);
    return nullptr;
  }
  return p;
}

// The filters go no further than the text given to metalCall: min 1 and mag 0 are passed as "1 0".
// The sampler object itself carries no settings, and a missing descriptor gives "nil" and a null
// result.
id newSamplerState(id self, SEL cmd, id desc) {
  auto* d = stateOf<SamplerDescObj>(desc);
  metalCall(self, cmd, d ? std::to_string(d->minFilter) + " " + std::to_string(d->magFilter) : "nil");
  return d ? allocInstance(classNamed("MTLSamplerState")) : nullptr;
}

// Makes a zero-filled texture with tightly packed rows. For format 80 at 16x8, a pixel takes 4
// bytes, so the stride is 64 and the storage 512 bytes. A call without a descriptor returns before
// metalCall is reached.
id newTextureWithDescriptor(id self, SEL cmd, id desc) {
  auto* d = stateOf<TextureDescObj>(desc);
  if (!d) return nullptr;
  metalCall(self, cmd,
            std::to_string(d->format) + " " + std::to_string(d->w) + "x" + std::to_string(d->h) + " usage " +
                std::to_string(d->usage));
  int bpp = bytesPerPixel(d->format);
  // The order matters: textureAllowed is asked last, so it sees only supported formats and sides
  // from 1 to 16384, for which the casts to int lose nothing.
  if (bpp == 0 || d->w == 0 || d->h == 0 || d->w > kMaxTextureSide || d->h > kMaxTextureSide ||
      !textureAllowed(d->format, int(d->w), int(d->h), d->usage)) {
    return nullptr;
  }
  auto* t = static_cast<TextureObj*>(allocInstance(TextureObj::klass));
  t->usage = d->usage;
  t->bytes.assign(size_t(d->w) * size_t(d->h) * size_t(bpp), 0);
  // rec.pix points into t->bytes, so the vector has to be filled first and must not be resized
  // while the texture lives.
  t->rec = {d->format, int(d->w), int(d->h), t->bytes.data(), int64_t(d->w) * bpp};
  return t;
}

id newBufferWithLength(id self, SEL cmd, uint64_t length, uint64_t options) {
  metalCall(self, cmd, std::to_string(length) + " options " + std::to_string(options));
  // bufferAllowed is asked only about lengths from 1 to kMaxBuffer; a length of zero is refused
  // outright.
  if (length == 0 || length > kMaxBuffer || !bufferAllowed(length)) return nullptr;
  auto* b = static_cast<BufferObj*>(allocInstance(BufferObj::klass));
  b->bytes.assign(size_t(length), 0);
  return b;
}

// ---- libraries and functions
id newFunctionWithName(id self, SEL cmd, id name) {
  std::string n = stringOf(name);
  metalCall(self, cmd, n);
  auto* lib = static_cast<LibraryObj*>(self);
  // Names are compared exactly against the list metalFunctions found, so a function inside a
  // conditional branch that was not taken cannot be obtained. No error is reported beyond the null
  // result.
  if (std::find(lib->functions.begin(), lib->functions.end(), n) == lib->functions.end()) return nullptr;
  auto* f = static_cast<FunctionObj*>(allocInstance(FunctionObj::klass));
  f->name = n;
  // The function needs its library alive, because newRenderPipelineState reads the source through
  // it.
  f->library = retainObj(self);
  return f;
}

// ---- descriptors
id attachmentArray(id* slot, Class item) {
  if (!*slot) {
    *slot = allocInstance(AttachmentArrayObj::klass);
    static_cast<AttachmentArrayObj*>(*slot)->itemClass = item;
  }
  return *slot;
}

// Makes the slot's object on first access and returns the same one afterwards, so settings made
// through one access are seen by the next. The array keeps ownership. An index of 8 or more gives
// null.
id objectAtIndexedSubscript(id self, SEL, uint64_t i) {
  auto* a = static_cast<AttachmentArrayObj*>(self);
  if (i >= a->items.size()) return nullptr;
  if (!a->items[i]) a->items[i] = allocInstance(a->itemClass);
  return a->items[i];
}

// Passes the address of the descriptor's field, so the array made on the first call is stored
// there and released with the descriptor.
id pipelineAttachments(id self, SEL) {
  return attachmentArray(&static_cast<PipelineDescObj*>(self)->attachments, AttachmentDescObj::klass);
}
void setVertexFunction(id self, SEL cmd, id f) {
  metalCall(self, cmd, f ? static_cast<FunctionObj*>(f)->name : "nil");
  auto* d = static_cast<PipelineDescObj*>(self);
  releaseObj(d->vertex);
  d->vertex = retainObj(f);
}
void setFragmentFunction(id self, SEL cmd, id f) {
  metalCall(self, cmd, f ? static_cast<FunctionObj*>(f)->name : "nil");
  auto* d = static_cast<PipelineDescObj*>(self);
  releaseObj(d->fragment);
  d->fragment = retainObj(f);
}

AttachmentDescObj* att(id self) { return static_cast<AttachmentDescObj*>(self); }
void setAttPixelFormat(id self, SEL cmd, uint64_t v) {
  metalCall(self, cmd, std::to_string(v));
  att(self)->format = v;
}
// The flag arrives as an Objective-C BOOL in a signed char; any nonzero value turns blending on,
// while the text for metalCall keeps the number as passed.
void setBlendingEnabled(id self, SEL cmd, signed char v) {
  metalCall(self, cmd, std::to_string(int(v)));
  att(self)->blending = v != 0;
}
void setSrcRGB(id self, SEL cmd, uint64_t v) {
  metalCall(self, cmd, std::to_string(v));
  att(self)->srcRGB = v;
}
void setDstRGB(id self, SEL cmd, uint64_t v) {
  metalCall(self, cmd, std::to_string(v));
  att(self)->dstRGB = v;
}
void setSrcAlpha(id self, SEL cmd, uint64_t v) {
  metalCall(self, cmd, std::to_string(v));
  att(self)->srcAlpha = v;
}
void setDstAlpha(id self, SEL cmd, uint64_t v) {
  metalCall(self, cmd, std::to_string(v));
  att(self)->dstAlpha = v;
}

void setMinFilter(id self, SEL, uint64_t v) { static_cast<SamplerDescObj*>(self)->minFilter = v; }
void setMagFilter(id self, SEL, uint64_t v) { static_cast<SamplerDescObj*>(self)->magFilter = v; }

// Class method, so the receiver is the class itself and is what gets allocated. The result is
// autoreleased: a caller that wants to keep it must retain it. The mipmap flag is ignored because
// textures here have a single level, which is why replaceRegion accepts level 0 alone.
id texture2DDescriptor(id cls, SEL, uint64_t format, uint64_t w, uint64_t h, signed char mipmapped) {
  (void)mipmapped;
  auto* d = static_cast<TextureDescObj*>(allocInstance(reinterpret_cast<Class>(cls)));
  d->format = format;
  d->w = w;
  d->h = h;
  return autoreleaseObj(d);
}
void setUsage(id self, SEL, uint64_t v) { static_cast<TextureDescObj*>(self)->usage = v; }
void setStorageMode(id self, SEL, uint64_t v) { static_cast<TextureDescObj*>(self)->storage = v; }

// ---- textures and buffers
void replaceRegion(id self, SEL cmd, MTLRegionRec r, uint64_t level, const void* bytes, uint64_t stride) {
  auto* t = static_cast<TextureObj*>(self);
  metalCall(self, cmd,
            std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.w) + "x" + std::to_string(r.h) +
                " stride " + std::to_string(stride));
  int bpp = bytesPerPixel(t->rec.format);
  // A refused region is reported through recordUnemulated and leaves the pixels as they were.
  // Touching the edge is allowed: x 6 with width 2 fits a texture 8 wide.
  if (level != 0 || !bytes || r.x + r.w > uint64_t(t->rec.w) || r.y + r.h > uint64_t(t->rec.h)) {
    recordUnemulated("replaceRegion outside the texture");
    return;
  }
  for (uint64_t row = 0; row < r.h; row++) {
    // Source and target advance by their own strides, so padded source rows work. For a 3x2 region
    // at 2,1 in a texture 8 wide with 4 bytes per pixel, the target stride is 32: the rows land at
    // offsets 40 and 72, and 12 bytes are copied for each.
    std::memcpy(t->rec.pix + int64_t(r.y + row) * t->rec.stride + int64_t(r.x) * bpp,
                static_cast<const uint8_t*>(bytes) + row * stride, size_t(r.w) * size_t(bpp));
  }
}
uint64_t textureWidth(id self, SEL) { return uint64_t(static_cast<TextureObj*>(self)->rec.w); }
uint64_t textureHeight(id self, SEL) { return uint64_t(static_cast<TextureObj*>(self)->rec.h); }
uint64_t texturePixelFormat(id self, SEL) { return static_cast<TextureObj*>(self)->rec.format; }

// Hands out the buffer's own storage, not a copy, so writes through the pointer change the buffer.
// The pointer is valid only while the buffer lives.
void* bufferContents(id self, SEL) { return static_cast<BufferObj*>(self)->bytes.data(); }
uint64_t bufferLength(id self, SEL) { return static_cast<BufferObj*>(self)->bytes.size(); }

// Create and drop functions that declareMetal registers for MTLTexture and MTLBuffer. Each pair
// must keep its counter in step, or LiveTextures and LiveBuffers would drift from the number of
// objects alive.
struct counted {
  static Object* texture() {
    liveTextures++;
    return new TextureObj;
  }
  static void dropTexture(Object* o) {
    liveTextures--;
    delete static_cast<TextureObj*>(o);
  }
  static Object* buffer() {
    liveBuffers++;
    return new BufferObj;
  }
  static void dropBuffer(Object* o) {
    liveBuffers--;
    delete static_cast<BufferObj*>(o);
  }
};

// The cast is needed because isalnum is undefined for negative values, which a plain char can hold
// for bytes outside ASCII.
bool identChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

}  // namespace

// A small preprocessor pass: #define of plain names, #ifdef, #ifndef, #if
// (taken as true), #else and #endif; then each "vertex" or "fragment"
// keyword followed by a type and a name gives a function.
std::vector<std::string> metalFunctions(const std::string& source) {
  // Predefined so that source shared with the host language keeps its Metal side: the branch under
  // #ifdef __METAL_VERSION__ is kept and its #else dropped.
  std::set<std::string> defined = {"__METAL_VERSION__"};
  std::vector<bool> live;  // one per open conditional: whether its branch is taken
  // A line counts only if the branches of all enclosing conditionals are taken. With no
  // conditional open the list is empty and all_of gives true.
  auto active = [&] { return std::all_of(live.begin(), live.end(), [](bool b) { return b; }); };
  std::string kept;
  size_t pos = 0;
  while (pos < source.size()) {
    size_t end = source.find('\n', pos);
    // A last line without a newline ends at the end of the text; pos then moves one past it and
    // the loop stops.
    if (end == std::string::npos) end = source.size();
    std::string line = source.substr(pos, end - pos);
    pos = end + 1;
    size_t first = line.find_first_not_of(" \t");
    if (first != std::string::npos && line[first] == '#') {
      std::string rest = line.substr(first + 1);
      // Blanks between the # and the directive are skipped, so "#  ifdef X" is read like "#ifdef
      // X".
      size_t w = rest.find_first_not_of(" \t");
      rest = w == std::string::npos ? "" : rest.substr(w);
      size_t sp = rest.find_first_of(" \t");
      std::string directive = rest.substr(0, sp);
      std::string arg = sp == std::string::npos ? "" : rest.substr(rest.find_first_not_of(" \t", sp));
      std::string name = arg.substr(0, arg.find_first_of(" \t"));
      // The name alone is remembered, not its value: "#define X 0" still makes #ifdef X true.
      // Defines in a branch that is not taken must not count, hence the test of active.
      if (directive == "define" && active()) defined.insert(name);
      if (directive == "undef" && active()) defined.erase(name);
      // Conditionals are pushed even inside a branch that is not taken. Otherwise the inner #endif
      // would close the outer conditional.
      if (directive == "ifdef") live.push_back(defined.count(name) > 0);
      if (directive == "ifndef") live.push_back(defined.count(name) == 0);
      if (directive == "if") live.push_back(true);
      if (directive == "else" && !live.empty()) live.back() = !live.back();
      if (directive == "endif" && !live.empty()) live.pop_back();
      continue;
    }
    // Cuts line comments, so a function named in one is not taken for a definition.
    if (size_t comment = line.find("//"); comment != std::string::npos) line.resize(comment);
    if (active()) kept += line + "\n";
  }
  std::vector<std::string> names;
  std::vector<std::string> words;
  for (size_t i = 0; i < kept.size();) {
    if (identChar(kept[i])) {
      size_t j = i;
      while (j < kept.size() && identChar(kept[j])) j++;
      words.push_back(kept.substr(i, j - i));
      size_t k = j;
      while (k < kept.size() && std::isspace(static_cast<unsigned char>(kept[k]))) k++;
      size_t n = words.size();
      // Looks back over the last three words when a parenthesis follows. In "vertex float4 vmain
      // (" these are "vertex", "float4" and "vmain", so vmain is added. Blanks before the
      // parenthesis are allowed.
      if (k < kept.size() && kept[k] == '(' && n >= 3 && (words[n - 3] == "vertex" || words[n - 3] == "fragment")) {
        names.push_back(words[n - 1]);
      }
      i = j;
    } else {
      // Punctuation enters the list as words of one character, so a symbol between the keyword and
      // the name shifts the window and prevents a match.
      if (!std::isspace(static_cast<unsigned char>(kept[i]))) words.push_back(std::string(1, kept[i]));
      i++;
    }
  }
  return names;
}

namespace metal {
// Counts objects not yet destroyed, including any that only an autorelease pool still holds.
int LiveTextures() { return liveTextures.load(); }
int LiveBuffers() { return liveBuffers.load(); }
}  // namespace metal

// Ties each selector to its function above; the class names must match those looked up with
// classNamed, such as MTLCommandQueue's neighbours MTLDevice and MTLSamplerState.
void declareMetal() {
  declare("MTLDevice", "NSObject", Framework::Metal)
      .method<&newCommandQueue>("newCommandQueue")
      .method<&newLibraryWithSource>("newLibraryWithSource:options:error:")
      .method<&newLibraryWithData>("newLibraryWithData:error:")
      .method<&newRenderPipelineState>("newRenderPipelineStateWithDescriptor:error:")
      .method<&newSamplerState>("newSamplerStateWithDescriptor:")
      .method<&newTextureWithDescriptor>("newTextureWithDescriptor:")
      .method<&newBufferWithLength>("newBufferWithLength:options:");
  declare<LibraryObj>("MTLLibrary", "NSObject", Framework::Metal).method<&newFunctionWithName>("newFunctionWithName:");
  declare<FunctionObj>("MTLFunction", "NSObject", Framework::Metal);
  declare<PipelineObj>("MTLRenderPipelineState", "NSObject", Framework::Metal);
  // Has no C++ type of its own, so newSamplerState finds it by name instead of through a klass
  // pointer.
  declare("MTLSamplerState", "NSObject", Framework::Metal);
  declare<AttachmentArrayObj>("MTLAttachmentDescriptorArray", "NSObject", Framework::Metal)
      .method<&objectAtIndexedSubscript>("objectAtIndexedSubscript:");
  declare<AttachmentDescObj>("MTLRenderPipelineColorAttachmentDescriptor", "NSObject", Framework::Metal)
      .method<&setAttPixelFormat>("setPixelFormat:")
      .method<&setBlendingEnabled>("setBlendingEnabled:")
      .method<&setSrcRGB>("setSourceRGBBlendFactor:")
      .method<&setDstRGB>("setDestinationRGBBlendFactor:")
      .method<&setSrcAlpha>("setSourceAlphaBlendFactor:")
      .method<&setDstAlpha>("setDestinationAlphaBlendFactor:");
  declare<PipelineDescObj>("MTLRenderPipelineDescriptor", "NSObject", Framework::Metal)
      .method<&setVertexFunction>("setVertexFunction:")
      .method<&setFragmentFunction>("setFragmentFunction:")
      .method<&pipelineAttachments>("colorAttachments");
  declare<SamplerDescObj>("MTLSamplerDescriptor", "NSObject", Framework::Metal)
      .method<&setMinFilter>("setMinFilter:")
      .method<&setMagFilter>("setMagFilter:");
  declare<TextureDescObj>("MTLTextureDescriptor", "NSObject", Framework::Metal)
      .classMethod<&texture2DDescriptor>("texture2DDescriptorWithPixelFormat:width:height:mipmapped:")
      .method<&setUsage>("setUsage:")
      .method<&setStorageMode>("setStorageMode:");
  // Textures and buffers are declared with the counted functions rather than a type argument, so
  // klass has to be set here from cls().
  TextureObj::klass = declare("MTLTexture", "NSObject", Framework::Metal, &counted::texture, &counted::dropTexture)
                          .method<&replaceRegion>("replaceRegion:mipmapLevel:withBytes:bytesPerRow:")
                          .method<&textureWidth>("width")
                          .method<&textureHeight>("height")
                          .method<&texturePixelFormat>("pixelFormat")
                          .cls();
  BufferObj::klass = declare("MTLBuffer", "NSObject", Framework::Metal, &counted::buffer, &counted::dropBuffer)
                         .method<&bufferContents>("contents")
                         .method<&bufferLength>("length")
                         .cls();
  declare<DispatchDataObj>("OS_dispatch_data", "NSObject", Framework::Metal);
}

}  // namespace standin

using namespace standin;

extern "C" {

// Asks for an instance on each call instead of keeping a shared one. The caller owns the result,
// as the Create in the name implies. Null stands for a machine without a Metal device.
standin::id MTLCreateSystemDefaultDevice() {
  if (!metalDeviceOn()) return nullptr;
  return allocInstance(classNamed("MTLDevice"));
}

// Copies the bytes, so the object does not depend on the caller's buffer after the call. A null
// buffer or a size of 0 gives an object with no bytes, which newLibraryWithData rejects as an
// invalid library file.
void* dispatch_data_create(const void* buffer, size_t size, void* queue, void* destructor) {
  (void)queue;
  (void)destructor;
  auto* d = static_cast<DispatchDataObj*>(allocInstance(DispatchDataObj::klass));
  if (buffer && size > 0) d->bytes.assign(static_cast<const uint8_t*>(buffer), static_cast<const uint8_t*>(buffer) + size);
  return d;
}

void dispatch_release(void* object) { releaseObj(static_cast<id>(object)); }

}  // extern "C"

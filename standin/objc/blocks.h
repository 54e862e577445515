// The block layout the stand-in's emulated classes read and call: a
// completion or decision handler handed to AppKit or WebKit is one of these.
//
//   if (id handler = ...) invokeBlock<void, int64_t>(handler, 1);
#pragma once

#include <cstdint>
#include <functional>

#include "standin/objc/runtime.h"

namespace standin {

struct BlockDescriptor {
  unsigned long reserved;
  unsigned long size;
  // Present when flags has kBlockHasCopyDispose:
  void (*copy)(void* dst, const void* src);
  void (*dispose)(const void* block);
};

struct BlockLayout {
  void* isa;
  int32_t flags;
  int32_t reserved;
  void (*invoke)();
  BlockDescriptor* descriptor;
};

inline constexpr int32_t kBlockDeallocating = 1;
inline constexpr int32_t kBlockRefcountMask = 0xfffe;
inline constexpr int32_t kBlockNeedsFree = 1 << 24;
inline constexpr int32_t kBlockHasCopyDispose = 1 << 25;
inline constexpr int32_t kBlockIsGlobal = 1 << 28;
inline constexpr int32_t kBlockHasSignature = 1 << 30;

bool isBlock(id o);

// A heap block of the stand-in's own, such as the completion handlers the
// system hands to delegates: invoking it calls fn with the block's one word
// argument (undefined for a block that takes none). The caller owns one
// reference (_Block_release).
id newSystemBlock(std::function<void(uint64_t)> fn);

// Calls a block with the block itself first, as its invoke function expects.
template <class R, class... A>
R invokeBlock(id block, A... a) {
  auto* b = reinterpret_cast<BlockLayout*>(block);
  return reinterpret_cast<R (*)(BlockLayout*, A...)>(b->invoke)(b, a...);
}

}  // namespace standin

// The classes of block literals, as data symbols under the system's names.
extern "C" {
extern standin::ClassRec _NSConcreteStackBlock;
extern standin::ClassRec _NSConcreteMallocBlock;
extern standin::ClassRec _NSConcreteGlobalBlock;
}

// Blocks with the usual ABI: a literal begins with its class, flags, a
// reserved word, the invoke function and a descriptor (reserved, size, then
// copy and dispose helpers when flagged, then the type signature when
// flagged). _Block_copy moves a stack literal to the heap; heap blocks count
// references in the flags word, two per reference.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "standin/objc/blocks.h"
#include "standin/objc/objects.h"

extern "C" {
// These are bare storage until declareBlockClasses fills them in through declareAt. A block
// literal holds the address of one of them in its first word, and isBlock compares against those
// addresses.
standin::ClassRec _NSConcreteStackBlock;
standin::ClassRec _NSConcreteMallocBlock;
standin::ClassRec _NSConcreteGlobalBlock;
}

namespace standin {
namespace {

// The count sits in bits 1 to 15 in steps of two, so low bits of 4 mean two references. A block
// whose count bits are zero reads as 0.
int32_t refsOf(const BlockLayout* b) {
  return (std::atomic_ref<int32_t>(const_cast<BlockLayout*>(b)->flags).load() & kBlockRefcountMask) / 2;
}

id blockCopy(id self, SEL) { return static_cast<id>(_Block_copy(self)); }
id blockCopyWithZone(id self, SEL, void*) { return static_cast<id>(_Block_copy(self)); }
id blockRetain(id self, SEL) { return retainObj(self); }
void blockRelease(id self, SEL) { releaseObj(self); }
uint64_t blockRetainCount(id self, SEL) { return static_cast<uint64_t>(refsOf(reinterpret_cast<BlockLayout*>(self))); }

// The stack literal and its heap copy share one holder, because _Block_copy moves the literal with
// memcpy, which can't duplicate a std::function.
struct systemHolder {
  std::atomic<int> refs{1};
  std::function<void(uint64_t)> fn;
};

// The layout must stay the first member, since block pointers are cast straight between the two
// types.
struct systemLiteral {
  BlockLayout layout;
  systemHolder* holder;
};

// Runs after the memcpy in _Block_copy, so dst already has the pointer; what matters here is the
// extra count.
void copySystemBlock(void* dst, const void* src) {
  systemHolder* h = static_cast<const systemLiteral*>(src)->holder;
  h->refs.fetch_add(1);
  static_cast<systemLiteral*>(dst)->holder = h;
}

void disposeSystemBlock(const void* block) {
  systemHolder* h = static_cast<const systemLiteral*>(block)->holder;
  if (h->refs.fetch_sub(1) == 1) delete h;
}

void invokeSystemBlock(BlockLayout* b, uint64_t arg) { reinterpret_cast<systemLiteral*>(b)->holder->fn(arg); }

BlockDescriptor systemDescriptor{0, sizeof(systemLiteral), &copySystemBlock, &disposeSystemBlock};

}  // namespace

id newSystemBlock(std::function<void(uint64_t)> fn) {
  systemLiteral literal{{&_NSConcreteStackBlock, kBlockHasCopyDispose, 0,
                         reinterpret_cast<void (*)()>(&invokeSystemBlock), &systemDescriptor},
                        new systemHolder};
  literal.holder->fn = std::move(fn);
  id heap = static_cast<id>(_Block_copy(&literal));
  // The holder starts at 1 for the stack literal and the copy raises it to 2. This brings it back
  // to 1, which belongs to the heap block.
  disposeSystemBlock(&literal);
  return heap;
}

bool isBlock(id o) {
  return o && (o->isa == &_NSConcreteMallocBlock || o->isa == &_NSConcreteStackBlock ||
               o->isa == &_NSConcreteGlobalBlock);
}

void declareBlockClasses() {
  declare("NSBlock", "NSObject", Framework::Runtime)
      .method<&blockCopy>("copy")
      .method<&blockCopyWithZone>("copyWithZone:")
      .method<&blockRetain>("retain")
      .method<&blockRelease>("release")
      .method<&blockRetainCount>("retainCount");
  declareAt(&_NSConcreteStackBlock, "__NSStackBlock__", "NSBlock", Framework::Runtime);
  declareAt(&_NSConcreteMallocBlock, "__NSMallocBlock__", "NSBlock", Framework::Runtime);
  declareAt(&_NSConcreteGlobalBlock, "__NSGlobalBlock__", "NSBlock", Framework::Runtime);
}

}  // namespace standin

using namespace standin;

extern "C" {

void* _Block_copy(const void* block) {
  if (!block) return nullptr;
  auto* b = static_cast<BlockLayout*>(const_cast<void*>(block));
  std::atomic_ref<int32_t> flags(b->flags);
  int32_t f = flags.load();
  // A block already on the heap gains a reference instead of being copied, so the caller gets the
  // same pointer back.
  if (f & kBlockNeedsFree) {
    flags.fetch_add(2);
    return b;
  }
  if (f & kBlockIsGlobal) return b;
  auto* heap = static_cast<BlockLayout*>(std::malloc(b->descriptor->size));
  std::memcpy(heap, b, b->descriptor->size);
  heap->isa = &_NSConcreteMallocBlock;
  // The count bits that came with the memcpy are replaced by 2, a single reference, and the
  // needs-free bit marks the block as one _Block_release counts down.
  heap->flags = (f & ~(kBlockRefcountMask | kBlockDeallocating)) | kBlockNeedsFree | 2;
  if (f & kBlockHasCopyDispose) b->descriptor->copy(heap, b);
  liveBlocks().fetch_add(1, std::memory_order_relaxed);
  return heap;
}

void _Block_release(const void* block) {
  if (!block) return;
  auto* b = static_cast<BlockLayout*>(const_cast<void*>(block));
  std::atomic_ref<int32_t> flags(b->flags);
  int32_t f = flags.load();
  if (!(f & kBlockNeedsFree)) return;
  for (;;) {
    if ((f & kBlockRefcountMask) == 0) {
      violation("_Block_release of a block that was already freed");
      return;
    }
    // A failed exchange reloads f, so the zero test above runs again on the current value. Without
    // that test, taking 2 from a zero count would borrow from the needs-free bit.
    int32_t next = f - 2;
    if (flags.compare_exchange_weak(f, next)) {
      if ((next & kBlockRefcountMask) != 0) return;
      break;
    }
  }
  if (f & kBlockHasCopyDispose) b->descriptor->dispose(b);
  std::free(b);
  liveBlocks().fetch_sub(1, std::memory_order_relaxed);
}

}  // extern "C"

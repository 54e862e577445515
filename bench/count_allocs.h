// A counting allocator for one benchmark program: include this header in the
// program's one source file (it replaces the global operator new there) and
// read bench::Allocations() before and after the code under watch.
//
//   int64_t before = bench::Allocations();
//   doc.Draw(dst, color, false);
//   state.counters["allocs"] = double(bench::Allocations() - before);
#pragma once

#include <execinfo.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace bench {

inline std::atomic<int64_t> allocationCount{0};

// While true, every allocation prints its stack to standard error.
inline std::atomic<bool> traceAllocations{false};

inline int64_t Allocations() { return allocationCount.load(std::memory_order_relaxed); }

}  // namespace bench

// The replacements pair malloc with free themselves, which GCC cannot see.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(size_t n) {
  bench::allocationCount.fetch_add(1, std::memory_order_relaxed);
  if (bench::traceAllocations.load(std::memory_order_relaxed)) {
    bench::traceAllocations = false;  // backtrace may allocate
    void* frames[16];
    int depth = backtrace(frames, 16);
    std::fprintf(stderr, "allocation of %zu bytes:\n", n);
    backtrace_symbols_fd(frames, depth, 2);
    bench::traceAllocations = true;
  }
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n) { return operator new(n); }
void* operator new(size_t n, std::align_val_t a) {
  bench::allocationCount.fetch_add(1, std::memory_order_relaxed);
  size_t align = static_cast<size_t>(a);
  if (void* p = std::aligned_alloc(align, (n + align - 1) / align * align)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n, std::align_val_t a) { return operator new(n, a); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { std::free(p); }

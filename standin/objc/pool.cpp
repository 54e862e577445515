// Autorelease pools: one stack per thread. A token names the pool a push
// opened; popping it also pops the pools pushed inside it and not yet popped.
#include <vector>

#include "standin/objc/runtime.h"

namespace standin {
namespace {

struct poolStack {
  std::vector<size_t> starts;  // index into objects where each open pool begins
  std::vector<id> objects;

  // Releases objects back to `start`; releasing may autorelease more objects
  // into the same pool, which are released too.
  void drainTo(size_t start) {
    while (objects.size() > start) {
      id o = objects.back();
      objects.pop_back();
      releaseObj(o);
    }
  }

  ~poolStack() {
    starts.clear();
    drainTo(0);
  }
};

poolStack& pools() {
  thread_local poolStack p;
  return p;
}

}  // namespace

id autoreleaseObj(id o) {
  if (!o || isClassObject(o)) return o;
  poolStack& p = pools();
  if (p.starts.empty()) {
    trace("autorelease with no pool in place: " + describe(o, sel("autorelease")) + " leaks");
    return o;
  }
  p.objects.push_back(o);
  return o;
}

void withPool(const std::function<void()>& fn) {
  void* token = objc_autoreleasePoolPush();
  struct popper {
    void* t;
    ~popper() { objc_autoreleasePoolPop(t); }
  } pop{token};
  fn();
}

}  // namespace standin

using namespace standin;

extern "C" {

void* objc_autoreleasePoolPush() {
  poolStack& p = pools();
  p.starts.push_back(p.objects.size());
  return reinterpret_cast<void*>(p.starts.size());
}

void objc_autoreleasePoolPop(void* token) {
  poolStack& p = pools();
  auto depth = reinterpret_cast<size_t>(token);
  if (depth == 0 || depth > p.starts.size()) {
    violation("objc_autoreleasePoolPop with a token that names no open pool");
    return;
  }
  while (p.starts.size() >= depth) {
    size_t start = p.starts.back();
    p.drainTo(start);
    p.starts.pop_back();
  }
}

}  // extern "C"

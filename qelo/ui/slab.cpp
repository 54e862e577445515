// Element owners and public contexts live in a slab that is never freed:
// handles and contexts that the application keeps past their engine read a
// null engine there instead of freed memory. Each engine takes one of each,
// and one more owner per 2^32 build passes.
#include <deque>
#include <mutex>

#include "qelo/ui/engine.h"

namespace ui {

namespace {

struct slab {
  std::mutex mu;
  std::deque<elementOwner> owners;
  std::deque<Context> contexts;
};

slab& theSlab() {
  static slab* s = new slab;  // reachable for the life of the process
  return *s;
}

}  // namespace

elementOwner* newOwner(engine* rt) {
  slab& s = theSlab();
  std::lock_guard l(s.mu);
  return &s.owners.emplace_back(elementOwner{rt, 0});
}

Context* newPublicContext(engine* rt, Services services) {
  slab& s = theSlab();
  std::lock_guard l(s.mu);
  Context& c = s.contexts.emplace_back();
  c.rt = rt;
  c.services = std::move(services);
  return &c;
}

}  // namespace ui

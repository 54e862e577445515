/*
 * Keeps a process-wide, mutex-guarded map from shader digest to library, and answers lookups by
 * name.
 */
#include <mutex>

#include "qelo/internal/gpu/cpuexec/library.h"

namespace cpuexec {

namespace {

struct registry {
  std::mutex mu;
  std::map<std::string, const Library*, std::less<>> libs;
};

registry& libraries() {
  // Never deleted, so it stays usable while other static objects are destroyed.
  static registry* r = new registry;
  return *r;
}

}  // namespace

VertexFunction Library::Vertex(std::string_view name) const {
  auto it = vertex.find(name);
  // An unknown name gives a null fn, with which DrawStrip draws nothing.
  return it == vertex.end() ? VertexFunction{} : it->second;
}

FragmentFunction Library::Fragment(std::string_view name) const {
  auto it = fragment.find(name);
  return it == fragment.end() ? FragmentFunction{} : it->second;
}

void Register(const std::string& sum, const Library* lib) {
  registry& r = libraries();
  std::lock_guard lock(r.mu);
  // A later library under the same digest replaces the earlier one.
  r.libs[sum] = lib;
}

const Library* Find(std::string_view sum) {
  registry& r = libraries();
  std::lock_guard lock(r.mu);
  auto it = r.libs.find(sum);
  return it == r.libs.end() ? nullptr : it->second;
}

}  // namespace cpuexec

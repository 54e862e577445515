/*
 * Compiles the renderer's Metal shader text as C++ inside its own namespace and wraps its entry
 * points in adapters the executor can call.
 */
#include "qelo/internal/gpu/cpuexec/library.h"
#include "qelo/internal/gpu/gpu.h"

#include "qelo/internal/gpu/cpuexec/metal_words.h"
namespace cpuexec::msl::lib_main {
#include "qelo/internal/gpu/shader.metal"
}  // namespace cpuexec::msl::lib_main
#include "qelo/internal/gpu/cpuexec/metal_words_end.h"

namespace cpuexec {

const Library& MainLibrary() {
  // Built once, on the first call, and never freed, because the registry keeps the bare pointer.
  static const Library* lib = [] {
    namespace m = msl::lib_main;
    auto* l = new Library;
    l->vertex["vs"] = adapt::quadVertex<&m::vs>::fn;
    l->vertex["passVS"] = adapt::passVertex<&m::passVS>::fn;
    l->fragment["ps"] = adapt::quadFragment<&m::ps>::fn;
    l->fragment["down"] = adapt::passFragment<&m::down>::fn;
    l->fragment["blur"] = adapt::passFragment<&m::blur>::fn;
    Register(gpu::SourceSum(gpu::ShaderSource()), l);
    return l;
  }();
  return *lib;
}

}  // namespace cpuexec

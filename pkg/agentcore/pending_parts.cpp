// A stand-in for the local print endpoint until its full version arrives: it
// serves nothing and stops with its context.
#include "pkg/agentcore/local_print.h"

#if !__has_include("pkg/agentcore/local_print.cpp")
namespace agentcore {

base::Error StartLocalPrintServer(const base::Context& ctx, LocalPrintConfig) {
  ctx.Done().Wait();
  return {};
}

}  // namespace agentcore
#endif

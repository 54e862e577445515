// The lifecycle steps of services that this program does not have yet: no
// bound methods exist without them, so the step finds nothing to do. A service
// that arrives takes its part out of this file and provides it itself.
#include "base/errors.h"
#include "qelo/app_internal.h"
#include "qelo/app_services.h"

namespace qelo {

base::Error writeTypeScript(const std::string& path) {
  return base::NewError("qelo: cannot write TypeScript declarations to " + path +
                        ": this program binds no methods");
}

}  // namespace qelo

// The lifecycle steps of services that this program does not have yet: no
// bound methods exist without them, so the step finds nothing to do. A service
// that arrives takes its part out of this file and provides it itself.
#include "base/errors.h"
#include "qelo/app_internal.h"
#include "qelo/app_services.h"

namespace qelo {

// With nothing bound there is nothing to declare, and no file is written.
base::Error writeTypeScript(const std::string&) { return {}; }

}  // namespace qelo

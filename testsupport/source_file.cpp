#include "testsupport/source_file.h"

#include "qelo/internal/tsgen/types.h"

namespace testsupport {

// The TypeScript generator resolves the names of registered types by the same
// rule, below the same root.
std::string SourceFile(std::string_view file) { return tsgen::sourceFile(file); }

}  // namespace testsupport

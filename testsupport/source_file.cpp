#include "testsupport/source_file.h"

namespace testsupport {

std::string SourceFile(std::string_view file) {
  if (file.empty() || file.starts_with('/')) return std::string(file);
  while (file.starts_with("./") || file.starts_with("../")) file.remove_prefix(file.find('/') + 1);
  return std::string(ORVANTA_SOURCE_DIR) + "/" + std::string(file);
}

}  // namespace testsupport

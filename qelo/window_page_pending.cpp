// The custom-scheme callbacks of a window's handler, for the schemes that this
// program does not serve yet: a page window asks for no scheme, so each
// callback has nothing to act on.
#include "qelo/window_internal.h"

namespace qelo {

void windowHandler::SchemeDownload(const std::string&) {}
void windowHandler::SchemeRequest(std::shared_ptr<platform::SchemeRequest>) {}

}  // namespace qelo

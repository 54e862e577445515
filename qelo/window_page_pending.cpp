// The page callbacks of a window's handler, for the pages, downloads, bridge and
// custom schemes that this program does not serve yet: without them a page
// window loads nothing of the framework's, asks for no scheme, and offers no
// bridge, so each callback has nothing to act on and answers the way that lets
// the web view carry on by itself (navigations allowed, new windows, downloads
// and permissions refused). The page parts take their callbacks out of this
// file as they arrive.
#include "qelo/window_internal.h"

namespace qelo {

void windowHandler::ClosedByPage() {}
void windowHandler::DownloadFinished(const std::string&, const std::string&, base::Error) {}
std::string windowHandler::DownloadStarted(const std::string&, const std::string&) { return ""; }
void windowHandler::LoadFailed(const std::string&, int, const std::string&) {}
void windowHandler::LoadFinished() {}
void windowHandler::NavigationStarted(const std::string&) {}
std::shared_ptr<platform::Window> windowHandler::NewWindow(platform::NewWindowRequest) { return nullptr; }
bool windowHandler::PermissionRequested(const std::vector<std::string>&, const std::string&) { return false; }
void windowHandler::TitleChanged(const std::string&) {}
bool windowHandler::WillNavigate(platform::Navigation) { return true; }

}  // namespace qelo

// The system classes that the backend's own classes derive from, as shells
// that later emulation fills in, and the workspace.
#include "standin/appkit/access.h"
#include "standin/appkit/appkit.h"
#include "standin/appkit/views.h"
#include "standin/foundation/notifications.h"

namespace standin {
namespace {

// Registers the protocol names, the view, window and accessibility classes, and NSWorkspace. The
// workspace is a single immortal object whose notification center is the one workspaceCenter()
// returns.
id sharedWorkspace(id cls, SEL) {
  // The static is initialised once, with the class that received the first call; later calls
  // return that same object, whichever class they are sent to.
  static id const w = makeImmortal(allocInstance(reinterpret_cast<Class>(cls)));
  return w;
}
id workspaceNotificationCenter(id, SEL) { return workspaceCenter(); }

constexpr const char* kProtocols[] = {
    "NSObject",
    "NSApplicationDelegate",
    "NSWindowDelegate",
    "NSPopoverDelegate",
    "NSMenuDelegate",
    "NSTextInputClient",
    "NSDraggingSource",
    "NSDraggingDestination",
    "NSPasteboardItemDataProvider",
    "NSAccessibility",
    "WKNavigationDelegate",
    "WKUIDelegate",
    "WKScriptMessageHandler",
    "WKDownloadDelegate",
    "WKURLSchemeHandler",
    "UNUserNotificationCenterDelegate",
};

}  // namespace

// Protocols are registered by name alone, so adding one takes only another entry in kProtocols.
void declareShells() {
  for (const char* p : kProtocols) declareProtocol(p);
  declareViewsAndWindows();
  declareAccessibility();
  declare("NSWorkspace", "NSObject", Framework::AppKit)
      .classMethod<&sharedWorkspace>("sharedWorkspace")
      .method<&workspaceNotificationCenter>("notificationCenter");
}

}  // namespace standin

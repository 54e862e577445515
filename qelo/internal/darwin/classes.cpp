// The backend's run-time classes. Each is declared once per process, in this
// order; the methods of each come with the part of the backend that needs them.
#include <mutex>

#include "qelo/internal/darwin/clipboard.h"
#include "qelo/internal/darwin/menu.h"
#include "qelo/internal/darwin/surface.h"
#include "qelo/internal/darwin/window.h"

namespace darwin {
namespace {

// One row of the tables in registerClasses. The method list is held as a function, so it is built
// only when the row is declared.
struct classSpec {
  const char* name;
  const char* superName;
  std::vector<std::string> protocols;
  std::vector<MethodDef> (*methods)();
};

std::vector<MethodDef> none() { return {}; }

// One delegate class serves both the window and its web view, so the two lists are joined. The
// temporary vector from webDelegateMethods lives until the loop ends, which lets its elements be
// moved out.
std::vector<MethodDef> windowAndWebDelegateMethods() {
  std::vector<MethodDef> methods = windowDelegateMethods();
  for (MethodDef& m : webDelegateMethods()) methods.push_back(std::move(m));
  return methods;
}

}  // namespace

void registerClasses() {
  static bool done = false;
  if (done) return;
  // Set before the first declaration, so a later call returns at once and declares nothing twice.
  done = true;
  // The rows are split into two tables because the clipboard provider is declared by a function of
  // its own and takes its place between them.
  const classSpec before[] = {
      {"QeloAppDelegate", "NSObject", {"NSApplicationDelegate"}, &appDelegateMethods},
      {"QeloWindow", "NSWindow", {}, &windowMethods},
      {"QeloFlyout", "NSPanel", {}, &flyoutMethods},
      {"QeloClipView", "NSView", {}, &clipViewMethods},
      {"QeloWebView", "WKWebView", {}, &webViewMethods},
      {"QeloWindowDelegate",
       "NSObject",
       {"NSWindowDelegate", "WKNavigationDelegate", "WKUIDelegate", "WKScriptMessageHandler", "WKDownloadDelegate",
        "NSPopoverDelegate"},
       &windowAndWebDelegateMethods},
      {"QeloDragSource", "NSObject", {"NSDraggingSource"}, &dragSourceMethods},
      {"QeloDragProvider", "NSObject", {"NSPasteboardItemDataProvider"}, &dragProviderMethods},
      {"QeloSurfaceView", "NSView", {"NSTextInputClient"}, &surfaceViewMethods},
  };
  for (const classSpec& c : before) classDef(c.name, c.superName, c.protocols, c.methods());
  // A clipboard write may have declared this class already; the once flag inside then makes this
  // call do nothing.
  registerClipboardClass();
  const classSpec after[] = {
      {"QeloAccessibilityElement", "NSAccessibilityElement", {}, &accessElementMethods},
      {"QeloMenuTarget", "NSObject", {}, &menuTargetMethods},
      {"QeloSchemeHandler", "NSObject", {"WKURLSchemeHandler"}, &schemeHandlerMethods},
      {"QeloTrayTarget", "NSObject", {}, &trayTargetMethods},
  };
  for (const classSpec& c : after) classDef(c.name, c.superName, c.protocols, c.methods());
  // Only where the system offers user notifications.
  if (rt.getClass("UNUserNotificationCenter")) {
    // Kept out of the tables because it depends on a class lookup at run time, and the lookup
    // gives null where the class is not loaded.
    classDef("QeloNotificationDelegate", "NSObject", {"UNUserNotificationCenterDelegate"},
             notificationDelegateMethods());
  }
}

}  // namespace darwin

// The backend's run-time classes. Each is declared once per process, in this
// order; the methods of each come with the part of the backend that needs them.
#include <mutex>

#include "qelo/internal/darwin/clipboard.h"
#include "qelo/internal/darwin/menu.h"
#include "qelo/internal/darwin/surface.h"
#include "qelo/internal/darwin/window.h"

namespace darwin {
namespace {

struct classSpec {
  const char* name;
  const char* superName;
  std::vector<std::string> protocols;
  std::vector<MethodDef> (*methods)();
};

std::vector<MethodDef> none() { return {}; }

}  // namespace

void registerClasses() {
  static bool done = false;
  if (done) return;
  done = true;
  const classSpec before[] = {
      {"QeloAppDelegate", "NSObject", {"NSApplicationDelegate"}, &appDelegateMethods},
      {"QeloWindow", "NSWindow", {}, &windowMethods},
      {"QeloFlyout", "NSPanel", {}, &flyoutMethods},
      {"QeloClipView", "NSView", {}, &none},
      {"QeloWebView", "WKWebView", {}, &none},
      {"QeloWindowDelegate",
       "NSObject",
       {"NSWindowDelegate", "WKNavigationDelegate", "WKUIDelegate", "WKScriptMessageHandler", "WKDownloadDelegate",
        "NSPopoverDelegate"},
       &windowDelegateMethods},
      {"QeloDragSource", "NSObject", {"NSDraggingSource"}, &none},
      {"QeloDragProvider", "NSObject", {"NSPasteboardItemDataProvider"}, &none},
      {"QeloSurfaceView", "NSView", {"NSTextInputClient"}, &surfaceViewMethods},
  };
  for (const classSpec& c : before) classDef(c.name, c.superName, c.protocols, c.methods());
  registerClipboardClass();
  const classSpec after[] = {
      {"QeloAccessibilityElement", "NSAccessibilityElement", {}, &none},
      {"QeloMenuTarget", "NSObject", {}, &menuTargetMethods},
      {"QeloSchemeHandler", "NSObject", {"WKURLSchemeHandler"}, &none},
      {"QeloTrayTarget", "NSObject", {}, &trayTargetMethods},
  };
  for (const classSpec& c : after) classDef(c.name, c.superName, c.protocols, c.methods());
  // Only where the system offers user notifications.
  if (rt.getClass("UNUserNotificationCenter")) {
    classDef("QeloNotificationDelegate", "NSObject", {"UNUserNotificationCenterDelegate"},
             notificationDelegateMethods());
  }
}

}  // namespace darwin

// Start at login: through the login-item service (SMAppService) where the
// system has it, otherwise through a per-user launch agent whose property
// list is written here. And whether this launch was a login launch.
#include "base/encoding.h"
#include "base/format.h"
#include "base/fs.h"
#include "qelo/internal/darwin/services.h"

namespace darwin {

namespace {

constexpr uint32_t keyAEPropData = 0x70726474;             // 'prdt'
constexpr uint32_t keyAELaunchedAsLogInItem = 0x6c676974;  // 'lgit'
constexpr int64_t kStatusNotRegistered = 0;
constexpr int64_t kStatusEnabled = 1;
constexpr int64_t kStatusRequiresApproval = 2;

// Both login methods ask for this first, so an app without a bundle gets the error before a
// service or file is touched.
base::Result<std::string> bundlePath() {
  std::string path = appBundlePath();
  if (path.empty()) {
    return base::NewError("qelo: starting at login needs an app bundle; run the app with qelo dev or build it with qelo build");
  }
  return path;
}

// Nil where ServiceManagement has no login-item service.
objc::ID mainAppService() {
  // Looked up by name at run time: a system without the class gives nil, which sends the callers
  // to the launch agent.
  objc::Class service = rt.getClass("SMAppService");
  return service ? sendID(service, "mainAppService") : objc::ID{};
}

// Without a home folder the path would be relative to the working folder.
base::Result<std::string> launchAgentPath(const std::string& label) {
  base::Result<std::string> home = base::fs::UserHomeDir();
  if (!home.ok()) return base::NewError("qelo: starting at login needs a home folder");
  return base::fs::Join(*home, "Library", "LaunchAgents", label + ".plist");
}

// The agent runs "/usr/bin/open -a <bundle> --args <argument>" when it is loaded. The three values
// are escaped because a bundle name such as "A & B.app" would otherwise break the XML.
std::string launchAgentPlist(const std::string& label, const std::string& bundle, const std::string& argument) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n"
         "<dict>\n"
         "\t<key>Label</key>\n"
         "\t<string>" +
         base::EscapeXMLText(label) +
         "</string>\n"
         "\t<key>ProgramArguments</key>\n"
         "\t<array>\n"
         "\t\t<string>/usr/bin/open</string>\n"
         "\t\t<string>-a</string>\n"
         "\t\t<string>" +
         base::EscapeXMLText(bundle) +
         "</string>\n"
         "\t\t<string>--args</string>\n"
         "\t\t<string>" +
         base::EscapeXMLText(argument) +
         "</string>\n"
         "\t</array>\n"
         "\t<key>RunAtLoad</key>\n"
         "\t<true/>\n"
         "</dict>\n"
         "</plist>\n";
}

base::Error setLaunchAgent(bool enable, const std::string& label, const std::string& bundle,
                           const std::string& argument) {
  base::Result<std::string> path = launchAgentPath(label);
  if (!path.ok()) return path.error();
  // Turning off means deleting the file, and a file that is already gone counts as success.
  if (!enable) {
    base::Error err = base::fs::Remove(*path);
    return base::Is(err, base::fs::ErrNotExist) ? base::Error{} : err;
  }
  // A home folder need not have a LaunchAgents folder yet.
  if (base::Error err = base::fs::MkdirAll(base::fs::Dir(*path), 0755)) return err;
  // Only the file is written. launchd picks it up at the next login, so enabling does not start a
  // second copy now.
  return base::fs::WriteFile(*path, launchAgentPlist(label, bundle, argument), 0644);
}

// Registers or unregisters the app with the service and turns its NSError into a qelo error.
// Disabling an item with status 0 returns early without calling the service.
base::Error setLoginItem(objc::ID service, bool enable, const std::string& displayName) {
  if (!enable && sendInt(service, "status") == kStatusNotRegistered) return {};
  objc::ID failure;
  bool ok = sendBool(service, enable ? "registerAndReturnError:" : "unregisterAndReturnError:", &failure);
  if (!ok) {
    return base::Errorf("qelo: %s", failure ? fromNSString(sendID(failure, "localizedDescription")) : std::string());
  }
  // Registration can succeed and still wait for the user's consent. That is reported as an error
  // telling the user where to allow it, while the registration itself stays in place.
  if (enable && sendInt(service, "status") == kStatusRequiresApproval) {
    return base::Errorf("qelo: allow %s to open at login in System Settings > General > Login Items", displayName);
  }
  return {};
}

}  // namespace

// The service takes precedence over the launch agent. The label and argument matter only to the
// agent, the display name only to the service's approval message.
base::Error appController::SetOpenAtLogin(bool enable, const std::string& label, const std::string& displayName,
                                          const std::string& argument) {
  base::Result<std::string> bundle = bundlePath();
  if (!bundle.ok()) return bundle.error();
  base::Error err;
  withPool([&] {
    objc::ID service = mainAppService();
    err = service ? setLoginItem(service, enable, displayName) : setLaunchAgent(enable, label, *bundle, argument);
  });
  return err;
}

// With the service, only status 1 counts as on, so an item waiting for approval (2) reads as off.
// Without it, the agent file's existence decides and its content is not read.
bool appController::OpenAtLogin(const std::string& label, const std::string&, const std::string&) {
  if (!bundlePath().ok()) return false;
  bool on = false;
  withPool([&] {
    if (objc::ID service = mainAppService()) {
      on = sendInt(service, "status") == kStatusEnabled;
      return;
    }
    base::Result<std::string> path = launchAgentPath(label);
    on = path.ok() && base::fs::Exists(*path);
  });
  return on;
}

// Reads the Apple event being handled at the moment of the call, so it has to run while the launch
// event is current; with no current event or no such parameter the answer is false.
bool launchedAsLoginItem() {
  objc::ID manager = sendID(class_("NSAppleEventManager"), "sharedAppleEventManager");
  objc::ID event = sendID(manager, "currentAppleEvent");
  if (!event) return false;
  objc::ID prop = sendID(event, "paramDescriptorForKeyword:", keyAEPropData);
  if (!prop) return false;
  return static_cast<uint32_t>(send(prop, "enumCodeValue")) == keyAELaunchedAsLogInItem;
}

}  // namespace darwin

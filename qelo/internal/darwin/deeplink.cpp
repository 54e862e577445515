// URL schemes: the application claims the default handling of a scheme its
// Info.plist declares, through Launch Services.
#include "base/format.h"
#include "base/strings.h"
#include "qelo/internal/darwin/cf.h"
#include "qelo/internal/darwin/services.h"
#include "qelo/internal/platform/window.h"

namespace darwin {

namespace {

objc::ID mainBundle() { return sendID(class_("NSBundle"), "mainBundle"); }

}  // namespace

// Type by type, scheme by scheme, compared under case folding.
bool declaresScheme(objc::ID bundle, const std::string& scheme) {
  // If the key is missing the result is null, which arrayItems turns into an empty list, so the
  // answer is false.
  objc::ID types = sendID(bundle, "objectForInfoDictionaryKey:", nsString("CFBundleURLTypes"));
  for (objc::ID type : arrayItems(types)) {
    for (objc::ID s : arrayItems(sendID(type, "objectForKey:", nsString("CFBundleURLSchemes")))) {
      if (base::EqualFold(fromNSString(s), scheme)) return true;
    }
  }
  return false;
}

// Works in two steps: the scheme must be declared by the bundle, then Launch Services is asked to
// make this bundle its default handler. The error is built from C++ strings, so it outlives the
// pool.
base::Error appController::RegisterURLScheme(const std::string& scheme, const std::string&, const std::string&) {
  base::Error err;
  withPool([&] {
    objc::ID bundle = mainBundle();
    // Checked first so that an undeclared scheme gets a message saying where to list it, rather
    // than a bare status number.
    if (!declaresScheme(bundle, scheme)) {
      err = base::Errorf("qelo: the app does not declare the URL scheme %q: list it in urlSchemes in qelo.config.ts",
                         scheme);
      return;
    }
    int32_t status = cf.lsSetDefaultHandlerForURLScheme(nsString(scheme), sendID(bundle, "bundleIdentifier"));
    // Zero is success; other codes go into the message as they are.
    if (status != 0) err = base::Errorf("qelo: cannot handle the URL scheme %q (Launch Services error %d)", scheme, status);
  });
  return err;
}

base::Error appController::UnregisterURLScheme(const std::string&, const std::string&, const std::string&) {
  return platform::ErrUnsupported;
}

// Compares the bundle identifier of the current default handler with this app's, ignoring case.
// With no handler at all the answer stays false.
bool appController::IsURLSchemeRegistered(const std::string& scheme, const std::string&, const std::string&) {
  bool registered = false;
  withPool([&] {
    objc::ID handler = cf.lsCopyDefaultHandlerForURLScheme(nsString(scheme));
    if (!handler) return;
    std::string id = fromNSString(handler);
    // The Copy call hands over ownership, so the handler is released here, after its text has been
    // copied into id.
    cf.release(handler);
    registered = base::EqualFold(id, fromNSString(sendID(mainBundle(), "bundleIdentifier")));
  });
  return registered;
}

}  // namespace darwin

// How the system launches the application: Launch Services' default handler
// of each URL scheme, the schemes the main bundle declares, and the login
// item of the main application (ServiceManagement's SMAppService).
#include <cctype>
#include <map>
#include <mutex>
#include <optional>

#include "standin/control/system.h"
#include "standin/foundation/foundation.h"
#include "standin/foundation/system.h"

namespace standin {
namespace {

// mu guards all the other fields. The ls fields and handlers serve Launch Services; the login
// fields serve the service object.
struct launchState {
  std::mutex mu;
  std::map<std::string, std::string> handlers;  // scheme in lower case -> bundle identifier
  // Used once: the next LSSetDefaultHandlerForURLScheme call returns it, clears it and leaves the
  // handlers unchanged.
  std::optional<int32_t> lsStatus;
  std::vector<std::string> lsCalls;
  // Registering sets 1, or 2 while needsApproval is on; unregistering sets 0. SetLoginItemStatus
  // can store any value.
  int64_t loginStatus = 0;
  bool needsApproval = false;
  std::optional<std::string> loginError;
  std::vector<std::string> loginCalls;
};

// Built on first use and kept for the life of the process, so no exit-time destructor can remove
// it under a late caller.
launchState& launch() {
  static auto* l = new launchState;
  return *l;
}

std::string lower(std::string s) {
  // The cast to unsigned char is required: tolower has undefined behaviour for negative values
  // other than EOF, which a plain char above 127 can be.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

id obj(const void* p) { return static_cast<id>(const_cast<void*>(p)); }

// ---- SMAppService
id mainAppService(id cls, SEL) {
  // The first call creates the object and later calls return the same one, so repeated requests
  // compare equal.
  static id const service = makeImmortal(allocInstance(reinterpret_cast<Class>(cls)));
  return service;
}

int64_t status(id, SEL) {
  std::lock_guard lock(launch().mu);
  return launch().loginStatus;
}

// Shared end of registering and unregistering. The attempt is logged whether or not it succeeds; a
// scripted error leaves loginStatus as it was and comes back through error.
bool change(const char* call, int64_t after, id* error) {
  std::optional<std::string> failure;
  {
    std::lock_guard lock(launch().mu);
    launch().loginCalls.push_back(call);
    // Takes the scripted error and clears it in one step, so it fails exactly one call and the
    // next one succeeds.
    failure.swap(launch().loginError);
    if (!failure) launch().loginStatus = after;
  }
  if (!failure) return true;
  // The caller may pass null when it wants only the boolean result. The error is built after the
  // lock is released, since sending messages runs code outside this state.
  if (error) {
    id info = autoreleaseObj(newStringDictionary({{"NSLocalizedDescription", *failure}}));
    *error = send(reinterpret_cast<id>(classNamed("NSError")), "errorWithDomain:code:userInfo:",
                  string("SMAppServiceErrorDomain"), int64_t{1}, info);
  }
  return false;
}

// The inner scope must end before change is called, because change locks the same mutex.
bool registerService(id, SEL, id* error) {
  bool approval;
  {
    std::lock_guard lock(launch().mu);
    approval = launch().needsApproval;
  }
  return change("register", approval ? 2 : 1, error);
}

bool unregisterService(id, SEL, id* error) { return change("unregister", 0, error); }

// handlers and loginStatus are kept, so a default handler or login status set earlier is still in
// force after a reset and must be set again if another is wanted.
void resetRecords() {
  std::lock_guard lock(launch().mu);
  launch().lsStatus.reset();
  launch().lsCalls.clear();
  launch().needsApproval = false;
  launch().loginError.reset();
  launch().loginCalls.clear();
}

}  // namespace

void declareLaunch() {
  declare("SMAppService", "NSObject", Framework::ServiceManagement)
      .classMethod<&mainAppService>("mainAppService")
      .method<&status>("status")
      .method<&registerService>("registerAndReturnError:")
      .method<&unregisterService>("unregisterAndReturnError:");
  onWorldReset(resetRecords);
}

namespace system {

// An empty bundle identifier removes the entry. The scheme is lowered on both writing and reading,
// so setting "HTTP" and asking for "http" meet at one key.
void SetDefaultHandler(const std::string& scheme, const std::string& bundleID) {
  std::lock_guard lock(launch().mu);
  if (bundleID.empty()) {
    launch().handlers.erase(lower(scheme));
  } else {
    launch().handlers[lower(scheme)] = bundleID;
  }
}

// Returns an empty string when the scheme has no handler.
std::string DefaultHandler(const std::string& scheme) {
  std::lock_guard lock(launch().mu);
  auto it = launch().handlers.find(lower(scheme));
  return it == launch().handlers.end() ? "" : it->second;
}

void ScriptLaunchServicesStatus(int32_t status) {
  std::lock_guard lock(launch().mu);
  launch().lsStatus = status;
}

std::vector<std::string> LaunchServicesCalls() {
  std::lock_guard lock(launch().mu);
  return launch().lsCalls;
}

// Each inner vector becomes one dictionary: {{"a", "b"}, {"c"}} gives an array of two, the first
// listing two schemes and the second one. The temporaries are autoreleased, hence the surrounding
// pool.
void SetBundleURLTypes(const std::vector<std::vector<std::string>>& types) {
  withPool([&] {
    std::vector<id> dicts;
    for (const auto& schemes : types) {
      std::vector<id> names;
      for (const std::string& s : schemes) names.push_back(string(s));
      id list = autoreleaseObj(newArray(names));
      dicts.push_back(autoreleaseObj(newDictionary({{string("CFBundleURLSchemes"), list}})));
    }
    setMainBundleValue("CFBundleURLTypes", autoreleaseObj(newArray(dicts)));
  });
}

void SetLoginItemStatus(int64_t status) {
  std::lock_guard lock(launch().mu);
  launch().loginStatus = status;
}

int64_t LoginItemStatus() {
  std::lock_guard lock(launch().mu);
  return launch().loginStatus;
}

void SetLoginItemNeedsApproval(bool needed) {
  std::lock_guard lock(launch().mu);
  launch().needsApproval = needed;
}

// Affects only the next register or unregister call; a second description set before that replaces
// the first.
void ScriptLoginItemError(const std::string& description) {
  std::lock_guard lock(launch().mu);
  launch().loginError = description;
}

std::vector<std::string> LoginItemCalls() {
  std::lock_guard lock(launch().mu);
  return launch().loginCalls;
}

}  // namespace system
}  // namespace standin

using namespace standin;

extern "C" {

// Logs the call with the spelling it was given, even if a scripted status then refuses it. "HTTP"
// with "com.example.app" is logged as "HTTP com.example.app" but stored under "http".
int32_t LSSetDefaultHandlerForURLScheme(const void* scheme, const void* bundleID) {
  // Both strings are converted before the lock is taken, which keeps the locked part to the state
  // itself.
  std::string s = stringOf(obj(scheme));
  std::string b = stringOf(obj(bundleID));
  std::lock_guard lock(launch().mu);
  launch().lsCalls.push_back(s + " " + b);
  if (auto status = launch().lsStatus) {
    launch().lsStatus.reset();
    return *status;
  }
  launch().handlers[lower(s)] = b;
  return 0;
}

// Owned by the caller (CFRelease); NULL without a handler.
const void* LSCopyDefaultHandlerForURLScheme(const void* scheme) {
  // Held until the new string has been made, because it is built from the map's own entry, which
  // another thread could otherwise replace meanwhile.
  std::lock_guard lock(launch().mu);
  auto it = launch().handlers.find(lower(stringOf(obj(scheme))));
  return it == launch().handlers.end() ? nullptr : newString(it->second);
}

}  // extern "C"

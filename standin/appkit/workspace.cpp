// What the Finder and the workspace do for an application: open URLs with
// the application registered for their scheme, reveal files, move them to
// the Trash ($HOME/.Trash), beep, and report the accessibility display
// options; and the user's preferred languages and WebKit's website data.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include "standin/appkit/appkit.h"
#include "standin/control/system.h"
#include "standin/foundation/foundation.h"
#include "standin/objc/blocks.h"
#include "standin/system/services.h"

namespace standin {
namespace {

// Answers application calls from a small in-memory record and, for the Trash, from the real file
// system. Method bodies bound in declareWorkspace read or append to one shared state, while the
// functions in standin::system set its options and read back what was recorded, so an opened URL
// or a beep leaves an entry and launches or sounds nothing. One mutex guards that state, and it
// isn't recursive, so no code holding it may call another function here that locks. The world
// reset puts the state back to the defaults.
const std::map<std::string, std::string> kDefaultHandlers = {
    {"http", "Safari"}, {"https", "Safari"}, {"mailto", "Mail"}, {"file", "Finder"}};
const std::vector<std::string> kDefaultLanguages = {"en-US"};

struct workspaceState {
  std::mutex mu;
  std::map<std::string, std::string> handlers = kDefaultHandlers;
  std::vector<std::string> opened;
  std::vector<std::string> revealed;
  int beeps = 0;
  bool reduceMotion = false;
  bool increaseContrast = false;
  std::vector<std::string> languages = kDefaultLanguages;
  std::vector<std::string> removals;
};

// Built on first use and never destroyed, so a thread still running at exit can't meet a dead
// mutex.
workspaceState& ws() {
  static auto* w = new workspaceState;
  return *w;
}

std::string lower(std::string s) {
  // The cast to unsigned char matters because tolower is undefined for negative char values, which
  // non-ASCII bytes can be.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// lstat doesn't follow symbolic links, so a dangling link counts as existing. With stat,
// trashTarget would take such a link's name as free and the rename would replace the link. Any
// lstat failure reads as absent.
bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

id errorOf(int64_t code, const std::string& description) {
  id info = autoreleaseObj(newStringDictionary({{"NSLocalizedDescription", description}}));
  return send(reinterpret_cast<id>(classNamed("NSError")), "errorWithDomain:code:userInfo:", string("NSCocoaErrorDomain"),
              code, info);
}

// ---- NSWorkspace
bool openURL(id, SEL, id url) {
  if (!url) return false;
  std::string scheme = lower(stringOf(send(url, "scheme")));
  bool file = send<bool>(url, "isFileURL");
  std::string text = stringOf(send(url, "absoluteString"));
  std::lock_guard lock(ws().mu);
  auto it = ws().handlers.find(scheme);
  // An empty application name counts as no handler, so SetSchemeHandler with an empty string makes
  // a scheme unopenable. Refused URLs are not recorded.
  if (it == ws().handlers.end() || it->second.empty()) return false;
  if (file && !exists(stringOf(send(url, "path")))) return false;
  ws().opened.push_back(text);
  return true;
}

void revealURLs(id, SEL, id urls) {
  auto* a = stateOf<ArrayObj>(urls);
  if (!a) return;
  std::lock_guard lock(ws().mu);
  for (id u : a->items) ws().revealed.push_back(stringOf(send(u, "path")));
}

bool reduceMotion(id, SEL) {
  std::lock_guard lock(ws().mu);
  return ws().reduceMotion;
}

bool increaseContrast(id, SEL) {
  std::lock_guard lock(ws().mu);
  return ws().increaseContrast;
}

// ---- NSFileManager
id defaultManager(id cls, SEL) {
  // The first call fixes the instance and its class; later calls return the same object whatever
  // class receives them.
  static id const m = makeImmortal(allocInstance(reinterpret_cast<Class>(cls)));
  return m;
}

// A free name in the Trash: the file's own, else "name 2.ext", "name 3.ext", ...
std::string trashTarget(const std::string& trash, const std::string& name) {
  std::string stem = name, ext;
  // Only the last dot splits the name, and a leading dot doesn't count: a second "a.tar.gz"
  // becomes "a.tar 2.gz", and a second ".profile" becomes ".profile 2".
  if (size_t dot = name.rfind('.'); dot != std::string::npos && dot > 0) {
    stem = name.substr(0, dot);
    ext = name.substr(dot);
  }
  std::string target = trash + "/" + name;
  for (int n = 2; exists(target); n++) target = trash + "/" + stem + " " + std::to_string(n) + ext;
  return target;
}

// Checks the item, then HOME, then picks a free name and renames. Each failure goes through the
// fail lambda, which fills the error only if the caller passed a place for it; the resulting URL
// is equally optional and is set only on success.
bool trashItem(id, SEL, id url, id* resulting, id* error) {
  std::string path = url ? stringOf(send(url, "path")) : "";
  // Without a slash rfind gives npos, and adding 1 wraps to 0, so the whole path is the name.
  std::string name = path.substr(path.rfind('/') + 1);
  auto fail = [&](int64_t code, const std::string& why) {
    if (error) *error = errorOf(code, "\u201c" + name + "\u201d couldn\u2019t be moved to the Trash" + why + ".");
    return false;
  };
  if (path.empty() || !exists(path)) return fail(4, " because it doesn\u2019t exist");
  const char* home = std::getenv("HOME");
  if (!home || !*home) return fail(512, "");
  // The result of mkdir is ignored because the directory may already be there; if it can't be
  // made, the rename below fails and reports it.
  std::string trash = std::string(home) + "/.Trash";
  ::mkdir(trash.c_str(), 0700);
  std::string target = trashTarget(trash, name);
  // rename moves a directory as a whole but can't cross file systems; that failure gets code 512
  // with no reason, while a permission failure gets 513.
  if (std::rename(path.c_str(), target.c_str()) != 0) {
    return fail(errno == EACCES || errno == EPERM ? 513 : 512, errno == EACCES || errno == EPERM
                                                                  ? " because you don\u2019t have permission to access it"
                                                                  : "");
  }
  if (resulting) *resulting = send(reinterpret_cast<id>(classNamed("NSURL")), "fileURLWithPath:", string(target));
  return true;
}

// ---- NSLocale
id preferredLanguages(id, SEL) {
  std::vector<id> items;
  std::lock_guard lock(ws().mu);
  for (const std::string& l : ws().languages) items.push_back(string(l));
  return autoreleaseObj(newArray(items));
}

// ---- WKWebsiteDataStore: the removal completes on the system's worker thread.
id defaultDataStore(id cls, SEL) {
  static id const s = makeImmortal(allocInstance(reinterpret_cast<Class>(cls)));
  return s;
}

id allWebsiteDataTypes(id, SEL) {
  std::vector<id> types;
  for (const char* t : {"WKWebsiteDataTypeCookies", "WKWebsiteDataTypeDiskCache", "WKWebsiteDataTypeMemoryCache",
                        "WKWebsiteDataTypeLocalStorage", "WKWebsiteDataTypeSessionStorage",
                        "WKWebsiteDataTypeIndexedDBDatabases", "WKWebsiteDataTypeWebSQLDatabases"}) {
    types.push_back(string(t));
  }
  return autoreleaseObj(newArray(types));
}

void removeData(id, SEL, id types, id since, id handler) {
  auto* a = stateOf<ArrayObj>(types);
  char line[96];
  // A nil type array counts as 0. Passing all seven types from allWebsiteDataTypes with a date at
  // 0 seconds records "types=7 since=0".
  std::snprintf(line, sizeof line, "types=%zu since=%.0f", a ? a->items.size() : size_t{0}, dateSeconds(since));
  {
    std::lock_guard lock(ws().mu);
    ws().removals.push_back(line);
  }
  if (!handler) return;
  // The handler may be a block on the caller's stack, so the queued work needs its own copy, which
  // it releases after the call.
  id block = static_cast<id>(_Block_copy(handler));
  onSystemQueue([block] {
    invokeBlock<void>(block);
    _Block_release(block);
  });
}

// A field added to workspaceState must be reset here too, or its value carries over into the next
// world.
void resetRecords() {
  std::lock_guard lock(ws().mu);
  ws().handlers = kDefaultHandlers;
  ws().opened.clear();
  ws().revealed.clear();
  ws().beeps = 0;
  ws().reduceMotion = ws().increaseContrast = false;
  ws().languages = kDefaultLanguages;
  ws().removals.clear();
}

}  // namespace

void declareWorkspace() {
  // NSWorkspace is looked up, not declared, so it must be declared before this runs; the other
  // classes are declared here.
  ClassBuilder(classNamed("NSWorkspace"))
      .method<&openURL>("openURL:")
      .method<&revealURLs>("activateFileViewerSelectingURLs:")
      .method<&reduceMotion>("accessibilityDisplayShouldReduceMotion")
      .method<&increaseContrast>("accessibilityDisplayShouldIncreaseContrast");
  declare("NSFileManager", "NSObject", Framework::Foundation)
      .classMethod<&defaultManager>("defaultManager")
      .method<&trashItem>("trashItemAtURL:resultingItemURL:error:");
  declare("NSLocale", "NSObject", Framework::Foundation).classMethod<&preferredLanguages>("preferredLanguages");
  declare("WKWebsiteDataStore", "NSObject", Framework::WebKit)
      .classMethod<&defaultDataStore>("defaultDataStore")
      .classMethod<&allWebsiteDataTypes>("allWebsiteDataTypes")
      .method<&removeData>("removeDataOfTypes:modifiedSince:completionHandler:");
  onWorldReset(resetRecords);
}

}  // namespace standin

extern "C" void NSBeep() {
  std::lock_guard lock(standin::ws().mu);
  standin::ws().beeps++;
}

namespace standin::system {

void SetSchemeHandler(const std::string& scheme, const std::string& app) {
  std::lock_guard lock(ws().mu);
  // Lowercased to match the lookup in openURL, so "HTTP" replaces the handler for "http".
  ws().handlers[lower(scheme)] = app;
}

std::vector<std::string> Opened() {
  std::lock_guard lock(ws().mu);
  // Returns a copy made under the lock, so the caller can read it while more URLs are recorded.
  return ws().opened;
}

std::vector<std::string> Revealed() {
  std::lock_guard lock(ws().mu);
  return ws().revealed;
}

int Beeps() {
  std::lock_guard lock(ws().mu);
  return ws().beeps;
}

void SetAccessibilityDisplay(bool reduceMotion, bool increaseContrast) {
  std::lock_guard lock(ws().mu);
  ws().reduceMotion = reduceMotion;
  ws().increaseContrast = increaseContrast;
}

void SetPreferredLanguages(const std::vector<std::string>& languages) {
  std::lock_guard lock(ws().mu);
  ws().languages = languages;
}

std::vector<std::string> WebsiteDataRemovals() {
  std::lock_guard lock(ws().mu);
  return ws().removals;
}

}  // namespace standin::system

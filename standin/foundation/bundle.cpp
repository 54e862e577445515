// NSBundle: the main bundle's path and Info entries, as the test sets them
// (standin/control/app.h); by default the executable's folder and no entries.
#include <unistd.h>

#include <mutex>

#include "standin/foundation/foundation.h"
#include "standin/foundation/system.h"

namespace standin {
namespace {

// The methods and setters below take mu around each use of path and info. info carries one
// reference, released once another dictionary takes its place.
struct bundleState {
  std::mutex mu;
  std::string path;
  id info = nullptr;  // retained NSDictionary
};

// Built once on first use and kept for the life of the process. The last path component is cut
// off: /opt/app/tool gives /opt/app, while /tool, or a failed readlink, leaves an empty string
// that becomes /.
bundleState& bundle() {
  static auto* b = [] {
    auto* s = new bundleState;
    char exe[4096];
    ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    // readlink writes no terminating NUL, so the string is built from the returned count.
    std::string p = n > 0 ? std::string(exe, static_cast<size_t>(n)) : std::string("/");
    s->path = p.substr(0, p.rfind('/'));
    if (s->path.empty()) s->path = "/";
    s->info = newStringDictionary({});
    return s;
  }();
  return *b;
}

id mainBundleObject() {
  static id const b = makeImmortal(allocInstance(classNamed("NSBundle")));
  return b;
}

id mainBundle(id, SEL) { return mainBundleObject(); }
id bundlePath(id, SEL) {
  std::lock_guard lock(bundle().mu);
  return string(bundle().path);
}
id infoDictionary(id, SEL) {
  std::lock_guard lock(bundle().mu);
  // The extra autoreleased reference keeps the dictionary usable by the caller after a setter has
  // swapped it and dropped the stored one.
  return autoreleaseObj(retainObj(bundle().info));
}
id infoValue(id self, SEL, id key) { return dictionaryGet(infoDictionary(self, nullptr), key); }
id bundleIdentifier(id self, SEL) { return dictionaryGet(infoDictionary(self, nullptr), "CFBundleIdentifier"); }

}  // namespace

void setMainBundle(const std::string& path, const std::map<std::string, std::string>& info) {
  id fresh = newStringDictionary(info);
  id old;
  {
    std::lock_guard lock(bundle().mu);
    bundle().path = path;
    old = bundle().info;
    bundle().info = fresh;
  }
  releaseObj(old);
}

// Builds a new dictionary instead of editing the current one, which callers may still hold. A
// replaced key moves to the end, and a null value removes the key.
void setMainBundleValue(const std::string& key, id value) {
  id fresh;
  id old;
  {
    std::lock_guard lock(bundle().mu);
    old = bundle().info;
    std::vector<std::pair<id, id>> items;
    for (auto& [k, v] : static_cast<DictObj*>(old)->items) {
      if (stringOf(k) != key) items.push_back({k, v});
    }
    id k = newString(key);
    if (value) items.push_back({k, value});
    fresh = newDictionary(items);
    releaseObj(k);
    bundle().info = fresh;
  }
  releaseObj(old);
}

void declareBundles() {
  declare("NSBundle", "NSObject", Framework::Foundation)
      .classMethod<&mainBundle>("mainBundle")
      .method<&bundlePath>("bundlePath")
      .method<&infoDictionary>("infoDictionary")
      .method<&infoValue>("objectForInfoDictionaryKey:")
      .method<&bundleIdentifier>("bundleIdentifier");
}

}  // namespace standin

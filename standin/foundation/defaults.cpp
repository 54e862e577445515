// NSUserDefaults: the shared defaults, read by key. Their values come from the
// test control (standin/control/defaults.h); the application writes none.
#include <map>
#include <mutex>

#include "standin/control/defaults.h"
#include "standin/coretext/coretext.h"
#include "standin/foundation/foundation.h"

namespace standin {
namespace {

struct store {
  std::mutex mu;
  std::map<std::string, id> values;  // retained
};

store& shared() {
  static auto* s = new store;
  return *s;
}

id standardUserDefaults(id cls, SEL) {
  static id shared = makeImmortal(allocInstance(reinterpret_cast<Class>(cls)));
  return shared;
}

id objectForKey(id, SEL, id key) {
  store& s = shared();
  std::lock_guard lock(s.mu);
  auto it = s.values.find(stringOf(key));
  return it == s.values.end() ? nullptr : autoreleaseObj(retainObj(it->second));
}

int64_t integerForKey(id self, SEL, id key) {
  id value = objectForKey(self, nullptr, key);
  return value ? send<int64_t>(value, "integerValue") : 0;
}

}  // namespace

void declareDefaults() {
  declare("NSUserDefaults", "NSObject", Framework::Foundation)
      .classMethod<&standardUserDefaults>("standardUserDefaults")
      .method<&objectForKey>("objectForKey:")
      .method<&integerForKey>("integerForKey:");
}

}  // namespace standin

namespace standin::defaults {

void SetInteger(const std::string& key, int64_t value) {
  store& s = shared();
  std::lock_guard lock(s.mu);
  auto* number = static_cast<NumberObj*>(allocInstance(NumberObj::klass));
  number->i = value;
  number->d = static_cast<double>(value);
  auto [it, fresh] = s.values.try_emplace(key, number);
  if (!fresh) {
    releaseObj(it->second);
    it->second = number;
  }
}

void Remove(const std::string& key) {
  store& s = shared();
  std::lock_guard lock(s.mu);
  if (auto it = s.values.find(key); it != s.values.end()) {
    releaseObj(it->second);
    s.values.erase(it);
  }
}

}  // namespace standin::defaults

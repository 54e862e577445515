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

// A string kept under the key as it is; a number as its decimal text.
id stringForKey(id self, SEL, id key) {
  id value = objectForKey(self, nullptr, key);
  if (!value || stateOf<StringObj>(value)) return value;
  if (auto* number = stateOf<NumberObj>(value)) return string(std::to_string(number->i));
  return nullptr;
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
      .method<&stringForKey>("stringForKey:")
      .method<&integerForKey>("integerForKey:");
}

}  // namespace standin

namespace standin::defaults {

namespace {

// Keeps value (+1, handed over) under key in place of what was there.
void put(const std::string& key, id value) {
  store& s = shared();
  std::lock_guard lock(s.mu);
  auto [it, fresh] = s.values.try_emplace(key, value);
  if (!fresh) {
    releaseObj(it->second);
    it->second = value;
  }
}

}  // namespace

void SetInteger(const std::string& key, int64_t value) {
  auto* number = static_cast<NumberObj*>(allocInstance(NumberObj::klass));
  number->i = value;
  number->d = static_cast<double>(value);
  put(key, number);
}

void SetString(const std::string& key, const std::string& value) { put(key, newString(value)); }

void Remove(const std::string& key) {
  store& s = shared();
  std::lock_guard lock(s.mu);
  if (auto it = s.values.find(key); it != s.values.end()) {
    releaseObj(it->second);
    s.values.erase(it);
  }
}

}  // namespace standin::defaults

// NSArray, NSMutableArray, NSDictionary and NSMutableDictionary. Elements are
// retained; keys are compared with isEqual:.
#include "standin/foundation/foundation.h"

namespace standin {

Class ArrayObj::klass = nullptr;
Class DictObj::klass = nullptr;

ArrayObj::~ArrayObj() {
  for (id o : items) releaseObj(o);
}

DictObj::~DictObj() {
  for (auto& [k, v] : items) {
    releaseObj(k);
    releaseObj(v);
  }
}

namespace {

ArrayObj* arr(id self) { return static_cast<ArrayObj*>(self); }
DictObj* dict(id self) { return static_cast<DictObj*>(self); }

// ---- arrays
id emptyArray(id cls, SEL) { return autoreleaseObj(allocInstance(reinterpret_cast<Class>(cls))); }
id arrayWithCapacity(id cls, SEL, uint64_t) { return emptyArray(cls, nullptr); }
id arrayWithObjects(id cls, SEL, const id* objects, uint64_t count) {
  id a = allocInstance(reinterpret_cast<Class>(cls));
  for (uint64_t i = 0; i < count; i++) arr(a)->items.push_back(retainObj(objects[i]));
  return autoreleaseObj(a);
}
uint64_t count(id self, SEL) { return arr(self)->items.size(); }
// Valid indexes run from 0 to the count less one: with three items, 3 is reported as a violation
// and yields nil. The element comes back without an added reference.
id objectAtIndex(id self, SEL, uint64_t i) {
  auto& items = arr(self)->items;
  if (i >= items.size()) {
    violation("-[NSArray objectAtIndex:] index " + std::to_string(i) + " beyond bounds of " +
              std::to_string(items.size()));
    return nullptr;
  }
  return items[i];
}
id firstObject(id self, SEL) { return arr(self)->items.empty() ? nullptr : arr(self)->items.front(); }
id lastObject(id self, SEL) { return arr(self)->items.empty() ? nullptr : arr(self)->items.back(); }
bool containsObject(id self, SEL, id o) {
  for (id item : arr(self)->items) {
    if (objectsEqual(item, o)) return true;
  }
  return false;
}
// Leaves self unchanged. The vector copy holds bare pointers, and newArray then retains each one,
// so both arrays own the shared elements. Nil is reported and self is returned.
id arrayByAddingObject(id self, SEL, id o) {
  if (!o) {
    violation("-[NSArray arrayByAddingObject:] of nil");
    return self;
  }
  std::vector<id> items = arr(self)->items;
  items.push_back(o);
  return autoreleaseObj(newArray(items));
}
void addObject(id self, SEL, id o) {
  if (!o) {
    violation("-[NSMutableArray addObject:] of nil");
    return;
  }
  arr(self)->items.push_back(retainObj(o));
}
// The elements are moved out before the first release, so code run by an element's destruction
// finds the array already empty.
void removeAllObjects(id self, SEL) {
  auto items = std::move(arr(self)->items);
  arr(self)->items.clear();
  for (id o : items) releaseObj(o);
}
id copyArray(id self, SEL, void*) { return newArray(arr(self)->items); }
// An immutable object can stand for its own copy; the retain gives the caller the owned reference
// that a copy must carry.
id keepImmutable(id self, SEL, void*) { return retainObj(self); }

// ---- dictionaries
id emptyDictionary(id cls, SEL) { return autoreleaseObj(allocInstance(reinterpret_cast<Class>(cls))); }
id dictionaryWithCapacity(id cls, SEL, uint64_t) { return emptyDictionary(cls, nullptr); }
id dictionaryWithObjects(id cls, SEL, const id* objects, const id* keys, uint64_t n) {
  id d = allocInstance(reinterpret_cast<Class>(cls));
  for (uint64_t i = 0; i < n; i++) dict(d)->items.push_back({retainObj(keys[i]), retainObj(objects[i])});
  return autoreleaseObj(d);
}
id objectForKey(id self, SEL, id key) { return dictionaryGet(self, key); }
uint64_t dictCount(id self, SEL) { return dict(self)->items.size(); }
id allKeys(id self, SEL) {
  std::vector<id> keys;
  for (auto& [k, v] : dict(self)->items) keys.push_back(k);
  return autoreleaseObj(newArray(keys));
}
id allValues(id self, SEL) {
  std::vector<id> values;
  for (auto& [k, v] : dict(self)->items) values.push_back(v);
  return autoreleaseObj(newArray(values));
}
// Removes at most one entry. Both pointers are saved first because erase invalidates the iterator,
// and the releases come last so that the entry is gone before a destructor can run.
void removeObjectForKey(id self, SEL, id key) {
  auto& items = dict(self)->items;
  for (auto it = items.begin(); it != items.end(); ++it) {
    if (objectsEqual(it->first, key)) {
      id k = it->first;
      id v = it->second;
      items.erase(it);
      releaseObj(k);
      releaseObj(v);
      return;
    }
  }
}
// Replacing a value keeps the entry's position and its original key object; only a new key is
// retained and appended.
void setObjectForKey(id self, SEL, id value, id key) {
  if (!value || !key) {
    violation("-[NSMutableDictionary setObject:forKey:] with nil");
    return;
  }
  // Retained before the old value is released, since both may be the same object and the
  // dictionary may hold its last reference.
  retainObj(value);
  for (auto& [k, v] : dict(self)->items) {
    if (objectsEqual(k, key)) {
      releaseObj(v);
      v = value;
      return;
    }
  }
  dict(self)->items.push_back({retainObj(key), value});
}
// The copy shares keys and values with the original but has its own list, so later edits to one do
// not show in the other.
id copyDictionary(id self, SEL, void*) { return newDictionary(dict(self)->items); }

}  // namespace

id newArray(const std::vector<id>& items) {
  id a = allocInstance(ArrayObj::klass);
  for (id o : items) arr(a)->items.push_back(retainObj(o));
  return a;
}

id newDictionary(const std::vector<std::pair<id, id>>& items) {
  id d = allocInstance(DictObj::klass);
  for (auto& [k, v] : items) dict(d)->items.push_back({retainObj(k), retainObj(v)});
  return d;
}

// newString already returns an owned reference, which passes straight to the dictionary; a retain
// here would leak it. Entries follow the map's sorted key order.
id newStringDictionary(const std::map<std::string, std::string>& entries) {
  id d = allocInstance(DictObj::klass);
  for (auto& [k, v] : entries) dict(d)->items.push_back({newString(k), newString(v)});
  return d;
}

// A linear search from the front. The value is borrowed from the dictionary, so a caller that
// keeps it past the dictionary's life must retain it.
id dictionaryGet(id d, id key) {
  DictObj* o = stateOf<DictObj>(d);
  if (!o || !key) return nullptr;
  for (auto& [k, v] : o->items) {
    if (objectsEqual(k, key)) return v;
  }
  return nullptr;
}

// Compares the text directly, without making an NSString for the key or sending isEqual:. Keys
// that are not strings are skipped.
id dictionaryGet(id d, std::string_view key) {
  DictObj* o = stateOf<DictObj>(d);
  if (!o) return nullptr;
  for (auto& [k, v] : o->items) {
    StringObj* s = stateOf<StringObj>(k);
    if (s && s->bytes == key) return v;
  }
  return nullptr;
}

// Identity settles it first, so two nils are equal and one nil never equals an object; otherwise
// a's own isEqual: decides.
bool objectsEqual(id a, id b) {
  if (a == b) return true;
  if (!a || !b) return false;
  return send<bool>(a, "isEqual:", b);
}

void declareCollections() {
  declare<ArrayObj>("NSArray", "NSObject", Framework::Foundation)
      .classMethod<&emptyArray>("array")
      .classMethod<&arrayWithObjects>("arrayWithObjects:count:")
      .method<&count>("count")
      .method<&objectAtIndex>("objectAtIndex:")
      .method<&firstObject>("firstObject")
      .method<&lastObject>("lastObject")
      .method<&containsObject>("containsObject:")
      .method<&arrayByAddingObject>("arrayByAddingObject:")
      .method<&keepImmutable>("copyWithZone:");
  // Overrides copyWithZone: with a real copy, because a retained mutable array would change under
  // the holder of the copy.
  declare("NSMutableArray", "NSArray", Framework::Foundation)
      .classMethod<&arrayWithCapacity>("arrayWithCapacity:")
      .method<&addObject>("addObject:")
      .method<&removeAllObjects>("removeAllObjects")
      .method<&copyArray>("copyWithZone:");
  declare<DictObj>("NSDictionary", "NSObject", Framework::Foundation)
      .classMethod<&emptyDictionary>("dictionary")
      .classMethod<&dictionaryWithObjects>("dictionaryWithObjects:forKeys:count:")
      .method<&objectForKey>("objectForKey:")
      .method<&dictCount>("count")
      .method<&allKeys>("allKeys")
      .method<&allValues>("allValues")
      .method<&keepImmutable>("copyWithZone:");
  declare("NSMutableDictionary", "NSDictionary", Framework::Foundation)
      .classMethod<&dictionaryWithCapacity>("dictionaryWithCapacity:")
      .method<&setObjectForKey>("setObject:forKey:")
      .method<&removeObjectForKey>("removeObjectForKey:")
      .method<&copyDictionary>("copyWithZone:");
}

}  // namespace standin

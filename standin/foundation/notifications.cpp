// NSNotification and the notification centres: the default one, the
// workspace's and the distributed one. Observers are not retained, and are
// told synchronously on the posting thread, in the order they were added.
#include <mutex>

#include "standin/foundation/foundation.h"
#include "standin/foundation/notifications.h"

namespace standin {
namespace {

// Holds a reference to each of its three parts, so a notification stays usable after the poster
// lets go of them.
struct NoteObj : Object {
  id name = nullptr;
  id object = nullptr;
  id userInfo = nullptr;
  ~NoteObj() {
    releaseObj(name);
    releaseObj(object);
    releaseObj(userInfo);
  }
  static Class klass;
};
Class NoteObj::klass = nullptr;

// One centre's registrations, guarded by mu. Target and object are bare pointers, so an observer
// must be removed before it is destroyed.
struct CenterObj : Object {
  struct observer {
    id target;
    SEL selector;
    std::string name;  // empty: every name
    id object;         // nil: every sender
  };
  std::mutex mu;
  std::vector<observer> observers;
  static Class klass;
};
Class CenterObj::klass = nullptr;

Class distributedClass = nullptr;

id noteWith(Class cls, id name, id object, id userInfo) {
  id n = allocInstance(cls);
  auto* s = static_cast<NoteObj*>(n);
  s->name = retainObj(name);
  s->object = retainObj(object);
  s->userInfo = retainObj(userInfo);
  return autoreleaseObj(n);
}

id notificationWith(id cls, SEL, id name, id object, id userInfo) {
  return noteWith(reinterpret_cast<Class>(cls), name, object, userInfo);
}
id notificationWithName(id cls, SEL s, id name, id object) { return notificationWith(cls, s, name, object, nullptr); }
id noteName(id self, SEL) { return static_cast<NoteObj*>(self)->name; }
id noteObject(id self, SEL) { return static_cast<NoteObj*>(self)->object; }
id noteUserInfo(id self, SEL) { return static_cast<NoteObj*>(self)->userInfo; }

CenterObj* center(id self) { return static_cast<CenterObj*>(self); }

// Centres are immortal because the accessors below cache them in static variables and hand them
// out without a retain.
id newCenter(Class cls) { return makeImmortal(allocInstance(cls)); }

id defaultCenterOf(id, SEL) { return defaultCenter(); }
id distributedCenterOf(id, SEL) { return distributedCenter(); }

// Without a target or selector nothing is registered. A nil name is stored as empty text, which
// postNote reads as every name. Adding the same observer twice makes two entries, and so two
// calls.
void addObserver(id self, SEL, id target, SEL selector, id name, id object) {
  if (!target || !selector) return;
  std::lock_guard lock(center(self)->mu);
  center(self)->observers.push_back({target, selector, stringOf(name), object});
}

// A nil name or object matches anything for that target. A given name must equal the registered
// one, so removing Ping leaves a registration for every name in place.
void removeObserverFor(id self, SEL, id target, id name, id object) {
  std::string n = stringOf(name);
  std::lock_guard lock(center(self)->mu);
  std::erase_if(center(self)->observers, [&](const CenterObj::observer& o) {
    return o.target == target && (!name || o.name == n) && (!object || o.object == object);
  });
}

void removeObserver(id self, SEL s, id target) { removeObserverFor(self, s, target, nullptr, nullptr); }

// Matches are copied under the lock and called after it is released, because a handler may add or
// remove observers or post again, and taking the non-recursive mutex twice on one thread could
// deadlock.
void postNote(id self, SEL, id note) {
  auto* n = static_cast<NoteObj*>(note);
  std::string name = stringOf(n->name);
  std::vector<CenterObj::observer> matching;
  {
    std::lock_guard lock(center(self)->mu);
    for (const auto& o : center(self)->observers) {
      // Both filters must pass: an observer of Ping from object A hears neither Pong from A nor
      // Ping from B. Senders are compared by pointer.
      if ((o.name.empty() || o.name == name) && (!o.object || o.object == n->object)) matching.push_back(o);
    }
  }
  for (const auto& o : matching) callOut<void>(o.target, selName(o.selector), "v@:@", note);
}

void postName(id self, SEL s, id name, id object, id userInfo) {
  postNote(self, s, noteWith(NoteObj::klass, name, object, userInfo));
}

void postNameObject(id self, SEL s, id name, id object) { postName(self, s, name, object, nullptr); }

}  // namespace

id defaultCenter() {
  static id const c = newCenter(CenterObj::klass);
  return c;
}

id workspaceCenter() {
  static id const c = newCenter(CenterObj::klass);
  return c;
}

id distributedCenter() {
  static id const c = newCenter(distributedClass);
  return c;
}

// No pool of its own, as AppKit posts: what observers autorelease lives in
// the poster's pool, which for an event is drained once the event is over, so
// a window closed by its own event outlives it.
void postNotification(id c, std::string_view name, id object, id userInfo) {
  postName(c, nullptr, string(name), object, userInfo);
}

// Counts registrations under exactly this name; those for every name are counted only when name is
// empty.
size_t notificationObservers(id c, std::string_view name) {
  std::lock_guard lock(center(c)->mu);
  size_t n = 0;
  for (const auto& o : center(c)->observers) n += o.name == name;
  return n;
}

void declareNotifications() {
  declare<NoteObj>("NSNotification", "NSObject", Framework::Foundation)
      .classMethod<&notificationWith>("notificationWithName:object:userInfo:")
      .classMethod<&notificationWithName>("notificationWithName:object:")
      .method<&noteName>("name")
      .method<&noteObject>("object")
      .method<&noteUserInfo>("userInfo");
  declare<CenterObj>("NSNotificationCenter", "NSObject", Framework::Foundation)
      .classMethod<&defaultCenterOf>("defaultCenter")
      .method<&addObserver>("addObserver:selector:name:object:")
      .method<&removeObserver>("removeObserver:")
      .method<&removeObserverFor>("removeObserver:name:object:")
      .method<&postNote>("postNotification:")
      .method<&postNameObject>("postNotificationName:object:")
      .method<&postName>("postNotificationName:object:userInfo:");
  // distributedClass is kept from this declaration because distributedCenter needs it to build its
  // centre on the first call, which must come after this.
  distributedClass = declare("NSDistributedNotificationCenter", "NSNotificationCenter", Framework::Foundation)
                         .classMethod<&distributedCenterOf>("defaultCenter")
                         .cls();
}

}  // namespace standin

// NSError: domain, code and user info; the localised description is the
// user info's "NSLocalizedDescription" or the system's generic sentence.
#include "standin/foundation/foundation.h"

namespace standin {
namespace {

// Owns one reference each to domain and userInfo and gives them up in the destructor, so the
// accessors can return them without a retain.
struct ErrorObj : Object {
  id domain = nullptr;
  int64_t code = 0;
  id userInfo = nullptr;
  ~ErrorObj() {
    releaseObj(domain);
    releaseObj(userInfo);
  }
  static Class klass;
};

Class ErrorObj::klass = nullptr;

ErrorObj* err(id self) { return static_cast<ErrorObj*>(self); }

// The retains match the releases in the destructor; cls decides the class of the error.
id errorWith(id cls, SEL, id domain, int64_t code, id userInfo) {
  id e = allocInstance(reinterpret_cast<Class>(cls));
  err(e)->domain = retainObj(domain);
  err(e)->code = code;
  err(e)->userInfo = retainObj(userInfo);
  return autoreleaseObj(e);
}
id domain(id self, SEL) { return err(self)->domain; }
int64_t code(id self, SEL) { return err(self)->code; }
id userInfo(id self, SEL) { return err(self)->userInfo; }
// A description in the user info wins. Otherwise the sentence is built from domain and code:
// domain Disk with code 5 ends in (Disk error 5.). The first result is borrowed from the user
// info, the second autoreleased.
id localizedDescription(id self, SEL) {
  if (id d = dictionaryGet(err(self)->userInfo, "NSLocalizedDescription")) return d;
  return string("The operation couldn\u2019t be completed. (" + stringOf(err(self)->domain) + " error " +
                std::to_string(err(self)->code) + ".)");
}

}  // namespace

void declareErrors() {
  declare<ErrorObj>("NSError", "NSObject", Framework::Foundation)
      .classMethod<&errorWith>("errorWithDomain:code:userInfo:")
      .method<&domain>("domain")
      .method<&code>("code")
      .method<&userInfo>("userInfo")
      .method<&localizedDescription>("localizedDescription");
}

}  // namespace standin

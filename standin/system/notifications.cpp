// UserNotifications: the notification centre of an application bundle (a
// process outside one has none, and asking for it is an error the system
// raises), the user's permission, requests delivered at once when permitted,
// removals, and clicks reported to the centre's delegate. Completion handlers
// and delegate calls run on the system's worker thread.
#include <algorithm>
#include <mutex>
#include <optional>

#include "standin/control/system.h"
#include "standin/foundation/foundation.h"
#include "standin/objc/blocks.h"
#include "standin/system/services.h"

namespace standin {
namespace {

// State of both the immutable content class and its mutable subclass. The setters write into note,
// and the identifier is kept by the request instead.
struct ContentObj : Object {
  system::Note note;  // ID unused
  static Class klass;
};
Class ContentObj::klass = nullptr;

// Owns one reference to its content, which the destructor gives back.
struct RequestObj : Object {
  std::string identifier;
  id content = nullptr;  // retained
  ~RequestObj() { releaseObj(content); }
  static Class klass;
};
Class RequestObj::klass = nullptr;

// UNNotification and UNNotificationResponse: each holds one object.
struct HolderObj : Object {
  id held = nullptr;  // retained
  ~HolderObj() { releaseObj(held); }
  static Class klass;
};
Class HolderObj::klass = nullptr;
// Both derive from the holder class and differ only in what held is: a request for a notification,
// a notification for a response. Set by declareNotificationCenter, so they are null before it
// runs.
Class notificationClass = nullptr;
Class responseClass = nullptr;

constexpr int64_t kNotAllowed = 1;

// mu guards every field. Blocks on the system queue and calls from the application both use this
// state, so application code must be called with the lock released.
struct centerState {
  std::mutex mu;
  id delegate = nullptr;  // not retained, as the system does not
  // Has three states: empty until the first permission request is answered, then true or false
  // until a reset. addRequest treats empty like false.
  std::optional<bool> authorized;
  // Consulted only while authorized is empty, and used up by the request that settles it.
  std::optional<system::Authorization> nextAnswer;
  int requests = 0;
  struct failure {
    std::string domain;
    int64_t code;
    std::string description;
  };
  // Makes one delivery fail, whether or not notifications are permitted.
  std::optional<failure> nextFailure;
  std::vector<system::Note> delivered;
  std::vector<std::string> removals;
};

// Lives until the process ends, so a block still running on the system queue at exit finds it
// intact.
centerState& center() {
  static auto* c = new centerState;
  return *c;
}

// Returns the error from a convenience constructor, so a caller that wants to keep it must retain
// it.
id errorWith(const std::string& domain, int64_t code, const std::string& description) {
  id info = autoreleaseObj(newStringDictionary({{"NSLocalizedDescription", description}}));
  return send(reinterpret_cast<id>(classNamed("NSError")), "errorWithDomain:code:userInfo:", string(domain), code,
              info);
}

// Retains held for the new object, whose destructor releases it, and returns the object
// autoreleased.
id holding(Class cls, id held) {
  id o = allocInstance(cls);
  static_cast<HolderObj*>(o)->held = retainObj(held);
  return autoreleaseObj(o);
}

// Builds a request with its own content object holding a copy of the note, so nothing is shared
// with the content the application filled in.
id requestFor(const system::Note& n) {
  id content = allocInstance(ContentObj::klass);
  static_cast<ContentObj*>(content)->note = n;
  id r = allocInstance(RequestObj::klass);
  static_cast<RequestObj*>(r)->identifier = n.ID;
  // Hands over the reference from allocInstance, so no extra retain is needed; the request's
  // destructor releases it.
  static_cast<RequestObj*>(r)->content = content;
  return autoreleaseObj(r);
}

// ---- UNUserNotificationCenter
id currentCenter(id cls, SEL) {
  std::string path = stringOf(send(send(reinterpret_cast<id>(classNamed("NSBundle")), "mainBundle"), "bundlePath"));
  // The length test must come first: for a path of 3 characters, size() - 4 would wrap to a huge
  // position and compare would throw. "/Apps/X.app" passes, "/usr/bin" does not.
  if (path.size() < 4 || path.compare(path.size() - 4, 4, ".app") != 0) {
    violation("+[UNUserNotificationCenter currentNotificationCenter] outside an application bundle (" + path + ")");
    return nullptr;
  }
  // Created on the first call that passes the bundle check and shared by later ones. The check
  // itself runs on every call.
  static id const c = makeImmortal(allocInstance(reinterpret_cast<Class>(cls)));
  return c;
}

// Stores the bare pointer, so the application must clear or replace the delegate before freeing
// it.
void setDelegate(id, SEL, id d) {
  std::lock_guard lock(center().mu);
  center().delegate = d;
}

id delegate(id, SEL) {
  std::lock_guard lock(center().mu);
  return center().delegate;
}

// Settles the permission on the first request and repeats it afterwards. If the first is scripted
// as refused with an error, it passes on both; a second request takes only the refusal from the
// stored state. The options are ignored.
void requestAuthorization(id, SEL, uint64_t, id handler) {
  // The handler may still be on the caller's stack, which is gone by the time the queued block
  // runs, so it is copied here and released at the end. A null handler stays null.
  id block = static_cast<id>(_Block_copy(handler));
  onSystemQueue([block] {
    system::Authorization answer;
    {
      std::lock_guard lock(center().mu);
      center().requests++;
      if (center().authorized) {
        answer.granted = *center().authorized;
      } else {
        if (center().nextAnswer) answer = *center().nextAnswer;
        center().nextAnswer.reset();
        center().authorized = answer.granted;
      }
    }
    id error = answer.error.empty() ? nullptr : errorWith("UNErrorDomain", kNotAllowed, answer.error);
    // Called outside the lock, so the handler can go straight on to add a request or ask again.
    if (block) invokeBlock<void, signed char, id>(block, answer.granted ? 1 : 0, error);
    _Block_release(block);
  });
}

// Offers a note to the delegate while it is already in the delivered list. A delegate without this
// method is skipped and Presentation stays as it was. Must be called without the lock, since the
// answer block takes it.
void presentTo(id centerObj, id d, const system::Note& n) {
  if (!d || !responds(d, sel("userNotificationCenter:willPresentNotification:withCompletionHandler:"))) return;
  std::string noteID = n.ID;
  // Captures the identifier by value because the delegate may answer after this function has
  // returned. It looks the note up again then, and if the note has been removed meanwhile the
  // answer changes nothing.
  id answer = newSystemBlock([noteID](uint64_t options) {
    std::lock_guard lock(center().mu);
    for (auto& note : center().delivered) {
      if (note.ID == noteID) note.Presentation = options;
    }
  });
  callOut<void>(d, "userNotificationCenter:willPresentNotification:withCompletionHandler:", "v@:@@@", centerObj,
                holding(notificationClass, requestFor(n)), answer);
  // Drops this function's own reference; a delegate that answers later must have copied the block.
  _Block_release(answer);
}

// Copies the note on the calling thread, then decides and delivers on the system queue. The order
// there is: record the note, let the delegate choose its presentation, call the completion
// handler.
void addRequest(id self, SEL, id request, id handler) {
  auto* r = stateOf<RequestObj>(request);
  if (!r) {
    violation("-[UNUserNotificationCenter addNotificationRequest:withCompletionHandler:] without a request");
    return;
  }
  system::Note note = static_cast<ContentObj*>(r->content)->note;
  // The content's own ID is not relied on; the identifier of the request is what removals and
  // clicks look for.
  note.ID = r->identifier;
  id block = static_cast<id>(_Block_copy(handler));
  onSystemQueue([self, note, block] {
    std::optional<centerState::failure> failure;
    id d = nullptr;
    {
      std::lock_guard lock(center().mu);
      // Takes and clears a scripted failure before permission is looked at, so it wins over the
      // refusal below and is used up even when delivery would have been refused anyway.
      failure.swap(center().nextFailure);
      // Comparing the optional with true covers both cases: a refused permission and one not asked
      // for yet.
      if (!failure && center().authorized != true) {
        failure = centerState::failure{"UNErrorDomain", kNotAllowed, "Notifications are not allowed for this application"};
      }
      if (!failure) {
        center().delivered.push_back(note);
        // Read under the same lock as the delivery but called after it is released, because the
        // delegate may run the answer block at once and that block locks mu.
        d = center().delegate;
      }
    }
    if (!failure) presentTo(self, d, note);
    id error = failure ? errorWith(failure->domain, failure->code, failure->description) : nullptr;
    if (block) invokeBlock<void, id>(block, error);
    _Block_release(block);
  });
}

// Joins identifiers for the log: "a" and "b" give "a,b". Anything that is not an array gives an
// empty string.
std::string joined(id ids) {
  std::string out;
  if (auto* a = stateOf<ArrayObj>(ids)) {
    for (id s : a->items) out += (out.empty() ? "" : ",") + stringOf(s);
  }
  return out;
}

// Removes every delivered note whose identifier is listed and ignores identifiers that match none.
// The log entry is added either way, such as "delivered:a,b".
void removeDelivered(id, SEL, id ids) {
  std::vector<std::string> gone;
  if (auto* a = stateOf<ArrayObj>(ids)) {
    for (id s : a->items) gone.push_back(stringOf(s));
  }
  std::lock_guard lock(center().mu);
  std::erase_if(center().delivered, [&](const system::Note& n) {
    return std::find(gone.begin(), gone.end(), n.ID) != gone.end();
  });
  center().removals.push_back("delivered:" + joined(ids));
}

// Only logs the call: requests are delivered or refused as soon as the queue reaches them, so
// there is no pending list to remove from.
void removePending(id, SEL, id ids) {
  std::lock_guard lock(center().mu);
  center().removals.push_back("pending:" + joined(ids));
}

void removeAllDelivered(id, SEL) {
  std::lock_guard lock(center().mu);
  center().delivered.clear();
  center().removals.push_back("all-delivered");
}

void removeAllPending(id, SEL) {
  std::lock_guard lock(center().mu);
  center().removals.push_back("all-pending");
}

// ---- content, sound, requests, notifications and responses
system::Note& noteOf(id self) { return static_cast<ContentObj*>(self)->note; }
void setTitle(id self, SEL, id t) { noteOf(self).Title = stringOf(t); }
void setSubtitle(id self, SEL, id t) { noteOf(self).Subtitle = stringOf(t); }
void setBody(id self, SEL, id t) { noteOf(self).Body = stringOf(t); }
// Keeps only whether a sound was set: any object counts as one, and nil switches it off.
void setSound(id self, SEL, id s) { noteOf(self).Sound = s != nullptr; }
void setThread(id self, SEL, id t) { noteOf(self).Thread = stringOf(t); }
id title(id self, SEL) { return string(noteOf(self).Title); }
id body(id self, SEL) { return string(noteOf(self).Body); }

// One shared object, created on first use. Since setSound looks only at whether it is null, the
// object needs no state.
id defaultSound(id cls, SEL) {
  static id const s = makeImmortal(allocInstance(reinterpret_cast<Class>(cls)));
  return s;
}

// Copies the content into a new request, so the application can go on changing or reusing its
// content object. A trigger is recorded as not emulated and otherwise dropped; the request can
// still be added and delivered at once.
id requestWith(id, SEL, id identifier, id content, id trigger) {
  if (trigger) recordUnemulated("a notification request with a trigger");
  auto* c = stateOf<ContentObj>(content);
  if (!c) {
    violation("+[UNNotificationRequest requestWithIdentifier:content:trigger:] without content");
    return nullptr;
  }
  system::Note n = c->note;
  n.ID = stringOf(identifier);
  return requestFor(n);
}
id requestIdentifier(id self, SEL) { return string(static_cast<RequestObj*>(self)->identifier); }
// Returned without an extra retain, so it is valid for as long as the request lives unless the
// caller retains it.
id requestContent(id self, SEL) { return static_cast<RequestObj*>(self)->content; }
// Serves two selectors: "request" on a notification and "notification" on a response.
id held(id self, SEL) { return static_cast<HolderObj*>(self)->held; }
id defaultAction(id, SEL) { return string("com.apple.UNNotificationDefaultActionIdentifier"); }

// The delegate is left alone, so an application that set it once still gets calls after a reset.
// Permission goes back to not asked.
void resetRecords() {
  std::lock_guard lock(center().mu);
  center().authorized.reset();
  center().nextAnswer.reset();
  center().requests = 0;
  center().nextFailure.reset();
  center().delivered.clear();
  center().removals.clear();
}

}  // namespace

// Superclasses come before the classes that name them: the immutable content before the mutable
// one, and the holder before notification and response.
void declareNotificationCenter() {
  constexpr Framework un = Framework::UserNotifications;
  declare("UNUserNotificationCenter", "NSObject", un)
      .classMethod<&currentCenter>("currentNotificationCenter")
      .method<&setDelegate>("setDelegate:")
      .method<&delegate>("delegate")
      .method<&requestAuthorization>("requestAuthorizationWithOptions:completionHandler:")
      .method<&addRequest>("addNotificationRequest:withCompletionHandler:")
      .method<&removeDelivered>("removeDeliveredNotificationsWithIdentifiers:")
      .method<&removePending>("removePendingNotificationRequestsWithIdentifiers:")
      .method<&removeAllDelivered>("removeAllDeliveredNotifications")
      .method<&removeAllPending>("removeAllPendingNotificationRequests");
  declare<ContentObj>("UNNotificationContent", "NSObject", un)
      .method<&title>("title")
      .method<&body>("body");
  declare("UNMutableNotificationContent", "UNNotificationContent", un)
      .method<&setTitle>("setTitle:")
      .method<&setSubtitle>("setSubtitle:")
      .method<&setBody>("setBody:")
      .method<&setSound>("setSound:")
      .method<&setThread>("setThreadIdentifier:");
  declare("UNNotificationSound", "NSObject", un).classMethod<&defaultSound>("defaultSound");
  declare<RequestObj>("UNNotificationRequest", "NSObject", un)
      .classMethod<&requestWith>("requestWithIdentifier:content:trigger:")
      .method<&requestIdentifier>("identifier")
      .method<&requestContent>("content");
  declare<HolderObj>("_UNHolder", "NSObject", un);
  // Kept because holding needs the class itself to create instances; the same goes for the
  // response class below.
  notificationClass = declare("UNNotification", "_UNHolder", un).method<&held>("request").cls();
  responseClass = declare("UNNotificationResponse", "_UNHolder", un)
                      .method<&held>("notification")
                      .method<&defaultAction>("actionIdentifier")
                      .cls();
  onWorldReset(resetRecords);
}

namespace system {

// Has no effect on a permission already settled. It waits until a request finds authorized empty,
// and a later call before then replaces it.
void ScriptAuthorization(Authorization answer) {
  std::lock_guard lock(center().mu);
  center().nextAnswer = answer;
}

// Set for one delivery only; calling it twice before a request leaves just the second error.
void ScriptDeliveryError(const std::string& domain, int64_t code, const std::string& description) {
  std::lock_guard lock(center().mu);
  center().nextFailure = centerState::failure{domain, code, description};
}

int AuthorizationRequests() {
  std::lock_guard lock(center().mu);
  return center().requests;
}

std::vector<Note> Delivered() {
  std::lock_guard lock(center().mu);
  return center().delivered;
}

std::vector<std::string> NotificationRemovals() {
  std::lock_guard lock(center().mu);
  return center().removals;
}

// Acts as the user clicking a delivered note. The lookup happens when the queued block runs, so a
// request added beforehand on the same queue has its turn first if the queue keeps order.
void ClickNotification(const std::string& noteID) {
  onSystemQueue([noteID] {
    std::optional<Note> note;
    id d;
    {
      std::lock_guard lock(center().mu);
      for (const Note& n : center().delivered) {
        // Copies the note so it outlives the lock and any removal. The loop does not stop at a
        // match, so of several notes with one identifier the latest is used.
        if (n.ID == noteID) note = n;
      }
      d = center().delegate;
    }
    const char* method = "userNotificationCenter:didReceiveNotificationResponse:withCompletionHandler:";
    // An unknown or removed note, no delegate, or a delegate without this method all end in a
    // trace and no call.
    if (!note || !d || !responds(d, sel(method))) {
      trace("notification click on " + noteID + " reached nobody");
      return;
    }
    // Wraps from the inside out: the request is held by a notification, which is held by the
    // response, matching the path the delegate walks to reach the identifier.
    id response = holding(responseClass, holding(notificationClass, requestFor(*note)));
    id done = newSystemBlock([noteID](uint64_t) { trace("notification response handled: " + noteID); });
    callOut<void>(d, method, "v@:@@@", send(reinterpret_cast<id>(classNamed("UNUserNotificationCenter")),
                                           "currentNotificationCenter"),
                  response, done);
    _Block_release(done);
  });
}

}  // namespace system
}  // namespace standin

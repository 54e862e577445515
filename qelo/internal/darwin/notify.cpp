// User notifications through UserNotifications: permission is asked once, on
// the first notification, and notifications that arrive before the answer
// wait for it. The centre's delegate shows notifications while the
// application is in front and reports clicks. The system runs every
// completion on threads of its own; what follows runs on the main thread.
#include "qelo/internal/darwin/services.h"
#include "qelo/internal/platform/window.h"

namespace darwin {

namespace {

constexpr uint64_t kAuthorizationOptions = 7;  // badge, sound, alert
constexpr uint64_t kPresentationOptions = 0x1a;  // sound, list, banner
constexpr int64_t kNotificationsNotAllowed = 1;

objc::ID notificationCenter() { return sendID(class_("UNUserNotificationCenter"), "currentNotificationCenter"); }

base::Error notificationError(objc::ID error) {
  if (!error) return {};
  if (fromNSString(sendID(error, "domain")) == "UNErrorDomain" && sendInt(error, "code") == kNotificationsNotAllowed) {
    return platform::ErrNotificationsDenied;
  }
  return nsError(error);
}

// Delivered now (no trigger); done hears the centre's answer on the main thread.
void addRequest(Backend* b, const platform::Notification& n, const std::function<void(base::Error)>& done) {
  objc::ID content = autorelease(alloc("UNMutableNotificationContent"));
  send(content, "setTitle:", nsString(n.Title));
  if (!n.Subtitle.empty()) send(content, "setSubtitle:", nsString(n.Subtitle));
  send(content, "setBody:", nsString(n.Body));
  if (!n.Silent) send(content, "setSound:", sendID(class_("UNNotificationSound"), "defaultSound"));
  if (!n.Group.empty()) send(content, "setThreadIdentifier:", nsString(n.Group));
  objc::ID request = sendID(class_("UNNotificationRequest"), "requestWithIdentifier:content:trigger:", nsString(n.ID),
                            content, objc::ID{});
  objc::ID block = newBlock<void, objc::ID>(std::function<void(objc::ID)>([b, done](objc::ID error) {
    base::Error err;
    withPool([&] { err = notificationError(error); });
    b->runOnMain([done, err] { done(err); });
  }));
  send(notificationCenter(), "addNotificationRequest:withCompletionHandler:", request, block);
  releaseBlock(block);
}

// The permission answer: every waiting notification is added, granted or not;
// a refusal shows up as each request's error.
void permissionAnswered(Backend* b) {
  b->notifyAnswered = true;
  std::vector<waitingNotification> waiting = std::move(b->notifyWaiting);
  b->notifyWaiting.clear();
  for (const waitingNotification& w : waiting) withPool([&] { addRequest(b, w.n, w.done); });
}

void willPresent(objc::ID, objc::SEL, objc::ID, objc::ID, objc::ID handler) { callBlock(handler, kPresentationOptions); }

void didReceive(objc::ID, objc::SEL, objc::ID, objc::ID response, objc::ID handler) {
  std::string id = fromNSString(sendID(sendID(sendID(response, "notification"), "request"), "identifier"));
  if (theBackend) {
    theBackend->runOnMain([id] {
      if (theBackend->h) theBackend->h->NotificationClicked(id);
    });
  }
  callBlock(handler);
}

}  // namespace

std::vector<MethodDef> notificationDelegateMethods() {
  return {
      method<&willPresent>("userNotificationCenter:willPresentNotification:withCompletionHandler:"),
      method<&didReceive>("userNotificationCenter:didReceiveNotificationResponse:withCompletionHandler:"),
  };
}

bool Backend::NotificationsSupported() {
  return !appBundlePath().empty() && rt.getClass("UNUserNotificationCenter");
}

void Backend::attachNotificationDelegate() {
  if (!NotificationsSupported()) return;
  notifyDelegate = alloc("QeloNotificationDelegate");
  withPool([&] { send(notificationCenter(), "setDelegate:", notifyDelegate); });
}

void Backend::ShowNotification(const platform::Notification* n, std::function<void(base::Error)> done) {
  if (!NotificationsSupported()) {
    done(platform::ErrUnsupported);
    return;
  }
  if (notifyAnswered) {
    withPool([&] { addRequest(this, *n, done); });
    return;
  }
  notifyWaiting.push_back({*n, std::move(done)});
  if (notifyWaiting.size() != 1) return;  // the request under way answers for it too
  withPool([&] {
    Backend* b = this;
    objc::ID block = newBlock<void, bool, objc::ID>(
        std::function<void(bool, objc::ID)>([b](bool, objc::ID) { b->runOnMain([b] { permissionAnswered(b); }); }));
    send(notificationCenter(), "requestAuthorizationWithOptions:completionHandler:", kAuthorizationOptions, block);
    releaseBlock(block);
  });
}

void Backend::RemoveNotification(const std::string& id) {
  if (!NotificationsSupported()) return;
  std::vector<waitingNotification> kept, dropped;
  for (waitingNotification& w : notifyWaiting) (w.n.ID == id ? dropped : kept).push_back(std::move(w));
  notifyWaiting = std::move(kept);
  for (const waitingNotification& w : dropped) w.done({});
  withPool([&] {
    objc::ID ids = nsArray({nsString(id)});
    objc::ID center = notificationCenter();
    send(center, "removeDeliveredNotificationsWithIdentifiers:", ids);
    send(center, "removePendingNotificationRequestsWithIdentifiers:", ids);
  });
}

void Backend::RemoveAllNotifications() {
  if (!NotificationsSupported()) return;
  std::vector<waitingNotification> dropped = std::move(notifyWaiting);
  notifyWaiting.clear();
  for (const waitingNotification& w : dropped) w.done({});
  withPool([&] {
    objc::ID center = notificationCenter();
    send(center, "removeAllDeliveredNotifications");
    send(center, "removeAllPendingNotificationRequests");
  });
}

}  // namespace darwin

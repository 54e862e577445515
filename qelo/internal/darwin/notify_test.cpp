/*
 * Runs the notification code against a simulated notification centre that answers on a worker
 * thread. Each test shows notifications through the fixture, lets the loop settle so that answers
 * can come back to the main thread, then compares what the done functions and the click handler
 * noted with what the centre delivered. Calls made before settling fall into the time when
 * permission is still being asked, which is how the waiting queue is tested. The backend remembers
 * the permission answer between tests, so the set-up clears it.
 */
#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/strings.h"
#include "qelo/internal/darwin/harness_test.h"
#include "qelo/internal/darwin/services.h"
#include "standin/control/app.h"
#include "standin/control/clock.h"
#include "standin/control/system.h"
#include "standin/control/world.h"

namespace darwin {
namespace {

class Notifications : public QuietBackend {
 protected:
  void SetUp() override {
    QuietBackend::SetUp();
    // Must come before the delegate is attached: outside a bundle notifications count as
    // unsupported and attachNotificationDelegate returns without doing anything.
    useBundle("/Applications/Orvanta.app", {{"CFBundleName", "Orvanta"}});
    Backend& b = backend();
    // The test program starts outside a bundle, so Init attached no delegate.
    if (!b.notifyDelegate) b.attachNotificationDelegate();
    // The permission state of a fresh process; the stand-in forgot its answer at Reset.
    b.notifyAnswered = false;
    // The system answers on its worker thread: the loop waits for it in real time.
    standin::clock::SetMode(standin::clock::Mode::Realtime);
  }

  // Shows n; its done notes what it received, and whether on the main thread.
  void show(platform::Notification n) {
    // ShowNotification copies what it is given, so the parameter may go when this returns, but
    // done can run much later and needs an ID of its own.
    std::string id = n.ID;
    backend().ShowNotification(&n, [id](base::Error err) {
      // A call on the wrong thread adds OFF MAIN to the text, so the exact comparisons in the
      // tests also check the thread.
      recorder().note("done(" + id + ": " + err.Text() + (onMainThread() ? "" : " OFF MAIN") + ")");
    });
  }

  // What the handler and the done functions heard, without the framework's queue turns.
  static std::string heard() {
    std::string out;
    // Splitting at spaces and joining again leaves the notes as they were, minus the word
    // Dispatch. Taking the record empties it, so each call returns what is new since the last.
    for (const std::string& w : base::Fields(recorder().take())) {
      if (w != "Dispatch") out += (out.empty() ? "" : " ") + w;
    }
    return out;
  }

  static std::vector<std::string> deliveredIDs() {
    std::vector<std::string> ids;
    for (const auto& n : standin::system::Delivered()) ids.push_back(n.ID);
    return ids;
  }
};

// The first call finds the queue empty and asks; the next two find a request under way and just
// wait. The single answer then adds all three in the order they were queued.
TEST_F(Notifications, OnePermissionRequestThenAllAddedInCallOrder) {
  show({.ID = "a", .Title = "Printed", .Subtitle = "Office", .Body = "Job 1", .Group = "jobs"});
  show({.ID = "b", .Title = "", .Body = "", .Silent = true});
  show({.ID = "c", .Title = "Printed", .Body = "Job 3"});
  settle();
  EXPECT_EQ(standin::system::AuthorizationRequests(), 1);
  EXPECT_EQ(heard(), "done(a: <nil>) done(b: <nil>) done(c: <nil>)");
  EXPECT_EQ(deliveredIDs(), (std::vector<std::string>{"a", "b", "c"}));

  std::vector<standin::system::Note> d = standin::system::Delivered();
  EXPECT_EQ(d[0].Subtitle, "Office");
  EXPECT_EQ(d[0].Thread, "jobs");
  EXPECT_TRUE(d[0].Sound);
  EXPECT_EQ(d[1].Title, "") << "title and body are set also when empty";
  // An empty subtitle or group is not set at all, which the centre shows as absent rather than as
  // an empty string.
  EXPECT_EQ(d[1].Subtitle, std::nullopt);
  EXPECT_EQ(d[1].Thread, std::nullopt);
  EXPECT_FALSE(d[1].Sound);
  EXPECT_EQ(d[2].Presentation, 0x1au) << "shown while the application is in front";

  // Once answered, a notification is added at once, without asking again.
  show({.ID = "d", .Title = "Later"});
  settle();
  EXPECT_EQ(standin::system::AuthorizationRequests(), 1);
  EXPECT_EQ(heard(), "done(d: <nil>)");
}

TEST_F(Notifications, RefusalsAndErrorsReachDone) {
  // The requests are still added after a refusal, and the centre turns each down with its own
  // error, so both done functions hear of it.
  standin::system::ScriptAuthorization({.granted = false});
  show({.ID = "a", .Title = "x"});
  show({.ID = "b", .Title = "y"});
  settle();
  EXPECT_EQ(heard(),
            "done(a: qelo: the user does not allow notifications) done(b: qelo: the user does not allow notifications)");
  EXPECT_TRUE(standin::system::Delivered().empty());

  standin::world::Reset(15);
  // Same error domain as a refusal but code 7 instead of 1, so the centre's own text must come
  // through rather than the message about permission.
  standin::system::ScriptDeliveryError("UNErrorDomain", 7, "The notification could not be stored.");
  show({.ID = "c", .Title = "z"});
  settle();
  EXPECT_EQ(heard(), "done(c: The notification could not be stored.)");
}

TEST_F(Notifications, RemovingWaitingNotificationsAnswersThemAtOnce) {
  show({.ID = "a", .Title = "1"});
  show({.ID = "b", .Title = "2"});
  show({.ID = "c", .Title = "3"});
  // Called before settling, so b is still in the queue. Its done is answered with no error inside
  // this call.
  backend().RemoveNotification("b");
  EXPECT_EQ(heard(), "done(b: <nil>)");
  settle();
  EXPECT_EQ(heard(), "done(a: <nil>) done(c: <nil>)");
  EXPECT_EQ(deliveredIDs(), (std::vector<std::string>{"a", "c"}));
  // The centre is asked to remove b as well, although it never received it: the queue and the
  // centre are both cleared.
  EXPECT_EQ(standin::system::NotificationRemovals(), (std::vector<std::string>{"delivered:b", "pending:b"}));
}

TEST_F(Notifications, RemovingAllWhileAskingLeavesNothingToAdd) {
  show({.ID = "a", .Title = "1"});
  show({.ID = "b", .Title = "2"});
  backend().RemoveAllNotifications();
  EXPECT_EQ(heard(), "done(a: <nil>) done(b: <nil>)");
  // The permission answer arrives now and finds an empty queue, so no done function is called a
  // second time.
  settle();
  EXPECT_EQ(heard(), "");
  EXPECT_TRUE(standin::system::Delivered().empty());
  EXPECT_EQ(standin::system::NotificationRemovals(), (std::vector<std::string>{"all-delivered", "all-pending"}));
  EXPECT_TRUE(backend().notifyAnswered) << "the answer still came";
}

TEST_F(Notifications, AClickDeliversTheRequestIdentifierOnTheMainThread) {
  show({.ID = "job-42", .Title = "Printed"});
  settle();
  // Discards the note from done, leaving the click alone in the record.
  heard();
  standin::system::ClickNotification("job-42");
  settle();
  EXPECT_EQ(heard(), "NotificationClicked(job-42)");
}

TEST_F(Notifications, UnsupportedOutsideABundleOrWithoutTheFramework) {
  // Without the framework the class lookup gives nothing, which is one of the two conditions for
  // support; the bare executable below fails the other.
  standin::system::SetFrameworkPresent("UserNotifications", false);
  EXPECT_FALSE(backend().NotificationsSupported());
  show({.ID = "a", .Title = "x"});
  // Read without settling, because an unsupported call answers done directly instead of going
  // through the loop.
  EXPECT_EQ(heard(), "done(a: not supported on this platform)") << "at once";

  standin::world::Reset(15);
  useBundle(base::fs::Executable().value(), {});  // a bare executable
  EXPECT_FALSE(backend().NotificationsSupported());
  show({.ID = "b", .Title = "x"});
  EXPECT_EQ(heard(), "done(b: not supported on this platform)");
  backend().RemoveNotification("b");
  backend().RemoveAllNotifications();
  EXPECT_TRUE(standin::system::NotificationRemovals().empty());
  EXPECT_EQ(standin::system::AuthorizationRequests(), 0);
}

}  // namespace
}  // namespace darwin

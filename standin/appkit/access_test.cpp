#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "standin/appkit/geometry.h"
#include "standin/appkit/views.h"
#include "standin/control/access.h"
#include "standin/control/world.h"
#include "standin/foundation/foundation.h"

extern "C" {
// Declared with C linkage to match the definitions; without it the linker would look for C++
// names.
void NSAccessibilityPostNotification(standin::id element, standin::id name);
void NSAccessibilityPostNotificationWithUserInfo(standin::id element, standin::id name, standin::id info);
standin::id NSAccessibilityActionDescription(standin::id action);
}

namespace standin {
namespace {

namespace ax = access;

uintptr_t h(id o) { return reinterpret_cast<uintptr_t>(o); }

class Accessibility : public testing::Test {
 protected:
  void SetUp() override { world::Reset(15); }
  void TearDown() override {
    // Runs after the pool in the test body has drained, so autoreleased arrays that hold these
    // objects have already let go.
    for (id o : owned) releaseObj(o);
  }
  id make(const char* cls) {
    id o = send(send(reinterpret_cast<id>(classNamed(cls)), "alloc"), "init");
    owned.push_back(o);
    return o;
  }
  std::vector<id> owned;
};

TEST_F(Accessibility, ElementAnswersWhatItsSettersStored) {
  withPool([&] {
    id e = make("NSAccessibilityElement");
    id parent = make("NSAccessibilityElement");
    EXPECT_TRUE(send<bool>(e, "isAccessibilityEnabled"));  // until told otherwise
    send<void>(e, "setAccessibilityRole:", string("AXButton"));
    send<void>(e, "setAccessibilityLabel:", string("Close"));
    send<void>(e, "setAccessibilityEnabled:", false);
    // The braces give the argument the exact type of the setter's int64_t parameter; a plain 4
    // would be an int.
    send<void>(e, "setAccessibilityIndex:", int64_t{4});
    send<void>(e, "setAccessibilityParent:", parent);
    send<void>(e, "setAccessibilityChildren:", autoreleaseObj(newArray({parent})));
    EXPECT_EQ(stringOf(send(e, "accessibilityRole")), "AXButton");
    EXPECT_FALSE(send<bool>(e, "isAccessibilityEnabled"));
    EXPECT_EQ(send<int64_t>(e, "accessibilityIndex"), 4);
    EXPECT_EQ(send(e, "accessibilityParent"), parent);
    // The legacy attribute names reach the same storage; the label is the description.
    EXPECT_EQ(ax::Attribute(h(e), "AXDescription"), "Close");
    EXPECT_EQ(ax::Attribute(h(e), "AXEnabled"), "0");
    EXPECT_EQ(ax::Attribute(h(e), "AXChildren"), "[1]");
    // An attribute that was never set comes back as no value at all, which differs from an empty
    // string.
    EXPECT_EQ(ax::Attribute(h(e), "AXTitle"), std::nullopt);
    // The log keeps the order of the calls and holds setters only; the getters and attribute reads
    // above leave no trace in it.
    EXPECT_EQ(ax::Setters(), (std::vector<ax::Setter>{{h(e), "setAccessibilityRole:", "AXButton"},
                                                       {h(e), "setAccessibilityLabel:", "Close"},
                                                       {h(e), "setAccessibilityEnabled:", "NO"},
                                                       {h(e), "setAccessibilityIndex:", "4"},
                                                       {h(e), "setAccessibilityParent:", "<NSAccessibilityElement>"},
                                                       {h(e), "setAccessibilityChildren:", "[1]"}}));
    // A plain element offers no action and performs none.
    EXPECT_FALSE(ax::Perform(h(e), "AXPress"));
    EXPECT_FALSE(ax::SetValue(h(e), "x"));
  });
}

bool yes(id, SEL) { return true; }

TEST_F(Accessibility, ViewsThatAreNoElementsStandForTheirSubviews) {
  // Static because a class name can be registered only once per process; the same class serves if
  // the test is repeated.
  static Class elementView = [] {
    Class c = objc_allocateClassPair(objc_getClass("NSView"), "StandinTestElementView", 0);
    class_addMethod(c, sel("isAccessibilityElement"), reinterpret_cast<IMP>(&yes), "c@:");
    objc_registerClassPair(c);
    return c;
  }();
  withPool([&] {
    id root = newView(classNamed("NSView"), rectOf(0, 0, 100, 100));
    id container = newView(classNamed("NSView"), rectOf(0, 0, 50, 50));
    id a = newView(elementView, rectOf(0, 0, 10, 10));
    id b = newView(elementView, rectOf(20, 0, 10, 10));
    // newView hands over a reference for each view, so all four are listed for release, including
    // those that also sit in a superview.
    owned = {root, container, a, b};
    addSubview(container, a);
    addSubview(root, container);
    addSubview(root, b);
    // The container is replaced by its own child a, which comes before b because the container was
    // added first. Going up from a still finds the container.
    EXPECT_EQ(ax::Children(h(root)), (std::vector<uintptr_t>{h(a), h(b)}));
    EXPECT_EQ(ax::Parent(h(a)), h(container));
  });
}

TEST_F(Accessibility, PostingIsRecordedAndHeardAtOnce) {
  withPool([&] {
    id e = make("NSAccessibilityElement");
    std::vector<std::string> heard;
    // The listener refers to a local vector, so it has to be gone before that vector is; the reset
    // further down drops it.
    ax::OnNote([&](const ax::Note& n) { heard.push_back(n.name); });
    NSAccessibilityPostNotification(e, string("AXValueChanged"));
    id info = autoreleaseObj(newDictionary({{string("AXAnnouncementKey"), string("Saved")},
                                            {string("AXPriorityKey"), numberWithInteger(50)}}));
    NSAccessibilityPostNotificationWithUserInfo(e, string("AXAnnouncementRequested"), info);
    EXPECT_EQ(ax::Notes(), (std::vector<ax::Note>{{h(e), "AXValueChanged", "", 0},
                                                   {h(e), "AXAnnouncementRequested", "Saved", 50}}));
    EXPECT_EQ(heard, (std::vector<std::string>{"AXValueChanged", "AXAnnouncementRequested"}));
    EXPECT_EQ(stringOf(NSAccessibilityActionDescription(string("AXScrollToVisible"))), "scroll to visible");
    world::Reset(15);  // forgets the records and the listener
    NSAccessibilityPostNotification(e, string("AXLayoutChanged"));
    // The count stays at two because the listener is gone, while the new note is still recorded.
    EXPECT_EQ(heard.size(), 2u);
    EXPECT_EQ(ax::NotesOn(h(e)), std::vector<std::string>{"AXLayoutChanged"});
  });
}

}  // namespace
}  // namespace standin

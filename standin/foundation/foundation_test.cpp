/*
 * Checks NSString's handling of UTF-8 and the delivery of notifications, sending messages through
 * the emulated runtime much as an application would. A fixture resets the world and opens an
 * autorelease pool around each test. The string test runs a table of byte sequences through one
 * initialiser, while the notification tests register observer classes at run time whose handlers
 * record what they see in globals. Those globals outlast a test, so each is cleared or set again
 * before it is compared.
 */
#include "standin/foundation/foundation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "standin/control/world.h"
#include "standin/foundation/notifications.h"

namespace standin {
namespace {

// The pool is pushed after the reset and popped in TearDown, which releases what the test body
// autoreleased.
class Foundation : public testing::Test {
 protected:
  void SetUp() override {
    world::Reset(15);
    pool_ = objc_autoreleasePoolPush();
  }
  void TearDown() override { objc_autoreleasePoolPop(pool_); }
  void* pool_ = nullptr;
};

id nsStringClass() { return reinterpret_cast<id>(objc_getClass("NSString")); }

// Encoding 4 is UTF-8. On refusal the initialiser has already released the allocated object, so
// only a non-null result is autoreleased.
id utf8(std::string_view bytes) {
  id s = send(send(nsStringClass(), "alloc"), "initWithBytes:length:encoding:", bytes.data(),
              static_cast<uint64_t>(bytes.size()), uint64_t{4});
  return s ? send(s, "autorelease") : nullptr;
}

TEST_F(Foundation, StringsTakeOnlyWellFormedUTF8AndKeepEveryByte) {
  struct Row {
    const char* name;
    std::string bytes;
    bool accepted;
    uint64_t utf16;
  } rows[] = {
      {"ASCII", "abc", true, 3},
      {"embedded NUL", std::string("a\0b", 3), true, 3},
      {"Chinese", "\xe6\x89\x93\xe5\x8d\xb0", true, 2},
      {"outside the BMP", "\xf0\x9f\x98\x80", true, 2},
      {"lone continuation byte", "a\x80", false, 0},
      {"overlong slash", "\xc0\xaf", false, 0},
      {"surrogate", "\xed\xa0\x80", false, 0},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", false, 0},
      {"truncated", "\xe6\x89", false, 0},
  };
  for (const Row& row : rows) {
    id s = utf8(row.bytes);
    ASSERT_EQ(s != nullptr, row.accepted) << row.name;
    if (!s) continue;
    EXPECT_EQ(send<uint64_t>(s, "lengthOfBytesUsingEncoding:", uint64_t{4}), row.bytes.size()) << row.name;
    EXPECT_EQ(send<uint64_t>(s, "length"), row.utf16) << row.name;
    // The length is passed explicitly because a C string would end at the NUL in the second row
    // and hide the byte after it.
    EXPECT_EQ(std::string(send<const char*>(s, "UTF8String"), row.bytes.size()), row.bytes) << row.name;
  }
}

std::vector<std::string> notesHeard;
void heardFirst(id, SEL, id note) { notesHeard.push_back("first:" + stringOf(send(note, "name"))); }
void heardSecond(id, SEL, id note) { notesHeard.push_back("second:" + stringOf(send(note, "name"))); }

// The second: handler is registered first, so the expected list shows order of registration and
// not of name. The first: handler has a nil name and hears Pong too; the workspace centre's post
// and the one after removal add nothing.
TEST_F(Foundation, NotificationCentresCallObserversInOrderByName) {
  Class c = objc_allocateClassPair(objc_getClass("NSObject"), "StandinTestObserver", 0);
  class_addMethod(c, sel("first:"), reinterpret_cast<IMP>(&heardFirst), "v@:@");
  class_addMethod(c, sel("second:"), reinterpret_cast<IMP>(&heardSecond), "v@:@");
  objc_registerClassPair(c);
  id observer = send(reinterpret_cast<id>(c), "new");
  id center = send(reinterpret_cast<id>(objc_getClass("NSNotificationCenter")), "defaultCenter");
  send<void>(center, "addObserver:selector:name:object:", observer, sel("second:"), string("Ping"), static_cast<id>(nullptr));
  send<void>(center, "addObserver:selector:name:object:", observer, sel("first:"), static_cast<id>(nullptr), static_cast<id>(nullptr));
  notesHeard.clear();
  postNotification(center, "Ping", nullptr);
  postNotification(center, "Pong", nullptr);
  postNotification(workspaceCenter(), "Ping", nullptr);  // another centre
  send<void>(center, "removeObserver:", observer);
  postNotification(center, "Ping", nullptr);
  EXPECT_EQ(notesHeard, (std::vector<std::string>{"second:Ping", "first:Ping", "first:Pong"}));
  releaseObj(observer);
}

long liveWhileHeard = 0;
void autoreleaseOne(id, SEL, id) {
  send(send(reinterpret_cast<id>(objc_getClass("NSObject")), "new"), "autorelease");
  // Taken after the autorelease, so the count still includes the new object, which is waiting in
  // the pool.
  liveWhileHeard = world::LiveObjects();
}

// AppKit posts without a pool of its own: what an observer autoreleases lives
// until the poster's pool drains (for an event, once the event is over).
TEST_F(Foundation, WhatObserversAutoreleaseLivesInThePostersPool) {
  Class c = objc_allocateClassPair(objc_getClass("NSObject"), "StandinTestAutoreleasingObserver", 0);
  class_addMethod(c, sel("heard:"), reinterpret_cast<IMP>(&autoreleaseOne), "v@:@");
  objc_registerClassPair(c);
  id observer = send(reinterpret_cast<id>(c), "new");
  id center = send(reinterpret_cast<id>(objc_getClass("NSNotificationCenter")), "defaultCenter");
  send<void>(center, "addObserver:selector:name:object:", observer, sel("heard:"), string("Closing"),
             static_cast<id>(nullptr));
  long before = world::LiveObjects();
  void* poster = objc_autoreleasePoolPush();
  postNotification(center, "Closing", nullptr);
  // An equal count means the handler's object and the notification both survived the post; popping
  // the poster's pool must then bring the count back to before.
  EXPECT_EQ(world::LiveObjects(), liveWhileHeard) << "nothing is freed when the post returns";
  objc_autoreleasePoolPop(poster);
  EXPECT_EQ(world::LiveObjects(), before);
  send<void>(center, "removeObserver:", observer);
  releaseObj(observer);
}

}  // namespace
}  // namespace standin

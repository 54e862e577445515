/*
 * Drives the emulated Objective-C runtime through the same C entry points the backend uses,
 * checking message dispatch, class creation, object lifetime and blocks. Plain functions at the
 * top serve as method bodies, which tests register under selectors and then reach through the
 * typed send helpers, so a wrong register, cache slot or class lookup shows up as a wrong number.
 * Misuse is checked with death tests that match the strict-mode message. Classes and added methods
 * belong to the process rather than to a test, so class names differ between tests, while the
 * profile and trace are set up afresh by the fixture.
 */
#include "standin/objc/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "standin/control/world.h"
#include "standin/objc/blocks.h"
#include "testsupport/death_tests.h"

namespace standin {
namespace {

struct Point {
  double x, y;
};
struct Range {
  uint64_t location, length;
};
// At 32 bytes this exceeds the 16-byte limit in sendSel, so a message returning it goes through
// objc_msgSend_stret. Point and Range are exactly 16 bytes and stay with objc_msgSend.
struct Rect {
  Point origin;
  Point size;
};

// Each argument has its own weight, so two different values arriving in swapped places change the
// sum. For 1 to 8 it gives 1 + 4 + 9 + 16 + 25 + 36 + 49 + 64 = 204.
uint64_t sum8(id, SEL, uint64_t a, uint64_t b, uint64_t c, uint64_t d, uint64_t e, uint64_t f, uint64_t g,
              uint64_t h) {
  return a + 2 * b + 3 * c + 4 * d + 5 * e + 6 * f + 7 * g + 8 * h;
}
// The integer sits between two doubles because the calling convention numbers integer and
// floating-point registers separately. With 1.5, 4 and 0.25 the result is 1.5 * 4 + 0.25 = 6.25.
double mix(id, SEL, double x, int64_t n, double y) { return x * static_cast<double>(n) + y; }
Point shift(id, SEL, double x, double y) { return {x + 1, y + 2}; }
Range span(id, SEL, uint64_t location, uint64_t length) { return {location * 10, length * 10}; }
Rect scale(id, SEL, Rect r, double by) {
  return {{r.origin.x * by, r.origin.y * by}, {r.size.x * by, r.size.y * by}};
}

// A class the way the backend makes one: allocated, filled and registered
// through the C interface.
Class dispatchClass() {
  // Built once per process and kept in a static, because allocating a second class pair under the
  // same name returns null.
  static Class c = [] {
    Class k = objc_allocateClassPair(objc_getClass("NSObject"), "StandinDispatchTarget", 0);
    class_addMethod(k, sel_registerName("sum:::::::"), reinterpret_cast<IMP>(&sum8), "Q@:QQQQQQQQ");
    class_addMethod(k, sel_registerName("mix:n:y:"), reinterpret_cast<IMP>(&mix), "d@:dqd");
    class_addMethod(k, sel_registerName("shift:y:"), reinterpret_cast<IMP>(&shift), "{Point=dd}@:dd");
    class_addMethod(k, sel_registerName("span:length:"), reinterpret_cast<IMP>(&span), "{Range=QQ}@:QQ");
    class_addMethod(k, sel_registerName("scale:by:"), reinterpret_cast<IMP>(&scale), "{Rect}@:{Rect}d");
    objc_registerClassPair(k);
    return k;
  }();
  return c;
}

// Looks the selector up through the C interface and checks no encoding. The argument and result
// types given here become the function type of the call, so they must match the method exactly: a
// bare 1 would travel as an int, hence the 1ull and int64_t{4} at the call sites.
template <class R, class... A>
R call(id target, const char* name, A... a) {
  return sendSel<R>(target, sel_registerName(name), a...);
}

// Death tests re-run themselves in a fresh process rather than fork one
// that has threads (the sanitizers' among them).
const bool threadsafeDeathTests = testsupport::UseThreadsafeDeathTests();

class Runtime : public testing::Test {
 protected:
  // Some tests switch the profile or turn strict mode off and do not put it back; this call before
  // each test is what separates them.
  void SetUp() override { world::Reset(15); }
};

// Each row is sent three times: a cache miss, a hit, and to nil.
TEST_F(Runtime, SendsReachTheMethodWithEveryArgumentAndResultKind) {
  // A class can be the receiver of a message because ClassRec keeps its metaclass where an Object
  // keeps its class.
  id obj = send(reinterpret_cast<id>(dispatchClass()), "new");
  struct Row {
    const char* name;
    std::function<bool(id)> check;
    std::function<bool()> nilIsZero;
  } rows[] = {
      {"word, eight arguments (two on the stack)",
       [](id o) { return call<uint64_t>(o, "sum:::::::", 1ull, 2ull, 3ull, 4ull, 5ull, 6ull, 7ull, 8ull) == 204; },
       [] { return call<uint64_t>(nullptr, "sum:::::::", 1ull, 2ull, 3ull, 4ull, 5ull, 6ull, 7ull, 8ull) == 0; }},
      {"double among integers", [](id o) { return call<double>(o, "mix:n:y:", 1.5, int64_t{4}, 0.25) == 6.25; },
       [] { return call<double>(nullptr, "mix:n:y:", 1.5, int64_t{4}, 0.25) == 0; }},
      {"point in two registers",
       [](id o) {
         Point p = call<Point>(o, "shift:y:", 3.0, 4.0);
         return p.x == 4 && p.y == 6;
       },
       [] {
         Point p = call<Point>(nullptr, "shift:y:", 3.0, 4.0);
         return p.x == 0 && p.y == 0;
       }},
      {"range in rax and rdx",
       [](id o) {
         Range r = call<Range>(o, "span:length:", uint64_t{7}, uint64_t{9});
         return r.location == 70 && r.length == 90;
       },
       [] {
         Range r = call<Range>(nullptr, "span:length:", uint64_t{7}, uint64_t{9});
         return r.location == 0 && r.length == 0;
       }},
      {"rectangle through the structure-returning send",
       [](id o) {
         Rect r = call<Rect>(o, "scale:by:", Rect{{1, 2}, {3, 4}}, 2.0);
         return r.origin.x == 2 && r.origin.y == 4 && r.size.x == 6 && r.size.y == 8;
       },
       nullptr},
  };
  for (const Row& row : rows) {
    EXPECT_TRUE(row.check(obj)) << row.name << " (miss)";
    EXPECT_TRUE(row.check(obj)) << row.name << " (hit)";
    // The rectangle row leaves this function empty: a structure-returning send to nil ends the
    // process in strict mode, so it has a death test of its own.
    if (row.nilIsZero) {
      EXPECT_TRUE(row.nilIsZero()) << row.name << " (nil)";
    }
  }
  releaseObj(obj);
}

TEST_F(Runtime, RectangleSendToNilIsAViolation) {
  // The statement runs in a child process and the pattern is matched against what that child
  // writes to stderr. The message names just the selector, since nil has no class to show.
  EXPECT_DEATH(call<Rect>(nullptr, "scale:by:", Rect{{1, 2}, {3, 4}}, 2.0),
               "standin: strict: structure-returning message scale:by: sent to nil");
}

id cls(const char* name) { return reinterpret_cast<id>(objc_getClass(name)); }
// The result has been allocated but not initialised, so it can still take its one initialiser. An
// object from "new" has already used it up.
id allocOf(const char* name) { return send(cls(name), "alloc"); }

TEST_F(Runtime, AnObjectTakesOneInitialiser) {
  long before = world::LiveObjects();
  struct Row {
    const char* name;
    std::function<id()> make;
  } allowed[] = {
      {"init", [] { return send(allocOf("NSObject"), "init"); }},
      {"new", [] { return send(cls("NSObject"), "new"); }},
      {"a designated initialiser", [] { return call<id>(allocOf("NSView"), "initWithFrame:", Rect{{0, 0}, {10, 10}}); }},
      {"one that calls another on itself",
       [] {
         id config = send(allocOf("WKWebViewConfiguration"), "init");
         // The test drops its own reference to the configuration straight after this, so the live
         // count below returns to its start only if freeing the view also gives up whatever it
         // holds on the configuration.
         id view = call<id>(allocOf("WKWebView"), "initWithFrame:configuration:", Rect{{0, 0}, {10, 10}}, config);
         releaseObj(config);
         return view;
       }},
  };
  for (const Row& row : allowed) {
    id made = row.make();
    EXPECT_NE(made, nullptr) << row.name;
    releaseObj(made);
  }
  EXPECT_EQ(world::LiveObjects(), before);
  // Has to come before strict mode is turned off below, where a violation is traced on purpose.
  EXPECT_FALSE(world::Traced("already initialised"));

  // Objects made inside a death statement exist only in the child process, so they need no release
  // here. The brackets are escaped because the expected text is a regular expression.
  EXPECT_DEATH(call<id>(send(allocOf("NSView"), "init"), "initWithFrame:", Rect{{0, 0}, {10, 10}}),
               "standin: strict: -\\[NSView initWithFrame:\\] sent to an object that is already initialised");
  EXPECT_DEATH(send(send(allocOf("NSObject"), "init"), "init"),
               "standin: strict: -\\[NSObject init\\] sent to an object that is already initialised");
  void* pool = objc_autoreleasePoolPush();
  EXPECT_DEATH(send(send(cls("NSMutableArray"), "array"), "init"),
               "standin: strict: -\\[NSMutableArray init\\] sent to an object that is already initialised")
      << "a factory's object is initialised";
  objc_autoreleasePoolPop(pool);

  // Without strict mode the same misuse is traced as a violation and the send still returns, which
  // lets the parent process inspect the trace.
  world::SetStrict(false);
  id twice = send(send(allocOf("NSObject"), "init"), "init");
  EXPECT_TRUE(world::Traced("violation: -[NSObject init] sent to an object that is already initialised"));
  releaseObj(twice);
}

TEST_F(Runtime, AWeakSlotReadsNilOnceItsObjectIsFreed) {
  id a = send(cls("NSObject"), "new");
  id b = send(cls("NSObject"), "new");
  id first = nullptr, second = nullptr;
  storeWeak(&first, a);
  storeWeak(&second, a);
  // Storing again must detach the slot from a. If a still knew of it, freeing a would clear a slot
  // that by now refers to b.
  storeWeak(&second, b);
  // "new" gave the only reference and storeWeak adds none, so this single release frees the
  // object.
  releaseObj(a);
  EXPECT_EQ(loadWeak(&first), nullptr);
  EXPECT_EQ(loadWeak(&second), b) << "moved to another object before the first went";
  // The slots are locals, and a slot must be set to nil before it goes away. Doing so while b is
  // alive ends the runtime's interest in it, so the later release of b has nothing to clear.
  storeWeak(&second, nullptr);
  releaseObj(b);
  EXPECT_EQ(loadWeak(&second), nullptr);
}

uint64_t answer1(id, SEL) { return 1; }
uint64_t answer2(id, SEL) { return 2; }

TEST_F(Runtime, SuperSendStartsAtTheNamedClass) {
  Class a = objc_allocateClassPair(objc_getClass("NSObject"), "StandinSuperA", 0);
  class_addMethod(a, sel_registerName("who"), reinterpret_cast<IMP>(&answer1), "Q@:");
  objc_registerClassPair(a);
  Class b = objc_allocateClassPair(a, "StandinSuperB", 0);
  class_addMethod(b, sel_registerName("who"), reinterpret_cast<IMP>(&answer2), "Q@:");
  objc_registerClassPair(b);
  // Adds no method of its own, so a plain send to its instance has to climb to StandinSuperB and
  // answers 2.
  Class c = objc_allocateClassPair(b, "StandinSuperC", 0);
  objc_registerClassPair(c);

  id obj = send(reinterpret_cast<id>(c), "new");
  EXPECT_EQ(call<uint64_t>(obj, "who"), 2u);
  // This is what [super who] inside a method of StandinSuperB would pass: the full receiver, with
  // the search starting at StandinSuperA. Starting from the superclass of the receiver's own class
  // would find StandinSuperB again and answer 2 instead of 1.
  objc_super_rec fromB{obj, class_getSuperclass(b)};
  auto super = reinterpret_cast<uint64_t (*)(objc_super_rec*, SEL)>(&objc_msgSendSuper);
  EXPECT_EQ(super(&fromB, sel_registerName("who")), 1u);
  EXPECT_EQ(super(&fromB, sel_registerName("who")), 1u) << "from the cache";
  // The class named here does have the method and would answer 1, so the zero comes from the nil
  // receiver.
  objc_super_rec nilReceiver{nullptr, a};
  EXPECT_EQ(super(&nilReceiver, sel_registerName("who")), 0u);
  releaseObj(obj);
}

TEST_F(Runtime, ClassPairsAreDeclaredOnce) {
  Class c = objc_allocateClassPair(objc_getClass("NSObject"), "StandinOnce", 0);
  ASSERT_NE(c, nullptr);
  // Allocation alone reserves the name, although objc_getClass does not find the class until it is
  // registered.
  EXPECT_EQ(objc_allocateClassPair(objc_getClass("NSObject"), "StandinOnce", 0), nullptr) << "pending";
  EXPECT_EQ(objc_getClass("StandinOnce"), nullptr) << "not registered yet";
  objc_registerClassPair(c);
  EXPECT_EQ(objc_getClass("StandinOnce"), c);
  EXPECT_EQ(objc_allocateClassPair(objc_getClass("NSObject"), "StandinOnce", 0), nullptr) << "registered";
  // The operands run left to right, so answer1 is offered first and the pair may not both be
  // accepted. Both come after registration, so the class is already visible by name.
  EXPECT_FALSE(class_addMethod(c, sel_registerName("who"), reinterpret_cast<IMP>(&answer1), "Q@:") &&
               class_addMethod(c, sel_registerName("who"), reinterpret_cast<IMP>(&answer2), "Q@:"))
      << "a second method of one name is refused";
}

TEST_F(Runtime, ProtocolsByName) {
  Class c = objc_allocateClassPair(objc_getClass("NSObject"), "StandinDelegateLike", 0);
  Protocol* p = objc_getProtocol("NSApplicationDelegate");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(objc_getProtocol("NoSuchProtocol"), nullptr);
  EXPECT_TRUE(class_addProtocol(c, p));
  objc_registerClassPair(c);
  id obj = send(reinterpret_cast<id>(c), "new");
  EXPECT_TRUE(call<bool>(obj, "conformsToProtocol:", p));
  EXPECT_FALSE(call<bool>(obj, "conformsToProtocol:", objc_getProtocol("NSWindowDelegate")));
  releaseObj(obj);
}

uint64_t newer(id, SEL) { return 14; }

// The integer and double sends check that both kinds of result register are cleared. The record
// keeps the order of sending and marks instance messages with "-" and class messages with "+".
TEST_F(Runtime, UnemulatedMessagesAnswerZeroAndAreRecorded) {
  id obj = send(reinterpret_cast<id>(objc_getClass("NSObject")), "new");
  EXPECT_EQ(call<uint64_t>(obj, "frobnicate:", uint64_t{5}), 0u);
  EXPECT_EQ(call<double>(obj, "frobnicateDouble"), 0.0);
  EXPECT_EQ(call<uint64_t>(reinterpret_cast<id>(objc_getClass("NSObject")), "classFrob"), 0u);
  EXPECT_EQ(world::Unemulated(),
            (std::vector<std::string>{"-[NSObject frobnicate:]", "-[NSObject frobnicateDouble]", "+[NSObject classFrob]"}));
  releaseObj(obj);
}

TEST_F(Runtime, RespondsToSelectorFollowsTheProfile) {
  Class c = objc_getClass("NSObject");
  // This adds the method to NSObject itself for the rest of the process; the since value of 14 is
  // what hides it under the macOS 13 profile.
  addEmulated(c, "standinOnlyOn14", reinterpret_cast<IMP>(&newer), 14);
  id obj = send(reinterpret_cast<id>(c), "new");
  SEL s = sel_registerName("standinOnlyOn14");
  world::Reset(13);
  EXPECT_FALSE(call<bool>(obj, "respondsToSelector:", s));
  EXPECT_EQ(call<uint64_t>(obj, "standinOnlyOn14"), 0u) << "not sent on macOS 13";
  // The same selector was just sent under 13 and found nothing. It must now reach the method, so
  // no lookup result from the earlier profile may outlive the switch.
  world::Reset(14);
  EXPECT_TRUE(call<bool>(obj, "respondsToSelector:", s));
  EXPECT_EQ(call<uint64_t>(obj, "standinOnlyOn14"), 14u);
  EXPECT_FALSE(call<bool>(obj, "respondsToSelector:", sel_registerName("neverEmulated")));
  releaseObj(obj);
}

void answerNothing(id, SEL, id) {}

TEST_F(Runtime, CallingAMethodByAnotherEncodingIsAViolation) {
  Class c = objc_allocateClassPair(objc_getClass("NSObject"), "StandinEncoded", 0);
  // The encoding string given here is what callOut later compares with the caller's; the C++ type
  // of the function plays no part in that check.
  class_addMethod(c, sel_registerName("applicationShouldTerminate:"), reinterpret_cast<IMP>(&answerNothing),
                  "v@:@");
  class_addMethod(c, sel_registerName("flag:"), reinterpret_cast<IMP>(&answerNothing), "B@:B");
  objc_registerClassPair(c);
  id obj = send(reinterpret_cast<id>(c), "new");
  callOut<void>(obj, "flag:", "c@:c", static_cast<signed char>(1));  // BOOL either way
  // The method returns nothing while the caller expects a 64-bit answer, so without the check the
  // caller would take whatever the result register happened to hold as the reply.
  EXPECT_DEATH(callOut<uint64_t>(obj, "applicationShouldTerminate:", "Q@:@", obj),
               "standin: strict: -\\[StandinEncoded applicationShouldTerminate:\\] is registered as \"v@:@\" but "
               "called as \"Q@:@\"");
  releaseObj(obj);
}

TEST_F(Runtime, AppKitMessagesOffTheMainThreadAreViolations) {
  // The thread is started inside the death statement, so it exists only in the child process and
  // the parent stays free of it.
  EXPECT_DEATH(
      {
        std::thread t([] { send(reinterpret_cast<id>(objc_getClass("NSApplication")), "sharedApplication"); });
        t.join();
      },
      "standin: strict: \\+\\[NSApplication sharedApplication\\] sent off the main thread");
}

TEST_F(Runtime, ObjectsAndPoolsGiveEveryObjectBack) {
  long before = world::LiveObjects();
  Class c = objc_getClass("NSObject");
  id kept = send(reinterpret_cast<id>(c), "new");
  void* outer = objc_autoreleasePoolPush();
  send(send(reinterpret_cast<id>(c), "new"), "autorelease");
  void* inner = objc_autoreleasePoolPush();
  send(send(reinterpret_cast<id>(c), "new"), "autorelease");
  // Adds a reference to an existing object, not a new object, so the live count stays at three
  // above the start: kept and one object in each pool. Popping the outer pool frees those two and
  // takes the count of kept from 2 back to 1.
  send(send(kept, "retain"), "autorelease");
  EXPECT_EQ(world::LiveObjects(), before + 3);
  objc_autoreleasePoolPop(outer);  // the inner pool, left open, goes with it
  (void)inner;
  EXPECT_EQ(world::LiveObjects(), before + 1);
  EXPECT_EQ(call<uint64_t>(kept, "retainCount"), 1u);
  releaseObj(kept);
  EXPECT_EQ(world::LiveObjects(), before);
}

// A literal of the usual block ABI with a captured counter that the copy and
// dispose helpers track, as a compiler would lay it out.
struct counterBlock {
  BlockLayout head;
  std::atomic<int>* holders;
};
std::atomic<int> disposed{0};
// Counts the copies that hold the counter. The literal on the stack is not counted, so the counter
// reads 0 before the first copy and 1 after it.
void copyHelper(void* dst, const void* src) {
  static_cast<counterBlock*>(dst)->holders = static_cast<const counterBlock*>(src)->holders;
  static_cast<counterBlock*>(dst)->holders->fetch_add(1);
}
void disposeHelper(const void* b) {
  static_cast<const counterBlock*>(b)->holders->fetch_sub(1);
  disposed++;
}
// A block's function receives the block itself as its first argument and reaches captured data
// through it. With one holder, an argument of 41 gives 42.
int64_t invokeCounter(counterBlock* self, int64_t x) { return x + self->holders->load(); }
// The size tells _Block_copy how many bytes to duplicate, captured pointer included. The two
// helpers are used because the literal sets kBlockHasCopyDispose.
BlockDescriptor counterDescriptor{0, sizeof(counterBlock), &copyHelper, &disposeHelper};

TEST_F(Runtime, BlocksCopyToTheHeapAndFreeWithTheirLastReference) {
  std::atomic<int> holders{0};
  counterBlock literal{{&_NSConcreteStackBlock, kBlockHasCopyDispose, 0, reinterpret_cast<void (*)()>(&invokeCounter),
                        &counterDescriptor},
                       &holders};
  long before = world::LiveBlocks();
  disposed = 0;
  auto* heap = static_cast<id>(_Block_copy(&literal));
  ASSERT_NE(static_cast<void*>(heap), static_cast<void*>(&literal));
  EXPECT_EQ(holders.load(), 1);
  EXPECT_EQ(world::LiveBlocks(), before + 1);
  EXPECT_EQ(invokeBlock<int64_t>(heap, int64_t{41}), 42);
  // Returns the same pointer but still adds a reference, making two. The retain below makes three
  // and the pool takes that one back, so it needs both _Block_release and the release message to
  // free the block.
  EXPECT_EQ(send(heap, "copy"), heap) << "a heap block is shared, not copied again";
  void* pool = objc_autoreleasePoolPush();
  send(send(heap, "retain"), "autorelease");
  objc_autoreleasePoolPop(pool);
  _Block_release(heap);
  EXPECT_EQ(disposed.load(), 0);
  // Drops the last reference by message rather than by the C function, showing that both work on
  // one count. The dispose helper runs exactly once, here.
  send<void>(heap, "release");
  EXPECT_EQ(disposed.load(), 1);
  EXPECT_EQ(holders.load(), 0);
  EXPECT_EQ(world::LiveBlocks(), before);
}

}  // namespace
}  // namespace standin

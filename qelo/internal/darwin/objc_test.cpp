/*
 * Exercises the bridge against a live runtime: compile-time type encodings, typed and super sends,
 * conversions, autorelease pools, blocks, and what happens when a callback fails. Tests that need
 * the runtime use a fixture that resets the simulated world and holds an autorelease pool open
 * around the body, so the autoreleased results of the conversions have somewhere to go. Plain
 * functions near each test serve as method bodies, and classDef turns them into classes. Class
 * names belong to the whole process, so those declarations sit behind function-local statics or
 * use a name found in one test only.
 */
#include "qelo/internal/darwin/objc.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "base/errors.h"
#include "base/fs.h"
#include "base/chan.h"
#include "base/task.h"
#include "qelo/internal/darwin/harness_test.h"
#include "standin/control/clock.h"
#include "standin/control/world.h"

namespace darwin {
namespace {

// The order in SetUp matters: the entries of rt start as null pointers, so the backend has to be
// up before poolPush can be called, and the pool is pushed after the reset so that it belongs to
// the fresh world.
class Bridge : public testing::Test {
 protected:
  void SetUp() override {
    backend();
    standin::world::Reset(15);
    pool_ = rt.poolPush();
  }
  void TearDown() override { rt.poolPop(pool_); }
  void* pool_ = nullptr;
};

using objc::ID;
using objc::Ptr;
using objc::SEL;

// Needs no fixture, since encodings come from C++ types alone. The rows cover the less obvious
// cases: long encodes as q, const on a pointee is dropped, and void* and const char* have codes of
// their own while int* is built as ^ plus i. A structure passed by value spells out its members,
// but behind a pointer only its name appears.
TEST(Encoding, FollowsTheSignature) {
  struct Row {
    std::string got;
    const char* want;
  } rows[] = {
      {encodingOf<void (*)(ID, SEL, ID)>(), "v@:@"},
      {encodingOf<unsigned long (*)(ID, SEL, ID)>(), "Q@:@"},
      {encodingOf<bool (*)(ID, SEL, ID, bool)>(), "B@:@B"},
      {encodingOf<void (*)(ID, SEL, ID, bool, Ptr)>(), "v@:@B^"},
      {encodingOf<void (*)(ID, SEL, ID, ID, ID, Ptr)>(), "v@:@@@^"},
      {encodingOf<ID (*)(ID, SEL, ID)>(), "@@:@"},
      {encodingOf<long (*)(ID, SEL, objc::Class, int, unsigned, short, unsigned short)>(), "q@:#iIsS"},
      {encodingOf<void (*)(ID, SEL, signed char, unsigned char, float, double)>(), "v@:cCfd"},
      {encodingOf<void (*)(ID, SEL, void*, const char*, int*)>(), "v@:^v*^i"},
      {encodingOf<nsRange (*)(ID, SEL)>(), "{_NSRange=QQ}@:"},
      {encodingOf<NSRect (*)(ID, SEL, NSPoint, NSSize)>(),
       "{NSRect={NSPoint=dd}{NSSize=dd}}@:{NSPoint=dd}{NSSize=dd}"},
      {encodingOf<void (*)(ID, SEL, NSRect*, const nsRange*)>(), "v@:^{NSRect}^{_NSRange}"},
  };
  for (const Row& row : rows) EXPECT_EQ(row.got, row.want);
  // The four characters are v, @, : and @; the static_assert fails to build if the encoding stops
  // being a constant expression.
  static_assert(signature<void (*)(ID, SEL, ID)>::value.size == 4, "derived while compiling");
}

// ---- a class declared the way the backend declares its own
int64_t wordOf(ID, SEL, int64_t a, int64_t b) { return a * 100 + b; }
double floatOf(ID, SEL) { return 2.5; }
NSPoint pointOf(ID, SEL) { return {1.5, -2}; }
NSSize sizeOf(ID, SEL) { return {640, 480}; }
NSRect rectOf(ID, SEL) { return {{10, 20}, {300, 200}}; }
NSRect insetOf(ID, SEL, NSRect r) { return {{r.Origin.X + 1, r.Origin.Y + 1}, {r.Size.Width - 2, r.Size.Height - 2}}; }
NSPoint convertOf(ID, SEL, NSPoint p, ID) { return {p.X * 2, p.Y * 2}; }

// The static keeps registration to one run, because declaring the same name again ends the
// process. Each selector has one colon per argument after the receiver and selector, matching the
// function behind it.
objc::Class sendTarget() {
  static objc::Class c = classDef("BridgeSendTarget", "NSObject", {},
                                  {method<&wordOf>("word:with:"), method<&floatOf>("floatValue"),
                                   method<&pointOf>("point"), method<&sizeOf>("size"), method<&rectOf>("frame"),
                                   method<&insetOf>("inset:"), method<&convertOf>("convertPoint:fromView:")});
  return c;
}

// Each result has a different shape (word, double, two doubles, four doubles), so a send through
// the wrong function type or entry point would show up as wrong numbers. For word:with: the
// arguments 4 and 2 give 4 * 100 + 2 = 402, which also proves their order.
TEST_F(Bridge, TypedSendsReachTheMethodAndNilAnswersZero) {
  // The object from alloc and init is owned by the caller; autorelease hands that reference to the
  // fixture's pool.
  ID obj = autorelease(sendID(sendID(sendTarget(), "alloc"), "init"));
  EXPECT_EQ(sendInt(obj, "word:with:", 4, 2), 402);
  EXPECT_EQ(msgGetFloat(obj, sel("floatValue")), 2.5);
  EXPECT_EQ(msgGetPoint(obj, sel("point")), (NSPoint{1.5, -2}));
  EXPECT_EQ(msgGetSize(obj, sel("size")), (NSSize{640, 480}));
  EXPECT_EQ(msgGetRect(obj, sel("frame")), (NSRect{{10, 20}, {300, 200}}));
  EXPECT_EQ(msgRectGetRect(obj, sel("inset:"), NSRect{{0, 0}, {10, 10}}), (NSRect{{1, 1}, {8, 8}}));
  EXPECT_EQ(msgPointIDGetPoint(obj, sel("convertPoint:fromView:"), NSPoint{3, 4}, ID{}), (NSPoint{6, 8}));

  // In strict mode a structure-returning send to nil would abort the process;
  // the typed sends answer zero without sending.
  EXPECT_EQ(sendInt(ID{}, "word:with:", 4, 2), 0);
  EXPECT_EQ(msgGetFloat(ID{}, sel("floatValue")), 0);
  EXPECT_EQ(msgGetPoint(ID{}, sel("point")), NSPoint{});
  EXPECT_EQ(msgGetSize(ID{}, sel("size")), NSSize{});
  EXPECT_EQ(msgGetRect(ID{}, sel("frame")), NSRect{});
  EXPECT_EQ(msgRectGetRect(ID{}, sel("inset:"), NSRect{{0, 0}, {10, 10}}), NSRect{});
  // The test class has no such method, which does not matter here because a nil receiver is
  // answered before any lookup.
  EXPECT_EQ(msgRectUintGetRect(ID{}, sel("contentRectForFrameRect:styleMask:"), NSRect{{0, 0}, {10, 10}}, 1),
            NSRect{});
}

uint64_t whoA(ID, SEL) { return 1; }
uint64_t whoB(ID, SEL) { return 2; }
// Records which setFrameSize: ran: setSizeA stores the size it was given, while setSizeB stores -1
// by -1 to show that the search started too low.
NSSize lastSize;
void setSizeA(ID, SEL, NSSize s) { lastSize = s; }
void setSizeB(ID, SEL, NSSize) { lastSize = {-1, -1}; }
// Answers the receiver only when X arrives as 7, so one comparison checks both the point argument
// and the returned object.
ID hitA(ID self, SEL, NSPoint p) { return p.X == 7 ? self : ID{}; }
ID hitB(ID, SEL, NSPoint) { return ID{}; }

// The chain is C, B, A, and C adds no methods. A plain send finds B's who and gives 2. A super
// send naming B starts at A and gives 1, although the receiver is a C; starting from the
// receiver's own class would reach B again, and a real override calling super that way would
// recurse without end.
TEST_F(Bridge, SuperSendsStartAboveTheNamedClass) {
  static bool declared = [] {
    classDef("BridgeSuperA", "NSObject", {},
             {method<&whoA>("who"), method<&setSizeA>("setFrameSize:"), method<&hitA>("hitTest:")});
    classDef("BridgeSuperB", "BridgeSuperA", {},
             {method<&whoB>("who"), method<&setSizeB>("setFrameSize:"), method<&hitB>("hitTest:")});
    classDef("BridgeSuperC", "BridgeSuperB", {}, {});
    return true;
  }();
  (void)declared;
  ID obj = autorelease(alloc("BridgeSuperC"));
  EXPECT_EQ(send(obj, "who"), 2u);
  EXPECT_EQ(sendSuper(obj, "BridgeSuperB", sel("who")), 1u) << "the named class's superclass, not the receiver's";
  EXPECT_EQ(sendSuper(obj, "BridgeSuperC", sel("who")), 2u);
  sendSuperSize(obj, "BridgeSuperB", sel("setFrameSize:"), NSSize{30, 40});
  EXPECT_EQ(lastSize, (NSSize{30, 40}));
  EXPECT_EQ(sendSuperPoint(obj, "BridgeSuperB", sel("hitTest:"), NSPoint{7, 0}), obj);
}

const char* noText(ID, SEL) { return nullptr; }

TEST_F(Bridge, ConversionsAtTheirEdges) {
  // The comma expression discards the class and leaves true, so the static exists just to run
  // classDef once.
  static const bool declared = (classDef("BridgeNullUTF8String", "NSString", {}, {method<&noText>("UTF8String")}), true);
  (void)declared;
  EXPECT_EQ(fromNSString(ID{}), "");
  EXPECT_EQ(fromNSString(autorelease(alloc("BridgeNullUTF8String"))), "") << "UTF8String answering NULL";
  // The explicit length of 5 keeps the embedded NULs; a conversion that measured the text up to
  // the first NUL would return only "a".
  EXPECT_EQ(fromNSString(nsString(std::string("a\0b\0c", 5))), std::string("a\0b\0c", 5));
  EXPECT_EQ(fromNSString(nsString("打印")), "打印");
  EXPECT_FALSE(nsString("\xff\xfe")) << "not UTF-8";

  // Empty input is not symmetric: an empty vector converts to nil, nil converts back to nullopt,
  // and an empty NSData object converts to an empty vector.
  EXPECT_FALSE(nsData({}));
  EXPECT_EQ(fromNSData(ID{}), std::nullopt);
  EXPECT_EQ(fromNSData(sendID(class_("NSData"), "data")), std::vector<uint8_t>{});
  EXPECT_EQ(fromNSData(nsData({0, 1, 255})), (std::vector<uint8_t>{0, 1, 255}));

  EXPECT_TRUE(arrayItems(ID{}).empty());
  std::vector<ID> three = {nsString("a"), nsString("b"), nsString("c")};
  // Compares object identifiers, not text, so the array must return the very same objects in the
  // same order.
  EXPECT_EQ(arrayItems(nsArray(three)), three);

  EXPECT_EQ(sendInt(nsNumberInt(-42), "longLongValue"), -42);
  EXPECT_TRUE(sendBool(nsBool(true), "boolValue"));
  EXPECT_FALSE(sendBool(nsBool(false), "boolValue"));

  EXPECT_FALSE(nsURL("not a url"));
  EXPECT_EQ(fromNSString(sendID(nsURL("https://example.com/a?b=1"), "absoluteString")), "https://example.com/a?b=1");
  EXPECT_EQ(fromNSString(sendID(fileURL("/tmp/a b"), "absoluteString")), "file:///tmp/a%20b");

  EXPECT_FALSE(respondsTo(ID{}, "description"));
  EXPECT_TRUE(respondsTo(nsString("x"), "UTF8String"));
  EXPECT_FALSE(respondsTo(nsString("x"), "noSuchSelector"));
  EXPECT_EQ(fromNSString(appKitString("NSNoSuchStringConstant")), "NSNoSuchStringConstant");
  EXPECT_TRUE(sel("anySelectorNameAtAll:"));
}

// A file reference URL names a file by identity, not path, and filePathURLBytes turns it into a
// path URL. When it resolves, the trailing NUL is dropped; input that is not a reference, or does
// not resolve, comes back byte for byte, NULs included.
TEST_F(Bridge, FileReferenceURLBytes) {
  auto dir = base::fs::MkdirTemp(base::fs::TempDir(), "darwin-url-*");
  ASSERT_TRUE(dir.ok());
  std::string path = base::fs::Join(*dir, "label.zpl");
  ASSERT_FALSE(base::fs::WriteFile(path, "^XA^XZ", 0644));
  std::string reference = fromNSString(sendID(sendID(fileURL(path), "fileReferenceURL"), "absoluteString"));
  // Guards the second row: if the system gave back an ordinary path URL, that row would no longer
  // test resolution.
  ASSERT_TRUE(reference.rfind("file:///.file/id=", 0) == 0) << reference;
  auto bytes = [](std::string s) { return std::vector<uint8_t>(s.begin(), s.end()); };
  struct Row {
    const char* name;
    std::vector<uint8_t> in;
    std::vector<uint8_t> want;
  } rows[] = {
      {"a plain file URL keeps its trailing NULs", bytes(std::string("file:///tmp/a\0\0", 15)),
       bytes(std::string("file:///tmp/a\0\0", 15))},
      {"a reference that resolves", bytes(reference + std::string("\0", 1)), bytes("file://" + path)},
      {"a reference that does not", bytes(std::string("file:///.file/id=1.2\0", 21)),
       bytes(std::string("file:///.file/id=1.2\0", 21))},
  };
  for (const Row& row : rows) EXPECT_EQ(filePathURLBytes(row.in), row.want) << row.name;
  ASSERT_FALSE(base::fs::RemoveAll(*dir));
  EXPECT_EQ(filePathURLBytes(bytes(reference)), bytes(reference)) << "the file is gone";
}

// The selector takes the object before the key, hence v ahead of k. The results are autoreleased,
// so callers need an open pool.
ID errorWith(std::vector<std::pair<const char*, const char*>> info) {
  ID dict = sendID(class_("NSMutableDictionary"), "dictionaryWithCapacity:", uint64_t{2});
  for (auto [k, v] : info) send(dict, "setObject:forKey:", nsString(v), nsString(k));
  return sendID(class_("NSError"), "errorWithDomain:code:userInfo:", nsString("WKErrorDomain"), int64_t{4}, dict);
}

TEST_F(Bridge, ErrorsPreferTheScriptMessage) {
  EXPECT_FALSE(nsError(ID{}));
  EXPECT_EQ(nsError(errorWith({{"WKJavaScriptExceptionMessage", "TypeError: x is undefined"},
                               {"NSLocalizedDescription", "A JavaScript exception occurred"}}))
                .Text(),
            "TypeError: x is undefined");
  EXPECT_EQ(nsError(errorWith({{"NSLocalizedDescription", "The network connection was lost."}})).Text(),
            "The network connection was lost.");
}

// The fixture's pool is still open when the count is compared, so objects left behind by withPool
// would still be alive and counted.
TEST_F(Bridge, PoolsPopWhenTheirWorkFails) {
  long before = standin::world::LiveObjects();
  EXPECT_THROW(withPool([] {
                 nsString("made inside");
                 nsArray({nsString("one"), nsString("two")});
                 throw std::runtime_error("work failed");
               }),
               std::runtime_error);
  EXPECT_EQ(standin::world::LiveObjects(), before);
}

// The use count of captured shows the closure's lifetime: 2 while the block holds it, 1 once the
// block is disposed of. Calls give 2 * 21 = 42 and, through the second reference after the first
// is released, 1 * 21 = 21.
TEST_F(Bridge, BlocksCallTheirFunctionUntilTheLastReferenceGoes) {
  long before = standin::world::LiveBlocks();
  auto captured = std::make_shared<int>(21);
  ID block = newBlock(std::function<int64_t(int64_t)>([captured](int64_t x) { return x * *captured; }));
  EXPECT_EQ(captured.use_count(), 2);
  EXPECT_EQ(standin::world::LiveBlocks(), before + 1);
  EXPECT_EQ(callBlock(block, 2), 42u);
  ID kept = sendID(block, "copy");  // the system keeping it
  releaseBlock(block);
  EXPECT_EQ(callBlock(kept, 1), 21u);
  release(kept);
  EXPECT_EQ(captured.use_count(), 1);
  EXPECT_EQ(standin::world::LiveBlocks(), before);
}

int failures = 0;
uint64_t failingMethod(ID, SEL) {
  failures++;
  base::Panic("delegate broke");
}

// The first send throws inside fromSystem, which keeps the exception and returns a zero result.
// The second returns zero before reaching the body, so failures stays at 1 until raisePendingPanic
// rethrows the exception and clears the flag.
TEST_F(Bridge, AFailingMethodIsRaisedAgainInOurOwnFrames) {
  static objc::Class c = classDef("BridgeFailing", "NSObject", {}, {method<&failingMethod>("fail")});
  ID obj = autorelease(sendID(sendID(c, "alloc"), "init"));
  setPanicStop(nullptr);  // no loop runs here to be ended
  EXPECT_EQ(send(obj, "fail"), 0u) << "returns zero: the failure does not cross the system's frames";
  EXPECT_TRUE(panicPending());
  EXPECT_EQ(send(obj, "fail"), 0u);
  EXPECT_EQ(failures, 1) << "nothing more runs while a failure waits";
  try {
    raisePendingPanic();
    FAIL() << "nothing raised";
  } catch (const base::PanicError& e) {
    EXPECT_EQ(e.message(), "delegate broke");
  }
  EXPECT_FALSE(panicPending());
  // The stop hook is shared by the whole process, so later tests need one that quits the backend
  // again.
  setPanicStop([] { backend().Quit(); });
}

// Off the main thread fromSystem calls dieFromCallback, so Notify is not reached. The wait keeps
// the child process alive long enough for that to happen, and its limit stops a hang. The death
// happens in the child, so the parent still owns the block and releases it.
TEST_F(Bridge, ABlockFailingOnAnotherThreadEndsTheProcess) {
  ID block = newBlock(std::function<void()>([] { base::Panic("completion broke"); }));
  EXPECT_DEATH(
      {
        base::Signal done;
        base::Go([block, done] {
          callBlock(block);
          done.Notify();
        });
        done.WaitFor(10 * base::Second);
      },
      "panic: completion broke");
  releaseBlock(block);
}

// An unknown protocol is skipped and the class is still registered, but a name already taken or a
// protocol added twice ends the process with a message naming the cause.
TEST_F(Bridge, DeclaringClasses) {
  objc::Class c = classDef("BridgeWithProtocols", "NSObject", {"NSApplicationDelegate", "NoSuchProtocolAnywhere"}, {});
  ASSERT_TRUE(c);
  EXPECT_EQ(class_("BridgeWithProtocols"), c);
  EXPECT_TRUE(sendBool(c, "conformsToProtocol:", rt.getProtocol("NSApplicationDelegate")));
  EXPECT_DEATH(asTask([] { classDef("BridgeWithProtocols", "NSObject", {}, {}); }),
               "panic: qelo: cannot register class BridgeWithProtocols: the class pair could not be made");
  // The runtime refuses a protocol the class already has; an unknown one before it is skipped.
  EXPECT_DEATH(asTask([] {
                 classDef("BridgeProtocolTwice", "NSObject",
                          {"NSApplicationDelegate", "NoSuchProtocolTwo", "NSApplicationDelegate"}, {});
               }),
               "panic: qelo: cannot register class BridgeProtocolTwice: protocol NSApplicationDelegate could not be added");
  // A missing class stops at the lookup; a nil result would instead let later sends quietly answer
  // zero.
  EXPECT_DEATH(asTask([] { class_("NoSuchClassAnywhere"); }),
               "panic: qelo: Objective-C class NoSuchClassAnywhere not found");
}

}  // namespace
}  // namespace darwin

/*
 * Checks how a listener list behaves when listeners are added, removed or fired at awkward
 * moments. A scenario function builds its own list, lets its listeners append to a string and
 * returns that string, which EdgeCases compares with the expected trace; a bar in a trace
 * separates two firings. A throwing listener has a test of its own, because that firing does not
 * return normally.
 */
#include "qelo/events.h"

#include <gtest/gtest.h>

#include <string>

namespace qelo {
namespace {

// Each scenario fires a list and returns who was called, space-separated.
struct ListenerCase {
  const char* name;
  std::string (*run)();
  const char* want;
};

std::string callsInOrderAfterRemoval() {
  listeners<void()> l;
  std::string log;
  l.add([&] { log += "A "; });
  Remover removeB = l.add([&] { log += "B "; });
  l.add([&] { log += "C "; });
  fire(l);
  removeB();
  fire(l);
  return log;
}

std::string removeSelfDuringFire() {
  listeners<void()> l;
  std::string log;
  Remover self;
  // The closure holds self by reference, so it finds the remover assigned here after the closure
  // was made. Removing itself while it runs works because fire calls a copy from the snapshot and
  // holds no lock by then.
  self = l.add([&] { log += "A "; self(); });
  l.add([&] { log += "B "; });
  fire(l);
  log += "| ";
  fire(l);
  return log;
}

std::string removeLaterDuringFire() {
  listeners<void()> l;
  std::string log;
  Remover removeB;
  // removeB is still empty here; the next add fills it before the first firing, whose snapshot
  // already contains B when A removes it.
  l.add([&] { log += "A "; removeB(); });
  removeB = l.add([&] { log += "B "; });
  fire(l);
  log += "| ";
  fire(l);
  return log;
}

std::string addDuringFire() {
  listeners<void()> l;
  std::string log;
  bool added = false;
  l.add([&] {
    log += "A ";
    // Without the flag the second firing would append another D to the list.
    if (!added) {
      added = true;
      l.add([&] { log += "D "; });
    }
  });
  fire(l);
  log += "| ";
  fire(l);
  return log;
}

std::string onceListenersRunOnce() {
  listeners<void()> l;
  std::string log;
  l.add([&] { log += "A "; });
  // The first snapshot copies this listener and erases it from the list, so the length added to
  // the log is 1.
  l.add([&] { log += "once "; }, true);
  fire(l);
  log += "| ";
  fire(l);
  return log + std::to_string(l.len());
}

std::string idsAreNeverReused() {
  listeners<void()> l;
  std::string log;
  Remover removeA = l.add([&] { log += "A "; });
  removeA();
  l.add([&] { log += "B "; });  // would get A's identifier if identifiers were reused
  removeA();                      // a second call must not touch B
  fire(l);
  return log;
}

std::string removerOfUnknownIdKeepsOrder() {
  listeners<void()> l;
  std::string log;
  l.add([&] { log += "A "; });
  l.add([&] { log += "B "; });
  l.remove(99);
  fire(l);
  return log;
}

std::string fireFromInsideRefires() {
  listeners<void()> l;
  std::string log;
  int depth = 0;
  l.add([&] {
    log += "A" + std::to_string(depth) + " ";
    // depth is already 1 when the nested firing starts, so the inner A logs A1 and does not fire
    // again. The inner B comes before the outer one.
    if (depth++ == 0) fire(l);
  });
  l.add([&] { log += "B "; });
  fire(l);
  return log;
}

std::string preventedEventReachesLaterListeners() {
  struct ev : Preventable {};
  listeners<void(ev&)> l;
  std::string log;
  l.add([&](ev& e) { e.PreventDefault(); log += "A "; });
  l.add([&](ev& e) { log += e.DefaultPrevented() ? "B-saw " : "B-missed "; });
  ev e;
  // The event passes through fire1 by reference, so B and the code after the firing read the flag
  // that A set.
  fire1(l, e);
  return log + (e.DefaultPrevented() ? "prevented" : "allowed");
}

std::string removerOutlivesList() {
  Remover r;
  {
    listeners<void()> l;
    r = l.add([] {});
  }
  r();  // the list is gone; nothing happens
  return "ok";
}

TEST(Listeners, EdgeCases) {
  const ListenerCase cases[] = {
      {"listeners run in the order added; a removed one no longer", callsInOrderAfterRemoval, "A B C A C "},
      {"a listener removing itself still completes the firing", removeSelfDuringFire, "A B | B "},
      {"a listener removed during a firing is still called by it", removeLaterDuringFire, "A B | A "},
      {"a listener added during a firing waits for the next one", addDuringFire, "A | A D "},
      {"once listeners run once and leave the list", onceListenersRunOnce, "A once | A 1"},
      {"identifiers are never reused", idsAreNeverReused, "B "},
      {"removing an unknown identifier changes nothing", removerOfUnknownIdKeepsOrder, "A B "},
      {"firing from inside a listener fires a fresh snapshot", fireFromInsideRefires, "A0 A1 B B "},
      {"a prevented event still reaches later listeners", preventedEventReachesLaterListeners, "A B-saw prevented"},
      {"a remover that outlives its list does nothing", removerOutlivesList, "ok"},
  };
  for (const ListenerCase& c : cases) {
    EXPECT_EQ(c.run(), c.want) << c.name;
  }
}

TEST(Listeners, AThrowingListenerEndsTheFiring) {
  listeners<void()> l;
  std::string log;
  l.add([&] { log += "A "; });
  l.add([] { throw std::runtime_error("boom"); });
  l.add([&] { log += "C "; });
  EXPECT_THROW(fire(l), std::runtime_error);
  EXPECT_EQ(log, "A ");
  // The exception skips C but leaves the list whole, as none of the three was added with once.
  EXPECT_EQ(l.len(), 3);
}

}  // namespace
}  // namespace qelo

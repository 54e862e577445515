// CoreFoundation's run loop as the stand-in keeps it: modes, version-0
// sources, observers and timers, and the turn that NSApplication's event
// wait and CFRunLoopRunInMode share.
//
// One turn, in the mode being run: due timers fire (by fire date, then
// order); signalled sources perform (by order); the caller's event check; the
// BeforeWaiting observers (by order); then the wait until the earliest of the
// caller's deadline and the next timer, which any thread ends with a signal
// (an eventfd). The common modes are the default, modal-panel and
// event-tracking modes; an item added in "kCFRunLoopCommonModes" is in each.
#pragma once

#include <poll.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "standin/objc/runtime.h"

namespace standin {

inline constexpr const char* kDefaultMode = "kCFRunLoopDefaultMode";
inline constexpr const char* kCommonModes = "kCFRunLoopCommonModes";
inline constexpr const char* kModalPanelMode = "NSModalPanelRunLoopMode";
inline constexpr const char* kEventTrackingMode = "NSEventTrackingRunLoopMode";

// Observer activities.
inline constexpr uint64_t kEntry = 1;
inline constexpr uint64_t kBeforeTimers = 2;
inline constexpr uint64_t kBeforeSources = 4;
inline constexpr uint64_t kBeforeWaiting = 0x20;
inline constexpr uint64_t kAfterWaiting = 0x40;
inline constexpr uint64_t kExit = 0x80;

// Results of a run, as CFRunLoopRunInMode numbers them.
inline constexpr int32_t kRunFinished = 1;
inline constexpr int32_t kRunStopped = 2;
inline constexpr int32_t kRunTimedOut = 3;
inline constexpr int32_t kRunHandledSource = 4;
// Ours: the caller's event check found something.
inline constexpr int32_t kRunEventReady = 100;

// Seconds on the stand-in clock at which a wait counts as having no deadline.
inline constexpr double kNoDeadline = 1e10;

struct RunLoopSource : Object {
  int64_t order = 0;
  void* info = nullptr;
  void (*release)(const void*) = nullptr;
  void (*perform)(void*) = nullptr;
  std::atomic<bool> signalled{false};
  std::atomic<bool> valid{true};
  ~RunLoopSource();
  static Class klass;
};

struct RunLoopObserver : Object {
  uint64_t activities = 0;
  bool repeats = true;
  int64_t order = 0;
  void (*callout)(id, uint64_t, void*) = nullptr;
  void* info = nullptr;
  void (*release)(const void*) = nullptr;
  std::atomic<bool> valid{true};
  ~RunLoopObserver();
  static Class klass;
};

struct RunLoopTimer : Object {
  std::atomic<double> fireDate{0};
  double interval = 0;
  int64_t order = 0;
  void (*callout)(id, void*) = nullptr;
  void* info = nullptr;
  void (*release)(const void*) = nullptr;
  std::atomic<bool> valid{true};
  ~RunLoopTimer();
  static Class klass;
};

// Another event loop whose sources the main run loop serves as its own (the
// real web engine's GLib context): every turn handles what it has ready, and
// every wait also watches its descriptors and its next deadline, so that its
// work runs on the main thread in order with the run loop's.
struct ForeignLoop {
  virtual ~ForeignLoop() = default;
  // Appends the descriptors to watch and lowers timeoutMillis (-1: no
  // deadline) to the foreign loop's own next deadline.
  virtual void prepare(std::vector<pollfd>& fds, size_t first, int& timeoutMillis) = 0;
  // Handles what is ready; fds from first on as prepare left them, with
  // their revents filled in.
  virtual void dispatch(std::vector<pollfd>& fds, size_t first) = 0;
};

struct RunLoopObj : Object {
  RunLoopObj();
  ~RunLoopObj();

  // Items are retained once per mode they are in.
  void add(id item, const std::string& mode);
  void remove(id item, const std::string& mode);

  // Runs turns in mode until `ready` holds (kRunEventReady), the deadline
  // passes (kRunTimedOut), a source was handled and `afterSource` is set, or
  // CFRunLoopStop was called. At least one turn runs, even past the deadline.
  int32_t run(const std::string& mode, double deadline, const std::function<bool()>& ready, bool afterSource);

  // Any thread: ends the current or next wait.
  void wake();
  void stop();
  std::string currentMode();
  // Main run loop, main thread: serves loop from now on.
  void setForeignLoop(ForeignLoop* loop) { foreign_ = loop; }
  // No source waits to perform and no timer is due in any mode.
  bool idle();

  static Class klass;

 private:
  struct entry {
    id item;
    std::string mode;
  };
  std::vector<id> itemsIn(std::vector<entry>& list, const std::string& mode);
  void fireTimers(const std::string& mode);
  bool performSources(const std::string& mode);
  void notifyObservers(const std::string& mode, uint64_t activity);
  bool anySignalled(const std::string& mode);
  double nextTimer(const std::string& mode);
  void wait(double until, const std::function<bool()>& ready);
  void drainWakeups();
  // Handles what the foreign loop has ready, waiting for it at most timeoutMillis.
  void serveForeign(int timeoutMillis);

  int wakeFd_ = -1;
  std::mutex mu_;
  std::vector<entry> sources_;
  std::vector<entry> observers_;
  std::vector<entry> timers_;
  std::vector<std::string> modeStack_;
  std::atomic<bool> stopRequested_{false};
  // Woken since the heap's free pages were last given back (wait only).
  bool wokenSinceTrim_ = true;
  ForeignLoop* foreign_ = nullptr;
};

RunLoopObj* mainRunLoop();
RunLoopObj* currentRunLoop();

void declareRunLoopClasses();
// kCFRunLoopCommonModes and kCFRunLoopDefaultMode; after the string class.
void declareRunLoopConstants();

}  // namespace standin

/*
 * Holds the emulated system's shared state behind free functions: the release and the strict flag
 * are relaxed atomics, while the trace, the unemulated list and the reset callbacks share one
 * mutex. Emulated pieces write through the lower-case functions, and the capitalised ones in world
 * give tests copies of the same data or let them steer it. Reset ties them together by restoring
 * the settings, emptying the records and then running the registered callbacks.
 */
#include "standin/world.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <vector>

#include "standin/control/world.h"
#include "standin/objc/runtime.h"

namespace standin {
namespace {

constexpr size_t kTraceLines = 4096;

struct records {
  std::mutex mu;
  std::deque<std::string> trace;
  std::vector<std::string> unemulated;
  std::vector<std::function<void()>> resets;
};

// Allocated once and not destroyed, so code that still traces while statics are being torn down at
// exit finds a live mutex.
records& rec() {
  static auto* r = new records;
  return *r;
}

std::atomic<int> release{15};
std::atomic<bool> strictOn{false};

}  // namespace

int profile() { return release.load(std::memory_order_relaxed); }
void setProfile(int r) { release.store(r, std::memory_order_relaxed); }
bool strict() { return strictOn.load(std::memory_order_relaxed); }
void setStrict(bool on) { strictOn.store(on, std::memory_order_relaxed); }

void trace(std::string line) {
  std::lock_guard lock(rec().mu);
  rec().trace.push_back(std::move(line));
  // The 4097th line pushes the first one out.
  if (rec().trace.size() > kTraceLines) rec().trace.pop_front();
}

void violation(const std::string& what) {
  if (strict()) {
    std::fprintf(stderr, "standin: strict: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
  }
  // No lock is held here, because trace takes the mutex itself and std::mutex is not recursive.
  trace("violation: " + what);
}

void recordUnemulated(const std::string& what) {
  std::lock_guard lock(rec().mu);
  auto& u = rec().unemulated;
  if (std::find(u.begin(), u.end(), what) == u.end()) u.push_back(what);
}

std::atomic<long>& liveObjects() {
  static std::atomic<long> n{0};
  return n;
}

std::atomic<long>& liveBlocks() {
  static std::atomic<long> n{0};
  return n;
}

// On Linux the initial thread's id equals the process id.
bool onMainThread() { return ::syscall(SYS_gettid) == ::getpid(); }

void onWorldReset(std::function<void()> fn) {
  std::lock_guard lock(rec().mu);
  rec().resets.push_back(std::move(fn));
}

namespace world {

void Reset(int r) {
  setProfile(r);
  setStrict(true);
  for (Framework fw : {Framework::UserNotifications, Framework::UniformTypeIdentifiers, Framework::ServiceManagement}) {
    setFrameworkAbsent(fw, false);
  }
  flushMethodCaches();
  std::vector<std::function<void()>> resets;
  {
    std::lock_guard lock(rec().mu);
    rec().trace.clear();
    rec().unemulated.clear();
    // Copied so that the callbacks run unlocked and can call trace or onWorldReset; they stay
    // registered for the next reset.
    resets = rec().resets;
  }
  for (auto& fn : resets) fn();
}

int Profile() { return profile(); }
void SetStrict(bool on) { setStrict(on); }

std::vector<std::string> Trace() {
  std::lock_guard lock(rec().mu);
  return {rec().trace.begin(), rec().trace.end()};
}

void ClearTrace() {
  std::lock_guard lock(rec().mu);
  rec().trace.clear();
}

bool Traced(std::string_view text) {
  std::lock_guard lock(rec().mu);
  return std::any_of(rec().trace.begin(), rec().trace.end(),
                     [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

std::vector<std::string> Unemulated() {
  std::lock_guard lock(rec().mu);
  return rec().unemulated;
}

long LiveObjects() { return liveObjects().load(); }
long LiveBlocks() { return liveBlocks().load(); }

}  // namespace world
}  // namespace standin

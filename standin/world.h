// The stand-in's process-wide state that every emulated piece consults: the
// macOS release it pretends to be, strict mode, the trace of notable system
// calls and the list of messages nobody emulates. Tests steer it through
// standin/control/world.h.
#pragma once

#include <atomic>
#include <functional>
#include <string>

namespace standin {

// The emulated macOS release: 13, 14 or 15.
int profile();
void setProfile(int release);

bool strict();
void setStrict(bool on);

// Adds one line to the trace (a bounded ring; the oldest lines drop out).
void trace(std::string line);

// A misuse a real system would punish later or at random: aborts with the
// text in strict mode, and is only traced otherwise.
void violation(const std::string& what);

// A message or function the stand-in does not emulate, as "-[NSWindow foo:]".
void recordUnemulated(const std::string& what);

// Counters behind world::LiveObjects and world::LiveBlocks.
std::atomic<long>& liveObjects();
std::atomic<long>& liveBlocks();

// True on the process's initial thread, which plays the main thread.
bool onMainThread();

// Runs fn at every world::Reset, after the trace is cleared: an emulated
// service forgets its scripts and records there (never what the application
// still holds, such as a registered hot key).
void onWorldReset(std::function<void()> fn);

}  // namespace standin

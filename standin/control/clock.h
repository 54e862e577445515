// Test control of the stand-in's clock.
//
// Realtime follows the machine's monotonic clock; whole-program runs use it.
// Manual stands still until a test advances it, or until the main run loop
// would wait for a deadline (a timer, an untilDate:), when it jumps straight
// there; a wait with no deadline blocks until another thread posts work or an
// event, and aborts the process after 30 s of real time without one.
//
//   standin::clock::SetMode(standin::clock::Mode::Manual);
//   double start = standin::clock::Now();
//   standin::clock::Advance(2.0);   // timers due by then fire at the next turn
#pragma once

namespace standin::clock {

enum class Mode { Realtime, Manual };

// Switching keeps the reading: the clock never goes back.
void SetMode(Mode mode);
Mode CurrentMode();
// Seconds since the reference date, as CFAbsoluteTimeGetCurrent answers.
double Now();
// Manual clock only: moves it forward and wakes the main run loop.
void Advance(double seconds);

}  // namespace standin::clock

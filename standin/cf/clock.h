// The stand-in's clock, in seconds since the reference date (as
// CFAbsoluteTimeGetCurrent counts them). NSDate, CF timers and the run loop's
// waits read it; on the Manual clock it moves only when a test advances it or
// when the main run loop would wait for a deadline, which it then reaches at
// once.
#pragma once

namespace standin {

double clockSeconds();
bool clockManual();
// On the Manual clock: moves to t unless it is already later.
void clockJumpTo(double t);

}  // namespace standin

// Test control of the stand-in as a whole.
//
// Each test starts from a known world: the macOS release to pretend to be,
// strict mode, and empty records. The records say what the code under test
// asked of the system:
//
//   standin::world::Reset(14);          // macOS 14, strict, records cleared
//   ... run the code under test ...
//   EXPECT_TRUE(standin::world::Traced("-[NSApplication stop:]"));
//   EXPECT_EQ(standin::world::Unemulated(), std::vector<std::string>{});
//   EXPECT_EQ(standin::world::LiveObjects(), before);
//
// Strict mode aborts the process, with a line beginning "standin: strict: ",
// on misuse that the real system punishes only at random: an AppKit or WebKit
// message off the main thread, a structure-returning send to nil, a call of a
// method registered with an encoding other than the one its caller uses, and
// a second initialiser sent to an object that is already initialised.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace standin::world {

// Pretends to be macOS `release` (13, 14 or 15) with strict mode on, and
// clears the trace and the unemulated list. Emulated methods of newer
// releases answer respondsToSelector: with NO (and are not sent) on older ones.
void Reset(int release = 15);
int Profile();
void SetStrict(bool on);

// Notable system calls in order, such as "-[NSApplication stop:]" or
// "postEvent:atStart: type=15 subtype=0 atStart=1"; the most recent 4096.
std::vector<std::string> Trace();
void ClearTrace();
// Whether a line of the trace contains the text.
bool Traced(std::string_view text);

// Messages and functions that reached the stand-in without an emulation,
// once each, in first-seen order: "-[NSWindow foo:]", "+[NSView bar]".
std::vector<std::string> Unemulated();

// Emulated objects and heap blocks alive now (process-lifetime singletons
// such as the shared application do not count).
long LiveObjects();
long LiveBlocks();

}  // namespace standin::world

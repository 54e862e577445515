// A display list as text, one line per op, for tests that check what a
// painter emitted and in which order:
//
//   fill 10,10 100x40 r8,8,8,8 #2860c8ff border 2,2,2,2 #000000ff
//   push 0,0 200x100 r0,0,0,0
//   pop
//
// Only fields that differ from the zero op are written, so a line shows what
// its op asks of the renderer.
#pragma once

#include <string>

#include "qelo/internal/scene/scene.h"

namespace testsupport {

std::string DumpOp(const scene::Op& op);
// Every op of the scene, each line ending in a line feed.
std::string DumpOps(const scene::Scene& s);

}  // namespace testsupport

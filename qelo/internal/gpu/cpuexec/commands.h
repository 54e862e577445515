// Runs the command buffers that the stand-in's Metal records on the CPU,
// with the shader libraries registered in library.h, so that a frame the
// Metal renderer encodes ends up as pixels in the stand-in's textures.
//
//   standin::metal::Reset();
//   standin::metal::SetDevice(true);
//   cpuexec::RunCommits();      // every commit from now on runs here
//   ... metal::Renderer::Render ...
//   standin::metal::Picture p = standin::metal::Presented(layer);
#pragma once

#include "standin/control/metal.h"

namespace cpuexec {

// Runs one command buffer: each pass loads or clears its target, then its
// draws run in order with what they had bound.
void Run(const standin::metal::CommandBufferRecord& cb);
// Attaches Run to the stand-in's commits (until its Metal is reset).
void RunCommits();

}  // namespace cpuexec

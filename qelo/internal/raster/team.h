// The process-wide worker pool and the teams that run on it. A team splits
// one job into numbered parts; the calling thread works as member 0 and up to
// seven pool workers join it. The pool is made of real threads because the
// bands of a frame must be drawn in parallel, and it never shrinks: its
// workers and its hand-off queue live until the process ends, so exit cannot
// pull the queue from under a worker.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>

#include "base/task.h"

namespace raster {

inline constexpr int kMaxMembers = 8;

struct team;

// What a pool worker is handed: which team to help, as which member.
struct share {
  team* t = nullptr;
  int member = 0;
};

struct team {
  // The work function, set once by the owner before the first run.
  std::function<void(int member, int part)> fn;
  int parts = 0;
  std::atomic<int32_t> next{0};
  base::WaitGroup wg;
  std::array<share, kMaxMembers> shares;

  // Runs fn for parts 0..parts-1 on up to workers members; returns when all
  // are done.
  void run(int workers, int parts);
  // Claims and runs parts until none remain.
  void work(int member);
};

// Makes sure at least n pool workers exist.
void hire(int n);
// How many processors teams may use (the scheduler's count unless overridden).
int processors();

}  // namespace raster

/*
 * Runs a job's numbered parts on several threads, which claim them from a shared counter. run tops
 * up the pool, queues one share per extra member, works as member 0 and then waits for the rest.
 * Shares point into the team itself, so it must outlive the run and serve one run at a time.
 */
#include "qelo/internal/raster/team.h"

#include <sched.h>

#include <algorithm>
#include <mutex>

#include "base/chan.h"
#include "qelo/internal/raster/raster.h"

namespace raster {

namespace {

// Never destroyed: pool workers wait on it for the life of the process.
base::Chan<share*>& handOff() {
  static auto* queue = new base::Chan<share*>(kMaxMembers);
  return *queue;
}

std::atomic<int32_t> workers{0};
std::mutex hiring;
std::atomic<int> processorOverride{0};

int affinityCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return 1;
  return std::max(CPU_COUNT(&set), 1);
}

void help() {
  for (;;) {
    std::optional<share*> s = handOff().Recv();
    if (!s) return;
    team* t = (*s)->t;
    t->work((*s)->member);
    t->wg.Done();
  }
}

}  // namespace

void SetProcessors(int n) { processorOverride.store(std::max(n, 0)); }

int Processors() { return processors(); }

int processors() {
  int n = processorOverride.load();
  if (n > 0) return n;
  static const int count = affinityCount();
  return count;
}

void hire(int n) {
  if (n <= workers.load()) return;
  std::lock_guard lock(hiring);
  // Counted again under the lock, as another caller may have hired since the first check.
  while (n > workers.load()) {
    workers.fetch_add(1);
    base::Go([] { help(); });
  }
}

void team::run(int workerCount, int partCount) {
  parts = partCount;
  next.store(0);
  // 5 workers and 3 parts give 3 members; no parts still gives 1, whose work returns at once.
  int members = std::clamp(std::min(workerCount, partCount), 1, kMaxMembers);
  hire(members - 1);
  wg.Add(members - 1);
  for (int i = 1; i < members; i++) {
    shares[size_t(i)] = {this, i};
    handOff().Send(&shares[size_t(i)]);
  }
  work(0);
  wg.Wait();
}

void team::work(int member) {
  for (;;) {
    // Claims may pass parts: with 3 parts and 2 members, the values 3 and 4 end the two loops.
    int part = next.fetch_add(1);
    if (part >= parts) return;
    fn(member, part);
  }
}

}  // namespace raster

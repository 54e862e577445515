// The main-thread queue: posts per second from four threads, and the round
// trip of the synchronous form from a worker while the main thread runs the loop.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <vector>

#include "base/task.h"
#include "qelo/backend.h"
#include "qelo/loop.h"
#include "bench/fake_app.h"
#include "testsupport/fake_backend.h"

namespace {

std::shared_ptr<testsupport::FakeBackend> fake() { return bench::fakeBackend(); }

// Threads post empty work; the main thread drains between iterations.
void BM_PostFromFourThreads(benchmark::State& state) {
  if (state.thread_index() == 0) fake();
  for (auto _ : state) {
    qelo::postMain([] {});
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) qelo::mainQueue().drain();
}
BENCHMARK(BM_PostFromFourThreads)->Threads(4)->UseRealTime();

// A worker calls onMain repeatedly while the main thread runs the fake loop;
// reports the median and 99th percentile of one round trip.
void BM_OnMainRoundTrip(benchmark::State& state) {
  fake();
  qelo::mainQueue().drain();
  std::vector<double> micros;
  for (auto _ : state) {
    std::atomic<bool> done{false};
    std::chrono::steady_clock::duration took{};
    base::Go([&] {
      auto start = std::chrono::steady_clock::now();
      qelo::onMain([] {});
      took = std::chrono::steady_clock::now() - start;
      done = true;
      fake()->Wake();  // ends the main thread's step at once
    });
    while (!done) fake()->Step();
    micros.push_back(std::chrono::duration<double, std::micro>(took).count());
  }
  std::sort(micros.begin(), micros.end());
  if (!micros.empty()) {
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[micros.size() * 99 / 100];
  }
}
BENCHMARK(BM_OnMainRoundTrip)->Iterations(2000)->UseRealTime();

}  // namespace

// A worker's round trip to the main thread: it queues work and signals, the
// Stepping main thread runs it from Dispatch, the worker sees it done and
// wakes the step. Over the fake backend and over the macOS backend on the
// stand-in, interleaved in one program; goal: darwin's median at most twice
// the fake's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "base/chan.h"
#include "base/task.h"
#include "qelo/internal/darwin/app.h"
#include "testsupport/app_handler.h"
#include "testsupport/fake_backend.h"

namespace {

// The framework's side: a queue the main thread drains in Dispatch.
class queueHandler final : public testsupport::NullAppHandler {
 public:
  void push(std::function<void()> fn) {
    std::lock_guard lock(mu_);
    items_.push_back(std::move(fn));
  }
  void Dispatch() override {
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard lock(mu_);
        if (items_.empty()) return;
        fn = std::move(items_.front());
        items_.pop_front();
      }
      fn();
    }
  }
 private:
  std::mutex mu_;
  std::deque<std::function<void()>> items_;
};

struct side {
  std::shared_ptr<platform::Backend> backend;
  std::shared_ptr<queueHandler> handler = std::make_shared<queueHandler>();
  std::vector<double> micros;
};

double roundTrip(side& s) {
  std::atomic<bool> done{false};
  std::chrono::steady_clock::duration took{};
  base::Go([&] {
    base::Signal ran;
    auto start = std::chrono::steady_clock::now();
    s.handler->push([ran] { ran.Notify(); });
    s.backend->Signal();
    ran.Wait();
    took = std::chrono::steady_clock::now() - start;
    done = true;
    s.backend->Wake();  // ends the main thread's step at once
  });
  while (!done) s.backend->Step();
  return std::chrono::duration<double, std::micro>(took).count();
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[static_cast<size_t>(static_cast<double>(v.size() - 1) * p)];
}

void BM_WorkerRoundTrip(benchmark::State& state) {
  static side fake{std::make_shared<testsupport::FakeBackend>()};
  static side mac{[] {
    darwin::load();
    return std::make_shared<darwin::Backend>();
  }()};
  static bool initialized = [] {
    (void)fake.backend->Init(fake.handler, {});
    (void)mac.backend->Init(mac.handler, {});
    return true;
  }();
  (void)initialized;
  for (auto _ : state) {
    fake.micros.push_back(roundTrip(fake));
    mac.micros.push_back(roundTrip(mac));
  }
  double fakeP50 = percentile(fake.micros, 0.5);
  double macP50 = percentile(mac.micros, 0.5);
  state.counters["fake_p50_us"] = fakeP50;
  state.counters["fake_p99_us"] = percentile(fake.micros, 0.99);
  state.counters["darwin_p50_us"] = macP50;
  state.counters["darwin_p99_us"] = percentile(mac.micros, 0.99);
  state.counters["ratio_p50"] = macP50 / fakeP50;
  state.counters["goal_ratio"] = 2;
}
BENCHMARK(BM_WorkerRoundTrip)->Iterations(2000)->UseRealTime();

}  // namespace

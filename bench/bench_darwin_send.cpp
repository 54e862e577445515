// A message send of a resolved selector against a C++ virtual call in the
// same program (goal: at most 4 times as long), and a send by selector name,
// which looks the selector up first, as a figure.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

#include "qelo/internal/darwin/objc.h"

namespace {

struct Shape {
  virtual ~Shape() = default;
  virtual uintptr_t value() const = 0;
};
// Two kinds, chosen at run time, so that the compiler cannot guess the callee
// and the call stays an indirect one.
struct Square final : Shape {
  [[gnu::noinline]] uintptr_t value() const override { return 7; }
};
struct Circle final : Shape {
  [[gnu::noinline]] uintptr_t value() const override { return 8; }
};

[[gnu::noinline]] Shape* makeShape(int kind) {
  if (kind == 0) return new Square;
  return new Circle;
}

[[gnu::noinline]] uintptr_t valueOf(objc::ID, objc::SEL) { return 7; }

objc::ID target() {
  static objc::ID obj = [] {
    darwin::load();
    darwin::classDef("BenchSendTarget", "NSObject", {}, {darwin::method<&valueOf>("value")});
    return darwin::alloc("BenchSendTarget");
  }();
  return obj;
}

constexpr int kBatch = 1000;

// Both in one loop, batch by batch, so that they meet the same machine state.
void BM_SendVersusVirtualCall(benchmark::State& state) {
  objc::ID obj = target();
  objc::SEL s = darwin::sel("value");
  Shape* shape = makeShape(static_cast<int>(state.range(0)));
  using clock = std::chrono::steady_clock;
  clock::duration sends{}, calls{};
  for (auto _ : state) {
    auto t0 = clock::now();
    for (int i = 0; i < kBatch; i++) {
      benchmark::DoNotOptimize(obj);
      benchmark::DoNotOptimize(darwin::sendSel(obj, s));
    }
    auto t1 = clock::now();
    for (int i = 0; i < kBatch; i++) {
      benchmark::DoNotOptimize(shape);
      benchmark::DoNotOptimize(shape->value());
    }
    auto t2 = clock::now();
    sends += t1 - t0;
    calls += t2 - t1;
  }
  double n = static_cast<double>(state.iterations()) * kBatch;
  double sendNs = std::chrono::duration<double, std::nano>(sends).count() / n;
  double callNs = std::chrono::duration<double, std::nano>(calls).count() / n;
  state.counters["send_ns"] = sendNs;
  state.counters["virtual_ns"] = callNs;
  state.counters["ratio"] = sendNs / callNs;
  state.counters["goal_ratio"] = 4;
  delete shape;
}
BENCHMARK(BM_SendVersusVirtualCall)->Arg(0);

void BM_SendByName(benchmark::State& state) {
  objc::ID obj = target();
  for (auto _ : state) {
    benchmark::DoNotOptimize(obj);
    benchmark::DoNotOptimize(darwin::send(obj, "value"));
  }
}
BENCHMARK(BM_SendByName);

}  // namespace

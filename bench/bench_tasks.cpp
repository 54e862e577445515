// Costs of the task vocabulary: channel hand-offs, select, contexts, timers.
#include <benchmark/benchmark.h>

#include "base/chan.h"
#include "base/context.h"
#include "base/task.h"
#include "base/timer.h"

namespace {

// One value there and one back between two tasks, per iteration.
void BM_ChanPingPong(benchmark::State& state) {
  base::Chan<int> ping(static_cast<size_t>(state.range(0)));
  base::Chan<int> pong(static_cast<size_t>(state.range(0)));
  base::WaitGroup wg;
  wg.Go([ping, pong] {
    while (auto v = ping.Recv()) pong.Send(*v);
  });
  for (auto _ : state) {
    ping.Send(1);
    benchmark::DoNotOptimize(pong.Recv());
  }
  ping.Close();
  wg.Wait();
}
BENCHMARK(BM_ChanPingPong)->Arg(0)->Arg(1)->UseRealTime();

// A producer task streams values through a buffered channel.
void BM_ChanStream(benchmark::State& state) {
  base::Chan<int> ch(64);
  auto [ctx, cancel] = base::WithCancel(base::Background());
  base::WaitGroup wg;
  wg.Go([ch, ctx = ctx] {
    while (base::Select({base::Send(ch, 1), base::Recv(ctx.Done())}) == 0) {
    }
  });
  for (auto _ : state) benchmark::DoNotOptimize(ch.Recv());
  cancel();
  while (ch.TryRecv()) {
  }
  wg.Wait();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ChanStream)->UseRealTime();

// The common agent wait: a signal, a context and a time-out, one ready.
void BM_SelectSignalContextAfter(benchmark::State& state) {
  base::Signal s;
  auto [ctx, cancel] = base::WithCancel(base::Background());
  for (auto _ : state) {
    s.Notify();
    benchmark::DoNotOptimize(
        base::Select({base::Recv(ctx.Done()), base::Recv(s), base::After(base::Second)}));
  }
  cancel();
}
BENCHMARK(BM_SelectSignalContextAfter);

void BM_WithCancel(benchmark::State& state) {
  auto [parent, cancelParent] = base::WithCancel(base::Background());
  for (auto _ : state) {
    auto [ctx, cancel] = base::WithCancel(parent);
    cancel();
  }
  cancelParent();
}
BENCHMARK(BM_WithCancel);

// A deadline arms and stops a timer of the shared timer thread.
void BM_WithTimeout(benchmark::State& state) {
  for (auto _ : state) {
    auto [ctx, cancel] = base::WithTimeout(base::Background(), base::Minute);
    cancel();
  }
}
BENCHMARK(BM_WithTimeout);

void BM_TimerResetStop(benchmark::State& state) {
  base::Timer t = base::NewTimer(base::Hour);
  for (auto _ : state) {
    t.Reset(base::Minute);
    t.Stop();
  }
}
BENCHMARK(BM_TimerResetStop);

}  // namespace

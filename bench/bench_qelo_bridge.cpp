// The script bridge between a page and the host, on the fake backend's web
// view: a call's round trip beside the two hops it is made of (a task and a
// main-thread turn), the main thread's cost of taking a call message beside
// decoding the same bytes as JSON, and flushing a burst of replies beside
// concatenating their bytes.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/task.h"
#include "bench/fake_app.h"
#include "bench/ratio.h"
#include "qelo/app.h"
#include "qelo/backend.h"
#include "qelo/internal/bridge/json.h"
#include "qelo/loop.h"
#include "qelo/service.h"
#include "qelo/window.h"
#include "qelo/window_internal.h"
#include "testsupport/fake_backend.h"

namespace benchbridge {
struct Echo {
  std::atomic<int64_t> calls{0};
  std::string Say(std::string text) {
    calls++;
    return text;
  }
};
// The shape of the page's control messages, to decode the same bytes with.
struct control {
  std::string T;
  double X = 0;
  double Y = 0;
  int64_t C = 0;
  std::string K;
  int64_t N = 0;
};
QELO_RECORD(control, (T, "t"), (X, "x"), (Y, "y"), (C, "c"), (K, "k"), (N, "n"));
}  // namespace benchbridge
QELO_SERVICE(benchbridge::Echo, Say);

namespace {

std::shared_ptr<testsupport::FakeBackend> fake() { return bench::fakeBackend(); }

benchbridge::Echo& echo() {
  static auto* e = [] {
    auto* s = new benchbridge::Echo();
    (void)qelo::Bind(s);
    return s;
  }();
  return *e;
}

// A trusted page window, ready, and its fake.
struct pageWindow {
  std::shared_ptr<qelo::Window> w;
  std::shared_ptr<testsupport::FakeWindow> fw;
};

pageWindow& page() {
  static auto* p = new pageWindow([] {
    fake();
    echo();
    qelo::newWindow({}, nullptr, 0, nullptr);
    pageWindow pw{qelo::Windows().back(), fake()->Windows().back()};
    pw.fw->handler->NavigationCommitted("qelo://localhost/");
    qelo::windowAccess::handleMessage(*pw.w, qelo::windowAccess::secret(*pw.w) + R"({"t":"dom-ready"})");
    return pw;
  }());
  return *p;
}

std::string callMessage(size_t argBytes) {
  return qelo::windowAccess::secret(*page().w) + R"({"t":"call","id":1,"k":"K","m":"Echo.Say","a":[")" +
         std::string(argBytes, 'x') + "\"]}";
}

void BM_CallRoundTrip(benchmark::State& state) {
  pageWindow& p = page();
  std::string body = callMessage(8);
  for (auto _ : state) {
    size_t before = p.fw->evals.size();
    p.fw->handler->Message(body);
    while (p.fw->evals.size() == before) fake()->Step();
  }
  p.fw->evals.clear();
}
BENCHMARK(BM_CallRoundTrip)->UseRealTime();

// The two hops a call takes: onto a task, and back to the main thread.
void BM_TaskAndMainTurn(benchmark::State& state) {
  fake();
  for (auto _ : state) {
    std::atomic<bool> back = false;
    base::Go([&back] { qelo::postMain([&back] { back = true; }); });
    while (!back) fake()->Step();
  }
}
BENCHMARK(BM_TaskAndMainTurn)->UseRealTime();

// What the main thread spends taking a 1 KiB call; the call itself runs on a
// task, and the calls of a batch are waited for outside the timing.
void BM_CallMessageFastPath(benchmark::State& state) {
  pageWindow& p = page();
  std::string body = callMessage(1000);
  constexpr int kBatch = 256;
  int64_t sent = echo().calls.load();
  for (auto _ : state) {
    qelo::windowAccess::handleMessage(*p.w, body);
    if (++sent % kBatch == 0) {
      state.PauseTiming();
      while (echo().calls.load() < sent) fake()->Step();
      fake()->Step();
      p.fw->evals.clear();
      state.ResumeTiming();
    }
  }
  while (echo().calls.load() < sent) fake()->Step();
  fake()->Step();
  p.fw->evals.clear();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_CallMessageFastPath)->UseRealTime()->Iterations(8192);

void BM_CallMessageAsJSON(benchmark::State& state) {
  pageWindow& p = page();
  std::string body = callMessage(1000).substr(qelo::windowAccess::secret(*p.w).size());
  for (auto _ : state) {
    benchbridge::control m;
    benchmark::DoNotOptimize(bridge::Unmarshal(body, m));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_CallMessageAsJSON)->UseRealTime();

constexpr int kReplies = 1000;

std::string reply(int i) { return R"({"t":"reply","id":)" + std::to_string(i) + R"(,"k":"K","ok":true,"v":"done"})"; }

void BM_Flush1000Replies(benchmark::State& state) {
  pageWindow& p = page();
  std::vector<std::string> replies;
  for (int i = 0; i < kReplies; i++) replies.push_back(reply(i));
  for (auto _ : state) {
    for (const std::string& r : replies) qelo::windowAccess::enqueue(*p.w, qelo::message{r, {}, {}}, false);
    fake()->Step();
    state.PauseTiming();
    p.fw->evals.clear();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Flush1000Replies)->UseRealTime();

void BM_Concatenate1000Replies(benchmark::State& state) {
  std::vector<std::string> replies;
  for (int i = 0; i < kReplies; i++) replies.push_back(reply(i));
  for (auto _ : state) {
    // The copies the queue takes, then the one text they are joined into.
    std::vector<std::string> copies(replies.begin(), replies.end());
    size_t size = 0;
    for (const std::string& r : copies) size += r.size() + 1;
    std::string text;
    text.reserve(size + 64);
    for (const std::string& r : copies) text.append(r).push_back(',');
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_Concatenate1000Replies)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintTable({
      {"call round trip", "BM_CallRoundTrip/real_time", "BM_TaskAndMainTurn/real_time", 1.5},
      {"1 KiB call taken", "BM_CallMessageFastPath/iterations:8192/real_time", "BM_CallMessageAsJSON/real_time", 3.0,
       true},
      {"1000 replies flushed", "BM_Flush1000Replies/real_time", "BM_Concatenate1000Replies/real_time", 1.5},
  });
  benchmark::Shutdown();
}

// Serving files to web views: the frontend file server answering custom-scheme
// requests through the writer that hands the answer to the main thread, beside
// the same handler on the loopback HTTP server with its client. Also the most
// a response holds between the handler and the web view while the web view
// takes its time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>

#include "base/fs.h"
#include "base/http_client.h"
#include "base/http_server.h"
#include "base/task.h"
#include "bench/fake_app.h"
#include "bench/ratio.h"
#include "qelo/app.h"
#include "qelo/backend.h"
#include "qelo/protocol.h"
#include "qelo/window.h"
#include "qelo/window_internal.h"
#include "testsupport/fake_backend.h"
#include "testsupport/fake_scheme.h"

namespace {

constexpr size_t kBig = 4 << 20;
constexpr size_t kSmall = 2 << 10;

std::shared_ptr<testsupport::FakeBackend> fake() { return bench::fakeBackend(); }

// Writes both files once and keeps one file-server handler over them, which the scheme and
// loopback benchmarks share, so both sides answer from the same bytes on disk.
struct tree {
  std::string dir;
  base::http::Handler files;
  tree() {
    dir = *base::fs::MkdirTemp("", "scheme-bench-*");
    std::string big(kBig, '\0');
    // Keeps bits 24 to 31 of the product, so neighbouring bytes differ: i = 1 gives 0x9E3779B1 and
    // the byte 0x9E, i = 2 gives 0x13C6EF362 and the byte 0x3C.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 2654435761u >> 24);
    (void)base::fs::WriteFile(base::fs::Join(dir, "big.bin"), big, 0644);
    (void)base::fs::WriteFile(base::fs::Join(dir, "small.bin"), big.substr(0, kSmall), 0644);
    files = qelo::FileServer(base::http::Dir(dir));
  }
  ~tree() { (void)base::fs::RemoveAll(dir); }
};

// Built at the first call and destroyed at normal exit, which is when the temporary directory is
// removed.
tree& files() {
  static tree t;
  return t;
}

// A page window whose handler gets the scheme requests.
std::shared_ptr<testsupport::FakeWindow> page() {
  // The pointer is never deleted, so the window handle stays valid through static destruction. The
  // fake backend must exist before newWindow, and back() picks out the window just made.
  static auto* w = new std::shared_ptr<testsupport::FakeWindow>([] {
    fake();
    qelo::Protocol.Handle("bench", files().files);
    qelo::newWindow({}, nullptr, 0, nullptr);
    return fake()->Windows().back();
  }());
  return *w;
}

void viaScheme(benchmark::State& state, const char* path, size_t size) {
  auto w = page();
  for (auto _ : state) {
    auto task = testsupport::FakeSchemeTask::New("GET", std::string("bench://app") + path);
    // The answer needs turns of the main loop to arrive, so this thread steps the fake loop until
    // the task has finished.
    task->Start(*w->handler);
    while (!task->Finished()) fake()->Step();
    if (task->BodySize() != size) state.SkipWithError("short body");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
  state.SetItemsProcessed(state.iterations());
}

void viaLoopback(benchmark::State& state, const char* path, size_t size) {
  base::http::Server srv(files().files);
  if (srv.Listen("127.0.0.1:0")) return state.SkipWithError("listen");
  auto [ctx, cancel] = base::WithCancel(base::Background());
  base::Chan<base::Error> done(1);
  // The init-capture copies ctx because it is a structured binding, and mutable lets the task call
  // non-const members on its copies.
  base::Go([srv, ctx = ctx, done]() mutable { done.Send(srv.Serve(ctx)); });
  base::http::Client client;
  // Port 0 lets the system choose a free port, so the address can be read only after Listen.
  std::string url = "http://" + srv.Addr() + path;
  for (auto _ : state) {
    base::Result<base::http::Response> r = client.Get(base::Background(), url);
    if (!r.ok() || r->Body.size() != size) state.SkipWithError("bad answer");
  }
  // Serve runs until its context is cancelled; receiving before cancelling would wait forever.
  cancel();
  done.Recv();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
  state.SetItemsProcessed(state.iterations());
}

void BM_SchemeBig(benchmark::State& s) { viaScheme(s, "/big.bin", kBig); }
void BM_LoopbackBig(benchmark::State& s) { viaLoopback(s, "/big.bin", kBig); }
void BM_SchemeSmall(benchmark::State& s) { viaScheme(s, "/small.bin", kSmall); }
void BM_LoopbackSmall(benchmark::State& s) { viaLoopback(s, "/small.bin", kSmall); }
// UseRealTime counts the work done on other threads too, and adds the "/real_time" suffix that the
// table in main looks names up by.
BENCHMARK(BM_SchemeBig)->UseRealTime();
BENCHMARK(BM_LoopbackBig)->UseRealTime();
BENCHMARK(BM_SchemeSmall)->UseRealTime();
BENCHMARK(BM_LoopbackSmall)->UseRealTime();

// Counts what the handler gave the writer; the responder counts what reached
// the web view. The difference is what the response holds.
std::atomic<int64_t> accepted{0}, delivered{0}, heldMax{0};

// Forwards everything to the wrapped writer, which it only refers to, so it must not outlive the
// handler call.
class countingWriter final : public base::http::ResponseWriter {
 public:
  explicit countingWriter(base::http::ResponseWriter& w) : w_(w) {}
  base::http::Header& Header() override { return w_.Header(); }
  void WriteHeader(int code) override { w_.WriteHeader(code); }
  base::Result<size_t> Write(std::string_view data) override {
    base::Result<size_t> n = w_.Write(data);
    if (n.ok()) {
      // The atomic += yields the new total. With 300 bytes accepted before, a write of 100 and 250
      // delivered, held is 400 - 250 = 150. Bytes delivered while Write was still running are
      // already subtracted.
      int64_t held = accepted += static_cast<int64_t>(*n);
      held -= delivered.load();
      int64_t seen = heldMax.load();
      // Raises the maximum without a lock. A failed exchange reloads seen, so the loop ends once
      // this value is stored or another thread has stored one at least as large.
      while (held > seen && !heldMax.compare_exchange_weak(seen, held)) {
      }
    }
    return n;
  }

 private:
  base::http::ResponseWriter& w_;
};

// A web view that takes a while over every chunk.
class slowTask final : public testsupport::FakeSchemeTask {
 public:
  // Spins for 2 ms before adding to delivered, so a chunk counts as held until the view is done
  // with it. Only its size is used.
  void Write(const std::vector<uint8_t>& chunk) override {
    base::Time until = base::Now().Add(2 * base::Millisecond);
    while (base::Now().Before(until)) {
    }
    delivered += static_cast<int64_t>(chunk.size());
  }
  // Fills in the inherited request fields by hand so that the object is a slowTask and its Write
  // override is the one called.
  static std::shared_ptr<FakeSchemeTask> make() {
    auto t = std::shared_ptr<slowTask>(new slowTask());
    auto [ctx, cancel] = base::WithCancel(base::Background());
    t->cancel_ = cancel;
    t->req_ = std::make_shared<platform::SchemeRequest>();
    t->req_->Context = ctx;
    t->req_->Method = "GET";
    t->req_->URL = "held://app/big.bin";
    return t;
  }
};

void BM_HeldPerResponse(benchmark::State& state) {
  auto w = page();
  // The lambda captures nothing and uses only globals and files(), so it may stay registered after
  // this function returns.
  qelo::Protocol.Handle("held", [](base::http::ResponseWriter& rw, base::http::Request& r) {
    countingWriter counting(rw);
    files().files(counting, r);
  });
  for (auto _ : state) {
    // Zeroed before Start, so that bytes of the previous response do not enter this one's
    // difference.
    accepted = 0, delivered = 0, heldMax = 0;
    auto task = slowTask::make();
    task->Start(*w->handler);
    while (!task->Finished()) fake()->Step();
  }
  // Bytes to MiB: 1,310,720 becomes 1.25.
  state.counters["held_MiB"] = static_cast<double>(heldMax.load()) / (1 << 20);
}
BENCHMARK(BM_HeldPerResponse)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintTable({
      {"4 MiB files", "BM_SchemeBig/real_time", "BM_LoopbackBig/real_time", 1.0, true},
      {"2 KiB files", "BM_SchemeSmall/real_time", "BM_LoopbackSmall/real_time", 1.0, true},
  });
  // The counter is missing when a filter leaves BM_HeldPerResponse out, and then the row is not
  // printed.
  if (auto c = reporter.counters.find("held_MiB"); c != reporter.counters.end()) {
    // The 1.25 is only printed as the goal, not compared; the empty strings keep the columns in
    // line with the table above.
    std::printf("%-14s %16.2f %16s %10s %6s\n", "held MiB", c->second, "", "", "1.25");
  }
  benchmark::Shutdown();
}

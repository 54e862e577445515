// The job road's speed and memory, all on loopback:
// - dispatch to "printing": a "job.dispatch" sent by the fake cloud service
//   until the agent's "printing" report arrives back (p50, p99; no download
//   in the measured span, the print function does nothing);
// - jobs per minute through one private-cupsd queue and across 8 queues at
//   once, each job printed and confirmed by the agent, beside a bare `lp`
//   loop on the same queue (submit, bytes at the printer) as the limit;
// - a 50 MiB job: Base64 decoding throughput, and the download with decoding
//   and the file printer's write, with the peak resident memory it adds.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/chan.h"
#include "base/context.h"
#include "base/encoding.h"
#include "base/format.h"
#include "base/fs.h"
#include "base/strings.h"
#include "base/task.h"
#include "bench/memory.h"
#include "pkg/agentcore/agent.h"
#include "pkg/agentcore/job_worker.h"
#include "pkg/agentcore/printing.h"
#include "pkg/agentcore/timings.h"
#include "testsupport/cups_printers.h"
#include "testsupport/fake_cloud.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kQueues = 8;
constexpr base::Duration kBound = 60 * base::Second;
const std::string kLabel = "^XA^FO40,40^A0N,40,40^FDbench^FS^XZ";

double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

// A private cupsd with 8 raw queues, each with its own printer, for every
// benchmark of the run.
const base::Result<std::unique_ptr<testsupport::CupsPrinters>>& withQueues() {
  static const auto cups = [] {
    std::vector<std::string> queues;
    for (int i = 0; i < kQueues; ++i) queues.push_back(base::Sprintf("Queue_%d", i));
    return testsupport::CupsPrinters::Start(queues);
  }();
  return cups;
}

// Runs the agent against the fake service until the object goes.
class runningAgent {
 public:
  explicit runningAgent(testsupport::FakeCloud& cloud) {
    auto [ctx, cancel] = base::WithCancel(base::Background());
    cancel_ = cancel;
    agentcore::Config cfg{.Server = cloud.URL(),
                          .APIKey = "bench",
                          .PrinterRefreshInterval = -base::Second,
                          .PrintFunc = [](const std::string&, const std::string&,
                                          const std::string&, agentcore::JobOptions*) {
                            return base::Error();
                          }};
    base::Go([ctx = ctx, cfg, done = done_] { done.Send(agentcore::Run(ctx, cfg, {})); });
  }
  ~runningAgent() {
    cancel_();
    base::Select({base::Recv(done_), base::After(kBound)});
  }

 private:
  base::CancelFunc cancel_;
  base::Chan<base::Error> done_{1};
};

void BM_DispatchToPrintingReport(benchmark::State& state) {
  testsupport::FakeCloud cloud;
  runningAgent agent(cloud);
  if (!cloud.WaitForConnection(kBound)) {
    state.SkipWithError("the agent did not connect");
    return;
  }
  std::vector<double> latencies;
  int n = 0;
  for (auto _ : state) {
    std::string id = base::Sprintf("job-%d", ++n);
    cloud.SetJobContent(id, kLabel, "raw");
    std::string printing = base::Sprintf(R"("job_id":"%s","status":"printing")", id);
    auto start = Clock::now();
    (void)cloud.Dispatch(base::Sprintf(
        R"({"job_id":"%s","printer_name":"Bench","download_url":"%s/v1/agents/jobs/%s/content"})", id,
        cloud.URL(), id));
    bool seen = cloud.WaitForFrame(
        [&](const testsupport::FakeFrame& f) { return base::Contains(f.Text, printing); }, kBound);
    latencies.push_back(millis(Clock::now() - start));
    if (!seen) {
      state.SkipWithError("no printing report");
      return;
    }
    // Let the job finish before the next one, so reports do not pile up.
    std::string completed = base::Sprintf(R"("job_id":"%s","status":"completed")", id);
    cloud.WaitForFrame(
        [&](const testsupport::FakeFrame& f) { return base::Contains(f.Text, completed); }, kBound);
  }
  state.counters["p50_ms"] = percentile(latencies, 0.50);
  state.counters["p99_ms"] = percentile(latencies, 0.99);
}
BENCHMARK(BM_DispatchToPrintingReport)->Iterations(500)->Unit(benchmark::kMillisecond)->UseRealTime();

// Jobs printed and confirmed by the agent; range(0) queues print at once,
// range(1) is the follow-up's poll interval in milliseconds.
void BM_AgentJobsPerMinute(benchmark::State& state) {
  if (!withQueues().ok()) {
    state.SkipWithError(withQueues().error().Text().c_str());
    return;
  }
  const int queues = static_cast<int>(state.range(0));
  agentcore::Timings t;
  t.cupsPollInterval = state.range(1) * base::Millisecond;
  agentcore::ScopedTimings poll(t);
  std::atomic<int> failures{0};
  for (auto _ : state) {
    base::WaitGroup wg;
    for (int q = 0; q < queues; ++q) {
      wg.Go([q, &failures] {
        if (agentcore::printJob(kLabel, "raw", base::Sprintf("Queue_%d", q), nullptr)) ++failures;
      });
    }
    wg.Wait();
  }
  if (failures) state.SkipWithError("a job failed");
  state.SetItemsProcessed(state.iterations() * queues);
  state.counters["jobs_per_min"] =
      benchmark::Counter(static_cast<double>(state.iterations() * queues) * 60,
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AgentJobsPerMinute)
    ->Args({1, 1000})
    ->Args({1, 50})
    ->Args({kQueues, 1000})
    ->Args({kQueues, 50})
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The limit: lp straight into the queue, done when the bytes reach the printer.
void BM_BareLpJobsPerMinute(benchmark::State& state) {
  if (!withQueues().ok()) {
    state.SkipWithError(withQueues().error().Text().c_str());
    return;
  }
  testsupport::PrivateCupsd& cupsd = (*withQueues())->Cupsd();
  std::string path = base::fs::Join(cupsd.Root(), "bench-label.zpl");
  (void)base::fs::WriteFile(path, kLabel, 0644);
  testsupport::PrintSink& printer = (*withQueues())->Printer(0);
  for (auto _ : state) {
    size_t before = printer.Jobs().size();
    auto out = cupsd.Run("lp", {"-d", "Queue_0", "-o", "raw", path});
    if (!out.ok() || !printer.WaitForJobs(before + 1, kBound)) {
      state.SkipWithError("lp job did not arrive");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["jobs_per_min"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 60, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BareLpJobsPerMinute)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr size_t k50MiB = 50u << 20;

std::string jobBytes() {
  std::string bytes(k50MiB, '\0');
  uint32_t x = 12345;
  for (auto& c : bytes) {
    x = x * 1103515245 + 12345;
    c = static_cast<char>(x >> 24);
  }
  return bytes;
}

void BM_Base64Decode50MiB(benchmark::State& state) {
  const std::string encoded = base::Base64Encode(jobBytes());
  for (auto _ : state) {
    auto decoded = base::Base64Decode(encoded);
    benchmark::DoNotOptimize(decoded);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * encoded.size()));
}
BENCHMARK(BM_Base64Decode50MiB)->Unit(benchmark::kMillisecond);

// A bare HTTP server that answers every request with one prepared response,
// so that serving allocates nothing while memory is measured.
class preparedServer {
 public:
  explicit preparedServer(std::string body) {
    response_ = base::Sprintf("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                              "Content-Length: %d\r\nConnection: close\r\n\r\n",
                              body.size()) +
                body;
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 4);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    tasks_.Go([this] {
      for (;;) {
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;
        std::string head;
        char buf[4096];
        while (head.find("\r\n\r\n") == std::string::npos) {
          ssize_t n = ::read(c, buf, sizeof buf);
          if (n <= 0) break;
          head.append(buf, static_cast<size_t>(n));
        }
        std::string_view rest = response_;
        while (!rest.empty()) {
          ssize_t n = ::write(c, rest.data(), rest.size());
          if (n <= 0) break;
          rest.remove_prefix(static_cast<size_t>(n));
        }
        ::close(c);
      }
    });
  }
  ~preparedServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    tasks_.Wait();
  }
  std::string url() const { return base::Sprintf("http://127.0.0.1:%d/v1/agents/jobs/big/content", port_); }

 private:
  std::string response_;
  int fd_ = -1;
  int port_ = 0;
  base::WaitGroup tasks_;
};

void BM_Job50MiBDownloadDecodeAndFile(benchmark::State& state) {
  std::string body = base::Sprintf(R"({"content":"%s","content_type":"raw"})",
                                   base::Base64Encode(jobBytes()));
  const size_t bodySize = body.size();
  preparedServer server(std::move(body));
  auto dir = base::fs::MkdirTemp("", "bench-file-printer-*");
  if (!dir.ok()) {
    state.SkipWithError("no temporary folder");
    return;
  }
  agentcore::PrintFunc print = agentcore::printJobWithVirtualFilePrinterDir(*dir);
  long worstKB = 0;
  for (auto _ : state) {
    long baseline = bench::StatusKiB("VmRSS");
    bench::ResetPeak();
    auto content = agentcore::fetchJobContent(server.url(), "");
    if (!content.ok()) {
      state.SkipWithError(content.error().Text().c_str());
      return;
    }
    base::Error err = print(content->content, content->contentType, "Orvanta Save to File", nullptr);
    if (err) {
      state.SkipWithError(err.Text().c_str());
      return;
    }
    worstKB = std::max(worstKB, bench::StatusKiB("VmHWM") - baseline);
    state.PauseTiming();
    (void)base::fs::RemoveAll(*dir);
    state.ResumeTiming();
  }
  (void)base::fs::RemoveAll(*dir);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bodySize));
  state.counters["added_peak_MiB"] = static_cast<double>(worstKB) / 1024;
  state.counters["process_peak_MiB"] = static_cast<double>(bench::StatusKiB("VmHWM")) / 1024;
}
BENCHMARK(BM_Job50MiBDownloadDecodeAndFile)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

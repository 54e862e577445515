// The job road's speed and memory, all on loopback:
// - dispatch to "printing": a "job.dispatch" sent by the fake cloud service
//   until the agent's "printing" report arrives back (p50, p99; no download
//   in the measured span, the print function does nothing);
// - jobs per minute through one private-cupsd queue and across 8 queues at
//   once: the whole agent (dispatch, download, readiness check, lp, CUPS
//   follow-up, reports) beside, in the same run, a shell loop that runs for
//   each job the CUPS tools the print road is specified with (the readiness
//   listing of every queue, lp, the lpstat polls a second apart) on the same
//   queues, and the ratio of the two (target: at least 0.9);
// - a bare `lp` loop on one queue (submit, bytes at the printer) as the limit;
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
#include "base/process.h"
#include "base/strconv.h"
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

// Runs the agent against the fake service until the object goes; a null
// print function prints through CUPS.
class runningAgent {
 public:
  runningAgent(testsupport::FakeCloud& cloud, agentcore::PrintFunc print) {
    auto [ctx, cancel] = base::WithCancel(base::Background());
    cancel_ = cancel;
    agentcore::Config cfg{.Server = cloud.URL(),
                          .APIKey = "bench",
                          .PrinterRefreshInterval = -base::Second,
                          .PrintFunc = std::move(print)};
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

agentcore::PrintFunc printNothing() {
  return [](const std::string&, const std::string&, const std::string&, agentcore::JobOptions*) {
    return base::Error();
  };
}

void BM_DispatchToPrintingReport(benchmark::State& state) {
  testsupport::FakeCloud cloud;
  runningAgent agent(cloud, printNothing());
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

// For each job, the CUPS tools of the print road, as a shell runs them: the
// readiness listing (the queue list, its alerts, and per queue its device,
// options and make and model), lp, then the job's listing until it leaves
// the not-completed jobs, a second apart, and the completed listing once.
// Arguments: queue, jobs, file, then every queue of the scheduler.
constexpr std::string_view kShellJobLoop = R"sh(
q=$1; n=$2; file=$3; shift 3
i=0
while [ "$i" -lt "$n" ]; do
  i=$((i + 1))
  lpstat -p >/dev/null 2>&1
  lpstat -l -p >/dev/null 2>&1
  for each in "$@"; do
    lpstat -v "$each" >/dev/null 2>&1
    lpoptions -p "$each" -l >/dev/null 2>&1
    lpoptions -p "$each" >/dev/null 2>&1
  done
  id=$(lp -d "$q" -o raw "$file" | sed -n 's/.*request id is \([^ ]*\).*/\1/p')
  [ -n "$id" ] || exit 1
  while lpstat -l -W not-completed -o "$q" | grep -q "^$id "; do sleep 1; done
  lpstat -l -W completed -o "$q" >/dev/null 2>&1
done
)sh";

// Jobs per minute on range(0) queues at once, range(1) jobs per queue each
// round: the agent's round, then the shell loop's round, alternately.
void BM_JobRoadBesideShellLoop(benchmark::State& state) {
  if (!withQueues().ok()) {
    state.SkipWithError(withQueues().error().Text().c_str());
    return;
  }
  const int queues = static_cast<int>(state.range(0));
  const int jobsPerQueue = static_cast<int>(state.range(1));
  testsupport::PrivateCupsd& cupsd = (*withQueues())->Cupsd();
  std::vector<std::string> allQueues;
  for (int q = 0; q < kQueues; ++q) allQueues.push_back(base::Sprintf("Queue_%d", q));
  const std::string file = base::fs::Join(cupsd.Root(), "bench-loop-label.zpl");
  (void)base::fs::WriteFile(file, kLabel, 0644);

  testsupport::FakeCloud cloud;
  runningAgent agent(cloud, nullptr);
  if (!cloud.WaitForConnection(kBound)) {
    state.SkipWithError("the agent did not connect");
    return;
  }
  int n = 0;
  double agentSeconds = 0, loopSeconds = 0;
  for (auto _ : state) {
    // The agent: every job dispatched at once, one printer worker per queue.
    std::vector<std::string> ids;
    auto start = Clock::now();
    for (int j = 0; j < jobsPerQueue; ++j) {
      for (int q = 0; q < queues; ++q) {
        std::string id = base::Sprintf("road-%d", ++n);
        cloud.SetJobContent(id, kLabel, "raw");
        (void)cloud.Dispatch(base::Sprintf(
            R"({"job_id":"%s","printer_name":"Queue_%d","download_url":"%s/v1/agents/jobs/%s/content"})",
            id, q, cloud.URL(), id));
        ids.push_back(id);
      }
    }
    for (const std::string& id : ids) {
      std::string completed = base::Sprintf(R"("job_id":"%s","status":"completed")", id);
      if (!cloud.WaitForFrame(
              [&](const testsupport::FakeFrame& f) { return base::Contains(f.Text, completed); },
              10 * kBound)) {
        state.SkipWithError(("no completed report for " + id).c_str());
        return;
      }
    }
    agentSeconds += std::chrono::duration<double>(Clock::now() - start).count();

    // The shell loop: one per queue, at once.
    start = Clock::now();
    std::atomic<int> failures{0};
    base::WaitGroup loops;
    for (int q = 0; q < queues; ++q) {
      loops.Go([&, q] {
        std::vector<std::string> args = {"-c", std::string(kShellJobLoop), "loop", allQueues[q],
                                         base::Itoa(jobsPerQueue), file};
        args.insert(args.end(), allQueues.begin(), allQueues.end());
        base::CommandOutput out =
            base::RunCommand(base::Background(), {.Path = "sh", .Args = args, .Timeout = 10 * kBound});
        if (out.Err) ++failures;
      });
    }
    loops.Wait();
    loopSeconds += std::chrono::duration<double>(Clock::now() - start).count();
    if (failures) {
      state.SkipWithError("the shell loop failed");
      return;
    }
  }
  const double jobs = static_cast<double>(state.iterations()) * queues * jobsPerQueue;
  const double agentPerMin = jobs * 60 / agentSeconds;
  const double loopPerMin = jobs * 60 / loopSeconds;
  state.counters["agent_jobs_per_min"] = agentPerMin;
  state.counters["loop_jobs_per_min"] = loopPerMin;
  state.counters["agent_to_loop"] = agentPerMin / loopPerMin;
}
BENCHMARK(BM_JobRoadBesideShellLoop)
    ->ArgNames({"queues", "jobs"})
    ->Args({1, 5})
    ->Args({kQueues, 3})
    ->Iterations(3)
    ->Unit(benchmark::kSecond)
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

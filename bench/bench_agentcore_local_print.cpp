// The local print endpoint on loopback: the latency of "/health" (p50 and p99
// per request; the goal is a p99 under 2 ms), over one kept-alive connection,
// and on a new connection while 0 or 100 other keep-alive connections sit idle
// (they must not hold up a new request).
//
// Then the same beside 10,000 idle keep-alive connections, which any local
// program could open: the resident memory they add to the agent (target under
// 64 MiB) and the p99 of "/health" while they are held (target under 5 ms),
// with no idle connections as the anchor. The clients' ends live in a child
// process, so that this one holds only the endpoint's ends.
//
// Last, under hostile load: 3,000 idle keep-alive connections, 3,000 print
// requests whose bodies trickle in a byte a second (they come back when
// closed), and 1,500 requests opened at once, each sending 1 MB of header
// that never ends. Beside the same figures with no load: the endpoint's
// threads (target: its I/O pool plus 16), the resident memory the load adds
// (target under 128 MiB) and the p99 of "/health" on a new connection
// (target under 5 ms). A third row has the header flood come back too, as
// soon as each is refused: a loop of connects that competes for the CPU. A
// fourth adds to the load of the second 64 connections that ask "/health"
// again and again and never read an answer, until the answers fill their
// sockets' buffers; the figures come once they have, with the threads the
// endpoint ran while it served them beside them. A fifth row has only
// requests whose bodies trickle in, 5,000 of them at the endpoint's own cap
// of 4,096 connections (those closed come back at once): the p99 of
// "/health" on a new connection, which takes the place of the request
// furthest behind, has a target under 50 ms; threads and memory keep the
// targets above.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include "base/strings.h"
#include "base/testing_held_conns.h"
#include "bench/memory.h"
#include "pkg/agentcore/local_print.h"
#include "pkg/agentcore/local_print_test_util.h"
#include "pkg/agentcore/timings.h"

namespace {

using agentcore::localprinttest::freeLoopbackPort;
using agentcore::localprinttest::RunningEndpoint;

// Records each request's latency and reports percentiles as counters.
class latencies {
 public:
  void add(std::chrono::steady_clock::duration d) {
    samples_.push_back(std::chrono::duration<double, std::micro>(d).count());
  }
  void report(benchmark::State& state) {
    if (samples_.empty()) return;
    std::sort(samples_.begin(), samples_.end());
    auto at = [&](double q) { return samples_[static_cast<size_t>(q * static_cast<double>(samples_.size() - 1))]; };
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
    state.counters["max_us"] = samples_.back();
  }

 private:
  std::vector<double> samples_;
};

// A raw loopback connection that asks for "/health" and reads the answer; the
// endpoint's own cost shows without an HTTP library's in front of it.
class healthConnection {
 public:
  explicit healthConnection(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  }
  ~healthConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  healthConnection(const healthConnection&) = delete;
  healthConnection& operator=(const healthConnection&) = delete;

  // One request and its whole answer; false on any failure.
  bool ask() {
    if (!connected_) return false;
    static const std::string req = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    if (::send(fd_, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) return false;
    std::string got;
    char buf[1024];
    while (!base::HasSuffix(got, "\"status\":\"ok\"}\n")) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 5000) != 1) return false;
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return false;
      got.append(buf, static_cast<size_t>(n));
    }
    return base::HasPrefix(got, "HTTP/1.1 200 ");
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

struct endpoint {
  std::string url;
  int port = 0;
  std::unique_ptr<RunningEndpoint> running;
};

endpoint startEndpoint() {
  endpoint e;
  e.port = freeLoopbackPort();
  e.url = "http://127.0.0.1:" + std::to_string(e.port);
  e.running = std::make_unique<RunningEndpoint>(agentcore::LocalPrintConfig{.Addr = "127.0.0.1:" + std::to_string(e.port)});
  if (!RunningEndpoint::waitHealthy(e.url)) e.running.reset();
  return e;
}

void BM_HealthKeptAlive(benchmark::State& state) {
  endpoint e = startEndpoint();
  if (!e.running) {
    state.SkipWithError("the endpoint did not start");
    return;
  }
  healthConnection conn(e.port);
  latencies lat;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    bool ok = conn.ask();
    lat.add(std::chrono::steady_clock::now() - start);
    if (!ok) {
      state.SkipWithError("health did not answer 200");
      return;
    }
  }
  lat.report(state);
}
BENCHMARK(BM_HealthKeptAlive)->Iterations(5000)->Unit(benchmark::kMicrosecond);

void BM_HealthNewConnectionBesideIdleOnes(benchmark::State& state) {
  endpoint e = startEndpoint();
  if (!e.running) {
    state.SkipWithError("the endpoint did not start");
    return;
  }
  std::vector<std::unique_ptr<healthConnection>> idle;
  for (int i = 0; i < state.range(0); ++i) {
    idle.push_back(std::make_unique<healthConnection>(e.port));
    if (!idle.back()->ask()) {
      state.SkipWithError("an idle connection could not be set up");
      return;
    }
  }
  latencies lat;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    bool ok = healthConnection(e.port).ask();
    lat.add(std::chrono::steady_clock::now() - start);
    if (!ok) {
      state.SkipWithError("health did not answer 200 on a new connection");
      return;
    }
  }
  lat.report(state);
  state.counters["idle_connections"] = static_cast<double>(idle.size());
}
BENCHMARK(BM_HealthNewConnectionBesideIdleOnes)->Arg(0)->Arg(100)->Iterations(2000)->Unit(benchmark::kMicrosecond);

// Args: idle connections held by a child process; 1 to ask each "/health" on
// a new connection, 0 on one kept-alive connection.
void BM_HealthBesideHeldConnections(benchmark::State& state) {
  const int held = static_cast<int>(state.range(0));
  const bool fresh = state.range(1) != 0;
  // The endpoint's ends of the held connections within its three-quarter share of the limit.
  if (base::testserver::RaiseOpenFileLimit() < static_cast<rlim_t>(held) * 4 / 3 + 100) {
    state.SkipWithError("the open-file limit is too low");
    return;
  }
  // The cap lets every held connection in, and the idle bound does not close
  // them while the figures are taken.
  agentcore::Timings t;
  t.localPrintMaxConns = held + 100;
  t.localPrintIdleTimeout = 3600 * base::Second;
  agentcore::ScopedTimings bounds(t);
  endpoint e = startEndpoint();
  if (!e.running) {
    state.SkipWithError("the endpoint did not start");
    return;
  }
  for (int i = 0; i < 100; ++i) healthConnection(e.port).ask();  // warm
  long before = bench::StatusKiB("VmRSS");
  bench::ResetPeak();
  base::testserver::HeldConnections idle("127.0.0.1:" + std::to_string(e.port), held,
                                         "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
                                         "\"status\":\"ok\"}\n");
  if (idle.Wait(600 * base::Second) != held) {
    state.SkipWithError("the idle connections could not all be opened");
    return;
  }
  (void)base::Sleep(base::Background(), base::Second);  // their requests' tasks settle
  double added = static_cast<double>(bench::StatusKiB("VmRSS") - before) / 1024.0;
  double peak = static_cast<double>(bench::StatusKiB("VmHWM") - before) / 1024.0;
  healthConnection kept(e.port);
  latencies lat;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    bool ok = fresh ? healthConnection(e.port).ask() : kept.ask();
    lat.add(std::chrono::steady_clock::now() - start);
    if (!ok) {
      state.SkipWithError("health did not answer 200");
      return;
    }
  }
  lat.report(state);
  state.counters["idle_connections"] = held;
  state.counters["target_p99_us"] = 5000;
  if (held > 0) {
    state.counters["added_MiB"] = added;
    state.counters["added_peak_MiB"] = peak;
    state.counters["target_added_MiB"] = 64;
  }
}
BENCHMARK(BM_HealthBesideHeldConnections)
    ->ArgNames({"idle", "new_conn"})
    ->Args({0, 1})
    ->Args({10000, 1})
    ->Args({0, 0})
    ->Args({10000, 0})
    ->Iterations(2000)
    ->Unit(benchmark::kMicrosecond);

// Resident memory and threads under load, taken beside the requests timed.
class loadFigures {
 public:
  void sample() {
    rssKiB_ = std::max(rssKiB_, bench::StatusKiB("VmRSS"));
    threads_ = std::max(threads_, bench::Threads());
  }
  long rssKiB() const { return rssKiB_; }
  long threads() const { return threads_; }

 private:
  long rssKiB_ = 0;
  long threads_ = 0;
};

// Waits, at most bound, until this process has used less than a quarter of a
// core for a second; samples figures meanwhile.
void waitQuiet(base::Duration bound, loadFigures& figures) {
  auto cpuMs = [] {
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
  };
  for (base::Time giveUp = base::Now().Add(bound); base::Now().Before(giveUp);) {
    const double before = cpuMs();
    for (int i = 0; i < 10; ++i) {
      figures.sample();
      (void)base::Sleep(base::Background(), 100 * base::Millisecond);
    }
    if (cpuMs() - before < 250) return;
  }
}

// Arg: 0 without load, 1 with it, 2 with the header flood coming back, 3
// with connections that do not read their answers as well, 4 with trickling
// bodies alone, more than the cap.
void BM_HealthUnderHostileLoad(benchmark::State& state) {
  constexpr int kIdle = 3000, kTrickling = 3000, kHeaders = 1500, kDeaf = 64, kTricklingPastCap = 5000;
  constexpr int kIOPool = 2;  // the server's I/O threads
  const bool pastCap = state.range(0) == 4;
  const bool load = state.range(0) != 0 && !pastCap;
  // The program's own threads, before any endpoint of this benchmark.
  static const long programThreads = bench::Threads();
  if (base::testserver::RaiseOpenFileLimit() <
      static_cast<rlim_t>(kIdle + kTrickling + kHeaders + kDeaf) * 4 / 3 + 500) {
    state.SkipWithError("the open-file limit is too low");
    return;
  }
  // The idle bound closes no idle connection, and the stall bound none that
  // does not read, while the figures are taken.
  agentcore::Timings t;
  // The trickling bodies meet the endpoint's own cap; the mixed load passes under a higher one.
  if (!pastCap) t.localPrintMaxConns = 8000;
  t.localPrintIdleTimeout = 3600 * base::Second;
  t.localPrintWriteStallTimeout = 3600 * base::Second;
  agentcore::ScopedTimings bounds(t);
  // The last run's threads end.
  for (int i = 0; i < 100 && bench::Threads() > programThreads; ++i) {
    (void)base::Sleep(base::Background(), 100 * base::Millisecond);
  }
  endpoint e = startEndpoint();
  if (!e.running) {
    state.SkipWithError("the endpoint did not start");
    return;
  }
  for (int i = 0; i < 100; ++i) healthConnection(e.port).ask();  // warm
  const long rssBefore = bench::StatusKiB("VmRSS");
  bench::ResetPeak();
  const std::string addr = "127.0.0.1:" + std::to_string(e.port);
  const base::testserver::Flood trickling{
      .request = "POST /v1/print-jobs HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                 "Content-Type: application/json\r\nContent-Length: 1000000\r\n\r\n{",
      .trickleEvery = base::Second};
  std::vector<std::unique_ptr<base::testserver::HeldConnections>> held;
  if (pastCap) {
    held.push_back(std::make_unique<base::testserver::HeldConnections>(addr, kTricklingPastCap, trickling));
    if (held.back()->Wait(600 * base::Second) != kTricklingPastCap) {
      state.SkipWithError("the trickling bodies could not all be opened");
      return;
    }
    (void)base::Sleep(base::Background(), 3 * base::Second);  // the flood reaches its stride
  }
  if (load) {
    held.push_back(std::make_unique<base::testserver::HeldConnections>(
        addr, kIdle, "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "\"status\":\"ok\"}\n"));
    held.push_back(std::make_unique<base::testserver::HeldConnections>(addr, kTrickling, trickling));
    held.push_back(std::make_unique<base::testserver::HeldConnections>(
        addr, kHeaders,
        base::testserver::Flood{.request = "POST /v1/print-jobs HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: ",
                                .padding = 1000000,
                                .reopen = state.range(0) == 2}));
    const int want[] = {kIdle, kTrickling, kHeaders};
    for (size_t i = 0; i < held.size(); ++i) {
      if (held[i]->Wait(600 * base::Second) != want[i]) {
        state.SkipWithError("the load could not all be opened");
        return;
      }
    }
    (void)base::Sleep(base::Background(), 3 * base::Second);  // the floods reach their stride
  }
  if (state.range(0) == 3) {
    // Each answer repeats the long Origin: a couple of thousand fill the buffers.
    held.push_back(std::make_unique<base::testserver::HeldConnections>(
        addr, kDeaf,
        base::testserver::Flood{.request = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://localhost/" +
                                           std::string(3000, 'o') + "\r\n\r\n",
                                .repeat = 3000,
                                .drain = false}));
    if (held.back()->Wait(600 * base::Second) != kDeaf) {
      state.SkipWithError("the connections that do not read could not all be opened");
      return;
    }
    // They are served until their answers fill the buffers. The threads that
    // served them are counted apart; the figures beside the requests timed
    // come once those threads have gone: a finished one waits 10 s for the
    // endpoint's next request, then 10 s more in the task pool.
    loadFigures served;
    waitQuiet(60 * base::Second, served);
    state.counters["server_threads_while_served"] = static_cast<double>(served.threads() - programThreads);
    (void)base::Sleep(base::Background(), 21 * base::Second);
  }
  loadFigures figures;
  latencies lat;
  int n = 0;
  for (auto _ : state) {
    if (n++ % 100 == 0) figures.sample();
    auto start = std::chrono::steady_clock::now();
    bool ok = healthConnection(e.port).ask();
    lat.add(std::chrono::steady_clock::now() - start);
    if (!ok) {
      state.SkipWithError("health did not answer 200");
      return;
    }
  }
  figures.sample();
  lat.report(state);
  state.counters["target_p99_us"] = pastCap ? 50000 : 5000;
  state.counters["server_threads"] = static_cast<double>(figures.threads() - programThreads);
  state.counters["target_server_threads"] = kIOPool + 16;
  state.counters["added_MiB"] = static_cast<double>(figures.rssKiB() - rssBefore) / 1024.0;
  state.counters["added_peak_MiB"] = static_cast<double>(bench::StatusKiB("VmHWM") - rssBefore) / 1024.0;
  state.counters["target_added_MiB"] = 128;
}
BENCHMARK(BM_HealthUnderHostileLoad)
    ->ArgName("load")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->Arg(4)
    ->Iterations(2000)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

// The job ledger at its bound: the run's memory of the jobs it finished, so
// that a job dispatched again is answered rather than printed twice.
// - BM_LedgerAtItsBound: a ledger filled by jobs with 36-character ids, each
//   finished, its report written and its ping echoed, until it holds as many
//   identities as it may (and the newest reports whole); the heap it holds
//   then (target: a few MiB for 100,000 identities), the bytes per identity,
//   and the time one job takes through it;
// - BM_AdmitAtTheBound: a repeated dispatch of a remembered job (the lookup
//   every dispatch makes) in a ledger at its bound;
// - BM_SettledJobInAFile/0 and /1: what one job costs a ledger kept in a file
//   on this machine's disk ($TMPDIR), empty (0) or at its bound (1): handed to
//   its printer, finished, written and echoed, each on disk where it must be.
//   Real time per job, bytes written per job (what the process handed to
//   write(2)), and, at the bound, the cost of writing the whole file anew
//   (timed as opening the ledger, which reads it and writes it anew), the jobs
//   between two such writes and the cost per job with it spread over them
//   (target: small enough for 1,000 jobs a minute, 60 ms a job);
// - BM_StartOverACostlyFile/<version>/<KiB>: a start (opening the ledger,
//   which reads the file and writes it anew) over a file of that version and
//   size made so that finding its records costs the most (costlyLedgerFile:
//   damaged records, each followed by a whole one). Real time of the start
//   (target: about a second at the largest file a start reads, 8 MiB);
// - BM_RewriteWithOwedReports/<owed>: a ledger kept in a file on this
//   machine's disk holding that many owed reports, each a failure with a
//   16 KiB message, far more than the file has room for: the time the jobs
//   took to finish one after the other (fill_s) and the slowest of them
//   (slowest_finish_ms), then, timed, the file written anew (a job finished
//   after the file was removed). Target: the same time whatever the number
//   of owed reports, as the file holds the same.
// No anchor: the targets are absolute.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/fs.h"
#include "pkg/agentcore/job_worker.h"
#include "pkg/agentcore/ledger_test_util.h"
#include "pkg/agentcore/recent_jobs.h"

namespace {

using agentcore::jobLedger;
using agentcore::jobOutcome;

// The heap this process holds now, in bytes, every arena and large block
// included.
double heapBytes() {
  struct mallinfo2 m = mallinfo2();
  return static_cast<double>(m.uordblks + m.hblkhd);
}

std::string jobID(size_t i) {
  return base::Sprintf("5f0c2a9e-%04x-4c1d-8e2b-%012d", static_cast<int>(i % 0xffff), static_cast<int>(i));
}

// Runs jobs through the ledger as a connection does: admitted, finished, the
// report written, its ping echoed.
void runJobs(jobLedger& ledger, size_t from, size_t to) {
  uint64_t connection = ledger.connectionOpened();
  uint64_t pings = 0;
  for (size_t i = from; i < to; ++i) {
    std::string id = jobID(i);
    ledger.admit(id);
    ledger.finish(id, agentcore::jobStatusMessage(id, "completed"), jobOutcome::completed);
    ledger.wrote(id, {.connection = connection, .pingsBefore = pings});
    ledger.echoed(connection, ++pings);
  }
}

void BM_LedgerAtItsBound(benchmark::State& state) {
  const size_t jobs = jobLedger::kIdentities + jobLedger::kSettledReports;
  double held = 0;
  jobLedger::holdings holdings;
  for (auto _ : state) {
    state.PauseTiming();
    malloc_trim(0);
    double before = heapBytes();
    auto ledger = std::make_unique<jobLedger>();
    state.ResumeTiming();
    runJobs(*ledger, 0, jobs);
    state.PauseTiming();
    held = heapBytes() - before;
    holdings = ledger->held();
    ledger.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * jobs));
  state.counters["identities"] = static_cast<double>(holdings.identities);
  state.counters["reports_whole"] = static_cast<double>(holdings.reports);
  state.counters["ledger_MiB"] = held / (1 << 20);
  state.counters["bytes_per_identity"] = held / static_cast<double>(holdings.identities);
}
BENCHMARK(BM_LedgerAtItsBound)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_AdmitAtTheBound(benchmark::State& state) {
  jobLedger ledger;
  const size_t jobs = jobLedger::kIdentities;
  runJobs(ledger, 0, jobs);
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ledger.admit(jobID(i)));
    i = (i + 7919) % jobs;
  }
}
BENCHMARK(BM_AdmitAtTheBound);

// Bytes this process has handed to write(2) so far.
double bytesWritten() {
  std::ifstream io("/proc/self/io");
  std::string key;
  double value = 0;
  while (io >> key >> value) {
    if (key == "wchar:") return value;
  }
  return 0;
}

double millisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// A ledger file at its bound: filled where writing costs nothing (in memory,
// where the machine has a folder for it), then copied to path.
void fillToTheBound(const std::string& path) {
  const std::string shm = base::fs::Exists("/dev/shm") ? "/dev/shm" : "";
  std::string scratch = *base::fs::MkdirTemp(shm, "ledger-fill-*");
  {
    jobLedger ledger;
    ledger.keepIn(base::fs::Join(scratch, "job-ledger"), {});
    runJobs(ledger, 0, jobLedger::kIdentities + jobLedger::kSettledReports);
  }
  (void)base::fs::WriteFile(path, *base::fs::ReadFile(base::fs::Join(scratch, "job-ledger")), 0600);
  (void)base::fs::RemoveAll(scratch);
}

void BM_SettledJobInAFile(benchmark::State& state) {
  const bool atTheBound = state.range(0) == 1;
  std::string dir = *base::fs::MkdirTemp("", "ledger-bench-*");
  const std::string path = base::fs::Join(dir, "job-ledger");
  if (atTheBound) fillToTheBound(path);
  double rewriteMs = 0, rewriteBytes = 0;
  {
    jobLedger probe;
    double before = bytesWritten();
    auto start = std::chrono::steady_clock::now();
    probe.keepIn(path, {});
    rewriteMs = millisecondsSince(start);
    rewriteBytes = bytesWritten() - before;
  }
  const double wholeFile = static_cast<double>(base::fs::Stat(path)->size);

  jobLedger ledger;
  ledger.keepIn(path, {});
  uint64_t connection = ledger.connectionOpened();
  uint64_t pings = 0;
  size_t i = 10'000'000;
  const double before = bytesWritten();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    std::string id = jobID(i++);
    ledger.admit(id);
    ledger.printing(id);
    ledger.finish(id, agentcore::jobStatusMessage(id, "completed"), jobOutcome::completed);
    ledger.wrote(id, {.connection = connection, .pingsBefore = pings});
    ledger.echoed(connection, ++pings);
  }
  const double jobs = static_cast<double>(state.iterations());
  const double perJobMs = millisecondsSince(start) / jobs;
  const double perJobBytes = (bytesWritten() - before) / jobs;
  state.counters["bytes_per_job"] = perJobBytes;
  state.counters["identities"] = static_cast<double>(ledger.held().identities);
  if (atTheBound) {
    // The file is written anew once the appended records outweigh it.
    const double jobsPerRewrite = wholeFile / perJobBytes;
    state.counters["file_MiB"] = wholeFile / (1 << 20);
    state.counters["rewrite_ms"] = rewriteMs;
    state.counters["rewrite_MiB"] = rewriteBytes / (1 << 20);
    state.counters["jobs_per_rewrite"] = jobsPerRewrite;
    state.counters["spread_ms_per_job"] = perJobMs + rewriteMs / jobsPerRewrite;
    state.counters["spread_bytes_per_job"] = perJobBytes + rewriteBytes / jobsPerRewrite;
    state.counters["jobs_per_minute"] = 60'000 / (perJobMs + rewriteMs / jobsPerRewrite);
  } else {
    state.counters["jobs_per_minute"] = 60'000 / perJobMs;
  }
  ledger.release();
  (void)base::fs::RemoveAll(dir);
}
BENCHMARK(BM_SettledJobInAFile)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

void BM_StartOverACostlyFile(benchmark::State& state) {
  const int version = static_cast<int>(state.range(0));
  const size_t size = static_cast<size_t>(state.range(1)) << 10;
  std::string dir = *base::fs::MkdirTemp("", "ledger-bench-*");
  const std::string path = base::fs::Join(dir, "job-ledger");
  size_t whole = 0;
  const std::string bytes = agentcore::agenttest::costlyLedgerFile(version, size, &whole);
  for (auto _ : state) {
    state.PauseTiming();
    (void)base::fs::WriteFile(path, bytes, 0600);
    state.ResumeTiming();
    jobLedger ledger;
    ledger.keepIn(path, {});
  }
  state.counters["file_MiB"] = static_cast<double>(bytes.size()) / (1 << 20);
  state.counters["whole_records"] = static_cast<double>(whole);
  (void)base::fs::RemoveAll(dir);
}
BENCHMARK(BM_StartOverACostlyFile)
    ->Args({1, 256})
    ->Args({1, 1024})
    ->Args({1, 8192})
    ->Args({2, 8192})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_RewriteWithOwedReports(benchmark::State& state) {
  const size_t owed = static_cast<size_t>(state.range(0));
  std::string dir = *base::fs::MkdirTemp("", "ledger-bench-*");
  const std::string path = base::fs::Join(dir, "job-ledger");
  const std::string message(16 << 10, 'm');
  jobLedger ledger;
  ledger.keepIn(path, {});
  double slowestMs = 0;
  const auto fill = std::chrono::steady_clock::now();
  for (size_t i = 0; i < owed; ++i) {
    std::string id = jobID(i);
    ledger.admit(id);
    const auto start = std::chrono::steady_clock::now();
    ledger.finish(id, agentcore::jobStatusMessage(id, "failed", "PAPER_OUT", message), jobOutcome::failedFinal);
    slowestMs = std::max(slowestMs, millisecondsSince(start));
  }
  const double fillMs = millisecondsSince(fill);
  size_t i = 10'000'000;
  for (auto _ : state) {
    state.PauseTiming();
    (void)base::fs::Remove(path);
    std::string id = jobID(i++);
    ledger.admit(id);
    state.ResumeTiming();
    // Finds its file gone: the file is written anew before the job's end is
    // on disk.
    ledger.finish(id, agentcore::jobStatusMessage(id, "completed"), jobOutcome::completed);
  }
  state.counters["owed"] = static_cast<double>(ledger.held().unsettled);
  state.counters["file_MiB"] = static_cast<double>(base::fs::Stat(path)->size) / (1 << 20);
  state.counters["fill_s"] = fillMs / 1000;
  state.counters["slowest_finish_ms"] = slowestMs;
  ledger.release();
  (void)base::fs::RemoveAll(dir);
}
BENCHMARK(BM_RewriteWithOwedReports)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

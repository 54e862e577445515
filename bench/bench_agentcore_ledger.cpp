// The job ledger at its bound: the run's memory of the jobs it finished, so
// that a job dispatched again is answered rather than printed twice.
// - BM_LedgerAtItsBound: a ledger filled by jobs with 36-character ids, each
//   finished, its report written and its ping echoed, until it holds as many
//   identities as it may (and the newest reports whole); the heap it holds
//   then (target: a few MiB for 100,000 identities), the bytes per identity,
//   and the time one job takes through it;
// - BM_AdmitAtTheBound: a repeated dispatch of a remembered job (the lookup
//   every dispatch makes) in a ledger at its bound.
// No anchor: the targets are absolute.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <memory>
#include <string>
#include <vector>

#include "base/format.h"
#include "pkg/agentcore/job_worker.h"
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

}  // namespace

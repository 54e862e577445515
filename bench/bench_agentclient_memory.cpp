// Memory of the running application: orvanta-agent's start-up in a fresh
// process, signed in with an API key to a fake cloud on loopback and printing
// through a private cupsd (one raw queue, Office_Raw, on a print sink). Its
// window shows every page in Simplified Chinese, switches to English through
// the settings page's language select, shows every page again, then rests
// for 3 s: its resident set then (goal: under 60 MB), and its peak. Beside
// it, the anchor: the same program opening an empty window of the same size,
// measured 3 s after its first frame.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agent-client/main.h"
#include "base/format.h"
#include "base/fs.h"
#include "base/strconv.h"
#include "base/strings.h"
#include "bench/agent_child.h"
#include "bench/memory.h"
#include "qelo/app.h"
#include "testsupport/fake_cloud.h"
#include "testsupport/print_sink.h"
#include "testsupport/private_cupsd.h"

namespace {

constexpr double kGoalMiB = 60;
constexpr auto kRest = std::chrono::seconds(3);

struct page {
  const char* english;
  const char* chinese;
};
// The sidebar's rows.
constexpr page kPages[] = {{"Overview", "概览"},
                           {"Printers", "打印机"},
                           {"Recent jobs", "最近任务"},
                           {"Activity log", "运行日志"},
                           {"Settings", "设置"}};

// "rss=<KiB> peak=<KiB>" of this process.
std::string memoryLine() {
  return base::Sprintf("rss=%d peak=%d", bench::StatusKiB("VmRSS"), bench::StatusKiB("VmHWM"));
}

// The agent's child: Main as orvanta-agent runs it, and a user who waits for
// the connection, then opens every page in both languages.
[[noreturn]] void runAgent() {
  qelo::App.OnWindowCreated([](std::shared_ptr<qelo::Window> w) {
    base::Go([w] {
      bench::windowUser user(w);
      user.startReading();
      bool connected = false;
      for (int i = 0; i < 400 && !(connected = user.shows("已连接")); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      int pages = 0, languages = 1;
      for (const page& p : kPages) pages += user.click("AXRow", p.chinese);
      // The select shows the language in use; its panel offers the other.
      if (user.click("AXPopUpButton", "简体中文") && user.click("", "English") && user.shows("Overview")) {
        languages = 2;
        for (const page& p : kPages) pages += user.click("AXRow", p.english);
      }
      std::this_thread::sleep_for(kRest);
      bench::Report(memoryLine() +
                    base::Sprintf(" connected=%t pages=%d languages=%d", connected, pages, languages));
    });
  });
  int status = agentclient::Main({});
  std::fflush(nullptr);
  std::quick_exit(status);
}

// The anchor's child: the empty window, measured once it has rested.
[[noreturn]] void runEmptyWindow() {
  int status = bench::EmptyWindowProgram([](std::shared_ptr<qelo::Window>) {
    base::Go([] {
      while (standin::pixels::FramesPresented() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::this_thread::sleep_for(kRest);
      bench::Report(memoryLine());
    });
  });
  std::fflush(nullptr);
  std::quick_exit(status);
}

// The figure named key ("rss") of a report, in MiB; -1 when it is missing.
double mib(const std::string& report, const std::string& key) {
  for (const std::string& field : base::Fields(report)) {
    if (!field.starts_with(key + "=")) continue;
    base::Result<int64_t> kib = base::ParseInt(field.substr(key.size() + 1), 10, 64);
    return kib.ok() ? double(*kib) / 1024 : -1;
  }
  return -1;
}

struct figures {
  std::string agent, anchor;  // the children's reports
};
figures measured;

void BM_ResidentAtRest(benchmark::State& state) {
  testsupport::FakeCloud cloud;
  auto cupsd = testsupport::PrivateCupsd::Start();
  if (!cupsd.ok()) return state.SkipWithError(("cupsd: " + cupsd.error().Text()).c_str());
  testsupport::PrintSink sink;
  if (base::Error err = sink.Start()) return state.SkipWithError(err.Text().c_str());
  if (base::Error err = (*cupsd)->AddRawQueue("Office_Raw", sink.DeviceURI())) {
    return state.SkipWithError(err.Text().c_str());
  }
  for (auto _ : state) {
    bench::child agent;
    base::fs::MkdirAll(base::fs::Join(agent.Home(), "Library/Application Support/orvanta/agent-client"), 0700);
    base::fs::WriteFile(base::fs::Join(agent.Home(), "Library/Application Support/orvanta/agent-client/ui-language"),
                        "简体中文", 0600);
    std::vector<std::string> env = {"ORVANTA_SERVER=" + cloud.URL(), "ORVANTA_API_KEY=bench-api-key-1234",
                                    "ORVANTA_AGENT_UPDATE_MANIFEST_URL=" + cloud.URL() + "/manifest.json"};
    if (base::Error err = agent.Start("agent", env)) return state.SkipWithError(err.Text().c_str());
    std::optional<std::string> report = agent.ReadLine(90 * base::Second);
    if (!report) return state.SkipWithError("the agent did not report");
    measured.agent = *report;

    bench::child anchor;
    if (base::Error err = anchor.Start("empty")) return state.SkipWithError(err.Text().c_str());
    std::optional<std::string> anchorReport = anchor.ReadLine(30 * base::Second);
    if (!anchorReport) return state.SkipWithError("the empty window did not report");
    measured.anchor = *anchorReport;
  }
  state.counters["resident_MiB"] = mib(measured.agent, "rss");
  state.counters["peak_MiB"] = mib(measured.agent, "peak");
  state.counters["anchor_resident_MiB"] = mib(measured.anchor, "rss");
  state.counters["anchor_peak_MiB"] = mib(measured.anchor, "peak");
}
BENCHMARK(BM_ResidentAtRest)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (const char* role = bench::ChildRole()) {
    if (std::string(role) == "empty") runEmptyWindow();
    runAgent();
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  if (!measured.agent.empty()) {
    std::printf("\nmemory after every page, then 3 s at rest (%s)\n", measured.agent.c_str());
    std::printf("%-24s %12s %10s  %s\n", "", "resident MiB", "peak MiB", "goal");
    double rss = mib(measured.agent, "rss");
    std::printf("%-24s %12.1f %10.1f  resident < %.0f MiB%s\n", "orvanta-agent", rss, mib(measured.agent, "peak"),
                kGoalMiB, rss < kGoalMiB ? "" : "  (missed)");
    std::printf("%-24s %12.1f %10.1f\n", "empty window (anchor)", mib(measured.anchor, "rss"),
                mib(measured.anchor, "peak"));
  }
  benchmark::Shutdown();
}

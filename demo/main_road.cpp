// The main road of the agent, on this machine alone: a stand-in cloud service
// and a private CUPS scheduler on loopback, the real agent between them, one
// dispatched job, and what came out at the printer.
//
//   main_road [-v]      -v also shows the agent's own log lines
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/chan.h"
#include "base/context.h"
#include "base/format.h"
#include "base/strconv.h"
#include "base/strings.h"
#include "base/task.h"
#include "pkg/agentcore/agent.h"
#include "demo/job_reports.h"
#include "testsupport/fake_cloud.h"
#include "testsupport/print_sink.h"
#include "testsupport/private_cupsd.h"

namespace {

// Bounds each of the three waits in main separately (connection, final job status, agent stop), so
// a run can spend up to three minutes in them.
constexpr base::Duration kBound = 60 * base::Second;

// Flushes after each line so that progress shows at once even when stdout is a pipe or a file.
void say(const std::string& line) { std::printf("%s\n", line.c_str()); std::fflush(stdout); }

int fail(const std::string& why) {
  std::fprintf(stderr, "main road failed: %s\n", why.c_str());
  return 1;
}

// Bytes shown as text, control characters escaped.
std::string shown(const std::string& bytes) {
  std::string q = base::Quote(bytes);
  // A quoted text over 90 characters keeps its first 87 and gets "..." plus a new closing quote,
  // since the cut drops the original one: 120 characters become 91.
  return q.size() > 90 ? q.substr(0, 87) + "...\"" : q;
}

}  // namespace

int main(int argc, char** argv) {
  bool verbose = argc > 1 && std::strcmp(argv[1], "-v") == 0;

  auto cupsd = testsupport::PrivateCupsd::Start();
  if (!cupsd.ok()) return fail(cupsd.error().Text());
  testsupport::PrintSink printer;
  if (base::Error err = printer.Start()) return fail(err.Text());
  // The queue and its sink exist before the agent starts, so Office_Raw is there when the agent
  // reports its printers.
  if (base::Error err = (*cupsd)->AddRawQueue("Office_Raw", printer.DeviceURI())) return fail(err.Text());
  say(base::Sprintf("CUPS     private cupsd on %s, raw queue Office_Raw -> %s", (*cupsd)->Server(),
                    printer.DeviceURI()));

  testsupport::FakeCloud cloud;
  const std::string label = "^XA^FO40,40^A0N,40,40^FDHello from the main road^FS^XZ";
  cloud.SetJobContent("job-1", label, "raw");
  say("Service  fake cloud service on " + cloud.URL());

  // Guards recent, which the agent's status hook replaces while main may be reading it.
  std::mutex mu;
  std::vector<agentcore::RecentJob> recent;
  agentcore::Hooks hooks{
      .OnLog = [verbose](const std::string& level, const std::string& message) {
        if (verbose) say("         agent " + level + ": " + message);
      },
      .OnStatus = [&](const agentcore::Status& s) {
        std::lock_guard lock(mu);
        // A status without a job list leaves the last known list in place.
        if (s.RecentJobs) recent = *s.RecentJobs;
      }};
  auto [ctx, cancel] = base::WithCancel(base::Background());
  // Room for one result lets the agent's task send and end even when stopAgent has already given
  // up waiting.
  base::Chan<base::Error> done(1);
  base::Go([ctx = ctx, &hooks, &cloud, done] {
    done.Send(agentcore::Run(ctx, {.Server = cloud.URL(), .APIKey = "demo-api-key"}, hooks));
  });
  // Cancels the agent and waits up to kBound for its result. An empty optional means it did not
  // stop in time; a held error that tests false means it stopped without one.
  auto stopAgent = [&, cancel = cancel] {
    cancel();
    std::optional<base::Error> result;
    base::Select({base::Recv(done, &result), base::After(kBound)});
    return result;
  };

  if (!cloud.WaitForConnection(kBound)) {
    stopAgent();
    return fail("the agent did not connect to the service");
  }
  auto reports = cloud.Requests("/v1/agents/printers/report");
  say(base::Sprintf("Agent    registered, reported its printers (%s) and connected",
                    reports.empty() ? "none" : (base::Contains(reports.back().Body, "Office_Raw")
                                                     ? "Office_Raw"
                                                     : "without Office_Raw")));

  // The job id must match the one given to SetJobContent, and the printer name the queue added
  // above.
  if (base::Error err = cloud.Dispatch(
          R"({"job_id":"job-1","printer_id":"p1","printer_name":"Office_Raw",)"
          R"("download_url":")" + cloud.URL() + R"(/v1/agents/jobs/job-1/content","options":{"copies":2}})")) {
    stopAgent();
    return fail(err.Text());
  }
  say("Service  dispatched job-1 to Office_Raw: " + std::to_string(label.size()) +
      " bytes of ZPL, 2 copies");

  demo::jobReports heard = demo::waitForJobEnd(cloud, kBound);
  bool finished = heard.finished;
  const std::vector<std::string>& statuses = heard.statuses;
  say("Service  job.status reports received: " + base::Join(statuses, ", "));
  // A final status can arrive before the sink has the bytes, so allow one more second; without
  // one, kBound is already spent and the extra wait is zero.
  printer.WaitForJobs(1, finished ? base::Second : base::Duration());
  for (const auto& job : printer.Jobs()) {
    say(base::Sprintf("Printer  received %d bytes: %s", job.size(), shown(job)));
  }
  {
    // The block releases mu before stopAgent, otherwise a status hook waiting for it could hold up
    // the agent's stop.
    std::lock_guard lock(mu);
    for (const auto& job : recent) {
      say(base::Sprintf("Agent    recent job %s on %s: %s%s, %d copies, finished %s", job.JobID,
                        job.PrinterName, job.Status,
                        job.ReasonCode.empty() ? "" : " (" + job.ReasonCode + ": " + job.Message + ")",
                        job.Copies, job.FinishedAt.Format("15:04:05.000 UTC")));
    }
  }
  auto result = stopAgent();
  if (!result) return fail("the agent did not stop");
  say("Agent    stopped" + std::string(*result ? ": " + result->Text() : ""));

  // finished is also true for "failed", so the last status decides. The sink must hold exactly one
  // job: two copies sent as two jobs would fail here.
  bool printed = finished && !statuses.empty() && statuses.back() == "completed" &&
                 printer.Jobs().size() == 1;
  if (!printed) return fail("the job was not printed and confirmed");
  return 0;
}

// The program itself, twice for one user: two processes with one home and
// each its own runtime folder, so that each holds its own instance lock and
// both run an agent on the same job ledger, against the fake cloud service,
// printing into the file printer's folder.
#include <signal.h>

#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/process.h"
#include "base/strings.h"
#include "pkg/agentcore/agent_test_util.h"
#include "testsupport/fake_cloud.h"

namespace agentclient {
namespace {

using testsupport::FakeCloud;
using testsupport::FakeFrame;

constexpr base::Duration kProgramWait = 60 * base::Second;

bool eventually(const std::function<bool()>& ready) {
  const auto until = base::MonoNow() + kProgramWait.chrono();
  while (!ready()) {
    if (base::MonoNow() > until) return false;
    base::Sleep(base::Background(), 20 * base::Millisecond);
  }
  return true;
}

std::function<bool(const FakeFrame&)> reportOf(int connection, const std::string& jobID, const std::string& status) {
  return [=](const FakeFrame& f) {
    return f.Connection == connection &&
           base::Contains(f.Text, R"({"job_id":")" + jobID + R"(","status":")" + status + "\"");
  };
}

TEST(AgentProgramLedger, ASecondProgramOfTheUserPrintsNoJobWhileTheFirstHoldsTheLedger) {
  agentcore::agenttest::TempFolder dir("agent-programs-*");
  ASSERT_FALSE(dir.path().empty());
  const std::string home = dir.join("home"), printed = dir.join("printed");
  FakeCloud cloud;
  cloud.SetJobContent("job-1", "hello", "pdf");
  auto start = [&](const std::string& runtime) {
    EXPECT_FALSE(base::fs::MkdirAll(dir.join(runtime), 0700));
    std::vector<std::string> env = {"HOME=" + home,
                                    "XDG_RUNTIME_DIR=" + dir.join(runtime),
                                    "ORVANTA_SERVER=" + cloud.URL(),
                                    "ORVANTA_API_KEY=api-key",
                                    "ORVANTA_HOSTNAME=ledger-host",
                                    "ORVANTA_VIRTUAL_FILE_PRINTER_ENABLED=1",
                                    "ORVANTA_VIRTUAL_FILE_PRINTER_DIR=" + printed,
                                    "ORVANTA_AGENT_UPDATE_MANIFEST_URL=" + cloud.URL() + "/manifest.json"};
    // The test's own after them, unless they are ours.
    for (char** e = environ; *e; ++e) {
      std::string_view entry(*e);
      const std::string_view key = entry.substr(0, entry.find('=') + 1);
      if (std::none_of(env.begin(), env.end(), [&](const std::string& set) { return set.starts_with(key); })) {
        env.emplace_back(entry);
      }
    }
    return base::Process::Start({.Path = ORVANTA_AGENT_PROGRAM, .Args = {"--background"}, .Env = env},
                                base::Process::Output::File, dir.join(runtime + ".out"));
  };
  const std::string log = dir.join("home/Library/Application Support/orvanta/agent-client/agent.log");
  auto logged = [&](const std::string& text) {
    return eventually([&] { return base::Contains(base::fs::ReadFile(log).value_or(""), text); });
  };
  auto prints = [&] { return base::fs::ReadDir(printed).value_or(std::vector<std::string>{}).size(); };
  const std::string dispatch = R"({"job_id":"job-1","printer_name":"Orvanta Save to File","download_url":")" +
                               cloud.URL() + R"(/v1/agents/jobs/job-1/content"})";

  // The first program prints the job.
  auto first = start("run-1");
  ASSERT_TRUE(first.ok()) << first.error().Text();
  ASSERT_TRUE(cloud.WaitForConnection(kProgramWait)) << base::fs::ReadFile(log).value_or("");
  ASSERT_FALSE(cloud.Dispatch(dispatch));
  ASSERT_TRUE(cloud.WaitForFrame(reportOf(1, "job-1", "completed"), kProgramWait));
  ASSERT_EQ(prints(), 1u);

  // The second, dispatched the job while the first holds the ledger, does not take it.
  auto second = start("run-2");
  ASSERT_TRUE(second.ok()) << second.error().Text();
  ASSERT_TRUE(cloud.WaitForConnection(kProgramWait, 2)) << base::fs::ReadFile(log).value_or("");
  ASSERT_TRUE(logged("job ledger in use by another agent; taking no job until it is free"));
  ASSERT_FALSE(cloud.Dispatch(dispatch));
  ASSERT_TRUE(logged("dispatch ignored job_id=job-1: job ledger not at hand")) << base::fs::ReadFile(log).value_or("");
  EXPECT_EQ(prints(), 1u);

  // The first quits: the second takes the ledger and answers from it.
  ASSERT_FALSE(first->Signal(SIGTERM));
  (void)first->WaitFor(kProgramWait);
  ASSERT_TRUE(first->Exited());
  ASSERT_FALSE(cloud.Dispatch(dispatch));
  ASSERT_TRUE(cloud.WaitForFrame(reportOf(2, "job-1", "completed"), kProgramWait)) << base::fs::ReadFile(log).value_or("");
  EXPECT_EQ(prints(), 1u) << "printed again";
  ASSERT_FALSE(second->Signal(SIGTERM));
  (void)second->WaitFor(kProgramWait);
}

}  // namespace
}  // namespace agentclient

/*
 * Checks reporting, merging, the delay rule and the re-report loop, using a fake HTTP service that
 * records requests and echoes printers or gives scripted answers. The first tests call
 * reportPrinters directly and look at the request sent and at what becomes of answers, statuses
 * and a cancelled context. The merge and delay tests work on plain lists without a server. The
 * loop tests run the watcher on its own task, gather its logs and merged lists under a mutex, wait
 * for a number of reports and stop the loop before they compare the logs.
 */
#include "pkg/agentcore/printer_reports.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/chan.h"
#include "base/crypto.h"
#include "base/format.h"
#include "base/json.h"
#include "base/task.h"
#include "pkg/agentcore/agent_test_util.h"
#include "pkg/agentcore/cloud_api.h"
#include "pkg/agentcore/network.h"
#include "pkg/agentcore/timings.h"
#include "testsupport/fake_cloud.h"

namespace agentcore {
namespace {

// Generous on purpose: a passing test returns as soon as its condition holds, and only a failing
// one waits this long.
constexpr base::Duration kReportWait = 10 * base::Second;  // bound of every wait below
const std::string kReportPath = "/v1/agents/printers/report";
const std::string kUID = "comp_0123456789abcdef01234567";

// Uses the same stableID as the code under test, so it cannot notice a change of the identifier
// format; the SHA-256 comparison in the first test does that.
std::string prnuid(const std::string& name) { return stableID("prnuid", kUID + "|" + name); }

// Bodies are compared as parsed values, so line breaks and indentation in the expected text do not
// matter. Unmarshal returns an error, hence the check for false.
base::json::Value parse(const std::string& text) {
  base::json::Value v;
  EXPECT_FALSE(base::json::Unmarshal(text, v)) << text;
  return v;
}

TEST(PrinterReportTest, SendsSevenKeysPerPrinterWithStableIdentifiers) {
  testsupport::FakeCloud cloud;
  // The first entry sets fields that must not be sent, such as ID, Code and PortName, along with a
  // padded name and status. The last has no capabilities, so "raw" has to come from its document
  // format, and its "paused" is sent as "online".
  std::vector<PrinterInfo> printers{
      {.ID = "old", .Code = 9, .Name = "  Office  ", .Status = " OFFLINE", .StatusReason = "x",
       .Capabilities = {"raw"}, .Make = "HP", .Model = "LaserJet", .DriverName = "d", .PortName = "p"},
      {.Name = "   ", .Status = "online"},
      {.Name = "office", .Status = "paused", .DocumentFormats = {"application/vnd.cups-raw"}},
  };
  // The slash at the end of the server address must not double the one that starts the path.
  auto merged = reportPrinters(base::Background(), cloud.URL() + "/", "agent-token", kUID, printers);
  ASSERT_TRUE(merged.ok()) << merged.error().Text();

  auto requests = cloud.Requests(kReportPath);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Method, "POST");
  EXPECT_EQ(requests[0].Header.Get("Authorization"), "Bearer agent-token");
  EXPECT_EQ(requests[0].Header.Get("Content-Type"), "application/json");
  // Blank names are left out; the rest keep their order, letter case and
  // duplicates; capabilities are inferred where there are none.
  EXPECT_EQ(parse(requests[0].Body), parse(base::Sprintf(R"({"printers":[
      {"printer_uid":%q,"name":"Office","status":"offline","capabilities":["raw"],
       "make":"HP","model":"LaserJet","firmware":""},
      {"printer_uid":%q,"name":"office","status":"online","capabilities":["raw"],
       "make":"","model":"","firmware":""}]})",
                                                            prnuid("Office"), prnuid("office"))));
  // Works the identifier out from its parts, which pins the format: the prefix and the first 24
  // hex digits of the hash over the computer UID, a bar and the trimmed name.
  EXPECT_EQ(prnuid("Office"), "prnuid_" + base::Sha256Hex(kUID + "|Office").substr(0, 24));

  // The fake echoes each printer with an id and a code; the local status stays.
  ASSERT_EQ(merged->size(), 2u);
  // The whole record is compared, so this also shows that the status reason, driver name and port
  // name given above do not reach the result.
  EXPECT_EQ((*merged)[0], (PrinterInfo{.ID = "prn_1", .Code = 1, .PrinterUID = prnuid("Office"),
                                       .Name = "Office", .Status = "offline",
                                       .Capabilities = {"raw"}, .Make = "HP", .Model = "LaserJet"}));
  EXPECT_EQ((*merged)[1].ID, "prn_2");
}

TEST(PrinterReportTest, NoPrintersSendsAnEmptyArray) {
  testsupport::FakeCloud cloud;
  auto merged = reportPrinters(base::Background(), cloud.URL(), "t", kUID, {});
  ASSERT_TRUE(merged.ok()) << merged.error().Text();
  EXPECT_TRUE(merged->empty());
  auto requests = cloud.Requests(kReportPath);
  ASSERT_EQ(requests.size(), 1u);
  // An agent without printers still sends its report, and the list goes out as an empty array
  // rather than as null or a missing key.
  EXPECT_EQ(parse(requests[0].Body), parse(R"({"printers":[]})"));
}

TEST(PrinterReportTest, ServerBasePathIsKept) {
  testsupport::FakeCloud cloud;
  // All three slashes at the end go, while the "/base" part stays in front of the API path.
  auto merged = reportPrinters(base::Background(), cloud.URL() + "/base///", "t", kUID,
                               {{.Name = "Office", .Status = "online"}});
  ASSERT_TRUE(merged.ok()) << merged.error().Text();
  auto requests = cloud.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Path, "/base/v1/agents/printers/report");
}

// What the service's answer makes of the reported list.
TEST(PrinterReportTest, AnswersWithoutAUsableList) {
  std::vector<PrinterInfo> local{{.Name = "Office", .Status = "online", .Capabilities = {"pdf"}},
                                 {.Name = "Label", .Status = "offline", .Capabilities = {"raw"}}};
  // The local list with its derived identifiers added, which is what reportPrinters falls back to
  // when the answer gives it no list.
  std::vector<PrinterInfo> reported{
      {.PrinterUID = prnuid("Office"), .Name = "Office", .Status = "online", .Capabilities = {"pdf"}},
      {.PrinterUID = prnuid("Label"), .Name = "Label", .Status = "offline", .Capabilities = {"raw"}}};
  // The last two answers do hold a list, though an empty one, so the result is empty instead of
  // the local records; text after the first JSON value is ignored. In the two-record case the bad
  // code of "p2" also discards the good record "p1".
  struct {
    const char* name;
    std::string body;
    std::vector<PrinterInfo> want;
  } cases[] = {
      {"empty body", "", reported},
      {"not JSON", "<html>busy</html>", reported},
      {"missing key", R"({"computers":[]})", reported},
      {"null list", R"({"printers":null})", reported},
      {"not an object", R"([{"id":"p1"}])", reported},
      {"code not an integer",
       R"({"printers":[{"id":"p1","code":1,"name":"Office"},{"id":"p2","code":"2","name":"Label"}]})",
       reported},
      {"code with a fraction", R"({"printers":[{"id":"p1","code":1.5,"name":"Office"}]})", reported},
      {"empty list", R"({"printers":[]})", {}},
      {"trailing text after the object", R"({"printers":[]} trailing)", {}},
  };
  for (const auto& c : cases) {
    testsupport::FakeCloud cloud;
    // Status 200 gets past the status check, so that the body alone decides the outcome.
    cloud.SetResponse(kReportPath, {.Status = 200, .Body = c.body});
    auto merged = reportPrinters(base::Background(), cloud.URL(), "t", kUID, local);
    ASSERT_TRUE(merged.ok()) << c.name << ": " << merged.error().Text();
    EXPECT_EQ(*merged, c.want) << c.name;
  }
}

TEST(PrinterReportTest, RejectionsAreBareStatusErrors) {
  // 302 shows that the limit lies at 300 and that a redirect comes back as an error instead of
  // being followed.
  struct {
    int status;
    const char* text;
  } cases[] = {
      {401, "unexpected status: Unauthorized"},
      {403, "unexpected status: Forbidden"},
      {500, "unexpected status: Internal Server Error"},
      {302, "unexpected status: Found"},
  };
  for (const auto& c : cases) {
    testsupport::FakeCloud cloud;
    // The service's message is not added to the error.
    cloud.SetResponse(kReportPath, {.Status = c.status, .Body = R"({"message":"token expired"})"});
    auto merged = reportPrinters(base::Background(), cloud.URL(), "t", kUID,
                                 {{.Name = "Office", .Status = "online"}});
    ASSERT_FALSE(merged.ok()) << c.status;
    EXPECT_EQ(merged.error().Text(), c.text);
    // The typed error must stay reachable, since the numeric code is read from it and not from the
    // text.
    auto status = base::As<statusErr>(merged.error());
    ASSERT_TRUE(status) << c.status;
    EXPECT_EQ(status->Code, c.status);
    // Of these statuses, just 401 and 403 count as a failed authentication; 500 and 302 must not.
    EXPECT_EQ(isAgentAuthFailure(merged.error()), c.status == 401 || c.status == 403);
  }
}

TEST(PrinterReportTest, UnreachableServiceIsAnError) {
  testsupport::FakeCloud cloud;
  std::string url = cloud.URL();
  // The fake is still running; the failure comes from the context, which is cancelled before the
  // call. The error must still be recognisable as base::Canceled after passing through
  // reportPrinters.
  auto [ctx, cancel] = base::WithCancel(base::Background());
  cancel();
  auto merged = reportPrinters(ctx, url, "t", kUID, {{.Name = "Office", .Status = "online"}});
  ASSERT_FALSE(merged.ok());
  EXPECT_TRUE(base::Is(merged.error(), base::Canceled)) << merged.error().Text();
}

TEST(PrinterMergeTest, LocalStatusAndServiceIdentity) {
  // "Unreported" has no counterpart in the service's list and must not turn up in the result,
  // because the merge yields one entry per service record.
  std::vector<PrinterInfo> reported{
      {.PrinterUID = "prnuid_a", .Name = "Office", .Status = "online", .Capabilities = {"pdf"},
       .Make = "HP", .Model = "LaserJet", .Firmware = "1.0"},
      {.PrinterUID = "prnuid_b", .Name = "Label ", .Status = "offline", .Capabilities = {"raw"},
       .Make = "Zebra"},
      {.PrinterUID = "prnuid_c", .Name = "Bare", .Status = "online"},
      {.PrinterUID = "prnuid_d", .Name = "Unreported", .Status = "online"},
  };
  std::vector<PrinterInfo> service{
      // Known by identifier: the service says offline, the agent sees online.
      {.ID = "p1", .Code = 11, .PrinterUID = "prnuid_a", .Name = "Office (cloud)",
       .Status = "offline", .Make = "Hewlett", .Model = ""},
      // Unknown identifier, same name but for letter case and blanks.
      {.ID = "p2", .Code = 12, .PrinterUID = "prnuid_zzz", .Name = " LABEL", .Status = "online",
       .Capabilities = {}, .Firmware = "V84"},
      // Known, but neither side has capabilities: inferred from the local record.
      {.ID = "p3", .Code = 13, .PrinterUID = "prnuid_c", .Name = "Bare", .Status = "",
       .Capabilities = {"raw"}},
      {.ID = "p4", .Code = 14, .PrinterUID = "prnuid_c", .Name = "Bare", .Status = ""},
      // No local printer: the service's status, normalised.
      {.ID = "p5", .Code = 15, .PrinterUID = "prnuid_x", .Name = "Elsewhere", .Status = "paused"},
      {.ID = "p6", .Code = 16, .PrinterUID = "prnuid_y", .Name = "Gone", .Status = " OFFLINE "},
  };
  // In p1 the service's make "Hewlett" stays, while the empty model and firmware are filled in as
  // "LaserJet" and "1.0". In p2 " LABEL" and "Label " both reduce to "label", so the local
  // "offline" replaces "online", yet the service's identifier and spelling remain.
  std::vector<PrinterInfo> want{
      {.ID = "p1", .Code = 11, .PrinterUID = "prnuid_a", .Name = "Office (cloud)", .Status = "online",
       .Capabilities = {"pdf"}, .Make = "Hewlett", .Model = "LaserJet", .Firmware = "1.0"},
      {.ID = "p2", .Code = 12, .PrinterUID = "prnuid_zzz", .Name = " LABEL", .Status = "offline",
       .Capabilities = {"raw"}, .Make = "Zebra", .Firmware = "V84"},
      {.ID = "p3", .Code = 13, .PrinterUID = "prnuid_c", .Name = "Bare", .Status = "online",
       .Capabilities = {"raw"}},
      {.ID = "p4", .Code = 14, .PrinterUID = "prnuid_c", .Name = "Bare", .Status = "online",
       .Capabilities = {"pdf"}},
      {.ID = "p5", .Code = 15, .PrinterUID = "prnuid_x", .Name = "Elsewhere", .Status = "online"},
      {.ID = "p6", .Code = 16, .PrinterUID = "prnuid_y", .Name = "Gone", .Status = "offline"},
  };
  EXPECT_EQ(mergeReportedPrintersWithLocalStatus(service, reported), want);
  // Local printers alone add nothing: an empty service list gives an empty result.
  EXPECT_TRUE(mergeReportedPrintersWithLocalStatus({}, reported).empty());
}

// The first record finds the second local entry by identifier. The second has no identifier and
// reaches the same entry through the name "office". The third matches nothing, and its empty
// status becomes "online"; had the blank local entry been stored under an empty key, it would read
// "offline".
TEST(PrinterMergeTest, LaterLocalEntriesWinASharedKey) {
  std::vector<PrinterInfo> reported{
      {.PrinterUID = "prnuid_a", .Name = "Office", .Status = "online"},
      {.PrinterUID = "prnuid_a", .Name = "OFFICE", .Status = "offline"},
      {.PrinterUID = "", .Name = "", .Status = "offline"},
  };
  auto merged = mergeReportedPrintersWithLocalStatus(
      {{.PrinterUID = "prnuid_a", .Name = "x"}, {.PrinterUID = "", .Name = "office"},
       {.PrinterUID = "", .Name = ""}},
      reported);
  ASSERT_EQ(merged.size(), 3u);
  EXPECT_EQ(merged[0].Status, "offline");
  EXPECT_EQ(merged[1].Status, "offline");
  // An empty identifier or name is not a key.
  EXPECT_EQ(merged[2].Status, "online");
}

TEST(PrinterReportTimingsTest, Defaults) {
  // A freshly built value, so timings overridden elsewhere in the process have no influence here.
  Timings t;
  EXPECT_EQ(t.printerRefresh, 60 * base::Second);
  EXPECT_EQ(t.printerReportRetry, 15 * base::Second);
  EXPECT_EQ(t.deviceProbeTimeout, 300 * base::Millisecond);
  EXPECT_EQ(t.cupsCommandTimeout, 30 * base::Second);
}

TEST(PrinterReportTimingsTest, DelayBeforeTheNextReport) {
  // An empty status does not count as offline, whereas " Offline " does once it is normalised.
  std::vector<PrinterInfo> online{{.Name = "A", .Status = "online"}, {.Name = "B", .Status = ""}};
  std::vector<PrinterInfo> oneOffline{{.Name = "A", .Status = "online"},
                                      {.Name = "B", .Status = " Offline "}};
  // With a 60 s interval a failure or an offline printer gives min(60, 15) = 15 s; with 10 s it
  // gives min(10, 15) = 10 s, the interval itself. The default retry delay must be in force for
  // these numbers.
  struct {
    const std::vector<PrinterInfo>* printers;
    base::Duration interval;
    bool failed;
    base::Duration want;
  } cases[] = {
      {&online, 60 * base::Second, false, 60 * base::Second},
      {&oneOffline, 60 * base::Second, false, 15 * base::Second},
      {&online, 60 * base::Second, true, 15 * base::Second},
      {&oneOffline, 10 * base::Second, false, 10 * base::Second},
      {&online, 10 * base::Second, true, 10 * base::Second},
      {&online, 15 * base::Second, true, 15 * base::Second},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(printerReportDelay(*c.printers, c.interval, c.failed), c.want)
        << c.interval.String() << " failed=" << c.failed;
  }
  // With no printers none can be offline, so the full interval applies.
  EXPECT_EQ(printerReportDelay({}, 60 * base::Second, false), 60 * base::Second);
}

// The re-report loop on a task of its own, with a scripted discovery, a
// network monitor to wake it, and everything it logs and hands back recorded.
class PrinterReportLoop : public testing::Test {
 protected:
  struct logLine {
    std::string level, message;
  };

  void SetUp() override { monitor_ = std::make_shared<networkMonitor>(); }

  // Each call of the discovery step takes the next list (the last one repeats).
  void start(std::vector<PrinterInfo> initial, base::Duration interval,
             std::vector<std::vector<PrinterInfo>> discoveries) {
    // The script and the call counter are shared pointers because std::function copies the lambda;
    // every copy then advances the same counter.
    auto script = std::make_shared<std::vector<std::vector<PrinterInfo>>>(std::move(discoveries));
    auto calls = std::make_shared<size_t>(0);
    // The hooks and onReport run on the loop's task while the test reads from its own, so both
    // sides take mu_.
    Hooks hooks{.OnLog = [this](const std::string& level, const std::string& message) {
      std::lock_guard lock(mu_);
      logs_.push_back({level, message});
    }};
    auto onReport = [this](const std::vector<PrinterInfo>& merged) {
      std::lock_guard lock(mu_);
      reports_.push_back(merged);
    };
    auto discover = [script, calls] {
      // The counter goes up on each call and the index stops at the last list: with two lists,
      // calls use 0, 1, 1 and so on. At least one list must be given, since size() - 1 wraps
      // around for an empty script.
      size_t i = std::min((*calls)++, script->size() - 1);
      return (*script)[i];
    };
    // The monitor travels in the context, which is where the loop looks for its printers signal;
    // without it wake() would reach nobody.
    loop_.emplace(
        "the re-report loop",
        [this, initial = std::move(initial), interval, hooks, onReport, discover](const base::Context& ctx) {
          watchPrinterReportsWithDiscovery(ctx, cloud_.URL(), "agent-token", kUID, initial, interval,
                                           hooks, onReport, discover);
        },
        withNetworkMonitor(base::Background(), monitor_));
  }

  // False means that the loop did not end within kReportWait. A loop that was never started counts
  // as stopped.
  bool stop() { return !loop_ || loop_->stop(kReportWait); }

  void wake() { monitor_->printers.Notify(); }

  std::vector<std::string> messages(const std::string& level) {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& l : logs_) {
      if (l.level == level) out.push_back(l.message);
    }
    return out;
  }
  std::vector<std::vector<PrinterInfo>> reports() {
    std::lock_guard lock(mu_);
    return reports_;
  }
  // True once the loop has handed back n merged lists.
  bool waitForReports(size_t n) {
    // Polls on the monotonic clock, so a change of the system time cannot shorten or stretch the
    // wait. More than n reports also satisfy it, as the loop keeps going between two polls.
    auto deadline = base::MonoNow() + kReportWait.chrono();
    while (base::MonoNow() < deadline) {
      if (reports().size() >= n) return true;
      (void)base::Sleep(base::Background(), 5 * base::Millisecond);
    }
    return false;
  }

  testsupport::FakeCloud cloud_;
  std::shared_ptr<networkMonitor> monitor_;
  // Guards logs_ and reports_, which the loop's task fills; messages() and reports() hand out
  // copies, so no caller reads them unlocked.
  std::mutex mu_;
  std::vector<logLine> logs_;
  std::vector<std::vector<PrinterInfo>> reports_;
  // Last, so that the loop has ended before what it uses goes.
  std::optional<agenttest::ScopedTask> loop_;
};

TEST_F(PrinterReportLoop, NetworkSignalReportsAtOnceAndChangesAreLogged) {
  std::vector<PrinterInfo> initial{{.Name = "Office", .Status = "online"},
                                   {.Name = "Label", .Status = "online"},
                                   {.Name = "Hall", .Status = "online"}};
  std::vector<PrinterInfo> next{
      {.Name = "Office", .Status = "online"},
      {.Name = "Label", .Status = "offline", .StatusReason = "zebra_tcp_probe_failed_twice"},
      {.Name = "Back \"room\"", .Status = "online"}};
  // All initial printers are online, so the timer is an hour away and only the signal can bring
  // the report. Afterwards the offline "Label" puts the next pass 15 s off, which leaves exactly
  // one report to compare.
  start(initial, base::Hour, {next});
  wake();
  ASSERT_TRUE(waitForReports(1));
  ASSERT_TRUE(stop());

  // Changes come first in discovery order, then removals. "Office" kept its status and has no
  // line; the new printer shows an empty previous status, and the quotes in its name are escaped.
  EXPECT_EQ(messages("info"),
            (std::vector<std::string>{
                "printer status changed printer=\"Label\" previous=online current=offline "
                "reason=zebra_tcp_probe_failed_twice",
                "printer status changed printer=\"Back \\\"room\\\"\" previous= current=online reason=",
                "printer removed printer=\"Hall\""}));
  EXPECT_TRUE(messages("warn").empty());
  auto got = reports();
  ASSERT_EQ(got.size(), 1u);
  ASSERT_EQ(got[0].size(), 3u);
  EXPECT_EQ(got[0][1].Name, "Label");
  EXPECT_EQ(got[0][1].Status, "offline");
  EXPECT_EQ(got[0][1].PrinterUID, prnuid("Label"));
  // The id is assigned by the fake, so its presence proves that the callback gets the merged list
  // and not the bare discovery.
  EXPECT_FALSE(got[0][1].ID.empty());
}

TEST_F(PrinterReportLoop, FailedReportIsLoggedRetriedAndKeepsTheComparisonList) {
  Timings t;
  // Shortened so that the retry comes within milliseconds; the override has to be in place before
  // the loop starts.
  t.printerReportRetry = 20 * base::Millisecond;
  ScopedTimings shrink(t);
  // Used up by the first request; the retry gets the fake's normal echo and succeeds.
  cloud_.PushResponse(kReportPath, {.Status = 401, .Body = R"({"message":"expired"})"});
  std::vector<PrinterInfo> initial{{.Name = "Office", .Status = "online"}};
  std::vector<PrinterInfo> next{{.Name = "Office", .Status = "offline"}};
  // An hour-long interval: only the retry delay can bring the second report.
  start(initial, base::Hour, {next});
  wake();
  ASSERT_TRUE(waitForReports(1));
  ASSERT_TRUE(stop());

  EXPECT_EQ(messages("warn"), std::vector<std::string>{
                                  "printer refresh report failed: unexpected status: Unauthorized"});
  // The change is measured against the list before the failed report.
  EXPECT_EQ(messages("info"), std::vector<std::string>{"printer status changed printer=\"Office\" "
                                                       "previous=online current=offline reason="});
  // The rejected report and the accepted one make two. More may follow before the stop, because
  // "Office" stays offline and keeps the short delay.
  EXPECT_GE(cloud_.Requests(kReportPath).size(), 2u);
}

TEST_F(PrinterReportLoop, OfflinePrinterBringsTheNextReportSooner) {
  Timings t;
  t.printerReportRetry = 20 * base::Millisecond;
  ScopedTimings shrink(t);
  // The same list serves as the initial one, which shortens the first wait, and as each discovery,
  // which shortens the later ones.
  std::vector<PrinterInfo> offline{{.Name = "Office", .Status = "offline"}};
  // With an hour-long interval, reports keep coming only through the retry delay.
  start(offline, base::Hour, {offline});
  ASSERT_TRUE(waitForReports(3));
  ASSERT_TRUE(stop());
  // Nothing changed, so nothing is logged.
  EXPECT_TRUE(messages("info").empty());
}

TEST_F(PrinterReportLoop, IntervalDrivesReportsWithoutASignal) {
  std::vector<PrinterInfo> online{{.Name = "Office", .Status = "online"}};
  // The printer is online and no report fails, so the interval itself applies. A second report
  // shows that the timer is set again after a success.
  start(online, 20 * base::Millisecond, {online});
  ASSERT_TRUE(waitForReports(2));
  ASSERT_TRUE(stop());
}

TEST_F(PrinterReportLoop, EndsWithItsContextWhileWaiting) {
  // Nothing is due for an hour, so the end of the context is what wakes the loop, and it must
  // leave before running discovery or sending anything.
  start({{.Name = "Office", .Status = "online"}}, base::Hour, {{}});
  EXPECT_TRUE(stop());
  EXPECT_TRUE(cloud_.Requests(kReportPath).empty());
  EXPECT_TRUE(reports().empty());
}

TEST(PrinterReportLoopTest, WithoutAMonitorOnlyTheTimerWakesIt) {
  testsupport::FakeCloud cloud;
  // TrySend does not wait for room, so the loop cannot get stuck here after the test has taken the
  // one list it needs.
  base::Chan<std::vector<PrinterInfo>> reported(4);
  // Declared after the fake and the channel, which it uses by reference, so it is destroyed before
  // them. Its context carries no network monitor.
  agenttest::ScopedTask loop("the re-report loop", [&](const base::Context& ctx) {
    watchPrinterReportsWithDiscovery(
        ctx, cloud.URL(), "t", kUID, {}, 20 * base::Millisecond, {},
        [&](const std::vector<PrinterInfo>& merged) { reported.TrySend(merged); },
        [] { return std::vector<PrinterInfo>{{.Name = "Office", .Status = "online"}}; });
  });
  std::optional<std::vector<PrinterInfo>> first;
  // Index 0 is a received list; 1 would mean that the time ran out first.
  ASSERT_EQ(base::Select({base::Recv(reported, &first), base::After(kReportWait)}), 0);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size(), 1u);
  EXPECT_TRUE(loop.stop(kReportWait));
}

}  // namespace
}  // namespace agentcore

// Discovery and reports against a real scheduler: a private cupsd whose
// queues point at print sinks on 127.0.0.1.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/chan.h"
#include "base/format.h"
#include "base/json.h"
#include "base/strings.h"
#include "base/task.h"
#include "pkg/agentcore/agent.h"
#include "pkg/agentcore/agent_test_util.h"
#include "pkg/agentcore/cloud_api.h"
#include "pkg/agentcore/discovery.h"
#include "pkg/agentcore/network.h"
#include "pkg/agentcore/printer_identity.h"
#include "pkg/agentcore/printer_reports.h"
#include "pkg/agentcore/timings.h"
#include "pkg/agentcore/zpl.h"
#include "testsupport/fake_cloud.h"
#include "testsupport/print_sink.h"
#include "testsupport/private_cupsd.h"

namespace agentcore {
namespace {

constexpr base::Duration kWait = 20 * base::Second;  // bound of every wait below

class CupsDiscoveryTest : public testing::Test {
 protected:
  void SetUp() override {
    auto started = testsupport::PrivateCupsd::Start();
    ASSERT_TRUE(started.ok()) << started.error().Text();
    cupsd_ = std::move(*started);
    // Start returns an error, so false means that it worked. A fatal failure in SetUp keeps the
    // test body from running, which lets the tests use cupsd_ unchecked.
    ASSERT_FALSE(printer_.Start());
    ASSERT_FALSE(switchedOff_.Start());
    // Starting first gives the sink a port; after the stop its Port() and DeviceURI() still name
    // that port, where nothing listens any more.
    switchedOff_.Stop();
  }

  // A failed ASSERT here returns from addQueue only; the calling test goes on without the queue.
  void addQueue(const std::string& name, const std::string& deviceURI) {
    base::Error err = cupsd_->AddRawQueue(name, deviceURI);
    ASSERT_FALSE(err) << name << ": " << err.Text() << "\n" << cupsd_->ErrorLog();
  }
  // A device that gives the probe nothing to say.
  std::string ippDevice() const {
    return base::Sprintf("ipp://127.0.0.1:%d/ipp/print", switchedOff_.Port());
  }

  // Joins name and status in list order, so that one comparison covers names, order and statuses.
  static std::vector<std::string> statuses(const std::vector<PrinterInfo>& printers) {
    std::vector<std::string> out;
    for (const auto& p : printers) out.push_back(p.Name + "=" + p.Status);
    return out;
  }

  std::unique_ptr<testsupport::PrivateCupsd> cupsd_;
  testsupport::PrintSink printer_;      // a printer that is switched on
  testsupport::PrintSink switchedOff_;  // its port refuses connections
};

TEST_F(CupsDiscoveryTest, QueuesAppearWithTheirStatusAndDetails) {
  addQueue("Office", printer_.DeviceURI());
  addQueue("Label_Down", switchedOff_.DeviceURI());
  addQueue("Hall", ippDevice());
  addQueue("Back", ippDevice());
  ASSERT_FALSE(cupsd_->DisableQueue("Back"));
  // Disabled in CUPS, but its printer answers: the probe wins.
  addQueue("Kitchen", printer_.DeviceURI());
  ASSERT_FALSE(cupsd_->DisableQueue("Kitchen"));
  // Idle, but its name is a state word on the state line.
  addQueue("Stopped", "file:///dev/null");

  // " OFFICE " is trimmed and matched without regard to letter case, so it finds the queue Office
  // already listed and adds no second record.
  auto printers = discoverPrinterInfos({.OverridePrinter = " OFFICE ", .VirtualFilePrinterEnabled = true});
  // The queues come in lpstat's order, not in the order they were added, and the file printer
  // follows them. Back has no probe to overrule its disabled state line, so it is offline; Kitchen
  // is disabled too, but its probe gives the last word.
  EXPECT_EQ(statuses(printers),
            (std::vector<std::string>{"Back=offline", "Hall=online", "Kitchen=online",
                                      "Label_Down=offline", "Office=online", "Stopped=offline",
                                      "Orvanta Save to File=online"}));

  EXPECT_EQ(printerDeviceURI("Office"), printer_.DeviceURI());
  EXPECT_EQ(printerDeviceURI("Nowhere"), "");
  // A name that begins with "-" is a queue's, never lpstat's options.
  addQueue("-Label", printer_.DeviceURI());
  EXPECT_EQ(printerDeviceURI("-Label"), printer_.DeviceURI());
  // CUPS describes its raw queues as "Local Raw Printer"; without a PPD the
  // option listing names no document format.
  EXPECT_EQ(cupsPrinterMakeModel("Office"), "Local Raw Printer");
  ASSERT_EQ(printers.size(), 7u);
  const PrinterInfo& office = printers[4];
  // The whole record is compared, so fields not named here must hold their defaults. With no
  // format that says PDF or raw, the capabilities fall back to "pdf", although the queue is a raw
  // one.
  EXPECT_EQ(office, (PrinterInfo{.Name = "Office",
                                 .Status = "online",
                                 .Capabilities = {"pdf"},
                                 .Make = "Local",
                                 .Model = "Raw Printer",
                                 .DocumentFormats = cupsDocumentFormats("Office")}));
  // Discovery sets these itself for the file printer instead of inferring them from document
  // formats.
  EXPECT_EQ(printers[6].Capabilities, (std::vector<std::string>{"pdf", "raw"}));
}

TEST_F(CupsDiscoveryTest, StatusFollowsThePrinterAndTheQueue) {
  addQueue("Office", printer_.DeviceURI());
  addQueue("Hall", ippDevice());
  EXPECT_EQ(statuses(listSystemPrinterInfos()),
            (std::vector<std::string>{"Hall=online", "Office=online"}));

  // The two queues go offline by different roads: Office stays enabled but its probe is refused,
  // while Hall is not probed and goes by its disabled state line.
  printer_.Stop();
  ASSERT_FALSE(cupsd_->DisableQueue("Hall"));
  EXPECT_EQ(statuses(listSystemPrinterInfos()),
            (std::vector<std::string>{"Hall=offline", "Office=offline"}));

  // Enabling brings back only Hall; Office stays offline because its sink is still stopped. Each
  // call asks CUPS and the devices anew.
  ASSERT_FALSE(cupsd_->EnableQueue("Hall"));
  EXPECT_EQ(statuses(listSystemPrinterInfos()),
            (std::vector<std::string>{"Hall=online", "Office=offline"}));
}

// The readiness check of every job asks only about its own queue; it must
// see the queue as discovery does.
TEST_F(CupsDiscoveryTest, ReadinessSeesEachQueueAsDiscoveryDoes) {
  Timings t;
  // Discovery also asks a label printer for its identity, a step that listedPrinterStatus leaves
  // out. The short deadline keeps the unanswered question from holding up the test.
  t.zebraExchangeDeadline = 200 * base::Millisecond;  // the sink never answers "~HI"
  ScopedTimings shrink(t);
  addQueue("Office", printer_.DeviceURI());
  addQueue("Label_Down", switchedOff_.DeviceURI());
  addQueue("Hall", ippDevice());
  addQueue("Back", ippDevice());
  ASSERT_FALSE(cupsd_->DisableQueue("Back"));
  addQueue("Kitchen", printer_.DeviceURI());
  ASSERT_FALSE(cupsd_->DisableQueue("Kitchen"));
  addQueue("Zebra_Up", printer_.DeviceURI());

  auto printers = listSystemPrinterInfos();
  ASSERT_EQ(printers.size(), 6u);
  for (const PrinterInfo& p : printers) {
    // The lookup trims the name and ignores letter case, so " kitchen " finds Kitchen. A queue
    // that is not found gives no value, which differs from both statuses and fails here as well.
    EXPECT_EQ(listedPrinterStatus(" " + base::ToLower(p.Name) + " "), p.Status) << p.Name;
  }
  // An unknown queue gives no value rather than "offline", so a caller can tell it from a printer
  // that is off. The blank name below is turned away before lpstat runs.
  EXPECT_EQ(listedPrinterStatus("Nowhere"), std::nullopt);
  EXPECT_EQ(listedPrinterStatus("  "), std::nullopt);
  EXPECT_EQ(zebraPrinterHost("Zebra_Up"), base::Sprintf("127.0.0.1:%d", printer_.Port()));
}

// The main road: the scheduler's queues reach the service under their stable
// identifiers, and a printer that goes away is reported again at once when
// the network monitor says so.
TEST_F(CupsDiscoveryTest, QueuesAreReportedAndReReported) {
  addQueue("Office", printer_.DeviceURI());
  addQueue("Label_Down", switchedOff_.DeviceURI());
  testsupport::FakeCloud cloud;
  const std::string uid = "comp_feedfacefeedfacefeedface";
  // The identifier depends only on the computer's uid and the printer's name, so the test can work
  // it out without asking the service.
  auto prnuid = [&](const std::string& name) { return stableID("prnuid", uid + "|" + name); };

  PrinterDiscoveryConfig discovery{.VirtualFilePrinterEnabled = true};
  // This list serves twice: it is the first report, and further down the state against which the
  // re-report loop finds changes.
  auto discovered = discoverPrinterInfos(discovery);
  auto merged = reportPrinters(base::Background(), cloud.URL(), "agent-token", uid, discovered);
  ASSERT_TRUE(merged.ok()) << merged.error().Text();

  auto requests = cloud.Requests("/v1/agents/printers/report");
  ASSERT_EQ(requests.size(), 1u);
  base::json::Value sent, want;
  // Both sides are compared as parsed JSON, so spacing and the order of keys do not matter, but
  // the order of the printers does.
  ASSERT_FALSE(base::json::Unmarshal(requests[0].Body, sent));
  ASSERT_FALSE(base::json::Unmarshal(
      base::Sprintf(R"({"printers":[
        {"printer_uid":%q,"name":"Label_Down","status":"offline","capabilities":["pdf"],
         "make":"Local","model":"Raw Printer","firmware":""},
        {"printer_uid":%q,"name":"Office","status":"online","capabilities":["pdf"],
         "make":"Local","model":"Raw Printer","firmware":""},
        {"printer_uid":%q,"name":"Orvanta Save to File","status":"online",
         "capabilities":["pdf","raw"],"make":"","model":"","firmware":""}]})",
                    prnuid("Label_Down"), prnuid("Office"), prnuid("Orvanta Save to File")),
      want));
  EXPECT_EQ(sent, want);
  ASSERT_EQ(merged->size(), 3u);
  // Index 1 is Office, the second printer reported. The report sent holds neither ID nor Code;
  // they come with the service's answer, while the status is the local one.
  EXPECT_EQ((*merged)[1].ID, "prn_2");
  EXPECT_EQ((*merged)[1].Code, 2);
  EXPECT_EQ((*merged)[1].PrinterUID, prnuid("Office"));
  EXPECT_EQ((*merged)[1].Status, "online");

  // The re-report loop, woken by the network monitor after Office went off.
  auto monitor = std::make_shared<networkMonitor>();
  std::mutex mu;
  std::vector<std::string> logs;
  // With TrySend below, the loop never waits for the test to take a report.
  base::Chan<std::vector<PrinterInfo>> reports(8);
  // The loop calls this from its own task while the test holds the same list, hence the lock.
  Hooks hooks{.OnLog = [&](const std::string& level, const std::string& message) {
    std::lock_guard lock(mu);
    logs.push_back(level + " " + message);
  }};
  agenttest::ScopedTask loop(
      "the re-report loop",
      [&](const base::Context& ctx) {
        // The interval of an hour is far beyond kWait, so a report within the wait can only come
        // from the monitor's notice.
        watchPrinterReports(ctx, cloud.URL(), "agent-token", uid, discovery, discovered, base::Hour,
                            hooks, [&](const std::vector<PrinterInfo>& list) { reports.TrySend(list); });
      },
      withNetworkMonitor(base::Background(), monitor));
  // The printer must be off before the notice is given, or the woken discovery could still find it
  // online and report no change.
  printer_.Stop();
  monitor->printers.Notify();
  std::optional<std::vector<PrinterInfo>> again;
  // An EXPECT, so that a time-out still reaches the stop below. The loop uses the test's locals by
  // reference; what it reported is checked after it has ended.
  EXPECT_EQ(base::Select({base::Recv(reports, &again), base::After(kWait)}), 0);
  ASSERT_TRUE(loop.stop(kWait));

  ASSERT_TRUE(again);
  ASSERT_EQ(again->size(), 3u);
  EXPECT_EQ((*again)[1].Name, "Office");
  EXPECT_EQ((*again)[1].Status, "offline");
  EXPECT_EQ((*again)[1].PrinterUID, prnuid("Office"));
  std::lock_guard lock(mu);
  // The list must match exactly: Label_Down was offline before and after, so only the change of
  // Office is logged.
  EXPECT_EQ(logs, std::vector<std::string>{
                      "info printer status changed printer=\"Office\" previous=online current=offline reason="});
}

// The same road through a whole agent run: the first report after
// registration, then re-reports on the interval that reach the status.
TEST_F(CupsDiscoveryTest, AgentRunReportsTheQueues) {
  Timings t;
  // An hour keeps the periodic network probe out of the test, which leaves the 50 ms refresh
  // interval to bring the reports.
  t.networkProbeInterval = base::Hour;
  ScopedTimings shrink(t);
  addQueue("Office", printer_.DeviceURI());
  addQueue("Label_Down", switchedOff_.DeviceURI());
  testsupport::FakeCloud cloud;
  const std::string uid = "comp_0badc0de0badc0de0badc0de";

  agenttest::Recorder rec;
  agenttest::RunningAgent agent({.Server = cloud.URL(), .APIKey = "api-key", .ComputerUID = uid,
                                 .PrinterRefreshInterval = 50 * base::Millisecond},
                                rec.hooks());
  const std::string path = "/v1/agents/printers/report";
  // The outcomes of both waits are kept and checked only after the agent has ended.
  bool reported = cloud.WaitForRequests(path, 2, kWait);
  printer_.Stop();
  // Reports that start after the printer went off see it offline.
  size_t seen = cloud.Requests(path).size();
  // One more report would not do: the next one may rest on a discovery that began before the
  // printer stopped. With 2 seen, the test waits for 4, and the fourth was discovered after the
  // stop.
  bool reportedAgain = cloud.WaitForRequests(path, seen + 2, kWait);
  agent.cancel();
  ASSERT_TRUE(agent.result(kWait).has_value());
  ASSERT_TRUE(reported && reportedAgain);

  auto requests = cloud.Requests(path);
  base::json::Value first, want;
  // The first report was in before printer_ stopped, so it must show Office online.
  ASSERT_FALSE(base::json::Unmarshal(requests[0].Body, first));
  ASSERT_FALSE(base::json::Unmarshal(
      base::Sprintf(R"({"printers":[
        {"printer_uid":%q,"name":"Label_Down","status":"offline","capabilities":["pdf"],
         "make":"Local","model":"Raw Printer","firmware":""},
        {"printer_uid":%q,"name":"Office","status":"online","capabilities":["pdf"],
         "make":"Local","model":"Raw Printer","firmware":""}]})",
                    stableID("prnuid", uid + "|Label_Down"), stableID("prnuid", uid + "|Office")),
      want));
  EXPECT_EQ(first, want);
  // The report carries the token handed out at registration, not the API key the agent was
  // configured with.
  EXPECT_EQ(requests[0].Header.Get("Authorization"), "Bearer agent-token");
  // This searches the raw text, so it also relies on the status being written right after the
  // name.
  EXPECT_TRUE(base::Contains(requests.back().Body, R"("name":"Office","status":"offline")"))
      << requests.back().Body;

  std::vector<std::string> logs = rec.logs();
  // A whole run logs other lines too, so this one is looked for anywhere among them.
  EXPECT_NE(std::find(logs.begin(), logs.end(),
                      "info printer status changed printer=\"Office\" previous=online "
                      "current=offline reason="),
            logs.end())
      << base::Join(logs, "\n");
  // The last status carries the service's records with the local status.
  std::vector<Status> statuses = rec.statuses();
  ASSERT_FALSE(statuses.empty());
  const Status& last = statuses.back();
  ASSERT_TRUE(last.PrinterInfos);
  ASSERT_EQ(last.PrinterInfos->size(), 2u);
  EXPECT_EQ(last.PrinterNames, (std::vector<std::string>{"Label_Down", "Office"}));
  const PrinterInfo& office = (*last.PrinterInfos)[1];
  EXPECT_EQ(office.Name, "Office");
  EXPECT_EQ(office.Status, "offline");
  // The identifier is the same as in the first report, although the status has changed since.
  EXPECT_EQ(office.PrinterUID, stableID("prnuid", uid + "|Office"));
  EXPECT_TRUE(base::HasPrefix(office.ID, "prn_"));
}

}  // namespace
}  // namespace agentcore

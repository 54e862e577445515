// Label printers behind a private cupsd: ZPL queues whose socket device is a
// fake label printer, which both answers the agent's queries and receives
// the jobs CUPS delivers.
#include <gtest/gtest.h>

#include "base/format.h"
#include "base/strings.h"
#include "pkg/agentcore/discovery.h"
#include "pkg/agentcore/print_engine.h"
#include "pkg/agentcore/printing.h"
#include "pkg/agentcore/timings.h"
#include "pkg/agentcore/zebra_details.h"
#include "pkg/agentcore/zpl.h"
#include "testsupport/fake_label_printer.h"
#include "testsupport/private_cupsd.h"

namespace agentcore {
namespace {

using base::json::Value;
using testsupport::FakeLabelPrinter;

constexpr base::Duration kZplWait = 20 * base::Second;  // bound of every wait below

// A fixture that gives each test a cupsd and a fake printer of its own, joined by the queue
// Warehouse_Zebra. Members are destroyed in reverse order of declaration: the printer goes first,
// then cupsd, and the shortened timings end last, so they still hold during the teardown.
class CupsLabelPrinter : public testing::Test {
 protected:
  void SetUp() override {
    Timings t;
    t.cupsPollInterval = 50 * base::Millisecond;
    t.cupsConfirmTimeout = 30 * base::Second;
    t.zebraExchangeDeadline = 500 * base::Millisecond;
    shrink_.emplace(t);
    auto cupsd = testsupport::PrivateCupsd::Start();
    ASSERT_TRUE(cupsd.ok()) << cupsd.error().Text();
    cupsd_ = std::move(*cupsd);
    // Start returns an error value, so false means the printer is up. It comes before DeviceURI is
    // read for the queue.
    ASSERT_FALSE(printer_.Start());
    addQueue("Warehouse_Zebra", printer_.DeviceURI());
  }

  // A fatal assertion here leaves only this helper. Called from SetUp it still keeps the test body
  // from running, but a test that calls it directly goes on to its next line.
  void addQueue(const std::string& name, const std::string& deviceURI) {
    base::Error err = cupsd_->AddRawQueue(name, deviceURI);
    ASSERT_FALSE(err) << name << ": " << err.Text() << "\n" << cupsd_->ErrorLog();
  }

  // The jobs CUPS knows on a queue.
  std::string listed(const std::string& which, const std::string& queue) {
    // A failed lpstat comes back as text instead of an empty string, so a check for "no jobs"
    // cannot pass because the command itself failed.
    auto out = cupsd_->Run("lpstat", {"-W", which, "-o", queue});
    return out.ok() ? *out : "lpstat failed: " + out.error().Text();
  }

  std::optional<ScopedTimings> shrink_;
  std::unique_ptr<testsupport::PrivateCupsd> cupsd_;
  FakeLabelPrinter printer_;
};

// Follows one job to the printer, then runs discovery and the details query on the same queue. The
// query log is compared before discovery, which adds "~HI" to it.
TEST_F(CupsLabelPrinter, LabelPrintsWithItsCopiesFoldedIn) {
  printer_.SetIdentity("ZD421-203dpi", "V93.21.26Z");
  JobOptions options{{"copies", Value(3)}};
  // The job names the queue in lower case while CUPS has Warehouse_Zebra, so this also covers
  // finding the printer in any letter case.
  base::Error err = printJob("^XA^FDhello^FS^XZ", "raw", "warehouse_zebra", &options);
  ASSERT_FALSE(err) << err.Text() << "\n" << cupsd_->ErrorLog();
  ASSERT_TRUE(printer_.WaitForJobs(1, kZplWait));
  EXPECT_EQ(printer_.Jobs(), std::vector<std::string>{"^XA^FDhello^FS^PQ3^XZ"});
  // The preflight asked how the printer is; the readiness check, which needs
  // only its status, did not ask who it is.
  EXPECT_EQ(printer_.Queries(), (std::vector<std::string>{"~HS"}));

  auto printers = discoverPrinterInfos({});
  ASSERT_EQ(printers.size(), 1u);
  // DocumentFormats is copied from the result itself, which takes it out of the comparison. Fields
  // not named here are expected to hold their defaults.
  EXPECT_EQ(printers[0], (PrinterInfo{.Name = "Warehouse_Zebra",
                                      .Status = "online",
                                      .Capabilities = {"raw"},
                                      .Make = "Zebra",
                                      .Model = "ZD421-203dpi",
                                      .Firmware = "V93.21.26Z",
                                      .DocumentFormats = printers[0].DocumentFormats}));
  EXPECT_EQ(printer_.QueryCount("~HI"), 1u) << "the identity is asked once per host";

  printer_.SetVariable("device.unique_id", "XXZJ221300512");
  auto details = QueryZebraPrinterDetails("Warehouse_Zebra");
  ASSERT_TRUE(details.ok()) << details.error().Text();
  EXPECT_EQ(details->Host, printer_.Host());
  EXPECT_EQ(details->SerialNumber, "XXZJ221300512");
  EXPECT_TRUE(details->StatusKnown);
}

TEST_F(CupsLabelPrinter, PausedPrinterGetsNothing) {
  printer_.SetStatus({.Paused = true});
  JobOptions options{{"copies", Value(2)}};
  base::Error err = printJob("^XA^FDhello^FS^XZ", "raw", "Warehouse_Zebra", &options);
  ASSERT_TRUE(err);
  EXPECT_EQ(printFailureReasonCode(err), "PRINTER_PAUSED");
  EXPECT_EQ(printFailureMessage(err), "printer \"Warehouse_Zebra\" at " + printer_.Host() + ": paused");
  // The "all" filter takes in finished jobs too, so an empty list shows that the refused job never
  // reached the queue, not that it came and went.
  EXPECT_EQ(listed("all", "Warehouse_Zebra"), "");
  EXPECT_TRUE(printer_.Jobs().empty());
}

// The printer answers the "~HS" of the preflight and then goes away, so the job gets a CUPS number
// but is not delivered. The status query after the failure finds nobody, which turns the error
// into PRINTER_OFFLINE.
TEST_F(CupsLabelPrinter, PrinterSwitchedOffAfterThePreflightIsOffline) {
  // Starts from the timings in force, so the fixture's other short values stay; only the confirm
  // timeout drops, from 30 to 2 seconds, because this job cannot succeed.
  Timings t = timings();
  t.cupsConfirmTimeout = 2 * base::Second;
  ScopedTimings shorter(t);
  printer_.SetSwitchOffAfter("~HS");
  base::Error err = printJob("^XA^FDhello^FS^XZ", "raw", "Warehouse_Zebra", nullptr);
  ASSERT_TRUE(err);
  EXPECT_EQ(printFailureReasonCode(err), "PRINTER_OFFLINE");
  // The job number is 1 because cupsd is new in each test. Only the start of the message is
  // compared.
  std::string want = "printer at " + printer_.Host() + " is unreachable: CUPS job Warehouse_Zebra-1 ";
  EXPECT_TRUE(base::HasPrefix(printFailureMessage(err), want)) << printFailureMessage(err);
  EXPECT_TRUE(printer_.Jobs().empty());
}

TEST_F(CupsLabelPrinter, DiscoveryProbesLabelPrintersWithoutASocketDevice) {
  // An ipp:// device gives its host without the port: the label printer
  // checks go to port 9100 of it. Nobody listens on 127.0.0.94:9100.
  FakeLabelPrinter atDefaultPort;
  if (base::Error err = atDefaultPort.Start("127.0.0.95", 9100)) GTEST_SKIP() << err.Text();
  atDefaultPort.SetIdentity("ZT411-300dpi", "V85.20.19");
  addQueue("Dock_Zebra", "ipp://127.0.0.95/ipp/print");
  addQueue("Yard_Zebra", "ipp://127.0.0.94/ipp/print");

  auto printers = discoverPrinterInfos({});
  // The third queue is the fixture's Warehouse_Zebra, at index 1 between the two added here.
  ASSERT_EQ(printers.size(), 3u);
  EXPECT_EQ(printers[0].Name, "Dock_Zebra");
  EXPECT_EQ(printers[0].Status, "online");
  EXPECT_EQ(printers[0].StatusReason, "");
  EXPECT_EQ(printers[0].Make + " " + printers[0].Model + " " + printers[0].Firmware, "Zebra ZT411-300dpi V85.20.19");
  EXPECT_EQ(printers[2].Name, "Yard_Zebra");
  EXPECT_EQ(printers[2].Status, "offline");
  EXPECT_EQ(printers[2].StatusReason, "zebra_tcp_probe_failed_twice");
  EXPECT_EQ(printers[2].Make, "Local") << "an unreachable printer is not asked who it is";
  // The failed probes leave the recorded host in place, so a later discovery or job can still try
  // the printer.
  EXPECT_EQ(zebraPrinterHost("yard_zebra"), "127.0.0.94");
}

}  // namespace
}  // namespace agentcore

// The agent's window on the real application service: the fake cloud
// service, a private cupsd with a raw office queue and a label printer queue,
// and the user working through the pages in a stand-in window.
#include <gtest/gtest.h>

#include <optional>

#include "agent-client/app.h"
#include "agent-client/launch_at_login.h"
#include "agent-client/native_screen_test_util.h"
#include "base/fs.h"
#include "base/strings.h"
#include "pkg/agentcore/timings.h"
#include "testsupport/fake_cloud.h"
#include "testsupport/fake_label_printer.h"
#include "testsupport/print_sink.h"
#include "testsupport/private_cupsd.h"

namespace agentclient {
namespace {

constexpr base::Duration kCupsBound = 30 * base::Second;

class CupsAgentWindow : public uitest::screen {
 protected:
  void SetUp() override {
    uitest::screen::SetUp();
    agentcore::Timings t;
    t.cupsPollInterval = 50 * base::Millisecond;
    t.networkProbeInterval = base::Hour;
    t.zebraProbeTimeout = 200 * base::Millisecond;
    t.zebraConnectTimeout = 500 * base::Millisecond;
    t.zebraExchangeDeadline = 300 * base::Millisecond;
    shrink_.emplace(t);

    auto cupsd = testsupport::PrivateCupsd::Start();
    ASSERT_TRUE(cupsd.ok()) << cupsd.error().Text();
    cupsd_ = std::move(*cupsd);
    ASSERT_FALSE(office_.Start());
    ASSERT_FALSE(label_.Start());
    // It never says who it is, so what it knows comes from its settings
    // alone, and once it is switched off nothing is known of it.
    label_.SetIdentityAnswer("?");
    label_.SetVariable("device.product_name", "ZD421-203dpi");
    label_.SetVariable("device.unique_id", "XXZJ221300512");
    label_.SetVariable("head.resolution.in_dots_per_inch", "203");
    ASSERT_FALSE(cupsd_->AddRawQueue("Office_Raw", office_.DeviceURI())) << cupsd_->ErrorLog();
    ASSERT_FALSE(cupsd_->AddRawQueue("Warehouse_Zebra", label_.DeviceURI())) << cupsd_->ErrorLog();

    cloud_.SetRegistration({.ComputerID = "comp_cloud", .Token = "agent-token"});
    cloud_.SetJobContent("job-1", "^XA^FDfrom the window^FS^XZ", "raw");
    // The server the computer was set up for; the user types the rest.
    env_.Set("ORVANTA_SERVER", cloud_.URL());
    env_.Set("ORVANTA_HOSTNAME", "studio-mac");

    app_ = NewApp();
    app_->Startup(base::Background());
    on = app_;
  }

  void TearDown() override {
    uitest::screen::TearDown();
    if (app_) {
      app_->cancelAgentLoop();
      EXPECT_TRUE(app_->waitAgentLoopDone(kCupsBound)) << "the agent did not end";
    }
    cupsd_.reset();
    shrink_.reset();
  }

  // Turns the window's loop until cond holds; the agent works on its own threads.
  bool until(const std::function<bool()>& cond) {
    base::Time end = base::Now().Add(kCupsBound);
    while (!cond()) {
      if (base::Now().After(end)) return false;
      win->RunUntil([&] { return cond(); });
      frame();
    }
    // What changed is drawn and published before the test looks again.
    frame();
    return true;
  }

  // The details of a printer on the printers page, or the banner's error.
  void details(const std::string& printer) {
    ui->detailsName.clear();
    ui->detailsText.clear();
    ui->printerFilter = printer;
    frame();
    click(find("AXButton", "Details"));
    ASSERT_TRUE(until([&] { return !ui->busy; }));
  }

  std::optional<agentcore::ScopedTimings> shrink_;
  std::unique_ptr<testsupport::PrivateCupsd> cupsd_;
  testsupport::PrintSink office_;
  testsupport::FakeLabelPrinter label_;
  testsupport::FakeCloud cloud_;
  std::shared_ptr<App> app_;
};

TEST_F(CupsAgentWindow, SetUpPrintLookAtPrintersChangeSettingsAndSignOut) {
  // Tall enough for the whole settings page.
  open("English", false, 900, 1200);
  ASSERT_EQ(ui->page, "setup");

  // Sign in with the key typed into the setup page.
  type(find("AXTextField", "API Key / User Token input"), "key-1234");
  click(find("AXButton", "Connect"));
  ASSERT_TRUE(until([&] { return ui->status.Connected && ui->status.PrinterInfos.size() == 2; }))
      << tree() << "\n" << ui->errorMessage;
  EXPECT_EQ(ui->page, "dashboard");
  EXPECT_NE(find("AXStaticText", "Connected to your workspace"), 0u) << tree();
  ASSERT_TRUE(cloud_.WaitForConnection(kCupsBound));

  // A dispatched job shows on the dashboard and on the jobs page.
  ASSERT_FALSE(cloud_.Dispatch(R"({"job_id":"job-1","printer_id":"p1","printer_name":"Office_Raw",)"
                               R"("download_url":")" +
                               cloud_.URL() + R"(/v1/agents/jobs/job-1/content"})"));
  ASSERT_TRUE(until([&] { return ui->status.JobsTotal == 1 && ui->status.RecentJobs.size() == 1; }))
      << cupsd_->ErrorLog();
  ASSERT_TRUE(office_.WaitForJobs(1, kCupsBound));
  EXPECT_EQ(office_.Jobs()[0], "^XA^FDfrom the window^FS^XZ");
  frame();
  EXPECT_NE(find("AXStaticText", "job-1"), 0u) << "the latest activity shows the job\n" << tree();
  ui->page = "jobs";
  frame();
  EXPECT_NE(find("AXStaticText", "job-1"), 0u) << "the jobs table shows the job\n" << tree();
  EXPECT_NE(find("AXStaticText", "Completed"), 0u) << tree();

  // Printer details: what the label printer says, what it cannot say, and
  // the printers that have no details.
  ui->page = "printers";
  frame();
  details("Warehouse_Zebra");
  EXPECT_EQ(ui->errorMessage, "");
  std::vector<std::string> lines = base::Split(ui->detailsText, "\n");
  ASSERT_EQ(lines.size(), 8u) << ui->detailsText;
  EXPECT_EQ(lines[0], "IP: " + label_.Host());
  EXPECT_EQ(lines[1], "Model: ZD421-203dpi");
  EXPECT_EQ(lines[3], "Serial: XXZJ221300512");
  EXPECT_EQ(lines[4], "DPI: 203");
  EXPECT_EQ(lines[7], "Paused: false · Paper out: false · Head open: false · Ribbon out: false");

  label_.SetSilent(true, "~HS");
  details("Warehouse_Zebra");
  lines = base::Split(ui->detailsText, "\n");
  ASSERT_EQ(lines.size(), 8u) << ui->detailsText;
  EXPECT_EQ(lines[7], "Live printer state is unavailable.");
  label_.SetSilent(false, "~HS");

  details("Office_Raw");
  EXPECT_EQ(ui->errorMessage, "printer \"Office_Raw\" has no known Zebra network address");
  EXPECT_EQ(ui->detailsText, "") << "no panel opens";

  label_.Stop();
  details("Warehouse_Zebra");
  EXPECT_TRUE(base::HasPrefix(ui->errorMessage, "printer at " + label_.Host() + " is unreachable: "))
      << ui->errorMessage << "\n" << ui->detailsText;
  ui->errorMessage.clear();
  ui->printerFilter.clear();

  // The switches reach the launch agent and the configuration file.
  ui->page = "settings";
  frame();
  click(find("AXCheckBox", "Launch at login"));
  ASSERT_TRUE(until([&] { return !ui->busy; }));
  EXPECT_TRUE(ui->config.LaunchAtLoginEnabled) << ui->errorMessage;
  auto plist = darwinLaunchAgentPath();
  ASSERT_TRUE(plist.ok()) << plist.error().Text();
  EXPECT_TRUE(base::fs::Exists(*plist)) << *plist;
  click(find("AXCheckBox", "Local printing API"));
  ASSERT_TRUE(until([&] { return !ui->busy; }));
  EXPECT_TRUE(ui->config.LocalPrintEnabled) << ui->errorMessage << "|" << ui->message << "\n" << tree();
  EXPECT_TRUE(base::Contains(base::ReplaceAll(readFile(configPath()), " ", ""), "\"local_print_enabled\":true"))
      << readFile(configPath());

  // A configuration file that cannot be written: the banner says so.
  ASSERT_FALSE(base::fs::RemoveAll(configPath()));
  ASSERT_FALSE(base::fs::MkdirAll(configPath(), 0700));
  click(find("AXCheckBox", "Virtual file printer"));
  ASSERT_TRUE(until([&] { return !ui->busy; }));
  EXPECT_TRUE(base::HasPrefix(ui->errorMessage, "failed to save local config: ")) << ui->errorMessage;
  ASSERT_FALSE(base::fs::RemoveAll(configPath()));
  ui->errorMessage.clear();
  frame();

  // Signing out leads to the setup page and forgets the key.
  click(find("AXButton", "Sign out"));
  EXPECT_EQ(ui->page, "setup");
  ASSERT_TRUE(until([&] { return !ui->busy && !ui->status.Configured; }));
  EXPECT_FALSE(base::Contains(readFile(configPath()), "key-1234")) << readFile(configPath());
}

}  // namespace
}  // namespace agentclient

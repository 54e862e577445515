// Screen tests of the dashboard: the window on the fake service, driven
// through the assistive client.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "agent-client/native_screen_test_util.h"
#include "agent-client/native_ui.h"
#include "base/format.h"
#include "base/time.h"
#include "qelo/ui/engine.h"
#include "qelo/ui/gpu_parity_test.h"
#include "qelo/ui/window_host.h"
#include "standin/control/app.h"
#include "testsupport/scoped_env.h"

namespace agentclient {
namespace {

namespace ax = standin::access;

// The jobs below count back from this one fixed instant, so the times drawn in the pictures come
// out the same on each run.
const base::Time kFinished = base::Date(2026, 12, 15, 9, 5, 7, 0, base::Location::UTC());

// Builds a job that finished n minutes before kFinished: job(1) at 09:04:07, job(5) at 09:00:07. A
// higher number is thus an older job, whatever its place in a list.
agentcore::RecentJob job(int n, const std::string& status = "completed") {
  return {.JobID = base::Sprintf("job-%d", n),
          .PrinterName = "Warehouse_Zebra",
          .Status = status,
          .Copies = 1,
          .FinishedAt = kFinished.Add(-int64_t(n) * base::Minute)};
}

// The status the fixture starts from. The two counts differ, so a metric showing the other one's
// number would be noticed. RecentJobs stays empty; the tests about activity fill it in.
StatusUpdate connected() {
  return {.Configured = true,
          .Connected = true,
          .ComputerID = "cmp_7f3a9c2e",
          .Hostname = "studio-mac",
          .Printers = 2,
          .JobsTotal = 17};
}

// Opens the dashboard on a service with a known status and config. A test either changes the
// service before openDashboard, to set what the window starts with, or writes to ui afterwards and
// draws a frame.
class DashboardScreen : public uitest::screen {
 protected:
  // The base class goes first, as the lines after it use its service. The window is opened later,
  // by openDashboard, so a test can still replace the status or the config.
  void SetUp() override {
    uitest::screen::SetUp();
    service->setStatus(connected());
    service->setConfig({.Server = "https://api.orvanta.io", .Hostname = "studio-mac", .PrintEngineStatus = "ready"});
  }
  void TearDown() override {
    uitest::screen::TearDown();
    // The appearance is set for the app, not for one window, so a dark pass that stops early would
    // otherwise carry over into the next test.
    standin::app::SetAppearance(false);
  }

  // Opens on the dashboard whatever the status says.
  void openDashboard(const std::string& language = "English", int height = 640) {
    // The width stays at 900 because the layout tests work out the card's edges from it. The page
    // is set after opening, so one more frame is needed to draw it.
    open(language, false, 900, height);
    ui->page = "dashboard";
    frame();
  }
  // Writes straight into ui and leaves the service's status as it was; the frame then draws the
  // new value.
  void show(const StatusUpdate& s) {
    ui->status = s;
    frame();
  }

  // The text right after the last label of that name (the page comes after
  // the sidebar), "" when label is not shown.
  std::string after(const std::string& label) {
    std::vector<std::string> t = texts();
    auto it = std::find(t.rbegin(), t.rend(), label);
    // The search runs backwards, so it - 1 is the text that follows the label on screen. With the
    // texts Printers, Jobs, Printers, 2 it stops at the second Printers and gives 2. A label that
    // is itself the last text has nothing after it and gives "" too.
    return it == t.rend() || it == t.rbegin() ? "" : *(it - 1);
  }
};

TEST_F(DashboardScreen, NotConfiguredShowsOnlyTheSetUpCardWhoseButtonLeadsToSetup) {
  struct row {
    const char* language;
    const char *title, *text, *button, *details;
  } rows[] = {
      {"English", "Set up this computer", "Connect an account to receive print jobs", "Connect account",
       "Connection details"},
      {"简体中文", "配置这台电脑", "连接账户以接收打印任务。", "连接账户", "连接信息"},
  };
  // Set before the loop, as each language opens its own window on this status.
  service->setStatus({.Configured = false});
  for (const row& r : rows) {
    SCOPED_TRACE(r.language);
    openDashboard(r.language);
    EXPECT_TRUE(shows(r.title)) << tree();
    EXPECT_TRUE(shows(r.text));
    EXPECT_FALSE(shows(r.details)) << "nothing but the card";
    // A message is put in place first, so that the check after the click can tell whether the
    // button cleared it, as a change of page in the sidebar does.
    ui->message = "Saved.";
    click(find("AXButton", r.button));
    EXPECT_EQ(ui->page, "setup");
    EXPECT_EQ(ui->message, "Saved.") << "the button changes the page only";
    // Closes this language's window before the next round opens another.
    win.reset();
  }
}

TEST_F(DashboardScreen, TheBannerSaysWhetherTheAgentIsConnected) {
  struct row {
    const char* language;
    bool connected;
    const char *title, *caption;
  } rows[] = {
      {"English", true, "Connected to your workspace", "Print jobs are received here and processed locally."},
      {"English", false, "Waiting for connection", "Check your connection in the activity log."},
      {"简体中文", true, "已连接工作空间", "在此接收云端任务，由本机完成打印。"},
      {"简体中文", false, "等待连接", "可在运行日志中查看连接情况。"},
  };
  openDashboard();
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.language) + (r.connected ? " connected" : " waiting"));
    ui->language = r.language;
    // Configured stays true in each row; without it the view would show the set-up card and no
    // banner at all.
    StatusUpdate s = connected();
    s.Connected = r.connected;
    show(s);
    // Looking up the caption through its title also proves that the two stand next to each other.
    EXPECT_EQ(after(r.title), r.caption) << tree();
    EXPECT_EQ(ui->page, "dashboard");
  }
}

// Runs each row through one window. The row with empty values shows the difference between the two
// kinds of field: a count of zero reads 0, while an empty text reads as a dash. The engine rows
// pin down that just the exact values ready and ok are translated.
TEST_F(DashboardScreen, MetricsAndDetailRowsShowTheStatusAsItIs) {
  struct row {
    const char* name;
    const char* language;
    StatusUpdate status;
    std::string server, engine;
    // Shown after the labels Printers, Completed, Name, Computer ID, Server, Print engine.
    std::string printers, jobs, hostname, computerID, shownServer, shownEngine;
  } rows[] = {
      {"filled", "English", connected(), "https://api.orvanta.io", "ready", "2", "17", "studio-mac", "cmp_7f3a9c2e",
       "https://api.orvanta.io", "Ready"},
      {"zero counts and empty values", "English", {.Configured = true}, "", "", "0", "0", "—", "—", "—", "—"},
      {"ok reads as ready", "English", connected(), "https://api.orvanta.io", "ok", "2", "17", "studio-mac",
       "cmp_7f3a9c2e", "https://api.orvanta.io", "Ready"},
      {"ready in Chinese", "简体中文", connected(), "https://api.orvanta.io", "ready", "2", "17", "studio-mac",
       "cmp_7f3a9c2e", "https://api.orvanta.io", "就绪"},
      {"ok in Chinese", "简体中文", connected(), "https://api.orvanta.io", "ok", "2", "17", "studio-mac",
       "cmp_7f3a9c2e", "https://api.orvanta.io", "就绪"},
      {"other letter case stays", "English", connected(), "https://api.orvanta.io", "Ready", "2", "17", "studio-mac",
       "cmp_7f3a9c2e", "https://api.orvanta.io", "Ready"},
      {"OK stays", "English", connected(), "https://api.orvanta.io", "OK", "2", "17", "studio-mac", "cmp_7f3a9c2e",
       "https://api.orvanta.io", "OK"},
      {"any other value stays", "English", connected(), "https://api.orvanta.io", "degraded: cupsd restarting", "2",
       "17", "studio-mac", "cmp_7f3a9c2e", "https://api.orvanta.io", "degraded: cupsd restarting"},
  };
  openDashboard();
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    bool zh = std::string(r.language) == "简体中文";
    ui->language = r.language;
    // The config and the language go in before show, which draws the frame the checks read.
    ui->config.Server = r.server;
    ui->config.PrintEngineStatus = r.engine;
    show(r.status);
    // The sidebar has an entry with this same label, which is why the last match is the one
    // wanted.
    EXPECT_EQ(after(zh ? "打印机" : "Printers"), r.printers) << tree();
    EXPECT_EQ(after(zh ? "本次运行已完成" : "Completed this session"), r.jobs);
    EXPECT_EQ(after(zh ? "名称" : "Name"), r.hostname);
    EXPECT_EQ(after(zh ? "电脑 ID" : "Computer ID"), r.computerID);
    EXPECT_EQ(after(zh ? "服务器" : "Server"), r.shownServer);
    EXPECT_EQ(after(zh ? "打印引擎" : "Print engine"), r.shownEngine);
    // Each value is its own tooltip, the dash included.
    uintptr_t value = find("AXStaticText", r.shownEngine);
    // find gives 0 when there is no such element, and the attribute must not be read from that.
    ASSERT_NE(value, 0u);
    EXPECT_EQ(ax::Attribute(value, "AXHelp"), r.shownEngine);
  }
}

TEST_F(DashboardScreen, ALongValueStaysOnOneLineInsideItsCardAndIsWholeInItsTooltip) {
  const std::string server = "https://print-gateway.eu-central-1.orvanta-enterprise.example.com/tenants/acme-logistics";
  // The long address is in the config before the window opens, so it is there from the first frame
  // on.
  service->setConfig({.Server = server, .PrintEngineStatus = "ready"});
  openDashboard();
  uintptr_t value = find("AXStaticText", server);
  ASSERT_NE(value, 0u) << tree();
  EXPECT_EQ(ax::Attribute(value, "AXHelp"), server);
  ax::Rect r = contentRect(value);
  // The window is 900 wide, less 24 of page padding and 20 of card padding: the text must end by
  // 856, with one point of slack.
  EXPECT_LT(r.x + r.width, 900 - 24 - 20 + 1) << "cut inside the card";
  // The value is 12-point text, so two lines would not fit under 20.
  EXPECT_LT(r.height, 20) << "one line";
  ax::Rect label = contentRect(find("AXStaticText", "Server"));
  // Measured from left edge to left edge, 118 points. A label column that gave way to the long
  // value would make this smaller.
  EXPECT_NEAR(r.x - label.x, 106 + 12, 0.5) << "the label column is 106 points, then the gap";
}

// The order in the list decides, not the finish time: job(5) is the oldest of the five but stands
// first, so it is shown, and job(1), the latest to finish, is hidden.
TEST_F(DashboardScreen, LatestActivityShowsTheFirstThreeStoredJobs) {
  struct row {
    const char* name;
    std::vector<agentcore::RecentJob> jobs;
    std::vector<std::string> shown, hidden;
    bool none;
  } rows[] = {
      {"five jobs", {job(5), job(4, "failed"), job(3), job(2), job(1)}, {"job-5", "job-4", "job-3"},
       {"job-2", "job-1"}, false},
      {"one job", {job(1)}, {"job-1"}, {}, false},
      {"no job", {}, {}, {}, true},
  };
  // Taller than the default 640, as the activity card is the last one on the page.
  openDashboard("English", 900);
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    StatusUpdate s = connected();
    s.RecentJobs = r.jobs;
    show(s);
    for (const std::string& id : r.shown) EXPECT_TRUE(shows(id)) << id << "\n" << tree();
    for (const std::string& id : r.hidden) EXPECT_FALSE(shows(id)) << id;
    // Compared with the flag in both directions, so the sentence must also be gone once there is a
    // job.
    EXPECT_EQ(shows("No print jobs in this session yet."), r.none);
  }
}

// A word longer than the row (a path, a token) breaks inside the row's text
// column rather than push the result and the copies out of view. (It used
// to hide the "Failed" label and the copy count.)
TEST_F(DashboardScreen, AnUnbreakableMessageLeavesTheResultAndCopiesInView) {
  openDashboard("English", 900);
  StatusUpdate s = connected();
  agentcore::RecentJob failed = job(1, "failed");
  // The run of 300 letters has no space to wrap at, so the row has to break inside the word.
  failed.Message = "/Users/studio/Library/Caches/orvanta/" + std::string(300, 'x') + ".zpl";
  failed.Copies = 2;
  s.RecentJobs = {failed};
  show(s);
  const double right = 900 - 24 - 20;  // the card's inner edge
  for (const char* text : {"Failed", "× 2"}) {
    uintptr_t e = find("AXStaticText", text);
    ASSERT_NE(e, 0u) << text << "\n" << tree();
    ax::Rect r = contentRect(e);
    // The inner edge is at 856, and half a point is allowed for rounding.
    EXPECT_LE(r.x + r.width, right + 0.5) << text;
    // A label squeezed to no width would pass the edge check, so the width is checked as well.
    EXPECT_GT(r.width, 0) << text;
  }
}

// The rows are made once per job and language: a new language, or the same
// job with another outcome, must not show what was made before.
TEST_F(DashboardScreen, LatestActivityRowsFollowTheLanguageAndTheJob) {
  StatusUpdate s = connected();
  s.RecentJobs = {job(1), job(2)};
  service->setStatus(s);
  openDashboard("English", 900);
  EXPECT_TRUE(shows("Completed")) << tree();
  ui->language = "简体中文";
  frame();
  EXPECT_TRUE(shows("已完成"));
  EXPECT_FALSE(shows("Completed"));
  // The job keeps its ID and changes its outcome alone, so a row remembered by ID would still read
  // as completed.
  s.RecentJobs[0].Status = "failed";
  s.RecentJobs[0].ReasonCode = "PAPER_OUT";
  show(s);
  EXPECT_TRUE(shows("失败"));
  EXPECT_TRUE(shows("PAPER_OUT"));
  ui->language = "English";
  frame();
  EXPECT_TRUE(shows("Failed"));
  // job-2 was left as it was, so its label comes back in English beside the failed one.
  EXPECT_TRUE(shows("Completed"));
  EXPECT_FALSE(shows("已完成"));
}

TEST_F(DashboardScreen, RestartIsDisabledWhileBusyAndViewLogsStillWorks) {
  openDashboard();
  // Holding the call keeps the window busy for as long as the checks need; otherwise the action
  // could end before the frame is looked at.
  service->hold("RestartAgent");
  click(find("AXButton", "Restart Agent"));
  ASSERT_TRUE(service->waitStarted("RestartAgent"));
  frame();
  EXPECT_TRUE(ui->busy);
  EXPECT_EQ(ax::Attribute(find("AXButton", "Restart Agent"), "AXEnabled"), "0");
  EXPECT_EQ(ax::Attribute(find("AXButton", "View logs"), "AXEnabled"), "1");
  // This second click has to come before the release, while the button is still disabled.
  click(find("AXButton", "Restart Agent"));
  service->release("RestartAgent");
  // The end of the action reaches ui through the window's own loop, so the loop must run until
  // busy drops.
  ASSERT_TRUE(win->RunUntil([&] { return !ui->busy; }));
  EXPECT_EQ(service->actions(), std::vector<std::string>{"RestartAgent"}) << "the click while busy starts nothing";
  EXPECT_EQ(ui->message, "Saved.");

  service->hold("RestartAgent");
  // Started directly this time, as this part is about the other button: changing the page must
  // work while an action is under way.
  ui->restart();
  ASSERT_TRUE(service->waitStarted("RestartAgent"));
  frame();
  click(find("AXButton", "View logs"));
  EXPECT_EQ(ui->page, "logs");
  // The call is let go before the test ends, so that it is not still held when the fixture is torn
  // down.
  service->release("RestartAgent");
}

TEST_F(DashboardScreen, ChineseButtonsActAsTheEnglishOnes) {
  openDashboard("简体中文");
  click(find("AXButton", "重启 Agent"));
  ASSERT_TRUE(win->RunUntil([&] { return !ui->busy; }));
  EXPECT_EQ(service->actions(), std::vector<std::string>{"RestartAgent"});
  EXPECT_EQ(ui->message, "已保存。");
  click(find("AXButton", "查看日志"));
  EXPECT_EQ(ui->page, "logs");
}

// The dashboard as pictures, English and Chinese; connected also under a dark
// system appearance. Times are shown in UTC.
TEST_F(DashboardScreen, Goldens) {
  // Finish times are drawn in local time, so the zone is pinned for the whole test.
  testsupport::ScopedTZ zone("UTC0");
  for (const uitest::screenLanguage& l : uitest::kScreenLanguages) {
    SCOPED_TRACE(l.language);
    service->setStatus({.Configured = false});
    openDashboard(l.language);
    looksLike(std::string("dashboard_not_configured_") + l.suffix + ".png");

    StatusUpdate connecting = connected();
    // Configured is still true, which gives the waiting banner, here with both counts at zero.
    connecting.Connected = false;
    connecting.Printers = 0;
    connecting.JobsTotal = 0;
    show(connecting);
    looksLike(std::string("dashboard_connecting_") + l.suffix + ".png");
    win.reset();

    StatusUpdate s = connected();
    agentcore::RecentJob failed = job(2, "failed");
    failed.ReasonCode = "PAPER_OUT";
    failed.Message = "The printer is out of labels.";
    failed.Copies = 2;
    agentcore::RecentJob unfinished = job(3);
    // A default time stands for a job without a finish time, so the picture covers that row as
    // well.
    unfinished.FinishedAt = base::Time();
    // Four jobs for three places: a completed, a failed and an unfinished one are drawn, and
    // job(4) is cut off.
    s.RecentJobs = {job(1), failed, unfinished, job(4)};
    service->setStatus(s);
    for (bool dark : {false, true}) {
      // Set before the window opens, so that its first frame is already drawn in this mode.
      standin::app::SetAppearance(dark);
      openDashboard(l.language, 1000);
      // Brings up the update button in the header. It is set after opening and so needs a frame of
      // its own.
      ui->updateResult = UpdateCheckResult{.LatestVersion = "0.1.59", .UpdateAvailable = true};
      frame();
      looksLike(std::string("dashboard_connected_") + (dark ? "dark_" : "") + l.suffix + ".png");
      win.reset();
    }
    // Back to light before the next language, whose first pictures are taken in the light mode.
    standin::app::SetAppearance(false);
  }
}

}  // namespace
}  // namespace agentclient

// Every text the window shows, page by page, state by state, in both
// languages, read through the assistive client and held against one fixture
// (testdata/screens/texts.txt; rewritten with ORVANTA_UPDATE_GOLDENS=1).
// A changed word, a lost label or a text left in the other language shows
// up as a changed line.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "agent-client/native_screen_test_util.h"
#include "base/format.h"
#include "base/fs.h"
#include "base/strconv.h"
#include "base/strings.h"
#include "pkg/agentcore/cloud_api.h"
#include "testsupport/source_file.h"

namespace agentclient {
namespace {

namespace ax = standin::access;

// A configured, connected agent with one printer online and one offline, one job completed and one
// failed, so that both outcomes of each list have their texts in the fixture. The second printer
// has no Code and the first job no reason, which covers the rows with those parts missing.
StatusUpdate connectedStatus() {
  StatusUpdate s;
  s.Configured = true;
  s.Connected = true;
  s.ComputerID = "comp_7f3a";
  s.Hostname = "studio-mac";
  s.Printers = 2;
  s.JobsTotal = 3;
  s.PrintEngineStatus = "ready";
  s.PrinterInfos = {
      {.ID = "prn_01", .Code = 1024, .Name = "Office_Raw", .Status = "online", .Model = "Generic Raw"},
      {.ID = "prn_02", .Name = "Warehouse_Zebra", .Status = "offline", .Model = "ZD421-203dpi"},
  };
  // No finish times: the texts do not depend on the machine's time zone.
  s.RecentJobs = {
      {.JobID = "job-3", .PrinterName = "Office_Raw", .Status = "completed", .Copies = 2},
      {.JobID = "job-2", .PrinterName = "Warehouse_Zebra", .Status = "failed", .ReasonCode = "PRINTER_PAUSED",
       .Message = "printer paused", .Copies = 1},
  };
  return s;
}

// AuthMode is left out on purpose of no page here: loadForm turns an empty mode into the API key
// mode.
AgentConfig config() {
  return {.Server = std::string(agentcore::kDefaultServer),
          .Hostname = "studio-mac",
          .LocalPrintEnabled = true,
          .LocalPrintAddr = "127.0.0.1:17777",
          .PrintEngineStatus = "ready",
          .PrintEngineMessage = "system print engine",
          .LogFile = "/Users/me/Library/Application Support/orvanta/agent-client/agent.log"};
}

// One entry for each of three levels, with fixed times, so the log page reads the same on each
// run.
std::vector<LogEntry> logs() {
  return {{"09:14:02", "info", "agent connected"},
          {"09:15:40", "warn", "printer Warehouse_Zebra is offline"},
          {"09:16:11", "error", "job job-2 failed: printer paused"}};
}

struct state {
  const char* name;
  const char* page;
  // A plain function pointer: connectedStatus fits as it is, and so do the lambdas below because
  // they capture nothing.
  StatusUpdate (*status)();
  // Runs on the open window after its page is chosen, for state that does not come from the
  // service's status or config. Null means nothing to add.
  std::function<void(nativeUI&)> set;
};

class WindowTexts : public uitest::screen {
 protected:
  // One line per element that says something: its role and its title,
  // description and value, empty ones left out.
  std::string texts() {
    std::string out;
    // A std::function because the lambda calls itself. Depth also counts elements that print
    // nothing, so the indent follows the real nesting and a change in it shows up as a changed
    // line.
    std::function<void(uintptr_t, int)> walk = [&](uintptr_t e, int depth) {
      std::string line, said;
      for (const char* attr : {"AXTitle", "AXDescription", "AXValue"}) {
        std::string v = ax::Attribute(e, attr).value_or("");
        // A text's value repeats its description: said once.
        if (v.empty() || v == said) continue;
        // substr(2) drops the AX prefix, so AXTitle prints as Title. Only the last value printed
        // is remembered: title A with description A prints once, but A, B, A prints all three.
        line += base::Sprintf(" %s=%s", std::string(attr).substr(2), base::Quote(v));
        said = v;
      }
      // An element without text gets no line, yet its children are still visited, since containers
      // often have no text of their own.
      if (!line.empty()) out += std::string(size_t(depth), ' ') + ax::Attribute(e, "AXRole").value_or("?") + line + "\n";
      for (uintptr_t kid : ax::Children(e)) walk(kid, depth + 1);
    };
    walk(ax::Root(win->Handle()), 0);
    return out;
  }
};

// Builds one long text of 24 sections, twelve states in each of two languages, and compares it as
// a whole. The order of the states is part of the fixture, so moving or inserting one means
// rewriting the file.
TEST_F(WindowTexts, EveryPageStateAndLanguageAgainstTheFixture) {
  const state states[] = {
      {"setup", "setup", [] { return StatusUpdate{}; }, nullptr},
      {"dashboard, not configured", "dashboard", [] { return StatusUpdate{}; }, nullptr},
      {"dashboard, connecting", "dashboard",
       [] {
         StatusUpdate s = connectedStatus();
         s.Connected = false;
         s.RecentJobs.clear();
         return s;
       },
       nullptr},
      {"dashboard, connected", "dashboard", connectedStatus, nullptr},
      {"printers", "printers", connectedStatus, nullptr},
      {"printers, details", "printers", connectedStatus,
       [](nativeUI& ui) {
         // The details are put in directly, so no printer is asked for them.
         ui.detailsName = "Warehouse_Zebra";
         ui.detailsText = "IP: 127.0.0.1\nModel: ZD421-203dpi";
       }},
      {"printers, no match", "printers", connectedStatus, [](nativeUI& ui) { ui.printerFilter = "nothing"; }},
      {"jobs", "jobs", connectedStatus, nullptr},
      {"logs", "logs", connectedStatus, [](nativeUI& ui) { ui.logs = logs(); }},
      {"logs, empty", "logs", connectedStatus, [](nativeUI& ui) { ui.logs.clear(); }},
      {"settings", "settings", connectedStatus, nullptr},
      {"settings, update available", "settings", connectedStatus,
       [](nativeUI& ui) {
         // Stands in the field that a finished update check would fill, so the offer appears
         // without running a check.
         ui.updateResult = UpdateCheckResult{.CanSelfUpdate = true,
                                             .Notes = "Faster label printing.",
                                             .LatestVersion = "0.1.60",
                                             .UpdateAvailable = true,
                                             .DownloadURL = "https://downloads.orvanta.io/Orvanta-0.1.60.zip"};
       }},
  };

  std::string all;
  for (const char* language : {"English", "简体中文"}) {
    for (const state& s : states) {
      // Status and config go in before the window opens, because nativeUI reads both when it is
      // built. The page is set afterwards: an unconfigured status makes the constructor choose
      // setup, and "dashboard, not configured" has to override that.
      service->setStatus(s.status());
      service->setConfig(config());
      open(language);
      ui->page = s.page;
      if (s.set) s.set(*ui);
      frame();
      // The "## " at the start is what the failure report below searches for to name the section.
      all += base::Sprintf("## %s · %s\n", s.name, language) + texts();
      win.reset();
    }
  }

  std::string path = base::fs::Join(base::fs::Dir(testsupport::SourceFile(__FILE__)), "testdata", "screens", "texts.txt");
  const char* update = std::getenv("ORVANTA_UPDATE_GOLDENS");
  // Rewriting returns without comparing, so such a run passes whatever the text is; the change is
  // then seen in the fixture's diff.
  if (update && std::string(update) == "1") {
    ASSERT_FALSE(base::fs::WriteFile(path, all, 0644));
    return;
  }
  auto want = base::fs::ReadFile(path);
  ASSERT_TRUE(want.ok()) << want.error().Text() << " (write it with ORVANTA_UPDATE_GOLDENS=1)";
  if (*want == all) return;
  // The first differing line, then the whole text, so that a change is read
  // where it happened.
  std::vector<std::string> a = base::Split(*want, "\n"), b = base::Split(all, "\n");
  // Stops at the first difference or at the end of the shorter text. If the new text merely lacks
  // its last lines, i equals b.size() and the report prints "(end)" for it.
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  std::string section;
  // Keeps the last header at or before the difference. The second bound is needed because i can be
  // one past the end of b.
  for (size_t j = 0; j <= i && j < b.size(); ++j) {
    if (base::HasPrefix(b[j], "## ")) section = b[j];
  }
  ADD_FAILURE() << "line " << i + 1 << " in " << section << "\n  want: " << (i < a.size() ? a[i] : "(end)")
                << "\n  got:  " << (i < b.size() ? b[i] : "(end)") << "\n\n" << all;
}

}  // namespace
}  // namespace agentclient

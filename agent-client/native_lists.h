// What the window's list pages (printers, jobs, activity log) show, worked
// out apart from the widgets that draw it: the shared filter rule and empty
// states, each table's columns and cell texts with the theme colour to draw
// them in, a job's finish time in local time and a label printer's details.
// The page builders read these records and add only layout.
//
//   for (const PrinterInfo& p : ui.filteredPrinters()) {
//     printerCells cells = printerTableCells(ui, p);
//     statusPill(c, cells.status.text, theme->*cells.status.color);
//   }
//
// Everything here runs on the UI thread, like the controller it reads.
#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "agent-client/app.h"
#include "agent-client/native_ui.h"
#include "base/time.h"
#include "pkg/agentcore/agent.h"
#include "qelo/ui/element.h"
#include "qelo/ui/table.h"
#include "qelo/ui/theme.h"

namespace agentclient {

// A colour of the pass's theme, named by its field, so that a row can say how
// it is coloured before any theme exists: theme->*color.
using themeColor = ui::Color ui::Theme::*;

struct coloredText {
  std::string text;
  themeColor color = &ui::Theme::Text;

  friend bool operator==(const coloredText&, const coloredText&) = default;
};

// The three list pages' filter: the query, trimmed and lower-cased, found
// anywhere in the fields joined by single spaces and lower-cased. A blank
// query matches everything.
bool matchesList(std::string_view query, std::initializer_list<std::string_view> fields);

// What the panel in place of an empty table says. kind is "printers", "jobs"
// or "logs"; its icon is the one of nativeIcons under that key. Used by
// listEmpty.
struct listEmptyContent {
  std::string icon;
  std::string title;
  std::string hint;
  bool clearSearch = false;  // offers "Clear search"
};
listEmptyContent listEmptyState(const nativeUI& ui, std::string_view kind, size_t total,
                                const std::string& filter);

// The search row's count, "shown / total". Used by listSearch.
std::string listCount(size_t shown, size_t total);

// The table columns, titles in the controller's language; the identifiers
// never change, so widths the user set survive a change of language.
std::vector<ui::TableColumn> printerColumns(const nativeUI& ui);
std::vector<ui::TableColumn> jobColumns(const nativeUI& ui);
std::vector<ui::TableColumn> logColumns(const nativeUI& ui);

// The theme the three tables are built in: the pass's theme, tighter and at
// 12 points, every colour kept. Used by compactTableTheme.
ui::Theme compactTableThemeOf(const ui::Theme& theme);
// Switches c to the compact table theme, kept in keep (which must last the
// pass, as the nodes built meanwhile point at it), and returns the function
// that switches back to the theme in force before.
[[nodiscard]] std::function<void()> compactTableTheme(ui::Context& c, ui::Theme& keep);
// A table cell's text: 12 points, one line cut with "…", the whole text as
// its tooltip. Callers may style it further.
ui::Element tableText(ui::Context& c, const std::string& text);

// One printer's cells. Used by printersView.
struct printerCells {
  std::string name;
  std::string model;  // empty: no model line
  coloredText status;
  std::string id;         // "#1024", or the identifier when there is no code
  std::string idTooltip;  // always the identifier
};
printerCells printerTableCells(const nativeUI& ui, const PrinterInfo& printer);

// A label printer's details, one line per setting. Without a read host status
// the flags line gives way to unavailable, the sentence saying so.
std::string printerDetailsText(const agentcore::ZebraDetails& details, std::string_view unavailable);
// What preview mode shows for any printer's details.
extern const std::string kPreviewDetailsText;
// The "Details" button: closes the panel of the printer it shows, else loads.
void toggleDetails(nativeUI& ui, const std::string& printerName);

// "Completed" in Success for the status "completed", else "Failed" in Danger.
// Used by jobsView and jobRow.
coloredText jobResult(const nativeUI& ui, const agentcore::RecentJob& job);
// The finish time in local time: "01-02 15:04:05" for the table, "—" when
// none was recorded.
std::string jobFinishedShort(const base::Time& finishedAt);
// "2006-01-02 15:04:05" in local time for the recent-job row; empty (no line)
// when none was recorded.
std::string jobFinishedLong(const base::Time& finishedAt);

// One job's cells in the jobs table. Used by jobsView.
struct jobCells {
  std::string job;
  std::string printer;
  coloredText result;
  std::string copies;
  std::string finished;
  std::string message;  // reason code and message, blank when neither
};
jobCells jobTableCells(const nativeUI& ui, const agentcore::RecentJob& job);

// The recent-job row's texts; an empty optional line is left out. Used by jobRow.
struct jobRowContent {
  std::string printer;
  std::string jobID;
  std::string finished;
  std::string message;
  std::string reason;
  coloredText result;
  std::string copies;  // "× 2"
};
jobRowContent recentJobRow(const nativeUI& ui, const agentcore::RecentJob& job);

// One entry's cells in the log table. Used by logsView.
struct logCells {
  std::string time;
  coloredText level;  // upper case; Danger for "error", Warning for "warn"
  std::string message;
};
logCells logTableCells(const LogEntry& entry);
// What "Copy visible logs" puts on the clipboard: a line per entry shown, in
// the order shown.
std::string copiedLogs(const std::vector<LogEntry>& shown);

}  // namespace agentclient

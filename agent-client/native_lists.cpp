/*
 * Filters the printers, jobs and log entries the controller holds, turns the matches into
 * translated cell texts with colours, and builds the three list pages from them. A page first
 * refills its kept row vector through the filter, then draws the search row, and then either an
 * empty-state panel or a table whose cell callback reads that vector by index. Columns and cell
 * switches are tied by position alone, so they have to change together. Printer details take a
 * second path: a background query whose answer is posted back to fill the panel, with the busy
 * flag keeping a second query from starting meanwhile.
 */
#include "agent-client/native_lists.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <utility>

#include "agent-client/native_design.h"
#include "agent-client/native_guard.h"
#include "base/format.h"
#include "base/strings.h"
#include "base/task.h"
#include "qelo/ui/builder.h"
#include "qelo/ui/context.h"
#include "qelo/ui/modifiers.h"
#include "qelo/ui/textinput.h"

namespace agentclient {

namespace {

// The printers' status words the table translates; any other is shown as stored.
constexpr std::string_view kPrinterOnline = "online";
constexpr std::string_view kPrinterOffline = "offline";
// The one job status shown as a success.
constexpr std::string_view kJobCompleted = "completed";

}  // namespace

// Holds both languages in one string because loadDetails stores it as it is, without going through
// tr. It must not be empty, or printersView would leave the panel out.
const std::string kPreviewDetailsText = "Zebra ZD621R · 300 dpi · 192.168.10.24\nPreview device / 预览设备";

// Only the ends of the query are trimmed; spaces inside it have to match exactly. An empty field
// still adds its separator, so {"a", "", "b"} becomes "a  b" with two spaces and the query "a b"
// does not find it. Because the fields are joined, one query can span neighbours, such as the end
// of a name and the start of a model.
bool matchesList(std::string_view query, std::initializer_list<std::string_view> fields) {
  std::string needle = base::ToLower(base::TrimSpace(query));
  if (needle.empty()) return true;
  std::string joined;
  bool first = true;
  for (std::string_view field : fields) {
    if (!first) joined += ' ';
    joined += field;
    first = false;
  }
  return base::Contains(base::ToLower(joined), needle);
}

// The order of the fields decides which queries can span two of them. The code is searched as
// plain digits, so 1024 is found by "1024" but not by the "#1024" of the table. The string made by
// to_string lives until the call returns, which is long enough for the view taken of it.
std::vector<PrinterInfo> nativeUI::filteredPrinters() const {
  std::vector<PrinterInfo> out;
  for (const PrinterInfo& p : status.PrinterInfos) {
    if (matchesList(printerFilter, {p.Name, p.Model, p.ID, std::to_string(p.Code), p.Status})) out.push_back(p);
  }
  return out;
}

// Searches the stored status, not the translated label, so "completed" finds jobs in either
// language. Stored order is kept.
std::vector<agentcore::RecentJob> nativeUI::filteredJobs() const {
  std::vector<agentcore::RecentJob> out;
  for (const agentcore::RecentJob& j : status.RecentJobs) {
    if (matchesList(jobFilter, {j.JobID, j.PrinterName, j.ReasonCode, j.Message, j.Status})) out.push_back(j);
  }
  return out;
}

// Walks the entries from the back, so the one stored last becomes row 0 and the newest stands on
// top.
std::vector<LogEntry> nativeUI::filteredLogs() const {
  std::vector<LogEntry> out;
  for (auto it = logs.rbegin(); it != logs.rend(); ++it) {
    if (matchesList(logFilter, {it->Time, it->Level, it->Message})) out.push_back(*it);
  }
  return out;
}

listEmptyContent listEmptyState(const nativeUI& ui, std::string_view kind, size_t total,
                                const std::string& filter) {
  // The button depends on the filter as typed, not trimmed. A filter of one space matches
  // everything in matchesList, yet still offers to be cleared here.
  listEmptyContent out{.icon = std::string(kind), .clearSearch = !filter.empty()};
  // Records exist but none is shown, so the filter must be hiding them; this goes before the kind,
  // because "No printers discovered" would be false with a total of 5.
  if (total > 0) {
    out.title = ui.tr("No matching results", "没有匹配结果");
    out.hint = ui.tr("Try a different keyword or reset the search.", "尝试其他关键词，或重置搜索条件。");
  } else if (kind == "printers") {
    out.title = ui.tr("No printers discovered", "尚未发现打印机");
    out.hint = ui.tr("Check that your printer is installed and connected to this computer.",
                     "请确认打印机已安装，并连接到这台电脑。");
  } else {
    out.title = ui.tr("Nothing here yet", "暂无记录");
    out.hint = ui.tr("New activity will appear here automatically.", "有新的记录时，会自动显示在这里。");
  }
  return out;
}

std::string listCount(size_t shown, size_t total) { return base::Sprintf("%d / %d", shown, total); }

// The order is a contract with printerCell, which picks what to draw by column index: 0 name and
// model, 1 status, 2 identifier, 3 buttons. Moving a column here means moving its case there.
std::vector<ui::TableColumn> printerColumns(const nativeUI& ui) {
  return {
      {.Title = ui.tr("Printer / model", "打印机 / 型号"), .ID = "name", .MinWidth = 150},
      {.Title = ui.tr("Status", "状态"), .ID = "status", .Width = 68},
      {.Title = "ID", .ID = "id", .Width = 135},
      {.Title = ui.tr("Actions", "操作"), .ID = "actions", .Width = 142},
  };
}

// Six columns in the order of the cases in jobCell, 0 to 5.
std::vector<ui::TableColumn> jobColumns(const nativeUI& ui) {
  return {
      {.Title = ui.tr("Job", "任务"), .ID = "job", .MinWidth = 140},
      {.Title = ui.tr("Printer", "打印机"), .ID = "printer", .Width = 145},
      {.Title = ui.tr("Result", "结果"), .ID = "status", .Width = 80},
      {.Title = ui.tr("Copies", "份数"), .ID = "copies", .Width = 48},
      {.Title = ui.tr("Finished", "完成时间"), .ID = "time", .Width = 145},
      {.Title = ui.tr("Message", "详情"), .ID = "message", .Width = 180},
  };
}

// Same contract with logCell: time, level and message are its cases 0, 1 and 2.
std::vector<ui::TableColumn> logColumns(const nativeUI& ui) {
  return {
      {.Title = ui.tr("Time", "时间"), .ID = "time", .Width = 86},
      {.Title = ui.tr("Level", "级别"), .ID = "level", .Width = 64},
      {.Title = ui.tr("Message", "日志内容"), .ID = "message", .MinWidth = 260},
  };
}

ui::Theme compactTableThemeOf(const ui::Theme& theme) {
  ui::Theme compact = theme;
  compact.Spacing = 3.5;
  compact.FontSize = 12;
  return compact;
}

// The returned function holds c by reference and the previous theme by pointer, so it has to run
// while both still exist.
std::function<void()> compactTableTheme(ui::Context& c, ui::Theme& keep) {
  ui::Theme* previous = c.Theme();
  // Without a theme there is nothing to tighten or to put back. An empty lambda is returned rather
  // than an empty function, since calling an empty std::function throws and themeRestore calls it
  // unconditionally.
  if (!previous) return [] {};
  keep = compactTableThemeOf(*previous);
  c.SetTheme(&keep);
  return [&c, previous] { c.SetTheme(previous); };
}

ui::Element tableText(ui::Context& c, const std::string& text) {
  return ui::Text(c, text).FontSize(12).SingleLine().Ellipsis("…").Tooltip(text);
}

// The filter and the table state are captured as pointers by the handlers, which run after this
// call has returned. They must therefore be long-lived; the pages pass members of the controller.
// The counts come from the caller, which has already filtered its rows for this pass.
void nativeUI::listSearch(ui::Context& c, const std::string& id, const std::string& placeholder, std::string* filter,
                          ui::ListState* table, size_t shown, size_t total) {
  const ui::Theme& t = *c.Theme();
  ui::Row(c).Gap(8).AlignItems(ui::AlignCenter).Children([&] {
    c.Key(id);
    ui::TextInput(c, filter)
        .Placeholder(placeholder)
        .Label(placeholder)
        .Grow(1)
        .MinWidth(0)
        .OnChange([table] { table->ScrollTo(0, ui::AlignStart); });
    // Tests the raw text, so a filter of blanks, which hides nothing, can still be reset.
    if (!filter->empty()) {
      ui::Button(c, tr("Reset", "重置")).OnClick([filter, table] {
        filter->clear();
        table->ScrollTo(0, ui::AlignStart);
      });
    }
    ui::Text(c, listCount(shown, total))
        .FontSize(11)
        .TextColor(t.TextMuted)
        .Shrink(0)
        .Tooltip(tr("Visible / total", "显示数量 / 总数"));
  });
}

// Stands in for the table on a page with no rows to show. The colours are read from the theme in
// force before any compact theme is set, since the pages return right after this call.
void nativeUI::listEmpty(ui::Context& c, const std::string& kind, size_t total, std::string* filter) {
  const ui::Theme& t = *c.Theme();
  listEmptyContent content = listEmptyState(*this, kind, total, *filter);
  ui::Column(c)
      .Grow(1)
      .WidthPercent(100)
      .AlignItems(ui::AlignCenter)
      .Justify(ui::AlignCenter)
      .Gap(12)
      .Padding(24)
      .Radius(10)
      .Background(t.Surface)
      .Border(1, t.Border)
      .Children([&] {
        nativeIcon(c, content.icon).FontSize(32).TextColor(t.TextMuted);
        ui::Text(c, content.title).FontSize(15).Bold();
        ui::Text(c, content.hint).FontSize(12).TextColor(t.TextMuted);
        if (content.clearSearch) {
          ui::Button(c, tr("Clear search", "清除搜索")).OnClick([filter] { filter->clear(); });
        }
      });
}

printerCells printerTableCells(const nativeUI& ui, const PrinterInfo& printer) {
  printerCells out{.name = printer.Name, .model = printer.Model, .idTooltip = printer.ID};
  // The comparison is exact. "Online" with a capital is not translated and falls to the last
  // branch, shown as stored in the muted colour.
  if (printer.Status == kPrinterOnline) {
    out.status = {ui.tr("Online", "在线"), &ui::Theme::Success};
  } else if (printer.Status == kPrinterOffline) {
    out.status = {ui.tr("Offline", "离线"), &ui::Theme::Warning};
  } else {
    out.status = {printer.Status, &ui::Theme::TextMuted};
  }
  // Codes above zero are shown as a number, so 1024 gives "#1024"; 0 and -3 both fall back to the
  // identifier.
  out.id = printer.Code > 0 ? base::Sprintf("#%d", printer.Code) : printer.ID;
  return out;
}

// Built line by line rather than cut after the fact, so that a value holding
// a line break cannot move where the flags line is taken out.
std::string printerDetailsText(const agentcore::ZebraDetails& d, std::string_view unavailable) {
  std::string text = base::Sprintf("IP: %s\nModel: %s\nFirmware: %s\nSerial: %s\nDPI: %s\n", d.Host, d.Model,
                                   d.Firmware, d.SerialNumber, d.ResolutionDPI);
  text += base::Sprintf("Darkness: %s · Speed: %s\nMedia: %s\n", d.Darkness, d.PrintSpeed, d.MediaType);
  // The seven lines so far end in a line break, so the sentence takes the eighth line, where the
  // flags would be. Printing the flags without a read status would show "false" for things nobody
  // has measured.
  if (!d.StatusKnown) return text + std::string(unavailable);
  return text + base::Sprintf("Paused: %t · Paper out: %t · Head open: %t · Ribbon out: %t", d.Paused,
                              d.PaperOut, d.HeadOpen, d.RibbonOut);
}

// Closing needs no query and is done at once. Name and text are cleared together because they
// describe one panel, and printersView wants both before it draws it.
void toggleDetails(nativeUI& ui, const std::string& printerName) {
  if (ui.detailsName == printerName) {
    ui.detailsName.clear();
    ui.detailsText.clear();
    return;
  }
  ui.loadDetails(printerName);
}

// Runs on the UI thread up to base::Go, then asks the printer in the background and posts the
// outcome back. The panel keeps its old contents until a good answer arrives, and a failure
// changes only the error message. A call made while busy is dropped, not queued.
void nativeUI::loadDetails(const std::string& name) {
  if (busy) return;
  if (preview) {
    detailsName = name;
    detailsText = kPreviewDetailsText;
    return;
  }
  // Set before the work starts, so a second click handled before the answer is already turned
  // away.
  busy = true;
  errorMessage.clear();
  // self keeps the controller alive until the posted step has run. The query and the post function
  // are copied here on the UI thread, so the background part does not read the controller's
  // members.
  base::Go([self = shared_from_this(), post = update, query = queryPrinterDetails, name] {
    // An exception from the query becomes an error result, so the post below still happens and
    // busy is not left set.
    auto details = guarded([&] { return query(name); });
    post([self, name, details = std::move(details)] {
      // Cleared before the outcome is looked at, so success and failure both allow the next query.
      self->busy = false;
      if (!details.ok()) {
        self->errorMessage = details.error().Text();
        return;
      }
      self->detailsName = name;
      // The sentence is translated when the answer arrives, so it follows a language switched
      // while the query ran. Afterwards the panel holds finished text, which a later switch leaves
      // alone.
      self->detailsText = printerDetailsText(
          *details, self->tr("Live printer state is unavailable.", "无法获取打印机实时状态。"));
    });
  });
}

// Everything but the exact word "completed" counts as failed, including an empty status and
// "Completed" with a capital.
coloredText jobResult(const nativeUI& ui, const agentcore::RecentJob& job) {
  if (job.Status == kJobCompleted) return {ui.tr("Completed", "已完成"), &ui::Theme::Success};
  return {ui.tr("Failed", "失败"), &ui::Theme::Danger};
}

// The layout is written as a sample time, with 01 for the month, 02 for the day and 15 for the
// hour. Converting to local time can move the date: 20:00 UTC on 31 December is "01-01 04:00:00"
// eight hours further east.
std::string jobFinishedShort(const base::Time& finishedAt) {
  return finishedAt.IsZero() ? "—" : finishedAt.Local().Format("01-02 15:04:05");
}

// Carries the year, unlike the table's form. The empty result is what makes jobRow leave the line
// out.
std::string jobFinishedLong(const base::Time& finishedAt) {
  return finishedAt.IsZero() ? "" : finishedAt.Local().Format("2006-01-02 15:04:05");
}

jobCells jobTableCells(const nativeUI& ui, const agentcore::RecentJob& job) {
  return {.job = job.JobID,
          .printer = job.PrinterName,
          .result = jobResult(ui, job),
          .copies = std::to_string(job.Copies),
          .finished = jobFinishedShort(job.FinishedAt),
          .message = base::TrimSpace(job.ReasonCode + " " + job.Message)};
}

// Keeps message and reason as separate, untrimmed texts because jobRow gives each its own line and
// colour, where the table joins them in one cell.
jobRowContent recentJobRow(const nativeUI& ui, const agentcore::RecentJob& job) {
  return {.printer = job.PrinterName,
          .jobID = job.JobID,
          .finished = jobFinishedLong(job.FinishedAt),
          .message = job.Message,
          .reason = job.ReasonCode,
          .result = jobResult(ui, job),
          .copies = base::Sprintf("× %d", job.Copies)};
}

logCells logTableCells(const LogEntry& entry) {
  // Colours go by the exact stored level while the text is put in capitals, so "Error" and "error"
  // both read "ERROR" but only the second is drawn in Danger.
  themeColor level = &ui::Theme::TextMuted;
  if (entry.Level == "error") {
    level = &ui::Theme::Danger;
  } else if (entry.Level == "warn") {
    level = &ui::Theme::Warning;
  }
  return {.time = entry.Time, .level = {base::ToUpper(entry.Level), level}, .message = entry.Message};
}

// Writes the level as stored, not in the capitals of the table. A message holding a line break
// takes more than one line of the result.
std::string copiedLogs(const std::vector<LogEntry>& shown) {
  std::string out;
  for (const LogEntry& e : shown) out += base::Sprintf("%s [%s] %s\n", e.Time, e.Level, e.Message);
  return out;
}

namespace {

// Switches the theme back when the page's table section ends, also when
// building it throws.
class themeRestore {
 public:
  explicit themeRestore(std::function<void()> restore) : restore_(std::move(restore)) {}
  // Copying is ruled out so that one switch is undone exactly once.
  themeRestore(const themeRestore&) = delete;
  themeRestore& operator=(const themeRestore&) = delete;
  ~themeRestore() { restore_(); }

 private:
  std::function<void()> restore_;
};

// The cell builder of a table over the rows a page keeps for its pass. The
// table may build rows during layout, after the page's view has returned, so
// the rows are the controller's, never the view's locals; and a row index
// past them builds nothing.
template <class Row, class Cell>
auto cellsOver(const std::vector<Row>& rows, Cell cell) {
  // The rows are held by reference and the cell function by value. Passing a local vector here
  // would leave the table reading freed memory.
  return [&rows, cell](int64_t row, int64_t col) {
    // The sign is checked first because the cast to an unsigned type would change a negative
    // index. The size check covers a row vector that has been refilled with fewer rows since the
    // table was given its count.
    if (row < 0 || size_t(row) >= rows.size()) return;
    cell(rows[size_t(row)], col);
  };
}

}  // namespace

void nativeUI::printersView(ui::Context& c) {
  // Refilled before anything is drawn, because the count, the empty check and the table's callback
  // all read this vector.
  printerRows_ = filteredPrinters();
  const size_t total = status.PrinterInfos.size();
  listSearch(c, "printer-search", tr("Search name, model or ID…", "搜索名称、型号或 ID…"), &printerFilter,
             &printerTable, printerRows_.size(), total);
  // Returns before the details panel too. An open panel is hidden while nothing matches, but its
  // name and text stay, so it comes back with the rows.
  if (printerRows_.empty()) {
    listEmpty(c, "printers", total, &printerFilter);
    return;
  }

  // Lives to the end of the function, so the details panel below is built in the compact theme as
  // well. The theme reference is taken after the switch for the same reason.
  themeRestore restore(compactTableTheme(c, tableTheme_));
  const ui::Theme& t = *c.Theme();
  c.Key("printers-table");
  ui::Table(c, &printerTable, printerColumns(*this), int64_t(printerRows_.size()),
            cellsOver(printerRows_, [this, &c](const PrinterInfo& p, int64_t col) { printerCell(c, p, col); }))
      .Grow(1)
      .WidthPercent(100)
      .Background(t.Surface)
      .Border(1, t.Border)
      .Radius(8);
  if (!detailsName.empty() && !detailsText.empty()) detailsPanel(c);
}

// Works out the whole record for the one cell asked for. The status colour is a field of the
// theme, so t.*cells.status.color reads that field from the theme current at this moment.
void nativeUI::printerCell(ui::Context& c, const PrinterInfo& printer, int64_t col) {
  const ui::Theme& t = *c.Theme();
  printerCells cells = printerTableCells(*this, printer);
  switch (col) {
    case 0:
      ui::Column(c).Gap(1).MinWidth(0).Children([&] {
        tableText(c, cells.name).Bold();
        if (!cells.model.empty()) tableText(c, cells.model).FontSize(10).TextColor(t.TextMuted);
      });
      break;
    case 1:
      statusPill(c, cells.status.text, t.*cells.status.color);
      break;
    case 2:
      ui::Text(c, cells.id).FontSize(12).SingleLine().Ellipsis("…").MinWidth(0).Tooltip(cells.idTooltip);
      break;
    case 3:
      ui::Row(c).Gap(4).Children([&] {
        // The identifier is copied into the handler because printer refers to a row that the next
        // pass replaces. The name in the Details handler is copied for the same reason.
        ui::Button(c, tr("Copy ID", "复制 ID")).FontSize(10).Padding(4, 6).OnClick([this, id = printer.ID] {
          copyText(id);
        });
        // Greys out by the busy flag as it was when the cell was built; loadDetails checks the
        // flag again when the click arrives.
        ui::Button(c, tr("Details", "详情"))
            .FontSize(10)
            .Padding(4, 6)
            .Disabled(busy)
            .OnClick([this, name = printer.Name] { toggleDetails(*this, name); });
      });
      break;
  }
}

void nativeUI::detailsPanel(ui::Context& c) {
  const ui::Theme& t = *c.Theme();
  ui::Column(c)
      .Shrink(0)
      .Padding(12)
      .Gap(6)
      .Background(t.Surface)
      .Border(1, t.Border)
      .Radius(8)
      .Children([&] {
        ui::Row(c).AlignItems(ui::AlignCenter).Children([&] {
          ui::Text(c, detailsName).FontSize(12).Bold().Grow(1);
          ui::Button(c, "×").Label(tr("Close details", "关闭详情")).OnClick([this] {
            detailsName.clear();
            detailsText.clear();
          });
        });
        // The fixed height makes long details scroll inside the panel instead of taking room from
        // the table above.
        ui::Scroll(c).Height(100).Children([&] { ui::Text(c, detailsText).FontSize(11); });
      });
}

namespace {

// Recent-job rows kept made at most; the dashboard shows three.
constexpr size_t kKeptJobRows = 8;

// One cell of the jobs table; col is the column's index in jobColumns.
void jobCell(ui::Context& c, const jobCells& cells, int64_t col) {
  switch (col) {
    case 0:
      tableText(c, cells.job);
      break;
    case 1:
      tableText(c, cells.printer);
      break;
    case 2:
      statusPill(c, cells.result.text, c.Theme()->*cells.result.color);
      break;
    case 3:
      tableText(c, cells.copies);
      break;
    case 4:
      tableText(c, cells.finished);
      break;
    case 5:
      tableText(c, cells.message);
      break;
    default:
      break;
  }
}

}  // namespace

// Follows printersView step by step with the job rows. The cell texts are worked out inside the
// callback, cell by cell, so no translated text is kept between passes here.
void nativeUI::jobsView(ui::Context& c) {
  shownJobs_ = filteredJobs();
  const size_t total = status.RecentJobs.size();
  listSearch(c, "job-search", tr("Search jobs, printers or errors…", "搜索任务、打印机或错误…"), &jobFilter,
             &jobTable, shownJobs_.size(), total);
  if (shownJobs_.empty()) {
    listEmpty(c, "jobs", total, &jobFilter);
    return;
  }
  themeRestore restore(compactTableTheme(c, tableTheme_));
  const ui::Theme& t = *c.Theme();
  c.Key("jobs-table");
  ui::Table(c, &jobTable, jobColumns(*this), int64_t(shownJobs_.size()),
            cellsOver(shownJobs_, [this, &c](const agentcore::RecentJob& job, int64_t col) {
              jobCell(c, jobTableCells(*this, job), col);
            }))
      .Grow(1)
      .WidthPercent(100)
      .Background(t.Surface)
      .Border(1, t.Border)
      .Radius(8);
}

// Draws one recent job from texts kept between passes, so that an unchanged job is not formatted
// again. The whole job is the key: a change in a compared field, such as its status, makes a new
// entry. The language is part of the key because the result text is translated.
void nativeUI::jobRow(ui::Context& c, const agentcore::RecentJob& job) {
  auto kept = std::find_if(keptJobRows_.begin(), keptJobRows_.end(),
                           [&](const keptJobRow& k) { return k.job == job && k.language == language; });
  if (kept == keptJobRows_.end()) {
    // When eight rows are held and a ninth is needed, the store is emptied and fills again from
    // the jobs being drawn. This comes before the insert, whose returned iterator replaces the one
    // from the search.
    if (keptJobRows_.size() >= kKeptJobRows) keptJobRows_.clear();
    jobRowContent r = recentJobRow(*this, job);
    kept = keptJobRows_.insert(keptJobRows_.end(),
                               {job, language, std::move(r.printer), std::move(r.jobID), std::move(r.finished),
                                std::move(r.message), std::move(r.reason), std::move(r.result.text),
                                std::move(r.copies), r.result.color});
  }
  const keptJobRow& row = *kept;
  const ui::Theme& t = *c.Theme();
  // The kept row names a field of the theme rather than a colour, so a switch between light and
  // dark takes effect without making the row again.
  const ui::Color result = t.*row.resultColor;
  ui::Row(c)
      .Padding(6, 0)
      .Gap(8)
      .AlignItems(ui::AlignCenter)
      .BorderWidth(0, 0, 1, 0)
      .BorderColor(t.Border)
      .Children([&] {
        ui::Row(c).Size(34, 34).Shrink(0).Radius(9).Background(t.Accent.Alpha(0.08f)).Center().Children([&] {
          nativeIcon(c, "jobs").FontSize(18).TextColor(t.Accent);
        });
        // Its texts break inside a word longer than the row rather than push
        // the result and the copies out.
        ui::Column(c).Grow(1).MinWidth(0).Gap(4).Children([&] {
          ui::Text(c, row.printer).FontSize(12).Bold();
          ui::Text(c, row.jobID).FontSize(10).TextColor(t.TextMuted);
          if (!row.finished.empty()) ui::Text(c, row.finished).FontSize(10).TextColor(t.TextMuted);
          if (!row.message.empty()) ui::Text(c, row.message).FontSize(11).TextColor(t.Text);
          if (!row.reason.empty()) ui::Text(c, row.reason).FontSize(10).TextColor(t.Danger);
        });
        ui::Column(c).Gap(6).AlignItems(ui::AlignEnd).Children([&] {
          ui::Text(c, row.result).FontSize(10).Padding(4, 8).Radius(6).TextColor(result).Background(result.Alpha(0.09f));
          ui::Text(c, row.copies).FontSize(10).TextColor(t.TextMuted);
        });
      });
}

void nativeUI::logsView(ui::Context& c) {
  // The Copy button reads this same vector when clicked, so the clipboard gets the rows and order
  // of the latest pass.
  logRows_ = filteredLogs();
  listSearch(c, "log-filter", tr("Filter logs…", "筛选日志…"), &logFilter, &logTable, logRows_.size(), logs.size());
  ui::Row(c).Gap(8).Children([&] {
    ui::Button(c, tr("Copy visible logs", "复制筛选结果")).Disabled(logRows_.empty()).OnClick([this] {
      copyText(copiedLogs(logRows_));
    });
    // Empties the controller's whole log, including entries the filter hides. That is why it is
    // disabled by logs and not by logRows_: it stays usable when nothing matches.
    ui::Button(c, tr("Clear view", "清空显示")).Disabled(logs.empty()).OnClick([this] { logs.clear(); });
  });
  // Checked after the buttons are built, so they remain in place above the empty panel.
  if (logRows_.empty()) {
    listEmpty(c, "logs", logs.size(), &logFilter);
    return;
  }

  themeRestore restore(compactTableTheme(c, tableTheme_));
  const ui::Theme& t = *c.Theme();
  c.Key("logs-table");
  ui::Table(c, &logTable, logColumns(*this), int64_t(logRows_.size()),
            cellsOver(logRows_, [this, &c](const LogEntry& e, int64_t col) { logCell(c, e, col); }))
      .Grow(1)
      .WidthPercent(100)
      .Background(t.Surface)
      .Border(1, t.Border)
      .Radius(8);
}

// Shares the index contract of logColumns. Further styling is chained on tableText, which has
// already set size, cutting and tooltip.
void nativeUI::logCell(ui::Context& c, const LogEntry& entry, int64_t col) {
  const ui::Theme& t = *c.Theme();
  logCells cells = logTableCells(entry);
  switch (col) {
    case 0:
      tableText(c, cells.time).TextColor(t.TextMuted);
      break;
    case 1:
      tableText(c, cells.level.text).TextColor(t.*cells.level.color);
      break;
    case 2:
      tableText(c, cells.message);
      break;
  }
}

}  // namespace agentclient

// Screen tests of the jobs page: the window on the fake service, driven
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
#include "testsupport/scoped_env.h"

namespace agentclient {
namespace {

namespace ax = standin::access;

// Tests find the search field by this label, so it must equal the English text exactly, down to
// the single "…" character.
const std::string kSearch = "Search jobs, printers or errors…";

// Twenty jobs, newest first: label-20 .. label-01. Even ones went to the
// Zebra; label-03 ran out of paper, label-07 could not reach its printer and
// label-05 has no finish time.
std::vector<agentcore::RecentJob> twentyJobs() {
  const base::Time at = base::Date(2026, 12, 15, 9, 5, 7, 0, base::Location::UTC());
  std::vector<agentcore::RecentJob> jobs;
  // Counting down puts the newest first: label-20 finishes at 09:25:07, label-01 at 09:06:07.
  // Copies cycles through 0, 1 and 2, so label-03 has 0, label-07 has 1 and label-05 has 2, which
  // the cell test expects.
  for (int i = 20; i >= 1; --i) {
    agentcore::RecentJob j{.JobID = base::Sprintf("label-%02d", i),
                           .PrinterName = i % 2 == 0 ? "Warehouse Zebra" : "Office_Raw",
                           .Status = "completed",
                           .Copies = i % 3,
                           .FinishedAt = at.Add(int64_t(i) * base::Minute)};
    if (i == 3) {
      // This job has a reason code and a message, label-07 only a message, so the details column
      // is seen with both and with one.
      j.Status = "failed";
      j.ReasonCode = "PAPER_OUT";
      j.Message = "out of labels";
    }
    if (i == 7) {
      j.Status = "failed";
      j.Message = "printer unreachable";
    }
    if (i == 5) j.FinishedAt = base::Time();
    jobs.push_back(j);
  }
  return jobs;
}

class JobsScreen : public uitest::screen {
 protected:
  void openJobs(std::vector<agentcore::RecentJob> jobs, const std::string& language = "English", int height = 640) {
    // The jobs reach the window through the service's status, set before open(). The page is
    // switched afterwards and needs its own frame.
    service->setStatus({.Configured = true, .Connected = true, .Hostname = "studio-mac", .RecentJobs = jobs});
    open(language, false, 900, height);
    ui->page = "jobs";
    frame();
  }

  // The texts of a table row, cell by cell.
  std::vector<std::string> cellsOf(uintptr_t row) {
    std::vector<std::string> cells;
    // A stack walked depth first. Children go on in reverse, so the first child comes off first
    // and the texts come out in column order. A cell without text adds nothing, so the result can
    // be shorter than the number of columns.
    std::vector<uintptr_t> todo = {row};
    while (!todo.empty()) {
      uintptr_t e = todo.back();
      todo.pop_back();
      if (ax::Attribute(e, "AXRole") == "AXStaticText") cells.push_back(ax::Attribute(e, "AXValue").value_or(""));
      std::vector<uintptr_t> kids = ax::Children(e);
      todo.insert(todo.end(), kids.rbegin(), kids.rend());
    }
    return cells;
  }
  // The cells of the row that shows the job; none when it is not built.
  std::vector<std::string> rowOf(const std::string& jobID) {
    for (uintptr_t row : rows()) {
      std::vector<std::string> cells = cellsOf(row);
      if (!cells.empty() && cells[0] == jobID) return cells;
    }
    return {};
  }
  // The table's rows below the header, top to bottom.
  std::vector<uintptr_t> rows() {
    std::vector<uintptr_t> out;
    uintptr_t table = find("AXTable");
    if (!table) return out;
    std::vector<uintptr_t> todo = ax::Children(table);
    std::reverse(todo.begin(), todo.end());
    // The first AXRow met is the header and is dropped. The walk does not go down into rows; their
    // contents are left to cellsOf.
    bool header = true;
    while (!todo.empty()) {
      uintptr_t e = todo.back();
      todo.pop_back();
      if (ax::Attribute(e, "AXRole") == "AXRow") {
        if (!header) out.push_back(e);
        header = false;
        continue;
      }
      std::vector<uintptr_t> kids = ax::Children(e);
      todo.insert(todo.end(), kids.rbegin(), kids.rend());
    }
    return out;
  }
  // The job of the topmost row that the table shows whole.
  std::string topRow() {
    ax::Rect table = contentRect(find("AXTable"));
    for (uintptr_t r : rows()) {
      ax::Rect box = contentRect(r);
      // A row may be built while partly or wholly outside the visible part, so both its edges must
      // lie within the table's box.
      if (box.y >= table.y && box.y + box.height <= table.y + table.height) {
        std::vector<std::string> cells = cellsOf(r);
        return cells.empty() ? "" : cells[0];
      }
    }
    return "";
  }
  void scrollTableToEnd() {
    ax::Rect table = contentRect(find("AXTable"));
    // The pointer is put at the middle of the table so that the table gets the wheel. 2000 is more
    // than twenty rows of under 100 each.
    win->Scroll(table.x + table.width / 2, table.y + table.height / 2, 0, -2000);
    frame();
  }
};

// Matching ignores case and runs over the fields joined by spaces. "02 warehouse" takes the end of
// "label-02" and the start of "Warehouse Zebra"; label-12 reads "12 warehouse" there and stays
// out. "ZEBRA" finds the ten even jobs.
TEST_F(JobsScreen, TheSearchFiltersTheStoredFieldsAndCounts) {
  struct row {
    const char* name;
    std::string query;
    bool typed;  // else set as a Chinese input method would leave it
    std::string count;
    std::vector<std::string> shown;  // a few jobs that must show
    bool reset;
  } rows[] = {
      {"reason code in other letter case", "paper", true, "1 / 20", {"label-03"}, true},
      {"printer name in capitals", "ZEBRA", true, "10 / 20", {"label-20", "label-02"}, true},
      {"the stored status, not the label", "failed", true, "2 / 20", {"label-07", "label-03"}, true},
      {"across identifier and printer", "02 warehouse", true, "1 / 20", {"label-02"}, true},
      {"a message", "unreachable", true, "1 / 20", {"label-07"}, true},
      {"spaces match everything but offer Reset", "   ", true, "20 / 20", {"label-20"}, true},
      {"the Chinese result label is not stored", "失败", false, "0 / 20", {}, true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // Each row gets a fresh window, so the full count and the absent Reset button are checked
    // before the query goes in.
    openJobs(twentyJobs());
    EXPECT_TRUE(shows("20 / 20")) << tree();
    EXPECT_EQ(find("AXButton", "Reset"), 0u);
    if (r.typed) {
      type(find("AXTextField", kSearch), r.query);
    } else {
      ui->jobFilter = r.query;
      frame();
    }
    EXPECT_EQ(ui->jobFilter, r.query);
    EXPECT_TRUE(shows(r.count)) << r.count << "\n" << tree();
    for (const std::string& id : r.shown) EXPECT_FALSE(rowOf(id).empty()) << id;
    EXPECT_EQ(find("AXButton", "Reset") != 0, r.reset);
    // An empty list of expected jobs stands for no match at all, and then the table itself must be
    // gone.
    EXPECT_EQ(find("AXTable") != 0, !r.shown.empty());
    win.reset();
  }
}

TEST_F(JobsScreen, ACellPerColumnWithTheResultAsAPill) {
  // Set before the window draws, because the finish times are shown in local time. label-03 then
  // reads 09:05:07 plus three minutes, 09:08:07.
  testsupport::ScopedTZ zone("UTC0");
  openJobs(twentyJobs());
  // Leaves the nine jobs label-01 to label-09, so the rows read below are built without scrolling.
  type(find("AXTextField", kSearch), "label-0");
  using cells = std::vector<std::string>;
  EXPECT_EQ(rowOf("label-03"),
            (cells{"label-03", "Office_Raw", "Failed", "0", "12-15 09:08:07", "PAPER_OUT out of labels"}));
  EXPECT_EQ(rowOf("label-07"), (cells{"label-07", "Office_Raw", "Failed", "1", "12-15 09:12:07", "printer unreachable"}));
  // Five texts for six columns: the missing finish time shows as a dash, while the empty message
  // adds no text.
  EXPECT_EQ(rowOf("label-05"), (cells{"label-05", "Office_Raw", "Completed", "2", "—"})) << "an empty message shows nothing";
  uintptr_t pill = find("AXStaticText", "Completed");
  ASSERT_NE(pill, 0u);
  EXPECT_EQ(ax::Attribute(pill, "AXHelp"), "Completed");

  // Switched in the open window with the filter still set. The stored statuses stay "failed" and
  // "completed"; only the labels drawn for them change.
  ui->language = "简体中文";
  frame();
  for (const char* title : {"任务", "打印机", "结果", "份数", "完成时间", "详情"}) {
    EXPECT_NE(find("AXCell", title), 0u) << title << "\n" << tree();
  }
  EXPECT_EQ(rowOf("label-03")[2], "失败");
  EXPECT_EQ(rowOf("label-05")[2], "已完成");
}

TEST_F(JobsScreen, TypingAndResetBringTheTableBackToItsFirstRow) {
  // At a height of 420 the table cannot show all twenty rows, so there is something to scroll.
  openJobs(twentyJobs(), "English", 420);
  ASSERT_EQ(topRow(), "label-20") << tree();
  scrollTableToEnd();
  ASSERT_NE(topRow(), "label-20");
  EXPECT_TRUE(rowOf("label-20").empty()) << "scrolled well past the first rows";

  // Since "label" matches all twenty jobs, the list stays the same and the return to the top must
  // come from the typing itself. The same holds for Reset below.
  type(find("AXTextField", kSearch), "label");  // still every job
  EXPECT_TRUE(shows("20 / 20"));
  EXPECT_EQ(topRow(), "label-20");

  scrollTableToEnd();
  ASSERT_NE(topRow(), "label-20");
  click(find("AXButton", "Reset"));
  EXPECT_EQ(ui->jobFilter, "");
  EXPECT_EQ(topRow(), "label-20");
}

// Two cases are kept apart: with no jobs the page says that nothing has happened yet, even when a
// filter is set, and only with jobs present does it speak of no match. The button to clear the
// search depends on the filter alone.
TEST_F(JobsScreen, EmptyStatesReplaceTheTable) {
  struct row {
    const char* name;
    std::vector<agentcore::RecentJob> jobs;
    const char* language;
    std::string filter;
    std::string count, title, hint, clear;
  } rows[] = {
      {"no jobs", {}, "English", "", "0 / 0", "Nothing here yet", "New activity will appear here automatically.", ""},
      {"no jobs, a filter set", {}, "English", "x", "0 / 0", "Nothing here yet",
       "New activity will appear here automatically.", "Clear search"},
      {"none matches", twentyJobs(), "English", "nothing like it", "0 / 20", "No matching results",
       "Try a different keyword or reset the search.", "Clear search"},
      {"none matches, Chinese", twentyJobs(), "简体中文", "nothing like it", "0 / 20", "没有匹配结果",
       "尝试其他关键词，或重置搜索条件。", "清除搜索"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    openJobs(r.jobs, r.language);
    ui->jobFilter = r.filter;
    frame();
    EXPECT_EQ(find("AXTable"), 0u);
    EXPECT_TRUE(shows(r.count)) << tree();
    EXPECT_TRUE(shows(r.title));
    EXPECT_TRUE(shows(r.hint));
    if (r.clear.empty()) {
      // The English label is enough here, as the one row without a button is in English.
      EXPECT_EQ(find("AXButton", "Clear search"), 0u);
    } else {
      click(find("AXButton", r.clear));
      EXPECT_EQ(ui->jobFilter, "");
      // Clearing the filter brings the table back only where there are jobs; with none the empty
      // state stays.
      EXPECT_EQ(find("AXTable") != 0, !r.jobs.empty()) << "the table comes back";
    }
    win.reset();
  }
}

// The filled jobs page as pictures, English and Chinese; times in UTC.
TEST_F(JobsScreen, Goldens) {
  testsupport::ScopedTZ zone("UTC0");
  for (const auto& [language, suffix] : {std::pair{"English", "en"}, std::pair{"简体中文", "zh"}}) {
    SCOPED_TRACE(language);
    openJobs(twentyJobs(), language);
    // One picture per language, jobs_filled_en.png and jobs_filled_zh.png, each taken from a newly
    // opened window.
    looksLike(std::string("jobs_filled_") + suffix + ".png");
    win.reset();
  }
}

}  // namespace
}  // namespace agentclient

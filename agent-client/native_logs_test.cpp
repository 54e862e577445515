// The activity log page in a window on the fake service: newest first, its
// two buttons, and what it copies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent-client/native_list_screen_test_util.h"
#include "agent-client/native_lists.h"

namespace agentclient {
namespace {

// A std::string, so that it can stand in one braced list beside std::string("English") when a test
// loops over both languages.
const std::string kLogsChinese(kLanguageChinese);

// Oldest first, the reverse of what the table shows. "job" occurs in the last two entries; "zebra
// printer" in none, though both words occur apart. The line break in the third message has to
// survive copying.
const std::vector<LogEntry> kLogs = {
    {"09:00:01", "info", "agent started"},
    {"09:00:02", "warn", "printer Office Laser is offline"},
    {"09:00:03", "error", "job 42 failed:\nribbon out"},
    {"09:00:04", "info", "job 43 printed on Zebra ZD621R"},
};

class LogsScreen : public uitest::listScreen {
 protected:
  void SetUp() override {
    uitest::listScreen::SetUp();
    service->setStatus({.Configured = true, .Connected = true, .Hostname = "studio-mac"});
    service->setLogs(kLogs);
  }
  // Looked up anew on each call, and through ui->tr, so it follows the current language and needs
  // an open window.
  uintptr_t copyButton() { return find("AXButton", ui->tr("Copy visible logs", "复制筛选结果")); }
  uintptr_t clearButton() { return find("AXButton", ui->tr("Clear view", "清空显示")); }
};

TEST_F(LogsScreen, EntriesShowNewestFirstAndANewEntryComesOnTop) {
  openOn("logs");
  EXPECT_EQ(rowTexts(), (std::vector<std::string>{"09:00:04", "09:00:03", "09:00:02", "09:00:01"}));
  uintptr_t row = rowWith("09:00:02");
  EXPECT_NE(within(row, "AXStaticText", "WARN"), 0u) << "the level in upper case";
  EXPECT_NE(within(row, "AXStaticText", "printer Office Laser is offline"), 0u);

  // The emitted entry reaches the table with the next frame, so frame() has to come before the
  // rows are read.
  service->emit("log", LogEntry{"09:00:05", "info", "reconnected"});
  frame();
  EXPECT_EQ(rowTexts().at(0), "09:00:05");

  ui->logFilter = "job";
  frame();
  EXPECT_EQ(rowTexts(), (std::vector<std::string>{"09:00:04", "09:00:03"})) << "also under a filter";
  // The quotes are part of the search, so the count must be a whole text and not the tail of, say,
  // "12 / 5". Two of the five entries contain "job".
  EXPECT_TRUE(shows("\"2 / 5\"")) << tree();
}

TEST_F(LogsScreen, ButtonsAreEnabledOnlyWhenTheyHaveSomethingToDo) {
  struct {
    const char* name;
    std::vector<LogEntry> logs;
    std::string filter;
    // Copy depends on the rows that pass the filter, clear on the whole list: with entries but no
    // match, copy is off while clear stays on.
    bool copy, clear;
    std::string empty;  // the empty state's title, none when the table shows
  } rows[] = {
      {"entries", kLogs, "", true, true, ""},
      {"entries, one matches", kLogs, "ribbon", true, true, ""},
      {"entries, none matches", kLogs, "zebra printer", false, true, "No matching results"},
      {"no entries", {}, "", false, false, "Nothing here yet"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    service->setLogs(r.logs);
    openOn("logs");
    ui->logFilter = r.filter;
    frame();
    EXPECT_EQ(enabled(copyButton()), r.copy);
    EXPECT_EQ(enabled(clearButton()), r.clear);
    EXPECT_EQ(find("AXTable") == 0, !r.empty.empty());
    if (!r.empty.empty()) {
      EXPECT_TRUE(shows(r.empty)) << tree();
    }
    win.reset();
  }
}

TEST_F(LogsScreen, CopyPutsTheRowsShownOnTheClipboardInTheirOrder) {
  for (const std::string& language : {std::string("English"), kLogsChinese}) {
    SCOPED_TRACE(language);
    // The list gathers copies across rounds; without this the second language would find two.
    copied.clear();
    openOn("logs", language);
    type(find("AXTextField", ui->tr("Filter logs…", "筛选日志…")), "job");
    click(copyButton());
    ASSERT_EQ(copied.size(), 1u);
    // Each entry is time, level in brackets and message, ended by a line break. The level stays in
    // lower case as stored, unlike in the table, and the two entries make three lines because of
    // the break inside one message.
    EXPECT_EQ(copied[0],
              "09:00:04 [info] job 43 printed on Zebra ZD621R\n"
              "09:00:03 [error] job 42 failed:\nribbon out\n");
    EXPECT_EQ(ui->message, ui->tr("Copied to clipboard.", "已复制到剪贴板。"));
    EXPECT_TRUE(shows(ui->message)) << tree();
    win.reset();
  }
}

TEST_F(LogsScreen, ClearViewEmptiesTheWindowsListOnlyAndKeepsTheFilter) {
  openOn("logs");
  ui->logFilter = "job";
  frame();
  click(clearButton());
  EXPECT_TRUE(ui->logs.empty());
  EXPECT_EQ(ui->logFilter, "job");
  EXPECT_TRUE(service->actions().empty()) << "the service keeps its entries";
  EXPECT_TRUE(shows("Nothing here yet")) << tree();
  // The total is zero as well, since it counts the window's own list and not what the service
  // holds.
  EXPECT_TRUE(shows("\"0 / 0\""));
  EXPECT_NE(find("AXButton", "Clear search"), 0u) << "the filter is still set";
  EXPECT_FALSE(enabled(clearButton()));

  // The message contains "job" because the filter is still set; another text would be filtered out
  // and leave the table empty.
  service->emit("log", LogEntry{"09:00:06", "info", "job 44 printed"});
  frame();
  EXPECT_EQ(rowTexts(), (std::vector<std::string>{"09:00:06"})) << "the next entry starts the list again";
}

TEST_F(LogsScreen, Goldens) {
  for (const uitest::screenLanguage& l : uitest::kScreenLanguages) {
    SCOPED_TRACE(l.language);
    const std::string suffix = std::string("_") + l.suffix + ".png";
    service->setLogs(kLogs);
    openOn("logs", l.language);
    looksLike("logs_filled" + suffix);
    win.reset();

    service->setLogs({});
    openOn("logs", l.language);
    looksLike("logs_empty" + suffix);
    win.reset();
  }
}

}  // namespace
}  // namespace agentclient

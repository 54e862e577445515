/*
 * Checks the list pages' data side without drawing widgets: filters, empty states, columns, cell
 * texts, the details query, local times and copied logs. Most tests run a table of cases against
 * one wired controller, changing its filter or language between cases. The query tests swap in a
 * scripted printer whose answer waits behind a gate, so the state before and after the answer can
 * be checked without racing the worker. After opening the gate they settle the controller before
 * reading results, and the fixture settles once more on teardown.
 */
#include "agent-client/native_lists.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "agent-client/app_test_util.h"
#include "agent-client/native_ui_test_util.h"
#include "base/format.h"
#include "base/strconv.h"
#include "base/strings.h"
#include "testsupport/scoped_env.h"

namespace agentclient {
namespace {

using apptest::TempHomeTest;
using uitest::wiredUI;

const std::string kListsChinese(kLanguageChinese);
const std::string kEnglish(kLanguageEnglish);

// Member pointers print poorly in a failed check, so the tests compare these names instead. A
// field missing from the list gives "another colour", which equals none of the expected names.
std::string colorName(themeColor c) {
  if (c == &ui::Theme::Text) return "Text";
  if (c == &ui::Theme::TextMuted) return "TextMuted";
  if (c == &ui::Theme::Success) return "Success";
  if (c == &ui::Theme::Warning) return "Warning";
  if (c == &ui::Theme::Danger) return "Danger";
  return "another colour";
}

// Gives each test its own controller over a service that reports itself configured and connected.
// The status is set before make so that the controller is created with it in place.
class NativeUILists : public TempHomeTest {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    w_.service->setStatus({.Configured = true, .Connected = true});
    w_.make();
  }
  void TearDown() override {
    // Waits for background work before the base class cleans up, since a late answer would
    // otherwise arrive during or after that cleanup. Actions that do not return fail the test
    // here.
    EXPECT_TRUE(w_.settle()) << "a background action did not hand back";
    TempHomeTest::TearDown();
  }
  nativeUI& ui() { return *w_.ui; }

  wiredUI w_;
};

// ---- The filter rule over the three lists.

std::vector<std::string> namesOf(const std::vector<PrinterInfo>& printers) {
  std::vector<std::string> out;
  for (const PrinterInfo& p : printers) out.push_back(p.Name);
  return out;
}

// The searched text of the second printer is "office laser laserjet 400 p-office 0 offline": name,
// model, identifier, code, status. The cases probe its joints, its letter case and the difference
// between stored words and shown labels. "online" does not find "offline", because that word holds
// "line" but not "online".
TEST_F(NativeUILists, PrinterSearchFindsStoredValuesNotTheWordsShown) {
  ui().status.PrinterInfos = {
      {.ID = "p-zebra", .Code = 1024, .Name = "Zebra ZD621R", .Status = "online", .Model = "ZD621R · 300 dpi"},
      {.ID = "p-office", .Code = 0, .Name = "Office Laser", .Status = "offline", .Model = "LaserJet 400"},
      {.ID = "p-shelf", .Code = 7, .Name = "Ünïcode Drucker", .Status = "paused"},
  };
  const std::vector<std::string> all = {"Zebra ZD621R", "Office Laser", "Ünïcode Drucker"};
  struct {
    std::string query;
    std::vector<std::string> found;
  } cases[] = {
      {"", all},
      {"  \t ", all},
      {"\u3000zebra\u3000", {"Zebra ZD621R"}},  // the ideographic space is trimmed too
      {"ZEBRA", {"Zebra ZD621R"}},
      {"zD621r", {"Zebra ZD621R"}},
      {"üNÏCODE", {"Ünïcode Drucker"}},
      {"1024", {"Zebra ZD621R"}},
      {"#1024", {}},                               // the table's "#" is not stored
      {"0", {"Zebra ZD621R", "Office Laser"}},     // code 0 is written "0"; 1024 holds one too
      {"online", {"Zebra ZD621R"}},
      {"Offline", {"Office Laser"}},
      {"在线", {}},                                 // the label shown, not the stored status
      {"office laser laserjet", {"Office Laser"}},  // name, a space, then the model
      {"laser  laserjet", {}},                     // inner spaces stay and must match
      {"p-shelf 7 paused", {"Ünïcode Drucker"}},   // identifier, code, status in that order
      {"7 p-shelf", {}},
  };
  for (const auto& c : cases) {
    // The same printers serve all cases and only the filter changes, so a filter that altered the
    // stored list would upset the cases after it.
    ui().printerFilter = c.query;
    EXPECT_EQ(namesOf(ui().filteredPrinters()), c.found) << "query " << base::Quote(c.query);
  }
  EXPECT_EQ(ui().status.PrinterInfos.size(), 3u) << "filtering leaves the status alone";
}

// The first job is searched as "job-9 warehouse_zebra paper_out out of labels failed", which is
// why "labels failed" can match across two fields. The second has no reason and no message, which
// leaves three spaces between its printer and its status.
TEST_F(NativeUILists, JobSearchCoversIdentifierPrinterReasonMessageAndStatus) {
  ui().status.RecentJobs = {
      {.JobID = "job-9", .PrinterName = "Warehouse_Zebra", .Status = "failed", .ReasonCode = "PAPER_OUT",
       .Message = "out of labels"},
      {.JobID = "job-8", .PrinterName = "Office_Raw", .Status = "completed", .Copies = 2},
      {.JobID = "job-7", .PrinterName = "Warehouse_Zebra", .Status = "completed"},
  };
  struct {
    std::string query;
    std::vector<std::string> ids;
  } cases[] = {
      {"", {"job-9", "job-8", "job-7"}},
      {"JOB-8", {"job-8"}},
      {"warehouse", {"job-9", "job-7"}},  // stored order kept
      {"paper_out out of", {"job-9"}},    // reason code then message
      {"labels failed", {"job-9"}},       // message then status
      {"completed", {"job-8", "job-7"}},
      {"Completed", {"job-8", "job-7"}},
      {"已完成", {}},
  };
  for (const auto& c : cases) {
    ui().jobFilter = c.query;
    std::vector<std::string> ids;
    for (const auto& j : ui().filteredJobs()) ids.push_back(j.JobID);
    EXPECT_EQ(ids, c.ids) << "query " << base::Quote(c.query);
  }
}

// Entries are stored oldest first and expected in reverse, with the empty query as well as with
// the others. The searched text is time, level, message, as in "09:00:02 warn printer slow".
TEST_F(NativeUILists, LogIsShownNewestFirstWithOrWithoutAFilter) {
  ui().logs = {{"09:00:01", "info", "agent started"},
               {"09:00:02", "warn", "printer slow"},
               {"09:00:03", "error", "printer gone"}};
  struct {
    std::string query;
    std::vector<std::string> times;
  } cases[] = {
      {"", {"09:00:03", "09:00:02", "09:00:01"}},
      {"printer", {"09:00:03", "09:00:02"}},
      {"WARN printer", {"09:00:02"}},     // level then message
      {"09:00:01 info", {"09:00:01"}},    // time then level
  };
  for (const auto& c : cases) {
    ui().logFilter = c.query;
    std::vector<std::string> times;
    for (const auto& e : ui().filteredLogs()) times.push_back(e.Time);
    EXPECT_EQ(times, c.times) << "query " << base::Quote(c.query);
  }
}

// Sends one entry more than the window keeps, so exactly one has to go. Entry i carries i seconds
// after 10:00:00 as its time, which lets the two ends of the list identify what was dropped.
TEST_F(NativeUILists, TheLogShowsOnlyTheNewestEntriesItHolds) {
  w_.service->emit("log", LogEntry{"09:00:00", "info", "before the cap"});
  for (int i = 1; i <= int(kMaxWindowLogs); i++) {
    w_.service->emit("log", LogEntry{base::Sprintf("10:%02d:%02d", i / 60, i % 60), "info", "entry"});
  }
  // The emitted entries wait in the queue until it is drained; before this the controller's log
  // does not hold them.
  w_.queue.drain();
  auto shown = ui().filteredLogs();
  ASSERT_EQ(shown.size(), kMaxWindowLogs);
  // 10:03:20 is 200 seconds after the start, so this line also fixes the cap at 200.
  EXPECT_EQ(shown.front().Time, "10:03:20") << "the newest on top";
  EXPECT_EQ(shown.back().Time, "10:00:01") << "the oldest entry was dropped";
}

// Separates two questions: the total picks the words, and the filter text decides on the button.
// With no printers and the filter "zebra" the panel says none were discovered, yet still offers to
// clear the search.
TEST_F(NativeUILists, EmptyStateSaysWhetherThereIsNothingOrNothingMatches) {
  struct {
    std::string kind;
    size_t total;
    std::string filter;
    std::string language;
    std::string title, hint;
    bool clearSearch;
  } cases[] = {
      {"printers", 0, "", kEnglish, "No printers discovered",
       "Check that your printer is installed and connected to this computer.", false},
      {"printers", 0, "zebra", kEnglish, "No printers discovered",
       "Check that your printer is installed and connected to this computer.", true},
      {"printers", 5, "zebra", kEnglish, "No matching results", "Try a different keyword or reset the search.",
       true},
      {"jobs", 0, "", kEnglish, "Nothing here yet", "New activity will appear here automatically.", false},
      {"logs", 0, "x", kEnglish, "Nothing here yet", "New activity will appear here automatically.", true},
      {"logs", 1, " ", kEnglish, "No matching results", "Try a different keyword or reset the search.", true},
      {"printers", 0, "", kListsChinese, "尚未发现打印机", "请确认打印机已安装，并连接到这台电脑。", false},
      {"jobs", 0, "", kListsChinese, "暂无记录", "有新的记录时，会自动显示在这里。", false},
      {"jobs", 2, "x", kListsChinese, "没有匹配结果", "尝试其他关键词，或重置搜索条件。", true},
  };
  for (const auto& c : cases) {
    ui().language = c.language;
    listEmptyContent got = listEmptyState(ui(), c.kind, c.total, c.filter);
    SCOPED_TRACE(c.kind + " total " + std::to_string(c.total) + " filter " + base::Quote(c.filter));
    EXPECT_EQ(got.icon, c.kind);
    EXPECT_EQ(got.title, c.title);
    EXPECT_EQ(got.hint, c.hint);
    EXPECT_EQ(got.clearSearch, c.clearSearch);
  }
  // Covers a zero on either side, where the count is written out like any other.
  EXPECT_EQ(listCount(0, 0), "0 / 0");
  EXPECT_EQ(listCount(0, 5), "0 / 5");
}

// Runs the three column functions through one pointer type and compares them by position in both
// languages. Identifiers and widths have to be equal; titles are left out of the loop because
// some, such as "ID", are the same in both.
TEST_F(NativeUILists, ColumnTitlesFollowTheLanguageButIdentifiersStay) {
  using columnsOf = std::vector<ui::TableColumn> (*)(const nativeUI&);
  for (columnsOf columns : {printerColumns, jobColumns, logColumns}) {
    ui().language = kEnglish;
    auto english = columns(ui());
    ui().language = kListsChinese;
    auto chinese = columns(ui());
    // Stops here on different lengths, as the loop below indexes both lists by the length of the
    // first.
    ASSERT_EQ(english.size(), chinese.size());
    for (size_t i = 0; i < english.size(); i++) {
      EXPECT_FALSE(english[i].ID.empty());
      EXPECT_EQ(english[i].ID, chinese[i].ID);
      EXPECT_EQ(english[i].Width, chinese[i].Width);
      EXPECT_EQ(english[i].MinWidth, chinese[i].MinWidth);
    }
  }
  ui().language = kListsChinese;
  auto jobs = jobColumns(ui());
  // Index 5 is the message column. If columns are reordered, this index and the one below have to
  // follow.
  EXPECT_EQ(jobs[5].Title, "详情") << "the same word as the printers' Details button, in another place";
  EXPECT_EQ(printerColumns(ui())[2].Title, "ID");
}

// ---- The printers table and the details panel.

TEST(CompactTableTheme, TightensSpacingAndTextOnly) {
  for (const ui::Theme& theme : {ui::LightTheme(), ui::DarkTheme()}) {
    ui::Theme compact = compactTableThemeOf(theme);
    EXPECT_EQ(compact.Spacing, 3.5f);
    EXPECT_EQ(compact.FontSize, 12.f);
    // Two steps of 3.5 make 7, which shows that Space is worked out from the changed spacing and
    // not from a stored value.
    EXPECT_EQ(compact.Space(2), 7.f) << "table paddings follow the spacing";
    // Naming the colours by field lets one loop compare them in both themes. A colour added to the
    // theme is covered only once it is listed here.
    for (themeColor c : {&ui::Theme::Background, &ui::Theme::Surface, &ui::Theme::Border, &ui::Theme::Text,
                         &ui::Theme::TextMuted, &ui::Theme::Accent, &ui::Theme::Danger, &ui::Theme::Warning,
                         &ui::Theme::Success, &ui::Theme::Selection}) {
      EXPECT_TRUE(compact.*c == theme.*c);
    }
    EXPECT_EQ(compact.Dark, theme.Dark);
    EXPECT_EQ(compact.Radius, theme.Radius);
    EXPECT_EQ(compact.Font, theme.Font);
  }
}

// Crosses status, code and language. The odd rows mark the edges: code -3 and a missing code both
// show the identifier, an unknown status is not translated even in Chinese, and an empty status
// stays empty.
TEST_F(NativeUILists, PrinterRowsShowCodeOrIdentifierAndATranslatedStatus) {
  struct {
    PrinterInfo printer;
    std::string language;
    std::string status;
    std::string color;
    std::string id;
  } cases[] = {
      {{.ID = "p-zebra", .Code = 1024, .Name = "Zebra", .Status = "online"}, kEnglish, "Online", "Success",
       "#1024"},
      {{.ID = "p-zebra", .Code = 1024, .Name = "Zebra", .Status = "online"}, kListsChinese, "在线", "Success", "#1024"},
      {{.ID = "p-office", .Code = 0, .Name = "Office", .Status = "offline"}, kEnglish, "Offline", "Warning",
       "p-office"},
      {{.ID = "p-office", .Code = 0, .Name = "Office", .Status = "offline"}, kListsChinese, "离线", "Warning",
       "p-office"},
      {{.ID = "p-odd", .Code = -3, .Name = "Odd", .Status = "paused"}, kListsChinese, "paused", "TextMuted", "p-odd"},
      {{.ID = "p-none", .Name = "None", .Status = ""}, kEnglish, "", "TextMuted", "p-none"},
      {{.ID = "p-case", .Name = "Case", .Status = "Online"}, kEnglish, "Online", "TextMuted", "p-case"},
  };
  for (const auto& c : cases) {
    ui().language = c.language;
    printerCells got = printerTableCells(ui(), c.printer);
    SCOPED_TRACE(c.printer.ID + " " + c.language);
    EXPECT_EQ(got.status.text, c.status);
    EXPECT_EQ(colorName(got.status.color), c.color);
    EXPECT_EQ(got.id, c.id);
    EXPECT_EQ(got.idTooltip, c.printer.ID) << "the tooltip and the copied text are the identifier";
  }
  EXPECT_EQ(printerTableCells(ui(), {.Name = "Bare"}).model, "") << "no model line";
}

// Two of the four flags are set and two are left at false, so flags swapped between the pairs
// would show. The print length is filled in although the details text has no line for it, and the
// exact comparisons below would catch it appearing.
const agentcore::ZebraDetails kWarehouseZebra = {
    .Host = "10.1.2.3", .Model = "ZD621R-300dpi", .Firmware = "V93.21.26Z", .SerialNumber = "D2J231500123",
    .ResolutionDPI = "300", .Darkness = "15.0", .PrintSpeed = "4.0", .MediaType = "GAP/NOTCH",
    .TotalPrintLength = "1234 cm", .StatusKnown = true, .PaperOut = true, .RibbonOut = true};

// Compares whole texts, so labels, separators and the lack of a final line break are all pinned.
TEST(PrinterDetailsText, EightLinesOrTheUnavailableSentenceInPlaceOfTheFlags) {
  const std::string unavailable = "Live printer state is unavailable.";
  // The flags are put back to false as well, making the record look like one whose status was not
  // read.
  agentcore::ZebraDetails silent = kWarehouseZebra;
  silent.StatusKnown = false;
  silent.PaperOut = false;
  silent.RibbonOut = false;
  // With the status known but no other values, the labels must still appear with nothing after
  // them, and the flags all read false.
  agentcore::ZebraDetails sparse{.Host = "10.1.2.4", .Model = "ZT411", .StatusKnown = true};
  // A printer's own answer holding what looks like the flags line.
  agentcore::ZebraDetails tricky = silent;
  // The line break pushes a false flags line into the middle of the text. The expected result
  // keeps it there and replaces only the true last line, which a search for "Paused:" in the
  // finished text would get wrong.
  tricky.Model = "ZD\nPaused: true";
  struct {
    const char* what;
    agentcore::ZebraDetails details;
    std::string text;
  } cases[] = {
      {"every value", kWarehouseZebra,
       "IP: 10.1.2.3\nModel: ZD621R-300dpi\nFirmware: V93.21.26Z\nSerial: D2J231500123\nDPI: 300\n"
       "Darkness: 15.0 · Speed: 4.0\nMedia: GAP/NOTCH\n"
       "Paused: false · Paper out: true · Head open: false · Ribbon out: true"},
      {"no host status", silent,
       "IP: 10.1.2.3\nModel: ZD621R-300dpi\nFirmware: V93.21.26Z\nSerial: D2J231500123\nDPI: 300\n"
       "Darkness: 15.0 · Speed: 4.0\nMedia: GAP/NOTCH\nLive printer state is unavailable."},
      {"empty values keep their labels", sparse,
       "IP: 10.1.2.4\nModel: ZT411\nFirmware: \nSerial: \nDPI: \nDarkness:  · Speed: \nMedia: \n"
       "Paused: false · Paper out: false · Head open: false · Ribbon out: false"},
      {"a value with a line break", tricky,
       "IP: 10.1.2.3\nModel: ZD\nPaused: true\nFirmware: V93.21.26Z\nSerial: D2J231500123\nDPI: 300\n"
       "Darkness: 15.0 · Speed: 4.0\nMedia: GAP/NOTCH\nLive printer state is unavailable."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(printerDetailsText(c.details, unavailable), c.text) << c.what;
  }
}

// A details query that the test answers: it records the names asked for and
// their threads, and waits for the test's answer.
class scriptedDetails {
 public:
  explicit scriptedDetails(std::function<base::Result<agentcore::ZebraDetails>()> answer)
      : answer_(std::move(answer)), gate_(opened_.get_future().share()) {}
  detailsQuery query() {
    return [this](const std::string& name) {
      {
        // Held just for the two notes and released before the wait. The test can therefore read
        // asked() while a query is blocked.
        std::lock_guard lock(mu_);
        asked_.push_back(name);
        threads_.push_back(std::this_thread::get_id());
      }
      // A gate that stays shut ends in an error after ten seconds instead of hanging the worker,
      // and with it the test run.
      if (gate_.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        return base::Result<agentcore::ZebraDetails>(base::NewError("test never answered"));
      }
      return answer_();
    };
  }
  // May be called once for each object; a second set_value on the same promise throws.
  void open() { opened_.set_value(); }
  std::vector<std::string> asked() const {
    std::lock_guard lock(mu_);
    return asked_;
  }
  std::vector<std::thread::id> threads() const {
    std::lock_guard lock(mu_);
    return threads_;
  }

 private:
  std::function<base::Result<agentcore::ZebraDetails>()> answer_;
  std::promise<void> opened_;
  std::shared_future<void> gate_;
  mutable std::mutex mu_;
  std::vector<std::string> asked_;
  std::vector<std::thread::id> threads_;
};

// Follows one query through its whole life: started, busy, answered, shown, closed. The gate stays
// shut during the first checks, so they cannot race the answer.
TEST_F(NativeUILists, LoadingDetailsIsBusyOffTheUIThreadThenOpensThePanel) {
  scriptedDetails printer([] { return base::Result<agentcore::ZebraDetails>(kWarehouseZebra); });
  ui().queryPrinterDetails = printer.query();
  ui().errorMessage = "an older error";
  ui().loadDetails("Warehouse_Zebra");
  EXPECT_TRUE(ui().busy);
  EXPECT_EQ(ui().errorMessage, "");
  EXPECT_EQ(ui().detailsName, "") << "nothing opens before the answer";

  ui().loadDetails("Office_Raw");  // dropped while busy
  // No panel is open, so the toggle takes the loading branch and is dropped by the busy check,
  // like the direct call before it.
  toggleDetails(ui(), "Office_Raw");
  printer.open();
  ASSERT_TRUE(w_.settle());
  // One name in the record proves that the two dropped calls did not reach the printer, neither at
  // once nor after the first had finished.
  EXPECT_EQ(printer.asked(), std::vector<std::string>{"Warehouse_Zebra"});
  ASSERT_EQ(printer.threads().size(), 1u);
  EXPECT_NE(printer.threads()[0], std::this_thread::get_id()) << "the network is asked off the UI thread";
  EXPECT_FALSE(ui().busy);
  EXPECT_EQ(ui().detailsName, "Warehouse_Zebra");
  // The sentence for a missing status is passed as empty because this printer's status is known
  // and the sentence goes unused.
  EXPECT_EQ(ui().detailsText, printerDetailsText(kWarehouseZebra, ""));

  // The same call that would load another printer closes this one, because the names match. Busy
  // stays false as no query starts.
  toggleDetails(ui(), "Warehouse_Zebra");
  EXPECT_EQ(ui().detailsName, "") << "Details on the printer shown closes its panel";
  EXPECT_EQ(ui().detailsText, "");
  EXPECT_FALSE(ui().busy);
}

// Three ways to fail, two returned and one thrown, must end alike: not busy, the error text shown,
// the earlier panel untouched.
TEST_F(NativeUILists, FailedDetailsShowTheErrorAndKeepThePanelAsItWas) {
  struct {
    const char* what;
    std::function<base::Result<agentcore::ZebraDetails>()> answer;
    std::string error;
  } cases[] = {
      {"no address",
       [] {
         return base::Result<agentcore::ZebraDetails>(
             base::Errorf("printer %q has no known Zebra network address", "Office_Raw"));
       },
       "printer \"Office_Raw\" has no known Zebra network address"},
      {"unreachable",
       [] {
         return base::Result<agentcore::ZebraDetails>(
             base::NewError("printer at 10.1.2.3 is unreachable: connection refused"));
       },
       "printer at 10.1.2.3 is unreachable: connection refused"},
      {"a throwing query",
       []() -> base::Result<agentcore::ZebraDetails> { throw std::runtime_error("socket table full"); },
       "socket table full"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Set afresh for each case, so that a case which damaged the panel cannot hide behind the next
    // one.
    ui().detailsName = "Warehouse_Zebra";
    ui().detailsText = "IP: 10.1.2.3";
    scriptedDetails printer(c.answer);
    // Opened ahead of the query, since this test looks only at the outcome and has no state to
    // check in between.
    printer.open();
    ui().queryPrinterDetails = printer.query();
    ui().loadDetails("Office_Raw");
    ASSERT_TRUE(w_.settle());
    EXPECT_FALSE(ui().busy);
    EXPECT_EQ(ui().errorMessage, c.error);
    EXPECT_EQ(ui().detailsName, "Warehouse_Zebra");
    EXPECT_EQ(ui().detailsText, "IP: 10.1.2.3");
  }
}

// The language changes while the gate is shut, so the change surely comes before the answer. The
// Chinese ending then shows that the sentence is chosen on arrival and not when the button was
// pressed.
TEST_F(NativeUILists, TheUnavailableSentenceIsInTheLanguageOfTheAnswer) {
  agentcore::ZebraDetails silent = kWarehouseZebra;
  silent.StatusKnown = false;
  scriptedDetails printer([&] { return base::Result<agentcore::ZebraDetails>(silent); });
  ui().queryPrinterDetails = printer.query();
  ui().loadDetails("Warehouse_Zebra");
  ui().language = kListsChinese;  // switched while the query runs
  printer.open();
  ASSERT_TRUE(w_.settle());
  EXPECT_TRUE(base::HasSuffix(ui().detailsText, "\nMedia: GAP/NOTCH\n无法获取打印机实时状态。")) << ui().detailsText;

  ui().language = kEnglish;
  // Only the stored text is compared: switching back must not rebuild it.
  EXPECT_TRUE(base::HasSuffix(ui().detailsText, "无法获取打印机实时状态。"))
      << "an open panel keeps the text it was loaded with";
}

// Needs a controller of its own, as the fixture's one is not in preview mode. Nothing is settled
// here because the panel has to be open as soon as the toggle returns.
TEST_F(NativeUILists, PreviewDetailsOpenAtOnceForAnyPrinter) {
  wiredUI preview;
  preview.make(/*preview=*/true);
  scriptedDetails printer([] { return base::Result<agentcore::ZebraDetails>(kWarehouseZebra); });
  preview.ui->queryPrinterDetails = printer.query();
  // The second name differs from the panel then open, so the toggle replaces the contents instead
  // of closing it.
  for (const char* name : {"Zebra ZD621R", "Office printer"}) {
    toggleDetails(*preview.ui, name);
    EXPECT_FALSE(preview.ui->busy);
    EXPECT_EQ(preview.ui->detailsName, name);
    EXPECT_EQ(preview.ui->detailsText, "Zebra ZD621R · 300 dpi · 192.168.10.24\nPreview device / 预览设备");
  }
  // An empty queue shows that the text was set directly and not through a posted step.
  EXPECT_EQ(preview.queue.pending(), 0u);
  // The scripted printer notes a call before it waits at its gate, so a stray query that had begun
  // would be listed even though the gate is never opened.
  EXPECT_TRUE(printer.asked().empty()) << "preview asks no printer";
}

// ---- The jobs table and the recent-job row.

TEST_F(NativeUILists, JobCellsAndRecentRowTexts) {
  agentcore::RecentJob failed{.JobID = "job-9", .PrinterName = "Warehouse_Zebra", .Status = "failed",
                              .ReasonCode = "PAPER_OUT", .Message = "out of labels", .Copies = 2};
  struct {
    agentcore::RecentJob job;
    std::string language;
    std::string result, color, copies, message, rowCopies;
  } cases[] = {
      {failed, kEnglish, "Failed", "Danger", "2", "PAPER_OUT out of labels", "× 2"},
      {failed, kListsChinese, "失败", "Danger", "2", "PAPER_OUT out of labels", "× 2"},
      {{.JobID = "j", .Status = "completed", .Copies = 1}, kEnglish, "Completed", "Success", "1", "", "× 1"},
      {{.JobID = "j", .Status = "completed", .Copies = 1}, kListsChinese, "已完成", "Success", "1", "", "× 1"},
      {{.JobID = "j", .Status = "Completed"}, kEnglish, "Failed", "Danger", "0", "", "× 0"},
      {{.JobID = "j", .Status = ""}, kEnglish, "Failed", "Danger", "0", "", "× 0"},
      {{.JobID = "j", .Status = "failed", .Message = "  spooler gone "}, kEnglish, "Failed", "Danger", "0",
       "spooler gone", "× 0"},
      {{.JobID = "j", .Status = "failed", .ReasonCode = "OFFLINE"}, kEnglish, "Failed", "Danger", "0", "OFFLINE",
       "× 0"},
  };
  for (const auto& c : cases) {
    ui().language = c.language;
    SCOPED_TRACE(base::Quote(c.job.Status) + " " + c.language);
    jobCells cells = jobTableCells(ui(), c.job);
    EXPECT_EQ(cells.result.text, c.result);
    EXPECT_EQ(colorName(cells.result.color), c.color);
    EXPECT_EQ(cells.copies, c.copies);
    EXPECT_EQ(cells.message, c.message);
    jobRowContent row = recentJobRow(ui(), c.job);
    EXPECT_EQ(row.result, cells.result) << "the row and the table agree";
    EXPECT_EQ(row.copies, c.rowCopies);
    EXPECT_EQ(row.message, c.job.Message) << "the row keeps message and reason on their own lines";
    EXPECT_EQ(row.reason, c.job.ReasonCode);
  }
}

// Uses fixed UTC instants and varies the zone. In these zone strings the sign counts hours behind
// UTC, so "CST-8" is eight hours ahead: 09:05:07 becomes 17:05:07, and the evening of 31 December
// becomes 1 January of the next year.
TEST(JobFinishTime, ShownInTheComputersZone) {
  const base::Time march = base::Date(2024, 3, 14, 9, 5, 7, 0, base::Location::UTC());
  const base::Time newYearsEve = base::Date(2024, 12, 31, 20, 0, 0, 0, base::Location::UTC());
  struct {
    const char* zone;
    base::Time at;
    std::string table, row;
  } cases[] = {
      {"UTC0", march, "03-14 09:05:07", "2024-03-14 09:05:07"},
      {"CST-8", march, "03-14 17:05:07", "2024-03-14 17:05:07"},
      {"PST8PDT,M3.2.0,M11.1.0", march, "03-14 02:05:07", "2024-03-14 02:05:07"},  // summer time by then
      {"UTC0", newYearsEve, "12-31 20:00:00", "2024-12-31 20:00:00"},
      {"CST-8", newYearsEve, "01-01 04:00:00", "2025-01-01 04:00:00"},
      {"CST-8", base::Time(), "—", ""},
      {"PST8PDT,M3.2.0,M11.1.0", base::Time(), "—", ""},
  };
  for (const auto& c : cases) {
    // Lasts for one case, so the zone is set before the two functions run and does not carry over
    // to the next.
    testsupport::ScopedTZ zone(c.zone);
    SCOPED_TRACE(std::string(c.zone) + " " + c.at.UTC().String());
    EXPECT_EQ(jobFinishedShort(c.at), c.table);
    EXPECT_EQ(jobFinishedLong(c.at), c.row);
  }
}

// ---- The log table.

TEST(LogRows, LevelInCapitalsColouredOnlyForExactWarnAndError) {
  struct {
    std::string level, shown, color;
  } cases[] = {
      {"error", "ERROR", "Danger"},    {"warn", "WARN", "Warning"},         {"info", "INFO", "TextMuted"},
      {"Error", "ERROR", "TextMuted"}, {"warning", "WARNING", "TextMuted"}, {"", "", "TextMuted"},
  };
  for (const auto& c : cases) {
    logCells cells = logTableCells({"10:00:00", c.level, "m"});
    EXPECT_EQ(cells.level.text, c.shown) << c.level;
    EXPECT_EQ(colorName(cells.level.color), c.color) << c.level;
    EXPECT_EQ(cells.time, "10:00:00");
    EXPECT_EQ(cells.message, "m");
  }
}

// The expected text is newest first, because it is built from the filtered rows and not from the
// stored log. The line break inside the second message is copied as it is, so three entries make
// four lines, and levels keep their stored lower case.
TEST_F(NativeUILists, CopiedLogsAreTheRowsShownInTheirOrder) {
  ui().logs = {{"09:00:01", "info", "agent started"},
               {"09:00:02", "warn", "two\nlines"},
               {"09:00:03", "error", "printer gone"}};
  ui().logFilter = "";
  EXPECT_EQ(copiedLogs(ui().filteredLogs()),
            "09:00:03 [error] printer gone\n09:00:02 [warn] two\nlines\n09:00:01 [info] agent started\n");
  ui().logFilter = "nothing like it";
  // With no rows shown the copy is an empty string, without even a line break.
  EXPECT_EQ(copiedLogs(ui().filteredLogs()), "");
}

}  // namespace
}  // namespace agentclient

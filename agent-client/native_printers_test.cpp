// The printers page in a window on the fake service: its table, the search
// row and empty states it shares with the other list pages, and the details
// panel over a scripted details query.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "agent-client/native_list_screen_test_util.h"
#include "agent-client/native_lists.h"
#include "base/format.h"
#include "base/strings.h"

namespace agentclient {
namespace {

namespace ax = standin::access;

const std::string kPrintersChinese(kLanguageChinese);

// The three printers differ in what a row has to handle: this one has a code, a model and a state
// that gets translated.
const PrinterInfo kZebra{
    .ID = "p-zebra-7f3a", .Code = 1024, .Name = "Zebra ZD621R", .Status = "online", .Model = "ZD621R · 300 dpi"};
// Without a code and a model, so its row falls back to the identifier and has no model line.
const PrinterInfo kOffice{.ID = "p-office-91c2", .Name = "Office Laser", .Status = "offline"};
// Its state is neither online nor offline, so the row shows the stored word in both languages.
const PrinterInfo kShelf{.ID = "p-shelf", .Code = 7, .Name = "Shelf ZT411", .Status = "paused", .Model = "ZT411"};

// The details query the page reads through: answers from a script and, when
// held, blocks until released.
class detailsSeam {
 public:
  // Records the name and wakes waitAsked before it blocks, so a test can tell that a query has
  // arrived while it is held. The wait gives up mu_, which lets release() in. The outcome is read
  // after the wait: an answer or error set during a hold is the one returned, and an error wins
  // over an answer.
  base::Result<agentcore::ZebraDetails> operator()(const std::string& name) {
    std::unique_lock lock(mu_);
    names_.push_back(name);
    cv_.notify_all();
    // The predicate is checked first, so a query that is not held passes straight through, and a
    // wake-up meant for waitAsked does not let a held one go.
    cv_.wait(lock, [&] { return !held_; });
    if (err_) return err_;
    return answer_;
  }
  // Clears the error too, since a left-over one would hide the new answer.
  void answer(agentcore::ZebraDetails d) {
    std::lock_guard lock(mu_);
    answer_ = std::move(d);
    err_ = base::Error();
  }
  // Leaves answer_ in place; it is not returned again until answer() has cleared the error.
  void fail(base::Error err) {
    std::lock_guard lock(mu_);
    err_ = std::move(err);
  }
  // Stops queries that have yet to pass the wait, so call it before the click that starts the
  // load.
  void hold() {
    std::lock_guard lock(mu_);
    held_ = true;
  }
  void release() {
    {
      // The inner block ends the lock before the notification, so the woken query does not run
      // straight into a mutex still held here.
      std::lock_guard lock(mu_);
      held_ = false;
    }
    cv_.notify_all();
  }
  // Counts the queries since the fixture was made, not since the last call. Returns false after
  // ten seconds, so a query that does not come fails the test instead of hanging it.
  bool waitAsked(size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return names_.size() >= n; });
  }
  // Returns a copy made under the lock, as a query on another thread may be adding a name.
  std::vector<std::string> names() {
    std::lock_guard lock(mu_);
    return names_;
  }

 private:
  // Guards the fields below, which the test and a running query both use.
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> names_;
  agentcore::ZebraDetails answer_;
  base::Error err_;
  bool held_ = false;
};

// Two of the four flags are set, so the flags line shows true as well as false. The total print
// length is filled in although the panel's text has no line for it.
agentcore::ZebraDetails fullDetails() {
  return {.Host = "192.0.2.17",
          .Model = "ZD621R-300dpi",
          .Firmware = "V93.21.26Z",
          .SerialNumber = "D2J204501234",
          .ResolutionDPI = "300",
          .Darkness = "24.0",
          .PrintSpeed = "6",
          .MediaType = "THERMAL-TRANS",
          .TotalPrintLength = "8,412 cm",
          .StatusKnown = true,
          .Paused = true,
          .RibbonOut = true};
}

class PrintersScreen : public uitest::listScreen {
 protected:
  void SetUp() override {
    uitest::listScreen::SetUp();
    showPrinters({kZebra, kOffice, kShelf});
  }
  void showPrinters(std::vector<PrinterInfo> printers) {
    // Members in braces are initialized in order, so the count is taken from the vector before it
    // is moved away.
    service->setStatus({.Configured = true,
                        .Connected = true,
                        .Hostname = "studio-mac",
                        .Printers = int(printers.size()),
                        .PrinterInfos = std::move(printers)});
  }
  void openPrinters(const std::string& language = "English", bool preview = false) {
    openOn("printers", language, preview);
    // Set after openOn, on the controller of the window just opened, so each opening needs it
    // again. The seam belongs to the fixture, and its recorded names add up over several windows.
    ui->queryPrinterDetails = [this](const std::string& name) { return seam(name); };
  }
  std::string tr(const std::string& en, const std::string& zh) { return ui->language == kPrintersChinese ? zh : en; }
  uintptr_t detailsButton(const std::string& printer) {
    // Searched within the printer's row, because each row has a button with this label.
    return within(rowWith(printer), "AXButton", tr("Details", "详情"));
  }
  // Clicks the printer's Details and waits for the load to hand back.
  void loadDetailsOf(const std::string& printer) {
    click(detailsButton(printer));
    // The load ends while the window runs, whether it succeeds or fails. Do not call this while
    // the seam is held: busy would not fall.
    ASSERT_TRUE(win->RunUntil([&] { return !ui->busy; }));
    frame();
  }
  uintptr_t closeDetails() { return find("AXButton", tr("Close details", "关闭详情")); }
  // The table scrolled some rows down by the wheel over it.
  void scrollTableDown() {
    ax::Rect r = contentRect(find("AXTable"));
    // Turns the wheel over the middle of the table, at most five times, and stops as soon as the
    // first row has left the view.
    for (int i = 0; i < 5 && ui->printerTable.Visible().first == 0; ++i) {
      win->Scroll(r.x + r.width / 2, r.y + r.height / 2, 0, -20);
      frame();
    }
    // A failed ASSERT leaves just this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
    // stop as well.
    ASSERT_GT(ui->printerTable.Visible().first, 0) << "the wheel did not scroll the table";
  }

  detailsSeam seam;
};

// ---- The table

TEST_F(PrintersScreen, EachRowShowsNameModelStateAndCodeInBothLanguages) {
  struct {
    std::string language;
    std::string online, offline;
  } languages[] = {{"English", "Online", "Offline"}, {kPrintersChinese, "在线", "离线"}};
  for (const auto& l : languages) {
    SCOPED_TRACE(l.language);
    openPrinters(l.language);
    EXPECT_EQ(rowTexts(), (std::vector<std::string>{"Zebra ZD621R", "Office Laser", "Shelf ZT411"}))
        << "stored order";

    uintptr_t zebra = rowWith("Zebra ZD621R");
    EXPECT_NE(within(zebra, "AXStaticText", "ZD621R · 300 dpi"), 0u);
    EXPECT_NE(within(zebra, "AXStaticText", l.online), 0u);
    uintptr_t code = within(zebra, "AXStaticText", "#1024");
    ASSERT_NE(code, 0u) << tree();
    EXPECT_EQ(ax::Attribute(code, "AXHelp"), "p-zebra-7f3a") << "the identifier is the code's one tooltip";

    uintptr_t office = rowWith("Office Laser");
    EXPECT_NE(within(office, "AXStaticText", l.offline), 0u);
    EXPECT_NE(within(office, "AXStaticText", "p-office-91c2"), 0u) << "no code: the identifier itself";
    // Counting the texts shows that a missing model leaves no empty text behind, which a search
    // for one could not tell.
    EXPECT_EQ(allWithin(office, "AXStaticText").size(), 3u) << "name, state and identifier: no model line";

    EXPECT_NE(within(rowWith("Shelf ZT411"), "AXStaticText", "paused"), 0u) << "another state as stored";
    EXPECT_NE(within(rowWith("Shelf ZT411"), "AXStaticText", "#7"), 0u);
    win.reset();
  }
}

TEST_F(PrintersScreen, CopyIDPutsTheIdentifierNotTheCodeOnTheClipboard) {
  for (const std::string& language : {std::string("English"), kPrintersChinese}) {
    SCOPED_TRACE(language);
    copied.clear();
    openPrinters(language);
    click(within(rowWith("Zebra ZD621R"), "AXButton", tr("Copy ID", "复制 ID")));
    // Compares the whole list, so a second copy or the text "#1024" would fail.
    EXPECT_EQ(copied, std::vector<std::string>{"p-zebra-7f3a"});
    EXPECT_EQ(ui->message, tr("Copied to clipboard.", "已复制到剪贴板。"));
    EXPECT_TRUE(shows(ui->message)) << tree();
    win.reset();
  }
}

// ---- The details panel

TEST_F(PrintersScreen, DetailsOpensThePanelAndTheSameButtonOrTheCrossClosesIt) {
  seam.answer(fullDetails());
  openPrinters();
  loadDetailsOf("Zebra ZD621R");
  EXPECT_EQ(seam.names(), std::vector<std::string>{"Zebra ZD621R"});
  EXPECT_EQ(ui->detailsName, "Zebra ZD621R");
  // The whole text is compared, so the order of lines, the labels and the separators are fixed
  // here; a new line in the panel has to be added here too.
  EXPECT_EQ(ui->detailsText,
            "IP: 192.0.2.17\n"
            "Model: ZD621R-300dpi\n"
            "Firmware: V93.21.26Z\n"
            "Serial: D2J204501234\n"
            "DPI: 300\n"
            "Darkness: 24.0 · Speed: 6\n"
            "Media: THERMAL-TRANS\n"
            "Paused: true · Paper out: false · Head open: false · Ribbon out: true");
  EXPECT_NE(closeDetails(), 0u) << tree();
  EXPECT_TRUE(shows("Media: THERMAL-TRANS")) << tree();

  // No wait follows, since closing starts no load: the fields are already empty when the click
  // returns.
  click(detailsButton("Zebra ZD621R"));
  EXPECT_EQ(ui->detailsName, "");
  EXPECT_EQ(ui->detailsText, "");
  EXPECT_EQ(closeDetails(), 0u) << "the second click closes the panel";
  EXPECT_EQ(seam.names().size(), 1u) << "closing queries nothing";

  loadDetailsOf("Zebra ZD621R");
  loadDetailsOf("Shelf ZT411");
  EXPECT_EQ(ui->detailsName, "Shelf ZT411") << "another printer's panel replaces the open one";
  click(closeDetails());
  EXPECT_EQ(ui->detailsName, "");
  EXPECT_EQ(closeDetails(), 0u);
}

TEST_F(PrintersScreen, WhileDetailsLoadEveryDetailsButtonIsDisabled) {
  seam.answer(fullDetails());
  openPrinters();
  // Held before the click, so the load cannot finish before the disabled buttons have been looked
  // at.
  seam.hold();
  click(detailsButton("Office Laser"));
  // Once the query has arrived the load is surely running, and the hold keeps it so through the
  // checks below.
  ASSERT_TRUE(seam.waitAsked(1));
  frame();
  EXPECT_TRUE(ui->busy);
  std::vector<uintptr_t> details = all("AXButton", "Details");
  // Without the count, the loop below would pass on an empty list.
  ASSERT_EQ(details.size(), 3u) << tree();
  for (uintptr_t b : details) EXPECT_FALSE(enabled(b));
  EXPECT_TRUE(enabled(within(rowWith("Zebra ZD621R"), "AXButton", "Copy ID"))) << "Copy ID never waits";

  // Called on the controller directly, as a disabled button could not start the second load.
  ui->loadDetails("Zebra ZD621R");
  // Has to come before the wait, or busy would stay true.
  seam.release();
  ASSERT_TRUE(win->RunUntil([&] { return !ui->busy; }));
  frame();
  EXPECT_EQ(seam.names(), std::vector<std::string>{"Office Laser"}) << "a load while one runs is dropped";
  for (uintptr_t b : all("AXButton", "Details")) EXPECT_TRUE(enabled(b));
}

TEST_F(PrintersScreen, AFailedLoadShowsTheErrorAsItIsAndKeepsThePanelAsItWas) {
  seam.answer(fullDetails());
  openPrinters();
  loadDetailsOf("Zebra ZD621R");
  // Kept for comparison: the failed load for Office Laser must leave both the name and the text of
  // the Zebra panel.
  const std::string before = ui->detailsText;

  // %q puts the name in double quotes, which gives the text spelled out in the comparison below.
  const std::string error = base::Sprintf("printer %q has no known Zebra network address", "Office Laser");
  seam.fail(base::NewError(error));
  loadDetailsOf("Office Laser");
  EXPECT_EQ(ui->errorMessage, "printer \"Office Laser\" has no known Zebra network address");
  EXPECT_TRUE(shows(error)) << tree();
  EXPECT_EQ(ui->detailsName, "Zebra ZD621R");
  EXPECT_EQ(ui->detailsText, before);

  // The next load clears the banner before it asks.
  seam.answer(fullDetails());
  // With the query held, the empty message can come only from the start of the load and not from
  // its success.
  seam.hold();
  click(detailsButton("Shelf ZT411"));
  EXPECT_EQ(ui->errorMessage, "");
  // Lets the blocked query go before the test ends; it would otherwise wait in the seam for good.
  seam.release();
}

TEST_F(PrintersScreen, WithoutLiveStateTheFlagsLineGivesWayToASentenceInTheLanguageOfTheLoad) {
  struct {
    std::string language;
    std::string sentence;
  } rows[] = {{"English", "Live printer state is unavailable."}, {kPrintersChinese, "无法获取打印机实时状态。"}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.language);
    // Settings answered, the host status query silent, no serial reported.
    seam.answer({.Host = "192.0.2.17", .Model = "ZD621R-300dpi", .ResolutionDPI = "300", .StatusKnown = false});
    openPrinters(r.language);
    loadDetailsOf("Zebra ZD621R");
    std::vector<std::string> lines = base::Split(ui->detailsText, "\n");
    ASSERT_EQ(lines.size(), 8u) << ui->detailsText;
    EXPECT_EQ(lines[3], "Serial: ") << "an empty value leaves its label";
    EXPECT_EQ(lines[5], "Darkness:  · Speed: ");
    EXPECT_EQ(lines[7], r.sentence);
    EXPECT_TRUE(shows(r.sentence)) << tree();

    // Switches to the other language after the load. The text was put together when the answer
    // came, so its last line must not change with the page around it.
    ui->language = r.language == kPrintersChinese ? "English" : kPrintersChinese;
    frame();
    EXPECT_EQ(base::Split(ui->detailsText, "\n")[7], r.sentence) << "kept as loaded";
    win.reset();
  }
}

TEST_F(PrintersScreen, PreviewOpensTheSampleAtOnceWithoutAQuery) {
  openPrinters("English", true);
  click(detailsButton("Office Laser"));
  // Checked right after the click with no wait, which shows that the sample does not come through
  // a load.
  EXPECT_FALSE(ui->busy);
  EXPECT_EQ(ui->detailsName, "Office Laser");
  // The sample is the same text whichever printer was clicked; only the name follows the row.
  EXPECT_EQ(ui->detailsText, kPreviewDetailsText);
  EXPECT_TRUE(shows("Preview device / 预览设备")) << tree();
  EXPECT_TRUE(seam.names().empty());
  const std::string sample = base::Split(kPreviewDetailsText, "\n")[0];
  // Takes what follows the last space of the sample's first line, which is where the address
  // stands.
  const std::string address = sample.substr(sample.rfind(' ') + 1);
  EXPECT_TRUE(base::HasPrefix(sample, "Zebra ZD621R · 300 dpi · ")) << sample;
  EXPECT_TRUE(base::HasPrefix(address, "192.168.") || base::HasPrefix(address, "10.")) << "a private address";
}

// ---- Search row and empty states

TEST_F(PrintersScreen, TypingAndResetBringTheTableBackToItsFirstRow) {
  std::vector<PrinterInfo> many;
  // Enough rows to scroll. Each name starts with "Printer", so the filter typed below matches all
  // 40 and the table cannot return to its first row merely by getting shorter.
  for (int i = 0; i < 40; ++i) {
    many.push_back({.ID = base::Sprintf("p-%d", i), .Code = 100 + i, .Name = base::Sprintf("Printer %d", i),
                    .Status = "online"});
  }
  showPrinters(many);
  openPrinters();
  ASSERT_NO_FATAL_FAILURE(scrollTableDown());
  // Typed in lower case against "Printer 0" and so on, so the count of 40 also shows that case
  // does not matter.
  type(find("AXTextField", "Search name, model or ID…"), "printer");
  EXPECT_EQ(ui->printerFilter, "printer");
  EXPECT_EQ(ui->printerTable.Visible().first, 0);
  EXPECT_TRUE(shows("40 / 40")) << tree();

  ASSERT_NO_FATAL_FAILURE(scrollTableDown());
  click(find("AXButton", "Reset"));
  EXPECT_EQ(ui->printerFilter, "");
  EXPECT_EQ(ui->printerTable.Visible().first, 0);
  EXPECT_EQ(find("AXButton", "Reset"), 0u) << "only while a filter is set";

  // "Clear search" only empties the filter: the table comes back where it was.
  ASSERT_NO_FATAL_FAILURE(scrollTableDown());
  const int64_t scrolled = ui->printerTable.Visible().first;
  // Set directly and not typed, since typing would take the table back to its first row and lose
  // the position under test.
  ui->printerFilter = "no such printer";
  frame();
  EXPECT_EQ(find("AXTable"), 0u);
  click(find("AXButton", "Clear search"));
  // Draws the table again, so that Visible() tells of the restored rows.
  frame();
  EXPECT_EQ(ui->printerFilter, "");
  EXPECT_EQ(ui->printerTable.Visible().first, scrolled);
}

TEST_F(PrintersScreen, EmptyStatesSayWhyAndOfferWhatHelps) {
  const std::vector<PrinterInfo> five = {kZebra, kOffice, kShelf, {.ID = "p-4", .Name = "Fourth"},
                                         {.ID = "p-5", .Name = "Fifth"}};
  // A filter of spaces still brings up both buttons, while an empty printer list decides the
  // title. Neither "#1024" nor "在线" matches, though a row shows both: the search covers neither
  // the code as displayed nor the translated state.
  struct {
    const char* name;
    std::vector<PrinterInfo> printers;
    std::string filter;
    std::string language;
    std::string title, hint, count;
    bool reset, clear;
  } rows[] = {
      {"no printers", {}, "", "English", "No printers discovered",
       "Check that your printer is installed and connected to this computer.", "0 / 0", false, false},
      {"no printers, a filter of spaces", {}, "  ", "English", "No printers discovered",
       "Check that your printer is installed and connected to this computer.", "0 / 0", true, true},
      {"none matches", five, "#1024", "English", "No matching results",
       "Try a different keyword or reset the search.", "0 / 5", true, true},
      {"none matches, in Chinese", five, "在线", kPrintersChinese, "没有匹配结果", "尝试其他关键词，或重置搜索条件。", "0 / 5",
       true, true},
      {"no printers, in Chinese", {}, "", kPrintersChinese, "尚未发现打印机", "请确认打印机已安装，并连接到这台电脑。", "0 / 0",
       false, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    showPrinters(r.printers);
    openPrinters(r.language);
    // A panel left open stays in the controller but is not shown.
    ui->detailsName = "Zebra ZD621R";
    ui->detailsText = "IP: 192.0.2.17";
    ui->printerFilter = r.filter;
    frame();
    EXPECT_TRUE(shows(r.title)) << tree();
    EXPECT_TRUE(shows(r.hint));
    EXPECT_TRUE(shows("\"" + r.count + "\""));
    EXPECT_EQ(find("AXTable"), 0u);
    EXPECT_EQ(closeDetails(), 0u);
    EXPECT_EQ(find("AXButton", tr("Reset", "重置")) != 0, r.reset);
    EXPECT_EQ(find("AXButton", tr("Clear search", "清除搜索")) != 0, r.clear);
    if (r.clear) {
      click(find("AXButton", tr("Clear search", "清除搜索")));
      EXPECT_EQ(ui->printerFilter, "");
      // With five printers, clearing brings back the table and the open panel; with none, the
      // filter of spaces goes and the page stays empty.
      EXPECT_EQ(find("AXTable") != 0, !r.printers.empty());
      EXPECT_EQ(closeDetails() != 0, !r.printers.empty()) << "the panel comes back with the printers";
    }
    win.reset();
  }
}

// ---- Pictures

TEST_F(PrintersScreen, Goldens) {
  for (const uitest::screenLanguage& l : uitest::kScreenLanguages) {
    SCOPED_TRACE(l.language);
    const std::string suffix = std::string("_") + l.suffix + ".png";
    // Set again in each round, because the round before ended with an empty list.
    showPrinters({kZebra, kOffice, kShelf});
    openPrinters(l.language);
    looksLike("printers_table" + suffix);

    seam.answer(fullDetails());
    loadDetailsOf("Zebra ZD621R");
    looksLike("printers_details" + suffix);

    // Replaces the full answer before the next load, so this panel has no live state to show.
    seam.answer({.Host = "192.0.2.40", .Model = "ZT411-203dpi", .ResolutionDPI = "203", .StatusKnown = false});
    loadDetailsOf("Shelf ZT411");
    // The details area holds 100 points: scrolled to its end, it shows the
    // sentence in place of the flags line.
    uintptr_t details = find("AXStaticText", ui->detailsText);
    // The text's rectangle is needed to aim the wheel, so the test stops here if the text is not
    // found.
    ASSERT_NE(details, 0u) << tree();
    ax::Rect r = contentRect(details);
    win->Scroll(r.x + 40, r.y + 20, 0, -60);
    frame();
    looksLike("printers_unavailable" + suffix);

    // The panel is still open in the controller here, but with no match the page hides it along
    // with the table.
    ui->printerFilter = "no such printer";
    frame();
    looksLike("printers_no_match" + suffix);
    win.reset();

    // The empty list is set before the window opens, so the picture shows a page that had no
    // printers from its start.
    showPrinters({});
    openPrinters(l.language);
    looksLike("printers_none" + suffix);
    win.reset();
  }
}

// A table cell cut with "…" shows its whole text in a tooltip once the
// pointer has rested on it.
TEST_F(PrintersScreen, TooltipGolden) {
  // The model texts are long so that the cell has to cut them; one that fits would not test the
  // tooltip of a cut cell.
  struct row {
    const char* language;
    const char* suffix;
    const char* model;
  } languages[] = {
      {"English", "en", "ZT411 industrial label printer with RFID encoder, cutter and rewinder, 600 dpi"},
      {"简体中文", "zh", "ZT411 工业标签打印机，带 RFID 编码器、切刀和回卷器，600 dpi"},
  };
  for (const row& l : languages) {
    SCOPED_TRACE(l.language);
    showPrinters({kZebra, {.ID = "p-rfid", .Code = 2048, .Name = "Warehouse RFID", .Status = "online",
                           .Model = l.model}});
    openPrinters(l.language);
    // The cell is found by its whole model, so the accessibility text stays uncut even where the
    // drawn text ends in "…".
    uintptr_t model = within(rowWith("Warehouse RFID"), "AXStaticText", l.model);
    ASSERT_NE(model, 0u) << tree();
    ax::Rect r = contentRect(model);
    win->MovePointer(r.x + 20, r.y + r.height / 2);
    frame();
    // Checked after a frame with the pointer already in place, so that the tooltip found later is
    // due to the time passed and not to the move alone.
    EXPECT_EQ(find("AXHelpTag"), 0u) << "not before the delay";
    // Moves the window's time on past the delay; the frame after it draws the tooltip.
    win->Advance(600 * base::Millisecond);
    frame();
    EXPECT_NE(find("AXHelpTag", l.model), 0u) << tree();
    looksLike(std::string("tooltip_") + l.suffix + ".png");
    win.reset();
  }
}

}  // namespace
}  // namespace agentclient

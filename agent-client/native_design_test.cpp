/*
 * Checks the theme the window uses, the card and pill blocks, the page titles, and the sidebar,
 * header, banner and footer around the pages. The window tests write straight into the ui object's
 * fields, draw with frame(), and read the result back from the accessibility tree or from pixels.
 * Where a test opens its window once for a whole table of rows, what one row leaves behind is
 * still there for the next, so a row has to set the fields it depends on.
 */
#include "agent-client/native_design.h"
#include "pkg/agentcore/cloud_api.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>

#include "agent-client/native_screen_test_util.h"
#include "agent-client/native_ui.h"
#include "agent-client/native_ui_test_util.h"
#include "qelo/ui/color.h"
#include "standin/control/app.h"
#include "standin/control/system.h"

namespace agentclient {
namespace {

namespace ax = standin::access;

// The danger, warning and success columns are spelled out because the two base themes differ
// there. Focus, Selection and Font are compared with the base instead, so they hold for whatever
// values the base theme has.
TEST(NativeTheme, TheAgentsColoursHoldAgainstTheSystemAccentAndTextSize) {
  struct row {
    bool dark;
    const char *background, *surface, *surfaceHover, *surfacePressed, *border, *text, *muted, *accent;
    const char *danger, *warning, *success;
  } rows[] = {
      {false, "#f7f9fc", "#ffffff", "#eaf0fa", "#dce6fa", "#e2e8f1", "#202e46", "#64748b", "#4169dc", "#dc2626",
       "#d97706", "#16a34a"},
      {true, "#0c1421", "#172131", "#213047", "#293c5d", "#2a3547", "#e8eef8", "#98a8bf", "#7197ff", "#ef4444",
       "#f59e0b", "#22c55e"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.dark ? "dark" : "light");
    ui::Theme base = r.dark ? ui::DarkTheme() : ui::LightTheme();
    // A user who prefers pink and larger text.
    base.follow({.Accent = ui::Hex("#ff2d95"), .TextScale = 1.5f});
    // Copied after follow(), so it already contains the pink accent and the 1.5 text scale. The
    // last two checks compare base with it to notice a nativeTheme that writes to its argument.
    const ui::Theme before = base;
    ui::Theme t = nativeTheme(base);

    EXPECT_EQ(t.Background, ui::Hex(r.background));
    EXPECT_EQ(t.Surface, ui::Hex(r.surface));
    EXPECT_EQ(t.SurfaceHover, ui::Hex(r.surfaceHover));
    EXPECT_EQ(t.SurfacePressed, ui::Hex(r.surfacePressed));
    EXPECT_EQ(t.Border, ui::Hex(r.border));
    EXPECT_EQ(t.Text, ui::Hex(r.text));
    EXPECT_EQ(t.TextMuted, ui::Hex(r.muted));
    EXPECT_EQ(t.Accent, ui::Hex(r.accent));
    // Darker than the accent in dark mode too.
    EXPECT_EQ(t.AccentHover, ui::Hex("#3458c5"));
    EXPECT_EQ(t.AccentPressed, ui::Hex("#2949b0"));
    EXPECT_EQ(t.AccentText, ui::Hex("#ffffff"));
    EXPECT_EQ(t.Radius, 8);
    EXPECT_EQ(t.Spacing, 4);
    EXPECT_EQ(t.FontSize, 13) << "the system's text size must not leak through";
    // What the agent does not set stays the base theme's.
    EXPECT_EQ(t.Dark, r.dark);
    EXPECT_EQ(t.Danger, ui::Hex(r.danger));
    EXPECT_EQ(t.Warning, ui::Hex(r.warning));
    EXPECT_EQ(t.Success, ui::Hex(r.success));
    EXPECT_EQ(t.Focus, before.Focus);
    EXPECT_EQ(t.Selection, before.Selection);
    EXPECT_EQ(t.Font, before.Font);
    // The base is a copy's source, not changed.
    EXPECT_EQ(base.Accent, before.Accent);
    EXPECT_EQ(base.FontSize, before.FontSize);
  }
}

// The window under a dark or light system with a pink accent: the shell's
// own colours show, the system accent nowhere.
class ThemedScreen : public uitest::screen {
 protected:
  // The accent and the appearance are set through free functions, not on the fixture, so they
  // outlast a test. Without this, a later test in the same process would start with a pink accent
  // or a dark window.
  void TearDown() override {
    uitest::screen::TearDown();
    standin::system::SetAccentColor(std::nullopt);
    standin::app::SetAppearance(false);
  }
};

TEST_F(ThemedScreen, TheWindowPaintsTheAgentThemeWhateverTheSystemAccent) {
  struct row {
    bool dark;
    const char *sidebar, *background, *accent;
  } rows[] = {
      {false, "#edf1f7", "#f7f9fc", "#4169dc"},
      {true, "#111a29", "#0c1421", "#7197ff"},
  };
  // The same pink as in the theme test, as fractions: 0.18 × 255 is about 0x2d and 0.58 × 255
  // about 0x95. It stays set for both rows; only the appearance changes.
  standin::system::SetAccentColor(standin::system::Accent{1, 0.18, 0.58});
  for (const row& r : rows) {
    SCOPED_TRACE(r.dark ? "dark" : "light");
    // Comes before open(), so that the window's first frame is already drawn in this appearance.
    standin::app::SetAppearance(r.dark);
    open();
    auto rgb = [&](int x, int y) {
      // The pixel's own alpha is dropped and 255 put in its place, so the comparisons are about
      // red, green and blue alone.
      std::array<uint8_t, 4> p = win->Pixel(x, y);
      return ui::Color{p[0], p[1], p[2], 255};
    };
    // Fixed points that must fall on bare background at the size open() gives by default. A change
    // to the list, the footer or the page's extent can put something else under them.
    EXPECT_EQ(rgb(100, 460), ui::Hex(r.sidebar)) << "the sidebar column between the list and the footer";
    EXPECT_EQ(rgb(880, 620), ui::Hex(r.background)) << "below the page";
    ax::Rect button = contentRect(find("AXButton", "Connect"));
    // The point has to land on plain fill: half the height keeps it clear of rounded corners, and
    // 12 from the left edge must stay short of the label's letters.
    EXPECT_EQ(rgb(int(button.x + 12), int(button.y + button.height / 2)), ui::Hex(r.accent)) << "the Connect button";
    win.reset();
  }
}

TEST(SharedBlocks, ACardLeavesOutAnEmptyTitleAndAPillCarriesItsTextAsTooltip) {
  // Lives outside the build callback because SetTheme is handed its address; a local inside the
  // callback would be gone once the callback returned.
  ui::Theme theme;
  testsupport::UIWindow w(
      [&](ui::Context& c) {
        theme = nativeTheme(*c.Theme());
        c.SetTheme(&theme);
        ui::Column(c).Padding(10).Gap(10).Children([&] {
          card(c, "Account", [&] { ui::Text(c, "inside the titled card"); });
          card(c, "", [&] { statusPill(c, "Online", c.Theme()->Success); });
        });
      },
      {.Width = 300, .Height = 240});
  ASSERT_TRUE(w.NextFrame());
  // This first reading is thrown away. The tree compared below comes from a frame built after a
  // client has already asked for it.
  w.Accessibility();
  w.Window()->Invalidate();
  w.NextFrame();
  std::string tree = w.Accessibility();
  // The whole tree is compared, so an empty title that still produced a text element would show up
  // as a fourth line.
  EXPECT_EQ(tree,
            "AXStaticText \"Account\" = Account\n"
            "AXStaticText \"inside the titled card\" = inside the titled card\n"
            "AXStaticText \"Online\" = Online\n");
  std::vector<uintptr_t> texts = ax::Children(ax::Root(w.Handle()));
  ASSERT_EQ(texts.size(), 3u);
  // The texts come in tree order: 0 is the card's title, 1 the text inside it, 2 the pill. The
  // title serves as the counterexample, a text without a tooltip.
  EXPECT_EQ(ax::Attribute(texts[2], "AXHelp"), "Online");
  EXPECT_EQ(ax::Attribute(texts[0], "AXHelp"), std::nullopt);
}

class PageTexts : public apptest::TempHomeTest {};

TEST_F(PageTexts, TitleAndSubtitleFollowThePageAndTheLanguage) {
  struct row {
    const char* page;
    const char* language;
    const char* title;
    const char* subtitle;
  } rows[] = {
      {"dashboard", "English", "Overview", "Your local print service at a glance."},
      {"printers", "English", "Printers", "Printers discovered on this computer."},
      {"jobs", "简体中文", "最近任务", "此 Agent 记录的近期打印结果。"},
      {"logs", "English", "Activity log", "Connection and printing diagnostics."},
      {"settings", "简体中文", "设置", "连接、开机启动与软件更新。"},
      {"setup", "English", "Connect your workspace", "Sign in to connect this computer to Orvanta."},
      {"setup", "简体中文", "连接工作空间", "登录后，将这台电脑连接到 Orvanta。"},
      // Names are compared exactly; anything else reads as the overview.
      {"Printers", "English", "Overview", "Your local print service at a glance."},
      {"", "简体中文", "概览", "查看本地打印服务的运行状态。"},
  };
  // No window is opened. Title and subtitle are worked out from the page and language fields, so
  // one ui serves all rows.
  uitest::wiredUI w;
  w.make();
  for (const row& r : rows) {
    w.ui->page = r.page;
    w.ui->language = r.language;
    EXPECT_EQ(w.ui->pageTitle(), r.title) << r.page;
    EXPECT_EQ(w.ui->pageSubtitle(), r.subtitle) << r.page;
  }
}

class ShellScreen : public uitest::screen {
 protected:
  void SetUp() override {
    uitest::screen::SetUp();
    // Given to the service before a test calls open(). A test that needs another status replaces
    // it first, as the long host name test does.
    service->setStatus({.Configured = true, .Connected = true, .Hostname = "studio-mac"});
    service->setConfig({.Server = "https://api.orvanta.io", .Hostname = "studio-mac"});
  }
  // Both notices set, as a finished action and a failed one leave them.
  void notices() {
    ui->message = "Saved.";
    ui->errorMessage = "boom";
    frame();
  }
};

TEST_F(ShellScreen, TheSidebarSwitchesPagesAndClearsNoticesOnlyOnAChange) {
  struct row {
    const char* name;
    const char* from;
    const char* item;  // clicked; none: the Down key on the focused list
    const char* page;
    bool cleared;
  } rows[] = {
      {"another item", "dashboard", "Printers", "printers", true},
      {"the current item", "dashboard", "Overview", "dashboard", false},
      {"an item of the second section", "jobs", "Settings", "settings", true},
      {"from setup, where nothing is selected", "setup", "Activity log", "logs", true},
      {"the Down key", "dashboard", nullptr, "printers", true},
  };
  open();
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    ui->page = r.from;
    frame();
    // Refills both texts for each row, since an earlier row that changed the page has emptied
    // them. Otherwise "the current item", which expects them kept, would fail on what the row
    // before it left.
    notices();
    if (r.item) {
      click(find("AXRow", r.item));
    } else {
      // Overview is the current item here, and the second row shows that clicking it keeps the
      // notices. If they are gone afterwards, the key press cleared them.
      click(find("AXRow", "Overview"));  // focuses the list; nothing changes
      win->Key(125, "");                 // Down
      frame();
    }
    EXPECT_EQ(ui->page, r.page);
    EXPECT_EQ(ui->message.empty(), r.cleared);
    EXPECT_EQ(ui->errorMessage.empty(), r.cleared);
  }
}

// The rows walk through connecting: nothing configured, configured but not yet connected, then
// both flags set.
TEST_F(ShellScreen, OnSetupNoItemIsSelectedAndTheBadgeFollowsTheStatus) {
  struct row {
    StatusUpdate status;
    const char* badge;
  } rows[] = {
      {{.Configured = false}, "Not connected"},
      {{.Configured = true}, "Connecting"},
      {{.Configured = true, .Connected = true}, "Connected"},
  };
  open();
  ui->page = "setup";
  for (const row& r : rows) {
    ui->status = r.status;
    frame();
    std::string t = tree();
    SCOPED_TRACE(t);
    EXPECT_NE(t.find("Connect your workspace"), std::string::npos);
    EXPECT_EQ(t.find(" selected"), std::string::npos) << "no page item is selected on setup";
    // One badge in the header, one in the sidebar's footer.
    size_t first = t.find(std::string("\"") + r.badge + "\"");
    ASSERT_NE(first, std::string::npos) << r.badge;
    // Searching on from first + 1 demands a second quoted occurrence, so a badge missing from one
    // place fails even when the other shows it.
    EXPECT_NE(t.find(std::string("\"") + r.badge + "\"", first + 1), std::string::npos) << r.badge;
  }
}

TEST_F(ShellScreen, TheBannerIsDismissedByItsButtonInEitherLanguage) {
  struct row {
    const char* language;
    const char* label;
  } rows[] = {{"English", "Dismiss error"}, {"简体中文", "关闭错误提示"}};
  open();
  for (const row& r : rows) {
    ui->language = r.language;
    // Restores the error that the previous row dismissed and draws the new language in the same
    // frame, so the button can be found by its label in that language.
    notices();
    EXPECT_NE(tree().find("boom"), std::string::npos);
    click(find("AXButton", r.label));
    EXPECT_EQ(ui->errorMessage, "");
    EXPECT_EQ(ui->message, "Saved.") << "only the error goes";
    EXPECT_EQ(tree().find("boom"), std::string::npos);
  }
}

TEST_F(ShellScreen, TheUpdateButtonShowsOnlyForAnAvailableUpdateAndKeepsTheNotices) {
  open();
  // A check that found nothing newer still leaves a result, so the button has to depend on the
  // flag and not on a result being present.
  ui->updateResult = UpdateCheckResult{.LatestVersion = "0.1.59", .UpdateAvailable = false};
  frame();
  EXPECT_EQ(find("AXButton", "Update available"), 0u);
  ui->updateResult->UpdateAvailable = true;
  // Its frame() also draws the changed flag, so the button exists by the time it is looked up.
  notices();
  click(find("AXButton", "Update available"));
  // The page changes here too, but unlike a switch through the sidebar this one leaves both
  // notices standing.
  EXPECT_EQ(ui->page, "settings");
  EXPECT_EQ(ui->message, "Saved.");
  EXPECT_EQ(ui->errorMessage, "boom");
}

TEST_F(ShellScreen, TheFooterNamesTheComputerOrSaysItIsNotConfigured) {
  struct row {
    const char* hostname;
    const char* language;
    const char* shown;
  } rows[] = {
      {"studio-mac", "English", "studio-mac"},
      {"", "English", "Not configured"},
      {"", "简体中文", "尚未配置"},
  };
  open();
  for (const row& r : rows) {
    // The service's config still names studio-mac, so the rows with an empty name also show that
    // the footer goes by the status.
    ui->status.Hostname = r.hostname;
    ui->language = r.language;
    frame();
    EXPECT_NE(tree().find(std::string("\"") + r.shown + "\""), std::string::npos) << r.shown;
  }
}

TEST_F(ShellScreen, ALongHostNameStaysOnOneLineInTheFooterAndIsWholeInItsTooltip) {
  const std::string host = "build-agent-west-wing-floor-three-mac-mini-0042.corp.example";
  service->setStatus({.Configured = true, .Connected = true, .Hostname = host});
  open();
  uintptr_t text = find("AXStaticText", host);
  ASSERT_NE(text, 0u) << tree();
  EXPECT_EQ(ax::Attribute(text, "AXHelp"), host);
  ax::Rect r = contentRect(text);
  // The right edge must lie left of 210 - 14 - 14 + 1 = 183. For the height below, two lines in
  // the theme's font size of 13 would take at least 26 and fail the limit of 20.
  EXPECT_LT(r.x + r.width, 210 - 14 - 14 + 1) << "inside the footer card";
  EXPECT_LT(r.height, 20) << "one line";
}

// A word longer than the window in the error banner breaks there rather
// than push the banner's "×" out of the window. (It used to.)
TEST_F(ShellScreen, AnUnbreakableErrorKeepsItsDismissButtonInTheWindow) {
  open();
  // The space after "token" is the one ordinary place to wrap; the 400 letters behind it offer
  // none.
  ui->errorMessage = "token " + std::string(400, 'Q');
  frame();
  uintptr_t close = find("AXButton", "Dismiss error");
  ASSERT_NE(close, 0u) << tree();
  ax::Rect r = contentRect(close);
  EXPECT_LE(r.x + r.width, 900 - 28 - 12 + 0.5) << "inside the banner";
  // A button squeezed to nothing would pass the bound above, so its width is checked too, and the
  // click then proves that it can still be hit.
  EXPECT_GT(r.width, 0);
  click(close);
  EXPECT_EQ(ui->errorMessage, "");
}

// A scrolling page comes back where the user left it, whichever page was
// shown meanwhile. (The dashboard, the settings and the setup pages used to
// come back at the top.)
TEST_F(ShellScreen, EachScrollingPageComesBackWhereItWasLeft) {
  struct row {
    const char* page;
    const char* role;
    const char* probe;  // a control inside the page's body
  } rows[] = {
      {"dashboard", "AXButton", "View logs"},
      {"settings", "AXButton", "Check for updates"},
      {"setup", "AXButton", "Connect"},
  };
  // Only 320 high, so that the body of each page is taller than its view. With nothing to scroll,
  // the ASSERT_LT below would fail.
  open("English", false, 900, 320);
  for (const row& r : rows) {
    SCOPED_TRACE(r.page);
    ui->page = r.page;
    frame();
    ax::Rect top = contentRect(find(r.role, r.probe));
    win->Scroll(600, 250, 0, -60);
    frame();
    ax::Rect scrolled = contentRect(find(r.role, r.probe));
    // Guards the final check: a page that ignored the wheel would come back at the same place
    // without having remembered anything.
    ASSERT_LT(scrolled.y, top.y) << tree();
    // Another page is drawn in between, so that the page under test leaves the window and has to
    // be built again.
    ui->page = "printers";
    frame();
    ui->page = r.page;
    frame();
    EXPECT_EQ(contentRect(find(r.role, r.probe)).y, scrolled.y);
  }
}

TEST_F(ShellScreen, APreviewIsTaggedAndAnUnknownPageShowsAnEmptyOverview) {
  service->setServerFields(std::string(agentcore::kChinaAccelerationServer), "Studio workstation");
  open("English", true);
  // No page has this name, so the title and the breadcrumb must both fall back to the overview's.
  ui->page = "nowhere";
  frame();
  std::string t = tree();
  EXPECT_NE(t.find("\"PREVIEW\""), std::string::npos) << t;
  EXPECT_NE(t.find("\"Overview\""), std::string::npos) << t;
  EXPECT_NE(t.find("WORKSPACE  /  Overview"), std::string::npos) << t;
}

}  // namespace
}  // namespace agentclient

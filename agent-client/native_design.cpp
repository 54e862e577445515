/*
 * Draws the agent window's frame and its dashboard, rebuilt on each pass from the state held in
 * nativeUI. The view first derives the agent theme and hands it to the context, so that what is
 * built after it takes its colours from there. It then lays the sidebar beside a column of header,
 * notices and page body. The member page ties these together: the sidebar and several buttons
 * write it, and the header and the body look it up in one table of titles and builders. A click
 * therefore changes state alone, and a later pass shows the result. Texts come in English and
 * Chinese pairs, picked while drawing.
 */
#include "agent-client/native_design.h"

#include <string>
#include <string_view>
#include <vector>

#include "agent-client/native_images.h"
#include "agent-client/native_ui.h"
#include "pkg/agentcore/agent.h"
#include "qelo/ui/bitmap.h"
#include "qelo/ui/builder.h"
#include "qelo/ui/color.h"
#include "qelo/ui/context.h"
#include "qelo/ui/modifiers.h"
#include "qelo/ui/sidebar.h"
#include "qelo/ui/svg.h"

namespace agentclient {

namespace {

// The colours that differ between the light and the dark agent theme.
struct themeColours {
  // colours() fills these by position, so a new or moved field must be changed in both the light
  // and the dark list there.
  ui::Color background, surface, surfaceHover, surfacePressed, border, text, textMuted;
};

// The accent has a dark variant, but its hover, pressed and text colours serve both modes. The
// sidebar has its own pair because it is not drawn in the surface or background colour.
struct shellColours {
  themeColours light, dark;
  ui::Color accent, accentDark, accentHover, accentPressed, accentText;
  ui::Color sidebarLight, sidebarDark, logoBackdrop;
};

// Parsed once: the view runs every pass and must not parse or allocate.
const shellColours& colours() {
  // Built on the first call and kept for the life of the program, so callers may hold on to the
  // reference.
  static const shellColours c{
      .light = {ui::Hex("#f7f9fc"), ui::Hex("#ffffff"), ui::Hex("#eaf0fa"), ui::Hex("#dce6fa"), ui::Hex("#e2e8f1"),
                ui::Hex("#202e46"), ui::Hex("#64748b")},
      .dark = {ui::Hex("#0c1421"), ui::Hex("#172131"), ui::Hex("#213047"), ui::Hex("#293c5d"), ui::Hex("#2a3547"),
               ui::Hex("#e8eef8"), ui::Hex("#98a8bf")},
      .accent = ui::Hex("#4169dc"),
      .accentDark = ui::Hex("#7197ff"),
      .accentHover = ui::Hex("#3458c5"),
      .accentPressed = ui::Hex("#2949b0"),
      .accentText = ui::Hex("#ffffff"),
      .sidebarLight = ui::Hex("#edf1f7"),
      .sidebarDark = ui::Hex("#111a29"),
      .logoBackdrop = ui::Hex("#ffffff"),
  };
  return c;
}

// What the window shows for a value of `page`. A page whose view does not
// exist yet has no builder and shows an empty body.
struct pageInfo {
  std::string_view name;
  std::string_view titleEn, titleZh;
  std::string_view subtitleEn, subtitleZh;
  // Called on the window object by pageBody; null means that the body stays empty.
  void (nativeUI::*build)(ui::Context&);
  // True puts the body in a scroll area whose position is remembered. With false the body is a
  // plain column, and the page has to fit or scroll its own content.
  bool scrolls;
};

// The names are the values that page takes, so they must match the ids in kNavigation and the
// names the buttons assign. The dashboard must stay first, as kUnknownPage borrows its titles by
// index. The setup page has no sidebar entry and is reached by the button on the set-up card.
constexpr pageInfo kPages[] = {
    {"dashboard", "Overview", "概览", "Your local print service at a glance.", "查看本地打印服务的运行状态。",
     &nativeUI::dashboardView, true},
    {"printers", "Printers", "打印机", "Printers discovered on this computer.", "在这台电脑上发现的打印机。",
     &nativeUI::printersView, false},
    {"jobs", "Recent jobs", "最近任务", "Results reported by this agent.", "此 Agent 记录的近期打印结果。",
     &nativeUI::jobsView, false},
    {"logs", "Activity log", "运行日志", "Connection and printing diagnostics.", "连接和打印的诊断记录。",
     &nativeUI::logsView, false},
    {"settings", "Settings", "设置", "Connection, startup and software updates.", "连接、开机启动与软件更新。",
     &nativeUI::settingsView, true},
    {"setup", "Connect your workspace", "连接工作空间", "Sign in to connect this computer to Orvanta.",
     "登录后，将这台电脑连接到 Orvanta。", &nativeUI::setupView, true},
};

// Any other value of `page` reads as the overview, with nothing in it.
constexpr pageInfo kUnknownPage = {"", kPages[0].titleEn, kPages[0].titleZh, kPages[0].subtitleEn,
                                   kPages[0].subtitleZh, nullptr, true};

// The dashboard shows this many of the latest jobs.
constexpr size_t kDashboardJobs = 3;
// A detail row's value when there is none.
const std::string kEmptyValue = "—";

// The language rule of nativeUI::tr over texts of static storage: the view
// hands the toolkit these as they are, and a steady frame makes no strings.
std::string_view choose(const nativeUI& ui, std::string_view en, std::string_view zh) {
  // Any language value other than the Chinese one reads as English, an empty one included.
  return ui.language == kLanguageChinese ? zh : en;
}

// Finds the entry by exact name. There is a result for any input, since an unknown name gives
// kUnknownPage, and the reference is to static data, so it may outlive the call.
const pageInfo& pageFor(const std::string& page) {
  for (const pageInfo& p : kPages) {
    if (p.name == page) return p;
  }
  return kUnknownPage;
}

struct navItem {
  std::string_view id, labelEn, labelZh;
};
// The array has a fixed size of three, and count says how many places are in use. Raising count
// without filling an item would draw a blank entry.
struct navSection {
  std::string_view titleEn, titleZh;
  navItem items[3];
  int count;
};

// An id does double duty: it is the page to open and the key of the icon, so a new entry needs
// both a row in kPages and an icon of that name.
constexpr navSection kNavigation[] = {
    {"WORKSPACE", "工作空间", {{"dashboard", "Overview", "概览"}, {"printers", "Printers", "打印机"},
                              {"jobs", "Recent jobs", "最近任务"}}, 3},
    {"MANAGE", "管理", {{"logs", "Activity log", "运行日志"}, {"settings", "Settings", "设置"}, {}}, 2},
};

}  // namespace

// Starts from a copy, so what is not set here, such as the success and danger colours, stays as
// the toolkit has it. Light or dark also comes from base, and so follows the toolkit's theme.
ui::Theme nativeTheme(const ui::Theme& base) {
  const shellColours& k = colours();
  ui::Theme t = base;
  t.Accent = k.accent;
  t.AccentHover = k.accentHover;
  t.AccentPressed = k.accentPressed;
  t.AccentText = k.accentText;
  t.Radius = 8;
  t.FontSize = 13;
  t.Spacing = 4;
  const themeColours& mode = t.Dark ? k.dark : k.light;
  t.Background = mode.background;
  t.Surface = mode.surface;
  t.SurfaceHover = mode.surfaceHover;
  t.SurfacePressed = mode.surfacePressed;
  t.Border = mode.border;
  t.Text = mode.text;
  t.TextMuted = mode.textMuted;
  // Must come after the general accent has been set above, since it replaces that value. Hover and
  // pressed keep the shared colours in dark mode too.
  if (t.Dark) t.Accent = k.accentDark;
  return t;
}

// Takes its colours from the context's theme, so it has to be called after nativeUI::view has set
// the agent's one. The element is returned so that a caller can style it further.
ui::Element card(ui::Context& c, std::string_view title, const ui::Func<void()>& body) {
  const ui::Theme& t = *c.Theme();
  return ui::Column(c)
      .WidthPercent(100)
      .Padding(20)
      .Gap(10)
      .Radius(12)
      .Background(t.Surface)
      .Border(1, t.Border)
      .Children([&] {
        if (!title.empty()) ui::Text(c, title).FontSize(15).Bold();
        // An unset function is skipped, which leaves a card with just its title.
        if (body) body();
      });
}

ui::Element nativeIcon(ui::Context& c, std::string_view key) {
  auto it = nativeIcons().find(key);
  // An unknown key gives an empty element and draws no icon.
  if (it == nativeIcons().end()) return {};
  return ui::Icon(c, it->second);
}

// One colour gives both parts: the text in full strength and the background at a tenth of it, so
// the pill suits either mode without a second colour. The text stays on one line.
ui::Element statusPill(ui::Context& c, const std::string& text, ui::Color colour) {
  return ui::Text(c, text)
      .FontSize(11)
      .SingleLine()
      .Padding(2, 5)
      .Radius(4)
      .Background(colour.Alpha(0.1f))
      .TextColor(colour)
      .Tooltip(text);
}

// Uses the same table as the header, so the two agree; an unknown page gives the overview's title.
// Unlike the header, it returns a string of its own.
std::string nativeUI::pageTitle() const {
  const pageInfo& p = pageFor(page);
  return tr(p.titleEn, p.titleZh);
}

std::string nativeUI::pageSubtitle() const {
  const pageInfo& p = pageFor(page);
  return tr(p.subtitleEn, p.subtitleZh);
}

// Drawn twice in a pass, in the header and in the sidebar's card, from the same status, so the two
// cannot differ.
ui::Element nativeUI::connectionBadge(ui::Context& c) {
  const ui::Theme& t = *c.Theme();
  std::string text;
  ui::Color colour;
  // Connected is asked first and wins over Configured. A status that is configured but not
  // connected reads as connecting, in the warning colour, and one with neither flag is muted.
  if (status.Connected) {
    text = tr("Connected", "已连接");
    colour = t.Success;
  } else if (status.Configured) {
    text = tr("Connecting", "连接中");
    colour = t.Warning;
  } else {
    text = tr("Not connected", "未连接");
    colour = t.TextMuted;
  }
  return ui::Text(c, text).FontSize(12).Padding(7, 10).Radius(14).Background(colour.Alpha(0.1f)).TextColor(colour);
}

void nativeUI::view(ui::Context& c) {
  if (!c.Valid()) return;
  // Kept in a member because the context is given its address, and a local would be gone while the
  // pointer is still in use. It is worked out again on each pass, so a switch between light and
  // dark is picked up.
  shellTheme_ = nativeTheme(*c.Theme());
  c.SetTheme(&shellTheme_);
  const ui::Theme& t = shellTheme_;
  ui::Row(c).Fill().Background(t.Background).Children([&] {
    sidebar(c);
    // A width of 0 that may grow makes the column take what the sidebar leaves, not what its
    // content asks for: in a 900-point window, 900 - 210 = 690. Without it a long line could widen
    // the column past the window.
    ui::Column(c).Grow(1).Shrink(1).MinWidth(0).Width(0).HeightPercent(100).Children([&] {
      shellHeader(c);
      shellNotices(c);
      pageBody(c);
    });
  });
}

void nativeUI::sidebar(ui::Context& c) {
  const ui::Theme& t = *c.Theme();
  const shellColours& k = colours();
  // The sidebar control below is given this same colour, so that it blends into the column around
  // it.
  ui::Color side = t.Dark ? k.sidebarDark : k.sidebarLight;
  ui::Column(c)
      .Width(210)
      .Shrink(0)
      .HeightPercent(100)
      .Padding(24, 14, 14)
      .Gap(8)
      .Background(side)
      .BorderWidth(0, 1, 0, 0)
      .BorderColor(t.Border)
      .Children([&] {
        ui::Row(c).AlignItems(ui::AlignCenter).Padding(0, 10, 24).Gap(10).Children([&] {
          // The logo's backdrop is one fixed colour in both modes, so the picture does not depend
          // on the theme behind it.
          ui::Image(c, nativeLogo())
              .Size(42, 42)
              .Shrink(0)
              .Fit(ui::FitContain)
              .Background(k.logoBackdrop)
              .Radius(8)
              .Label("Orvanta logo");
          ui::Column(c).Gap(2).Children([&] {
            ui::Text(c, "Orvanta").FontSize(18).Bold();
            ui::Text(c, choose(*this, "DESKTOP AGENT", "桌面打印客户端")).FontSize(9).TextColor(t.TextMuted);
          });
        });

        c.Key("navigation");
        // The control is given the address of page and writes the chosen id there itself. OnChange
        // is thus left with one job, clearing the notices of the page being left.
        ui::Sidebar(c, &page,
                    [&] {
                      for (const navSection& s : kNavigation) {
                        ui::SidebarSection(c, tr(s.titleEn, s.titleZh), nullptr, [&] {
                          // Bounded by count, not by the array, as the second section leaves its
                          // third place empty.
                          for (int i = 0; i < s.count; ++i) {
                            const navItem& item = s.items[i];
                            // The icon is looked up without a fallback, unlike in nativeIcon, so
                            // each id in kNavigation must be a key of nativeIcons.
                            ui::SidebarItem(c, std::string(item.id), nativeIcons().find(item.id)->second,
                                            tr(item.labelEn, item.labelZh))
                                .Height(42)
                                .Padding(10, 12);
                          }
                        });
                      }
                    })
            .WidthPercent(100)
            .Grow(1)
            .Padding(0)
            .Background(side)
            .OnChange([this] {
              // Both notices go on a change made here. The buttons that assign page leave them
              // alone, so a message stays in view across such a jump.
              message.clear();
              errorMessage.clear();
            });

        ui::Column(c).Padding(14).Gap(10).Radius(12).Background(t.Surface).Border(1, t.Border).Children([&] {
          ui::Row(c).Gap(8).AlignItems(ui::AlignCenter).Children([&] {
            nativeIcon(c, "computer").FontSize(16).TextColor(t.TextMuted);
            ui::Text(c, tr("This computer", "本机信息")).FontSize(11).Bold();
          });
          // Short enough to be held in the string itself.
          const std::string notConfigured = tr("Not configured", "尚未配置");
          // A reference to one of two strings that both outlive its use, so the host name is not
          // copied. The fallback needs a name of its own for that, as tr returns a temporary.
          const std::string& host = status.Hostname.empty() ? notConfigured : status.Hostname;
          ui::Text(c, host).FontSize(11).SingleLine().Ellipsis("…").Tooltip(host);
          connectionBadge(c);
        });

        ui::Row(c).Padding(10, 8, 0).Children([&] {
          ui::Text(c, "Orvanta").FontSize(10).TextColor(t.TextMuted).Grow(1);
          ui::Text(c, std::string(appVersion)).FontSize(10).TextColor(t.TextMuted);
        });
      });
}

// Looks up page afresh, so a page set by a click shows its title on the next pass. The title
// column grows and pushes the preview mark, the badge and the update button to the right.
void nativeUI::shellHeader(ui::Context& c) {
  const ui::Theme& t = *c.Theme();
  ui::Row(c).Padding(20, 24, 16).Gap(12).AlignItems(ui::AlignCenter).Children([&] {
    const pageInfo& p = pageFor(page);
    std::string_view title = choose(*this, p.titleEn, p.titleZh);
    ui::Column(c).Grow(1).Gap(4).Children([&] {
      // Joined into storage kept from pass to pass.
      breadcrumb_.assign(choose(*this, "WORKSPACE  /  ", "工作空间  /  ")).append(title);
      ui::Text(c, breadcrumb_).FontSize(10).TextColor(t.TextMuted);
      ui::Text(c, title).FontSize(23).Bold().TextColor(t.Text);
      ui::Text(c, choose(*this, p.subtitleEn, p.subtitleZh)).FontSize(12).TextColor(t.TextMuted);
    });
    if (preview) ui::Text(c, tr("PREVIEW", "预览")).FontSize(11).TextColor(t.Warning);
    connectionBadge(c);
    // The result may be missing altogether, so it is tested before its flag is read. A finished
    // check that found no update shows no button.
    if (updateResult && updateResult->UpdateAvailable) {
      ui::Button(c, choose(*this, "Update available", "有新版本")).OnClick([this] { page = "settings"; });
    }
  });
}

// The error and the message are independent, and both can be shown at once, the error first. The
// error has a button to dismiss it; the message has none and stays until other code clears it,
// such as a change in the sidebar.
void nativeUI::shellNotices(ui::Context& c) {
  const ui::Theme& t = *c.Theme();
  if (!errorMessage.empty()) {
    ui::Row(c)
        .Margin(0, 28, 12)
        .Padding(12)
        .Radius(8)
        .Background(t.Danger.Alpha(0.09f))
        .Children([&] {
          // A word longer than the banner breaks rather than push the "×" out.
          ui::Text(c, errorMessage).Grow(1).MinWidth(0).TextColor(t.Danger);
          // The label gives the button a readable name, since its sign alone says little to
          // someone using assistive software.
          ui::Button(c, "×").Label(tr("Dismiss error", "关闭错误提示")).OnClick([this] { errorMessage.clear(); });
        });
  }
  if (!message.empty()) ui::Text(c, message).FontSize(12).TextColor(t.TextMuted).Margin(0, 28, 12);
}

void nativeUI::pageBody(ui::Context& c) {
  const pageInfo& p = pageFor(page);
  // The key differs from page to page, so that the state of one page's body is not taken for that
  // of another.
  c.Key("page-" + page);
  ui::Element body = p.scrolls ? ui::Scroll(c) : ui::Column(c);
  if (p.scrolls) {
    // The body of a page not shown is not built, and its state goes; where
    // it was scrolled to is kept here, so that the page comes back there.
    auto kept = pageScrolls_.find(page);
    // The first visit adds an entry with a default position. An unknown page scrolls as well, so
    // it gets an entry under its own name.
    if (kept == pageScrolls_.end()) kept = pageScrolls_.try_emplace(page).first;
    // The scroll area is given the address of the entry in the map, so entries must not be moved
    // or erased while the body uses them.
    body.TrackScroll(&kept->second);
  }
  // Growing with no minimum width keeps the body within the space left by the header and the
  // sidebar, and what sticks out is clipped.
  body.Grow(1).MinWidth(0).Clip().Padding(0, 24, 16).Gap(10).Children([&] {
    // An unknown page has no builder: its header reads as the overview, over an empty body.
    if (p.build) (this->*p.build)(c);
  });
}

namespace {

// The dashboard's banner: connected, or waiting and where to look.
void dashboardBanner(ui::Context& c, const nativeUI& ui) {
  // The fills and the border are the accent at low strength, so the banner follows the dark accent
  // without colours of its own.
  const ui::Theme& t = *c.Theme();
  ui::Row(c)
      .Padding(20)
      .Gap(16)
      .AlignItems(ui::AlignCenter)
      .Radius(14)
      .Background(t.Accent.Alpha(0.08f))
      .Border(1, t.Accent.Alpha(0.16f))
      .Children([&] {
        ui::Row(c).Size(48, 48).Shrink(0).Radius(14).Background(t.Accent.Alpha(0.12f)).Center().Children([&] {
          nativeIcon(c, "computer").FontSize(26).TextColor(t.Accent);
        });
        ui::Column(c).Grow(1).Gap(5).Children([&] {
          // A missing connection is the one other case here, because dashboardView has already
          // returned when the agent is not configured.
          if (ui.status.Connected) {
            ui::Text(c, choose(ui, "Connected to your workspace", "已连接工作空间")).FontSize(17).Bold();
            ui::Text(c, choose(ui, "Print jobs are received here and processed locally.",
                                  "在此接收云端任务，由本机完成打印。"))
                .FontSize(11)
                .TextColor(t.TextMuted);
          } else {
            ui::Text(c, choose(ui, "Waiting for connection", "等待连接")).FontSize(17).Bold();
            ui::Text(c, choose(ui, "Check your connection in the activity log.", "可在运行日志中查看连接情况。"))
                .FontSize(11)
                .TextColor(t.TextMuted);
          }
        });
      });
}

}  // namespace

void nativeUI::dashboardView(ui::Context& c) {
  auto say = [this](std::string_view en, std::string_view zh) { return choose(*this, en, zh); };
  // Leaves before the rest is built, so the banner, the counts and the details do not appear until
  // there is an account.
  if (!status.Configured) {
    card(c, say("Set up this computer", "配置这台电脑"), [&] {
      ui::Text(c, say("Connect an account to receive print jobs", "连接账户以接收打印任务。"));
      // Changes the page and no more; the setup page is built on a later pass.
      ui::PrimaryButton(c, say("Connect account", "连接账户")).OnClick([this] { page = "setup"; });
    });
    return;
  }
  dashboardBanner(c, *this);
  // Both blocks grow by the same factor and so share the row.
  ui::Row(c).Gap(14).Children([&] {
    // Plain decimal; to_string stays within the string's own buffer.
    metric(c, say("Printers", "打印机"), std::to_string(status.Printers), "printers",
           say("Discovered on this computer", "本机已发现的设备"));
    metric(c, say("Completed this session", "本次运行已完成"), std::to_string(status.JobsTotal), "jobs",
           say("Jobs completed by this agent", "本次运行的打印任务"));
  });
  card(c, say("Connection details", "连接信息"), [&] {
    detailRow(c, say("Name", "名称"), status.Hostname);
    detailRow(c, say("Computer ID", "电脑 ID"), status.ComputerID);
    detailRow(c, say("Server", "服务器"), config.Server);
    const std::string& engine = config.PrintEngineStatus;
    // Held in a named string so that the choice below is between two existing strings and copies
    // neither.
    const std::string ready = tr("Ready", "就绪");
    // Exact and case-sensitive: ready and ok give the translated word, while OK or a longer report
    // is shown as it came. An empty value passes through here and becomes a dash in detailRow.
    detailRow(c, say("Print engine", "打印引擎"), engine == "ready" || engine == "ok" ? ready : engine);
    ui::Row(c).Padding(8, 0, 0).Gap(8).Children([&] {
      // Disabled while an action runs, so a second click cannot start another restart. The log
      // button beside it stays usable.
      ui::Button(c, say("Restart Agent", "重启 Agent")).Disabled(busy).OnClick([this] { restart(); });
      ui::Button(c, say("View logs", "查看日志")).OnClick([this] { page = "logs"; });
    });
  });
  card(c, say("Latest activity", "最近活动"), [&] {
    const std::vector<agentcore::RecentJob>& jobs = status.RecentJobs;
    if (jobs.empty()) {
      ui::Text(c, say("No print jobs in this session yet.", "本次运行暂无打印任务。")).TextColor(c.Theme()->TextMuted);
      // Leaves this card's builder, not the whole view.
      return;
    }
    // Stored newest first: these are the latest three.
    for (size_t i = 0; i < jobs.size() && i < kDashboardJobs; ++i) jobRow(c, jobs[i]);
  });
}

// The value comes ready-made as text, so an empty one would stay blank here; the dash belongs to
// detailRow. The icon is a key of nativeIcons, and an unknown key leaves its place empty.
void nativeUI::metric(ui::Context& c, std::string_view title, const std::string& value, std::string_view icon,
                      std::string_view caption) {
  const ui::Theme& t = *c.Theme();
  ui::Column(c)
      .Grow(1)
      .Padding(18)
      .Gap(10)
      .Radius(12)
      .Background(t.Surface)
      .Border(1, t.Border)
      .Children([&] {
        ui::Row(c).AlignItems(ui::AlignCenter).Gap(8).Children([&] {
          // The title grows, which pushes the icon to the right edge of the block.
          ui::Text(c, title).FontSize(11).TextColor(t.TextMuted).Grow(1);
          nativeIcon(c, icon).FontSize(18).TextColor(t.Accent);
        });
        ui::Text(c, value).FontSize(30).Bold();
        ui::Text(c, caption).FontSize(10).TextColor(t.TextMuted);
      });
}

// A row of the details card. The label column has a fixed width and does not shrink, so the values
// of the rows line up at 106 + 12 = 118 points from the label's left edge, however long a value
// is.
void nativeUI::detailRow(ui::Context& c, std::string_view label, const std::string& value) {
  const ui::Theme& t = *c.Theme();
  ui::Row(c).Padding(4, 0).Gap(12).Children([&] {
    ui::Text(c, label).Width(106).Shrink(0).FontSize(11).TextColor(t.TextMuted);
    // Refers either to the caller's string or to the constant dash, so no copy is made and the
    // tooltip gets the same text as the row.
    const std::string& shown = value.empty() ? kEmptyValue : value;
    // Without the minimum of 0 a long value would keep its natural width and run out of the card.
    // With it the text is cut with an ellipsis, and the tooltip still holds the whole value.
    ui::Text(c, shown).Grow(1).MinWidth(0).FontSize(12).SingleLine().Ellipsis("…").Tooltip(shown);
  });
}

}  // namespace agentclient

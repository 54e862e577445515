/*
 * Builds the sign-in form and the settings page from the controller's state on each drawing pass,
 * and turns input into calls on the agent service. Text inputs write straight into controller
 * fields, and both forms edit the same server field. The region segment and the switches instead
 * show values worked out again in each pass, so they follow whatever the fields or the stored
 * settings say now. Saving, switching and signing out go through run with lambdas that hold their
 * own service pointer and values. A server address is checked before run is reached, so a refused
 * one only sets an error message.
 */
#include "agent-client/native_settings.h"

#include <functional>
#include <vector>

#include "agent-client/app.h"
#include "agent-client/native_design.h"
#include "agent-client/native_ui.h"
#include "agent-client/updates.h"
#include "base/strings.h"
#include "base/url.h"
#include "pkg/agentcore/cloud_api.h"
#include "qelo/ui/builder.h"
#include "qelo/ui/modifiers.h"
#include "qelo/ui/textinput.h"
#include "qelo/ui/toggle.h"
#include "qelo/ui/widgets.h"
#include "qelo/ui/widgets_select.h"

namespace agentclient {

int64_t serverRegion(const std::string& server) {
  if (server == agentcore::kDefaultServer) return 0;
  if (server == agentcore::kChinaAccelerationServer) return 1;
  // One extra character is enough to end here: the China endpoint followed by "/" gives -1.
  return -1;
}

void nativeUI::setupView(ui::Context& c) {
  card(c, tr("Account", "账户"), [&] {
    serverFields(c);
    field(c, "hostname", tr("Computer name", "电脑名称"), &hostname, false);

    // authMode is what counts and the index is derived from it in each pass; a value other than
    // kAuthModePassword selects the API key. OnChange translates the clicked index back.
    authModeIndex_ = authMode == kAuthModePassword ? 1 : 0;
    c.Key("auth-mode");
    ui::Segmented(c, &authModeIndex_, {"API Key", tr("Email & password", "邮箱与密码")})
        .Disabled(busy)
        .OnChange([this] { authMode = std::string(authModeIndex_ == 0 ? kAuthModeAPIKey : kAuthModePassword); });

    // Switching the mode swaps the inputs but clears nothing: text in the hidden ones stays in
    // email, password or apiKey.
    if (authMode == kAuthModePassword) {
      field(c, "email", tr("Email", "邮箱"), &email, false);
      field(c, "password", tr("Password", "密码"), &password, true);
    } else {
      field(c, "api-key", "API Key / User Token", &apiKey, true);
    }

    ui::PrimaryButton(c, busy ? tr("Connecting…", "正在连接…") : tr("Connect", "连接"))
        .Disabled(busy)
        .OnClick([this] { connect(); });
  });
}

void nativeUI::serverFields(ui::Context& c) {
  regionControl(c);
  field(c, "server", tr("API server", "API 服务器"), &server, false);
}

void nativeUI::regionControl(ui::Context& c) {
  // Recomputed from the text in each pass, so typing an endpoint moves the segment without a
  // click. A click goes the other way and only fills in server; nothing is stored until the user
  // connects or saves.
  regionIndex_ = serverRegion(server);
  c.Key("server-region");
  ui::Segmented(c, &regionIndex_, {tr("Global", "国际节点"), tr("China acceleration", "中国加速节点")})
      .Disabled(busy)
      .OnChange([this] {
        server = std::string(regionIndex_ == 0 ? agentcore::kDefaultServer : agentcore::kChinaAccelerationServer);
      });
}

// The input edits *value directly, so value must outlive the pass; callers hand in controller
// members. The accessible label is the caption plus " input", for example "Email input", which
// tells the input from the caption above it.
void nativeUI::field(ui::Context& c, const std::string& id, const std::string& label, std::string* value,
                     bool secret) {
  ui::Column(c).Gap(6).Children([&] {
    ui::Text(c, label).FontSize(12).TextColor(c.Theme()->TextMuted);
    c.Key(id);
    ui::Element input =
        ui::TextInput(c, value).Label(label + tr(" input", "输入框")).WidthPercent(100).Disabled(busy);
    if (secret) input.Password();
  });
}

void settingsGroup(ui::Context& c, const std::string& title, const ui::Func<void()>& body) {
  const ui::Theme& t = *c.Theme();
  ui::Column(c).Gap(8).Margin(0, 0, 8).Children([&] {
    ui::Text(c, title).FontSize(11).Bold().TextColor(t.TextMuted).Padding(0, 2);
    ui::Column(c).WidthPercent(100).Radius(10).Background(t.Surface).Border(1, t.Border).Children([&] {
      if (body) body();
    });
  });
}

void settingsRow(ui::Context& c, const std::string& label, const std::string& description, bool first,
                 const ui::Func<void()>& control) {
  const ui::Theme& t = *c.Theme();
  ui::Element row = ui::Row(c).Padding(14, 16).Gap(16).AlignItems(ui::AlignCenter);
  // The divider between the rows of a card.
  if (!first) row.BorderWidth(1, 0, 0, 0).BorderColor(t.Border);
  row.Children([&] {
    // This column takes the free width and may shrink below its text's natural width, while the
    // control's column may not shrink. A long path in the description therefore cannot squeeze the
    // control.
    ui::Column(c).Grow(1).MinWidth(0).Gap(4).Children([&] {
      ui::Text(c, label).FontSize(13);
      if (!description.empty()) ui::Text(c, description).FontSize(11).TextColor(t.TextMuted);
    });
    ui::Row(c).Shrink(0).AlignItems(ui::AlignCenter).Children([&] {
      if (control) control();
    });
  });
}

void nativeUI::settingsView(ui::Context& c) {
  settingsGroup(c, tr("Appearance", "外观"), [&] {
    settingsRow(c, tr("Language", "界面语言"), "", true, [&] {
      c.Key("language");
      // Bound to language itself, so changeLanguage finds the new choice already in place. The
      // label names both languages and stays the same whichever is chosen.
      ui::Select(c, &language, {std::string(kLanguageEnglish), std::string(kLanguageChinese)})
          .Width(142)
          .Label("Language / 语言")
          .OnChange([this] { changeLanguage(); });
    });
  });

  settingsGroup(c, tr("Connection", "连接"), [&] { serverSection(c); });

  settingsGroup(c, tr("Background service", "后台服务"), [&] { serviceSwitches(c); });

  settingsGroup(c, tr("Software updates", "软件更新"), [&] {
    settingsRow(c, "Orvanta", tr("Current version · ", "当前版本 · ") + std::string(appVersion), true, [&] {
      ui::Button(c, tr("Check for updates", "检查更新")).Disabled(busy || updating).OnClick([this] {
        checkUpdates();
      });
    });
    updateAreas(c);
  });

  settingsGroup(c, tr("About this device", "设备信息"), [&] {
    const ui::Theme& t = *c.Theme();
    settingsRow(c, tr("Platform", "运行平台"), "", true,
                [&] { ui::Text(c, "darwin / amd64").FontSize(12).TextColor(t.TextMuted); });
    settingsRow(c, tr("Log file", "日志文件"), config.LogFile, false, [&] {
      ui::Button(c, tr("Copy path", "复制路径")).Disabled(config.LogFile.empty()).OnClick([this] {
        copyText(config.LogFile);
      });
    });
    if (!config.PrintEngineMessage.empty()) {
      ui::Text(c, config.PrintEngineMessage).FontSize(11).TextColor(t.TextMuted).Padding(0, 16, 14);
    }
  });

  if (status.Configured) {
    settingsGroup(c, tr("Account", "账户"), [&] {
      settingsRow(c, tr("Sign out", "退出登录"),
                  tr("Disconnect this computer from your workspace.", "断开这台电脑与工作空间的连接。"), true, [&] {
                    ui::Button(c, tr("Sign out", "退出登录"))
                        .TextColor(c.Theme()->Danger)
                        .Disabled(busy)
                        .OnClick([this] { signOut(); });
                  });
    });
  }
}

void nativeUI::serverSection(ui::Context& c) {
  ui::Column(c).Padding(14, 16).Gap(10).Children([&] {
    ui::Text(c, tr("Server region", "服务器节点")).FontSize(13);
    regionControl(c);
    ui::Row(c).Gap(8).Children([&] {
      c.Key("server");
      ui::TextInput(c, &server)
          .Grow(1)
          .MinWidth(0)
          .Label(tr("API server input", "API 服务器输入框"))
          .Disabled(busy);
      // Compares the raw text with the stored address: a single added space enables Save, although
      // the trimmed address that is then sent equals the stored one.
      ui::Button(c, tr("Save", "保存")).Disabled(busy || server == config.Server).OnClick([this] { saveServer(); });
    });
  });
}

void nativeUI::saveServer() {
  // Only this copy is trimmed; server keeps the text as typed, so the input does not change under
  // the user.
  std::string trimmed = base::TrimSpace(server);
  auto u = base::ParseUrl(trimmed);
  if (!u.ok() || u->Host.empty() || (u->Scheme != "http" && u->Scheme != "https")) {
    errorMessage = tr("Enter a valid server URL.", "请输入有效的服务器地址。");
    return;
  }
  // The agent's credentials travel to this server; in clear only within the machine.
  if (u->Scheme == "http" && !isLoopbackHost(u->Hostname())) {
    errorMessage = tr("Use an HTTPS server URL.", "请使用 HTTPS 服务器地址。");
    return;
  }
  // The address and the service pointer are captured by value, so typing on while the action runs
  // cannot change what is sent.
  run([service = agent, trimmed] { return service->SetServer(trimmed); });
}

void nativeUI::serviceSwitches(ui::Context& c) {
  // Each switch shows a copy of the stored value made in this pass; a click
  // flips the copy and hands it to the service. Until the action has run the
  // next passes show the stored value again.
  struct serviceSwitch {
    const char* key;
    std::string label, description;
    bool* shown;
    std::function<base::Error(appService&, bool)> set;
  };
  loginSwitch_ = config.LaunchAtLoginEnabled;
  localSwitch_ = config.LocalPrintEnabled;
  virtualSwitch_ = config.VirtualFilePrinterEnabled;
  std::string local = tr("Allow apps on this computer to submit print jobs.", "允许本机应用提交打印任务。");
  // The address appears only while the service is on, even when it is known; the folder below
  // follows the same rule.
  if (config.LocalPrintEnabled && !config.LocalPrintAddr.empty()) local += "\n" + config.LocalPrintAddr;
  std::string files = tr("Save print output as files on this computer.", "将打印内容保存为本机文件。");
  if (config.VirtualFilePrinterEnabled && !config.VirtualFilePrinterDir.empty()) {
    files += "\n" + config.VirtualFilePrinterDir;
  }
  const serviceSwitch switches[] = {
      {"login", tr("Launch at login", "开机启动"),
       tr("Start Orvanta when you sign in.", "登录系统后自动运行 Orvanta。"), &loginSwitch_,
       [](appService& s, bool on) { return s.SetLaunchAtLoginEnabled(on); }},
      {"local", tr("Local printing API", "本地打印 API"), local, &localSwitch_,
       [](appService& s, bool on) { return s.SetLocalPrintEnabled(on); }},
      {"virtual", tr("Virtual file printer", "虚拟文件打印机"), files, &virtualSwitch_,
       [](appService& s, bool on) { return s.SetVirtualFilePrinterEnabled(on); }},
  };
  bool first = true;
  for (const serviceSwitch& sw : switches) {
    settingsRow(c, sw.label, sw.description, first, [&] {
      c.Key(sw.key);
      ui::Switch(c, sw.shown).Label(sw.label).Disabled(busy).OnChange([this, shown = sw.shown, set = sw.set] {
        // The flipped value is read here, before run, because the next pass overwrites the member
        // behind shown with the stored value. shown and set are copied out of sw, since the
        // switches array is gone by the time of a click.
        run([service = agent, on = *shown, set] { return set(*service, on); });
      });
    });
    first = false;
  }
}

void nativeUI::updateAreas(ui::Context& c) {
  const ui::Theme& t = *c.Theme();
  if (updateResult && updateResult->UpdateAvailable) {
    const UpdateCheckResult& r = *updateResult;
    ui::Column(c).Padding(0, 16, 14).Gap(8).Children([&] {
      ui::Text(c, tr("Available · ", "可更新至 · ") + r.LatestVersion).FontSize(12).TextColor(t.Accent);
      ui::Row(c).Gap(8).Children([&] {
        if (r.CanSelfUpdate) {
          ui::PrimaryButton(c, tr("Install & restart", "安装并重启")).Disabled(updating || busy).OnClick([this] {
            installUpdate();
          });
        }
        // Only an HTTPS package is offered for download.
        if (isHTTPSDownloadURL(r.DownloadURL)) {
          ui::Button(c, tr("Download manually", "手动下载")).OnClick([this] {
            // Looks the result up again instead of using r, which is valid only for this pass: the
            // result may have been replaced or dropped between drawing and click.
            if (updateResult && isHTTPSDownloadURL(updateResult->DownloadURL)) openURL(updateResult->DownloadURL);
          });
        }
      });
      if (!r.Notes.empty()) ui::Text(c, r.Notes).FontSize(12);
    });
  }
  // Independent of the result above: an update in progress shows its bar even when updateResult is
  // empty, and a message such as "You're up to date." shows without a bar.
  if (updating || !updateMessage.empty()) {
    ui::Column(c).Padding(0, 16, 14).Gap(8).Children([&] {
      if (updating) ui::Progress(c, updateProgress).WidthPercent(100).Label(tr("Update progress", "更新进度"));
      if (!updateMessage.empty()) ui::Text(c, updateMessage).FontSize(12).TextColor(t.TextMuted);
    });
  }
}

void nativeUI::signOut() {
  run([service = agent] { return service->clearAuthState("signed out"); });
  // run has been called by now, so preview still gets its notice, but the page and the typed
  // credentials stay.
  if (preview) return;
  // The form starts empty for the next sign-in; the service forgets the
  // credentials in the background.
  page = "setup";
  apiKey.clear();
  password.clear();
}

}  // namespace agentclient

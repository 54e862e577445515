// The settings page on screen: the view in a stand-in window on the fake
// service, driven through the assistive client by role and label.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent-client/native_screen_test_util.h"
#include "agent-client/native_settings.h"
#include "agent-client/native_ui.h"
#include "base/errors.h"
#include "pkg/agentcore/cloud_api.h"
#include "qelo/ui/engine.h"
#include "qelo/ui/gpu_parity_test.h"
#include "qelo/ui/window_host.h"
#include "standin/control/app.h"

namespace agentclient {
namespace {

namespace ax = standin::access;

// Strings, so that rows can append to them: kChina + "/" is the near miss that must not count as
// the China endpoint.
const std::string kGlobal(agentcore::kDefaultServer);
const std::string kChina(agentcore::kChinaAccelerationServer);
// The Command bit (1 << 20) of macOS key events; retype sends it with "a" to select the whole
// field.
constexpr uint64_t kCommand = 0x100000;

// What the service reports for a signed-in computer, every service off.
AgentConfig storedConfig() {
  // The local address and the print folder are filled in although both services are off, so a page
  // that showed them regardless of the switch would be caught.
  return {.Server = kGlobal,
          .Hostname = "studio-mac",
          .AuthMode = "api_key",
          .HasAPIKey = true,
          .LocalPrintAddr = "127.0.0.1:17891",
          .VirtualFilePrinterDir = "/Users/ops/Orvanta Prints",
          .PrintEngineStatus = "ok",
          .PrintEngineMessage = "system print engine",
          .Version = "0.1.58",
          .LogFile = "/Users/ops/Library/Application Support/orvanta/agent-client/agent.log"};
}

// Runs the settings page against a scripted service. The usual order is: close the old window,
// make a fresh service, script its answers, then open. SetUp has already made the first service,
// so a test that needs one window can script it and call openSettings directly.
class SettingsScreen : public uitest::screen {
 protected:
  void SetUp() override {
    uitest::screen::SetUp();
    freshService();
  }
  // A new fake service, signed in, with the stored settings; the window must
  // be closed or reopened after it.
  void freshService() {
    service = std::make_shared<uitest::fakeService>();
    service->setStatus({.Configured = true, .Connected = true, .ComputerID = "mac-7", .Hostname = "studio-mac"});
    service->setConfig(storedConfig());
  }

  // The window, tall enough for the whole page, on the settings page.
  void openSettings(const std::string& language = "English", bool preview = false) {
    open(language, preview, 900, 1120);
    // Has to follow open, which makes a new controller and so would discard a page set earlier.
    // The extra frame draws the page and publishes its controls to find.
    ui->page = "settings";
    frame();
  }
  // A new window on a new service.
  void reopen(const std::string& language = "English") {
    // Closing first keeps freshService from swapping the service while a window still runs on the
    // old one. Table tests call this once per row, so no row sees the actions or messages of the
    // one before.
    win.reset();
    freshService();
    openSettings(language);
  }
  // A new window on the service as the test scripted it.
  void reopenOn(const AgentConfig& cfg, const std::string& language = "English") {
    win.reset();
    freshService();
    // Replaces the stored settings that freshService has just put in, and does so before the
    // window opens, so the page starts out with cfg.
    service->setConfig(cfg);
    openSettings(language);
  }

  uintptr_t button(const std::string& label) { return find("AXButton", label); }
  // The label is taken through ui->tr, so the lookup works in both languages, but only once open
  // has made the controller.
  uintptr_t serverInput() { return find("AXTextField", ui->tr("API server input", "API 服务器输入框")); }
  // A missing element fails the test and prints the tree. ASSERT cannot be used in a function that
  // returns a value, so the caller carries on; ask only about controls that should exist. An
  // absent attribute reads as false.
  bool enabled(uintptr_t e) {
    EXPECT_NE(e, 0u) << tree();
    return ax::Attribute(e, "AXEnabled") == "1";
  }
  // Serves switches and region segments alike, since both report "1" as their value when selected.
  // Within this class the name hides the inherited service pointer, so tests script service
  // instead.
  bool on(uintptr_t e) {
    EXPECT_NE(e, 0u) << tree();
    return ax::Attribute(e, "AXValue") == "1";
  }
  // Unlike the inherited version, which wants one whole static text, this finds a substring
  // anywhere in the printed tree, including titles and labels. Put quotes around a short word to
  // match it as a whole string.
  bool shows(const std::string& text) { return tree().find(text) != std::string::npos; }

  // Replaces the field's text with what is typed.
  void retype(uintptr_t field, const std::string& text) {
    // Select all and Delete empty the field first, because type clicks into it again and that
    // click would drop a selection. In an empty field it no longer matters where the caret lands.
    // Only characters in type's key table can be used.
    click(field);
    win->Key(0, "a", kCommand);
    win->Key(51, "\x7f");  // Delete
    type(field, text);
  }
  // Waits until the running action has handed back, then draws it.
  void settle() {
    // A failed ASSERT leaves only this helper, not the test that called it, so the checks after
    // the call still run.
    ASSERT_TRUE(win->RunUntil([&] { return !ui->busy; }));
    frame();
  }

};

// Each row opens on a stored server, checks which segment shows, clicks one and checks the text.
// An unknown address shows Global as selected, so clicking Global there is no change and leaves
// the address alone, while clicking China acceleration replaces it.
TEST_F(SettingsScreen, TheRegionControlRecognisesEndpointsExactlyAndOnlyFillsTheInput) {
  struct row {
    const char* name;
    std::string server;
    bool globalShown;  // else "China acceleration"
    const char* click;
    std::string after;
  } rows[] = {
      {"a typed address shows Global; a click on it changes nothing", "https://print.example", true, "Global",
       "https://print.example"},
      {"China over a typed address", "https://print.example", true, "China acceleration", kChina},
      {"the China endpoint with a trailing slash is a typed address", kChina + "/", true, "China acceleration",
       kChina},
      {"the China endpoint", kChina, false, "Global", kGlobal},
      {"the default endpoint", kGlobal, true, "China acceleration", kChina},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    AgentConfig cfg = storedConfig();
    cfg.Server = r.server;
    reopenOn(cfg);
    EXPECT_EQ(on(find("AXRadioButton", "Global")), r.globalShown);
    EXPECT_EQ(on(find("AXRadioButton", "China acceleration")), !r.globalShown);
    EXPECT_EQ(ax::Attribute(serverInput(), "AXValue"), r.server);
    EXPECT_FALSE(enabled(button("Save"))) << "the stored server";
    click(find("AXRadioButton", r.click));
    EXPECT_EQ(ui->server, r.after);
    EXPECT_EQ(ax::Attribute(serverInput(), "AXValue"), r.after);
    // Save follows the text, not the click: the first row ends on the address it began with and
    // stays disabled, while kChina + "/" turned into kChina differs by one character and enables
    // it.
    EXPECT_EQ(enabled(button("Save")), r.after != r.server);
    EXPECT_TRUE(service->actions().empty()) << "choosing a region saves nothing";
  }
}

TEST_F(SettingsScreen, TypingAnEndpointSelectsItsSegment) {
  openSettings();
  retype(serverInput(), kChina);
  EXPECT_EQ(ui->server, kChina);
  EXPECT_TRUE(on(find("AXRadioButton", "China acceleration")));
  // The extra slash makes serverRegion return -1, so the control falls back to its first segment.
  // The address must survive that, because only a click may write to server.
  retype(serverInput(), kChina + "/");
  EXPECT_TRUE(on(find("AXRadioButton", "Global")));
  EXPECT_EQ(ui->server, kChina + "/") << "the typed address stays";
}

// Save compares the text as typed with the stored server; the service gets it
// trimmed, and the input keeps what was typed.
TEST_F(SettingsScreen, SaveComparesExactlyAndSendsTheTrimmedAddress) {
  struct row {
    const char* name;
    std::string typed;
    bool enabled;
    std::string sent;  // empty: Save is disabled
  } rows[] = {
      {"the stored server", kGlobal, false, ""},
      {"spaces around it", "  " + kGlobal + " ", true, kGlobal},
      {"a trailing slash", kGlobal + "/", true, kGlobal + "/"},
      {"the scheme in capitals", "HTTPS://print.example", true, "HTTPS://print.example"},
      {"loopback over http", "http://127.0.0.1:8080", true, "http://127.0.0.1:8080"},
      {"localhost over http", "http://localhost:8080", true, "http://localhost:8080"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    reopen();
    retype(serverInput(), r.typed);
    // Checks the typing itself first; a lost key would otherwise look like a fault in the
    // comparison or in the trimming.
    ASSERT_EQ(ui->server, r.typed);
    EXPECT_EQ(enabled(button("Save")), r.enabled);
    // A disabled Save has nothing to click, so the row for the stored server ends here.
    if (!r.enabled) continue;
    click(button("Save"));
    settle();
    EXPECT_EQ(service->actions(), std::vector<std::string>{"SetServer(" + r.sent + ")"});
    EXPECT_EQ(ui->message, "Saved.");
    EXPECT_EQ(ui->errorMessage, "");
    EXPECT_EQ(ax::Attribute(serverInput(), "AXValue"), r.typed) << "the input keeps the text as typed";
    // The fake records SetServer without changing its settings, so the typed text still differs
    // from the stored address.
    EXPECT_TRUE(enabled(button("Save"))) << "the stored server is still the old one";
  }
}

TEST_F(SettingsScreen, SaveRefusesAnAddressThatIsNotHTTPOrHTTPSOrSendsCredentialsInClear) {
  struct row {
    const char* name;
    const char* language;
    std::string typed;
    const char* banner;
  } rows[] = {
      {"no scheme", "English", "print.example", "Enter a valid server URL."},
      {"ftp", "English", "ftp://print.example", "Enter a valid server URL."},
      {"no host", "English", "https://", "Enter a valid server URL."},
      {"remote http", "English", "http://print.example", "Use an HTTPS server URL."},
      {"remote http in Chinese", "简体中文", "http://print.example", "请使用 HTTPS 服务器地址。"},
      {"ftp in Chinese", "简体中文", "ftp://print.example", "请输入有效的服务器地址。"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    reopen(r.language);
    retype(serverInput(), r.typed);
    click(button(ui->tr("Save", "保存")));
    EXPECT_EQ(ui->errorMessage, r.banner);
    EXPECT_TRUE(shows(r.banner)) << "in the banner";
    EXPECT_EQ(ui->server, r.typed) << "the input keeps the text";
    EXPECT_FALSE(ui->busy);
    EXPECT_TRUE(service->actions().empty()) << "nothing reaches the service";
  }
}

// Each switch shows the stored value, hands the flipped one to the service and
// shows what the service stored once the action has run: the old value again
// when it refused or kept it.
TEST_F(SettingsScreen, SwitchesHandTheFlipAndFallBackToWhatTheServiceStored) {
  struct row {
    const char* label;
    const char* op;
    // Names the setting a row is about, so one loop can script and check three different switches
    // through after.*r.field.
    bool AgentConfig::*field;
    const char* error;  // the service's answer; empty: stored
  } rows[] = {
      {"Launch at login", "SetLaunchAtLoginEnabled", &AgentConfig::LaunchAtLoginEnabled, ""},
      {"Launch at login", "SetLaunchAtLoginEnabled", &AgentConfig::LaunchAtLoginEnabled,
       "write launch agent: permission denied"},
      {"Local printing API", "SetLocalPrintEnabled", &AgentConfig::LocalPrintEnabled, ""},
      {"Local printing API", "SetLocalPrintEnabled", &AgentConfig::LocalPrintEnabled,
       "failed to save local config: open config.json: permission denied"},
      {"Virtual file printer", "SetVirtualFilePrinterEnabled", &AgentConfig::VirtualFilePrinterEnabled, ""},
      {"Virtual file printer", "SetVirtualFilePrinterEnabled", &AgentConfig::VirtualFilePrinterEnabled,
       "failed to save local config: open config.json: permission denied"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.label) + " " + r.error);
    reopen();
    bool refused = *r.error != 0;
    if (refused) service->failWith(r.op, base::NewError(r.error));
    EXPECT_FALSE(on(find("AXCheckBox", r.label)));

    // Held before the click, so the action is certain to be still running during the next checks.
    // Without the hold it could finish first, and the switch would already show the new value.
    service->hold(r.op);
    click(find("AXCheckBox", r.label));
    ASSERT_TRUE(service->waitStarted(r.op));
    frame();
    EXPECT_FALSE(on(find("AXCheckBox", r.label))) << "the stored value until the action has run";
    EXPECT_FALSE(enabled(find("AXCheckBox", r.label)));
    // What the service stores: a refused change is not stored; a save
    // failure still leaves the change in effect.
    AgentConfig after = storedConfig();
    // False only for a refused launch at login. With an error from SetLocalPrintEnabled this is
    // true, so the row expects the switch on and the error in the banner together.
    after.*r.field = std::string(r.op) != "SetLaunchAtLoginEnabled" || !refused;
    service->setConfig(after);
    // The new settings have to be in place before the release, because the page is expected to
    // show them as soon as the action has handed back.
    service->release(r.op);
    settle();

    EXPECT_EQ(service->actions(), std::vector<std::string>{std::string(r.op) + "(true)"});
    EXPECT_EQ(on(find("AXCheckBox", r.label)), after.*r.field);
    EXPECT_EQ(ui->errorMessage, r.error);
    if (refused) {
      EXPECT_TRUE(shows(r.error)) << "in the banner";
    }
    EXPECT_EQ(ui->message, refused ? "" : "Saved.");
  }
}

TEST_F(SettingsScreen, ASwitchedOnServiceShowsItsAddressOrFolderOnASecondLine) {
  struct row {
    const char* name;
    bool local, files;
    std::string addr, dir;
    const char* localText;
    const char* filesText;
  } rows[] = {
      {"on with both", true, true, "127.0.0.1:17891", "/Users/ops/Prints",
       "Allow apps on this computer to submit print jobs.\n127.0.0.1:17891",
       "Save print output as files on this computer.\n/Users/ops/Prints"},
      {"on without them", true, true, "", "", "Allow apps on this computer to submit print jobs.",
       "Save print output as files on this computer."},
      {"off though known", false, false, "127.0.0.1:17891", "/Users/ops/Prints",
       "Allow apps on this computer to submit print jobs.", "Save print output as files on this computer."},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    AgentConfig cfg = storedConfig();
    cfg.LocalPrintEnabled = r.local;
    cfg.VirtualFilePrinterEnabled = r.files;
    cfg.LocalPrintAddr = r.addr;
    cfg.VirtualFilePrinterDir = r.dir;
    reopenOn(cfg);
    // The description and its second line form one static text, so the label holds the line feed.
    // find compares whole strings: an address shown for a service that is off would make this
    // lookup fail.
    EXPECT_NE(find("AXStaticText", r.localText), 0u) << tree();
    EXPECT_NE(find("AXStaticText", r.filesText), 0u) << tree();
    EXPECT_EQ(on(find("AXCheckBox", "Local printing API")), r.local);
  }
}

TEST_F(SettingsScreen, SignOutLeavesForSetupAtOnceAndShowsASaveFailureThere) {
  struct row {
    const char* name;
    const char* error;
  } rows[] = {
      {"saved", ""},
      {"the login file could not be cleared", "failed to clear local login: open config.json: permission denied"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    reopen();
    if (*r.error) service->failWith("clearAuthState", base::NewError(r.error));
    // Stands in for credentials left over from an earlier visit to the form; signOut has to clear
    // both.
    ui->apiKey = "typed-key";
    ui->password = "typed-password";
    // Keeps the service from answering, so the checks after the click prove that the page changes
    // and the fields empty without its reply.
    service->hold("clearAuthState");
    click(button("Sign out"));
    EXPECT_EQ(ui->page, "setup") << "without waiting for the service";
    EXPECT_EQ(ui->apiKey, "");
    EXPECT_EQ(ui->password, "");
    ASSERT_TRUE(service->waitStarted("clearAuthState"));
    // From here on the service reports a computer that is not signed in, as it would after a real
    // sign-out, even in the row where clearing the login file fails.
    service->setStatus({});
    service->release("clearAuthState");
    settle();
    EXPECT_EQ(service->actions(), std::vector<std::string>{"clearAuthState(signed out)"});
    EXPECT_EQ(ui->page, "setup");
    EXPECT_EQ(ui->errorMessage, r.error);
    if (*r.error) {
      EXPECT_TRUE(shows(r.error)) << "in the banner above setup";
    }
  }
}

TEST_F(SettingsScreen, TheAccountGroupFollowsTheConfiguredStatus) {
  openSettings();
  EXPECT_NE(button("Sign out"), 0u);
  EXPECT_TRUE(enabled(button("Sign out")));
  // Changed on the controller directly, since only the drawing is tested; the next frame leaves
  // the whole group out.
  ui->status.Configured = false;
  frame();
  EXPECT_EQ(button("Sign out"), 0u);
  EXPECT_FALSE(shows("\"Account\""));
}

TEST_F(SettingsScreen, WhileBusyTheControlsThatActAreDisabledAndTheOthersNot) {
  // Scripted so that the later check finds an update that can be both installed and downloaded;
  // otherwise neither button would exist to be tested.
  service->setUpdateChecks({UpdateCheckResult{.CanSelfUpdate = true,
                                              .LatestVersion = "0.1.60",
                                              .UpdateAvailable = true,
                                              .DownloadURL = "https://downloads.example/orvanta-0.1.60.dmg"}});
  openSettings();
  ui->checkUpdates();
  ASSERT_TRUE(win->RunUntil([&] { return !ui->busy; }));
  // Makes the text differ from the stored server. Save would be disabled anyway if they were
  // equal, and the check below would prove nothing about busy.
  retype(serverInput(), "https://print.example");
  service->hold("RestartAgent");
  ui->restart();
  ASSERT_TRUE(service->waitStarted("RestartAgent"));
  frame();
  for (uintptr_t e : {find("AXRadioButton", "China acceleration"), serverInput(), button("Save"),
                      find("AXCheckBox", "Launch at login"), find("AXCheckBox", "Local printing API"),
                      find("AXCheckBox", "Virtual file printer"), button("Check for updates"),
                      button("Install & restart"), button("Sign out")}) {
    EXPECT_FALSE(enabled(e)) << ax::Attribute(e, "AXTitle").value_or("");
  }
  // These three stay usable because none of them starts an action on the service: one changes the
  // language, one opens a link and one copies text.
  for (uintptr_t e : {find("AXPopUpButton", "Language / 语言"), button("Download manually"), button("Copy path")}) {
    EXPECT_TRUE(enabled(e)) << ax::Attribute(e, "AXTitle").value_or("");
  }
  // TearDown runs the window until busy clears, which a held action would prevent.
  service->release("RestartAgent");
}

TEST_F(SettingsScreen, CopyPathPutsTheLogFileOnTheClipboard) {
  std::vector<std::string> copied;
  openSettings();
  // Set after openSettings, because the controller it belongs to is made there.
  ui->clipboard = [&](const std::string& text) { copied.push_back(text); };
  ui->errorMessage = "an earlier error";
  click(button("Copy path"));
  EXPECT_EQ(copied, std::vector<std::string>{storedConfig().LogFile});
  EXPECT_EQ(ui->message, "Copied to clipboard.");
  EXPECT_EQ(ui->errorMessage, "an earlier error") << "not touched";
  EXPECT_TRUE(service->actions().empty());

  AgentConfig cfg = storedConfig();
  cfg.LogFile = "";
  reopenOn(cfg);
  EXPECT_FALSE(enabled(button("Copy path")));
  EXPECT_EQ(find("AXStaticText", storedConfig().LogFile), 0u);
}

// Group 4 follows the update fields alone.
TEST_F(SettingsScreen, TheUpdateAreasFollowTheResultAndTheSelfUpdate) {
  // install, download and bar say which controls should exist, not whether they are enabled: in
  // the "updating" row the install button is present but disabled.
  struct row {
    const char* name;
    std::optional<UpdateCheckResult> result;
    bool updating;
    std::string message;
    bool install, download, bar;
  } rows[] = {
      {"nothing known", std::nullopt, false, "", false, false, false},
      {"up to date", UpdateCheckResult{.LatestVersion = "0.1.58"}, false, "You're up to date.", false, false, false},
      {"installable and downloadable",
       UpdateCheckResult{.CanSelfUpdate = true,
                         .Notes = "Faster label printing.",
                         .LatestVersion = "0.1.60",
                         .UpdateAvailable = true,
                         .DownloadURL = "https://downloads.example/orvanta-0.1.60.dmg"},
       false, "", true, true, false},
      {"a file: package is not offered",
       UpdateCheckResult{.LatestVersion = "0.1.60", .UpdateAvailable = true, .DownloadURL = "file:///tmp/o.dmg"},
       false, "", false, false, false},
      {"an http: package is not offered",
       UpdateCheckResult{.LatestVersion = "0.1.60",
                         .UpdateAvailable = true,
                         .DownloadURL = "http://downloads.example/orvanta-0.1.60.dmg"},
       false, "", false, false, false},
      {"updating", UpdateCheckResult{.CanSelfUpdate = true, .LatestVersion = "0.1.60", .UpdateAvailable = true},
       true, "Downloading 25%", true, false, true},
      {"updating, nothing known", std::nullopt, true, "", false, false, true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    reopen();
    // Written straight into the controller, so the rows can cover combinations that are awkward to
    // reach through events. The progress is 0.25 throughout, yet a bar may appear only while
    // updating.
    ui->updateResult = r.result;
    ui->updating = r.updating;
    ui->updateProgress = 0.25;
    ui->updateMessage = r.message;
    frame();
    bool available = r.result && r.result->UpdateAvailable;
    EXPECT_EQ(shows("Available · 0.1.60"), available);
    EXPECT_EQ(button("Install & restart") != 0, r.install);
    // enabled fails the test for a missing element, so it is asked only where the button should
    // exist.
    if (r.install) {
      EXPECT_EQ(enabled(button("Install & restart")), !r.updating);
    }
    EXPECT_EQ(button("Download manually") != 0, r.download);
    EXPECT_EQ(find("AXProgressIndicator", "Update progress") != 0, r.bar);
    if (!r.message.empty()) {
      EXPECT_NE(find("AXStaticText", r.message), 0u);
    }
    EXPECT_EQ(shows("Faster label printing."), r.result && !r.result->Notes.empty());
    EXPECT_EQ(enabled(button("Check for updates")), !r.updating);
  }
}

TEST_F(SettingsScreen, InstallDownloadAndProgressEvents) {
  const std::string url = "https://downloads.example/orvanta-0.1.60.dmg";
  service->setUpdateChecks({UpdateCheckResult{
      .CanSelfUpdate = true, .LatestVersion = "0.1.60", .UpdateAvailable = true, .DownloadURL = url}});
  std::vector<std::string> opened;
  openSettings();
  // Catches the address instead of opening a browser.
  ui->openURL = [&](const std::string& u) { opened.push_back(u); };
  click(button("Check for updates"));
  settle();
  EXPECT_TRUE(shows("New version available: 0.1.60"));

  click(button("Download manually"));
  EXPECT_EQ(opened, std::vector<std::string>{url});

  // No settle follows: the click alone must show the preparing text and the bar and lock both
  // buttons, before the service has sent any event.
  click(button("Install & restart"));
  EXPECT_EQ(service->actions().back(), "StartSelfUpdate");
  EXPECT_NE(find("AXStaticText", "Preparing update…"), 0u);
  uintptr_t bar = find("AXProgressIndicator", "Update progress");
  ASSERT_NE(bar, 0u) << tree();
  EXPECT_FALSE(enabled(button("Install & restart")));
  EXPECT_FALSE(enabled(button("Check for updates")));

  // 50 of 200 bytes is 0.25, which has to appear both as "25%" in the text and as the bar's value.
  // The event reaches the controller through the window's update queue, so a frame is needed
  // before looking.
  service->emit("self-update", updateEvent{.Phase = "downloading", .Written = 50, .Total = 200});
  frame();
  EXPECT_NE(find("AXStaticText", "Downloading 25%"), 0u) << tree();
  EXPECT_EQ(ax::Attribute(find("AXProgressIndicator", "Update progress"), "AXValue"), "0.25");

  // An error ends the update but keeps the result of the check, so the install button is still
  // there and can be used again.
  service->emit("self-update", updateEvent{.Phase = "error", .Message = "verify update: bad signature"});
  frame();
  EXPECT_EQ(find("AXProgressIndicator", "Update progress"), 0u);
  EXPECT_TRUE(shows("verify update: bad signature")) << "in the banner";
  EXPECT_TRUE(enabled(button("Install & restart")));
}

TEST_F(SettingsScreen, TheLanguageSelectSwitchesTheWindowAndSavesTheChoice) {
  struct row {
    const char* name;
    bool preview;
    const char* saved;
  } rows[] = {{"preview: not saved", true, "English"}, {"saved", false, "简体中文"}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    win.reset();
    freshService();
    if (r.preview) service->setServerFields(kChina, "Studio workstation");
    openSettings("English", r.preview);
    uintptr_t select = find("AXPopUpButton", "Language / 语言");
    EXPECT_EQ(ax::Attribute(select, "AXValue"), "English");
    click(select);
    // End moves to the last option, which is Chinese, and Return takes it. Each key gets its own
    // frame so the list is redrawn in between.
    win->Key(119, "");  // End
    frame();
    win->Key(36, "\r");
    frame();
    EXPECT_EQ(ui->language, "简体中文");
    EXPECT_EQ(readLanguageFile(), r.saved);
    std::string t = tree();
    for (const char* text : {"设置", "外观", "连接", "后台服务", "软件更新", "设备信息", "界面语言", "开机启动",
                             "服务器节点", "检查更新", "运行平台", "日志文件"}) {
      // The quotes make this match a whole string in the tree, so a short word such as 连接 is not
      // found inside a longer sentence.
      EXPECT_NE(t.find(std::string("\"") + text + "\""), std::string::npos) << text;
    }
    for (const char* text : {"\"Appearance\"", "\"Settings\"", "\"Check for updates\""}) {
      EXPECT_EQ(t.find(text), std::string::npos) << text;
    }
    EXPECT_NE(find("AXPopUpButton", "Language / 语言"), 0u) << "the one label in both languages";
    EXPECT_NE(find("AXCheckBox", "开机启动"), 0u);
    EXPECT_NE(find("AXStaticText", "darwin / amd64"), 0u);
  }
}

// In preview nothing reaches the service: the notice shows and the page stays.
TEST_F(SettingsScreen, PreviewChangesNothing) {
  service->setServerFields(kChina, "Studio workstation");
  openSettings("English", true);
  EXPECT_FALSE(enabled(button("Copy path"))) << "the sample settings hold no log file";
  EXPECT_FALSE(shows("system print engine"));
  // The rows keep a pointer into this string through c_str(), so it must outlive them and stay
  // unchanged.
  const std::string notice = "Preview — no device or account was changed.";
  struct row {
    const char* name;
    std::function<void()> act;
    const char* shown;
  } rows[] = {
      {"a switch", [&] { click(find("AXCheckBox", "Launch at login")); }, notice.c_str()},
      {"Save",
       [&] {
         // Save is enabled only while the text differs from the stored server, so an address has
         // to be typed before the click can do anything.
         retype(serverInput(), kGlobal);
         click(button("Save"));
       },
       notice.c_str()},
      {"sign out", [&] { click(button("Sign out")); }, notice.c_str()},
      {"check for updates", [&] { click(button("Check for updates")); }, "Preview — update check is disabled."},
  };
  // The rows share one window and run in order. Sign out is the telling one: outside preview it
  // would move to setup, and the row after it would find no button to click.
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    r.act();
    EXPECT_EQ(ui->page, "settings");
    EXPECT_FALSE(ui->busy);
    EXPECT_NE(find("AXStaticText", r.shown), 0u) << tree();
  }
  // The click in the first row flipped only the copy made for that pass, so the switch is back at
  // the stored value.
  EXPECT_FALSE(on(find("AXCheckBox", "Launch at login")));
  EXPECT_TRUE(service->actions().empty());
}

// The settings page as pictures, English and Chinese.
class SettingsGoldens : public SettingsScreen {
 protected:
  void TearDown() override {
    // The window closes first. The appearance is then set back here as well, because a failed
    // ASSERT can end the test while it is dark, and later tests would draw in dark colours.
    SettingsScreen::TearDown();
    standin::app::SetAppearance(false);
  }
  static AgentConfig servicesOn() {
    AgentConfig cfg = storedConfig();
    cfg.LaunchAtLoginEnabled = cfg.LocalPrintEnabled = cfg.VirtualFilePrinterEnabled = true;
    return cfg;
  }
};

// For each language one window goes through three update states and the open language list; the
// dark and the preview picture each get a new window. The steps build on each other, so moving one
// changes the pictures after it.
TEST_F(SettingsGoldens, Pictures) {
  const UpdateCheckResult available{.CanSelfUpdate = true,
                                    .Notes = "Faster label printing and clearer printer details.",
                                    .LatestVersion = "0.1.60",
                                    .UpdateAvailable = true,
                                    .DownloadURL = "https://downloads.example/orvanta-0.1.60.dmg"};
  for (const uitest::screenLanguage& l : uitest::kScreenLanguages) {
    SCOPED_TRACE(l.language);
    const std::string suffix = std::string("_") + l.suffix + ".png";
    reopenOn(servicesOn(), l.language);
    looksLike("settings_services_on" + suffix);

    // Puts the outcome of a check into the controller without running one; the message is built
    // through ui->tr to match the language of the picture.
    ui->updateResult = available;
    ui->updateMessage = ui->tr("New version available: ", "发现新版本：") + "0.1.60";
    frame();
    looksLike("settings_update_available" + suffix);

    click(button(ui->tr("Install & restart", "安装并重启")));
    service->emit("self-update", updateEvent{.Phase = "downloading", .Written = 50, .Total = 200});
    frame();
    looksLike("settings_updating" + suffix);

    // The update is still running here, so this picture holds the progress bar as well. The list
    // is left open because the next reopenOn closes the window.
    click(find("AXPopUpButton", "Language / 语言"));
    looksLike("language_select" + suffix);

    // Set before the window is made, so that it opens dark, and set back before the preview window
    // below.
    standin::app::SetAppearance(true);
    reopenOn(servicesOn(), l.language);
    looksLike("settings_dark" + suffix);
    standin::app::SetAppearance(false);

    win.reset();
    freshService();
    service->setServerFields(kChina, "Studio workstation");
    service->setStatus({.Configured = true, .Connected = true, .ComputerID = "Preview device",
                        .Hostname = "Studio workstation", .Printers = 2, .JobsTotal = 24});
    open(l.language, true, 900, 1120);
    ui->page = "settings";
    frame();
    looksLike("settings_preview" + suffix);
    // Closes the preview window before the next language starts, and leaves TearDown no window to
    // wait for after the last one.
    win.reset();
  }
}

}  // namespace
}  // namespace agentclient

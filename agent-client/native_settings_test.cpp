/*
 * Drives the setup page through the accessibility client and checks what the form, the banner and
 * the service each end up with. A test sets the service's config, opens a window on it, finds
 * controls by role and label, clicks or types, then compares the fields of ui and the calls
 * recorded in service->actions(). The config has to be set before the window opens, because
 * nativeUI copies it into the form when it is built. Tests that loop over rows drop the window at
 * the end of each pass, so that no typed text carries over to the next.
 */
#include "agent-client/native_settings.h"

#include <gtest/gtest.h>

#include <string>

#include "agent-client/native_screen_test_util.h"
#include "agent-client/native_ui.h"
#include "pkg/agentcore/cloud_api.h"
#include "qelo/ui/engine.h"
#include "qelo/ui/gpu_parity_test.h"
#include "qelo/ui/window_host.h"

namespace agentclient {
namespace {

namespace ax = standin::access;

const std::string kSettingsGlobal(agentcore::kDefaultServer);
const std::string kSettingsChina(agentcore::kChinaAccelerationServer);

// Region 0 is the default endpoint, 1 the China one, and -1 any address that is neither. A
// trailing slash or a leading space is enough for -1: the comparison does not normalise.
TEST(ServerRegion, OnlyAnExactEndpointSelectsItsSegment) {
  struct row {
    std::string server;
    int64_t region;
  } rows[] = {
      {kSettingsGlobal, 0},
      {kSettingsChina, 1},
      {kSettingsChina + "/", -1},
      {" " + kSettingsGlobal, -1},
      {"https://print.example", -1},
      {"", -1},
  };
  for (const row& r : rows) EXPECT_EQ(serverRegion(r.server), r.region) << r.server;
  // validateNativeSetup refuses plain http for a host outside the machine, so an endpoint that a
  // segment writes into the form must be https to get past Connect.
  EXPECT_EQ(kSettingsGlobal.rfind("https://", 0), 0u);
  EXPECT_EQ(kSettingsChina.rfind("https://", 0), 0u);
  EXPECT_NE(kSettingsChina.back(), '/');
}

class SetupScreen : public uitest::screen {
 protected:
  void SetUp() override {
    uitest::screen::SetUp();
    // Not configured: the window opens on setup.
    service->setConfig({.Server = kSettingsGlobal, .Hostname = "studio-mac"});
  }
  // An empty server is allowed here; it leaves the form's address blank, as the typing test needs.
  void openOn(const std::string& server, const std::string& language = "English") {
    service->setConfig({.Server = server, .Hostname = "studio-mac"});
    open(language);
    ASSERT_EQ(ui->page, "setup");
  }
  // The radio element of a segment and whether it shows selected.
  bool selected(const std::string& segment) {
    // find gives 0 when nothing matches. The tree is printed then, so that a renamed label can be
    // told from a wrong selection.
    uintptr_t e = find("AXRadioButton", segment);
    EXPECT_NE(e, 0u) << segment << "\n" << tree();
    return ax::Attribute(e, "AXValue") == "1";
  }
};

TEST_F(SetupScreen, TheRegionControlRecognisesEndpointsExactlyAndWritesThem) {
  struct row {
    const char* name;
    std::string server;
    bool globalShown;  // else "China acceleration"
    const char* click;
    std::string after;
  } rows[] = {
      {"a typed address shows Global and a click on it keeps the address", "https://print.example", true, "Global",
       "https://print.example"},
      {"China over a typed address", "https://print.example", true, "China acceleration", kSettingsChina},
      {"the China endpoint with a trailing slash is a typed address", kSettingsChina + "/", true, "China acceleration",
       kSettingsChina},
      {"the China endpoint", kSettingsChina, false, "Global", kSettingsGlobal},
      {"the default endpoint", kSettingsGlobal, true, "China acceleration", kSettingsChina},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    openOn(r.server);
    EXPECT_EQ(selected("Global"), r.globalShown);
    EXPECT_EQ(selected("China acceleration"), !r.globalShown);
    // Checked before the click: with the China endpoint plus "/", Global shows selected, yet the
    // field must still hold the slash.
    EXPECT_EQ(ui->server, r.server) << "showing a segment writes nothing";
    click(find("AXRadioButton", r.click));
    EXPECT_EQ(ui->server, r.after);
    win.reset();
  }
}

// The opposite direction to the test above: the field changes and the control follows. It starts
// from an empty address, which matches neither endpoint, so the selection can come from the typing
// alone.
TEST_F(SetupScreen, TypingAnEndpointIntoTheServerFieldSelectsItsSegment) {
  openOn("");
  type(find("AXTextField", "API server input"), kSettingsChina);
  EXPECT_EQ(ui->server, kSettingsChina);
  EXPECT_TRUE(selected("China acceleration"));
}

// Each row passes the checks that come before the one it aims at, since validateNativeSetup
// returns the first failure. The key of three spaces, for instance, has a good address and is
// typed in, but is empty once trimmed.
TEST_F(SetupScreen, ConnectShowsTheValidationErrorInTheBanner) {
  struct row {
    const char* name;
    std::string server;
    const char* mode;  // the segment chosen
    const char* apiKey;
    const char* email;
    const char* password;
    const char* banner;
  } rows[] = {
      {"ftp", "ftp://print.example", "API Key", "k1", "", "", "Enter a valid HTTP or HTTPS server URL / 请输入有效的服务器地址"},
      {"no host", "https://", "API Key", "k1", "", "", "Enter a valid HTTP or HTTPS server URL / 请输入有效的服务器地址"},
      {"remote http", "http://print.example", "API Key", "k1", "", "", "Use an HTTPS server URL / 请使用 HTTPS 服务器地址"},
      {"key of spaces", kSettingsGlobal, "API Key", "   ", "", "", "API key is required / 请输入 API Key"},
      {"no password", kSettingsGlobal, "Email & password", "", "ops@example.com", "",
       "Email and password are required / 请输入邮箱和密码"},
      {"no email", kSettingsGlobal, "Email & password", "", "", "secret", "Email and password are required / 请输入邮箱和密码"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    openOn(r.server);
    click(find("AXRadioButton", r.mode));
    // Empty values are skipped because the fields of the mode not chosen are absent from the page,
    // and find would have no element to type into.
    if (*r.apiKey) type(find("AXTextField", "API Key / User Token input"), r.apiKey);
    if (*r.email) type(find("AXTextField", "Email input"), r.email);
    if (*r.password) type(find("AXTextField", "Password input"), r.password);
    click(find("AXButton", "Connect"));
    EXPECT_EQ(ui->errorMessage, r.banner);
    EXPECT_EQ(ui->page, "setup");
    EXPECT_NE(tree().find(r.banner), std::string::npos) << "shown in the banner as it is";
    // connect() returns on a validation error before it reaches run(), so no task is started.
    EXPECT_TRUE(service->actions().empty()) << "nothing reaches the service";
    win.reset();
  }
}

TEST_F(SetupScreen, ConnectHandsTheFormOverAndLeavesForTheDashboard) {
  openOn("http://127.0.0.1:8080");
  type(find("AXTextField", "API Key / User Token input"), "key-42");
  EXPECT_EQ(tree().find("key-42"), std::string::npos) << "a secret stays out of the accessibility tree";
  EXPECT_EQ(ui->apiKey, "key-42");
  click(find("AXButton", "Connect"));
  EXPECT_EQ(ui->page, "dashboard");
  // The form's key is cleared as soon as the action is started. The action works on its own copy,
  // which is why key-42 still appears in the recorded call below.
  EXPECT_EQ(ui->apiKey, "");
  // The closure that drops busy also sets the message, so once the wait ends the message can be
  // read.
  ASSERT_TRUE(win->RunUntil([&] { return !ui->busy; }));
  EXPECT_EQ(ui->message, "Saved.");
  ASSERT_EQ(service->actions().size(), 1u);
  // The two empty places are email and password, unused in this mode; the computer name comes from
  // the config.
  EXPECT_EQ(service->actions()[0], "ConfigureAuth(http://127.0.0.1:8080,api_key,key-42,,,studio-mac)");
}

// The typed values live in ui and not in the text fields, so they outlast the removal of those
// fields from the page.
TEST_F(SetupScreen, SwitchingTheSignInModeKeepsWhatWasTyped) {
  openOn(kSettingsGlobal);
  type(find("AXTextField", "API Key / User Token input"), "k1");
  click(find("AXRadioButton", "Email & password"));
  EXPECT_EQ(ui->authMode, "password");
  EXPECT_EQ(find("AXTextField", "API Key / User Token input"), 0u) << "only the selected mode's fields";
  type(find("AXTextField", "Email input"), "ops@example.com");
  type(find("AXTextField", "Password input"), "pw");
  click(find("AXRadioButton", "API Key"));
  EXPECT_EQ(ui->authMode, "api_key");
  EXPECT_EQ(ui->apiKey, "k1");
  EXPECT_EQ(ui->email, "ops@example.com");
  EXPECT_EQ(ui->password, "pw");
}

TEST_F(SetupScreen, WhileBusyEveryControlIsDisabledAndTheButtonSaysConnecting) {
  openOn(kSettingsGlobal);
  // The hold must be in place before restart(), or the call could finish and clear busy before the
  // frame is looked at.
  service->hold("RestartAgent");
  ui->restart();
  ASSERT_TRUE(service->waitStarted("RestartAgent"));
  frame();
  std::string t = tree();
  SCOPED_TRACE(t);
  EXPECT_NE(find("AXButton", "Connecting…"), 0u);
  for (const char* label : {"API server input", "Computer name input", "API Key / User Token input"}) {
    EXPECT_EQ(ax::Attribute(find("AXTextField", label), "AXEnabled"), "0") << label;
  }
  EXPECT_EQ(ax::Attribute(find("AXRadioButton", "China acceleration"), "AXEnabled"), "0");
  // AXEnabled alone shows what is announced; the click proves that a disabled segment also leaves
  // the address alone.
  click(find("AXRadioButton", "China acceleration"));
  EXPECT_EQ(ui->server, kSettingsGlobal);
  service->release("RestartAgent");
}

TEST_F(SetupScreen, ChineseLabelsKeepTheProductWords) {
  openOn(kSettingsGlobal, "简体中文");
  for (const char* label : {"API 服务器输入框", "电脑名称输入框", "API Key / User Token输入框"}) {
    EXPECT_NE(find("AXTextField", label), 0u) << label << "\n" << tree();
  }
  EXPECT_NE(find("AXRadioButton", "API Key"), 0u);
  EXPECT_NE(find("AXRadioButton", "国际节点"), 0u);
  EXPECT_NE(find("AXButton", "连接"), 0u);
}

// The setup page as pictures, English and Chinese.
TEST_F(SetupScreen, Goldens) {
  // Three pictures per language: the key form filled in, the password form with an error, and the
  // form while busy.
  for (const uitest::screenLanguage& l : uitest::kScreenLanguages) {
    SCOPED_TRACE(l.language);
    openOn(kSettingsGlobal, l.language);
    type(find("AXTextField", std::string(l.suffix) == "en" ? "API Key / User Token input"
                                                                 : "API Key / User Token输入框"),
         "secret");
    looksLike(std::string("setup_api_key_") + l.suffix + ".png");

    // Fields are set directly, then connect() is run for its error: http with a remote host fails
    // validation, which leaves the page on setup with the banner filled. authMode is not put back,
    // so the busy picture shows the password form too.
    ui->authMode = "password";
    ui->email = "ops@example.com";
    ui->password = "hunter2";
    ui->server = "http://print.example";
    ui->connect();
    frame();
    looksLike(std::string("setup_password_error_") + l.suffix + ".png");

    ui->server = kSettingsGlobal;
    ui->errorMessage.clear();
    service->hold("RestartAgent");
    ui->restart();
    ASSERT_TRUE(service->waitStarted("RestartAgent"));
    frame();
    looksLike(std::string("setup_busy_") + l.suffix + ".png");
    service->release("RestartAgent");
    // Waits for the restart's closing update before the window goes, so that it cannot land in the
    // next language's pictures.
    ASSERT_TRUE(win->RunUntil([&] { return !ui->busy; }));
    win.reset();
  }
}

}  // namespace
}  // namespace agentclient

/*
 * Drives the window's controller without a window, against a fake service and a temporary home
 * folder. A test sets what the service will answer, makes the controller, calls its operations and
 * then reads its public fields. The test's own thread stands in for the UI thread: functions that
 * background tasks hand back wait in a queue until the test settles or drains it. That gap lets a
 * test look at the state right after a call, change something, and then check the outcome. State
 * that the controller copies at creation must therefore be set before `make`, and holds or
 * failures before the operation they affect.
 */
#include "agent-client/native_ui.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "agent-client/app_test_util.h"
#include "agent-client/native_ui_test_util.h"
#include "base/context.h"
#include "base/format.h"
#include "base/fs.h"

namespace agentclient {
namespace {

using apptest::TempHomeTest;
using uitest::wiredUI;

const std::string kSaved = "Saved.";
const std::string kChinese(kLanguageChinese);

// Configured is what makes a new controller open on the dashboard and lets a status event leave
// the page alone. The computer ID serves as a marker: tests pass different IDs to tell which
// report the controller ended up with.
StatusUpdate configuredStatus(const std::string& computer = "comp-1") {
  return {.Configured = true, .Connected = true, .ComputerID = computer, .Printers = 2};
}

class NativeUI : public TempHomeTest {
 protected:
  // Runs before the test body, so a plain `make` finds a signed-in agent. AuthMode is left unset
  // on purpose: the creation test relies on that to see the empty mode turn into "api_key".
  void SetUp() override {
    TempHomeTest::SetUp();
    w_.service->setStatus(configuredStatus());
    w_.service->setConfig({.Server = "https://api.example", .Hostname = "desk-7", .Email = "a@b.example"});
  }
  // Settling comes before the base class's teardown, so no background action is still running or
  // waiting to hand back when the fixture's environment goes. `w_.ui` is null in a test that makes
  // only controllers of its own, such as the language file test.
  void TearDown() override {
    if (w_.ui) {
      EXPECT_TRUE(w_.settle()) << "a background action did not hand back";
    }
    TempHomeTest::TearDown();
  }

  // The file name is spelled out instead of using `kLanguageFileName`, so a change to that
  // constant shows up as a failing test rather than passing unnoticed while stored choices are
  // lost.
  std::string languagePath() const { return base::fs::Join(appDir(), "ui-language"); }
  // A failed ASSERT here leaves only this helper, not the calling test, which goes on and fails at
  // its own check. A `base::Error` converts to true when there is an error, hence ASSERT_FALSE for
  // success.
  void writeLanguage(const std::string& text) {
    ASSERT_FALSE(base::fs::MkdirAll(appDir(), 0700));
    ASSERT_FALSE(base::fs::WriteFile(languagePath(), text, 0600));
  }

  wiredUI w_;
};

TEST_F(NativeUI, CreationTakesTheServiceStateAndStartsOnTheRightPage) {
  w_.service->setLogs({{"10:00:00", "info", "one"}});
  w_.make();
  nativeUI& ui = *w_.ui;
  EXPECT_EQ(ui.page, "dashboard");
  EXPECT_EQ(ui.language, "English");
  EXPECT_EQ(ui.status.ComputerID, "comp-1");
  EXPECT_EQ(ui.config.Server, "https://api.example");
  EXPECT_EQ(ui.logs.size(), 1u);
  EXPECT_EQ(ui.server, "https://api.example");
  EXPECT_EQ(ui.hostname, "desk-7");
  EXPECT_EQ(ui.authMode, "api_key") << "an empty mode reads as the API key";
  EXPECT_EQ(ui.email, "a@b.example");
  EXPECT_EQ(ui.apiKey, "");
  EXPECT_FALSE(ui.busy);
  EXPECT_EQ(ui.updateProgress, 0);

  // The first page is chosen at creation, so the unconfigured case needs a second controller with
  // a service of its own.
  wiredUI fresh;
  fresh.service->setStatus({.Configured = false});
  fresh.make();
  EXPECT_EQ(fresh.ui->page, "setup");
}

TEST_F(NativeUI, PreviewShowsSampleSettingsAndIgnoresTheLanguageFile) {
  // The file holds Chinese, so finding "English" below shows that preview never took its language
  // from it; without the file the check would pass either way.
  writeLanguage(kChinese);
  w_.service->setServerFields("https://cn.example", "Studio workstation");
  w_.make(/*preview=*/true);
  const AgentConfig& c = w_.ui->config;
  EXPECT_EQ(c.Server, "https://cn.example");
  EXPECT_EQ(c.Hostname, "Studio workstation");
  EXPECT_EQ(c.AuthMode, "api_key");
  EXPECT_EQ(c.PrintEngineStatus, "ready");
  EXPECT_EQ(c.Version, appVersion);
  EXPECT_EQ(c.Email, "");
  EXPECT_FALSE(c.LocalPrintEnabled);
  EXPECT_EQ(w_.ui->language, "English");
  // The fixture gave the service a config with an e-mail address. The empty Email above and the
  // absence of this call together show that preview's settings are made up from the server fields
  // and samples, not read from the stored config.
  for (const auto& call : w_.service->calls()) EXPECT_NE(call.what, "GetConfig");
}

TEST_F(NativeUI, LanguageFileIsReadByTheExactTwelveBytes) {
  // Four characters of three UTF-8 bytes each make 4 × 3 = 12. A different count would mean the
  // source text was saved in another encoding or form, and the exact comparisons below would prove
  // nothing.
  ASSERT_EQ(kChinese.size(), 12u);
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string want;
  };
  // The cases share one home folder and run in order. "no file" must stay first, since the later
  // ones leave a file behind, and the last one has to remove that file before it can put a folder
  // in its place.
  const Case cases[] = {
      {"no file", [] {}, "English"},
      {"exact", [&] { writeLanguage(kChinese); }, kChinese},
      {"trailing line feed", [&] { writeLanguage(kChinese + "\n"); }, "English"},
      {"surrounding space", [&] { writeLanguage(" " + kChinese); }, "English"},
      {"English", [&] { writeLanguage("English"); }, "English"},
      {"a folder in its place",
       [&] {
         (void)base::fs::RemoveAll(languagePath());
         ASSERT_FALSE(base::fs::MkdirAll(languagePath(), 0700));
       },
       "English"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    // The file is read when the controller is made, so a case needs a fresh one after its
    // arrangement.
    wiredUI w;
    w.service->setStatus(configuredStatus());
    w.make();
    EXPECT_EQ(w.ui->language, c.want);
  }
}

TEST_F(NativeUI, ChangingTheLanguageWritesItPrivately) {
  w_.make();
  w_.ui->language = kChinese;
  w_.ui->changeLanguage();
  EXPECT_EQ(w_.ui->errorMessage, "");
  EXPECT_EQ(readFile(languagePath()), kChinese) << "no line break";
  auto file = base::fs::Stat(languagePath());
  auto dir = base::fs::Stat(appDir());
  ASSERT_TRUE(file.ok() && dir.ok());
  EXPECT_EQ(file->mode, 0600u);
  EXPECT_EQ(dir->mode, 0700u);

  // An existing file is rewritten whole and keeps its permissions.
  ASSERT_EQ(::chmod(languagePath().c_str(), 0640), 0);
  // "English" is 7 bytes over the 12 already there, so a write that failed to truncate would leave
  // 5 old bytes at the end. The mode was changed to 0640 just before because 0600 would not tell a
  // kept mode from one set anew.
  w_.ui->language = "English";
  w_.ui->changeLanguage();
  EXPECT_EQ(readFile(languagePath()), "English");
  EXPECT_EQ(base::fs::Stat(languagePath())->mode, 0640u);

  // A folder in the file's place: the write's error is shown.
  ASSERT_FALSE(base::fs::RemoveAll(languagePath()));
  ASSERT_FALSE(base::fs::MkdirAll(languagePath(), 0700));
  w_.ui->changeLanguage();
  EXPECT_NE(w_.ui->errorMessage, "");
  EXPECT_NE(w_.ui->errorMessage.find("ui-language"), std::string::npos) << w_.ui->errorMessage;

  // Without a home folder there is nowhere to save, and nothing to say.
  {
    // The inner block ends this object's life before the preview part, which looks under the home
    // folder again.
    apptest::ScopedEnv noHome;
    noHome.Unset("HOME");
    w_.ui->errorMessage.clear();
    w_.ui->changeLanguage();
    EXPECT_EQ(w_.ui->errorMessage, "");
    EXPECT_EQ(readLanguageFile(), "English");
  }

  // Preview keeps the choice in memory only.
  wiredUI preview;
  preview.make(true);
  // The folder put at this path earlier would make the final Stat succeed, so it has to go before
  // preview is tried.
  ASSERT_FALSE(base::fs::RemoveAll(languagePath()));
  preview.ui->language = kChinese;
  preview.ui->changeLanguage();
  EXPECT_FALSE(base::fs::Stat(languagePath()).ok());
}

TEST_F(NativeUI, ReceiveKeepsTheNewest200LogsAndFollowsTheStatus) {
  w_.make();
  nativeUI& ui = *w_.ui;
  for (int i = 1; i <= 201; i++) {
    ui.receive("log", LogEntry{"12:00:00", "info", base::Sprintf("line %d", i)});
  }
  ASSERT_EQ(ui.logs.size(), 200u);
  EXPECT_EQ(ui.logs.front().Message, "line 2");
  EXPECT_EQ(ui.logs.back().Message, "line 201");
  EXPECT_TRUE(w_.service->GetLogs().empty()) << "the window's list is its own";

  struct Case {
    const char* name;
    std::string event;
    std::any payload;
    std::string startPage;
    std::string wantPage;
    std::string wantComputer;
  };
  const Case cases[] = {
      {"configured keeps setup", "status", configuredStatus("c2"), "setup", "setup", "c2"},
      {"configured keeps printers", "status", configuredStatus("c3"), "printers", "printers", "c3"},
      {"not configured shows setup", "status", StatusUpdate{.ComputerID = "c4"}, "logs", "setup", "c4"},
      {"wrong payload is ignored", "status", std::string("x"), "jobs", "jobs", "c4"},
      {"showSetup is ignored", "ui.showSetup", std::any(), "jobs", "jobs", "c4"},
      {"unknown name", "printer", configuredStatus("c9"), "jobs", "jobs", "c4"},
  };
  // The controller is carried from case to case, so an ignored event must leave "c4" from the
  // third case in place. The page is set by hand each time to make a move to setup, or its
  // absence, visible. The last case has a valid status payload under the wrong name, which shows
  // that the name is checked too.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui.page = c.startPage;
    ui.receive(c.event, c.payload);
    EXPECT_EQ(ui.page, c.wantPage);
    EXPECT_EQ(ui.status.ComputerID, c.wantComputer);
  }
  ui.receive("log", std::string("not an entry"));
  EXPECT_EQ(ui.logs.size(), 200u);
}

TEST_F(NativeUI, SelfUpdatePhases) {
  w_.make();
  struct Case {
    const char* name;
    std::string language;
    updateEvent event;
    double wantProgress;
    std::string wantMessage;
    bool wantUpdating;
    std::string wantError;
  };
  // Progress is written over total, capped at 1, while the percentage in the text is not capped:
  // 300 of 200 gives a full bar and "150%". 50 of 200 gives 0.25 and "25%". A total of 0 means the
  // size is unknown and gives -1 instead of a division. A phase the controller does not know is
  // treated like "ready", so updating stays on.
  const Case cases[] = {
      {"checking", "English", {.Phase = "checking"}, -1, "Checking for updates…", true, ""},
      {"quarter", kChinese, {.Phase = "downloading", .Written = 50, .Total = 200}, 0.25, "下载中 25%", true, ""},
      {"rounded", "English", {.Phase = "downloading", .Written = 1, .Total = 3}, 1.0 / 3, "Downloading 33%", true, ""},
      {"past the total", "English", {.Phase = "downloading", .Written = 300, .Total = 200}, 1, "Downloading 150%",
       true, ""},
      {"size unknown", "English", {.Phase = "downloading", .Written = 10, .Total = 0}, -1, "Downloading update…",
       true, ""},
      {"ready", "English", {.Phase = "ready"}, -1, "Update verified. Restarting…", true, ""},
      {"unknown phase", "English", {.Phase = "paused"}, -1, "Update verified. Restarting…", true, ""},
      {"current", kChinese, {.Phase = "current"}, -1, "已是最新版本。", false, ""},
      {"error", "English", {.Phase = "error", .Message = "disk full"}, -1, "", false, "disk full"},
  };
  nativeUI& ui = *w_.ui;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set again for each case, because "current" and "error" switch it off and only a value that
    // starts true can show that.
    ui.updating = true;
    ui.errorMessage.clear();
    ui.language = c.language;
    ui.receive("self-update", c.event);
    EXPECT_DOUBLE_EQ(ui.updateProgress, c.wantProgress);
    EXPECT_EQ(ui.updateMessage, c.wantMessage);
    EXPECT_EQ(ui.updating, c.wantUpdating);
    EXPECT_EQ(ui.errorMessage, c.wantError);
  }
}

TEST_F(NativeUI, RunReportsTheOutcomeThroughUpdate) {
  w_.make();
  nativeUI& ui = *w_.ui;
  struct Case {
    const char* name;
    nativeUI::action act;
    std::string languageAtCompletion;
    std::string wantMessage;
    std::string wantError;
  };
  // An exception or a panic inside the action ends up as error text like a returned error, so
  // neither takes down the process nor leaves the controller busy.
  const Case cases[] = {
      {"success", [] { return base::Error(); }, "English", kSaved, ""},
      {"language at completion", [] { return base::Error(); }, kChinese, "已保存。", ""},
      {"error", [] { return base::NewError("failed to save local config: read-only"); }, "English", "",
       "failed to save local config: read-only"},
      {"exception", []() -> base::Error { throw std::runtime_error("boom"); }, "English", "", "boom"},
      {"panic", []() -> base::Error { base::Panic("bad state"); }, "English", "", "bad state"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui.language = "English";
    ui.message = "old notice";
    ui.errorMessage = "old error";
    ui.run(c.act);
    EXPECT_TRUE(ui.busy);
    EXPECT_EQ(ui.message, "");
    EXPECT_EQ(ui.errorMessage, "");
    // Changed after `run` has returned but before its hand-back runs. The notice is worded at the
    // hand-back, so the second case starts in English and ends with the Chinese text.
    ui.language = c.languageAtCompletion;
    ASSERT_TRUE(w_.settle());
    EXPECT_FALSE(ui.busy);
    EXPECT_EQ(ui.message, c.wantMessage);
    EXPECT_EQ(ui.errorMessage, c.wantError);
  }
}

TEST_F(NativeUI, RunWhileBusyOrInPreviewRunsNothing) {
  w_.make();
  nativeUI& ui = *w_.ui;
  // The hold keeps the first action inside the service, so the controller is certainly busy when
  // the second one is offered. It must be set before `restart`, or the action could finish first.
  w_.service->hold("RestartAgent");
  ui.restart();
  ASSERT_TRUE(w_.service->waitStarted("RestartAgent"));
  ui.message = "kept";
  bool ran = false;
  ui.run([&ran] {
    ran = true;
    return base::Error();
  });
  EXPECT_EQ(ui.message, "kept") << "a dropped action changes nothing";
  w_.service->release("RestartAgent");
  ASSERT_TRUE(w_.settle());
  // Checked after settling, since an action wrongly started on a task might not have run yet at
  // the moment of the call.
  EXPECT_FALSE(ran);
  EXPECT_EQ(ui.message, kSaved);
  EXPECT_EQ(w_.service->actions(), std::vector<std::string>{"RestartAgent"});

  wiredUI preview;
  preview.make(true);
  preview.ui->language = kChinese;
  preview.ui->restart();
  EXPECT_FALSE(preview.ui->busy);
  EXPECT_EQ(preview.ui->message, "预览模式：未更改设备或账户。");
  // Preview refuses before any task starts: nothing waits in the queue, busy stays off, and the
  // notice is there without settling.
  EXPECT_EQ(preview.queue.pending(), 0u);
  EXPECT_TRUE(preview.service->actions().empty());
}

// A status the agent reports while an action finishes must survive the
// action's hand-back: the hand-back reads the service when it runs.
TEST_F(NativeUI, AStatusQueuedBeforeTheHandBackIsNotOverwritten) {
  w_.make();
  nativeUI& ui = *w_.ui;
  w_.service->setStatus(configuredStatus("before"));
  w_.service->hold("RestartAgent");
  ui.restart();
  ASSERT_TRUE(w_.service->waitStarted("RestartAgent"));
  // The next read of the status is followed at once by a newer report.
  auto service = w_.service;
  // The hand-back reads "before", and the "newer" event this read sets off is queued behind it, so
  // "newer" is applied last. Had the task read the status itself, the event would have been queued
  // ahead of the hand-back, which would then put "before" back over it.
  w_.service->afterNextStatusRead([service] {
    service->setStatus(configuredStatus("newer"));
    service->emit("status", configuredStatus("newer"));
  });
  w_.service->release("RestartAgent");
  ASSERT_TRUE(w_.settle());
  EXPECT_EQ(ui.status.ComputerID, "newer");
  EXPECT_EQ(ui.message, kSaved);
  // Creation and the hand-back both read the service on the test's thread. A read from the task's
  // thread would bring back the ordering problem above even if the IDs happened to match.
  for (const auto& call : w_.service->calls()) {
    if (call.what == "GetStatus" || call.what == "GetConfig") {
      EXPECT_EQ(call.thread, std::this_thread::get_id()) << call.what << " off the UI thread";
    }
  }
}

TEST_F(NativeUI, RunReloadsSettingsAndStatusWithoutThePageRule) {
  w_.make();
  nativeUI& ui = *w_.ui;
  ui.page = "settings";
  // The same status sent as an event would move the window to setup. The reload after an action
  // copies the status but not that rule, so the user stays on the settings page.
  w_.service->setStatus({.Configured = false, .ComputerID = ""});
  w_.service->setConfig({.Server = "https://new.example"});
  ui.run([] { return base::Error(); });
  ASSERT_TRUE(w_.settle());
  EXPECT_EQ(ui.config.Server, "https://new.example");
  EXPECT_FALSE(ui.status.Configured);
  EXPECT_EQ(ui.page, "settings");
  EXPECT_EQ(ui.server, "https://api.example") << "the form is not reloaded";
}

TEST(NativeUIValidation, SetupFormChecksInOrder) {
  const std::string kServer = "Enter a valid HTTP or HTTPS server URL / 请输入有效的服务器地址";
  const std::string kHTTPS = "Use an HTTPS server URL / 请使用 HTTPS 服务器地址";
  const std::string kKey = "API key is required / 请输入 API Key";
  const std::string kLogin = "Email and password are required / 请输入邮箱和密码";
  struct Case {
    std::string server, mode, key, email, password;
    std::string want;
  };
  const Case cases[] = {
      {"ftp://files.example", "api_key", "k", "", "", kServer},
      {"http://", "api_key", "k", "", "", kServer},
      {"https:///path", "api_key", "k", "", "", kServer},
      {"api.example", "api_key", "k", "", "", kServer},
      {"", "api_key", "k", "", "", kServer},
      {"  HTTPS://h  ", "api_key", "k", "", "", ""},
      {"https://h", "api_key", "   ", "", "", kKey},
      {"https://h", "password", "", "a@b", "", kLogin},
      {"https://h", "password", "", "  ", "pw", kLogin},
      {"https://h", "password", "", "a@b", "   ", ""},
      {"https://h", "sso", "", "", "", ""},
      {"http://api.example", "api_key", "", "", "", kHTTPS},
      {"http://10.0.0.5:8080", "api_key", "k", "", "", kHTTPS},
      {"http://127.0.0.1:8080", "api_key", "k", "", "", ""},
      {"http://127.4.5.6", "api_key", "k", "", "", ""},
      {"http://[::1]:9000", "api_key", "k", "", "", ""},
      {"http://LocalHost:8080", "api_key", "k", "", "", ""},
      {"http://localhost.example", "api_key", "k", "", "", kHTTPS},
      {"http://128.0.0.1", "api_key", "k", "", "", kHTTPS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server + " " + c.mode);
    base::Error err = validateNativeSetup(c.server, c.mode, c.key, c.email, c.password);
    EXPECT_EQ(err ? err.Text() : "", c.want);
  }
}

TEST_F(NativeUI, ConnectSignsInWithTheFormAsItStood) {
  w_.make();
  nativeUI& ui = *w_.ui;
  // The configured fixture starts on the dashboard, so the move there could not be seen without
  // setting this first.
  ui.page = "setup";
  ui.server = "https://api.example/";
  ui.authMode = "password";
  ui.email = "Ann@Example.com";
  ui.password = " secret ";
  ui.hostname = "desk-9";
  ui.message = "old";
  w_.service->hold("ConfigureAuth");
  ui.connect();
  EXPECT_EQ(ui.page, "dashboard") << "at once";
  EXPECT_EQ(ui.password, "");
  EXPECT_EQ(ui.apiKey, "");
  EXPECT_EQ(ui.message, "") << "Saved. only once the service is done";
  // An edit made while the service is still working must not reach it: the call recorded below has
  // the old address, because the form was copied when `connect` ran. The copy is exact, with the
  // trailing slash, the capitals in the e-mail and the spaces around the password kept.
  ui.server = "https://edited.example";
  w_.service->release("ConfigureAuth");
  ASSERT_TRUE(w_.settle());
  EXPECT_EQ(w_.service->actions(), std::vector<std::string>{
                                       "ConfigureAuth(https://api.example/,password,,Ann@Example.com, secret ,desk-9)"});
  EXPECT_EQ(ui.message, kSaved);
}

TEST_F(NativeUI, ConnectShowsValidationAndSaveErrors) {
  w_.make();
  nativeUI& ui = *w_.ui;
  ui.page = "setup";
  ui.server = "http://api.example";
  ui.apiKey = "key";
  ui.message = "kept";
  ui.connect();
  EXPECT_EQ(ui.errorMessage, "Use an HTTPS server URL / 请使用 HTTPS 服务器地址");
  EXPECT_EQ(ui.message, "kept");
  EXPECT_EQ(ui.page, "setup");
  EXPECT_EQ(ui.apiKey, "key") << "a refused form stays as typed";
  EXPECT_FALSE(ui.busy);

  // The refused form still holds its key, so correcting the server is enough to pass validation.
  // The window goes to the dashboard before the service answers and does not go back when the save
  // fails; the error is shown there.
  w_.service->failWith("ConfigureAuth", base::NewError("failed to save local config: read-only file system"));
  ui.server = "https://api.example";
  ui.connect();
  ASSERT_TRUE(w_.settle());
  EXPECT_EQ(ui.errorMessage, "failed to save local config: read-only file system");
  EXPECT_EQ(ui.message, "");
  EXPECT_EQ(ui.page, "dashboard");

  wiredUI preview;
  preview.make(true);
  preview.ui->page = "setup";
  preview.ui->server = "https://api.example";
  preview.ui->apiKey = "key";
  preview.ui->connect();
  EXPECT_EQ(preview.ui->page, "setup");
  EXPECT_EQ(preview.ui->apiKey, "key");
  EXPECT_EQ(preview.ui->message, "Preview — no device or account was changed.");
  EXPECT_TRUE(preview.service->actions().empty());
}

TEST_F(NativeUI, ManualUpdateCheck) {
  w_.make();
  nativeUI& ui = *w_.ui;
  UpdateCheckResult newer{.LatestVersion = "0.2.0", .UpdateAvailable = true};
  // The answers are used up in order, one per check. The third is an error, so the result kept
  // from the second, 0.1.58, must still be there afterwards.
  w_.service->setUpdateChecks({newer, UpdateCheckResult{.LatestVersion = "0.1.58"},
                               base::NewError("manifest unreachable")});
  struct Case {
    const char* name;
    std::string language;
    std::string wantMessage;
    std::string wantError;
    std::string wantLatest;  // of the kept result
  };
  const Case cases[] = {
      {"available", "English", "New version available: 0.2.0", "", "0.2.0"},
      {"current", kChinese, "已是最新版本。", "", "0.1.58"},
      {"error keeps the last result", "English", "", "manifest unreachable", "0.1.58"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui.language = c.language;
    ui.message = "kept";
    ui.errorMessage = "old";
    ui.updateMessage = "old";
    ui.checkUpdates();
    EXPECT_TRUE(ui.busy);
    EXPECT_EQ(ui.updateMessage, "");
    EXPECT_EQ(ui.errorMessage, "");
    ASSERT_TRUE(w_.settle());
    EXPECT_EQ(ui.updateMessage, c.wantMessage);
    EXPECT_EQ(ui.errorMessage, c.wantError);
    EXPECT_EQ(ui.message, "kept");
    ASSERT_TRUE(ui.updateResult.has_value());
    EXPECT_EQ(ui.updateResult->LatestVersion, c.wantLatest);
  }

  size_t before = w_.service->actions().size();
  ui.updating = true;
  ui.updateMessage = "downloading";
  ui.checkUpdates();
  EXPECT_EQ(ui.updateMessage, "downloading") << "a running self-update blocks the check";
  ui.updating = false;
  // Set by hand with no action behind it, so it also has to be cleared by hand. Neither blocked
  // check may add to the count taken above.
  ui.busy = true;
  ui.checkUpdates();
  ui.busy = false;
  EXPECT_EQ(w_.service->actions().size(), before);

  w_.service->throwIn("CheckForUpdates", [] { throw std::runtime_error("updater crashed"); });
  ui.checkUpdates();
  ASSERT_TRUE(w_.settle());
  EXPECT_EQ(ui.errorMessage, "updater crashed");

  wiredUI preview;
  preview.make(true);
  preview.ui->checkUpdates();
  EXPECT_FALSE(preview.ui->busy);
  EXPECT_EQ(preview.ui->updateMessage, "Preview — update check is disabled.");
  EXPECT_TRUE(preview.service->actions().empty());
}

TEST_F(NativeUI, InstallUpdate) {
  w_.make();
  nativeUI& ui = *w_.ui;
  const std::string unavailable = "self-update is unavailable; use the manual download for this installation";
  // The service is asked during the call itself, not on a task, so the outcome is read without
  // settling. A refusal leaves the updating state and its message untouched.
  w_.service->failWith("StartSelfUpdate", base::NewError(unavailable));
  ui.updateMessage = "kept";
  ui.installUpdate();
  EXPECT_EQ(ui.errorMessage, unavailable);
  EXPECT_FALSE(ui.updating);
  EXPECT_EQ(ui.updateMessage, "kept");

  w_.service->failWith("StartSelfUpdate", base::Error());
  ui.busy = true;  // not consulted
  ui.installUpdate();
  ui.busy = false;
  EXPECT_TRUE(ui.updating);
  EXPECT_EQ(ui.updateProgress, -1);
  EXPECT_EQ(ui.updateMessage, "Preparing update…");
  // With an update already running this call stops before the service. The two recorded calls are
  // the refused one and the accepted one.
  ui.installUpdate();
  EXPECT_EQ(w_.service->actions(), (std::vector<std::string>{"StartSelfUpdate", "StartSelfUpdate"}));

  wiredUI preview;
  preview.make(true);
  preview.ui->installUpdate();
  EXPECT_FALSE(preview.ui->updating);
  EXPECT_TRUE(preview.service->actions().empty());
}

TEST_F(NativeUI, CopyTextWritesTheClipboardAndSaysSo) {
  w_.make();
  std::string copied;
  w_.ui->clipboard = [&copied](const std::string& text) { copied = text; };
  w_.ui->language = kChinese;
  w_.ui->copyText("comp-1");
  EXPECT_EQ(copied, "comp-1");
  EXPECT_EQ(w_.ui->message, "已复制到剪贴板。");
}

TEST(NativeUITimings, DefaultsAreThirtySecondsThenSixHours) {
  nativeUITimings t;
  EXPECT_EQ(t.firstUpdateCheck, 30 * base::Second);
  EXPECT_EQ(t.updateCheckInterval, 6 * base::Hour);
}

TEST_F(NativeUI, PeriodicChecksFollowTheTimelineAndEndWithTheContext) {
  w_.make();
  nativeUI& ui = *w_.ui;
  // The wait starts anew when a check ends. The first check begins after 150 ms and lasts 100,
  // then 250 pass, so the second begins at 500 ms at the earliest, 350 after the first.
  const base::Duration first = 150 * base::Millisecond, interval = 250 * base::Millisecond,
                       checking = 100 * base::Millisecond;
  ui.timings = {.firstUpdateCheck = first, .updateCheckInterval = interval};
  w_.service->setCheckDuration(checking);
  // The error comes first to show that a failed check does not stop the later ones.
  w_.service->setUpdateChecks({base::NewError("offline"), UpdateCheckResult{.LatestVersion = "0.3.0"}});
  auto [ctx, cancel] = base::WithCancel(base::Background());
  auto started = std::chrono::steady_clock::now();
  ui.startUpdateChecks(ctx);
  ui.timings.firstUpdateCheck = base::Hour;  // read when the checks start, not later
  ASSERT_TRUE(w_.queue.waitDrain());
  std::vector<uitest::fakeService::call> calls = w_.service->calls();
  // The log also holds the reads made at creation, so only the checks are kept for the count and
  // the times.
  std::erase_if(calls, [](const auto& c) { return c.what != "CheckForUpdates"; });
  ASSERT_EQ(calls.size(), 2u);
  // Lower bounds only: a loaded machine may be late, never early.
  EXPECT_GE(calls[0].at - started, first.chrono());
  EXPECT_GE(calls[1].at - calls[0].at, (checking + interval).chrono()) << "the interval follows the check's end";
  ASSERT_TRUE(ui.updateResult.has_value());
  EXPECT_EQ(ui.updateResult->LatestVersion, "0.3.0");
  EXPECT_EQ(ui.errorMessage, "") << "errors of periodic checks are dropped";
  EXPECT_FALSE(ui.busy);
  EXPECT_EQ(ui.updateMessage, "");
  // The waiting checker keeps the controller alive through its shared_ptr, so the controller can
  // be released only once the context has ended it.
  cancel();
  EXPECT_TRUE(w_.released()) << "the checker ends with its context";
}

TEST_F(NativeUI, PeriodicResultsLeaveARunningSelfUpdateAlone) {
  w_.make();
  nativeUI& ui = *w_.ui;
  // The short first delay brings one result quickly, and the hour keeps a second check out of the
  // test.
  ui.timings = {.firstUpdateCheck = base::Millisecond, .updateCheckInterval = base::Hour};
  w_.service->setUpdateChecks({UpdateCheckResult{.LatestVersion = "0.4.0"}});
  ui.updating = true;
  auto [ctx, cancel] = base::WithCancel(base::Background());
  ui.startUpdateChecks(ctx);
  // Without waiting for the hand-back, an empty result could just mean that the check had not
  // finished yet, not that its result was dropped.
  ASSERT_TRUE(w_.queue.waitDrain());
  EXPECT_FALSE(ui.updateResult.has_value());
  cancel();
  EXPECT_TRUE(w_.released());
}

TEST_F(NativeUI, PrinterDetailsGoToTheLabelPrinterQueryByDefault) {
  w_.make();
  // An unknown name fails for want of an address, so no printer is needed, and the error's text
  // shows that the default is the label printer query.
  auto details = w_.ui->queryPrinterDetails("Nobody's printer");
  ASSERT_FALSE(details.ok());
  EXPECT_EQ(details.error().Text(), "printer \"Nobody's printer\" has no known Zebra network address");
}

}  // namespace
}  // namespace agentclient

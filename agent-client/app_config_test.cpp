/*
 * Checks how the application's settings come together and how they are kept on disk. The table
 * tests set variables and a configuration file, build an App with NewApp and compare its snapshot
 * with an expected value that starts from defaults(). The small normalising functions are called
 * directly, so a failing table case can be told apart from a broken rule. The ConfigFile tests go
 * through savePersistedConfig and loadPersistedConfig and look at the text, the file modes and
 * what remains in the folder, also after a write that is cut short and after saves from several
 * threads.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "agent-client/app.h"
#include "agent-client/app_test_util.h"
#include "base/format.h"
#include "base/strings.h"
#include "base/task.h"
#include "pkg/agentcore/cloud_api.h"
#include "testsupport/fake_cloud.h"

namespace agentclient {
namespace {

using apptest::TempHomeTest;

// Falls back to "." when the working directory cannot be read, so the expected values can still be
// built.
std::string workingDir() {
  auto wd = base::fs::Getwd();
  return wd.ok() ? *wd : ".";
}

// What NewApp builds with no variable and no file.
persistedConfig defaults() {
  // The host name is looked up once because the computer ID is derived from it. A case that
  // changes the host name and leaves the ID blank must therefore derive the ID anew, as the one
  // with "filehost" does.
  std::string host = agentcore::LocalHostname();
  return {.Server = std::string(agentcore::kDefaultServer),
          .AuthMode = "api_key",
          .Hostname = host,
          .ComputerUID = agentcore::DeriveComputerID(host),
          .LocalPrintAddr = "127.0.0.1:17891",
          .VirtualFilePrinterDir = workingDir()};
}

class AppConfig : public TempHomeTest {};

// Three states of a variable matter here: unset, set but blank, and set. For the server, the
// address and the folder a blank value still hides the file's value and leads to the default,
// whereas an empty computer uid variable passes the choice on to the computer id variable.
TEST_F(AppConfig, EnvironmentWinsThenFileThenDefaults) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    // No value means that there is no file, which the table keeps apart from a file that exists
    // but cannot be parsed.
    std::optional<std::string> file;
    std::function<void(persistedConfig&)> want;  // changes to defaults()
    // The expected authConfigured(). A key is enough on its own, while an e-mail needs a password
    // with it, so cases with just an e-mail leave this false.
    bool configured = false;
  };
  const std::string wd = workingDir();
  const Case cases[] = {
      {"nothing anywhere", {}, std::nullopt, [](persistedConfig&) {}},
      {"blank server variable counts as set: default server, file ignored",
       {{"ORVANTA_SERVER", "   "}},
       R"({"server": "https://file.example"})",
       [](persistedConfig&) {}},
      {"server variable taken as given",
       {{"ORVANTA_SERVER", " https://env.example/ "}},
       R"({"server": "https://file.example"})",
       [](persistedConfig& c) { c.Server = " https://env.example/ "; }},
      {"file fills what the environment leaves unset",
       {},
       R"({"server": " https://file.example ", "api_key": " file-key ", "email": " Me@Example.COM ",
           "hostname": " filehost ", "computer_uid": "", "local_print_enabled": true,
           "local_print_addr": " 127.0.0.1:9 ", "virtual_file_printer_enabled": true,
           "virtual_file_printer_dir": " out/jobs ", "unknown": [1, 2]})",
       [&](persistedConfig& c) {
         // The whole value is replaced, so a default that slips through shows up in the
         // comparison. Each text loses its outer blanks and the e-mail its capitals. The empty
         // "computer_uid" counts as missing, and the ID comes from the trimmed file host name
         // rather than from this machine's. The relative folder is joined to the working
         // directory.
         c = {.Server = "https://file.example",
              .APIKey = "file-key",
              .AuthMode = "api_key",
              .Email = "me@example.com",
              .Hostname = "filehost",
              .ComputerUID = agentcore::DeriveComputerID("filehost"),
              .LocalPrintEnabled = true,
              .LocalPrintAddr = "127.0.0.1:9",
              .VirtualFilePrinterEnabled = true,
              .VirtualFilePrinterDir = base::fs::Join(wd, "out/jobs")};
       },
       true},
      {"set variables win over the file",
       {{"ORVANTA_API_KEY", " env-key "},
        {"ORVANTA_EMAIL", " Env@Example.COM "},
        {"ORVANTA_HOSTNAME", " envhost "},
        {"ORVANTA_COMPUTER_UID", " uid-env "},
        {"ORVANTA_LOCAL_PRINT_ADDR", " 127.0.0.1:1"},
        {"ORVANTA_VIRTUAL_FILE_PRINTER_DIR", "/srv/env"}},
       R"({"api_key": "file-key", "email": "file@example.com", "hostname": "filehost",
           "computer_uid": "uid-file", "local_print_addr": "127.0.0.1:9",
           "virtual_file_printer_dir": "/srv/file"})",
       [](persistedConfig& c) {
         // The variables are not treated alike: key, e-mail and uid are trimmed, but the host name
         // and the address keep their blanks, unlike the same settings read from the file.
         c.APIKey = "env-key";
         c.Email = "env@example.com";
         c.Hostname = " envhost ";
         c.ComputerUID = "uid-env";
         c.LocalPrintAddr = " 127.0.0.1:1";
         c.VirtualFilePrinterDir = "/srv/env";
       },
       true},
      {"computer id variable when the uid variable is empty",
       {{"ORVANTA_COMPUTER_UID", ""}, {"ORVANTA_COMPUTER_ID", "  id-1  "}},
       R"({"computer_uid": "uid-file"})",
       [](persistedConfig& c) { c.ComputerUID = "id-1"; }},
      {"unrecognised switch words leave the file's",
       {{"ORVANTA_LOCAL_PRINT_ENABLED", "maybe"}, {"ORVANTA_VIRTUAL_FILE_PRINTER_ENABLED", "2"}},
       R"({"local_print_enabled": true, "virtual_file_printer_enabled": true})",
       [](persistedConfig& c) {
         // If "maybe" or "2" were read as off, both switches would end up false here; the file's
         // true must survive.
         c.LocalPrintEnabled = true;
         c.VirtualFilePrinterEnabled = true;
       }},
      {"recognised switch words win",
       {{"ORVANTA_LOCAL_PRINT_ENABLED", " ON "}, {"ORVANTA_VIRTUAL_FILE_PRINTER_ENABLED", "off"}},
       R"({"local_print_enabled": false, "virtual_file_printer_enabled": true})",
       [](persistedConfig& c) { c.LocalPrintEnabled = true; }},
      {"unrecognised switch word without a file is off",
       {{"ORVANTA_LOCAL_PRINT_ENABLED", "enabled"}},
       std::nullopt,
       [](persistedConfig&) {}},
      {"file's password mode wins over an API key",
       {{"ORVANTA_API_KEY", "env-key"}},
       R"({"auth_mode": " password ", "api_key": "file-key"})",
       [](persistedConfig& c) {
         // Key and mode come from different places: the variable supplies the key, the file the
         // mode, with its blanks removed. The service counts as configured because a key suffices
         // in either mode.
         c.APIKey = "env-key";
         c.AuthMode = "password";
       },
       true},
      {"api_key mode without a key but with an e-mail is password mode",
       {},
       R"({"auth_mode": "api_key", "email": "a@b.example"})",
       [](persistedConfig& c) {
         // The file asks for "api_key" but has no key to use, so the e-mail decides the mode. It
         // is still not configured, as there is no password.
         c.AuthMode = "password";
         c.Email = "a@b.example";
       }},
      {"an e-mail in the environment without a key means password mode",
       {{"ORVANTA_EMAIL", "a@b.example"}},
       std::nullopt,
       [](persistedConfig& c) {
         // The same rule without a file. The mode changes, but an e-mail alone does not configure
         // the service.
         c.AuthMode = "password";
         c.Email = "a@b.example";
       }},
      {"password in the environment and e-mail in the file configure the service",
       {{"ORVANTA_PASSWORD", " pw "}},
       R"({"email": "a@b.example"})",
       [](persistedConfig& c) { c.Email = "a@b.example"; },
       true},
      {"malformed file is no file", {}, R"({"server": "https://file.example",)", [](persistedConfig&) {}},
      {"a wrongly typed key spoils the whole file",
       {},
       R"({"server": "https://file.example", "local_print_enabled": "yes"})",
       [](persistedConfig&) {}},
      {"blank folder variable counts as set: file's folder ignored",
       {{"ORVANTA_VIRTUAL_FILE_PRINTER_DIR", "  "}},
       R"({"virtual_file_printer_dir": "/srv/file"})",
       [](persistedConfig&) {}},
      {"blank address variable counts as set: default address",
       {{"ORVANTA_LOCAL_PRINT_ADDR", "  "}},
       R"({"local_print_addr": "127.0.0.1:5"})",
       [](persistedConfig&) {}},
      {"keys match regardless of letter case",
       {},
       R"({"SERVER": "https://upper.example", "Api_Key": "k"})",
       [](persistedConfig& c) {
         // "SERVER" and "Api_Key" fill the same fields as the lower-case keys, and the key found
         // this way also makes the service configured.
         c.Server = "https://upper.example";
         c.APIKey = "k";
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One per case, inside the loop: the table holds only if a variable set for one case is gone
    // in the next.
    apptest::ScopedEnv env;
    for (const auto& [name, value] : c.env) env.Set(name, value);
    (void)base::fs::Remove(configPath());
    // The previous case's file has just been removed, so a case without text really starts without
    // a file. Variables and file must both be in place before NewApp is called.
    if (c.file) writeConfig(*c.file);

    auto app = NewApp();
    // Starting from the defaults and applying just the case's changes means that an unexpected
    // change in any other field fails the comparison too.
    persistedConfig want = defaults();
    c.want(want);
    EXPECT_EQ(app->configSnapshot(), want) << base::json::MarshalIndent(app->configSnapshot()).value_or("");
    EXPECT_EQ(app->authConfigured(), c.configured);
  }
}

TEST_F(AppConfig, FirstStatusShowsSettingsButNoComputer) {
  env_.Set("ORVANTA_API_KEY", "k");
  env_.Set("ORVANTA_COMPUTER_UID", "uid-1");
  env_.Set("ORVANTA_HOSTNAME", "host-1");
  env_.Set("ORVANTA_LOCAL_PRINT_ADDR", "127.0.0.1:3");
  env_.Set("ORVANTA_VIRTUAL_FILE_PRINTER_ENABLED", "yes");
  env_.Set("ORVANTA_VIRTUAL_FILE_PRINTER_DIR", "/srv/out");
  StatusUpdate got = NewApp()->GetStatus();
  // The uid set above has no place in the expected status: a configured service alone does not put
  // a computer ID there. Comparing the JSON texts also shows both sides in full when they differ.
  EXPECT_EQ(base::json::MarshalIndent(got).value_or(""), base::json::MarshalIndent(StatusUpdate{.Configured = true,
                               .Hostname = "host-1",
                               .LocalPrintAddr = "127.0.0.1:3",
                               .VirtualFilePrinterEnabled = true,
                               .VirtualFilePrinterDir = "/srv/out",
                               .PrintEngineStatus = "ok",
                               .PrintEngineMessage = "system print engine"}).value_or(""));
}

TEST(SwitchWords, TrimmedAnyCaseEightWords) {
  struct Case {
    // No value stands for an unset variable, as opposed to one set to the empty text; neither is
    // recognised.
    std::optional<std::string> value;
    // An unrecognised word also gives the value false, so a caller has to look at recognised to
    // tell "off" from no answer. "off" gives false and true, "2" gives false and false.
    bool want, recognised;
  };
  const Case cases[] = {
      {"1", true, true},     {"TRUE", true, true},   {" yes ", true, true}, {"\tOn\n", true, true},
      {"0", false, true},    {"False", false, true}, {"NO", false, true},   {" off", false, true},
      {"2", false, false},   {"enabled", false, false}, {"", false, false}, {std::nullopt, false, false},
  };
  for (const Case& c : cases) {
    apptest::ScopedEnv env;
    if (c.value) {
      env.Set("ORVANTA_TEST_SWITCH", *c.value);
    } else {
      // Unset explicitly, so that a value inherited from the surrounding environment cannot decide
      // the case.
      env.Unset("ORVANTA_TEST_SWITCH");
    }
    switchValue got = getenvBoolValue("ORVANTA_TEST_SWITCH");
    EXPECT_EQ(got.value, c.want) << c.value.value_or("<unset>");
    EXPECT_EQ(got.recognised, c.recognised) << c.value.value_or("<unset>");
  }
}

TEST(NormalisingRules, SmallRulesOfTheSettings) {
  EXPECT_EQ(normalizeAgentServer("  https://a.example/api//  "), "https://a.example/api");
  EXPECT_EQ(normalizeAgentServer(" / "), "");

  struct ModeCase {
    const char* mode;
    const char* key;
    const char* email;
    const char* want;
  };
  // The word is trimmed but compared with its letter case, so "Password" is not the password mode
  // and falls back to "api_key". An e-mail tips the choice when the key is missing; with a key
  // present, as in the last row, it does not.
  const ModeCase modes[] = {
      {" password ", "k", "", "password"}, {"Password", "k", "", "api_key"},
      {"api_key", "", "a@b", "password"}, {"", " ", "", "api_key"},
      {"", "k", "a@b", "api_key"},
  };
  for (const ModeCase& c : modes) {
    EXPECT_EQ(normalizeAuthMode(c.mode, c.key, c.email), c.want) << c.mode << "|" << c.key << "|" << c.email;
  }

  // The arguments are key, e-mail and password. Either a key that is not blank or an e-mail that
  // is not blank together with a password that is not empty will do. The password is not trimmed,
  // because blanks may be part of it.
  EXPECT_TRUE(hasAgentAuth(" k ", "", ""));
  EXPECT_TRUE(hasAgentAuth("", "a@b", " ")) << "a password of one blank counts";
  EXPECT_FALSE(hasAgentAuth(" ", "a@b", ""));
  EXPECT_FALSE(hasAgentAuth("", " ", "pw"));

  // Switched off, the address is empty whatever is stored. Switched on, a blank one is replaced by
  // the default and others are trimmed.
  EXPECT_EQ(enabledLocalPrintAddr(false, "127.0.0.1:1"), "");
  EXPECT_EQ(enabledLocalPrintAddr(true, "  "), "127.0.0.1:17891");
  EXPECT_EQ(enabledLocalPrintAddr(true, " 127.0.0.1:1 "), "127.0.0.1:1");

  // A blank folder stays empty instead of turning into the working directory; a relative one is
  // joined to it, and ".." is resolved in the text of the path.
  EXPECT_EQ(normalizeVirtualFilePrinterDir("  "), "");
  EXPECT_EQ(normalizeVirtualFilePrinterDir(" /srv/a/../b "), "/srv/b");
  EXPECT_EQ(normalizeVirtualFilePrinterDir("rel"), base::fs::Join(workingDir(), "rel"));
}

class ConfigFile : public TempHomeTest {};

TEST_F(ConfigFile, GoldenTextInKeyOrderAndPrivateModes) {
  // An older version left the folder and the file readable by everyone.
  ASSERT_FALSE(base::fs::MkdirAll(appDir(), 0755));
  // Modes given at creation are reduced by the process's umask. Setting them again makes the
  // folder, and below it the file, open for certain; under a strict umask the test would otherwise
  // pass without the save having tightened anything.
  ASSERT_FALSE(base::fs::Chmod(appDir(), 0755));
  ASSERT_FALSE(base::fs::WriteFile(configPath(), "{}", 0644));
  ASSERT_FALSE(base::fs::Chmod(configPath(), 0644));

  // The "&" and the "ü" are there for the encoding: the first is written as an escape, the second
  // as plain UTF-8. The uid and the file printer switch are left out to show that empty and false
  // values are written as well.
  persistedConfig cfg{.Server = "https://api.example/a&b",
                      .APIKey = "key-1",
                      .AuthMode = "password",
                      .Email = "me@example.com",
                      .Hostname = "Büro-Mac",
                      .LocalPrintEnabled = true,
                      .LocalPrintAddr = "127.0.0.1:17891",
                      .VirtualFilePrinterDir = "/srv/out"};
  // An error converts to true, so ASSERT_FALSE means that the save succeeded.
  ASSERT_FALSE(savePersistedConfig(cfg));
  EXPECT_EQ(readFile(configPath()),
            "{\n"
            "  \"server\": \"https://api.example/a\\u0026b\",\n"
            "  \"api_key\": \"key-1\",\n"
            "  \"auth_mode\": \"password\",\n"
            "  \"email\": \"me@example.com\",\n"
            "  \"hostname\": \"Büro-Mac\",\n"
            "  \"computer_uid\": \"\",\n"
            "  \"local_print_enabled\": true,\n"
            "  \"local_print_addr\": \"127.0.0.1:17891\",\n"
            "  \"virtual_file_printer_enabled\": false,\n"
            "  \"virtual_file_printer_dir\": \"/srv/out\"\n"
            "}");
  auto file = base::fs::Stat(configPath());
  auto dir = base::fs::Stat(appDir());
  ASSERT_TRUE(file.ok() && dir.ok());
  // The save has to narrow what already existed, from 0644 to 0600 and from 0755 to 0700, not just
  // create new files privately.
  EXPECT_EQ(file->mode, 0600u);
  EXPECT_EQ(dir->mode, 0700u);

  auto back = loadPersistedConfig();
  ASSERT_TRUE(back.ok()) << back.error().Text();
  EXPECT_EQ(*back, cfg);
}

// Saves next in a child process whose files may not grow past limit bytes;
// with killAtLimit the limit's signal ends the child in the middle of the
// write, as a crash would, otherwise the write fails. Returns the wait status.
int saveInChildWithSizeLimit(const persistedConfig& next, rlim_t limit, bool killAtLimit) {
  // The limit is set after the fork and so binds the child alone; the test process can go on
  // writing its own files.
  pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGXFSZ, killAtLimit ? SIG_DFL : SIG_IGN);
    // With the signal ignored, a write beyond the limit returns an error instead of ending the
    // process. Exit code 2 keeps a limit that could not be set apart from 3, a failed save, and 0,
    // a completed one. _exit leaves out the exit handlers and buffered output inherited from the
    // parent.
    struct rlimit rl {limit, limit};
    if (::setrlimit(RLIMIT_FSIZE, &rl) != 0) ::_exit(2);
    ::_exit(savePersistedConfig(next) ? 3 : 0);
  }
  int status = 0;
  // The fork is checked first because waitpid with -1 would wait for any child. A result of -1
  // means that the fork or the wait failed.
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return status;
}

TEST_F(ConfigFile, ASaveCutShortByACrashOrAFailedWriteLeavesTheOldSettings) {
  const persistedConfig old{.Server = "https://old.example", .APIKey = "old-key", .AuthMode = "api_key",
                            .Hostname = "h", .LocalPrintAddr = "127.0.0.1:17891"};
  persistedConfig next = old;
  next.Server = "https://new.example/" + std::string(4096, 'x');  // far past the limit
  struct Case {
    const char* name;
    bool killAtLimit;
  };
  const Case cases[] = {{"killed in the middle of the write", true}, {"the write fails", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(savePersistedConfig(old));
    auto size = base::fs::Stat(configPath());
    ASSERT_TRUE(size.ok());

    // Half the old file's size is sure to be reached while the longer new text is being written. A
    // save that wrote over the file in place would leave a truncated text here that no longer
    // parses.
    int status = saveInChildWithSizeLimit(next, static_cast<rlim_t>(size->size / 2), c.killAtLimit);
    if (c.killAtLimit) {
      ASSERT_TRUE(WIFSIGNALED(status)) << status;
      EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
    } else {
      ASSERT_TRUE(WIFEXITED(status)) << status;
      EXPECT_EQ(WEXITSTATUS(status), 3) << "the save reports its failure";
      // Asked just in this branch: a killed child gets no chance to remove what it had begun, but
      // a save that returns an error does.
      EXPECT_EQ(base::fs::ReadDir(appDir()).value_or({}), std::vector<std::string>{"config.json"})
          << "nothing is left behind";
    }
    auto kept = loadPersistedConfig();
    ASSERT_TRUE(kept.ok()) << kept.error().Text() << "\n" << readFile(configPath());
    EXPECT_EQ(*kept, old);
    auto mode = base::fs::Stat(configPath());
    ASSERT_TRUE(mode.ok());
    EXPECT_EQ(mode->mode, 0600u);
    // Anything the killed child left behind must not appear in the next case's folder listing.
    ASSERT_FALSE(base::fs::RemoveAll(appDir()));
  }
  // Without a limit the same save goes through, privately.
  ASSERT_FALSE(savePersistedConfig(next));
  // Shows that the failures above came from the limit and not from the long server address.
  EXPECT_EQ(loadPersistedConfig().value_or({}), next);
  EXPECT_EQ(base::fs::Stat(configPath()).value_or({}).mode, 0600u);
}

TEST_F(ConfigFile, SavesFromManyThreadsLeaveTheNewestSettings) {
  // Without credentials each change is saved but leads to cancelAgentLoop, so no agent is started
  // by these threads.
  auto app = std::make_shared<App>(agentSettings{.server = "https://api.example", .authMode = "api_key",
                                                 .hostname = "h", .localPrintAddr = "127.0.0.1:17891"},
                                   StatusUpdate{});
  constexpr int kThreads = 4, kChanges = 25;
  // Shared and captured by value, like the App, because the tasks may still be running when a
  // timed-out wait ends the test.
  auto wg = std::make_shared<base::WaitGroup>();
  for (int t = 0; t < kThreads; t++) {
    wg->Add(1);
    base::Go([app, wg, t] {
      for (int i = 0; i < kChanges; i++) {
        // Threads 0 and 2 flip the switch while 1 and 3 change the server, 100 changes in all. The
        // switch ends up on, since i is 24 in the last round, but which thread's server wins is
        // open, so the test compares with the snapshot.
        if (t % 2 == 0) {
          app->SetLocalPrintEnabled(i % 2 == 0);
        } else {
          app->SetServer(base::Sprintf("https://s%d-%d.example", t, i));
        }
      }
      wg->Done();
    });
  }
  ASSERT_TRUE(wg->WaitFor(60 * base::Second));
  auto saved = loadPersistedConfig();
  ASSERT_TRUE(saved.ok()) << saved.error().Text();
  // This fails if a thread can take its snapshot, be overtaken by a newer save and then write its
  // older one last.
  EXPECT_EQ(*saved, app->configSnapshot()) << "the last write holds the last change";
  EXPECT_EQ(base::fs::ReadDir(appDir()).value_or({}), std::vector<std::string>{"config.json"});
}

TEST_F(ConfigFile, FreshFileIsPrivateAndNeverHoldsThePassword) {
  testsupport::FakeCloud cloud;
  cloud.SetLoginToken("login-token-1");
  env_.Set("ORVANTA_SERVER", cloud.URL());
  env_.Set("ORVANTA_EMAIL", "me@example.com");
  env_.Set("ORVANTA_PASSWORD", "s3cret-pass");
  auto app = NewApp();
  apptest::EventRecorder events;
  app->setEventSink(events.sink());
  // Returns at once without an error, so no real agent runs and the loop ends with the log line
  // awaited below.
  app->setAgentRunner([](const base::Context&, agentcore::Config, agentcore::Hooks) { return base::Error(); });

  // Any saved setting would do. The e-mail and password count as configured, so the change also
  // starts the loop, which signs in.
  app->SetLocalPrintEnabled(true);
  ASSERT_TRUE(events.waitForLog("agent loop stopped without error"));
  // The token is stored while the loop runs; reading the file before its end would be a race.
  ASSERT_TRUE(app->waitAgentLoopDone(10 * base::Second));

  std::string text = readFile(configPath());
  EXPECT_FALSE(base::Contains(text, "s3cret-pass")) << text;
  // With the colon this finds a key named "password", even one with an empty value, but not the
  // mode "password", which appears as a value.
  EXPECT_FALSE(base::Contains(text, "\"password\":")) << text;
  EXPECT_TRUE(base::Contains(text, "\"api_key\": \"login-token-1\"")) << "the login token is kept:\n" << text;
  auto file = base::fs::Stat(configPath());
  auto dir = base::fs::Stat(appDir());
  ASSERT_TRUE(file.ok() && dir.ok());
  EXPECT_EQ(file->mode, 0600u);
  EXPECT_EQ(dir->mode, 0700u);
}

// One job ledger per service: the reports owed to one never go to another,
// whichever way the same server is written.
TEST_F(ConfigFile, EachServerHasAJobLedgerOfItsOwn) {
  const std::string main = *jobLedgerPath("https://api.example");
  EXPECT_EQ(base::fs::Dir(main), appDir());
  EXPECT_TRUE(base::HasPrefix(base::fs::Base(main), "job-ledger_")) << main;
  EXPECT_EQ(*jobLedgerPath(" https://api.example// "), main);
  EXPECT_NE(*jobLedgerPath("https://other.example"), main);
  // A path after the host makes it another service, whereas blanks and final slashes do not.
  EXPECT_NE(*jobLedgerPath("https://api.example/eu"), main);
  EXPECT_EQ(*jobLedgerPath(""), *jobLedgerPath(agentcore::kDefaultServer));
}

TEST_F(ConfigFile, PendingCUPSWithdrawalsAreKeptBesideTheConfiguration) {
  EXPECT_EQ(*cupsWithdrawalsPath(), base::fs::Join(appDir(), "cups-withdrawals"));
}

TEST(ConfigFileWithoutHome, PathAndSaveFail) {
  apptest::ScopedEnv env;
  env.Unset("HOME");
  EXPECT_FALSE(configFilePath().ok());
  EXPECT_FALSE(jobLedgerPath("https://api.example").ok());
  EXPECT_FALSE(cupsWithdrawalsPath().ok());
  // The save must report an error when there is no folder to write to.
  EXPECT_TRUE(savePersistedConfig({}));
  auto loaded = loadPersistedConfig();
  EXPECT_FALSE(loaded.ok());
}

}  // namespace
}  // namespace agentclient

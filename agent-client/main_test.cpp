#include "agent-client/main.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/chan.h"
#include "base/fs.h"
#include "base/strings.h"
#include "base/task.h"
#include "qelo/app.h"
#include "qelo/ui/builder.h"
#include "qelo/window.h"
#include "agent-client/install_darwin.h"
#include "agent-client/native_ui.h"
#include "agent-client/native_ui_test_util.h"
#include "standin/control/app.h"
#include "standin/control/dialogs.h"
#include "standin/control/menus.h"
#include "standin/control/windows.h"
#include "standin/control/world.h"
#include "testsupport/death_tests.h"
#include "testsupport/system_driver.h"

namespace agentclient {
namespace {

const bool threadsafe = testsupport::UseThreadsafeDeathTests();

TEST(StatusMenu, LabelsFollowTheLanguageAtStart) {
  EXPECT_EQ(statusMenuLabels("English"),
            (std::vector<std::string>{"Dashboard", "Settings", "", "Restart Agent", "Check for Updates", "", "Quit"}));
  EXPECT_EQ(statusMenuLabels("简体中文"),
            (std::vector<std::string>{"概览", "设置", "", "重启 Agent", "检查更新", "", "退出"}));
}

// ---- the whole start-up in a child process (the application runs once per
// process), on the stand-in, under an empty temporary home.

std::vector<std::string>& notes() {
  static auto* n = new std::vector<std::string>;
  return *n;
}
void note(const std::string& word) { notes().push_back(word); }  // main thread only

// Ends the child with a trace line unless the returned signal is notified
// within a minute.
base::Signal watchdog() {
  base::Signal ended;
  base::Go([ended] {
    if (ended.WaitFor(60 * base::Second)) return;
    std::fprintf(stderr, "trace: the application did not end\n");
    std::_Exit(1);
  });
  return ended;
}

[[noreturn]] void printTraceAndEnd(base::Signal ended) {
  ended.Notify();
  std::fprintf(stderr, "trace: %s\n", base::Join(notes(), " ").c_str());
  std::fflush(stderr);
  std::_Exit(0);
}

std::string windowState(const std::shared_ptr<qelo::Window>& w) {
  if (!w) return "none";
  if (w->IsDestroyed()) return "destroyed";
  return w->IsVisible() ? "visible" : "hidden";
}

std::string menuText(const std::vector<standin::menus::Item>& items) {
  std::vector<std::string> words;
  for (const auto& i : items) words.push_back(i.separator ? "-" : i.title);
  return base::Join(words, "|");
}

// Runs setup, then Main with args, drives it through drive once its window
// exists, runs after once Main returned, then prints the trace and ends the
// process.
using driveFn = void (*)(testsupport::SystemDriver&, const std::shared_ptr<qelo::Window>&);

// The configuration folder under the test's home.
std::string configDir() {
  return base::fs::Join(std::getenv("HOME"), "Library/Application Support/orvanta/agent-client");
}

[[noreturn]] void runMain(std::vector<std::string> args, driveFn drive, void (*setup)() = nullptr,
                          void (*after)() = nullptr) {
  // A copy of this child started by a relaunch must not start the scenario
  // again (and another copy after it).
  if (std::getenv("AGENTCLIENT_MAIN_SCENARIO")) std::_Exit(3);
  ::setenv("AGENTCLIENT_MAIN_SCENARIO", "1", 1);
  standin::world::Reset(15);
  std::string home = base::fs::Join(::testing::TempDir(), "main-home-" + std::to_string(::getpid()));
  base::fs::MkdirAll(home, 0700);
  ::setenv("HOME", home.c_str(), 1);
  // The single-instance lock's socket lives here, apart from the home folder.
  std::string runtime = home + "-run";
  base::fs::MkdirAll(runtime, 0700);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  if (setup) setup();
  auto driver = testsupport::NewStandinSystemDriver();
  base::Signal ended = watchdog();
  std::shared_ptr<qelo::Window> window;
  qelo::App.OnWindowCreated([&](std::shared_ptr<qelo::Window> w) {
    window = w;
    // After the ready hook has run to its end.
    driver->Post([&] { drive(*driver, window); });
  });
  int status = Main(args);
  note("main-returned-" + std::to_string(status));
  note(windowState(window));
  if (after) after();
  printTraceAndEnd(ended);
}

TEST(MainDeathTest, PreviewWindowStatusMenuCloseAndQuit) {
  auto drive = [](testsupport::SystemDriver& d, const std::shared_ptr<qelo::Window>& w) {
    note(w->Title());
    auto [width, height] = w->Size();
    note(std::to_string(width) + "x" + std::to_string(height));
    note(windowState(w));
    std::vector<standin::menus::StatusItem> items = standin::menus::StatusItems();
    note("items-" + std::to_string(items.size()));
    if (items.size() != 1) return qelo::App.Quit();
    note(items[0].toolTip + (items[0].imageTemplate ? "-template" : "-plain"));
    note(menuText(items[0].menu));
    note(standin::app::ActivationPolicy() == 1 ? "accessory" : "regular");
    // Closing the window only hides it; the status menu brings it back.
    standin::windows::ClickCloseButton(w->NativeHandle());
    d.Post([&d, w] {
      note(windowState(w));
      standin::menus::ChooseNext("Dashboard");
      standin::menus::ClickStatusItem(0);
      d.Post([w] {
        note(windowState(w));
        standin::menus::ChooseNext("Quit");
        standin::menus::ClickStatusItem(0);
      });
    });
  };
  // A preview run writes nothing of the application under the home folder.
  auto after = [] {
    base::Result<std::vector<std::string>> entries = base::fs::ReadDir(std::getenv("HOME"));
    note(entries.ok() && entries->empty() ? "home-untouched" : "home-written");
  };
  EXPECT_EXIT(runMain({"--PREVIEW "}, drive, nullptr, after), testing::ExitedWithCode(0),
              "trace: Orvanta · Preview 1040x760 visible items-1 Orvanta-template "
              "Dashboard\\|Settings\\|-\\|Restart Agent\\|Check for Updates\\|-\\|Quit accessory "
              "hidden visible main-returned-0 destroyed home-untouched\n");
}

// Quits through the status menu, the way a user does.
void quitFromMenu() {
  standin::menus::ChooseNext("Quit");
  standin::menus::ClickStatusItem(0);
}

std::string fileHas(const std::string& path, const std::string& text) {
  base::Result<std::string> data = base::fs::ReadFile(path);
  return data.ok() && data->find(text) != std::string::npos ? "logged" : "not-logged";
}

TEST(MainDeathTest, StartUpRows) {
  struct row {
    const char* name;
    std::vector<std::string> args;
    void (*setup)();
    driveFn drive;
    void (*after)();
    const char* want;
  };
  const row rows[] = {
      {"--background with a status item stays hidden until the menu asks",
       {" --BACKGROUND "},
       nullptr,
       [](testsupport::SystemDriver& d, const std::shared_ptr<qelo::Window>& w) {
         note(windowState(w));
         note(standin::app::ActivationPolicy() == 1 ? "accessory" : "regular");
         standin::menus::ChooseNext("Settings");
         standin::menus::ClickStatusItem(0);
         d.Post([w] {
           note(windowState(w));
           quitFromMenu();
         });
       },
       nullptr,
       "hidden accessory visible main-returned-0 destroyed"},
      {"--background without room for a status item shows the window and keeps the Dock icon",
       {"--background"},
       [] { standin::menus::RefuseStatusItems(true); },
       [](testsupport::SystemDriver&, const std::shared_ptr<qelo::Window>& w) {
         note(windowState(w));
         note(standin::app::ActivationPolicy() == 1 ? "accessory" : "regular");
         note("items-" + std::to_string(standin::menus::StatusItems().size()));
         qelo::App.Quit();
       },
       [] { note(fileHas(base::fs::Join(configDir(), "agent.log"), "tray unavailable: ")); },
       "visible regular items-0 main-returned-0 destroyed logged"},
      {"the language chosen earlier labels the status menu",
       {},
       [] {
         base::fs::MkdirAll(configDir(), 0700);
         base::fs::WriteFile(base::fs::Join(configDir(), "ui-language"), "简体中文", 0600);
       },
       [](testsupport::SystemDriver&, const std::shared_ptr<qelo::Window>&) {
         note(menuText(standin::menus::StatusItems().at(0).menu));
         standin::menus::ChooseNext("退出");
         standin::menus::ClickStatusItem(0);
       },
       nullptr,
       "概览\\|设置\\|-\\|重启 Agent\\|检查更新\\|-\\|退出 main-returned-0 destroyed"},
      {"a failed installation is logged, explained and ends the program without a window",
       {},
       [] {
         installEnvironment env = currentInstallEnvironment();
         env.executable = [] { return base::Result<std::string>(base::NewError("no executable path")); };
         setInstallEnvironment(env);
       },
       [](testsupport::SystemDriver&, const std::shared_ptr<qelo::Window>&) { note("unexpected-window"); },
       [] {
         std::vector<standin::dialogs::Dialog> shown = standin::dialogs::Shown();
         note("dialogs-" + std::to_string(shown.size()));
         if (shown.empty()) return;
         note(shown[0].Message == "Orvanta installation" ? "titled" : "untitled");
         std::string info = shown[0].Informative.value_or("");
         note(info.starts_with("Please move Orvanta to Applications") &&
                      info.ends_with("no executable path")
                  ? "explained"
                  : "unexplained");
         note(fileHas(base::fs::Join(configDir(), "agent.log"), "automatic installation: no executable path"));
       },
       "main-returned-1 none dialogs-1 titled explained logged"},
  };
  for (const row& r : rows) {
    EXPECT_EXIT(runMain(r.args, r.drive, r.setup, r.after), testing::ExitedWithCode(0),
                std::string("trace: ") + r.want + "\n")
        << r.name;
  }
}

// The close button only hides the window; every way of quitting still closes
// it and ends the main loop (the close rule lets it go once quitting began).
TEST(MainDeathTest, CloseHidesAndEveryQuitEnds) {
  struct row {
    const char* name;
    driveFn drive;
    const char* want;
  };
  // Each drive clicks the close button first, then quits its way.
#define CLOSE_THEN(quit)                                                        \
  [](testsupport::SystemDriver& d, const std::shared_ptr<qelo::Window>& w) {    \
    standin::windows::ClickCloseButton(w->NativeHandle());                      \
    d.Post([&d, w] {                                                            \
      note(windowState(w));                                                     \
      quit;                                                                     \
    });                                                                         \
  }
  const row rows[] = {
      {"Quit", CLOSE_THEN(qelo::App.Quit()), "trace: hidden main-returned-0 destroyed\n"},
      {"SIGTERM", CLOSE_THEN(::kill(::getpid(), SIGTERM)), "trace: hidden main-returned-0 destroyed\n"},
      {"a terminate request of the system", CLOSE_THEN(d.RequestQuit()), "trace: hidden main-returned-0 destroyed\n"},
  };
#undef CLOSE_THEN
  for (const row& r : rows) {
    EXPECT_EXIT(runMain({"--preview"}, r.drive), testing::ExitedWithCode(0), r.want) << r.name;
  }
}

// ---- the service's events reaching the window

// Four threads emit 50 log events each through the window's sink while the
// application runs (200 in all: the window keeps every one of them); prints
// what the controller received and what the window's last build saw, then
// ends the process.
[[noreturn]] void eventsFromFourThreads() {
  standin::world::Reset(15);
  auto driver = testsupport::NewStandinSystemDriver();
  base::Signal ended = watchdog();
  auto service = std::make_shared<uitest::fakeService>();
  std::shared_ptr<nativeUI> ui = newNativeUI(service, false);
  constexpr int threads = 4, perThread = 50;
  std::shared_ptr<qelo::Window> window;
  std::string lastBuildSaw;  // main thread only
  base::WaitGroup emitters;
  std::atomic<bool> redrawn{false};
  // Main thread: whether the window's last build saw the newest entry.
  auto seenByLastBuild = [&] { return !ui->logs.empty() && lastBuildSaw == ui->logs.back().Message; };
  auto check = [&] {
    // Each thread's entries must come in its own order, all of them.
    std::vector<int> next(threads, -1);
    bool ordered = true;
    for (const LogEntry& e : ui->logs) {
      int t = e.Message[0] - '0', i = std::stoi(e.Message.substr(2));
      ordered = ordered && i > next[size_t(t)];
      next[size_t(t)] = i;
    }
    bool allLast = true;
    for (int t = 0; t < threads; ++t) allLast = allLast && next[size_t(t)] == perThread - 1;
    note("kept-" + std::to_string(ui->logs.size()));
    note(ordered ? "in-order" : "out-of-order");
    note(allLast ? "every-last-event" : "missing-last-events");
    note(seenByLastBuild() ? "redrawn" : "not-redrawn");
    qelo::App.Quit();
  };
  qelo::App.OnWindowAllClosed([] {});
  qelo::App.WhenReady([&] {
    window = qelo::NewWindow({.Title = "Orvanta",
                              .Width = 400,
                              .Height = 300,
                              .Content = ui::View([&](ui::Context&) {
                                lastBuildSaw = ui->logs.empty() ? "" : ui->logs.back().Message;
                              })});
    EventSink sink = windowEventSink(window, ui);
    for (int t = 0; t < threads; ++t) {
      emitters.Go([sink, t] {
        for (int i = 0; i < perThread; ++i) {
          sink("log", LogEntry{.Time = "12:00:00", .Level = "info", .Message = std::to_string(t) + "-" + std::to_string(i)});
        }
      });
    }
    base::Go([&] {
      emitters.Wait();
      // Posted after every event the emitters posted; then the main loop is
      // left alone, to draw when it would wait, and asked now and then.
      window->Update([] {});
      for (int i = 0; i < 1000 && !redrawn; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        driver->Post([&] { redrawn = seenByLastBuild(); });
      }
      driver->Post(check);
    });
  });
  base::Error err = qelo::App.Run();
  note(err ? "run-error" : "run-ended");
  printTraceAndEnd(ended);
}

TEST(WindowEventsDeathTest, FourThreadsOfEventsReachTheControllerInOrderAndTheWindowRedraws) {
  EXPECT_EXIT(eventsFromFourThreads(), testing::ExitedWithCode(0),
              "trace: kept-200 in-order every-last-event redrawn run-ended\n");
}

}  // namespace
}  // namespace agentclient

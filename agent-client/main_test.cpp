#include "agent-client/main.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/chan.h"
#include "base/fs.h"
#include "base/strings.h"
#include "base/task.h"
#include "qelo/app.h"
#include "qelo/window.h"
#include "standin/control/app.h"
#include "standin/control/menus.h"
#include "standin/control/windows.h"
#include "standin/control/world.h"
#include "testsupport/death_tests.h"
#include "testsupport/system_driver.h"

namespace agentclient {
namespace {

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

// Runs Main with args, drives it through drive once its window exists, then
// prints the trace and ends the process.
[[noreturn]] void runMain(std::vector<std::string> args,
                          void (*drive)(testsupport::SystemDriver&, const std::shared_ptr<qelo::Window>&)) {
  standin::world::Reset(15);
  std::string home = base::fs::Join(::testing::TempDir(), "main-home-" + std::to_string(::getpid()));
  base::fs::MkdirAll(home, 0700);
  ::setenv("HOME", home.c_str(), 1);
  auto driver = testsupport::NewStandinSystemDriver();
  base::Signal ended;
  base::Go([ended] {
    if (ended.WaitFor(60 * base::Second)) return;
    std::fprintf(stderr, "trace: the application did not end\n");
    std::_Exit(1);
  });
  std::shared_ptr<qelo::Window> window;
  qelo::App.OnWindowCreated([&](std::shared_ptr<qelo::Window> w) {
    window = w;
    // After the ready hook has run to its end.
    driver->Post([&] { drive(*driver, window); });
  });
  int status = Main(args);
  note("main-returned-" + std::to_string(status));
  note(windowState(window));
  ended.Notify();
  std::fprintf(stderr, "trace: %s\n", base::Join(notes(), " ").c_str());
  std::fflush(stderr);
  std::_Exit(0);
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
  EXPECT_EXIT(runMain({"--PREVIEW "}, drive), testing::ExitedWithCode(0),
              "trace: Orvanta · Preview 1040x760 visible items-1 Orvanta-template "
              "Dashboard\\|Settings\\|-\\|Restart Agent\\|Check for Updates\\|-\\|Quit accessory "
              "hidden visible main-returned-0 destroyed\n");
}

}  // namespace
}  // namespace agentclient

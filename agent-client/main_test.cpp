#include "agent-client/main.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "agent-client/install_darwin.h"
#include "agent-client/native_images.h"
#include "agent-client/native_ui.h"
#include "agent-client/native_ui_test_util.h"
#include "base/chan.h"
#include "base/errors.h"
#include "base/fs.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/task.h"
#include "qelo/app.h"
#include "qelo/ui/builder.h"
#include "qelo/window.h"
#include "standin/control/access.h"
#include "standin/control/app.h"
#include "standin/control/dialogs.h"
#include "standin/control/input.h"
#include "standin/control/menus.h"
#include "standin/control/pixels.h"
#include "standin/control/system.h"
#include "standin/control/windows.h"
#include "standin/control/world.h"
#include "testsupport/death_tests.h"
#include "testsupport/fake_cloud.h"
#include "testsupport/scoped_env.h"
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
//
// This test program is built as a development build of the framework (see
// the CMake file): each scenario runs in production mode through QELO_ENV,
// as the shipped program does, and a scenario that needs a development run
// sets QELO_DEV as a developer does.

std::mutex notesMu;
std::vector<std::string>& notes() {
  static auto* n = new std::vector<std::string>;
  return *n;
}
void note(const std::string& word) {
  std::lock_guard lock(notesMu);
  notes().push_back(word);
}
std::string trace() {
  std::lock_guard lock(notesMu);
  return "trace: " + base::Join(notes(), " ") + "\n";
}

// Ends the child with a trace line unless the returned signal is notified
// within a minute.
base::Signal watchdog() {
  base::Signal ended;
  base::Go([ended] {
    if (ended.WaitFor(60 * base::Second)) return;
    std::fprintf(stderr, "trace: the application did not end: %s", trace().c_str());
    std::_Exit(1);
  });
  return ended;
}

[[noreturn]] void printTraceAndEnd(base::Signal ended) {
  ended.Notify();
  std::fputs(trace().c_str(), stderr);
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

// The configuration folder under the test's home.
std::string configDir() {
  return base::fs::Join(std::getenv("HOME"), "Library/Application Support/orvanta/agent-client");
}

// Every path below the folder, relative to it, folders included.
std::vector<std::string> pathsBelow(const std::string& dir, const std::string& prefix = "") {
  std::vector<std::string> out;
  base::Result<std::vector<std::string>> names = base::fs::ReadDir(base::fs::Join(dir, prefix));
  if (!names.ok()) return out;
  for (const std::string& name : *names) {
    std::string rel = prefix.empty() ? name : base::fs::Join(prefix, name);
    out.push_back(rel);
    base::Result<base::fs::FileInfo> info = base::fs::Lstat(base::fs::Join(dir, rel));
    if (info.ok() && info->is_dir) {
      for (std::string& below : pathsBelow(dir, rel)) out.push_back(std::move(below));
    }
  }
  return out;
}

// "home-untouched" when the home folder holds nothing but font caches.
std::string homeState() {
  for (const std::string& path : pathsBelow(std::getenv("HOME"))) {
    if (path != ".cache" && !path.starts_with(".cache/fontconfig")) return "home-written:" + path;
  }
  return "home-untouched";
}

// ---- a normal instance in a process of its own

// Lines of the normal instance's report.
void say(const char* line) {
  std::string text = std::string(line) + "\n";
  [[maybe_unused]] ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
}

// Not a test: the normal instance of the start-up scenarios, started by
// normalInstance below. It runs Main with "--background" under the home named
// by AGENTCLIENT_NORMAL_INSTANCE and reports on its standard output "ready"
// once its window exists and "shown" whenever the window shows.
TEST(MainHelper, NormalInstance) {
  const char* home = std::getenv("AGENTCLIENT_NORMAL_INSTANCE");
  if (!home) GTEST_SKIP() << "runs as the normal instance of the start-up scenarios";
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // ends with the scenario that started it
  ::setenv("HOME", home, 1);
  standin::world::Reset(15);
  auto driver = testsupport::NewStandinSystemDriver();
  qelo::App.OnWindowCreated([](std::shared_ptr<qelo::Window> w) {
    w->OnShow([] { say("shown"); });
    say("ready");
  });
  int status = Main({"--background"});
  std::fflush(nullptr);
  std::_Exit(status);
}

// Another process of this program running as a normal instance (the test
// above) in the scenario's runtime folder, where it holds the single-instance
// lock until it ends; its home is its own, its window hidden until something
// shows it.
class normalInstance {
 public:
  // Waits until its window exists; none when it did not start.
  static std::unique_ptr<normalInstance> Start() {
    // A folder of its own: process numbers come round again in a long run,
    // and a folder named after one may hold what an earlier process left.
    base::Result<std::string> made = base::fs::MkdirTemp(::testing::TempDir(), "main-normal-*");
    if (!made.ok()) return nullptr;
    std::string dir = *made;
    base::fs::MkdirAll(base::fs::Join(dir, "home"), 0700);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.push_back("AGENTCLIENT_NORMAL_INSTANCE=" + base::fs::Join(dir, "home"));
    std::string out = base::fs::Join(dir, "report");
    base::Result<base::Process> p = base::Process::Start(
        {.Path = "/proc/self/exe", .Args = {"--gtest_filter=MainHelper.NormalInstance"}, .Env = env},
        base::Process::Output::File, out);
    if (!p.ok()) return nullptr;
    std::unique_ptr<normalInstance> n(new normalInstance(std::move(*p), dir));
    if (!n->saw("ready", 30 * base::Second)) return nullptr;
    return n;
  }

  // Ends it as a log-out would.
  ~normalInstance() {
    (void)process_.Signal(SIGTERM);
    (void)process_.WaitFor(10 * base::Second);
    if (!process_.Exited()) (void)process_.Kill();
    (void)base::fs::RemoveAll(dir_);
  }

  // Whether it reported the line, within d.
  bool saw(const std::string& line, base::Duration d) {
    auto until = std::chrono::steady_clock::now() + d.chrono();
    do {
      base::Result<std::string> text = base::fs::ReadFile(report_);
      if (text.ok() && base::Contains("\n" + *text, "\n" + line + "\n")) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < until);
    return false;
  }

 private:
  normalInstance(base::Process p, std::string dir)
      : process_(std::move(p)), dir_(std::move(dir)), report_(base::fs::Join(dir_, "report")) {}

  base::Process process_;
  std::string dir_;
  std::string report_;
};

std::unique_ptr<normalInstance>& runningInstance() {
  static auto* n = new std::unique_ptr<normalInstance>;
  return *n;
}

void startNormalInstance() {
  runningInstance() = normalInstance::Start();
  if (!runningInstance()) note("normal-instance-did-not-start");
}

// ---- one scenario

// Runs setup, then Main with args, drives it through drive once its window
// exists, runs after once Main returned, then prints the trace and ends the
// process.
using driveFn = void (*)(testsupport::SystemDriver&, const std::shared_ptr<qelo::Window>&);

// The running scenario's folder, removed as the scenario ends.
std::string& scenarioFolder() {
  static auto* folder = new std::string;
  return *folder;
}

[[noreturn]] void runMain(std::vector<std::string> args, driveFn drive, void (*setup)() = nullptr,
                          void (*after)() = nullptr) {
  // A copy of this child started by a relaunch must not start the scenario
  // again (and another copy after it).
  if (std::getenv("AGENTCLIENT_MAIN_SCENARIO")) std::_Exit(3);
  ::setenv("AGENTCLIENT_MAIN_SCENARIO", "1", 1);
  ::setenv("QELO_ENV", "production", 1);
  standin::world::Reset(15);
  // A fresh folder for each scenario: process numbers come round again in a
  // long run, and a home named after one may hold an earlier scenario's files.
  base::Result<std::string> scenario = base::fs::MkdirTemp(::testing::TempDir(), "main-scenario-*");
  if (!scenario.ok()) {
    std::fprintf(stderr, "no scenario folder: %s\n", scenario.error().Text().c_str());
    std::_Exit(2);
  }
  scenarioFolder() = *scenario;
  std::string home = base::fs::Join(*scenario, "home");
  base::fs::MkdirAll(home, 0700);
  ::setenv("HOME", home.c_str(), 1);
  // The single-instance lock's socket lives here, apart from the home folder.
  std::string runtime = base::fs::Join(*scenario, "run");
  base::fs::MkdirAll(runtime, 0700);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  base::Signal ended = watchdog();
  if (setup) setup();
  auto driver = testsupport::NewStandinSystemDriver();
  std::shared_ptr<qelo::Window> window;
  qelo::App.OnWindowCreated([&](std::shared_ptr<qelo::Window> w) {
    window = w;
    // After the ready hook has run to its end.
    driver->Post([&] { drive(*driver, window); });
  });
  try {
    int status = Main(args);
    note("main-returned-" + std::to_string(status));
  } catch (const base::PanicError& p) {
    note("main-panicked: " + p.message());
  }
  note(windowState(window));
  if (after) after();
  runningInstance().reset();
  (void)base::fs::RemoveAll(*scenario);
  printTraceAndEnd(ended);
}

// ---- driving the running application as a user does

namespace ax = standin::access;

// Steps of a user, from a task of their own: each runs on the main thread
// and, when it changes what the window shows, the next waits until the
// window has drawn it. Every wait is bounded; a step that finds nothing to
// act on notes what it missed.
class userSteps {
 public:
  userSteps(testsupport::SystemDriver& d, std::shared_ptr<qelo::Window> w) : d_(d), w_(std::move(w)) {}

  // Runs fn on the main thread and waits for it.
  void onMain(std::function<void()> fn) {
    auto done = std::make_shared<base::Signal>();
    d_.Post([fn = std::move(fn), done] {
      fn();
      done->Notify();
    });
    if (!done->WaitFor(10 * base::Second)) note("main-thread-stuck");
  }

  // Runs act on the main thread and waits until the window has drawn again
  // and then stayed still for 100 ms (a transition draws several frames);
  // notes "no-frame" when it does not draw within 20 s (a busy machine may
  // take seconds).
  void act(std::function<void()> act) {
    using clock = std::chrono::steady_clock;
    long seen = standin::pixels::FramesPresented();
    onMain(std::move(act));
    auto until = clock::now() + std::chrono::seconds(20);
    while (standin::pixels::FramesPresented() == seen) {
      if (clock::now() > until) return note("no-frame");
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    auto still = clock::now();
    while (clock::now() - still < std::chrono::milliseconds(100) && clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (long now = standin::pixels::FramesPresented(); now != seen) seen = now, still = clock::now();
    }
    // What the frame laid out reaches the assistive client with the turn
    // that presented it.
    onMain([] {});
  }

  // The first question of an assistive client turns the window's
  // accessibility on; the next frame publishes its elements.
  void startReading() {
    act([w = w_] {
      (void)ax::Children(ax::Root(w->NativeHandle()));
      w->Invalidate();
    });
  }

  // A click in the middle of the element with this role and name.
  void click(const std::string& role, const std::string& name) {
    act([this, role, name] {
      uintptr_t e = find(role, name);
      if (!e) return note("no-" + role + ":" + name);
      ax::Rect r = ax::Frame(e);
      standin::windows::Window d = standin::windows::Describe(w_->NativeHandle());
      double top = d.frame.y + d.content.y + d.content.height;
      double x = r.x - d.frame.x - d.content.x + r.width / 2, y = top - (r.y + r.height) + r.height / 2;
      standin::input::Button(w_->NativeHandle(), 0, standin::input::Phase::Press, x, y);
      standin::input::Button(w_->NativeHandle(), 0, standin::input::Phase::Release, x, y);
    });
  }

  // Picks an item of the status-bar menu; waits for a frame when the window
  // is to draw again.
  void menu(const std::string& item, bool redraws = true) {
    auto pick = [item] {
      standin::menus::ChooseNext(item);
      standin::menus::ClickStatusItem(0);
    };
    if (redraws) return act(pick);
    onMain(pick);
  }

  // Notes the page the window's header names ("page:Printers") and whether
  // the preview tag and the preview notice show.
  void notePage() {
    onMain([this] {
      std::string page = "page:?";
      bool tag = false, notice = false;
      for (const std::string& text : texts()) {
        for (std::string_view crumb : {kBreadcrumb, kBreadcrumbChinese}) {
          if (text.starts_with(crumb)) page = "page:" + text.substr(crumb.size());
        }
        tag = tag || text == "PREVIEW" || text == "预览";
        notice = notice || text == "Preview — no device or account was changed." ||
                 text == "预览模式：未更改设备或账户。";
      }
      note(page);
      if (!tag) note("no-preview-tag");
      if (notice) note("notice");
    });
  }

  // Main thread: the window's elements depth first, the first whose role and
  // title or description match.
  uintptr_t find(const std::string& role, const std::string& name) {
    uintptr_t found = 0;
    walk([&](uintptr_t e) {
      if (!found && ax::Attribute(e, "AXRole") == role &&
          (ax::Attribute(e, "AXTitle") == name || ax::Attribute(e, "AXDescription") == name)) {
        found = e;
      }
    });
    return found;
  }

  // Main thread: every title, description and value of the window's elements.
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    walk([&](uintptr_t e) {
      for (const char* attr : {"AXTitle", "AXDescription", "AXValue"}) {
        if (std::optional<std::string> v = ax::Attribute(e, attr); v && !v->empty()) out.push_back(*v);
      }
    });
    return out;
  }

 private:
  static constexpr std::string_view kBreadcrumb = "WORKSPACE  /  ";
  static constexpr std::string_view kBreadcrumbChinese = "工作空间  /  ";

  void walk(const std::function<void(uintptr_t)>& visit) {
    std::vector<uintptr_t> todo = ax::Children(ax::Root(w_->NativeHandle()));
    std::reverse(todo.begin(), todo.end());
    while (!todo.empty()) {
      uintptr_t e = todo.back();
      todo.pop_back();
      visit(e);
      std::vector<uintptr_t> kids = ax::Children(e);
      todo.insert(todo.end(), kids.rbegin(), kids.rend());
    }
  }

  testsupport::SystemDriver& d_;
  std::shared_ptr<qelo::Window> w_;
};

// The cloud the environment names, which a preview must never reach.
std::unique_ptr<testsupport::FakeCloud>& environmentCloud() {
  static auto* c = new std::unique_ptr<testsupport::FakeCloud>;
  return *c;
}

// Preview mode under an empty home, beside a normal instance that holds the
// lock of its own name, with an account and an update feed in the
// environment that a preview must not use: every page through the sidebar,
// every status-bar item, the close button, then Quit.
TEST(MainDeathTest, PreviewTouchesNothingAndRunsBesideANormalInstance) {
  auto setup = [] {
    startNormalInstance();
    environmentCloud() = std::make_unique<testsupport::FakeCloud>();
    std::string cloud = environmentCloud()->URL();
    ::setenv("ORVANTA_SERVER", cloud.c_str(), 1);
    ::setenv("ORVANTA_API_KEY", "environment-key-1234", 1);
    ::setenv("ORVANTA_AGENT_UPDATE_MANIFEST_URL", (cloud + "/manifest.json").c_str(), 1);
  };
  auto drive = [](testsupport::SystemDriver& d, const std::shared_ptr<qelo::Window>& w) {
    note(qelo::App.Name());
    note(w->Title());
    auto [width, height] = w->Size();
    note(std::to_string(width) + "x" + std::to_string(height));
    standin::windows::Window described = standin::windows::Describe(w->NativeHandle());
    note(base::Sprintf("min-%gx%g", described.minWidth, described.minHeight));
    note(windowState(w));
    std::vector<standin::menus::StatusItem> items = standin::menus::StatusItems();
    note("items-" + std::to_string(items.size()));
    if (items.size() != 1) return qelo::App.Quit();
    note(items[0].toolTip + (items[0].imageTemplate ? "-template" : "-plain"));
    note(menuText(items[0].menu));
    note(standin::app::ActivationPolicy() == 1 ? "accessory" : "regular");
    base::Go([&d, w] {
      userSteps user(d, w);
      user.startReading();
      user.notePage();
      for (const char* page : {"Printers", "Recent jobs", "Activity log", "Settings", "Overview"}) {
        user.click("AXRow", page);
        user.notePage();
      }
      // Each action of the preview shows the notice again; a page picked in
      // the sidebar clears it, one picked from the status menu does not.
      user.menu("Restart Agent");
      user.notePage();
      user.click("AXRow", "Printers");
      user.notePage();
      user.menu("Restart Agent");
      user.notePage();
      user.menu("Settings");
      user.notePage();
      user.menu("Dashboard");
      user.notePage();
      user.menu("Check for Updates");
      user.notePage();
      // A language chosen in settings switches the window's texts; the status
      // menu keeps the labels it was given at start.
      user.click("AXPopUpButton", "Language / 语言");
      user.click("AXStaticText", "简体中文");
      user.notePage();
      // Closing the window only hides it; the status menu brings it back.
      user.onMain([w] {
        standin::windows::ClickCloseButton(w->NativeHandle());
        note(windowState(w));
      });
      user.menu("Dashboard");
      user.onMain([w] { note(windowState(w)); });
      user.notePage();
      user.menu("Quit", false);
    });
  };
  auto after = [] {
    note(standin::system::Opened().empty() ? "no-url" : "url-opened");
    const testsupport::FakeCloud& cloud = *environmentCloud();
    note(cloud.Requests().empty() && cloud.Connections() == 0 ? "no-contact" : "contacted");
    note(homeState());
    note(runningInstance() && !runningInstance()->saw("shown", base::Duration()) ? "normal-instance-hidden"
                                                                                 : "normal-instance-shown");
  };
  EXPECT_EXIT(runMain({"--PREVIEW "}, drive, setup, after), testing::ExitedWithCode(0),
              "trace: Orvanta Preview Orvanta · Preview 1040x760 min-760x560 visible items-1 Orvanta-template "
              "Dashboard\\|Settings\\|-\\|Restart Agent\\|Check for Updates\\|-\\|Quit accessory "
              "page:Overview "
              "page:Printers page:Recent jobs page:Activity log page:Settings page:Overview "
              "page:Overview notice page:Printers page:Printers notice "
              "page:Settings notice page:Overview notice page:Settings notice page:设置 notice "
              "hidden visible page:概览 notice "
              "main-returned-0 destroyed no-url no-contact home-untouched normal-instance-hidden\n");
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

// Standard error while Main runs, kept in a file.
int savedStderr = -1;
std::string stderrFile() { return base::fs::Join(configDir(), "..", "stderr.txt"); }
void captureStderr() {
  savedStderr = ::dup(STDERR_FILENO);
  int fd = ::open(stderrFile().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ::dup2(fd, STDERR_FILENO);
  ::close(fd);
}
std::string capturedStderr() {
  std::fflush(stderr);
  ::dup2(savedStderr, STDERR_FILENO);
  return base::fs::ReadFile(stderrFile()).value_or("");
}

// The drive of a start-up that must not reach its window.
void unexpectedWindow(testsupport::SystemDriver&, const std::shared_ptr<qelo::Window>&) {
  note("unexpected-window");
  qelo::App.Quit();
}

void showsAndQuits(testsupport::SystemDriver&, const std::shared_ptr<qelo::Window>& w) {
  note(windowState(w));
  note("items-" + std::to_string(standin::menus::StatusItems().size()));
  qelo::App.Quit();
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
       unexpectedWindow,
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
      {"a logo that cannot be decoded stops start-up before anything else",
       {},
       [] { setNativeLogoSource("not an image"); },
       unexpectedWindow,
       [] { note("items-" + std::to_string(standin::menus::StatusItems().size())); },
       "main-panicked: decode Orvanta logo: [^\n]+ none items-0"},
      {"a diagnostics log that cannot be opened is reported once and start-up goes on",
       {},
       [] {
         base::fs::MkdirAll(base::fs::Join(configDir(), "agent.log"), 0700);
         captureStderr();
       },
       showsAndQuits,
       [] {
         // The framework may log on its own (drawing without a GPU, say).
         int told = 0;
         for (const std::string& line : base::Split(capturedStderr(), "\n")) {
           if (base::Contains(line, "agent.log")) told += base::Contains(line, "agent.log: is a directory") ? 1 : 100;
         }
         note("told-" + std::to_string(told));
       },
       "visible items-1 main-returned-0 destroyed told-1"},
      {"a normal instance holding the lock takes the launch over: no window, log or settings here, its window shows",
       {},
       startNormalInstance,
       unexpectedWindow,
       [] {
         note(homeState());
         note(runningInstance() && runningInstance()->saw("shown", 10 * base::Second) ? "normal-instance-shown"
                                                                                       : "normal-instance-hidden");
       },
       "main-returned-0 none home-untouched normal-instance-shown"},
  };
  for (const row& r : rows) {
    EXPECT_EXIT(runMain(r.args, r.drive, r.setup, r.after), testing::ExitedWithCode(0),
                std::string("trace: ") + r.want + "\n")
        << r.name;
  }
}

// A relaunch in a development run ends the process with 75 once the
// application has finished quitting; the trace is written as it quits.
void relaunchInDevelopment(const std::shared_ptr<qelo::Window>& w) {
  qelo::App.OnQuit([w] {
    note("quit-" + windowState(w));
    std::fputs(trace().c_str(), stderr);
    std::fflush(stderr);
    (void)base::fs::RemoveAll(scenarioFolder());
  });
  qelo::App.Relaunch();
}

// The close button only hides the window; every way of quitting still closes
// it and ends the main loop (the close rule lets it go once quitting began).
TEST(MainDeathTest, CloseHidesAndEveryQuitEnds) {
  struct row {
    const char* name;
    driveFn drive;
    const char* qeloDev;  // QELO_DEV of the run
    int exit;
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
      {"Quit", CLOSE_THEN(qelo::App.Quit()), nullptr, 0, "trace: hidden main-returned-0 destroyed\n"},
      {"SIGTERM", CLOSE_THEN(::kill(::getpid(), SIGTERM)), nullptr, 0, "trace: hidden main-returned-0 destroyed\n"},
      {"a terminate request of the system", CLOSE_THEN(d.RequestQuit()), nullptr, 0,
       "trace: hidden main-returned-0 destroyed\n"},
      {"the relaunch after an update, in a development run", CLOSE_THEN(relaunchInDevelopment(w)), "1", 75,
       "trace: hidden quit-destroyed\n"},
  };
#undef CLOSE_THEN
  for (const row& r : rows) {
    testsupport::ScopedEnv dev("QELO_DEV", r.qeloDev);
    EXPECT_EXIT(runMain({"--preview"}, r.drive), testing::ExitedWithCode(r.exit), r.want) << r.name;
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

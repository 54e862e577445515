// The whole desktop agent on this machine alone, used the way a person uses
// it: a stand-in cloud service and a private CUPS scheduler on loopback, the
// real application (window, status-bar menu, agent) on the main thread over
// the headless stand-in, and a driver task playing the user. The driver finds
// controls by role and label through the assistive client, clicks and types
// through the stand-in's input, picks status-bar items and presses the close
// button; every settled screen becomes a PNG under build/screens/.
//
//   agent_desktop [-v] [--preview]
//
// -v also shows the agent's own log lines. --preview runs the application on
// its sample data instead (nothing is written, started or contacted) and
// pictures every page in both languages, under build/screens/preview/.
//
// The exit status is 0 only when every step passed, and on the road only
// when the job was printed, confirmed to the service and every picture was
// written.
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "agent-client/main.h"
#include "base/chan.h"
#include "base/errors.h"
#include "base/format.h"
#include "base/fs.h"
#include "base/strconv.h"
#include "base/strings.h"
#include "base/task.h"
#include "base/time.h"
#include "qelo/app.h"
#include "qelo/window.h"
#include "standin/control/access.h"
#include "standin/control/clock.h"
#include "standin/control/input.h"
#include "standin/control/menus.h"
#include "standin/control/pixels.h"
#include "standin/control/windows.h"
#include "demo/job_reports.h"
#include "testsupport/fake_cloud.h"
#include "testsupport/print_sink.h"
#include "testsupport/private_cupsd.h"
#include "testsupport/system_driver.h"

namespace {

namespace ax = standin::access;

// Any one wait of the road: a control to appear, the agent to connect, a job.
constexpr base::Duration kBound = 60 * base::Second;
// How often the driver looks at the window again while it waits.
constexpr base::Duration kPoll = 100 * base::Millisecond;
// A screen has settled when no frame was presented for this long; one that
// keeps moving (a busy bar) is taken as it is after kSettleBound.
constexpr base::Duration kQuiet = 500 * base::Millisecond;
constexpr base::Duration kSettleBound = 5 * base::Second;

constexpr const char* kQueue = "Office_Raw";
constexpr const char* kJobID = "job-1";
constexpr const char* kLabel = "^XA^FO40,40^A0N,40,40^FDHello from the desktop road^FS^XZ";
constexpr const char* kAPIKey = "demo-api-key";
constexpr const char* kManifestPath = "/agent-release/latest/manifest.json";
constexpr const char* kPublishedVersion = "0.1.60";

// One line of the road: a tag in a column of nine, then the text.
void say(std::string_view tag, const std::string& text) {
  std::string line(tag);
  line.resize(9, ' ');
  std::printf("%s%s\n", line.c_str(), text.c_str());
  std::fflush(stdout);
}

// Bytes shown as text, control characters escaped.
std::string shown(const std::string& bytes) { return base::Quote(bytes); }

// ---- the machine: a fresh home and what listens on loopback

struct options {
  bool verbose = false;
  bool preview = false;
};

// The folders of this run, made fresh and removed at the end.
struct machine {
  std::string root;
  std::string home;

  base::Error prepare() {
    base::Result<std::string> made = base::fs::MkdirTemp(base::fs::TempDir(), "orvanta-desktop-*");
    if (!made.ok()) return made.error();
    root = *made;
    home = base::fs::Join(root, "home");
    std::string runtime = base::fs::Join(root, "run");
    std::string tmp = base::fs::Join(root, "tmp");
    // The scheduler's spool lies under TMPDIR, and its backends run as
    // another user: the way there must be open to it, as it is through /tmp.
    if (base::Error err = base::fs::Chmod(root, 0755)) return err;
    for (const std::string& dir : {home, runtime}) {
      if (base::Error err = base::fs::Mkdir(dir, 0700)) return err;
    }
    if (base::Error err = base::fs::Mkdir(tmp, 0755)) return err;
    // The agent's settings come from what the user types, not from the
    // caller's environment.
    std::vector<std::string> inherited;
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      if (base::HasPrefix(entry, "ORVANTA_")) inherited.push_back(entry.substr(0, entry.find('=')));
    }
    for (const std::string& name : inherited) ::unsetenv(name.c_str());
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::setenv("TMPDIR", tmp.c_str(), 1);
    // The software renderer draws every frame.
    ::setenv("QELO_GPU", "0", 1);
    return {};
  }

  std::string logPath() const {
    return base::fs::Join(home, "Library/Application Support/orvanta/agent-client/agent.log");
  }
};

// The services of the road: a private cupsd with one raw queue on a print
// sink, and the fake cloud, which also publishes the release manifest.
struct services {
  std::unique_ptr<testsupport::PrivateCupsd> cupsd;
  std::unique_ptr<testsupport::PrintSink> printer;
  std::unique_ptr<testsupport::FakeCloud> cloud;
  // Registration waits for this, so that the dashboard can be seen while it
  // says "Connecting".
  base::Signal registrationGate;

  base::Error start() {
    auto started = testsupport::PrivateCupsd::Start();
    if (!started.ok()) return started.error();
    cupsd = std::move(*started);
    printer = std::make_unique<testsupport::PrintSink>();
    if (base::Error err = printer->Start()) return err;
    if (base::Error err = cupsd->AddRawQueue(kQueue, printer->DeviceURI())) return err;
    say("CUPS",
        base::Sprintf("private cupsd on %s, raw queue %s -> %s", cupsd->Server(), kQueue, printer->DeviceURI()));

    cloud = std::make_unique<testsupport::FakeCloud>();
    cloud->SetJobContent(kJobID, kLabel, "raw");
    std::string ws = cloud->WSURL();
    base::Signal gate = registrationGate;
    cloud->SetHandler("/v1/agents/register", [gate, ws](const testsupport::FakeCloudRequest&) {
      gate.WaitFor(kBound);
      return testsupport::FakeCloudResponse{
          .Body = R"({"computer_id":"comp_desktop","token":"agent-token","ws_url":")" + ws + "\"}\n"};
    });
    // The package is named only, so its address lies beside the manifest.
    cloud->SetResponse(kManifestPath,
                       {.Body = base::Sprintf(R"({"version":"%s","published_at":"2025-01-15T09:00:00Z",)"
                                              R"("files":[{"name":"agent-client-darwin-amd64.dmg"}]})",
                                              kPublishedVersion) +
                                "\n"});
    std::string manifest = cloud->URL() + kManifestPath;
    ::setenv("ORVANTA_AGENT_UPDATE_MANIFEST_URL", manifest.c_str(), 1);
    say("Service", "fake cloud service on " + cloud->URL() + ", release manifest announcing " + kPublishedVersion);
    return {};
  }

  // Stops everything, the scheduler last; the process ends with quick_exit,
  // which would leave a cupsd running.
  void stop() {
    registrationGate.Notify();
    cloud.reset();
    printer.reset();
    cupsd.reset();
  }
};

// Prints the new lines of the agent's log file as they arrive, until stopped.
class logFollower {
 public:
  explicit logFollower(std::string path) : path_(std::move(path)) {}

  void start() {
    base::Go([this] {
      for (;;) {
        bool last = stop_.WaitFor(200 * base::Millisecond);
        printNew();
        if (last) break;
      }
      done_.Notify();
    });
  }
  void stop() {
    stop_.Notify();
    done_.WaitFor(5 * base::Second);
  }

 private:
  void printNew() {
    base::Result<std::string> data = base::fs::ReadFile(path_);
    if (!data.ok()) return;
    size_t end = data->rfind('\n');
    if (end == std::string::npos || end + 1 <= offset_) return;
    for (const std::string& line : base::Split(data->substr(offset_, end - offset_), "\n")) say("Log", line);
    offset_ = end + 1;
  }

  std::string path_;
  size_t offset_ = 0;
  base::Signal stop_;
  base::Signal done_;
};

// ---- the user: what the driver sees and does, on the main thread

// One element of the window as the assistive client reads it.
struct element {
  uintptr_t id = 0;
  std::string role;
  std::string title;
  std::string description;
  std::string value;

  bool named(const std::string& label) const { return title == label || description == label || value == label; }
};

// Every element below the window's root, depth first, in the order a screen
// reader walks them.
std::vector<element> elementsOf(uintptr_t window) {
  std::vector<element> out;
  std::vector<uintptr_t> todo = ax::Children(ax::Root(window));
  std::reverse(todo.begin(), todo.end());
  while (!todo.empty()) {
    uintptr_t e = todo.back();
    todo.pop_back();
    out.push_back({.id = e,
                   .role = ax::Attribute(e, "AXRole").value_or(""),
                   .title = ax::Attribute(e, "AXTitle").value_or(""),
                   .description = ax::Attribute(e, "AXDescription").value_or(""),
                   .value = ax::Attribute(e, "AXValue").value_or("")});
    std::vector<uintptr_t> kids = ax::Children(e);
    todo.insert(todo.end(), kids.rbegin(), kids.rend());
  }
  return out;
}

// A kind of control: the roles it may have, and how a message names it.
struct control {
  std::vector<std::string> roles;
  std::string kind;
  bool secret = false;  // shows no value
};
const control kButton{{"AXButton"}, "button"};
const control kField{{"AXTextField"}, "field"};
const control kSecretField{{"AXTextField", "AXSecureTextField"}, "field", true};
const control kNavItem{{"AXRow"}, "sidebar item"};
const control kSelect{{"AXPopUpButton"}, "select"};
const control kText{{"AXStaticText"}, "text"};

const element* findIn(const std::vector<element>& all, const control& c, const std::string& label) {
  for (const element& e : all) {
    if (std::find(c.roles.begin(), c.roles.end(), e.role) != c.roles.end() && e.named(label)) return &e;
  }
  return nullptr;
}

// The key codes of the US layout for what the road types.
const std::map<char, uint16_t>& keyCodes() {
  static const auto* codes = new std::map<char, uint16_t>{
      {'a', 0},  {'s', 1},  {'d', 2},  {'f', 3},  {'h', 4},  {'g', 5},  {'z', 6},  {'x', 7},  {'c', 8},
      {'v', 9},  {'b', 11}, {'q', 12}, {'w', 13}, {'e', 14}, {'r', 15}, {'y', 16}, {'t', 17}, {'1', 18},
      {'2', 19}, {'3', 20}, {'4', 21}, {'6', 22}, {'5', 23}, {'9', 25}, {'7', 26}, {'-', 27}, {'8', 28},
      {'0', 29}, {'o', 31}, {'u', 32}, {'i', 34}, {'p', 35}, {'l', 37}, {'j', 38}, {'k', 40}, {'n', 45},
      {'m', 46}, {'.', 47}, {' ', 49}, {'/', 44}, {':', 41}};
  return *codes;
}
constexpr uint64_t kCommand = 0x100000;

// The driver: the road's steps, each carried out on the main thread through
// the system driver and waited for with a bound.
class user {
 public:
  user(testsupport::SystemDriver& system, std::shared_ptr<qelo::Window> window, std::string screens)
      : system_(system), window_(std::move(window)), handle_(window_->NativeHandle()), screens_(std::move(screens)) {}

  // Runs fn on the main thread and hands back its result; none when the main
  // loop did not run it within the bound (it has ended, or is stuck).
  template <class T>
  std::optional<T> onMain(std::function<T()> fn) {
    base::Chan<T> out(1);
    system_.Post([fn, out] { out.Send(fn()); });
    std::optional<T> got;
    if (base::Select({base::Recv(out, &got), base::After(kBound)}) != 0) return std::nullopt;
    return got;
  }

  // Asks the first question of the assistive client (which turns the
  // window's accessibility on) and finds the view that presents the frames.
  base::Error begin() {
    auto view = onMain<uintptr_t>([h = handle_] {
      (void)ax::Children(ax::Root(h));
      standin::windows::Window d = standin::windows::Describe(h);
      return d.firstResponder ? d.firstResponder : d.contentView;
    });
    if (!view || *view == 0) return base::NewError("the window has no drawn view");
    view_ = *view;
    return {};
  }

  std::vector<element> look() {
    return onMain<std::vector<element>>([h = handle_] { return elementsOf(h); }).value_or(std::vector<element>{});
  }

  // Waits until the window shows what holds says it should.
  bool waitUntil(const std::function<bool(const std::vector<element>&)>& holds, base::Duration bound = kBound) {
    base::Time until = base::Now().Add(bound);
    for (;;) {
      if (holds(look())) return true;
      if (base::Now().After(until)) return false;
      base::Select({base::After(kPoll)});
    }
  }

  base::Error expect(const control& c, const std::string& label, base::Duration bound = kBound) {
    if (waitUntil([&](const std::vector<element>& all) { return findIn(all, c, label) != nullptr; }, bound)) return {};
    return base::Errorf("could not find the %s %q", c.kind, label);
  }

  // A click of the left button in the middle of the control, as the pointer
  // does it.
  base::Error click(const control& c, const std::string& label, base::Duration bound = kBound) {
    base::Time until = base::Now().Add(bound);
    for (;;) {
      auto done = onMain<bool>([this, c, label] {
        std::vector<element> all = elementsOf(handle_);
        const element* e = findIn(all, c, label);
        if (!e) return false;
        auto [x, y] = center(e->id);
        standin::input::Button(handle_, 0, standin::input::Phase::Press, x, y);
        standin::input::Button(handle_, 0, standin::input::Phase::Release, x, y);
        return true;
      });
      if (done.value_or(false)) return {};
      if (base::Now().After(until)) return base::Errorf("could not find the %s %q", c.kind, label);
      base::Select({base::After(kPoll)});
    }
  }

  // Clicks into the field, selects what it holds and types text over it, one
  // key at a time; a field that is not secret must then hold the text.
  base::Error type(const control& c, const std::string& label, const std::string& text) {
    if (base::Error err = click(c, label)) return err;
    for (char ch : text) {
      if (!keyCodes().count(ch)) return base::Errorf("no key types %q", std::string(1, ch));
    }
    onMain<bool>([h = handle_, text] {
      standin::input::KeyDown(h, 0, "a", kCommand);
      standin::input::KeyUp(h, 0, "a", kCommand);
      for (char ch : text) {
        uint16_t code = keyCodes().at(ch);
        standin::input::KeyDown(h, code, std::string(1, ch));
        standin::input::KeyUp(h, code, std::string(1, ch));
      }
      return true;
    });
    if (c.secret) return {};
    bool typed = waitUntil([&](const std::vector<element>& all) {
      const element* e = findIn(all, c, label);
      return e && e->value == text;
    });
    if (!typed) return base::Errorf("the %s %q does not hold %q after typing", c.kind, label, text);
    return {};
  }

  // Picks an item of the status-bar menu.
  base::Error menu(const std::string& label) {
    auto found = onMain<bool>([label] {
      std::vector<standin::menus::StatusItem> items = standin::menus::StatusItems();
      if (items.size() != 1) return false;
      bool has = false;
      for (const auto& i : items[0].menu) has = has || (!i.separator && i.title == label);
      if (!has) return false;
      standin::menus::ChooseNext(label);
      standin::menus::ClickStatusItem(0);
      return true;
    });
    if (!found.value_or(false)) return base::Errorf("could not find the status-bar item %q", label);
    return {};
  }

  // Scrolls the wheel over the first of the texts until every one of them
  // lies whole inside the window's content; an error when they do not come
  // into view within the bound.
  base::Error showWhole(const std::vector<std::string>& texts) {
    base::Time until = base::Now().Add(kBound);
    for (;;) {
      auto whole = onMain<bool>([this, texts] {
        std::optional<outside> o = outsideOf(texts);
        if (!o) return false;
        if (o->below <= 0 && o->above <= 0) return true;
        // Precise deltas are points; more than needed, so the row's padding
        // and border and its card's come along.
        standin::input::Scroll(handle_, o->x, o->y, 0, o->below > 0 ? -(o->below + 32) : o->above + 32, true);
        return false;
      });
      if (whole.value_or(false)) return {};
      if (base::Now().After(until)) return base::Errorf("could not bring %q into view", base::Join(texts, ", "));
      base::Select({base::After(kPoll)});
    }
  }

  // Whether every one of the texts lies whole inside the window's content.
  base::Error expectWhole(const std::vector<std::string>& texts) {
    auto whole = onMain<bool>([this, texts] {
      std::optional<outside> o = outsideOf(texts);
      return o && o->below <= 0 && o->above <= 0;
    });
    if (!whole.value_or(false)) return base::Errorf("%q is not whole in the window", base::Join(texts, ", "));
    return {};
  }

  // Scrolls the wheel well up over the named text: its page is back at its top.
  void scrollToTop(const std::string& text) {
    onMain<bool>([this, text] {
      std::vector<element> all = elementsOf(handle_);
      const element* e = findIn(all, kText, text);
      if (!e) return false;
      auto [x, y] = center(e->id);
      double height = standin::windows::Describe(handle_).content.height;
      standin::input::Scroll(handle_, x, std::clamp(y, 1.0, height - 1), 0, 100000, true);
      return true;
    });
  }

  base::Error closeWindow() {
    onMain<bool>([h = handle_] {
      standin::windows::ClickCloseButton(h);
      return true;
    });
    return {};
  }

  bool waitUntilVisible() { return waitUntilShown(true); }
  bool waitUntilHidden() { return waitUntilShown(false); }

  // Waits for the screen to settle and writes what the window presented.
  base::Error picture(const std::string& name, const std::string& what) {
    base::Time until = base::Now().Add(kSettleBound);
    long seen = -1;
    base::Time quietSince = base::Now();
    for (;;) {
      long frames = onMain<long>([] { return standin::pixels::FramesPresented(); }).value_or(-1);
      if (frames != seen) {
        seen = frames;
        quietSince = base::Now();
      } else if (base::Now().Sub(quietSince) >= kQuiet) {
        break;
      }
      if (base::Now().After(until)) break;
      base::Select({base::After(kPoll)});
    }
    std::string path = base::fs::Join(screens_, base::Sprintf("%02d-%s.png", ++pictures_, name));
    auto written = onMain<bool>([view = view_, path] {
      standin::pixels::Frame f = standin::pixels::Presented(view);
      return f.width > 0 && standin::pixels::WritePNG(f, path);
    });
    if (!written.value_or(false)) return base::Errorf("could not write the picture %s", path);
    ++written_;
    say("Screen", what + "   " + shownPath(path));
    return {};
  }

  int pictures() const { return pictures_; }
  int written() const { return written_; }

 private:
  bool waitUntilShown(bool shown) {
    return waitUntil([&](const std::vector<element>&) {
      return onMain<bool>([h = handle_] { return standin::windows::Describe(h).visible; }) == shown;
    });
  }

  // How far the texts reach past the content's bottom (below) and top
  // (above) edges, and a point inside the first of them to scroll over;
  // none when one of them is not shown.
  struct outside {
    double below = 0, above = 0;
    double x = 0, y = 0;
  };
  std::optional<outside> outsideOf(const std::vector<std::string>& texts) {
    std::vector<element> all = elementsOf(handle_);
    double height = standin::windows::Describe(handle_).content.height;
    outside o;
    for (size_t i = 0; i < texts.size(); ++i) {
      const element* e = findIn(all, kText, texts[i]);
      if (!e) return std::nullopt;
      auto [top, bottom] = span(e->id);
      o.below = std::max(o.below, bottom - height);
      o.above = std::max(o.above, -top);
      if (i == 0) std::tie(o.x, o.y) = center(e->id);
    }
    o.y = std::clamp(o.y, 1.0, height - 1);
    return o;
  }

  // The top and bottom edges of an element in the window's content, y
  // downwards.
  std::pair<double, double> span(uintptr_t e) {
    ax::Rect r = ax::Frame(e);
    standin::windows::Window d = standin::windows::Describe(handle_);
    double top = d.frame.y + d.content.y + d.content.height - (r.y + r.height);
    return {top, top + r.height};
  }

  // The middle of an element in the window's content, y downwards.
  std::pair<double, double> center(uintptr_t e) {
    ax::Rect r = ax::Frame(e);
    standin::windows::Window d = standin::windows::Describe(handle_);
    double top = d.frame.y + d.content.y + d.content.height;
    return {r.x - d.frame.x - d.content.x + r.width / 2, top - (r.y + r.height) + r.height / 2};
  }

  static std::string shownPath(const std::string& path) {
    base::Result<std::string> wd = base::fs::Getwd();
    if (!wd.ok()) return path;
    base::Result<std::string> rel = base::fs::Rel(*wd, path);
    return rel.ok() && !base::HasPrefix(*rel, "..") ? *rel : path;
  }

  testsupport::SystemDriver& system_;
  std::shared_ptr<qelo::Window> window_;
  uintptr_t handle_;
  uintptr_t view_ = 0;
  std::string screens_;
  int pictures_ = 0;
  int written_ = 0;
};

// The first element after the one named after, in the walking order, that
// satisfies want; the metric cards put their value after their title.
const element* after(const std::vector<element>& all, const std::string& label,
                     const std::function<bool(const element&)>& want) {
  bool seen = false;
  for (const element& e : all) {
    if (seen && want(e)) return &e;
    seen = seen || (e.role == "AXStaticText" && e.named(label));
  }
  return nullptr;
}

// 简体中文 from the settings page's language select: the select opens its
// panel, the option is clicked, and the sidebar follows.
base::Error chooseChinese(user& u, bool& chinese) {
  if (base::Error err = u.click(kSelect, "Language / 语言", kBound)) return err;
  if (base::Error err = u.click(kText, "简体中文", kBound)) return err;
  if (base::Error err = u.expect(kNavItem, "概览")) return base::Errorf("%w after choosing 简体中文", err);
  chinese = true;
  return {};
}

// ---- the road

struct roadResult {
  bool printed = false;    // the sink received the job with its copies
  bool confirmed = false;  // the service heard "completed"
  base::Error err;         // the first step that failed
};

class road {
 public:
  road(user& u, services& s) : u_(u), s_(s) {}

  roadResult run() {
    result_.err = steps();
    return result_;
  }

 private:
  base::Error steps() {
    if (base::Error err = connect()) return err;
    if (base::Error err = printJob()) return err;
    if (base::Error err = completedOnDashboard()) return err;
    // The job's row, the result and the copies included, whole in the picture.
    const std::vector<std::string> jobRow = {kJobID, "Completed", "× 2"};
    if (base::Error err = u_.showWhole(jobRow)) return err;
    if (base::Error err = u_.expectWhole(jobRow)) return err;
    if (base::Error err = u_.picture("dashboard-completed", "dashboard, job completed")) return err;
    u_.scrollToTop(kJobID);
    if (base::Error err = listPages()) return err;
    bool chinese = false;
    if (base::Error err = updateAndLanguage(chinese)) return err;
    return closeAndReopen(chinese ? "已连接" : "Connected");
  }

  // The setup page filled in and Connect pressed; the dashboard while the
  // agent registers, then connected.
  base::Error connect() {
    if (base::Error err = u_.expect(kButton, "Connect")) return err;
    if (base::Error err = u_.picture("setup", "setup")) return err;

    std::string server = s_.cloud->URL();
    if (base::Error err = u_.type(kField, "API server input", server)) return err;
    if (base::Error err = u_.type(kSecretField, "API Key / User Token input", kAPIKey)) return err;
    say("User", "typed the server " + server + " and the API key");
    if (base::Error err = u_.picture("setup-filled", "setup, filled in")) return err;

    if (base::Error err = u_.click(kButton, "Connect")) return err;
    say("User", "pressed Connect");
    if (base::Error err = u_.expect(kText, "Connecting")) return base::Errorf("%w in the header", err);
    if (base::Error err = u_.picture("dashboard-connecting", "dashboard, connecting")) return err;
    s_.registrationGate.Notify();

    if (!s_.cloud->WaitForConnection(kBound)) return base::NewError("the agent did not connect to the service");
    if (base::Error err = u_.expect(kText, "Connected")) return base::Errorf("%w in the header", err);
    say("Agent", "registered and connected; the header says \"Connected\"");
    if (base::Error err = dashboardButtons()) return err;
    return u_.picture("dashboard-connected", "dashboard, connected");
  }

  base::Error listPages() {
    if (base::Error err = u_.click(kNavItem, "Recent jobs")) return err;
    if (base::Error err = u_.expect(kText, kJobID, kBound)) return err;
    if (base::Error err = u_.picture("jobs", "recent jobs")) return err;

    if (base::Error err = u_.click(kNavItem, "Printers")) return err;
    if (base::Error err = u_.expect(kText, kQueue, kBound)) return err;
    if (base::Error err = u_.picture("printers", "printers")) return err;

    if (base::Error err = u_.click(kNavItem, "Activity log")) return err;
    if (base::Error err = u_.expect(kButton, "Copy visible logs", kBound)) return err;
    return u_.picture("log", "activity log");
  }

  // "Check for Updates" from the status-bar menu, then 简体中文 in settings
  // and the dashboard in it.
  base::Error updateAndLanguage(bool& chinese) {
    if (base::Error err = u_.menu("Check for Updates")) return err;
    say("User", "chose \"Check for Updates\" in the status-bar menu");
    if (base::Error err = u_.expect(kButton, "Update available")) return base::Errorf("%w in the header", err);
    std::string available = std::string("Available · ") + kPublishedVersion;
    if (base::Error err = u_.expect(kText, available, kBound)) return err;
    if (base::Error err = u_.picture("settings-update", "settings, update available")) return err;

    if (base::Error err = chooseChinese(u_, chinese)) return err;
    if (chinese) {
      say("User", "chose 简体中文 in settings");
      if (base::Error err = u_.picture("settings-chinese", "settings in Chinese")) return err;
    }
    if (base::Error err = u_.click(kNavItem, chinese ? "概览" : "Overview")) return err;
    if (base::Error err = u_.expect(kText, chinese ? "已连接" : "Connected")) {
      return base::Errorf("%w in the header", err);
    }
    std::string dashboard = chinese ? "dashboard-chinese" : "dashboard";
    return u_.picture(dashboard, chinese ? "dashboard in Chinese" : "dashboard");
  }

  // The close button only hides the window and the agent goes on; the
  // status-bar menu brings it back.
  base::Error closeAndReopen(const std::string& connected) {
    if (base::Error err = u_.closeWindow()) return err;
    if (!u_.waitUntilHidden()) return base::NewError("the close button did not hide the window");
    if (s_.cloud->WaitForDisconnect(base::Second)) return base::NewError("the agent stopped when the window closed");
    say("User", "clicked the close button: the window is hidden, the agent still connected");

    // The menu keeps the labels it was built with, in English.
    if (base::Error err = u_.menu("Dashboard")) return err;
    if (!u_.waitUntilVisible()) return base::NewError("\"Dashboard\" in the status-bar menu did not show the window");
    say("User", "chose \"Dashboard\" in the status-bar menu: the window is back");
    if (base::Error err = u_.expect(kText, connected)) return base::Errorf("%w in the header", err);
    return u_.picture("dashboard-again", "dashboard, shown again");
  }

  base::Error dashboardButtons() {
    if (base::Error err = u_.expect(kButton, "Restart Agent", kBound)) return err;
    return u_.expect(kButton, "View logs", kBound);
  }

  // The service dispatches one label with 2 copies; the sink must receive it
  // with the copies folded in, and the service must hear "completed".
  base::Error printJob() {
    testsupport::FakeCloud& cloud = *s_.cloud;
    std::string label = kLabel;
    base::Error err = cloud.Dispatch(base::Sprintf(
        R"({"job_id":"%s","printer_id":"prn_1","printer_name":"%s","download_url":"%s/v1/agents/jobs/%s/content",)"
        R"("options":{"copies":2}})",
        kJobID, kQueue, cloud.URL(), kJobID));
    if (err) return err;
    say("Service", base::Sprintf("dispatched %s to %s: %d bytes of ZPL, 2 copies", kJobID, kQueue, label.size()));

    demo::jobReports heard = demo::waitForJobEnd(cloud, kBound);
    bool finished = heard.finished;
    const std::vector<std::string>& statuses = heard.statuses;
    say("Service", "job.status reports received: " + base::Join(statuses, ", "));
    result_.confirmed = finished && !statuses.empty() && statuses.back() == "completed";

    s_.printer->WaitForJobs(1, finished ? 5 * base::Second : base::Duration());
    std::vector<std::string> jobs = s_.printer->Jobs();
    for (const std::string& job : jobs) say("Printer", base::Sprintf("received %d bytes: %s", job.size(), shown(job)));
    result_.printed = jobs.size() == 1 && base::Contains(jobs[0], "^PQ2");
    if (!result_.printed) return base::NewError("the printer did not receive the label once with ^PQ2");
    if (!result_.confirmed) return base::NewError("the service did not hear that the job completed");
    return {};
  }

  // The "Completed this session" card counts 1, and the latest activity
  // shows the job.
  base::Error completedOnDashboard() {
    bool counted = u_.waitUntil([](const std::vector<element>& all) {
      const element* v = after(all, "Completed this session", [](const element& e) {
        bool number = !e.value.empty() && e.value.find_first_not_of("0123456789") == std::string::npos;
        return e.role == "AXStaticText" && number;
      });
      return v && v->value == "1";
    }, kBound);
    if (!counted) return base::NewError("could not find the count 1 under the text \"Completed this session\"");
    return u_.expect(kText, kJobID, kBound);
  }

  user& u_;
  services& s_;
  roadResult result_;
};

// Every page of the preview in English, then in Chinese.
class previewRoad {
 public:
  explicit previewRoad(user& u) : u_(u) {}

  base::Error run() {
    if (base::Error err = u_.expect(kText, "PREVIEW")) return base::Errorf("%w in the header", err);
    if (base::Error err = pages(english())) return err;
    bool chinese = false;
    if (base::Error err = chooseChinese(u_, chinese)) return err;
    if (!chinese) return {};
    say("User", "chose 简体中文 in settings");
    return pages(chineseTexts());
  }

 private:
  struct page {
    std::string name;   // of the picture
    std::string item;   // in the sidebar
    std::string shows;  // a text of the page itself
    const control* kind;
  };
  struct language {
    std::string tag;  // "en" or "zh"
    std::string name;
    std::string badge;
    std::vector<page> pages;
  };

  static language english() {
    return {"en",
            "English",
            "Connected",
            {{"dashboard", "Overview", "Restart Agent", &kButton},
             {"printers", "Printers", "Zebra ZD621R", &kText},
             {"jobs", "Recent jobs", "Preview · Label 024", &kText},
             {"log", "Activity log", "Preview only — not connected to a real account or printer.", &kText},
             {"settings", "Settings", "Language / 语言", &kSelect}}};
  }
  static language chineseTexts() {
    return {"zh",
            "简体中文",
            "已连接",
            {{"dashboard", "概览", "重启 Agent", &kButton},
             {"printers", "打印机", "Zebra ZD621R", &kText},
             {"jobs", "最近任务", "Preview · Label 024", &kText},
             {"log", "运行日志", "Preview only — not connected to a real account or printer.", &kText},
             {"settings", "设置", "Language / 语言", &kSelect}}};
  }

  base::Error pages(const language& l) {
    for (const page& p : l.pages) {
      if (base::Error err = u_.click(kNavItem, p.item)) return err;
      if (base::Error err = u_.expect(kText, l.badge)) return base::Errorf("%w in the header", err);
      if (base::Error err = u_.expect(*p.kind, p.shows, kBound)) return err;
      if (base::Error err = u_.picture(p.name + "-" + l.tag, p.name + " in " + l.name)) return err;
    }
    return {};
  }

  user& u_;
};

// What the driver hands back once the road is over.
struct outcome {
  roadResult road;
  int pictures = 0;
  int written = 0;
};

// The user's whole session with the window: the road (or the preview's
// pages), then "Quit" from the status-bar menu, whatever happened before.
outcome drive(testsupport::SystemDriver& system, const std::shared_ptr<qelo::Window>& window, services& s,
              const options& opt, const std::string& screens) {
  user u(system, window, screens);
  outcome out;
  out.road.err = u.begin();
  if (!out.road.err) {
    auto seen = u.onMain<std::string>([window] {
      auto [width, height] = window->Size();
      std::vector<std::string> labels;
      for (const auto& item : standin::menus::StatusItems()) {
        for (const auto& i : item.menu) {
          if (!i.separator) labels.push_back(i.title);
        }
      }
      return base::Sprintf("%q %dx%d; status-bar menu: %s", window->Title(), width, height, base::Join(labels, ", "));
    });
    say("Window", seen.value_or("?"));
    if (opt.preview) {
      out.road.err = previewRoad(u).run();
    } else {
      road r(u, s);
      out.road = r.run();
    }
  }
  if (out.road.err) say("Failed", out.road.err.Text());
  if (base::Error err = u.menu("Quit")) {
    say("Failed", err.Text());
    if (!out.road.err) out.road.err = err;
    system.Post([] { qelo::App.Quit(); });
  } else {
    say("User", "chose \"Quit\" in the status-bar menu");
  }
  out.pictures = u.pictures();
  out.written = u.written();
  return out;
}

// The folder of the pictures, build/screens beside build/demo; its old
// pictures go first.
base::Result<std::string> screensFolder(bool preview) {
  base::Result<std::string> exe = base::fs::Executable();
  if (!exe.ok()) return exe.error();
  std::string dir = base::fs::Join(base::fs::Dir(base::fs::Dir(*exe)), "screens");
  if (preview) dir = base::fs::Join(dir, "preview");
  if (base::Error err = base::fs::MkdirAll(dir, 0755)) return err;
  base::Result<std::vector<std::string>> old = base::fs::ReadDir(dir);
  if (old.ok()) {
    for (const std::string& name : *old) {
      if (base::HasSuffix(name, ".png")) (void)base::fs::Remove(base::fs::Join(dir, name));
    }
  }
  return dir;
}

int usage() {
  std::fprintf(stderr, "usage: agent_desktop [-v] [--preview]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  options opt;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-v") == 0) {
      opt.verbose = true;
    } else if (std::strcmp(argv[i], "--preview") == 0) {
      opt.preview = true;
    } else {
      return usage();
    }
  }

  // Output into a pipe closed early (| head) must not end the road before
  // it stops its scheduler.
  std::signal(SIGPIPE, SIG_IGN);

  machine m;
  services s;
  // Ends the process without static destructors, which the agent's threads
  // may still be using; the scheduler and the folders go first.
  auto end = [&](int code) {
    s.stop();
    if (!m.root.empty()) (void)base::fs::RemoveAll(m.root);
    std::fflush(nullptr);
    std::quick_exit(code);
  };
  auto failed = [&](const std::string& why) {
    say("Failed", why);
    end(1);
  };

  if (base::Error err = m.prepare()) failed(err.Text());
  base::Result<std::string> screens = screensFolder(opt.preview);
  if (!screens.ok()) failed(screens.error().Text());
  say("Machine", "fresh HOME, XDG_RUNTIME_DIR and TMPDIR under " + m.root);
  if (!opt.preview) {
    if (base::Error err = s.start()) failed(err.Text());
  }

  std::unique_ptr<testsupport::SystemDriver> system = testsupport::NewStandinSystemDriver();
  standin::clock::SetMode(standin::clock::Mode::Realtime);
  base::Chan<outcome> finished(1);
  bool started = false;  // main thread only
  qelo::App.OnWindowCreated([&](std::shared_ptr<qelo::Window> w) {
    if (started) return;
    started = true;
    // Posted, so that the driver starts once the ready hook has run to its end.
    system->Post([&, w] {
      base::Go([&, w] { finished.Send(drive(*system, w, s, opt, *screens)); });
    });
  });

  std::optional<logFollower> log;
  if (opt.verbose && !opt.preview) {
    log.emplace(m.logPath());
    log->start();
  }
  std::vector<std::string> args;
  if (opt.preview) args.push_back("--preview");
  int status = agentclient::Main(args);
  say("Agent", base::Sprintf("the application ended with status %d", status));

  std::optional<outcome> got;
  base::Select({base::Recv(finished, &got), base::After(5 * base::Second)});
  if (log) log->stop();
  if (!got) failed("the application ended before the road did");

  bool pictured = got->written == got->pictures && got->pictures > 0;
  if (opt.preview) {
    bool ok = !got->road.err && status == 0 && pictured;
    say("Preview", base::Sprintf("%s: %d pictures written", ok ? "done" : "failed", got->written));
    end(ok ? 0 : 1);
  }
  bool ok = !got->road.err && status == 0 && got->road.printed && got->road.confirmed && pictured;
  say("Road", base::Sprintf("%s: job %s, %s, %d pictures written", ok ? "done" : "failed",
                            got->road.printed ? "printed" : "not printed",
                            got->road.confirmed ? "confirmed" : "not confirmed", got->written));
  end(ok ? 0 : 1);
}

// The agent benches' child processes: this same program started again in a
// role (the agent's start-up, or its anchor, a program that opens an empty
// window) under a fresh home, runtime and temporary folder, telling the
// parent what it measured through a pipe, one line at a time.
//
//   int main(int argc, char** argv) {
//     if (const char* role = bench::ChildRole()) return runChild(role);   // never benchmarks
//     ...
//   }
//   bench::child agent;
//   agent.Start("agent", {"ORVANTA_SERVER=" + cloud.URL()});
//   std::optional<std::string> line = agent.ReadLine(30 * base::Second);   // "frame", say
//
// A child reads what its window shows through the stand-in's assistive
// client and clicks through its input control, as the tests do.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/fs.h"
#include "base/process.h"
#include "base/task.h"
#include "base/time.h"
#include "qelo/app.h"
#include "qelo/ui/builder.h"
#include "qelo/window.h"
#include "standin/control/access.h"
#include "standin/control/input.h"
#include "standin/control/pixels.h"
#include "standin/control/windows.h"

namespace bench {

inline constexpr const char* kRoleVar = "ORVANTA_BENCH_ROLE";
inline constexpr const char* kReportVar = "ORVANTA_BENCH_REPORT";

// The role this process was started in; nullptr in the parent.
inline const char* ChildRole() { return std::getenv(kRoleVar); }

// Child side: one line to the parent.
inline void Report(const std::string& line) {
  const char* fd = std::getenv(kReportVar);
  if (!fd) return;
  std::string text = line + "\n";
  [[maybe_unused]] ssize_t n = ::write(std::atoi(fd), text.data(), text.size());
}

// Child side: reports "frame" as soon as the stand-in has presented the
// process's first frame, from a watcher of its own.
inline void ReportFirstFrame() {
  base::Go([] {
    while (standin::pixels::FramesPresented() == 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
    Report("frame");
  });
}

// The anchor: the application's framework naming itself as the agent does and
// opening a window of the agent's size whose content draws nothing; runs
// until it is asked to quit.
inline int EmptyWindowProgram(std::function<void(std::shared_ptr<qelo::Window>)> ready = nullptr) {
  qelo::App.SetName("Orvanta");
  std::shared_ptr<qelo::Window> window;
  qelo::App.WhenReady([&] {
    window = qelo::NewWindow(
        {.Title = "Orvanta", .Width = 1040, .Height = 760, .Content = ui::View([](ui::Context&) {})});
    if (ready) ready(window);
  });
  return qelo::App.Run() ? 1 : 0;
}

// Parent side: one child.
class child {
 public:
  child() {
    auto dir = base::fs::MkdirTemp(base::fs::TempDir(), "agent-bench-");
    if (dir.ok()) dir_ = *dir;
    for (const char* sub : {"home", "run", "tmp"}) base::fs::MkdirAll(base::fs::Join(dir_, sub), 0700);
  }
  // Asks the child to quit as a log-out would, then removes its folders.
  ~child() {
    if (process_) {
      (void)process_->Signal(SIGTERM);
      (void)process_->WaitFor(10 * base::Second);
      if (!process_->Exited()) (void)process_->Kill();
    }
    if (read_ >= 0) ::close(read_);
    if (!dir_.empty()) base::fs::RemoveAll(dir_);
  }
  child(const child&) = delete;
  child& operator=(const child&) = delete;

  // The child's home folder, to prepare before Start.
  std::string Home() const { return base::fs::Join(dir_, "home"); }

  // Starts this program in role with the environment and extra "KEY=value"
  // entries; its output is discarded.
  base::Error Start(const std::string& role, const std::vector<std::string>& extra = {}) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return base::NewError("pipe failed");
    read_ = fds[0];
    // The write end without close-on-exec, for the child alone.
    int write = ::fcntl(fds[1], F_DUPFD, 3);
    ::close(fds[1]);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      bool replaced = false;
      for (const char* name : {"HOME=", "XDG_RUNTIME_DIR=", "TMPDIR=", "QELO_STANDIN_DUMP="}) {
        replaced = replaced || entry.starts_with(name);
      }
      if (!replaced) env.push_back(std::move(entry));
    }
    env.push_back("HOME=" + Home());
    env.push_back("XDG_RUNTIME_DIR=" + base::fs::Join(dir_, "run"));
    env.push_back("TMPDIR=" + base::fs::Join(dir_, "tmp"));
    env.push_back(std::string(kRoleVar) + "=" + role);
    env.push_back(std::string(kReportVar) + "=" + std::to_string(write));
    env.insert(env.end(), extra.begin(), extra.end());
    base::Result<base::Process> p =
        base::Process::Start({.Path = "/proc/self/exe", .Env = env}, base::Process::Output::Discard);
    ::close(write);
    if (!p.ok()) return p.error();
    process_.emplace(std::move(*p));
    return base::Error();
  }

  // The child's next line; none when it ended or said nothing within bound.
  std::optional<std::string> ReadLine(base::Duration bound) {
    auto until = std::chrono::steady_clock::now() + bound.chrono();
    for (;;) {
      if (size_t nl = pending_.find('\n'); nl != std::string::npos) {
        std::string line = pending_.substr(0, nl);
        pending_.erase(0, nl + 1);
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{read_, POLLIN, 0};
      if (::poll(&p, 1, int(left.count())) <= 0) continue;
      char buf[256];
      ssize_t n = ::read(read_, buf, sizeof buf);
      if (n <= 0) return std::nullopt;
      pending_.append(buf, size_t(n));
    }
  }

 private:
  std::string dir_;
  std::optional<base::Process> process_;
  int read_ = -1;
  std::string pending_;
};

// Child side: a user at the window, from a task of their own. Each step runs
// on the main thread through the window's update (which draws afterwards);
// the next waits until the window has drawn and then stayed still.
class windowUser {
 public:
  explicit windowUser(std::shared_ptr<qelo::Window> w) : w_(std::move(w)) {}

  // Runs fn on the main thread and waits for it (bounded).
  void onMain(std::function<void()> fn) {
    auto done = std::make_shared<base::Signal>();
    w_->Update([fn = std::move(fn), done] {
      fn();
      done->Notify();
    });
    (void)done->WaitFor(10 * base::Second);
  }

  // Runs act on the main thread, then waits until the window has drawn and
  // stayed still for 100 ms (at most 5 s).
  void act(std::function<void()> act) {
    using clock = std::chrono::steady_clock;
    long seen = standin::pixels::FramesPresented();
    onMain(std::move(act));
    auto until = clock::now() + std::chrono::seconds(5), still = clock::now();
    bool drawn = false;
    while (clock::now() < until && (!drawn || clock::now() - still < std::chrono::milliseconds(100))) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (long now = standin::pixels::FramesPresented(); now != seen) seen = now, still = clock::now(), drawn = true;
    }
    onMain([] {});
  }

  // The first question of an assistive client turns the window's
  // accessibility on; the next frame publishes its elements.
  void startReading() {
    act([w = w_] {
      (void)standin::access::Children(standin::access::Root(w->NativeHandle()));
      w->Invalidate();
    });
  }

  // A click in the middle of the first element with the role whose title,
  // description or value is name; false when there is none.
  bool click(const std::string& role, const std::string& name) {
    bool found = false;
    act([&] {
      uintptr_t e = find(role, name);
      if (!e) return;
      found = true;
      standin::access::Rect r = standin::access::Frame(e);
      standin::windows::Window d = standin::windows::Describe(w_->NativeHandle());
      double top = d.frame.y + d.content.y + d.content.height;
      double x = r.x - d.frame.x - d.content.x + r.width / 2, y = top - (r.y + r.height) + r.height / 2;
      standin::input::Button(w_->NativeHandle(), 0, standin::input::Phase::Press, x, y);
      standin::input::Button(w_->NativeHandle(), 0, standin::input::Phase::Release, x, y);
    });
    return found;
  }

  // Whether some element's title, description or value is text.
  bool shows(const std::string& text) {
    bool seen = false;
    onMain([&] { seen = find("", text) != 0; });
    return seen;
  }

 private:
  // Main thread: depth first, the first element with the role (any when
  // empty) and the name.
  uintptr_t find(const std::string& role, const std::string& name) {
    namespace ax = standin::access;
    std::vector<uintptr_t> todo = ax::Children(ax::Root(w_->NativeHandle()));
    std::reverse(todo.begin(), todo.end());
    while (!todo.empty()) {
      uintptr_t e = todo.back();
      todo.pop_back();
      if (role.empty() || ax::Attribute(e, "AXRole") == role) {
        for (const char* attr : {"AXTitle", "AXDescription", "AXValue"}) {
          if (ax::Attribute(e, attr) == name) return e;
        }
      }
      std::vector<uintptr_t> kids = ax::Children(e);
      todo.insert(todo.end(), kids.rbegin(), kids.rend());
    }
    return 0;
  }

  std::shared_ptr<qelo::Window> w_;
};

}  // namespace bench

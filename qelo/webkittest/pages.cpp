/*
 * Opens pages in windows for the tests, runs scripts in them and measures the memory of the web
 * processes behind them. A PageTest gets its window from OpenPage, which loads through Navigate;
 * its scripts then go through Value to Script. OnMain and Eventually let a test thread wait for
 * other work, and the /proc code at the end stands apart from the windows.
 */
#include "qelo/webkittest/pages.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>

#include "base/chan.h"
#include "base/context.h"
#include "base/format.h"
#include "base/fs.h"
#include "base/strings.h"
#include "qelo/page.h"
#include "standin/control/app.h"
#include "testsupport/source_file.h"

namespace webkittest {

std::string PagesDir() { return base::fs::Join(base::fs::Dir(testsupport::SourceFile(__FILE__)), "testdata"); }

base::Error Navigate(const std::shared_ptr<qelo::Window>& w, const std::string& url) {
  std::shared_ptr<qelo::Page> page = w->Page();
  if (!page) return base::NewError("the window has no page");
  base::Signal ready;
  // Subscribed before LoadURL, so a document that gets ready at once is still noticed.
  qelo::Remover off = page->OnDOMReady([ready] { ready.Notify(); });
  base::Error err = page->LoadURL(url);
  // A failed load skips the wait, so its error returns at once.
  bool came = !err && ready.WaitFor(kPageBound);
  off();
  if (err) return err;
  if (!came) return base::Errorf("%s did not get ready within %s (at %q)", url, kPageBound, page->URL());
  return {};
}

base::Result<std::shared_ptr<qelo::Window>> OpenPage(const std::string& url, qelo::WindowOptions options) {
  options.URL.clear();
  if (options.Width == 0) options.Width = 640;
  if (options.Height == 0) options.Height = 480;
  std::shared_ptr<qelo::Window> w = qelo::NewWindow(options);
  // On failure the caller gets no window to destroy, so it is destroyed here.
  if (base::Error err = Navigate(w, url)) {
    w->Destroy();
    return err;
  }
  return w;
}

base::Result<std::string> Script(const std::shared_ptr<qelo::Window>& w, const std::string& script) {
  std::shared_ptr<qelo::Page> page = w->Page();
  if (!page) return base::NewError("the window has no page");
  auto [ctx, cancel] = base::WithTimeout(base::Background(), kPageBound);
  base::Result<std::string> out = qelo::evalRawJSON(*page, ctx, script);
  cancel();
  return out;
}

// A script's own string starts with a quote in JSON, so it can't pass for an error.
std::string Value(const std::shared_ptr<qelo::Window>& w, const std::string& script) {
  auto r = Script(w, script);
  return r.ok() ? *r : "error: " + r.error().Text();
}

void PageTest::SetUp() {
  auto opened = OpenPage("page.html");
  ASSERT_TRUE(opened.ok()) << opened.error().Text();
  w = *opened;
}

void PageTest::TearDown() {
  // GoogleTest calls this even when SetUp failed, and then w is null.
  if (w) w->Destroy();
}

void OnMain(const std::function<void()>& fn) {
  base::Signal done;
  standin::app::Perform([&fn, done] {
    fn();
    done.Notify();
  });
  // The task refers to the caller's fn, so returning before it has run would leave it a dangling
  // reference.
  if (!done.WaitFor(kPageBound)) std::abort();
}

bool Eventually(const std::function<bool()>& cond, base::Duration bound) {
  auto [ctx, cancel] = base::WithTimeout(base::Background(), bound);
  bool held = false;
  while (!(held = cond()) && !base::Sleep(ctx, 10 * base::Millisecond)) {
  }
  // One last check counts a condition that came true during the final sleep.
  if (!held) held = cond();
  cancel();
  return held;
}

}  // namespace webkittest

namespace webkittest {

namespace {

// A process's parent and its resident bytes, from /proc; none when it is gone.
struct procFacts {
  int parent = 0;
  std::string name;
  size_t resident = 0;
};

std::optional<procFacts> factsOf(int pid) {
  procFacts f;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  if (!status) return std::nullopt;
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("Name:")) f.name = base::TrimSpace(line.substr(5));
    if (line.starts_with("PPid:")) f.parent = std::atoi(line.c_str() + 5);
    // The kernel gives kB: "VmRSS: 2048 kB" becomes 2097152. Without this line resident stays 0.
    if (line.starts_with("VmRSS:")) f.resident = std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
  }
  return f;
}

}  // namespace

size_t WebProcessesResident() {
  std::map<int, procFacts> all;
  if (DIR* d = ::opendir("/proc")) {
    while (dirent* e = ::readdir(d)) {
      int pid = std::atoi(e->d_name);
      // Names that aren't numbers, such as "self", give 0.
      if (pid <= 0) continue;
      if (std::optional<procFacts> f = factsOf(pid)) all[pid] = *f;
    }
    ::closedir(d);
  }
  const int self = ::getpid();
  // Climbs the parents, at most 16 steps: if this process is 100, 130 with parent 120 counts when
  // 120's parent is 100.
  auto ours = [&](int pid) {
    for (int at = pid, hops = 0; at > 1 && hops < 16; hops++) {
      auto it = all.find(at);
      if (it == all.end()) return false;
      if (it->second.parent == self) return true;
      at = it->second.parent;
    }
    return false;
  };
  size_t total = 0;
  for (const auto& [pid, f] : all) {
    // Linux cuts process names to 15 characters, hence the missing last "s".
    if (f.name.starts_with("WebKitWebProces") && ours(pid)) total += f.resident;
  }
  return total;
}

}  // namespace webkittest

/*
 * Plays one application run in a child process and reports it as a single line of text. expectEach
 * starts run in the child, notes from any thread gather in one locked list, and run prints them
 * for the parent to match against the pattern from trace.
 */
#include "qelo/scenario_test.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "base/chan.h"
#include "base/errors.h"
#include "base/strings.h"
#include "base/task.h"
#include "qelo/app.h"

namespace qelo::scenario {
namespace {

std::mutex mu;
std::vector<std::string>& notes() {
  // Never freed, so a thread that still adds notes cannot meet a destroyed list.
  static auto* n = new std::vector<std::string>;
  return *n;
}

}  // namespace

void note(const std::string& what) {
  std::lock_guard lock(mu);
  notes().push_back(what);
}

void run(const std::function<void()>& setup, const std::function<void()>& after) {
  setup();
  base::Error err = App.Run();
  if (err) note("run-error(" + err.Text() + ")");
  if (after) after();
  std::string line;
  {
    std::lock_guard lock(mu);
    line = base::Join(notes(), " ");
  }
  std::fprintf(stderr, "trace: %s\n", line.c_str());
  std::fflush(stderr);
  // Ends at once without running static destructors, hence the explicit flush above.
  std::_Exit(0);
}

std::string trace(const std::string& words) {
  std::string re = "trace: ";
  for (char c : words) {
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) re += '\\';
    re += c;
  }
  return re + "\n";
}

void offMain(const std::function<void()>& fn) {
  base::Signal done;
  // Copies fn and done, as the task may outlive a wait that timed out.
  base::Go([fn, done] {
    fn();
    done.Notify();
  });
  if (!done.WaitFor(30 * base::Second)) {
    note("off-main-work-timed-out");
  }
}

void expectEach(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EXIT(run(c.setup, c.after), testing::ExitedWithCode(0), trace(c.want)) << c.name;
  }
}

}  // namespace qelo::scenario

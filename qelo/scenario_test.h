// Whole-application scenarios for the framework's tests. The application runs
// once per process, so each scenario runs in a child process (a death test):
// it sets up listeners and ready work, runs the application on the fake
// backend, and prints what it noted, which the parent matches exactly.
//
//   EXPECT_EXIT(scenario::run([] {
//     App.WhenReady([] { scenario::note("ready"); App.Quit(); });
//   }), testing::ExitedWithCode(0), scenario::trace("ready"));
//
// A table of them runs with expectEach:
//
//   scenario::expectEach({
//       {"ready work runs", [] { App.WhenReady([] { scenario::note("ready"); App.Quit(); }); }, nullptr, "ready"},
//   });
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace qelo::scenario {

// Adds one word to the trace; any thread.
void note(const std::string& what);

// Runs setup, then App.Run on this thread, then after (when given), and ends
// the process with status 0 after printing "trace: " and the notes; a Run
// error is noted as "run-error(<text>)".
[[noreturn]] void run(const std::function<void()>& setup, const std::function<void()>& after = nullptr);

// A regular expression that matches exactly the trace line of these notes
// (space-separated words).
std::string trace(const std::string& notes);

// Runs fn on another task and waits for it, at most 30 s.
void offMain(const std::function<void()>& fn);

// One row of a scenario table: what it shows, then run's setup and after, and
// the notes it must leave.
struct Case {
  const char* name;
  void (*setup)();
  std::function<void()> after;
  std::string want;
};

// Runs each case in a child process and expects exactly its notes; a failure
// names the case. Call it from a death test (a suite named *DeathTest).
void expectEach(const std::vector<Case>& cases);

}  // namespace qelo::scenario

#include "base/process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <functional>

#include "base/fs.h"
#include "base/task.h"

namespace base {
namespace {

TEST(RunCommand, ExitTextsAndOutput) {
  struct Row {
    std::vector<std::string> args;
    std::string output;
    std::string err;  // "" for success
    int code;
  } rows[] = {
      {{"-c", "echo out; echo err >&2; echo out2"}, "out\nerr\nout2\n", "", 0},
      {{"-c", "printf partial; exit 3"}, "partial", "exit status 3", 3},
      {{"-c", "kill -TERM $$"}, "", "signal: terminated", -1},
      {{"-c", "read line; echo got:$line"}, "got:hello\n", "", 0},
  };
  for (const Row& r : rows) {
    Command cmd{.Path = "sh", .Args = r.args};
    if (r.output == "got:hello\n") cmd.Stdin = "hello\n";
    CommandOutput out = RunCommand(Background(), cmd);
    EXPECT_EQ(out.Output, r.output) << r.args[1];
    EXPECT_EQ(out.Err ? out.Err.Text() : "", r.err) << r.args[1];
    EXPECT_EQ(out.ExitCode, r.code) << r.args[1];
  }
}

TEST(RunCommand, StandardErrorKeptApart) {
  struct Row {
    std::string script;
    std::string output, stderrText;
  } rows[] = {
      {"echo out; echo err >&2; echo out2", "out\nout2\n", "err\n"},
      {"echo err >&2", "", "err\n"},
      // More than a pipe holds on each stream at once: neither stalls the other.
      {"head -c 200000 /dev/zero | tr '\\0' e >&2; head -c 200000 /dev/zero | tr '\\0' o",
       std::string(200000, 'o'), std::string(200000, 'e')},
  };
  for (const Row& r : rows) {
    CommandOutput out = RunCommand(Background(), {.Path = "sh", .Args = {"-c", r.script}, .StderrApart = true});
    EXPECT_FALSE(out.Err) << r.script;
    EXPECT_EQ(out.Output, r.output) << r.script;
    EXPECT_EQ(out.Stderr, r.stderrText) << r.script;
  }
}

TEST(RunCommand, MissingProgram) {
  CommandOutput out = RunCommand(Background(), Command{.Path = "orvanta-no-such-tool"});
  ASSERT_TRUE(out.Err);
  EXPECT_EQ(out.Err.Text(), R"(exec: "orvanta-no-such-tool": executable file not found in $PATH)");
  EXPECT_TRUE(Is(out.Err, ErrExecNotFound));
  CommandOutput abs = RunCommand(Background(), Command{.Path = "/nonexistent/tool"});
  EXPECT_EQ(abs.Err.Text(), R"(exec: "/nonexistent/tool": No such file or directory)");
}

// Runs the command that command(mark) gives with a context that ends once
// the program has made the file mark, so that a slow start on a loaded
// machine cannot end the program before it got there.
CommandOutput runCancelledOnceMarked(const std::function<Command(const std::string& mark)>& command) {
  auto dir = fs::MkdirTemp("", "proc-*");
  EXPECT_TRUE(dir.ok());
  if (!dir.ok()) return {};
  const std::string mark = fs::Join(*dir, "mark");
  auto [ctx, cancel] = WithCancel(Background());
  WaitGroup canceller;
  canceller.Go([cancel = cancel, mark] {
    for (int i = 0; i < 3000 && !fs::Stat(mark).ok(); ++i) Sleep(Background(), 10 * Millisecond);
    cancel();
  });
  CommandOutput out = RunCommand(ctx, command(mark));
  canceller.Wait();
  fs::RemoveAll(*dir);
  return out;
}

TEST(RunCommand, KilledWhenTheContextEndsOrTheBoundPasses) {
  // The child starts a grandchild that would keep the output open: both go.
  CommandOutput out = runCancelledOnceMarked([](const std::string& mark) {
    return Command{.Path = "sh", .Args = {"-c", "echo started; : > \"$1\"; sleep 30 & sleep 30", "sh", mark}};
  });
  EXPECT_EQ(out.Output, "started\n");
  EXPECT_EQ(out.Err.Text(), "signal: killed");
  EXPECT_TRUE(Is(out.Err, Canceled));

  CommandOutput bounded = RunCommand(
      Background(), Command{.Path = "sleep", .Args = {"30"}, .Timeout = 100 * Millisecond});
  EXPECT_EQ(bounded.Err.Text(), "signal: killed");
  EXPECT_TRUE(Is(bounded.Err, DeadlineExceeded));

  auto [done, stop] = WithCancel(Background());
  stop();
  EXPECT_TRUE(Is(RunCommand(done, Command{.Path = "true"}).Err, Canceled));
}

TEST(RunCommand, AProgramThatExitsByItselfKeepsItsStatusWhenItsContextEnds) {
  // The program leaves its process group before the context ends, so the
  // kill misses it and it exits when it chooses, as a program does that
  // exits in the same moment as its bound passes: the kill is sent, yet the
  // exit is its own.
  struct Case {
    const char* exitCode;
    std::string err;  // "" for success
    int code;
  } cases[] = {{"0", "", 0}, {"2", "exit status 2", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exitCode);
    CommandOutput out = runCancelledOnceMarked([&](const std::string& mark) {
      return Command{.Path = "perl",
                     .Args = {"-e",
                              "setpgrp(0, getpgrp(getppid())) or die qq(setpgrp: $!); "
                              "open(my $f, '>', $ARGV[1]) or die; close($f); "
                              "select(undef, undef, undef, 0.3); exit $ARGV[0]",
                              c.exitCode, mark}};
    });
    EXPECT_EQ(out.Output, "");
    EXPECT_EQ(out.Err ? out.Err.Text() : "", c.err);
    EXPECT_FALSE(Is(out.Err, Canceled));
    EXPECT_EQ(out.ExitCode, c.code);
  }
}

TEST(RunCommand, EnvironmentAndFolder) {
  auto dir = fs::MkdirTemp("", "proc-*");
  ASSERT_TRUE(dir.ok());
  CommandOutput out = RunCommand(
      Background(), Command{.Path = "sh", .Args = {"-c", "echo $ORV_X; pwd"}, .Env = {"ORV_X=1"}, .Dir = *dir});
  EXPECT_EQ(out.Output, "1\n" + *dir + "\n");
  fs::RemoveAll(*dir);
}

TEST(Process, StartWaitAndKill) {
  auto p = Process::Start(Command{.Path = "sh", .Args = {"-c", "exit 4"}}, Process::Output::Discard);
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p->Wait().Text(), "exit status 4");
  EXPECT_EQ(p->Wait().Text(), "exit status 4");  // remembered

  auto sleeper = Process::Start(Command{.Path = "sleep", .Args = {"30"}}, Process::Output::Discard);
  ASSERT_TRUE(sleeper.ok());
  EXPECT_EQ(sleeper->WaitFor(50 * Millisecond).Text(), "process still running");
  ASSERT_FALSE(sleeper->Signal(SIGTERM));
  EXPECT_EQ(sleeper->Wait().Text(), "signal: terminated");
  EXPECT_TRUE(sleeper->Signal(SIGTERM));  // already finished
}

}  // namespace
}  // namespace base

/*
 * Checks the text of agent.log as it stands on disk after direct entries, logger lines and panics,
 * each time under a temporary HOME. The tests of direct entries parse the file from front to back,
 * so stray bytes between entries show up. The ProcessLoggingTest cases change the process-wide
 * logger, and some also look at file descriptors, to show when the file joins the logger and when
 * it leaves. Their TearDown resets the logger for the tests that follow.
 */
#include "agent-client/diagnostics.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <re2/re2.h>
#include <unistd.h>

#include <string>

#include "agent-client/app_test_util.h"
#include "base/log.h"
#include "base/strings.h"

namespace agentclient {
namespace {

using apptest::TempHomeTest;

class DiagnosticsLog : public TempHomeTest {};

// The entry header: local time with an optional fraction and a zone, then the level.
constexpr const char* kEntryHead =
    R"((\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(?:\.\d{0,8}[1-9])?(?:Z|[+-]\d\d:\d\d)) \[([A-Z]*)\] )";

// Writes all the cases to one file first and then reads them back in the same order, which also
// shows that a later entry appends and does not truncate.
TEST_F(DiagnosticsLog, EntriesHaveTheLineFormAndCreateTheirFolder) {
  struct Case {
    const char* level;
    const char* message;
    const char* wantLevel;
    const char* wantText;  // what follows "[LEVEL] " in the file
  };
  const Case cases[] = {
      {"warn", "disk almost full", "WARN", "disk almost full\n"},
      {" error ", "x", "ERROR", "x\n"},
      {"", "empty level", "INFO", "empty level\n"},
      {"   ", "blank level", "INFO", "blank level\n"},
      {"panic", "p", "PANIC", "p\n"},
      {"info", "two pairs\r\n\r\n", "INFO", "two pairs\n"},
      {"info", "trailing blank ", "INFO", "trailing blank \n"},
      {"info", "first\nsecond\r\nthird\n", "INFO", "first\nsecond\r\nthird\n"},
  };
  // The folder must be missing at the start, or the later checks would not show that the first
  // entry creates it.
  ASSERT_FALSE(base::fs::Exists(appDir()));
  for (const Case& c : cases) appendDiagnosticLog(c.level, c.message);

  auto info = base::fs::Stat(logPath());
  ASSERT_TRUE(info.ok()) << "the first entry creates the folders and the file";
  EXPECT_EQ(info->mode, 0600u);

  std::string text = readFile(logPath());
  // A view into text, which Consume moves past each match; text has to stay unchanged while rest
  // is in use.
  re2::StringPiece rest(text);
  // The fraction pattern must end in a digit from 1 to 9, so a header with a trailing zero, such
  // as ".50", does not match.
  RE2 head(kEntryHead);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::string time, level;
    ASSERT_TRUE(RE2::Consume(&rest, head, &time, &level)) << "at: " << rest;
    EXPECT_EQ(level, c.wantLevel);
    std::string_view want(c.wantText);
    ASSERT_TRUE(base::HasPrefix(std::string_view(rest.data(), rest.size()), want)) << rest;
    // Consume took the header and this takes the message, so the next turn must find a header at
    // once. For " error " with "x", that leaves rest just after "x\n".
    rest.remove_prefix(want.size());
  }
  EXPECT_TRUE(rest.empty()) << rest;
}

TEST(DiagnosticsEntry, TimeHasTrimmedFractionAndZone) {
  struct Case {
    base::Time t;
    const char* want;
  };
  // In the last case 1000 nanoseconds are .000001000, printed as ".000001", and the offset of
  // -(18000 + 1800) seconds is printed as "-05:30". The empty level passed below turns into INFO.
  const Case cases[] = {
      {base::Date(2024, 5, 1, 12, 0, 7, 0, base::Location::UTC()), "2024-05-01T12:00:07Z [INFO] m\n"},
      {base::Date(2024, 5, 1, 12, 0, 7, 500000000, base::Location::UTC()),
       "2024-05-01T12:00:07.5Z [INFO] m\n"},
      {base::Date(2024, 5, 1, 12, 0, 7, 123456789, base::FixedZone("CEST", 2 * 3600)),
       "2024-05-01T12:00:07.123456789+02:00 [INFO] m\n"},
      {base::Date(2024, 12, 31, 23, 59, 59, 1000, base::FixedZone("X", -(5 * 3600 + 30 * 60))),
       "2024-12-31T23:59:59.000001-05:30 [INFO] m\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatDiagnosticEntry(c.t, "", "m"), c.want);
}

class ProcessLoggingTest : public TempHomeTest {
 protected:
  void TearDown() override {
    // The logger outlives the test, so its sinks and flags are put back before the base class
    // removes the folder that holds the log file.
    base::StdLogger().SetSinks({base::FdSink(2, "/dev/stderr")});
    base::StdLogger().SetFlags(base::Logger::LstdFlags);
    TempHomeTest::TearDown();
  }
};

// The descriptor number through which this process has path open; -1 when none.
int openDescriptorOf(const std::string& path) {
  auto fds = base::fs::ReadDir("/proc/self/fd");
  if (!fds.ok()) return -1;
  // Each entry of this folder is a link named after an open descriptor and pointing to the file
  // behind it. An entry whose link can't be read is skipped.
  for (const std::string& fd : *fds) {
    auto target = base::fs::Readlink("/proc/self/fd/" + fd);
    if (target.ok() && *target == path) return std::stoi(fd);
  }
  return -1;
}

TEST_F(ProcessLoggingTest, ProcessLoggerWritesToTheFileWithMicroseconds) {
  auto logging = setupProcessLogging();
  ASSERT_TRUE(logging.ok()) << logging.error().Text();
  EXPECT_EQ(logging->Path(), logPath());
  base::Logf("qelo: hello from the framework");
  appendDiagnosticLog("info", "entry between logger lines");
  // This message brings its own line end and the one before does not; both must come out as one
  // line without a blank line after it.
  base::Logf("qelo: second line\n");
  logging->Close();

  std::vector<std::string> lines = base::Split(base::TrimSuffix(readFile(logPath()), "\n"), "\n");
  // The four are the line setupProcessLogging writes itself, two logger lines, and the direct
  // entry between them, which keeps its own header form. Their order shows that both writers
  // append to the same file.
  ASSERT_EQ(lines.size(), 4u) << readFile(logPath());
  const std::string stamp = R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\.\d{6} )";
  EXPECT_TRUE(RE2::FullMatch(lines[0], stamp + "process logging enabled path=" + RE2::QuoteMeta(logPath())))
      << lines[0];
  EXPECT_TRUE(RE2::FullMatch(lines[1], stamp + "qelo: hello from the framework")) << lines[1];
  EXPECT_TRUE(RE2::FullMatch(lines[2], std::string(kEntryHead) + "entry between logger lines")) << lines[2];
  EXPECT_TRUE(RE2::FullMatch(lines[3], stamp + "qelo: second line")) << lines[3];
}

TEST_F(ProcessLoggingTest, LinesReachTheFileWhenStandardErrorIsAClosedPipe) {
  // Standard error as a launcher leaves it that has gone away: a pipe with no
  // reader. It is written first, and the file must still get every line.
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ::close(ends[0]);
  // Keeps the real standard error under another number, as dup2 below replaces what descriptor 2
  // refers to.
  const int savedStderr = ::dup(2);
  ASSERT_GE(savedStderr, 0);
  ASSERT_EQ(::dup2(ends[1], 2), 2);
  ::close(ends[1]);
  std::string text;
  {
    auto logging = setupProcessLogging();
    base::Logf("qelo: written with nobody reading standard error");
    ::dup2(savedStderr, 2);
    ::close(savedStderr);
    // Checked only after descriptor 2 is restored: a failed ASSERT returns from the test at once
    // and would leave the dead pipe in place for the tests after it.
    ASSERT_TRUE(logging.ok()) << logging.error().Text();
    // Read while the logger still holds the file, so the lines must have arrived without a close
    // to push them out.
    text = readFile(logPath());
  }
  EXPECT_TRUE(base::Contains(text, "process logging enabled path=" + logPath())) << text;
  EXPECT_TRUE(base::Contains(text, "qelo: written with nobody reading standard error")) << text;
}

TEST_F(ProcessLoggingTest, AClosedLogFileLeavesTheLoggerAndItsDescriptorReceivesNothing) {
  auto logging = setupProcessLogging();
  ASSERT_TRUE(logging.ok()) << logging.error().Text();
  // Taken while the file is open, to compare with the number that the configuration file gets
  // later.
  const int logFd = openDescriptorOf(logPath());
  ASSERT_GE(logFd, 0);
  logging->Close();
  EXPECT_EQ(openDescriptorOf(logPath()), -1) << "closing takes the file out of the logger and closes it";

  // The lowest free descriptor is the one the log file had: the next file
  // opened, here the configuration, gets it.
  ASSERT_FALSE(base::fs::WriteFile(configPath(), "{}", 0600));
  auto config = base::fs::OpenFile(configPath(), O_WRONLY | O_APPEND);
  ASSERT_TRUE(config.ok());
  EXPECT_EQ(config->Fd(), logFd) << "the descriptor was not reused; the check below proves less";
  base::Logf("qelo: a line after the log file closed");
  config->Close();
  // The configuration is open for appending, so a line sent to the old descriptor number would
  // show up after "{}".
  EXPECT_EQ(readFile(configPath()), "{}");
  EXPECT_FALSE(base::Contains(readFile(logPath()), "after the log file closed"));
}

TEST_F(ProcessLoggingTest, TheLoggerKeepsTheFileOpenUntilItLetsGo) {
  std::string lines;
  {
    auto logging = setupProcessLogging();
    ASSERT_TRUE(logging.ok());
    // Moving hands over the sink's id, so only the new object can take the file out of the logger.
    // Its destructor does so at the end of the inner block.
    ProcessLogging moved = std::move(*logging);
    logging->Close();  // moved from: the logger keeps writing
    base::Logf("qelo: still logged");
    lines = readFile(logPath());
  }
  EXPECT_TRUE(base::Contains(lines, "qelo: still logged")) << lines;
  base::Logf("qelo: after the end of the scope");
  EXPECT_FALSE(base::Contains(readFile(logPath()), "after the end")) << "leaving the scope closes the file";
}

TEST_F(DiagnosticsLog, PanicIsWrittenWithItsStackAndThrownOn) {
  bool caught = false;
  try {
    try {
      base::Panic("boom");
    } catch (...) {
      // The outer try is needed because this call never returns: it writes the entry and throws
      // the same exception on.
      logPanicAndRethrow("main");
    }
  } catch (const base::PanicError& p) {
    caught = true;
    EXPECT_EQ(p.message(), "boom") << "the same panic goes on";
  }
  EXPECT_TRUE(caught);

  std::string text = readFile(logPath());
  std::string time, level;
  re2::StringPiece rest(text);
  ASSERT_TRUE(RE2::Consume(&rest, RE2(kEntryHead), &time, &level)) << text;
  EXPECT_EQ(level, "PANIC");
  ASSERT_TRUE(base::HasPrefix(std::string_view(rest.data(), rest.size()), "main panic: boom\n")) << text;
  // The panic line ends in one newline and the entry in another, so a count above two needs a
  // stack of at least two lines.
  EXPECT_GT(base::Count(text, "\n"), 2u) << "the stack follows on lines of its own:\n" << text;
}

// Without HOME there is no path for the log. The direct entry must simply return, whereas
// setupProcessLogging reports the error to its caller.
TEST(DiagnosticsLogWithoutHome, EntriesAreDroppedSilently) {
  apptest::ScopedEnv env;
  env.Unset("HOME");
  EXPECT_FALSE(diagnosticLogPath().ok());
  appendDiagnosticLog("info", "nowhere to go");
  EXPECT_FALSE(setupProcessLogging().ok());
}

}  // namespace
}  // namespace agentclient

/*
 * Checks the logger by what its sinks receive and what its calls return. Recorder keeps the lines
 * in memory, while the descriptor and file tests write into a temporary directory and read the
 * result back. Where the header counts, SetClock fixes the time and ScopedTZ the zone, so that
 * exact strings can be compared; tests of text or errors alone pass flags 0 to leave the header
 * out. The last test changes the process-wide logger, which outlives it, and so undoes its changes
 * at the end.
 */
#include "base/log.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <cerrno>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/fs.h"
#include "testsupport/scoped_env.h"

namespace base {
namespace {

using testsupport::ScopedTZ;

// Collects lines in memory.
struct Recorder {
  std::shared_ptr<std::vector<std::string>> lines = std::make_shared<std::vector<std::string>>();
  LogSink sink() const {
    // Captures the shared pointer rather than this, so a sink stays usable after its Recorder is
    // gone. The vector has no lock of its own and relies on the logger running its sinks under its
    // lock.
    return [lines = lines](std::string_view line) -> Error {
      lines->emplace_back(line);
      return {};
    };
  }
};

// 2006-01-02T22:04:05.123456789Z
Time fixedClock() { return Unix(1136239445, 123456789); }

TEST(LoggerTest, HeaderFollowsTheFlagsInTheLocalZone) {
  // POSIX zone strings count west as positive, so IST-5:30 lies 5 h 30 min east of UTC: 22:04:05
  // on the 2nd becomes 03:34:05 on the 3rd, and the shift shows in the date too.
  ScopedTZ tz("IST-5:30");
  // Lmicroseconds brings the time even without Ltime, and 123456789 ns is cut to .123456, not
  // rounded up. Flags 0 leave no blank before the text.
  struct Case {
    int flags;
    const char* want;
  } cases[] = {
      {Logger::LstdFlags, "2006/01/03 03:34:05 hello\n"},
      {Logger::LstdFlags | Logger::Lmicroseconds, "2006/01/03 03:34:05.123456 hello\n"},
      {Logger::Ldate, "2006/01/03 hello\n"},
      {Logger::Ltime, "03:34:05 hello\n"},
      {Logger::Lmicroseconds, "03:34:05.123456 hello\n"},
      {Logger::LstdFlags | Logger::LUTC, "2006/01/02 22:04:05 hello\n"},
      {Logger::LstdFlags | Logger::Lmicroseconds | Logger::LUTC, "2006/01/02 22:04:05.123456 hello\n"},
      {0, "hello\n"},
  };
  for (const auto& c : cases) {
    Recorder rec;
    Logger log({rec.sink()}, c.flags);
    log.SetClock(fixedClock);
    EXPECT_FALSE(log.Output("hello"));
    ASSERT_EQ(rec.lines->size(), 1u);
    EXPECT_EQ((*rec.lines)[0], c.want) << c.flags;
  }
}

TEST(LoggerTest, EveryCallIsOneLineEndingInALineFeed) {
  // Only a missing final line feed is added: empty text still gives a line, two feeds stay two,
  // and a carriage return does not count as an ending.
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"plain", "plain\n"},
      {"ends\n", "ends\n"},
      {"", "\n"},
      {"two\n\n", "two\n\n"},
      {"inner\nbreak", "inner\nbreak\n"},
      {"carriage\r", "carriage\r\n"},
  };
  for (const auto& c : cases) {
    Recorder rec;
    Logger log({rec.sink()}, 0);
    EXPECT_FALSE(log.Write(c.text));
    ASSERT_EQ(rec.lines->size(), 1u);
    EXPECT_EQ((*rec.lines)[0], c.want);
  }
}

TEST(LoggerTest, SinksRunInOrderAndAFailureKeepsTheLineFromNoOther) {
  Recorder first, last;
  const Error failure = NewError("sink broke");
  Logger log({}, 0);
  log.AddSink(first.sink());
  // The id lets this sink alone be removed below. The next sink fails with another text, which
  // tells the first failure from the last.
  auto broken = log.AddSink([&](std::string_view) { return failure; });
  log.AddSink([](std::string_view) { return NewError("a later failure"); });
  log.AddSink(last.sink());

  EXPECT_EQ(log.Output("one"), failure) << "the first failure is the call's";
  EXPECT_EQ(*first.lines, std::vector<std::string>{"one\n"});
  EXPECT_EQ(*last.lines, std::vector<std::string>{"one\n"});

  log.RemoveSink(broken);
  EXPECT_EQ(log.Output("two").Text(), "a later failure");
  EXPECT_EQ(*first.lines, (std::vector<std::string>{"one\n", "two\n"}));
  EXPECT_EQ(*last.lines, (std::vector<std::string>{"one\n", "two\n"}));

  Recorder only;
  log.SetSinks({only.sink()});
  log.Output("three");
  EXPECT_EQ(*only.lines, std::vector<std::string>{"three\n"});
  EXPECT_EQ(first.lines->size(), 2u);
}

TEST(LoggerTest, FdSinkWritesWholeLinesAndReportsFailures) {
  auto dir = fs::MkdirTemp("", "log-test-*");
  ASSERT_TRUE(dir.ok());
  auto file = fs::OpenFile(fs::Join(*dir, "agent.log"), O_WRONLY | O_CREAT | O_APPEND, 0600);
  ASSERT_TRUE(file.ok()) << file.error().Text();

  // A failing first sink still lets the line into the file.
  Logger log({FdSink(-1, "/dev/stderr"), FdSink(file->Fd(), file->Name())}, 0);
  // Descriptor -1 is never open, so the write fails with EBADF; /dev/stderr is just the name put
  // into the message.
  Error err = log.Output("first");
  EXPECT_EQ(err.Text(), "write /dev/stderr: bad file descriptor");
  ASSERT_NE(As<fs::Errno>(err), nullptr);
  EXPECT_EQ(As<fs::Errno>(err)->code(), EBADF);

  log.SetSinks({FdSink(file->Fd(), file->Name())});
  log.Output("second");
  EXPECT_EQ(*fs::ReadFile(file->Name()), "first\nsecond\n");
  EXPECT_FALSE(fs::RemoveAll(*dir));
}

TEST(LoggerTest, AClosedPipeBeforeTheFileNeitherEndsTheProcessNorKeepsTheLineFromTheFile) {
  // Standard error as a pipe whose reader has gone, written first as the
  // process logger writes it. SIGPIPE keeps its default action here, which
  // would end the test program.
  auto dir = fs::MkdirTemp("", "log-test-*");
  ASSERT_TRUE(dir.ok());
  auto file = fs::OpenFile(fs::Join(*dir, "agent.log"), O_WRONLY | O_CREAT | O_APPEND, 0600);
  ASSERT_TRUE(file.ok());
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ::close(ends[0]);

  Logger log({FdSink(ends[1], "/dev/stderr"), FdSink(file->Fd(), file->Name())}, 0);
  // The second line shows that a sink that failed once is still tried and still does not hold up
  // the file.
  for (const char* line : {"one", "two"}) {
    Error err = log.Output(line);
    EXPECT_EQ(err.Text(), "write /dev/stderr: broken pipe");
  }
  ::close(ends[1]);
  // A SIGPIPE left blocked and pending would end the process as soon as the thread unblocked it.
  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0) << "no SIGPIPE left waiting for the thread";
  EXPECT_EQ(*fs::ReadFile(file->Name()), "one\ntwo\n");
  EXPECT_FALSE(fs::RemoveAll(*dir));
}

TEST(LoggerTest, FileSinkKeepsItsFileOpenUntilTheLoggerDropsIt) {
  auto dir = fs::MkdirTemp("", "log-test-*");
  ASSERT_TRUE(dir.ok());
  auto file = fs::OpenFile(fs::Join(*dir, "agent.log"), O_WRONLY | O_CREAT | O_APPEND, 0600);
  ASSERT_TRUE(file.ok());
  // Read before the move below, which leaves file without its descriptor.
  const int fd = file->Fd();
  const std::string name = file->Name();

  // The braced list is copied into the logger's vector and then destroyed, so one surviving copy
  // of the sink must be enough to keep the file open.
  Logger log({FileSink(std::move(*file))}, 0);
  EXPECT_FALSE(file->IsOpen()) << "the sink took the file";
  EXPECT_FALSE(log.Output("kept"));
  EXPECT_EQ(*fs::ReadFile(name), "kept\n");
  EXPECT_NE(::fcntl(fd, F_GETFD), -1) << "open while the logger holds the sink";

  log.SetSinks({});
  // Nothing may open a file between SetSinks and this check, or the number could be in use again.
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "closed with the sink";
  EXPECT_EQ(errno, EBADF);
  EXPECT_FALSE(fs::RemoveAll(*dir));
}

TEST(LoggerTest, LinesFromManyThreadsNeverMix) {
  auto dir = fs::MkdirTemp("", "log-test-*");
  ASSERT_TRUE(dir.ok());
  auto file = fs::OpenFile(fs::Join(*dir, "agent.log"), O_WRONLY | O_CREAT | O_APPEND, 0600);
  ASSERT_TRUE(file.ok());
  Recorder rec;
  Logger log({rec.sink(), FdSink(file->Fd(), file->Name())}, Logger::LstdFlags | Logger::Lmicroseconds);

  constexpr int kThreads = 8, kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&log, t] {
      // Long lines, so that a torn write would show.
      const std::string body(3000, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; i++) log.Printf("t%d n%d %s", t, i, body);
    });
  }
  for (auto& th : threads) th.join();

  const std::string all = *fs::ReadFile(file->Name());
  std::string joined;
  for (const auto& l : *rec.lines) joined += l;
  EXPECT_EQ(all, joined) << "both sinks saw the same lines in the same order";

  // One captured letter and 2999 repeats of it make the 3000-byte body, so a single byte from
  // another thread breaks the match. The thread number is matched as one digit, which is enough
  // for 0 to 7.
  const std::regex line(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{6} t(\d) n(\d+) ([a-z])\3{2999})");
  std::map<int, int> next;  // per thread, the next line number expected
  ASSERT_EQ(rec.lines->size(), static_cast<size_t>(kThreads * kLines));
  for (const std::string& l : *rec.lines) {
    std::smatch m;
    ASSERT_EQ(l.back(), '\n');
    std::string text = l.substr(0, l.size() - 1);
    ASSERT_TRUE(std::regex_match(text, m, line)) << text.substr(0, 80);
    int t = std::stoi(m[1]);
    EXPECT_EQ(m[3].str()[0], 'a' + t);
    EXPECT_EQ(std::stoi(m[2]), next[t]++) << "each thread's lines keep their order";
  }
  EXPECT_FALSE(fs::RemoveAll(*dir));
}

TEST(LoggerTest, PrintFamiliesFormatLikePrintf) {
  // Sprint puts a blank only where neither neighbour is a text: a and 1 join, 1 and 2 are parted,
  // 2 and b join, giving "a1 2b". Sprintln parts every pair.
  struct Case {
    std::string got, want;
  } cases[] = {
      {Logger::Sprint({FormatArg("a"), FormatArg(1), FormatArg(2), FormatArg("b")}), "a1 2b"},
      {Logger::Sprint({FormatArg(1), FormatArg(true), FormatArg("x"), FormatArg(2.5)}), "1 truex2.5"},
      {Logger::Sprint({}), ""},
      {Logger::Sprintln({FormatArg("a"), FormatArg(1), FormatArg("b")}), "a 1 b\n"},
      {Logger::Sprintln({FormatArg(NewError("boom")), FormatArg(2 * Second)}), "boom 2s\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(LoggerTest, ProcessWideLoggerDefaultsToDateAndTime) {
  Logger& log = StdLogger();
  EXPECT_EQ(&log, &StdLogger());
  EXPECT_EQ(log.Flags(), Logger::LstdFlags);

  Recorder rec;
  auto id = log.AddSink(rec.sink());
  log.SetClock(fixedClock);
  {
    ScopedTZ tz("UTC0");
    Logf("qelo: %s is already running", "Orvanta");
    LogPrint("n=", 3);
    LogPrintln("a", "b");
  }
  log.RemoveSink(id);
  log.SetClock(nullptr);
  EXPECT_EQ(*rec.lines, (std::vector<std::string>{"2006/01/02 22:04:05 qelo: Orvanta is already running\n",
                                                   "2006/01/02 22:04:05 n=3\n",
                                                   "2006/01/02 22:04:05 a b\n"}));
}

}  // namespace
}  // namespace base

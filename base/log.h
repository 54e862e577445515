// Line logging with a local date and time header.
//
//   base::Logf("qelo: %s is already running", name);
//       // "2024/05/01 12:00:00 qelo: Orvanta is already running\n" on standard error
//   auto& log = base::StdLogger();
//   log.SetSinks({base::FdSink(2, "/dev/stderr"), base::FileSink(std::move(file))});
//   log.SetFlags(base::Logger::LstdFlags | base::Logger::Lmicroseconds);
//       // "2024/05/01 12:00:00.123456 ..."
//
// Every call makes exactly one line: the header, the text, and a line feed
// when the text lacks one. The line goes to each sink in turn as one piece;
// a sink that fails keeps it from no other, and the call returns the first
// failure. A logger's lock is
// held while the sinks run, so lines from many threads never mix and reach
// every sink in the same order. A sink must not log through the same logger.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors.h"
#include "base/format.h"
#include "base/fs.h"
#include "base/time.h"

namespace base {

// Takes one whole line.
using LogSink = std::function<Error(std::string_view line)>;

// Writes each line to a descriptor with one write(2) (more only when the
// kernel takes part of it); errors read "write <name>: ...". A descriptor
// whose reader has gone fails with "broken pipe" and never raises SIGPIPE,
// which would end the process. The descriptor
// stays the caller's to close, after it has left the logger's sinks.
LogSink FdSink(int fd, std::string name);

// As FdSink, but the sink owns the file: it stays open while any copy of the
// sink exists and closes with the last one. A file that a logger writes to
// can then never be closed under it, nor its descriptor reused by another
// file while lines still go there.
LogSink FileSink(fs::File file);

class Logger {
 public:
  enum Flag : int {
    Ldate = 1,          // 2009/01/23
    Ltime = 2,          // 01:23:23
    Lmicroseconds = 4,  // 01:23:23.123123
    LUTC = 32,          // UTC rather than the local zone
    LstdFlags = Ldate | Ltime,
  };
  using SinkId = uint64_t;

  // Standard error and LstdFlags.
  Logger();
  Logger(std::vector<LogSink> sinks, int flags);
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  int Flags() const;
  void SetFlags(int flags);

  // Replaces every sink; the ids of earlier sinks no longer count.
  void SetSinks(std::vector<LogSink> sinks);
  SinkId AddSink(LogSink sink);
  void RemoveSink(SinkId id);

  // Where headers take the time from; Now by default.
  void SetClock(std::function<Time()> now);

  // Writes text as one line to every sink; the first failing sink's error.
  Error Output(std::string_view text);
  // As Output: whatever one call writes is one line.
  Error Write(std::string_view text) { return Output(text); }

  template <class... Args>
  void Printf(std::string_view format, const Args&... args) {
    Output(Sprintf(format, args...));
  }
  // The arguments' natural texts, with a blank between two that are not texts.
  template <class... Args>
  void Print(const Args&... args) {
    Output(Sprint({FormatArg(args)...}));
  }
  // The arguments' natural texts separated by blanks.
  template <class... Args>
  void Println(const Args&... args) {
    Output(Sprintln({FormatArg(args)...}));
  }

  static std::string Sprint(const std::vector<FormatArg>& args);
  static std::string Sprintln(const std::vector<FormatArg>& args);

 private:
  std::string header(const Time& t, int flags) const;

  mutable std::mutex mu_;
  int flags_;
  SinkId nextId_ = 1;
  std::vector<std::pair<SinkId, LogSink>> sinks_;
  std::function<Time()> now_;
};

// The process-wide logger: standard error, date and time.
Logger& StdLogger();

template <class... Args>
void Logf(std::string_view format, const Args&... args) {
  StdLogger().Printf(format, args...);
}
template <class... Args>
void LogPrint(const Args&... args) {
  StdLogger().Print(args...);
}
template <class... Args>
void LogPrintln(const Args&... args) {
  StdLogger().Println(args...);
}

}  // namespace base

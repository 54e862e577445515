// Child processes: run a program without a shell and collect what it says.
//
//   base::Command cmd{.Path = "lpstat", .Args = {"-p"}, .Timeout = 30 * base::Second};
//   base::CommandOutput out = base::RunCommand(ctx, cmd);
//   if (out.Err) return base::Errorf("lpstat failed: %w, output=%s", out.Err, out.Output);
//
// Standard output and standard error arrive together in one text, in the
// order written, unless the command keeps standard error apart. The program is looked up on $PATH unless its name holds a
// "/". It is killed (with everything it started in its process group) when
// the context ends or the time bound passes; the error of a program ended
// that way also holds the context's error (base::Canceled or
// base::DeadlineExceeded). A program that exited by itself keeps its own exit
// status, even when it did so in the moment its bound passed. Error texts:
// "exit status 1", "signal: killed", `exec: "lpx": executable file not found in $PATH`.
//
// Process starts a long-lived child that the caller waits for or stops.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/errors.h"
#include "base/time.h"

namespace base {

extern const Error& ErrExecNotFound;  // "executable file not found in $PATH"

struct Command {
  std::string Path;               // program name or path
  std::vector<std::string> Args;  // arguments after the program name
  std::vector<std::string> Env;   // "KEY=value" entries; empty inherits ours
  std::string Dir;                // working folder; empty keeps ours
  std::string Stdin;              // fed to standard input, then closed
  Duration Timeout{0};            // zero: bounded only by the context
  bool StderrApart = false;       // standard error into CommandOutput::Stderr, not Output
};

// How a program ended.
class ExitError : public ErrorImpl {
 public:
  ExitError(int exitCode, int signal) : exitCode_(exitCode), signal_(signal) {}
  // "exit status 2" or "signal: killed".
  std::string Text() const override;
  int ExitCode() const { return exitCode_; }  // -1 when ended by a signal
  int Signal() const { return signal_; }      // 0 when it exited

 private:
  int exitCode_;
  int signal_;
};

struct CommandOutput {
  std::string Output;  // standard output and error as written (output alone when kept apart), untrimmed
  Error Err;           // empty when it exited with status 0
  int ExitCode = -1;   // -1 when it did not start or was ended by a signal
  std::string Stderr;  // standard error alone, when the command kept it apart
};

CommandOutput RunCommand(const Context& ctx, const Command& cmd);

// The path of a program: as given when it holds a "/", else the first
// executable file of that name on $PATH.
Result<std::string> LookPath(std::string_view file);

// A started child process. Destroying a Process that was not waited for
// kills it and reaps it.
class Process {
 public:
  enum class Output { Inherit, Discard, File };

  // Starts cmd in a process group of its own (Stdin and Timeout are ignored).
  // With Output::File, standard output and error go to outputPath (appended).
  static Result<Process> Start(const Command& cmd, Output output = Output::Inherit,
                               const std::string& outputPath = "");

  Process(Process&& o) noexcept;
  Process& operator=(Process&& o) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();

  pid_t Pid() const { return pid_; }
  // Sends sig to the process (not its group).
  Error Signal(int sig) const;
  // SIGKILL to the whole process group.
  Error Kill() const;
  // Waits for the end; empty error for exit status 0, else an ExitError.
  Error Wait();
  // Like Wait, but gives up after d with an error "process still running"
  // (the process is left as it is).
  Error WaitFor(Duration d);
  bool Exited() const { return waited_; }

 private:
  Process(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
  Error reap();

  pid_t pid_ = -1;
  int pidfd_ = -1;
  bool waited_ = false;
  Error result_;
};

}  // namespace base

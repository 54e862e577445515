/*
 * Runs a throwaway cupsd below a temporary folder and points CUPS_SERVER at it. Start() prepares
 * the folders and the configuration that stays the same, then lets launch() pick a port, write
 * cupsd.conf and wait for a listener. Only a successful launch() fills server_ and process_, and
 * the environment is changed after that. The destructor relies on this order: a set process_ means
 * there is a scheduler to stop and a variable to restore.
 */
#include "testsupport/private_cupsd.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "base/context.h"
#include "base/format.h"
#include "base/fs.h"
#include "base/strings.h"

namespace testsupport {

namespace {

// Each attempt picks a port anew and may wait kStartBound, so Start() can spend about 45 seconds
// here before it gives up.
constexpr int kLaunchAttempts = 3;
constexpr base::Duration kStartBound = 15 * base::Second;
constexpr base::Duration kToolBound = 30 * base::Second;

// A port that was free a moment ago; cupsd may lose it to someone else, which
// launch() survives by trying again.
base::Result<int> freeLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return base::Errorf("socket: %w", base::fs::ErrnoError(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The port in addr is still 0, which asks the kernel to choose a free one; getsockname then
  // reads back its choice.
  int rc = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  if (rc == 0) rc = ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  // Saved now because close may overwrite errno.
  int err = errno;
  ::close(fd);
  if (rc != 0) return base::Errorf("bind: %w", base::fs::ErrnoError(err));
  return static_cast<int>(ntohs(addr.sin_port));
}

bool acceptsConnections(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// CUPS keeps its administration tools in /usr/sbin, which a test's PATH may lack.
std::string toolPath(const std::string& program) {
  if (base::LookPath(program).ok()) return program;
  for (const char* dir : {"/usr/sbin", "/usr/bin", "/sbin"}) {
    std::string path = base::fs::Join(dir, program);
    if (base::LookPath(path).ok()) return path;
  }
  // Found nowhere: the bare name goes back, and starting it reports the failure.
  return program;
}

// The user cupsd runs its backends as: lp when we are root (cupsd refuses
// root), else ourselves.
struct runAs {
  std::string user, group;
  uid_t uid = 0;
  gid_t gid = 0;
};

base::Result<runAs> backendUser() {
  const passwd* pw = ::geteuid() == 0 ? ::getpwnam("lp") : ::getpwuid(::geteuid());
  if (!pw) return base::NewError("private cupsd: no user to run CUPS backends as");
  // The name is copied because the passwd entry is static storage that a later lookup may
  // overwrite.
  runAs who{pw->pw_name, "", pw->pw_uid, pw->pw_gid};
  who.group = ::geteuid() == 0 ? "lp" : who.user;
  return who;
}

// Only the port varies, so launch() rewrites this file for each attempt. MaxLogSize 0 turns log
// rotation off, which keeps all messages in the one error_log that ErrorLog() reads.
std::string schedulerConfig(int port) {
  return base::Sprintf(R"(Listen 127.0.0.1:%d
LogLevel info
MaxLogSize 0
Browsing Off
WebInterface No
DefaultAuthType None
PreserveJobHistory Yes
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  JobPrivateAccess all
  JobPrivateValues none
  SubscriptionPrivateAccess all
  SubscriptionPrivateValues none
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
)",
                       port);
}

std::string filesConfig(const std::string& root, const runAs& who) {
  return base::Sprintf(R"(ServerRoot %s/conf
RequestRoot %s/spool
CacheDir %s/cache
StateDir %s/state
TempDir %s/tmp
AccessLog %s/log/access_log
ErrorLog %s/log/error_log
PageLog %s/log/page_log
User %s
Group %s
SystemGroup root
)",
                       root, root, root, root, root, root, root, root, who.user, who.group);
}

}  // namespace

base::Result<std::unique_ptr<PrivateCupsd>> PrivateCupsd::Start() {
  std::unique_ptr<PrivateCupsd> cupsd(new PrivateCupsd());
  auto root = base::fs::MkdirTemp("", "orvanta-cupsd-*");
  if (!root.ok()) return root.error();
  // Stored at once, so that on any later error return the destructor removes the folder.
  cupsd->root_ = *root;
  // Backends may run as lp instead of the folder's owner and must still be able to enter it.
  if (base::Error err = base::fs::Chmod(cupsd->root_, 0755)) return err;

  auto who = backendUser();
  if (!who.ok()) return who.error();
  for (const char* dir : {"conf", "spool", "cache", "state", "log", "tmp"}) {
    std::string path = base::fs::Join(cupsd->root_, dir);
    if (base::Error err = base::fs::Mkdir(path, 0755)) return err;
    if (std::string_view(dir) != "conf" && ::chown(path.c_str(), who->uid, who->gid) != 0) {
      return base::Errorf("chown %s: %w", path, base::fs::ErrnoError(errno));
    }
  }
  std::string conf = base::fs::Join(cupsd->root_, "conf");
  // Raw queues take any document as it is.
  if (base::Error err = base::fs::WriteFile(base::fs::Join(conf, "raw.types"),
                                            "application/octet-stream\n", 0644)) {
    return err;
  }
  if (base::Error err = base::fs::WriteFile(
          base::fs::Join(conf, "raw.convs"),
          "application/octet-stream application/vnd.cups-raw 0 -\n", 0644)) {
    return err;
  }
  if (base::Error err = base::fs::WriteFile(base::fs::Join(conf, "cups-files.conf"),
                                            filesConfig(cupsd->root_, *who), 0644)) {
    return err;
  }

  base::Error launched;
  for (int attempt = 0; attempt < kLaunchAttempts; ++attempt) {
    launched = cupsd->launch();
    if (!launched) break;
  }
  if (launched) return launched;

  // An unset variable leaves previousServer_ empty, which tells the destructor to unset it again
  // instead of restoring a value.
  const char* previous = std::getenv("CUPS_SERVER");
  if (previous) cupsd->previousServer_ = previous;
  ::setenv("CUPS_SERVER", cupsd->server_.c_str(), 1);

  auto answer = cupsd->Run("lpstat", {"-r"});
  if (!answer.ok()) return base::Errorf("private cupsd does not answer: %w", answer.error());
  return cupsd;
}

// Makes one attempt on a fresh port. A cupsd that does not listen in time is killed and reaped
// before the error returns, so it cannot overlap with the next attempt.
base::Error PrivateCupsd::launch() {
  auto port = freeLoopbackPort();
  if (!port.ok()) return port.error();
  std::string conf = base::fs::Join(root_, "conf");
  std::string schedulerConf = base::fs::Join(conf, "cupsd.conf");
  if (base::Error err = base::fs::WriteFile(schedulerConf, schedulerConfig(*port), 0644)) return err;

  // With -f cupsd stays in the foreground, so this process is the scheduler itself and later
  // signals reach it.
  auto process = base::Process::Start(
      {.Path = toolPath("cupsd"),
       .Args = {"-f", "-c", schedulerConf, "-s", base::fs::Join(conf, "cups-files.conf")}},
      base::Process::Output::File, base::fs::Join(root_, "log", "cupsd.out"));
  if (!process.ok()) return base::Errorf("start cupsd: %w", process.error());

  auto deadline = base::MonoNow() + std::chrono::nanoseconds(kStartBound.Nanoseconds());
  // The wait of up to 50 ms is both the pause between probes and the way to notice an early exit,
  // which is reported with the log instead of waiting out the deadline.
  while (base::MonoNow() < deadline) {
    if (acceptsConnections(*port)) {
      server_ = base::Sprintf("127.0.0.1:%d", *port);
      process_.emplace(std::move(*process));
      return {};
    }
    (void)process->WaitFor(50 * base::Millisecond);
    if (process->Exited()) return base::Errorf("cupsd ended at start: %s", ErrorLog());
  }
  (void)process->Kill();
  (void)process->Wait();
  return base::Errorf("cupsd did not listen on 127.0.0.1:%d within %s", *port, kStartBound);
}

// Asks cupsd to end and kills it if it has not done so within 5 seconds. The folders go last, once
// the scheduler no longer uses them.
PrivateCupsd::~PrivateCupsd() {
  if (process_) {
    (void)process_->Signal(SIGTERM);
    (void)process_->Signal(SIGCONT);  // a frozen scheduler ends too
    if (process_->WaitFor(5 * base::Second)) {
      (void)process_->Kill();
      (void)process_->Wait();
    }
    if (previousServer_) {
      ::setenv("CUPS_SERVER", previousServer_->c_str(), 1);
    } else {
      ::unsetenv("CUPS_SERVER");
    }
  }
  if (!root_.empty()) (void)base::fs::RemoveAll(root_);
}

base::Error PrivateCupsd::AddRawQueue(const std::string& name, const std::string& deviceURI) {
  // The place of -E matters: after -p it enables the queue and makes it accept jobs, while before
  // it lpadmin would take it as a request for encryption. No driver is named, which makes the
  // queue raw.
  auto out = Run("lpadmin", {"-p", name, "-E", "-v", deviceURI, "-o", "printer-is-shared=false"});
  return out.ok() ? base::Error() : out.error();
}

base::Error PrivateCupsd::DisableQueue(const std::string& name) {
  // Only printing stops; the queue still accepts jobs and holds them until cupsenable.
  auto out = Run("cupsdisable", {name});
  return out.ok() ? base::Error() : out.error();
}

base::Error PrivateCupsd::EnableQueue(const std::string& name) {
  auto out = Run("cupsenable", {name});
  return out.ok() ? base::Error() : out.error();
}

base::Error PrivateCupsd::Freeze() {
  // A tool started through Run() while the scheduler is frozen may get no answer, and is then
  // bounded by kToolBound.
  if (!process_) return base::NewError("private cupsd: not running");
  return process_->Signal(SIGSTOP);
}

base::Error PrivateCupsd::Thaw() {
  if (!process_) return base::NewError("private cupsd: not running");
  return process_->Signal(SIGCONT);
}

base::Result<std::string> PrivateCupsd::Run(const std::string& program,
                                            const std::vector<std::string>& args) {
  // Our scheduler, whatever CUPS_SERVER says now.
  std::vector<std::string> env;
  // The inherited entry is dropped before ours is added, as with two entries it would be unclear
  // which one a tool reads.
  for (char** e = environ; *e; ++e) {
    if (!base::HasPrefix(*e, "CUPS_SERVER=")) env.emplace_back(*e);
  }
  env.push_back("CUPS_SERVER=" + server_);
  base::CommandOutput out = base::RunCommand(
      base::Background(),
      {.Path = toolPath(program), .Args = args, .Env = std::move(env), .Timeout = kToolBound});
  if (out.Err) {
    return base::Errorf("%s %v: %w: %s", program, args, out.Err, base::TrimSpace(out.Output));
  }
  return base::TrimSpace(out.Output);
}

std::string PrivateCupsd::ErrorLog() const {
  std::string text;
  // The output of cupsd comes first, then its error log. A file that cannot be read is skipped, so
  // the text may be empty.
  for (const char* name : {"cupsd.out", "error_log"}) {
    auto log = base::fs::ReadFile(base::fs::Join(root_, "log", name));
    if (log.ok()) text += *log;
  }
  return text;
}

}  // namespace testsupport

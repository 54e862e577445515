/*
 * Captures the arguments, working directory, executable path and development marker once, through
 * an .init_array entry, into a single static that the accessors read afterwards. The production
 * flag stays apart from that snapshot: it can be overridden later, which changes what IsDev
 * answers but not devRun.
 */
#include "qelo/startup.h"

#include <sys/auxv.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "qelo/internal/platform/backend.h"

#ifndef QELO_PRODUCTION_BUILD
// A build that leaves this undefined counts as production, so IsDev is false there whatever
// QELO_ENV holds.
#define QELO_PRODUCTION_BUILD "1"
#endif

namespace qelo {

const base::Error& ErrClipboardChanged = platform::ErrClipboardChanged;
const base::Error& ErrClipboardNotPersisted = platform::ErrClipboardNotPersisted;
const base::Error& ErrNotificationsDenied = platform::ErrNotificationsDenied;

namespace {

constexpr const char* kLoginArg = "--qelo-opened-at-login";

struct startValues {
  bool dev = false;
  std::vector<std::string> args;
  bool atLogin = false;
  std::string wd;
  std::string exe;
  bool haveExe = false;
  bool wdFailed = false;
  base::Error wdErr;
};

// Built on first call, so initStartup can fill it before this file's dynamic initializers run.
startValues& values() {
  static startValues v;
  return v;
}

// Runs before main (glibc hands .init_array functions argc, argv and envp), so
// that QELO_DEV is gone before any thread or child process exists.
void initStartup(int argc, char** argv, char**) {
  startValues& v = values();
  v.dev = devMarker();
  std::vector<std::string> args;
  for (int i = 0; i < argc; i++) args.emplace_back(argv[i]);
  auto [kept, atLogin] = takeLoginArg(std::move(args));
  v.args = std::move(kept);
  v.atLogin = atLogin;
  std::string buf(4096, '\0');
  if (getcwd(buf.data(), buf.size())) {
    // Going through c_str() stops at the terminator; the buffer itself is 4096 characters long.
    v.wd = buf.c_str();
  } else {
    v.wdFailed = true;
    v.wdErr = base::NewError(std::string("getwd: ") + std::strerror(errno));
  }
  if (auto* fn = reinterpret_cast<const char*>(getauxval(AT_EXECFN)); fn && *fn) {
    v.haveExe = true;
    // Without a working directory the raw path is kept: an absolute one still serves, a relative
    // one makes startupExecutable return wdErr.
    v.exe = v.wdFailed ? std::string(fn) : absoluteStartPath(fn, v.wd);
  }
}

// Nothing refers to this pointer by name, so "used" keeps the compiler from dropping it.
__attribute__((section(".init_array"), used)) void (*const initStartupEntry)(int, char**, char**) = initStartup;

}  // namespace

namespace {
// Constant-initialized, so devMarker can already load it during initStartup.
std::atomic<const char*> flagOverride = nullptr;
}  // namespace

std::string_view productionBuildFlag() {
  const char* flag = flagOverride.load();
  return flag ? flag : QELO_PRODUCTION_BUILD;
}

void setProductionBuildFlag(const char* flag) { flagOverride = flag; }

bool IsDev() {
  if (productionBuildFlag() == "1") return false;
  const char* env = std::getenv("QELO_ENV");
  return !(env && std::strcmp(env, "production") == 0);
}

const std::vector<std::string>& Args() { return values().args; }
bool openedAtLogin() { return values().atLogin; }
bool devRun() { return values().dev; }
const std::string& startupDir() { return values().wd; }

base::Result<std::string> startupExecutable() {
  const startValues& v = values();
  if (!v.haveExe) return base::NewError("cannot find executable path");
  if (v.exe.empty() || v.exe[0] != '/') return v.wdErr;
  return v.exe;
}

std::pair<std::vector<std::string>, bool> takeLoginArg(std::vector<std::string> args) {
  // Only the first marker decides: one in the program path's slot is no start at login, and a later
  // copy of it is then left alone too.
  auto it = std::find(args.begin(), args.end(), kLoginArg);
  if (it == args.end() || it == args.begin()) return {std::move(args), false};
  // {"app", marker, "x", marker} becomes {"app", "x", marker}.
  args.erase(it);
  return {std::move(args), true};
}

bool devMarkerFor(const char* qeloDev, std::string_view buildFlag) {
  return qeloDev && std::strcmp(qeloDev, "1") == 0 && buildFlag != "1";
}

bool devMarker() {
  const char* env = std::getenv("QELO_DEV");
  bool dev = devMarkerFor(env, productionBuildFlag());
  // Comes after the test because env points into the environment. A second call finds nothing and
  // answers false.
  unsetenv("QELO_DEV");
  return dev;
}

std::string absoluteStartPath(const std::string& path, const std::string& wd) {
  if (!path.empty() && path[0] == '/') return path;
  std::string rel = path;
  // With wd "/home/u", "./app" gives "/home/u/app", while "../app" stays unresolved as
  // "/home/u/../app".
  if (rel.size() > 2 && rel.compare(0, 2, "./") == 0) rel = rel.substr(2);
  return wd + "/" + rel;
}

}  // namespace qelo
